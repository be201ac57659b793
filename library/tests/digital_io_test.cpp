// Digital I/O: unit positions, byte orders, flags and the out-value rules.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "test_driver.h"

using namespace kvbus::wire;  // NOLINT(google-build-using-namespace)

namespace {

// Station 1 servo axis, 2 I/O station, 3 none; station 0 is the board.
class DigitalIo : public ScriptedTest {
 protected:
  DigitalIo() { codes = {kServoCode, kIoCode}; }
};

// Element 0 takes bit 15 and element 15 takes bit 0, the order Dout and Din use: 0x8001 sets the
// first and last elements.
std::array<std::int8_t, 16> BitsOf(std::uint16_t word) {
  std::array<std::int8_t, 16> bits{};
  for (int i = 0; i < 16; ++i) bits[static_cast<std::size_t>(i)] = static_cast<std::int8_t>(word >> (15 - i) & 1);
  return bits;
}

// Station 2's area starts at 128 and byte 0 holds the code, so unit bytes run from 129 to 144. The
// plain functions count positions upwards: D16out position 8 starts at 128 + 2 * 8 - 1 = 143. The
// _0 outputs count down from the end, so their position 1 is at 143 and position 8 at 129.
TEST_F(DigitalIo, OutputsWriteTheirUnitAtItsPlace) {
  OpenBlank();
  struct Case {
    const char* name;
    std::function<int()> call;
    int address;
    // The bytes are in wire order, low byte first. With both flags, the bits are reversed within
    // the whole unit and then complemented: 0x1234 becomes 0x2C48, then 0xD3B7, sent as B7 D3.
    // Dout sends 17 bytes starting at its unit, while Dout_0 sends the frame from its code byte 03
    // with the unit placed inside, at offset 17 - 2 * position.
    const char* bytes;
  } cases[] = {
      {"D8out", [] { return D8out(2, 1, 0x01, 0, 0); }, 129, "01"},
      {"D8out reverse", [] { return D8out(2, 1, 0x01, 1, 0); }, 129, "80"},
      {"D8out invert", [] { return D8out(2, 1, 0x01, 0, 1); }, 129, "FE"},
      {"D8out both", [] { return D8out(2, 1, 0x01, 1, 1); }, 129, "7F"},
      {"D8out low byte only", [] { return D8out(2, 16, 0x1A5, 0, 0); }, 144, "A5"},
      {"D8out board", [] { return D8out(0, 3, 0x05, 0, 0); }, 3, "05"},
      {"D8out_0 first", [] { return D8out_0(2, 1, 0xAB, 0, 0); }, 144, "AB"},
      {"D8out_0 last", [] { return D8out_0(2, 16, 0xAB, 0, 0); }, 129, "AB"},
      {"D16out", [] { return D16out(2, 1, 0x1234, 0, 0); }, 129, "34 12"},
      {"D16out last, both flags", [] { return D16out(2, 8, 0x1234, 1, 1); }, 143, "B7 D3"},
      {"D16out low word only", [] { return D16out(2, 2, 0x7FFF1234, 0, 0); }, 131, "34 12"},
      {"D16out_0 first", [] { return D16out_0(2, 1, 0x1234, 0, 0); }, 143, "34 12"},
      {"D16out_0 last", [] { return D16out_0(2, 8, 0x1234, 1, 0); }, 129, "48 2C"},
      {"D32out", [] { return D32out(2, 1, 0x12345678, 0, 0); }, 129, "78 56 34 12"},
      {"D32out last reverse", [] { return D32out(2, 4, 1, 1, 0); }, 141, "00 00 00 80"},
      {"D32out_0 first", [] { return D32out_0(2, 1, 0x12345678, 0, 0); }, 141, "78 56 34 12"},
      {"D32out_0 last invert", [] { return D32out_0(2, 4, 0x12345678, 0, 1); }, 129, "87 A9 CB ED"},
      {"Dout bit 0", [] { auto b = BitsOf(0x0001); return Dout(2, 1, b.data()); }, 129,
       "01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"Dout last", [] { auto b = BitsOf(0x8000); return Dout(2, 8, b.data()); }, 143,
       "00 80 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"Dout_0 first", [] { auto b = BitsOf(0x8001); return Dout_0(2, 1, b.data()); }, 128,
       "03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 80"},
      {"Dout_0 last takes the code byte", [] { auto b = BitsOf(0xA5C3); return Dout_0(2, 8, b.data()); },
       128, "03 C3 A5 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"Dout_0 board", [] { auto b = BitsOf(0x1234); return Dout_0(0, 3, b.data()); }, 0,
       "03 00 00 00 00 00 00 00 00 00 00 34 12 00 00 00 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case must cause exactly one exchange, so what the previous case sent has to go first.
    board.sent.clear();
    ASSERT_EQ(c.call(), 0);
    ASSERT_EQ(board.sent.size(), 1u);
    EXPECT_EQ(board.sent[0].code, kIoctlRequest);
    const DriverRequest& list = board.sent[0].list;
    ASSERT_EQ(list.entryCount, 1);
    EXPECT_EQ(list.entry[0].op, kOpWrite);
    EXPECT_EQ(list.entry[0].address, c.address);
    // Comparing whole vectors also checks the entry's length, as Bytes takes exactly that many.
    auto expected = Hex(c.bytes);
    EXPECT_EQ(Bytes(list.entry[0].data, list.entry[0].length), expected);
  }
  // Outputs are plain writes without a handshake, so no call may have paused.
  EXPECT_TRUE(board.sleeps.empty());
}

// Unlike the outputs, the _0 inputs keep the position and swap the byte order: bytes 34 12 read as
// 0x1234 by D16in and as 0x3412 by D16in_0. The flags act on the assembled value, so D32in_0 with
// invert turns 0x34120180 into 0xCBEDFE7F.
TEST_F(DigitalIo, InputsPickTheirUnitFromTheStationData) {
  OpenBlank();
  // Input bytes 1..16.
  const auto in = Hex("34 12 01 80 78 56 34 12 11 22 33 44 55 66 77 88");
  board.onEntry = [&in](TransferEntry& e) {
    if (e.op != kOpIoRead) return;
    std::memcpy(e.data, in.data(), in.size());
    e.status = 99;  // not looked at
  };
  // Packs the bit array back into a word, element 0 as bit 15. An element other than 0 or 1
  // contributes 0x10000 or higher, which no expected 16-bit word contains, so a wrong element
  // value cannot pass unnoticed.
  auto word = [](std::uint8_t* bits) {
    std::uint32_t w = 0;
    for (int i = 0; i < 16; ++i) w |= (bits[i] > 1 ? 0x10000u : bits[i]) << (15 - i);
    return w;
  };
  struct Case {
    const char* name;
    // Returns the value read and stores the function's own result through the pointer. The 16-bit
    // values go through uint16_t first, because sign extension would turn 0x8877 into 0xFFFF8877.
    std::function<std::uint32_t(int* result)> call;
    int length;
    std::uint32_t expected;
  } cases[] = {
      {"D16in", [](int* r) { std::int16_t v; *r = D16in(2, 1, 0, 0, &v); return std::uint32_t(std::uint16_t(v)); }, 16, 0x1234},
      {"D16in_0", [](int* r) { std::int16_t v; *r = D16in_0(2, 1, 0, 0, &v); return std::uint32_t(std::uint16_t(v)); }, 16, 0x3412},
      {"D16in invert", [](int* r) { std::int16_t v; *r = D16in(2, 1, 0, 1, &v); return std::uint32_t(std::uint16_t(v)); }, 16, 0xEDCB},
      {"D16in reverse", [](int* r) { std::int16_t v; *r = D16in(2, 1, 1, 0, &v); return std::uint32_t(std::uint16_t(v)); }, 16, 0x2C48},
      {"D16in last", [](int* r) { std::int16_t v; *r = D16in(2, 8, 0, 0, &v); return std::uint32_t(std::uint16_t(v)); }, 16, 0x8877},
      {"D8in first", [](int* r) { std::uint8_t v; *r = D8in(2, 1, 0, 0, &v); return std::uint32_t(v); }, 16, 0x34},
      {"D8in last", [](int* r) { std::uint8_t v; *r = D8in(2, 16, 0, 0, &v); return std::uint32_t(v); }, 16, 0x88},
      {"D8in_0 reverse", [](int* r) { std::uint8_t v; *r = D8in_0(2, 2, 1, 0, &v); return std::uint32_t(v); }, 16, 0x48},
      {"D32in", [](int* r) { std::int32_t v; *r = D32in(2, 2, 0, 0, &v); return std::uint32_t(v); }, 16, 0x12345678},
      {"D32in_0", [](int* r) { std::int32_t v; *r = D32in_0(2, 2, 0, 0, &v); return std::uint32_t(v); }, 16, 0x78563412},
      {"D32in last", [](int* r) { std::int32_t v; *r = D32in(2, 4, 0, 0, &v); return std::uint32_t(v); }, 16, 0x88776655},
      {"D32in_0 invert", [](int* r) { std::int32_t v; *r = D32in_0(2, 1, 0, 1, &v); return std::uint32_t(v); }, 16, 0xCBEDFE7F},
      {"D32in reverse", [](int* r) { std::int32_t v; *r = D32in(2, 1, 1, 0, &v); return std::uint32_t(v); }, 16, 0x2C488001},
      {"Din", [&](int* r) { std::uint8_t b[16]; *r = Din(2, 2, b); return word(b); }, 17, 0x8001},
      {"Din_0", [&](int* r) { std::uint8_t b[16]; *r = Din_0(2, 2, b); return word(b); }, 17, 0x0180},
      {"Din board", [&](int* r) { std::uint8_t b[16]; *r = Din(0, 1, b); return word(b); }, 17, 0x1234},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board.sent.clear();
    // No function is expected to return -100, so a result that was never stored shows up.
    int result = -100;
    EXPECT_EQ(c.call(&result), c.expected);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(board.sent.size(), 1u);
    const TransferEntry& e = board.sent[0].list.entry[0];
    EXPECT_EQ(e.op, kOpIoRead);
    // c.name is a char pointer; wrapping the literal in std::string compares the text instead of
    // the addresses. The read starts at the station's area, 64 * 2 = 128, or at 0 for the board,
    // whatever the position, since the unit is picked from the reply.
    EXPECT_EQ(e.address, c.name == std::string("Din board") ? 0 : 128);
    EXPECT_EQ(e.length, c.length);
  }
  EXPECT_TRUE(board.sleeps.empty());
}

// The first half runs with no board open: bad arguments must give -2 even then, and good ones -5.
// The second half opens the board, where the wrong kind of station also gives -2, so only the
// order of the two halves tells the checks apart.
TEST_F(DigitalIo, EveryFunctionTestsArgumentsThenOpenBoardThenKind) {
  struct Fn {
    const char* name;
    // The highest valid position: 16 bytes divided by the unit's size.
    int units;
    // False for the bit-array functions, whose lambdas drop rev and inv; flag checks on them would
    // test nothing.
    bool flags;
    std::function<int(int station, int position, int rev, int inv)> call;
  };
  std::uint8_t b8 = 0x5A, bits[16] = {};
  std::int16_t b16 = 0x5A;
  std::int32_t b32 = 0x5A;
  const auto ones = BitsOf(0xFFFF);
  const Fn fns[] = {
      {"D8in", 16, true, [&](int s, int p, int r, int i) { return D8in(s, p, r, i, &b8); }},
      {"D8in_0", 16, true, [&](int s, int p, int r, int i) { return D8in_0(s, p, r, i, &b8); }},
      {"D16in", 8, true, [&](int s, int p, int r, int i) { return D16in(s, p, r, i, &b16); }},
      {"D16in_0", 8, true, [&](int s, int p, int r, int i) { return D16in_0(s, p, r, i, &b16); }},
      {"D32in", 4, true, [&](int s, int p, int r, int i) { return D32in(s, p, r, i, &b32); }},
      {"D32in_0", 4, true, [&](int s, int p, int r, int i) { return D32in_0(s, p, r, i, &b32); }},
      {"Din", 8, false, [&](int s, int p, int, int) { return Din(s, p, bits); }},
      {"Din_0", 8, false, [&](int s, int p, int, int) { return Din_0(s, p, bits); }},
      {"D8out", 16, true, [](int s, int p, int r, int i) { return D8out(s, p, 1, r, i); }},
      {"D8out_0", 16, true, [](int s, int p, int r, int i) { return D8out_0(s, p, 1, r, i); }},
      {"D16out", 8, true, [](int s, int p, int r, int i) { return D16out(s, p, 1, r, i); }},
      {"D16out_0", 8, true, [](int s, int p, int r, int i) { return D16out_0(s, p, 1, r, i); }},
      {"D32out", 4, true, [](int s, int p, int r, int i) { return D32out(s, p, 1, r, i); }},
      {"D32out_0", 4, true, [](int s, int p, int r, int i) { return D32out_0(s, p, 1, r, i); }},
      {"Dout", 8, false, [&](int s, int p, int, int) { return Dout(s, p, ones.data()); }},
      {"Dout_0", 8, false, [&](int s, int p, int, int) { return Dout_0(s, p, ones.data()); }},
  };
  // Tries values just outside each range: stations -1 and 16, positions 0 and units + 1, flags 2
  // and -1. The station is otherwise 2, the I/O station, so a refusal cannot come from its kind.
  auto badArguments = [](const Fn& f) {
    EXPECT_EQ(f.call(16, 1, 0, 0), -2);
    EXPECT_EQ(f.call(-1, 1, 0, 0), -2);
    EXPECT_EQ(f.call(2, 0, 0, 0), -2);
    EXPECT_EQ(f.call(2, f.units + 1, 0, 0), -2);
    if (f.flags) {
      EXPECT_EQ(f.call(2, 1, 2, 0), -2);
      EXPECT_EQ(f.call(2, 1, 0, -1), -2);
    }
  };
  std::array<std::int8_t, 16> two{};
  // A single wrong element in the middle, so testing only the first or last element would not be
  // enough.
  two[7] = 2;
  for (const auto& f : fns) {
    SCOPED_TRACE(f.name);
    badArguments(f);
    // The highest position with both flags set is still valid, so the call gets as far as the
    // open-board test.
    EXPECT_EQ(f.call(2, f.units, 1, 1), -5);
  }
  EXPECT_EQ(Dout(2, 1, two.data()), -2) << "the bit array is an argument";
  EXPECT_EQ(Dout_0(2, 1, nullptr), -2);
  EXPECT_EQ(D16in(2, 1, 0, 0, nullptr), -2);
  EXPECT_EQ(D8in_0(2, 1, 0, 0, nullptr), -2);
  EXPECT_EQ(Din(2, 1, nullptr), -2);
  // A refusal must come before any exchange.
  EXPECT_TRUE(board.sent.empty());

  OpenBlank();
  for (const auto& f : fns) {
    SCOPED_TRACE(f.name);
    badArguments(f);
    EXPECT_EQ(f.call(1, 1, 0, 0), -2) << "servo axis";
    EXPECT_EQ(f.call(3, 1, 0, 0), -2) << "no device";
  }
  EXPECT_EQ(Dout_0(2, 1, two.data()), -2);
  EXPECT_EQ(D32in_0(2, 1, 0, 0, nullptr), -2);
  EXPECT_TRUE(board.sent.empty());
  // The variables still hold their starting value, so no refused read stored anything.
  EXPECT_EQ(b8, 0x5A);
  EXPECT_EQ(b16, 0x5A);
  EXPECT_EQ(b32, 0x5A);

  for (const auto& f : fns) {
    SCOPED_TRACE(f.name);
    board.sent.clear();
    // The board has no station code to test, so station 0 passes where a servo axis or an empty
    // station is refused.
    EXPECT_EQ(f.call(0, f.units, 0, 0), 0) << "station 0, the board";
    EXPECT_EQ(board.sent.size(), 1u);
  }
}

// After a failed exchange the plain inputs leave the caller's variable alone, while the _0 inputs
// still store what the zeroed data yields, with the flags applied. Both return -1.
TEST_F(DigitalIo, FailedExchangeStoresOnlyInTheTwins) {
  OpenBlank();
  // Makes exchanges fail from the first one on.
  board.failFrom = 0;
  std::uint8_t b8 = 0x5A;
  EXPECT_EQ(D8in(2, 1, 0, 1, &b8), -1);
  EXPECT_EQ(b8, 0x5A);
  EXPECT_EQ(D8in_0(2, 1, 0, 1, &b8), -1);
  EXPECT_EQ(b8, 0xFF) << "the complement of the builder's zero";

  std::int16_t b16 = 0x5A;
  EXPECT_EQ(D16in(2, 3, 0, 0, &b16), -1);
  EXPECT_EQ(b16, 0x5A);
  EXPECT_EQ(D16in_0(2, 3, 1, 1, &b16), -1);
  // Zero reversed is still zero, and its complement 0xFFFF is -1 as a signed 16-bit value.
  EXPECT_EQ(b16, -1);

  std::int32_t b32 = 0x5A;
  EXPECT_EQ(D32in(2, 4, 0, 0, &b32), -1);
  EXPECT_EQ(b32, 0x5A);
  EXPECT_EQ(D32in_0(2, 4, 0, 0, &b32), -1);
  EXPECT_EQ(b32, 0);

  std::uint8_t bits[16];
  // 7 is neither 0 nor 1, so an untouched element differs from a stored bit.
  std::memset(bits, 7, sizeof bits);
  EXPECT_EQ(Din(2, 8, bits), -1);
  EXPECT_EQ(bits[0], 7);
  EXPECT_EQ(Din_0(2, 8, bits), -1);
  EXPECT_EQ(Bytes(bits, 16), std::vector<std::uint8_t>(16, 0));

  // Outputs have nothing to store, so only the returned failure is checked, for both the plain and
  // the _0 form.
  const auto ones = BitsOf(0xFFFF);
  EXPECT_EQ(D8out(2, 1, 1, 0, 0), -1);
  EXPECT_EQ(D32out_0(2, 1, 1, 0, 0), -1);
  EXPECT_EQ(Dout(2, 1, ones.data()), -1);
}

}  // namespace
