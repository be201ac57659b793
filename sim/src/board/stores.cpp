#include "board/stores.h"

#include <kvbus/wire.h>

#include <algorithm>
#include <cstring>

namespace kvbus {

using namespace wire;

bool InterpolationStore::SetMaximum(std::int64_t max) {
  if (max <= 0 || max > kIpMaximumLimit) return false;
  maximum_ = static_cast<int>(max);
  return true;
}

bool InterpolationStore::Append(int axis, const std::uint8_t frame[16]) {
  Axis& a = axes_[axis];
  // Counts only unfed points, so those a once-feed has consumed make room even before PopOnce
  // erases them.
  if (Queued(axis) >= static_cast<std::size_t>(maximum_)) return false;
  IpPoint p{};
  std::memcpy(p.bytes3to8, frame + MotionFrame::kAccDec, sizeof p.bytes3to8);
  p.monitorSelect = frame[MotionFrame::kMonitorSelect];
  a.points.push_back(p);
  return true;
}

std::size_t InterpolationStore::Count(std::uint32_t mask) const {
  std::size_t n = 0;
  for (int s = 1; s < 16; ++s)
    if (mask == 0 || (mask & wire::AxisBit(s))) n = std::max(n, Queued(s));
  return n;
}

void InterpolationStore::Clear() {
  for (Axis& a : axes_) {
    std::vector<IpPoint>().swap(a.points);  // gives the memory back, unlike clear()
    a.head = 0;
    a.cursor = 0;
    a.mode = FeedMode::kOff;
  }
  feeding_ = 0;
}

int InterpolationStore::Start(std::uint32_t mask, bool repeat) {
  int started = 0;
  for (int s = 1; s < 16; ++s) {
    if (!(mask & AxisBit(s)) || Queued(s) == 0) continue;
    axes_[s].mode = repeat ? FeedMode::kRepeat : FeedMode::kOnce;
    axes_[s].cursor = axes_[s].head;
    feeding_ |= AxisBit(s);
    ++started;
  }
  return started;
}

void InterpolationStore::Stop(std::uint32_t mask) {
  for (int s = 1; s < 16; ++s)
    if (mask & AxisBit(s)) End(s);
}

// Points and head stay, so a later Start goes on at the first unfed point.
void InterpolationStore::End(int axis) {
  axes_[axis].mode = FeedMode::kOff;
  feeding_ &= ~AxisBit(axis);
}

void InterpolationStore::PopOnce(Axis& a, int axis) {
  if (++a.head == a.points.size()) {
    a.points.clear();
    a.head = 0;
    End(axis);
  } else if (a.head >= 4096 && 2 * a.head >= a.points.size()) {
    // At least half is consumed here, so fewer points move than were fed: of 6000, head 4096 drops
    // 4096 and moves 1904.
    a.points.erase(a.points.begin(), a.points.begin() + static_cast<std::ptrdiff_t>(a.head));
    a.head = 0;
  }
}

void DepositStore::Put(int axis, const std::uint8_t frame[16]) {
  Frame f;
  std::memcpy(f.data(), frame, f.size());
  frames_[axis] = f;
}

}  // namespace kvbus
