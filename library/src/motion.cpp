// Axis motion: feed, positioning, external positioning, homing, hold,
// coordinate setting, and the per-station monitor and option codes.
#include "library.h"

using namespace kvbus::wire;

namespace {

// These five have no confirmation: RunSelected returns once the entry's status is known, so MV_OK
// does not say that the motion has begun or finished.
constexpr StationCommand kFeedCommand{kOpWrite, kRowFeed, PatchMotion, nullptr};
constexpr StationCommand kPosingCommand{kOpWrite, kRowPosing, PatchMotion, nullptr};
constexpr StationCommand kExPosingCommand{kOpWrite, kRowExPosing, PatchMotion, nullptr};
constexpr StationCommand kZretCommand{kOpWrite, kRowZret, PatchMotion, nullptr};
constexpr StationCommand kHoldCommand{kOpWrite, kRowHold, PatchMotion, nullptr};

// args must point to two 32-bit values in the order PosiPut lays them out; the void pointer hides
// a mismatch from the compiler.
void PatchPosSet(std::uint8_t* frame, int, const void* args) {
  const auto* a = static_cast<const std::int32_t*>(args);  // coordSelect, coordValue
  frame[PosSetFrame::kCoord] = static_cast<std::uint8_t>(a[0]);
  PutLe32(frame + PosSetFrame::kValue, a[1]);
}
// Checks the echoed bytes from the coordinate select through kEchoLast against entry k of the sent
// list, where ConfirmEcho looks at the command code alone.
int ConfirmPosSet(int k, int s, const DriverRequest& sent) {
  return WaitEchoData(k, s, sent, PosSetFrame::kCoord, PosSetFrame::kEchoLast);
}
constexpr StationCommand kPosSetCommand{kOpWrite, kRowPosSet, PatchPosSet, ConfirmPosSet};

// -1 fails both tests, so the Op variants cannot ask for the stored settings. The plain variants
// do that by leaving both modes at -1.
bool ModesOk(std::int32_t accDecMode, std::int32_t speedControlMode) {
  return InRange(accDecMode, 0, 2) && IsFlag(speedControlMode);
}

// A single-axis motion command; argsOk holds its own range tests.
int Move(std::int32_t station, bool argsOk, const StationCommand& cmd, const MotionFields& f) {
  // StationOk without allowAll refuses -1, so a move addresses one axis. f may be a temporary of
  // the caller, because RunSelected uses the pointer only during this call.
  return RunSelected(StationOk(station) && argsOk, station, cmd, &f);
}

// Applies a setter to one servo axis or, with -1, to every one. The settings
// are the library's own: no board needs to be open.
template <typename Set>
int ForServoAxes(std::int32_t station, bool argsOk, Set set) {
  // The template parameter Set hides the library's Set inside this function only. The lambdas
  // passed in are written outside it and still call the library's.
  if (!StationOk(station, true) || !argsOk) return MV_ERR_ARGUMENT;
  if (station != -1 && StationKindOf(station) != kServoAxis) return MV_ERR_ARGUMENT;
  // -1 with no servo axis present changes nothing and still returns MV_OK.
  for (int s = 1; s < kStations; ++s)
    if ((station == -1 || s == station) && StationKindOf(s) == kServoAxis) set(s);
  return MV_OK;
}

}  // namespace

