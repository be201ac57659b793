// The simulated servo amplifier: command codes, status and I/O monitor bits,
// warning codes and the parameter table it understands. The model itself
// lives in servo_axis.cpp behind MakeServoAxis (station.h).
//
// Reply (17 bytes): 0 = 0x03 (same frame type as the commands), 1 = echo of
// the last command code taken, 2 = alarm code (or, without an alarm, the
// warning code), 3-4 = status word. Commands that carry data (NOP, PRM_RD,
// PRM_WR, ID_RD, CONFIG, ALM_CLR, CONNECT, PPRM_RD, PPRM_WR, POS_SET,
// SENS_ON, SENS_OFF, ADJ) answer with their frame bytes 5-15 echoed; reads put
// their data into 8-15. All other commands answer with monitor 1 in 5-8,
// monitor 2 in 9-12 (codes from the latest monitor-select byte, default 0x81),
// the monitor-select byte in 13 and the I/O monitor word in 14-15.
//
// Timing: the answer to a frame taken at cycle c is ready from c+1, except
// CONNECT (c+3), CONFIG (10 ms), SENS_ON (4 ms), ADJ (2 ms per step) and
// PPRM_WR (20 ms, the non-volatile write), during which command-ready is clear.
//
// Refusals (the command is echoed with command-ready, does nothing and sets
// a warning): before CONNECT everything but NOP, CONNECT and DISCONNECT;
// SV_ON with an alarm or the sensor off; SENS_OFF and ADJ with the servo on;
// ADJ steps out of order; motion with the servo off, an alarm or the brake
// on (0x95); POSING, EX_POSING or ZRET at speed 0 (0x94). SV_OFF, BRK_ON,
// DISCONNECT and an alarm stop the axis on the spot; HOLD always
// decelerates to a stop.
//
// Motion: trapezoidal (triangular when short) profiles computed once per
// command in closed form; the position at any cycle is evaluated from them,
// so idle and moving time cost the same. Positions in reference units,
// speeds in units/s. The feedback position lags the reference by
// speed / position-loop gain; machine lock freezes the feedback while the
// reference runs on, and after release the two keep their difference.
// Frame byte 3 bits 3-4 pick the ramp: 0 = first acc/dec pair, 1 = second
// pair, 2 and 3 = first acceleration with second deceleration. Byte 4 (speed
// control mode) is accepted and has no effect on this model.
//
// ZRET moves toward position 0 at the frame's speed and stops exactly there.
// If the latch input fires on the way, the axis stops at latch position +
// homing distance (in the direction of travel) and that point becomes 0.
// Either way the origin is set. EX_POSING likewise retargets to latch
// position + external positioning distance. POS_SET honours coordinate codes
// 0 and 1 (the reference position reads the value) and 3 (the feedback
// position reads the value); this model has one coordinate system, so
// monitors 0 and 1 report the same.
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

// Parameters. Numbers are group << 8 | item, groups 0-8, items 0x00-0x23;
// every such number exists (default 0, 16-bit unsigned unless listed) and
// anything else is unknown. Sizes follow the 4-byte entries 0x804, 0x806,
// 0x808, 0x814, 0x819; 4-byte values are signed.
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
//
// PRM_WR changes the working value only. PPRM_WR stores the value and also
// makes it the working value; working values start from the stored ones.
// A new acc/dec value applies from the next motion command. A write of an
// unknown number, a wrong size or a value out of range is echoed, changes
// nothing and sets warning 0x94, as does a non-volatile write that cannot be
// stored on disk.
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

inline constexpr int kParamCount = 9 * 36;
// Table index of a parameter number, or -1 when the axis has no such parameter.
int ParamIndex(int number);
// nullptr when unknown.
const ParamInfo* FindParam(int number);

// Identification texts by ID_RD code (low nibble of frame byte 5).
//   0 model "KVSV-2A01", 1 firmware version, 2 serial number, 3 encoder model.
inline constexpr const char* kModelName = "KVSV-2A01";

}  // namespace kvbus::servo
