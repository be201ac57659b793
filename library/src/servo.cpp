// Servo state and alarm commands: one station or, with -1, every servo axis.
#include "library.h"

namespace {

int ConfirmServoOn(int, int s, const DriverRequest&) { return WaitServoOn(s); }
int ConfirmServoOff(int, int s, const DriverRequest&) { return WaitServoOff(s); }
template <int kCode>
int ConfirmEcho(int, int s, const DriverRequest&) { return WaitEcho(s, kCode); }

void PatchServoOn(std::uint8_t* frame, int s, const void*) { PackMotion(frame, s, MotionFields{}); }
void PatchMonitorSelect(std::uint8_t* frame, int s, const void*) { frame[13] = MonitorSelect(s); }

constexpr StationCommand kSvOn{kOpWrite, kRowSvOn, PatchServoOn, ConfirmServoOn};
constexpr StationCommand kSvOff{kOpWrite, kRowSvOff, PatchMonitorSelect, ConfirmServoOff};
constexpr StationCommand kAlmClr{kOpWrite, kRowAlmClr, nullptr, ConfirmEcho<0x06>};
constexpr StationCommand kConfig{kOpWrite, kRowConfig, nullptr, ConfirmEcho<0x04>};
constexpr StationCommand kEncdrOn{kOpWrite, kRowSensOn, nullptr, ConfirmEcho<0x23>};
constexpr StationCommand kEncdrOff{kOpWrite, kRowSensOff, nullptr, ConfirmEcho<0x24>};
constexpr StationCommand kAxEmg{kOpWrite, kRowBrkOn, nullptr, nullptr};
constexpr StationCommand kAxEmgOff{kOpWrite, kRowBrkOff, nullptr, nullptr};
constexpr StationCommand kMlockOn{kOpWrite, kRowMlockOn, nullptr, nullptr};
constexpr StationCommand kMlockOff{kOpWrite, kRowMlockOff, nullptr, nullptr};

int Run(int32_t station, const StationCommand& cmd) {
  if (int r = CheckStation(station, true)) return r;
  return RunSelected(station, cmd);
}

// The three confirmed steps of the absolute-encoder set-up of one axis.
int AdjustEncoder(int s) {
  for (int row : {kRowAdj1, kRowAdj2, kRowAdj3}) {
    DriverRequest list;
    SetEntry(&list, 0, kOpWrite, kCommandArea(s), row, kFrameBytes);
    if (SendRequest(&list) != 0) return MV_ERR_EXCHANGE;
    if (int r = WaitEchoData(0, s, list, 5, 9)) return r;
  }
  return MV_OK;
}

}  // namespace

int32_t MV_CALL SvOn(int32_t station) { return Run(station, kSvOn); }
int32_t MV_CALL SvOff(int32_t station) { return Run(station, kSvOff); }
int32_t MV_CALL AlmClr(int32_t station) { return Run(station, kAlmClr); }
int32_t MV_CALL Config(int32_t station) { return Run(station, kConfig); }
int32_t MV_CALL EncdrOn(int32_t station) { return Run(station, kEncdrOn); }
int32_t MV_CALL EncdrOff(int32_t station) { return Run(station, kEncdrOff); }
int32_t MV_CALL AxEmg(int32_t station) { return Run(station, kAxEmg); }
int32_t MV_CALL AxEmgOff(int32_t station) { return Run(station, kAxEmgOff); }
int32_t MV_CALL MlockOn(int32_t station) { return Run(station, kMlockOn); }
int32_t MV_CALL MlockOff(int32_t station) { return Run(station, kMlockOff); }

int32_t MV_CALL AbsIni(int32_t station) {
  if (int r = CheckStation(station, true)) return r;
  if (g.boardOpen != 1) return MV_ERR_NOT_OPEN;
  if (station != -1 && StationKindOf(station) != kServoAxis) return MV_ERR_ARGUMENT;
  for (int s = station == -1 ? 1 : station; s <= (station == -1 ? 15 : station); ++s)
    if (StationKindOf(s) == kServoAxis)
      if (int r = AdjustEncoder(s)) return r;
  return MV_OK;
}

int32_t MV_CALL AlmGet(int32_t station, uint8_t* alarmCode) {
  if (CheckStation(station, false) != 0 || alarmCode == nullptr) return MV_ERR_ARGUMENT;
  if (g.boardOpen != 1) return MV_ERR_NOT_OPEN;
  if (StationKindOf(station) != kServoAxis) return MV_ERR_ARGUMENT;
  DriverRequest list;
  if (ReadResponse(&list, station) != 0) return MV_ERR_EXCHANGE;
  *alarmCode = list.entry[0].data[2];
  return MV_OK;
}
