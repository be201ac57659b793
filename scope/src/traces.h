// What the scope keeps and measures: the latest samples of each station in
// a ring, the trigger, the cursors' readout, and CSV out and in.
#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "samples.h"

namespace kvbus::scope {

// The newest `capacity` items; older ones make room. Index 0 is the oldest
// kept; Sequence(i) numbers every item ever pushed, so a reader can tell
// which ones it has not seen. Room is taken as items come, up to `capacity`.
template <typename T>
class Ring {
 public:
  explicit Ring(std::size_t capacity = 1) : capacity_(capacity < 1 ? 1 : capacity) {}
  void Push(T item) {
    if (items_.size() < capacity_) {
      if (items_.size() == items_.capacity()) items_.reserve(std::min(capacity_, std::max<std::size_t>(16, 2 * items_.size())));
      items_.push_back(std::move(item));
    } else {
      items_[first_] = std::move(item);
      first_ = (first_ + 1) % capacity_;
    }
    ++pushed_;
  }
  std::size_t Size() const { return items_.size(); }
  std::size_t Capacity() const { return capacity_; }
  bool Full() const { return items_.size() == capacity_; }
  // Room for `capacity` items from now on (never fewer than are kept).
  void Grow(std::size_t capacity) {
    std::rotate(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(first_), items_.end());
    first_ = 0;
    capacity_ = std::max(capacity, items_.size());
  }
  const T& operator[](std::size_t i) const { return items_[(first_ + i) % items_.size()]; }
  const T& Back() const { return (*this)[items_.size() - 1]; }
  std::uint64_t Pushed() const { return pushed_; }
  std::uint64_t Sequence(std::size_t i) const { return pushed_ - items_.size() + i; }
  void Clear() {
    items_.clear();
    first_ = 0;
    pushed_ = 0;
  }

 private:
  std::vector<T> items_;
  std::size_t capacity_;
  std::size_t first_ = 0;  // of the oldest, once full
  std::uint64_t pushed_ = 0;
};

// Samples per station for `span` seconds at one row every `every` cycles of
// `cycleUs`: what a ring needs to start with.
std::size_t SamplesFor(double span, std::uint64_t cycleUs, std::uint64_t every);

// Samples by station, in the order they came (time never goes back within a
// station). Each station keeps at least its newest `span` seconds: its ring
// starts with room for `perStation` and grows while more than that fall
// within the span (a shorter cycle, the rows of new commands between the
// every-N-th). Held, it keeps exactly what it has and what comes waits
// (within the same span) until Release adds it.
class TraceStore {
 public:
  explicit TraceStore(std::size_t perStation, double span = INFINITY);
  void Add(const Sample& s);
  const Ring<Sample>& Of(int station) const { return rings_[static_cast<std::size_t>(station)]; }
  std::vector<int> Stations() const;  // those with samples
  std::optional<double> First() const;  // seconds of the oldest and newest sample kept
  std::optional<double> Last() const;
  void Clear();  // what is kept and what waits
  void Hold();
  void Release();
  bool Held() const { return held_; }
  std::uint64_t Waiting() const;  // samples that came while held

 private:
  using Rings = std::array<Ring<Sample>, 16>;
  static void Add(Rings& rings, double span, const Sample& s);
  double span_;
  std::size_t perStation_;
  Rings rings_;
  bool held_ = false;
  std::unique_ptr<Rings> waiting_;
};

// Thins a trace to what a column of pixels shows: per bucket of `width`
// seconds its lowest and highest point, in time order, once the bucket is
// complete (the next point lies beyond it). Where the trace runs on from the
// point before in one direction, lowest at one end of the bucket and
// highest at the other, its last point alone: the line to it covers the
// same pixels. Width 0 passes every point.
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
      last_ = {t, v};
      return;
    }
    if (open_) Flush(out);
    open_ = true;
    bucket_ = bucket;
    low_ = high_ = last_ = {t, v};
    first_ = v;
  }

 private:
  template <typename Emit>
  void Flush(Emit& out) {
    const bool rising = first_ == low_.second && last_.second == high_.second;
    const bool falling = first_ == high_.second && last_.second == low_.second;
    if (emitted_ && ((rising && before_ <= first_) || (falling && before_ >= first_))) {
      out(last_.first, last_.second);
      before_ = last_.second;
    } else {
      const bool lowFirst = low_.first <= high_.first;
      out(lowFirst ? low_.first : high_.first, lowFirst ? low_.second : high_.second);
      if (low_.first != high_.first) out(lowFirst ? high_.first : low_.first, lowFirst ? high_.second : low_.second);
      before_ = lowFirst ? high_.second : low_.second;
    }
    emitted_ = true;
  }
  double width_;
  bool open_ = false, emitted_ = false;
  std::int64_t bucket_ = 0;
  std::pair<double, double> low_, high_, last_;  // time, value
  double first_ = 0, before_ = 0;  // the bucket's first value; the last one drawn
};

