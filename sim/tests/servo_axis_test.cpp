// The servo axis model, driven directly through Take/Advance/Response at a
// 1 ms cycle. Defaults: acceleration and deceleration 100000 units/s^2,
// position loop gain 40/s.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include <unistd.h>

#include "stations/servo/codes.h"
#include "stations/servo/identity.h"
#include "stations/servo/parameters.h"
#include "stations/station.h"

namespace kvbus {
namespace {

using namespace servo;
using namespace wire;
using Frame = std::array<std::uint8_t, 16>;

Frame Cmd(std::uint8_t code) {
  Frame f{};
  f[0] = 0x03;
  f[1] = code;
  return f;
}

void Put32(Frame& f, int at, std::int32_t v) {
  for (int k = 0; k < 4; ++k) f[static_cast<std::size_t>(at + k)] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * k));
}

// A motion frame as the library builds it: target 5-8, speed 9-12, monitor select 13.
Frame MotionFrame(std::uint8_t code, std::int32_t target, std::int32_t speed, std::uint8_t select = 0x90,
                  std::uint8_t latch = 0, int mode = 0) {
  Frame f = Cmd(code);
  f[2] = latch;
  f[3] = static_cast<std::uint8_t>((mode & 3) << 3);
  Put32(f, 5, target);
  Put32(f, 9, speed);
  f[13] = select;
  return f;
}

Frame PrmFrame(std::uint8_t code, int number, int size, std::int32_t low = 0, std::int32_t high = 0) {
  Frame f = Cmd(code);
  f[5] = static_cast<std::uint8_t>(number);
  f[6] = static_cast<std::uint8_t>(number >> 8);
  f[7] = static_cast<std::uint8_t>(size);
  Put32(f, 8, low);
  Put32(f, 12, high);
  return f;
}

struct Reply {
  std::array<std::uint8_t, 17> b{};
  int Code() const { return b[1]; }
  int AlarmByte() const { return b[2]; }
  int Status() const { return b[3] | b[4] << 8; }
  bool Has(int bits) const { return (Status() & bits) == bits; }
  std::int32_t At32(int at) const {
    std::int32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  }
  std::int32_t Mon1() const { return At32(5); }
  std::int32_t Mon2() const { return At32(9); }
  int Io() const { return b[14] | b[15] << 8; }
  bool Echoes(const Frame& f, int first, int last) const {
    return std::memcmp(b.data() + first, f.data() + first, static_cast<std::size_t>(last - first + 1)) == 0;
  }
};

class ServoAxisTest : public ::testing::Test {
 protected:
  explicit ServoAxisTest(const std::filesystem::path& dir = {}) : axis_(MakeServoAxis(2, dir)) {
    axis_->SetCyclePeriodUs(1000);
  }

  void Step(std::uint64_t n = 1) {
    cycle_ += n;
    axis_->Advance(n, cycle_);
  }
  Reply Now() const {
    Reply r;
    axis_->Response(r.b.data());
    return r;
  }
  // Takes the frame at this cycle and runs on until its answer shows.
  Reply Send(const Frame& f, std::uint64_t cycles = 1) {
    axis_->Take(f.data(), cycle_);
    Step(cycles);
    return Now();
  }
  // Steps until the reply is ready again; returns the cycles that took.
  int UntilReady(int limit = 1000) {
    for (int n = 0; n < limit; ++n) {
      if (Now().Has(kStReady)) return n;
      Step();
    }
    return -1;
  }
  void Connect() {
    Frame f = Cmd(kConnect);
    f[5] = 0x10, f[6] = 0x02, f[7] = 0x04;
    Send(f);
    ASSERT_GE(UntilReady(), 0);
  }
  void ServoOn() {
    Connect();
    ASSERT_TRUE(Send(Cmd(kSvOn)).Has(kStServoOn | kStReady));
  }
  std::int32_t Monitor(int code) { return Send(MotionFrame(kSmon, 0, 0, static_cast<std::uint8_t>(code))).Mon1(); }
  nlohmann::json Doc() const {
    nlohmann::json j;
    axis_->Describe(j);
    return j;
  }
  // Runs on until the reference has arrived and the motor stands within the
  // positioning width of the target; the cycles that took.
  int RunUntilPositioned(int limit = 100000) {
    int n = 0;
    for (; n < limit && !Now().Has(kStDistributed | kStPositioned); ++n) Step();
    EXPECT_TRUE(Now().Has(kStDistributed | kStPositioned));
    return n;
  }
  // ... and on until the motor stands on the reference: no error, no speed
  // left that shows in whole units.
  void RunUntilSettled(int limit = 100000) {
    RunUntilPositioned(limit);
    const auto settled = [&] { return Doc()["following_error"] == 0 && Doc()["speed"] == 0; };
    for (int n = 0; n < limit && !settled(); ++n) Step();
    EXPECT_TRUE(settled());
  }

