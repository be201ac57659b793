// Load: eight client processes with two threads each against one kvbus-sim,
// every thread on its own station and family, every value checked and every
// call timed. The simulator's memory and open descriptors are sampled at the
// start, the middle and the end and must stay flat. KVBUS_LOAD_SECONDS sets
// the length (default 5; scripts/soak --load runs 60).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mvctrl00.h"
#include "sim_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kProcesses = 8;
constexpr int kFeedback = 3;  // monitor code: feedback position
constexpr int kSpeed = 8;     // monitor code: feedback speed

// Servo axes 1 to 8, I/O stations 9 to 15; the board's own inputs (station
// 0) make the eighth I/O station, so that no two threads share one.
const std::vector<std::string> kStations = {"1=servo", "2=servo",  "3=servo",  "4=servo",
                                            "5=servo", "6=servo",  "7=servo",  "8=servo",
                                            "9=io",    "10=io",    "11=io",    "12=io",
                                            "13=io",   "14=io",    "15=io"};
constexpr std::array<std::int32_t, 15> kCodes{0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41,
                                              0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61};

enum Family { kIo, kMonitor, kParameter, kPositioning, kFamilies };
constexpr std::array<const char*, kFamilies> kFamilyNames{"io", "monitor", "parameter",
                                                          "positioning"};

// Process p drives servo axis p+1 and one I/O station.
constexpr std::array<Family, kProcesses> kAxisFamily{kMonitor,   kParameter,   kPositioning,
                                                     kMonitor,   kParameter,   kPositioning,
                                                     kMonitor,   kParameter};
