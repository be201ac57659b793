// A servo period in two exchanges: MvCycleRead and MvCycleWrite against the
// simulator's board in-process, each held to the single calls it gathers.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>

#include "mvctrl00_cycle.h"
#include "test_driver.h"

using namespace kvbus::wire;  // NOLINT(google-build-using-namespace)

namespace {

// Servo axes at 1 to 3 and 6, an I/O station at 5, nothing at 4.
kvbus::BoardOptions CycleBoard() {
  // Indexed by station number, so slot 0 stands for no station and the empty name at slot 4 leaves
  // that station without a device. The arrays passed to the library are indexed by station - 1
  // instead.
  kvbus::BoardOptions o;
  o.kinds = {"", "servo", "servo", "servo", "", "io", "servo"};
  return o;
}

// Runs the library against a simulated board in the same process. Every list the library sends is
// kept in `sim.sent`, which lets a test count exchanges and inspect entries. Board time is
// advanced by the tests themselves through RunMs.
class Cycle : public ::testing::Test {
 protected:
  Cycle() : sim(CycleBoard()) {}
  void SetUp() override {
    ResetLibrary();
    UseDriver(&sim);
    // Entry s - 1 belongs to station s: the 0 is station 4, and the entries past station 6 stay 0
    // from the initialiser.
    codes = {kServoCode, kServoCode, kServoCode, 0, kIoCode, kServoCode};
    ASSERT_EQ(OpenBoard(codes), 0);
    ASSERT_EQ(McodePut(-1, 3, 8), 0);  // monitor 1: feedback position
  }
  void TearDown() override {
    // The close is expected to succeed, so a test that closes the board itself must open it again
    // before it ends. The driver is detached afterwards, because closing still goes through it.
    EXPECT_EQ(BdClose(0), 0);
    UseDriver(nullptr);
  }
  std::size_t Exchanges() const { return sim.sent.size(); }

