// Interpolation feed and synchronized positioning: the driver-side requests.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "test_driver.h"

using namespace kvbus::wire;  // NOLINT(google-build-using-namespace)

namespace {

// Stations 1, 2 and 5 are servo axes, 3 an I/O station, 4 has no device.
class MultiAxis : public ScriptedTest {
 protected:
  // The first entry is for station 1. The 0 at station 4 leaves a gap, so an entry's place in a
  // request and its station number differ.
  MultiAxis() { codes = {kServoCode, kServoCode, kIoCode, 0, kServoCode}; }
  // Returns the list of the one exchange expected. The reference points into board.sent, so it
  // must not be used after that is cleared.
  const DriverRequest& Only() {
    // A function returning a value cannot use a fatal ASSERT; after a wrong count this empty list
    // gives the caller something valid to refer to when nothing was sent.
    static const DriverRequest kNone{};
    EXPECT_EQ(board.sent.size(), 1u);
    return board.sent.empty() ? kNone : board.sent.back().list;
  }
};

TEST_F(MultiAxis, IpdtSetSendsOneEntryPerTakingPartServoAxis) {
  Open();
  // Station 5 gets settings different from station 2, so a frame built from the wrong station's
  // settings shows.
  ASSERT_EQ(McodePut(5, 3, 8), 0);
  ASSERT_EQ(OcodePut(5, 0, 2), 0);
  ASSERT_EQ(OcodePut(5, 1, 1), 0);
  std::int32_t bits[15] = {0, 2, 4, 8, 0x77};  // 1: not taking part; 3, 4: no servo axis
  std::int32_t positions[15] = {11, 100000, 33, 44, -2};
  ASSERT_EQ(IpdtSet(bits, positions), 0);
  const DriverRequest& list = Only();
  EXPECT_EQ(board.sent[0].code, kIoctlRequest);
  // Only stations 2 and 5 are servo axes with non-zero bits, and both go into a single request.
  ASSERT_EQ(list.entryCount, 2);
  struct Expected {
    // The caller's bits travel unchanged in aux, beside the frame and not in it.
    int address, aux;
    // The position fills bytes 5..8, so -2 is FE FF FF FF, and the speed bytes 9..12 stay 0. For
    // station 5 the stored modes give 10 10 and the codes 3 and 8 give 83.
    const char* frame;
  } expected[] = {
      {128, 2, "03 34 00 00 00 A0 86 01 00 00 00 00 00 81 00 00"},
      {320, 0x77, "03 34 00 10 10 FE FF FF FF 00 00 00 00 83 00 00"},
  };
  for (int k = 0; k < 2; ++k) {
    const TransferEntry& e = list.entry[k];
    EXPECT_EQ(e.op, kOpIpData);
    EXPECT_EQ(e.length, 16);
    EXPECT_EQ(e.address, expected[k].address);
    EXPECT_EQ(e.aux, expected[k].aux);
    EXPECT_EQ(Bytes(e.data, 16), Hex(expected[k].frame));
  }
  EXPECT_EQ(board.Reads(), 0) << "no wait";

  board.sent.clear();
  board.onEntry = [](TransferEntry& e) { e.status = e.address == 128 ? 31 : 32; };
  EXPECT_EQ(IpdtSet(bits, positions), 31) << "the first entry's status";
}

TEST_F(MultiAxis, IpdtSetWithoutTakingPartStationSendsNothing) {
  std::int32_t none[15] = {}, ioOnly[15] = {0, 0, 4, 8}, positions[15] = {};
  // With no station taking part, the closed board is reported first; the same call gives -2 once
  // the board is open.
  EXPECT_EQ(IpdtSet(none, positions), -5);
  Open();
  EXPECT_EQ(IpdtSet(none, positions), -2);
  // Bits are given for stations 3 and 4 only, an I/O station and an empty one, so no entry is left
  // to send.
  EXPECT_EQ(IpdtSet(ioOnly, positions), -2);
  EXPECT_EQ(IpdtSet(nullptr, positions), -2);
  EXPECT_EQ(IpdtSet(ioOnly, nullptr), -2);
  EXPECT_TRUE(board.sent.empty());
}

TEST_F(MultiAxis, ControlRequests) {
  std::int32_t count = 0;
  struct Case {
    const char* name;
    std::function<int()> call;
    // The address is 64 for these requests except IpNumMax, which passes its number in that field.
    // The arguments 7 and 3 of IpdtClr do not appear in the request.
    int op, address;
    // The values expected in the data. The masks of the two Ip starts have bits 0..14 clear:
    // 0x7FFF8000 begins at bit 15, so no ready wait follows and Only() sees a single exchange.
    std::int32_t arg, mask;
  } cases[] = {
      {"IpNumMax", [] { return IpNumMax(100000); }, 12, 100000, 0, 0},
      {"IpdtClr", [] { return IpdtClr(7, 3); }, 9, 64, 0, 0},
      {"IpNumGet", [&] { return IpNumGet(&count); }, 11, 64, 0, 0},
      {"IpStrt", [] { return IpStrt(0x11, 0); }, 7, 64, 0x11, 0},
      {"IpStrtRp", [] { return IpStrtRp(-1, 0x7FFF8000); }, 8, 64, -1, 0x7FFF8000},
      {"IpStop", [] { return IpStop(5, 0x13); }, 10, 64, 5, 0x13},
      {"LkStart", [] { return LkStart(0, 3); }, 4, 64, 0, 3},
      {"AxdtClr", [] { return AxdtClr(9, 1); }, 5, 64, 9, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call(), -5) << c.name;
  EXPECT_TRUE(board.sent.empty());

  Open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board.sent.clear();
    ASSERT_EQ(c.call(), 0);
    const DriverRequest& list = Only();
    ASSERT_EQ(list.entryCount, 1);
    const TransferEntry& e = list.entry[0];
    EXPECT_EQ(e.op, c.op);
    EXPECT_EQ(e.address, c.address);
    EXPECT_EQ(e.length, 16);
    EXPECT_EQ(e.aux, 0);
    // Bytes 0..7 stay 0, then come the argument and the mask, low byte first. 0x7FFF8000 becomes
    // 00 80 FF 7F; the cast to unsigned makes -1 four bytes of FF.
    std::uint8_t data[16] = {};
    for (int i = 0; i < 4; ++i) {
      data[8 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(c.arg) >> 8 * i);
      data[12 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(c.mask) >> 8 * i);
    }
    EXPECT_EQ(Bytes(e.data, 16), Bytes(data, 16));
  }

  // A driver status comes back unchanged; IpNumGet takes it as the count.
  board.onEntry = [](TransferEntry& e) { e.status = 42; };
  // IpNumGet has no way to tell a status from a count, so it returns 0 and stores the 42.
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.name == std::string("IpNumGet") ? 0 : 42) << c.name;
  EXPECT_EQ(count, 42);
  // A failed exchange is different from a driver status: here IpNumGet returns -1 like the rest.
  board.failFrom = 0;
  board.sent.clear();
  for (const auto& c : cases) EXPECT_EQ(c.call(), -1) << c.name;
}

