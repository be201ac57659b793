// Axis motion commands, coordinate setting and the per-station settings.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "test_driver.h"

using namespace kvbus::wire;  // NOLINT(google-build-using-namespace)

namespace {

// Axis commands are called against the scripted board and their 16-byte frames compared byte by
// byte, while error paths are checked by the code returned and by what was not sent. Single-axis
// commands wait for the station to be ready, write one frame and return its status; the hold for
// several stations goes out as one list, and PosiPut waits for its echo afterwards. Stored modes
// and monitor codes come from the setters and change later frames, so the order of calls inside a
// test matters.
class Motion : public ScriptedTest {
 protected:
  // The entries are for stations 1 to 4: 3 is an I/O station and those from 5 on have no device.
  // The constructor sets them before a test body calls Open.
  Motion() { codes = {kServoCode, kServoCode, kIoCode, kServoCode}; }
  // Runs call and returns the one frame it wrote, checked for address and length.
  std::vector<std::uint8_t> FrameOf(const std::function<int()>& call, int address) {
    // Earlier frames are dropped, so a write found below belongs to this call.
    board.sent.clear();
    EXPECT_EQ(call(), 0);
    auto w = LastWrites();
    // A fatal ASSERT needs a void function, so a wrong number of writes is recorded by hand, and
    // the empty vector then fails the caller's comparison.
    if (w.size() != 1) {
      ADD_FAILURE() << w.size() << " writes";
      return {};
    }
    EXPECT_EQ(w[0].address, address);
    EXPECT_EQ(w[0].length, 16);
    return Bytes(w[0].data, 16);
  }
};

TEST_F(Motion, FramesOfEveryCommand) {
  Open();
  struct Case {
    const char* name;
    std::function<int()> call;
    int address;
    // Bytes 5..8 hold the position and 9..12 the speed, low byte first: 100000 is 0x186A0, so A0
    // 86 01 00, and a speed of -10000 is F0 D8 FF FF. Byte 2 is the latch choice. Byte 3 is the
    // acceleration mode, 0x08 for 1 and 0x10 for 2, and byte 4 is 0x10 for speed mode 1. PosiPut
    // differs: its selection is in byte 5, its value in bytes 6..9, and byte 13 stays 0 because it
    // carries no monitor codes.
    const char* frame;
  } cases[] = {
      {"AxNc", [] { return AxNc(2, 100000, 10000); }, 128,
       "03 35 00 00 00 A0 86 01 00 10 27 00 00 81 00 00"},
      {"AxNcOp", [] { return AxNcOp(1, -1, 1, 1, 1); }, 64,
       "03 35 00 08 10 FF FF FF FF 01 00 00 00 81 00 00"},
      {"AxFeed", [] { return AxFeed(4, 5); }, 256, "03 36 00 00 00 00 00 00 00 05 00 00 00 81 00 00"},
      {"AxFeedOp", [] { return AxFeedOp(1, -10000, 0, 0); }, 64,
       "03 36 00 00 00 00 00 00 00 F0 D8 FF FF 81 00 00"},
      {"AxHome", [] { return AxHome(2, 300, 1); }, 128,
       "03 3A 01 00 00 00 00 00 00 2C 01 00 00 81 00 00"},
      {"AxHomeOp", [] { return AxHomeOp(1, 10000, 2, 1, 3); }, 64,
       "03 3A 03 10 10 00 00 00 00 10 27 00 00 81 00 00"},
      {"AxNcEx", [] { return AxNcEx(1, 500, 10000, 2); }, 64,
       "03 39 02 00 00 F4 01 00 00 10 27 00 00 81 00 00"},
      {"AxNcExOp", [] { return AxNcExOp(1, 500, 10000, 1, 0, 3); }, 64,
       "03 39 03 08 00 F4 01 00 00 10 27 00 00 81 00 00"},
      {"AxDown", [] { return AxDown(1); }, 64, "03 25 00 00 00 00 00 00 00 00 00 00 00 81 00 00"},
      {"AxDownOp", [] { return AxDownOp(2, 2, 1); }, 128,
       "03 25 00 10 10 00 00 00 00 00 00 00 00 81 00 00"},
      {"PosiPut", [] { return PosiPut(1, 3, 0); }, 64,
       "03 20 00 00 00 03 00 00 00 00 00 00 00 00 00 00"},
      {"PosiPut value", [] { return PosiPut(2, 15, 0x12345678); }, 128,
       "03 20 00 00 00 0F 78 56 34 12 00 00 00 00 00 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FrameOf(c.call, c.address), Hex(c.frame));
  }
}

// The plain forms take the modes from what OcodePut stored, the Op forms from their own arguments.
// Monitor codes set with McodePut reach both.
TEST_F(Motion, StoredSettingsReachThePlainFormsOnly) {
  Open();
  // Index 0 is the acceleration mode and index 1 the speed mode; mode 1 here becomes 0x08 in byte
  // 3.
  ASSERT_EQ(OcodePut(1, 0, 1), 0);
  EXPECT_EQ(FrameOf([] { return AxNcEx(1, 500, 10000, 2); }, 64),
            Hex("03 39 02 08 00 F4 01 00 00 10 27 00 00 81 00 00"));
  EXPECT_EQ(FrameOf([] { return AxNcExOp(1, 500, 10000, 0, 0, 2); }, 64)[3], 0x00);
  EXPECT_EQ(FrameOf([] { return AxNcEx(1, 500, 10000, 2); }, 64)[3], 0x08)
      << "the Op form leaves the stored mode alone";

  // The setter accepts 2 as a speed mode, but the frame takes only its lowest bit: 2 & 1 is 0, so
  // byte 4 stays 0x00.
  ASSERT_EQ(OcodePut(4, 1, 2), 0);
  EXPECT_EQ(FrameOf([] { return AxNc(4, 1, 1); }, 256)[4], 0x00) << "only bit 0 of 2";
  ASSERT_EQ(OcodePut(4, 1, 1), 0);
  EXPECT_EQ(FrameOf([] { return AxNc(4, 1, 1); }, 256)[4], 0x10);

  // Station -1 means every servo axis, here 1, 2 and 4.
  ASSERT_EQ(McodePut(-1, 3, 8), 0);
  board.sent.clear();
  ASSERT_EQ(AxDownOp(-1, 2, 1), 0);
  auto w = LastWrites();
  // One write per servo axis; the I/O station 3 is left out.
  ASSERT_EQ(w.size(), 3u);
  for (const auto& e : w) {
    EXPECT_EQ(e.data[3], 0x10);
    EXPECT_EQ(e.data[4], 0x10);
    // Codes 3 and 8 packed into one byte, the second in the high nibble.
    EXPECT_EQ(e.data[13], 0x83);
  }
  std::int32_t value = 0;
  EXPECT_EQ(MonGet(1, 1, &value), -2) << "code 1 is no longer a monitor code of station 1";
}

// On the closed board a bad argument gives -2 and a good one -5, so the arguments are tested
// first. Only AxDown, AxDownOp and PosiPut take station -1, which is why their calls for all
// stations get as far as -5 while AxFeed and AxHomeOp stop at -2.
TEST_F(Motion, ArgumentsThenOpenBoardThenKindAndNothingSent) {
  struct Case {
    const char* name;
    std::function<int()> call;
    int expected;
  } closed[] = {
      {"AxHome latch 4", [] { return AxHome(1, 1000, 4); }, -2},
      {"AxFeedOp acc 3", [] { return AxFeedOp(1, 100, 3, 0); }, -2},
      {"AxFeedOp spd 2", [] { return AxFeedOp(1, 100, 0, 2); }, -2},
      {"AxFeed all", [] { return AxFeed(-1, 100); }, -2},
      {"AxNc 0", [] { return AxNc(0, 0, 0); }, -2},
      {"AxNcOp 16", [] { return AxNcOp(16, 0, 0, 0, 0); }, -2},
      {"AxNcEx latch -1", [] { return AxNcEx(1, 0, 0, -1); }, -2},
      {"AxNcExOp spd -1", [] { return AxNcExOp(1, 0, 0, 0, -1, 0); }, -2},
      {"AxHomeOp all", [] { return AxHomeOp(-1, 0, 0, 0, 0); }, -2},
      {"AxDown -2", [] { return AxDown(-2); }, -2},
      {"AxDownOp acc 3", [] { return AxDownOp(-1, 3, 0); }, -2},
      {"PosiPut select 16", [] { return PosiPut(1, 16, 0); }, -2},
      {"PosiPut select -1", [] { return PosiPut(-1, -1, 0); }, -2},
      {"AxFeed", [] { return AxFeed(1, 100); }, -5},
      {"AxNcExOp", [] { return AxNcExOp(1, 0, 0, 2, 1, 3); }, -5},
      {"AxDown all", [] { return AxDown(-1); }, -5},
      {"AxDownOp", [] { return AxDownOp(1, 0, 0); }, -5},
      {"PosiPut all", [] { return PosiPut(-1, 15, 0); }, -5},
  };
  for (const auto& c : closed) EXPECT_EQ(c.call(), c.expected) << c.name;
  EXPECT_TRUE(board.sent.empty());

  Open();
  // These arguments are in range, so the -2 comes from the kind of the station: an I/O station, or
  // none at all.
  const Case wrongKind[] = {
      {"AxNc I/O", [] { return AxNc(3, 0, 0); }, -2},
      {"AxFeed none", [] { return AxFeed(5, 1); }, -2},
      {"AxHomeOp I/O", [] { return AxHomeOp(3, 1, 0, 0, 0); }, -2},
      {"AxNcEx none", [] { return AxNcEx(15, 1, 1, 0); }, -2},
      {"AxDown I/O", [] { return AxDown(3); }, -2},
      {"AxDownOp none", [] { return AxDownOp(5, 0, 0); }, -2},
      {"PosiPut I/O", [] { return PosiPut(3, 0, 0); }, -2},
  };
  for (const auto& c : wrongKind) EXPECT_EQ(c.call(), c.expected) << c.name;
  EXPECT_TRUE(board.sent.empty());
}

TEST_F(Motion, SingleAxisCommandsWaitForReadyThenReturnTheEntryStatus) {
  Open();
  const std::function<int()> calls[] = {
      [] { return AxFeed(2, 1); },         [] { return AxFeedOp(2, 1, 0, 0); },
      [] { return AxNc(2, 1, 1); },        [] { return AxNcOp(2, 1, 1, 0, 0); },
      [] { return AxNcEx(2, 1, 1, 0); },   [] { return AxNcExOp(2, 1, 1, 0, 0, 0); },
      [] { return AxHome(2, 1, 0); },      [] { return AxHomeOp(2, 1, 0, 0, 0); },
  };
  // The status is far from the library's own small error codes, so returning it unchanged cannot
  // be mistaken for one of them.
  board.onEntry = [](TransferEntry& e) { e.status = -40000; };
  for (const auto& call : calls) {
    board.sent.clear();
    EXPECT_EQ(call(), -40000);
    ASSERT_EQ(board.sent.size(), 2u) << "one ready poll, one write, no wait after";
    // Answers are read at 1024 above the address the station's frames are written to.
    EXPECT_EQ(board.sent[0].list.entry[0].address, 1024 + 128);
    EXPECT_EQ(board.sent[1].list.entry[0].op, kOpWrite);
  }
  // The forced status is removed first, so that -7 can only come from the ready wait. Station 2
  // then does not get ready and the command must not go out.
  board.onEntry = nullptr;
  board.Echo({2});
  for (const auto& call : calls) {
    board.sent.clear();
    EXPECT_EQ(call(), -7);
    EXPECT_TRUE(LastWrites().empty());
  }
}

TEST_F(Motion, HoldForAllStationsIsOneListWithoutConfirmation) {
  Open();
  // Station 1 reports 0, station 2 reports 5 and station 4 reports 6, so the expected 5 is neither
  // the first entry's status nor the last one's.
  board.onEntry = [](TransferEntry& e) { e.status = e.address == 128 ? 5 : e.address == 256 ? 6 : 0; };
  EXPECT_EQ(AxDown(-1), 5) << "the first non-zero status in station order";
  auto w = LastWrites();
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0].address, 64);
  EXPECT_EQ(w[1].address, 128);
  EXPECT_EQ(w[2].address, 256);
  for (const auto& e : w) EXPECT_EQ(e.data[1], 0x25);
  EXPECT_EQ(board.sent.back().list.entry[0].op, kOpWrite) << "nothing read after the list";
}

