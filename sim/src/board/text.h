// Bytes and command codes as text, as the status document, recordings and
// the trace print them: the one hex formatter and the commands' names.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace kvbus {

// Lower-case hex, two digits per byte, no separators.
std::string Hex(const std::uint8_t* bytes, std::size_t n);
void AppendHex(std::string& out, const std::uint8_t* bytes, std::size_t n);
void HexInto(char* out, const std::uint8_t* bytes, std::size_t n);  // 2n characters, no terminator

// Name of a command code (byte 1 of a frame), e.g. "POSING"; "0x5f" when unknown.
std::string CommandName(std::uint8_t code);

}  // namespace kvbus
