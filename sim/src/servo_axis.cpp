// Simulated servo amplifier (behaviour summarised in servo_axis.h).
//
// All motion is a Plan: up to five constant-acceleration segments computed
// once when a command arrives, in seconds from the plan's start. The state at
// any cycle is evaluated from the plan, so Advance only moves the clock and,
// once the plan has arrived, folds it into the idle state: O(1) whatever n is.
#include "servo_axis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "param_store.h"
#include "station.h"

namespace kvbus {
namespace servo {

// Packs a parameter number, group in the high byte and item in the low byte, into a dense table
// index: 0x205 gives 2 * 36 + 5 = 77. Groups end at 8 and items at 0x23, so a number outside
// either range returns -1 and must not be used as an index.
int ParamIndex(int number) {
  const int group = number >> 8, item = number & 0xFF;
  if (number < 0 || group > 8 || item > 0x23) return -1;
  return group * 36 + item;
}

const ParamInfo* FindParam(int number) {
  // Built once, on the first call. Each slot first gets a plain default (2 bytes, value 0, range 0
  // to 0xFFFF), then the named entries overwrite theirs, so a number without a name can still be
  // read and written.
  static const std::array<ParamInfo, kParamCount> table = [] {
    std::array<ParamInfo, kParamCount> t{};
    for (int g = 0; g <= 8; ++g)
      for (int i = 0; i <= 0x23; ++i)
        t[static_cast<std::size_t>(g * 36 + i)] = {static_cast<std::uint16_t>(g << 8 | i), 2, 0, 0, 0xFFFF};
    constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
    // Columns are number, size in bytes, default, minimum, maximum. The minimum of 1 on the gain
    // and on the four ramp parameters matters: Retune divides by the gain, and the planners divide
    // by the ramps.
    const ParamInfo named[] = {
        {kPrmPositionGain, 2, 40, 1, 2000},
        {kPrmTorqueLimit, 2, 300, 0, 800},
        {kPrmPositionedWidth, 2, 7, 0, 0xFFFF},
        {kPrmNearWidth, 2, 100, 0, 0xFFFF},
        {kPrmSoftLimitOn, 2, 0, 0, 3},
        {kPrmZeroWidth, 2, 10, 0, 0xFFFF},
        {kPrmPlusLimit, 4, 1073741823, lo, hi},
        {kPrmMinusLimit, 4, -1073741823, lo, hi},
        {kPrmAbsOffset, 4, 0, lo, hi},
        {kPrmAccel1, 2, 10, 1, 0xFFFF},
        {kPrmAccel2, 2, 5, 1, 0xFFFF},
        {kPrmDecel1, 2, 10, 1, 0xFFFF},
        {kPrmDecel2, 2, 5, 1, 0xFFFF},
        {kPrmExPosingDistance, 4, 100, lo, hi},
        {kPrmHomingDistance, 4, 100, lo, hi},
    };
    for (const ParamInfo& p : named) t[static_cast<std::size_t>(ParamIndex(p.number))] = p;
    return t;
  }();
  const int index = ParamIndex(number);
  return index < 0 ? nullptr : &table[static_cast<std::size_t>(index)];
}

}  // namespace servo

namespace {

using namespace servo;

std::int32_t Le32(const std::uint8_t* p) {
  // Each byte is widened to unsigned before the shift, because shifting a high byte as a plain int
  // could run into the sign bit.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                   static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

void Put32(std::uint8_t* p, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(u >> (8 * k));
}

// Positions count in 32 bits on the wire and wrap like an encoder counter.
std::int32_t WirePosition(double x) {
  if (x > -2147483648.0 && x < 2147483647.0) return static_cast<std::int32_t>(std::lrint(x));
  if (!std::isfinite(x)) return 0;
  // Reduces modulo 2^32 and then reads the result as signed: 2147483648 comes out as -2147483648,
  // and -2147483649 as 2147483647. The negative remainder is lifted first, since converting a
  // negative double to unsigned is undefined.
  double r = std::fmod(std::nearbyint(x), 4294967296.0);
  if (r < 0) r += 4294967296.0;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(r));
}

// For speeds, lag and torque, where wrapping would flip the sign: 3e9 is reported as 2147483647.
// Infinity and NaN give 0.
std::int32_t WireSaturated(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<std::int32_t>(std::clamp(std::nearbyint(v), -2147483648.0, 2147483647.0));
}

double Sign(double v) { return v > 0 ? 1.0 : v < 0 ? -1.0 : 0.0; }

// Replies of these commands echo the frame (or carry read data), not monitors.
bool EchoReply(std::uint8_t code) {
  switch (code) {
    case kNop: case kPrmRd: case kPrmWr: case kIdRd: case kConfig: case kAlmClr: case kConnect:
    case kPprmRd: case kPprmWr: case kPosSet: case kSensOn: case kSensOff: case kAdj:
      return true;
    default:
      return false;
  }
}

// Frames whose byte 13 is a monitor selection (the others carry data or zero there).
bool CarriesMonitorSelect(std::uint8_t code) {
  switch (code) {
    case kSmon: case kSvOn: case kSvOff: case kHold: case kInterpolate: case kPosing: case kFeed:
    case kExPosing: case kZret:
      return true;
    default:
      return false;
  }
}

enum class Motion { kNone, kPosing, kFeed, kHold, kExPosing, kZret, kInterpolate };

const char* MotionName(Motion m) {
  switch (m) {
    case Motion::kNone: return "idle";
    case Motion::kPosing: return "posing";
    case Motion::kFeed: return "feed";
    case Motion::kHold: return "hold";
    case Motion::kExPosing: return "ex_posing";
    case Motion::kZret: return "zret";
    case Motion::kInterpolate: return "interpolate";
  }
  return "?";
}

// Motion at constant acceleration `a` from plan time t0, where position is x0 and speed v0. It has
// no end of its own: it holds until the next segment's t0, or until the plan's tEnd.
struct Segment {
  double t0, x0, v0, a;
};

// A trajectory in reference coordinates. Reset leaves `start`, `tBase` and `endCycle` alone, so
// whoever builds a plan must set them afterwards, through Begin or by hand as an interpolation
// step does. `open` plans have no valid tEnd, endX or endCycle.
struct Plan {
  Motion kind = Motion::kNone;
  std::uint64_t start = 0;  // the cycle at which time tBase applies
  double tBase = 0;         // plan time (s) at cycle `start`; moves on a period change
  // Push does not check this bound. The longest plan built here takes four: a stop, then
  // acceleration, cruise and deceleration.
  std::array<Segment, 5> seg{};
  int n = 0;
  bool open = false;  // the last segment runs on (a feed at speed)
  double tEnd = 0;    // arrival time of a finite plan
  double endX = 0;    // exact arrival position
  double endV = 0;    // speed shown in the arrival cycle (an interpolation step)
  std::uint64_t endCycle = 0;
  double speed = 0, accel = 0, decel = 0;  // what a latch replan reuses
  bool latchArmed = false;
  int latchInput = 0;
  bool homeFromLatch = false;

