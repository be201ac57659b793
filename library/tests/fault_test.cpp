// Faults end to end: the shipped library against kvbus-sim processes that are
// killed in the middle of a call, stopped, restarted, shared by two clients
// or approached by a client of another user.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mvctrl00.h"
#include <kvbus/wire.h>
#include "sim_process.h"

using namespace kvbus::wire;  // NOLINT(google-build-using-namespace)

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kExchangeBytes = 4 + sizeof(DriverRequest);
constexpr std::array<std::int32_t, 15> kDefaultCodes{0x41, 0x41, 0x41, 0x41, 0x61};

using kvbus_test::ConnectTo;
using kvbus_test::Sim;

// A second client on the device socket speaking the wire format itself.
class RawLink {
 public:
  explicit RawLink(const fs::path& socket) : fd_(ConnectTo(socket)) {}
  ~RawLink() {
    if (fd_ >= 0) close(fd_);
  }
  bool Ok() const { return fd_ >= 0; }

  // One entry; the entry as answered, or nothing when the exchange failed.
  std::optional<TransferEntry> Run(std::int32_t op, std::int32_t address, std::int32_t length,
                                   const std::vector<std::uint8_t>& data = {}) {
    struct {
      std::uint32_t head;
      DriverRequest list;
    } m{};
    m.head = 0x222004;
    m.list.entryCount = 1;
    TransferEntry& e = m.list.entry[0];
    e.enable = 1;
    e.op = op;
    e.length = length;
    e.address = address;
    std::copy(data.begin(), data.end(), e.data);
    if (send(fd_, &m, kExchangeBytes, MSG_NOSIGNAL) != static_cast<ssize_t>(kExchangeBytes) ||
        recv(fd_, &m, kExchangeBytes, 0) != static_cast<ssize_t>(kExchangeBytes) || m.head != 0)
      return std::nullopt;
    return m.list.entry[0];
  }

 private:
  int fd_;
};

struct Outcome {
  int result;
  Clock::duration took;
  bool endedAfterKill;  // false: the call was over before the kill, so it proves nothing
};

// Runs call() while a second thread kills the simulator after `delay`.
Outcome KillDuring(Sim& sim, std::chrono::milliseconds delay, const std::function<int()>& call) {
  Clock::time_point killAt = Clock::time_point::max();
  std::thread killer([&] {
    std::this_thread::sleep_for(delay);
    killAt = Clock::now();
    sim.Kill();
  });
  const auto t0 = Clock::now();
  const int r = call();
  const auto t1 = Clock::now();
  killer.join();
  return {r, t1 - t0, t1 > killAt};
}

class Fault : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<Sim>(dir_, Stations());
    sim_->extraArgs = ExtraArgs();
    ASSERT_TRUE(sim_->Start());
  }
  virtual std::vector<std::string> Stations() { return {}; }
  virtual std::vector<std::string> ExtraArgs() { return {}; }

  void Open() {
    codes_ = kDefaultCodes;
    ASSERT_EQ(InitDll(1), 0);
    ASSERT_EQ(BdOpen(1, 20, 0, codes_.data()), 0);
    ASSERT_EQ(codes_, kDefaultCodes);
  }

  // Leaves the station muted with command-ready clear in its response area,
  // so that every ready wait on it polls until it gives up. Only on the
  // virtual clock (BusyAxis below), where nothing but exchanges moves time:
  // CONFIG keeps the axis busy for the next ten of them, and the mute lands
  // among them whatever the machine's load.
  bool MuteWhileBusy(int station) {
    RawLink raw(dir_ / "kvbus1dv");
    if (!raw.Ok()) return false;
    auto notReady = [&] {
      auto r = raw.Run(1, 1024 + 64 * station, 17);
      return r && r->status == 0 && (r->data[3] & 0x04) == 0;
    };
    if (!raw.Run(2, 64 * station, 16, {0x03, 0x04})) return false;
    bool busy = false;
    for (int read = 0; read < 8 && !busy; ++read) busy = notReady();
    return busy && sim_->Ctl("mute " + std::to_string(station) + " on") && notReady();
  }

  // After the kill: a new simulator, and the board closes and opens again.
  void ExpectRecovery() {
    ASSERT_TRUE(sim_->Start());
    EXPECT_EQ(BdClose(1), 0);
    codes_ = kDefaultCodes;
    EXPECT_EQ(BdOpen(1, 20, 0, codes_.data()), 0);
    EXPECT_EQ(codes_, kDefaultCodes);
    EXPECT_EQ(BdClose(1), 0);
  }

  static void ExpectEndedSoonAfterKill(const Outcome& o) {
    EXPECT_TRUE(o.endedAfterKill) << "the call ended before the kill; nothing was tested";
    EXPECT_LT(o.took, 5s) << "the call outlived a killed simulator";
  }

  kvbus_test::DeviceDir dir_{"fault"};
  std::unique_ptr<Sim> sim_;
  std::array<std::int32_t, 15> codes_{};
};

