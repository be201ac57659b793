// What the servo axis makes of the protocol's codes: which commands echo their
// frame, which carry a monitor selection, and its warning and monitor codes.
// The axis model is split over the other files of this folder.
//
// Reply (17 bytes): 0 = 0x03 (same frame type as the commands), 1 = echo of
// the last command code taken, 2 = alarm code (or, without an alarm, the
// warning code), 3-4 = status word. Commands that carry data (NOP, PRM_RD,
// PRM_WR, ID_RD, CONFIG, ALM_CLR, CONNECT, PPRM_RD, PPRM_WR, POS_SET,
// SENS_ON, SENS_OFF, ADJ) answer with their frame bytes 5-15 echoed; reads put
// their data into 8-15. All other commands answer with monitor 1 in 5-8,
// monitor 2 in 9-12 (codes from the latest monitor-select byte, default 0x81),
// the monitor-select byte in 13 and the I/O monitor word in 14-15.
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
