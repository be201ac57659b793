#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "bench_common.h"
#include "mvctrl00.h"
#include "request.h"

namespace {
pid_t simPid = -1;
bool simFifteen = false;
std::string simDir;

// Floor: one request and its reply of the same sizes as a library exchange,
// over a Unix seqpacket socket pair to an echoing thread.
void BM_BareSocketPairExchange(benchmark::State& state) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  std::thread echo([fd = fds[1]] {
    char buf[4 + sizeof(DriverRequest)];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) send(fd, buf, static_cast<std::size_t>(n), 0);
  });
  char msg[4 + sizeof(DriverRequest)] = {};
  for (auto _ : state) {
    send(fds[0], msg, sizeof msg, 0);
    benchmark::DoNotOptimize(recv(fds[0], msg, sizeof msg, 0));
  }
  shutdown(fds[0], SHUT_RDWR);
  echo.join();
  close(fds[0]);
  close(fds[1]);
}
BENCHMARK(BM_BareSocketPairExchange)->UseRealTime();

}  // namespace

bool StartSimulator(bool fifteen) {
  if (simPid > 0 && simFifteen == fifteen) return true;
  StopSimulator();
  char tmpl[] = "/tmp/kvbus-bench-XXXXXX";
  simDir = mkdtemp(tmpl);
  setenv("KVBUS_DEVICE_DIR", simDir.c_str(), 1);
  simPid = fork();
  if (simPid == 0) {
    std::string state = simDir + "/state";
    std::vector<std::string> args = {"kvbus-sim", "--device-dir", simDir, "--state-dir", state};
    if (fifteen)
      for (int s = 1; s <= 15; ++s) {
        args.push_back("--station");
        args.push_back(std::to_string(s) + "=servo");
      }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(KVBUS_SIM_PATH, argv.data());
    _exit(127);
  }
  simFifteen = fifteen;
  for (int i = 0; i < 500; ++i) {
    if (std::filesystem::exists(simDir + "/kvbus1dv")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

int SimulatorPid() { return simPid; }

void StopSimulator() {
  if (simPid <= 0) return;
  kill(simPid, SIGTERM);
  waitpid(simPid, nullptr, 0);
  simPid = -1;
  std::filesystem::remove_all(simDir);
}

int OpenBoard(bool fifteen) {
  if (!StartSimulator(fifteen)) return -1;
  std::array<std::int32_t, 15> codes{};
  for (int s = 0; s < 15; ++s) codes[s] = fifteen || s < 4 ? 0x41 : (s == 4 ? 0x61 : 0);
  InitDll(1);
  return BdOpen(1, 20, 0, codes.data());
}

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  StopSimulator();
  return 0;
}
