/*
 * Turns the axis's motion as it stands now into the integers a reply carries. Evaluated takes one
 * sample into a View, and the status word, I/O word and monitor values all derive from it, so they
 * agree with each other within a reply. Look hands that View to the station, while Reply::Write
 * evaluates its own and lays it over the frame that Take kept. The axis is only read here, so
 * looking at it never moves it.
 */
#include "stations/servo/status_view.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "stations/servo/codes.h"

namespace kvbus::servo {

using namespace wire;
namespace {

// Adding and taking away 1.5 * 2^52 rounds to nearest, ties to even, as
// lrint and nearbyint do in the default rounding mode, without a library
// call. Exact for |x| < 2^51.
inline double RoundEven(double x) { return (x + 0x1.8p52) - 0x1.8p52; }

}  // namespace

std::int32_t WirePosition(double x) {
  // The usual case needs no library call. Both bounds are exclusive, so rounding cannot leave the
  // 32-bit range: 2147483646.6 becomes 2147483647. NaN fails both comparisons and falls through to
  // the finite check, which gives 0.
  if (x > -2147483648.0 && x < 2147483647.0) return static_cast<std::int32_t>(RoundEven(x));
  if (!std::isfinite(x)) return 0;
  // Reduces modulo 2^32, then reads the result as signed: 2147483648 comes out as -2147483648.
  // fmod keeps the sign of its argument, so a negative remainder is lifted first, since converting
  // a negative double to unsigned is undefined.
  double r = std::fmod(std::nearbyint(x), 4294967296.0);
  if (r < 0) r += 4294967296.0;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(r));
}

std::int32_t WireSaturated(double v) {
  if (v > -2147483648.0 && v < 2147483647.0) return static_cast<std::int32_t>(RoundEven(v));
  if (!std::isfinite(v)) return 0;
  // Clamped before the cast, which would be undefined outside the range. A speed of 3e9 reads
  // 2147483647 here, where WirePosition would wrap it to -1294967296.
  return static_cast<std::int32_t>(std::clamp(std::nearbyint(v), -2147483648.0, 2147483647.0));
}

namespace {

// Inlined into the reply, which runs every cycle of a fed axis.
inline View Evaluated(const AxisMotion& m, const Tuning& tune, const Conditions& c) {
  View w;
  w.kin = m.Here();
  w.lag = m.Lag();
  w.feedback = m.Feedback(w.kin, w.lag);
  w.feedbackSpeed = m.FeedbackSpeed(w.lag);
  // Torque is modelled from acceleration alone: 500000 units/s^2 gives 50. It stays 0 with the
  // servo off.
  w.torque = c.servoOn && w.kin.a != 0 ? w.kin.a / kAccelUnit : 0.0;  // no division when cruising
  // The encoder counts whole units: limits and widths compare what it counts,
  // so a motor closing in on a limit or a target reaches it.
  const double motor = RoundEven(w.kin.x - w.lag);  // where the motor is, machine lock aside
  const double feedback = RoundEven(w.feedback);
  // Limits are inclusive and compare the rounded count: with plusLimit 1000, a feedback of 999.6
  // already sets the bit.
  const bool plus = tune.plusOn && feedback >= tune.plusLimit;
  const bool minus = tune.minusOn && feedback <= tune.minusLimit;
  const bool distributed = !w.kin.distributing;
  int s = kStMainPower;
  if (c.alarm) s |= kStAlarm;
  if (c.warning) s |= kStWarning;
  if (c.ready) s |= kStReady;
  if (c.servoOn) s |= kStServoOn;
  if (m.MachineLocked()) s |= kStMachineLock;
  if (m.OriginSet() && std::abs(feedback) <= tune.zeroWidth) s |= kStOrigin;
  if (distributed) s |= kStDistributed;
  // Positioned also needs the reference to have stopped, while the near bit below does not and can
  // come on during the approach. With target 1000 and width 7, a motor at 993 counts as positioned
  // and one at 992 does not.
  if (distributed && m.HaveTarget() && std::abs(m.Target() - motor) <= tune.positionedWidth) s |= kStPositioned;
  if (c.servoOn && std::abs(w.torque) >= tune.torqueLimit) s |= kStTorqueLimit;
  if (m.LatchDone()) s |= kStLatched;
  if (m.HaveTarget() && std::abs(m.Target() - motor) <= tune.nearWidth) s |= kStNear;
  if (plus) s |= kStPlusLimit;
  if (minus) s |= kStMinusLimit;
  w.status = s;
  int io = 0;
  if (plus) io |= kIoPlusOvertravel;
  if (minus) io |= kIoMinusOvertravel;
  if (m.Kind() == MotionKind::kZret) io |= kIoHoming;
  // The mask keeps the shift within 0..3, so the latch input picks one of four adjacent bits.
  if (m.LatchDone()) io |= kIoLatchC << (m.LatchInput() & 3);
  if (c.brake) io |= kIoBrake;
  w.io = io;
  return w;
}

}  // namespace

