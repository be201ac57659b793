// The simulator's catch-up in-process on a hand-stepped clock: simulated
// station-cycles per CPU second with 15 moving servo axes. And what a
// recording costs: catch-up and exchanges with recording on, as ratios to
// the same work with recording off in the same run.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "board/board.h"
#include "serve/control_client.h"
#include "sim_process.h"

using namespace kvbus::wire;

namespace {

constexpr std::uint64_t kCycleNs = 2'000'000;  // the default 2 ms cycle

class Rig {
 public:
  Rig() : board_(clock_, Options()) {
    for (int s = 1; s <= 15; ++s) {
      Frame(s, {0x03, 0x0E, 0, 0, 0, 0x10, 0x02, 0x02});  // CONNECT
      Frame(s, {0x03, 0x31, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x81});  // SV_ON
    }
  }

  // Writes a frame to the station's command area and lets the station take
  // it and answer (a few cycles).
  void Frame(int station, std::initializer_list<std::uint8_t> frame) {
    DriverRequest list = Entry(kOpWrite, kCommandArea(station), frame);
    board_.Execute(kIoctlRequest, list);
    clock_.Advance(4 * kCycleNs);
    board_.CatchUp();
  }

  // One driver op on the station's address; the entry's status.
  int DriverOp(int op, int station, std::initializer_list<std::uint8_t> frame) {
    DriverRequest list = Entry(op, 64 * station, frame);
    board_.Execute(kIoctlRequest, list);
    return list.entry[0].status;
  }

  void Step(std::uint64_t cycles) {
    clock_.Advance(cycles * kCycleNs);
    board_.CatchUp();
  }

  // Recordings go to /dev/null: the formatting and the writes are all there,
  // without filling the disk over a long run.
  bool Record(std::uint64_t every) {
    std::string message;
    return board_.StartRecording("/dev/null", every, message);
  }

  // A live subscriber to every cycle of all 15 axes, emptied as the
  // server's streamer empties it.
  void Watch() { watcher_ = board_.Subscribe(1, 0xFFFE); }
  void Drain() {
    rows_.clear();
    std::uint64_t dropped = 0;
    board_.TakeSamples(watcher_, rows_, dropped);
  }

  // One exchange as a client makes it, `gapNs` after the previous one: a
  // one-entry read of station 1's response area.
  void Exchange(std::uint64_t gapNs) {
    clock_.Advance(gapNs);
    DriverRequest list = Entry(kOpRead, kResponseArea(1), {});
    list.entry[0].length = 17;
    board_.Execute(kIoctlRequest, list);
  }

  bool AllMoving() {
    const auto doc = board_.Status();
    for (const auto& st : doc["stations"])
      if (st["motion"] == "idle") return false;
    return true;
  }

 private:
  static kvbus::BoardOptions Options() {
    kvbus::BoardOptions options;
    for (int s = 1; s <= 15; ++s) options.kinds[static_cast<std::size_t>(s)] = "servo";
    return options;
  }
  static DriverRequest Entry(int op, int address, std::initializer_list<std::uint8_t> frame) {
    DriverRequest list{};
    list.entryCount = 1;
    TransferEntry& e = list.entry[0];
    e.enable = 1;
    e.op = op;
    e.length = 16;
    e.address = address;
    std::copy(frame.begin(), frame.end(), e.data);
    return list;
  }

