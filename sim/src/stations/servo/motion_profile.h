// Motion profiles: how an axis accelerates, cruises and decelerates, planned
// once per command in closed form and evaluated at any time. Pure functions
// on a small value; the axis's own state (cycles, latch, machine lock) is in
// axis_motion.h.
//
// A positioning is trapezoidal: it ramps up at `accel` to at most `speed`,
// cruises, and ramps down at `decel` to stop exactly at the target; when the
// move is too short to reach `speed` it is triangular. An axis that moves away
// from the target, or too fast to stop in time, first stops at `decel` and
// then comes back. A velocity profile ramps to a signed speed and runs on.
// Positions in reference units, speeds in units/s, times in seconds from the
// start of the profile.
#pragma once
#include <array>

namespace kvbus::servo {

// One stretch of constant acceleration.
struct Segment {
  double t0, x0, v0, a;
};

// Reference kinematics at one instant.
struct Kin {
  double x = 0, v = 0, a = 0;
  double segmentEnd = 0;      // where the current ramp or cruise ends
  bool distributing = false;  // the profile is still running
};

struct Profile {
  std::array<Segment, 5> seg{};
  int n = 0;
  bool open = false;  // the last segment runs on (a feed at speed)
  double tEnd = 0;    // arrival time of a finite profile
  double endX = 0;    // exact arrival position
  double endV = 0;    // speed shown in the arrival cycle (an interpolation step)

  // Clears the header; segments beyond n are never read, so they stay.
  void Clear() {
    n = 0;
    open = false;
    tEnd = endX = endV = 0;
  }

  // Appends a segment that starts where the previous one ended.
  void Push(double& t, double& x, double& v, double duration, double a) {
    if (!(duration > 0)) return;
    seg[static_cast<std::size_t>(n++)] = {t, x, v, a};
    x += v * duration + 0.5 * a * duration * duration;
    v += a * duration;
    t += duration;
  }
};

inline double Sign(double v) { return v > 0 ? 1.0 : v < 0 ? -1.0 : 0.0; }

// From position x at speed v to a stop exactly at `target`, at most `speed`
// (> 0) on the way.
void PlanMove(Profile& p, double x, double v, double target, double speed, double accel, double decel);

// From position x at speed v to the signed `speed` and on; 0 is a stop.
void PlanVelocity(Profile& p, double x, double v, double speed, double accel, double decel);

// Straight from x to `target` in one period, arriving at its end, on a
// profile that PlanStep made: only what differs between steps is written (a
// fed axis takes a step every cycle).
inline void NextStep(Profile& p, double x, double target, double period) {
  p.seg[0].x0 = x;
  p.seg[0].v0 = p.endV = (target - x) / period;
  p.tEnd = period;
  p.endX = target;
}

// The same on any profile.
inline void PlanStep(Profile& p, double x, double target, double period) {
  p.Clear();
  p.seg[0] = {0, x, 0, 0};
  p.n = 1;
  NextStep(p, x, target, period);
}

// The following error (reference minus motor) at time t1, given e at t0 <= t1,
// for a position loop of `gain` (1/s) following this profile; past the end
// of a finite profile the reference stands. The loop drives the motor at
// gain x error, so de/dt = v_ref - gain * e: on a stretch of constant
// acceleration a the error is (v + a t) / gain - a / gain^2 plus a rest that
// decays as exp(-gain t). One exp per stretch crossed: O(1) for any span.
double Follow(const Profile& p, double t0, double e, double t1, double gain);

// The state at time t, for a profile that has not arrived by its cycle count
// (the caller decides arrival in whole cycles); t beyond the end of a finite
// profile reads as its end, and an empty profile as at rest at its end.
Kin Evaluate(const Profile& p, double t);

}  // namespace kvbus::servo
