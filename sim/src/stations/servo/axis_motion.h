// The motion of one servo axis over its cycles: the profile it runs, where it
// stands when idle, its target, the feedback that lags the reference, the
// machine lock, the latch and the origin. Profiles themselves are planned in
// motion_profile.h; this class turns commands into profiles and cycles into
// profile time.
//
// Positions in reference units, speeds in units/s. The motor follows the
// reference through the position loop: it moves at gain x following error, so
// the error obeys de/dt = v_ref - gain * e (motion_profile.h, Follow). From
// rest the motor starts gently and never against the reference; at a steady
// speed it lags by speed / gain; once the reference stands it closes in
// exponentially (time constant 1 / gain) and never passes the target. The
// feedback speed is gain x error, the motor's own rate. Machine lock freezes
// the feedback while the reference runs on, and after release the two keep
// their difference. SV_OFF, BRK_ON, DISCONNECT and an alarm stop the axis on
// the spot (StopNow): the reference jumps to where the motor is, no error
// left. HOLD always decelerates to a stop.
//
// ZRET moves toward position 0 at the frame's speed and stops exactly there.
// If the latch input fires on the way, the axis stops at latch position +
// homing distance (in the direction of travel) and that point becomes 0.
// Either way the origin is set. EX_POSING likewise retargets to latch
// position + external positioning distance. POS_SET honours coordinate codes
// 0 and 1 (the reference position reads the value) and 3 (the feedback
// position reads the value); this model has one coordinate system, so
// monitors 0 and 1 report the same.
#pragma once
#include <cstdint>
#include <limits>
#include <utility>

#include "stations/servo/motion_profile.h"
#include "stations/servo/parameter_memory.h"

namespace kvbus::servo {

enum class MotionKind { kNone, kPosing, kFeed, kHold, kExPosing, kZret, kInterpolate };
const char* MotionName(MotionKind kind);

class AxisMotion {
 public:
  // tune: the axis's working parameters, read at each command; Retuned()
  // after they change.
  explicit AxisMotion(const Tuning& tune) : tune_(tune) { Retuned(); }
  void Retuned();

  // ---- time: whole cycles of the board's period ----
  void SetCyclePeriodUs(int us);
  int PeriodUs() const { return periodUs_; }
  std::uint64_t Now() const { return now_; }
  // O(1) whatever the span: an arrived profile folds into the idle state.
  // Inline: a fed axis advances every cycle.
  void AdvanceTo(std::uint64_t to) {
    if (to <= now_) return;
    now_ = to;
    if (plan_.kind != MotionKind::kNone && !plan_.profile.open && now_ >= plan_.endCycle) Arrive();
  }
  // At least one cycle.
  std::uint64_t CyclesFor(double ms) const;

  // ---- state ----
  Kin Evaluate(std::uint64_t cycle) const {
    Kin k;
    if (plan_.kind == MotionKind::kNone) {
      k.x = k.segmentEnd = position_;
      if (cycle == arrivalCycle_) k.v = arrivalSpeed_;
      return k;
    }
    if (!plan_.profile.open && cycle >= plan_.endCycle) {
      k.x = k.segmentEnd = plan_.profile.endX;
      k.v = plan_.profile.endV;
      return k;
    }
    return servo::Evaluate(plan_.profile, PlanTime(cycle));
  }
  Kin Here() const { return Evaluate(now_); }
  // The following error now: reference minus motor.
  double Lag() const { return ErrorAt(now_); }
  double Feedback(const Kin& k, double lag) const { return machineLock_ ? locked_ : k.x - lag - lockOffset_; }
  double Feedback(const Kin& k) const { return Feedback(k, Lag()); }
  double FeedbackSpeed(double lag) const { return machineLock_ ? 0.0 : tune_.gain * lag; }
  // Fixes the error at the current cycle, so that what changes now (a plan,
  // the gain) acts from here on only.
  void Anchor() {
    if (errorCycle_ == now_) return;  // a fed axis: anchored by the step's arrival
    error_ = ErrorLater(now_);
    errorCycle_ = now_;
  }

  MotionKind Kind() const { return plan_.kind; }
  bool HaveTarget() const { return haveTarget_; }
  double Target() const { return target_; }
  double CommandSpeed() const { return commandSpeed_; }
  double Latched() const { return latched_; }
  bool LatchDone() const { return latchDone_; }
  int LatchInput() const { return latchInput_; }
  bool OriginSet() const { return originSet_; }
  bool MachineLocked() const { return machineLock_; }
  std::uint64_t MotionStart() const { return motionStart_; }

