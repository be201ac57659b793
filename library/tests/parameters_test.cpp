// Servo parameter reads and writes: frames, sizes, confirmation, out-values.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "mvctrl00_status.h"

#include "test_driver.h"

using namespace kvbus::wire;  // NOLINT(google-build-using-namespace)

namespace {

// Runs the four parameter calls, volatile and non-volatile, against a scripted board that records
// each exchange in board.sent and answers reads from a script. A test opens the board, installs a
// script or a failure, makes a call and then checks the frames sent, the result and the
// out-values. Scripts see a read count n that starts at 1: the ready wait is 1, the echo wait 2
// and a parameter read's final read 3. Tables of cases therefore assign a fresh ScriptedBoard
// before each case, which restarts that count and empties the record.
class Parameters : public ScriptedTest {
 protected:
  // A station that echoes each frame and reports `value` in bytes 8..15 of
  // every answer to a read command.
  void EchoWithValue(const char* value) {
    board.Echo();
    // Copied before board.script is replaced below; the new script calls this copy, where a
    // reference to board.script would end up calling itself.
    auto echo = board.script;
    auto bytes = Hex(value);
    board.script = [echo, bytes](int s, int n) {
      auto r = echo(s, n);
      // Only the echoes of PrmGet (0x01) and PprmGet (0x1B) get the value; an answer with another
      // command code passes through unchanged.
      if (r.bytes[1] == 0x01 || r.bytes[1] == 0x1B)
        std::copy(bytes.begin(), bytes.end(), r.bytes.begin() + 8);
      return r;
    };
  }
};

// Bytes 5 and 6 hold the number, low byte first, byte 7 the size and bytes 8 to 15 the low word,
// then the high word. Stations lie 64 bytes apart, so station 2 is written at 128. The size
// behaves as if looked up by group times 0x24 plus item: 0x728 gives 7 * 36 + 40 = 292, the same
// as 0x804 (8 * 36 + 4), and so has size 4. The frame still carries the number as the caller gave
// it.
TEST_F(Parameters, FramesCarryNumberSizeAndValue) {
  Open();
  std::int32_t high = 0, low = 0;
  struct Case {
    const char* name;
    std::function<int()> call;
    int address;
    const char* frame;
  } cases[] = {
      {"last number", [&] { return PrmGet(1, 0x819, &high, &low); }, 64,
       "03 01 00 00 00 19 08 04 00 00 00 00 00 00 00 00"},
      {"0x804 is 4", [&] { return PprmGet(2, 0x804, &high, &low); }, 128,
       "03 1B 00 00 00 04 08 04 00 00 00 00 00 00 00 00"},
      {"0x805 is 2", [&] { return PrmGet(1, 0x805, &high, &low); }, 64,
       "03 01 00 00 00 05 08 02 00 00 00 00 00 00 00 00"},
      {"number 0", [&] { return PrmGet(1, 0, &high, &low); }, 64,
       "03 01 00 00 00 00 00 02 00 00 00 00 00 00 00 00"},
      {"item past 0x23 lands on 0x804", [&] { return PrmGet(1, 0x728, &high, &low); }, 64,
       "03 01 00 00 00 28 07 04 00 00 00 00 00 00 00 00"},
      {"item past 0x23 lands on 0x100", [&] { return PrmGet(1, 0x024, &high, &low); }, 64,
       "03 01 00 00 00 24 00 02 00 00 00 00 00 00 00 00"},
      {"past the table", [&] { return PrmGet(1, 0x7FF, &high, &low); }, 64,
       "03 01 00 00 00 FF 07 02 00 00 00 00 00 00 00 00"},
      {"write low word", [] { return PrmPut(1, 0x100, 0, 100); }, 64,
       "03 02 00 00 00 00 01 02 64 00 00 00 00 00 00 00"},
      {"write both words", [] { return PprmPut(2, 0x806, 0x11223344, 0x55667788); }, 128,
       "03 1C 00 00 00 06 08 04 88 77 66 55 44 33 22 11"},
      {"write 0x814", [] { return PprmPut(1, 0x814, -1, -2); }, 64,
       "03 1C 00 00 00 14 08 04 FE FF FF FF FF FF FF FF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the exchanges of the case before, so that the single write counted below belongs to
    // this call.
    board.sent.clear();
    ASSERT_EQ(c.call(), 0);
    auto w = board.Writes();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].address, c.address);
    EXPECT_EQ(w[0].length, 16);
    EXPECT_EQ(Bytes(w[0].data, 16), Hex(c.frame));
  }
}