  // Clears the header; segments beyond n are never read, so they stay.
  void Reset(Motion k) {
    kind = k;
    n = 0;
    open = latchArmed = homeFromLatch = false;
    tEnd = endX = endV = speed = accel = decel = 0;
    latchInput = 0;
  }

  // Appends a segment that starts where the previous one ended.
  void Push(double& t, double& x, double& v, double duration, double a) {
    // Skips zero, negative and NaN durations, so planners can push phases that may turn out empty.
    // t, x and v are advanced in place: from rest, 0.1 s at 100000 units/s^2 adds 500 units and
    // leaves v at 10000.
    if (!(duration > 0)) return;
    seg[static_cast<std::size_t>(n++)] = {t, x, v, a};
    x += v * duration + 0.5 * a * duration * duration;
    v += a * duration;
    t += duration;
  }
};

// Reference kinematics at one cycle.
struct Kin {
  double x = 0, v = 0, a = 0;
  double segmentEnd = 0;
  bool distributing = false;
};

// One axis, with its clock in now_. Take, Advance and FireLatch first move that clock, which folds
// a finished plan into the idle state, and then act; the const readers evaluate the state at now_
// without changing it. Plans describe the reference position; the feedback shown is derived from
// it by subtracting the lag and any machine lock offset.
class ServoAxis final : public Station {
 public:
  ServoAxis(int station, const std::filesystem::path& stateDir) : station_(station), store_(stateDir, station) {
    // Defaults go in first, so a parameter missing from the store, unknown, or out of range keeps
    // a valid value.
    for (int i = 0; i < kParamCount; ++i) {
      const ParamInfo& p = Info(i);
      nv_[static_cast<std::size_t>(i)] = Raw(p, p.defaultValue);
    }
    ParamStore::Values stored;
    loadState_ = store_.Load(stored);
    for (const auto& [number, raw] : stored) {
      const ParamInfo* p = FindParam(number);
      if (!p) continue;
      // The range test needs the typed value: a 4-byte parameter is signed, so its raw bits would
      // compare wrongly when negative.
      const std::int64_t v = Typed(*p, raw);
      if (v >= p->min && v <= p->max) nv_[static_cast<std::size_t>(ParamIndex(number))] = raw;
    }
    // The working copy starts from the stored one. Retune must follow, because tune_ starts at
    // zero, with an inverse gain that would mean no lag at all.
    ram_ = nv_;
    Retune();
  }

  const char* Kind() const override { return "servo"; }

  void SetCyclePeriodUs(int us) override {
    if (us <= 0 || us == periodUs_) return;
    // Rebases a running plan before the period changes: the time run so far is frozen into tBase
    // and counting restarts from now. A plan 50 cycles old at 2000 us stands at 0.1 s; after a
    // change to 1000 us its next cycle is at 0.101 s. Computing PlanTime after the change would
    // make the position jump.
    if (plan_.kind != Motion::kNone) {
      plan_.tBase = PlanTime(now_);
      plan_.start = now_;
    }
    periodUs_ = us;
    period_ = us * 1e-6;
    if (plan_.kind != Motion::kNone && !plan_.open) plan_.endCycle = EndCycle(plan_);
  }

  void Take(const std::uint8_t frame[16], std::uint64_t cycle) override {
    // Catching up comes first, so that the command sees the position and speed of its own cycle
    // and a plan that is due has already arrived.
    AdvanceTo(cycle);
    const std::uint8_t code = frame[1];
    echo_ = code;
    echoReply_ = EchoReply(code);
    // Frame bytes 5-15 are kept for the echo. This must precede Execute, which writes read results
    // over part of them.
    std::memcpy(data_, frame + 5, sizeof data_);
    if (CarriesMonitorSelect(code)) monitorSelect_ = frame[13];
    // Not ready for one cycle by default. Execute runs afterwards, so that slower commands can set
    // a longer time.
    busyUntil_ = now_ + 1;
    // The result replaces the old warning, so a command that succeeds clears it by returning 0.
    warning_ = Execute(frame);
  }

  void Advance(std::uint64_t /*n*/, std::uint64_t to) override { AdvanceTo(to); }

  void Response(std::uint8_t out[17]) const override {
    const View w = Look();
    std::memset(out, 0, 17);
    out[0] = 0x03;
    out[1] = echo_;
    out[2] = static_cast<std::uint8_t>(alarm_ ? alarm_ : warning_);
    out[3] = static_cast<std::uint8_t>(w.status & 0xFF);
    out[4] = static_cast<std::uint8_t>(w.status >> 8);
    if (echoReply_) {
      std::memcpy(out + 5, data_, sizeof data_);
      return;
    }
    // The low nibble picks the first monitor and the high nibble the second. With 0x81 that is
    // code 1, the machine position, in bytes 5-8 and code 8, the feedback speed, in bytes 9-12.
    Put32(out + 5, MonitorValue(monitorSelect_ & 0x0F, w));
    Put32(out + 9, MonitorValue(monitorSelect_ >> 4, w));
    out[13] = monitorSelect_;
    out[14] = static_cast<std::uint8_t>(w.io & 0xFF);
    out[15] = static_cast<std::uint8_t>(w.io >> 8);
  }

