// The library against running kvbus-sim processes, beside the floors of the
// same run (bench_main.cpp). Every call's status is checked: a benchmark of
// failing calls would time the wrong thing.
#include <array>
#include <string>

#include "bench_common.h"
#include "builders.h"
#include "channel.h"
#include "mvctrl00.h"
#include "mvctrl00_cycle.h"

using namespace kvbus::wire;

namespace {

bool Ready(benchmark::State& state, Rig rig) {
  if (OpenBoard(rig) != 0) {
    state.SkipWithError("kvbus-sim did not open");
    return false;
  }
  return true;
}

bool Failed(benchmark::State& state, int status, const char* what) {
  if (status == 0) return false;
  state.SkipWithError((std::string(what) + " returned " + std::to_string(status)).c_str());
  return true;
}

// The calls the exchange goals are about, each paired with its floor
// (RunPaired). The simulator's CPU is read around the whole benchmark: it is
// idle while the echo process answers.

// One library exchange: a one-entry read of a response area through SendRequest.
void BM_LibraryExchange(benchmark::State& state) {
  if (!Ready(state, Rig::kDefault)) return;
  DriverRequest list;
  const long long before = CpuNs(SimulatorPid(Rig::kDefault));
  RunPaired(state, [&] {
    SetEntry(&list, 0, kOpRead, kResponseArea(1), kRowEmpty, kStationFrame);
    return !Failed(state, SendRequest(&list), "SendRequest");
  });
  ReportPeerCpu(state, before, CpuNs(SimulatorPid(Rig::kDefault)));
}
BENCHMARK(BM_LibraryExchange)->UseManualTime();

void BM_D16in(benchmark::State& state) {
  if (!Ready(state, Rig::kDefault)) return;
  std::int16_t v = 0;
  const long long before = CpuNs(SimulatorPid(Rig::kDefault));
  RunPaired(state, [&] { return !Failed(state, D16in(5, 1, 0, 0, &v), "D16in"); });
  ReportPeerCpu(state, before, CpuNs(SimulatorPid(Rig::kDefault)));
}
BENCHMARK(BM_D16in)->UseManualTime();

void BM_AlmGet(benchmark::State& state) {
  if (!Ready(state, Rig::kDefault)) return;
  std::uint8_t code = 0;
  RunPaired(state, [&] { return !Failed(state, AlmGet(1, &code), "AlmGet"); });
}
BENCHMARK(BM_AlmGet)->UseManualTime();

// The last answer (SV_ON) already carries monitors: one read, no SMON.
void BM_MonGet(benchmark::State& state) {
  if (!Ready(state, Rig::kDefault) || Failed(state, SvOn(1), "SvOn")) return;
  std::int32_t v = 0;
  RunPaired(state, [&] { return !Failed(state, MonGet(1, 8, &v), "MonGet"); });
}
BENCHMARK(BM_MonGet)->UseManualTime();

// Floor of a command with a ready wait: one 1 ms sleep and two bare exchanges.
void BM_FloorSleepAndTwoExchanges(benchmark::State& state) {
  EchoPeer peer(EchoPeer::Kind::kThread);
  if (!peer.Ok()) return state.SkipWithError("socketpair");
  for (auto _ : state) {
    ChannelSleep(1);
    if (!peer.Exchange() || !peer.Exchange()) return state.SkipWithError("echo failed");
  }
}
BENCHMARK(BM_FloorSleepAndTwoExchanges)->UseRealTime();

// A positioning on an axis that is ready: before each timed call the station
// reports command ready again, so the ready wait's first read passes.
void BM_AxNc(benchmark::State& state) {
  if (!Ready(state, Rig::kDefault) || Failed(state, SvOn(1), "SvOn")) return;
  int i = 0;
  for (auto _ : state) {
    if (Failed(state, AxNc(1, (++i & 1) ? 100 : 0, 1000000), "AxNc")) return;
    state.PauseTiming();
    const int ready = RdyWait(1);
    state.ResumeTiming();
    if (Failed(state, ready, "RdyWait")) return;
  }
}
BENCHMARK(BM_AxNc)->UseRealTime();

// Servo on for all 15 axes: a ready wait per axis, one list, a confirmation per axis.
void BM_SvOnAll15(benchmark::State& state) {
  if (!Ready(state, Rig::kFifteenServo)) return;
  for (auto _ : state) {
    if (Failed(state, SvOn(-1), "SvOn(-1)")) return;
    state.PauseTiming();
    const int off = SvOff(-1);
    state.ResumeTiming();
    if (Failed(state, off, "SvOff(-1)")) return;
  }
  // Seconds per axis: the inverse of axes per second.
  state.counters["s_per_axis"] = benchmark::Counter(
      15, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SvOnAll15)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

// One point for each of 15 axes per call, one exchange each; the queues are
// emptied between blocks once they hold 100000 points.
void BM_IpdtSet15(benchmark::State& state) {
  if (!Ready(state, Rig::kFifteenServo)) return;
  std::array<std::int32_t, 15> bits{}, positions{};
  bits.fill(1);
  if (Failed(state, IpNumMax(1000000), "IpNumMax") || Failed(state, IpdtClr(0, 0x7FFF), "IpdtClr"))
    return;
  int n = 0;
  const long long before = CpuNs(SimulatorPid(Rig::kFifteenServo));
  RunPaired(
      state,
      [&] {
        positions.fill(++n);
        return !Failed(state, IpdtSet(bits.data(), positions.data()), "IpdtSet");
      },
      [&] {
        if (n >= 100000) {
          IpdtClr(0, 0x7FFF);
          n = 0;
        }
      });
  ReportPeerCpu(state, before, CpuNs(SimulatorPid(Rig::kFifteenServo)));
  IpdtClr(0, 0x7FFF);
  state.counters["points_per_s"] =
      benchmark::Counter(15, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_IpdtSet15)->UseManualTime();

// One servo period of a mill's bus (servo axes 1..6, I/O station 7): every
// station's state, each axis's feedback and queue, the next point of each
// axis and the outputs. Both against one raw exchange (RunPaired): with the
// cycle calls, and with the single calls a controller would make without
// them (StdtStGet and MonGet per axis, IpNumGet, IpdtSet, D32in, D32out:
// 2N + 4 exchanges). The queues are emptied before they fill.
constexpr std::int32_t kMillServos = 0x3F, kMillIo = 0x40;

bool MillReady(benchmark::State& state) {
  return Ready(state, Rig::kMill) && !Failed(state, SvOn(-1), "SvOn(-1)") &&
         !Failed(state, IpNumMax(1000000), "IpNumMax") && !Failed(state, IpdtClr(0, kMillServos), "IpdtClr");
}

void BM_CyclePeriodMill(benchmark::State& state) {
  if (!MillReady(state)) return;
  std::array<std::int32_t, 15> positions{}, outputs{};
  MvStationRead reads[15];
  std::int32_t queued = 0, n = 0;
  RunPaired(
      state,
      [&] {
        if (Failed(state, MvCycleRead(kMillServos | kMillIo, reads, &queued), "MvCycleRead")) return false;
        positions.fill(++n);
        outputs[6] = n & 1;
        return !Failed(state, MvCycleWrite(kMillServos, positions.data(), 0, kMillIo, outputs.data()),
                       "MvCycleWrite");
      },
      [&] {
        if (n >= 100000) {
          IpdtClr(0, kMillServos);
          n = 0;
        }
      });
  IpdtClr(0, kMillServos);
  state.counters["exchanges"] = 2;
}
BENCHMARK(BM_CyclePeriodMill)->UseManualTime();

void BM_CyclePeriodMillPerCall(benchmark::State& state) {
  if (!MillReady(state)) return;
  std::array<std::int32_t, 15> bits{}, positions{};
  for (int s = 1; s <= 6; ++s) bits[static_cast<std::size_t>(s - 1)] = 1 << (s - 1);
  std::int32_t n = 0;
  RunPaired(
      state,
      [&] {
        std::int16_t word = 0;
        std::int32_t value = 0, count = 0;
        for (int s = 1; s <= 6; ++s)
          if (Failed(state, StdtStGet(s, &word), "StdtStGet") || Failed(state, MonGet(s, 1, &value), "MonGet"))
            return false;
        if (Failed(state, IpNumGet(&count), "IpNumGet") || Failed(state, D32in(7, 1, 0, 0, &value), "D32in"))
          return false;
        positions.fill(++n);
        return !Failed(state, IpdtSet(bits.data(), positions.data()), "IpdtSet") &&
               !Failed(state, D32out(7, 1, n & 1, 0, 0), "D32out");
      },
      [&] {
        if (n >= 100000) {
          IpdtClr(0, kMillServos);
          n = 0;
        }
      });
  IpdtClr(0, kMillServos);
  state.counters["exchanges"] = 2 * 6 + 4;
}
BENCHMARK(BM_CyclePeriodMillPerCall)->UseManualTime();

// The simulator's memory with 100000 points queued for each of 15 axes.
void BM_SimulatorMemoryFullStore(benchmark::State& state) {
  if (!Ready(state, Rig::kFifteenServo)) return;
  const pid_t sim = SimulatorPid(Rig::kFifteenServo);
  std::array<std::int32_t, 15> bits{}, positions{};
  bits.fill(1);
  if (Failed(state, IpNumMax(100000), "IpNumMax") || Failed(state, IpdtClr(0, 0x7FFF), "IpdtClr"))
    return;
  const long before = RssKiB(sim);
  for (auto _ : state) {
    for (int i = 0; i < 100000; ++i) {
      positions.fill(i);
      if (Failed(state, IpdtSet(bits.data(), positions.data()), "IpdtSet")) return;
    }
  }
  std::int32_t count = 0;
  if (Failed(state, IpNumGet(&count), "IpNumGet")) return;
  if (count != 100000) return state.SkipWithError("the store does not hold 100000 points per axis");
  if (IpdtSet(bits.data(), positions.data()) == 0)
    return state.SkipWithError("a full store took one more point");
  const long after = RssKiB(sim);
  state.counters["queued_per_axis"] = count;
  state.counters["rss_MiB"] = static_cast<double>(after) / 1024.0;
  state.counters["growth_MiB"] = static_cast<double>(after - before) / 1024.0;
  IpdtClr(0, 0x7FFF);
}
BENCHMARK(BM_SimulatorMemoryFullStore)->Iterations(1)->Repetitions(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
