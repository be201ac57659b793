// Status, monitor values, identification and the exported waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "test_driver.h"

using namespace kvbus::wire;  // NOLINT(google-build-using-namespace)

namespace {

// Each test scripts the answers a fake board gives, calls an exported function and checks the
// returned code, the value written through the pointer and the recorded exchanges. The two monitor
// builders put different numbers in the first answer and in the one after an SMON frame, so a
// value tells which read it came from. Assigning a fresh ScriptedBoard drops the script, records
// and forced failures, so the script must be set again afterwards. The library stays open across
// that, which lets one test run many cases after a single OpenBlank.
void PutLe(ScriptedBoard::Reply& r, int at, std::uint32_t v, int bytes = 4) {
  // The multiplication binds tighter than the shift, so byte i is v >> (8 * i): 333 is 0x14D and
  // is stored as 4D 01 00 00. With bytes set to 2 the upper half is not written.
  for (int i = 0; i < bytes; ++i)
    r.bytes[static_cast<std::size_t>(at + i)] = static_cast<std::uint8_t>(v >> 8 * i);
}

class Monitor : public ScriptedTest {
 protected:
  // Every read answers `first`; once an SMON frame was written, its answer.
  void AnswerWithMonitors(ScriptedBoard::Reply first) {
    // The lambda keeps its own copy of first because it runs long after this function has
    // returned. It looks up the frames through the fixture at each read, so the answer changes as
    // soon as the library writes.
    board.script = [this, first](int s, int) {
      // Byte 1 of the frame recorded for the station is its command code, and 0x30 is SMON.
      if (board.frames[static_cast<std::size_t>(s)][1] != 0x30) return first;
      auto r = Answer(0x30);
      PutLe(r, 5, 333);
      PutLe(r, 9, 444);
      PutLe(r, 14, 0xBEEF, 2);
      return r;
    };
  }
};

// The echo byte decides whether the library is content with this answer or asks again. The 0xFFFF
// at bytes 14 and 15 would come out as -1 if it were sign-extended.
ScriptedBoard::Reply WithMonitors(std::uint8_t echo) {
  auto r = Answer(echo);
  PutLe(r, 5, 111);
  PutLe(r, 9, 222);
  PutLe(r, 14, 0xFFFF, 2);
  return r;
}

// The cases are run on a closed and then on an open board to pin the order of the tests. Station
// 3, an I/O station, shows it best: -5 while closed, since its kind is not looked at yet, and -2
// once open.
TEST_F(Monitor, ArgumentsThenOpenBoardThenKind) {
  std::int32_t v = 5;
  std::int16_t w = 5;
  std::uint8_t text[17] = {};
  struct Case {
    const char* name;
    std::function<int()> call;
    // The results expected on the closed and on the open board. A -5 under open marks a call that
    // would succeed there, and the second loop skips it.
    int closed, open;
  } cases[] = {
      {"MonGet station 0", [&] { return MonGet(0, 1, &v); }, -2, -2},
      {"MonGet not a monitor code", [&] { return MonGet(1, 3, &v); }, -2, -2},
      {"MonGet null", [&] { return MonGet(1, 1, nullptr); }, -2, -2},
      {"MonGet", [&] { return MonGet(1, 8, &v); }, -5, -5},
      {"MonGet I/O", [&] { return MonGet(3, 1, &v); }, -5, -2},
      {"IodtGet 16", [&] { return IodtGet(16, &v); }, -2, -2},
      {"IodtGet null", [&] { return IodtGet(1, nullptr); }, -2, -2},
      {"IodtGet I/O", [&] { return IodtGet(3, &v); }, -5, -2},
      {"StdtStGet -1", [&] { return StdtStGet(-1, &w); }, -2, -2},
      {"StdtStGet null", [&] { return StdtStGet(1, nullptr); }, -2, -2},
      {"StdtStGet none", [&] { return StdtStGet(4, &w); }, -5, -2},
      {"StdtGet bit 16", [&] { return StdtGet(1, 16, &v); }, -2, -2},
      {"StdtGet bit -1", [&] { return StdtGet(1, -1, &v); }, -2, -2},
      {"StdtGet null", [&] { return StdtGet(1, 0, nullptr); }, -2, -2},
      {"StdtGet I/O", [&] { return StdtGet(3, 0, &v); }, -5, -2},
      {"IdGet 0", [&] { return IdGet(0, 1, text); }, -2, -2},
      {"IdGet null", [&] { return IdGet(1, 1, nullptr); }, -2, -2},
      {"RdyWait 16", [] { return RdyWait(16); }, -2, -2},
      {"RspWait 0", [] { return RspWait(0, 0x31); }, -2, -2},
  };
  // Open and close first: before any open the monitor codes are all 0.
  OpenBlank();
  ASSERT_EQ(BdClose(1), 0);
  // Drops the exchanges of opening and closing, so the empty check below speaks for the cases
  // alone.
  board.sent.clear();
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.closed) << c.name;
  EXPECT_TRUE(board.sent.empty());
  OpenBlank();
  for (const auto& c : cases) {
    if (c.open == -5) continue;  // valid on an open board
    EXPECT_EQ(c.call(), c.open) << c.name;
  }
  EXPECT_TRUE(board.sent.empty());
  // Both variables held 5 before the first call, so this shows that no rejected call wrote through
  // its pointer.
  EXPECT_EQ(v, 5);
  EXPECT_EQ(w, 5);
}

