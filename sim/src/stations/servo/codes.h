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


// Alarm-byte warning codes; a warning lasts until the next command that runs.
inline constexpr int kWarnData = 0x94;     // unknown parameter, value or code out of range
inline constexpr int kWarnCommand = 0x95;  // command not possible now (servo off, alarm, brake, ...)

// Monitor codes.
enum Monitor : int {
  kMonReference = 0,
  kMonMachine = 1,
  kMonFollowingError = 2,
  kMonFeedback = 3,
  kMonLatched = 4,
  kMonIntermediate = 5,  // where the current ramp or cruise segment ends
  kMonTarget = 6,
  kMonFeedbackSpeed = 8,
  kMonReferenceSpeed = 9,
  kMonTargetSpeed = 10,
  kMonTorque = 11,  // percent of rated; 1 % per 10000 units/s^2
};

}  // namespace kvbus::servo
