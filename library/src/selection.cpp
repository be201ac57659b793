// The one rule by which commands address one servo axis or all of them.
#include "library.h"

int CheckStation(std::int32_t station, bool allowAll) {
  return InRange(station, 1, 15) || (allowAll && station == -1) ? 0 : MV_ERR_ARGUMENT;
}

int RunSelected(std::int32_t station, const StationCommand& cmd, const void* args) {
  if (g.boardOpen != 1) return MV_ERR_NOT_OPEN;
  int first = station == -1 ? 1 : station;
  int last = station == -1 ? 15 : station;
  if (station != -1 && StationKindOf(station) != kServoAxis) return MV_ERR_ARGUMENT;

  DriverRequest list;
  int count = 0;
  for (int s = first; s <= last; ++s) {
    if (StationKindOf(s) != kServoAxis) continue;
    if (int r = WaitReady(s)) return r;
    SetEntryAux(&list, count, cmd.op, kCommandArea(s), cmd.row, kFrameBytes,
                cmd.op == kOpSyncDeposit ? 1 << (s - 1) : 0);
    if (cmd.patch) cmd.patch(list.entry[count].data, s, args);
    ++count;
  }
  list.entryCount = count;
  if (SendRequest(&list) != 0) return MV_ERR_EXCHANGE;

  for (int s = first, k = 0; s <= last; ++s) {
    if (StationKindOf(s) != kServoAxis) continue;
    if (list.entry[k].status != 0) return list.entry[k].status;
    if (cmd.confirm)
      if (int r = cmd.confirm(k, s, list)) return r;
    ++k;
  }
  return MV_OK;
}

int SendControl(DriverRequest* list, int op, std::int32_t address, std::int32_t driverArg,
                std::int32_t axisMask) {
  SetEntry(list, 0, op, address, kRowEmpty, kFrameBytes);
  PutLe32(list->entry[0].data + 8, driverArg);
  PutLe32(list->entry[0].data + 12, axisMask);
  return SendRequest(list) == 0 ? list->entry[0].status : MV_ERR_EXCHANGE;
}