  SimDriver sim;
  std::array<std::int32_t, 15> codes{};
};

// Bit s - 1 stands for station s: 0x27 = 1 + 2 + 4 + 32 gives stations 1, 2, 3 and 6, and 0x10 =
// 16 gives station 5.
constexpr std::int32_t kServos = 0x27, kIo = 0x10;  // stations 1, 2, 3, 6 and 5

TEST_F(Cycle, OneReadTellsWhatTheSingleCallsTellOfEveryStation) {
  ASSERT_EQ(SvOn(1), 0);
  ASSERT_EQ(AxNc(1, 5000, 100000), 0);
  // The move must still be under way when the read happens: the checks below expect station 1 to
  // echo 0x35 and to show a position above 0.
  sim.RunMs(30);
  // Input bytes 0 and 3 of the I/O station. Byte 0 is the lowest, so the 32-bit value read later
  // is 0x34 + (0x81 << 24) = 0x81000034.
  ASSERT_TRUE(sim.board->SetInput(5, 0, 0x34) && sim.board->SetInput(5, 3, 0x81));
  ASSERT_TRUE(sim.board->RaiseAlarm(2, 0x51));
  sim.RunMs(10);
  // Index 5 is station 6, the one axis that gets a point; this is why its queue is expected to be
  // 1 and the others 0.
  std::array<std::int32_t, 15> bits{0, 0, 0, 0, 0, 1}, points{0, 0, 0, 0, 0, 77};
  ASSERT_EQ(IpdtSet(bits.data(), points.data()), 0);

  MvStationRead reads[15];
  // A recognisable filling: a record the read leaves alone still holds 0x5A5A5A5A as its result,
  // which the last loop checks for the stations outside the mask.
  std::memset(reads, 0x5A, sizeof reads);
  std::int32_t queued = -1;
  const std::size_t before = Exchanges();
  ASSERT_EQ(MvCycleRead(kServos | kIo, reads, &queued), 0);
  EXPECT_EQ(Exchanges(), before + 1) << "one exchange for five stations and the count";

  for (int s : {1, 2, 3, 6}) {
    SCOPED_TRACE("station " + std::to_string(s));
    const MvStationRead& r = reads[s - 1];
    std::int16_t word = 0;
    std::uint8_t alarm = 0;
    std::int32_t position = 0;
    ASSERT_EQ(StdtStGet(s, &word), 0);
    ASSERT_EQ(AlmGet(s, &alarm), 0);
    EXPECT_EQ(r.result, 0);
    // StdtStGet delivers a signed word. Without the cast a status with its top bit set, such as
    // 0x8000, would compare as -32768 instead of 32768.
    EXPECT_EQ(r.status, static_cast<std::uint16_t>(word));
    EXPECT_EQ(r.alarm, alarm);
    EXPECT_EQ(r.inputs, 0);
    EXPECT_EQ(r.queued, s == 6 ? 1 : 0) << "the axis's own queue";
    // For an answer without monitors MonGet would send a command of its own and so change what the
    // station last answered; such stations are skipped here. Station 1 is checked for echo 0x35
    // below, so the comparison does run at least once.
    if (r.echo == 0x35) {  // an answer with monitors: MonGet reads the same value
      ASSERT_EQ(MonGet(s, 3, &position), 0);
      EXPECT_EQ(r.monitor, position);
    }
  }
  EXPECT_EQ(reads[0].echo, 0x35) << "POSING";
  EXPECT_GT(reads[0].monitor, 0) << "the axis has moved";
  EXPECT_EQ(reads[1].alarm, 0x51);
  std::int32_t inputs = 0, count = -1;
  ASSERT_EQ(D32in(5, 1, 0, 0, &inputs), 0);
  EXPECT_EQ(reads[4].inputs, inputs);
  EXPECT_EQ(static_cast<std::uint32_t>(reads[4].inputs), 0x81000034u);
  ASSERT_EQ(IpNumGet(&count), 0);
  EXPECT_EQ(queued, count);
  EXPECT_EQ(queued, 1);
  for (int s : {4, 7, 15}) {
    std::int32_t untouched;
    std::memset(&untouched, 0x5A, sizeof untouched);
    EXPECT_EQ(reads[s - 1].result, untouched) << "station " << s << " is not in the mask";
  }
}

// The write sends what IpdtSet and D32out send, in one list.
TEST_F(Cycle, OneWriteCarriesEveryPointAndTheOutputs) {
  const std::array<std::int32_t, 15> positions{10, 20, 30, 0, 0, 60};
  // Index 4 is station 5. The four bytes all differ, so a swapped or lost byte shows in the
  // comparison of the entries.
  const std::array<std::int32_t, 15> outputs{0, 0, 0, 0, static_cast<std::int32_t>(0xA1B2C3D4u)};
  const std::size_t before = Exchanges();
  ASSERT_EQ(MvCycleWrite(kServos, positions.data(), 0, kIo, outputs.data()), 0);
  ASSERT_EQ(Exchanges(), before + 1);
  // A copy, since the single calls below append their own lists to `sim.sent`.
  const DriverRequest cycle = sim.sent.back().list;

  // Marks the same stations as kServos: 1 + 2 + 4 + 32 = 0x27.
  std::array<std::int32_t, 15> bits{1, 2, 4, 0, 0, 32};
  ASSERT_EQ(IpdtSet(bits.data(), positions.data()), 0);
  const DriverRequest single = sim.sent.back().list;
  ASSERT_EQ(D32out(5, 1, outputs[4], 0, 0), 0);
  const TransferEntry out = sim.sent.back().list.entry[0];

  // Four points, in station order, then one entry for the outputs.
  ASSERT_EQ(cycle.entryCount, 5);
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE("entry " + std::to_string(k));
    const TransferEntry &a = cycle.entry[k], &b = single.entry[k];
    EXPECT_EQ(a.op, b.op);
    EXPECT_EQ(a.address, b.address);
    EXPECT_EQ(a.length, b.length);
    EXPECT_EQ(a.aux, b.aux);
    EXPECT_EQ(0, std::memcmp(a.data, b.data, static_cast<std::size_t>(a.length)));
  }
  const TransferEntry& w = cycle.entry[4];
  EXPECT_EQ(w.op, out.op);
  EXPECT_EQ(w.address, out.address);
  ASSERT_EQ(w.length, out.length);
  EXPECT_EQ(0, std::memcmp(w.data, out.data, static_cast<std::size_t>(w.length)));

  // Outputs alone, and points alone, are one exchange too.
  ASSERT_EQ(MvCycleWrite(0, nullptr, 0, kIo, outputs.data()), 0);
  EXPECT_EQ(sim.sent.back().list.entryCount, 1);
  ASSERT_EQ(MvCycleWrite(0x01, positions.data(), 0, 0, nullptr), 0);
  EXPECT_EQ(sim.sent.back().list.entryCount, 1);
}

