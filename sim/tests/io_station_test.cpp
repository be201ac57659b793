/*
 * Checks how I/O stations, and the board's own inputs and outputs, look to a client that sends
 * transfer operations. Op, Write and Run send requests, while SetInput, Mute and Status act on the
 * board directly, as the outside world would. Station s starts at address 64 * s, and address 0 is
 * the board itself. Station 5 has to be set up with kOpIoSetup before kOpIoRead gets an answer
 * from it.
 */
#include "sim_test_util.h"

namespace kvbus::test {

using namespace wire;

namespace {

using IoStationTest = BoardFixture;

TEST_F(IoStationTest, SetUpByOp18ThenOp15ReturnsTheInputs) {
  EXPECT_EQ(Op(kOpIoRead, 64 * 5).status, kStatusNoAnswer);  // not set up yet
  EXPECT_FALSE(board->StationAt(5)->Connected());
  EXPECT_EQ(Op(kOpIoSetup, 64 * 5).status, kStatusDone);
  EXPECT_TRUE(board->StationAt(5)->Connected());

  ASSERT_TRUE(board->SetInput(5, 0, 0x34));
  ASSERT_TRUE(board->SetInput(5, 1, 0x12));
  ASSERT_TRUE(board->SetInput(5, 15, 0x99));
  EXPECT_FALSE(board->SetInput(5, 16, 1));
  EXPECT_FALSE(board->SetInput(5, 0, 256));

  TransferEntry e = Op(kOpIoRead, 64 * 5);
  EXPECT_EQ(e.status, kStatusDone);
  EXPECT_EQ(e.data[0], 0x34);
  EXPECT_EQ(e.data[1], 0x12);
  EXPECT_EQ(e.data[15], 0x99);

  DriverRequest list = OneEntry(kOpIoRead, 64 * 5, 17);
  list.entry[0].data[16] = 0xEE;
  e = Run(list);
  EXPECT_EQ(e.status, kStatusDone);
  EXPECT_EQ(e.data[0], 0x34);
  EXPECT_EQ(e.data[16], 0xEE);  // 16 input bytes; the 17th is left alone

  // The board has its own entry, so station 5 is at index 4. The text is two hex digits per input
  // byte, byte 0 first.
  EXPECT_EQ(board->Status()["stations"][4]["inputs"], "3412000000000000000000000000" "0099");
}

TEST_F(IoStationTest, Op15AndOp18NeedAnIoStation) {
  EXPECT_EQ(Op(kOpIoRead, 64 * 1).status, kStatusWrongKind);   // servo
  EXPECT_EQ(Op(kOpIoRead, 64 * 9).status, kStatusWrongKind);   // no device
  // Only the first address of a station will do: 321 lies inside station 5, and 1024 is past
  // station 15.
  EXPECT_EQ(Op(kOpIoRead, 64 * 5 + 1).status, kStatusBadStation);
  EXPECT_EQ(Op(kOpIoRead, 64 * 16).status, kStatusBadStation);
  EXPECT_EQ(Op(kOpIoRead, -64).status, kStatusBadStation);
  EXPECT_EQ(Op(kOpIoSetup, 64 * 1).status, kStatusWrongKind);
  // Address 0 can be read but not set up.
  EXPECT_EQ(Op(kOpIoSetup, 0).status, kStatusBadStation);
  EXPECT_FALSE(board->SetInput(1, 0, 1));
  EXPECT_FALSE(board->SetInput(9, 0, 1));
}

TEST_F(IoStationTest, BoardInputsAreStationZero) {
  ASSERT_TRUE(board->SetInput(0, 2, 7));
  const TransferEntry e = Op(kOpIoRead, 0);
  EXPECT_EQ(e.status, kStatusDone);
  EXPECT_EQ(e.data[2], 7);
  EXPECT_EQ(board->Status()["board"]["inputs"], "00000700000000000000000000000000");
}

TEST_F(IoStationTest, OutputsAreBytesOneToSixteenOfTheCommandArea) {
  ASSERT_EQ(Write(64 * 5 + 1, {0x5A}), kStatusDone);
  // These are bytes 15 and 16 of the area, so they end up as the last two output bytes.
  ASSERT_EQ(Write(64 * 5 + 15, {0x01, 0x80}), kStatusDone);
  const nlohmann::json doc = board->Status();
  EXPECT_EQ(doc["stations"][4]["outputs"], "5a000000000000000000000000000180");
  ASSERT_EQ(Write(1, {0xC3}), kStatusDone);
  EXPECT_EQ(board->Status()["board"]["outputs"], "c3000000000000000000000000000000");
}

TEST_F(IoStationTest, MutedIoStationDoesNotAnswerOp15) {
  ASSERT_EQ(Op(kOpIoSetup, 64 * 5).status, kStatusDone);
  ASSERT_TRUE(board->Mute(5, true));
  EXPECT_EQ(Op(kOpIoRead, 64 * 5).status, kStatusNoAnswer);
  // Muting does not undo the setup: the read below succeeds without another kOpIoSetup.
  ASSERT_TRUE(board->Mute(5, false));
  EXPECT_EQ(Op(kOpIoRead, 64 * 5).status, kStatusDone);
}

TEST_F(IoStationTest, AnswersWithEchoReadyAndInputWord) {
  ASSERT_EQ(Op(kOpIoSetup, 64 * 5).status, kStatusDone);
  ASSERT_TRUE(board->SetInput(5, 0, 0x34));
  ASSERT_TRUE(board->SetInput(5, 1, 0x12));
  ASSERT_EQ(Run(OneEntry(kOpWrite, 64 * 5, 17, {0x03, 0x00})).status, kStatusDone);
  Cycles(2);
  const std::array<std::uint8_t, 17> r = ResponseOf(5);
  EXPECT_EQ(r[1], 0x00);
  EXPECT_EQ(r[3], 0x04);
  // Input bytes 0 and 1 form the word 0x1234, low byte first.
  EXPECT_EQ(r[14], 0x34);
  EXPECT_EQ(r[15], 0x12);
}

}  // namespace
}  // namespace kvbus::test
