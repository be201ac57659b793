// End to end: the export families against the simulated board and its
// stations, in-process on a hand-stepped clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "test_driver.h"

using namespace kvbus::wire;  // NOLINT(google-build-using-namespace)

namespace {

// Servo axes at 1 to 4, an I/O station at 5: the simulator's default board.
class Simulation : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetLibrary();
    UseDriver(&sim);
    std::array<std::int32_t, 15> codes{kServoCode, kServoCode, kServoCode, kServoCode, kIoCode};
    // Taken before OpenBoard, which may change codes; a difference afterwards means that a station
    // did not come up as requested.
    const auto asGiven = codes;
    ASSERT_EQ(OpenBoard(codes), 0);
    ASSERT_EQ(codes, asGiven) << "every station came up";
    ASSERT_EQ(McodePut(-1, 3, 8), 0);  // feedback position, feedback speed
  }
  // The board is closed while the driver is still in place, and the driver is withdrawn before the
  // member sim is destroyed.
  void TearDown() override {
    EXPECT_EQ(BdClose(0), 0);
    UseDriver(nullptr);
  }

  std::int32_t Monitor(int station, int code) {
    std::int32_t v = 0;
    EXPECT_EQ(MonGet(station, code, &v), 0);
    return v;
  }
  std::int32_t Position(int station) { return Monitor(station, 3); }
  std::int32_t Speed(int station) { return Monitor(station, 8); }
  int Bit(int station, int bit) {
    // Starts at -1, so a failed read matches neither 0 nor 1 in the caller's comparison.
    std::int32_t v = -1;
    EXPECT_EQ(StdtGet(station, bit, &v), 0);
    return v;
  }
  // Steps the clock in 10 ms until done() holds, at most maxMs.
  bool RunUntil(const std::function<bool()>& done, int maxMs = 20000) {
    // The condition is tested before the first step, so one that already holds takes no simulated
    // time. With maxMs 2000 it is tested at most 201 times.
    for (int ms = 0; ms <= maxMs; ms += 10) {
      if (done()) return true;
      sim.RunMs(10);
    }
    return false;
  }
  // Bit 7 alone does not tell which motion has ended, so the speed and the exact target are
  // required with it.
  bool Stands(int station, std::int32_t at) {
    return RunUntil([&] { return Bit(station, 7) == 1 && Speed(station) == 0 && Position(station) == at; });
  }
  // Reads the simulator's own state without going through the library, as a second witness for
  // what the library's calls report.
  nlohmann::json Doc(int station) {
    const nlohmann::json doc = sim.board->Status();
    for (const auto& s : doc["stations"])
      if (s["station"] == station) return s;
    ADD_FAILURE() << "station " << station << " missing from the status document";
    return {};
  }

  SimDriver sim;
};

constexpr int kServoOnBit = 3, kWarningBit = 1, kOriginBit = 6;

// Leaves the stack below the caller full of a pattern, so that any byte a
// list does not set shows as 0xA5.
[[gnu::noinline]] void DirtyTheStack() {
  // Volatile keeps the compiler from dropping writes that nobody reads. The array is gone when the
  // function returns, but its bytes stay in the memory that the next call's frames will use.
  volatile std::uint8_t junk[32768];
  for (std::size_t i = 0; i < sizeof junk; ++i) junk[i] = 0xA5;
}