// --- killed during a call of each family --------------------------------------------

TEST_F(Fault, KilledDuringBdOpenEndsWithNoStationReportedUp) {
  ASSERT_TRUE(sim_->Ctl("mute 2 on"));  // BdOpen waits for station 2's connect echo
  ASSERT_EQ(InitDll(1), 0);
  codes_ = kDefaultCodes;
  const Outcome o = KillDuring(*sim_, 100ms, [&] { return BdOpen(1, 20, 0, codes_.data()); });
  ExpectEndedSoonAfterKill(o);
  if (o.result == 0) {
    for (std::size_t i = 0; i < 5; ++i) EXPECT_LT(codes_[i], 0) << "station " << i + 1;
  } else {
    EXPECT_EQ(o.result, -1);
  }
  ExpectRecovery();
}

TEST_F(Fault, KilledDuringSvOnAllEndsWithMinus1) {
  Open();
  ASSERT_TRUE(sim_->Ctl("mute 2 on"));  // station 2 never confirms servo on
  const Outcome o = KillDuring(*sim_, 100ms, [] { return SvOn(-1); });
  ExpectEndedSoonAfterKill(o);
  EXPECT_EQ(o.result, -1);
  ExpectRecovery();
}

// Kills while a station is held busy, on the virtual clock, so that holding it
// never races the station's cycle.
class BusyAxis : public Fault {
  std::vector<std::string> ExtraArgs() override { return {"--virtual-clock", "1ms"}; }
};

TEST_F(BusyAxis, KilledDuringAxNcEndsWithMinus1) {
  Open();
  ASSERT_EQ(SvOn(1), 0);
  ASSERT_TRUE(MuteWhileBusy(1));  // AxNc's ready wait never passes
  const Outcome o = KillDuring(*sim_, 100ms, [] { return AxNc(1, 5000, 10000); });
  ExpectEndedSoonAfterKill(o);
  EXPECT_EQ(o.result, -1);
  ExpectRecovery();
}

TEST_F(Fault, KilledDuringMonGetEndsWithMinus1AndStoresNothing) {
  Open();
  ASSERT_EQ(AlmClr(1), 0);  // its answer carries no monitors: MonGet asks with SMON and waits
  ASSERT_TRUE(sim_->Ctl("mute 1 on"));
  std::int32_t value = 12345;
  const Outcome o = KillDuring(*sim_, 100ms, [&] { return MonGet(1, 8, &value); });
  ExpectEndedSoonAfterKill(o);
  EXPECT_EQ(o.result, -1);
  EXPECT_EQ(value, 12345);
  ExpectRecovery();
}

