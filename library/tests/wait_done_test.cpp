// MvWaitMotionDone and MvWaitFeedDone (mvctrl00_wait.h) against a scripted
// board: what ends them, what keeps them going, and that they pause through
// the channel, so that a simulator's virtual clock moves while they wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "mvctrl00_wait.h"
#include "test_driver.h"

using namespace kvbus::wire;  // NOLINT(google-build-using-namespace)

namespace {

// An answer to command `echo` with status word `word` and the entry status `status`.
ScriptedBoard::Reply Said(std::uint8_t echo, std::uint16_t word, std::int32_t status = 0) {
  // The two failure channels stay separate here: `word` is what the station says about itself
  // inside the frame, `status` is what the driver says about the transfer entry. Bytes not set
  // below stay zero.
  ScriptedBoard::Reply r;
  r.bytes[0] = kFrameType;
  r.bytes[1] = echo;
  PutLe16(r.bytes.data() + ReplyFrame::kStatus, word);
  r.status = status;
  return r;
}

// An axis that is powered and enabled but still under way; it lacks the two bits that kDone adds.
// The "moving" cases show that kStDistributed on its own does not end a wait.
constexpr std::uint16_t kReady = kStReady | kStServoOn | kStMainPower;
constexpr std::uint16_t kDone = kReady | kStPositioned | kStDistributed;

// The answers a station gives, one per read; the last one is repeated.
ScriptedBoard::Script Answers(std::vector<ScriptedBoard::Reply> replies) {
  // Read numbers count from 1, so `replies` must not be empty and `read` must be at least 1, or
  // the index wraps. With three replies, reads 1, 2, 3, 4 give indexes 0, 1, 2, 2. The list is
  // captured by value, so the script outlives the case's own vector.
  return [replies](int, int read) {
    return replies[std::min<std::size_t>(static_cast<std::size_t>(read), replies.size()) - 1];
  };
}

// Servo axes at 1 and 2, an I/O station at 3 (ScriptedTest's codes).
class WaitDone : public ScriptedTest {
 protected:
  void SetUp() override {
    ScriptedTest::SetUp();
    OpenBlank();
  }
  // Every pause of the wait went through the channel: 1 ms each, one after
  // every exchange but the last.
  void ExpectPausedBetweenExchanges(std::size_t exchanges) {
    // `exchanges` must be at least 1, because `exchanges - 1` is unsigned. The fatal size checks
    // also keep the loop from comparing pauses that do not pair up with exchanges.
    ASSERT_EQ(board.sent.size(), exchanges);
    ASSERT_EQ(board.sleeps.size(), exchanges - 1);
    for (std::size_t i = 0; i < board.sleeps.size(); ++i) {
      EXPECT_EQ(board.sleeps[i].ms, 1);
      // The board notes how many lists it had been sent when each pause began, so the first pause
      // must show 1, the second 2.
      EXPECT_EQ(board.sleeps[i].afterExchanges, static_cast<int>(i + 1));
    }
  }
};

TEST_F(WaitDone, AMotionEndsOnAReadyAnswerItsStatusesKeepOrEndIt) {
  // `reads` pins the moment the wait ends, not just its result. An answer counts only with entry
  // status 0 and the motion command's echo: statuses -32769, -100 and 7 keep the wait going, while
  // -32770 ends it and is returned. In "never", a 10 ms limit gives one read at once and one after
  // each of ten 1 ms pauses, hence 11.
  const struct {
    const char* what;
    std::vector<ScriptedBoard::Reply> answers;
    std::int32_t result;
    std::size_t reads;
  } cases[] = {
      {"done at the first read", {Said(kPosing, kDone)}, MV_OK, 1},
      {"positioned from before, not taken yet", {Said(kSvOn, kDone & ~kStReady), Said(kSvOn, kDone & ~kStReady), Said(kPosing, kDone)}, MV_OK, 3},
      {"moving", {Said(kPosing, kReady), Said(kPosing, kReady | kStDistributed), Said(kPosing, kDone)}, MV_OK, 3},
      {"not answered yet", {Said(kPosing, kDone, -32769), Said(kPosing, kDone, -100), Said(kPosing, kDone, 7), Said(kPosing, kDone)}, MV_OK, 4},
      {"refused by the driver", {Said(kPosing, kReady), Said(kPosing, kDone, -32770)}, -32770, 2},
      {"alarm", {Said(kPosing, kReady), Said(kPosing, kReady | kStAlarm)}, MV_WAIT_ALARM, 2},
      {"alarm before the command was taken", {Said(kSvOn, kStAlarm), Said(kPosing, kDone)}, MV_OK, 2},
      {"refused by the axis", {Said(kPosing, kReady | kStWarning | kStPositioned)}, MV_WAIT_REFUSED, 1},
      {"never", {Said(kPosing, kReady)}, MV_WAIT_TIMEOUT, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    board.sent.clear();
    board.sleeps.clear();
    // Scripts index by this counter, so without the reset the next case would start in the middle
    // of its answers or on the last one.
    board.readCount = {};
    board.script = Answers(c.answers);
    EXPECT_EQ(MvWaitMotionDone(1, 10), c.result);
    ExpectPausedBetweenExchanges(c.reads);
    EXPECT_EQ(board.sent[0].list.entry[0].address, kResponseArea(1));
  }
}

TEST_F(WaitDone, AMotionWaitChecksItsArgumentsFirst) {
  // Rejected arguments must cost no exchange. A timeout of 0 is valid and still reads once; the
  // blank board's zeros then give a timeout.
  const struct {
    std::int32_t station, timeoutMs, result;
    std::size_t exchanges;
  } cases[] = {{1, -1, MV_ERR_ARGUMENT, 0}, {0, 5, MV_ERR_ARGUMENT, 0}, {16, 5, MV_ERR_ARGUMENT, 0},
               {3, 5, MV_ERR_ARGUMENT, 0} /* the I/O station */, {1, 0, MV_WAIT_TIMEOUT, 1}};
  for (const auto& c : cases) {
    board.sent.clear();
    EXPECT_EQ(MvWaitMotionDone(c.station, c.timeoutMs), c.result) << c.station << " " << c.timeoutMs;
    EXPECT_EQ(board.sent.size(), c.exchanges) << c.station << " " << c.timeoutMs;
  }
  ASSERT_EQ(BdClose(0), 0);
  EXPECT_EQ(MvWaitMotionDone(1, 5), MV_ERR_NOT_OPEN);
}

// One exchange per read: every axis's answer, then the store's count.
TEST_F(WaitDone, AFeedEndsWhenTheStoreIsEmptyAndEveryAxisStandsOnItsLastPoint) {
  // Every column advances once per exchange and stays on its last value. A negative count is a
  // refusal and is returned as it is. An alarm or a refused point ends the wait although 5 points
  // are still stored.
  const struct {
    const char* what;
    std::vector<std::int32_t> counts;  // op 11, one per read; the last repeated
    std::vector<ScriptedBoard::Reply> axis1, axis2;
    std::int32_t result;
    std::size_t reads;
  } cases[] = {
      {"points still stored", {3, 2, 1, 0}, {Said(kInterpolate, kDone)}, {Said(kInterpolate, kDone)}, MV_OK, 4},
      {"empty, one axis still moving",
       {0},
       {Said(kInterpolate, kDone)},
       {Said(kInterpolate, kReady), Said(kInterpolate, kReady | kStDistributed), Said(kInterpolate, kDone)},
       MV_OK,
       3},
      {"not answered yet", {0}, {Said(kInterpolate, kDone, -32769), Said(kInterpolate, kDone)}, {Said(kInterpolate, kDone)}, MV_OK, 2},
      {"a point refused", {5}, {Said(kInterpolate, kReady)}, {Said(kInterpolate, kReady | kStWarning)}, MV_WAIT_REFUSED, 1},
      {"a warning left from the command before the feed",
       {1, 0},
       {Said(kPosing, kDone | kStWarning), Said(kInterpolate, kDone)},
       {Said(kInterpolate, kDone)},
       MV_OK,
       2},
      {"alarm", {5}, {Said(kInterpolate, kReady)}, {Said(kInterpolate, kReady | kStAlarm)}, MV_WAIT_ALARM, 1},
      {"an axis's read refused", {5}, {Said(kInterpolate, kReady, -32770)}, {Said(kInterpolate, kReady)}, -32770, 1},
      {"the count refused", {-32806}, {Said(kInterpolate, kDone)}, {Said(kInterpolate, kDone)}, -32806, 1},
      {"never", {1}, {Said(kInterpolate, kDone)}, {Said(kInterpolate, kDone)}, MV_WAIT_TIMEOUT, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    board.sent.clear();
    board.sleeps.clear();
    board.readCount = {};
    // The lambdas below refer to these locals and to `countReads`, so they are valid for this pass
    // only; the next pass must install its own before it waits.
    const auto axis1 = Answers(c.axis1), axis2 = Answers(c.axis2);
    board.script = [&](int s, int read) { return s == 1 ? axis1(s, read) : axis2(s, read); };
    // Counts from 0, unlike the read numbers: with counts 3, 2, 1, 0 the fourth exchange takes
    // index 3 and sees the store empty.
    int countReads = 0;
    board.onEntry = [&](TransferEntry& e) {
      if (e.op == kOpIpCount)
        e.status = c.counts[std::min<std::size_t>(static_cast<std::size_t>(countReads++), c.counts.size() - 1)];
    };
    // Mask 0x3 is bits 0 and 1, stations 1 and 2.
    EXPECT_EQ(MvWaitFeedDone(0x3, 5), c.result);
    ExpectPausedBetweenExchanges(c.reads);
    const DriverRequest& first = board.sent[0].list;
    ASSERT_EQ(first.entryCount, 3);
    EXPECT_EQ(first.entry[0].address, kResponseArea(1));
    EXPECT_EQ(first.entry[1].address, kResponseArea(2));
    EXPECT_EQ(first.entry[2].op, kOpIpCount);
  }
}

TEST_F(WaitDone, AFeedWaitChecksItsArgumentsFirst) {
  // Bit n stands for station n + 1, so 0x8000 would be station 16, past the last one. -1 sets that
  // bit too and is no shorthand for all axes here.
  const struct {
    std::int32_t mask, timeoutMs, result;
  } cases[] = {{0x1, -1, MV_ERR_ARGUMENT},   {0, 5, MV_ERR_ARGUMENT},         {0x8000, 5, MV_ERR_ARGUMENT},
               {-1, 5, MV_ERR_ARGUMENT},     {0x4, 5, MV_ERR_ARGUMENT} /* the I/O station */,
               {0x8, 5, MV_ERR_ARGUMENT} /* no device */};
  for (const auto& c : cases)
    EXPECT_EQ(MvWaitFeedDone(c.mask, c.timeoutMs), c.result) << std::hex << c.mask << " " << c.timeoutMs;
  // Nothing is cleared inside the loop, so this one check covers every rejected case.
  EXPECT_TRUE(board.sent.empty());
  ASSERT_EQ(BdClose(0), 0);
  // Drops whatever the close itself sent, so that the last check sees only the waits.
  board.sent.clear();
  EXPECT_EQ(MvWaitFeedDone(0x1, 5), MV_ERR_NOT_OPEN);
  EXPECT_EQ(MvWaitFeedDone(0x4, 5), MV_ERR_NOT_OPEN) << "the board before the kinds";
  EXPECT_TRUE(board.sent.empty());
}

}  // namespace