// What the driver gets past each entry's length and past the count is zeros,
// never what the stack held: a call of every family, each on a dirty stack.
TEST_F(Simulation, ListsCarryZerosWhereNoEntryWrites) {
  std::array<std::int32_t, 15> codes{kServoCode, kServoCode, kServoCode, kServoCode, kIoCode};
  std::array<std::int32_t, 15> axes{1, 1}, positions{100, 200};
  std::int32_t value = 0, high = 0, low = 0;
  std::int16_t word = 0;
  std::uint8_t alarm = 0;
  std::uint8_t id[32] = {};
  // The order matters: the board opened by SetUp is closed and opened again so that both calls are
  // recorded, the monitor codes are set before MonGet, and the servo is on before AxNc. The board
  // ends up open, as TearDown expects.
  const std::function<int()> calls[] = {
      [&] { return BdClose(0); },
      [&] { return OpenBoard(codes); },
      [&] { return McodePut(1, 3, 8); },
      [&] { return SvOn(1); },
      [&] { return AxNc(1, 1000, 20000); },
      [&] { return MonGet(1, 3, &value); },
      [&] { return StdtGet(1, 7, &value); },
      [&] { return AlmGet(1, &alarm); },
      [&] { return IdGet(1, 0, id); },
      [&] { return PrmPut(2, 0x100, 0, 250); },
      [&] { return PrmGet(2, 0x100, &high, &low); },
      [&] { return D16out(5, 1, 0x1234, 0, 0); },
      [&] { return D16in(5, 1, 0, 0, &word); },
      [&] { return IpdtSet(axes.data(), positions.data()); },
      [&] { return IpdtClr(0, 0x3); },
      [&] { return AxdtSt(2, 500, 20000); },
      [&] { return AxdtClr(0, 0x2); },
  };
  sim.sent.clear();
  for (std::size_t i = 0; i < std::size(calls); ++i) {
    // Repeated for each call, because the one before has overwritten part of the pattern.
    DirtyTheStack();
    EXPECT_EQ(calls[i](), 0) << "call " << i;
  }
  // Makes sure there are lists to check; with none recorded the loops below would pass without
  // testing anything.
  ASSERT_GT(sim.sent.size(), std::size(calls));
  for (const SentList& s : sim.sent) {
    const int count = s.list.entryCount;
    for (int k = 0; k < kEntrySlots; ++k) {
      const TransferEntry& e = s.list.entry[k];
      // A used entry is checked from its length on, an unused one from byte 0. With length 16, for
      // example, bytes 0 to 15 are skipped. The clamp keeps an odd length from indexing outside
      // the data.
      const int from = k < count ? std::clamp(e.length, 0, kEntryDataBytes) : 0;
      for (int b = from; b < kEntryDataBytes; ++b)
        ASSERT_EQ(e.data[b], 0) << "list " << (&s - sim.sent.data()) << " entry " << k << " byte " << b;
      if (k >= count) {
        // The fields are combined with OR, so one comparison fails if any of them has a bit set.
        ASSERT_EQ(e.op | e.length | e.address | e.aux | e.status | e.enable, 0) << k;
      }
    }
  }
}

TEST_F(Simulation, PositioningThereAndBack) {
  ASSERT_EQ(SvOn(1), 0);
  EXPECT_EQ(Bit(1, kServoOnBit), 1);
  EXPECT_EQ(Doc(1)["servo_on"], true);

  ASSERT_EQ(AxNc(1, 100000, 100000), 0);
  // At 100000 units a second the axis can cover at most 50000 in this time, so it must still be on
  // its way.
  sim.RunMs(500);
  const std::int32_t midway = Position(1);
  EXPECT_GT(midway, 0);
  EXPECT_LT(midway, 100000);
  EXPECT_GT(Speed(1), 0);
  ASSERT_TRUE(Stands(1, 100000)) << Position(1);
  EXPECT_EQ(Doc(1)["position"], 100000);

  ASSERT_EQ(AxNc(1, 0, 100000), 0);
  ASSERT_TRUE(Stands(1, 0)) << Position(1);
  EXPECT_EQ(Doc(2)["position"], 0) << "other axes stay where they are";
}

TEST_F(Simulation, MotionWithTheServoOffRaisesAWarning) {
  ASSERT_EQ(AxNc(4, 1000, 1000), 0) << "the write itself succeeds";
  sim.RunMs(20);
  std::uint8_t alarm = 0;
  ASSERT_EQ(AlmGet(4, &alarm), 0);
  EXPECT_EQ(alarm, 0x95);
  EXPECT_EQ(Bit(4, kWarningBit), 1);
  // Leaves time for a late start to show: at speed 1000 the axis would cover up to 500 units in
  // these 500 ms.
  sim.RunMs(500);
  EXPECT_EQ(Position(4), 0);
}

