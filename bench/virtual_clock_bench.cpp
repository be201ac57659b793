// An application of four moves, from InitDll to BdClose, against kvbus-sim on
// its virtual clock (--virtual-clock 1ms) and against the same simulator on
// the wall clock, alternately in one run: the ratio wall / virtual is how
// much faster a test of the application runs on the virtual clock. Two
// applications: one waits for each move with MvWaitMotionDone, the other with
// the library's exported waits only (RdyWait between reads of the status
// word). Both simulators are started once, each in a device directory of its
// own; the shipped shared library talks to each in turn.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "mvctrl00.h"
#include "mvctrl00_codes.h"
#include "mvctrl00_wait.h"
#include "sim_process.h"

namespace {

constexpr int kAxis = 1;
constexpr std::int32_t kSpeed = 50000;
constexpr std::array<std::int32_t, 4> kTargets = {40000, -40000, 40000, 0};

struct Rig {
  explicit Rig(bool virtualClock) : dir(virtualClock ? "bench-virtual" : "bench-wall"), sim(dir, {"1=servo"}) {
    if (virtualClock) sim.extraArgs = {"--virtual-clock", "1ms"};
    started = sim.Start();
  }
  kvbus_test::DeviceDir dir;
  kvbus_test::Sim sim;
  bool started = false;
};

std::array<std::unique_ptr<Rig>, 2>& Rigs() {
  static std::array<std::unique_ptr<Rig>, 2> rigs;
  if (!rigs[0]) {
    rigs[0] = std::make_unique<Rig>(false);
    rigs[1] = std::make_unique<Rig>(true);
  }
  return rigs;
}

// Until the axis has taken the last command and stands at its target, with
// the library's exported waits as the pause between two looks.
int WaitWithLibraryWaits() {
  constexpr std::int16_t kDone = MV_BIT(MV_ST_READY) | MV_BIT(MV_ST_POSITIONED);
  for (int look = 0; look < 100000; ++look) {
    if (int r = RdyWait(kAxis)) return r;
    std::int16_t word = 0;
    if (int r = StdtStGet(kAxis, &word)) return r;
    if ((word & kDone) == kDone) return 0;
  }
  return MV_WAIT_TIMEOUT;
}

// The application; false when a call failed or an axis missed its target.
bool FourMoves(bool libraryWaitsOnly) {
  std::int32_t codes[15] = {0x41};
  std::int32_t high = 0, width = 0;
  if (InitDll(1) != 0 || BdOpen(1, 20, 0, codes) != 0 || codes[0] != 0x41 ||
      McodePut(kAxis, MV_MON_FEEDBACK_POSITION, MV_MON_FEEDBACK_SPEED) != 0 || SvOn(kAxis) != 0 ||
      PrmGet(kAxis, MV_PRM_POSITIONED_WIDTH, &high, &width) != 0)
    return false;
  bool ok = true;
  for (const std::int32_t target : kTargets) {
    std::int32_t position = 0;
    ok = ok && AxNc(kAxis, target, kSpeed) == 0 &&
         (libraryWaitsOnly ? WaitWithLibraryWaits() : MvWaitMotionDone(kAxis, 60000)) == 0 &&
         MonGet(kAxis, MV_MON_FEEDBACK_POSITION, &position) == 0 && std::abs(position - target) <= width;
  }
  ok = SvOff(kAxis) == 0 && ok;
  return BdClose(1) == 0 && ok;
}

// Seconds the application took against the rig's simulator, or -1.
double Run(Rig& rig, bool libraryWaitsOnly) {
  setenv("KVBUS_DEVICE_DIR", rig.dir.c_str(), 1);
  const auto start = std::chrono::steady_clock::now();
  const bool ok = FourMoves(libraryWaitsOnly);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return ok ? took.count() : -1;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// range(0): 0 waits with MvWaitMotionDone, 1 with the library's exported waits only.
void BM_FourMovesVirtualAgainstWall(benchmark::State& state) {
  const bool libraryWaitsOnly = state.range(0) == 1;
  auto& rigs = Rigs();
  if (!rigs[0]->started || !rigs[1]->started) {
    state.SkipWithError("kvbus-sim did not start");
    return;
  }
  std::vector<double> walls, virtuals, ratios;
  for (auto _ : state) {
    const double wall = Run(*rigs[0], libraryWaitsOnly);
    const double virt = Run(*rigs[1], libraryWaitsOnly);
    if (wall < 0 || virt < 0) {
      state.SkipWithError(wall < 0 ? "the application failed on the wall clock"
                                   : "the application failed on the virtual clock");
      return;
    }
    state.SetIterationTime(virt);
    walls.push_back(wall);
    virtuals.push_back(virt);
    ratios.push_back(wall / virt);
  }
  state.counters["wall_s"] = Median(walls);
  state.counters["virtual_s"] = Median(virtuals);
  state.counters["ratio"] = Median(ratios);
  state.SetLabel(libraryWaitsOnly ? "RdyWait + StdtStGet" : "AxNc + MvWaitMotionDone");
}
BENCHMARK(BM_FourMovesVirtualAgainstWall)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
