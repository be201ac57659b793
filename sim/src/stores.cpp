/*
 * Holds interpolation points per axis and deposited frames, and rebuilds command frames from the
 * points. Append fills an axis's queue, Start marks axes that have points as feeding, and Next
 * yields one frame per call. The mode and the bit in feeding_ must change together, which Start,
 * End and Clear see to.
 */
#include "stores.h"

#include <algorithm>
#include <cstring>

#include "wire.h"

namespace kvbus {

bool InterpolationStore::SetMaximum(std::int64_t max) {
  // Lowering the maximum drops no stored points; Append just refuses until the axis is below it.
  if (max <= 0 || max > kIpMaximumLimit) return false;
  maximum_ = static_cast<int>(max);
  return true;
}

bool InterpolationStore::Append(int axis, const std::uint8_t frame[16]) {
  Axis& a = axes_[axis];
  if (a.points.size() >= static_cast<std::size_t>(maximum_)) return false;
  a.points.push_back(IpPoint{GetLe32(frame + 5), frame[3], frame[4], frame[13], 0});
  return true;
}

std::size_t InterpolationStore::Count() const {
  std::size_t n = 0;
  for (const Axis& a : axes_) n = std::max(n, a.points.size());
  return n;
}

void InterpolationStore::Clear() {
  for (Axis& a : axes_) {
    // A fresh deque gives the memory back; clear() would keep a block.
    std::deque<IpPoint>().swap(a.points);
    a.cursor = 0;
    a.mode = FeedMode::kOff;
  }
  feeding_ = 0;
}

int InterpolationStore::Start(std::uint32_t mask, bool repeat) {
  int started = 0;
  for (int s = 1; s < 16; ++s) {
    // Axes without points are skipped, so Next finds a point on a newly started axis.
    if (!(mask & AxisBit(s)) || axes_[s].points.empty()) continue;
    axes_[s].mode = repeat ? FeedMode::kRepeat : FeedMode::kOnce;
    axes_[s].cursor = 0;
    feeding_ |= AxisBit(s);
    ++started;
  }
  return started;
}

void InterpolationStore::Stop(std::uint32_t mask) {
  for (int s = 1; s < 16; ++s)
    if (mask & AxisBit(s)) End(s);
}

void InterpolationStore::End(int axis) {
  axes_[axis].mode = FeedMode::kOff;
  axes_[axis].cursor = 0;
  feeding_ &= ~AxisBit(axis);
}

void InterpolationStore::Next(int axis, std::uint8_t frame[16]) {
  Axis& a = axes_[axis];
  IpPoint p{};
  if (a.mode == FeedMode::kRepeat) {
    // Repeat leaves the queue intact and wraps the cursor: three points play 0, 1, 2, 0.
    p = a.points[a.cursor];
    if (++a.cursor == a.points.size()) a.cursor = 0;
  } else {
    // A single pass consumes its points and ends the feed with the last one. The queue must not be
    // empty here.
    p = a.points.front();
    a.points.pop_front();
    if (a.points.empty()) End(axis);
  }
  std::memset(frame, 0, 16);
  frame[0] = 0x03;
  frame[1] = kCmdInterpolate;
  frame[3] = p.accDec;
  frame[4] = p.speedMode;
  PutLe32(frame + 5, p.position);
  frame[13] = p.monitorSelect;
}

void DepositStore::Put(int axis, const std::uint8_t frame[16]) {
  Frame f;
  std::memcpy(f.data(), frame, f.size());
  frames_[axis] = f;
}

}  // namespace kvbus
