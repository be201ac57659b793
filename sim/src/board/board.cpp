// The board as one: the exchange of request lists against its memory, the
// control hooks and the status document, over the parts that own the state.
// Each part includes only those below it: memory <- scheduler <- driver
// operations, sampling <- board; the scheduler calls the feed and the
// sampling back through the interfaces it declares.
#include "board/board.h"

#include <cstring>
#include <utility>

#include "board/driver_ops.h"
#include "board/memory.h"
#include "board/sampling.h"
#include "board/scheduler.h"
#include "board/text.h"

namespace kvbus {

using namespace wire;

// Declaration order matters: members are initialised in this order, so memory and ops exist before
// the scheduler is given them, and the scheduler before sampling. boardType is read from the
// options before they are moved on to the scheduler. The clock is held by reference and must
// outlive the board.
struct Board::Impl {
  Impl(Clock& c, BoardOptions o)
      : clock(c), boardType(o.boardType), stations(c, memory, std::move(o), ops), sampling(stations, memory) {}

  std::int32_t Run(TransferEntry& e);
  std::int32_t ReadWrite(TransferEntry& e);

  Clock& clock;
  int boardType;
  int failNext = 0;
  BoardMemory memory;
  DriverOps ops;
  StationScheduler stations;
  Sampling sampling;
};

std::int32_t Board::Impl::Run(TransferEntry& e) {
  if (e.op == kOpRead || e.op == kOpWrite) return ReadWrite(e);
  return ops.Run(e, stations, memory);
}

std::int32_t Board::Impl::ReadWrite(TransferEntry& e) {
  // 64-bit sums: no address or length a client sends can wrap around.
  const std::int64_t address = e.address, length = e.length;
  // Checked before anything is touched, so a refused entry leaves memory and data as they were.
  // With 8192 bytes of memory, address 8160 and length 32 end exactly at the limit and pass, while
  // address 8161 is refused. A length of 0 passes and copies nothing.
  if (length < 0 || length > kEntryDataBytes || address < 0 || address + length > kMemoryBytes)
    return kStatusBadEntry;
  // Must come before the copy: a read then sees the answers stations still owe in this range, and
  // a write lands on top of them.
  stations.PublishOverlapping(address, length);
  if (e.op == kOpRead) {
    std::memcpy(e.data, memory.bytes.data() + address, static_cast<std::size_t>(length));
  } else {
    std::memcpy(memory.bytes.data() + address, e.data, static_cast<std::size_t>(length));
    stations.MarkWritten(address, length);
    // The range is half open: a write that ends just below the register leaves the period alone,
    // while a longer one that starts below and runs across it counts.
    if (address <= kRegCycle && kRegCycle < address + length) stations.ApplyCyclePeriod();
  }
  return kStatusDone;
}

Board::Board(Clock& clock, BoardOptions options)
    : impl_(std::make_unique<Impl>(clock, std::move(options))) {}

// A recording keeps where the run ended.
Board::~Board() {
  // StopRecording catches up before it stops, so the cycles due by now still reach the file. Its
  // summary is dropped here.
  if (!impl_->sampling.Recording()) return;
  std::string message;
  StopRecording(message);
}

// Time moves before the call can be refused, so a refused list still advances a virtual clock by
// its step. An injected failure is used up before the control code is looked at, even when that
// code is bad too.
int Board::Execute(std::uint32_t controlCode, DriverRequest& list) {
  impl_->clock.OnExchange();
  impl_->stations.CatchUp();
  if (impl_->failNext > 0) {
    --impl_->failNext;
    return kRefusedInjected;
  }
  if (controlCode != kIoctlSetup && controlCode != kIoctlRequest) return kRefusedControlCode;
  if (list.entryCount < 0 || list.entryCount > kEntrySlots) return kRefusedEntryCount;
  // Entries run in list order and a failed one does not end the list, so a read sees what an
  // earlier entry wrote.
  for (int k = 0; k < list.entryCount; ++k) list.entry[k].status = impl_->Run(list.entry[k]);
  return kExecuted;
}

void Board::CatchUp() { impl_->stations.CatchUp(); }

std::uint64_t Board::Cycle() {
  impl_->stations.CatchUp();
  return impl_->stations.Cycle();
}

// One catch-up serves both values, so the cycle and its start time belong together.
SimTime Board::Time() {
  impl_->stations.CatchUp();
  return {impl_->stations.Cycle(), impl_->stations.ElapsedNs() / 1000};
}

nlohmann::json Board::Status() {
  Impl& b = *impl_;
  b.stations.CatchUp();
  nlohmann::json doc;
  doc["board_type"] = b.boardType;
  doc["cycle"] = b.stations.Cycle();
  doc["cycle_us"] = b.stations.PeriodNs() / 1000;
  doc["time_us"] = b.stations.ElapsedNs() / 1000;  // simulated time at the current cycle's start
  doc["clock_us"] = b.stations.ClockNs() / 1000;   // and now: on a virtual clock exact to its steps
  doc["board"] = {{"inputs", Hex(b.memory.inputs, 16)}, {"outputs", Hex(b.memory.CommandArea(0) + IoFrame::kOutputs, IoFrame::kBytes)}};
  b.ops.Describe(doc);
  nlohmann::json stations = nlohmann::json::array();
  for (int s = 1; s < 16; ++s) {
    if (!b.stations.Peek(s)) continue;
    nlohmann::json e = nlohmann::json::object();
    b.stations.Describe(s, e);
    if (b.stations.Kind(s) == StationKind::kServo) b.ops.DescribeAxis(s, e);
    stations.push_back(std::move(e));
  }
  doc["stations"] = std::move(stations);
  b.sampling.Describe(doc);
  return doc;
}

bool Board::SetInput(int station, int byte, int value) {
  if (station < 0 || station > 15) return false;
  impl_->stations.CatchUp();
  if (station == 0) {
    if (byte < 0 || byte > 15 || value < 0 || value > 255) return false;
    impl_->memory.inputs[byte] = static_cast<std::uint8_t>(value);
    return true;
  }
  // Fetched before the input changes, so the answer owed from the last boundary is written from
  // the old state.
  Station* st = StationAt(station);
  impl_->sampling.Changed();
  return st && st->SetInput(byte, value);
}

bool Board::RaiseAlarm(int station, int code) {
  impl_->stations.CatchUp();
  Station* st = StationAt(station);
  impl_->sampling.Changed();
  return st && st->RaiseAlarm(code);
}

bool Board::ClearAlarm(int station) {
  impl_->stations.CatchUp();
  Station* st = StationAt(station);
  impl_->sampling.Changed();
  return st && st->ClearAlarm();
}

// The cycles already due run with the old state first; only then are the stations, the driver's
// stores and the inputs cleared. The memory bytes are not cleared here, so command areas keep
// their contents.
void Board::Reset() {
  Impl& b = *impl_;
  b.stations.CatchUp();
  b.stations.Reset();
  b.ops.Reset();
  b.failNext = 0;
  std::memset(b.memory.inputs, 0, sizeof b.memory.inputs);
  b.sampling.Changed();
}

bool Board::AdvanceTime(std::uint64_t ns) {
  if (!impl_->clock.AdvanceBy(ns)) return false;
  impl_->stations.CatchUp();
  return true;
}

bool Board::StartRecording(const std::filesystem::path& path, std::uint64_t every,
                           std::string& message) {
  impl_->stations.CatchUp();
  return impl_->sampling.StartRecording(path, every, message);
}

bool Board::StopRecording(std::string& message) {
  impl_->stations.CatchUp();
  return impl_->sampling.StopRecording(message);
}

int Board::Subscribe(std::uint64_t every, std::uint32_t stations) {
  impl_->stations.CatchUp();
  return impl_->sampling.Subscribe(every, stations);
}

void Board::Unsubscribe(int id) { impl_->sampling.Unsubscribe(id); }

// Does not catch up itself, so cycles that have come due since the last call add no rows until
// something else runs them.
bool Board::TakeSamples(int id, std::vector<RecordRow>& rows, std::uint64_t& dropped) {
  return impl_->sampling.TakeRows(id, rows, dropped);
}

bool Board::Mute(int station, bool on) {
  impl_->stations.CatchUp();
  if (!StationAt(station)) return false;  // (which also writes the answer still owed)
  impl_->sampling.Changed();
  impl_->stations.Mute(station, on);
  return true;
}

bool Board::FireLatch(int station) {
  impl_->stations.CatchUp();
  Station* st = StationAt(station);
  impl_->sampling.Changed();
  // Read after the catch-up, so the latch is stamped with the cycle that is current now.
  return st && st->FireLatch(impl_->stations.Cycle());
}

// Replaces the pending count instead of adding to it; 0 or a negative number cancels it.
void Board::FailNext(int n) { impl_->failNext = n > 0 ? n : 0; }

// The caller may change the station; its answer from the last boundary is written first.
Station* Board::StationAt(int station) {
  // The range test stands first so that Peek is asked only about stations 1 to 15.
  if (station < 1 || station > 15 || !impl_->stations.Peek(station)) return nullptr;
  return &impl_->stations.Current(station);
}

const std::uint8_t* Board::Memory() const {
  // All bits set: the owed answers of every station are written before the caller sees the bytes.
  impl_->stations.Publish(~0u);
  return impl_->memory.bytes.data();
}

}  // namespace kvbus
