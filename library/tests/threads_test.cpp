// Several threads of one process calling the shipped library at once, each on
// its own station and family, with every value checked, while the simulator
// is killed and restarted under them. A reply that reached the wrong call
// shows as a wrong value with status 0. Runs under ThreadSanitizer in CI
// (scripts/tsan).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mvctrl00.h"
#include "mvctrl00_status.h"
#include "sim_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The rig: servo axes 1 to 4, I/O stations 5 and 6.
const std::vector<std::string> kStations = {"1=servo", "2=servo", "3=servo",
                                            "4=servo", "5=io",    "6=io"};
constexpr std::array<std::int32_t, 15> kCodes{0x41, 0x41, 0x41, 0x41, 0x61, 0x61};
constexpr std::int32_t kParked = 12345;  // where axis 1 stands
constexpr int kFeedback = 3;             // monitor code: feedback position
constexpr int kSpeed = 8;                // monitor code: feedback speed
// No call may take longer than this, whatever the simulator does: a dead
// simulator fails an exchange within 1 s, and each thread waits for at most
// the exchanges of the others.
constexpr auto kCallBound = 10s;

// Set from the kill until the board is opened again. The fresh simulator's
// stations are not connected: an I/O read returns 0 with the inputs of a
// station that is not set up (its driver status is not passed on), and a
// servo axis answers every command with its echo and a warning and carries
// zeros. So zeros are right values then too, and a positioning need not arrive.
std::atomic<bool> unprepared{false};

struct Tally {
  std::atomic<long> checked{0};  // calls that returned 0 and whose value was checked
  std::atomic<long> failed{0};   // calls that returned a status (simulator down or restarting)
  std::atomic<long> wrong{0};    // status 0 with a wrong value: the fault this test is about
  std::atomic<long> slow{0};     // calls beyond the bound
};

class Threads : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<kvbus_test::Sim>(dir_, kStations);
  }
  void TearDown() override {
    BdClose(1);
    sim_.reset();
  }

  // A fresh simulator brought to the state the workers check against.
  void StartAndPrepare() {
    ASSERT_TRUE(sim_->Start());
    for (const char* line : {"input 5 1 0x34", "input 5 2 0x12", "input 6 1 0xcd", "input 6 2 0xab"})
      ASSERT_TRUE(sim_->Ctl(line)) << line;
    std::array<std::int32_t, 15> codes = kCodes;
    ASSERT_EQ(InitDll(1), 0);
    ASSERT_EQ(BdOpen(1, 20, 0, codes.data()), 0);
    ASSERT_EQ(codes, kCodes);
    ASSERT_EQ(McodePut(-1, kFeedback, kSpeed), 0);
    ASSERT_EQ(SvOn(-1), 0);
    ASSERT_EQ(AxNc(1, kParked, 2'000'000), 0);
    ASSERT_TRUE(Settled(1, kParked));
  }

  // Waits (bounded) until the axis stands at target.
  static bool Settled(int station, std::int32_t target) {
    for (auto until = Clock::now() + 5s; Clock::now() < until; std::this_thread::sleep_for(2ms)) {
      std::int32_t position = 0, speed = 1;
      if (MonGet(station, kFeedback, &position) == 0 && MonGet(station, kSpeed, &speed) == 0 &&
          position == target && speed == 0)
        return true;
    }
    return false;
  }

  kvbus_test::DeviceDir dir_{"threads"};
  std::unique_ptr<kvbus_test::Sim> sim_;
};

// One step of a worker: its calls and their check. Returns false when a call
// failed (the step's values are not checked then), and counts a wrong value.
using Step = std::function<bool(long n, Tally& t)>;

bool Timed(Tally& t, const std::function<std::int32_t()>& call, std::int32_t* status) {
  const auto t0 = Clock::now();
  *status = call();
  if (Clock::now() - t0 > kCallBound) ++t.slow;
  if (*status != 0) ++t.failed;
  return *status == 0;
}

// right: the value the prepared rig gives; zeros: what an unprepared one gives.
void Expect(Tally& t, bool right, bool zeros) {
  ++(right || (unprepared && zeros) ? t.checked : t.wrong);
}

const Step kDigitalInputs5 = [](long, Tally& t) {
  std::int16_t v = 0;
  std::int32_t r;
  if (!Timed(t, [&] { return D16in(5, 1, 0, 0, &v); }, &r)) return false;
  Expect(t, static_cast<std::uint16_t>(v) == 0x1234, v == 0);
  return true;
};