// Unlike the calls above, these three go to the driver with no board open, and station 3 being an
// I/O station does not stop them. The only argument test left is the one for range and null.
TEST_F(Monitor, IdGetAndTheExportedWaitsNeedNoOpenBoard) {
  std::uint8_t text[17];
  EXPECT_EQ(RdyWait(3), 0) << "station kind is not tested either";
  EXPECT_EQ(IdGet(3, 1, text), 0);
  UseDriver(nullptr);  // no device: the first exchange fails
  EXPECT_EQ(RdyWait(1), -1);
  EXPECT_EQ(RspWait(1, 0x31), -1);
  EXPECT_EQ(IdGet(1, 1, text), -1);
}

TEST_F(Monitor, SmonOnlyAfterAnswersWithoutMonitors) {
  OpenBlank();
  struct Case {
    // The echo of the first answer. For those marked true MonGet writes SMON and reads again; for
    // the others it takes the value from the first answer.
    std::uint8_t echo;
    bool asks;
  } cases[] = {
      {0x00, true},  {0x01, true},  {0x02, true},  {0x04, true},  {0x06, true},
      {0x1B, true},  {0x1C, true},  {0x20, true},  {0x23, true},  {0x24, true},
      {0x03, false}, {0x05, false}, {0x25, false}, {0x30, false}, {0x31, false},
      {0x35, false}, {0x3E, false}, {0x7F, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.echo));
    // Both halves are tried per echo: code 1 selects bytes 5..8 and code 8 bytes 9..12. The first
    // tuple fixes the element type, and the braces after it convert to it.
    for (auto [code, fromFirst, fromSmon] : {std::tuple{1, 111, 333}, {8, 222, 444}}) {
      // A new board empties the list of exchanges, so the counts below belong to one MonGet call.
      board = ScriptedBoard{};
      AnswerWithMonitors(WithMonitors(c.echo));
      std::int32_t value = 0;
      ASSERT_EQ(MonGet(2, code, &value), 0);
      EXPECT_EQ(value, c.asks ? fromSmon : fromFirst);
      auto writes = board.Writes();
      if (!c.asks) {
        EXPECT_EQ(board.sent.size(), 1u);
        EXPECT_TRUE(writes.empty());
        continue;
      }
      ASSERT_EQ(writes.size(), 1u);
      // Frames go to station * 64, here 2 * 64.
      EXPECT_EQ(writes[0].address, 128);
      EXPECT_EQ(writes[0].data[1], 0x30);
      // Byte 13 carries both monitor codes, the second in the high nibble: 8 << 4 | 1 is 0x81.
      EXPECT_EQ(writes[0].data[13], 0x81);
      // read, ready wait, SMON, echo wait, read
      EXPECT_EQ(board.sent.size(), 5u);
    }
  }

  board = ScriptedBoard{};
  AnswerWithMonitors(WithMonitors(0x01));
  std::int32_t io = 0;
  ASSERT_EQ(IodtGet(2, &io), 0);
  EXPECT_EQ(io, 0xBEEF) << "zero-extended, after asking for the monitors";
  // The same read with an echo that already carries monitors gives 0xFFFF as 65535, taken from the
  // first answer with no SMON in between.
  board = ScriptedBoard{};
  AnswerWithMonitors(WithMonitors(0x31));
  ASSERT_EQ(IodtGet(2, &io), 0);
  EXPECT_EQ(io, 0xFFFF);
}