TEST_F(Simulation, HomingEndsAtTheOrigin) {
  ASSERT_EQ(SvOn(2), 0);
  // Sets the position without any motion, which gives the homing a distance to travel. The origin
  // bit is checked to be 0 first, so that its later rise can only come from the homing.
  ASSERT_EQ(PosiPut(2, 3, 5000), 0);
  EXPECT_EQ(Position(2), 5000);
  EXPECT_EQ(Bit(2, kOriginBit), 0);

  ASSERT_EQ(AxHome(2, 20000, 0), 0);
  sim.RunMs(20);
  std::int32_t io = 0;
  ASSERT_EQ(IodtGet(2, &io), 0);
  EXPECT_NE(io & 0x04, 0) << "homing under way";
  // Waits for the standstill as well as the origin bit, since the position is compared exactly
  // below.
  ASSERT_TRUE(RunUntil([&] { return Bit(2, kOriginBit) == 1 && Speed(2) == 0; }));
  EXPECT_EQ(Position(2), 0);
  ASSERT_EQ(IodtGet(2, &io), 0);
  EXPECT_EQ(io & 0x04, 0);
}

TEST_F(Simulation, JogThenHold) {
  ASSERT_EQ(SvOn(3), 0);
  ASSERT_EQ(AxFeed(3, -50000), 0);
  ASSERT_TRUE(RunUntil([&] { return Speed(3) == -50000; }, 2000));
  const std::int32_t before = Position(3);
  sim.RunMs(100);
  // 100 ms at 50000 units a second is 5000 units; asking for more than 4000 leaves a margin.
  EXPECT_LT(Position(3), before - 4000) << "feeding on at full speed";

  ASSERT_EQ(AxDown(3), 0);
  ASSERT_TRUE(RunUntil([&] { return Speed(3) == 0; }, 2000));
  // Taken once the speed reads 0 and compared after another 500 ms, which shows that the axis
  // holds and does not creep on.
  const std::int32_t stopped = Position(3);
  sim.RunMs(500);
  EXPECT_EQ(Position(3), stopped);
  EXPECT_EQ(Doc(3)["position"], stopped);
}

TEST_F(Simulation, ParametersVolatileAndNonVolatile) {
  std::int32_t high = -1, low = -1;
  ASSERT_EQ(PprmPut(1, 0x80A, 0, 20), 0);
  ASSERT_EQ(PprmGet(1, 0x80A, &high, &low), 0);
  EXPECT_EQ(high, 0);
  EXPECT_EQ(low, 20);
  ASSERT_EQ(PrmGet(1, 0x80A, &high, &low), 0);
  EXPECT_EQ(low, 20) << "a non-volatile write is also the working value";

  ASSERT_EQ(PprmPut(1, 0x804, 0, 500000), 0);
  ASSERT_EQ(PprmGet(1, 0x804, &high, &low), 0);
  EXPECT_EQ(low, 500000);

  // This number has had no non-volatile write in this test, so PprmGet must still find the 40 the
  // station started with after the working value has become 80.
  ASSERT_EQ(PrmPut(1, 0x102, 0, 80), 0);
  ASSERT_EQ(PrmGet(1, 0x102, &high, &low), 0);
  EXPECT_EQ(low, 80);
  ASSERT_EQ(PprmGet(1, 0x102, &high, &low), 0);
  EXPECT_EQ(low, 40) << "the stored value is untouched by a volatile write";

}

