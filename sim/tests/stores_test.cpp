#include <malloc.h>

#include "board/text.h"
#include "sim_test_util.h"

namespace kvbus::test {

using namespace wire;

namespace {

// Adds queue shorthands to the board fixture. Axis masks start with bit 0 for station 1, so 0x3
// means stations 1 and 2; the JSON array is shifted the same way, with station 1 at stations[0].
class StoresTest : public BoardFixture {
 protected:
  // Queues one INTERPOLATE frame and returns the entry's status. Bytes 3, 4 and 13 are non-zero so
  // that a test can tell whether the whole frame is kept and not just the position in bytes 5..8.
  std::int32_t Point(int station, std::int32_t position) {
    std::array<std::uint8_t, 16> f = Frame(kInterpolate, position);
    f[3] = 0x10;
    f[4] = 0x10;
    f[13] = 0x81;
    return WriteFrame(kOpIpData, station, f);
  }
  // The count comes back in the status field, where other ops return a code.
  std::int32_t Count() { return Op(kOpIpCount, 64).status; }
  // The new maximum travels in the entry's address field, not in its data.
  std::int32_t Maximum(int max) { return Run(OneEntry(kOpIpMax, max, 16)).status; }
  // Positions of the INTERPOLATE frames station s took, with the cycles.
  std::vector<std::pair<std::int32_t, std::uint64_t>> Fed(int s) {
    std::vector<std::pair<std::int32_t, std::uint64_t>> out;
    for (const Taken& t : logs[static_cast<std::size_t>(s)].taken)
      if (t.frame[1] == kInterpolate) out.emplace_back(GetLe32(t.frame.data() + 5), t.cycle);
    return out;
  }
  using Fed_t = std::vector<std::pair<std::int32_t, std::uint64_t>>;
};

// --- interpolation ------------------------------------------------------------

TEST_F(StoresTest, MaximumMustBePositiveAndBounded) {
  // Refused values must leave the default in force, which the Status check shows; the limit itself
  // is still accepted.
  EXPECT_EQ(Maximum(0), kStatusBadMaximum);
  EXPECT_EQ(Maximum(-1), kStatusBadMaximum);
  EXPECT_EQ(Maximum(kIpMaximumLimit + 1), kStatusBadMaximum);
  EXPECT_EQ(board->Status()["interpolation"]["maximum"], kIpDefaultMaximum);
  EXPECT_EQ(Maximum(kIpMaximumLimit), kStatusDone);
  EXPECT_EQ(Maximum(3), kStatusDone);
  EXPECT_EQ(board->Status()["interpolation"]["maximum"], 3);
}

TEST_F(StoresTest, PointBeyondTheMaximumIsRefusedAndNothingIsLost) {
  ASSERT_EQ(Maximum(3), kStatusDone);
  // Three points fill station 1's queue. The feed further down must yield exactly these, so the
  // refused fourth point may neither push out nor overwrite an older one.
  for (int p : {10, 20, 30}) EXPECT_EQ(Point(1, p), kStatusDone);
  EXPECT_EQ(Point(1, 40), kStatusStoreFull);
  // Keeps the code below the whole signed 16-bit range and below -32769 as well.
  EXPECT_LT(kStatusStoreFull, -32769);
  EXPECT_EQ(Count(), 3);
  EXPECT_EQ(Point(2, 99), kStatusDone) << "the maximum applies per axis";

  ASSERT_EQ(MaskOp(kOpIpStart, 0x1).status, kStatusDone);
  // Ten cycles for three points: the feed ends after cycle 3 and hands over nothing in cycles 4 to
  // 10.
  Cycles(10);
  board->CatchUp();
  EXPECT_EQ(Fed(1), (Fed_t{{10, 1}, {20, 2}, {30, 3}}));
}

TEST_F(StoresTest, PointsOnlyForServoAxes) {
  // Station 5 is the I/O station and station 9 has an empty kind in Make(), yet both give the same
  // status.
  EXPECT_EQ(Point(5, 1), kStatusWrongKind);
  EXPECT_EQ(Point(9, 1), kStatusWrongKind);
  // Stations lie 64 apart, so address 65 matches none of them and gets a different status from a
  // station of the wrong kind.
  DriverRequest list = OneEntry(kOpIpData, 65, 16);
  EXPECT_EQ(Run(list).status, kStatusBadStation);
  EXPECT_EQ(Count(), 0);
}

TEST_F(StoresTest, CountIsTheLongestQueue) {
  for (int p : {1, 2, 3}) ASSERT_EQ(Point(1, p), kStatusDone);
  ASSERT_EQ(Point(2, 1), kStatusDone);
  // Queues of 3 and 1 points count as 3, not as their sum 4.
  EXPECT_EQ(Count(), 3);
  const nlohmann::json doc = board->Status();
  EXPECT_EQ(doc["stations"][0]["queued"], 3);
  EXPECT_EQ(doc["stations"][1]["queued"], 1);
  EXPECT_EQ(doc["interpolation"]["count"], 3);
}

TEST_F(StoresTest, CountWithAMaskIsTheLongestQueueOfTheMaskedAxes) {
  for (int p : {1, 2, 3}) ASSERT_EQ(Point(1, p), kStatusDone);
  ASSERT_EQ(Point(2, 1), kStatusDone);
  ASSERT_EQ(Point(4, 1), kStatusDone);
  ASSERT_EQ(Point(4, 2), kStatusDone);
  struct Case {
    std::uint32_t mask;
    std::int32_t count;
  };
  for (const Case& c : {Case{0x1, 3}, Case{0x2, 1}, Case{0x4, 0}, Case{0x8, 2}, Case{0xA, 2},
                        Case{0xE, 2}, Case{0x7FFF, 3}, Case{0, 3}}) {
    SCOPED_TRACE("mask " + std::to_string(c.mask));
    EXPECT_EQ(MaskOp(kOpIpCount, c.mask).status, c.count);
  }
  // A feed consumes from its own queue only.
  ASSERT_EQ(MaskOp(kOpIpStart, 0x2).status, kStatusDone);
  Cycles(5);
  board->CatchUp();
  EXPECT_EQ(MaskOp(kOpIpCount, 0x2).status, 0);
  EXPECT_EQ(MaskOp(kOpIpCount, 0x1).status, 3);
}

TEST_F(StoresTest, ClearEmptiesEveryQueue) {
  ASSERT_EQ(Point(1, 1), kStatusDone);
  ASSERT_EQ(Point(3, 1), kStatusDone);
  EXPECT_EQ(Op(kOpIpClear, 64).status, kStatusDone);
  EXPECT_EQ(Count(), 0);
  // 0x7FFF sets bits 0 to 14, stations 1 to 15, so a point left in any queue would let one of
  // these starts succeed.
  EXPECT_EQ(MaskOp(kOpIpStart, 0x7FFF).status, kStatusNothingStored);
  EXPECT_EQ(MaskOp(kOpIpStartRepeat, 0x7FFF).status, kStatusNothingStored);
}

TEST_F(StoresTest, StartWithNothingStoredForTheMaskIsRefused) {
  ASSERT_EQ(Point(1, 5), kStatusDone);
  // Bit 1 is station 2, whose queue is empty. The point waiting at station 1 does not help, as it
  // is outside the mask.
  EXPECT_EQ(MaskOp(kOpIpStart, 0x2).status, kStatusNothingStored);
  EXPECT_EQ(MaskOp(kOpIpStart, 0).status, kStatusNothingStored);
  // Cycles pass here to show that a refused start leaves no feed running.
  Cycles(3);
  board->CatchUp();
  EXPECT_TRUE(Fed(1).empty());
  EXPECT_EQ(Count(), 1);
}

TEST_F(StoresTest, StartFeedsOnePointPerAxisPerCycleAndConsumesThem) {
  for (int p : {10, 20, 30}) ASSERT_EQ(Point(1, p), kStatusDone);
  for (int p : {100, 200}) ASSERT_EQ(Point(2, p), kStatusDone);
  ASSERT_EQ(Point(3, 7), kStatusDone);  // not in the mask
  // The start falls half way through a cycle, so the first points are due at the next boundary,
  // cycle 1.
  clock.Advance(kDefaultPeriodNs / 2);
  ASSERT_EQ(MaskOp(kOpIpStart, 0x3).status, kStatusDone);
  EXPECT_EQ(board->Status()["stations"][0]["feed"], "once");

  // After boundary 1 stations 1, 2 and 3 hold 2, 1 and 1 points, so the count is 2; after boundary
  // 2 they hold 1, 0 and 1.
  Cycles(1);
  EXPECT_EQ(Count(), 2);
  Cycles(1);
  EXPECT_EQ(Count(), 1);  // station 3's point
  EXPECT_EQ(ResponseOf(1)[3], 0x04) << "fed points leave the station ready";
  Cycles(1000);           // a long span at once feeds the rest cycle by cycle
  board->CatchUp();
  EXPECT_EQ(Fed(1), (Fed_t{{10, 1}, {20, 2}, {30, 3}}));
  EXPECT_EQ(Fed(2), (Fed_t{{100, 1}, {200, 2}}));
  EXPECT_TRUE(Fed(3).empty());
  EXPECT_EQ(Count(), 1);
  EXPECT_EQ(board->Status()["stations"][0]["queued"], 0);
  EXPECT_EQ(board->Status()["stations"][0]["feed"], "off");
  EXPECT_TRUE(board->Status()["interpolation"]["feeding"].empty());

  // The fed frame is the INTERPOLATE frame as stored, settings bytes and all.
  std::array<std::uint8_t, 16> expected = Frame(kInterpolate, 10);
  expected[3] = 0x10;
  expected[4] = 0x10;
  expected[13] = 0x81;
  EXPECT_EQ(logs[1].taken[0].frame, expected);
  // Its answer shows from the next boundary, like any frame.
  EXPECT_EQ(ResponseOf(1)[1], kInterpolate);
}

TEST_F(StoresTest, LongOnceFeedKeepsOrderWhilePointsAreAdded) {
  // Above the longest queue used here, 10000 points, so that no append is refused.
  ASSERT_EQ(Maximum(20000), kStatusDone);
  for (int p = 0; p < 10000; ++p) ASSERT_EQ(Point(1, p), kStatusDone);
  ASSERT_EQ(MaskOp(kOpIpStart, 0x1).status, kStatusDone);
  Cycles(6000);
  for (int p = 10000; p < 12000; ++p) ASSERT_EQ(Point(1, p), kStatusDone);
  // 10000 points less 6000 fed leaves 4000, and the 2000 just added make 6000.
  EXPECT_EQ(Count(), 6000);
  Cycles(7000);
  board->CatchUp();
  const Fed_t fed = Fed(1);
  ASSERT_EQ(fed.size(), 12000u);
  // Point p must be taken at cycle p + 1: appending during a feed may neither reorder the queue
  // nor leave a cycle empty.
  for (int p = 0; p < 12000; ++p) {
    ASSERT_EQ(fed[static_cast<std::size_t>(p)].first, p);
    ASSERT_EQ(fed[static_cast<std::size_t>(p)].second, static_cast<std::uint64_t>(p + 1));
  }
  EXPECT_EQ(Count(), 0);
}

TEST_F(StoresTest, RepeatedStartRunsThePathAgainUntilStopped) {
  for (int p : {1, 2, 3}) ASSERT_EQ(Point(1, p), kStatusDone);
  ASSERT_EQ(MaskOp(kOpIpStartRepeat, 0x1).status, kStatusDone);
  Cycles(7);
  EXPECT_EQ(Count(), 3);  // nothing consumed
  EXPECT_EQ(board->Status()["stations"][0]["feed"], "repeat");
  EXPECT_EQ(MaskOp(kOpIpStop, 0x1).status, kStatusDone);
  Cycles(5);
  board->CatchUp();
  // The path wraps after cycles 3 and 6, and the stop keeps cycles 8 to 12 empty.
  EXPECT_EQ(Fed(1), (Fed_t{{1, 1}, {2, 2}, {3, 3}, {1, 4}, {2, 5}, {3, 6}, {1, 7}}));
  EXPECT_EQ(Count(), 3);
  // A new start begins at the first point again.
  ASSERT_EQ(MaskOp(kOpIpStart, 0x1).status, kStatusDone);
  // 7 + 5 cycles have passed, so this one is cycle 13. Point 2 would have been next in the stopped
  // run, but the new start goes back to point 1.
  Cycles(1);
  board->CatchUp();
  EXPECT_EQ(Fed(1).back(), (std::pair<std::int32_t, std::uint64_t>{1, 13}));
}

TEST_F(StoresTest, StopLeavesUnfedPointsQueued) {
  for (int p : {1, 2, 3, 4}) ASSERT_EQ(Point(1, p), kStatusDone);
  ASSERT_EQ(MaskOp(kOpIpStart, 0x1).status, kStatusDone);
  Cycles(1);
  EXPECT_EQ(MaskOp(kOpIpStop, 0x1).status, kStatusDone);
  // Boundary 1 consumed one of the four points; the five cycles after the stop must not feed the
  // other three.
  EXPECT_EQ(Count(), 3);
  Cycles(5);
  board->CatchUp();
  EXPECT_EQ(Fed(1).size(), 1u);
}

TEST_F(StoresTest, ClearEndsARunningFeed) {
  for (int p : {1, 2, 3}) ASSERT_EQ(Point(1, p), kStatusDone);
  ASSERT_EQ(MaskOp(kOpIpStartRepeat, 0x1).status, kStatusDone);
  Cycles(1);
  // A repeated feed consumes nothing and would not run dry, so it is the clear that ends it after
  // the one point of cycle 1.
  ASSERT_EQ(Op(kOpIpClear, 64).status, kStatusDone);
  Cycles(5);
  board->CatchUp();
  EXPECT_EQ(Fed(1).size(), 1u);
}

TEST(InterpolationStoreTest, FifteenFullQueuesStayUnder32MiB) {
  const auto inUse = [] {
    // uordblks counts bytes in use from the heap arenas and hblkhd those in mmapped blocks. Large
    // allocations may be mmapped, so both are needed for the full figure.
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
  };
  const std::size_t before = inUse();
  {
    InterpolationStore store;
    std::array<std::uint8_t, 16> f = Frame(kInterpolate);
    for (int s = 1; s < 16; ++s)
      for (int i = 0; i < kIpDefaultMaximum; ++i) {
        PutLe32(f.data() + 5, i);
        ASSERT_TRUE(store.Append(s, f.data()));
      }
    // The queue is at its maximum, so this append must fail and leave the count unchanged.
    EXPECT_FALSE(store.Append(1, f.data()));
    EXPECT_EQ(store.Count(), static_cast<std::size_t>(kIpDefaultMaximum));
    const std::size_t used = inUse() - before;
    // Two zero readings mean that nothing was measured; without the skip the upper bound below
    // would pass on no evidence.
    if (before == 0 && used == 0) GTEST_SKIP() << "no allocator statistics (sanitizer build?)";
    EXPECT_LT(used, std::size_t{32} << 20);
  }
}

// --- synchronized deposits -----------------------------------------------------

TEST_F(StoresTest, SecondDepositReplacesTheFirst) {
  ASSERT_EQ(WriteFrame(kOpSyncDeposit, 1, Frame(0x35, 100)), kStatusDone);
  ASSERT_EQ(WriteFrame(kOpSyncDeposit, 1, Frame(0x35, 200)), kStatusDone);
  EXPECT_EQ(board->Status()["stations"][0]["deposit"], Hex(Frame(0x35, 200).data(), 16));
  Cycles(3);
  board->CatchUp();
  EXPECT_TRUE(logs[1].taken.empty()) << "a deposit waits for its release";
  ASSERT_EQ(MaskOp(kOpSyncStart, 0x1).status, kStatusDone);
  Cycles(1);
  board->CatchUp();
  // One frame, not two: the second deposit overwrote the first and was not queued behind it.
  ASSERT_EQ(logs[1].taken.size(), 1u);
  EXPECT_EQ(logs[1].taken[0].frame, Frame(0x35, 200));
}

TEST_F(StoresTest, ReleaseHandsAllMaskedDepositsOverAtOneBoundary) {
  ASSERT_EQ(WriteFrame(kOpSyncDeposit, 1, Frame(0x35, 100)), kStatusDone);
  Cycles(1);
  ASSERT_EQ(WriteFrame(kOpSyncDeposit, 2, Frame(0x35, 200)), kStatusDone);
  ASSERT_EQ(WriteFrame(kOpSyncDeposit, 3, Frame(0x35, 300)), kStatusDone);
  // The deposits were made in cycles 0 and 1 and the release comes a third into cycle 1, so both
  // frames are due at boundary 2.
  clock.Advance(kDefaultPeriodNs / 3);
  ASSERT_EQ(MaskOp(kOpSyncStart, 0x3).status, kStatusDone);
  EXPECT_EQ(ResponseOf(1)[3], 0x00) << "released frames wait for their answer";
  EXPECT_EQ(ResponseOf(3)[3], 0x04);
  Cycles(2);
  board->CatchUp();
  ASSERT_EQ(logs[1].taken.size(), 1u);
  ASSERT_EQ(logs[2].taken.size(), 1u);
  EXPECT_EQ(logs[1].taken[0].cycle, 2u);
  EXPECT_EQ(logs[2].taken[0].cycle, 2u);
  EXPECT_TRUE(logs[3].taken.empty());
  const nlohmann::json doc = board->Status();
  EXPECT_TRUE(doc["stations"][0]["deposit"].is_null()) << "released deposits are removed";
  EXPECT_FALSE(doc["stations"][2]["deposit"].is_null());
  // The release used up the deposits of stations 1 and 2, and the one still held by station 3 is
  // outside this mask.
  EXPECT_EQ(MaskOp(kOpSyncStart, 0x3).status, kStatusNothingDeposited);
  EXPECT_LT(kStatusNothingDeposited, -32769);
}

TEST_F(StoresTest, ClearDropsTheMaskedDeposits) {
  ASSERT_EQ(WriteFrame(kOpSyncDeposit, 1, Frame(0x35, 100)), kStatusDone);
  ASSERT_EQ(WriteFrame(kOpSyncDeposit, 2, Frame(0x35, 200)), kStatusDone);
  EXPECT_EQ(MaskOp(kOpSyncClear, 0x1).status, kStatusDone);
  EXPECT_EQ(MaskOp(kOpSyncStart, 0x1).status, kStatusNothingDeposited);
  // The mask still names the cleared station 1; one deposit within the mask is enough for a start.
  EXPECT_EQ(MaskOp(kOpSyncStart, 0x3).status, kStatusDone);
  Cycles(1);
  board->CatchUp();
  EXPECT_TRUE(logs[1].taken.empty());
  EXPECT_EQ(logs[2].taken.size(), 1u);
}

TEST_F(StoresTest, DepositsOnlyForServoAxes) {
  EXPECT_EQ(WriteFrame(kOpSyncDeposit, 5, Frame(0x35)), kStatusWrongKind);
  EXPECT_EQ(WriteFrame(kOpSyncDeposit, 9, Frame(0x35)), kStatusWrongKind);
  // Address 0 is station 0, which gets the bad station status, unlike stations 5 and 9.
  EXPECT_EQ(Run(OneEntry(kOpSyncDeposit, 0, 16)).status, kStatusBadStation);
  // Shows that none of the refused writes left a deposit behind.
  EXPECT_EQ(MaskOp(kOpSyncStart, 0x7FFF).status, kStatusNothingDeposited);
}

}  // namespace
}  // namespace kvbus::test
