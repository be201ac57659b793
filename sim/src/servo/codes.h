// What travels between the board and a servo axis: command codes, status and
// I/O monitor bits, warning and monitor codes. The axis model is split over
// the other files of this folder; this one holds only the codes.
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
#include <cstdint>

namespace kvbus::servo {

enum Command : std::uint8_t {
  kNop = 0x00,
  kPrmRd = 0x01,
  kPrmWr = 0x02,
  kIdRd = 0x03,
  kConfig = 0x04,
  kAlmClr = 0x06,
  kSyncSet = 0x0D,
  kConnect = 0x0E,
  kDisconnect = 0x0F,
  kPprmRd = 0x1B,
  kPprmWr = 0x1C,
  kPosSet = 0x20,
  kBrkOn = 0x21,
  kBrkOff = 0x22,
  kSensOn = 0x23,
  kSensOff = 0x24,
  kHold = 0x25,
  kMlockOn = 0x26,
  kMlockOff = 0x27,
  kSmon = 0x30,
  kSvOn = 0x31,
  kSvOff = 0x32,
  kInterpolate = 0x34,
  kPosing = 0x35,
  kFeed = 0x36,
  kExPosing = 0x39,
  kZret = 0x3A,
  kAdj = 0x3E,
};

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

enum Status : int {
  kStAlarm = 1 << 0,
  kStWarning = 1 << 1,
  kStReady = 1 << 2,
  kStServoOn = 1 << 3,
  kStMainPower = 1 << 4,
  kStMachineLock = 1 << 5,
  kStOrigin = 1 << 6,         // origin set and feedback within the zero-point width
  kStPositioned = 1 << 7,     // distribution done and within the positioning width
  kStDistributed = 1 << 8,
  kStTorqueLimit = 1 << 9,
  kStLatched = 1 << 10,
  kStNear = 1 << 11,
  kStPlusLimit = 1 << 12,
  kStMinusLimit = 1 << 13,
};

// I/O monitor word, reply bytes 14-15.
enum IoMonitor : int {
  kIoPlusOvertravel = 1 << 0,  // at or beyond the + soft limit
  kIoMinusOvertravel = 1 << 1,
  kIoHoming = 1 << 2,          // a ZRET is under way
  kIoLatchC = 1 << 5,          // latch taken on input 0 (phase C); inputs 1-3 are bits 6-8
  kIoBrake = 1 << 9,           // brake engaged
};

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