int32_t MV_CALL AxFeed(int32_t station, int32_t speed) {
  return Move(station, true, kFeedCommand, {.speed = speed});
}
int32_t MV_CALL AxFeedOp(int32_t station, int32_t speed, int32_t accDecMode,
                         int32_t speedControlMode) {
  return Move(station, ModesOk(accDecMode, speedControlMode), kFeedCommand,
              {.accDecMode = accDecMode, .speedControlMode = speedControlMode, .speed = speed});
}
int32_t MV_CALL AxNc(int32_t station, int32_t targetPosition, int32_t speed) {
  return Move(station, true, kPosingCommand, {.targetPosition = targetPosition, .speed = speed});
}
int32_t MV_CALL AxNcOp(int32_t station, int32_t targetPosition, int32_t speed, int32_t accDecMode,
                       int32_t speedControlMode) {
  return Move(station, ModesOk(accDecMode, speedControlMode), kPosingCommand,
              {.accDecMode = accDecMode,
               .speedControlMode = speedControlMode,
               .targetPosition = targetPosition,
               .speed = speed});
}
int32_t MV_CALL AxNcEx(int32_t station, int32_t targetPosition, int32_t speed,
                       int32_t latchSignal) {
  return Move(station, InRange(latchSignal, 0, 3), kExPosingCommand,
              {.latchSignal = latchSignal, .targetPosition = targetPosition, .speed = speed});
}
int32_t MV_CALL AxNcExOp(int32_t station, int32_t targetPosition, int32_t speed, int32_t accDecMode,
                         int32_t speedControlMode, int32_t latchSignal) {
  // These fields are given by position, so they depend on the order in which MotionFields declares
  // them. All five are 32-bit integers: reordering the struct would swap values here without a
  // compile error.
  return Move(station, ModesOk(accDecMode, speedControlMode) && InRange(latchSignal, 0, 3),
              kExPosingCommand, {latchSignal, accDecMode, speedControlMode, targetPosition, speed});
}
// No target is taken, so the target position stays at its default of 0.
int32_t MV_CALL AxHome(int32_t station, int32_t speed, int32_t latchSignal) {
  return Move(station, InRange(latchSignal, 0, 3), kZretCommand,
              {.latchSignal = latchSignal, .speed = speed});
}
int32_t MV_CALL AxHomeOp(int32_t station, int32_t speed, int32_t accDecMode,
                         int32_t speedControlMode, int32_t latchSignal) {
  return Move(station, ModesOk(accDecMode, speedControlMode) && InRange(latchSignal, 0, 3),
              kZretCommand,
              {.latchSignal = latchSignal,
               .accDecMode = accDecMode,
               .speedControlMode = speedControlMode,
               .speed = speed});
}

// -1 is accepted here, unlike in the moves above, and all servo axes then share one request.
// Latch, target and speed stay 0 and the modes come from the stored settings.
int32_t MV_CALL AxDown(int32_t station) {
  MotionFields f;
  return RunSelected(StationOk(station, true), station, kHoldCommand, &f);
}
int32_t MV_CALL AxDownOp(int32_t station, int32_t accDecMode, int32_t speedControlMode) {
  MotionFields f{.accDecMode = accDecMode, .speedControlMode = speedControlMode};
  return RunSelected(StationOk(station, true) && ModesOk(accDecMode, speedControlMode), station,
                     kHoldCommand, &f);
}

int32_t MV_CALL PosiPut(int32_t station, int32_t coordSelect, int32_t coordValue) {
  const std::int32_t args[2] = {coordSelect, coordValue};
  return RunSelected(StationOk(station, true) && InRange(coordSelect, 0, 15), station,
                     kPosSetCommand, args);
}

// MonGet accepts only the two codes stored here for the station. They can be set before the board
// is open, but BdOpen puts them back to 1 and 8.
int32_t MV_CALL McodePut(int32_t station, int32_t monitorCode1, int32_t monitorCode2) {
  return ForServoAxes(station, InRange(monitorCode1, 0, 15) && InRange(monitorCode2, 0, 15),
                      [&](int s) {
                        Set(libState.monitorCode1[s], monitorCode1);
                        Set(libState.monitorCode2[s], monitorCode2);
                      });
}

int32_t MV_CALL OcodePut(int32_t station, int32_t optionIndex, int32_t value) {
  // An index other than 0 picks the second array, but ForServoAxes refuses anything except 0 and 1
  // before the setter runs. BdOpen resets both options to 0.
  std::int32_t* option = optionIndex == 0 ? libState.accDecMode : libState.speedControlMode;
  return ForServoAxes(station, IsFlag(optionIndex) && InRange(value, 0, 2),
                      [&](int s) { Set(option[s], value); });
}