  std::unique_ptr<Station> axis_;
  std::uint64_t cycle_ = 100;
};

TEST_F(ServoAxisTest, ConnectEchoesItsBytesAndTakesAFewCycles) {
  Frame f = Cmd(kConnect);
  const std::uint8_t tail[] = {0x10, 0x02, 0x04, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  std::memcpy(f.data() + 5, tail, sizeof tail);
  EXPECT_FALSE(axis_->Connected());
  const Reply first = Send(f);
  EXPECT_EQ(first.Code(), kConnect);
  EXPECT_FALSE(first.Has(kStReady));
  EXPECT_EQ(UntilReady(), 2);
  EXPECT_TRUE(Now().Echoes(f, 5, 15));
  EXPECT_TRUE(axis_->Connected());
  EXPECT_TRUE(Now().Has(kStMainPower | kStDistributed));
  EXPECT_EQ(Send(Cmd(kDisconnect)).Code(), kDisconnect);
  EXPECT_FALSE(axis_->Connected());
}

TEST_F(ServoAxisTest, CommandReadyReturnsAfterTheCommandsTime) {
  Connect();
  struct Case {
    Frame frame;
    int cycles;  // until command ready, at 1 ms
  } cases[] = {
      {Cmd(kNop), 0},     {Cmd(kAlmClr), 0},  {Cmd(kSyncSet), 0},
      {Cmd(kSmon), 0},    {Cmd(kConfig), 9},  {Cmd(kSensOn), 3},
      {PrmFrame(kPrmWr, kPrmAccel1, 2, 12), 0},
      {PrmFrame(kPprmWr, kPrmAccel1, 2, 12), 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame[1]);
    const Reply r = Send(c.frame);
    EXPECT_EQ(r.Code(), c.frame[1]);
    EXPECT_EQ(r.AlarmByte(), 0);
    EXPECT_EQ(UntilReady(), c.cycles);
  }
}

TEST_F(ServoAxisTest, ServoOnAndOffBits) {
  Connect();
  EXPECT_FALSE(Now().Has(kStServoOn));
  const Reply on = Send(Cmd(kSvOn));
  EXPECT_EQ(on.Code(), kSvOn);
  EXPECT_TRUE(on.Has(kStServoOn | kStReady));
  const Reply off = Send(Cmd(kSvOff));
  EXPECT_TRUE(off.Has(kStReady));
  EXPECT_FALSE(off.Has(kStServoOn));
  EXPECT_FALSE(Doc()["servo_on"].get<bool>());
}

TEST_F(ServoAxisTest, AlarmTurnsServoOffRefusesServoOnAndAlwaysClears) {
  ServoOn();
  EXPECT_FALSE(axis_->RaiseAlarm(0));
  ASSERT_TRUE(axis_->RaiseAlarm(0x51));
  Reply r = Now();
  EXPECT_EQ(r.AlarmByte(), 0x51);
  EXPECT_TRUE(r.Has(kStAlarm));
  EXPECT_FALSE(r.Has(kStServoOn));

  r = Send(Cmd(kSvOn));
  EXPECT_TRUE(r.Has(kStAlarm | kStWarning | kStReady));
  EXPECT_FALSE(r.Has(kStServoOn));
  EXPECT_EQ(r.AlarmByte(), 0x51);  // the alarm outranks the warning

  r = Send(Cmd(kAlmClr));
  EXPECT_EQ(r.AlarmByte(), 0);
  EXPECT_FALSE(r.Status() & (kStAlarm | kStWarning));
  EXPECT_TRUE(Send(Cmd(kSvOn)).Has(kStServoOn));
}

TEST_F(ServoAxisTest, MotionIsRefusedWithAWarningWhileItCannotRun) {
  const Frame motions[] = {
      MotionFrame(kPosing, 5000, 1000), MotionFrame(kFeed, 0, 1000), MotionFrame(kExPosing, 5000, 1000),
      MotionFrame(kZret, 0, 1000), MotionFrame(kInterpolate, 5000, 0),
  };
  // Not connected, servo off, brake on.
  for (int state = 0; state < 3; ++state) {
    if (state == 1) Connect();
    if (state == 2) {
      Send(Cmd(kSvOn));
      Send(Cmd(kBrkOn));
    }
    for (const Frame& f : motions) {
      SCOPED_TRACE(testing::Message() << "state " << state << " command " << int(f[1]));
      const Reply r = Send(f, 50);
      EXPECT_EQ(r.Code(), f[1]);
      EXPECT_EQ(r.AlarmByte(), kWarnCommand);
      EXPECT_TRUE(r.Has(kStWarning | kStReady | kStDistributed));
      EXPECT_EQ(r.Mon1(), 0);  // reference position: nothing moved
    }
  }
  const Reply next = Send(Cmd(kNop));
  EXPECT_EQ(next.AlarmByte(), 0);
  EXPECT_FALSE(next.Has(kStWarning));
}

TEST_F(ServoAxisTest, PositioningFollowsATrapezoidAndEndsExactlyOnTarget) {
  struct Case {
    std::int32_t target, speed;
    int mode;
    bool reachesSpeed;
    int cycles;  // expected duration at 1 ms
  } cases[] = {
      {100000, 10000, 0, true, 10100},  // 0.1 s ramps, 9.9 s at speed
      {400, 10000, 0, false, 127},      // triangle: peak sqrt(4e7), twice 63.2 ms
      {-50000, -20000, 1, true, 2900},  // second ramps (50000/s^2): 0.4 s each way, 2.1 s at speed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    ServoOn();
    Send(Cmd(kPosSet));  // coordinate 0: start from 0
    const std::uint64_t start = cycle_;
    Reply r = Send(MotionFrame(kPosing, c.target, c.speed, 0x90, 0, c.mode));
    EXPECT_EQ(Doc()["motion_start_cycle"].get<std::uint64_t>(), start);
    const double limit = std::abs(static_cast<double>(c.speed));
    std::int32_t peak = 0, previous = 0;
    bool decelerating = false;
    int cycles = 1;
    for (; !r.Has(kStDistributed) && cycles < 20000; ++cycles) {
      EXPECT_FALSE(r.Has(kStPositioned));
      const std::int32_t speed = std::abs(r.Mon2());
      EXPECT_LE(speed, limit);
      if (speed < previous) decelerating = true;
      if (decelerating) {
        EXPECT_LE(speed, previous);  // one rise, one fall
      }
      previous = speed;
      peak = std::max(peak, speed);
      Step();
      r = Now();
    }
    EXPECT_EQ(peak == limit, c.reachesSpeed) << peak;
    EXPECT_NEAR(cycles, c.cycles, 1);
    EXPECT_EQ(r.Mon1(), c.target);
    EXPECT_EQ(r.Mon2(), 0);
    EXPECT_TRUE(r.Has(kStDistributed | kStNear));
    RunUntilSettled();
    EXPECT_EQ(Doc()["position"].get<std::int32_t>(), c.target);
  }
}

TEST_F(ServoAxisTest, HoldStopsAFeedAndAPositioning) {
  for (const Frame& move : {MotionFrame(kFeed, 0, -10000), MotionFrame(kPosing, 1000000, 10000)}) {
    SCOPED_TRACE(int(move[1]));
    ServoOn();
    Send(move, 1000);
    Reply r = Now();
    EXPECT_EQ(std::abs(r.Mon2()), 10000);
    EXPECT_FALSE(r.Has(kStDistributed));
    r = Send(MotionFrame(kHold, 0, 0), 101);  // 0.1 s to stop at 100000/s^2
    EXPECT_EQ(r.Mon2(), 0);
    EXPECT_TRUE(r.Has(kStDistributed));
    RunUntilPositioned();
    const std::int32_t stopped = Now().Mon1();
    Step(500);
    EXPECT_EQ(Now().Mon1(), stopped);
  }
}

TEST_F(ServoAxisTest, ZretStopsAtZeroAndSetsTheOrigin) {
  ServoOn();
  Send(MotionFrame(kPosing, 3000, 10000));
  RunUntilPositioned();
  EXPECT_FALSE(Now().Has(kStOrigin));
  const Reply r = Send(MotionFrame(kZret, 0, 5000, 0x90));
  EXPECT_TRUE(r.Io() & kIoHoming);
  RunUntilSettled();
  EXPECT_EQ(Now().Mon1(), 0);
  EXPECT_TRUE(Now().Has(kStOrigin));
  EXPECT_FALSE(Now().Io() & kIoHoming);
}

TEST_F(ServoAxisTest, LatchRetargetsExPosingAndZret) {
  struct Case {
    std::uint8_t code;
    std::int32_t end;  // where the axis stops, relative to the latch
    bool originAtEnd;
  } cases[] = {{kExPosing, 100, false}, {kZret, -100, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.code));
    ServoOn();
    Frame set = Cmd(kPosSet);
    Put32(set, 6, 20000);  // the axis now stands at 20000
    Send(set);
    const std::int32_t from = 20000;
    const std::int32_t target = c.code == kZret ? 0 : from + 100000;
    Send(MotionFrame(c.code, target, 10000, kMonLatched << 4 | kMonReference, 2), 500);
    ASSERT_TRUE(axis_->FireLatch(cycle_));
    Reply r = Now();
    EXPECT_TRUE(r.Has(kStLatched));
    EXPECT_TRUE(r.Io() & (kIoLatchC << 2));
    const std::int32_t latched = r.Mon2();
    EXPECT_NE(latched, from);
    RunUntilSettled();
    r = Now();
    EXPECT_EQ(r.Mon1(), c.originAtEnd ? 0 : latched + c.end);
    EXPECT_EQ(r.Has(kStOrigin), c.originAtEnd);
  }
  // A latch with nothing waiting for it changes nothing.
  const std::int32_t latched = Monitor(kMonLatched);
  Send(MotionFrame(kPosing, 5000, 10000), 100);
  EXPECT_TRUE(axis_->FireLatch(cycle_));
  RunUntilPositioned();
  EXPECT_EQ(Now().Mon1(), 5000);
  EXPECT_EQ(Monitor(kMonLatched), latched);
}