const Step kDigitalInputs6 = [](long, Tally& t) {
  std::uint8_t bits[16] = {};
  std::int32_t r;
  if (!Timed(t, [&] { return Din(6, 1, bits); }, &r)) return false;
  std::uint16_t word = 0;
  for (int i = 0; i < 16; ++i) word = static_cast<std::uint16_t>(word | bits[i] << (15 - i));
  Expect(t, word == 0xabcd, word == 0);
  return true;
};

const Step kMonitor = [](long, Tally& t) {
  std::int32_t position = 0, speed = -1, r;
  if (!Timed(t, [&] { return MonGet(1, kFeedback, &position); }, &r)) return false;
  if (!Timed(t, [&] { return MonGet(1, kSpeed, &speed); }, &r)) return false;
  Expect(t, position == kParked && speed == 0, position == 0 && speed == 0);
  return true;
};

// A volatile parameter written and read back; 0x808 holds any int32.
Step ParameterRoundTrip(int station) {
  return [station](long n, Tally& t) {
    const std::int32_t value = station * 1'000'000 + static_cast<std::int32_t>(n % 1'000'000);
    std::int32_t high = -1, low = -1, r;
    if (!Timed(t, [&] { return PrmPut(station, 0x808, 0, value); }, &r)) return false;
    if (!Timed(t, [&] { return PrmGet(station, 0x808, &high, &low); }, &r)) return false;
    Expect(t, low == value && high == 0, low == 0 && high == 0);
    return true;
  };
}

// A short positioning, then the feedback position once the axis stands.
const Step kPositioning = [](long n, Tally& t) {
  const std::int32_t target = (n % 2 == 0) ? 2000 : -2000;
  std::int32_t r;
  if (!Timed(t, [&] { return AxNc(3, target, 1'000'000); }, &r)) return false;
  for (auto until = Clock::now() + 3s; Clock::now() < until;) {
    std::int32_t position = 0, speed = 1;
    if (!Timed(t, [&] { return MonGet(3, kFeedback, &position); }, &r)) return false;
    if (!Timed(t, [&] { return MonGet(3, kSpeed, &speed); }, &r)) return false;
    if (speed == 0 && position == target) {
      ++t.checked;
      return true;
    }
    std::this_thread::sleep_for(1ms);
  }
  if (!unprepared) ++t.wrong;  // it never arrived although every call succeeded
  return true;
};

TEST_F(Threads, EveryValueReachesItsOwnCallWhileTheSimulatorDiesAndReturns) {
  const std::vector<Step> steps = {kDigitalInputs5, kDigitalInputs6, kMonitor,
                                   ParameterRoundTrip(2), ParameterRoundTrip(4), kPositioning};
  constexpr int kRounds = 3;  // each round: run, kill mid-run, keep calling, restart
  Tally t;
  StartAndPrepare();
  ASSERT_FALSE(HasFatalFailure());

  for (int round = 0; round < kRounds; ++round) {
    // Phase 1: everything up. Phase 2: the simulator is killed while the
    // workers call; they keep calling into a dead, then a fresh, unprepared
    // simulator. Only between rounds, with every worker parked, is the board
    // opened again: BdOpen runs while no other call runs.
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    std::atomic<long> iterations{0};
    for (const Step& step : steps)
      workers.emplace_back([&, step] {
        for (long n = 0; !stop; ++n) {
          step(n, t);
          ++iterations;
        }
      });
    std::this_thread::sleep_for(1500ms);
    unprepared = true;
    sim_->Kill();
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(sim_->Start());
    std::this_thread::sleep_for(500ms);
    stop = true;
    for (auto& w : workers) w.join();
    EXPECT_GT(iterations.load(), 0);
    sim_->Kill();
    StartAndPrepare();
    ASSERT_FALSE(HasFatalFailure());
    unprepared = false;
  }

  EXPECT_EQ(t.wrong.load(), 0) << "values that reached the wrong call";
  EXPECT_EQ(t.slow.load(), 0) << "calls beyond " << kCallBound.count() << " s";
  EXPECT_GT(t.checked.load(), 100) << "too few checked values to mean anything";
  EXPECT_GT(t.failed.load(), 0) << "no call saw the simulator die";
  std::printf("checked %ld values, %ld failed calls while the simulator was down\n",
              t.checked.load(), t.failed.load());
}

}  // namespace