// Three outcomes for the caller's variable: a closed board leaves it alone, a null pointer is
// refused, and a failed exchange still overwrites it, so the 5 is lost although -1 is returned.
TEST_F(MultiAxis, IpNumGetStoresTheCountEvenAfterAFailedExchange) {
  std::int32_t count = 5;
  EXPECT_EQ(IpNumGet(&count), -5);
  EXPECT_EQ(count, 5) << "closed: untouched";
  Open();
  EXPECT_EQ(IpNumGet(nullptr), -2);
  board.failFrom = 0;
  EXPECT_EQ(IpNumGet(&count), -1);
  EXPECT_EQ(count, 0) << "the builder's zero";
}

TEST_F(MultiAxis, StartsWaitForTheMaskedServoAxesOnly) {
  Open();
  using Start = int32_t (*)(int32_t, int32_t);
  // Both starts must behave alike apart from the operation code.
  for (Start start : {IpStrt, IpStrtRp}) {
    board.sent.clear();
    board.readCount = {};
    // Bits of stations 2 and 5, of the I/O station 3, of station 4, and bit 15.
    ASSERT_EQ(start(0, 0x801E), 0);
    // The start goes out first, then one read each for stations 2 and 5 in station order. Bit n
    // stands for station n + 1.
    ASSERT_EQ(board.sent.size(), 3u);
    EXPECT_EQ(board.sent[0].list.entry[0].op, start == IpStrt ? kOpIpStart : kOpIpStartRepeat);
    EXPECT_EQ(board.sent[1].list.entry[0].address, 1024 + 128);
    EXPECT_EQ(board.sent[2].list.entry[0].address, 1024 + 320);

    board.sent.clear();
    ASSERT_EQ(start(0, 0), 0);
    EXPECT_EQ(board.sent.size(), 1u) << "no station in the mask, no wait";
  }

  board.Echo({2});
  board.sent.clear();
  board.readCount = {};
  // 0x13 has bits 0, 1 and 4, so stations 1, 2 and 5. Station 1 is ready at its first read,
  // station 2 uses up 300, and -7 comes back although the start has already been sent.
  EXPECT_EQ(IpStrt(0, 0x13), -7) << "the start is sent, then station 2 never gets ready";
  EXPECT_EQ(board.sent[0].list.entry[0].op, kOpIpStart);
  EXPECT_EQ(board.readCount[1], 1);
  EXPECT_EQ(board.readCount[2], 300);
  EXPECT_EQ(board.readCount[5], 0) << "later stations are not waited for";

  board.sent.clear();
  // A status on the start itself is returned before the first wait.
  board.onEntry = [](TransferEntry& e) { e.status = -40000; };
  EXPECT_EQ(IpStrtRp(0, 0x13), -40000);
  EXPECT_EQ(board.sent.size(), 1u) << "a refused start waits for nobody";
}

