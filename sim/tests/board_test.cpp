/*
 * Drives a board directly through Execute and a hand-moved clock, and checks what its memory, its
 * status document and the station logs show afterwards. A list goes in, the clock is moved over
 * one or more cycle boundaries, and only then can a frame have been taken or an answer have
 * appeared. The fixture supplies the board, the clock and one log per station, which records the
 * frames taken and the calls made. Because time moves only when a test moves it, cycle numbers can
 * be compared exactly.
 */
#include <climits>

#include "board/text.h"
#include "sim_test_util.h"

namespace kvbus::test {

using namespace wire;

namespace {

using BoardTest = BoardFixture;

// Copies the memory out, so that the copy can be compared with the live board after further lists
// have run.
std::vector<std::uint8_t> Snapshot(const Board& b) {
  return {b.Memory(), b.Memory() + Board::kMemoryBytes};
}

// A refusal must leave no trace: the whole list is compared byte for byte, entry status included,
// and the target address still holds 0.
TEST_F(BoardTest, RefusesListUnderUnknownControlCode) {
  DriverRequest list = OneEntry(kOpWrite, 100, 1, {0x55});
  const DriverRequest before = list;
  EXPECT_NE(board->Execute(0x222008, list), kExecuted);
  EXPECT_EQ(std::memcmp(&list, &before, sizeof list), 0);
  EXPECT_EQ(board->Memory()[100], 0);
}

// The extreme values are here because a count used in arithmetic before it is checked could
// overflow and slip through.
TEST_F(BoardTest, RefusesEntryCountOutsideRange) {
  for (int count : {-1, 22, INT_MIN, INT_MAX}) {
    DriverRequest list = OneEntry(kOpWrite, 100, 1, {0x55});
    list.entryCount = count;
    const DriverRequest before = list;
    EXPECT_NE(board->Execute(kIoctlRequest, list), kExecuted) << count;
    EXPECT_EQ(std::memcmp(&list, &before, sizeof list), 0) << count;
    EXPECT_EQ(board->Memory()[100], 0) << count;
  }
}

TEST_F(BoardTest, BothControlCodesExecuteAndZeroEntriesDoNothing) {
  EXPECT_EQ(Run(OneEntry(kOpWrite, 3072, 1, {0x0C}), kIoctlSetup).status, kStatusDone);
  EXPECT_EQ(board->Memory()[3072], 0x0C);
  DriverRequest list = OneEntry(kOpWrite, 100, 1, {0x55});
  list.entryCount = 0;
  // 77 is a marker that the board has no reason to write, so finding it again shows that the entry
  // was never visited.
  list.entry[0].status = 77;
  EXPECT_EQ(board->Execute(kIoctlRequest, list), kExecuted);
  EXPECT_EQ(list.entry[0].status, 77);
  EXPECT_EQ(board->Memory()[100], 0);
}

struct BadEntry {
  int op, length, address;
};

TEST_F(BoardTest, MalformedEntriesGetBadEntryStatusAndTouchNothing) {
  // Each row breaks one rule or sits on an edge of it. A write of 16 bytes at 8180 starts inside
  // the memory but would end at 8196, past 8192. A read of 36 bytes at INT_MAX - 10 would overflow
  // an int if address and length were simply added, so the range check has to hold without that
  // sum.
  const BadEntry table[] = {
      {0, 16, 0},           {13, 16, 64},      {-5, 1, 0},        {99, 1, 0},
      {kOpWrite, -1, 0},    {kOpWrite, 37, 0}, {kOpRead, 37, 0},  {kOpRead, INT_MIN, 0},
      {kOpWrite, 1, -1},    {kOpWrite, 16, 8180}, {kOpRead, 1, 8192}, {kOpWrite, 36, INT_MAX},
      {kOpRead, 36, INT_MAX - 10}, {kOpWrite, 1, INT_MIN}, {kOpIpData, 15, 64},
      {kOpIoRead, 37, 64}, {kOpSyncStart, -1, 64},
  };
  const std::vector<std::uint8_t> memory = Snapshot(*board);
  for (const BadEntry& b : table) {
    DriverRequest list = OneEntry(b.op, b.address, b.length);
    // The data is filled with a pattern so that a refused read which still copied something would
    // show up below.
    std::memset(list.entry[0].data, 0xA5, kEntryDataBytes);
    const TransferEntry e = Run(list);
    EXPECT_EQ(e.status, kStatusBadEntry) << b.op << " " << b.length << " " << b.address;
    // The status must stay below -32769, and so outside the range of a signed 16-bit value, whose
    // minimum is -32768.
    EXPECT_LT(e.status, -32769);
    for (std::uint8_t d : e.data) EXPECT_EQ(d, 0xA5);
  }
  EXPECT_EQ(Snapshot(*board), memory);
}

TEST_F(BoardTest, WriteThenReadRoundTripsUpToTheLastByte) {
  std::initializer_list<std::uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                               13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
                                               25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36};
  // With 36 bytes starting at kMemoryBytes - 36, the last one lands on the last valid address; one
  // more would be out of range.
  EXPECT_EQ(Write(Board::kMemoryBytes - 36, bytes), kStatusDone);
  EXPECT_EQ(Read(Board::kMemoryBytes - 36, 36), std::vector<std::uint8_t>(bytes));
  EXPECT_EQ(Write(0x1000, {0x80}), kStatusDone);
  EXPECT_EQ(Read(0x1000, 1), std::vector<std::uint8_t>{0x80});
}

// The same address is read before and after the write within one list. The first read sees 0 and
// the second 0x42, which holds only if each entry finishes before the next begins.
TEST_F(BoardTest, EntriesRunInOrder) {
  DriverRequest list{};
  list.entryCount = 3;
  list.entry[0] = OneEntry(kOpRead, 200, 1).entry[0];
  list.entry[1] = OneEntry(kOpWrite, 200, 1, {0x42}).entry[0];
  list.entry[2] = OneEntry(kOpRead, 200, 1).entry[0];
  ASSERT_EQ(board->Execute(kIoctlRequest, list), kExecuted);
  EXPECT_EQ(list.entry[0].data[0], 0);
  EXPECT_EQ(list.entry[2].data[0], 0x42);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(list.entry[k].status, kStatusDone);
}

TEST_F(BoardTest, CycleLengthFollowsTheCycleRegister) {
  // One nanosecond short of the default 2 ms is still cycle 0, so the boundary falls exactly on
  // the period.
  clock.Advance(1'999'999);
  EXPECT_EQ(board->Cycle(), 0u);
  clock.Advance(1);
  EXPECT_EQ(board->Cycle(), 1u);
  EXPECT_EQ(board->Status()["cycle_us"], 2000);

  // The new length counts from the boundary just passed: after 0x0C the next cycle begins 500,000
  // ns later, not 2 ms later.
  ASSERT_EQ(Write(3072, {0x0C}), kStatusDone);
  clock.Advance(499'999);
  EXPECT_EQ(board->Cycle(), 1u);
  clock.Advance(1);
  EXPECT_EQ(board->Cycle(), 2u);
  EXPECT_EQ(board->Status()["cycle_us"], 500);

  ASSERT_EQ(Write(3072, {0x04}), kStatusDone);
  // 10 ms at 1 ms per cycle adds ten cycles to the two already counted, which gives 12.
  clock.Advance(10'000'000);
  EXPECT_EQ(board->Cycle(), 12u);
  EXPECT_EQ(board->Status()["cycle_us"], 1000);
}

TEST_F(BoardTest, FrameIsTakenAtNextBoundaryAndAnsweredFromTheOneAfter) {
  // Half a period puts the write between two boundaries, so nothing may be taken until the clock
  // reaches the next one.
  clock.Advance(kDefaultPeriodNs / 2);
  ASSERT_EQ(WriteFrame(kOpWrite, 1, Frame(0x31)), kStatusDone);
  EXPECT_TRUE(logs[1].taken.empty());

  Cycles(1);  // boundary 1: publishes the old answer, then takes the frame
  ASSERT_EQ(board->Cycle(), 1u);
  ASSERT_EQ(logs[1].taken.size(), 1u);
  EXPECT_EQ(logs[1].taken[0].cycle, 1u);
  EXPECT_EQ(logs[1].taken[0].frame, Frame(0x31));
  std::array<std::uint8_t, 17> r = ResponseOf(1);
  EXPECT_EQ(r[0], 0x03);
  EXPECT_EQ(r[1], 0x00);
  EXPECT_EQ(r[5], 1);  // the answer as of boundary 1

  Cycles(1);  // boundary 2: the answer to the frame
  r = ResponseOf(1);
  EXPECT_EQ(r[1], 0x31);
  EXPECT_EQ(r[5], 2);
  EXPECT_EQ(logs[1].taken.size(), 1u);
}

TEST_F(BoardTest, CommandReadyIsClearFromTheWriteUntilTheAnswer) {
  ASSERT_EQ(WriteFrame(kOpWrite, 1, Frame(0x03)), kStatusDone);
  Cycles(2);
  ASSERT_EQ(ResponseOf(1)[1], 0x03);
  ASSERT_EQ(ResponseOf(1)[3], 0x04);

  // The same command again: the earlier answer must not pass for the new one.
  clock.Advance(kDefaultPeriodNs / 2);
  // The clock stands at cycle 2.5 here, so the frame is taken at boundary 3 and answered at
  // boundary 4, which is the 4 checked in byte 5. Echo byte 1 cannot tell the two answers apart,
  // as both commands are 0x03; only byte 3 can.
  ASSERT_EQ(WriteFrame(kOpWrite, 1, Frame(0x03, 8)), kStatusDone);
  std::array<std::uint8_t, 17> r = ResponseOf(1);
  EXPECT_EQ(r[1], 0x03);
  EXPECT_EQ(r[3], 0x00) << "written, not taken";
  Cycles(1);
  EXPECT_EQ(ResponseOf(1)[3], 0x00) << "taken, not answered";
  EXPECT_EQ(logs[1].taken.size(), 2u);
  Cycles(1);
  r = ResponseOf(1);
  EXPECT_EQ(r[3], 0x04) << "answered";
  EXPECT_EQ(r[5], 4);

  // Outputs of an I/O station are frames too; writes elsewhere are not.
  ASSERT_EQ(Write(64 * 2 + 16, {0x01}), kStatusDone);
  EXPECT_EQ(ResponseOf(2)[3], 0x04);
}

// Three writes reach station 2 before one boundary. The second replaces the first and the third
// changes byte 5, so a single frame is taken: 0x06 with 0x77 in it. The replaced 0x0E never
// reaches the station.
TEST_F(BoardTest, OnlyTheFrameInPlaceAtTheBoundaryIsTaken) {
  ASSERT_EQ(WriteFrame(kOpWrite, 2, Frame(0x0E)), kStatusDone);
  ASSERT_EQ(WriteFrame(kOpWrite, 2, Frame(0x06)), kStatusDone);
  ASSERT_EQ(Write(64 * 2 + 5, {0x77}), kStatusDone);  // a partial write changes the frame
  Cycles(3);
  board->CatchUp();
  ASSERT_EQ(logs[2].taken.size(), 1u);
  std::array<std::uint8_t, 16> expected = Frame(0x06);
  expected[5] = 0x77;
  EXPECT_EQ(logs[2].taken[0].frame, expected);
  EXPECT_EQ(board->Status()["stations"][1]["command"], Hex(expected.data(), 16));
}

// The write covers bytes 32 to 48 of station 3's area and leaves its first 16 bytes alone, so no
// frame becomes pending.
TEST_F(BoardTest, SecondHalfOfACommandAreaIsNoFrame) {
  ASSERT_EQ(Run(OneEntry(kOpWrite, 64 * 3 + 32, 17, {0x03})).status, kStatusDone);
  Cycles(2);
  board->CatchUp();
  EXPECT_TRUE(logs[3].taken.empty());
}

// Guards the cost of idle time: a million cycles must reach a station as one call, not as a
// million.
TEST_F(BoardTest, IdleTimeIsCaughtUpInOneAdvancePerStation) {
  Cycles(1'000'000);
  EXPECT_EQ(board->Cycle(), 1'000'000u);
  for (int s = 1; s <= 4; ++s) {
    EXPECT_EQ(logs[s].advanceCalls, 1) << s;
    EXPECT_EQ(logs[s].at, 1'000'000u) << s;
  }
  // A pending frame costs one extra step for its own station only.
  ASSERT_EQ(WriteFrame(kOpWrite, 1, Frame(0x31)), kStatusDone);
  Cycles(1'000'000);
  EXPECT_EQ(board->Cycle(), 2'000'000u);
  // One call from the first stretch, one up to the boundary that takes the frame and one for the
  // rest make 3; station 2 has nothing pending and needs 2.
  EXPECT_EQ(logs[1].advanceCalls, 3);
  EXPECT_EQ(logs[2].advanceCalls, 2);
  EXPECT_EQ(logs[1].at, 2'000'000u);
  EXPECT_EQ(ResponseOf(1)[1], 0x31);
}

// A client may overwrite the response area, but the station's next answer replaces the whole of
// it.
TEST_F(BoardTest, ResponseAreaWrittenByAClientHoldsUntilTheNextBoundary) {
  Cycles(1);
  ASSERT_EQ(Write(kResponseArea(3) + 1, {0x99}), kStatusDone);
  EXPECT_EQ(ResponseOf(3)[1], 0x99);
  EXPECT_EQ(ResponseOf(3)[0], 0x03) << "the rest is the station's answer";
  Cycles(1);
  EXPECT_EQ(ResponseOf(3)[1], 0x00);
}

// Nothing fills the response area of a station that has no device, so it stays zero, and the
// status document does not list the station.
TEST_F(BoardTest, StationWithoutDeviceNeverAnswers) {
  ASSERT_EQ(WriteFrame(kOpWrite, 9, Frame(0x0E)), kStatusDone);
  Cycles(5);
  for (std::uint8_t b : ResponseOf(9)) EXPECT_EQ(b, 0);
  EXPECT_EQ(board->Status()["stations"].size(), 5u);
}

TEST_F(BoardTest, BoardItselfKeepsTheStationTableAndTakesItsNopFrames) {
  ASSERT_EQ(Run(OneEntry(kOpWrite, 0, 17, {0x03, 0x00})).status, kStatusDone);
  ASSERT_EQ(Write(kStationTable, {0xFF, 0x41, 0x41, 0x41, 0x41, 0x61, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  0}),
            kStatusDone);
  // The table must outlast several boundaries, which shows that taking the board's own frame does
  // not overwrite it.
  Cycles(3);
  const std::vector<std::uint8_t> table = Read(kStationTable, 16);
  EXPECT_EQ(table[0], 0xFF);
  EXPECT_EQ(table[5], 0x61);
}

// Muting at cycle 1 freezes the answer with byte 5 at 1. Three cycles pass muted and one more
// after unmuting, so the next answer carries 5. The frame written meanwhile is dropped, not held
// back, and the station reacts again only to a new write.
TEST_F(BoardTest, MutedStationTakesNothingAndAnswersNothing) {
  Cycles(1);
  ASSERT_TRUE(board->Mute(1, true));
  ASSERT_EQ(WriteFrame(kOpWrite, 1, Frame(0x31)), kStatusDone);
  const std::array<std::uint8_t, 17> frozen = ResponseOf(1);  // command ready cleared by the write
  EXPECT_EQ(frozen[5], 1);
  Cycles(3);
  EXPECT_EQ(ResponseOf(1), frozen);
  EXPECT_TRUE(logs[1].taken.empty());
  EXPECT_EQ(board->Status()["stations"][0]["muted"], true);

  ASSERT_TRUE(board->Mute(1, false));
  Cycles(1);
  EXPECT_TRUE(logs[1].taken.empty()) << "a frame missed while muted stays missed";
  EXPECT_EQ(ResponseOf(1)[5], 5);  // answering again; its time went on meanwhile
  ASSERT_EQ(WriteFrame(kOpWrite, 1, Frame(0x32)), kStatusDone);
  Cycles(2);
  EXPECT_EQ(ResponseOf(1)[1], 0x32);

  EXPECT_FALSE(board->Mute(9, true));
  EXPECT_FALSE(board->Mute(0, true));
}

// Each refused exchange uses up one of the two injected failures, so the third runs normally.
TEST_F(BoardTest, InjectedFailuresRefuseTheNextExchanges) {
  board->FailNext(2);
  for (int i = 0; i < 2; ++i) {
    DriverRequest list = OneEntry(kOpWrite, 100, 1, {0x55});
    const DriverRequest before = list;
    EXPECT_EQ(board->Execute(kIoctlRequest, list), kRefusedInjected);
    EXPECT_EQ(std::memcmp(&list, &before, sizeof list), 0);
  }
  EXPECT_EQ(board->Memory()[100], 0);
  EXPECT_EQ(Write(100, {0x55}), kStatusDone);
  EXPECT_EQ(board->Memory()[100], 0x55);
}

TEST_F(BoardTest, AlarmAndLatchReachTheStation) {
  Cycles(7);
  // The alarm reaches the station at once, while the response area shows it only after the next
  // boundary.
  EXPECT_TRUE(board->RaiseAlarm(2, 0x51));
  EXPECT_EQ(logs[2].alarm, 0x51);
  EXPECT_EQ(ResponseOf(2)[2], 0) << "the answer stays the one of the last boundary";
  EXPECT_TRUE(board->FireLatch(2));
  EXPECT_EQ(logs[2].latchedAt, 7u);
  EXPECT_FALSE(board->RaiseAlarm(9, 1));
  EXPECT_FALSE(board->FireLatch(5));  // the I/O station has no latch
  Cycles(1);
  EXPECT_EQ(ResponseOf(2)[2], 0x51);
}

TEST_F(BoardTest, StatusDocumentCarriesTheAgreedKeys) {
  Cycles(2);
  const nlohmann::json doc = board->Status();
  EXPECT_EQ(doc["cycle"], 2);
  EXPECT_EQ(doc["cycle_us"], 2000);
  ASSERT_EQ(doc["stations"].size(), 5u);
  for (const auto& st : doc["stations"]) {
    for (const char* key : {"station", "kind", "connected", "command", "response", "alarm", "status"})
      EXPECT_TRUE(st.contains(key)) << key;
    // A command is 16 bytes and a response 17, which at two hex digits per byte makes 32 and 34
    // characters.
    EXPECT_EQ(st["command"].get<std::string>().size(), 32u);
    EXPECT_EQ(st["response"].get<std::string>().size(), 34u);
  }
  EXPECT_EQ(doc["stations"][0]["kind"], "servo");
  EXPECT_EQ(doc["stations"][0]["queued"], 0);
  EXPECT_EQ(doc["stations"][0]["feed"], "off");
  EXPECT_TRUE(doc["stations"][0]["deposit"].is_null());
  EXPECT_EQ(doc["stations"][4]["kind"], "io");
  EXPECT_EQ(doc["stations"][4]["station"], 5);
  EXPECT_TRUE(doc["stations"][4].contains("inputs"));
  EXPECT_TRUE(doc["stations"][4].contains("outputs"));
}

TEST(BoardOptionsTest, UnknownKindIsRejected) {
  ManualClock clock;
  BoardOptions o;
  o.kinds[3] = "stepper";
  EXPECT_THROW(Board(clock, o), std::invalid_argument);
}

}  // namespace
}  // namespace kvbus::test
