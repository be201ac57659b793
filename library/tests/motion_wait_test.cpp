// The waits of mvctrl00_wait.h, the shipped library against kvbus-sim: on its
// virtual clock, where nothing but the library's exchanges and pauses moves
// time so that every count is exact, and on the wall clock.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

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
  // Simulated time so far, to the step; control commands do not move it.
  long long SimulatedUs() {
    const auto text = sim_.Ctl("status");
    EXPECT_TRUE(text);
    return nlohmann::json::parse(text.value_or("{}")).value("clock_us", -1LL);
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
  EXPECT_EQ(MvWaitMotionDone(kAxis, 200), MV_WAIT_TIMEOUT);
  if (GetParam()) {
    // 201 reads of one step (1 ms) each and the 200 pauses of 1 ms between them.
    EXPECT_EQ(SimulatedUs() - simulatedBefore, 401000);
  }
  EXPECT_GT(Monitor(MV_MON_FEEDBACK_SPEED), 0) << "still feeding";
  ASSERT_EQ(AxDown(kAxis), 0);
  EXPECT_EQ(MvWaitMotionDone(kAxis, kTimeoutMs), 0);
  // The reference has stopped; the motor may still settle within the positioning-done width.
  EXPECT_EQ(Bit(MV_ST_DISTRIBUTED), 1);
}

INSTANTIATE_TEST_SUITE_P(Clocks, MotionWait, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Virtual" : "Wall"; });

// Simulated time is the wait's own on the virtual clock, so each step of the
// tests below happens at the same simulated moment whatever the machine's load.
class WaitVirtual : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_.extraArgs = {"--virtual-clock", "1ms"};
    ASSERT_TRUE(sim_.Start());
    std::array<std::int32_t, 15> codes{0x41, 0x41};
    ASSERT_EQ(InitDll(1), 0);
    ASSERT_EQ(BdOpen(1, 20, 0, codes.data()), 0);
    ASSERT_EQ(codes[1], 0x41);
    ASSERT_EQ(McodePut(-1, MV_MON_FEEDBACK_POSITION, MV_MON_FEEDBACK_SPEED), 0);
    ASSERT_EQ(SvOn(-1), 0);
  }
  void TearDown() override { EXPECT_EQ(BdClose(1), 0); }

  std::int32_t Position(int axis) {
    std::int32_t v = 0;
    EXPECT_EQ(MonGet(axis, MV_MON_FEEDBACK_POSITION, &v), 0);
    return v;
  }
  int Bit(int axis, int bit) {
    std::int32_t v = -1;
    EXPECT_EQ(StdtGet(axis, bit, &v), 0);
    return v;
  }
  // Queues points of both axes, axis 1 to `x` and axis 2 to -x / 2 in equal steps.
  void Queue(int points, std::int32_t x) {
    const std::int32_t bits[15] = {1, 2};
    for (int i = 1; i <= points; ++i) {
      const std::int32_t positions[15] = {x / points * i, -x / points * i / 2};
      ASSERT_EQ(IpdtSet(bits, positions), 0) << i;
    }
  }

  kvbus_test::DeviceDir dir_{"wait-virtual"};
  Sim sim_{dir_, {"1=servo", "2=servo"}};
};

// An alarm in the middle of a move ends the wait there: a wait that times out
// halfway leaves the axis moving, the alarm comes, and the next wait ends with
// it at once, the axis stopped where it was.
TEST_F(WaitVirtual, AnAlarmDuringTheMoveEndsTheWait) {
  ASSERT_EQ(AxNc(1, 100000, 20000), 0);  // 5 s of simulated time
  EXPECT_EQ(MvWaitMotionDone(1, 1000), MV_WAIT_TIMEOUT);
  const std::int32_t halfway = Position(1);
  EXPECT_GT(halfway, 10000);
  EXPECT_LT(halfway, 90000);
  ASSERT_TRUE(sim_.Ctl("alarm 1 0x51"));
  EXPECT_EQ(MvWaitMotionDone(1, 60000), MV_WAIT_ALARM);
  std::uint8_t alarm = 0;
  EXPECT_EQ(AlmGet(1, &alarm), 0);
  EXPECT_EQ(alarm, 0x51);
  const std::int32_t stopped = Position(1);
  EXPECT_LT(stopped, 90000) << "stopped on the spot, short of the target";
  EXPECT_EQ(MvWaitMotionDone(1, 100), MV_WAIT_ALARM);
  EXPECT_EQ(Position(1), stopped);
}