// What the axis refuses it echoes with a warning and keeps the old value:
// the write fails with -16, AlmGet reads the warning code, the value read
// back is the old one, and the next taken write clears the warning.
TEST_F(Simulation, ARefusedParameterWriteFailsAndKeepsTheOldValue) {
  const struct {
    const char* what;
    // The volatile and the non-volatile calls share their signatures, so one table can pair each
    // write with the read that looks at the same store.
    int (*write)(std::int32_t, std::int32_t, std::int32_t, std::int32_t);
    int (*read)(std::int32_t, std::int32_t, std::int32_t*, std::int32_t*);
    std::int32_t number, value;
    // False for a number the axis does not have: there is no old value to read back and compare.
    bool known;
  } cases[] = {
      {"volatile, out of range", PrmPut, PrmGet, 0x102, 0, true},
      {"non-volatile, out of range", PprmPut, PprmGet, 0x102, 100000, true},
      {"an unknown number", PrmPut, PrmGet, 0x024, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::int32_t high = -1, before = -1, after = -1;
    if (c.known) {
      ASSERT_EQ(c.read(1, c.number, &high, &before), 0);
    }
    EXPECT_EQ(c.write(1, c.number, 0, c.value), MV_ERR_REFUSED);
    std::uint8_t alarm = 0;
    ASSERT_EQ(AlmGet(1, &alarm), 0);
    EXPECT_EQ(alarm, 0x94);
    if (c.known) {
      ASSERT_EQ(c.read(1, c.number, &high, &after), 0);
      EXPECT_EQ(after, before);
    }
    // Also clears the warning between cases, so that the 0x94 seen by the next case is its own.
    ASSERT_EQ(PrmPut(1, 0x80A, 0, 20), 0) << "a taken write";
    ASSERT_EQ(AlmGet(1, &alarm), 0);
    EXPECT_EQ(alarm, 0);
  }
}

// Station -1 addresses all axes at once, and the I/O station at 5 does not make these calls fail.
TEST_F(Simulation, StationServices) {
  EXPECT_EQ(Config(-1), 0);
  EXPECT_EQ(EncdrOn(-1), 0);
  EXPECT_EQ(AbsIni(-1), 0);
  EXPECT_EQ(AlmClr(-1), 0);
  EXPECT_EQ(RdyWait(4), 0);
  EXPECT_EQ(RspWait(4, 0x06), 0);
  EXPECT_EQ(SvOn(-1), 0);
  for (int s = 1; s <= 4; ++s) EXPECT_EQ(Doc(s)["servo_on"], true) << s;
  EXPECT_EQ(SvOff(-1), 0);
  EXPECT_EQ(Bit(2, kServoOnBit), 0);
}

// A command with the same code as the one before must be confirmed by its own
// answer, not by the earlier one still in the response area.
TEST_F(Simulation, RepeatedCommandCodeIsConfirmedByItsOwnAnswer) {
  std::uint8_t text[17];
  // The text is fetched with two commands of the same code. Taking the first answer for the second
  // would give the first half twice.
  ASSERT_EQ(IdGet(1, 2, text), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text)), "KV2401-01001") << "two different halves";

  std::int32_t high = 0, low = 0;
  ASSERT_EQ(PrmPut(1, 0x200, 0, 7), 0);
  ASSERT_EQ(PrmGet(1, 0x200, &high, &low), 0);
  EXPECT_EQ(low, 7);
  // The same trap with parameter reads: the answer for 0x200 is still there, and taking it for
  // this one would give 7.
  ASSERT_EQ(PrmGet(1, 0x100, &high, &low), 0);
  EXPECT_EQ(low, 0) << "0x100 has its default, not the value of 0x200";
}