TEST_F(ServoAxisTest, InterpolationReachesEachPointWithinItsCycle) {
  ServoOn();
  const std::uint64_t start = cycle_;
  for (int i = 1; i <= 50; ++i) {
    const Reply r = Send(MotionFrame(kInterpolate, i * 37, 0, 0x90));
    ASSERT_EQ(r.Mon1(), i * 37);
    ASSERT_EQ(r.Mon2(), 37000);  // 37 units per 1 ms cycle
  }
  EXPECT_EQ(Doc()["motion_start_cycle"].get<std::uint64_t>(), start);
  Step();
  EXPECT_EQ(Now().Mon2(), 0);
  EXPECT_EQ(Now().Mon1(), 50 * 37);
}

// The motor behind the reference: what the status document shows each cycle.
struct Follow {
  std::int64_t position, speed, error, reference;
};

// Moves of every kind, each sampled every cycle until the motor has settled:
// the feedback never moves against the reference's direction of travel and
// never passes where the reference ends, and the feedback speed is the
// feedback position's rate (their sum over a cycle matches its step).
TEST_F(ServoAxisTest, TheMotorFollowsTheReferenceWithoutReversingOrOvershooting) {
  struct Taken {
    Frame frame;
    int cycles;  // run after it; the last frame runs until the motor has settled
  };
  std::vector<Taken> ramp;
  for (int i = 1; i <= 200; ++i) ramp.push_back({MotionFrame(kInterpolate, 5 * i * i, 0, 0x90), 1});
  const struct {
    const char* move;
    std::vector<Taken> frames;
    int direction;
  } cases[] = {
      {"long positioning", {{MotionFrame(kPosing, 100000, 10000), 0}}, +1},
      {"short triangle backwards", {{MotionFrame(kPosing, -400, 10000), 0}}, -1},
      {"second ramps", {{MotionFrame(kPosing, 30000, 20000, 0x90, 0, 1), 0}}, +1},
      {"feed, then hold", {{MotionFrame(kFeed, 0, -15000), 300}, {MotionFrame(kHold, 0, 0), 0}}, -1},
      {"interpolated ramp", ramp, +1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.move);
    ServoOn();
    Send(Cmd(kPosSet));  // coordinate 0: start from 0 at rest
    RunUntilSettled();
    std::vector<Follow> seen;
    const auto look = [&] {
      const nlohmann::json d = Doc();
      seen.push_back({d["position"], d["speed"], d["following_error"], d["reference_position"]});
    };
    const auto settled = [&] {
      return Now().Has(kStDistributed) && seen.back().error == 0 && seen.back().speed == 0;
    };
    look();
    for (std::size_t k = 0; k < c.frames.size(); ++k) {
      axis_->Take(c.frames[k].frame.data(), cycle_);
      const bool last = k + 1 == c.frames.size();
      for (int n = 0; last ? n < 100000 && (n == 0 || !settled()) : n < c.frames[k].cycles; ++n) {
        Step();
        look();
      }
    }
    ASSERT_TRUE(settled());
    const std::int64_t end = seen.back().reference;
    for (std::size_t i = 1; i < seen.size(); ++i) {
      const Follow& a = seen[i - 1];
      const Follow& b = seen[i];
      ASSERT_GE(c.direction * (b.position - a.position), 0) << "cycle " << i << ": the motor reversed";
      ASSERT_LE(c.direction * (b.position - end), 0) << "cycle " << i << ": past the end " << end;
      ASSERT_GE(c.direction * b.speed, 0) << "cycle " << i;
      // Trapezoidal sum of the speed over the 1 ms cycle, against the step.
      ASSERT_NEAR(static_cast<double>(a.speed + b.speed) / 2000.0, static_cast<double>(b.position - a.position), 2.0)
          << "cycle " << i;
    }
  }
}

