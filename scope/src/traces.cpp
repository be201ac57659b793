/*
 * Keeps the samples of each station in time order and answers the scope's questions about them.
 * Samples enter through TraceStore::Add, live or from ImportCsv, and go to the station's ring, or
 * to a second set of rings while the store is held. Lookups, trigger search and export all start
 * from LowerBound, so they depend on time never going back within a ring. Arming keeps the
 * trigger's state between redraws and turns it into the view to show.
 */
#include "traces.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "board/recording_format.h"
#include "mvctrl00_codes.h"

namespace kvbus::scope {

// A cycle or step of 0 counts as 1, so the division is always defined. 40 s at 1000 us and every
// row: 40e6 / 1000 + 1 = 40001.
std::size_t SamplesFor(double span, std::uint64_t cycleUs, std::uint64_t every) {
  const double period = static_cast<double>(std::max<std::uint64_t>(cycleUs, 1) * std::max<std::uint64_t>(every, 1));
  return static_cast<std::size_t>(std::ceil(span * 1e6 / period)) + 1;  // both ends
}

TraceStore::TraceStore(std::size_t perStation, double span) : span_(span), perStation_(perStation) {
  for (Ring<Sample>& r : rings_) r = Ring<Sample>(perStation);
}

// Rows of stations outside 1 to 15 are dropped silently, so ring 0 stays empty. With an infinite
// span the oldest sample is always within it, so a full ring doubles each time and nothing is
// overwritten.
void TraceStore::Add(Rings& rings, double span, const Sample& s) {
  if (s.station < 1 || s.station > 15) return;
  Ring<Sample>& ring = rings[static_cast<std::size_t>(s.station)];
  // The oldest still within the span of the newest: more room, not a loss.
  if (ring.Full() && ring[0].Seconds() >= s.Seconds() - span) ring.Grow(2 * ring.Capacity());
  // If the ring is still full here, this overwrites its oldest sample, which lies further back
  // than the span.
  ring.Push(s);
}

void TraceStore::Add(const Sample& s) {
  if (!held_) {
    Add(rings_, span_, s);
    return;
  }
  // Made at the first sample that comes while held; a hold without any needs no second set of
  // rings.
  if (!waiting_) {
    waiting_ = std::make_unique<Rings>();
    for (Ring<Sample>& r : *waiting_) r = Ring<Sample>(perStation_);
  }
  Add(*waiting_, span_, s);
}

void TraceStore::Hold() { held_ = true; }

void TraceStore::Release() {
  held_ = false;
  if (!waiting_) return;
  for (const Ring<Sample>& ring : *waiting_)
    for (std::size_t i = 0; i < ring.Size(); ++i) Add(rings_, span_, ring[i]);
  waiting_.reset();
}

std::uint64_t TraceStore::Waiting() const {
  std::uint64_t n = 0;
  if (waiting_)
    for (const Ring<Sample>& ring : *waiting_) n += ring.Size();
  return n;
}

std::vector<int> TraceStore::Stations() const {
  std::vector<int> out;
  for (int s = 1; s < 16; ++s)
    if (Of(s).Size() > 0) out.push_back(s);
  return out;
}

std::optional<double> TraceStore::First() const {
  std::optional<double> t;
  for (int s : Stations()) t = std::min(t.value_or(INFINITY), Of(s)[0].Seconds());
  return t;
}

std::optional<double> TraceStore::Last() const {
  std::optional<double> t;
  for (int s : Stations()) t = std::max(t.value_or(-INFINITY), Of(s).Back().Seconds());
  return t;
}

// Also ends a hold. The rings keep the capacity they have grown to.
void TraceStore::Clear() {
  for (Ring<Sample>& r : rings_) r.Clear();
  held_ = false;
  waiting_.reset();
}

std::size_t LowerBound(const Ring<Sample>& ring, double t) {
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
  if (b.Seconds() == t) return b.Value(c);
  if (i == 0) return std::nullopt;
  // Here a lies strictly before t and b strictly after it, so the divisor is positive. With 100 at
  // 1.0 s and 200 at 1.5 s, t = 1.25 gives f = 0.5 and the value 150.
  const Sample& a = ring[i - 1];
  const double f = (t - a.Seconds()) / (b.Seconds() - a.Seconds());
  return a.Value(c) + f * (b.Value(c) - a.Value(c));
}

bool NewCommand(const Sample& before, const Sample& row) {
  if (row.io) return false;
  constexpr unsigned kReady = 1u << MV_ST_READY;
  return row.command != before.command || ((before.status & kReady) != 0 && (row.status & kReady) == 0);
}

std::optional<double> FindTrigger(const Trigger& trigger, const TraceStore& store, double after) {
  if (trigger.station < 1 || trigger.station > 15) return std::nullopt;
  const Ring<Sample>& ring = store.Of(trigger.station);
  // The sample before the first one after `after` tells whether the first one is an event.
  std::size_t i = LowerBound(ring, after);
  while (i < ring.Size() && ring[i].Seconds() <= after) ++i;
  // An event is a change between two neighbours, so the search starts at index 1 at the earliest.
  for (i = std::max<std::size_t>(i, 1); i < ring.Size(); ++i) {
    const Sample& a = ring[i - 1];
    const Sample& b = ring[i];
    switch (trigger.kind) {
      case Trigger::Kind::kLevel: {
        const double va = a.Value(trigger.channel), vb = b.Value(trigger.channel);
        // Strict on one side only: a sample exactly on the level ends one crossing and does not
        // start another in the same direction.
        const bool crossed = trigger.rising ? va < trigger.level && vb >= trigger.level
                                            : va > trigger.level && vb <= trigger.level;
        if (!crossed) break;
        // From 0 at 1.0 s to 10 at 2.0 s, level 4 is crossed at 1.4 s. With `after` at 1.5 that
        // crossing is already past although b is later, hence the check below. A crossing implies
        // va != vb, so the division is defined.
        const double t = a.Seconds() + (trigger.level - va) / (vb - va) * (b.Seconds() - a.Seconds());
        if (t > after) return t;
        break;
      }
      case Trigger::Kind::kCommand:
        if (b.command == trigger.command && NewCommand(a, b)) return b.Seconds();
        break;
      case Trigger::Kind::kAlarm:
        // A change from one alarm code to another counts as well; an alarm that clears does not.
        if (b.alarm != 0 && b.alarm != a.alarm) return b.Seconds();
        break;
    }
  }
  return std::nullopt;
}

void Arming::Arm(std::optional<double> newest) {
  armed_ = true;
  after_ = newest.value_or(-INFINITY);
  at_.reset();
}

Arming::Found Arming::FindNext(const TraceStore& store, double from) {
  Found found{std::nullopt, at_.value_or(from)};
  if (!trigger_) return found;
  found.at = FindTrigger(*trigger_, store, found.after);
  if (found.at) at_ = found.at;
  return found;
}

// Once found, the event is not searched for again, so the view stays put while samples fill its
// right half. Width 10 and an event at 50 s give 45 to 55, and the hold comes when the newest
// sample reaches 55.
Arming::View Arming::Follow(const TraceStore& store, double width) {
  const double last = store.Last().value_or(0);
  if (armed_ && !at_ && trigger_) at_ = FindTrigger(*trigger_, store, after_);
  if (!at_) return {last - width, last, false};
  View view{*at_ - width / 2, *at_ + width / 2, false};
  if (last >= view.upper) {
    armed_ = false;
    view.hold = true;
  }
  return view;
}

void Arming::Resume() { at_.reset(); }

void Arming::Reset() {
  armed_ = false;
  at_.reset();
}

std::int64_t Microseconds(double seconds) { return std::llround(seconds * 1e6); }

namespace {

// As Sample::Seconds has it, so that a cursor on a sample's time finds that sample.
double AsSeconds(std::int64_t us) { return static_cast<double>(us) * 1e-6; }

}  // namespace

// Times are rounded first and the values looked up at the rounded times. The differences are taken
// from rounded figures, so they agree with those shown: 10.4 and 12.6 read 10 and 13, with dv 3.
Readout CursorReadout(const Ring<Sample>& ring, Channel c, double t1, double t2) {
  Readout r;
  r.t1Us = Microseconds(t1);
  r.t2Us = Microseconds(t2);
  r.dtUs = r.t2Us - r.t1Us;
  const std::optional<double> v1 = ValueAt(ring, c, AsSeconds(r.t1Us)), v2 = ValueAt(ring, c, AsSeconds(r.t2Us));
  if (v1) r.v1 = std::llround(*v1);
  if (v2) r.v2 = std::llround(*v2);
  if (r.v1 && r.v2) r.dv = *r.v2 - *r.v1;
  return r;
}

std::string Seconds(std::int64_t us) {
  // Negated as unsigned, since the lowest int64 has no positive counterpart.
  const std::uint64_t magnitude = us < 0 ? 0 - static_cast<std::uint64_t>(us) : static_cast<std::uint64_t>(us);
  std::string text = (us < 0 ? "-" : "") + std::to_string(magnitude / 1000000);
  if (const std::uint64_t fraction = magnitude % 1000000) {
    std::string digits = std::to_string(fraction);
    // Zeros in front keep the decimal place: 1050000 us leaves the fraction 50000, padded to
    // "050000", trimmed to "05", giving "1.05".
    digits.insert(0, 6 - digits.size(), '0');
    digits.erase(digits.find_last_not_of('0') + 1);
    text += '.' + digits;
  }
  return text;
}

std::string ExportCsv(const TraceStore& store, unsigned stations, double t0, double t1) {
  std::vector<const Sample*> rows;
  for (int s : store.Stations()) {
    if (!(stations & (1u << s))) continue;
    const Ring<Sample>& ring = store.Of(s);
    for (std::size_t i = LowerBound(ring, t0); i < ring.Size() && ring[i].Seconds() <= t1; ++i)
      rows.push_back(&ring[i]);
  }
  // The rows point into the store's rings, which must not change until they are written out. Being
  // stable, the sort leaves rows of the same cycle and station in the order they came.
  std::stable_sort(rows.begin(), rows.end(), [](const Sample* a, const Sample* b) {
    return std::tie(a->cycle, a->station) < std::tie(b->cycle, b->station);
  });
  std::string out(recording::kHeaderLine);
  for (const Sample* s : rows) FormatRow(*s, out);
  return out;
}

bool ImportCsv(std::string_view text, TraceStore& store, std::string& error) {
  std::string_view first = text.substr(0, text.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  if (!recording::IsHeader(first)) {
    error = "not a recording: the first line is not its header";
    return false;
  }
  LineParser parser;
  std::vector<Sample> samples;
  parser.Feed(text, samples);
  parser.Feed("\n", samples);  // a last line without its newline
  // Checked before the store is cleared, so a file with a bad line leaves the samples already
  // there untouched.
  if (parser.BadLines() > 0) {
    error = std::to_string(parser.BadLines()) + " lines are not rows, the first: " + parser.FirstBadLine();
    return false;
  }
  store.Clear();
  for (const Sample& s : samples) store.Add(s);
  return true;
}

}  // namespace kvbus::scope