TEST_F(MultiAxis, DepositsCarryThePositioningFrameAndTheStationBit) {
  Open();
  struct Case {
    const char* name;
    std::function<int()> call;
    // aux is 1 << (station - 1), so station 5 gives 16, while its address is 5 * 64.
    int address, aux;
    const char* frame;
  } cases[] = {
      {"AxdtStOp", [] { return AxdtStOp(1, 100000, 10000, 0, 0); }, 64, 1,
       "03 35 00 00 00 A0 86 01 00 10 27 00 00 81 00 00"},
      {"AxdtStOp modes", [] { return AxdtStOp(2, -1, 7, 2, 1); }, 128, 2,
       "03 35 00 10 10 FF FF FF FF 07 00 00 00 81 00 00"},
      {"AxdtSt stored modes", [] { return AxdtSt(2, 1, 2); }, 128, 2,
       "03 35 00 00 00 01 00 00 00 02 00 00 00 81 00 00"},
      {"AxdtSt station 5", [] { return AxdtSt(5, 0, 0); }, 320, 16,
       "03 35 00 00 00 00 00 00 00 00 00 00 00 81 00 00"},
  };
  // An ASSERT in here leaves only this lambda, so after a failed case the remaining ones still
  // run.
  auto check = [&](const Case& c) {
    SCOPED_TRACE(c.name);
    board.sent.clear();
    ASSERT_EQ(c.call(), 0);
    ASSERT_EQ(board.sent.size(), 2u) << "a ready wait, then the deposit";
    // The ready wait reads the same station the deposit is for, at 1024 above its write address.
    EXPECT_EQ(board.sent[0].list.entry[0].address, 1024 + c.address);
    const DriverRequest& list = board.sent[1].list;
    ASSERT_EQ(list.entryCount, 1);
    EXPECT_EQ(list.entry[0].op, kOpSyncDeposit);
    EXPECT_EQ(list.entry[0].address, c.address);
    EXPECT_EQ(list.entry[0].aux, c.aux);
    EXPECT_EQ(list.entry[0].length, 16);
    EXPECT_EQ(Bytes(list.entry[0].data, 16), Hex(c.frame));
  };
  for (const auto& c : cases) check(c);
  // AxdtSt takes its modes from the stored settings, so acceleration mode 1 turns byte 3 into
  // 0x08. Monitor codes 2 and 9 give 0x92.
  ASSERT_EQ(OcodePut(2, 0, 1), 0);
  ASSERT_EQ(McodePut(2, 2, 9), 0);
  check({"AxdtSt after OcodePut", [] { return AxdtSt(2, 1, 2); }, 128, 2,
         "03 35 00 08 00 01 00 00 00 02 00 00 00 92 00 00"});

  board.onEntry = [](TransferEntry& e) { e.status = 17; };
  EXPECT_EQ(AxdtSt(1, 0, 0), 17);
  board.onEntry = nullptr;
  // Station 1 now does not get ready: the deposit is given up with -7, and the exchanges made are
  // reads only.
  board.Echo({1});
  board.sent.clear();
  EXPECT_EQ(AxdtStOp(1, 0, 0, 0, 0), -7);
  for (const auto& s : board.sent) EXPECT_EQ(s.list.entry[0].op, kOpRead) << "no deposit";
}

// The same order as for the motion commands. Station -1 is refused on a closed and on an open
// board, since a deposit is for one axis; the caller deposits for each axis in turn.
TEST_F(MultiAxis, DepositArgumentsThenOpenBoardThenKind) {
  struct Case {
    const char* name;
    std::function<int()> call;
    int expected;
  } closed[] = {
      {"acc 3", [] { return AxdtStOp(1, 0, 0, 3, 0); }, -2},
      {"spd 2", [] { return AxdtStOp(1, 0, 0, 0, 2); }, -2},
      {"station 0", [] { return AxdtSt(0, 0, 0); }, -2},
      {"all stations", [] { return AxdtSt(-1, 0, 0); }, -2},
      {"station 16", [] { return AxdtStOp(16, 0, 0, 0, 0); }, -2},
      {"closed", [] { return AxdtSt(1, 0, 0); }, -5},
      {"closed Op", [] { return AxdtStOp(1, 0, 0, 2, 1); }, -5},
  };
  for (const auto& c : closed) EXPECT_EQ(c.call(), c.expected) << c.name;
  Open();
  const Case open[] = {
      {"I/O station", [] { return AxdtSt(3, 0, 0); }, -2},
      {"no device", [] { return AxdtStOp(4, 0, 0, 0, 0); }, -2},
      {"all stations", [] { return AxdtStOp(-1, 0, 0, 0, 0); }, -2},
  };
  for (const auto& c : open) EXPECT_EQ(c.call(), c.expected) << c.name;
  EXPECT_TRUE(board.sent.empty());
}

}  // namespace