TEST_F(Monitor, MonitorCodesSelectTheValueAndTheSmonByte) {
  OpenBlank();
  // MonGet refuses code 3 until it is one of the station's two codes. Setting both to 3 makes the
  // choice of bytes ambiguous on purpose.
  ASSERT_EQ(McodePut(1, 3, 3), 0);
  AnswerWithMonitors(WithMonitors(0x31));
  std::int32_t value = 0;
  ASSERT_EQ(MonGet(1, 3, &value), 0);
  EXPECT_EQ(value, 111) << "equal codes: bytes 5..8 win";

  // Now code 8 is the second one, so it selects bytes 9..12. The echo 0x02 forces an SMON, whose
  // answer holds 444 there.
  ASSERT_EQ(McodePut(1, 3, 8), 0);
  board = ScriptedBoard{};
  AnswerWithMonitors(WithMonitors(0x02));
  ASSERT_EQ(MonGet(1, 8, &value), 0);
  EXPECT_EQ(value, 444);
  ASSERT_EQ(board.Writes().size(), 1u);
  EXPECT_EQ(board.Writes()[0].data[13], 0x83);
}

// One variable goes through four failures at different stages, and the last check shows that none
// of them stored anything: the first read, the SMON write, the wait for its echo and the exchange
// itself.
TEST_F(Monitor, MonGetFailuresLeaveTheValue) {
  OpenBlank();
  std::int32_t value = 9;
  AnswerWithMonitors(WithStatus(WithMonitors(0x31), 12));
  EXPECT_EQ(MonGet(1, 1, &value), 12) << "the first read's status";
  board = ScriptedBoard{};
  board.onEntry = [](TransferEntry& e) { e.status = 13; };
  AnswerWithMonitors(WithMonitors(0x01));
  EXPECT_EQ(MonGet(1, 1, &value), 13) << "the SMON write's status";
  board = ScriptedBoard{};
  board.script = [](int, int) { return WithMonitors(0x01); };  // never echoes 0x30
  EXPECT_EQ(MonGet(1, 1, &value), -8);
  board = ScriptedBoard{};
  // Makes exchanges fail from the very first one, which gives -1 rather than a status of the
  // board.
  board.failFrom = 0;
  EXPECT_EQ(MonGet(1, 1, &value), -1);
  EXPECT_EQ(value, 9);
}

TEST_F(Monitor, StatusWordIsWrittenWhateverTheEntryStatus) {
  OpenBlank();
  board.script = [](int, int) {
    // The second argument is the low byte of the status word, at byte 3. With 0x92 at byte 4 the
    // word is 0x9234, whose bit 15 is set.
    auto r = Answer(0x31, 0x34);
    r.bytes[4] = 0x92;
    r.status = 9;
    return r;
  };
  std::int16_t word = 0;
  EXPECT_EQ(StdtStGet(1, &word), 9);
  EXPECT_EQ(static_cast<std::uint16_t>(word), 0x9234);
  std::int32_t bit = 0;
  EXPECT_EQ(StdtGet(1, 15, &bit), 9);
  EXPECT_EQ(bit, 1) << "written also when the read reports a status";

  // Counts from the exchanges made so far, so the next one is the first to fail.
  board.failFrom = static_cast<int>(board.sent.size());
  word = 5;
  bit = 5;
  EXPECT_EQ(StdtStGet(1, &word), -1);
  EXPECT_EQ(word, 5) << "nothing read, nothing written";
  EXPECT_EQ(StdtGet(1, 0, &bit), -1);
  // StdtGet differs from StdtStGet here: after a failed exchange it still stores a 0 over the 5,
  // while the whole word is left untouched.
  EXPECT_EQ(bit, 0);
}

