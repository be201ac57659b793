/*
 * Turns motion commands into profiles and profile time into board cycles. A command fixes the
 * following error at the current cycle, reads position and speed from the old plan, builds a new
 * profile from that state and hands it to Begin, which works out the end cycle. On arrival the
 * plan folds into the idle state, and a homing also sets the origin. Anchor and Evaluate must come
 * before Reset, because they read the plan it clears.
 */
#include "stations/servo/axis_motion.h"

#include <algorithm>
#include <cmath>

namespace kvbus::servo {

const char* MotionName(MotionKind kind) {
  switch (kind) {
    case MotionKind::kNone: return "idle";
    case MotionKind::kPosing: return "posing";
    case MotionKind::kFeed: return "feed";
    case MotionKind::kHold: return "hold";
    case MotionKind::kExPosing: return "ex_posing";
    case MotionKind::kZret: return "zret";
    case MotionKind::kInterpolate: return "interpolate";
  }
  return "?";
}

// Anchor must run before the gain changes, while the error can still be computed with the old one.
// With gain 40 and a 2 ms cycle, decay is exp(-0.08), about 0.923.
void AxisMotion::Retuned() { stepLoop_ = {1.0 / tune_.gain, std::exp(-tune_.gain * period_)}; }

// The cycle must not lie before errorCycle_: the difference is unsigned and would wrap.
double AxisMotion::ErrorLater(std::uint64_t cycle) const {
  if (plan_.kind == MotionKind::kNone)  // the reference stands: the error decays
    return error_ * std::exp(-tune_.gain * static_cast<double>(cycle - errorCycle_) * period_);
  return Follow(plan_.profile, PlanTime(errorCycle_), error_, PlanTime(cycle), tune_.gain);
}

// A running profile keeps its time: only the cycles from now on are longer or shorter.
void AxisMotion::SetCyclePeriodUs(int us) {
  if (us <= 0 || us == periodUs_) return;
  // The error up to now has to be computed with the old period.
  Anchor();
  if (plan_.kind != MotionKind::kNone) {
    // Read before start moves, since PlanTime uses both: 10 cycles at 2 ms give tBase 0.02 s.
    plan_.tBase = PlanTime(now_);
    plan_.start = now_;
  }
  plan_.step = false;  // a step planned for the old period is not one whole cycle of the new
  periodUs_ = us;
  period_ = us * 1e-6;
  Retuned();
  if (plan_.kind != MotionKind::kNone && !plan_.profile.open) plan_.endCycle = EndCycle();
}

// Rounds up, so a delay is not cut short: at 2000 us, 3 ms takes 2 cycles and 0 ms takes 1.
std::uint64_t AxisMotion::CyclesFor(double ms) const {
  return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::ceil(ms * 1000.0 / periodUs_)));
}

// A plan longer than the cycle counter can count (a far trip at a crawl)
// never arrives, rather than converting out of range.
std::uint64_t AxisMotion::EndCycle() const {
  // The small subtraction keeps rounding noise from adding a cycle: 10 ms left at 2 ms is 5
  // cycles, 10.1 ms is 6.
  const double cycles = std::ceil((plan_.profile.tEnd - plan_.tBase) / period_ - 1e-9);
  constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
  if (!(cycles > 0)) return plan_.start;
  if (cycles >= 0x1p63) return kNever;
  // Capped so that the sum cannot wrap.
  return plan_.start + std::min(kNever - plan_.start, static_cast<std::uint64_t>(cycles));
}

// Starts plan_ (just built) at this cycle.
void AxisMotion::Begin() {
  plan_.start = now_;
  plan_.tBase = 0;
  if (!plan_.profile.open) plan_.endCycle = EndCycle();
  arrivalCycle_ = std::numeric_limits<std::uint64_t>::max();
  // A plan of no length ends here, so callers set target_ and the homing flag first; Homed may
  // shift them.
  if (!plan_.profile.open && now_ >= plan_.endCycle) Arrive();
}

void AxisMotion::Replan(const Kin& k, double target) {
  // Reset clears this flag, and Homed needs it at arrival.
  const bool fromLatch = plan_.homeFromLatch;
  const MotionKind kind = plan_.kind;
  const double speed = plan_.speed, accel = plan_.accel, decel = plan_.decel;
  plan_.Reset(kind);
  plan_.speed = speed;
  plan_.accel = accel;
  plan_.decel = decel;
  PlanMove(plan_.profile, k.x, k.v, target, speed, accel, decel);
  plan_.homeFromLatch = fromLatch;
  target_ = target;
  haveTarget_ = true;
  Begin();
}

void AxisMotion::Homed() {
  // Arrive has already put the stop point into position_, so this shift makes it read 0. Without a
  // latch the profile ended at 0 anyway.
  if (plan_.homeFromLatch) Shift(-position_);
  originSet_ = true;
}

void AxisMotion::StopNow() {
  const Kin k = Evaluate(now_);
  // Lag must be read before the error is cleared.
  position_ = k.x - Lag();  // the motor stays where it is, and the reference with it
  error_ = 0;
  errorCycle_ = now_;
  plan_.Reset(MotionKind::kNone);
  // Otherwise a stop in the very cycle of an arrival would still show the arrival speed.
  arrivalCycle_ = std::numeric_limits<std::uint64_t>::max();
  target_ = position_;
  haveTarget_ = true;
}

// Moves the coordinate system: every position reads delta more.
void AxisMotion::Shift(double delta) {
  position_ += delta;
  target_ += delta;
  locked_ += delta;
  plan_.profile.endX += delta;
  for (int i = 0; i < plan_.profile.n; ++i) plan_.profile.seg[static_cast<std::size_t>(i)].x0 += delta;
}

