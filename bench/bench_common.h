// Shared by the benchmarks: the kvbus-sim processes the library talks to, and
// the floors every exchange is measured against.
#pragma once
#include <benchmark/benchmark.h>
#include <kvbus/wire.h>
#include <sys/types.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

// One exchange as it travels: the u32 head and the list.
inline constexpr std::size_t kMessageBytes = 4 + sizeof(kvbus::wire::DriverRequest);

// Two simulators serve the run from one device directory, one per board type,
// so that switching between them costs a BdOpen and no restart:
//   board type 1: servo axes 1..4 and an I/O station at 5 (the defaults);
//   board type 2: servo axes 1..15;
//   a mill's bus, board type 1 in a device directory of its own: servo axes
//   1..6 and an I/O station at 7.
enum class Rig { kDefault = 1, kFifteenServo = 2, kMill = 3 };

// Opens the board of the rig (starting its simulator on first use) unless it
// is the one already open; 0 on success.
int OpenBoard(Rig rig);
// The simulator's pid, or -1 when it is not running.
pid_t SimulatorPid(Rig rig);
// The state directory of its servo axes.
std::string SimulatorStateDir(Rig rig);
void StopSimulators();

// VmRSS of a process in KiB, 0 when unreadable.
long RssKiB(pid_t pid);
// CPU time a process (or, with a tid, one thread) has run so far, in ns, from
// /proc/.../schedstat; -1 when unreadable.
long long CpuNs(pid_t pid, pid_t tid = 0);
// Sets "peer_cpu_us": the peer's CPU time per iteration between two CpuNs readings.
void ReportPeerCpu(benchmark::State& state, long long before, long long after);

// A bare request/reply peer: one socket pair and an echo loop in a thread of
// this process or in a process of its own. Exchange() sends kMessageBytes and
// waits for the echo, with nothing else around it.
class EchoPeer {
 public:
  enum class Kind { kThread, kProcess };
  explicit EchoPeer(Kind kind);
  ~EchoPeer();
  EchoPeer(const EchoPeer&) = delete;
  EchoPeer& operator=(const EchoPeer&) = delete;

  bool Ok() const { return fd_ >= 0; }
  bool Exchange();
  // CPU time the echoing side has run so far (CpuNs).
  long long PeerCpuNs() const;

 private:
  int fd_ = -1;
  int peerFd_ = -1;
  pid_t pid_ = -1;
  std::atomic<pid_t> tid_{0};
  std::thread thread_;
  char message_[kMessageBytes] = {};
};

// A figure against its floor in one benchmark: blocks of kPairBlock calls
// alternate with blocks of as many bare exchanges with an echo process, so
// both see the same moments of a shared, noisy machine (whole benchmarks run
// seconds apart do not). `call` makes one call and returns false after it has
// skipped the benchmark with its error; `between` runs untimed after each
// block of calls. The time reported is the calls' alone; the counters:
//   ratio          median over the block pairs of calls / bare exchanges
//   floor_us       a bare exchange with the echo process
//   caller_cpu_us  the calling thread's CPU per call
inline constexpr int kPairBlock = 500;

inline double Seconds(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

template <typename Call, typename Between>
void RunPaired(benchmark::State& state, Call call, Between between) {
  EchoPeer echo(EchoPeer::Kind::kProcess);
  if (!echo.Ok()) return state.SkipWithError("socketpair");
  std::vector<double> ratios;
  double floorSeconds = 0, callerCpu = 0;
  bool floorFirst = true;
  while (state.KeepRunningBatch(kPairBlock)) {
    double floor = 0, calls = 0;
    // Which side goes first changes every pair: neither one always finds the
    // caches as the other left them.
    for (int side = 0; side < 2; ++side) {
      const bool isFloor = (side == 0) == floorFirst;
      const double t0 = Seconds(CLOCK_MONOTONIC), c0 = Seconds(CLOCK_THREAD_CPUTIME_ID);
      for (int i = 0; i < kPairBlock; ++i)
        if (isFloor ? !echo.Exchange() : !call()) {
          if (isFloor) state.SkipWithError("echo failed");
          return;
        }
      const double t1 = Seconds(CLOCK_MONOTONIC);
      (isFloor ? floor : calls) = t1 - t0;
      if (!isFloor) callerCpu += Seconds(CLOCK_THREAD_CPUTIME_ID) - c0;
    }
    floorFirst = !floorFirst;
    state.SetIterationTime(calls);
    ratios.push_back(calls / floor);
    floorSeconds += floor;
    between();
  }
  const double n = static_cast<double>(state.iterations());
  const auto middle = ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2);
  std::nth_element(ratios.begin(), middle, ratios.end());
  state.counters["ratio"] = *middle;
  state.counters["floor_us"] = floorSeconds / n * 1e6;
  state.counters["caller_cpu_us"] = callerCpu / n * 1e6;
}

template <typename Call>
void RunPaired(benchmark::State& state, Call call) {
  RunPaired(state, call, [] {});
}