TEST_F(Fault, KilledDuringPprmPutEndsWithMinus1) {
  Open();
  ASSERT_TRUE(sim_->Ctl("mute 1 on"));  // the write is never echoed
  const Outcome o = KillDuring(*sim_, 100ms, [] { return PprmPut(1, 0x80A, 0, 20); });
  ExpectEndedSoonAfterKill(o);
  EXPECT_EQ(o.result, -1);
  ExpectRecovery();
}

// Single-exchange calls have no wait of their own: the simulator is stopped,
// so the call sits waiting for the reply when the kill comes.
TEST_F(Fault, KilledDuringD16inEndsWithMinus1AndStoresNothing) {
  Open();
  sim_->Signal(SIGSTOP);
  std::int16_t value = 77;
  const Outcome o = KillDuring(*sim_, 100ms, [&] { return D16in(5, 1, 0, 0, &value); });
  ExpectEndedSoonAfterKill(o);
  EXPECT_EQ(o.result, -1);
  EXPECT_EQ(value, 77);
  ExpectRecovery();
}

TEST_F(Fault, KilledDuringIpdtSetEndsWithMinus1) {
  Open();
  std::array<std::int32_t, 15> bits{1, 1, 1, 1}, positions{10, 20, 30, 40};
  sim_->Signal(SIGSTOP);
  const Outcome o =
      KillDuring(*sim_, 100ms, [&] { return IpdtSet(bits.data(), positions.data()); });
  ExpectEndedSoonAfterKill(o);
  EXPECT_EQ(o.result, -1);
  ExpectRecovery();
}

TEST_F(BusyAxis, KilledDuringIpStrtEndsWithMinus1) {
  Open();
  ASSERT_EQ(SvOn(1), 0);
  std::array<std::int32_t, 15> bits{1}, positions{100};
  ASSERT_EQ(IpdtSet(bits.data(), positions.data()), 0);
  ASSERT_TRUE(MuteWhileBusy(1));  // the start's ready wait never passes
  const Outcome o = KillDuring(*sim_, 100ms, [] { return IpStrt(0, 1); });
  ExpectEndedSoonAfterKill(o);
  EXPECT_EQ(o.result, -1);
  ExpectRecovery();
}

TEST_F(BusyAxis, KilledDuringAxdtStEndsWithMinus1) {
  Open();
  ASSERT_EQ(SvOn(1), 0);
  ASSERT_TRUE(MuteWhileBusy(1));
  const Outcome o = KillDuring(*sim_, 100ms, [] { return AxdtSt(1, 5000, 10000); });
  ExpectEndedSoonAfterKill(o);
  EXPECT_EQ(o.result, -1);
  ExpectRecovery();
}

TEST_F(Fault, KilledDuringLkStartEndsWithMinus1) {
  Open();
  ASSERT_EQ(SvOn(1), 0);
  ASSERT_EQ(AxdtSt(1, 5000, 10000), 0);
  sim_->Signal(SIGSTOP);
  const Outcome o = KillDuring(*sim_, 100ms, [] { return LkStart(0, 1); });
  ExpectEndedSoonAfterKill(o);
  EXPECT_EQ(o.result, -1);
  ExpectRecovery();
}

// A simulator that stops answering: the exchange gives up with -1 (the reply
// timeout), and once it answers again the next call works on a new connection.
TEST_F(Fault, StoppedSimulatorFailsTheCallAndTheNextOneWorks) {
  Open();
  ASSERT_TRUE(sim_->Ctl("input 5 1 171"));
  sim_->Signal(SIGSTOP);
  // Should the call wait for good, the simulator answers after 8 s and the
  // test fails instead of hanging.
  std::atomic<bool> returned{false};
  std::thread watchdog([&] {
    for (auto until = Clock::now() + 8s; !returned && Clock::now() < until;)
      std::this_thread::sleep_for(10ms);
    sim_->Signal(SIGCONT);
  });
  std::int16_t value = 0;
  const auto t0 = Clock::now();
  const int r = D16in(5, 1, 0, 0, &value);
  EXPECT_LT(Clock::now() - t0, 5s);
  returned = true;
  watchdog.join();
  EXPECT_EQ(r, -1);
  EXPECT_EQ(value, 0);
  ASSERT_EQ(D16in(5, 1, 0, 0, &value), 0);
  EXPECT_EQ(value & 0xFF, 171);
  EXPECT_EQ(BdClose(1), 0);
}