// A fed axis follows points written one period at a time, and the I/O
// station shows the outputs.
TEST_F(Cycle, PeriodsOfReadAndWriteDriveAnAxis) {
  ASSERT_EQ(SvOn(1), 0);
  std::array<std::int32_t, 15> positions{};
  const std::array<std::int32_t, 15> outputs{0, 0, 0, 0, 0x0101};
  // Builds a lead of four points at position 0. Nothing takes them yet because the feed has not
  // been started.
  for (int lead = 0; lead < 4; ++lead) ASSERT_EQ(MvCycleWrite(0x01, positions.data(), 0, 0, nullptr), 0);
  MvStationRead reads[15];
  std::int32_t queued = 0;
  ASSERT_EQ(MvCycleRead(0x01, reads, &queued), 0);
  ASSERT_EQ(reads[0].queued, 4) << "a prefilled queue waits for its start";
  const std::size_t before = Exchanges();
  // Each period adds one point and the board takes one, so the queue reads 4 + 1 - 1 = 4. After
  // period 200 the points 1970, 1980, 1990 and 2000 are still queued, which is why the board runs
  // on before the end position of 10 * 200 = 2000 is checked.
  for (int period = 1; period <= 200; ++period) {
    positions[0] = 10 * period;
    // The first period starts the feed in the exchange that writes its point.
    ASSERT_EQ(MvCycleWrite(0x01, positions.data(), period == 1 ? 0x01 : 0, period == 1 ? kIo : 0,
                           outputs.data()),
              0);
    sim.RunMs(2);  // one cycle of the board: one point taken
    ASSERT_EQ(MvCycleRead(0x01 | kIo, reads, &queued), 0);
    ASSERT_EQ(reads[0].queued, 4) << "one point in, one point out per period, at period " << period;
    ASSERT_EQ(queued, 4);
    ASSERT_EQ(reads[0].alarm, 0);
  }
  EXPECT_EQ(Exchanges(), before + 2 * 200) << "two exchanges a period";
  sim.RunMs(500);
  ASSERT_EQ(MvCycleRead(0x01, reads, &queued), 0);
  EXPECT_EQ(queued, 0);
  EXPECT_EQ(reads[0].echo, 0x34) << "INTERPOLATE";
  EXPECT_NEAR(reads[0].monitor, 2000, 7) << "the last point, reached within the positioning width";
  const auto doc = sim.board->Status();
  for (const auto& st : doc["stations"]) {
    if (st["station"] == 5) {
      // The outputs were written in period 1 alone and must have held since. The text lists the
      // lowest byte first: 0x0101 is the bytes 01 01 00 00.
      EXPECT_EQ(st["outputs"].get<std::string>().substr(0, 8), "01010000");
    }
  }
}

TEST_F(Cycle, RefusalsSendNothing) {
  MvStationRead reads[15];
  std::int32_t queued = 0;
  const std::array<std::int32_t, 15> values{};
  struct Case {
    const char* what;
    std::int32_t expected;
    std::function<std::int32_t()> call;
  };
  // A single bad station refuses the whole call, even beside a good one: 0x8001 is stations 1 and
  // 16, 0x09 is stations 1 and 4, and 4 has no device. A mask of -1 has the sign bit set as well.
  const Case cases[] = {
      {"read, no reads", -2, [&] { return MvCycleRead(0x01, nullptr, &queued); }},
      {"read, no count", -2, [&] { return MvCycleRead(0x01, reads, nullptr); }},
      {"read, station 16", -2, [&] { return MvCycleRead(0x8001, reads, &queued); }},
      {"read, negative mask", -2, [&] { return MvCycleRead(-1, reads, &queued); }},
      {"read, station without a device", -2, [&] { return MvCycleRead(0x09, reads, &queued); }},
      {"write, nothing", -2, [&] { return MvCycleWrite(0, values.data(), 0, 0, values.data()); }},
      {"write, no positions", -2, [&] { return MvCycleWrite(0x01, nullptr, 0, 0, nullptr); }},
      {"write, no outputs", -2, [&] { return MvCycleWrite(0, nullptr, 0, kIo, nullptr); }},
      {"write, station 16", -2, [&] { return MvCycleWrite(0x8000, values.data(), 0, 0, nullptr); }},
      {"write, feed to an I/O station", -2, [&] { return MvCycleWrite(kIo, values.data(), 0, 0, nullptr); }},
      {"write, outputs of a servo axis", -2, [&] { return MvCycleWrite(0, nullptr, 0, 0x01, values.data()); }},
      {"write, feed to no device", -2, [&] { return MvCycleWrite(0x08, values.data(), 0, 0, nullptr); }},
      {"write, start of an I/O station", -2, [&] { return MvCycleWrite(0, nullptr, kIo, 0, nullptr); }},
      {"write, start of station 16", -2, [&] { return MvCycleWrite(0, nullptr, 0x8000, 0, nullptr); }},
  };
  const std::size_t before = Exchanges();
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
  EXPECT_EQ(Exchanges(), before);

  ASSERT_EQ(BdClose(0), 0);
  // Counted anew after BdClose, so that whatever the close itself sends is not taken for a call
  // that should have been refused.
  const std::size_t closed = Exchanges();
  EXPECT_EQ(MvCycleRead(0x01, reads, &queued), -5);
  EXPECT_EQ(MvCycleWrite(0x01, values.data(), 0, 0, nullptr), -5);
  EXPECT_EQ(MvCycleRead(0x8001, reads, &queued), -2) << "arguments before the open board";
  EXPECT_EQ(Exchanges(), closed);
  ASSERT_EQ(OpenBoard(codes), 0);  // for TearDown's close
}

