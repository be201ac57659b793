// InitDll, BdOpen, BdClose: select the board family, set the board up and
// bring its stations up; take them down again.
#include "channel.h"
#include "library.h"

using namespace kvbus::wire;

namespace {

// Written after the cycle code, in this order.
constexpr struct {
  int address;
  std::uint8_t value;
} kStartWrites[] = {{0x1000, 0x80}, {0xD00, 0}, {0xE00, 0}, {0xF00, 0x5B}, {kRegStart, 9}};

// commCycle counts units of 100 microseconds: 5 gives 500 us, 10 gives 1 ms, and what is left is
// 20, 2 ms. BdOpen has refused other values before this runs.
std::uint8_t CycleCode(std::int32_t commCycle) {
  return commCycle == 5 ? kCycle500us : commCycle == 10 ? kCycle1ms : kCycle2ms;
}

int WriteRegister(int address, std::uint8_t value) {
  DriverRequest list{};
  SetEntryByte(&list, 0, kOpWrite, address, value);
  return SendSetup(&list);
}

int WriteSetup(int address, const void* bytes, int length) {
  DriverRequest list{};
  SetEntryBytes(&list, 0, kOpWrite, address, bytes, length);
  return SendSetup(&list);
}

// One station's single-entry command during open; 0 or the failure code.
int SendStationFrame(int station, int op, int row, int length) {
  DriverRequest list{};
  SetEntry(&list, 0, op, kCommandArea(station), row, length);
  return SendRequest(&list) == 0 ? 0 : MV_ERR_EXCHANGE;
}

// An I/O station gets one set-up frame and no wait for an answer. A servo axis counts as connected
// only when it echoes the bytes from kVersion to kEchoLast as they were sent.
int Connect(int station, std::int32_t interruptConst) {
  if (StationKindOf(station) == kIoStation)
    return SendStationFrame(station, kOpIoSetup, kRowEmpty, kFrameBytes);
  DriverRequest list{};
  SetEntry(&list, 0, kOpWrite, kCommandArea(station), kRowConnect, kFrameBytes);
  std::uint8_t* d = list.entry[0].data;
  d[ConnectFrame::kVersion] = kConnectVersion;
  d[ConnectFrame::kMode] = kConnectMode;
  // Example: interruptConst 0 sends 2, 4 sends 10 and 15 sends 32, so the range BdOpen accepts
  // fits the byte.
  d[ConnectFrame::kPeriod] = static_cast<std::uint8_t>((interruptConst + 1) * 2);
  if (SendRequest(&list) != 0) return MV_ERR_EXCHANGE;
  return WaitEchoData(0, station, list, ConnectFrame::kVersion, ConnectFrame::kEchoLast);
}

int ConfirmedCommand(int station, int row) {
  if (int r = SendStationFrame(station, kOpWrite, row, kFrameBytes)) return r;
  return WaitEcho(station, EchoOf(row));
}

// A station whose step failed counts as having no device from then on.
void DropStation(int station, int code, std::int32_t* stationCodes) {
  // Clearing the code makes the later passes of BdOpen, and later commands, skip the station. The
  // caller finds the failure code one slot lower: station 3 reports in stationCodes[2].
  libState.stationCode[station] = 0;
  stationCodes[station - 1] = code;
}

}  // namespace

int32_t MV_CALL InitDll(int32_t boardType) {
  if (boardType != 1 && boardType != 2) return MV_ERR_ARGUMENT;
  libState.boardType = boardType;
  return MV_OK;
}