int Axis(int process) { return process + 1; }
int IoStation(int process) { return process == 0 ? 0 : 8 + process; }
// Different on every station, neither byte zero, so a reply of another
// station or a zeroed reply shows.
std::uint16_t InputWord(int station) {
  return static_cast<std::uint16_t>((0x40 + station) << 8 | (0xC0 + station));
}
std::int32_t Parked(int axis) { return 10'000 * axis + 345; }

// One thread's outcome: counts, then the latency of each call in ns.
struct Result {
  std::int32_t family = kIo;
  std::int64_t checked = 0;  // values checked right
  std::int64_t failed = 0;   // calls that returned a status
  std::int64_t wrong = 0;    // status 0 with a wrong value
  std::vector<std::uint32_t> ns;
};

class Worker {
 public:
  Worker(Family family, int station, bool bits) : family_(family), station_(station), bits_(bits) {
    result_.family = family;
  }
  // One step of the family; false once a call failed.
  bool Step(long n) {
    static constexpr std::array<bool (Worker::*)(long), kFamilies> kSteps{
        &Worker::Inputs, &Worker::Monitor, &Worker::Parameter, &Worker::Positioning};
    return (this->*kSteps[family_])(n);
  }
  Result& result() { return result_; }
  void Reset() {
    result_ = Result{};
    result_.family = family_;
  }

 private:
  bool Call(const std::function<std::int32_t()>& call) {
    const auto t0 = Clock::now();
    const std::int32_t status = call();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
    result_.ns.push_back(static_cast<std::uint32_t>(std::min<std::int64_t>(ns, UINT32_MAX)));
    if (status != 0) ++result_.failed;
    return status == 0;
  }
  void Check(bool right) { ++(right ? result_.checked : result_.wrong); }

  bool Inputs(long) {
    std::uint16_t word = 0;
    if (bits_) {
      std::uint8_t bits[16] = {};
      if (!Call([&] { return Din(station_, 1, bits); })) return false;
      for (int i = 0; i < 16; ++i) word = static_cast<std::uint16_t>(word | bits[i] << (15 - i));
    } else {
      std::int16_t v = 0;
      if (!Call([&] { return D16in(station_, 1, 0, 0, &v); })) return false;
      word = static_cast<std::uint16_t>(v);
    }
    Check(word == InputWord(station_));
    return true;
  }

  bool Monitor(long) {
    std::int32_t position = 0, speed = -1;
    if (!Call([&] { return MonGet(station_, kFeedback, &position); })) return false;
    if (!Call([&] { return MonGet(station_, kSpeed, &speed); })) return false;
    Check(position == Parked(station_) && speed == 0);
    return true;
  }

  // 0x808 is volatile and holds any int32.
  bool Parameter(long n) {
    const std::int32_t value = station_ * 1'000'000 + static_cast<std::int32_t>(n % 1'000'000);
    std::int32_t high = -1, low = -1;
    if (!Call([&] { return PrmPut(station_, 0x808, 0, value); })) return false;
    if (!Call([&] { return PrmGet(station_, 0x808, &high, &low); })) return false;
    Check(low == value && high == 0);
    return true;
  }

  // A short positioning, followed until the axis stands at its target.
  bool Positioning(long n) {
    const std::int32_t target = (n % 2 == 0) ? 2000 : -2000;
    if (!Call([&] { return AxNc(station_, target, 1'000'000); })) return false;
    if (!Call([&] { return RspWait(station_, 0x35); })) return false;
    for (auto until = Clock::now() + 20s; Clock::now() < until;) {
      std::int32_t position = 0, speed = 1;
      if (!Call([&] { return MonGet(station_, kFeedback, &position); })) return false;
      if (!Call([&] { return MonGet(station_, kSpeed, &speed); })) return false;
      if (speed == 0 && position == target) {
        Check(true);
        return true;
      }
      std::this_thread::sleep_for(1ms);
    }
    Check(false);  // never arrived although every call succeeded
    return true;
  }

  Family family_;
  int station_;
  bool bits_;
  Result result_;
};

// A pipe pair between the test and one child process.
struct Line {
  int toChild[2] = {-1, -1}, fromChild[2] = {-1, -1};
  template <typename T>
  static bool Put(int fd, const T& v) {
    return write(fd, &v, sizeof v) == static_cast<ssize_t>(sizeof v);
  }
  template <typename T>
  static bool Get(int fd, T* v) {
    return read(fd, v, sizeof *v) == static_cast<ssize_t>(sizeof *v);
  }
};

bool WriteResults(const fs::path& file, std::vector<Worker>& workers) {
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = true;
  for (Worker& w : workers) {
    Result& r = w.result();
    const std::uint64_t n = r.ns.size();
    ok = ok && std::fwrite(&r.family, sizeof r.family, 1, f) == 1 &&
         std::fwrite(&r.checked, sizeof r.checked, 1, f) == 1 &&
         std::fwrite(&r.failed, sizeof r.failed, 1, f) == 1 &&
         std::fwrite(&r.wrong, sizeof r.wrong, 1, f) == 1 && std::fwrite(&n, sizeof n, 1, f) == 1 &&
         std::fwrite(r.ns.data(), sizeof(std::uint32_t), n, f) == n;
  }
  return std::fclose(f) == 0 && ok;
}

std::vector<Result> ReadResults(const fs::path& file) {
  std::vector<Result> out;
  std::ifstream f(file, std::ios::binary);
  auto get = [&f](auto* v) { return static_cast<bool>(f.read(reinterpret_cast<char*>(v), sizeof *v)); };
  Result r;
  std::uint64_t n = 0;
  while (get(&r.family) && get(&r.checked) && get(&r.failed) && get(&r.wrong) && get(&n)) {
    r.ns.resize(n);
    if (!f.read(reinterpret_cast<char*>(r.ns.data()), static_cast<std::streamsize>(n * 4))) break;
    out.push_back(r);
  }
  return out;
}

// The two steps of a child: its axis is made ready (a monitor axis parked at
// its place), and each worker has run once before the first sample.
bool Prepare(int process, std::vector<Worker>& workers) {
  const int axis = Axis(process);
  if (McodePut(axis, kFeedback, kSpeed) != 0 || SvOn(axis) != 0) return false;
  if (kAxisFamily[process] == kMonitor) {
    if (AxNc(axis, Parked(axis), 2'000'000) != 0) return false;
    for (auto until = Clock::now() + 30s;; std::this_thread::sleep_for(2ms)) {
      std::int32_t position = 0, speed = 1;
      if (MonGet(axis, kFeedback, &position) != 0 || MonGet(axis, kSpeed, &speed) != 0)
        return false;
      if (position == Parked(axis) && speed == 0) break;
      if (Clock::now() > until) return false;
    }
  }
  for (Worker& w : workers)
    if (!w.Step(0)) return false;
  for (Worker& w : workers) w.Reset();
  return true;
}

// A child process: opens the board when told, prepares, runs its two threads
// until the deadline it is sent, writes its results, and closes the board
// once released (so that the end sample still sees every client connected).
int Child(int process, Line& line, const fs::path& results) {
  char go = 0;
  if (!Line::Get(line.toChild[0], &go)) return 2;
  std::array<std::int32_t, 15> codes = kCodes;
  if (InitDll(1) != 0 || BdOpen(1, 20, 0, codes.data()) != 0 || codes != kCodes) return 3;
  if (!Line::Put(line.fromChild[1], go) || !Line::Get(line.toChild[0], &go)) return 4;
  std::vector<Worker> workers{{kAxisFamily[process], Axis(process), false},
                              {kIo, IoStation(process), process % 2 == 1}};
  if (!Prepare(process, workers)) return 5;
  std::int64_t deadline = 0;
  if (!Line::Put(line.fromChild[1], go) || !Line::Get(line.toChild[0], &deadline)) return 6;
  const Clock::time_point until{Clock::duration(deadline)};
  {
    std::vector<std::jthread> threads;
    for (Worker& w : workers)
      threads.emplace_back([&w, until] {
        for (long n = 1; Clock::now() < until; ++n) w.Step(n);
      });
  }
  if (!WriteResults(results, workers)) return 7;
  if (!Line::Put(line.fromChild[1], go) || !Line::Get(line.toChild[0], &go)) return 8;
  return BdClose(1) == 0 ? 0 : 9;
}

struct Sample {
  long rssKiB, fds;
};

struct Stats {
  std::int64_t checked = 0, failed = 0, wrong = 0;
  std::vector<std::uint32_t> ns;
  void Add(const Result& r) {
    checked += r.checked;
    failed += r.failed;
    wrong += r.wrong;
    ns.insert(ns.end(), r.ns.begin(), r.ns.end());
  }
  // The q-quantile in microseconds (nearest rank); ns must be sorted.
  double Us(double q) const {
    if (ns.empty()) return 0;
    const auto rank = static_cast<std::size_t>(q * static_cast<double>(ns.size()) + 0.999999);
    return ns[std::clamp<std::size_t>(rank, 1, ns.size()) - 1] / 1000.0;
  }
};

class Load : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<kvbus_test::Sim>(dir_, kStations);
    ASSERT_TRUE(sim_->Start());
  }
  void TearDown() override {
    for (pid_t pid : pids_)
      if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    if (sim_) sim_->Stop();
    sim_.reset();
  }
  Sample Take() const { return {kvbus_test::RssKiB(sim_->Pid()), kvbus_test::Fds(sim_->Pid())}; }

  kvbus_test::DeviceDir dir_{"load"};
  std::unique_ptr<kvbus_test::Sim> sim_;
  std::vector<pid_t> pids_;
};