// --- the non-volatile parameter store under kills -----------------------------------

class NonVolatileStore : public Fault {
 protected:
  std::vector<std::string> Stations() override { return {"1=servo"}; }
};

// A hundred kills at random moments of a stream of non-volatile writes: the
// simulator starts every time, its file always loads, and the value read back
// is the last confirmed write or the one in flight, never anything else.
TEST_F(NonVolatileStore, SurvivesAHundredKillsDuringWrites) {
  constexpr int kParameter = 0x808;  // 4 bytes, any int32
  const std::array<std::int32_t, 15> codes{0x41};
  auto open = [&] {
    codes_ = codes;
    return InitDll(1) == 0 && BdOpen(1, 20, 0, codes_.data()) == 0 && codes_ == codes;
  };
  ASSERT_TRUE(open());
  std::int32_t confirmed = 1000, attempted = 1000;
  ASSERT_EQ(PprmPut(1, kParameter, 0, confirmed), 0);
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> delayMs(0, 60);
  SCOPED_TRACE("seed " + std::to_string(seed));

  int killsDuringWrites = 0;
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round > 0) {
      ASSERT_TRUE(sim_->Start()) << "the simulator did not start";
      ASSERT_EQ(sim_->Station(1)["parameter_file"], "loaded");
    }
    ASSERT_TRUE(open());
    std::int32_t high = 0, low = 0;
    ASSERT_EQ(PprmGet(1, kParameter, &high, &low), 0);
    ASSERT_TRUE(low == confirmed || low == attempted)
        << "read " << low << ", confirmed " << confirmed << ", in flight " << attempted;
    confirmed = attempted = low;

    const Outcome o = KillDuring(*sim_, std::chrono::milliseconds(delayMs(rng)), [&] {
      for (;;) {
        ++attempted;
        if (int r = PprmPut(1, kParameter, 0, attempted)) return r;
        confirmed = attempted;
      }
    });
    EXPECT_EQ(o.result, -1);
    killsDuringWrites += o.endedAfterKill;
  }
  EXPECT_EQ(killsDuringWrites, 100);
}

// --- other users ---------------------------------------------------------------------

