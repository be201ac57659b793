// The handshake waits against a scripted station.
#include <gtest/gtest.h>

#include <cstring>

#include "test_driver.h"

using namespace kvbus::wire;  // NOLINT(google-build-using-namespace)

namespace {

// Each test starts from a board that answers all zeros. The base SetUp must run first, because the
// assignment after it discards any script or record it left on the board.
class Waits : public ScriptedTest {
 protected:
  // Silent stations (all-zero replies) until a test scripts them.
  void SetUp() override {
    ScriptedTest::SetUp();
    board = ScriptedBoard{};
  }

  // The station answers `first` for n reads, then `then`.
  void Script(ScriptedBoard::Reply first, int n, ScriptedBoard::Reply then) {
    // Reads count from 1: with n = 3, reads 1 to 3 get first and read 4 gets then. The replies are
    // captured by value because the script outlives this call. The station number is ignored.
    board.script = [=](int, int read) { return read <= n ? first : then; };
  }
};

TEST_F(Waits, StatusBelowMinus32769EndsTheWaitOthersKeepIt) {
  // -32769 sits exactly on the limit and does not end the wait, even though the reply carries the
  // right echo: three such reads plus the accepted one make 4.
  Script(WithStatus(Answer(0x06), -32769), 3, Answer(0x06));
  EXPECT_EQ(WaitEcho(2, 0x06), 0);
  EXPECT_EQ(board.Reads(), 4);

  board = ScriptedBoard{};
  // A positive status keeps the wait going too. The first status below the limit, -32770, is
  // returned unchanged on read 3 although the echo matches.
  Script(WithStatus(Answer(0x06), 5), 2, WithStatus(Answer(0x06), -32770));
  EXPECT_EQ(WaitEcho(2, 0x06), -32770);
  EXPECT_EQ(board.Reads(), 3);
}

TEST_F(Waits, EachWaitAcceptsOnlyItsOwnConfirmation) {
  struct Case {
    const char* name;
    int (*wait)();
    ScriptedBoard::Reply keepsPolling, succeeds;
  } cases[] = {
      {"ready", [] { return WaitReady(1); }, Answer(0x31, 0x00), Answer(0x00, 0x04)},
      {"echo needs ready bit", [] { return WaitEcho(1, 0x06); }, Answer(0x06, 0x00), Answer(0x06)},
      {"echo needs code", [] { return WaitEcho(1, 0x06); }, Answer(0x0D), Answer(0x06)},
      {"servo on", [] { return WaitServoOn(1); }, Answer(0x31, 0x04), Answer(0x31, 0x0C)},
      {"servo off", [] { return WaitServoOff(1); }, Answer(0x32, 0x0C), Answer(0x32, 0x04)},
  };
  // Five refused replies and one accepted make 6 reads, so a wait that accepts too early or too
  // late shows in the count. The servo pairs differ just in bit 0x08: servo on waits for it to be
  // set, servo off for it to clear.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board = ScriptedBoard{};
    Script(c.keepsPolling, 5, c.succeeds);
    EXPECT_EQ(c.wait(), 0);
    EXPECT_EQ(board.Reads(), 6);
  }
}

// The run sits at bytes 5 to 9 of the sent entry. Bytes 5 to 7 must match, the zero at byte 8 must
// match too and ends the comparison.
TEST_F(Waits, EchoDataComparesRunsUpToTheFirstZero) {
  DriverRequest sent;
  SetEntry(&sent, 0, kOpWrite, 64, kRowConnect, 16);
  const std::uint8_t run[5] = {0x10, 0x02, 0x04, 0x00, 0x00};
  std::memcpy(sent.entry[0].data + 5, run, 5);

  auto reply = [](std::initializer_list<std::uint8_t> bytes) { return AnswerWithData(0x0E, bytes); };
  struct Case {
    ScriptedBoard::Reply r;
    bool matches;
  } cases[] = {
      {reply({0x10, 0x02, 0x04, 0x00, 0x7F}), true},   // byte 9 is not looked at
      {reply({0x10, 0x02, 0x04, 0x01, 0x00}), false},  // byte 8 must be zero
      {reply({0x10, 0x02, 0x05, 0x00, 0x00}), false},
  };
  for (const auto& c : cases) {
    board = ScriptedBoard{};
    // Both replies are the same, so a mismatch lasts through all 300 reads and ends in the timeout
    // code -9.
    Script(c.r, 300, c.r);
    EXPECT_EQ(WaitEchoData(0, 1, sent, 5, 9), c.matches ? 0 : -9);
  }

  board = ScriptedBoard{};
  // Right data under the wrong code in byte 1 must not confirm: two such reads, then the good one,
  // make 3.
  auto wrongCode = reply({0x10, 0x02, 0x04, 0x00, 0x00});
  wrongCode.bytes[1] = 0x0D;
  Script(wrongCode, 2, reply({0x10, 0x02, 0x04, 0x00, 0x00}));
  EXPECT_EQ(WaitEchoData(0, 1, sent, 5, 9), 0);
  EXPECT_EQ(board.Reads(), 3);
}

TEST_F(Waits, SilentStationTimesOutAfter300ReadsEachAfterASleep) {
  struct Case {
    int (*wait)();
    int code;
  } cases[] = {{[] { return WaitReady(3); }, -7},     {[] { return WaitEcho(3, 6); }, -8},
               {[] { return WaitServoOn(3); }, -10}, {[] { return WaitServoOff(3); }, -11}};
  // Each wait has its own timeout code, so a caller can tell which step hung. Sleep i must follow
  // exactly i exchanges, which puts the first sleep ahead of the first read.
  for (const auto& c : cases) {
    board = ScriptedBoard{};  // never ready: all-zero replies
    EXPECT_EQ(c.wait(), c.code);
    EXPECT_EQ(board.Reads(), 300);
    ASSERT_EQ(board.sleeps.size(), 300u);
    for (std::size_t i = 0; i < board.sleeps.size(); ++i) {
      EXPECT_EQ(board.sleeps[i].ms, 1);
      EXPECT_EQ(board.sleeps[i].afterExchanges, static_cast<int>(i)) << "sleep comes before read";
    }
  }
}

TEST_F(Waits, FailedExchangeEndsAtOnce) {
  // Exchanges 0 and 1 succeed with silent replies and the one at index 2 fails. The wait returns
  // -1 instead of polling on to its timeout -7, and the failed request is still recorded, hence 3
  // sent.
  board.failFrom = 2;
  EXPECT_EQ(WaitReady(1), -1);
  EXPECT_EQ(board.sent.size(), 3u);
  const TransferEntry& read = board.sent[0].list.entry[0];
  EXPECT_EQ(read.op, kOpRead);
  EXPECT_EQ(read.address, 1024 + 64);
  EXPECT_EQ(read.length, 17);
  EXPECT_EQ(board.sent[0].code, kIoctlRequest);
}

}  // namespace