TEST_F(Load, EightProcessesOfTwoThreadsGetEveryAnswerRightAndTheSimulatorStaysFlat) {
  const char* env = std::getenv("KVBUS_LOAD_SECONDS");
  const int seconds = env ? std::atoi(env) : 5;
  ASSERT_GE(seconds, 2);
  for (int p = 0; p < kProcesses; ++p) {
    const std::uint16_t word = InputWord(IoStation(p));
    for (const auto& [byte, value] : {std::pair{1, word & 0xFF}, {2, word >> 8}}) {
      const std::string line = "input " + std::to_string(IoStation(p)) + " " +
                               std::to_string(byte) + " " + std::to_string(value);
      ASSERT_TRUE(sim_->Ctl(line)) << line;
    }
  }

  // Fork before any thread exists; every child gets its own lines.
  std::array<Line, kProcesses> lines;
  for (int p = 0; p < kProcesses; ++p) {
    Line& line = lines[p];
    ASSERT_EQ(pipe(line.toChild), 0);
    ASSERT_EQ(pipe(line.fromChild), 0);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      alarm(static_cast<unsigned>(seconds) + 180);  // never outlive a stuck test
      close(line.toChild[1]);
      close(line.fromChild[0]);
      _exit(Child(p, line, dir_ / ("results-" + std::to_string(p))));
    }
    ASSERT_GT(pid, 0);
    pids_.push_back(pid);
    close(line.toChild[0]);
    close(line.fromChild[1]);
  }
  const char go = 1;
  char ack = 0;
  // An open resets every station: one process after the other, before any works.
  for (int p = 0; p < kProcesses; ++p) {
    ASSERT_TRUE(Line::Put(lines[p].toChild[1], go));
    ASSERT_TRUE(Line::Get(lines[p].fromChild[0], &ack)) << "process " << p << " did not open";
  }
  for (Line& line : lines) ASSERT_TRUE(Line::Put(line.toChild[1], go));
  for (int p = 0; p < kProcesses; ++p)
    ASSERT_TRUE(Line::Get(lines[p].fromChild[0], &ack)) << "process " << p << " did not prepare";

  const Sample start = Take();
  const auto t0 = Clock::now();
  const auto until = t0 + std::chrono::seconds(seconds);
  const std::int64_t deadline = until.time_since_epoch().count();
  for (Line& line : lines) ASSERT_TRUE(Line::Put(line.toChild[1], deadline));
  std::this_thread::sleep_until(t0 + std::chrono::seconds(seconds) / 2);
  const Sample middle = Take();
  for (int p = 0; p < kProcesses; ++p)
    ASSERT_TRUE(Line::Get(lines[p].fromChild[0], &ack)) << "process " << p << " did not finish";
  const Sample end = Take();
  for (Line& line : lines) ASSERT_TRUE(Line::Put(line.toChild[1], go));
  for (int p = 0; p < kProcesses; ++p) {
    int status = 0;
    ASSERT_EQ(waitpid(pids_[p], &status, 0), pids_[p]);
    pids_[p] = -1;
    ASSERT_TRUE(WIFEXITED(status)) << "process " << p;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "process " << p;
    close(lines[p].toChild[1]);
    close(lines[p].fromChild[0]);
  }

  std::array<Stats, kFamilies> family;
  Stats all;
  int threads = 0;
  for (int p = 0; p < kProcesses; ++p)
    for (const Result& r : ReadResults(dir_ / ("results-" + std::to_string(p)))) {
      ++threads;
      EXPECT_GT(r.checked, 0) << "process " << p << ", " << kFamilyNames[r.family]
                              << ": no value checked";
      family[r.family].Add(r);
      all.Add(r);
    }
  EXPECT_EQ(threads, 2 * kProcesses) << "results missing";

  std::printf("load: %d processes x 2 threads, %d s, %zu calls (%.0f calls/s)\n", kProcesses,
              seconds, all.ns.size(), static_cast<double>(all.ns.size()) / seconds);
  std::printf("load: %-12s %10s %10s %7s %7s %10s %10s %10s\n", "family", "calls", "checked",
              "failed", "wrong", "p50 us", "p99 us", "max us");
  auto row = [](const char* name, Stats& s) {
    std::sort(s.ns.begin(), s.ns.end());
    std::printf("load: %-12s %10zu %10lld %7lld %7lld %10.1f %10.1f %10.1f\n", name, s.ns.size(),
                static_cast<long long>(s.checked), static_cast<long long>(s.failed),
                static_cast<long long>(s.wrong), s.Us(0.50), s.Us(0.99), s.Us(1.0));
  };
  for (int f = 0; f < kFamilies; ++f) row(kFamilyNames[f], family[f]);
  row("all", all);
  std::printf("load: %-8s %14s %8s\n", "sample", "sim VmRSS", "sim fds");
  for (const auto& [name, s] : {std::pair{"start", start}, {"middle", middle}, {"end", end}})
    std::printf("load: %-8s %10ld KiB %8ld\n", name, s.rssKiB, s.fds);

  EXPECT_GE(start.fds, kProcesses) << "every client holds a connection";
  EXPECT_GT(start.rssKiB, 0);
  EXPECT_EQ(all.wrong, 0) << "values with status 0 that were wrong";
  EXPECT_EQ(all.failed, 0) << "calls that returned a status";
  // Flat: the descriptors exactly, the memory within noise from the middle on,
  // as in the soak test.
  EXPECT_EQ(middle.fds, start.fds);
  EXPECT_EQ(end.fds, start.fds);
  EXPECT_LE(end.rssKiB - middle.rssKiB, 1024);
}

}  // namespace