// At a steady speed the error is speed / gain; once the reference stands it
// decays by exp(-gain t), so positioning done comes after ln(e0 / width) /
// gain; SV_OFF leaves the motor where it stands, with no error.
TEST_F(ServoAxisTest, ErrorIsSpeedOverGainAndDecaysExponentially) {
  ServoOn();
  Send(MotionFrame(kFeed, 0, 10000), 500);  // ramped up within 0.1 s, 10 time constants since
  EXPECT_EQ(Doc()["following_error"], 250);  // 10000 units/s / 40 per s
  EXPECT_EQ(Doc()["speed"], 10000);
  Send(MotionFrame(kHold, 0, 0));
  for (int n = 0; n < 1000 && !Now().Has(kStDistributed); ++n) Step();
  const double e0 = Doc()["following_error"].get<double>();
  ASSERT_GT(e0, 20);
  Step(25);  // one time constant
  EXPECT_NEAR(Doc()["following_error"].get<double>(), e0 * std::exp(-1.0), 1.0);
  const double expected = std::log(e0 / 7.0) / 40.0 * 1000.0 - 25;  // width 7 units, in cycles
  const int took = RunUntilPositioned();
  EXPECT_NEAR(took, expected, 2.0);

  Send(MotionFrame(kFeed, 0, 10000), 300);
  const std::int64_t before = Doc()["position"];
  Send(Cmd(kSvOff));
  const std::int64_t stopped = Doc()["position"];
  EXPECT_LE(stopped - before, 11) << "at most one cycle more at 10000 units/s";
  EXPECT_EQ(Doc()["following_error"], 0);
  EXPECT_EQ(Doc()["reference_position"], stopped);
  Step(100);
  EXPECT_EQ(Doc()["position"], stopped);
}

