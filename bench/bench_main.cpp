/*
 * Runs the benchmark program and holds what its benchmarks share: simulators started on demand,
 * process memory and CPU readings, and the echo peer used as a floor. OpenBoard starts a rig's
 * simulator if needed, closes the board that is open and opens the new one, with openRig
 * remembering which it is. The simulators, the device directory and openRig are plain globals
 * without a lock, so rigs are switched from one thread. main calls StopSimulators after the last
 * benchmark.
 */
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "mvctrl00.h"
#include "sim_process.h"

namespace {

namespace fs = std::filesystem;

// By rig; started on first use.
std::array<std::unique_ptr<kvbus_test::Sim>, 4> simulators;
std::string deviceDir;
Rig openRig{};  // none while 0

const std::string& DeviceDir() {
  if (deviceDir.empty()) {
    char tmpl[] = "/tmp/kvbus-bench-XXXXXX";
    deviceDir = mkdtemp(tmpl);
    setenv("KVBUS_DEVICE_DIR", deviceDir.c_str(), 1);
  }
  return deviceDir;
}

// kMill is 3 as an enum value but board type 1, so the cast only serves the other two.
int BoardType(Rig rig) { return rig == Rig::kMill ? 1 : static_cast<int>(rig); }
std::string RigDeviceDir(Rig rig) { return rig == Rig::kMill ? DeviceDir() + "/mill" : DeviceDir(); }

// The station kind of station s (1..15): "servo", "io" or "".
std::string Kind(Rig rig, int s) {
  switch (rig) {
    case Rig::kFifteenServo: return "servo";
    case Rig::kMill: return s <= 6 ? "servo" : s == 7 ? "io" : "";
    case Rig::kDefault: break;
  }
  return s <= 4 ? "servo" : s == 5 ? "io" : "";
}

// A rig that already has a simulator returns at once, so switching back to it starts nothing.
bool StartSimulator(Rig rig) {
  std::unique_ptr<kvbus_test::Sim>& sim = simulators[static_cast<std::size_t>(rig)];
  if (sim) return true;
  std::vector<std::string> stations;
  // kMill gives "1=servo" to "6=servo" and "7=io", while kDefault passes an empty list.
  if (rig != Rig::kDefault)
    for (int s = 1; s <= 15; ++s)
      if (!Kind(rig, s).empty()) stations.push_back(std::to_string(s) + "=" + Kind(rig, s));
  // Its standard output goes to /dev/null: its greeting would land in the
  // middle of the benchmark's table.
  sim = std::make_unique<kvbus_test::Sim>(RigDeviceDir(rig), std::move(stations), BoardType(rig),
                                          SimulatorStateDir(rig));
  return sim->Start();
}

}  // namespace

std::string SimulatorStateDir(Rig rig) {
  return DeviceDir() + "/state" + std::to_string(static_cast<int>(rig));
}

pid_t SimulatorPid(Rig rig) {
  const auto& sim = simulators[static_cast<std::size_t>(rig)];
  return sim ? sim->Pid() : -1;
}

int OpenBoard(Rig rig) {
  if (openRig == rig) return 0;
  if (!StartSimulator(rig)) return -1;
  if (openRig != Rig{}) BdClose(1);
  // Cleared before the open, so a failed attempt leaves no rig marked open and the next call tries
  // again.
  openRig = Rig{};
  std::array<std::int32_t, 15> codes{};
  for (int s = 1; s <= 15; ++s)
    codes[static_cast<std::size_t>(s - 1)] = Kind(rig, s) == "servo" ? 0x41 : Kind(rig, s) == "io" ? 0x61 : 0;
  InitDll(BoardType(rig));
  setenv("KVBUS_DEVICE_DIR", RigDeviceDir(rig).c_str(), 1);
  // BdOpen gets a writable array, so a copy is kept: the open counts only if the codes come back
  // unchanged. For kMill that is six 0x41, one 0x61 and eight zeros.
  const std::array<std::int32_t, 15> wanted = codes;
  if (BdOpen(1, 20, 0, codes.data()) != 0 || codes != wanted) return -1;
  openRig = rig;
  return 0;
}

// The board is closed while its simulator still runs, and the directory goes only after every
// simulator has stopped.
void StopSimulators() {
  if (openRig != Rig{}) BdClose(1);
  openRig = Rig{};
  for (auto& sim : simulators) {
    if (sim) sim->Stop();
    sim.reset();
  }
  if (!deviceDir.empty()) fs::remove_all(deviceDir);
}