// A failure up to the start writes ends the open. After that a failing station is only dropped, so
// MV_OK does not mean that every station came up: the caller has to look at stationCodes.
int32_t MV_CALL BdOpen(int32_t boardNo, int32_t commCycle, int32_t interruptConst,
                       int32_t* stationCodes) {
  if (!InRange(boardNo, 0, 1) || (commCycle != 20 && commCycle != 10 && commCycle != 5) ||
      !InRange(interruptConst, 0, 15) || stationCodes == nullptr)
    return MV_ERR_ARGUMENT;
  for (int i = 0; i < 15; ++i)
    if (stationCodes[i] < 0) return MV_ERR_ARGUMENT;
  if (libState.boardType != 1 && libState.boardType != 2) return MV_ERR_NOT_INITIALIZED;

  // The flag stays 0 until the last step, so commands that pass through Guard return
  // MV_ERR_NOT_OPEN while the board is half set up.
  Set(libState.boardOpen, 0);
  for (int s = 0; s < kStations; ++s) {
    Set(libState.monitorCode2[s], 8);
    Set(libState.monitorCode1[s], 1);
    Set(libState.accDecMode[s], 0);
    Set(libState.speedControlMode[s], 0);
    libState.stationCode[s] = s == 0 ? 0xFF : stationCodes[s - 1];
  }

  if (ChannelOpen(libState.boardType) != 0) return MV_ERR_OPEN;

  for (int address : kControlRegisters)
    if (WriteRegister(address, 0) != 0) return MV_ERR_EXCHANGE;

  // The loop starts at 0, so the board's own area is filled too. Both halves get the same frame.
  for (int s = 0; s < kStations; ++s) {
    const auto& frame = kCommandTemplate[StationKindOf(s) != kNoDevice ? kRowNop : kRowEmpty];
    if (WriteSetup(kCommandArea(s), frame.data(), kStationFrame) != 0 ||
        WriteSetup(kCommandArea(s) + kCommandAreaSecondHalf, frame.data(), kStationFrame) != 0)
      return MV_ERR_EXCHANGE;
  }

  // Only the first byte is 0xFF; the initialiser zeroes the rest, so a station without a device
  // keeps 0.
  std::uint8_t table[16] = {0xFF};
  for (int s = 1; s < kStations; ++s)
    if (StationKindOf(s) != kNoDevice)
      table[s] = static_cast<std::uint8_t>(libState.stationCode[s]);
  if (WriteSetup(kStationTable, table, 16) != 0 || WriteSetup(kStationTableCopy, table, 16) != 0)
    return MV_ERR_EXCHANGE;

  if (WriteRegister(kRegCycle, CycleCode(commCycle)) != 0) return MV_ERR_EXCHANGE;
  for (const auto& w : kStartWrites)
    if (WriteRegister(w.address, w.value) != 0) return MV_ERR_EXCHANGE;

  // Each step runs over all the stations before the next step begins. A station dropped in one
  // pass no longer matches the test in the following ones.
  for (int s = 1; s < kStations; ++s)
    if (StationKindOf(s) != kNoDevice)
      if (int r = Connect(s, interruptConst)) DropStation(s, r, stationCodes);
  for (int s = 1; s < kStations; ++s)
    if (StationKindOf(s) == kServoAxis)
      if (int r = ConfirmedCommand(s, kRowAlmClr)) DropStation(s, r, stationCodes);
  for (int s = 1; s < kStations; ++s)
    if (StationKindOf(s) == kServoAxis)
      if (int r = ConfirmedCommand(s, kRowSyncSet)) DropStation(s, r, stationCodes);

  Set(libState.boardOpen, 1);
  return MV_OK;
}

int32_t MV_CALL BdClose(int32_t boardNo) {
  if (!InRange(boardNo, 0, 1)) return MV_ERR_ARGUMENT;

  DriverRequest list{};
  // Entries are packed: servo axes at 2 and 5 take entries 0 and 1, and entryCount becomes 2.
  int count = 0;
  for (int s = 1; s < kStations; ++s)
    if (StationKindOf(s) == kServoAxis)
      SetEntry(&list, count++, kOpWrite, kCommandArea(s), kRowDisconnect, kFrameBytes);
  list.entryCount = count;
  SendRequest(&list);  // the stations are going down either way

  ChannelSleep(100);
  // Cleared before the last two steps, so the library counts the board as closed even when one of
  // them fails.
  Set(libState.boardOpen, 0);
  if (WriteRegister(kRegStart, 9) != 0) return MV_ERR_EXCHANGE;
  return ChannelClose() == 0 ? MV_OK : MV_ERR_CLOSE;
}
