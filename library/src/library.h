// What the export families share: the process-wide state, station kinds, the
// frame settings bytes, the handshake waits and the station-selection rule.
#pragma once
#include <atomic>
#include <cstdint>
#include <initializer_list>

#include "builders.h"
#include "mvctrl00.h"

constexpr int kStations = 16;  // 0 is the board itself

// Zero at load; no constructor, so it is valid before any export runs.
// InitDll, BdOpen and BdClose write it while no other call runs; the open
// flag and the per-station settings (McodePut, OcodePut) may change while
// other threads read them, so those go through Get and Set.
struct LibraryState {
  std::int32_t boardType;
  std::int32_t boardOpen;
  std::int32_t stationCode[kStations];
  std::int32_t monitorCode1[kStations];
  std::int32_t monitorCode2[kStations];
  std::int32_t accDecMode[kStations];
  std::int32_t speedControlMode[kStations];
};
extern LibraryState libState;

enum StationKind : int { kNoDevice = 0, kServoAxis = 1, kIoStation = 2 };
StationKind StationKindOf(int station);

inline bool InRange(std::int32_t v, std::int32_t lo, std::int32_t hi) { return v >= lo && v <= hi; }
inline bool IsFlag(std::int32_t v) { return v == 0 || v == 1; }
inline std::int32_t Get(std::int32_t& field) {
  return std::atomic_ref<std::int32_t>(field).load(std::memory_order_relaxed);
}
inline void Set(std::int32_t& field, std::int32_t value) {
  std::atomic_ref<std::int32_t>(field).store(value, std::memory_order_relaxed);
}
inline bool BoardOpen() { return Get(libState.boardOpen) == 1; }
// A station number 1..15, or -1 (every servo axis) where allowAll.
inline bool StationOk(std::int32_t station, bool allowAll = false) {
  return InRange(station, 1, 15) || (allowAll && station == -1);
}

// The tests of every command, in this order: its arguments (-2), the open
// board (-5), the kind of the station it addresses (-2; not for -1).
int Guard(bool argsOk, std::int32_t station, StationKind kind);

// A station mask (bit s - 1 for station s) with no bit above station 15.
inline bool MaskOk(std::int32_t mask) {
  return (static_cast<std::uint32_t>(mask) & ~((1u << 15) - 1)) == 0;
}
// Every station of the mask is of the kind; true for an empty mask.
bool AllOfKind(std::int32_t mask, StationKind kind);

// --- frame settings: bytes 3, 4 and 13 ---------------------------------------

std::uint8_t MonitorSelect(int station);
// Motion fields of a frame. Modes of -1 take the station's stored settings.
struct MotionFields {
  std::int32_t latchSignal = 0;       // byte 2
  std::int32_t accDecMode = -1;       // byte 3
  std::int32_t speedControlMode = -1; // byte 4
  std::int32_t targetPosition = 0;    // bytes 5..8
  std::int32_t speed = 0;             // bytes 9..12
};
// Writes bytes 2..13 of a motion-type frame for the station.
void PackMotion(std::uint8_t* frame, int station, const MotionFields& f);

// --- waits -------------------------------------------------------------------

int WaitReady(int station);
int WaitEcho(int station, int code);
// reply, when given, gets the 17 bytes of the answer that confirmed it.
int WaitEchoData(int k, int station, const kvbus::wire::DriverRequest& sent, int first, int last,
                 std::uint8_t* reply = nullptr);
int WaitServoOn(int station);
int WaitServoOff(int station);
// The loops of the exported waits RdyWait and RspWait: they read first and
// sleep after each read, and time out with -12 and -13.
int ReadyWait(int station);
int EchoWait(int station, std::uint8_t code);

// Reads the 17 bytes of the station's response area into list entry 0.
// Returns -1 when the exchange fails, else 0 (status left in the entry).
int ReadResponse(kvbus::wire::DriverRequest* list, int station);

// --- station selection ---------------------------------------------------------

// How one station command is built and confirmed.
struct StationCommand {
  int op;    // 2, or 3 for a deposit (aux = the station's bit)
  int row;   // template row, 16 bytes copied
  void (*patch)(std::uint8_t* frame, int station, const void* args);  // may be null
  int (*confirm)(int k, int station, const kvbus::wire::DriverRequest& sent);     // may be null
};

// Runs a command for one servo axis or, with -1, every servo axis: the guard
// (argsOk holds the caller's tests of its arguments), a ready wait per
// station, one list, then the status and the confirmation of each station in
// order.
int RunSelected(bool argsOk, std::int32_t station, const StationCommand& cmd,
                const void* args = nullptr);
// The confirmation that waits for the echo of the frame that was sent.
int ConfirmEcho(int k, int station, const kvbus::wire::DriverRequest& sent);

// One request to the driver's own operations (stores, starts, counts) on an
// open board: a 16-byte entry with driverArg and axisMask in their data
// bytes. Returns -5, -1 when the exchange fails, else the entry's status.
int DriverControl(int op, std::int32_t address, std::int32_t driverArg, std::int32_t axisMask);

// The version number in a version string "a, b, c, d": (c << 16) | (d & 0xFFFF).
std::int32_t ParseFileVersion(const char* text);

void PatchMotion(std::uint8_t* frame, int station, const void* args);  // args: MotionFields
