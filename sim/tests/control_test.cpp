/*
 * Sends text lines to the control command interpreter and checks their effect on the board behind
 * it. Good lines are verified through the board's own state, the station logs and later exchanges,
 * not just through the reply. Bad lines must come back refused, with a message, and must leave the
 * inputs as they were.
 */
#include "instruments/control.h"

#include "sim_test_util.h"

namespace kvbus::test {

using namespace wire;

namespace {

using ControlTest = BoardFixture;

TEST_F(ControlTest, StatusIsOneJsonDocument) {
  const ControlReply r = RunControlCommand(*board, "status");
  ASSERT_TRUE(r.ok) << r.text;
  const nlohmann::json doc = nlohmann::json::parse(r.text);
  EXPECT_TRUE(doc.contains("cycle"));
  EXPECT_TRUE(doc.contains("cycle_us"));
  EXPECT_EQ(doc["stations"].size(), 5u);
}

TEST_F(ControlTest, CommandsReachTheBoard) {
  // Byte numbers in the command count from 1: byte 1 lands in in[0] and byte 16 in in[15]. Values
  // may be hex or decimal.
  EXPECT_TRUE(RunControlCommand(*board, "input 5 1 0x80").ok);
  EXPECT_TRUE(RunControlCommand(*board, "input 5 16 255").ok);
  std::uint8_t in[16];
  ASSERT_TRUE(board->StationAt(5)->Inputs(in));
  EXPECT_EQ(in[0], 0x80);
  EXPECT_EQ(in[15], 0xFF);
  EXPECT_TRUE(RunControlCommand(*board, "input 0 3 9").ok);
  EXPECT_EQ(Op(kOpIoRead, 0).data[2], 9);

  EXPECT_TRUE(RunControlCommand(*board, "  alarm 2 0x51 ").ok);
  EXPECT_EQ(logs[2].alarm, 0x51);
  EXPECT_TRUE(RunControlCommand(*board, "latch 3").ok);
  EXPECT_TRUE(RunControlCommand(*board, "mute 1 on").ok);
  EXPECT_EQ(board->Status()["stations"][0]["muted"], true);
  EXPECT_TRUE(RunControlCommand(*board, "mute 1 off").ok);
  EXPECT_TRUE(RunControlCommand(*board, "fail 1").ok);
  DriverRequest list = OneEntry(kOpRead, 0, 1);
  // The one injected failure hits the first exchange, and the same list then runs.
  EXPECT_EQ(board->Execute(kIoctlRequest, list), kRefusedInjected);
  EXPECT_EQ(board->Execute(kIoctlRequest, list), kExecuted);
}

TEST_F(ControlTest, BadCommandsAreRefusedWithAMessage) {
  using namespace std::string_view_literals;
  // The literals are string views because a plain C string would end at the first NUL and hide the
  // bytes after it from the parser.
  for (const std::string_view line :
       {""sv, "bogus"sv, "status now"sv, "input 5 0 1"sv, "input 5 17 1"sv, "input 5 1 256"sv,
        "input 1 1 1"sv, "input 9 1 1"sv, "input 5 1"sv, "alarm 9 1"sv, "alarm 5 1"sv,
        "alarm 2 0"sv, "alarm 2 x"sv, "mute 3 maybe"sv, "mute 0 on"sv, "mute 9 on"sv,
        "latch 5"sv, "latch 16"sv, "fail -1"sv, "fail x"sv, "fail 1 2"sv,
        // A NUL must not cut a word short: "8\0junk" is not 8.
        "input 5 1 8\0junk"sv, "input 5 1 8\0"sv, "status\0"sv, "input 5 1 8\x01"sv}) {
    const ControlReply r = RunControlCommand(*board, line);
    EXPECT_FALSE(r.ok) << line;
    EXPECT_FALSE(r.text.empty()) << line;
  }
  // Several lines above are near misses of a valid input command, so the inputs are checked for a
  // value set before the refusal.
  EXPECT_EQ(board->Status()["stations"][4]["inputs"], std::string(32, '0')) << "no input was set";
}

}  // namespace
}  // namespace kvbus::test