  kvbus::ManualClock clock_;
  kvbus::Board board_;
  int watcher_ = 0;
  std::vector<kvbus::RecordRow> rows_;
};

void Report(benchmark::State& state, std::uint64_t cyclesPerIteration, bool moving) {
  // Rates divide by CPU time here (no UseRealTime): per core.
  state.counters["station_cycles_per_s"] = benchmark::Counter(
      static_cast<double>(15 * cyclesPerIteration), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["all_moving"] = moving ? 1 : 0;
}

// 15 axes feeding at 1e6 units/s, caught up in spans of range(0) cycles:
// span 1 is one cycle per exchange, the most a client can ask for.
void BM_SimCatchUpFeeding15(benchmark::State& state) {
  Rig rig;
  for (int s = 1; s <= 15; ++s)  // FEED at 1e6 units/s
    rig.Frame(s, {0x03, 0x36, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x42, 0x0F, 0x00, 0x81});
  const auto span = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) rig.Step(span);
  Report(state, span, rig.AllMoving());
}
BENCHMARK(BM_SimCatchUpFeeding15)->Arg(1)->Arg(500);

// 15 axes fed by the interpolation store: the catch-up steps cycle by cycle
// and every cycle hands each axis a frame. The store repeats a 1000-point path.
void BM_SimCatchUpInterpolating15(benchmark::State& state) {
  Rig rig;
  for (int s = 1; s <= 15; ++s)
    for (int i = 0; i < 1000; ++i) {
      const int x = i * 100;
      rig.DriverOp(kOpIpData, s,
                   {0x03, 0x34, 0, 0, 0, static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x >> 8),
                    static_cast<std::uint8_t>(x >> 16), 0, 0, 0, 0, 0, 0x81});
    }
  if (rig.DriverOp(kOpIpStartRepeat, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x7F, 0, 0}) != 0)
    return state.SkipWithError("interpolation did not start");
  const auto span = static_cast<std::uint64_t>(state.range(0));
  rig.Step(2);
  for (auto _ : state) rig.Step(span);
  Report(state, span, rig.AllMoving());
}
BENCHMARK(BM_SimCatchUpInterpolating15)->Arg(1)->Arg(500);

}  // namespace

