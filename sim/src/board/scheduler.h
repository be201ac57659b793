// The stations in time: which station has a device, the cycle each has been
// advanced to, the frames handed to them and the answers they owe.
//
// Time is kept in whole communication cycles and caught up only when someone
// looks (an exchange, the status document, a control command). Catch-up is
// event-driven: it steps boundary by boundary only while a frame waits to be
// taken or the feed writes frames, and otherwise moves every station over the
// whole span in one Advance call. Each station keeps the cycle it has been
// advanced to, so a boundary that hands a frame to one station costs nothing
// for the others.
//
// Within one boundary the order is: stations advance to it, responses are
// published, then the feed writes its frames and the written frames are taken.
// Publishing is lazy too: only the response areas as of the last boundary can
// ever be read, so a catch-up merely marks them stale, and a station's answer
// is computed when its area is read or overwritten, when something is about to
// change the station (a frame, a control command), or when the whole memory or
// the status document is looked at. Each is the answer the station gave at the
// last boundary, as if it had been written there.
//
// Taking is lazy in the same way for stations that allow it (the servo
// axes). A frame due at the last boundary is handed over (copied aside) and
// taken only when the station is next advanced, looked at or changed. Until
// then the station still is as it was at that boundary, so an answer owed
// from there is computed as before; and when a later boundary overtakes that
// answer before anyone has read it, it is never computed at all. So is
// advancing: such a station runs itself up to the boundary of each frame it
// takes, and otherwise the scheduler advances it only before its answer is
// computed or it is looked at or changed. A fed axis thus costs one call per
// cycle, and an idle or feeding one none until someone looks.
//
// Command ready (bit 2 of response byte 3) means that the station has taken
// the last command. So when a client writes a frame, the scheduler clears that
// bit in the response area, and keeps it clear at the boundary that takes the
// frame; the station's own answer, from the boundary after, sets it again.
// Until then an earlier answer with the same command code cannot pass for the
// answer to the new frame. Frames of the feed leave it alone: the station
// stays ready for the next point. Their answer at the boundary that takes a
// point was made before the point, so it would show the last step arrived as
// distribution (and maybe positioning) done, or, at a feed's first point, the
// axis standing before the feed: the scheduler clears those two bits in that
// answer, so that no answer shows a fed axis done while its points still come.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>

#include "board/clock.h"
#include "board/memory.h"
#include "board/options.h"
#include "stations/station.h"

namespace kvbus {

enum class StationKind { kNone, kServo, kIo };

// Frames that reach command areas at every boundary without a client writing
// them: the interpolation feed of the driver's operations.
class BoundaryFeed {
 public:
  virtual ~BoundaryFeed() = default;
  // Where the feed keeps the stations it feeds, non-zero while it writes
  // frames at every boundary: the scheduler reads it at every boundary, and
  // a read costs less than a call.
  virtual const std::uint32_t& Feeding() const = 0;
  // Writes this boundary's frames into their command areas; their stations (bit s).
  virtual std::uint32_t WriteFrames(BoardMemory& memory) = 0;
};

// Sees the boundaries a catch-up steps to: the sampling (recording, live subscribers).
class BoundaryObserver {
 public:
  virtual ~BoundaryObserver() = default;
  // Before each catch-up; it may stop watching here (Watch(nullptr)).
  virtual void BeginCatchUp() = 0;
  // The first boundary after `cycle` that it must see.
  virtual std::uint64_t NextVisit(std::uint64_t cycle) const = 0;
  // A boundary the catch-up stepped to, now the current cycle; `elapsedNs`:
  // its time since the board started.
  virtual void Visit(std::uint64_t cycle, std::uint64_t elapsedNs) = 0;
  virtual void EndCatchUp() = 0;
};

class StationScheduler {
 public:
  // Builds the stations of `options`; throws std::invalid_argument for an unknown kind.
  StationScheduler(Clock& clock, BoardMemory& memory, BoardOptions options, BoundaryFeed& feed);

  // Runs the cycles that are due by the clock.
  void CatchUp();
  std::uint64_t Cycle() const { return cycle_; }
  std::uint64_t PeriodNs() const { return periodNs_; }
  // Time of the last boundary since the board started.
  std::uint64_t ElapsedNs() const { return boundaryNs_ - originNs_; }
  // The clock's time since the board started, not rounded to a boundary.
  std::uint64_t ClockNs() const { return clock_.NowNs() - originNs_; }

  // What a client's entry does to the stations. Before it reads or writes
  // [address, address + length), the answers in that range are written:
  void PublishOverlapping(std::int64_t address, std::int64_t length);
  // after it wrote there, the stations whose frame part it overlaps have a
  // new frame, taken at the next boundary:
  void MarkWritten(std::int64_t address, std::int64_t length);
  // and after it wrote the cycle register, the new period applies from now on.
  void ApplyCyclePeriod();
  // Writes the answers still owed by the stations of `mask` (bit s: station s).
  void Publish(std::uint32_t mask);

