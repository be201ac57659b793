// Shared by the benchmarks: the kvbus-sim processes the library talks to, and
// the floors every exchange is measured against.
#pragma once
#include <benchmark/benchmark.h>
#include <sys/types.h>

#include <cstddef>
#include <atomic>
#include <string>
#include <thread>

#include <kvbus/wire.h>

using namespace kvbus::wire;  // NOLINT(google-build-using-namespace)

// One exchange as it travels: the u32 head and the list.
inline constexpr std::size_t kMessageBytes = 4 + sizeof(DriverRequest);

// Two simulators serve the run from one device directory, one per board type,
// so that switching between them costs a BdOpen and no restart:
//   board type 1: servo axes 1..4 and an I/O station at 5 (the defaults);
//   board type 2: servo axes 1..15.
enum class Rig { kDefault = 1, kFifteenServo = 2 };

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
