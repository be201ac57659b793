// Digital I/O of I/O stations (and of station 0, the board): one exchange per
// call, no handshake. Each export is a row of the tables below: unit width,
// byte order or placement, and whether a failed read still stores.
#include "library.h"

using namespace kvbus::wire;

namespace {

// The width also sets how many positions a station has: IoFrame::kBytes / bytes.
struct Unit {
  int bytes;  // 1, 2 or 4
  bool twin;  // the _0 form: big-endian inputs, mirrored outputs
};

constexpr Unit kByte{1, false}, kWord{2, false}, kDword{4, false};
constexpr Unit kByte0{1, true}, kWord0{2, true}, kDword0{4, true};

// Bit i moves to bits - 1 - i: with 8 bits, 0x13 (bits 0, 1 and 4) becomes 0xC8 (bits 7, 6 and 3).
std::uint32_t Reverse(std::uint32_t v, int bits) {
  std::uint32_t r = 0;
  for (int i = 0; i < bits; ++i) r |= ((v >> i) & 1u) << (bits - 1 - i);
  return r;
}

// Used in both directions, after assembling an input and before splitting an output. With one byte
// and both flags set, 0x13 inverts to 0xEC and reverses to 0x37.
std::uint32_t Transform(std::uint32_t v, int bytes, std::int32_t bitReverse, std::int32_t invert) {
  int bits = 8 * bytes;
  // Shifting a 32-bit value by 32 is undefined, so the full width gets its mask as a constant.
  std::uint32_t mask = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
  v &= mask;
  // The complement also sets the bits above the unit, hence the second mask.
  if (invert) v = ~v & mask;
  if (bitReverse) v = Reverse(v, bits);
  return v;
}

// Station 0 is the board's own inputs and outputs.
int CheckIo(std::int32_t station, std::int32_t position, int units, bool argsOk) {
  // Positions count from 1. A nonzero result is the status the export returns, and no exchange is
  // then made.
  return Guard(InRange(station, 0, 15) && InRange(position, 1, units) && argsOk, station,
               kIoStation);
}

// The unit read from a station's inputs, and whether it is to be stored: the
// plain forms give up on a failed exchange, the twins store whatever the
// entry's data then holds.
struct UnitRead {
  int status;
  // False after a failed argument check for both forms, as the caller's pointer may then be null.
  bool store;
  std::uint32_t unit;
};

UnitRead ReadUnit(std::int32_t station, std::int32_t position, Unit u, int length, bool argsOk) {
  if (int r = CheckIo(station, position, IoFrame::kBytes / u.bytes, argsOk)) return {r, false, 0};
  // The zeros matter to the twins: if an exchange fails before a reply is copied back, the unit
  // reads as 0, and with invert set D8in_0 then stores 0xFF.
  DriverRequest list{};
  SetEntry(&list, 0, kOpIoRead, kCommandArea(station), kRowEmpty, length);
  int r = SendRequest(&list) == 0 ? MV_OK : MV_ERR_EXCHANGE;
  // Position 3 of a 2-byte unit starts at data byte 4, in both forms.
  const std::uint8_t* first = list.entry[0].data + u.bytes * (position - 1);
  std::uint32_t v = 0;
  // Bytes 0x12, 0x34 give 0x3412 in the plain form and 0x1234 in the twin.
  for (int i = 0; i < u.bytes; ++i)
    v |= static_cast<std::uint32_t>(first[i]) << 8 * (u.twin ? u.bytes - 1 - i : i);
  return {r, r == 0 || u.twin, v};
}

// T has the width of the unit, so the cast keeps its bits and only changes how they are read: a
// word of 0xFFFE arrives in an int16_t as -2.
template <typename T>
int Input(std::int32_t station, std::int32_t position, Unit u, std::int32_t bitReverse,
          std::int32_t invert, T* value) {
  UnitRead in = ReadUnit(station, position, u, kFrameBytes,
                         value != nullptr && IsFlag(bitReverse) && IsFlag(invert));
  if (in.store) *value = static_cast<T>(Transform(in.unit, u.bytes, bitReverse, invert));
  return in.status;
}

// The caller's array must hold 16 bytes. The highest bit comes first: 0x8001 sets bits[0] and
// bits[15] to 1 and the rest to 0.
int BitsIn(std::int32_t station, std::int32_t position, Unit u, std::uint8_t* bits) {
  UnitRead in = ReadUnit(station, position, u, kStationFrame, bits != nullptr);
  if (in.store)
    for (int i = 0; i < 16; ++i) bits[i] = static_cast<std::uint8_t>((in.unit >> (15 - i)) & 1);
  return in.status;
}

// Writes just the unit's own bytes, so neighbouring outputs are not part of the request.
int Output(std::int32_t station, std::int32_t position, Unit u, std::int32_t value,
           std::int32_t bitReverse, std::int32_t invert) {
  if (int r = CheckIo(station, position, IoFrame::kBytes / u.bytes, IsFlag(bitReverse) && IsFlag(invert)))
    return r;
  // Bits of value above the unit are dropped without an error: D8out with 0x1FF sends 0xFF.
  std::uint32_t v = Transform(static_cast<std::uint32_t>(value), u.bytes, bitReverse, invert);
  std::uint8_t bytes[4];
  // Low byte first in both forms; unlike the inputs, an output twin changes the unit's place and
  // not its byte order.
  for (int i = 0; i < u.bytes; ++i) bytes[i] = static_cast<std::uint8_t>(v >> 8 * i);
  // The twin counts from the end of the output bytes. For words, position 1 lies at offset 0 plain
  // and kBytes - 2 in the twin; position 2 lies at 2 and kBytes - 4. The range check on position
  // keeps both inside the area.
  int offset = IoFrame::kOutputs + (u.twin ? IoFrame::kBytes - u.bytes * position : u.bytes * (position - 1));
  DriverRequest list{};
  SetEntryBytes(&list, 0, kOpWrite, kCommandArea(station) + offset, bytes, u.bytes);
  return SendRequest(&list) == 0 ? MV_OK : MV_ERR_EXCHANGE;
}

// Reads 16 elements, so a non-null array must be at least that long. It runs while CheckIo's
// arguments are evaluated, before the station is checked.
bool BitsOk(const std::int8_t* bits) {
  if (bits == nullptr) return false;
  for (int i = 0; i < 16; ++i)
    if (!IsFlag(bits[i])) return false;
  return true;
}

// A word of bits laid into a NOP frame: at the word's own place (plain), or
// over the start of the command area with the word mirrored (twin).
int BitsOut(std::int32_t station, std::int32_t position, bool twin, const std::int8_t* bits) {
  if (int r = CheckIo(station, position, IoFrame::kBytes / 2, BitsOk(bits))) return r;
  std::uint16_t word = 0;
  // bits[0] becomes bit 15, the same order BitsIn uses. Each element is shifted without masking,
  // so BitsOk must have passed first.
  for (int i = 0; i < 16; ++i) word = static_cast<std::uint16_t>(word | bits[i] << (15 - i));
  // The plain form keeps the word at the start of the data and moves the address; the twin keeps
  // the address at the start of the command area and moves the word within the frame.
  int at = twin ? IoFrame::kOutputs + IoFrame::kBytes - 2 * position : 0;
  int address = kCommandArea(station) + (twin ? 0 : IoFrame::kOutputs + 2 * (position - 1));
  DriverRequest list{};
  SetEntry(&list, 0, kOpWrite, address, kRowNop, kStationFrame);
  // Must come after SetEntry, whose template copy would overwrite the word.
  PutLe16(list.entry[0].data + at, word);
  return SendRequest(&list) == 0 ? MV_OK : MV_ERR_EXCHANGE;
}

}  // namespace

