// Servo state and alarm commands: frames, confirmations, several stations at once.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_driver.h"

using namespace kvbus::wire;  // NOLINT(google-build-using-namespace)

namespace {

using Command = int32_t (*)(int32_t);
// Pairs a command with its name for the failure trace. The commands share one signature, a station
// in and a result out, so one loop can run them all.
struct Named {
  const char* name;
  Command fn;
};
// These commands accept -1 for all servo stations as well as a single station. AlmGet is not among
// them, as it takes one station and an out-pointer.
const Named kSelectable[] = {{"SvOn", SvOn},         {"SvOff", SvOff},     {"AlmClr", AlmClr},
                             {"Config", Config},     {"EncdrOn", EncdrOn}, {"EncdrOff", EncdrOff},
                             {"AxEmg", AxEmg},       {"AxEmgOff", AxEmgOff}, {"MlockOn", MlockOn},
                             {"MlockOff", MlockOff}, {"AbsIni", AbsIni}};

using Servo = ScriptedTest;

TEST_F(Servo, FramesCarryTheStationSettingsWhereTheyShould) {
  Open();
  struct Case {
    const char* name;
    Command fn;
    int station;
    const char* frame;
  } cases[] = {
      {"SvOn", SvOn, 1, "03 31 00 00 00 00 00 00 00 00 00 00 00 81 00 00"},
      {"SvOff", SvOff, 2, "03 32 00 00 00 00 00 00 00 00 00 00 00 81 00 00"},
      {"AlmClr", AlmClr, 1, "03 06 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"Config", Config, 1, "03 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"EncdrOn", EncdrOn, 1, "03 23 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"EncdrOff", EncdrOff, 1, "03 24 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"AxEmg", AxEmg, 2, "03 21 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"AxEmgOff", AxEmgOff, 2, "03 22 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"MlockOn", MlockOn, 2, "03 26 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"MlockOff", MlockOff, 2, "03 27 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
  };
  // An ASSERT inside the lambda leaves the lambda and not the test, so the remaining cases still
  // run after a failure.
  auto run = [&](const Case& c) {
    SCOPED_TRACE(c.name);
    board.sent.clear();
    ASSERT_EQ(c.fn(c.station), 0);
    // The command is not the first list sent, because the ready wait reads the station before it.
    // The index is -1 when no write was sent, which the next check catches before it is used.
    int k = WriteListIndex();
    ASSERT_GE(k, 0);
    const DriverRequest& list = board.sent[static_cast<std::size_t>(k)].list;
    ASSERT_EQ(list.entryCount, 1);
    EXPECT_EQ(list.entry[0].address, 64 * c.station);
    EXPECT_EQ(list.entry[0].length, 16);
    EXPECT_EQ(Bytes(list.entry[0].data, 16), Hex(c.frame));
  };
  for (const auto& c : cases) run(c);

  // Settings reach SV_ON (bytes 3, 4, 13) and SV_OFF (byte 13) only.
  ASSERT_EQ(McodePut(1, 3, 8), 0);
  // McodePut turned byte 13 from 81 into 83. This call sets bit 4 of byte 3, and the next one sets
  // bit 4 of byte 4. Station 2 keeps its defaults, so settings are held per station.
  ASSERT_EQ(OcodePut(1, 0, 2), 0);
  ASSERT_EQ(OcodePut(1, 1, 1), 0);
  const Case changed[] = {
      {"SvOn changed", SvOn, 1, "03 31 00 10 10 00 00 00 00 00 00 00 00 83 00 00"},
      {"SvOff changed", SvOff, 1, "03 32 00 00 00 00 00 00 00 00 00 00 00 83 00 00"},
      {"AlmClr bare", AlmClr, 1, "03 06 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"other station", SvOn, 2, "03 31 00 00 00 00 00 00 00 00 00 00 00 81 00 00"},
  };
  for (const auto& c : changed) run(c);
  // Going from 1 to 2 clears bit 4 in byte 4 again, while byte 3 keeps the 10 it got earlier.
  ASSERT_EQ(OcodePut(1, 1, 2), 0);
  run({"speed mode 2 sends bit 4 clear", SvOn, 1,
       "03 31 00 10 00 00 00 00 00 00 00 00 00 83 00 00"});
}

// The error code names the wait that ran out: -10 for servo on, -11 for servo off, -8 for the
// command code and -9 for the data echo. The emergency and machine lock commands return 0 without
// reading anything after their frame.
TEST_F(Servo, EachCommandConfirmsWithItsOwnWait) {
  Open();
  // A station that is ready but never echoes anything and never switches.
  struct Case {
    Command fn;
    // State byte of the answer. 0x04 makes the station ready; 0x0C adds the servo-on bit, so SvOff
    // waits in vain for it to clear, as SvOn waits for it to be set with 0x04.
    std::uint8_t byte3;
    int expected;
  } cases[] = {
      {SvOn, 0x04, -10},   {SvOff, 0x0C, -11},  {AlmClr, 0x04, -8},   {Config, 0x04, -8},
      {EncdrOn, 0x04, -8}, {EncdrOff, 0x04, -8}, {AxEmg, 0x04, 0},    {AxEmgOff, 0x04, 0},
      {MlockOn, 0x04, 0},  {MlockOff, 0x04, 0},  {AbsIni, 0x04, -9},
  };
  for (const auto& c : cases) {
    board.sent.clear();
    board.script = [&c](int, int) { return Answer(0x00, c.byte3); };
    EXPECT_EQ(c.fn(1), c.expected);
    int k = WriteListIndex();
    ASSERT_GE(k, 0);
    // Lists after the command are its confirmation polls, so an unconfirmed command shows 300 of
    // them.
    int readsAfter = static_cast<int>(board.sent.size()) - k - 1;
    EXPECT_EQ(readsAfter, c.expected == 0 ? 0 : 300);
  }
}

// With the board closed, -1 gets as far as -5 because it means all stations, while -2 is not a
// valid station and fails as an argument.
TEST_F(Servo, ArgumentsThenOpenBoardThenKindAndNothingSent) {
  for (const auto& f : kSelectable) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(f.fn(0), -2);
    EXPECT_EQ(f.fn(16), -2);
    EXPECT_EQ(f.fn(-2), -2);
    EXPECT_EQ(f.fn(1), -5);
    EXPECT_EQ(f.fn(-1), -5);
  }
  std::uint8_t alarm = 0x5A;
  // AlmGet has one byte to fill, so -1 is an argument error here even before the board is looked
  // at.
  EXPECT_EQ(AlmGet(-1, &alarm), -2);
  EXPECT_EQ(AlmGet(1, nullptr), -2);
  EXPECT_EQ(AlmGet(1, &alarm), -5);
  EXPECT_TRUE(board.sent.empty());

  Open();
  for (const auto& f : kSelectable) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(f.fn(3), -2) << "I/O station";
    EXPECT_EQ(f.fn(4), -2) << "no device";
    EXPECT_EQ(f.fn(-3), -2);
  }
  EXPECT_EQ(AlmGet(3, &alarm), -2);
  EXPECT_EQ(AlmGet(-1, &alarm), -2);
  EXPECT_EQ(AlmGet(0, &alarm), -2);
  EXPECT_TRUE(board.sent.empty());
  EXPECT_EQ(alarm, 0x5A);
}

TEST_F(Servo, AllStationsSendOneListAndConfirmInStationOrder) {
  Open();
  // Copied now because the script is replaced further down, where station 2 still has to echo.
  auto echo = board.script;
  // Station 2's entry comes back with a driver status; station 1 is fine.
  board.onEntry = [](TransferEntry& e) {
    if (e.address == 128) e.status = 77;
  };
  EXPECT_EQ(SvOn(-1), 77);
  int k = WriteListIndex();
  ASSERT_GE(k, 0);
  const DriverRequest& list = board.sent[static_cast<std::size_t>(k)].list;
  // Two entries, since station 3 is an I/O station and station 4 has no device.
  ASSERT_EQ(list.entryCount, 2);
  EXPECT_EQ(list.entry[0].address, 64);
  EXPECT_EQ(list.entry[1].address, 128);
  EXPECT_EQ(list.entry[1].data[1], 0x31);
  // Station 1 was confirmed (its reads follow the list) before 77 came back.
  ASSERT_GT(board.sent.size(), static_cast<std::size_t>(k) + 1);
  // Station 2's status is looked at before its confirmation would start, so none of these reads
  // goes to its area at 1152.
  for (std::size_t i = static_cast<std::size_t>(k) + 1; i < board.sent.size(); ++i)
    EXPECT_EQ(board.sent[i].list.entry[0].address, 1024 + 64);

  // When station 1's confirmation fails, station 2's status is never looked at.
  board.sent.clear();
  // Station 1 is ready and echoes the code 0x31, but its servo-on bit stays clear, so SvOn gives
  // -10. Station 2's entry still carries 77, which shows that the first failing station decides
  // the result.
  board.script = [echo](int s, int n) { return s == 1 ? Answer(0x31, 0x04) : echo(s, n); };
  EXPECT_EQ(SvOn(-1), -10);
}

TEST_F(Servo, ReadyTimeoutOfOneStationSendsNothingForAny) {
  // Index i describes station i + 1, so this puts servos at 1 to 5.
  codes = {kServoCode, kServoCode, kServoCode, kServoCode, kServoCode};
  Open();
  board.Echo({5});
  EXPECT_EQ(AxEmg(-1), -7);
  EXPECT_EQ(WriteListIndex(), -1);
  // Station 4 was ready at its first read and station 5 used up its 300 tries. The ready waits for
  // the whole group come before the shared list, so no axis acts on a command that another could
  // not take.
  EXPECT_EQ(board.readCount[4], 1);
  EXPECT_EQ(board.readCount[5], 300);
}

TEST_F(Servo, AbsIniSendsThreeConfirmedStepsPerStation) {
  codes = {kServoCode, kServoCode, kIoCode};
  Open();
  // The write entries' status is not looked at: the echo is the confirmation.
  board.onEntry = [](TransferEntry& e) { e.status = 55; };
  EXPECT_EQ(AbsIni(-1), 0);
  const char* steps[] = {"01 00 20 08 10", "01 01 20 02 00", "01 01 20 01 00"};
  std::vector<std::pair<int, std::vector<std::uint8_t>>> expected, seen;
  for (int s : {1, 2})
    for (const char* step : steps) expected.push_back({64 * s, Hex(step)});
  ASSERT_FALSE(board.sent.empty());
  EXPECT_EQ(board.sent[0].list.entry[0].op, kOpWrite) << "no ready wait before a step";
  for (std::size_t i = 0; i < board.sent.size(); ++i) {
    const TransferEntry& e = board.sent[i].list.entry[0];
    if (e.op != kOpWrite) continue;
    EXPECT_EQ(e.data[1], 0x3E);
    seen.push_back({e.address, Bytes(e.data + 5, 5)});
    // Guards the look at the following list. Without it, a step sent last with no wait would read
    // past the end.
    ASSERT_LT(i + 1, board.sent.size());
    EXPECT_EQ(board.sent[i + 1].list.entry[0].address, 1024 + e.address) << "each step waits";
  }
  EXPECT_EQ(seen, expected);

  // Station 1's second step is never confirmed: -9, station 2 untouched.
  board.sent.clear();
  auto echo = board.script;
  board.script = [this, echo](int s, int n) {
    // Byte 8 of the last frame tells the steps apart: 08, 02 and 01. On 02 the station answers
    // with the right code but without the step's data, so the echo never matches.
    return s == 1 && board.frames[1][8] == 0x02 ? Answer(0x3E) : echo(s, n);
  };
  EXPECT_EQ(AbsIni(-1), -9);
  int writes = 0;
  for (const auto& w : board.Writes()) {
    EXPECT_EQ(w.address, 64);
    ++writes;
  }
  // The first step and the unconfirmed second one. The third is not sent, and neither is anything
  // for station 2.
  EXPECT_EQ(writes, 2);
}

TEST_F(Servo, AlmGetStoresOneByteWithoutWaitOrStatus) {
  Open();
  board.script = [](int, int) {
    auto r = Answer(0x31);
    r.bytes[2] = 0x95;
    r.status = 33;  // not looked at
    return r;
  };
  // All bits are set beforehand, so a store wider than one byte would change the upper FF bytes.
  std::int32_t wide = -1;
  EXPECT_EQ(AlmGet(2, reinterpret_cast<std::uint8_t*>(&wide)), 0);
  EXPECT_EQ(static_cast<std::uint32_t>(wide), 0xFFFFFF95u) << "only the lowest byte";
  ASSERT_EQ(board.sent.size(), 1u);
  EXPECT_EQ(board.sent[0].list.entry[0].address, 1024 + 128);
  EXPECT_EQ(board.sent[0].list.entry[0].length, 17);
  EXPECT_TRUE(board.sleeps.empty());

  // One list is already recorded, so index 1 is the very next exchange. When it fails, the alarm
  // byte keeps its 7.
  board.failFrom = 1;
  std::uint8_t alarm = 7;
  EXPECT_EQ(AlmGet(2, &alarm), -1);
  EXPECT_EQ(alarm, 7);
}

}  // namespace
