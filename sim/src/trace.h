// Human-readable decoding of one exchange, for `kvbus-sim --trace`.
#pragma once
#include <cstdint>
#include <string>

#include "wire.h"

namespace kvbus {

// The exchange as the driver left it: a header line (sequence number, cycle,
// control code, result) and, when the list was executed, one line per entry
// with station, op, command name and fields, and the entry's status.
std::string TraceExchange(std::uint64_t seq, std::uint64_t cycle, std::uint32_t controlCode,
                          const DriverRequest& list, int result);

// The fields of a 16-byte command frame, e.g. "POSING pos=1000 speed=50 ...".
std::string DescribeFrame(const std::uint8_t frame[16]);

}  // namespace kvbus
