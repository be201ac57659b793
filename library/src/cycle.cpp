// A servo period in two exchanges: every station's answer in one list, every
// fed axis's point and every changed output in another. The entries are the
// ones the single calls send (response read, op 11, op 15; op 6, op 7, output
// write), gathered so that the cost does not grow with the stations.
#include "mvctrl00_cycle.h"

#include "library.h"

using namespace kvbus::wire;

namespace {

constexpr std::uint32_t kAllStations = (1u << 15) - 1;

bool MaskOk(std::int32_t mask) { return (static_cast<std::uint32_t>(mask) & ~kAllStations) == 0; }
bool InMask(std::int32_t mask, int s) { return (static_cast<std::uint32_t>(mask) & AxisBit(s)) != 0; }

// Every station of the mask is of the kind; true for an empty mask.
bool AllOfKind(std::int32_t mask, StationKind kind) {
  for (int s = 1; s < kStations; ++s)
    if (InMask(mask, s) && StationKindOf(s) != kind) return false;
  return true;
}

bool AllKnown(std::int32_t mask) {
  for (int s = 1; s < kStations; ++s)
    if (InMask(mask, s) && StationKindOf(s) == kNoDevice) return false;
  return true;
}

// A driver op with an axis mask in data bytes 12..15: the count of the masked
// queues (op 11) or a start (op 7).
void SetMaskOp(DriverRequest* list, int k, std::int32_t op, std::uint32_t mask) {
  SetEntry(list, k, op, kDriverOpAddress, kRowEmpty, kFrameBytes);
  PutLe32(list->entry[k].data + kAxisMaskAt, static_cast<std::int32_t>(mask));
}

// Entries a station takes in a read: its answer, and for a servo axis its queue.
int ReadEntries(int s) { return StationKindOf(s) == kServoAxis ? 2 : 1; }

}  // namespace

int32_t MV_CALL MvCycleRead(int32_t stationMask, MvStationRead* reads, int32_t* queued) {
  if (reads == nullptr || queued == nullptr || !MaskOk(stationMask)) return MV_ERR_ARGUMENT;
  if (!BoardOpen()) return MV_ERR_NOT_OPEN;
  if (!AllKnown(stationMask)) return MV_ERR_ARGUMENT;
  // Stations go into lists in rising order; a list is sent when the next
  // station would not fit beside the store's count, which ends the last list.
  int first = 1;
  while (first < kStations) {
    DriverRequest list{};
    int k = 0, s = first;
    for (; s < kStations; ++s) {
      if (!InMask(stationMask, s)) continue;
      if (k + ReadEntries(s) + 1 > kEntrySlots) break;
      if (StationKindOf(s) == kServoAxis) {
        SetEntry(&list, k++, kOpRead, kResponseArea(s), kRowEmpty, kStationFrame);
        SetMaskOp(&list, k++, kOpIpCount, AxisBit(s));
      } else {
        SetEntry(&list, k++, kOpIoRead, kCommandArea(s), kRowEmpty, kFrameBytes);
      }
    }
    const bool last = s == kStations;
    if (last) SetEntry(&list, k++, kOpIpCount, kDriverOpAddress, kRowEmpty, kFrameBytes);
    list.entryCount = k;
    if (SendRequest(&list) != 0) return MV_ERR_EXCHANGE;
    k = 0;
    for (int t = first; t < s; ++t) {
      if (!InMask(stationMask, t)) continue;
      const TransferEntry& e = list.entry[k++];
      MvStationRead& r = reads[t - 1];
      r = MvStationRead{};
      r.result = e.status;
      if (StationKindOf(t) == kServoAxis) {
        r.echo = e.data[ReplyFrame::kEcho];
        r.alarm = e.data[ReplyFrame::kAlarm];
        r.status = GetLe16(e.data + ReplyFrame::kStatus);
        r.monitor = GetLe32(e.data + ReplyFrame::kMonitor1);
        r.queued = list.entry[k++].status;
      } else {
        r.inputs = GetLe32(e.data);
      }
    }
    if (last) *queued = list.entry[k].status;
    first = s;
  }
  return MV_OK;
}

int32_t MV_CALL MvCycleWrite(int32_t feedMask, const int32_t* positions, int32_t startMask,
                             int32_t outputMask, const int32_t* outputs) {
  if (!MaskOk(feedMask) || !MaskOk(startMask) || !MaskOk(outputMask) ||
      (feedMask == 0 && startMask == 0 && outputMask == 0) || (feedMask != 0 && positions == nullptr) ||
      (outputMask != 0 && outputs == nullptr))
    return MV_ERR_ARGUMENT;
  if (!BoardOpen()) return MV_ERR_NOT_OPEN;
  if (!AllOfKind(feedMask, kServoAxis) || !AllOfKind(startMask, kServoAxis) ||
      !AllOfKind(outputMask, kIoStation))
    return MV_ERR_ARGUMENT;
  DriverRequest list{};
  int k = 0;
  for (int s = 1; s < kStations; ++s) {
    if (!InMask(feedMask, s)) continue;
    SetEntryAux(&list, k, kOpIpData, kCommandArea(s), kRowInterpolate, kFrameBytes,
                static_cast<std::int32_t>(AxisBit(s)));
    PackMotion(list.entry[k].data, s, MotionFields{.targetPosition = positions[s - 1]});
    ++k;
  }
  // Points and start: the entries whose status the call returns.
  if (startMask != 0) SetMaskOp(&list, k++, kOpIpStart, static_cast<std::uint32_t>(startMask));
  const int checked = k;
  for (int s = 1; s < kStations; ++s) {
    if (!InMask(outputMask, s)) continue;
    std::uint8_t bytes[4];
    PutLe32(bytes, outputs[s - 1]);
    SetEntryBytes(&list, k++, kOpWrite, kCommandArea(s) + IoFrame::kOutputs, bytes, sizeof bytes);
  }
  list.entryCount = k;
  if (SendRequest(&list) != 0) return MV_ERR_EXCHANGE;
  for (int i = 0; i < checked; ++i)
    if (list.entry[i].status != 0) return list.entry[i].status;
  return MV_OK;
}
