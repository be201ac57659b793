#include "stations/servo/motion_profile.h"

#include <algorithm>
#include <cmath>

namespace kvbus::servo {

void PlanMove(Profile& p, double x, double v, double target, double speed, double accel, double decel) {
  p.Clear();
  double t = 0;
  double s = Sign(target - x);
  double u = s * v;  // speed toward the target
  if (u < 0 || (v != 0 && s == 0) || (u > 0 && u * u / (2 * decel) > std::abs(target - x))) {
    // Moving away, or too fast to stop in time: stop first, then come back.
    p.Push(t, x, v, std::abs(v) / decel, -Sign(v) * decel);
    v = 0;
    s = Sign(target - x);
    u = 0;
  }
  const double length = std::abs(target - x);
  if (s != 0) {
    if (u > speed) {
      // Faster than asked: slow down to `speed`, cruise, then the final ramp.
      p.Push(t, x, v, (u - speed) / decel, -s * decel);
      const double cruise = std::abs(target - x) - speed * speed / (2 * decel);
      p.Push(t, x, v, std::max(0.0, cruise) / speed, 0);
      p.Push(t, x, v, speed / decel, -s * decel);
    } else {
      // The peak where ramp-up and ramp-down meet; capped at `speed`, the
      // rest of the way is a cruise.
      double peak = std::sqrt((2 * accel * decel * length + decel * u * u) / (accel + decel));
      double cruise = 0;
      if (peak > speed) {
        peak = speed;
        cruise = length - (speed * speed - u * u) / (2 * accel) - speed * speed / (2 * decel);
      }
      p.Push(t, x, v, (peak - u) / accel, s * accel);
      p.Push(t, x, v, std::max(0.0, cruise) / peak, 0);
      p.Push(t, x, v, peak / decel, -s * decel);
    }
  }
  p.tEnd = t;
  p.endX = target;
}

void PlanVelocity(Profile& p, double x, double v, double speed, double accel, double decel) {
  p.Clear();
  double t = 0;
  if (v != 0 && Sign(v) != Sign(speed)) p.Push(t, x, v, std::abs(v) / decel, -Sign(v) * decel);
  if (Sign(v) != Sign(speed)) v = 0;  // exactly, after a stop
  if (std::abs(speed) > std::abs(v))
    p.Push(t, x, v, (std::abs(speed) - std::abs(v)) / accel, Sign(speed) * accel);
  else if (std::abs(speed) < std::abs(v))
    p.Push(t, x, v, (std::abs(v) - std::abs(speed)) / decel, -Sign(v) * decel);
  if (speed != 0) {
    p.seg[static_cast<std::size_t>(p.n++)] = {t, x, speed, 0};
    p.open = true;
  } else {
    p.tEnd = t;
    p.endX = x;
  }
}

namespace {

// The error after dt on a stretch whose reference speed starts at v and
// changes at a.
double FollowStretch(double e, double v, double a, double dt, double gain) {
  const double ramp = a / (gain * gain);
  const double steadyFrom = v / gain - ramp;
  const double steadyTo = (v + a * dt) / gain - ramp;
  return steadyTo + (e - steadyFrom) * std::exp(-gain * dt);
}

}  // namespace

double Follow(const Profile& p, double t0, double e, double t1, double gain) {
  if (!(t1 > t0)) return e;
  const double end = p.open ? t1 : std::min(t1, p.tEnd);
  for (int i = 0; i < p.n && t0 < end; ++i) {
    const Segment& s = p.seg[static_cast<std::size_t>(i)];
    const double segEnd = i + 1 < p.n ? p.seg[static_cast<std::size_t>(i + 1)].t0 : end;
    const double hi = std::min(segEnd, end);
    if (hi <= t0) continue;
    const double from = std::max(t0, s.t0);
    e = FollowStretch(e, s.v0 + s.a * (from - s.t0), s.a, hi - from, gain);
    t0 = hi;
  }
  return t1 > t0 ? e * std::exp(-gain * (t1 - t0)) : e;  // the reference stands
}

Kin Evaluate(const Profile& p, double t) {
  Kin k;
  if (p.n == 0) {  // nothing to run: at rest where it ends
    k.x = k.segmentEnd = p.endX;
    return k;
  }
  k.distributing = true;
  int i = 0;
  while (i + 1 < p.n && p.seg[static_cast<std::size_t>(i + 1)].t0 <= t) ++i;
  const Segment& s = p.seg[static_cast<std::size_t>(i)];
  const bool last = i + 1 == p.n;
  if (last && !p.open) t = std::min(t, p.tEnd);
  const double dt = std::max(0.0, t - s.t0);
  k.x = s.x0 + s.v0 * dt + 0.5 * s.a * dt * dt;
  k.v = s.v0 + s.a * dt;
  k.a = s.a;
  if (last && p.open) {
    k.segmentEnd = k.x;
  } else if (last) {
    k.segmentEnd = p.endX;
    // Rounding must not carry the final ramp past the target.
    const double dir = Sign(p.endX - s.x0);
    if ((p.endX - k.x) * dir < 0) k.x = p.endX;
  } else {
    k.segmentEnd = p.seg[static_cast<std::size_t>(i + 1)].x0;
  }
  return k;
}

}  // namespace kvbus::servo
