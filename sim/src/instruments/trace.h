// Human-readable decoding of one exchange, for `kvbus-sim --trace`.
#pragma once
#include <kvbus/wire.h>

#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

#include "board/clock.h"

namespace kvbus {

// The exchange as the driver left it: a header line (sequence number, cycle,
// control code, result) and, when the list was executed, one line per entry
// with station, op, command name and fields, and the entry's status.
std::string TraceExchange(std::uint64_t seq, std::uint64_t cycle, std::uint32_t controlCode,
                          const wire::DriverRequest& list, int result);

// The fields of a 16-byte command frame, e.g. "POSING pos=1000 speed=50 ...".
std::string DescribeFrame(const std::uint8_t frame[16]);

// The stations an entry concerns (bit s for station s): its command or
// response area, its station address, or its axis mask. 0 for board-wide ones.
std::uint32_t EntryStations(const wire::TransferEntry& e);

// `--trace FILE|-`: every exchange with the wall-clock time and the client it
// came from, the control commands that change something (not `status`),
// the sleeps clients ask for, and clients coming and going; text or one JSON object per line (where each
// frame and answer is also decoded field by field, and the simulated time
// stands beside the wall time). With a station filter only the entries of
// those stations are shown, and an exchange without any is left out. Safe to
// call from several threads.
class Tracer {
 public:
  // target "-" is standard output. Throws std::runtime_error when the file
  // cannot be written. stations: bit s for station s; 0 shows every entry.
  Tracer(const std::string& target, bool json, std::uint32_t stations);

  void Exchange(int client, std::uint64_t seq, SimTime at, std::uint32_t controlCode,
                const wire::DriverRequest& list, int result);
  void Malformed(int client, std::uint64_t seq, long bytes);
  void Control(int client, SimTime at, std::string_view line, bool ok,
               std::string_view reply);
  void Connection(int client, bool control, bool open);
  // A client's sleep request (wire.h): moved, or not on the wall clock. It
  // concerns no station, so a station filter leaves it out.
  void Sleep(int client, SimTime at, std::uint32_t ms, bool moved);

 private:
  void Emit(const std::string& text);

  std::mutex mutex_;
  std::ofstream file_;
  std::ostream* out_;
  bool json_;
  std::uint32_t stations_;
};

}  // namespace kvbus