TEST_F(Simulation, InterpolationReachesTheLastPointOnBothAxes) {
  ASSERT_EQ(SvOn(-1), 0);
  // Empties the point store first, so that the count of 1000 below is exactly what the loop
  // queues.
  ASSERT_EQ(IpdtClr(0, 3), 0);
  // Each entry of bits names one axis, 1 for axis 1 and 2 for axis 2; the mask 3 in the other
  // calls is both together. The last point is 10 * 1000 for the first axis and -5 * 1000 for the
  // second.
  std::int32_t bits[15] = {1, 2}, positions[15] = {};
  for (int i = 1; i <= 1000; ++i) {
    positions[0] = 10 * i;
    positions[1] = -5 * i;
    ASSERT_EQ(IpdtSet(bits, positions), 0) << i;
  }
  std::int32_t count = 0;
  ASSERT_EQ(IpNumGet(&count), 0);
  EXPECT_EQ(count, 1000);
  EXPECT_EQ(Doc(2)["queued"], 1000);

  ASSERT_EQ(IpStrt(0, 3), 0);
  sim.RunMs(1000);
  EXPECT_GT(Position(1), 0);
  EXPECT_LT(Position(1), 10000) << "fed point by point, not at once";
  ASSERT_TRUE(RunUntil([&] { return Position(1) == 10000 && Position(2) == -5000; }, 5000))
      << Position(1) << " " << Position(2);
  ASSERT_EQ(IpNumGet(&count), 0);
  EXPECT_EQ(count, 0) << "a single feed uses its points up";
}

TEST_F(Simulation, RepeatedInterpolationRunsThePathAgain) {
  ASSERT_EQ(SvOn(1), 0);
  // Up to 1000 and back down to 0 in 200 points.
  std::int32_t bits[15] = {1}, positions[15] = {};
  for (int i = 1; i <= 200; ++i) {
    // Point 100 is the peak at 1000, point 101 is 990 and point 200 is 0. The path ends where the
    // axis started, so a repeat joins on without a jump.
    positions[0] = i <= 100 ? 10 * i : 10 * (200 - i);
    ASSERT_EQ(IpdtSet(bits, positions), 0);
  }
  ASSERT_EQ(IpStrtRp(0, 1), 0);
  int peaks = 0;
  // Counts a peak on reaching 800 and arms again only at 200 or below, so lingering near the top
  // is not counted twice. Three peaks need the path to start over twice.
  bool high = false;
  for (int ms = 0; ms < 2000 && peaks < 3; ms += 2) {
    sim.RunMs(2);
    std::int32_t p = Position(1);
    if (!high && p >= 800) {
      high = true;
      ++peaks;
    } else if (high && p <= 200) {
      high = false;
    }
  }
  EXPECT_EQ(peaks, 3) << "the path ran again after its end";
  EXPECT_EQ(Doc(1)["queued"], 200) << "a repeated feed keeps its points";
  ASSERT_EQ(IpStop(0, 1), 0);
  EXPECT_EQ(Doc(1)["feed"], "off");
}

TEST_F(Simulation, SynchronizedStartBeginsBothMotionsInOneCycle) {
  ASSERT_EQ(SvOn(-1), 0);
  ASSERT_EQ(AxNc(1, 100, 100000), 0);  // so that the axes' last starts differ
  ASSERT_TRUE(Stands(1, 100));
  // Kept to show that the deposits below start nothing and that LkStart gives axis 1 a new start.
  const std::uint64_t earlier = Doc(1)["motion_start_cycle"];

  ASSERT_EQ(AxdtStOp(1, 50000, 100000, 0, 0), 0);
  ASSERT_EQ(AxdtStOp(2, -30000, 50000, 1, 0), 0);
  sim.RunMs(50);
  EXPECT_EQ(Position(1), 100) << "a deposit does not move the axis";
  EXPECT_EQ(Doc(1)["motion_start_cycle"], earlier);

  ASSERT_EQ(LkStart(0, 3), 0);
  sim.RunMs(10);
  const std::uint64_t start1 = Doc(1)["motion_start_cycle"], start2 = Doc(2)["motion_start_cycle"];
  // Without this check, equal start cycles could also mean that neither axis had begun a new
  // motion.
  EXPECT_GT(start1, earlier);
  EXPECT_EQ(start1, start2);
  EXPECT_TRUE(Stands(1, 50000));
  EXPECT_TRUE(Stands(2, -30000));

  ASSERT_EQ(AxdtSt(3, 1000, 1000), 0);
  // The mask has one bit per axis, so 4 is axis 3, the one with the deposit just made.
  ASSERT_EQ(AxdtClr(0, 4), 0);
  EXPECT_EQ(LkStart(0, 4), kvbus::kStatusNothingDeposited) << "the cleared deposit is gone";
}