  void Describe(nlohmann::json& out) const override {
    const View w = Look();
    out["servo_on"] = servoOn_;
    out["position"] = WirePosition(w.feedback);
    out["speed"] = WireSaturated(w.feedbackSpeed);
    out["motion_start_cycle"] = motionStart_;
    out["motion"] = MotionName(plan_.kind);
    out["reference_position"] = WirePosition(w.kin.x);
    // Null while no end point exists, as during a feed that runs on at speed.
    out["target_position"] = haveTarget_ ? nlohmann::json(WirePosition(target_)) : nlohmann::json();
    out["latched_position"] = WirePosition(latched_);
    out["brake"] = brake_;
    out["sensor"] = sensor_;
    out["machine_lock"] = machineLock_;
    out["origin_set"] = originSet_;
    out["warning"] = warning_;
    out["monitor_select"] = monitorSelect_;
    // The working values in RAM; stored_parameters are the ones kept across restarts. The two
    // differ after a PRM_WR, which changes RAM alone.
    out["parameters"] = ChangedJson(ram_);
    out["stored_parameters"] = ChangedJson(nv_);
    out["parameter_file"] = ToString(loadState_);
    if (!saveError_.empty()) out["parameter_file_error"] = saveError_;
  }

  bool Connected() const override { return connected_; }
  // Same precedence as reply byte 2, so a nonzero result may be a warning rather than an alarm.
  int Alarm() const override { return alarm_ ? alarm_ : warning_; }
  int StatusWord() const override { return Look().status; }

  bool RaiseAlarm(int code) override {
    // The code travels in one byte and 0 means no alarm, so neither 0 nor anything above 255 can
    // be raised.
    if (code < 1 || code > 255) return false;
    StopNow();
    servoOn_ = false;
    alarm_ = code;
    return true;
  }

  // The servo stays off after the alarm is gone; motion needs a new SV_ON.
  bool ClearAlarm() override {
    alarm_ = 0;
    return true;
  }

  void Sample(MotionSample& out) const override {
    const View w = Look();
    out.valid = true;
    out.position = WirePosition(w.feedback);
    out.reference = WirePosition(w.kin.x);
    out.speed = WireSaturated(w.feedbackSpeed);
    out.servoOn = servoOn_;
  }

  // The axis always has a latch input; it acts only while EX_POSING or ZRET waits for it.
  bool FireLatch(std::uint64_t cycle) override {
    AdvanceTo(cycle);
    // A latch signal nobody waits for is accepted without effect.
    if (plan_.kind == Motion::kNone || !plan_.latchArmed) return true;
    const Kin k = Evaluate(now_);
    latched_ = Feedback(k);
    latchDone_ = true;
    latchInput_ = plan_.latchInput;
    // One latch per move: a second signal during the same move finds it disarmed. Replan would
    // clear the flag as well, through Reset.
    plan_.latchArmed = false;
    // The remaining distance counts in the direction of travel. At standstill the side of the
    // target decides, and with no distance left either, plus is taken.
    double dir = Sign(k.v);
    if (dir == 0) dir = Sign(plan_.endX - k.x);
    if (dir == 0) dir = 1;
    // The latched value is a feedback position; plans run in reference coordinates.
    const double base = latched_ + lockOffset_;
    if (plan_.kind == Motion::kExPosing) {
      // Example with the default distance of 100 and gain of 40: at 1000 units/s the lag is 25, so
      // a reference of 5025 latches 5000 and the new target is 5100. If the axis cannot stop in
      // that distance, MovePlan overshoots and returns.
      const double target = ClampToLimits(k.x, base + dir * static_cast<double>(P(kPrmExPosingDistance)));
      Replan(k, target);
    } else if (plan_.kind == Motion::kZret) {
      plan_.homeFromLatch = true;  // before the replan: a zero-length move arrives at once
      Replan(k, base + dir * static_cast<double>(P(kPrmHomingDistance)));
    }
    return true;
  }

 private:
  // Everything a reply or the status document shows, evaluated once.
  struct View {
    Kin kin;
    double lag = 0, feedback = 0, feedbackSpeed = 0, torque = 0;
    int status = 0, io = 0;
  };

  // Inverse of ParamIndex: 77 gives group 2, item 5, hence 0x205. The index must be below
  // kParamCount, as the result is dereferenced unchecked.
  static const ParamInfo& Info(int index) { return *FindParam((index / 36) << 8 | (index % 36)); }
  static std::uint32_t Raw(const ParamInfo& p, std::int64_t v) {
    return p.size == 4 ? static_cast<std::uint32_t>(static_cast<std::int32_t>(v)) : static_cast<std::uint32_t>(v & 0xFFFF);
  }
  // Two-byte parameters are unsigned and four-byte ones signed: 0xFFFF in two bytes is 65535,
  // 0xFFFFFFFF in four is -1. Raw is the reverse.
  static std::int64_t Typed(const ParamInfo& p, std::uint32_t raw) {
    return p.size == 4 ? static_cast<std::int64_t>(static_cast<std::int32_t>(raw)) : static_cast<std::int64_t>(raw & 0xFFFF);
  }
  // Reads the RAM copy, the one in force. `number` must be known to FindParam.
  std::int64_t P(int number) const {
    return Typed(*FindParam(number), ram_[static_cast<std::size_t>(ParamIndex(number))]);
  }

  // The working values the hot paths need, refreshed whenever one changes.
  struct Tuning {
    double inverseGain = 0, torqueLimit = 0, positionedWidth = 0, nearWidth = 0, zeroWidth = 0;
    double plusLimit = 0, minusLimit = 0, accel1 = 0, accel2 = 0, decel1 = 0, decel2 = 0;
    bool plusOn = false, minusOn = false;
  };