// Fixes the order of the checks: a bad station, number or null pointer gives -2 even with no board
// open, valid arguments then give -5, and only an open board can tell that a station is not a
// servo axis.
TEST_F(Parameters, ArgumentsThenOpenBoardThenKindAndNothingSent) {
  std::int32_t high = 1, low = 2;
  using Fn = std::function<int(int station, int number)>;
  struct Family {
    const char* name;
    Fn fn;
  } family[] = {
      {"PrmGet", [&](int s, int n) { return PrmGet(s, n, &high, &low); }},
      {"PprmGet", [&](int s, int n) { return PprmGet(s, n, &high, &low); }},
      {"PrmPut", [](int s, int n) { return PrmPut(s, n, 0, 1); }},
      {"PprmPut", [](int s, int n) { return PprmPut(s, n, 0, 1); }},
  };
  for (const auto& f : family) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(f.fn(0, 1), -2);
    EXPECT_EQ(f.fn(16, 1), -2);
    EXPECT_EQ(f.fn(-1, 1), -2);
    EXPECT_EQ(f.fn(1, 2074), -2);
    EXPECT_EQ(f.fn(1, -1), -2);
    // 2073 is 0x819, the highest number accepted; 2074 above is already out of range.
    EXPECT_EQ(f.fn(1, 2073), -5);
  }
  EXPECT_EQ(PrmGet(1, 1, nullptr, &low), -2);
  EXPECT_EQ(PprmGet(1, 1, &high, nullptr), -2);
  EXPECT_TRUE(board.sent.empty());

  Open();
  for (const auto& f : family) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(f.fn(3, 1), -2) << "I/O station";
    EXPECT_EQ(f.fn(4, 1), -2) << "no device";
    EXPECT_EQ(f.fn(1, 2074), -2);
  }
  EXPECT_EQ(PrmGet(1, 1, nullptr, nullptr), -2);
  // Holds only because Open leaves board.sent empty; the exact count of four in the next test
  // relies on that too.
  EXPECT_TRUE(board.sent.empty());
  EXPECT_EQ(high, 1);
  EXPECT_EQ(low, 2);
}

TEST_F(Parameters, ReadWaitsForTheEchoThenReadsBothWords) {
  Open();
  EchoWithValue("88 77 66 55 44 33 22 11");
  std::int32_t high = 0, low = 0;
  ASSERT_EQ(PprmGet(2, 0x804, &high, &low), 0);
  EXPECT_EQ(high, 0x11223344);
  EXPECT_EQ(low, 0x55667788);
  // ready wait, frame, echo wait, read
  ASSERT_EQ(board.sent.size(), 4u);
  // The frame goes out second, after the ready wait, and the value is read only after the echo has
  // matched. The answer of station 2 is read at 1024 + 2 * 64.
  EXPECT_EQ(board.sent[1].list.entry[0].op, kOpWrite);
  EXPECT_EQ(board.sent[3].list.entry[0].address, 1024 + 128);
  EXPECT_EQ(board.sent[3].list.entry[0].length, 17);
}

