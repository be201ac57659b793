// What the scope keeps and measures: the latest samples of each station in
// a ring, the trigger, the cursors' readout, and CSV out and in.
#pragma once
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "samples.h"

namespace kvbus::scope {

// The newest `capacity` items; older ones make room. Index 0 is the oldest
// kept; Sequence(i) numbers every item ever pushed, so a reader can tell
// which ones it has not seen.
template <typename T>
class Ring {
 public:
  explicit Ring(std::size_t capacity = 1) : items_(capacity < 1 ? 1 : capacity) {}
  void Push(T item) {
    items_[(first_ + size_) % items_.size()] = std::move(item);
    if (size_ < items_.size())
      ++size_;
    else
      first_ = (first_ + 1) % items_.size();
    ++pushed_;
  }
  std::size_t Size() const { return size_; }
  std::size_t Capacity() const { return items_.size(); }
  const T& operator[](std::size_t i) const { return items_[(first_ + i) % items_.size()]; }
  const T& Back() const { return (*this)[size_ - 1]; }
  std::uint64_t Pushed() const { return pushed_; }
  std::uint64_t Sequence(std::size_t i) const { return pushed_ - size_ + i; }
  void Clear() {
    first_ = size_ = 0;
    pushed_ = 0;
  }

 private:
  std::vector<T> items_;
  std::size_t first_ = 0, size_ = 0;
  std::uint64_t pushed_ = 0;
};

// Samples by station, in the order they came (time never goes back within a station).
class TraceStore {
 public:
  explicit TraceStore(std::size_t perStation);
  void Add(const Sample& s);
  const Ring<Sample>& Of(int station) const { return rings_[static_cast<std::size_t>(station)]; }
  std::vector<int> Stations() const;  // those with samples
  std::optional<double> First() const;  // seconds of the oldest and newest sample kept
  std::optional<double> Last() const;
  void Clear();

 private:
  std::array<Ring<Sample>, 16> rings_;
};

// Thins a trace to what a column of pixels shows: per bucket of `width`
// seconds its lowest and highest point, in time order, once the bucket is
// complete (the next point lies beyond it). Width 0 passes every point.
class MinMaxThinner {
 public:
  explicit MinMaxThinner(double width = 0) : width_(width) {}
  template <typename Emit>  // out(t, v) for each point
  void Add(double t, double v, Emit&& out) {
    if (width_ <= 0) {
      out(t, v);
      return;
    }
    const auto bucket = static_cast<std::int64_t>(std::floor(t / width_));
    if (open_ && bucket == bucket_) {
      if (v < low_.second) low_ = {t, v};
      if (v > high_.second) high_ = {t, v};
      return;
    }
    if (open_) Flush(out);
    open_ = true;
    bucket_ = bucket;
    low_ = high_ = {t, v};
  }

 private:
  template <typename Emit>
  void Flush(Emit& out) const {
    const bool lowFirst = low_.first <= high_.first;
    out(lowFirst ? low_.first : high_.first, lowFirst ? low_.second : high_.second);
    if (low_.first != high_.first) out(lowFirst ? high_.first : low_.first, lowFirst ? high_.second : low_.second);
  }
  double width_;
  bool open_ = false;
  std::int64_t bucket_ = 0;
  std::pair<double, double> low_, high_;  // time, value
};

// Index of the first sample at or after `t` seconds (Size() when none).
std::size_t LowerBound(const Ring<Sample>& ring, double t);
// A channel at `t`, straight between the samples around it; none outside them.
std::optional<double> ValueAt(const Ring<Sample>& ring, Channel c, double t);

struct Trigger {
  enum class Kind { kLevel, kCommand, kAlarm };
  Kind kind = Kind::kLevel;
  int station = 1;
  Channel channel = Channel::kFeedback;
  double level = 0;
  bool rising = true;
  std::string command;  // kCommand: the name that arrives
};
// The time of the first event after `after` seconds: a level crossed (at the
// crossing, between the two samples), the command coming in, an alarm raised.
std::optional<double> FindTrigger(const Trigger& trigger, const TraceStore& store, double after);

struct Readout {
  double t1 = 0, t2 = 0, dt = 0;
  std::optional<double> v1, v2, dv;  // where the channel has values at both
};
Readout CursorReadout(const Ring<Sample>& ring, Channel c, double t1, double t2);

// The samples of `stations` (bit s) from t0 to t1 seconds as a recording:
// header first, rows by cycle and station.
std::string ExportCsv(const TraceStore& store, unsigned stations, double t0, double t1);
// A recording into `store` (cleared first). false with the line at fault in `error`.
bool ImportCsv(std::string_view text, TraceStore& store, std::string& error);

}  // namespace kvbus::scope
