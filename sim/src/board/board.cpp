// The simulated board. Time is kept in whole communication cycles and caught
// up only when someone looks (Execute, Status, a control command). Catch-up is
// event-driven: it steps boundary by boundary only while a frame waits to be
// taken or an interpolation feed runs, and otherwise moves every station over
// the whole span in one Advance call. Each station keeps the cycle it has been
// advanced to, so a boundary that hands a frame to one station costs nothing
// for the others.
//
// Within one boundary the order is: stations advance to it, responses are
// published, then the feed writes its points and the written frames are taken.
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
// takes, and otherwise the board advances it only before its answer is
// computed or it is looked at or changed. A fed axis thus costs one call per
// cycle, and an idle or feeding one none until someone looks.
//
// Command ready (bit 2 of response byte 3) means that the station has taken
// the last command. So when a client writes a frame, the board clears that bit
// in the response area, and keeps it clear at the boundary that takes the
// frame; the station's own answer, from the boundary after, sets it again.
// Until then an earlier answer with the same command code cannot pass for the
// answer to the new frame. Frames of the interpolation feed leave it alone:
// the station stays ready for the next point.
#include "board/board.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "board/recorder.h"
#include "board/stores.h"
#include "board/text.h"

namespace kvbus {
namespace {

constexpr int kCommandAreas = 16;  // command areas 0..15 fill 0..1023

// The cycle code in its register; any other value runs the 2 ms cycle too.
std::uint64_t CyclePeriodNs(std::uint8_t code) {
  switch (code) {
    case kCycle500us: return 500'000;
    case kCycle1ms: return 1'000'000;
    default: return 2'000'000;
  }
}

enum class Kind { kNone, kServo, kIo };

const char* FeedName(FeedMode m) {
  switch (m) {
    case FeedMode::kOnce: return "once";
    case FeedMode::kRepeat: return "repeat";
    case FeedMode::kOff: break;
  }
  return "off";
}

struct Slot {
  std::unique_ptr<Station> station;
  Kind kind = Kind::kNone;
  std::uint64_t at = 0;  // the cycle the station has been advanced to
  std::uint8_t taken[kFrameBytes] = {};  // the last frame it took (or was handed)
};

}  // namespace

struct Board::Impl {
  Impl(Clock& c, BoardOptions o);

  void CatchUp();
  void AdvanceTo(Slot& slot, std::uint64_t to) {
    if (to > slot.at) {
      slot.station->Advance(to - slot.at, to);
      slot.at = to;
    }
  }
  // Writes the answers still owed by the stations of `mask` (bit s: station s).
  void Publish(std::uint32_t mask);
  void PublishOverlapping(std::int64_t address, std::int64_t length);
  void FeedPoints();
  // Frames due at `cycle`; lazy stations are only handed those of the last boundary, `target`.
  void HandFrames(std::uint64_t cycle, std::uint64_t target);
  // The stations of `mask` take the frames handed over to them, after writing
  // the answers they still owe from that boundary.
  void Settle(std::uint32_t mask);
  // Station s takes its frame at boundary `at`; a lazy one runs itself up to there.
  void Take(int s, std::uint64_t at) {
    if (!(lazy & (1u << s))) AdvanceTo(slots[s], at);
    TakeLazily(s, at);
  }
  void TakeLazily(int s, std::uint64_t at) {
    slots[s].at = at;
    slots[s].station->Take(slots[s].taken, at);
  }
  // Station s as of the last boundary, before it is looked at or changed.
  Station& Current(int s);
  // A client wrote [address, address + length): new frames for the stations concerned.
  void MarkWritten(std::int64_t address, std::int64_t length);
  // Stations move in whole cycles of their own; a new period applies from now on.
  void ApplyCyclePeriod();
  void ClearReady(int s) { ResponseArea(s)[kReplyStatus] &= static_cast<std::uint8_t>(~kStReady); }
  std::unique_ptr<Station> Build(int s, Kind kind);

