// Synchronized positioning: positionings deposited with the driver per axis,
// then released together for the axes of a mask.
#include "library.h"

using namespace kvbus::wire;

namespace {

// RunSelected hands &f to PatchMotion as untyped args, so this command must be paired with a
// MotionFields.
constexpr StationCommand kDepositCommand{kOpSyncDeposit, kRowPosing, PatchMotion, nullptr};

int Deposit(std::int32_t station, bool argsOk, const MotionFields& f) {
  return RunSelected(StationOk(station) && argsOk, station, kDepositCommand, &f);
}

}  // namespace

// Both modes stay at the MotionFields defaults; PackMotion replaces a negative one with the
// station's stored mode.
int32_t MV_CALL AxdtSt(int32_t station, int32_t targetPosition, int32_t speed) {
  return Deposit(station, true, {.targetPosition = targetPosition, .speed = speed});
}
// A mode of -1 fails the check here, so callers cannot ask for the stored mode this way.
int32_t MV_CALL AxdtStOp(int32_t station, int32_t targetPosition, int32_t speed, int32_t accDecMode,
                         int32_t speedControlMode) {
  return Deposit(station, InRange(accDecMode, 0, 2) && IsFlag(speedControlMode),
                 {.accDecMode = accDecMode,
                  .speedControlMode = speedControlMode,
                  .targetPosition = targetPosition,
                  .speed = speed});
}
// Addresses the driver rather than one station, so deposits must come first.
int32_t MV_CALL LkStart(int32_t driverArg, int32_t axisMask) {
  return DriverControl(kOpSyncStart, kDriverOpAddress, driverArg, axisMask);
}
int32_t MV_CALL AxdtClr(int32_t driverArg, int32_t axisMask) {
  return DriverControl(kOpSyncClear, kDriverOpAddress, driverArg, axisMask);
}
