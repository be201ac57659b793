// The servo amplifier as a station: decodes each frame the board hands over
// into the parameter memory, the axis motion and the reply, and answers with
// the status view. MakeServoAxis (station.h) builds it.
//
// Timing: the answer to a frame taken at cycle c is ready from c+1, except
// CONNECT (c+3), CONFIG (10 ms), SENS_ON (4 ms), ADJ (2 ms per step) and
// PPRM_WR (20 ms, the non-volatile write), during which command-ready is clear.
//
// Refusals (the command is echoed with command-ready, does nothing and sets
// a warning): before CONNECT everything but NOP, CONNECT and DISCONNECT;
// SV_ON with an alarm or the sensor off; SENS_OFF and ADJ with the servo on;
// ADJ steps out of order; motion with the servo off, an alarm or the brake
// on (0x95); POSING, EX_POSING or ZRET at speed 0 (0x94); a parameter access
// of an unknown number, a wrong size or a value out of range (0x94). Byte 4
// (speed control mode) is accepted and has no effect on this model.
#include <cstdlib>
#include <cstring>
#include <string>

#include "stations/servo/axis_motion.h"
#include "stations/servo/codes.h"
#include "stations/servo/identity.h"
#include "stations/servo/parameter_memory.h"
#include "stations/servo/status_view.h"
#include "stations/station.h"

namespace kvbus {
namespace {

using namespace servo;
using namespace wire;

// Whether a frame is ADJ step i (0..2) by the bytes that tell the steps apart.
constexpr bool IsAdjStep(const std::uint8_t frame[16], int i) {
  for (const int at : AdjFrame::kStepBytes)
    if (frame[at] != kAdjSteps[i][at - AdjFrame::kFirst]) return false;
  return true;
}

class ServoAxis final : public Station {
 public:
  ServoAxis(int station, const std::filesystem::path& stateDir)
      : station_(station), params_(station, stateDir), motion_(params_.Tune()) {}

  const char* Kind() const override { return "servo"; }
  void SetCyclePeriodUs(int us) override { motion_.SetCyclePeriodUs(us); }

  void Take(const std::uint8_t frame[16], std::uint64_t cycle) override {
    motion_.AdvanceTo(cycle);
    reply_.Take(frame);
    // A fed axis stays ready for the next point, which comes at the next boundary.
    if (frame[FrameHead::kCode] != kInterpolate) busyUntil_ = motion_.Now() + 1;
    warning_ = Execute(frame);
  }

  void Advance(std::uint64_t /*n*/, std::uint64_t to) override { motion_.AdvanceTo(to); }
  bool TakesLazily() const override { return true; }

  void Response(std::uint8_t out[17]) const override {
    reply_.Write(out, Alarm(), motion_, params_.Tune(), Now());
  }

  void Describe(nlohmann::json& out) const override {
    const View w = Look();
    out["servo_on"] = servoOn_;
    out["position"] = WirePosition(w.feedback);
    out["speed"] = WireSaturated(w.feedbackSpeed);
    out["following_error"] = WireSaturated(w.lag);
    out["motion_start_cycle"] = motion_.MotionStart();
    out["motion"] = MotionName(motion_.Kind());
    out["reference_position"] = WirePosition(w.kin.x);
    out["target_position"] =
        motion_.HaveTarget() ? nlohmann::json(WirePosition(motion_.Target())) : nlohmann::json();
    out["latched_position"] = WirePosition(motion_.Latched());
    out["brake"] = brake_;
    out["sensor"] = sensor_;
    out["machine_lock"] = motion_.MachineLocked();
    out["origin_set"] = motion_.OriginSet();
    out["warning"] = warning_;
    out["monitor_select"] = reply_.MonitorSelect();
    params_.Describe(out);
  }

  bool Connected() const override { return connected_; }
  int Alarm() const override { return alarm_ ? alarm_ : warning_; }
  int StatusWord() const override { return Look().status; }

  bool RaiseAlarm(int code) override {
    if (code < 1 || code > 255) return false;
    motion_.StopNow();
    servoOn_ = false;
    alarm_ = code;
    return true;
  }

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
    out.followingError = MonitorValue(kMonFollowingError, w, motion_);
    out.referenceSpeed = MonitorValue(kMonReferenceSpeed, w, motion_);
  }

  // The axis always has a latch input.
  bool FireLatch(std::uint64_t cycle) override {
    motion_.FireLatch(cycle);
    return true;
  }

 private:
  Conditions Now() const { return {alarm_, warning_, motion_.Now() >= busyUntil_, servoOn_, brake_}; }
  View Look() const { return servo::Look(motion_, params_.Tune(), Now()); }
  void BusyFor(double ms) { busyUntil_ = motion_.Now() + motion_.CyclesFor(ms); }

