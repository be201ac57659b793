#include "library.h"

using namespace kvbus::wire;

namespace {
constexpr std::int32_t kIoStationCodeBits = 0x60;
}  // namespace

LibraryState libState;

// 0x41 & 0x60 is 0x40, so a servo axis; 0x61 gives 0x60, an I/O station.
StationKind StationKindOf(int station) {
  std::int32_t code = libState.stationCode[station];
  if (code == 0) return kNoDevice;
  // Station codes with both bits 5 and 6 set are I/O stations.
  return (code & kIoStationCodeBits) == kIoStationCodeBits ? kIoStation : kServoAxis;
}

bool AllOfKind(std::int32_t mask, StationKind kind) {
  for (int s = 1; s < kStations; ++s)
    if ((static_cast<std::uint32_t>(mask) & AxisBit(s)) && StationKindOf(s) != kind) return false;
  return true;
}

std::uint8_t MonitorSelect(int s) {
  return static_cast<std::uint8_t>(Get(libState.monitorCode2[s]) << 4 |
                                   (Get(libState.monitorCode1[s]) & 0x0F));
}

void PackMotion(std::uint8_t* frame, int s, const MotionFields& f) {
  // A negative mode selects the station's stored one, here and for speed control.
  std::int32_t acc = f.accDecMode < 0 ? Get(libState.accDecMode[s]) : f.accDecMode;
  std::int32_t spd =
      f.speedControlMode < 0 ? Get(libState.speedControlMode[s]) : f.speedControlMode;
  frame[MotionFrame::kLatch] = static_cast<std::uint8_t>(f.latchSignal);
  frame[MotionFrame::kAccDec] = static_cast<std::uint8_t>((acc & 3) << 3);
  frame[MotionFrame::kSpeedMode] = static_cast<std::uint8_t>((spd & 1) << 4);
  PutLe32(frame + MotionFrame::kTarget, f.targetPosition);
  PutLe32(frame + MotionFrame::kSpeed, f.speed);
  frame[MotionFrame::kMonitorSelect] = MonitorSelect(s);
}

// args must point to a MotionFields.
void PatchMotion(std::uint8_t* frame, int station, const void* args) {
  PackMotion(frame, station, *static_cast<const MotionFields*>(args));
}
