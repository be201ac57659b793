// What a station reports: monitor values, status word and bits, the I/O
// monitor word, identification bytes; and the exported waits.
#include "library.h"

using namespace kvbus::wire;

namespace {

// Answers to these commands carry no monitor values in bytes 5..12.
constexpr std::uint8_t kNoMonitorEchoes[] = {kNop,    kPrmRd,  kPrmWr,  kConfig, kAlmClr,
                                             kPprmRd, kPprmWr, kPosSet, kSensOn, kSensOff};

// An echo that is not in the list counts as carrying monitors, so a new command whose answer has
// none must be added there.
bool CarriesMonitors(std::uint8_t echo) {
  for (std::uint8_t c : kNoMonitorEchoes)
    if (c == echo) return false;
  return true;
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
  if (CarriesMonitors(list->entry[0].data[ReplyFrame::kEcho])) return MV_OK;
  // The station must be ready before its command area is overwritten. The echo of SMON then shows
  // that the response area holds the new answer; a read before it could still return the old one.
  if (int r = WaitReady(s)) return r;
  SetEntry(list, 0, kOpWrite, kCommandArea(s), kRowSmon, kFrameBytes);
  list->entry[0].data[MotionFrame::kMonitorSelect] = MonitorSelect(s);
  if (int r = SendFrame(list)) return r;
  if (int r = WaitEcho(s, EchoOf(kRowSmon))) return r;
  return ReadResponse(list, s) != 0 ? MV_ERR_EXCHANGE : MV_OK;
}

}  // namespace

int32_t MV_CALL MonGet(int32_t station, int32_t code, int32_t* value) {
  // StationOk stands first so that a station outside 1..15 never indexes the monitor code arrays.
  // The code must be one of the two stored for the station: with 1 and 8 stored, asking for 3
  // gives MV_ERR_ARGUMENT.
  if (int r = Guard(StationOk(station) && value != nullptr &&
                        (code == Get(libState.monitorCode1[station]) ||
                         code == Get(libState.monitorCode2[station])),
                    station, kServoAxis))
    return r;
  DriverRequest list{};
  if (int r = ReadMonitors(&list, station)) return r;
  // When both stored codes are equal, the first monitor value is returned.
  bool first = code == Get(libState.monitorCode1[station]);
  *value = GetLe32(list.entry[0].data + (first ? ReplyFrame::kMonitor1 : ReplyFrame::kMonitor2));
  return MV_OK;
}

int32_t MV_CALL IodtGet(int32_t station, int32_t* value) {
  if (int r = Guard(StationOk(station) && value != nullptr, station, kServoAxis)) return r;
  DriverRequest list{};
  if (int r = ReadMonitors(&list, station)) return r;
  *value = GetLe16(list.entry[0].data + ReplyFrame::kIoMonitor);
  return MV_OK;
}

// The word is stored even when the entry's status is not 0, and that status is returned. It is
// left alone when the exchange fails.
int32_t MV_CALL StdtStGet(int32_t station, int16_t* word) {
  if (int r = Guard(StationOk(station) && word != nullptr, station, kServoAxis)) return r;
  DriverRequest list{};
  if (ReadResponse(&list, station) != 0) return MV_ERR_EXCHANGE;
  *word = static_cast<int16_t>(GetLe16(list.entry[0].data + ReplyFrame::kStatus));
  return list.entry[0].status;
}

int32_t MV_CALL StdtGet(int32_t station, int32_t bit, int32_t* value) {
  if (int r =
          Guard(StationOk(station) && InRange(bit, 0, 15) && value != nullptr, station, kServoAxis))
    return r;
  // Stays 0 when the exchange fails, so the bit then reads 0 and only the return value tells the
  // difference. Example: word 0x0012 gives 1 for bit 4 and 0 for bit 3.
  int16_t word = 0;
  int r = StdtStGet(station, &word);
  *value = (static_cast<std::uint16_t>(word) >> bit) & 1;
  return r;
}

// The text arrives in two chunks, so the buffer must hold 2 * kChunk + 1 bytes with the closing
// zero. It is complete only on MV_OK.
int32_t MV_CALL IdGet(int32_t station, int32_t idCode, uint8_t* text) {
  if (!StationOk(station) || text == nullptr) return MV_ERR_ARGUMENT;
  DriverRequest list{};
  for (int offset : {0, IdRdFrame::kChunk}) {
    if (int r = WaitReady(station)) return r;
    SetEntry(&list, 0, kOpWrite, kCommandArea(station), kRowIdRd, kFrameBytes);
    // The low four bits of the code go into both halves of the byte: 2 becomes 0x22, and so does
    // 0x12, as higher bits are dropped.
    list.entry[0].data[IdRdFrame::kCode] = static_cast<std::uint8_t>((idCode & 0x0F) * 0x11);
    list.entry[0].data[IdRdFrame::kOffset] = static_cast<std::uint8_t>(offset);
    if (int r = SendFrame(&list)) return r;
    if (int r = WaitEcho(station, EchoOf(kRowIdRd))) return r;
    if (ReadResponse(&list, station) != 0) return MV_ERR_EXCHANGE;
    for (int i = 0; i < IdRdFrame::kChunk; ++i) text[offset + i] = list.entry[0].data[ReplyFrame::kData + i];
  }
  text[2 * IdRdFrame::kChunk] = 0;
  return MV_OK;
}

int32_t MV_CALL RdyWait(int32_t station) {
  if (!StationOk(station)) return MV_ERR_ARGUMENT;
  return ReadyWait(station);
}

int32_t MV_CALL RspWait(int32_t station, int32_t code) {
  if (!StationOk(station)) return MV_ERR_ARGUMENT;
  // Only the low byte of the code is passed on: 0x101 waits for 0x01.
  return EchoWait(station, static_cast<std::uint8_t>(code));
}
