// The library against a running kvbus-sim, beside the floors of the same run.
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <string>
#include <thread>

#include "bench_common.h"
#include "builders.h"
#include "channel.h"
#include "mvctrl00.h"

namespace {

bool Ready(benchmark::State& state, bool fifteen = false) {
  if (OpenBoard(fifteen) != 0) {
    state.SkipWithError("kvbus-sim did not open");
    return false;
  }
  return true;
}

// One library exchange: a one-entry read of a response area through SendRequest.
void BM_LibraryExchange(benchmark::State& state) {
  if (!Ready(state)) return;
  DriverRequest list;
  for (auto _ : state) {
    SetEntry(&list, 0, kOpRead, kResponseArea(1), kRowEmpty, kStationFrame);
    benchmark::DoNotOptimize(SendRequest(&list));
  }
}
BENCHMARK(BM_LibraryExchange)->UseRealTime();

// Floor of a command with a ready wait: one 1 ms sleep and two bare exchanges.
void BM_FloorSleepAndTwoExchanges(benchmark::State& state) {
  int fds[2];
  socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds);
  std::thread echo([fd = fds[1]] {
    char buf[4 + sizeof(DriverRequest)];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) send(fd, buf, static_cast<std::size_t>(n), 0);
  });
  char msg[4 + sizeof(DriverRequest)] = {};
  for (auto _ : state) {
    ChannelSleep(1);
    for (int i = 0; i < 2; ++i) {
      send(fds[0], msg, sizeof msg, 0);
      benchmark::DoNotOptimize(recv(fds[0], msg, sizeof msg, 0));
    }
  }
  shutdown(fds[0], SHUT_RDWR);
  echo.join();
  close(fds[0]);
  close(fds[1]);
}
BENCHMARK(BM_FloorSleepAndTwoExchanges)->UseRealTime();

void BM_AxNc(benchmark::State& state) {
  if (!Ready(state) || SvOn(1) != 0) return state.SkipWithError("servo on failed");
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(AxNc(1, (++i & 1) ? 100 : 0, 1000000));
  AxDown(1);
  SvOff(1);
}
BENCHMARK(BM_AxNc)->UseRealTime();

void BM_SvOnAll15(benchmark::State& state) {
  if (!Ready(state, true)) return;
  for (auto _ : state) {
    benchmark::DoNotOptimize(SvOn(-1));
    state.PauseTiming();
    SvOff(-1);
    state.ResumeTiming();
  }
  state.counters["per_axis_ms"] =
      benchmark::Counter(15.0 * 1000.0, benchmark::Counter::kIsIterationInvariantRate |
                                            benchmark::Counter::kInvert);
}
BENCHMARK(BM_SvOnAll15)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The last answer (SV_ON) already carries monitors: one read, no SMON.
void BM_MonGet(benchmark::State& state) {
  if (!Ready(state) || SvOn(1) != 0) return state.SkipWithError("servo on failed");
  std::int32_t v = 0;
  for (auto _ : state) benchmark::DoNotOptimize(MonGet(1, 8, &v));
  SvOff(1);
}
BENCHMARK(BM_MonGet)->UseRealTime();

void BM_D16in(benchmark::State& state) {
  if (!Ready(state)) return;
  std::int16_t v = 0;
  for (auto _ : state) benchmark::DoNotOptimize(D16in(5, 1, 0, 0, &v));
}
BENCHMARK(BM_D16in)->UseRealTime();

void BM_IpdtSet15(benchmark::State& state) {
  if (!Ready(state, true)) return;
  std::array<std::int32_t, 15> bits{}, positions{};
  for (int s = 0; s < 15; ++s) bits[s] = 1 << s;
  IpNumMax(1000000);
  IpdtClr(0, 0x7FFF);
  int n = 0;
  for (auto _ : state) {
    positions.fill(++n);
    benchmark::DoNotOptimize(IpdtSet(bits.data(), positions.data()));
    if (n % 100000 == 0) IpdtClr(0, 0x7FFF);
  }
  IpdtClr(0, 0x7FFF);
  state.counters["points_per_s"] = benchmark::Counter(15, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_IpdtSet15)->UseRealTime();

long SimulatorRssKiB() {
  std::ifstream f("/proc/" + std::to_string(SimulatorPid()) + "/status");
  std::string key;
  long kib = 0;
  while (f >> key) {
    if (key == "VmRSS:") {
      f >> kib;
      break;
    }
  }
  return kib;
}

// Memory of the simulator with 100000 points queued for each of 15 axes.
void BM_SimulatorMemoryFullStore(benchmark::State& state) {
  if (!Ready(state, true)) return;
  std::array<std::int32_t, 15> bits{}, positions{};
  for (int s = 0; s < 15; ++s) bits[s] = 1 << s;
  IpNumMax(100000);
  IpdtClr(0, 0x7FFF);
  long before = SimulatorRssKiB();
  for (auto _ : state) {
    for (int i = 0; i < 100000; ++i) {
      positions.fill(i);
      if (IpdtSet(bits.data(), positions.data()) != 0) return state.SkipWithError("store refused");
    }
  }
  std::int32_t count = 0;
  IpNumGet(&count);
  state.counters["queued"] = count;
  state.counters["rss_MiB"] = static_cast<double>(SimulatorRssKiB()) / 1024.0;
  state.counters["growth_MiB"] = static_cast<double>(SimulatorRssKiB() - before) / 1024.0;
  IpdtClr(0, 0x7FFF);
}
BENCHMARK(BM_SimulatorMemoryFullStore)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
