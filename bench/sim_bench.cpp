// The simulator's lazy catch-up: simulated station-cycles per second.
#include <cstring>

#include "bench_common.h"
#include "board.h"

namespace {

void Write(kvbus::Board& board, kvbus::ManualClock& clock, int station,
           std::initializer_list<std::uint8_t> frame) {
  DriverRequest list{};
  list.entryCount = 1;
  TransferEntry& e = list.entry[0];
  e.enable = 1;
  e.op = kOpWrite;
  e.length = 16;
  e.address = kCommandArea(station);
  std::copy(frame.begin(), frame.end(), e.data);
  board.Execute(kIoctlRequest, list);
  clock.AdvanceMs(5);
  board.CatchUp();
}

// 15 servo axes feeding at once, caught up in spans of `range(0)` cycles.
void BM_SimCatchUp15MovingAxes(benchmark::State& state) {
  kvbus::ManualClock clock;
  kvbus::BoardOptions options;
  for (int s = 1; s <= 15; ++s) options.kinds[static_cast<std::size_t>(s)] = "servo";
  kvbus::Board board(clock, options);
  for (int s = 1; s <= 15; ++s) {
    Write(board, clock, s, {0x03, 0x0E, 0, 0, 0, 0x10, 0x02, 0x02});
    Write(board, clock, s, {0x03, 0x31, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x81});
    Write(board, clock, s, {0x03, 0x36, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x42, 0x0F, 0x00, 0x81});
  }
  const auto cycles = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    clock.Advance(cycles * 2000000);  // 2 ms cycles
    board.CatchUp();
  }
  state.counters["station_cycles_per_s"] = benchmark::Counter(
      static_cast<double>(15 * cycles), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["speed"] = board.Status()["stations"][0]["speed"].get<double>();
}
BENCHMARK(BM_SimCatchUp15MovingAxes)->Arg(1)->Arg(1000)->Arg(3600000);

}  // namespace
