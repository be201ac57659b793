// The servo axis's parameter table: numbers, sizes, defaults and ranges.
// Where the values are kept (working and stored) is parameter_memory.h.
//
// Numbers are group << 8 | item, groups 0-8, items 0x00-0x23; every such
// number exists (default 0, 16-bit unsigned unless listed) and anything else
// is unknown. Sizes are the protocol's (wire::kLongParams: 0x804, 0x806,
// 0x808, 0x814, 0x819 take 4 bytes); 4-byte values are signed.
//
//   number  default      range             meaning
//   0x102   40           1..2000           position loop gain, 1/s
//   0x402   300          0..800            torque limit, %
//   0x522   7            0..65535          positioning-done width, units
//   0x523   100          0..65535          near-position width, units
//   0x801   0            0..3              soft limits on: bit 0 +, bit 1 -
//   0x803   10           0..65535          zero-point width, units
//   0x804   1073741823   int32             + soft limit
//   0x806   -1073741823  int32             - soft limit
//   0x808   0            int32             position after absolute-encoder set-up (ADJ)
//   0x80A   10           1..65535          acceleration 1, 10000 units/s^2
//   0x80B   5            1..65535          acceleration 2
//   0x80D   10           1..65535          deceleration 1
//   0x80E   5            1..65535          deceleration 2
//   0x814   100          int32             EX_POSING distance after the latch
//   0x819   100          int32             ZRET distance after the latch
#pragma once
#include <cstdint>

#include "stations/servo/codes.h"

namespace kvbus::servo {

inline constexpr int kPrmPositionGain = 0x102;
inline constexpr int kPrmTorqueLimit = 0x402;
inline constexpr int kPrmPositionedWidth = 0x522;
inline constexpr int kPrmNearWidth = 0x523;
inline constexpr int kPrmSoftLimitOn = 0x801;
inline constexpr int kPrmZeroWidth = 0x803;
inline constexpr int kPrmPlusLimit = 0x804;
inline constexpr int kPrmMinusLimit = 0x806;
inline constexpr int kPrmAbsOffset = 0x808;
inline constexpr int kPrmAccel1 = 0x80A;
inline constexpr int kPrmAccel2 = 0x80B;
inline constexpr int kPrmDecel1 = 0x80D;
inline constexpr int kPrmDecel2 = 0x80E;
inline constexpr int kPrmExPosingDistance = 0x814;
inline constexpr int kPrmHomingDistance = 0x819;

inline constexpr double kAccelUnit = 10000.0;  // units/s^2 per acc/dec parameter step

struct ParamInfo {
  std::uint16_t number;
  std::uint8_t size;  // 2 or 4 bytes
  std::int64_t defaultValue, min, max;
};

inline constexpr int kParamCount = wire::kParamGroups * wire::kParamGroupItems;
// Table index of a parameter number, or -1 when the axis has no such parameter.
int ParamIndex(int number);
// nullptr when unknown.
const ParamInfo* FindParam(int number);
// The entry at a table index, 0 <= index < kParamCount.
const ParamInfo& ParamAt(int index);

// Raw values are the bytes as they travel (sign-extended for 4-byte entries).
std::uint32_t RawValue(const ParamInfo& p, std::int64_t value);
std::int64_t TypedValue(const ParamInfo& p, std::uint32_t raw);

}  // namespace kvbus::servo