// A step taken right after a step reuses what that one left in the plan.
// Whatever came before, each step must run straight from where the axis is to
// its point and arrive: looked at a quarter of the way through (the cycle
// shortened in the middle of the step), where a profile left over from an
// earlier motion would show in the segment end (monitor 5) or the position.
TEST_F(ServoAxisTest, EveryInterpolationStepRunsStraightWhateverCameBefore) {
  Frame posSet = Cmd(kPosSet);
  Put32(posSet, 6, 7);
  const struct {
    const char* before;
    std::function<void()> run;
  } cases[] = {
      {"a step", [&] { Send(MotionFrame(kInterpolate, 40, 0)); }},
      {"a step whose cycle changed twice",
       [&] {
         axis_->Take(MotionFrame(kInterpolate, 90, 0).data(), cycle_);
         axis_->SetCyclePeriodUs(250);
         Step();
         axis_->SetCyclePeriodUs(500);
       }},
      {"a feed", [&] { Send(MotionFrame(kFeed, 0, 20000), 20); }},
      {"a hold", [&] { Send(MotionFrame(kFeed, 0, 20000), 20); Send(MotionFrame(kHold, 0, 0), 5); }},
      {"a positioning", [&] { Send(MotionFrame(kPosing, 100000, 50000), 30); }},
      {"servo off and on", [&] { Send(Cmd(kSvOff)); Send(Cmd(kSvOn)); }},
      {"a coordinate change", [&] { Send(posSet); }},
  };
  ServoOn();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    axis_->SetCyclePeriodUs(1000);
    Send(MotionFrame(kInterpolate, Doc()["reference_position"].get<std::int32_t>() + 30, 0));
    c.run();
    axis_->SetCyclePeriodUs(1000);
    const std::int32_t from = Doc()["reference_position"];
    // Monitor 1: the segment end, monitor 2: the reference position.
    axis_->Take(MotionFrame(kInterpolate, from + 400, 0, 0x05).data(), cycle_);
    axis_->SetCyclePeriodUs(250);  // the step now lasts four cycles
    Step();
    EXPECT_EQ(Now().Mon1(), from + 400);
    EXPECT_EQ(Now().Mon2(), from + 100);
    EXPECT_FALSE(Now().Has(kStDistributed));
    Step(3);
    EXPECT_EQ(Now().Mon2(), from + 400);
    EXPECT_TRUE(Now().Has(kStDistributed));
  }
}