  StationKind Kind(int s) const { return slots_[s].kind; }
  bool Muted(int s) const { return (muted_ & (1u << s)) != 0; }
  // Muted, a station takes nothing and its response area keeps its content.
  void Mute(int s, bool on) { muted_ = on ? muted_ | 1u << s : muted_ & ~(1u << s); }

  // Station s (which has a device) as of the last boundary, before it is
  // looked at or changed: its answer written, its frame taken, advanced.
  Station& Current(int s);
  // For a sample at the last boundary: its frame taken and advanced, but
  // its owed answer left as it is.
  const Station& Settled(int s);
  // As it stands, nothing done first; nullptr where there is no device.
  const Station* Peek(int s) const { return slots_[s].station.get(); }
  // The last frame station s took (or was handed).
  const std::uint8_t* Taken(int s) const { return slots_[s].taken; }

  // The board's keys of station s in the status document, after the
  // station's own (Station::Describe).
  void Describe(int s, nlohmann::json& out);

  // Every station rebuilt at power-on; frames waiting and mutes dropped.
  void Reset();

  // One observer at a time; nullptr for none.
  void Watch(BoundaryObserver* observer) { observer_ = observer; }

 private:
  struct Slot {
    std::unique_ptr<Station> station;
    StationKind kind = StationKind::kNone;
    std::uint64_t at = 0;  // the cycle the station has been advanced to
    std::uint8_t taken[wire::kFrameBytes] = {};  // the last frame it took (or was handed)
  };

  std::unique_ptr<Station> Build(int s, StationKind kind);
  void AdvanceTo(Slot& slot, std::uint64_t to) {
    if (to > slot.at) {
      slot.station->Advance(to - slot.at, to);
      slot.at = to;
    }
  }
  // Frames due at `cycle`; lazy stations are only handed those of the last
  // boundary, `target`. `fed`: the stations whose frame the feed wrote.
  void HandFrames(std::uint64_t cycle, std::uint64_t target, std::uint32_t fed);
  // The stations of `mask` take the frames handed over to them, after writing
  // the answers they still owe from that boundary.
  void Settle(std::uint32_t mask);
  // Station s takes its frame at boundary `at`; a lazy one runs itself up to there.
  void Take(int s, std::uint64_t at) {
    if (!(lazy_ & (1u << s))) AdvanceTo(slots_[s], at);
    TakeLazily(s, at);
  }
  void TakeLazily(int s, std::uint64_t at) {
    slots_[s].at = at;
    slots_[s].station->Take(slots_[s].taken, at);
  }
  void ClearReady(int s) {
    memory_.ResponseArea(s)[wire::ReplyFrame::kStatus] &= static_cast<std::uint8_t>(~wire::kStReady);
  }
  // Positioning done (bit 7) and distribution done (bit 8) of the status word.
  void ClearDone(int s) {
    std::uint8_t* status = memory_.ResponseArea(s) + wire::ReplyFrame::kStatus;
    status[0] &= static_cast<std::uint8_t>(~wire::kStPositioned);
    status[1] &= static_cast<std::uint8_t>(~(wire::kStDistributed >> 8));
  }

  // What every exchange looks at, in one cache line: an exchange is a few
  // microseconds, and each line it misses costs a noticeable part of them.
  Clock& clock_;
  std::uint64_t cycle_ = 0;
  std::uint64_t boundaryNs_ = 0;   // clock time at which `cycle_` began
  std::uint32_t pending_ = 0;      // bit s: station s's command area written since the last boundary
  std::uint32_t unpublished_ = 0;  // bit s: station s's answer at the last boundary not yet written
  std::uint32_t unanswered_ = 0;   // bit s: a client's frame for station s not yet taken
  std::uint32_t untaken_ = 0;      // bit s: slot s's `taken` handed over at `cycle_`, not yet taken
  std::uint32_t hideReady_ = 0;    // bit s: its answer at `cycle_` shows command ready clear
  std::uint32_t hideDone_ = 0;     // bit s: its answer at `cycle_` shows bits 7 and 8 clear (fed)
  std::uint32_t present_ = 0;      // bit s: station s has a device
  std::uint32_t lazy_ = 0;         // bit s: its device TakesLazily
  std::uint32_t muted_ = 0;        // bit s: station s is muted
  std::uint64_t periodNs_ = 0;     // of the cycle register's code, kept by ApplyCyclePeriod
  BoardMemory& memory_;
  BoundaryFeed& feed_;
  const std::uint32_t& feeding_;  // the feed's own
  BoundaryObserver* observer_ = nullptr;
  std::uint64_t originNs_ = 0;  // clock time of cycle 0
  BoardOptions options_;
  std::array<Slot, 16> slots_{};
};

}  // namespace kvbus