  // Must run after every change to ram_; otherwise planning and status keep using the old values.
  void Retune() {
    auto d = [this](int number) { return static_cast<double>(P(number)); };
    tune_.inverseGain = 1.0 / d(kPrmPositionGain);
    tune_.torqueLimit = d(kPrmTorqueLimit);
    tune_.positionedWidth = d(kPrmPositionedWidth);
    tune_.nearWidth = d(kPrmNearWidth);
    tune_.zeroWidth = d(kPrmZeroWidth);
    tune_.plusLimit = d(kPrmPlusLimit);
    tune_.minusLimit = d(kPrmMinusLimit);
    // Bit 0 enables the plus limit and bit 1 the minus limit, so 3 enables both.
    tune_.plusOn = P(kPrmSoftLimitOn) & 1;
    tune_.minusOn = P(kPrmSoftLimitOn) & 2;
    tune_.accel1 = d(kPrmAccel1) * kAccelUnit;
    tune_.accel2 = d(kPrmAccel2) * kAccelUnit;
    tune_.decel1 = d(kPrmDecel1) * kAccelUnit;
    tune_.decel2 = d(kPrmDecel2) * kAccelUnit;
  }

  // ---- time ----

  void AdvanceTo(std::uint64_t to) {
    // Time does not go backwards: an earlier or equal cycle is ignored. An open plan is left
    // running, whatever the cycle.
    if (to <= now_) return;
    now_ = to;
    if (plan_.kind != Motion::kNone && !plan_.open && now_ >= plan_.endCycle) Arrive();
  }

  double PlanTime(std::uint64_t cycle) const {
    // `cycle` must not be before plan_.start, since the difference is unsigned.
    return plan_.tBase + static_cast<double>(cycle - plan_.start) * period_;
  }

  // A plan longer than the cycle counter can count (a far trip at a crawl)
  // never arrives, rather than converting out of range.
  std::uint64_t EndCycle(const Plan& p) const {
    // The small allowance absorbs rounding: 0.1 s at 2 ms could come out as a hair over 50, and
    // ceil would then add a whole cycle.
    const double cycles = std::ceil((p.tEnd - p.tBase) / period_ - 1e-9);
    constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
    // Written so that NaN is caught too. An empty plan ends in its start cycle, which lets Begin
    // finish it at once.
    if (!(cycles > 0)) return p.start;
    if (cycles >= 0x1p63) return kNever;
    // Caps the addition, so that a late start plus a long plan cannot wrap to an early cycle.
    return p.start + std::min(kNever - p.start, static_cast<std::uint64_t>(cycles));
  }

  std::uint64_t CyclesFor(double ms) const {
    // Rounds up and gives at least one cycle: 10 ms is 5 cycles at 2000 us, and 1 ms is still 1.
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::ceil(ms * 1000.0 / periodUs_)));
  }

  // ---- kinematics ----

  Kin Evaluate(std::uint64_t cycle) const {
    Kin k;
    if (plan_.kind == Motion::kNone) {
      k.x = k.segmentEnd = position_;
      // For the single cycle of arrival the final speed is still shown. It is nonzero after an
      // interpolation step, so a chain of steps does not drop to speed 0 at each boundary.
      if (cycle == arrivalCycle_) k.v = arrivalSpeed_;
      return k;
    }
    // A finite plan that is due reads its exact end values, free of the rounding summed up in the
    // segments.
    if (!plan_.open && cycle >= plan_.endCycle) {
      k.x = k.segmentEnd = plan_.endX;
      k.v = plan_.endV;
      return k;
    }
    k.distributing = true;
    // Finds the last segment that has begun. A plan that gets this far has at least one: an empty
    // finite plan is already due, and an open one holds its cruise segment.
    double t = PlanTime(cycle);
    int i = 0;
    while (i + 1 < plan_.n && plan_.seg[static_cast<std::size_t>(i + 1)].t0 <= t) ++i;
    const Segment& s = plan_.seg[static_cast<std::size_t>(i)];
    const bool last = i + 1 == plan_.n;
    // Past tEnd the final deceleration would carry the speed through zero and turn the axis
    // around.
    if (last && !plan_.open) t = std::min(t, plan_.tEnd);
    const double dt = std::max(0.0, t - s.t0);
    k.x = s.x0 + s.v0 * dt + 0.5 * s.a * dt * dt;
    k.v = s.v0 + s.a * dt;
    k.a = s.a;
    if (last && plan_.open) {
      // A cruise without end has no segment end, so the current position stands in.
      k.segmentEnd = k.x;
    } else if (last) {
      k.segmentEnd = plan_.endX;
      // Rounding must not carry the final ramp past the target.
      const double dir = Sign(plan_.endX - s.x0);
      if ((plan_.endX - k.x) * dir < 0) k.x = plan_.endX;
    } else {
      k.segmentEnd = plan_.seg[static_cast<std::size_t>(i + 1)].x0;
    }
    return k;
  }

  // The following error is proportional to speed: at the default gain of 40, 10000 units/s puts
  // the motor 250 units behind the reference.
  double Lag(double v) const { return v * tune_.inverseGain; }
  // Under machine lock the feedback stands still at locked_ while the reference goes on moving.
  double Feedback(const Kin& k) const { return machineLock_ ? locked_ : k.x - Lag(k.v) - lockOffset_; }

  View Look() const {
    View w;
    w.kin = Evaluate(now_);
    w.lag = Lag(w.kin.v);
    w.feedback = Feedback(w.kin);
    w.feedbackSpeed = machineLock_ ? 0.0 : w.kin.v;
    w.torque = servoOn_ ? w.kin.a / kAccelUnit : 0.0;
    const double motor = w.kin.x - w.lag;  // where the motor is, machine lock aside
    const bool plus = tune_.plusOn && w.feedback >= tune_.plusLimit;
    const bool minus = tune_.minusOn && w.feedback <= tune_.minusLimit;
    const bool distributed = !w.kin.distributing;
    int s = kStMainPower;
    if (alarm_) s |= kStAlarm;
    if (warning_) s |= kStWarning;
    // busyUntil_ is the first cycle in which the axis is ready again.
    if (now_ >= busyUntil_) s |= kStReady;
    if (servoOn_) s |= kStServoOn;
    if (machineLock_) s |= kStMachineLock;
    if (originSet_ && std::abs(w.feedback) <= tune_.zeroWidth) s |= kStOrigin;
    if (distributed) s |= kStDistributed;
    // Measured against the motor, not the displayed feedback, so that a move under machine lock
    // can still complete. Positioned also requires the plan to be over; the near bit further down
    // does not, and can come on during the approach.
    if (distributed && haveTarget_ && std::abs(target_ - motor) <= tune_.positionedWidth)
      s |= kStPositioned;
    if (servoOn_ && std::abs(w.torque) >= tune_.torqueLimit) s |= kStTorqueLimit;
    if (latchDone_) s |= kStLatched;
    if (haveTarget_ && std::abs(target_ - motor) <= tune_.nearWidth) s |= kStNear;
    if (plus) s |= kStPlusLimit;
    if (minus) s |= kStMinusLimit;
    w.status = s;
    int io = 0;
    if (plus) io |= kIoPlusOvertravel;
    if (minus) io |= kIoMinusOvertravel;
    if (plan_.kind == Motion::kZret) io |= kIoHoming;
    // Inputs 0 to 3 land on bits 5 to 8: input 2 sets bit 7.
    if (latchDone_) io |= kIoLatchC << (latchInput_ & 3);
    if (brake_) io |= kIoBrake;
    w.io = io;
    return w;
  }

