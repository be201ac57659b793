// The one rule by which commands address one servo axis or all of them, and
// the guard that every command passes first.
#include "library.h"

using namespace kvbus::wire;

int Guard(bool argsOk, std::int32_t station, StationKind kind) {
  // argsOk must already cover the station's range, because StationKindOf below gets the number as
  // it stands.
  if (!argsOk) return MV_ERR_ARGUMENT;
  if (!BoardOpen()) return MV_ERR_NOT_OPEN;
  return station == -1 || StationKindOf(station) == kind ? MV_OK : MV_ERR_ARGUMENT;
}

int RunSelected(bool argsOk, std::int32_t station, const StationCommand& cmd, const void* args) {
  if (int r = Guard(argsOk, station, kServoAxis)) return r;
  int first = station == -1 ? 1 : station;
  int last = station == -1 ? 15 : station;

  DriverRequest list{};
  int count = 0;
  for (int s = first; s <= last; ++s) {
    if (StationKindOf(s) != kServoAxis) continue;
    // Every wait comes before the single send, so one station that is not ready stops the command
    // for all of them and nothing goes out.
    if (int r = WaitReady(s)) return r;
    SetEntryAux(&list, count, cmd.op, kCommandArea(s), cmd.row, kFrameBytes,
                cmd.op == kOpSyncDeposit ? static_cast<std::int32_t>(AxisBit(s)) : 0);
    // Must follow SetEntryAux, whose copy of the template row would overwrite the patched bytes.
    if (cmd.patch) cmd.patch(list.entry[count].data, s, args);
    ++count;
  }
  list.entryCount = count;
  if (SendRequest(&list) != 0) return MV_ERR_EXCHANGE;

  // k counts list entries, not stations: with servo axes 2 and 5, station 5 is entry 1, so this
  // loop must skip the same stations as the first. The first failure ends it, although the later
  // stations were in the same request.
  for (int s = first, k = 0; s <= last; ++s) {
    if (StationKindOf(s) != kServoAxis) continue;
    if (list.entry[k].status != 0) return list.entry[k].status;
    if (cmd.confirm)
      if (int r = cmd.confirm(k, s, list)) return r;
    ++k;
  }
  return MV_OK;
}

int ConfirmEcho(int k, int station, const DriverRequest& sent) {
  return WaitEcho(station, sent.entry[k].data[FrameHead::kCode]);
}

int DriverControl(int op, std::int32_t address, std::int32_t driverArg, std::int32_t axisMask) {
  if (!BoardOpen()) return MV_ERR_NOT_OPEN;
  DriverRequest list{};
  SetEntry(&list, 0, op, address, kRowEmpty, kFrameBytes);
  PutLe32(list.entry[0].data + kDriverArgAt, driverArg);
  PutLe32(list.entry[0].data + kAxisMaskAt, axisMask);
  return SendRequest(&list) == 0 ? list.entry[0].status : MV_ERR_EXCHANGE;
}
