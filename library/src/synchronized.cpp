// Synchronized positioning: positionings deposited with the driver per axis,
// then released together for the axes of a mask.
#include "library.h"

namespace {

constexpr StationCommand kDeposit{kOpSyncDeposit, kRowPosing, PatchMotion, nullptr};

int Deposit(std::int32_t station, bool argsOk, const MotionFields& f) {
  if (CheckStation(station, false) != 0 || !argsOk) return MV_ERR_ARGUMENT;
  return RunSelected(station, kDeposit, &f);
}

int Control(int op, std::int32_t driverArg, std::int32_t axisMask) {
  if (g.boardOpen != 1) return MV_ERR_NOT_OPEN;
  DriverRequest list;
  return SendControl(&list, op, 64, driverArg, axisMask);
}

}  // namespace

int32_t MV_CALL AxdtSt(int32_t station, int32_t target, int32_t speed) {
  return Deposit(station, true, {.targetPosition = target, .speed = speed});
}
int32_t MV_CALL AxdtStOp(int32_t station, int32_t target, int32_t speed, int32_t acc,
                         int32_t spd) {
  return Deposit(station, InRange(acc, 0, 2) && IsFlag(spd),
                 {.accDecMode = acc, .speedControlMode = spd, .targetPosition = target,
                  .speed = speed});
}
int32_t MV_CALL LkStart(int32_t driverArg, int32_t axisMask) {
  return Control(kOpSyncStart, driverArg, axisMask);
}
int32_t MV_CALL AxdtClr(int32_t driverArg, int32_t axisMask) {
  return Control(kOpSyncClear, driverArg, axisMask);
}