// Runs body in a child process as `nobody`; its exit status (body's return), or -1.
int AsNobody(const std::function<int()>& body) {
  const passwd* pw = getpwnam("nobody");
  if (pw == nullptr) return -1;
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(20);  // never hangs the test
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(100);
    _exit(body());
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(Fault, ClientOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  if (getpwnam("nobody") == nullptr) GTEST_SKIP() << "no user nobody";
  const fs::path device = dir_ / "kvbus1dv";

  // As set up: the private directory keeps the other user from the socket.
  EXPECT_EQ(AsNobody([] {
              std::array<std::int32_t, 15> codes = kDefaultCodes;
              InitDll(1);
              return BdOpen(1, 20, 0, codes.data()) == -4 ? 0 : 1;
            }),
            0);

  // With the directory and the socket opened up, the simulator's own peer
  // check refuses the connection: it is closed before any reply.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(device.c_str(), 0666), 0);
  EXPECT_EQ(AsNobody([&] {
              const int fd = ConnectTo(device);
              if (fd < 0) return 2;  // the kernel accepts; the refusal is the server's
              char m[kExchangeBytes + 1] = {};
              const std::uint32_t code = 0x222004;
              std::memcpy(m, &code, 4);
              send(fd, m, kExchangeBytes, MSG_NOSIGNAL);
              const ssize_t n = recv(fd, m, sizeof m, 0);
              return n <= 0 ? 0 : 3;
            }),
            0);
  EXPECT_EQ(AsNobody([] {
              std::array<std::int32_t, 15> codes = kDefaultCodes;
              InitDll(1);
              const int r = BdOpen(1, 20, 0, codes.data());
              return r == -1 || r == -4 ? 0 : 1;
            }),
            0);
  ASSERT_EQ(chmod(device.c_str(), 0600), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);

  // The simulator still serves its own user.
  Open();
  EXPECT_EQ(BdClose(1), 0);
}

// A program that runs setuid root, started by the user whose simulator it
// drives, in both ways such programs hold their ids. It gets in, and the
// simulator takes root as a peer; a simulator of yet another user stays
// refused, and so does a plain root program.
TEST_F(Fault, ASetuidProgramReachesOnlyItsOwnUsersSimulator) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to play a setuid program and other users";
  struct User {
    std::string name;
    uid_t uid;
    gid_t gid;
  };
  std::vector<User> users;  // getpwnam's answer lasts until its next call
  for (const char* name : {"nobody", "daemon"}) {
    const passwd* pw = getpwnam(name);
    if (pw == nullptr) GTEST_SKIP() << "no user " << name;
    users.push_back({name, pw->pw_uid, pw->pw_gid});
  }
  const uid_t user = users[0].uid;
  struct Setuid {
    const char* what;
    bool (*become)(uid_t user);
  };
  const Setuid kinds[] = {
      {"real uid the user's (a plain setuid program)",
       [](uid_t u) { return setresuid(u, 0, 0) == 0; }},
      // LinuxCNC's rtapi_app: real and effective uid root, the user's uid saved
      // and used for file access.
      {"saved and file-system uid the user's (rtapi_app)",
       [](uid_t u) {
         if (setresuid(0, 0, u) != 0) return false;
         setfsuid(u);
         return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) == u;
       }},
  };
  const auto open = [] {
    std::array<std::int32_t, 15> codes = kDefaultCodes;
    InitDll(1);
    return BdOpen(1, 20, 0, codes.data());
  };

  for (const Setuid& kind : kinds) {
    // Runs body in a child that holds its ids as `kind` does.
    const auto asSetuidProgram = [&](const std::function<int()>& body) {
      std::fflush(nullptr);
      const pid_t pid = fork();
      if (pid == 0) {
        alarm(20);
        if (!kind.become(user)) _exit(100);
        _exit(body());
      }
      int status = 0;
      return waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    for (const User& owner : users) {
      SCOPED_TRACE(std::string(kind.what) + ", a simulator of " + owner.name);
      kvbus_test::DeviceDir dir("setuid");  // points the library at it
      ASSERT_EQ(chown(dir.c_str(), owner.uid, owner.gid), 0);
      kvbus_test::Sim sim(dir);
      sim.runAs = std::pair{owner.uid, owner.gid};
      ASSERT_TRUE(sim.Start()) << "the simulator answers root's control connection";
      const int result = asSetuidProgram([&] {
        const int r = open();
        if (r != 0) return r == -4 ? 4 : 1;
        std::int32_t servoOn = 0;
        return SvOn(1) == 0 && StdtGet(1, 3, &servoOn) == 0 && servoOn == 1 && BdClose(1) == 0 ? 0 : 2;
      });
      EXPECT_EQ(result, owner.uid == user ? 0 : 4) << "0: in and served; 4: BdOpen -4";
      // A plain root program is no setuid program of that user: refused.
      if (owner.uid == user) {
        EXPECT_EQ(open(), -4);
      }
      sim.Stop();
      ASSERT_EQ(setenv("KVBUS_DEVICE_DIR", dir_.c_str(), 1), 0);  // back to the fixture's simulator
    }
  }
}

// --- two clients at once ---------------------------------------------------------------