View Look(const AxisMotion& m, const Tuning& tune, const Conditions& c) { return Evaluated(m, tune, c); }

std::int32_t MonitorValue(int code, const View& w, const AxisMotion& m) {
  switch (code) {
    case kMonReference:
    case kMonMachine: return WirePosition(w.kin.x);
    case kMonFollowingError: return WireSaturated(w.lag);
    case kMonFeedback: return WirePosition(w.feedback);
    case kMonLatched: return WirePosition(m.Latched());
    case kMonIntermediate: return WirePosition(w.kin.segmentEnd);
    case kMonTarget: return WirePosition(m.HaveTarget() ? m.Target() : w.kin.x);
    case kMonFeedbackSpeed: return WireSaturated(w.feedbackSpeed);
    case kMonReferenceSpeed: return WireSaturated(w.kin.v);
    case kMonTargetSpeed: return m.Kind() == MotionKind::kNone ? 0 : WireSaturated(m.CommandSpeed());
    case kMonTorque: return WireSaturated(w.torque);
    default: return 0;
  }
}

void Reply::Write(std::uint8_t out[17], int alarmByte, const AxisMotion& motion, const Tuning& tune,
                  const Conditions& c) const {
  const View w = Evaluated(motion, tune, c);
  using wire::ReplyFrame;
  const std::uint8_t code = frame_[wire::FrameHead::kCode];
  // Cleared first, so bytes that neither branch fills go out as 0 instead of what the response
  // area held before.
  std::memset(out, 0, wire::kStationFrame);
  out[wire::FrameHead::kType] = wire::kFrameType;
  out[ReplyFrame::kEcho] = code;
  out[ReplyFrame::kAlarm] = static_cast<std::uint8_t>(alarmByte);
  PutLe16(out + ReplyFrame::kStatus, static_cast<std::uint16_t>(w.status));
  // Echo commands return the kept frame's bytes, including what a read stored through ReadData.
  // They carry no monitor values or I/O word.
  if (kEchoReply[code]) {
    std::memcpy(out + ReplyFrame::kEchoed, frame_ + ReplyFrame::kEchoed, wire::kFrameBytes - ReplyFrame::kEchoed);
    return;
  }
  // The low nibble selects monitor 1 and the high nibble monitor 2: the initial 0x81 shows codes 1
  // and 8.
  PutLe32(out + ReplyFrame::kMonitor1, MonitorValue(monitorSelect_ & 0x0F, w, motion));
  PutLe32(out + ReplyFrame::kMonitor2, MonitorValue(monitorSelect_ >> 4, w, motion));
  out[ReplyFrame::kMonitorSelect] = monitorSelect_;
  PutLe16(out + ReplyFrame::kIoMonitor, static_cast<std::uint16_t>(w.io));
}

}  // namespace kvbus::servo
