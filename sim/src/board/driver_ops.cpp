#include "board/driver_ops.h"

#include <kvbus/wire.h>

#include <bit>
#include <cstring>

#include "board/driver_status.h"
#include "board/text.h"

namespace kvbus {

using namespace wire;

namespace {

// The station of a driver op's address (64 x s, first <= s <= 15), or -1.
int StationOf(const wire::TransferEntry& e, int first) {
  // Address 320 gives station 5 and 100 is refused as no multiple of 64. A negative multiple such
  // as -64 passes this test but divides to -1, which the range test below turns away.
  if (e.address % wire::kAreaBytes != 0) return -1;
  const int s = e.address / wire::kAreaBytes;
  return s >= first && s < 16 ? s : -1;
}

const char* FeedName(FeedMode m) {
  switch (m) {
    case FeedMode::kOnce: return "once";
    case FeedMode::kRepeat: return "repeat";
    case FeedMode::kOff: break;
  }
  return "off";
}

}  // namespace

std::int32_t DriverOps::Run(TransferEntry& e, StationScheduler& stations, BoardMemory& memory) {
  // Every driver op carries at least a 16-byte frame.
  if (e.length < kFrameBytes || e.length > kEntryDataBytes) return kStatusBadEntry;
  const std::uint32_t mask = GetLe32u(e.data + kAxisMaskAt);
  switch (e.op) {
    case kOpSyncDeposit:
    case kOpIpData: {
      const int s = StationOf(e, 1);
      if (s < 0) return kStatusBadStation;
      if (stations.Kind(s) != StationKind::kServo) return kStatusWrongKind;
      if (e.op == kOpSyncDeposit) {
        deposits_.Put(s, e.data);
        return kStatusDone;
      }
      return ip_.Append(s, e.data) ? kStatusDone : kStatusStoreFull;
    }
    case kOpSyncStart: {
      // All released frames land in memory now, so they are taken together
      // at the next boundary.
      int released = 0;
      for (int s = 1; s < 16; ++s) {
        const auto& frame = deposits_.At(s);
        if (!(mask & AxisBit(s)) || !frame) continue;
        std::memcpy(memory.CommandArea(s), frame->data(), kFrameBytes);
        stations.MarkWritten(kCommandArea(s), kFrameBytes);
        deposits_.Drop(s);
        ++released;
      }
      return released ? kStatusDone : kStatusNothingDeposited;
    }
    case kOpSyncClear:
      for (int s = 1; s < 16; ++s)
        if (mask & AxisBit(s)) deposits_.Drop(s);
      return kStatusDone;
    case kOpIpStart:
    case kOpIpStartRepeat:
      return ip_.Start(mask, e.op == kOpIpStartRepeat) ? kStatusDone : kStatusNothingStored;
    case kOpIpClear:
      ip_.Clear();
      return kStatusDone;
    case kOpIpStop:
      ip_.Stop(mask);
      return kStatusDone;
    case kOpIpCount:
      return static_cast<std::int32_t>(ip_.Count(mask));
    case kOpIpMax:
      return ip_.SetMaximum(e.address) ? kStatusDone : kStatusBadMaximum;
    case kOpIoRead: {
      const int s = StationOf(e, 0);
      if (s < 0) return kStatusBadStation;
      if (s == 0) {
        std::memcpy(e.data, memory.inputs, sizeof memory.inputs);
        return kStatusDone;
      }
      if (stations.Kind(s) != StationKind::kIo) return kStatusWrongKind;
      const Station& st = stations.Current(s);
      if (!st.Connected() || stations.Muted(s)) return kStatusNoAnswer;
      st.Inputs(e.data);
      return kStatusDone;
    }
    case kOpIoSetup: {
      const int s = StationOf(e, 1);
      if (s < 0) return kStatusBadStation;
      if (stations.Kind(s) != StationKind::kIo) return kStatusWrongKind;
      stations.Current(s).Setup();
      return kStatusDone;
    }
    default:
      return kStatusBadEntry;
  }
}

// Feeding returns a reference, so the mask is copied first and the loop and the result keep to the
// axes that were feeding on entry. With mask 0x12 the lowest set bit is 1, giving station 2; m &=
// m - 1 leaves 0x10, giving station 5. The result is shifted to bit s for station s, here 0x24.
std::uint32_t DriverOps::WriteFrames(BoardMemory& memory) {
  const std::uint32_t feeding = ip_.Feeding();  // bit s-1: station s
  for (std::uint32_t m = feeding; m != 0; m &= m - 1) {
    const int s = std::countr_zero(m) + 1;
    ip_.Next(s, memory.CommandArea(s));
  }
  return feeding << 1;
}

void DriverOps::Reset() {
  ip_.Clear();
  for (int s = 1; s < 16; ++s) deposits_.Drop(s);
}

void DriverOps::Describe(nlohmann::json& doc) const {
  nlohmann::json feeding = nlohmann::json::array();
  for (int s = 1; s < 16; ++s)
    if (ip_.Feeding() & AxisBit(s)) feeding.push_back(s);
  doc["interpolation"] = {
      {"maximum", ip_.Maximum()}, {"count", ip_.Count()}, {"feeding", feeding}};
}

void DriverOps::DescribeAxis(int s, nlohmann::json& e) const {
  e["queued"] = ip_.Queued(s);
  e["feed"] = FeedName(ip_.Mode(s));
  const auto& deposit = deposits_.At(s);
  // An axis without a deposit shows null, so the key is present either way.
  e["deposit"] = deposit ? nlohmann::json(Hex(deposit->data(), kFrameBytes)) : nlohmann::json();
}

}  // namespace kvbus