int32_t MV_CALL D8in(int32_t station, int32_t position, int32_t bitReverse, int32_t invert,
                     uint8_t* value) {
  return Input(station, position, kByte, bitReverse, invert, value);
}
int32_t MV_CALL D16in(int32_t station, int32_t position, int32_t bitReverse, int32_t invert,
                      int16_t* value) {
  return Input(station, position, kWord, bitReverse, invert, value);
}
int32_t MV_CALL D32in(int32_t station, int32_t position, int32_t bitReverse, int32_t invert,
                      int32_t* value) {
  return Input(station, position, kDword, bitReverse, invert, value);
}
// A single byte has no byte order, so this differs from D8in only in storing a value after a
// failed exchange too.
int32_t MV_CALL D8in_0(int32_t station, int32_t position, int32_t bitReverse, int32_t invert,
                       uint8_t* value) {
  return Input(station, position, kByte0, bitReverse, invert, value);
}
int32_t MV_CALL D16in_0(int32_t station, int32_t position, int32_t bitReverse, int32_t invert,
                        int16_t* value) {
  return Input(station, position, kWord0, bitReverse, invert, value);
}
int32_t MV_CALL D32in_0(int32_t station, int32_t position, int32_t bitReverse, int32_t invert,
                        int32_t* value) {
  return Input(station, position, kDword0, bitReverse, invert, value);
}
int32_t MV_CALL Din(int32_t station, int32_t position, uint8_t* bits) {
  return BitsIn(station, position, kWord, bits);
}
// Swapping the bytes swaps the halves of the array: what Din puts in bits[0] to bits[7] appears
// here in bits[8] to bits[15].
int32_t MV_CALL Din_0(int32_t station, int32_t position, uint8_t* bits) {
  return BitsIn(station, position, kWord0, bits);
}

int32_t MV_CALL D8out(int32_t station, int32_t position, int32_t value, int32_t bitReverse,
                      int32_t invert) {
  return Output(station, position, kByte, value, bitReverse, invert);
}
int32_t MV_CALL D16out(int32_t station, int32_t position, int32_t value, int32_t bitReverse,
                       int32_t invert) {
  return Output(station, position, kWord, value, bitReverse, invert);
}
int32_t MV_CALL D32out(int32_t station, int32_t position, int32_t value, int32_t bitReverse,
                       int32_t invert) {
  return Output(station, position, kDword, value, bitReverse, invert);
}
// Mirrored placement matters even for one byte: position 1 is the last output byte here and the
// first in D8out.
int32_t MV_CALL D8out_0(int32_t station, int32_t position, int32_t value, int32_t bitReverse,
                        int32_t invert) {
  return Output(station, position, kByte0, value, bitReverse, invert);
}
int32_t MV_CALL D16out_0(int32_t station, int32_t position, int32_t value, int32_t bitReverse,
                         int32_t invert) {
  return Output(station, position, kWord0, value, bitReverse, invert);
}
int32_t MV_CALL D32out_0(int32_t station, int32_t position, int32_t value, int32_t bitReverse,
                         int32_t invert) {
  return Output(station, position, kDword0, value, bitReverse, invert);
}
int32_t MV_CALL Dout(int32_t station, int32_t position, const int8_t* bits) {
  return BitsOut(station, position, false, bits);
}
int32_t MV_CALL Dout_0(int32_t station, int32_t position, const int8_t* bits) {
  return BitsOut(station, position, true, bits);
}