  // Positions wrap and the other quantities saturate. An unassigned code reads 0.
  std::int32_t MonitorValue(int code, const View& w) const {
    switch (code) {
      case kMonReference:
      case kMonMachine: return WirePosition(w.kin.x);
      case kMonFollowingError: return WireSaturated(w.lag);
      case kMonFeedback: return WirePosition(w.feedback);
      case kMonLatched: return WirePosition(latched_);
      case kMonIntermediate: return WirePosition(w.kin.segmentEnd);
      case kMonTarget: return WirePosition(haveTarget_ ? target_ : w.kin.x);
      case kMonFeedbackSpeed: return WireSaturated(w.feedbackSpeed);
      case kMonReferenceSpeed: return WireSaturated(w.kin.v);
      case kMonTargetSpeed: return plan_.kind == Motion::kNone ? 0 : WireSaturated(commandSpeed_);
      case kMonTorque: return WireSaturated(w.torque);
      default: return 0;
    }
  }

  // The acceleration and deceleration that frame byte 3 selects, in units/s^2.
  std::pair<double, double> Ramps(const std::uint8_t frame[16]) const {
    // Bits 3-4 choose the pair: 0 takes accel1 and decel1, 1 takes accel2 and decel2, while 2 and
    // 3 take accel1 with decel2. A byte of 0x08 is mode 1.
    const int mode = (frame[3] >> 3) & 3;
    return {mode == 1 ? tune_.accel2 : tune_.accel1, mode == 0 ? tune_.decel1 : tune_.decel2};
  }

  // A target beyond an enabled soft limit stops at the limit; an axis already
  // beyond it may only move back.
  double ClampToLimits(double from, double target) const {
    // With the limit at 1000: from 800 a target of 1500 becomes 1000; from 1200 it becomes 1200,
    // so the axis stays; from 1200 a target of 1100 is kept, since it leads back.
    if (tune_.plusOn && target > tune_.plusLimit) target = std::max(tune_.plusLimit, std::min(target, from));
    if (tune_.minusOn && target < tune_.minusLimit) target = std::min(tune_.minusLimit, std::max(target, from));
    return target;
  }

  // Starts plan_ (just built) at this cycle.
  void Begin() {
    // EndCycle reads start and tBase, so both are set before it.
    plan_.start = now_;
    plan_.tBase = 0;
    if (!plan_.open) plan_.endCycle = EndCycle(plan_);
    // Drops the speed remembered from the previous arrival, which would otherwise show up if this
    // plan ended in the same cycle.
    arrivalCycle_ = std::numeric_limits<std::uint64_t>::max();
    // A move of zero length finishes here, which resets plan_. Callers must take what they need
    // from the plan before calling Begin.
    if (!plan_.open && now_ >= plan_.endCycle) Arrive();
  }