  // Recording: boundaries are visited at every `every`-th cycle, and one by
  // one after a control command changed a station, so that no change of
  // command or alarm is skipped over.
  std::uint64_t NextRecordCycle() const;
  void RecordIfDue(std::uint64_t at, std::uint64_t atNs);
  void Record(std::uint64_t at, std::uint64_t atNs);
  void DropFailedRecorder();
  void Changed() { recordNext = recorder != nullptr; }

  std::int32_t Run(TransferEntry& e);
  std::int32_t RunDriverOp(TransferEntry& e);
  // The station of a driver op's address (64 x s, first <= s <= 15), or -1.
  static int StationOf(const TransferEntry& e, int first);

  std::uint8_t* CommandArea(int s) { return memory.data() + kCommandArea(s); }
  std::uint8_t* ResponseArea(int s) { return memory.data() + kResponseArea(s); }
  std::uint64_t PeriodNs() const { return periodNs; }

  Clock& clock;
  // What every exchange looks at, in one cache line: an exchange is a few
  // microseconds, and each line it misses costs a noticeable part of them.
  std::uint64_t cycle = 0;
  std::uint64_t boundaryNs = 0;  // clock time at which `cycle` began
  std::uint32_t pending = 0;     // bit s: station s's command area written since the last boundary
  std::uint32_t unpublished = 0; // bit s: station s's answer at the last boundary not yet written
  std::uint32_t unanswered = 0;  // bit s: a client's frame for station s not yet taken
  std::uint32_t untaken = 0;     // bit s: slot s's `taken` handed over at `cycle`, not yet taken
  std::uint32_t hideReady = 0;   // bit s: its answer at `cycle` shows command ready clear
  std::uint32_t present = 0;     // bit s: station s has a device
  std::uint32_t lazy = 0;        // bit s: its device TakesLazily
  std::uint32_t muted = 0;       // bit s: station s is muted
  int failNext = 0;
  std::uint64_t periodNs = 0;    // of the cycle register's code, kept by ApplyCyclePeriod
  BoardOptions options;
  std::array<std::uint8_t, kMemoryBytes> memory{};
  std::array<Slot, 16> slots{};
  std::uint8_t boardInputs[16] = {};
  InterpolationStore ip;
  DepositStore deposits;