  // The warning the frame leaves (0: none).
  int Execute(const std::uint8_t frame[16]) {
    const std::uint8_t code = frame[FrameHead::kCode];
    // First, as a fed axis takes one every cycle; refused like any motion
    // without a connection (the servo is off then).
    if (code == kInterpolate) return Interpolate(frame);
    if (code == kPrmRd || code == kPprmRd || code == kIdRd) std::memset(reply_.ReadData(), 0, kFrameBytes - ReplyFrame::kData);
    if (!connected_ && code != kNop && code != kConnect && code != kDisconnect) return kWarnCommand;
    switch (code) {
      case kNop:
      case kSyncSet:
      case kSmon:
        return 0;
      case kConnect:
        connected_ = true;
        busyUntil_ = motion_.Now() + 3;
        return 0;
      case kDisconnect:
        motion_.StopNow();
        servoOn_ = false;
        connected_ = false;
        return 0;
      case kAlmClr:
        alarm_ = 0;
        return 0;
      case kConfig:
        BusyFor(10);
        return 0;
      case kSensOn:
        sensor_ = true;
        BusyFor(4);
        return 0;
      case kSensOff:
        if (servoOn_) return kWarnCommand;
        sensor_ = false;
        return 0;
      case kBrkOn:
        motion_.StopNow();
        brake_ = true;
        return 0;
      case kBrkOff:
        brake_ = false;
        return 0;
      case kMlockOn:
      case kMlockOff:
        motion_.MachineLock(code == kMlockOn);
        return 0;
      case kSvOn:
        if (alarm_ || !sensor_) return kWarnCommand;
        servoOn_ = true;
        return 0;
      case kSvOff:
        motion_.StopNow();
        servoOn_ = false;
        return 0;
      case kHold:
        motion_.Hold(params_.Tune().Ramps(frame[MotionFrame::kAccDec]));
        return 0;
      case kPosing:
      case kExPosing:
      case kZret:
      case kFeed:
        return Move(frame);
      case kPosSet:
        return motion_.SetPosition(frame[PosSetFrame::kCoord], GetLe32(frame + PosSetFrame::kValue)) ? 0 : kWarnData;
      case kAdj:
        return Adjust(frame);
      case kPrmRd:
      case kPrmWr:
      case kPprmRd:
      case kPprmWr:
        return Parameter(frame);
      case kIdRd:
        return Identify(frame);
      default:
        return kWarnCommand;
    }
  }

  bool MayMove() const { return servoOn_ && !brake_ && !alarm_; }

  int Interpolate(const std::uint8_t frame[16]) {
    if (!MayMove()) return kWarnCommand;
    motion_.Interpolate(GetLe32(frame + MotionFrame::kTarget));
    return 0;
  }

  int Move(const std::uint8_t frame[16]) {
    const std::uint8_t code = frame[FrameHead::kCode];
    if (!MayMove()) return kWarnCommand;
    const std::int32_t speed = GetLe32(frame + MotionFrame::kSpeed);
    const Tuning::Ramp ramp = params_.Tune().Ramps(frame[MotionFrame::kAccDec]);
    if (code == kFeed) {
      motion_.Feed(speed, ramp);
      return 0;
    }
    const double magnitude = std::abs(static_cast<double>(speed));
    if (magnitude == 0) return kWarnData;
    const MotionKind kind = code == kPosing ? MotionKind::kPosing
                            : code == kExPosing ? MotionKind::kExPosing
                                                : MotionKind::kZret;
    motion_.Position(kind, GetLe32(frame + MotionFrame::kTarget), magnitude, ramp, frame[MotionFrame::kLatch] & 3);
    return 0;
  }

  // Absolute-encoder set-up: three steps in order, servo off; the third
  // resets the position to the configured value.
  int Adjust(const std::uint8_t frame[16]) {
    const int step = IsAdjStep(frame, 0) ? 1 : IsAdjStep(frame, 1) ? 2 : IsAdjStep(frame, 2) ? 3 : 0;
    if (servoOn_ || step == 0 || (step > 1 && adjustStep_ != step - 1)) {
      adjustStep_ = 0;
      return kWarnCommand;
    }
    BusyFor(2);
    adjustStep_ = step == 3 ? 0 : step;
    if (step == 3) motion_.ResetFeedback(static_cast<double>(params_.Working(kPrmAbsOffset)));
    return 0;
  }

  int Parameter(const std::uint8_t frame[16]) {
    const std::uint8_t code = frame[FrameHead::kCode];
    const Bank bank = code == kPprmRd || code == kPprmWr ? Bank::kStored : Bank::kWorking;
    const int number = GetLe16(frame + ParamFrame::kNumber);
    const int size = frame[ParamFrame::kSize];
    if (code == kPrmRd || code == kPprmRd) return params_.Read(number, size, bank, reply_.ReadData()) ? 0 : kWarnData;
    motion_.Anchor();  // a new position loop gain acts from here on
    if (!params_.Write(number, size, frame + ParamFrame::kLow, bank)) return kWarnData;
    motion_.Retuned();
    if (bank == Bank::kStored) BusyFor(20);
    return 0;
  }

  int Identify(const std::uint8_t frame[16]) {
    std::string text;
    if (!IdentityText(frame[IdRdFrame::kCode] & 0x0F, station_, text)) return kWarnData;
    const int offset = frame[IdRdFrame::kOffset];
    const int length = frame[IdRdFrame::kLength];
    const int size = length >= 1 && length <= IdRdFrame::kChunk ? length : IdRdFrame::kChunk;
    for (int i = 0; i < size; ++i) {
      const auto at = static_cast<std::size_t>(offset + i);
      reply_.ReadData()[i] = at < text.size() ? static_cast<std::uint8_t>(text[at]) : 0;
    }
    return 0;
  }

  const int station_;
  ParameterMemory params_;
  AxisMotion motion_;
  Reply reply_;
  std::uint64_t busyUntil_ = 0;
  bool connected_ = false;
  int alarm_ = 0;
  int warning_ = 0;
  bool servoOn_ = false;
  bool brake_ = false;
  bool sensor_ = true;
  int adjustStep_ = 0;
};

}  // namespace

std::unique_ptr<Station> MakeServoAxis(int station, const std::filesystem::path& stateDir) {
  return std::make_unique<ServoAxis>(station, stateDir);
}

}  // namespace kvbus