namespace {

using SteadyNs = std::chrono::nanoseconds;

void Feed15(Rig& rig) {
  for (int s = 1; s <= 15; ++s)  // FEED at 1e6 units/s
    rig.Frame(s, {0x03, 0x36, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x42, 0x0F, 0x00, 0x81});
}

// Times `off` and `on` alternately within each iteration, and in turns
// first, so that both see the same machine; reports the time of each and
// on / off.
void OnOffRatio(benchmark::State& state, const std::function<void()>& off,
                const std::function<void()>& on) {
  SteadyNs offTotal{0}, onTotal{0};
  bool offFirst = true;
  const auto timed = [](const std::function<void()>& work, SteadyNs& total) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    total += std::chrono::steady_clock::now() - t0;
  };
  for (auto _ : state) {
    timed(offFirst ? off : on, offFirst ? offTotal : onTotal);
    timed(offFirst ? on : off, offFirst ? onTotal : offTotal);
    offFirst = !offFirst;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["off_ns"] = static_cast<double>(offTotal.count()) / n;
  state.counters["on_ns"] = static_cast<double>(onTotal.count()) / n;
  state.counters["ratio_on_off"] =
      offTotal.count() ? static_cast<double>(onTotal.count()) / static_cast<double>(offTotal.count()) : 0;
}

// Catch-up of range(0) cycles, 15 axes feeding, recording every range(1)-th cycle.
void BM_SimCatchUpRecording(benchmark::State& state) {
  auto off = std::make_unique<Rig>(), on = std::make_unique<Rig>();
  Feed15(*off);
  Feed15(*on);
  if (!on->Record(static_cast<std::uint64_t>(state.range(1))))
    return state.SkipWithError("recording did not start");
  const auto span = static_cast<std::uint64_t>(state.range(0));
  OnOffRatio(state, std::function<void()>([&] { off->Step(span); }),
             std::function<void()>([&] { on->Step(span); }));
}
BENCHMARK(BM_SimCatchUpRecording)->Args({1, 1})->Args({500, 1})->Args({500, 100})->UseRealTime();

// Board::Execute of one read, 25 us apart (about one real exchange), 15 axes
// feeding, recording every range(0)-th cycle.
void BM_SimExchangeRecording(benchmark::State& state) {
  auto off = std::make_unique<Rig>(), on = std::make_unique<Rig>();
  Feed15(*off);
  Feed15(*on);
  if (!on->Record(static_cast<std::uint64_t>(state.range(0))))
    return state.SkipWithError("recording did not start");
  OnOffRatio(state, std::function<void()>([&] { off->Exchange(25'000); }),
             std::function<void()>([&] { on->Exchange(25'000); }));
}
BENCHMARK(BM_SimExchangeRecording)->Arg(1)->Arg(100)->UseRealTime();

// The same exchanges with a live subscriber to every cycle of all 15 axes,
// its queue emptied every 20 ms of simulated time (800 exchanges), as the
// streamer's ticker does; the emptying is timed with the exchanges.
void BM_SimExchangeWatching(benchmark::State& state) {
  auto off = std::make_unique<Rig>(), on = std::make_unique<Rig>();
  Feed15(*off);
  Feed15(*on);
  on->Watch();
  int n = 0;
  OnOffRatio(state, std::function<void()>([&] { off->Exchange(25'000); }), std::function<void()>([&] {
               on->Exchange(25'000);
               if (++n % 800 == 0) on->Drain();
             }));
}
BENCHMARK(BM_SimExchangeWatching)->UseRealTime();

// The driver's answer as a client sees it: a raw one-entry exchange over the
// socket with two kvbus-sim processes on the wall clock, one recording every
// cycle (5 stations), one not.
class SocketClient {
 public:
  explicit SocketClient(const std::filesystem::path& device) : fd_(kvbus_test::ConnectTo(device)) {
    std::uint8_t head[4] = {0x04, 0x20, 0x22, 0x00};  // 0x222004
    std::memcpy(message_, head, 4);
    DriverRequest list{};
    list.entryCount = 1;
    list.entry[0].enable = 1;
    list.entry[0].op = kOpRead;
    list.entry[0].length = 17;
    list.entry[0].address = kResponseArea(1);
    std::memcpy(message_ + 4, &list, sizeof list);
  }
  ~SocketClient() {
    if (fd_ >= 0) close(fd_);
  }
  bool Ok() const { return fd_ >= 0; }
  bool Exchange() {
    return send(fd_, message_, sizeof message_, 0) == static_cast<ssize_t>(sizeof message_) &&
           recv(fd_, reply_, sizeof reply_, 0) == static_cast<ssize_t>(sizeof reply_);
  }

 private:
  int fd_;
  std::uint8_t message_[kMessageBytes] = {};
  std::uint8_t reply_[kMessageBytes] = {};
};

void BM_SimProcessExchangeRecording(benchmark::State& state) {
  char pattern[] = "/tmp/kvbus-bench-rec-XXXXXX";
  const std::filesystem::path dir = mkdtemp(pattern);
  kvbus_test::Sim plain(dir / "off"), recording(dir / "on");
  recording.extraArgs = {"--record", "/dev/null", "--record-every", "1"};
  if (!plain.Start() || !recording.Start()) return state.SkipWithError("kvbus-sim did not start");
  {
    SocketClient off(dir / "off" / "kvbus1dv"), on(dir / "on" / "kvbus1dv");
    if (!off.Ok() || !on.Ok()) return state.SkipWithError("no connection");
    bool ok = true;
    const long long offBefore = CpuNs(plain.Pid()), onBefore = CpuNs(recording.Pid());
    OnOffRatio(state, std::function<void()>([&] { ok = off.Exchange() && ok; }),
               std::function<void()>([&] { ok = on.Exchange() && ok; }));
    if (!ok) return state.SkipWithError("an exchange failed");
    // CPU of the simulators is far steadier than wall time on a shared machine.
    // CpuNs counts every thread: the one serving this client and the writer.
    const double n = static_cast<double>(state.iterations());
    const double offCpu = static_cast<double>(CpuNs(plain.Pid()) - offBefore) / n;
    const double onCpu = static_cast<double>(CpuNs(recording.Pid()) - onBefore) / n;
    state.counters["cpu_off_ns"] = offCpu;
    state.counters["cpu_on_ns"] = onCpu;
    state.counters["cpu_ratio"] = offCpu > 0 ? onCpu / offCpu : 0;
  }
  plain.Stop();
  recording.Stop();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SimProcessExchangeRecording)->UseRealTime();

// Two kvbus-sim processes with 15 servo axes each on the wall clock, "off" and
// "on" (the one a `watch` subscriber will look at), in a folder of their own.
struct WatchedPair {
  WatchedPair() : dir(MakeDir()), plain(dir / "off"), watched(dir / "on") {
    for (int s = 1; s <= 15; ++s) {
      for (kvbus_test::Sim* sim : {&plain, &watched})
        sim->extraArgs.insert(sim->extraArgs.end(), {"--station", std::to_string(s) + "=servo"});
    }
  }
  ~WatchedPair() {
    plain.Stop();
    watched.Stop();
    std::filesystem::remove_all(dir);
  }
  bool Start() { return plain.Start() && watched.Start(); }
  std::filesystem::path Device(const char* which) const { return dir / which / "kvbus1dv"; }

  static std::filesystem::path MakeDir() {
    char pattern[] = "/tmp/kvbus-bench-watch-XXXXXX";
    return mkdtemp(pattern);
  }
  std::filesystem::path dir;
  kvbus_test::Sim plain, watched;
};

// A client's exchange as it sees it (wall time) against a kvbus-sim with 15
// servo axes that a `watch` subscriber of every cycle of every axis reads
// live, beside the same simulator without one. The wall time includes the
// streamer's thread wherever it competes for the CPU.
void BM_SimProcessExchangeWatching(benchmark::State& state) {
  WatchedPair sims;
  if (!sims.Start()) return state.SkipWithError("kvbus-sim did not start");
  kvbus::ControlSession watch(sims.Device("on").native() + ".ctl");
  if (!watch.Request("watch").ok) return state.SkipWithError("watch refused");
  std::uint64_t bytes = 0;
  std::thread reader([&] {
    for (std::string message; watch.Receive(message);) bytes += message.size();
  });
  SocketClient off(sims.Device("off")), on(sims.Device("on"));
  bool ok = off.Ok() && on.Ok();
  if (ok)
    OnOffRatio(state, std::function<void()>([&] { ok = off.Exchange() && ok; }),
               std::function<void()>([&] { ok = on.Exchange() && ok; }));
  shutdown(watch.Fd(), SHUT_RDWR);
  reader.join();
  if (!ok) return state.SkipWithError("an exchange failed");
  state.counters["streamed_MiB"] = static_cast<double>(bytes) / (1 << 20);
}
BENCHMARK(BM_SimProcessExchangeWatching)->UseRealTime();

// A subscriber that never reads: each exchange timed on its own, alternately
// against a simulator with such a subscriber to every cycle of 15 axes and one
// without; the tail (p99) of both and their ratio. Its queue fills, then
// drops; a library caller must not notice.
void BM_SimProcessExchangeStuckWatcher(benchmark::State& state) {
  WatchedPair sims;
  if (!sims.Start()) return state.SkipWithError("kvbus-sim did not start");
  kvbus::ControlSession stuck(sims.Device("on").native() + ".ctl");
  if (!stuck.Request("watch").ok) return state.SkipWithError("watch refused");
  SocketClient off(sims.Device("off")), on(sims.Device("on"));
  bool ok = off.Ok() && on.Ok();
  std::vector<std::int64_t> offNs, onNs;
  const auto timed = [&](SocketClient& client, std::vector<std::int64_t>& into) {
    const auto t0 = std::chrono::steady_clock::now();
    ok = client.Exchange() && ok;
    into.push_back(std::chrono::duration_cast<SteadyNs>(std::chrono::steady_clock::now() - t0).count());
  };
  bool offFirst = true;
  for (auto _ : state) {
    timed(offFirst ? off : on, offFirst ? offNs : onNs);
    timed(offFirst ? on : off, offFirst ? onNs : offNs);
    offFirst = !offFirst;
  }
  if (!ok) return state.SkipWithError("an exchange failed");
  const auto percentile = [](std::vector<std::int64_t>& v, double q) {
    const auto at = v.begin() + static_cast<std::ptrdiff_t>(q * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), at, v.end());
    return static_cast<double>(*at);
  };
  const double offP99 = percentile(offNs, 0.99), onP99 = percentile(onNs, 0.99);
  state.counters["off_p50_ns"] = percentile(offNs, 0.5);
  state.counters["on_p50_ns"] = percentile(onNs, 0.5);
  state.counters["off_p99_ns"] = offP99;
  state.counters["on_p99_ns"] = onP99;
  state.counters["p99_on_off"] = offP99 > 0 ? onP99 / offP99 : 0;
}
BENCHMARK(BM_SimProcessExchangeStuckWatcher)->UseRealTime()->Iterations(20000);

}  // namespace
