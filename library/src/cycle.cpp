// A servo period in two exchanges: every station's answer in one list, every
// fed axis's point and every changed output in another. The entries are the
// ones the single calls send (response read, op 15, op 11; op 6, output
// write), gathered so that the cost does not grow with the stations.
#include "mvctrl00_cycle.h"

#include "library.h"

using namespace kvbus::wire;

namespace {

bool AllKnown(std::int32_t mask) {
  for (int s = 1; s < kStations; ++s)
    if ((static_cast<std::uint32_t>(mask) & AxisBit(s)) && StationKindOf(s) == kNoDevice) return false;
  return true;
}

}  // namespace

int32_t MV_CALL MvCycleRead(int32_t stationMask, MvStationRead* reads, int32_t* queued) {
  if (reads == nullptr || queued == nullptr || !MaskOk(stationMask)) return MV_ERR_ARGUMENT;
  if (!BoardOpen()) return MV_ERR_NOT_OPEN;
  if (!AllKnown(stationMask)) return MV_ERR_ARGUMENT;
  DriverRequest list{};
  int k = 0;
  for (int s = 1; s < kStations; ++s) {
    if (!(static_cast<std::uint32_t>(stationMask) & AxisBit(s))) continue;
    if (StationKindOf(s) == kServoAxis)
      SetEntry(&list, k++, kOpRead, kResponseArea(s), kRowEmpty, kStationFrame);
    else
      SetEntry(&list, k++, kOpIoRead, kCommandArea(s), kRowEmpty, kFrameBytes);
  }
  SetEntry(&list, k, kOpIpCount, kDriverOpAddress, kRowEmpty, kFrameBytes);
  list.entryCount = k + 1;
  if (SendRequest(&list) != 0) return MV_ERR_EXCHANGE;
  k = 0;
  for (int s = 1; s < kStations; ++s) {
    if (!(static_cast<std::uint32_t>(stationMask) & AxisBit(s))) continue;
    const TransferEntry& e = list.entry[k++];
    MvStationRead& r = reads[s - 1];
    r = MvStationRead{};
    r.result = e.status;
    if (StationKindOf(s) == kServoAxis) {
      r.echo = e.data[ReplyFrame::kEcho];
      r.alarm = e.data[ReplyFrame::kAlarm];
      r.status = GetLe16(e.data + ReplyFrame::kStatus);
      r.monitor = GetLe32(e.data + ReplyFrame::kMonitor1);
    } else {
      r.inputs = GetLe32(e.data);
    }
  }
  *queued = list.entry[k].status;
  return MV_OK;
}

int32_t MV_CALL MvCycleWrite(int32_t feedMask, const int32_t* positions, int32_t outputMask,
                             const int32_t* outputs) {
  if (!MaskOk(feedMask) || !MaskOk(outputMask) || (feedMask == 0 && outputMask == 0) ||
      (feedMask != 0 && positions == nullptr) || (outputMask != 0 && outputs == nullptr))
    return MV_ERR_ARGUMENT;
  if (!BoardOpen()) return MV_ERR_NOT_OPEN;
  if (!AllOfKind(feedMask, kServoAxis) || !AllOfKind(outputMask, kIoStation)) return MV_ERR_ARGUMENT;
  DriverRequest list{};
  int points = 0;
  for (int s = 1; s < kStations; ++s) {
    if (!(static_cast<std::uint32_t>(feedMask) & AxisBit(s))) continue;
    SetEntryAux(&list, points, kOpIpData, kCommandArea(s), kRowInterpolate, kFrameBytes,
                static_cast<std::int32_t>(AxisBit(s)));
    PackMotion(list.entry[points].data, s, MotionFields{.targetPosition = positions[s - 1]});
    ++points;
  }
  int k = points;
  for (int s = 1; s < kStations; ++s) {
    if (!(static_cast<std::uint32_t>(outputMask) & AxisBit(s))) continue;
    std::uint8_t bytes[4];
    PutLe32(bytes, outputs[s - 1]);
    SetEntryBytes(&list, k++, kOpWrite, kCommandArea(s) + IoFrame::kOutputs, bytes, sizeof bytes);
  }
  list.entryCount = k;
  if (SendRequest(&list) != 0) return MV_ERR_EXCHANGE;
  for (int i = 0; i < points; ++i)
    if (list.entry[i].status != 0) return list.entry[i].status;
  return MV_OK;
}
