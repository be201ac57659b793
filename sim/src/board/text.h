// The simulator's view of the protocol: every fact of kvbus/wire.h, spoken
// unqualified as the library does, plus command names and hex text.
#pragma once
#include <kvbus/wire.h>

#include <cstddef>
#include <cstdint>
#include <string>

using namespace kvbus::wire;  // NOLINT(google-build-using-namespace)

namespace kvbus {

// Name of a command code (byte 1 of a frame), e.g. "POSING"; "0x5f" when unknown.
std::string CommandName(std::uint8_t code);

// Lower-case hex, two digits per byte, no separators.
std::string Hex(const std::uint8_t* bytes, std::size_t n);

}  // namespace kvbus