TEST_F(ServoAxisTest, PosSetEchoesAndSetsTheCoordinate) {
  Connect();
  Frame f = Cmd(kPosSet);
  f[5] = 3;
  Put32(f, 6, 123456);
  Reply r = Send(f);
  EXPECT_EQ(r.Code(), kPosSet);
  EXPECT_TRUE(r.Echoes(f, 5, 15));
  EXPECT_EQ(r.AlarmByte(), 0);
  EXPECT_EQ(Monitor(kMonFeedback), 123456);
  f[5] = 2;  // no such coordinate
  Put32(f, 6, 7);
  r = Send(f);
  EXPECT_TRUE(r.Echoes(f, 5, 15));
  EXPECT_EQ(r.AlarmByte(), kWarnData);
  EXPECT_EQ(Monitor(kMonFeedback), 123456);
}

TEST_F(ServoAxisTest, AdjEchoesEachStepAndResetsThePositionAfterTheThird) {
  Connect();
  Frame set = Cmd(kPosSet);
  Put32(set, 6, 5000);
  Send(set);
  const std::uint8_t steps[3][5] = {{1, 0, 0x20, 0x08, 0x10}, {1, 1, 0x20, 0x02, 0}, {1, 1, 0x20, 0x01, 0}};
  Frame frames[3];
  for (int k = 0; k < 3; ++k) {
    frames[k] = Cmd(kAdj);
    std::memcpy(frames[k].data() + 5, steps[k], 5);
  }
  // Out of order: refused.
  EXPECT_EQ(Send(frames[2]).AlarmByte(), kWarnCommand);
  for (const Frame& f : frames) {
    const Reply r = Send(f);
    EXPECT_EQ(r.Code(), kAdj);
    EXPECT_EQ(r.AlarmByte(), 0);
    EXPECT_GE(UntilReady(), 0);
    EXPECT_TRUE(Now().Echoes(f, 5, 9));
  }
  EXPECT_EQ(Monitor(kMonFeedback), 0);
  EXPECT_TRUE(Now().Has(kStOrigin));
}

TEST_F(ServoAxisTest, ParameterWritesEchoAndReadBack) {
  Connect();
  struct Case {
    std::uint8_t write, read, otherRead;
    int number, size;
    std::int32_t value, otherValue;  // what the other memory then holds
  } cases[] = {
      {kPrmWr, kPrmRd, kPprmRd, kPrmAccel1, 2, 25, 10},        // working value only
      {kPprmWr, kPprmRd, kPrmRd, kPrmMinusLimit, 4, -5000, -5000},  // stored and working
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    const Frame w = PrmFrame(c.write, c.number, c.size, c.value);
    Send(w);
    ASSERT_GE(UntilReady(), 0);
    Reply r = Now();
    EXPECT_EQ(r.Code(), c.write);
    EXPECT_EQ(r.AlarmByte(), 0);
    EXPECT_TRUE(r.Echoes(w, 5, 15));
    const Frame rd = PrmFrame(c.read, c.number, c.size);
    r = Send(rd);
    EXPECT_TRUE(r.Echoes(rd, 5, 7));
    EXPECT_EQ(r.At32(8), c.value);
    EXPECT_EQ(r.At32(12), 0);
    EXPECT_EQ(Send(PrmFrame(c.otherRead, c.number, c.size)).At32(8), c.otherValue);
  }
  EXPECT_EQ(Doc()["parameters"]["0x80A"], 25);
  EXPECT_EQ(Doc()["stored_parameters"]["0x806"], -5000);
  EXPECT_FALSE(Doc()["stored_parameters"].contains("0x80A"));
}

