// InitDll, BdOpen, BdClose and the station-selection rule.
#include <gtest/gtest.h>

#include <cstring>

#include "test_driver.h"

using namespace kvbus::wire;  // NOLINT(google-build-using-namespace)

namespace {

using Lifecycle = ScriptedTest;

// The accepted type 2 is stored first, so the two refusals that follow, one below the range and
// one above it, can show that they do not overwrite it.
TEST_F(Lifecycle, InitDllTakesOnlyTheTwoBoardTypes) {
  EXPECT_EQ(InitDll(2), 0);
  EXPECT_EQ(InitDll(0), -2);
  EXPECT_EQ(InitDll(3), -2);
  EXPECT_EQ(libState.boardType, 2) << "a refused type leaves the stored one";
}

TEST_F(Lifecycle, OpenChecksArgumentsFirstAndChangesNothing) {
  // With a board type already stored, a refusal below cannot come from a missing InitDll, which
  // would give -3.
  InitDll(1);
  McodePut(-1, 3, 3);
  // Each case spoils exactly one argument of the otherwise valid call (1, 20, 0, servo code), so
  // every -2 can be traced to a single check.
  struct Case {
    std::int32_t boardNo, cycle, interrupt, code0;
    bool nullCodes;
    int expected;
  } cases[] = {
      {2, 20, 0, kServoCode, false, -2}, {-1, 20, 0, kServoCode, false, -2},
      {1, 15, 0, kServoCode, false, -2}, {1, 20, 16, kServoCode, false, -2},
      {1, 20, -1, kServoCode, false, -2}, {1, 20, 0, -1, false, -2},
      {1, 20, 0, kServoCode, true, -2},
  };
  for (const auto& c : cases) {
    codes[0] = c.code0;
    EXPECT_EQ(BdOpen(c.boardNo, c.cycle, c.interrupt, c.nullCodes ? nullptr : codes.data()),
              c.expected);
    EXPECT_TRUE(board.sent.empty());
    EXPECT_EQ(libState.boardOpen, 0);
    // codes[0] belongs to station 1, so this is the slot a refused call would have filled had it
    // stored anything.
    EXPECT_EQ(libState.stationCode[1], 0);
  }
}

TEST_F(Lifecycle, OpenNeedsInitDllAndADevice) {
  EXPECT_EQ(BdOpen(1, 20, 0, codes.data()), -3);
  InitDll(1);
  // With the board type now set, only the device open can still fail, which turns the status from
  // -3 into -4.
  board.openResult = -1;
  EXPECT_EQ(BdOpen(1, 20, 0, codes.data()), -4);
  EXPECT_EQ(libState.boardOpen, 0);
  EXPECT_TRUE(board.sent.empty());
}

TEST_F(Lifecycle, OpenSetsUpTheBoardInOrder) {
  ASSERT_EQ(OpenBoard(codes), 0);
  // Every set-up write is one entry under the set-up code.
  std::vector<std::pair<int, std::vector<std::uint8_t>>> setup;
  for (const auto& s : board.sent) {
    if (s.code != kIoctlSetup) continue;
    // This has to be an ASSERT, because entry[0] is read right after it and the entry positions
    // below count on one entry per write.
    ASSERT_EQ(s.list.entryCount, 1);
    const TransferEntry& e = s.list.entry[0];
    EXPECT_EQ(e.op, kOpWrite);
    setup.push_back({e.address, {e.data, e.data + e.length}});
  }
  // 16 single-byte registers, two frames for each of 16 stations, two copies of the type table and
  // six closing registers make 56 writes. The fixed offsets 16, 48 and 50 used below follow from
  // these groups.
  ASSERT_EQ(setup.size(), 16u + 32u + 2u + 6u);
  const int registers[16] = {0x800, 0x900, 0xA00, 0xB00, 0xC00, 0xC80, 0xD00, 0xE00,
                             0xE40, 0xE80, 0xEC0, 0xF00, 0xF40, 0xF80, 0xFC0, 0x1000};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(setup[i], (std::pair<int, std::vector<std::uint8_t>>{registers[i], {0}}));
  for (int s = 0; s < 16; ++s) {
    // Station 0 and the three stations in codes get a frame starting with 0x03; stations 4 to 15
    // get an all-zero one.
    bool device = s <= 3;
    std::vector<std::uint8_t> frame(17, 0);
    if (device) frame[0] = 0x03;
    // Each station owns 64 bytes, with the same frame in both halves. Station 3, for example, is
    // written at 192 and 224 by entries 22 and 23.
    EXPECT_EQ(setup[16 + 2 * s], std::make_pair(64 * s, frame)) << s;
    EXPECT_EQ(setup[17 + 2 * s], std::make_pair(64 * s + 32, frame)) << s;
  }
  std::vector<std::uint8_t> table(16, 0);
  // The table is indexed by station number: 0xFF stands in slot 0, and the codes of stations 1 to
  // 3 follow. It starts at 1024, just behind the 16 station areas of 64 bytes.
  table[0] = 0xFF, table[1] = 0x41, table[2] = 0x41, table[3] = 0x61;
  EXPECT_EQ(setup[48], std::make_pair(1024, table));
  EXPECT_EQ(setup[49], std::make_pair(1056, table));
  // Compared by position, so the order counts as well as the values. The 0x00 at 0xC00 is the code
  // for cycle 20.
  const std::pair<int, int> tail[] = {{0xC00, 0x00}, {0x1000, 0x80}, {0xD00, 0}, {0xE00, 0}, {0xF00, 0x5B}, {0xB00, 9}};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(setup[50 + static_cast<std::size_t>(i)],
              std::make_pair(tail[i].first, std::vector<std::uint8_t>{static_cast<std::uint8_t>(tail[i].second)}));

  // Then connect (servo CONNECT, I/O op 18), alarm clear, sync, in station order.
  std::vector<std::pair<int, int>> commands;  // (address, code or -op)
  // Reads are skipped. A write is recorded by its second data byte and any other operation by its
  // negated number, so -18 cannot be mistaken for a data byte.
  for (const auto& s : board.sent)
    if (s.code == kIoctlRequest && s.list.entry[0].op != kOpRead)
      commands.push_back({s.list.entry[0].address,
                          s.list.entry[0].op == kOpWrite ? s.list.entry[0].data[1] : -s.list.entry[0].op});
  // Every station is connected before the first alarm clear, and every alarm clear comes before
  // the first sync. The I/O station at 192 takes part in the connect step only.
  EXPECT_EQ(commands, (std::vector<std::pair<int, int>>{
                          {64, 0x0E}, {128, 0x0E}, {192, -18}, {64, 0x06}, {128, 0x06}, {64, 0x0D}, {128, 0x0D}}));
  EXPECT_EQ(libState.boardOpen, 1);
  EXPECT_EQ(codes[0], kServoCode);
  EXPECT_EQ(codes[2], kIoCode);
}

TEST_F(Lifecycle, ConnectFrameAndCycleCodes) {
  for (auto [cycle, code] : {std::pair{5, 0x0C}, {10, 0x04}, {20, 0x00}}) {
    // Without this, writes from the previous cycle's open could satisfy the checks of this one.
    board.sent.clear();
    InitDll(1);
    ASSERT_EQ(BdOpen(0, cycle, 7, codes.data()), 0);
    bool sawCycle = false, sawConnect = false;
    for (const auto& s : board.sent) {
      const TransferEntry& e = s.list.entry[0];
      if (e.address == 0xC00 && s.code == kIoctlSetup) sawCycle = e.data[0] == code;
      if (e.op == kOpWrite && e.data[1] == 0x0E) {
        // For interrupt 7 the last named byte is (7 + 1) * 2 = 16. The remaining eight bytes are
        // zero and are compared too, and the frame is the same for all three cycles.
        const std::uint8_t expected[16] = {0x03, 0x0E, 0, 0, 0, 0x10, 0x02, 16};
        sawConnect = std::memcmp(e.data, expected, 16) == 0;
      }
    }
    EXPECT_TRUE(sawCycle) << cycle;
    EXPECT_TRUE(sawConnect) << "byte 7 = (interruptConst + 1) * 2";
  }
}

TEST_F(Lifecycle, StationThatNeverConnectsIsDropped) {
  codes = {kServoCode, kServoCode, 0, kServoCode};
  board.Echo({2});
  ASSERT_EQ(OpenBoard(codes), 0);
  // The open still succeeds; the lost station is reported only by -9 in its own slot. The unused
  // slot of station 3 stays 0, so the two cases can be told apart.
  EXPECT_EQ(codes, (std::array<std::int32_t, 15>{kServoCode, -9, 0, kServoCode}));
  EXPECT_EQ(libState.stationCode[2], 0);
  EXPECT_EQ(SvOn(2), -2);
  for (const auto& w : board.Writes()) EXPECT_FALSE(w.address == 128 && w.data[1] == 0x06) << "no alarm clear for it";
}

TEST_F(Lifecycle, FailedSetupExchangeFailsOpen) {
  InitDll(1);
  // Exchange 20 falls within the 56 set-up writes, before any station is connected.
  board.failFrom = 20;
  EXPECT_EQ(BdOpen(1, 20, 0, codes.data()), -1);
  EXPECT_EQ(libState.boardOpen, 0);
  // Station 1 is a valid number, so -5 here shows that the failed open left the board closed.
  EXPECT_EQ(AlmClr(1), -5);
}

TEST_F(Lifecycle, SelectionTestsInOrder) {
  EXPECT_EQ(AlmClr(0), -2);
  // Before an open, 0 and -2 are refused as numbers with -2, while the valid number 3 gets as far
  // as the open check and gives -5. The number is therefore tested first.
  EXPECT_EQ(AlmClr(3), -5);
  EXPECT_EQ(AlmClr(-2), -2);
  ASSERT_EQ(OpenBoard(codes), 0);
  board.sent.clear();
  EXPECT_EQ(AlmClr(0), -2);
  EXPECT_EQ(AlmClr(16), -2);
  // Once the board is open, the same call passes the open check and fails on the station's type
  // instead.
  EXPECT_EQ(AlmClr(3), -2) << "station 3 is an I/O station";
  EXPECT_EQ(AlmClr(4), -2) << "station 4 has no device";
  EXPECT_TRUE(board.sent.empty());
}

TEST_F(Lifecycle, AllStationsWithoutServoAxesSendsAnEmptyList) {
  codes = {kIoCode};
  ASSERT_EQ(OpenBoard(codes), 0);
  board.sent.clear();
  // -1 selects all servo axes. With none present, one request without entries still goes out and
  // the call succeeds.
  EXPECT_EQ(AlmClr(-1), 0);
  ASSERT_EQ(board.sent.size(), 1u);
  EXPECT_EQ(board.sent[0].list.entryCount, 0);
}

TEST_F(Lifecycle, CloseDisconnectsServoAxesPausesAndClosesTheDevice) {
  ASSERT_EQ(OpenBoard(codes), 0);
  board.sent.clear();
  board.sleeps.clear();
  EXPECT_EQ(BdClose(1), 0);
  ASSERT_EQ(board.sent.size(), 2u);
  const DriverRequest& bye = board.sent[0].list;
  // Both servo axes are disconnected in a single request; the I/O station at 192 gets no entry.
  ASSERT_EQ(bye.entryCount, 2);
  EXPECT_EQ(bye.entry[0].address, 64);
  EXPECT_EQ(bye.entry[1].address, 128);
  EXPECT_EQ(bye.entry[1].data[1], 0x0F);
  ASSERT_EQ(board.sleeps.size(), 1u);
  EXPECT_EQ(board.sleeps[0].ms, 100);
  // The pause lies between the disconnect and the final register write: one exchange has gone out
  // when it starts.
  EXPECT_EQ(board.sleeps[0].afterExchanges, 1);
  EXPECT_EQ(board.sent[1].code, kIoctlSetup);
  EXPECT_EQ(board.sent[1].list.entry[0].address, 0xB00);
  EXPECT_EQ(board.sent[1].list.entry[0].data[0], 9);
  EXPECT_EQ(libState.boardOpen, 0);

  EXPECT_EQ(BdClose(2), -2);
  board.closeResult = -1;
  // The device's own close failure has its own status, -6, distinct from the -1 of a failed
  // exchange.
  EXPECT_EQ(BdClose(0), -6);
}

TEST_F(Lifecycle, CloseOfANeverOpenedBoardFailsAfterThePause) {
  UseDriver(nullptr);  // no device: every exchange fails
  ScriptedBoard none;
  none.failFrom = 0;
  UseDriver(&none);
  EXPECT_EQ(BdClose(1), -1);
  // The failed exchange does not cut the close short before its pause; the error is returned all
  // the same.
  ASSERT_EQ(none.sleeps.size(), 1u);
  EXPECT_EQ(none.sleeps[0].ms, 100);
}

TEST_F(Lifecycle, SettersBeforeOpenAreLost) {
  ASSERT_EQ(OpenBoard(codes), 0);
  ASSERT_EQ(McodePut(-1, 3, 5), 0);
  ASSERT_EQ(OcodePut(1, 0, 2), 0);
  // The second open puts the monitor codes back to 1 and 8 and the mode to 0, so the 3, 5 and 2
  // set above must be set again after each open.
  ASSERT_EQ(OpenBoard(codes), 0);
  EXPECT_EQ(libState.monitorCode1[1], 1);
  EXPECT_EQ(libState.monitorCode2[1], 8);
  EXPECT_EQ(libState.accDecMode[1], 0);
}

}  // namespace
