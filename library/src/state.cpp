#include "library.h"

LibraryState g;

StationKind StationKindOf(int station) {
  std::int32_t code = g.stationCode[station];
  if (code == 0) return kNoDevice;
  return (code & 0x60) == 0x60 ? kIoStation : kServoAxis;
}

std::uint8_t MonitorSelect(int s) {
  return static_cast<std::uint8_t>(g.monitorCode2[s] << 4 | (g.monitorCode1[s] & 0x0F));
}

void PackMotion(std::uint8_t* frame, int s, const MotionFields& f) {
  std::int32_t acc = f.accDecMode < 0 ? g.accDecMode[s] : f.accDecMode;
  std::int32_t spd = f.speedControlMode < 0 ? g.speedControlMode[s] : f.speedControlMode;
  frame[2] = static_cast<std::uint8_t>(f.latchSignal);
  frame[3] = static_cast<std::uint8_t>((acc & 3) << 3);
  frame[4] = static_cast<std::uint8_t>((spd & 1) << 4);
  PutLe32(frame + 5, f.targetPosition);
  PutLe32(frame + 9, f.speed);
  frame[13] = MonitorSelect(s);
}

void PatchMotion(std::uint8_t* frame, int station, const void* args) {
  PackMotion(frame, station, *static_cast<const MotionFields*>(args));
}