  // From (k.x, k.v) to a stop exactly at `target`, at most `speed` on the way.
  static void MovePlan(Plan& p, Motion kind, const Kin& k, double target, double speed, double accel,
                       double decel) {
    p.Reset(kind);
    p.speed = speed;
    p.accel = accel;
    p.decel = decel;
    double t = 0, x = k.x, v = k.v;
    double s = Sign(target - x);
    double u = s * v;  // speed toward the target
    // Stopping from u takes u^2 / (2 * decel): at 10000 units/s and 100000 units/s^2 that is 500
    // units. With 400 left, the axis stops 100 beyond the target and comes back. `speed`, `accel`
    // and `decel` must all be positive.
    if (u < 0 || (v != 0 && s == 0) || (u > 0 && u * u / (2 * decel) > std::abs(target - x))) {
      // Moving away, or too fast to stop in time: stop first, then come back.
      p.Push(t, x, v, std::abs(v) / decel, -Sign(v) * decel);
      // Sets exact zeros in place of the rounding left by the ramp, and looks up the direction
      // again because an overshoot reverses it.
      v = 0;
      s = Sign(target - x);
      u = 0;
    }
    const double length = std::abs(target - x);
    if (s != 0) {
      // Already faster than allowed, as when a new move takes over a quicker one: slow to `speed`,
      // cruise, then stop. Push has moved x, so the cruise is measured from where the first ramp
      // ends.
      if (u > speed) {
        p.Push(t, x, v, (u - speed) / decel, -s * decel);
        const double cruise = std::abs(target - x) - speed * speed / (2 * decel);
        p.Push(t, x, v, std::max(0.0, cruise) / speed, 0);
        p.Push(t, x, v, speed / decel, -s * decel);
      } else {
        // Top speed when both ramps just fill the distance, from length = (peak^2 - u^2) / (2 *
        // accel) + peak^2 / (2 * decel). From rest over 1000 units at 100000 both ways, peak is
        // 10000 with 500 units per ramp. Capped at 5000, each ramp takes 125 units and 750 are
        // left for the cruise.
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
    // The requested target rather than the summed x, so rounding errors do not build up over many
    // moves.
    p.endX = target;
  }

  // Ramps to `speed` (signed) and runs on; a speed of 0 is a stop.
  static void VelocityPlan(Plan& p, Motion kind, const Kin& k, double speed, double accel, double decel) {
    p.Reset(kind);
    p.accel = accel;
    p.decel = decel;
    double t = 0, x = k.x, v = k.v;
    // A reversal passes through standstill, braking with `decel` before speeding up with `accel`.
    // From 10000 to -5000 at 100000 both ways: 0.1 s of braking, 0.05 s of acceleration, then the
    // cruise. A `speed` of 0 also differs in sign from a moving axis, so this ramp is the whole
    // stop.
    if (v != 0 && Sign(v) != Sign(speed)) p.Push(t, x, v, std::abs(v) / decel, -Sign(v) * decel);
    if (Sign(v) != Sign(speed)) v = 0;  // exactly, after a stop
    if (std::abs(speed) > std::abs(v))
      p.Push(t, x, v, (std::abs(speed) - std::abs(v)) / accel, Sign(speed) * accel);
    else if (std::abs(speed) < std::abs(v))
      p.Push(t, x, v, (std::abs(v) - std::abs(speed)) / decel, -Sign(v) * decel);
    if (speed != 0) {
      // Stored directly, because Push needs a finite duration. It takes `speed` itself rather than
      // the summed v, so the cruise is exact.
      p.seg[static_cast<std::size_t>(p.n++)] = {t, x, speed, 0};
      p.open = true;
    } else {
      p.tEnd = t;
      p.endX = x;
    }
  }

  void Replan(const Kin& k, double target) {
    const bool fromLatch = plan_.homeFromLatch;
    // The arguments are passed by value, so they survive the Reset inside MovePlan. That Reset
    // does clear homeFromLatch, hence the copy put back afterwards.
    MovePlan(plan_, plan_.kind, k, target, plan_.speed, plan_.accel, plan_.decel);
    plan_.homeFromLatch = fromLatch;
    target_ = target;
    haveTarget_ = true;
    Begin();
  }

  // Folds an arrived plan into the idle state.
  void Arrive() {
    // The end values are copied out before Reset wipes them.
    position_ = plan_.endX;
    arrivalSpeed_ = plan_.endV;
    arrivalCycle_ = plan_.endCycle;
    const bool homed = plan_.kind == Motion::kZret;
    const bool fromLatch = plan_.homeFromLatch;
    plan_.Reset(Motion::kNone);
    if (homed) {
      // Homing by latch makes the stopping place the new zero. Without a latch the move has simply
      // run to the existing 0, and the coordinates stay.
      if (fromLatch) Shift(-position_);
      originSet_ = true;
    }
  }

  // Stops on the spot (servo off, alarm, brake): the motor stays where it is.
  void StopNow() {
    const Kin k = Evaluate(now_);
    // Pulls the reference back onto the motor, so the feedback does not jump when the speed
    // becomes 0: at gain 40, a reference of 5250 moving at 10000 units/s stops at 5000. Reset also
    // disarms a waiting latch.
    position_ = k.x - Lag(k.v);
    plan_.Reset(Motion::kNone);
    arrivalCycle_ = std::numeric_limits<std::uint64_t>::max();
    target_ = position_;
    haveTarget_ = true;
  }

  // Moves the coordinate system: every position reads delta more.
  void Shift(double delta) {
    // Moves the running plan along with the rest, so a motion under way keeps its speed and
    // remaining distance.
    position_ += delta;
    target_ += delta;
    locked_ += delta;
    plan_.endX += delta;
    for (int i = 0; i < plan_.n; ++i) plan_.seg[static_cast<std::size_t>(i)].x0 += delta;
  }

  // ---- commands ----

  int Execute(const std::uint8_t frame[16]) {
    const std::uint8_t code = frame[1];
    // Clears reply bytes 8-15 before any check, so a refused read returns zeros there instead of
    // echoing the frame.
    if (code == kPrmRd || code == kPprmRd || code == kIdRd) std::memset(data_ + 3, 0, 8);
    // Until CONNECT, any other command but NOP and DISCONNECT is refused.
    if (!connected_ && code != kNop && code != kConnect && code != kDisconnect) return kWarnCommand;
    switch (code) {
      case kNop:
      case kSyncSet:
      case kSmon:
        return 0;
      case kConnect:
        connected_ = true;
        busyUntil_ = now_ + 3;
        return 0;
      case kDisconnect:
        StopNow();
        servoOn_ = false;
        connected_ = false;
        return 0;
      case kAlmClr:
        alarm_ = 0;
        return 0;
      case kConfig:
        busyUntil_ = now_ + CyclesFor(10);
        return 0;
      case kSensOn:
        sensor_ = true;
        busyUntil_ = now_ + CyclesFor(4);
        return 0;
      case kSensOff:
        if (servoOn_) return kWarnCommand;
        sensor_ = false;
        return 0;
      case kBrkOn:
        // The servo stays on under the brake, but Move refuses to start until BRK_OFF.
        StopNow();
        brake_ = true;
        return 0;
      case kBrkOff:
        brake_ = false;
        return 0;
      case kMlockOn:
        if (!machineLock_) {
          // Captured before the flag is set, because Feedback returns locked_ from then on. A
          // repeated MLOCK_ON must not capture again.
          locked_ = Feedback(Evaluate(now_));
          machineLock_ = true;
        }
        return 0;
      case kMlockOff:
        if (machineLock_) {
          const Kin k = Evaluate(now_);
          // Absorbs what the reference travelled under the lock, so the feedback carries on from
          // the held value. Locked at 1000 with the reference now at rest at 3000, the offset is
          // 2000 and the feedback stays 1000.
          lockOffset_ = k.x - Lag(k.v) - locked_;
          machineLock_ = false;
        }
        return 0;
      case kSvOn:
        if (alarm_ || !sensor_) return kWarnCommand;
        servoOn_ = true;
        return 0;
      case kSvOff:
        StopNow();
        servoOn_ = false;
        return 0;
      case kHold:
        return Hold(frame);
      case kPosing:
      case kExPosing:
      case kZret:
      case kFeed:
      case kInterpolate:
        return Move(frame);
      case kPosSet:
        return PosSet(frame);
      case kAdj:
        return Adjust(frame);
      case kPrmRd:
      case kPrmWr:
      case kPprmRd:
      case kPprmWr:
        return Parameter(frame, code == kPprmRd || code == kPprmWr, code == kPrmWr || code == kPprmWr);
      case kIdRd:
        return Identify(frame);
      default:
        return kWarnCommand;
    }
  }

  // A hold always stops, whatever state the axis is in.
  int Hold(const std::uint8_t frame[16]) {
    if (plan_.kind == Motion::kNone) return 0;
    const Kin k = Evaluate(now_);
    const auto [accel, decel] = Ramps(frame);
    // A velocity plan to 0 brakes along the selected ramp, unlike StopNow, which ends the motion
    // at once. The place where it comes to rest becomes the target.
    VelocityPlan(plan_, Motion::kHold, k, 0, accel, decel);
    commandSpeed_ = 0;
    target_ = plan_.endX;
    haveTarget_ = true;
    Begin();
    return 0;
  }

  int Move(const std::uint8_t frame[16]) {
    const std::uint8_t code = frame[1];
    if (!servoOn_ || brake_ || alarm_) return kWarnCommand;
    const std::int32_t speedField = Le32(frame + 9);
    // Converted to double before abs, since the most negative 32-bit value has no positive
    // counterpart in int.
    const double speed = std::abs(static_cast<double>(speedField));
    // A positioning divides by its speed, so 0 is refused. For a feed 0 means stop, and an
    // interpolation step does not use the field.
    if (speed == 0 && code != kFeed && code != kInterpolate) return kWarnData;
    const Kin k = Evaluate(now_);
    if (code == kInterpolate) {
      // One step per cycle: straight to the point, arriving at the next boundary.
      const double target = ClampToLimits(k.x, Le32(frame + 5));
      // A step that begins exactly where the previous one ended continues the same motion, so the
      // start cycle is kept; after a gap a new motion begins.
      if (interpolationEnd_ != now_) motionStart_ = now_;
      plan_.Reset(Motion::kInterpolate);
      // The speed follows from the distance: 20 units in a 2 ms cycle is 10000 units/s. No ramp or
      // speed limit applies.
      plan_.seg[0] = {0, k.x, (target - k.x) / period_, 0};
      plan_.n = 1;
      plan_.tEnd = period_;
      plan_.endX = target;
      plan_.endV = plan_.seg[0].v0;
      // Begin is not used here, so its work is done by hand, including forgetting the previous
      // arrival.
      plan_.start = now_;
      plan_.tBase = 0;
      plan_.endCycle = interpolationEnd_ = now_ + 1;
      arrivalCycle_ = std::numeric_limits<std::uint64_t>::max();
      commandSpeed_ = plan_.endV;
      target_ = target;
      haveTarget_ = true;
      return 0;
    }
    const auto [accel, decel] = Ramps(frame);
    Plan& p = plan_;
    switch (code) {
      case kFeed: {
        const double sign = Sign(static_cast<double>(speedField));
        if ((sign > 0 && tune_.plusOn) || (sign < 0 && tune_.minusOn)) {
          // Toward an enabled soft limit a feed is a positioning to it.
          const double limit = sign > 0 ? tune_.plusLimit : tune_.minusLimit;
          const double target = ClampToLimits(k.x, limit);
          MovePlan(p, Motion::kFeed, k, target, speed, accel, decel);
          target_ = target;
          haveTarget_ = true;
        } else {
          VelocityPlan(p, Motion::kFeed, k, speedField, accel, decel);
          // An open feed has no end point. If the speed is 0 the plan is finite, and its stopping
          // place is the target.
          haveTarget_ = !p.open;
          target_ = p.endX;
        }
        commandSpeed_ = speedField;
        break;
      }
      default: {  // POSING, EX_POSING, ZRET
        // Homing aims at coordinate 0 and ignores the soft limits.
        const double target = code == kZret ? 0.0 : ClampToLimits(k.x, Le32(frame + 5));
        MovePlan(p, code == kPosing ? Motion::kPosing : code == kExPosing ? Motion::kExPosing : Motion::kZret, k,
                 target, speed, accel, decel);
        if (code != kPosing) {
          // MovePlan has just reset the plan, so the latch is armed after it. Clearing latchDone_
          // makes the latched status refer to this move.
          p.latchArmed = true;
          p.latchInput = frame[2] & 3;
          latchDone_ = false;
        }
        commandSpeed_ = Sign(target - k.x) * speed;
        target_ = target;
        haveTarget_ = true;
        break;
      }
    }
    motionStart_ = now_;
    Begin();
    return 0;
  }

  int PosSet(const std::uint8_t frame[16]) {
    const int select = frame[5];
    const double value = Le32(frame + 6);
    const Kin k = Evaluate(now_);
    // Selections 0 and 1 set the reference position and 3 the feedback; the two differ by the lag
    // and any lock offset. With the reference at 500 and a value of 0, all coordinates move by
    // -500. Allowed during motion.
    if (select == 0 || select == 1)
      Shift(value - k.x);
    else if (select == 3)
      Shift(value - Feedback(k));
    else
      return kWarnData;
    originSet_ = true;
    return 0;
  }

  // Absolute-encoder set-up: three steps in order, servo off; the third
  // resets the position to the configured value.
  int Adjust(const std::uint8_t frame[16]) {
    // Frame bytes 6 and 8 together identify the step; any other pair gives 0.
    const int step = frame[6] == 0 && frame[8] == 0x08 ? 1 : frame[6] == 1 && frame[8] == 0x02 ? 2
                   : frame[6] == 1 && frame[8] == 0x01 ? 3 : 0;
    // Step 1 may restart the sequence at any time. A step out of order, or with the servo on,
    // discards the progress made.
    if (servoOn_ || step == 0 || (step > 1 && adjustStep_ != step - 1)) {
      adjustStep_ = 0;
      return kWarnCommand;
    }
    busyUntil_ = now_ + CyclesFor(2);
    adjustStep_ = step == 3 ? 0 : step;
    if (step == 3) {
      // The shift is chosen so that the feedback, not the reference, reads the configured value.
      Shift(static_cast<double>(P(kPrmAbsOffset)) - Feedback(Evaluate(now_)));
      originSet_ = true;
    }
    return 0;
  }

  int Parameter(const std::uint8_t frame[16], bool nonVolatile, bool write) {
    const int number = frame[5] | frame[6] << 8;
    const int size = frame[7];
    const ParamInfo* p = FindParam(number);
    // The size in the frame must match the parameter's own, for reads as well as writes.
    if (!p || size != p->size) return kWarnData;
    const auto index = static_cast<std::size_t>(ParamIndex(number));
    auto& memory = nonVolatile ? nv_ : ram_;
    if (!write) {
      // Little-endian into reply bytes 8 onward, the place where a write carries its value.
      for (int b = 0; b < size; ++b) data_[3 + b] = static_cast<std::uint8_t>(memory[index] >> (8 * b));
      return 0;
    }
    std::uint32_t raw = 0;
    for (int b = 0; b < size; ++b) raw |= static_cast<std::uint32_t>(frame[8 + b]) << (8 * b);
    const std::int64_t value = Typed(*p, raw);
    if (value < p->min || value > p->max) return kWarnData;
    if (!nonVolatile) {
      ram_[index] = raw;
      Retune();
      return 0;
    }
    // Works on a copy and saves it first, so a failed save leaves both memories and the tuning as
    // they were. The master then gets a data warning, and the reason appears in the status
    // document.
    auto stored = nv_;
    stored[index] = raw;
    std::string error;
    if (!store_.Save(Changed(stored), &error)) {
      saveError_ = error;
      return kWarnData;
    }
    saveError_.clear();
    nv_ = stored;
    // A stored write takes effect immediately too, not just after a restart.
    ram_[index] = raw;
    Retune();
    busyUntil_ = now_ + CyclesFor(20);
    return 0;
  }

  int Identify(const std::uint8_t frame[16]) {
    std::string text;
    switch (frame[5] & 0x0F) {
      case 0: text = kModelName; break;
      case 1: text = "FW 1.04"; break;
      case 2: {
        char serial[24];
        std::snprintf(serial, sizeof serial, "KV24%02d-%05d", station_, 1000 + station_);
        text = serial;
        break;
      }
      case 3: text = "KVEN-20B"; break;
      default: return kWarnData;
    }
    const int offset = frame[6];
    // A size outside 1 to 8 counts as 8. Text is read in windows and padded with zeros: for
    // station 3 the serial is KV2403-01003, and offset 8 returns "1003" and four zeros.
    const int size = frame[7] >= 1 && frame[7] <= 8 ? frame[7] : 8;
    for (int i = 0; i < size; ++i) {
      const auto at = static_cast<std::size_t>(offset + i);
      data_[3 + i] = at < text.size() ? static_cast<std::uint8_t>(text[at]) : 0;
    }
    return 0;
  }

  // Values that differ from the defaults, for the status document and the file.
  static ParamStore::Values Changed(const std::array<std::uint32_t, kParamCount>& memory) {
    ParamStore::Values out;
    for (int i = 0; i < kParamCount; ++i) {
      const ParamInfo& p = Info(i);
      // Compared in raw form, so both sides have the same width. A value set back to its default
      // drops out of the result.
      if (memory[static_cast<std::size_t>(i)] != Raw(p, p.defaultValue)) out[p.number] = memory[static_cast<std::size_t>(i)];
    }
    return out;
  }

  static nlohmann::json ChangedJson(const std::array<std::uint32_t, kParamCount>& memory) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [number, raw] : Changed(memory)) {
      char key[16];
      std::snprintf(key, sizeof key, "0x%03X", static_cast<unsigned>(number));
      out[key] = Typed(*FindParam(number), raw);
    }
    return out;
  }