// A start alone is a write of its own; a start of axes with no points is
// the driver's refusal, and the points of the same write count as points.
TEST_F(Cycle, AStartNeedsPoints) {
  const std::array<std::int32_t, 15> positions{5};
  EXPECT_EQ(MvCycleWrite(0, nullptr, 0x01, 0, nullptr), -32806) << "nothing stored";
  // The point goes into entry 0 and the start into entry 1. The start depends on that order, as
  // the same start with nothing stored has just been refused.
  ASSERT_EQ(MvCycleWrite(0x01, positions.data(), 0x01, 0, nullptr), 0);
  const DriverRequest sent = sim.sent.back().list;
  ASSERT_EQ(sent.entryCount, 2);
  EXPECT_EQ(sent.entry[1].op, kOpIpStart) << "after the point";
  EXPECT_EQ(GetLe32(sent.entry[1].data + kAxisMaskAt), 0x01);
  std::array<std::int32_t, 15> bits{1}, more{6};
  ASSERT_EQ(IpdtSet(bits.data(), more.data()), 0);
  EXPECT_EQ(MvCycleWrite(0, nullptr, 0x01, 0, nullptr), 0) << "a start of a started feed";
}

TEST_F(Cycle, AFullStoreIsTheWritesStatus) {
  // The limit holds per axis: two writes for two axes store four points and still pass, and the
  // third write would give each axis a third point. No feed is started, so nothing drains in
  // between.
  ASSERT_EQ(IpNumMax(2), 0);
  const std::array<std::int32_t, 15> positions{1, 2};
  ASSERT_EQ(MvCycleWrite(0x03, positions.data(), 0, 0, nullptr), 0);
  ASSERT_EQ(MvCycleWrite(0x03, positions.data(), 0, 0, nullptr), 0);
  EXPECT_EQ(MvCycleWrite(0x03, positions.data(), 0, 0, nullptr), -32805);
}

}  // namespace

namespace {

// Fifteen servo axes: a read takes two lists, each within the 21 slots.
TEST(CycleOfFifteen, AReadOfFifteenAxesTakesTwoExchangesAndTellsEveryAxis) {
  kvbus::BoardOptions o;
  for (int s = 1; s <= 15; ++s) o.kinds[static_cast<std::size_t>(s)] = "servo";
  SimDriver sim(o);
  ResetLibrary();
  UseDriver(&sim);
  std::array<std::int32_t, 15> codes{};
  codes.fill(kServoCode);
  ASSERT_EQ(OpenBoard(codes), 0);
  // Station s holds s points.
  std::array<std::int32_t, 15> positions{};
  // The masks run from 1 << 0 for station 1 to 1 << 14 for station 15. With no feed started the
  // queues keep these different depths, so a result stored under the wrong station shows up.
  for (int s = 1; s <= 15; ++s)
    for (int p = 0; p < s; ++p) ASSERT_EQ(MvCycleWrite(1 << (s - 1), positions.data(), 0, 0, nullptr), 0);
  MvStationRead reads[15];
  std::int32_t queued = -1;
  const std::size_t before = sim.sent.size();
  ASSERT_EQ(MvCycleRead(0x7FFF, reads, &queued), 0);
  ASSERT_EQ(sim.sent.size(), before + 2);
  for (std::size_t i = before; i < sim.sent.size(); ++i) EXPECT_LE(sim.sent[i].list.entryCount, kEntrySlots);
  for (int s = 1; s <= 15; ++s) EXPECT_EQ(reads[s - 1].queued, s) << "station " << s;
  // The count is that of the longest queue, not the sum, which would be 1 + 2 + ... + 15 = 120.
  EXPECT_EQ(queued, 15);
  EXPECT_EQ(BdClose(0), 0);
  // `sim` is local to this test, so the library must let go of it before it is destroyed.
  UseDriver(nullptr);
}

}  // namespace
