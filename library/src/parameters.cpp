// Servo parameters by number, volatile and non-volatile.
#include "library.h"

using namespace kvbus::wire;

namespace {

// Size (2 or 4 bytes) of each parameter, index = group * 36 + item. Numbers
// whose index falls past the table are sent with the common size 2.
constexpr int kSizeEntries = kParamGroups * kParamGroupItems;
// The low byte is the item and bits 8..11 are the group: 0x205 gives 5 + 2 * 36 = 77. Higher bits
// do not count.
constexpr int IndexOf(std::int32_t number) {
  return (number & 0xFF) + ((number >> 8) & 0xF) * kParamGroupItems;
}
struct SizeTable {
  std::int32_t size[kSizeEntries];
  constexpr SizeTable() : size{} {
    for (auto& s : size) s = 2;
    // The table is built at compile time, so a listed number whose index falls past its end stops
    // the build instead of writing out of bounds.
    for (int number : kLongParams) size[IndexOf(number)] = 4;
  }
};
constexpr SizeTable kParameterSize;

std::uint8_t SizeOf(std::int32_t number) {
  int index = IndexOf(number);
  return index < kSizeEntries ? static_cast<std::uint8_t>(kParameterSize.size[index]) : 2;
}

// -1 is refused here: one call handles one parameter of one axis.
int Check(bool argsOk, std::int32_t station, std::int32_t number) {
  return Guard(argsOk && StationOk(station) && InRange(number, 0, kLastParamNumber), station,
               kServoAxis);
}

// Writes the parameter frame and waits for its echo over bytes 5..echoLast;
// the answer that echoed it goes to reply.
int Exchange(int s, int row, std::int32_t number, std::int32_t high, std::int32_t low,
             int echoLast, std::uint8_t* reply) {
  if (int r = WaitReady(s)) return r;
  DriverRequest list{};
  SetEntry(&list, 0, kOpWrite, kCommandArea(s), row, kFrameBytes);
  std::uint8_t* d = list.entry[0].data;
  PutLe16(d + ParamFrame::kNumber, static_cast<std::uint16_t>(number));
  d[ParamFrame::kSize] = SizeOf(number);
  PutLe32(d + ParamFrame::kLow, low);
  PutLe32(d + ParamFrame::kHigh, high);
  if (SendRequest(&list) != 0) return MV_ERR_EXCHANGE;
  if (list.entry[0].status != 0) return list.entry[0].status;
  return WaitEchoData(0, s, list, ParamFrame::kNumber, echoLast, reply);
}

int Read(int row, std::int32_t station, std::int32_t number, std::int32_t* valueHigh,
         std::int32_t* valueLow) {
  if (int r = Check(valueHigh != nullptr && valueLow != nullptr, station, number)) return r;
  std::uint8_t echo[kStationFrame];
  if (int r = Exchange(station, row, number, 0, 0, ParamFrame::kReadEchoLast, echo)) return r;
  DriverRequest list{};
  if (ReadResponse(&list, station) != 0) return MV_ERR_EXCHANGE;
  if (list.entry[0].status != 0) return list.entry[0].status;
  *valueHigh = GetLe32(list.entry[0].data + ParamFrame::kHigh);
  *valueLow = GetLe32(list.entry[0].data + ParamFrame::kLow);
  return MV_OK;
}

int Write(int row, std::int32_t station, std::int32_t number, std::int32_t valueHigh,
          std::int32_t valueLow) {
  if (int r = Check(true, station, number)) return r;
  std::uint8_t echo[kStationFrame];
  if (int r = Exchange(station, row, number, valueHigh, valueLow, ParamFrame::kWriteEchoLast, echo))
    return r;
  // The station echoes a write it refused too, with a warning (AlmGet reads
  // its code) and the old value kept: not a success.
  return GetLe16(echo + ReplyFrame::kStatus) & kStWarning ? MV_ERR_REFUSED : MV_OK;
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
