// Servo state and alarm commands: one station or, with -1, every servo axis.
#include "library.h"

using namespace kvbus::wire;

namespace {

// These two wait for the servo state itself rather than for an echo, so they need neither the
// entry index nor the sent frame.
int ConfirmServoOn(int, int s, const DriverRequest&) { return WaitServoOn(s); }
int ConfirmServoOff(int, int s, const DriverRequest&) { return WaitServoOff(s); }
// The default fields give target and speed 0 and take both modes from the station's stored
// settings.
void PatchServoOn(std::uint8_t* frame, int s, const void*) { PackMotion(frame, s, MotionFields{}); }
// The monitor select depends on the station, so it is filled in per frame and cannot come from the
// shared template row.
void PatchMonitorSelect(std::uint8_t* frame, int s, const void*) {
  frame[MotionFrame::kMonitorSelect] = MonitorSelect(s);
}

constexpr StationCommand kSvOnCommand{kOpWrite, kRowSvOn, PatchServoOn, ConfirmServoOn};
constexpr StationCommand kSvOffCommand{kOpWrite, kRowSvOff, PatchMonitorSelect, ConfirmServoOff};
constexpr StationCommand kAlmClrCommand{kOpWrite, kRowAlmClr, nullptr, ConfirmEcho};
constexpr StationCommand kConfigCommand{kOpWrite, kRowConfig, nullptr, ConfirmEcho};
constexpr StationCommand kEncdrOnCommand{kOpWrite, kRowSensOn, nullptr, ConfirmEcho};
constexpr StationCommand kEncdrOffCommand{kOpWrite, kRowSensOff, nullptr, ConfirmEcho};
// These four have no confirmation: they return once the entry's status is known, without waiting
// for the station's answer.
constexpr StationCommand kAxEmgCommand{kOpWrite, kRowBrkOn, nullptr, nullptr};
constexpr StationCommand kAxEmgOffCommand{kOpWrite, kRowBrkOff, nullptr, nullptr};
constexpr StationCommand kMlockOnCommand{kOpWrite, kRowMlockOn, nullptr, nullptr};
constexpr StationCommand kMlockOffCommand{kOpWrite, kRowMlockOff, nullptr, nullptr};

int Run(int32_t station, const StationCommand& cmd) {
  return RunSelected(StationOk(station, true), station, cmd);
}

// The three confirmed steps of the absolute-encoder set-up of one axis.
int AdjustEncoder(int s) {
  // The order of the rows matters, and each must be echoed before the next is sent. The list is
  // new on every pass, so the echo is compared with the row just sent. A failure leaves the
  // remaining steps undone.
  for (int row : {kRowAdj1, kRowAdj2, kRowAdj3}) {
    DriverRequest list{};
    SetEntry(&list, 0, kOpWrite, kCommandArea(s), row, kFrameBytes);
    if (SendRequest(&list) != 0) return MV_ERR_EXCHANGE;
    if (int r = WaitEchoData(0, s, list, AdjFrame::kFirst, AdjFrame::kEchoLast)) return r;
  }
  return MV_OK;
}

}  // namespace

int32_t MV_CALL SvOn(int32_t station) { return Run(station, kSvOnCommand); }
int32_t MV_CALL SvOff(int32_t station) { return Run(station, kSvOffCommand); }
int32_t MV_CALL AlmClr(int32_t station) { return Run(station, kAlmClrCommand); }
int32_t MV_CALL Config(int32_t station) { return Run(station, kConfigCommand); }
int32_t MV_CALL EncdrOn(int32_t station) { return Run(station, kEncdrOnCommand); }
int32_t MV_CALL EncdrOff(int32_t station) { return Run(station, kEncdrOffCommand); }
int32_t MV_CALL AxEmg(int32_t station) { return Run(station, kAxEmgCommand); }
int32_t MV_CALL AxEmgOff(int32_t station) { return Run(station, kAxEmgOffCommand); }
int32_t MV_CALL MlockOn(int32_t station) { return Run(station, kMlockOnCommand); }
int32_t MV_CALL MlockOff(int32_t station) { return Run(station, kMlockOffCommand); }

// Takes the axes one after another, each finishing its three steps before the next begins, where
// RunSelected would put them all in one request. It stops at the first axis that fails: those
// before it are done and those after it are untouched.
int32_t MV_CALL AbsIni(int32_t station) {
  if (int r = Guard(StationOk(station, true), station, kServoAxis)) return r;
  for (int s = station == -1 ? 1 : station; s <= (station == -1 ? 15 : station); ++s)
    if (StationKindOf(s) == kServoAxis)
      if (int r = AdjustEncoder(s)) return r;
  return MV_OK;
}

// Takes the alarm byte from the station's last answer and sends the station no command. -1 is
// refused, as the caller supplies room for one code, which is left alone when the exchange fails.
int32_t MV_CALL AlmGet(int32_t station, uint8_t* alarmCode) {
  if (int r = Guard(StationOk(station) && alarmCode != nullptr, station, kServoAxis)) return r;
  DriverRequest list{};
  if (ReadResponse(&list, station) != 0) return MV_ERR_EXCHANGE;
  *alarmCode = list.entry[0].data[ReplyFrame::kAlarm];
  return MV_OK;
}
