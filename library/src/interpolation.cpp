// Interpolation feed: the points live in the driver's store; every call here
// is one request, and the library keeps nothing.
#include "library.h"

using namespace kvbus::wire;

namespace {

int Start(int op, std::int32_t driverArg, std::int32_t axisMask) {
  if (int r = DriverControl(op, kDriverOpAddress, driverArg, axisMask)) return r;
  for (int s = 1; s < kStations; ++s)
    if (StationKindOf(s) == kServoAxis && (static_cast<std::uint32_t>(axisMask) & AxisBit(s)))
      if (int r = WaitReady(s)) return r;
  return MV_OK;
}

}  // namespace

// The maximum travels in the entry's address.
int32_t MV_CALL IpNumMax(int32_t maxPoints) { return DriverControl(kOpIpMax, maxPoints, 0, 0); }
// The clear carries zeros: the store is emptied as a whole.
int32_t MV_CALL IpdtClr(int32_t /*driverArg*/, int32_t /*axisMask*/) {
  return DriverControl(kOpIpClear, kDriverOpAddress, 0, 0);
}
int32_t MV_CALL IpStrt(int32_t driverArg, int32_t axisMask) {
  return Start(kOpIpStart, driverArg, axisMask);
}
int32_t MV_CALL IpStrtRp(int32_t driverArg, int32_t axisMask) {
  return Start(kOpIpStartRepeat, driverArg, axisMask);
}
int32_t MV_CALL IpStop(int32_t driverArg, int32_t axisMask) {
  return DriverControl(kOpIpStop, kDriverOpAddress, driverArg, axisMask);
}

int32_t MV_CALL IpNumGet(int32_t* count) {
  if (!BoardOpen()) return MV_ERR_NOT_OPEN;
  if (count == nullptr) return MV_ERR_ARGUMENT;
  DriverRequest list{};
  SetEntry(&list, 0, kOpIpCount, kDriverOpAddress, kRowEmpty, kFrameBytes);
  int r = SendRequest(&list) == 0 ? MV_OK : MV_ERR_EXCHANGE;
  *count = list.entry[0].status;  // the count, also after a failed exchange
  return r;
}

int32_t MV_CALL IpdtSet(const int32_t* axisBits, const int32_t* positions) {
  if (!BoardOpen()) return MV_ERR_NOT_OPEN;
  if (axisBits == nullptr || positions == nullptr) return MV_ERR_ARGUMENT;
  DriverRequest list{};
  int count = 0;
  for (int s = 1; s < kStations; ++s) {
    if (StationKindOf(s) != kServoAxis || axisBits[s - 1] == 0) continue;
    SetEntryAux(&list, count, kOpIpData, kCommandArea(s), kRowInterpolate, kFrameBytes,
                axisBits[s - 1]);
    PackMotion(list.entry[count].data, s, MotionFields{.targetPosition = positions[s - 1]});
    ++count;
  }
  if (count == 0) return MV_ERR_ARGUMENT;
  list.entryCount = count;
  if (SendRequest(&list) != 0) return MV_ERR_EXCHANGE;
  return list.entry[0].status;
}
