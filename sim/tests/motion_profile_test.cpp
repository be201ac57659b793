// Motion profiles on their own: planned moves and ramps, and their state at
// any time, without an axis around them.
#include "stations/servo/motion_profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace kvbus::servo {
namespace {

// Where a segment ends, from its start.
struct End {
  double x, v;
};
End EndOf(const Segment& s, double duration) {
  return {s.x0 + s.v0 * duration + 0.5 * s.a * duration * duration, s.v0 + s.a * duration};
}
double DurationOf(const Profile& p, int i) {
  return (i + 1 < p.n ? p.seg[static_cast<std::size_t>(i + 1)].t0 : p.tEnd) - p.seg[static_cast<std::size_t>(i)].t0;
}

struct MoveCase {
  const char* name;
  double x, v, target, speed, accel, decel;
  int segments;
  double tEnd;
  double peak;  // the highest speed on the way
};

const MoveCase kMoves[] = {
    {"trapezoid", 0, 0, 100000, 10000, 100000, 100000, 3, 10.1, 10000},
    {"triangle when too short for the speed", 0, 0, 400, 10000, 100000, 100000, 2, 2 * std::sqrt(400 / 100000.0),
     std::sqrt(100000.0 * 400)},
    {"backwards with a slower deceleration", 0, 0, -3000, 20000, 100000, 50000, 2,
     std::sqrt(2e8) / 100000 + std::sqrt(2e8) / 50000, std::sqrt(2e8)},
    {"moving away stops first", 0, -1000, 1000, 1000, 100000, 100000, 4, 1.025, 1000},
    {"too fast to stop in time turns back", 0, 10000, 100, 10000, 100000, 100000, 3,
     0.1 + 2 * std::sqrt(400 / 100000.0), 10000},
    {"faster than asked slows to the speed", 0, 20000, 100000, 10000, 100000, 100000, 3, 10.0, 20000},
    {"already there", 5, 0, 5, 1000, 100000, 100000, 0, 0, 0},
};

class PlanMoveTest : public ::testing::TestWithParam<MoveCase> {};

TEST_P(PlanMoveTest, StopsExactlyAtTheTargetOnTheDecelerationRamp) {
  const MoveCase& c = GetParam();
  Profile p;
  p.seg.fill({99, 99, 99, 99});  // stale segments of an earlier plan
  PlanMove(p, c.x, c.v, c.target, c.speed, c.accel, c.decel);
  ASSERT_EQ(p.n, c.segments);
  EXPECT_FALSE(p.open);
  EXPECT_NEAR(p.tEnd, c.tEnd, 1e-9 * std::max(1.0, c.tEnd));
  EXPECT_EQ(p.endX, c.target);

  // Segments join without a jump in position or speed, start where the axis
  // is, and the fastest point is the expected peak.
  double x = c.x, v = c.v, peak = std::abs(c.v);
  for (int i = 0; i < p.n; ++i) {
    const Segment& s = p.seg[static_cast<std::size_t>(i)];
    EXPECT_NEAR(s.x0, x, 1e-6) << "segment " << i;
    EXPECT_NEAR(s.v0, v, 1e-6) << "segment " << i;
    EXPECT_TRUE(std::abs(s.a) == c.accel || std::abs(s.a) == c.decel || s.a == 0) << "segment " << i;
    const End e = EndOf(s, DurationOf(p, i));
    x = e.x, v = e.v;
    peak = std::max(peak, std::abs(v));
  }
  EXPECT_NEAR(x, c.target, 1e-6);
  EXPECT_NEAR(v, 0, 1e-6);
  EXPECT_NEAR(peak, c.peak, 1e-6 * std::max(1.0, c.peak));
  if (p.n > 0) {
    // The last segment brakes against the direction of travel at `decel`.
    const Segment& last = p.seg[static_cast<std::size_t>(p.n - 1)];
    EXPECT_EQ(last.a, -Sign(c.target - last.x0) * c.decel);
  }

  // At and after the end the state is the target at rest.
  for (const double t : {p.tEnd, p.tEnd + 1.0}) {
    const Kin k = Evaluate(p, t);
    EXPECT_EQ(k.x, c.target) << "t = " << t;
    EXPECT_NEAR(k.v, 0, 1e-6) << "t = " << t;
    EXPECT_EQ(k.segmentEnd, c.target) << "t = " << t;
  }
}

INSTANTIATE_TEST_SUITE_P(Moves, PlanMoveTest, ::testing::ValuesIn(kMoves),
                         [](const ::testing::TestParamInfo<MoveCase>& info) {
                           std::string name = info.param.name;
                           std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
                           return name;
                         });

// The trapezoid of the first case, looked at on each of its parts.
TEST(EvaluateTest, ReadsEachPartOfATrapezoid) {
  Profile p;
  PlanMove(p, 0, 0, 100000, 10000, 100000, 100000);
  struct Point {
    double t, x, v, a, segmentEnd;
  };
  const Point points[] = {
      {0, 0, 0, 100000, 500},
      {0.05, 125, 5000, 100000, 500},         // ramping up
      {5, 49500, 10000, 0, 99500},            // cruising
      {10.05, 99875, 5000, -100000, 100000},  // ramping down
      {-1, 0, 0, 100000, 500},                // before the start: where it starts
  };
  for (const Point& pt : points) {
    const Kin k = Evaluate(p, pt.t);
    EXPECT_NEAR(k.x, pt.x, 1e-6) << "t = " << pt.t;
    EXPECT_NEAR(k.v, pt.v, 1e-6) << "t = " << pt.t;
    EXPECT_EQ(k.a, pt.a) << "t = " << pt.t;
    EXPECT_NEAR(k.segmentEnd, pt.segmentEnd, 1e-6) << "t = " << pt.t;
    EXPECT_TRUE(k.distributing);
  }
}

struct VelocityCase {
  const char* name;
  double v, speed, accel, decel;
  int segments;
  bool open;
  double rampTime;  // until the speed is reached
};

const VelocityCase kVelocities[] = {
    {"from rest", 0, 1000, 100000, 50000, 2, true, 0.01},
    {"reversing stops first", 1000, -1000, 100000, 50000, 3, true, 0.02 + 0.01},
    {"slowing down", 2000, 1000, 100000, 50000, 2, true, 0.02},
    {"to a stop", 1000, 0, 100000, 50000, 1, false, 0.02},
    {"already at speed", 1000, 1000, 100000, 50000, 1, true, 0},
};

class PlanVelocityTest : public ::testing::TestWithParam<VelocityCase> {};

TEST_P(PlanVelocityTest, RampsToTheSpeedAndRunsOn) {
  const VelocityCase& c = GetParam();
  Profile p;
  PlanVelocity(p, 10, c.v, c.speed, c.accel, c.decel);
  ASSERT_EQ(p.n, c.segments);
  EXPECT_EQ(p.open, c.open);
  const Kin atRamp = Evaluate(p, c.rampTime);
  EXPECT_NEAR(atRamp.v, c.speed, 1e-9);
  const Kin later = Evaluate(p, c.rampTime + 2);
  EXPECT_NEAR(later.v, c.speed, 1e-9);
  EXPECT_NEAR(later.x, atRamp.x + (c.open ? 2 * c.speed : 0), 1e-6);
  if (!c.open) {
    EXPECT_EQ(p.tEnd, c.rampTime);
    EXPECT_NEAR(p.endX, 10 + c.v * c.rampTime / 2, 1e-9);
  }
}

INSTANTIATE_TEST_SUITE_P(Velocities, PlanVelocityTest, ::testing::ValuesIn(kVelocities),
                         [](const ::testing::TestParamInfo<VelocityCase>& info) {
                           std::string name = info.param.name;
                           std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
                           return name;
                         });

TEST(PlanStepTest, GoesStraightToThePointInOnePeriod) {
  Profile p;
  PlanMove(p, 0, 0, 100000, 10000, 100000, 100000);  // replaced whole
  PlanStep(p, 10, 30, 0.002);
  ASSERT_EQ(p.n, 1);
  EXPECT_FALSE(p.open);
  EXPECT_EQ(p.tEnd, 0.002);
  EXPECT_EQ(p.endX, 30);
  EXPECT_EQ(p.endV, 10000);
  const Kin half = Evaluate(p, 0.001);
  EXPECT_DOUBLE_EQ(half.x, 20);
  EXPECT_EQ(half.v, 10000);
  EXPECT_EQ(half.a, 0);
  EXPECT_EQ(Evaluate(p, 0.01).x, 30);
}

}  // namespace
}  // namespace kvbus::servo
