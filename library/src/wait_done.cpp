// The waits of mvctrl00_wait.h for the end of a motion and of a feed. They
// pause through the channel as the handshake waits do, so that on a
// simulator's virtual clock a pause moves the simulated time.
#include "mvctrl00_wait.h"

#include "channel.h"
#include "library.h"

using namespace kvbus::wire;

namespace {

// What a ready answer says of the end of its command: 0 done, a wait status,
// or 1 for not yet.
constexpr int kNotYet = 1;
int Outcome(std::uint16_t word, bool refusalCounts) {
  if (word & kStAlarm) return MV_WAIT_ALARM;
  if ((word & kStWarning) && refusalCounts) return MV_WAIT_REFUSED;
  return word & kStPositioned ? MV_OK : kNotYet;
}

}  // namespace

int32_t MV_CALL MvWaitMotionDone(int32_t station, int32_t timeoutMs) {
  if (timeoutMs < 0) return MV_ERR_ARGUMENT;
  for (int32_t polls = 0;; ++polls) {
    int16_t word = 0;
    const int32_t r = StdtStGet(station, &word);
    if (r == MV_ERR_EXCHANGE || r == MV_ERR_ARGUMENT || r == MV_ERR_NOT_OPEN || r < kDriverErrorBelow) return r;
    // Only an answer with command ready is about the last command.
    if (r == 0 && (word & kStReady)) {
      const int outcome = Outcome(static_cast<std::uint16_t>(word), true);
      if (outcome != kNotYet) return outcome;
    }
    if (polls >= timeoutMs) return MV_WAIT_TIMEOUT;
    ChannelSleep(1);
  }
}

int32_t MV_CALL MvWaitFeedDone(int32_t axisMask, int32_t timeoutMs) {
  if (timeoutMs < 0 || axisMask == 0 || !MaskOk(axisMask)) return MV_ERR_ARGUMENT;
  if (!BoardOpen()) return MV_ERR_NOT_OPEN;
  if (!AllOfKind(axisMask, kServoAxis)) return MV_ERR_ARGUMENT;
  for (int32_t polls = 0;; ++polls) {
    // Every axis's answer and the store's count, in one exchange.
    DriverRequest list{};
    int k = 0;
    for (int s = 1; s < kStations; ++s)
      if (static_cast<std::uint32_t>(axisMask) & AxisBit(s))
        SetEntry(&list, k++, kOpRead, kResponseArea(s), kRowEmpty, kStationFrame);
    SetEntry(&list, k, kOpIpCount, kDriverOpAddress, kRowEmpty, kFrameBytes);
    list.entryCount = k + 1;
    if (SendRequest(&list) != 0) return MV_ERR_EXCHANGE;
    const std::int32_t queued = list.entry[k].status;
    if (queued < kDriverErrorBelow) return queued;
    bool done = queued == 0;
    for (int i = 0; i < k; ++i) {
      const TransferEntry& e = list.entry[i];
      if (e.status < kDriverErrorBelow) return e.status;
      const std::uint16_t word = GetLe16(e.data + ReplyFrame::kStatus);
      if (e.status != 0 || !(word & kStReady)) {
        done = false;
        continue;
      }
      // A warning counts once the axis answers a fed point: until then it
      // may be left from the command before the feed.
      const int outcome = Outcome(word, e.data[ReplyFrame::kEcho] == kInterpolate);
      if (outcome == MV_WAIT_ALARM || outcome == MV_WAIT_REFUSED) return outcome;
      done = done && outcome == MV_OK && (word & kStDistributed);
    }
    if (done) return MV_OK;
    if (polls >= timeoutMs) return MV_WAIT_TIMEOUT;
    ChannelSleep(1);
  }
}