TEST_F(ServoAxisTest, BadParameterAccessWarnsAndChangesNothing) {
  Connect();
  const Frame cases[] = {
      PrmFrame(kPrmRd, 0x024, 2),            // no such item
      PrmFrame(kPrmWr, 0x900, 2, 7),         // no such group
      PrmFrame(kPrmWr, kPrmAccel1, 2, 0),    // out of range
      PrmFrame(kPprmWr, kPrmAccel1, 4, 20),  // wrong size
      PrmFrame(kPrmRd, kPrmPlusLimit, 2),
  };
  for (const Frame& f : cases) {
    SCOPED_TRACE(testing::Message() << int(f[1]) << " " << (f[5] | f[6] << 8));
    const Reply r = Send(f);
    EXPECT_EQ(r.Code(), f[1]);
    EXPECT_EQ(r.AlarmByte(), kWarnData);
    EXPECT_TRUE(r.Has(kStWarning | kStReady));
    if (f[1] == kPrmRd) {
      EXPECT_TRUE(r.Echoes(f, 5, 7));
      EXPECT_EQ(r.At32(8), 0);
      EXPECT_EQ(r.At32(12), 0);
    } else {
      EXPECT_TRUE(r.Echoes(f, 5, 15));
    }
  }
  EXPECT_EQ(Send(PrmFrame(kPrmRd, kPrmAccel1, 2)).At32(8), 10);
  EXPECT_EQ(Send(PrmFrame(kPprmRd, kPrmAccel1, 2)).At32(8), 10);
  EXPECT_TRUE(Doc()["parameters"].empty());
}

TEST_F(ServoAxisTest, IdRdAnswersInEightBytePieces) {
  Connect();
  std::string text;
  for (int offset : {0, 8}) {
    Frame f = Cmd(kIdRd);
    f[5] = 0x00, f[6] = static_cast<std::uint8_t>(offset), f[7] = 8;
    const Reply r = Send(f);
    EXPECT_EQ(r.Code(), kIdRd);
    EXPECT_TRUE(r.Echoes(f, 5, 7));
    text.append(reinterpret_cast<const char*>(r.b.data() + 8), 8);
  }
  EXPECT_EQ(text, std::string(kModelName) + std::string(16 - std::strlen(kModelName), '\0'));
  Frame unknown = Cmd(kIdRd);
  unknown[5] = 0x99, unknown[7] = 8;
  EXPECT_EQ(Send(unknown).AlarmByte(), kWarnData);
}

