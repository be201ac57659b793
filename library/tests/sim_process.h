// One kvbus-sim child process, shared by the end-to-end tests and the
// benchmarks so that they all start, wait for, command and stop the simulator
// the same way instead of each keeping its own copy. Header-only: every user
// is a single-file executable that gets KVBUS_SIM_PATH as a compile definition.
#pragma once
#include <signal.h>
#include <sys/socket.h>
#include <grp.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace kvbus_test {

// A fresh directory /tmp/kvbus-<tag>-XXXXXX for a simulator's sockets, with
// the library pointed at it (KVBUS_DEVICE_DIR); removed with its contents
// when it goes. Declare it before the Sim it serves, so the simulator stops first.
class DeviceDir : public std::filesystem::path {
 public:
  explicit DeviceDir(const std::string& tag) {
    std::string name = "/tmp/kvbus-" + tag + "-XXXXXX";
    if (mkdtemp(name.data()) == nullptr)
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + name);
    assign(name);
    setenv("KVBUS_DEVICE_DIR", c_str(), 1);
  }
  ~DeviceDir() {
    std::error_code ignored;
    std::filesystem::remove_all(*this, ignored);
  }
  DeviceDir(const DeviceDir&) = delete;
  DeviceDir& operator=(const DeviceDir&) = delete;
};

// A connected Unix seqpacket socket, or -1.
inline int ConnectTo(const std::filesystem::path& path) {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// One kvbus-sim process on a device directory; restartable. Its standard
// output goes to /dev/null. boardType 0 leaves --board-type out (board 1);
// an empty stateDir means <dir>/state.
class Sim {
 public:
  explicit Sim(std::filesystem::path dir, std::vector<std::string> stations = {},
               int boardType = 0, std::filesystem::path stateDir = {})
      : dir_(std::move(dir)),
        stations_(std::move(stations)),
        boardType_(boardType),
        stateDir_(stateDir.empty() ? dir_ / "state" : std::move(stateDir)) {}
  ~Sim() { Kill(); }
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;

  // Starts the simulator and waits until its control socket answers.
  bool Start() {
    using namespace std::chrono_literals;
    std::fflush(nullptr);  // the child must not repeat our buffered output
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<std::string> args = {"kvbus-sim"};
      if (boardType_ != 0) {
        args.push_back("--board-type");
        args.push_back(std::to_string(boardType_));
      }
      args.insert(args.end(), {"--device-dir", dir_.string(), "--state-dir", stateDir_.string()});
      for (const std::string& s : stations_) {
        args.push_back("--station");
        args.push_back(s);
      }
      args.insert(args.end(), extraArgs.begin(), extraArgs.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
      if (runAs && (setgroups(0, nullptr) != 0 || setgid(runAs->second) != 0 || setuid(runAs->first) != 0))
        _exit(125);
      execv(KVBUS_SIM_PATH, argv.data());
      _exit(127);
    }
    // Generous: a stale socket of a killed simulator refuses until the new one listens.
    for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(5ms))
      if (Ctl("status")) return true;
    return false;
  }

  // Kills at once (SIGKILL); the sockets stay behind, stale.
  void Kill() { End(SIGKILL); }
  // Ends it in order (SIGTERM): it removes its sockets.
  void Stop() { End(SIGTERM); }
  // SIGSTOP returns only once every thread of the simulator has stopped: a
  // stop reaches the threads of a process one by one, and a test that calls
  // right after it must find nobody answering.
  void Signal(int sig) {
    if (pid_ <= 0) return;
    kill(pid_, sig);
    if (sig != SIGSTOP) return;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         !AllThreadsStopped() && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  pid_t Pid() const { return pid_; }

  // More flags for the next Start, e.g. {"--record", "run.csv"}.
  std::vector<std::string> extraArgs;
  // The user and group the next Start runs it as (a root test only).
  std::optional<std::pair<uid_t, gid_t>> runAs;

  // One control command over the control socket; the reply text, or nothing.
  std::optional<std::string> Ctl(const std::string& line) {
    const int fd = ConnectTo(dir_ / ("kvbus" + std::to_string(boardType_ ? boardType_ : 1) + "dv.ctl"));
    if (fd < 0) return std::nullopt;
    std::string reply(1 << 20, '\0');
    ssize_t n = -1;
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size()))
      n = recv(fd, reply.data(), reply.size(), 0);
    close(fd);
    if (n < 3 || reply.compare(0, 3, "ok\n") != 0) return std::nullopt;
    return reply.substr(3, static_cast<std::size_t>(n) - 3);
  }

  // One station's entry in the status document; null when there is none.
  nlohmann::json Station(int station) {
    const auto text = Ctl("status");
    if (!text) return {};
    const nlohmann::json doc = nlohmann::json::parse(*text);
    for (const auto& st : doc["stations"])
      if (st["station"] == station) return st;
    return {};
  }

 private:
  void End(int sig) {
    if (pid_ <= 0) return;
    kill(pid_, sig);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  bool AllThreadsStopped() const {
    std::error_code ec;
    const auto tasks = std::filesystem::path("/proc") / std::to_string(pid_) / "task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
      std::ifstream stat(task.path() / "stat");
      std::string line;
      std::getline(stat, line);
      // The state follows the parenthesised command name.
      const auto close = line.rfind(')');
      if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'T')
        return false;
    }
    return !ec;
  }

  std::filesystem::path dir_;
  std::vector<std::string> stations_;
  int boardType_;
  std::filesystem::path stateDir_;
  pid_t pid_ = -1;
};

// Resident memory of a process in KiB (VmRSS), or -1.
inline long RssKiB(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long kib = -1;
  while (f >> key)
    if (key == "VmRSS:") {
      f >> kib;
      break;
    }
  return kib;
}

// Open descriptors of a process, or -1.
inline long Fds(pid_t pid) {
  std::error_code ec;
  long n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return ec ? -1 : n;
}

}  // namespace kvbus_test