long RssKiB(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long kib = 0;
  while (f >> key)
    if (key == "VmRSS:") {
      f >> kib;
      break;
    }
  return kib;
}

long long CpuNs(pid_t pid, pid_t tid) {
  auto read = [](const std::string& path) {
    std::ifstream f(path);
    long long ns = -1;
    f >> ns;
    // A failed extraction may store 0 in ns, so the stream's state decides, not the value.
    return f ? ns : -1;
  };
  const std::string proc = "/proc/" + std::to_string(pid);
  if (tid) return read(proc + "/task/" + std::to_string(tid) + "/schedstat");
  // A process's own schedstat is its main thread's: kvbus-sim serves each
  // client on a thread of its own, so every thread is counted.
  long long total = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(proc + "/task", ec)) {
    const long long ns = read(task.path() / "schedstat");
    // A thread that ends between the listing and this read gives -1 and is left out of the sum.
    if (ns >= 0) total += ns;
  }
  return ec ? -1 : total;
}

void ReportPeerCpu(benchmark::State& state, long long before, long long after) {
  // An unreadable reading leaves the counter out instead of reporting a false figure.
  if (before < 0 || after < 0 || state.iterations() == 0) return;
  state.counters["peer_cpu_us"] =
      static_cast<double>(after - before) / 1e3 / static_cast<double>(state.iterations());
}

// --- floors ---------------------------------------------------------------------

namespace {

void EchoLoop(int fd) {
  char buf[kMessageBytes];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
    if (send(fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
}

}  // namespace

EchoPeer::EchoPeer(Kind kind) {
  int fds[2];
  // SEQPACKET keeps message boundaries, so one recv takes one whole message and no loop has to
  // gather pieces.
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return;
  fd_ = fds[0];
  peerFd_ = fds[1];
  if (kind == Kind::kThread) {
    thread_ = std::thread([this] {
      tid_ = gettid();
      EchoLoop(peerFd_);
    });
    while (tid_ == 0) std::this_thread::yield();
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    close(fd_);
    EchoLoop(peerFd_);
    // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
    // otherwise run or be flushed twice.
    _exit(0);
  }
  // With the parent's copy closed, the death of the child ends the parent's recv instead of
  // leaving it waiting.
  close(peerFd_);
  peerFd_ = -1;
  if (pid_ < 0) {
    close(fd_);
    fd_ = -1;
  }
}

EchoPeer::~EchoPeer() {
  // Shutdown makes the peer's recv return 0 and ends EchoLoop. It must precede the join and
  // waitpid, which would otherwise block, and the descriptors close only once the peer is done
  // with them.
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
  if (fd_ >= 0) close(fd_);
  if (peerFd_ >= 0) close(peerFd_);
}

long long EchoPeer::PeerCpuNs() const {
  // The thread case needs a nonzero tid_, since 0 would count the whole process; the constructor
  // waits for it.
  return pid_ > 0 ? CpuNs(pid_) : CpuNs(getpid(), tid_);
}

bool EchoPeer::Exchange() {
  return send(fd_, message_, sizeof message_, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof message_) &&
         recv(fd_, message_, sizeof message_, 0) == static_cast<ssize_t>(sizeof message_);
}

namespace {

// The floor of the goals: a request and its reply of a library exchange's size
// over a Unix seqpacket socket pair to an echoing thread.
void BM_BareExchange(benchmark::State& state) {
  EchoPeer peer(EchoPeer::Kind::kThread);
  if (!peer.Ok()) return state.SkipWithError("socketpair");
  const long long before = peer.PeerCpuNs();
  for (auto _ : state)
    if (!peer.Exchange()) return state.SkipWithError("echo failed");
  ReportPeerCpu(state, before, peer.PeerCpuNs());
}
// Real time is used because the caller sleeps in recv while the peer works, which its own CPU time
// would miss.
BENCHMARK(BM_BareExchange)->UseRealTime();

// The same against an echoing process: what crossing to a second process
// costs, as every exchange with kvbus-sim does.
void BM_BareExchangeProcess(benchmark::State& state) {
  EchoPeer peer(EchoPeer::Kind::kProcess);
  if (!peer.Ok()) return state.SkipWithError("socketpair");
  const long long before = peer.PeerCpuNs();
  for (auto _ : state)
    if (!peer.Exchange()) return state.SkipWithError("echo failed");
  ReportPeerCpu(state, before, peer.PeerCpuNs());
}
BENCHMARK(BM_BareExchangeProcess)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  StopSimulators();
  return 0;
}