  // ---- commands, at the current cycle ----
  void StopNow();
  void Hold(Tuning::Ramp ramp);
  // One step per cycle: straight to the point, arriving at the next boundary.
  // Inline: a fed axis takes one every cycle.
  void Interpolate(std::int32_t point) {
    Anchor();  // at the arrival of the last step: nothing to compute
    const double x = Here().x;
    const double target = tune_.ClampToLimits(x, point);
    if (interpolationEnd_ != now_) motionStart_ = now_;
    if (plan_.step) {  // nothing has reset the plan since the last step
      plan_.kind = MotionKind::kInterpolate;
      NextStep(plan_.profile, x, target, period_);
    } else {
      plan_.Reset(MotionKind::kInterpolate);
      plan_.step = true;
      PlanStep(plan_.profile, x, target, period_);
      haveTarget_ = true;
    }
    plan_.start = now_;
    plan_.tBase = 0;
    plan_.endCycle = interpolationEnd_ = now_ + 1;
    arrivalCycle_ = std::numeric_limits<std::uint64_t>::max();
    commandSpeed_ = plan_.profile.endV;
    target_ = target;
  }
  // Toward an enabled soft limit a feed is a positioning to it.
  void Feed(std::int32_t speed, Tuning::Ramp ramp);
  // POSING, EX_POSING or ZRET (target ignored); the latter two arm the latch.
  void Position(MotionKind kind, std::int32_t target, double speed, Tuning::Ramp ramp, int latchInput);
  // The latch acts only while EX_POSING or ZRET waits for it.
  void FireLatch(std::uint64_t cycle);
  void MachineLock(bool on);
  // POS_SET; false for a coordinate code it does not honour.
  bool SetPosition(int select, double value);
  // The feedback position reads `value` from now on; the origin is set.
  void ResetFeedback(double value);

 private:
  struct Plan {
    MotionKind kind = MotionKind::kNone;
    std::uint64_t start = 0;  // the cycle at which time tBase applies
    double tBase = 0;         // profile time (s) at cycle `start`; moves on a period change
    std::uint64_t endCycle = 0;
    Profile profile;
    double speed = 0, accel = 0, decel = 0;  // what a latch replan reuses
    int latchInput = 0;
    bool latchArmed = false;
    bool homeFromLatch = false;
    bool step = false;  // made by Interpolate; Arrive leaves it, Reset clears it

    // Speeds and latchInput stay: only an armed latch reads them, and the
    // plan that arms it sets them (a fed axis starts a plan every cycle).
    void Reset(MotionKind k) {
      kind = k;
      profile.Clear();
      latchArmed = homeFromLatch = step = false;
    }
  };

  double PlanTime(std::uint64_t cycle) const {
    return plan_.tBase + static_cast<double>(cycle - plan_.start) * period_;
  }
  // The error at a cycle at or after errorCycle_, under the present plan.
  double ErrorAt(std::uint64_t cycle) const { return cycle == errorCycle_ ? error_ : ErrorLater(cycle); }
  double ErrorLater(std::uint64_t cycle) const;  // out of line: an exp or a walk over the plan
  // A step that arrives after one whole cycle at its constant speed, from the
  // error at its start: what a fed axis needs every cycle, without an exp.
  double StepError() const {
    const double steady = plan_.profile.endV * stepLoop_.inverseGain;
    return steady + (error_ - steady) * stepLoop_.decay;
  }
  // What a step needs of the loop, made anew when the gain or the period changes.
  struct StepLoop {
    double inverseGain = 0, decay = 1;  // exp(-gain * period)
  };
  std::uint64_t EndCycle() const;
  void Begin();
  void Replan(const Kin& k, double target);
  // Folds an arrived plan into the idle state. Only its kind is reset: an
  // idle axis's plan is never read, and the next one starts with Reset or,
  // a step after a step, reuses it. Inline: a fed axis arrives every cycle.
  void Arrive() {
    // A step is anchored at its start and runs one whole cycle (a new period
    // or any other plan clears step).
    error_ = plan_.step ? StepError() : ErrorAt(plan_.endCycle);
    errorCycle_ = plan_.endCycle;
    position_ = plan_.profile.endX;
    arrivalSpeed_ = plan_.profile.endV;
    arrivalCycle_ = plan_.endCycle;
    if (std::exchange(plan_.kind, MotionKind::kNone) == MotionKind::kZret) Homed();
  }
  // A homing arrived: the origin is set (at the latch position, when it fired).
  void Homed();
  void Shift(double delta);

  const Tuning& tune_;
  int periodUs_ = 2000;  // the board's cycle until it says otherwise
  double period_ = 0.002;
  std::uint64_t now_ = 0;

  Plan plan_;
  double position_ = 0;  // reference position while idle
  double target_ = 0;
  bool haveTarget_ = true;
  double commandSpeed_ = 0;
  bool machineLock_ = false;
  double locked_ = 0;      // feedback position held by the machine lock
  double lockOffset_ = 0;  // reference minus feedback left over from a machine lock
  double latched_ = 0;
  bool latchDone_ = false;
  int latchInput_ = 0;
  bool originSet_ = false;
  double arrivalSpeed_ = 0;  // speed shown in the cycle a plan arrived
  std::uint64_t arrivalCycle_ = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t interpolationEnd_ = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t motionStart_ = 0;
  double error_ = 0;  // the following error at errorCycle_
  std::uint64_t errorCycle_ = 0;
  StepLoop stepLoop_;
};

}  // namespace kvbus::servo
