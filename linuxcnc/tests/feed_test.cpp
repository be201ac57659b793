// The feed between two clocks: a model of the board, which takes a point per
// communication cycle, and of the servo thread, which writes one per period
// as uspace schedules it (the next start a period plus the correction after
// the last; a late wake-up runs the missed periods back to back).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "feed.h"

namespace {

constexpr long kPeriod = 1000000;  // 1 ms, the board's nominal cycle too
constexpr int kLead = 50;

struct Clocks {
  double ppm = 0;            // the board's cycle is longer by this
  bool pll = true;           // the thread takes corrections
  long stallEvery = 0;       // periods between late wake-ups (0: none)
  long stallNs = 0;          // how late
  long moveFor = 0, standFor = 0;  // periods moving, then standing (0: always standing)
  long periods = 0;
};

struct Seen {
  int least = 1 << 30, most = -(1 << 30);  // the queue at the reads
  int settledLeast = 1 << 30, settledMost = -(1 << 30);  // in the last tenth
  long stepsWhileMoving = 0, steps = 0;
};

Seen Simulate(const Clocks& run) {
  kv_clock c{};
  const double cycle = kPeriod * (1 + run.ppm * 1e-6);
  double next = 0, now = 0;
  long correction = 0;
  long written = kLead;  // the prefill
  Seen seen;
  long still = 0;
  for (long k = 0; k < run.periods; ++k) {
    // When this period runs: its start, or later after a stall.
    if (run.stallEvery > 0 && k > 0 && k % run.stallEvery == 0) now = std::max(now, next) + run.stallNs;
    now = std::max(now, next);
    const long taken = static_cast<long>(std::floor(now / cycle));
    const int queued = static_cast<int>(written - taken);
    seen.least = std::min(seen.least, queued);
    seen.most = std::max(seen.most, queued);
    if (k >= run.periods - run.periods / 10) {
      seen.settledLeast = std::min(seen.settledLeast, queued);
      seen.settledMost = std::max(seen.settledMost, queued);
    }
    if (queued <= 0) return seen;  // dry: the feed has ended

    kv_clock_measure(&c, queued - kLead);
    const bool moving = run.moveFor > 0 && k % (run.moveFor + run.standFor) < run.moveFor;
    still = moving ? 0 : still + 1;
    int points = 1;
    if (run.pll) {
      correction = kv_clock_correction(&c, kPeriod);
      EXPECT_LE(std::labs(correction), kPeriod / 100) << "within what uspace takes";
    } else {
      const int step = kv_clock_standstill(&c, still >= KV_STANDSTILL_PERIODS);
      points += step;
      if (step != 0) ++seen.steps;
      if (step != 0 && moving) ++seen.stepsWhileMoving;
    }
    written += points;
    next += kPeriod + correction;
  }
  return seen;
}

// The correction holds the queue at its lead within two points, on either
// side and near the ends of its range (a hundredth of the period).
TEST(Feed, TheCorrectionHoldsTheQueueAtItsLeadAgainstDrift) {
  for (double ppm : {-9000.0, -100.0, 0.0, 100.0, 9000.0}) {
    SCOPED_TRACE("board cycle off by " + std::to_string(ppm) + " ppm");
    Clocks run{.ppm = ppm, .pll = true, .periods = 600000};
    const Seen s = Simulate(run);
    EXPECT_GT(s.least, 0) << "never dry";
    EXPECT_GE(s.settledLeast, kLead - 2);
    EXPECT_LE(s.settledMost, kLead + 2);
  }
}

// What the correction mends: without it, a board 100 ppm fast runs the queue
// dry within ten minutes, and one as slow piles up a minute of lag.
TEST(Feed, WithoutTheCorrectionDriftEmptiesOrFillsTheQueue) {
  Clocks fast{.ppm = -100, .pll = false, .moveFor = 1, .standFor = 0, .periods = 600000};
  EXPECT_LE(Simulate(fast).least, 0);
  Clocks slow{.ppm = 100, .pll = false, .moveFor = 1, .standFor = 0, .periods = 600000};
  EXPECT_GE(Simulate(slow).most, kLead + 59);
}

// A thread that wakes 30 ms late every two seconds (this kernel under load)
// dips the queue by 30 points and then catches up; the lead covers it, and
// the dips do not move the queue's level.
TEST(Feed, LateWakeUpsDipTheQueueWithinTheLead) {
  for (double ppm : {-100.0, 0.0, 100.0}) {
    SCOPED_TRACE(std::to_string(ppm) + " ppm");
    Clocks run{.ppm = ppm, .stallEvery = 2000, .stallNs = 30 * kPeriod, .periods = 600000};
    const Seen s = Simulate(run);
    EXPECT_GE(s.least, kLead - 31) << "a dip of the stall";
    EXPECT_GT(s.least, 0);
    EXPECT_LE(s.most, kLead + 3) << "catching up never overfills";
    EXPECT_GE(s.settledMost, kLead - 2) << "the level stays at the lead between dips";
  }
}

// Where the period cannot be corrected, a point less or one more at
// standstill holds the queue, and never while the axes move.
TEST(Feed, TheStandstillRuleHoldsTheQueueAndLeavesMotionAlone) {
  for (double ppm : {-300.0, 300.0}) {
    SCOPED_TRACE(std::to_string(ppm) + " ppm");
    Clocks run{.ppm = ppm, .pll = false, .moveFor = 8000, .standFor = 2000, .periods = 600000};
    const Seen s = Simulate(run);
    EXPECT_GT(s.steps, 0);
    EXPECT_EQ(s.stepsWhileMoving, 0);
    EXPECT_GT(s.least, kLead - 6) << "8 s of motion at 300 ppm: 2.4 points";
    EXPECT_LT(s.most, kLead + 6);
  }
}

TEST(Feed, TheStandstillRuleWaitsForAMarginOfTwoPoints) {
  kv_clock c{};
  for (int i = 0; i < 1000; ++i) kv_clock_measure(&c, 1);
  EXPECT_EQ(kv_clock_standstill(&c, 1), 0) << "one point is the edges of the two clocks";
  for (int i = 0; i < 1000; ++i) kv_clock_measure(&c, 3);
  EXPECT_EQ(kv_clock_standstill(&c, 0), 0) << "not while moving";
  EXPECT_EQ(kv_clock_standstill(&c, 1), -1);
  EXPECT_EQ(kv_clock_standstill(&c, 1), 0) << "then quiet for a while";
}

}  // namespace
