#include "board/scheduler.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "board/text.h"

namespace kvbus {

StationScheduler::StationScheduler(Clock& clock, BoardMemory& memory, BoardOptions options,
                                   BoundaryFeed& feed)
    : clock_(clock), memory_(memory), feed_(feed), feeding_(feed.Feeding()), options_(std::move(options)) {
  boundaryNs_ = originNs_ = clock_.NowNs();
  for (int s = 1; s < 16; ++s) {
    const std::string& kind = options_.kinds[static_cast<std::size_t>(s)];
    if (kind.empty()) continue;
    Slot& slot = slots_[s];
    if (kind == "servo") {
      slot.kind = StationKind::kServo;
    } else if (kind == "io") {
      slot.kind = StationKind::kIo;
    } else {
      throw std::invalid_argument("station " + std::to_string(s) + ": unknown kind \"" + kind +
                                  "\" (servo or io)");
    }
    slot.station = Build(s, slot.kind);
    if (!slot.station) {
      slot.kind = StationKind::kNone;
      continue;
    }
    present_ |= 1u << s;
    if (slot.station->TakesLazily()) lazy_ |= 1u << s;
  }
  ApplyCyclePeriod();
}

std::unique_ptr<Station> StationScheduler::Build(int s, StationKind kind) {
  if (options_.makeStation) return options_.makeStation(s, options_.kinds[static_cast<std::size_t>(s)]);
  return kind == StationKind::kServo ? MakeServoAxis(s, options_.stateDir) : MakeIoStation(s);
}

void StationScheduler::ApplyCyclePeriod() {
  Settle(~0u);
  periodNs_ = memory_.CyclePeriodNs();
  for (Slot& slot : slots_) {
    if (!slot.station) continue;
    AdvanceTo(slot, cycle_);
    slot.station->SetCyclePeriodUs(static_cast<int>(periodNs_ / 1000));
  }
}

void StationScheduler::CatchUp() {
  const std::uint64_t now = clock_.NowNs();
  if (now <= boundaryNs_) return;
  const std::uint64_t period = periodNs_, elapsed = now - boundaryNs_;
  if (elapsed < period) return;
  // One cycle per look is the usual case, and a division costs more than it.
  const std::uint64_t due = elapsed < 2 * period ? 1 : elapsed / period;
  const std::uint64_t firstCycle = cycle_, firstNs = boundaryNs_;
  boundaryNs_ += due * period;
  const std::uint64_t target = cycle_ + due;
  // Answers of an earlier boundary are overtaken by the new last one (a muted
  // station, which would keep its answer, was settled when it was muted).
  unpublished_ = 0;
  hideReady_ = hideDone_ = 0;
  for (std::uint32_t m = std::exchange(untaken_, 0); m != 0; m &= m - 1) TakeLazily(std::countr_zero(m), cycle_);
  if (observer_) observer_->BeginCatchUp();  // no call on the hot path without one
  BoundaryObserver* const observer = observer_;  // nothing in the loop starts or ends one
  while (cycle_ < target) {
    const bool feeding = feeding_ != 0;
    std::uint64_t next = (pending_ != 0 || feeding) ? cycle_ + 1 : target;
    if (observer) next = std::min(next, observer->NextVisit(cycle_));
    if (next == target) {
      for (std::uint32_t m = present_ & ~lazy_; m != 0; m &= m - 1) AdvanceTo(slots_[std::countr_zero(m)], target);
      unpublished_ |= present_ & ~muted_;
    }
    const std::uint32_t fed = feeding ? feed_.WriteFrames(memory_) : 0;
    pending_ |= fed;
    HandFrames(next, target, fed);
    cycle_ = next;
    if (observer) observer->Visit(next, firstNs + (next - firstCycle) * period - originNs_);
  }
  if (observer) observer->EndCatchUp();
}

// Station 0 never answers: its response area is where the station table lives.
void StationScheduler::Publish(std::uint32_t mask) {
  for (std::uint32_t owed = unpublished_ & mask; owed != 0; owed &= owed - 1) {
    const int s = std::countr_zero(owed);
    AdvanceTo(slots_[s], cycle_);
    slots_[s].station->Response(memory_.ResponseArea(s));
    if (hideReady_ & (1u << s)) ClearReady(s);
    if (hideDone_ & (1u << s)) ClearDone(s);
  }
  unpublished_ &= ~mask;
}

void StationScheduler::Settle(std::uint32_t mask) {
  mask &= untaken_;
  if (mask == 0) return;
  Publish(mask);
  for (std::uint32_t owed = mask; owed != 0; owed &= owed - 1) TakeLazily(std::countr_zero(owed), cycle_);
  untaken_ &= ~mask;
}

Station& StationScheduler::Current(int s) {
  Publish(1u << s);
  Settle(1u << s);
  AdvanceTo(slots_[s], cycle_);
  return *slots_[s].station;
}

const Station& StationScheduler::Settled(int s) {
  Settle(1u << s);
  AdvanceTo(slots_[s], cycle_);
  return *slots_[s].station;
}

void StationScheduler::PublishOverlapping(std::int64_t address, std::int64_t length) {
  if (unpublished_ == 0 || length <= 0) return;
  // No entry is longer than an area, so only the areas that its first and
  // last byte lie in can hold a response it overlaps.
  static_assert(wire::kEntryDataBytes <= wire::kAreaBytes);
  std::uint32_t mask = 0;
  for (const std::int64_t end : {address, address + length - 1}) {
    if (end < wire::kResponseArea(1)) continue;
    const auto s = static_cast<int>((end - wire::kResponseArea(0)) / wire::kAreaBytes);
    if (s < 16 && address < wire::kResponseArea(s) + wire::kStationFrame &&
        address + length > wire::kResponseArea(s))
      mask |= 1u << s;
  }
  Publish(mask);
}

// A muted station misses the frames written meanwhile; they are not kept for later.
void StationScheduler::HandFrames(std::uint64_t at, std::uint64_t target, std::uint32_t fed) {
  const std::uint32_t fromClient = unanswered_ & pending_;
  std::uint32_t hand = pending_ & present_ & ~muted_;
  unanswered_ &= ~pending_;
  pending_ = 0;
  BoardMemory& memory = memory_;  // not reloaded after each byte copied
  for (std::uint32_t m = hand; m != 0; m &= m - 1) {
    const int s = std::countr_zero(m);
    std::memcpy(slots_[s].taken, memory.CommandArea(s), wire::kFrameBytes);
  }
  if (at == target) {
    const std::uint32_t later = hand & lazy_;
    untaken_ |= later;
    hideReady_ |= later & fromClient;
    hideDone_ |= later & fed;
    hand &= ~later;
  }
  if (hand == 0) return;
  Publish(hand);  // the answers of this boundary come before the frames
  for (; hand != 0; hand &= hand - 1) {
    const int s = std::countr_zero(hand);
    if (fromClient & (1u << s)) ClearReady(s);
    if (fed & (1u << s)) ClearDone(s);
    Take(s, at);
  }
}

// A write that overlaps the frame part [64s, 64s+16) of a command area is a
// new frame for station s. Only stations with a device are marked.
void StationScheduler::MarkWritten(std::int64_t address, std::int64_t length) {
  if (length <= 0) return;
  for (int s = 0; s < 16; ++s) {
    const std::int64_t begin = wire::kCommandArea(s);
    if (address < begin + wire::kFrameBytes && address + length > begin && slots_[s].station) {
      pending_ |= 1u << s;
      unanswered_ |= 1u << s;
      Publish(1u << s);
      ClearReady(s);
    }
  }
}

void StationScheduler::Describe(int s, nlohmann::json& e) {
  const Station& st = Current(s);
  st.Describe(e);  // first, so that the board's own keys below win
  e["station"] = s;
  e["kind"] = st.Kind();
  e["connected"] = st.Connected();
  e["muted"] = Muted(s);
  e["command"] = Hex(slots_[s].taken, wire::kFrameBytes);
  e["response"] = Hex(memory_.ResponseArea(s), wire::kStationFrame);
  e["alarm"] = st.Alarm();
  // The word the station's answer carries, as a client reads it: the bits
  // the board hides at a boundary (above) included.
  e["status"] = wire::GetLe16(memory_.ResponseArea(s) + wire::ReplyFrame::kStatus);
  if (slots_[s].kind == StationKind::kIo) {
    std::uint8_t inputs[wire::IoFrame::kBytes] = {};
    if (st.Inputs(inputs)) e["inputs"] = Hex(inputs, sizeof inputs);
    e["outputs"] = Hex(memory_.CommandArea(s) + wire::IoFrame::kOutputs, wire::IoFrame::kBytes);
  }
}

void StationScheduler::Reset() {
  lazy_ = 0;
  for (int s = 1; s < 16; ++s) {
    Slot& slot = slots_[s];
    if (!slot.station) continue;
    slot.station = Build(s, slot.kind);
    if (slot.station->TakesLazily()) lazy_ |= 1u << s;
    slot.at = 0;
    std::memset(slot.taken, 0, sizeof slot.taken);
    slot.station->SetCyclePeriodUs(static_cast<int>(periodNs_ / 1000));
    AdvanceTo(slot, cycle_);
    unpublished_ |= 1u << s;  // the new station's own answer, not the old one's
  }
  pending_ = unanswered_ = untaken_ = hideReady_ = hideDone_ = 0;  // the old stations' frames go with them
  muted_ = 0;
}

}  // namespace kvbus
