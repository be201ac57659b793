// Small helpers for the bytes that travel: little-endian fields, axis masks,
// command codes and their names, hex text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace kvbus {

inline std::int32_t GetLe32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) |
                                   static_cast<std::uint32_t>(p[1]) << 8 |
                                   static_cast<std::uint32_t>(p[2]) << 16 |
                                   static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint32_t GetLe32u(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(GetLe32(p));
}
inline void PutLe32(std::uint8_t* p, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  p[0] = static_cast<std::uint8_t>(u);
  p[1] = static_cast<std::uint8_t>(u >> 8);
  p[2] = static_cast<std::uint8_t>(u >> 16);
  p[3] = static_cast<std::uint8_t>(u >> 24);
}

// Bit s-1 of an axis mask stands for station s.
constexpr std::uint32_t AxisBit(int station) { return 1u << (station - 1); }

// Command codes the simulator itself produces.
inline constexpr std::uint8_t kCmdNop = 0x00;
inline constexpr std::uint8_t kCmdInterpolate = 0x34;

// Name of a command code (byte 1 of a frame), e.g. "POSING"; "0x5f" when unknown.
std::string CommandName(std::uint8_t code);

// Lower-case hex, two digits per byte, no separators.
std::string Hex(const std::uint8_t* bytes, std::size_t n);

}  // namespace kvbus
