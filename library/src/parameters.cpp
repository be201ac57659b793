// Servo parameters by number, volatile and non-volatile.
#include "library.h"

namespace {

constexpr std::int32_t kLastNumber = 0x819;
constexpr int kGroupItems = 36;

// Size (2 or 4 bytes) of each parameter, index = group * 36 + item. Numbers
// whose index falls past the table are sent with the common size 2.
struct SizeTable {
  std::int32_t size[9 * kGroupItems];
  constexpr SizeTable() : size{} {
    for (auto& s : size) s = 2;
    for (int index : {292, 294, 296, 308, 313}) size[index] = 4;
  }
};
constexpr SizeTable kParameterSize;

std::uint8_t SizeOf(std::int32_t number) {
  int index = (number & 0xFF) + ((number >> 8) & 0xF) * kGroupItems;
  return index < 9 * kGroupItems ? static_cast<std::uint8_t>(kParameterSize.size[index]) : 2;
}

int Check(std::int32_t station, std::int32_t number) {
  if (!InRange(station, 1, 15) || !InRange(number, 0, kLastNumber)) return MV_ERR_ARGUMENT;
  if (g.boardOpen != 1) return MV_ERR_NOT_OPEN;
  return StationKindOf(station) == kServoAxis ? 0 : MV_ERR_ARGUMENT;
}

// Writes the parameter frame and waits for its echo over bytes 5..echoLast.
int Exchange(int s, int row, std::int32_t number, std::int32_t high, std::int32_t low,
             int echoLast) {
  if (int r = WaitReady(s)) return r;
  DriverRequest list;
  SetEntry(&list, 0, kOpWrite, kCommandArea(s), row, kFrameBytes);
  std::uint8_t* d = list.entry[0].data;
  d[5] = static_cast<std::uint8_t>(number);
  d[6] = static_cast<std::uint8_t>(number >> 8);
  d[7] = SizeOf(number);
  PutLe32(d + 8, low);
  PutLe32(d + 12, high);
  if (SendRequest(&list) != 0) return MV_ERR_EXCHANGE;
  if (list.entry[0].status != 0) return list.entry[0].status;
  return WaitEchoData(0, s, list, 5, echoLast);
}

int Read(int row, std::int32_t s, std::int32_t number, std::int32_t* high, std::int32_t* low) {
  if (high == nullptr || low == nullptr) return MV_ERR_ARGUMENT;
  if (int r = Check(s, number)) return r;
  if (int r = Exchange(s, row, number, 0, 0, 7)) return r;
  DriverRequest list;
  if (ReadResponse(&list, s) != 0) return MV_ERR_EXCHANGE;
  if (list.entry[0].status != 0) return list.entry[0].status;
  *high = GetLe32(list.entry[0].data + 12);
  *low = GetLe32(list.entry[0].data + 8);
  return MV_OK;
}

int Write(int row, std::int32_t s, std::int32_t number, std::int32_t high, std::int32_t low) {
  if (int r = Check(s, number)) return r;
  return Exchange(s, row, number, high, low, 15);
}

}  // namespace

int32_t MV_CALL PrmGet(int32_t station, int32_t number, int32_t* valueHigh, int32_t* valueLow) {
  return Read(kRowPrmRd, station, number, valueHigh, valueLow);
}
int32_t MV_CALL PprmGet(int32_t station, int32_t number, int32_t* valueHigh, int32_t* valueLow) {
  return Read(kRowPprmRd, station, number, valueHigh, valueLow);
}
int32_t MV_CALL PrmPut(int32_t station, int32_t number, int32_t valueHigh, int32_t valueLow) {
  return Write(kRowPrmWr, station, number, valueHigh, valueLow);
}
int32_t MV_CALL PprmPut(int32_t station, int32_t number, int32_t valueHigh, int32_t valueLow) {
  return Write(kRowPprmWr, station, number, valueHigh, valueLow);
}