// Index of the first sample at or after `t` seconds (Size() when none).
std::size_t LowerBound(const Ring<Sample>& ring, double t);
// A channel at `t`, straight between the samples around it; none outside them.
std::optional<double> ValueAt(const Ring<Sample>& ring, Channel c, double t);

// A command the station took between two of its rows: its name changed, or
// command ready (status bit 2) fell, as it does at every frame a servo axis
// takes, so that a second POSING after a POSING counts too. With rows of
// every N-th cycle only, a command of the same name in between is not seen.
bool NewCommand(const Sample& before, const Sample& row);

struct Trigger {
  enum class Kind { kLevel, kCommand, kAlarm };
  Kind kind = Kind::kLevel;
  int station = 1;
  Channel channel = Channel::kFeedback;
  double level = 0;
  bool rising = true;
  std::string command;  // kCommand: the name of the command taken
};
// The time of the first event after `after` seconds: a level crossed (at the
// crossing, between the two samples), a command of that name taken, an alarm raised.
std::optional<double> FindTrigger(const Trigger& trigger, const TraceStore& store, double after);

// What the trigger does to the view. Armed while live, it waits for the first
// event after the newest sample at arming, then centres the view on it and
// holds once the window around it is full. Stopped, each Find goes on to the
// next event after the last one found.
class Arming {
 public:
  void Set(const Trigger& trigger) { trigger_ = trigger; }
  const std::optional<Trigger>& Get() const { return trigger_; }
  // Live: waits for an event after `newest` (none yet: any event).
  void Arm(std::optional<double> newest);
  // Stopped: the next event after the last one found, else after `from`;
  // none leaves the last one as it is.
  struct Found {
    std::optional<double> at;
    double after = 0;  // where it was looked for from
  };
  Found FindNext(const TraceStore& store, double from);
  struct View {
    double lower = 0, upper = 0;
    bool hold = false;  // the window around the event is full: stop here
  };
  // Live, the view `width` seconds wide as the samples stand: ending at the
  // newest, or around the event once it came.
  View Follow(const TraceStore& store, double width);
  void Resume();  // running again: the event let go, still armed if it was
  void Reset();   // live or a recording anew: no event, not armed
  bool Armed() const { return armed_; }
  std::optional<double> At() const { return at_; }  // the event shown

 private:
  std::optional<Trigger> trigger_;
  bool armed_ = false;
  double after_ = 0;
  std::optional<double> at_;
};

// The cursors at the data's own resolution: times in whole microseconds, as
// time_us, and values in whole units (or units/s), as every channel is.
struct Readout {
  std::int64_t t1Us = 0, t2Us = 0, dtUs = 0;
  std::optional<std::int64_t> v1, v2, dv;  // where the channel has values at both
};
Readout CursorReadout(const Ring<Sample>& ring, Channel c, double t1, double t2);
std::int64_t Microseconds(double seconds);  // the nearest
// Microseconds as seconds, no digit more than they have: "1.262", "-0.5", "2".
std::string Seconds(std::int64_t us);

// The samples of `stations` (bit s) from t0 to t1 seconds as a recording:
// header first, rows by cycle and station.
std::string ExportCsv(const TraceStore& store, unsigned stations, double t0, double t1);
// A recording into `store` (cleared first). false with the line at fault in `error`.
bool ImportCsv(std::string_view text, TraceStore& store, std::string& error);

}  // namespace kvbus::scope
