// What the servo axis makes of the protocol's codes: which commands echo their
// frame, which carry a monitor selection, and its warning and monitor codes.
// The axis model is split over the other files of this folder.
//
// The reply (laid out as wire::ReplyFrame) carries the echo of the last
// command taken, the alarm code (or, without an alarm, the warning code) and
// the status word. Commands that carry data (EchoReply) answer with their
// frame's data bytes echoed, a read with what it read in their place; all
// other commands with the two monitor values the latest monitor selection
// chose (default 0x81), that selection and the I/O monitor word.
#pragma once
#include <kvbus/wire.h>

#include <cstdint>

namespace kvbus::servo {

// Replies of these commands echo the frame (or carry read data), not monitors.
constexpr bool EchoReply(std::uint8_t code) {
  switch (code) {
    case wire::kNop: case wire::kPrmRd: case wire::kPrmWr: case wire::kIdRd: case wire::kConfig:
    case wire::kAlmClr: case wire::kConnect: case wire::kPprmRd: case wire::kPprmWr:
    case wire::kPosSet: case wire::kSensOn: case wire::kSensOff: case wire::kAdj:
      return true;
    default:
      return false;
  }
}

// Frames whose byte 13 is a monitor selection (the others carry data or zero there).
constexpr bool CarriesMonitorSelect(std::uint8_t code) {
  switch (code) {
    case wire::kSmon: case wire::kSvOn: case wire::kSvOff: case wire::kHold:
    case wire::kInterpolate: case wire::kPosing: case wire::kFeed: case wire::kExPosing:
    case wire::kZret:
      return true;
    default:
      return false;
  }
}


// Alarm-byte warning codes (mvctrl00_codes.h); a warning lasts until the next command that runs.
inline constexpr int kWarnData = MV_WARN_DATA;
inline constexpr int kWarnCommand = MV_WARN_COMMAND;

// Monitor codes (mvctrl00_codes.h says what each one shows).
enum Monitor : int {
  kMonReference = MV_MON_REFERENCE_POSITION,
  kMonMachine = MV_MON_MACHINE_POSITION,
  kMonFollowingError = MV_MON_FOLLOWING_ERROR,
  kMonFeedback = MV_MON_FEEDBACK_POSITION,
  kMonLatched = MV_MON_LATCHED_POSITION,
  kMonIntermediate = MV_MON_INTERMEDIATE_TARGET,
  kMonTarget = MV_MON_TARGET_POSITION,
  kMonFeedbackSpeed = MV_MON_FEEDBACK_SPEED,
  kMonReferenceSpeed = MV_MON_REFERENCE_SPEED,
  kMonTargetSpeed = MV_MON_TARGET_SPEED,
  kMonTorque = MV_MON_TORQUE,  // 1 % per 10000 units/s^2
};

}  // namespace kvbus::servo
