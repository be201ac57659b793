/*
 * Maps parameter numbers to slots of one flat table and converts values between raw bits and typed
 * numbers. A number's high byte is its group and the rest its item; ParamIndex packs the two
 * without gaps and ParamAt reverses that. FindParam builds the table on its first call, and later
 * calls share it.
 */
#include "stations/servo/parameters.h"

#include <array>
#include <cstddef>

namespace kvbus::servo {

using namespace wire;

int ParamIndex(int number) {
  const int group = number >> 8, item = number & 0xFF;
  if (number < 0 || group >= kParamGroups || item >= kParamGroupItems) return -1;
  return group * kParamGroupItems + item;
}

const ParamInfo* FindParam(int number) {
  static const std::array<ParamInfo, kParamCount> table = [] {
    std::array<ParamInfo, kParamCount> t{};
    // Each slot first gets a two-byte entry with default 0 and the full range, so numbers
    // kMvParameterTable does not list are found too.
    for (int g = 0; g < kParamGroups; ++g)
      for (int i = 0; i < kParamGroupItems; ++i)
        t[static_cast<std::size_t>(g * kParamGroupItems + i)] = {
            static_cast<std::uint16_t>(g << 8 | i), 2, 0, 0, 0xFFFF};
    for (const MvParameterInfo* p = kMvParameterTable; p->number != 0; ++p)
      t[static_cast<std::size_t>(ParamIndex(p->number))] = {
          static_cast<std::uint16_t>(p->number), static_cast<std::uint8_t>(p->size), p->initial, p->low, p->high};
    return t;
  }();
  const int index = ParamIndex(number);
  return index < 0 ? nullptr : &table[static_cast<std::size_t>(index)];
}

const ParamInfo& ParamAt(int index) {
  return *FindParam((index / kParamGroupItems) << 8 | (index % kParamGroupItems));
}

std::uint32_t RawValue(const ParamInfo& p, std::int64_t value) {
  return p.size == 4 ? static_cast<std::uint32_t>(static_cast<std::int32_t>(value))
                     : static_cast<std::uint32_t>(value & 0xFFFF);
}

// Size 4 is signed, other sizes are unsigned 16-bit: raw 0xFFFFFFFF reads as -1 or 65535.
std::int64_t TypedValue(const ParamInfo& p, std::uint32_t raw) {
  return p.size == 4 ? static_cast<std::int64_t>(static_cast<std::int32_t>(raw))
                     : static_cast<std::int64_t>(raw & 0xFFFF);
}

}  // namespace kvbus::servo
