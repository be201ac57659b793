// The panel's monitor tick, offscreen, against the recording stand-in library:
// every read succeeding, and every read failing so that the status line counts
// the failures on each tick. The failing run measures the succeeding tick in
// the same process first and reports its own time as a ratio to it.
#include "binding.h"
#include "widgets.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Script = void (*)(const char*, int32_t, int32_t, int32_t, int32_t);

constexpr const char* kReads[] = {"AlmGet", "MonGet", "StdtGet", "IpNumGet"};

// The stand-in as the panel's binding loads it: the same path gives the same copy.
struct Standin {
  void* handle = dlopen(STANDIN_PATH, RTLD_NOW | RTLD_LOCAL);
  void reset() const { reinterpret_cast<void (*)()>(dlsym(handle, "StandinReset"))(); }
  void failReads() const {
    auto script = reinterpret_cast<Script>(dlsym(handle, "StandinScript"));
    for (const char* read : kReads) script(read, -5, 0, 0, 0);  // board not open, every call
  }
  ~Standin() { dlclose(handle); }
};

struct Rig {
  Standin standin;
  panel::Binding binding{STANDIN_PATH};
  panel::MainWindow window{binding};
  Rig() {
    standin.reset();
    window.show();
    for (const char* name : {"Check7", "Check1"})
      QTest::mouseClick(dynamic_cast<QPushButton*>(window.control(name)), Qt::LeftButton);
    window.setTimerRunning(false);  // ticks are driven here
  }
  // One tick and the repaint of what it wrote.
  void tick() {
    window.panel().tick();
    QApplication::processEvents();
  }
};

double medianTickSeconds(Rig& rig, int ticks) {
  std::vector<double> t;
  for (int i = 0; i < ticks; ++i) {
    const auto t0 = Clock::now();
    rig.tick();
    t.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  std::nth_element(t.begin(), t.begin() + ticks / 2, t.end());
  return t[static_cast<std::size_t>(ticks / 2)];
}

void BM_PanelTick(benchmark::State& state) {
  const bool failing = state.range(0) != 0;
  Rig rig;
  double floor = 0;
  if (failing) {
    floor = medianTickSeconds(rig, 500);
    rig.standin.failReads();
    for (int i = 0; i < 20; ++i) rig.tick();  // the status line is up and counting
  }
  std::vector<double> t;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    rig.tick();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(s);
    t.push_back(s);
  }
  if (failing && !t.empty()) {
    std::nth_element(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(t.size() / 2), t.end());
    state.counters["succeeding_us"] = floor * 1e6;
    state.counters["ratio_to_succeeding"] = t[t.size() / 2] / floor;
    state.counters["status_lines"] =
        static_cast<double>(rig.window.statusLine()->text().count(u'\n') + 1);
  }
  rig.standin.reset();
}
BENCHMARK(BM_PanelTick)->ArgName("failing_reads")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
