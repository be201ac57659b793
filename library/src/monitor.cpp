// What a station reports: monitor values, status word and bits, the I/O
// monitor word, identification bytes; and the exported waits.
#include "channel.h"
#include "library.h"

namespace {

// Answers to these commands carry no monitor values in bytes 5..12.
constexpr std::uint8_t kNoMonitorEchoes[] = {0x00, 0x01, 0x02, 0x04, 0x06,
                                             0x1B, 0x1C, 0x20, 0x23, 0x24};

bool CarriesMonitors(std::uint8_t echo) {
  for (std::uint8_t c : kNoMonitorEchoes)
    if (c == echo) return false;
  return true;
}

int CheckServo(std::int32_t station) {
  if (g.boardOpen != 1) return MV_ERR_NOT_OPEN;
  return StationKindOf(station) == kServoAxis ? 0 : MV_ERR_ARGUMENT;
}

int SendFrame(DriverRequest* list) {
  if (SendRequest(list) != 0) return MV_ERR_EXCHANGE;
  return list->entry[0].status;
}

// Reads the response area; when the last answer holds no monitors, asks the
// station for them with SMON first. On 0 the reply is in list entry 0.
int ReadMonitors(DriverRequest* list, int s) {
  if (ReadResponse(list, s) != 0) return MV_ERR_EXCHANGE;
  if (list->entry[0].status != 0) return list->entry[0].status;
  if (CarriesMonitors(list->entry[0].data[1])) return MV_OK;
  if (int r = WaitReady(s)) return r;
  SetEntry(list, 0, kOpWrite, kCommandArea(s), kRowSmon, kFrameBytes);
  list->entry[0].data[13] = MonitorSelect(s);
  if (int r = SendFrame(list)) return r;
  if (int r = WaitEcho(s, 0x30)) return r;
  return ReadResponse(list, s) != 0 ? MV_ERR_EXCHANGE : MV_OK;
}

// RdyWait and RspWait read first and sleep after each read.
template <typename Done>
int PollStation(int s, Done done, int timeoutCode) {
  DriverRequest list;
  for (int attempt = 0; attempt < 301; ++attempt) {
    if (ReadResponse(&list, s) != 0) return MV_ERR_EXCHANGE;
    const TransferEntry& r = list.entry[0];
    if (r.status < -32769) return r.status;
    ChannelSleep(1);
    if (r.status == 0 && done(r.data)) return MV_OK;
  }
  return timeoutCode;
}

}  // namespace

int32_t MV_CALL MonGet(int32_t station, int32_t code, int32_t* value) {
  if (!InRange(station, 1, 15) || value == nullptr ||
      (code != g.monitorCode1[station] && code != g.monitorCode2[station]))
    return MV_ERR_ARGUMENT;
  if (int r = CheckServo(station)) return r;
  DriverRequest list;
  if (int r = ReadMonitors(&list, station)) return r;
  *value = GetLe32(list.entry[0].data + (code == g.monitorCode1[station] ? 5 : 9));
  return MV_OK;
}

int32_t MV_CALL IodtGet(int32_t station, int32_t* value) {
  if (!InRange(station, 1, 15) || value == nullptr) return MV_ERR_ARGUMENT;
  if (int r = CheckServo(station)) return r;
  DriverRequest list;
  if (int r = ReadMonitors(&list, station)) return r;
  const std::uint8_t* d = list.entry[0].data;
  *value = d[14] | d[15] << 8;
  return MV_OK;
}

int32_t MV_CALL StdtStGet(int32_t station, int16_t* word) {
  if (!InRange(station, 1, 15) || word == nullptr) return MV_ERR_ARGUMENT;
  if (int r = CheckServo(station)) return r;
  DriverRequest list;
  if (ReadResponse(&list, station) != 0) return MV_ERR_EXCHANGE;
  const std::uint8_t* d = list.entry[0].data;
  *word = static_cast<int16_t>(d[3] | d[4] << 8);
  return list.entry[0].status;
}

int32_t MV_CALL StdtGet(int32_t station, int32_t bit, int32_t* value) {
  if (!InRange(station, 1, 15) || !InRange(bit, 0, 15) || value == nullptr)
    return MV_ERR_ARGUMENT;
  if (int r = CheckServo(station)) return r;
  int16_t word = 0;
  int r = StdtStGet(station, &word);
  *value = (static_cast<std::uint16_t>(word) >> bit) & 1;
  return r;
}

int32_t MV_CALL IdGet(int32_t station, int32_t idCode, uint8_t* text) {
  if (!InRange(station, 1, 15) || text == nullptr) return MV_ERR_ARGUMENT;
  DriverRequest list;
  for (int offset : {0, 8}) {
    if (int r = WaitReady(station)) return r;
    SetEntry(&list, 0, kOpWrite, kCommandArea(station), kRowIdRd, kFrameBytes);
    list.entry[0].data[5] = static_cast<std::uint8_t>((idCode & 0x0F) * 0x11);
    list.entry[0].data[6] = static_cast<std::uint8_t>(offset);
    if (int r = SendFrame(&list)) return r;
    if (int r = WaitEcho(station, 0x03)) return r;
    if (ReadResponse(&list, station) != 0) return MV_ERR_EXCHANGE;
    for (int i = 0; i < 8; ++i) text[offset + i] = list.entry[0].data[8 + i];
  }
  text[16] = 0;
  return MV_OK;
}

int32_t MV_CALL RdyWait(int32_t station) {
  if (!InRange(station, 1, 15)) return MV_ERR_ARGUMENT;
  return PollStation(station, [](const std::uint8_t* d) { return (d[3] & 0x04) != 0; },
                     MV_ERR_RDYWAIT_TIMEOUT);
}

int32_t MV_CALL RspWait(int32_t station, int32_t code) {
  if (!InRange(station, 1, 15)) return MV_ERR_ARGUMENT;
  auto echo = static_cast<std::uint8_t>(code);
  return PollStation(station, [echo](const std::uint8_t* d) { return d[1] == echo; },
                     MV_ERR_RSPWAIT_TIMEOUT);
}