TEST_F(Simulation, DigitalIoThroughAnIoStation) {
  ASSERT_EQ(D16out(5, 1, 0x1234, 0, 0), 0);
  ASSERT_EQ(D8out_0(5, 1, 0xAB, 0, 0), 0);
  // Two hex digits per byte: the word 0x1234 is stored low byte first as 34 12, and the byte
  // written with D8out_0 as number 1 lands in byte 15, at digits 30 and 31.
  const std::string outputs = Doc(5)["outputs"];
  EXPECT_EQ(outputs.substr(0, 4), "3412");
  EXPECT_EQ(outputs.substr(30, 2), "ab");

  ASSERT_TRUE(sim.board->SetInput(5, 0, 0x34));
  ASSERT_TRUE(sim.board->SetInput(5, 1, 0x12));
  std::int16_t word = 0;
  ASSERT_EQ(D16in(5, 1, 0, 0, &word), 0);
  EXPECT_EQ(word, 0x1234);
  // Reads the same two input bytes as D16in but takes the first as the high byte, hence 0x3412.
  ASSERT_EQ(D16in_0(5, 1, 0, 0, &word), 0);
  EXPECT_EQ(word, 0x3412);

  // Station 0 stands for the board itself. SetInput counts bytes from 0 and D8in from 1, so index
  // 2 is read as byte 3, and inverting 0xA5 gives 0x5A.
  ASSERT_TRUE(sim.board->SetInput(0, 2, 0xA5));
  std::uint8_t byte = 0;
  ASSERT_EQ(D8in(0, 3, 0, 1, &byte), 0);
  EXPECT_EQ(byte, 0x5A) << "the board's own inputs, inverted";
  EXPECT_EQ(D16in(1, 1, 0, 0, &word), -2) << "a servo axis has no I/O data";
}

}  // namespace

namespace {

// The axes move in reference units per second whatever the communication cycle.
TEST(SimulationCycle, SpeedDoesNotDependOnTheCycle) {
  std::int32_t reached[2] = {};
  const std::int32_t cycles[2] = {5, 20};
  for (int i = 0; i < 2; ++i) {
    // Each pass needs a library without state from the one before, and its own driver, which is
    // withdrawn at the end of the pass before it goes out of scope.
    ResetLibrary();
    SimDriver sim;
    UseDriver(&sim);
    std::array<std::int32_t, 15> codes{kServoCode};
    InitDll(1);
    ASSERT_EQ(BdOpen(1, cycles[i], 0, codes.data()), 0);
    ASSERT_EQ(McodePut(1, 3, 8), 0);
    ASSERT_EQ(SvOn(1), 0);
    ASSERT_EQ(AxFeed(1, 10000), 0);
    sim.RunMs(1000);
    ASSERT_EQ(MonGet(1, 3, &reached[i]), 0);
    std::int32_t speed = 0;
    ASSERT_EQ(MonGet(1, 8, &speed), 0);
    EXPECT_EQ(speed, 10000) << "cycle " << cycles[i];
    EXPECT_EQ(BdClose(1), 0);
    UseDriver(nullptr);
  }
  // Rules out two axes that both stood still, which the comparison below would accept.
  EXPECT_GT(reached[1], 5000);
  // 200 units are 20 ms of travel at this speed, room for start-up differences between the cycles
  // but far less than a speed that scaled with the cycle would cause.
  EXPECT_NEAR(reached[0], reached[1], 200) << "0.5 ms and 2 ms cycles";
}

}  // namespace
