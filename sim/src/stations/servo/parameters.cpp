#include "stations/servo/parameters.h"

#include <array>
#include <cstddef>
#include <limits>

namespace kvbus::servo {

using namespace wire;
namespace {

// A parameter of the table below; its size is the protocol's (kLongParams).
constexpr ParamInfo Named(int number, std::int64_t defaultValue, std::int64_t min, std::int64_t max) {
  return {static_cast<std::uint16_t>(number), static_cast<std::uint8_t>(wire::IsLongParam(number) ? 4 : 2),
          defaultValue, min, max};
}

}  // namespace

int ParamIndex(int number) {
  const int group = number >> 8, item = number & 0xFF;
  if (number < 0 || group >= kParamGroups || item >= kParamGroupItems) return -1;
  return group * kParamGroupItems + item;
}

const ParamInfo* FindParam(int number) {
  static const std::array<ParamInfo, kParamCount> table = [] {
    std::array<ParamInfo, kParamCount> t{};
    for (int g = 0; g < kParamGroups; ++g)
      for (int i = 0; i < kParamGroupItems; ++i)
        t[static_cast<std::size_t>(g * kParamGroupItems + i)] = {
            static_cast<std::uint16_t>(g << 8 | i), 2, 0, 0, 0xFFFF};
    constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
    const ParamInfo named[] = {
        Named(kPrmPositionGain, 40, 1, 2000),
        Named(kPrmTorqueLimit, 300, 0, 800),
        Named(kPrmPositionedWidth, 7, 0, 0xFFFF),
        Named(kPrmNearWidth, 100, 0, 0xFFFF),
        Named(kPrmSoftLimitOn, 0, 0, 3),
        Named(kPrmZeroWidth, 10, 0, 0xFFFF),
        Named(kPrmPlusLimit, 1073741823, lo, hi),
        Named(kPrmMinusLimit, -1073741823, lo, hi),
        Named(kPrmAbsOffset, 0, lo, hi),
        Named(kPrmAccel1, 10, 1, 0xFFFF),
        Named(kPrmAccel2, 5, 1, 0xFFFF),
        Named(kPrmDecel1, 10, 1, 0xFFFF),
        Named(kPrmDecel2, 5, 1, 0xFFFF),
        Named(kPrmExPosingDistance, 100, lo, hi),
        Named(kPrmHomingDistance, 100, lo, hi),
    };
    for (const ParamInfo& p : named) t[static_cast<std::size_t>(ParamIndex(p.number))] = p;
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

std::int64_t TypedValue(const ParamInfo& p, std::uint32_t raw) {
  return p.size == 4 ? static_cast<std::int64_t>(static_cast<std::int32_t>(raw))
                     : static_cast<std::int64_t>(raw & 0xFFFF);
}

}  // namespace kvbus::servo