  std::uint64_t originNs = 0;  // clock time of cycle 0
  std::unique_ptr<Recorder> recorder;
  std::string recordingError;  // why the last recording stopped by itself
  bool recordNext = false;
  std::uint64_t lastRecorded = 0;
  std::array<std::uint8_t, 16> recordedCode{};
  std::array<int, 16> recordedAlarm{};
};

Board::Impl::Impl(Clock& c, BoardOptions o) : clock(c), options(std::move(o)) {
  boundaryNs = originNs = clock.NowNs();
  for (int s = 1; s < 16; ++s) {
    const std::string& kind = options.kinds[s];
    if (kind.empty()) continue;
    Slot& slot = slots[s];
    if (kind == "servo") {
      slot.kind = Kind::kServo;
    } else if (kind == "io") {
      slot.kind = Kind::kIo;
    } else {
      throw std::invalid_argument("station " + std::to_string(s) + ": unknown kind \"" + kind +
                                  "\" (servo or io)");
    }
    slot.station = Build(s, slot.kind);
    if (!slot.station) {
      slot.kind = Kind::kNone;
      continue;
    }
    present |= 1u << s;
    if (slot.station->TakesLazily()) lazy |= 1u << s;
  }
  ApplyCyclePeriod();
}

std::unique_ptr<Station> Board::Impl::Build(int s, Kind kind) {
  if (options.makeStation) return options.makeStation(s, options.kinds[static_cast<std::size_t>(s)]);
  return kind == Kind::kServo ? MakeServoAxis(s, options.stateDir) : MakeIoStation(s);
}

void Board::Impl::ApplyCyclePeriod() {
  Settle(~0u);
  periodNs = CyclePeriodNs(memory[kRegCycle]);
  for (Slot& slot : slots) {
    if (!slot.station) continue;
    AdvanceTo(slot, cycle);
    slot.station->SetCyclePeriodUs(static_cast<int>(PeriodNs() / 1000));
  }
}

void Board::Impl::CatchUp() {
  const std::uint64_t now = clock.NowNs();
  if (now <= boundaryNs) return;
  const std::uint64_t period = PeriodNs(), elapsed = now - boundaryNs;
  if (elapsed < period) return;
  // One cycle per look is the usual case, and a division costs more than it.
  const std::uint64_t due = elapsed < 2 * period ? 1 : elapsed / period;
  const std::uint64_t firstCycle = cycle, firstNs = boundaryNs;
  boundaryNs += due * period;
  const std::uint64_t target = cycle + due;
  // Answers of an earlier boundary are overtaken by the new last one (a muted
  // station, which would keep its answer, was settled when it was muted).
  unpublished = 0;
  hideReady = 0;
  for (std::uint32_t m = std::exchange(untaken, 0); m != 0; m &= m - 1) TakeLazily(std::countr_zero(m), cycle);
  if (recorder) DropFailedRecorder();  // no call on the hot path without one
  const bool recording = recorder != nullptr;  // nothing in the loop starts or ends one
  while (cycle < target) {
    std::uint64_t next = (pending != 0 || ip.Feeding() != 0) ? cycle + 1 : target;
    if (recording) next = std::min(next, NextRecordCycle());
    if (next == target) {
      for (std::uint32_t m = present & ~lazy; m != 0; m &= m - 1) AdvanceTo(slots[std::countr_zero(m)], target);
      unpublished |= present & ~muted;
    }
    FeedPoints();
    HandFrames(next, target);
    cycle = next;
    if (recording) RecordIfDue(next, firstNs + (next - firstCycle) * period);
  }
  if (recording) recorder->Commit();
}

std::uint64_t Board::Impl::NextRecordCycle() const {
  const std::uint64_t every = recorder->Every();
  return recordNext ? cycle + 1 : (cycle / every + 1) * every;
}

void Board::Impl::RecordIfDue(std::uint64_t at, std::uint64_t atNs) {
  bool changed = recordNext;
  recordNext = false;
  for (int s = 1; s < 16 && !changed; ++s) {
    const Slot& slot = slots[s];
    if (!slot.station) continue;
    changed = slot.taken[1] != recordedCode[s] || slot.station->Alarm() != recordedAlarm[s];
  }
  if (changed || at % recorder->Every() == 0) Record(at, atNs);
}

void Board::Impl::Record(std::uint64_t at, std::uint64_t atNs) {
  for (int s = 1; s < 16; ++s) {
    Slot& slot = slots[s];
    if (!slot.station) continue;
    Settle(1u << s);  // a frame handed over at this boundary is taken before the sample
    AdvanceTo(slot, at);
    const Station& st = *slot.station;
    RecordRow& row = recorder->Add();
    row.cycle = at;
    row.timeUs = (atNs - originNs) / 1000;
    row.station = static_cast<std::uint8_t>(s);
    row.io = slot.kind == Kind::kIo;
    row.command = slot.taken[1];
    row.status = static_cast<std::uint16_t>(st.StatusWord());
    row.alarm = st.Alarm();
    st.Sample(row.motion);
    if (row.io) {
      st.Inputs(row.inputs);
      std::memcpy(row.outputs, CommandArea(s) + 1, sizeof row.outputs);
    }
    recordedCode[s] = row.command;
    recordedAlarm[s] = row.alarm;
  }
  lastRecorded = at;
}

// A writer that failed has said why on standard error; the board lets go of it
// and serves on.
void Board::Impl::DropFailedRecorder() {
  if (!recorder || !recorder->Failed()) return;
  recordingError = recorder->Error();
  recorder.reset();
  recordNext = false;
}

// Station 0 never answers: its response area is where the station table lives.
void Board::Impl::Publish(std::uint32_t mask) {
  for (std::uint32_t owed = unpublished & mask; owed != 0; owed &= owed - 1) {
    const int s = std::countr_zero(owed);
    AdvanceTo(slots[s], cycle);
    slots[s].station->Response(ResponseArea(s));
    if (hideReady & (1u << s)) ClearReady(s);
  }
  unpublished &= ~mask;
}

void Board::Impl::Settle(std::uint32_t mask) {
  mask &= untaken;
  if (mask == 0) return;
  Publish(mask);
  for (std::uint32_t owed = mask; owed != 0; owed &= owed - 1) TakeLazily(std::countr_zero(owed), cycle);
  untaken &= ~mask;
}

Station& Board::Impl::Current(int s) {
  Publish(1u << s);
  Settle(1u << s);
  AdvanceTo(slots[s], cycle);
  return *slots[s].station;
}

void Board::Impl::PublishOverlapping(std::int64_t address, std::int64_t length) {
  if (unpublished == 0 || length <= 0) return;
  // No entry is longer than an area, so only the areas that its first and
  // last byte lie in can hold a response it overlaps.
  static_assert(kEntryDataBytes <= kAreaBytes);
  std::uint32_t mask = 0;
  for (const std::int64_t end : {address, address + length - 1}) {
    if (end < kResponseArea(1)) continue;
    const auto s = static_cast<int>((end - kResponseArea(0)) / kAreaBytes);
    if (s < 16 && address < kResponseArea(s) + kStationFrame && address + length > kResponseArea(s))
      mask |= 1u << s;
  }
  Publish(mask);
}

void Board::Impl::FeedPoints() {
  const std::uint32_t feeding = ip.Feeding();  // bit s-1: station s
  for (std::uint32_t m = feeding; m != 0; m &= m - 1) {
    const int s = std::countr_zero(m) + 1;
    ip.Next(s, CommandArea(s));
  }
  pending |= feeding << 1;
}

// A muted station misses the frames written meanwhile; they are not kept for later.
void Board::Impl::HandFrames(std::uint64_t at, std::uint64_t target) {
  const std::uint32_t fromClient = unanswered & pending;
  std::uint32_t hand = pending & present & ~muted;
  unanswered &= ~pending;
  pending = 0;
  for (std::uint32_t m = hand; m != 0; m &= m - 1) {
    const int s = std::countr_zero(m);
    std::memcpy(slots[s].taken, CommandArea(s), kFrameBytes);
  }
  if (at == target) {
    const std::uint32_t later = hand & lazy;
    untaken |= later;
    hideReady |= later & fromClient;
    hand &= ~later;
  }
  if (hand == 0) return;
  Publish(hand);  // the answers of this boundary come before the frames
  for (; hand != 0; hand &= hand - 1) {
    const int s = std::countr_zero(hand);
    if (fromClient & (1u << s)) ClearReady(s);
    Take(s, at);
  }
}

// A write that overlaps the frame part [64s, 64s+16) of a command area is a
// new frame for station s. Only stations with a device are marked.
void Board::Impl::MarkWritten(std::int64_t address, std::int64_t length) {
  if (length <= 0) return;
  for (int s = 0; s < kCommandAreas; ++s) {
    const std::int64_t begin = kCommandArea(s);
    if (address < begin + kFrameBytes && address + length > begin && slots[s].station) {
      pending |= 1u << s;
      unanswered |= 1u << s;
      Publish(1u << s);
      ClearReady(s);
    }
  }
}

std::int32_t Board::Impl::Run(TransferEntry& e) {
  switch (e.op) {
    case kOpRead:
    case kOpWrite: {
      // 64-bit sums: no address or length a client sends can wrap around.
      const std::int64_t address = e.address, length = e.length;
      if (length < 0 || length > kEntryDataBytes || address < 0 ||
          address + length > kMemoryBytes)
        return kStatusBadEntry;
      PublishOverlapping(address, length);
      if (e.op == kOpRead) {
        std::memcpy(e.data, memory.data() + address, static_cast<std::size_t>(length));
      } else {
        std::memcpy(memory.data() + address, e.data, static_cast<std::size_t>(length));
        MarkWritten(address, length);
        if (address <= kRegCycle && kRegCycle < address + length) ApplyCyclePeriod();
      }
      return kStatusDone;
    }
    case kOpSyncDeposit:
    case kOpSyncStart:
    case kOpSyncClear:
    case kOpIpData:
    case kOpIpStart:
    case kOpIpStartRepeat:
    case kOpIpClear:
    case kOpIpStop:
    case kOpIpCount:
    case kOpIpMax:
    case kOpIoRead:
    case kOpIoSetup:
      // Every driver op carries at least a 16-byte frame.
      if (e.length < kFrameBytes || e.length > kEntryDataBytes) return kStatusBadEntry;
      return RunDriverOp(e);
    default:
      return kStatusBadEntry;
  }
}

int Board::Impl::StationOf(const TransferEntry& e, int first) {
  if (e.address % kAreaBytes != 0) return -1;
  const int s = e.address / kAreaBytes;
  return s >= first && s < 16 ? s : -1;
}

std::int32_t Board::Impl::RunDriverOp(TransferEntry& e) {
  const std::uint32_t mask = GetLe32u(e.data + kAxisMaskAt);
  switch (e.op) {
    case kOpSyncDeposit:
    case kOpIpData: {
      const int s = StationOf(e, 1);
      if (s < 0) return kStatusBadStation;
      if (slots[s].kind != Kind::kServo) return kStatusWrongKind;
      if (e.op == kOpSyncDeposit) {
        deposits.Put(s, e.data);
        return kStatusDone;
      }
      return ip.Append(s, e.data) ? kStatusDone : kStatusStoreFull;
    }
    case kOpSyncStart: {
      // All released frames land in memory now, so they are taken together
      // at the next boundary.
      int released = 0;
      for (int s = 1; s < 16; ++s) {
        const auto& frame = deposits.At(s);
        if (!(mask & AxisBit(s)) || !frame) continue;
        std::memcpy(CommandArea(s), frame->data(), kFrameBytes);
        MarkWritten(kCommandArea(s), kFrameBytes);
        deposits.Drop(s);
        ++released;
      }
      return released ? kStatusDone : kStatusNothingDeposited;
    }
    case kOpSyncClear:
      for (int s = 1; s < 16; ++s)
        if (mask & AxisBit(s)) deposits.Drop(s);
      return kStatusDone;
    case kOpIpStart:
    case kOpIpStartRepeat:
      return ip.Start(mask, e.op == kOpIpStartRepeat) ? kStatusDone : kStatusNothingStored;
    case kOpIpClear:
      ip.Clear();
      return kStatusDone;
    case kOpIpStop:
      ip.Stop(mask);
      return kStatusDone;
    case kOpIpCount:
      return static_cast<std::int32_t>(ip.Count());
    case kOpIpMax:
      return ip.SetMaximum(e.address) ? kStatusDone : kStatusBadMaximum;
    case kOpIoRead: {
      const int s = StationOf(e, 0);
      if (s < 0) return kStatusBadStation;
      if (s == 0) {
        std::memcpy(e.data, boardInputs, sizeof boardInputs);
        return kStatusDone;
      }
      if (slots[s].kind != Kind::kIo) return kStatusWrongKind;
      const Station& st = Current(s);
      if (!st.Connected() || (muted & (1u << s))) return kStatusNoAnswer;
      st.Inputs(e.data);
      return kStatusDone;
    }
    case kOpIoSetup: {
      const int s = StationOf(e, 1);
      if (s < 0) return kStatusBadStation;
      if (slots[s].kind != Kind::kIo) return kStatusWrongKind;
      Current(s).Setup();
      return kStatusDone;
    }
    default:
      return kStatusBadEntry;
  }
}

// --- Board -------------------------------------------------------------------

Board::Board(Clock& clock, BoardOptions options)
    : impl_(std::make_unique<Impl>(clock, std::move(options))) {}

// A recording keeps where the run ended.
Board::~Board() {
  if (!impl_->recorder) return;
  std::string message;
  StopRecording(message);
}

int Board::Execute(std::uint32_t controlCode, DriverRequest& list) {
  impl_->clock.OnExchange();
  impl_->CatchUp();
  if (impl_->failNext > 0) {
    --impl_->failNext;
    return kRefusedInjected;
  }
  if (controlCode != kIoctlSetup && controlCode != kIoctlRequest) return kRefusedControlCode;
  if (list.entryCount < 0 || list.entryCount > kEntrySlots) return kRefusedEntryCount;
  for (int k = 0; k < list.entryCount; ++k) list.entry[k].status = impl_->Run(list.entry[k]);
  return kExecuted;
}

void Board::CatchUp() { impl_->CatchUp(); }

std::uint64_t Board::Cycle() {
  impl_->CatchUp();
  return impl_->cycle;
}

nlohmann::json Board::Status() {
  Impl& b = *impl_;
  b.CatchUp();
  nlohmann::json doc;
  doc["board_type"] = b.options.boardType;
  doc["cycle"] = b.cycle;
  doc["cycle_us"] = b.PeriodNs() / 1000;
  doc["board"] = {{"inputs", Hex(b.boardInputs, 16)}, {"outputs", Hex(b.CommandArea(0) + 1, 16)}};
  nlohmann::json feeding = nlohmann::json::array();
  for (int s = 1; s < 16; ++s)
    if (b.ip.Feeding() & AxisBit(s)) feeding.push_back(s);
  doc["interpolation"] = {
      {"maximum", b.ip.Maximum()}, {"count", b.ip.Count()}, {"feeding", feeding}};

  nlohmann::json stations = nlohmann::json::array();
  for (int s = 1; s < 16; ++s) {
    const Slot& slot = b.slots[s];
    if (!slot.station) continue;
    const Station& st = b.Current(s);
    nlohmann::json e = nlohmann::json::object();
    st.Describe(e);  // first, so that the board's own keys below win
    e["station"] = s;
    e["kind"] = st.Kind();
    e["connected"] = st.Connected();
    e["muted"] = (b.muted & (1u << s)) != 0;
    e["command"] = Hex(slot.taken, kFrameBytes);
    e["response"] = Hex(b.ResponseArea(s), kStationFrame);
    e["alarm"] = st.Alarm();
    e["status"] = st.StatusWord();
    if (slot.kind == Kind::kServo) {
      e["queued"] = b.ip.Queued(s);
      e["feed"] = FeedName(b.ip.Mode(s));
      const auto& deposit = b.deposits.At(s);
      e["deposit"] = deposit ? nlohmann::json(Hex(deposit->data(), kFrameBytes)) : nlohmann::json();
    } else {
      e["outputs"] = Hex(b.CommandArea(s) + 1, 16);
    }
    stations.push_back(std::move(e));
  }
  doc["stations"] = std::move(stations);
  b.DropFailedRecorder();
  if (b.recorder)
    doc["recording"] = {{"file", b.recorder->Path().native()},
                        {"every", b.recorder->Every()},
                        {"rows", b.recorder->Rows()}};
  else
    doc["recording"] = nullptr;
  if (!b.recordingError.empty()) doc["recording_error"] = b.recordingError;
  return doc;
}

bool Board::SetInput(int station, int byte, int value) {
  if (station < 0 || station > 15) return false;
  impl_->CatchUp();
  if (station == 0) {
    if (byte < 0 || byte > 15 || value < 0 || value > 255) return false;
    impl_->boardInputs[byte] = static_cast<std::uint8_t>(value);
    return true;
  }
  Station* st = StationAt(station);
  impl_->Changed();
  return st && st->SetInput(byte, value);
}

bool Board::RaiseAlarm(int station, int code) {
  impl_->CatchUp();
  Station* st = StationAt(station);
  impl_->Changed();
  return st && st->RaiseAlarm(code);
}

bool Board::ClearAlarm(int station) {
  impl_->CatchUp();
  Station* st = StationAt(station);
  impl_->Changed();
  return st && st->ClearAlarm();
}

void Board::Reset() {
  Impl& b = *impl_;
  b.CatchUp();
  b.lazy = 0;
  for (int s = 1; s < 16; ++s) {
    Slot& slot = b.slots[s];
    if (!slot.station) continue;
    slot.station = b.Build(s, slot.kind);
    if (slot.station->TakesLazily()) b.lazy |= 1u << s;
    slot.at = 0;
    std::memset(slot.taken, 0, sizeof slot.taken);
    slot.station->SetCyclePeriodUs(static_cast<int>(b.PeriodNs() / 1000));
    b.AdvanceTo(slot, b.cycle);
    b.unpublished |= 1u << s;  // the new station's own answer, not the old one's
  }
  b.pending = b.unanswered = b.untaken = b.hideReady = 0;  // the old stations' frames go with them
  b.muted = 0;
  b.ip.Clear();
  for (int s = 1; s < 16; ++s) b.deposits.Drop(s);
  b.failNext = 0;
  std::memset(b.boardInputs, 0, sizeof b.boardInputs);
  b.Changed();
}

bool Board::AdvanceTime(std::uint64_t ns) {
  if (!impl_->clock.AdvanceBy(ns)) return false;
  impl_->CatchUp();
  return true;
}

bool Board::StartRecording(const std::filesystem::path& path, std::uint64_t every,
                           std::string& message) {
  Impl& b = *impl_;
  b.CatchUp();
  b.DropFailedRecorder();
  if (b.recorder) {
    message = "already recording to " + b.recorder->Path().native() + " (record stop first)";
    return false;
  }
  try {
    b.recorder = std::make_unique<Recorder>(path, every);
  } catch (const std::exception& e) {
    message = e.what();
    return false;
  }
  b.recordingError.clear();
  b.Record(b.cycle, b.boundaryNs);  // where everything starts from
  b.recorder->Commit();
  message = "recording to " + path.native();
  return true;
}

bool Board::StopRecording(std::string& message) {
  Impl& b = *impl_;
  b.CatchUp();
  b.DropFailedRecorder();
  if (!b.recorder) {
    message = b.recordingError.empty() ? "not recording" : b.recordingError;
    return false;
  }
  if (b.lastRecorded != b.cycle) b.Record(b.cycle, b.boundaryNs);  // where it ends
  b.recorder->Finish();
  const bool ok = !b.recorder->Failed();
  message = ok ? "recorded " + std::to_string(b.recorder->Rows()) + " rows to " +
                     b.recorder->Path().native()
               : b.recorder->Error();
  b.recorder.reset();
  return ok;
}

bool Board::Mute(int station, bool on) {
  impl_->CatchUp();
  if (!StationAt(station)) return false;  // (which also writes the answer still owed)
  impl_->Changed();
  const std::uint32_t bit = 1u << station;
  impl_->muted = on ? impl_->muted | bit : impl_->muted & ~bit;
  return true;
}

bool Board::FireLatch(int station) {
  impl_->CatchUp();
  Station* st = StationAt(station);
  impl_->Changed();
  return st && st->FireLatch(impl_->cycle);
}

void Board::FailNext(int n) { impl_->failNext = n > 0 ? n : 0; }

// The caller may change the station; its answer from the last boundary is written first.
Station* Board::StationAt(int station) {
  if (station < 1 || station > 15 || !impl_->slots[station].station) return nullptr;
  return &impl_->Current(station);
}

const std::uint8_t* Board::Memory() const {
  impl_->Publish(~0u);
  return impl_->memory.data();
}

}  // namespace kvbus