TEST_F(Monitor, StatusBits) {
  OpenBlank();
  struct Case {
    // The words sit on both sides of each bit: 0x0008 has bit 3 set, 0x0004 only its neighbour,
    // and 0x7FFF everything but bit 15.
    std::uint16_t word;
    int bit, expected;
  } cases[] = {{0x8000, 15, 1}, {0x0008, 3, 1}, {0x0004, 3, 0}, {0x7FFF, 15, 0}, {0x0001, 0, 1}};
  for (const auto& c : cases) {
    board.script = [&c](int, int) {
      ScriptedBoard::Reply r;
      PutLe(r, 3, c.word, 2);
      return r;
    };
    // Starts at -1 so that a call which stores nothing cannot pass for a bit that is 0.
    std::int32_t value = -1;
    EXPECT_EQ(StdtGet(2, c.bit, &value), 0);
    EXPECT_EQ(value, c.expected) << std::hex << c.word << " bit " << std::dec << c.bit;
  }
}

TEST_F(Monitor, IdGetReadsTwoHalvesAndEndsWithZero) {
  OpenBlank();
  board.script = [this](int s, int) {
    const auto& f = board.frames[static_cast<std::size_t>(s)];
    // Before ID_RD is written, the answer only has to satisfy the ready wait.
    if (f[1] != 0x03) return Answer(0x00);
    auto r = Answer(0x03);
    // Byte 6 of the request is the offset of the half, so the answers differ: offset 0 gives A..H
    // and offset 8 gives I..P. A library asking twice for the same half would fail the text check.
    for (int i = 0; i < 8; ++i) r.bytes[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>('A' + f[6] + i);
    return r;
  };
  std::uint8_t text[17];
  // With every byte preset to 0xAA, the zero at index 16 can only come from IdGet.
  std::fill(std::begin(text), std::end(text), 0xAA);
  ASSERT_EQ(IdGet(1, 0x25, text), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text)), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(text[16], 0);
  auto writes = board.Writes();
  ASSERT_EQ(writes.size(), 2u);
  for (int half = 0; half < 2; ++half) {
    const auto& e = writes[static_cast<std::size_t>(half)];
    EXPECT_EQ(e.address, 64);
    EXPECT_EQ(e.data[1], 0x03);
    // 0x25 has the low nibble 5, which is repeated to 0x55; the 2 is dropped.
    EXPECT_EQ(e.data[5], 0x55) << "low nibble of the code in both halves";
    EXPECT_EQ(e.data[6], 8 * half);
    EXPECT_EQ(e.data[7], 8);
  }
  // ready wait, ID_RD, echo wait, read; twice
  EXPECT_EQ(board.sent.size(), 8u);
}

TEST_F(Monitor, ExportedWaitsReadFirstAndSleepAfter) {
  board.script = [](int, int) { return Answer(0x31, 0x04); };
  EXPECT_EQ(RdyWait(1), 0);
  ASSERT_EQ(board.sleeps.size(), 1u);
  // The wait sleeps once even though its first read already succeeds.
  EXPECT_EQ(board.sleeps[0].afterExchanges, 1);

  struct Case {
    std::function<int()> call;
    ScriptedBoard::Reply reply;
    // The exact number of reads. A wait that gives up does so after 301, with a sleep after each
    // one.
    int expected, reads;
  } cases[] = {
      {[] { return RdyWait(1); }, Answer(0x31, 0x00), -12, 301},
      {[] { return RspWait(1, 0x31); }, Answer(0x30, 0x04), -13, 301},
      {[] { return RspWait(1, 0x131); }, Answer(0x31, 0x00), 0, 1},  // low byte; no ready bit needed
      {[] { return RdyWait(2); }, WithStatus(Answer(0, 4), -32770), -32770, 1},
      {[] { return RdyWait(2); }, WithStatus(Answer(0, 4), -32769), -12, 301},
  };
  for (const auto& c : cases) {
    board = ScriptedBoard{};
    board.script = [&c](int, int) { return c.reply; };
    EXPECT_EQ(c.call(), c.expected);
    EXPECT_EQ(board.Reads(), c.reads);
    // A status of -32770 returns at once, before the sleep. One higher, -32769, does not end the
    // wait: the answer does have the ready bit, but the status keeps it from counting, and the
    // wait runs out with -12.
    EXPECT_EQ(board.sleeps.size(), static_cast<std::size_t>(c.expected == -32770 ? 0 : c.reads));
  }
}

}  // namespace
