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

// The command codes, status bits and I/O monitor bits are the protocol's own
// (kvbus/wire.h); the servo model names them as its own.
using namespace wire;  // NOLINT(google-build-using-namespace)

// Replies of these commands echo the frame (or carry read data), not monitors.
constexpr bool EchoReply(std::uint8_t code) {
  switch (code) {
    case kNop: case kPrmRd: case kPrmWr: case kIdRd: case kConfig: case kAlmClr: case kConnect:
    case kPprmRd: case kPprmWr: case kPosSet: case kSensOn: case kSensOff: case kAdj:
      return true;
    default:
      return false;
  }
}

// Frames whose byte 13 is a monitor selection (the others carry data or zero there).
constexpr bool CarriesMonitorSelect(std::uint8_t code) {
  switch (code) {
    case kSmon: case kSvOn: case kSvOff: case kHold: case kInterpolate: case kPosing: case kFeed:
    case kExPosing: case kZret:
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
