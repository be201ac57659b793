/*
 * Answers questions about kept samples by time: where a moment lies, a channel's value there, the
 * next trigger event, and which rows belong in a CSV. Interpolation, trigger search and export
 * start from the same binary search, so they rely on time not going back within a station's ring.
 * An absent answer is an empty optional.
 */
#include "traces.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace kvbus::scope {

TraceStore::TraceStore(std::size_t perStation) {
  for (Ring<Sample>& r : rings_) r = Ring<Sample>(perStation);
}

void TraceStore::Add(const Sample& s) {
  // Slot 0 stays empty so that the station number is the index; a sample with a station outside 1
  // to 15 is dropped without a word.
  if (s.station >= 1 && s.station < 16) rings_[static_cast<std::size_t>(s.station)].Push(s);
}

std::vector<int> TraceStore::Stations() const {
  std::vector<int> out;
  for (int s = 1; s < 16; ++s)
    if (Of(s).Size() > 0) out.push_back(s);
  return out;
}

std::optional<double> TraceStore::First() const {
  std::optional<double> t;
  // Infinity only seeds the comparison: with no stations the loop never runs and the result stays
  // empty. Stations() leaves out empty rings, so index 0 exists.
  for (int s : Stations()) t = std::min(t.value_or(INFINITY), Of(s)[0].Seconds());
  return t;
}

std::optional<double> TraceStore::Last() const {
  std::optional<double> t;
  for (int s : Stations()) t = std::max(t.value_or(-INFINITY), Of(s).Back().Seconds());
  return t;
}

void TraceStore::Clear() {
  for (Ring<Sample>& r : rings_) r.Clear();
}

std::size_t LowerBound(const Ring<Sample>& ring, double t) {
  // The answer stays within lo to hi; among equal times the search ends on the first.
  std::size_t lo = 0, hi = ring.Size();
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (ring[mid].Seconds() < t)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

std::optional<double> ValueAt(const Ring<Sample>& ring, Channel c, double t) {
  const std::size_t i = LowerBound(ring, t);
  if (i == ring.Size() || ring[i].io) return std::nullopt;
  const Sample& b = ring[i];
  // An exact hit comes before the check for a predecessor, so the oldest sample still has a value.
  // Past this line t lies strictly between a and b.
  if (b.Seconds() == t) return b.Value(c);
  if (i == 0) return std::nullopt;
  const Sample& a = ring[i - 1];
  // With 100 at 1 ms and 300 at 2 ms, t = 1.5 ms gives f = 0.5 and the value 200.
  const double f = (t - a.Seconds()) / (b.Seconds() - a.Seconds());
  return a.Value(c) + f * (b.Value(c) - a.Value(c));
}

std::optional<double> FindTrigger(const Trigger& trigger, const TraceStore& store, double after) {
  if (trigger.station < 1 || trigger.station > 15) return std::nullopt;
  const Ring<Sample>& ring = store.Of(trigger.station);
  // The sample before the first one after `after` tells whether the first one is an event.
  std::size_t i = LowerBound(ring, after);
  while (i < ring.Size() && ring[i].Seconds() <= after) ++i;
  // An event is a change from the sample before, so the oldest kept sample can never be one.
  for (i = std::max<std::size_t>(i, 1); i < ring.Size(); ++i) {
    const Sample& a = ring[i - 1];
    const Sample& b = ring[i];
    switch (trigger.kind) {
      case Trigger::Kind::kLevel: {
        const double va = a.Value(trigger.channel), vb = b.Value(trigger.channel);
        // Reaching the level counts and resting on it does not count again. A crossing also
        // implies va != vb, which the division below needs.
        const bool crossed = trigger.rising ? va < trigger.level && vb >= trigger.level
                                            : va > trigger.level && vb <= trigger.level;
        if (!crossed) break;
        const double t = a.Seconds() + (trigger.level - va) / (vb - va) * (b.Seconds() - a.Seconds());
        // b is later than `after`, but the crossing between a and b may not be.
        if (t > after) return t;
        break;
      }
      case Trigger::Kind::kCommand:
        if (b.command == trigger.command && a.command != trigger.command) return b.Seconds();
        break;
      case Trigger::Kind::kAlarm:
        // A change from one alarm code to another counts as an event; clearing to 0 does not.
        if (b.alarm != 0 && b.alarm != a.alarm) return b.Seconds();
        break;
    }
  }
  return std::nullopt;
}

Readout CursorReadout(const Ring<Sample>& ring, Channel c, double t1, double t2) {
  Readout r{t1, t2, t2 - t1, ValueAt(ring, c, t1), ValueAt(ring, c, t2), std::nullopt};
  if (r.v1 && r.v2) r.dv = *r.v2 - *r.v1;
  return r;
}

std::string ExportCsv(const TraceStore& store, unsigned stations, double t0, double t1) {
  std::vector<const Sample*> rows;
  for (int s : store.Stations()) {
    if (!(stations & (1u << s))) continue;
    const Ring<Sample>& ring = store.Of(s);
    for (std::size_t i = LowerBound(ring, t0); i < ring.Size() && ring[i].Seconds() <= t1; ++i)
      rows.push_back(&ring[i]);
  }
  // Rows were gathered station by station; sorting interleaves them by cycle. They point into the
  // store's rings, which stay untouched until the text is built.
  std::stable_sort(rows.begin(), rows.end(), [](const Sample* a, const Sample* b) {
    return std::tie(a->cycle, a->station) < std::tie(b->cycle, b->station);
  });
  std::string out(kHeader);
  out += '\n';
  for (const Sample* s : rows) FormatRow(*s, out);
  return out;
}

bool ImportCsv(std::string_view text, TraceStore& store, std::string& error) {
  if (!text.starts_with("cycle,time_us,station,")) {
    error = "not a recording: the first line is not its header";
    return false;
  }
  LineParser parser;
  std::vector<Sample> samples;
  parser.Feed(text, samples);
  parser.Feed("\n", samples);  // a last line without its newline
  if (parser.BadLines() > 0) {
    error = std::to_string(parser.BadLines()) + " lines are not rows, the first: " + parser.FirstBadLine();
    return false;
  }
  // The store is cleared only after every line has parsed, so a failed import keeps the old
  // samples.
  store.Clear();
  for (const Sample& s : samples) store.Add(s);
  return true;
}

}  // namespace kvbus::scope
