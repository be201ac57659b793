// Interpolation feed: the points live in the driver's store; every call here
// is one request, and the library keeps nothing.
#include "library.h"

namespace {

int Control(int op, std::int32_t address, std::int32_t driverArg, std::int32_t axisMask) {
  if (g.boardOpen != 1) return MV_ERR_NOT_OPEN;
  DriverRequest list;
  return SendControl(&list, op, address, driverArg, axisMask);
}

int Start(int op, std::int32_t driverArg, std::int32_t axisMask) {
  if (int r = Control(op, 64, driverArg, axisMask)) return r;
  for (int s = 1; s < kStations; ++s)
    if (StationKindOf(s) == kServoAxis && (axisMask >> (s - 1) & 1))
      if (int r = WaitReady(s)) return r;
  return MV_OK;
}

}  // namespace

int32_t MV_CALL IpNumMax(int32_t maxPoints) { return Control(kOpIpMax, maxPoints, 0, 0); }
// The clear carries zeros: the store is emptied as a whole.
int32_t MV_CALL IpdtClr(int32_t, int32_t) { return Control(kOpIpClear, 64, 0, 0); }
int32_t MV_CALL IpStrt(int32_t driverArg, int32_t axisMask) {
  return Start(kOpIpStart, driverArg, axisMask);
}
int32_t MV_CALL IpStrtRp(int32_t driverArg, int32_t axisMask) {
  return Start(kOpIpStartRepeat, driverArg, axisMask);
}
int32_t MV_CALL IpStop(int32_t driverArg, int32_t axisMask) {
  return Control(kOpIpStop, 64, driverArg, axisMask);
}

int32_t MV_CALL IpNumGet(int32_t* count) {
  if (g.boardOpen != 1) return MV_ERR_NOT_OPEN;
  if (count == nullptr) return MV_ERR_ARGUMENT;
  DriverRequest list;
  SetEntry(&list, 0, kOpIpCount, 64, kRowEmpty, kFrameBytes);
  int r = SendRequest(&list) == 0 ? MV_OK : MV_ERR_EXCHANGE;
  *count = list.entry[0].status;  // the count, also after a failed exchange
  return r;
}

int32_t MV_CALL IpdtSet(const int32_t* axisBits, const int32_t* positions) {
  if (g.boardOpen != 1) return MV_ERR_NOT_OPEN;
  if (axisBits == nullptr || positions == nullptr) return MV_ERR_ARGUMENT;
  DriverRequest list;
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