// A pipe pair between the test and one child: one byte each way per step.
struct Line {
  int toChild[2], fromChild[2];
  bool Send(int fd) { char c = 1; return write(fd, &c, 1) == 1; }
  bool Wait(int fd) { char c; return read(fd, &c, 1) == 1; }
};

// Drives its own station: parameters written and read back, positionings
// followed to the target, all verified. 0 when every answer was right.
int DriveStation(int station, std::int32_t base, std::int32_t direction) {
  if (McodePut(station, 3, 8) != 0 || SvOn(station) != 0) return 10;
  for (int i = 1; i <= 8; ++i) {
    std::int32_t high = -1, low = -1;
    if (PrmPut(station, 0x523, 0, base + i) != 0) return 11;
    if (PrmGet(station, 0x523, &high, &low) != 0 || low != base + i) return 12;
    const std::int32_t target = direction * 1000 * i;
    // The station takes the frame at the next cycle; until it answers POSING,
    // a command written now (MonGet's SMON after PrmGet) would replace it.
    if (AxNc(station, target, 200000) != 0 || RspWait(station, 0x35) != 0) return 13;
    std::int32_t positioned = 0, position = 0;
    for (auto until = Clock::now() + 10s;;) {
      if (StdtGet(station, 7, &positioned) != 0 || MonGet(station, 3, &position) != 0) return 14;
      if (positioned == 1 && position == target) break;
      if (Clock::now() > until) {
        std::fprintf(stderr, "station %d: at %d (positioned %d) after 10 s, target %d\n", station,
                     position, positioned, target);
        return 15;
      }
      std::this_thread::sleep_for(2ms);
    }
  }
  return SvOff(station) == 0 ? 0 : 16;
}

TEST_F(Fault, TwoProcessesDriveTheirOwnStationsAtOnce) {
  struct Child {
    int station;
    std::int32_t base, direction;
    Line line;
    pid_t pid;
  };
  std::array<Child, 2> children{{{1, 100, 1, {}, -1}, {2, 200, -1, {}, -1}}};
  for (Child& c : children) {
    ASSERT_EQ(pipe(c.line.toChild), 0);
    ASSERT_EQ(pipe(c.line.fromChild), 0);
    c.pid = fork();
    if (c.pid == 0) {
      alarm(60);
      // Each opens the board in turn (an open resets every station), then
      // both drive their stations at the same time.
      if (!c.line.Wait(c.line.toChild[0])) _exit(2);
      std::array<std::int32_t, 15> codes = kDefaultCodes;
      if (InitDll(1) != 0 || BdOpen(1, 20, 0, codes.data()) != 0 || codes != kDefaultCodes) _exit(3);
      if (!c.line.Send(c.line.fromChild[1]) || !c.line.Wait(c.line.toChild[0])) _exit(4);
      _exit(DriveStation(c.station, c.base, c.direction));
    }
    ASSERT_GT(c.pid, 0);
  }
  for (Child& c : children) {
    ASSERT_TRUE(c.line.Send(c.line.toChild[1]));
    ASSERT_TRUE(c.line.Wait(c.line.fromChild[0])) << "station " << c.station << " did not open";
  }
  for (Child& c : children) ASSERT_TRUE(c.line.Send(c.line.toChild[1]));
  for (Child& c : children) {
    int status = 0;
    ASSERT_EQ(waitpid(c.pid, &status, 0), c.pid);
    ASSERT_TRUE(WIFEXITED(status)) << "station " << c.station;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "station " << c.station << " got a wrong answer";
    for (int fd : {c.line.toChild[0], c.line.toChild[1], c.line.fromChild[0], c.line.fromChild[1]})
      close(fd);
  }
  // The simulator saw each station end where its own process left it.
  for (const Child& c : children) {
    const auto st = sim_->Station(c.station);
    EXPECT_EQ(st["position"], c.direction * 8000) << "station " << c.station;
    EXPECT_EQ(st["parameters"]["0x523"], c.base + 8) << "station " << c.station;
  }
}

}  // namespace