// The end of a feed is the store empty and both axes on their last points.
// While the points come, neither positioning done nor distribution done shows,
// and the status document's word is the one the library reads.
TEST_F(WaitVirtual, AFeedEndsWithItsLastPointOnEveryAxis) {
  std::int32_t high = 0, width = 0;
  ASSERT_EQ(PrmGet(1, MV_PRM_POSITIONED_WIDTH, &high, &width), 0);
  Queue(452, 45200);
  ASSERT_EQ(IpStrt(0, 0x3), 0);
  for (int look = 0; look < 5; ++look) {
    std::int16_t word = 0;
    ASSERT_EQ(StdtStGet(1, &word), 0);
    EXPECT_EQ(word & (MV_BIT(MV_ST_POSITIONED) | MV_BIT(MV_ST_DISTRIBUTED)), 0) << "look " << look;
    EXPECT_EQ(sim_.Station(1).value("status", -1), static_cast<std::uint16_t>(word));
  }
  EXPECT_EQ(MvWaitFeedDone(0x3, 20000), 0);
  std::int32_t queued = -1;
  EXPECT_EQ(IpNumGet(&queued), 0);
  EXPECT_EQ(queued, 0);
  EXPECT_NEAR(Position(1), 45200, width);
  EXPECT_NEAR(Position(2), -22600, width);
  EXPECT_EQ(Bit(1, MV_ST_POSITIONED), 1);
  EXPECT_EQ(sim_.Station(2).value("feed", ""), "off");
  EXPECT_EQ(MvWaitFeedDone(0x3, 0), 0) << "an ended feed stays ended";
}

// What keeps a feed from ending, and how each ends the wait.
TEST_F(WaitVirtual, AFeedThatCannotEndEndsTheWaitWithTheReason) {
  // A repeated feed runs until stopped; the stopped feed's points stay until cleared.
  Queue(20, 2000);
  ASSERT_EQ(IpStrtRp(0, 0x3), 0);
  EXPECT_EQ(MvWaitFeedDone(0x3, 300), MV_WAIT_TIMEOUT);
  ASSERT_EQ(IpStop(0, 0x3), 0);
  EXPECT_EQ(MvWaitFeedDone(0x3, 300), MV_WAIT_TIMEOUT);
  ASSERT_EQ(IpdtClr(0, 0x3), 0);
  EXPECT_EQ(MvWaitFeedDone(0x3, 1000), 0);
  // An axis whose servo is off refuses the points.
  ASSERT_EQ(SvOff(2), 0);
  Queue(20, 2000);
  ASSERT_EQ(IpStrt(0, 0x3), 0);
  EXPECT_EQ(MvWaitFeedDone(0x3, 1000), MV_WAIT_REFUSED);
  std::uint8_t alarm = 0;
  EXPECT_EQ(AlmGet(2, &alarm), 0);
  EXPECT_EQ(alarm, MV_WARN_COMMAND);
  ASSERT_EQ(IpdtClr(0, 0x3), 0);
  // An alarm while the points come.
  Queue(400, 40000);
  ASSERT_EQ(IpStrt(0, 0x1), 0);
  EXPECT_EQ(MvWaitFeedDone(0x1, 100), MV_WAIT_TIMEOUT);
  ASSERT_TRUE(sim_.Ctl("alarm 1 0x51"));
  EXPECT_EQ(MvWaitFeedDone(0x1, 1000), MV_WAIT_ALARM);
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
