// The simulator's catch-up in-process on a hand-stepped clock: simulated
// station-cycles per CPU second with 15 moving servo axes.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "bench_common.h"
#include "board.h"

namespace {

constexpr std::uint64_t kCycleNs = 2'000'000;  // the default 2 ms cycle

class Rig {
 public:
  Rig() : board_(clock_, Options()) {
    for (int s = 1; s <= 15; ++s) {
      Frame(s, {0x03, 0x0E, 0, 0, 0, 0x10, 0x02, 0x02});  // CONNECT
      Frame(s, {0x03, 0x31, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x81});  // SV_ON
    }
  }

  // Writes a frame to the station's command area and lets the station take
  // it and answer (a few cycles).
  void Frame(int station, std::initializer_list<std::uint8_t> frame) {
    DriverRequest list = Entry(kOpWrite, kCommandArea(station), frame);
    board_.Execute(kIoctlRequest, list);
    clock_.Advance(4 * kCycleNs);
    board_.CatchUp();
  }

  // One driver op on the station's address; the entry's status.
  int DriverOp(int op, int station, std::initializer_list<std::uint8_t> frame) {
    DriverRequest list = Entry(op, 64 * station, frame);
    board_.Execute(kIoctlRequest, list);
    return list.entry[0].status;
  }

  void Step(std::uint64_t cycles) {
    clock_.Advance(cycles * kCycleNs);
    board_.CatchUp();
  }

  bool AllMoving() {
    const auto doc = board_.Status();
    for (const auto& st : doc["stations"])
      if (st["motion"] == "idle") return false;
    return true;
  }

 private:
  static kvbus::BoardOptions Options() {
    kvbus::BoardOptions options;
    for (int s = 1; s <= 15; ++s) options.kinds[static_cast<std::size_t>(s)] = "servo";
    return options;
  }
  static DriverRequest Entry(int op, int address, std::initializer_list<std::uint8_t> frame) {
    DriverRequest list{};
    list.entryCount = 1;
    TransferEntry& e = list.entry[0];
    e.enable = 1;
    e.op = op;
    e.length = 16;
    e.address = address;
    std::copy(frame.begin(), frame.end(), e.data);
    return list;
  }

  kvbus::ManualClock clock_;
  kvbus::Board board_;
};

void Report(benchmark::State& state, std::uint64_t cyclesPerIteration, bool moving) {
  // Rates divide by CPU time here (no UseRealTime): per core.
  state.counters["station_cycles_per_s"] = benchmark::Counter(
      static_cast<double>(15 * cyclesPerIteration), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["all_moving"] = moving ? 1 : 0;
}

// 15 axes feeding at 1e6 units/s, caught up in spans of range(0) cycles:
// span 1 is one cycle per exchange, the most a client can ask for.
void BM_SimCatchUpFeeding15(benchmark::State& state) {
  Rig rig;
  for (int s = 1; s <= 15; ++s)  // FEED at 1e6 units/s
    rig.Frame(s, {0x03, 0x36, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x42, 0x0F, 0x00, 0x81});
  const auto span = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) rig.Step(span);
  Report(state, span, rig.AllMoving());
}
BENCHMARK(BM_SimCatchUpFeeding15)->Arg(1)->Arg(500);

// 15 axes fed by the interpolation store: the catch-up steps cycle by cycle
// and every cycle hands each axis a frame. The store repeats a 1000-point path.
void BM_SimCatchUpInterpolating15(benchmark::State& state) {
  Rig rig;
  for (int s = 1; s <= 15; ++s)
    for (int i = 0; i < 1000; ++i) {
      const int x = i * 100;
      rig.DriverOp(kOpIpData, s,
                   {0x03, 0x34, 0, 0, 0, static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x >> 8),
                    static_cast<std::uint8_t>(x >> 16), 0, 0, 0, 0, 0, 0x81});
    }
  if (rig.DriverOp(kOpIpStartRepeat, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x7F, 0, 0}) != 0)
    return state.SkipWithError("interpolation did not start");
  const auto span = static_cast<std::uint64_t>(state.range(0));
  rig.Step(2);
  for (auto _ : state) rig.Step(span);
  Report(state, span, rig.AllMoving());
}
BENCHMARK(BM_SimCatchUpInterpolating15)->Arg(1)->Arg(500);

}  // namespace