  const int station_;
  ParamStore store_;
  ParamStore::LoadState loadState_ = ParamStore::LoadState::kMemoryOnly;
  std::string saveError_;
  // nv_ mirrors what was loaded or saved; ram_ is what the axis works with. A change to ram_ needs
  // Retune.
  std::array<std::uint32_t, kParamCount> nv_{}, ram_{};
  Tuning tune_;

  int periodUs_ = 2000;  // the board's cycle until it says otherwise
  double period_ = 0.002;
  std::uint64_t now_ = 0;
  std::uint64_t busyUntil_ = 0;

  std::uint8_t echo_ = 0;
  bool echoReply_ = true;
  std::uint8_t data_[11] = {};
  std::uint8_t monitorSelect_ = 0x81;

  bool connected_ = false;
  int alarm_ = 0;
  int warning_ = 0;
  bool servoOn_ = false;
  bool brake_ = false;
  // On from the start, so SV_ON works after CONNECT without a SENS_ON.
  bool sensor_ = true;
  bool machineLock_ = false;
  bool originSet_ = false;
  bool latchDone_ = false;
  int latchInput_ = 0;
  int adjustStep_ = 0;

  Plan plan_;
  double position_ = 0;  // reference position while idle
  double target_ = 0;
  // False while an open feed runs; target_ then has no meaning.
  bool haveTarget_ = true;
  double commandSpeed_ = 0;
  double locked_ = 0;      // feedback position held by the machine lock
  double lockOffset_ = 0;  // reference minus feedback left over from a machine lock
  double latched_ = 0;
  double arrivalSpeed_ = 0;  // speed shown in the cycle a plan arrived
  // The maximum stands for no arrival to show.
  std::uint64_t arrivalCycle_ = std::numeric_limits<std::uint64_t>::max();
  // End cycle of the latest interpolation step, kept after the step has arrived so that the next
  // one can tell whether it follows on.
  std::uint64_t interpolationEnd_ = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t motionStart_ = 0;
};

}  // namespace

// Construction already loads the stored parameters; the axis starts disconnected, with the servo
// off, at position 0.
std::unique_ptr<Station> MakeServoAxis(int station, const std::filesystem::path& stateDir) {
  return std::make_unique<ServoAxis>(station, stateDir);
}

}  // namespace kvbus