TEST_F(Parameters, ReadFailuresLeaveTheValues) {
  Open();
  auto ready = Answer(0x00);
  struct Case {
    const char* name;
    ScriptedBoard::Script script;
    std::function<void(TransferEntry&)> onEntry;
    // Index from 0 of the first exchange that fails, or -1 for none: 1 is the frame and 3 the
    // final read. It counts writes as well, unlike the scripts' n.
    int failFrom;
    int expected;
  } cases[] = {
      {"wrong number echoed", [ready](int, int n) {
         if (n == 1) return ready;
         auto r = Answer(0x01);
         // Echoes 0x805 with size 2 where 0x804 was asked for, so the echo wait runs out with -9.
         r.bytes[5] = 0x05, r.bytes[6] = 0x08, r.bytes[7] = 0x02;
         return r;
       }, nullptr, -1, -9},
      {"final read status", [ready](int, int n) {
         if (n == 1) return ready;
         auto r = Answer(0x01);
         r.bytes[5] = 0x04, r.bytes[6] = 0x08, r.bytes[7] = 0x04;
         // The echo itself matches at n == 2, so this status hits the final read alone and comes
         // back to the caller unchanged.
         if (n == 3) r.status = 21;
         return r;
       }, nullptr, -1, 21},
      {"frame status", [ready](int, int) { return ready; },
       [](TransferEntry& e) { e.status = 22; }, -1, 22},
      {"frame exchange", [ready](int, int) { return ready; }, nullptr, 1, -1},
      {"final read exchange", [ready](int, int n) {
         if (n == 1) return ready;
         auto r = Answer(0x01);
         r.bytes[5] = 0x04, r.bytes[6] = 0x08, r.bytes[7] = 0x04;
         return r;
       }, nullptr, 3, -1},
      {"never ready", [](int, int) { return ScriptedBoard::Reply{}; }, nullptr, -1, -7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board = ScriptedBoard{};
    board.script = c.script;
    board.onEntry = c.onEntry;
    board.failFrom = c.failFrom;
    // Start values that no script supplies; finding them again shows that a failed read writes
    // neither out-value.
    std::int32_t high = 7, low = 8;
    EXPECT_EQ(PrmGet(1, 0x804, &high, &low), c.expected);
    EXPECT_EQ(high, 7);
    EXPECT_EQ(low, 8);
  }
}

// The echo is compared with the sent bytes up to and including their first zero. For 0x804 and 100
// these are 04 08 04 64 00: bytes after the zero may differ, but 01 in its place fails. The number
// 0x100 starts with a zero byte, so only that one byte is compared.
TEST_F(Parameters, WriteIsConfirmedByItsEchoUpToTheFirstZero) {
  Open();
  auto reply = [](std::initializer_list<std::uint8_t> run) { return AnswerWithData(0x02, run); };
  struct Case {
    std::int32_t number;
    ScriptedBoard::Reply r;
    int expected;
  } cases[] = {
      {0x804, reply({0x04, 0x08, 0x04, 0x64, 0x00}), 0},
      {0x804, reply({0x04, 0x08, 0x04, 0x64, 0x00, 0x7F, 0x7F}), 0},
      {0x804, reply({0x04, 0x08, 0x04, 0x64, 0x01}), -9},
      {0x804, reply({0x04, 0x08, 0x04, 0x65, 0x00}), -9},
      {0x100, reply({0x00, 0x55, 0x55, 0x55}), 0},  // the sent run starts with a zero
      {0x100, reply({0x01, 0x01, 0x02, 0x64}), -9},
  };
  for (const auto& c : cases) {
    board = ScriptedBoard{};
    board.script = [&c](int, int n) { return n == 1 ? Answer(0x00) : c.r; };
    EXPECT_EQ(PrmPut(1, c.number, 0, 100), c.expected) << std::hex << c.number;
    // A confirmed write takes two reads, the ready wait and the echo. An unconfirmed one takes the
    // ready wait and then 300 tries at the echo before it gives up.
    EXPECT_EQ(board.Reads(), c.expected == 0 ? 2 : 301) << "no read of the value after a write";
  }
}

// A station that echoes a write it refused, with the warning bit (and the
// warning code in byte 2), has kept the old value: both writes say so with
// -16, after the same ready wait, frame and echo wait as a taken write. A
// read's echo is not looked at for it.
TEST_F(Parameters, AWriteTheStationEchoesWithAWarningIsRefused) {
  Open();
  const struct {
    const char* name;
    std::function<int()> call;
    std::uint8_t echo;
    // Bit 0x02 alone decides: 0x06 refuses the write, while 0x05, which carries the alarm bit
    // instead, lets it pass.
    std::uint8_t byte3;
    int expected;
  } cases[] = {
      {"PrmPut taken", [] { return PrmPut(1, 0x80A, 0, 30); }, 0x02, 0x04, 0},
      {"PrmPut refused", [] { return PrmPut(1, 0x80A, 0, 30); }, 0x02, 0x06, MV_ERR_REFUSED},
      {"PprmPut refused", [] { return PprmPut(2, 0x804, 0, 500000); }, 0x1C, 0x06, MV_ERR_REFUSED},
      {"PrmPut taken despite an alarm", [] { return PrmPut(1, 0x80A, 0, 30); }, 0x02, 0x05, 0},
      {"PrmGet of a refused read", [] {
         std::int32_t high = 0, low = 0;
         return PrmGet(1, 0x80A, &high, &low);
       }, 0x01, 0x06, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board = ScriptedBoard{};
    board.script = [this, &c](int s, int n) {
      if (n == 1) return Answer(0x00);  // ready for the frame
      ScriptedBoard::Reply r;
      // Starts from the frame last written to this station, so number, size and value match and
      // only the status bytes set below can change the result.
      std::memcpy(r.bytes.data(), board.frames[static_cast<std::size_t>(s)].data(), 17);
      r.bytes[1] = c.echo;
      r.bytes[2] = c.byte3 & 0x02 ? 0x94 : 0;
      r.bytes[3] = c.byte3;
      r.bytes[4] = 0;
      return r;
    };
    EXPECT_EQ(c.call(), c.expected);
    // A refused write is reported at once and its frame is not sent a second time.
    EXPECT_EQ(board.Writes().size(), 1u);
  }
  EXPECT_STREQ(MvStatusText(MV_ERR_REFUSED), "axis refused the command (AlmGet reads the warning code)");
}

}  // namespace
