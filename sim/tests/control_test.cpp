#include "control.h"

#include "sim_test_util.h"

namespace kvbus::test {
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
  EXPECT_EQ(board->Execute(kIoctlRequest, list), kRefusedInjected);
  EXPECT_EQ(board->Execute(kIoctlRequest, list), kExecuted);
}

TEST_F(ControlTest, BadCommandsAreRefusedWithAMessage) {
  for (const char* line :
       {"", "bogus", "status now", "input 5 0 1", "input 5 17 1", "input 5 1 256", "input 1 1 1",
        "input 9 1 1", "input 5 1", "alarm 9 1", "alarm 5 1", "alarm 2 0", "alarm 2 x",
        "mute 3 maybe", "mute 0 on", "mute 9 on", "latch 5", "latch 16", "fail -1", "fail x",
        "fail 1 2"}) {
    const ControlReply r = RunControlCommand(*board, line);
    EXPECT_FALSE(r.ok) << line;
    EXPECT_FALSE(r.text.empty()) << line;
  }
}

}  // namespace
}  // namespace kvbus::test
