// Servo parameters by number, volatile and non-volatile.
#include "library.h"

namespace {

// Size (2 or 4 bytes) of each parameter, index = group * 36 + item. Numbers
// whose index falls past the table are sent with the common size 2.
constexpr int kSizeEntries = kParamGroups * kParamGroupItems;
struct SizeTable {
  std::int32_t size[kSizeEntries];
  constexpr SizeTable() : size{} {
    for (auto& s : size) s = 2;
    for (int index : {292, 294, 296, 308, 313}) size[index] = 4;
  }
};
constexpr SizeTable kParameterSize;

std::uint8_t SizeOf(std::int32_t number) {
  int index = (number & 0xFF) + ((number >> 8) & 0xF) * kParamGroupItems;
  return index < kSizeEntries ? static_cast<std::uint8_t>(kParameterSize.size[index]) : 2;
}

int Check(bool argsOk, std::int32_t station, std::int32_t number) {
  return Guard(argsOk && StationOk(station) && InRange(number, 0, kLastParamNumber), station,
               kServoAxis);
}

// Parameter frames: the number in bytes 5..6, its size in 7, the low word in
// 8..11 and the high word in 12..15. A read is confirmed by the echo of 5..7,
// a write by the echo of 5..15.
constexpr int kNumberAt = 5, kSizeAt = 7, kLowAt = 8, kHighAt = 12;
constexpr int kReadEchoLast = 7, kWriteEchoLast = 15;

// Writes the parameter frame and waits for its echo over bytes 5..echoLast.
int Exchange(int s, int row, std::int32_t number, std::int32_t high, std::int32_t low,
             int echoLast) {
  if (int r = WaitReady(s)) return r;
  DriverRequest list{};
  SetEntry(&list, 0, kOpWrite, kCommandArea(s), row, kFrameBytes);
  std::uint8_t* d = list.entry[0].data;
  d[kNumberAt] = static_cast<std::uint8_t>(number);
  d[kNumberAt + 1] = static_cast<std::uint8_t>(number >> 8);
  d[kSizeAt] = SizeOf(number);
  PutLe32(d + kLowAt, low);
  PutLe32(d + kHighAt, high);
  if (SendRequest(&list) != 0) return MV_ERR_EXCHANGE;
  if (list.entry[0].status != 0) return list.entry[0].status;
  return WaitEchoData(0, s, list, kNumberAt, echoLast);
}

int Read(int row, std::int32_t station, std::int32_t number, std::int32_t* valueHigh,
         std::int32_t* valueLow) {
  if (int r = Check(valueHigh != nullptr && valueLow != nullptr, station, number)) return r;
  if (int r = Exchange(station, row, number, 0, 0, kReadEchoLast)) return r;
  DriverRequest list{};
  if (ReadResponse(&list, station) != 0) return MV_ERR_EXCHANGE;
  if (list.entry[0].status != 0) return list.entry[0].status;
  *valueHigh = GetLe32(list.entry[0].data + kHighAt);
  *valueLow = GetLe32(list.entry[0].data + kLowAt);
  return MV_OK;
}

int Write(int row, std::int32_t station, std::int32_t number, std::int32_t valueHigh,
          std::int32_t valueLow) {
  if (int r = Check(true, station, number)) return r;
  return Exchange(station, row, number, valueHigh, valueLow, kWriteEchoLast);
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
