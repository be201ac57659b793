// MvWaitMotionDone (mvctrl00_wait.h), the shipped library against kvbus-sim:
// on its virtual clock, where nothing but the library's exchanges moves time
// so that every count is exact, and on the wall clock.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "mvctrl00.h"
#include "mvctrl00_codes.h"
#include "mvctrl00_status.h"
#include "mvctrl00_wait.h"
#include "sim_process.h"

namespace {

using kvbus_test::Sim;
constexpr int kAxis = 1;
constexpr int kTimeoutMs = 20000;

// The parameter: true for --virtual-clock 1ms.
class MotionWait : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) sim_.extraArgs = {"--virtual-clock", "1ms"};
    ASSERT_TRUE(sim_.Start());
    std::array<std::int32_t, 15> codes{0x41};
    ASSERT_EQ(InitDll(1), 0);
    ASSERT_EQ(BdOpen(1, 20, 0, codes.data()), 0);
    ASSERT_EQ(codes[0], 0x41);
    ASSERT_EQ(McodePut(kAxis, MV_MON_FEEDBACK_POSITION, MV_MON_FEEDBACK_SPEED), 0);
    ASSERT_EQ(SvOn(kAxis), 0);
  }
  void TearDown() override { EXPECT_EQ(BdClose(1), 0); }

  std::int32_t Monitor(int code) {
    std::int32_t v = 0;
    EXPECT_EQ(MonGet(kAxis, code, &v), 0);
    return v;
  }
  int Bit(int bit) {
    std::int32_t v = -1;
    EXPECT_EQ(StdtGet(kAxis, bit, &v), 0);
    return v;
  }
  std::uint8_t Alarm() {
    std::uint8_t code = 0xFF;
    EXPECT_EQ(AlmGet(kAxis, &code), 0);
    return code;
  }
  // Simulated time so far; control commands do not move it.
  long long SimulatedUs() {
    const auto text = sim_.Ctl("status");
    EXPECT_TRUE(text);
    const auto doc = nlohmann::json::parse(text.value_or("{}"));
    return doc.value("cycle", 0LL) * doc.value("cycle_us", 0LL);
  }

  kvbus_test::DeviceDir dir_{"wait"};
  Sim sim_{dir_, {"1=servo"}};
};

// Every kind of motion that ends, one after another from where the last one
// left the axis: the wait returns once the axis stands at its target, never
// while the answer still shows the motion before.
TEST_P(MotionWait, EndsWhenTheAxisStandsAtItsTarget) {
  std::int32_t high = 0, width = 0;
  ASSERT_EQ(PrmGet(kAxis, MV_PRM_POSITIONED_WIDTH, &high, &width), 0);
  const struct {
    const char* motion;
    std::function<int()> start;
    std::int32_t target;
  } moves[] = {
      {"AxNc out", [] { return AxNc(kAxis, 20000, 50000); }, 20000},
      {"AxNc back, past 0", [] { return AxNc(kAxis, -5000, 50000); }, -5000},
      {"AxNc to where it stands", [] { return AxNc(kAxis, -5000, 50000); }, -5000},
      {"AxNcOp, second ramps", [] { return AxNcOp(kAxis, 8000, 30000, 1, 0); }, 8000},
      {"AxHome without a latch", [] { return AxHome(kAxis, 20000, 0); }, 0},
  };
  for (const auto& m : moves) {
    SCOPED_TRACE(m.motion);
    ASSERT_EQ(m.start(), 0);
    if (GetParam()) {
      // The trap the wait avoids: the answer still shows the last motion done.
      EXPECT_EQ(Bit(MV_ST_POSITIONED), 1);
      EXPECT_EQ(Bit(MV_ST_READY), 0);
    }
    const std::int32_t r = MvWaitMotionDone(kAxis, kTimeoutMs);
    ASSERT_EQ(r, 0) << MvStatusText(r);
    EXPECT_NEAR(Monitor(MV_MON_FEEDBACK_POSITION), m.target, width);
    EXPECT_EQ(Bit(MV_ST_POSITIONED), 1);
  }
  EXPECT_EQ(Bit(MV_ST_ORIGIN), 1) << "the homing set the origin";
}

