// The servo axis's parameter table: numbers, sizes, defaults and ranges.
// Where the values are kept (working and stored) is parameter_memory.h.
//
// Numbers are group << 8 | item, groups 0-8, items 0x00-0x23; every such
// number exists (default 0, 16-bit unsigned unless listed) and anything else
// is unknown. Sizes are the protocol's (wire::kLongParams); 4-byte values are
// signed. The named ones, with their defaults, ranges and units, are
// kMvParameterTable in mvctrl00_codes.h: the axis keeps to that table.
#pragma once
#include <cstdint>

#include "stations/servo/codes.h"

namespace kvbus::servo {

inline constexpr int kPrmPositionGain = MV_PRM_POSITION_GAIN;
inline constexpr int kPrmTorqueLimit = MV_PRM_TORQUE_LIMIT;
inline constexpr int kPrmPositionedWidth = MV_PRM_POSITIONED_WIDTH;
inline constexpr int kPrmNearWidth = MV_PRM_NEAR_WIDTH;
inline constexpr int kPrmSoftLimitOn = MV_PRM_SOFT_LIMITS;
inline constexpr int kPrmZeroWidth = MV_PRM_ZERO_WIDTH;
inline constexpr int kPrmPlusLimit = MV_PRM_PLUS_LIMIT;
inline constexpr int kPrmMinusLimit = MV_PRM_MINUS_LIMIT;
inline constexpr int kPrmAbsOffset = MV_PRM_ABS_OFFSET;
inline constexpr int kPrmAccel1 = MV_PRM_ACCEL1;
inline constexpr int kPrmAccel2 = MV_PRM_ACCEL2;
inline constexpr int kPrmDecel1 = MV_PRM_DECEL1;
inline constexpr int kPrmDecel2 = MV_PRM_DECEL2;
inline constexpr int kPrmExPosingDistance = MV_PRM_EX_POSING_DISTANCE;
inline constexpr int kPrmHomingDistance = MV_PRM_HOMING_DISTANCE;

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