void AxisMotion::Hold(Tuning::Ramp ramp) {
  if (plan_.kind == MotionKind::kNone) return;
  Anchor();
  const Kin k = Evaluate(now_);
  plan_.Reset(MotionKind::kHold);
  plan_.accel = ramp.accel;
  plan_.decel = ramp.decel;
  PlanVelocity(plan_.profile, k.x, k.v, 0, ramp.accel, ramp.decel);
  commandSpeed_ = 0;
  target_ = plan_.profile.endX;
  haveTarget_ = true;
  Begin();
}

void AxisMotion::Feed(std::int32_t speed, Tuning::Ramp ramp) {
  Anchor();
  const Kin k = Evaluate(now_);
  const double sign = Sign(static_cast<double>(speed));
  // Speed 0 takes the other branch and plans a ramp down to standstill.
  if ((sign > 0 && tune_.plusOn) || (sign < 0 && tune_.minusOn)) {
    const double limit = sign > 0 ? tune_.plusLimit : tune_.minusLimit;
    const double target = tune_.ClampToLimits(k.x, limit);
    const double magnitude = std::abs(static_cast<double>(speed));
    plan_.Reset(MotionKind::kFeed);
    plan_.speed = magnitude;
    plan_.accel = ramp.accel;
    plan_.decel = ramp.decel;
    PlanMove(plan_.profile, k.x, k.v, target, magnitude, ramp.accel, ramp.decel);
    target_ = target;
    haveTarget_ = true;
  } else {
    plan_.Reset(MotionKind::kFeed);
    plan_.accel = ramp.accel;
    plan_.decel = ramp.decel;
    PlanVelocity(plan_.profile, k.x, k.v, speed, ramp.accel, ramp.decel);
    // An open profile has no end, so there is no target to report.
    haveTarget_ = !plan_.profile.open;
    target_ = plan_.profile.endX;
  }
  commandSpeed_ = speed;
  motionStart_ = now_;
  Begin();
}

void AxisMotion::Position(MotionKind kind, std::int32_t target, double speed, Tuning::Ramp ramp, int latchInput) {
  Anchor();
  const Kin k = Evaluate(now_);
  // Homing goes to 0 without being clamped to the soft limits.
  const double to = kind == MotionKind::kZret ? 0.0 : tune_.ClampToLimits(k.x, target);
  plan_.Reset(kind);
  plan_.speed = speed;
  plan_.accel = ramp.accel;
  plan_.decel = ramp.decel;
  PlanMove(plan_.profile, k.x, k.v, to, speed, ramp.accel, ramp.decel);
  if (kind != MotionKind::kPosing) {
    plan_.latchArmed = true;
    plan_.latchInput = latchInput;
    latchDone_ = false;
  }
  // Signed by direction: from 500 to 0 at speed 2000 it is -2000.
  commandSpeed_ = Sign(to - k.x) * speed;
  target_ = to;
  haveTarget_ = true;
  motionStart_ = now_;
  Begin();
}

void AxisMotion::FireLatch(std::uint64_t cycle) {
  AdvanceTo(cycle);
  // Checked after advancing, because the plan may have arrived by this cycle and then the latch is
  // ignored.
  if (plan_.kind == MotionKind::kNone || !plan_.latchArmed) return;
  Anchor();
  const Kin k = Evaluate(now_);
  latched_ = Feedback(k);
  latchDone_ = true;
  latchInput_ = plan_.latchInput;
  plan_.latchArmed = false;
  // Direction of travel; at standstill the remaining distance decides, and failing that, plus.
  double dir = Sign(k.v);
  if (dir == 0) dir = Sign(plan_.profile.endX - k.x);
  if (dir == 0) dir = 1;
  // The latched value is a feedback position; plans run in reference coordinates.
  const double base = latched_ + lockOffset_;
  if (plan_.kind == MotionKind::kExPosing) {
    Replan(k, tune_.ClampToLimits(k.x, base + dir * tune_.exPosingDistance));
  } else if (plan_.kind == MotionKind::kZret) {
    plan_.homeFromLatch = true;  // before the replan: a zero-length move arrives at once
    // Latched at 980 with no lock offset and a distance of 100, the axis stops at 1080 going up or
    // 880 going down.
    Replan(k, base + dir * tune_.homingDistance);
  }
}

// The flag changes last, since Feedback would return the old locked_ once it is set. On release
// the offset makes the feedback continue from its frozen value: frozen at 1000 with the reference
// at 5000 and no lag, the offset is 4000.
void AxisMotion::MachineLock(bool on) {
  if (on == machineLock_) return;
  const Kin k = Evaluate(now_);
  if (on)
    locked_ = Feedback(k);
  else
    lockOffset_ = k.x - Lag() - locked_;
  machineLock_ = on;
}

// With the reference at 1020 and the feedback at 1000, setting 0 shifts by -1020 for codes 0 and
// 1, but by -1000 for code 3, leaving the reference at 20. Another code changes nothing.
bool AxisMotion::SetPosition(int select, double value) {
  const Kin k = Evaluate(now_);
  if (select == 0 || select == 1)
    Shift(value - k.x);
  else if (select == 3)
    Shift(value - Feedback(k));
  else
    return false;
  originSet_ = true;
  return true;
}

void AxisMotion::ResetFeedback(double value) {
  Shift(value - Feedback(Evaluate(now_)));
  originSet_ = true;
}

}  // namespace kvbus::servo