// A command the axis does not run ends the wait with the reason, which
// AlmGet then names.
TEST_P(MotionWait, ARefusedCommandOrAnAlarmEndsItWithTheReason) {
  const struct {
    const char* what;
    std::function<bool()> before;
    std::int32_t result;
    std::uint8_t alarm;
  } cases[] = {
      {"positioning at speed 0", [] { return true; }, MV_WAIT_REFUSED, MV_WARN_DATA},
      {"servo off", [] { return SvOff(kAxis) == 0; }, MV_WAIT_REFUSED, MV_WARN_COMMAND},
      {"an alarm", [this] { return sim_.Ctl("alarm 1 0x51").has_value(); }, MV_WAIT_ALARM, 0x51},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.before());
    ASSERT_EQ(AxNc(kAxis, 30000, c.alarm == MV_WARN_DATA ? 0 : 50000), 0);
    EXPECT_EQ(MvWaitMotionDone(kAxis, kTimeoutMs), c.result);
    EXPECT_EQ(Alarm(), c.alarm);
    EXPECT_NEAR(Monitor(MV_MON_FEEDBACK_POSITION), 0, 1) << "nothing moved";
  }
}

// A feed never ends by itself: the wait times out after the time given,
// simulated time on the virtual clock; a hold ends it.
TEST_P(MotionWait, TimesOutOnAFeedAndEndsWithItsHold) {
  ASSERT_EQ(AxFeed(kAxis, 10000), 0);
  const long long simulatedBefore = SimulatedUs();
  const auto wallBefore = std::chrono::steady_clock::now();
  EXPECT_EQ(MvWaitMotionDone(kAxis, 200), MV_WAIT_TIMEOUT);
  const auto wall = std::chrono::steady_clock::now() - wallBefore;
  EXPECT_GE(wall, std::chrono::milliseconds(200));
  if (GetParam()) {
    // One read per millisecond: 201 reads, 1 ms each, within the 2 ms cycle.
    const long long simulated = SimulatedUs() - simulatedBefore;
    EXPECT_GE(simulated, 200000);
    EXPECT_LE(simulated, 204000);
  }
  EXPECT_GT(Monitor(MV_MON_FEEDBACK_SPEED), 0) << "still feeding";
  ASSERT_EQ(AxDown(kAxis), 0);
  EXPECT_EQ(MvWaitMotionDone(kAxis, kTimeoutMs), 0);
  // The reference has stopped; the motor may still settle within the positioning-done width.
  EXPECT_EQ(Bit(MV_ST_DISTRIBUTED), 1);
}

INSTANTIATE_TEST_SUITE_P(Clocks, MotionWait, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Virtual" : "Wall"; });

// An alarm in the middle of a move ends the wait there. On the virtual clock
// the move takes 5 s of simulated time, which the wait itself moves on.
TEST(MotionWaitVirtual, AnAlarmDuringTheMoveEndsTheWait) {
  kvbus_test::DeviceDir dir{"wait-alarm"};
  Sim sim(dir, {"1=servo"});
  sim.extraArgs = {"--virtual-clock", "1ms"};
  ASSERT_TRUE(sim.Start());
  std::array<std::int32_t, 15> codes{0x41};
  ASSERT_EQ(InitDll(1), 0);
  ASSERT_EQ(BdOpen(1, 20, 0, codes.data()), 0);
  ASSERT_EQ(SvOn(kAxis), 0);
  ASSERT_EQ(AxNc(kAxis, 100000, 20000), 0);
  std::atomic<long long> alarmedAt{-1};
  std::thread amplifier([&] {
    for (int i = 0; i < 20000 && alarmedAt < 0; ++i) {
      const auto doc = nlohmann::json::parse(sim.Ctl("status").value_or("{}"));
      const long long position = doc.value("stations", nlohmann::json::array()).at(0).value("position", 0LL);
      if (position >= 10000 && sim.Ctl("alarm 1 0x51")) alarmedAt = position;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const std::int32_t r = MvWaitMotionDone(kAxis, 60000);
  amplifier.join();
  EXPECT_EQ(r, MV_WAIT_ALARM) << MvStatusText(r);
  ASSERT_GE(alarmedAt, 10000);
  std::uint8_t alarm = 0;
  EXPECT_EQ(AlmGet(kAxis, &alarm), 0);
  EXPECT_EQ(alarm, 0x51);
  EXPECT_EQ(BdClose(1), 0);
}

// Without a board, or with arguments out of range, nothing is waited for.
TEST(MotionWaitArguments, AreCheckedBeforeAnyWait) {
  BdClose(1);  // whatever a failed test before left open
  const struct {
    std::int32_t station, timeoutMs, result;
  } cases[] = {
      {1, -1, MV_ERR_ARGUMENT},
      {0, 100, MV_ERR_ARGUMENT},
      {16, 100, MV_ERR_ARGUMENT},
      {1, 100, MV_ERR_NOT_OPEN},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MvWaitMotionDone(c.station, c.timeoutMs), c.result) << c.station << " " << c.timeoutMs;
}

}  // namespace
