// Axis motion: feed, positioning, external positioning, homing, hold,
// coordinate setting, and the per-station monitor and option codes.
#include "library.h"

namespace {

constexpr StationCommand kFeed{kOpWrite, kRowFeed, PatchMotion, nullptr};
constexpr StationCommand kPosing{kOpWrite, kRowPosing, PatchMotion, nullptr};
constexpr StationCommand kExPosing{kOpWrite, kRowExPosing, PatchMotion, nullptr};
constexpr StationCommand kZret{kOpWrite, kRowZret, PatchMotion, nullptr};
constexpr StationCommand kHold{kOpWrite, kRowHold, PatchMotion, nullptr};

void PatchPosSet(std::uint8_t* frame, int, const void* args) {
  const auto* a = static_cast<const std::int32_t*>(args);  // coordSelect, coordValue
  frame[5] = static_cast<std::uint8_t>(a[0]);
  PutLe32(frame + 6, a[1]);
}
int ConfirmPosSet(int k, int s, const DriverRequest& sent) { return WaitEchoData(k, s, sent, 5, 9); }
constexpr StationCommand kPosSet{kOpWrite, kRowPosSet, PatchPosSet, ConfirmPosSet};

bool ModesOk(std::int32_t acc, std::int32_t spd) { return InRange(acc, 0, 2) && IsFlag(spd); }

// A single-axis motion command after its own range tests passed.
int Move(std::int32_t station, bool argsOk, const StationCommand& cmd, const MotionFields& f) {
  if (CheckStation(station, false) != 0 || !argsOk) return MV_ERR_ARGUMENT;
  return RunSelected(station, cmd, &f);
}

// Applies a setter to one servo axis or, with -1, to every one.
template <typename Set>
int ForServoAxes(std::int32_t station, Set set) {
  if (station != -1 && StationKindOf(station) != kServoAxis) return MV_ERR_ARGUMENT;
  for (int s = 1; s < kStations; ++s)
    if ((station == -1 || s == station) && StationKindOf(s) == kServoAxis) set(s);
  return MV_OK;
}

}  // namespace

int32_t MV_CALL AxFeed(int32_t station, int32_t speed) {
  return Move(station, true, kFeed, {.speed = speed});
}
int32_t MV_CALL AxFeedOp(int32_t station, int32_t speed, int32_t acc, int32_t spd) {
  return Move(station, ModesOk(acc, spd), kFeed,
              {.accDecMode = acc, .speedControlMode = spd, .speed = speed});
}
int32_t MV_CALL AxNc(int32_t station, int32_t target, int32_t speed) {
  return Move(station, true, kPosing, {.targetPosition = target, .speed = speed});
}
int32_t MV_CALL AxNcOp(int32_t station, int32_t target, int32_t speed, int32_t acc, int32_t spd) {
  return Move(station, ModesOk(acc, spd), kPosing,
              {.accDecMode = acc, .speedControlMode = spd, .targetPosition = target, .speed = speed});
}
int32_t MV_CALL AxNcEx(int32_t station, int32_t target, int32_t speed, int32_t latch) {
  return Move(station, InRange(latch, 0, 3), kExPosing,
              {.latchSignal = latch, .targetPosition = target, .speed = speed});
}
int32_t MV_CALL AxNcExOp(int32_t station, int32_t target, int32_t speed, int32_t acc, int32_t spd,
                         int32_t latch) {
  return Move(station, ModesOk(acc, spd) && InRange(latch, 0, 3), kExPosing,
              {latch, acc, spd, target, speed});
}
int32_t MV_CALL AxHome(int32_t station, int32_t speed, int32_t latch) {
  return Move(station, InRange(latch, 0, 3), kZret, {.latchSignal = latch, .speed = speed});
}
int32_t MV_CALL AxHomeOp(int32_t station, int32_t speed, int32_t acc, int32_t spd, int32_t latch) {
  return Move(station, ModesOk(acc, spd) && InRange(latch, 0, 3), kZret,
              {.latchSignal = latch, .accDecMode = acc, .speedControlMode = spd, .speed = speed});
}

int32_t MV_CALL AxDown(int32_t station) {
  if (int r = CheckStation(station, true)) return r;
  MotionFields f;
  return RunSelected(station, kHold, &f);
}
int32_t MV_CALL AxDownOp(int32_t station, int32_t acc, int32_t spd) {
  if (CheckStation(station, true) != 0 || !ModesOk(acc, spd)) return MV_ERR_ARGUMENT;
  MotionFields f{.accDecMode = acc, .speedControlMode = spd};
  return RunSelected(station, kHold, &f);
}

int32_t MV_CALL PosiPut(int32_t station, int32_t coordSelect, int32_t coordValue) {
  if (CheckStation(station, true) != 0 || !InRange(coordSelect, 0, 15)) return MV_ERR_ARGUMENT;
  const std::int32_t args[2] = {coordSelect, coordValue};
  return RunSelected(station, kPosSet, args);
}

int32_t MV_CALL McodePut(int32_t station, int32_t code1, int32_t code2) {
  if (CheckStation(station, true) != 0 || !InRange(code1, 0, 15) || !InRange(code2, 0, 15))
    return MV_ERR_ARGUMENT;
  return ForServoAxes(station, [&](int s) {
    g.monitorCode1[s] = code1;
    g.monitorCode2[s] = code2;
  });
}

int32_t MV_CALL OcodePut(int32_t station, int32_t optionIndex, int32_t value) {
  if (CheckStation(station, true) != 0 || !IsFlag(optionIndex) || !InRange(value, 0, 2))
    return MV_ERR_ARGUMENT;
  std::int32_t* option = optionIndex == 0 ? g.accDecMode : g.speedControlMode;
  return ForServoAxes(station, [&](int s) { option[s] = value; });
}