TEST_F(ServoAxisTest, MonitorSelectPicksTheValuesAndPersists) {
  ServoOn();
  Send(MotionFrame(kFeed, 0, 10000), 1000);  // at speed for 0.9 s
  struct Case {
    int code;
    std::int32_t expected;
  } cases[] = {
      {kMonFeedbackSpeed, 10000}, {kMonReferenceSpeed, 10000}, {kMonTargetSpeed, 10000},
      {kMonFollowingError, 250},  {kMonTorque, 0},             {7, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Monitor(c.code), c.expected) << c.code;
  Reply r = Send(MotionFrame(kSmon, 0, 0, kMonFeedback << 4 | kMonReference));
  EXPECT_EQ(r.b[13], 0x30);
  EXPECT_EQ(r.Mon1() - r.Mon2(), 250);  // the feedback lags by speed / gain
  r = Send(Cmd(kMlockOff));             // byte 13 of this frame is no selection
  EXPECT_EQ(r.b[13], 0x30);
  EXPECT_EQ(r.Mon1() - r.Mon2(), 250);
}

TEST_F(ServoAxisTest, MachineLockHoldsTheFeedbackWhileTheReferenceMoves) {
  ServoOn();
  EXPECT_TRUE(Send(Cmd(kMlockOn)).Has(kStMachineLock));
  Send(MotionFrame(kPosing, 20000, 10000));
  RunUntilSettled();
  EXPECT_EQ(Monitor(kMonReference), 20000);
  EXPECT_EQ(Monitor(kMonFeedback), 0);
  EXPECT_FALSE(Send(Cmd(kMlockOff)).Has(kStMachineLock));
  Send(MotionFrame(kPosing, 25000, 10000));
  RunUntilSettled();
  EXPECT_EQ(Monitor(kMonFeedback), 5000);  // moved with the reference from where it stood
}

TEST_F(ServoAxisTest, SoftLimitStopsAPositioningAndAFeed) {
  Connect();
  ASSERT_EQ(Send(PrmFrame(kPrmWr, kPrmSoftLimitOn, 2, 1)).AlarmByte(), 0);
  ASSERT_EQ(Send(PrmFrame(kPrmWr, kPrmPlusLimit, 4, 5000)).AlarmByte(), 0);
  Send(Cmd(kSvOn));
  for (const Frame& f : {MotionFrame(kPosing, 10000, 10000), MotionFrame(kFeed, 0, 10000)}) {
    Send(f);
    RunUntilSettled();
    EXPECT_EQ(Now().Mon1(), 5000);
    EXPECT_TRUE(Now().Has(kStPlusLimit));
    EXPECT_TRUE(Now().Io() & kIoPlusOvertravel);
  }
  Send(MotionFrame(kPosing, 0, 10000));
  RunUntilPositioned();
  EXPECT_FALSE(Now().Has(kStPlusLimit));
}

TEST_F(ServoAxisTest, BrakeStopsOnTheSpot) {
  ServoOn();
  Send(MotionFrame(kFeed, 0, 10000), 300);
  const Reply r = Send(Cmd(kBrkOn));
  EXPECT_EQ(r.Mon2(), 0);
  EXPECT_TRUE(r.Io() & kIoBrake);
  EXPECT_TRUE(Doc()["brake"].get<bool>());
  const std::int32_t at = Monitor(kMonFeedback);
  Step(100);
  EXPECT_EQ(Monitor(kMonFeedback), at);
  Send(Cmd(kBrkOff));
  EXPECT_EQ(Send(MotionFrame(kPosing, 0, 10000)).AlarmByte(), 0);
}

TEST_F(ServoAxisTest, LongSpansAreEvaluatedInOneStep) {
  ServoOn();
  Send(MotionFrame(kFeed, 0, 1000));
  Step(3'600'000 - 1);  // one hour in one Advance
  // 5 units while ramping for 10 ms, then 1000 units/s.
  EXPECT_EQ(Monitor(kMonReference), 3'599'995 + 1);  // Monitor takes one more cycle
  EXPECT_EQ(Doc()["speed"].get<std::int32_t>(), 1000);
}

TEST_F(ServoAxisTest, ACyclePeriodChangeKeepsTheMotionOnTime) {
  ServoOn();
  Send(MotionFrame(kPosing, 100000, 10000), 500);  // 0.5 s at 1 ms
  const std::int32_t before = Now().Mon1();
  axis_->SetCyclePeriodUs(2000);
  EXPECT_EQ(Now().Mon1(), before);
  Step(4799);  // the remaining 9.6 s at 2 ms, less one cycle
  EXPECT_FALSE(Now().Has(kStDistributed));
  Step();
  EXPECT_TRUE(Now().Has(kStDistributed));
  EXPECT_EQ(Now().Mon1(), 100000);
  RunUntilPositioned();
}

// The axis keeps its non-volatile parameters across a restart.
class ServoAxisStoreTest : public ServoAxisTest {
 protected:
  static std::filesystem::path Dir() {
    return std::filesystem::temp_directory_path() / ("servo_axis_test-" + std::to_string(::getpid()));
  }
  ServoAxisStoreTest() : ServoAxisTest(Dir()) {}
  ~ServoAxisStoreTest() override { std::filesystem::remove_all(Dir()); }
};

TEST_F(ServoAxisStoreTest, StoredParametersSurviveARestart) {
  Connect();
  Send(PrmFrame(kPprmWr, kPrmExPosingDistance, 4, 4321));
  ASSERT_GE(UntilReady(), 0);
  EXPECT_EQ(Now().AlarmByte(), 0);
  EXPECT_EQ(Doc()["parameter_file"], "missing");

  axis_ = MakeServoAxis(2, Dir());
  axis_->SetCyclePeriodUs(1000);
  EXPECT_EQ(Doc()["parameter_file"], "loaded");
  Connect();
  EXPECT_EQ(Send(PrmFrame(kPprmRd, kPrmExPosingDistance, 4)).At32(8), 4321);
  EXPECT_EQ(Send(PrmFrame(kPrmRd, kPrmExPosingDistance, 4)).At32(8), 4321);
}

}  // namespace
}  // namespace kvbus
