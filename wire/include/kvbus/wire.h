// The protocol between the library and the board driver, in one place: the
// request list that one exchange carries, the driver's operations, the board's
// memory map and registers, the command codes of the station frames with their
// names, where each frame and the answer keep their fields, the bits of a
// station's answer, and the little-endian fields. The library, kvbus-sim, its
// trace, the tests, the fuzz targets and the benchmarks all take these facts
// from here, as a real driver and its library share one header.
#pragma once
#include <mvctrl00_codes.h>  // what the bits and codes mean, as the library's users read them

#include <cstddef>
#include <cstdint>

namespace kvbus::wire {

// --- the request list --------------------------------------------------------

constexpr int kEntrySlots = 21;
constexpr int kEntryDataBytes = 36;
constexpr int kFrameBytes = 16;    // a command frame as written to a command area
constexpr int kStationFrame = 17;  // a template row; also the response read length

constexpr std::uint32_t kIoctlSetup = 0x222000;    // board set-up writes only
constexpr std::uint32_t kIoctlRequest = 0x222004;  // all other traffic

struct TransferEntry {
  std::int32_t enable;
  std::int32_t op;
  std::int32_t length;
  std::uint8_t data[kEntryDataBytes];
  std::int32_t address;
  std::int32_t aux;
  std::int32_t status;
};

struct DriverRequest {
  std::int32_t entryCount;
  TransferEntry entry[kEntrySlots];
};

static_assert(sizeof(TransferEntry) == 60);
static_assert(offsetof(TransferEntry, enable) == 0);
static_assert(offsetof(TransferEntry, op) == 4);
static_assert(offsetof(TransferEntry, length) == 8);
static_assert(offsetof(TransferEntry, data) == 12);
static_assert(offsetof(TransferEntry, address) == 48);
static_assert(offsetof(TransferEntry, aux) == 52);
static_assert(offsetof(TransferEntry, status) == 56);
static_assert(sizeof(DriverRequest) == 1264);
static_assert(offsetof(DriverRequest, entry) == 4);
// The list travels as raw bytes; its integers are little-endian on the wire.
static_assert(static_cast<unsigned char>(0x01020304u & 0xFF) == 0x04);

// Driver operations (TransferEntry::op).
enum DriverOp : std::int32_t {
  kOpRead = 1,
  kOpWrite = 2,
  kOpSyncDeposit = 3,
  kOpSyncStart = 4,
  kOpSyncClear = 5,
  kOpIpData = 6,
  kOpIpStart = 7,
  kOpIpStartRepeat = 8,
  kOpIpClear = 9,
  kOpIpStop = 10,
  kOpIpCount = 11,
  kOpIpMax = 12,
  kOpIoRead = 15,
  kOpIoSetup = 18,
};

// A driver operation that names no station carries this address.
constexpr std::int32_t kDriverOpAddress = 64;
// Driver-operation entries: the driver's argument in data bytes 8..11, the
// axis mask in 12..15 (bit s-1 for station s; op 11 counts the masked axes'
// queues, every axis's for 0).
constexpr int kDriverArgAt = 8;
constexpr int kAxisMaskAt = 12;
constexpr std::uint32_t AxisBit(int station) { return 1u << (station - 1); }

// In a handshake wait, an entry status below this ends the wait at once;
// any other non-zero status means the station has not answered yet.
constexpr std::int32_t kDriverErrorBelow = -32769;

// --- board memory ------------------------------------------------------------

constexpr int kMemoryBytes = 8192;
constexpr int kAreaBytes = 64;
constexpr int kCommandArea(int station) { return kAreaBytes * station; }
constexpr int kResponseArea(int station) { return 1024 + kAreaBytes * station; }
// The second half of a command area, which the library initialises at open.
constexpr int kCommandAreaSecondHalf = 32;
constexpr int kStationTable = 1024;
constexpr int kStationTableCopy = 1056;

// Control registers, one byte each.
constexpr int kControlRegisters[16] = {0x800, 0x900, 0xA00, 0xB00, 0xC00, 0xC80, 0xD00, 0xE00,
                                       0xE40, 0xE80, 0xEC0, 0xF00, 0xF40, 0xF80, 0xFC0, 0x1000};
constexpr int kRegStart = 0xB00;
constexpr int kRegCycle = 0xC00;
constexpr int kFirstRegister = 0x800;
constexpr int kLastRegister = 0x1000;
// Cycle register codes.
constexpr std::uint8_t kCycle500us = 0x0C;
constexpr std::uint8_t kCycle1ms = 0x04;
constexpr std::uint8_t kCycle2ms = 0x00;

// --- command frames ----------------------------------------------------------

// Byte 0 of every frame and answer, byte 1 the command code (the answer's echo).
constexpr std::uint8_t kFrameType = 0x03;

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

struct CommandInfo {
  Command code;
  const char* name;
};

inline constexpr CommandInfo kCommands[] = {
    {kNop, "NOP"},
    {kPrmRd, "PRM_RD"},
    {kPrmWr, "PRM_WR"},
    {kIdRd, "ID_RD"},
    {kConfig, "CONFIG"},
    {kAlmClr, "ALM_CLR"},
    {kSyncSet, "SYNC_SET"},
    {kConnect, "CONNECT"},
    {kDisconnect, "DISCONNECT"},
    {kPprmRd, "PPRM_RD"},
    {kPprmWr, "PPRM_WR"},
    {kPosSet, "POS_SET"},
    {kBrkOn, "BRK_ON"},
    {kBrkOff, "BRK_OFF"},
    {kSensOn, "SENS_ON"},
    {kSensOff, "SENS_OFF"},
    {kHold, "HOLD"},
    {kMlockOn, "MLOCK_ON"},
    {kMlockOff, "MLOCK_OFF"},
    {kSmon, "SMON"},
    {kSvOn, "SV_ON"},
    {kSvOff, "SV_OFF"},
    {kInterpolate, "INTERPOLATE"},
    {kPosing, "POSING"},
    {kFeed, "FEED"},
    {kExPosing, "EX_POSING"},
    {kZret, "ZRET"},
    {kAdj, "ADJ"},
};

// The row of a command code, or nullptr when the code is unknown.
constexpr const CommandInfo* FindCommand(std::uint8_t code) {
  for (const CommandInfo& c : kCommands)
    if (c.code == code) return &c;
  return nullptr;
}

// --- where the fields of a frame lie, by byte offset --------------------------

// Every frame and every answer: the frame type (kFrameType), then the command
// code (which the answer echoes).
struct FrameHead {
  static constexpr int kType = 0;
  static constexpr int kCode = 1;
};

// A motion-type frame (SV_ON, HOLD, FEED, POSING, EX_POSING, ZRET,
// INTERPOLATE); SMON and SV_OFF carry the monitor selection alone.
struct MotionFrame {
  static constexpr int kLatch = 2;           // latch signal 0..3
  static constexpr int kAccDec = 3;          // bits 3-4: acc/dec mode
  static constexpr int kSpeedMode = 4;       // bit 4: speed control mode
  static constexpr int kTarget = 5;          // i32 LE
  static constexpr int kSpeed = 9;           // i32 LE
  static constexpr int kMonitorSelect = 13;  // monitor code 2 << 4 | monitor code 1
};

// PRM_RD, PRM_WR, PPRM_RD, PPRM_WR. The answer to a read carries the value
// where the write carries it. A read is confirmed by the echo of bytes 5..7,
// a write by the echo of 5..15.
struct ParamFrame {
  static constexpr int kNumber = 5;  // u16 LE
  static constexpr int kSize = 7;    // 2 or 4 (kLongParams)
  static constexpr int kLow = 8;     // low word of the value, i32 LE
  static constexpr int kHigh = 12;   // high word, i32 LE
  static constexpr int kReadEchoLast = 7;
  static constexpr int kWriteEchoLast = 15;
};

// POS_SET, confirmed by the echo of bytes 5..9.
struct PosSetFrame {
  static constexpr int kCoord = 5;  // which coordinate, 0..15
  static constexpr int kValue = 6;  // i32 LE
  static constexpr int kEchoLast = 9;
};

// ID_RD: asks for kChunk bytes of an identification text from an offset;
// the answer carries them from byte ReplyFrame::kData.
struct IdRdFrame {
  static constexpr int kCode = 5;    // the text's code; the library repeats it in both nibbles
  static constexpr int kOffset = 6;
  static constexpr int kLength = 7;  // 1..8
  static constexpr int kChunk = 8;
};

// ADJ, the absolute-encoder set-up: three frames in order, bytes 5..9 of each
// as kAdjSteps has them, each confirmed by the echo of those bytes.
struct AdjFrame {
  static constexpr int kFirst = 5;
  static constexpr int kEchoLast = 9;
  static constexpr int kStepBytes[] = {6, 8};  // the bytes that tell the steps apart
};
inline constexpr std::uint8_t kAdjSteps[3][AdjFrame::kEchoLast - AdjFrame::kFirst + 1] = {
    {0x01, 0x00, 0x20, 0x08, 0x10}, {0x01, 0x01, 0x20, 0x02, 0x00}, {0x01, 0x01, 0x20, 0x01, 0x00}};

// CONNECT: protocol version, communication mode and the station's
// transmission period in cycles; confirmed by the echo of bytes 5..9.
struct ConnectFrame {
  static constexpr int kVersion = 5;
  static constexpr int kMode = 6;
  static constexpr int kPeriod = 7;
  static constexpr int kEchoLast = 9;
};
constexpr std::uint8_t kConnectVersion = 0x10;
constexpr std::uint8_t kConnectMode = 0x02;

// An I/O station's command area: its 16 output bytes from byte 1, output
// byte n at kOutputs + n - 1. Its answer carries input bytes 1 and 2 as the
// I/O monitor word; op 15 reads all 16 inputs into an entry's data.
struct IoFrame {
  static constexpr int kOutputs = 1;
  static constexpr int kBytes = 16;
};

// A station's answer: the first 17 bytes of its response area.
struct ReplyFrame {
  static constexpr int kEcho = 1;           // the code of the last command taken
  static constexpr int kAlarm = 2;          // alarm code, or the warning code
  static constexpr int kStatus = 3;         // status word, u16 LE
  static constexpr int kMonitor1 = 5;       // i32 LE
  static constexpr int kMonitor2 = 9;       // i32 LE
  static constexpr int kMonitorSelect = 13;
  static constexpr int kIoMonitor = 14;     // I/O monitor word, u16 LE
  static constexpr int kEchoed = 5;         // answers that echo their frame: its bytes 5..15
  static constexpr int kData = 8;           // what ID_RD and the parameter reads return, 8..15
};

// Status word bits, as masks.
enum StatusBit : int {
  kStAlarm = MV_BIT(MV_ST_ALARM),
  kStWarning = MV_BIT(MV_ST_WARNING),
  kStReady = MV_BIT(MV_ST_READY),
  kStServoOn = MV_BIT(MV_ST_SERVO_ON),
  kStMainPower = MV_BIT(MV_ST_MAIN_POWER),
  kStMachineLock = MV_BIT(MV_ST_MACHINE_LOCK),
  kStOrigin = MV_BIT(MV_ST_ORIGIN),
  kStPositioned = MV_BIT(MV_ST_POSITIONED),
  kStDistributed = MV_BIT(MV_ST_DISTRIBUTED),
  kStTorqueLimit = MV_BIT(MV_ST_TORQUE_LIMIT),
  kStLatched = MV_BIT(MV_ST_LATCHED),
  kStNear = MV_BIT(MV_ST_NEAR),
  kStPlusLimit = MV_BIT(MV_ST_PLUS_LIMIT),
  kStMinusLimit = MV_BIT(MV_ST_MINUS_LIMIT),
};

// I/O monitor word bits, as masks.
enum IoMonitorBit : int {
  kIoPlusOvertravel = MV_BIT(MV_IO_PLUS_OVERTRAVEL),
  kIoMinusOvertravel = MV_BIT(MV_IO_MINUS_OVERTRAVEL),
  kIoHoming = MV_BIT(MV_IO_HOMING),
  kIoLatchC = MV_BIT(MV_IO_LATCH0),  // latch taken on input 0 (phase C); inputs 1-3 follow it
  kIoBrake = MV_BIT(MV_IO_BRAKE),
};
static_assert(MV_IO_LATCH3 - MV_IO_LATCH0 == 3, "the latch bits follow one another");

// --- servo parameters --------------------------------------------------------

// A parameter number is group << 8 | item.
constexpr int kParamGroups = 9;
constexpr int kParamGroupItems = 36;
constexpr int kLastParamNumber = 0x819;
// The parameters whose values take 4 bytes (signed); every other one takes 2.
inline constexpr int kLongParams[] = {0x804, 0x806, 0x808, 0x814, 0x819};
constexpr bool IsLongParam(int number) {
  for (int n : kLongParams)
    if (n == number) return true;
  return false;
}

// --- little-endian fields ----------------------------------------------------

inline std::int32_t GetLe32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
      static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint32_t GetLe32u(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(GetLe32(p));
}
inline std::uint16_t GetLe16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline void PutLe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutLe32(std::uint8_t* p, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  p[0] = static_cast<std::uint8_t>(u);
  p[1] = static_cast<std::uint8_t>(u >> 8);
  p[2] = static_cast<std::uint8_t>(u >> 16);
  p[3] = static_cast<std::uint8_t>(u >> 24);
}

}  // namespace kvbus::wire