TEST_F(Motion, PosiPutWaitsForTheEchoOfItsData) {
  Open();
  auto reply = [](std::initializer_list<std::uint8_t> run) { return AnswerWithData(0x20, run); };
  struct Case {
    ScriptedBoard::Reply r;
    int expected;
  } cases[] = {
      {reply({0x03, 0x00, 0x7F, 0x7F, 0x7F}), 0},   // compared up to the first zero only
      {reply({0x03, 0x01, 0x00, 0x00, 0x00}), -9},  // the zero must be echoed too
      {reply({0x02, 0x00, 0x00, 0x00, 0x00}), -9},
  };
  for (const auto& c : cases) {
    board.sent.clear();
    // The first read belongs to the ready wait before the write; those after it look for the echo.
    board.script = [&c](int, int n) { return n == 1 ? Answer(0x00) : c.r; };
    // Without this reset the next case would not start at read 1 again, and its ready wait would
    // get the echo answer.
    board.readCount = {};
    EXPECT_EQ(PosiPut(1, 3, 0), c.expected);
    // A match takes the ready read and one more. A mismatch takes the ready read and 300 tries
    // before -9.
    EXPECT_EQ(board.readCount[1], c.expected == 0 ? 2 : 301);
  }
}

// The setters work on the library's stored state alone, so they are checked through libState and
// by the absence of exchanges.
TEST_F(Motion, SettersTestTheirArgumentsAndSendNothing) {
  struct Case {
    const char* name;
    std::function<int()> call;
    int expected;
  } beforeOpen[] = {
      {"McodePut single", [] { return McodePut(1, 3, 8); }, -2},  // no servo axis known yet
      {"McodePut all", [] { return McodePut(-1, 3, 8); }, 0},
      {"OcodePut all", [] { return OcodePut(-1, 0, 2); }, 0},
  };
  for (const auto& c : beforeOpen) EXPECT_EQ(c.call(), c.expected) << c.name;
  EXPECT_EQ(libState.monitorCode1[1], 0) << "changes nothing";

  Open();
  ASSERT_EQ(BdClose(1), 0);  // the setters work on a closed board too
  board.sent.clear();
  const Case cases[] = {
      {"code1 16", [] { return McodePut(1, 16, 8); }, -2},
      {"code2 -1", [] { return McodePut(1, 0, -1); }, -2},
      {"station 0", [] { return McodePut(0, 1, 8); }, -2},
      {"I/O station", [] { return McodePut(3, 1, 8); }, -2},
      {"all", [] { return McodePut(-1, 15, 0); }, 0},
      {"index 2", [] { return OcodePut(1, 2, 0); }, -2},
      {"value 3", [] { return OcodePut(1, 0, 3); }, -2},
      {"station 16", [] { return OcodePut(16, 0, 0); }, -2},
      {"no device", [] { return OcodePut(5, 0, 0); }, -2},
      {"speed 2", [] { return OcodePut(2, 1, 2); }, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;
  EXPECT_TRUE(board.sent.empty());
  // The call for all stations stored 15 and 0 at station 4, while station 3 keeps the code 1 it
  // got on opening. The arrays are indexed by station number.
  EXPECT_EQ(libState.monitorCode1[4], 15);
  EXPECT_EQ(libState.monitorCode2[4], 0);
  EXPECT_EQ(libState.monitorCode1[3], 1) << "I/O stations keep their codes";
  // Stored as given; the reduction to one bit happens when a frame is built.
  EXPECT_EQ(libState.speedControlMode[2], 2);
}

}  // namespace
