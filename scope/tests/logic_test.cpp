// The scope's logic: stream lines, the ring, trigger, cursors, CSV out and
// in, and the live source against an in-process simulator.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <fstream>
#include <sstream>
#include <thread>

#include "board/recording_format.h"
#include "serve/control_client.h"
#include "serve/server.h"
#include "source.h"
#include "run_until.h"
#include "traces.h"

namespace kvbus::scope {
namespace {

// A file that cannot be opened gives an empty string, which the checks on header, row count or
// import then report.
std::string Fixture() {
  std::ifstream in(SCOPE_DATA "/positioning_alarm.csv");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each line has one outcome: a sample, a count of dropped samples, a bad line, or nothing at all,
// as for the header and an empty line.
TEST(LineParserTest, RowsHeaderDropsAndBadLines) {
  struct Case {
    const char* line;
    int samples;
    std::uint64_t dropped;
    int bad;
  };
  // The bad rows each break one rule: 14 fields where 13 or 15 are taken, station 16, a status
  // without 0x, an unknown kind, a cycle that is no number, and a position with a fraction.
  for (const Case& c : {
           Case{"cycle,time_us,station,kind,command,position,reference,speed,status,alarm,servo_on,inputs,outputs,"
                "following_error,reference_speed",
                0, 0, 0},
           Case{"830,1660000,1,servo,POSING,37038,37970,37300,0x001c,0,1,,,933,39800", 1, 0, 0},
           Case{"3,6000,5,io,,,,,0x0000,0,,12000000000000000000000000000000,abcd0000000000000000000000000000,,", 1,
                0, 0},
           Case{"3,6000,1,servo,NOP,0,0,0,0x0994,81,0,,", 1, 0, 0},  // before the last two columns
           Case{"#dropped,1234", 0, 1234, 0},
           Case{"", 0, 0, 0},
           Case{"3,6000,1,servo,NOP,0,0,0,0x0994,81,0,,,0", 0, 0, 1},
           Case{"3,6000,16,servo,NOP,0,0,0,0x0994,81,0,,,0,0", 0, 0, 1},
           Case{"3,6000,1,servo,NOP,0,0,0,994,81,0,,,0,0", 0, 0, 1},
           Case{"3,6000,1,motor,NOP,0,0,0,0x0994,81,0,,,0,0", 0, 0, 1},
           Case{"x,6000,1,servo,NOP,0,0,0,0x0994,81,0,,,0,0", 0, 0, 1},
           Case{"3,6000,1,servo,NOP,1.5,0,0,0x0994,81,0,,,0,0", 0, 0, 1},
       }) {
    // The counts add up over a parser's life, so each case needs a new one.
    LineParser parser;
    std::vector<Sample> out;
    parser.Feed(std::string(c.line) + "\n", out);
    EXPECT_EQ(static_cast<int>(out.size()), c.samples) << c.line;
    EXPECT_EQ(parser.Dropped(), c.dropped) << c.line;
    EXPECT_EQ(static_cast<int>(parser.BadLines()), c.bad) << c.line;
  }
}

// The stream cuts lines anywhere; the samples do not depend on where.
TEST(LineParserTest, PiecesGiveTheSameSamplesAsTheWhole) {
  const std::string text = Fixture();
  LineParser whole;
  std::vector<Sample> expected;
  whole.Feed(text, expected);
  // Without this check an unreadable recording would pass, since empty results equal each other.
  ASSERT_GT(expected.size(), 900u);
  EXPECT_EQ(whole.BadLines(), 0u);
  // Single bytes cut each line at every place, while 4096 brings many rows in one call, so both
  // the kept remainder of a line and several line ends at once are covered.
  for (const std::size_t piece : {1u, 7u, 100u, 4096u}) {
    LineParser parser;
    std::vector<Sample> got;
    for (std::size_t at = 0; at < text.size(); at += piece) parser.Feed(std::string_view(text).substr(at, piece), got);
    EXPECT_EQ(got, expected) << "pieces of " << piece;
  }
}

// Every row the simulator wrote comes out as it went in.
TEST(SampleTest, RowsOfTheSimulatorFormatBackUnchanged) {
  std::istringstream lines(Fixture());
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, recording::kHeader);
  int rows = 0;
  while (std::getline(lines, line)) {
    Sample s;
    ASSERT_TRUE(ParseRow(line, s)) << line;
    std::string back;
    FormatRow(s, back);
    EXPECT_EQ(back, line + "\n");
    ++rows;
  }
  EXPECT_GT(rows, 900);
}

TEST(ChannelTest, ListsOfNames) {
  struct Case {
    const char* text;
    bool ok;
    unsigned bits;
  };
  // Each name sets one bit: 0x09 is bits 0 and 3, 0x14 is bits 2 and 4. A trailing comma leaves an
  // empty name, which fails the whole list.
  for (const Case& c : {Case{"feedback", true, 1u << 1}, Case{"reference,speed", true, 0x09},
                        Case{"following_error,reference_speed", true, 0x14}, Case{"", false, 0},
                        Case{"feedback,", false, 0}, Case{"torque", false, 0}}) {
    unsigned bits = 0;
    EXPECT_EQ(ParseChannelList(c.text, bits), c.ok) << c.text;
    // On failure the bits are left unchecked; callers should read them only after true.
    if (c.ok) {
      EXPECT_EQ(bits, c.bits) << c.text;
    }
  }
}

// Per bucket its lowest and highest point in time order, once the next
// bucket starts, or its last alone where the trace runs on through it;
// width 0 passes everything.
TEST(ThinnerTest, KeepsTheExtremesOfEachColumn) {
  using Points = std::vector<std::pair<double, double>>;
  struct Case {
    double width;
    Points in, out;
  };
  for (const Case& c :
       {Case{0, {{0, 1}, {0.1, 2}}, {{0, 1}, {0.1, 2}}},
        // A flat bucket after a lower point: the line to its last point.
        Case{1, {{0, 5}, {0.2, 9}, {0.4, 1}, {0.6, 4}, {1.1, 3}, {1.5, 3}, {2.0, 0}}, {{0.2, 9}, {0.4, 1}, {1.5, 3}}},
        // Rising in a bucket, but from below the point before: both extremes.
        Case{1, {{0, 5}, {0.5, 1}, {0.7, 8}, {3.2, 2}, {3.9, 7}, {4, 0}}, {{0.5, 1}, {0.7, 8}, {3.2, 2}, {3.9, 7}}},
        // Running on: the last point of each bucket; a peak inside one: both extremes.
        Case{1, {{0, 0}, {0.5, 1}, {1.2, 2}, {1.7, 3}, {2.3, 4}, {2.8, 5}, {3.5, 9}}, {{0, 0}, {0.5, 1}, {1.7, 3}, {2.8, 5}}},
        Case{1, {{0, 0}, {0.5, 1}, {1.2, 2}, {1.5, 6}, {1.8, 3}, {2.1, 2}, {2.6, 1}, {3.0, 5}}, {{0, 0}, {0.5, 1}, {1.2, 2}, {1.5, 6}, {2.6, 1}}},
        Case{0.5, {{0.1, 3}}, {}}}) {
    MinMaxThinner thinner(c.width);
    Points out;
    for (const auto& [t, v] : c.in) thinner.Add(t, v, [&](double pt, double pv) { out.emplace_back(pt, pv); });
    EXPECT_EQ(out, c.out) << "width " << c.width << ", " << c.in.size() << " points";
  }
}

TEST(RingTest, KeepsTheNewestAndNumbersEveryItem) {
  Ring<int> ring(3);
  // Items 0, 1, 2, ... pushed: it holds `size` of them from `oldest` on.
  const auto holds = [&](std::size_t size, int oldest) {
    ASSERT_EQ(ring.Size(), size);
    for (std::size_t i = 0; i < size; ++i) {
      EXPECT_EQ(ring[i], oldest + static_cast<int>(i));
      EXPECT_EQ(ring.Sequence(i), static_cast<std::uint64_t>(oldest) + i);
    }
    EXPECT_EQ(ring.Back(), oldest + static_cast<int>(size) - 1);
  };
  for (int i = 0; i < 5; ++i) ring.Push(i);
  EXPECT_EQ(ring.Pushed(), 5u);
  holds(3, 2);
  // More room keeps the order and the numbering; then it fills and rolls again.
  ring.Grow(5);
  for (int i = 5; i < 8; ++i) ring.Push(i);
  EXPECT_EQ(ring.Capacity(), 5u);
  holds(5, 3);
  ring.Clear();
  EXPECT_EQ(ring.Size(), 0u);
  ring.Push(9);
  EXPECT_EQ(ring[0], 9);
  EXPECT_EQ(ring.Sequence(0), 0u);
}

Sample At(int station, std::uint64_t us) {
  Sample s;
  s.station = station;
  s.timeUs = us;
  s.cycle = us / 1000;
  s.position = static_cast<std::int64_t>(us);
  return s;
}

// A station keeps its newest span whatever the rate: the ring grows where
// the samples come faster than it was made for, and lets the oldest go
// once they lie beyond the span.
TEST(TraceStoreTest, KeepsTheSpanAtAnyRate) {
  TraceStore store(SamplesFor(0.010, 2000, 1), 0.010);  // 10 ms at 2 ms: 6 samples
  EXPECT_EQ(store.Of(1).Capacity(), 6u);
  struct Phase {
    std::uint64_t stepUs, untilUs;
  };
  std::uint64_t t = 0;
  for (const Phase& p : {Phase{2000, 100000}, Phase{500, 200000}, Phase{2000, 300000}}) {
    for (; t <= p.untilUs; t += p.stepUs) store.Add(At(1, t));
    const Ring<Sample>& ring = store.Of(1);
    EXPECT_EQ(ring.Back().timeUs, t - p.stepUs);
    EXPECT_LE(ring[0].timeUs + 10000, ring.Back().timeUs) << "the span is kept at every " << p.stepUs << " us";
    EXPECT_LE(ring.Capacity(), 2 * (10000 / 500 + 1)) << "no more room than the fastest rate needs";
  }
  EXPECT_EQ(store.Of(2).Size(), 0u);
  EXPECT_EQ(SamplesFor(40, 2000, 1), 20001u);
  EXPECT_EQ(SamplesFor(40, 500, 1), 80001u);
  EXPECT_EQ(SamplesFor(40, 2000, 10), 2001u);
}

// Held, the store keeps exactly what it had, however much comes meanwhile;
// released, what came joins it as if it had never been held.
TEST(TraceStoreTest, HeldKeepsWhatItHasAndWhatComesWaits) {
  TraceStore held(SamplesFor(0.010, 1000, 1), 0.010), never(SamplesFor(0.010, 1000, 1), 0.010);
  std::uint64_t t = 0;
  for (; t < 20000; t += 1000) {
    held.Add(At(1, t));
    never.Add(At(1, t));
  }
  const std::string before = ExportCsv(held, 0xFFFE, 0, 1);
  held.Hold();
  EXPECT_TRUE(held.Held());
  for (; t < 100000; t += 1000) {  // eight spans
    held.Add(At(1, t));
    held.Add(At(3, t));
    never.Add(At(1, t));
    never.Add(At(3, t));
  }
  EXPECT_EQ(ExportCsv(held, 0xFFFE, 0, 1), before);
  EXPECT_EQ(held.Stations(), std::vector<int>{1});
  EXPECT_EQ(*held.Last(), 0.019);
  EXPECT_EQ(held.Waiting(), 2 * never.Of(1).Size());
  held.Release();
  EXPECT_FALSE(held.Held());
  EXPECT_EQ(held.Waiting(), 0u);
  EXPECT_EQ(ExportCsv(held, 0xFFFE, 0, 1), ExportCsv(never, 0xFFFE, 0, 1));
  held.Hold();
  held.Clear();
  EXPECT_FALSE(held.Held());
  EXPECT_TRUE(held.Stations().empty());
}

// Station 1: feedback 0, 100, 300, 300, 100 at 0..4 ms; commands and an alarm arrive.
TraceStore Ramp() {
  TraceStore store(16);
  const std::int64_t feedback[] = {0, 100, 300, 300, 100};
  // POSING comes in twice, at 1 ms and at 4 ms, with HOLD between, so a search can go on from the
  // first arrival to the second. The alarm stays up for two samples and must still count once.
  const char* commands[] = {"NOP", "POSING", "POSING", "HOLD", "POSING"};
  const int alarms[] = {0, 0, 0x51, 0x51, 0};
  for (int i = 0; i < 5; ++i) {
    Sample s;
    s.cycle = static_cast<std::uint64_t>(i);
    s.timeUs = static_cast<std::uint64_t>(i) * 1000;
    s.station = 1;
    s.position = feedback[i];
    s.speed = 1000 * i;
    s.command = commands[i];
    s.alarm = alarms[i];
    store.Add(s);
  }
  return store;
}

TEST(CursorTest, ValuesBetweenSamplesAndTheirDifferences) {
  const TraceStore store = Ramp();
  const Ring<Sample>& ring = store.Of(1);
  struct Case {
    double t;
    std::optional<double> value;
  };
  for (const Case& c : {Case{0, 0.0}, Case{0.0005, 50.0}, Case{0.0015, 200.0}, Case{0.003, 300.0},
                        Case{0.0035, 200.0}, Case{-0.001, std::nullopt}, Case{0.0041, std::nullopt}}) {
    const std::optional<double> v = ValueAt(ring, Channel::kFeedback, c.t);
    EXPECT_EQ(v.has_value(), c.value.has_value()) << c.t;
    if (v && c.value) {
      EXPECT_DOUBLE_EQ(*v, *c.value) << c.t;
    }
  }
  EXPECT_FALSE(ValueAt(store.Of(2), Channel::kFeedback, 0).has_value()) << "a station without samples";
}

// The readout has the data's resolution: times in whole microseconds, values
// in whole units, however the cursor fell between two samples.
TEST(CursorTest, ReadoutInMicrosecondsAndWholeUnits) {
  const TraceStore store = Ramp();
  struct Case {
    Channel channel;
    double t1, t2;
    std::int64_t t1Us, dtUs;
    std::optional<std::int64_t> v1, dv;
  };
  for (const Case& c : {Case{Channel::kSpeed, 0.0005, 0.0025, 500, 2000, 500, 2000},
                        // 100 + 0.4335 * 200 = 186.7 at 1.4335 ms, read at 1.434 ms (186.8)
                        Case{Channel::kFeedback, 0.0014335, 0.003, 1434, 1566, 187, 113},
                        Case{Channel::kFeedback, 0.00099999999, 0.0020000004, 1000, 1000, 100, 200},
                        Case{Channel::kSpeed, 0.001, 0.01, 1000, 9000, 1000, std::nullopt}}) {
    const Readout r = CursorReadout(store.Of(1), c.channel, c.t1, c.t2);
    EXPECT_EQ(r.t1Us, c.t1Us) << c.t1;
    EXPECT_EQ(r.dtUs, c.dtUs) << c.t1;
    EXPECT_EQ(r.v1, c.v1) << c.t1;
    EXPECT_EQ(r.dv, c.dv) << c.t1;
  }
  struct Text {
    std::int64_t us;
    const char* seconds;
  };
  for (const Text& t : {Text{0, "0"}, Text{2000000, "2"}, Text{1262000, "1.262"}, Text{-500000, "-0.5"},
                        Text{1, "0.000001"}, Text{123456789, "123.456789"}})
    EXPECT_EQ(Seconds(t.us), t.seconds);
}

// A command is new where its name changes or command ready falls: a second
// POSING after a POSING, and not a fed axis taking one frame after another.
TEST(TriggerTest, ANewCommandIsANewNameOrCommandReadyFalling) {
  const auto row = [](const char* command, bool ready, bool io = false) {
    Sample s;
    s.command = command;
    s.status = static_cast<std::uint16_t>(ready ? 0x0994 : 0x0990);
    s.io = io;
    return s;
  };
  struct Case {
    Sample before, row;
    bool taken;
  };
  for (const Case& c : {Case{row("NOP", true), row("POSING", false), true},
                        Case{row("POSING", true), row("POSING", false), true},
                        Case{row("POSING", true), row("HOLD", true), true},
                        Case{row("INTERPOLATE", false), row("INTERPOLATE", false), false},
                        Case{row("POSING", false), row("POSING", true), false},
                        Case{row("POSING", true), row("POSING", true), false},
                        Case{row("", true, true), row("", false, true), false}})
    EXPECT_EQ(NewCommand(c.before, c.row), c.taken) << c.before.command << " -> " << c.row.command;
}

TEST(TriggerTest, LevelsCommandsAndAlarms) {
  const TraceStore store = Ramp();
  // Station 2 at 1 ms steps: POSING taken at 1 and again at 4 ms (command
  // ready falls again), HOLD at 7 ms.
  TraceStore again(16);
  const char* commands[] = {"NOP", "POSING", "POSING", "POSING", "POSING", "POSING", "POSING", "HOLD"};
  const bool ready[] = {true, false, true, true, false, false, true, false};
  for (int i = 0; i < 8; ++i) {
    Sample s = At(2, static_cast<std::uint64_t>(i) * 1000);
    s.command = commands[i];
    s.status = static_cast<std::uint16_t>(ready[i] ? 0x0994 : 0x0990);
    again.Add(s);
  }
  struct Case {
    const TraceStore& store;
    Trigger trigger;
    double after;
    std::optional<double> at;
  };
  const auto level = [](double value, bool rising) {
    Trigger t;
    t.level = value;
    t.rising = rising;
    return t;
  };
  const auto command = [](const char* name, int station) {
    Trigger t;
    t.kind = Trigger::Kind::kCommand;
    t.command = name;
    t.station = station;
    return t;
  };
  Trigger alarm;
  alarm.kind = Trigger::Kind::kAlarm;
  Trigger other = level(50, true);
  other.station = 2;
  for (const Case& c : {Case{store, level(50, true), -1, 0.0005}, Case{store, level(200, true), -1, 0.0015},
                        Case{store, level(200, true), 0.0015, std::nullopt}, Case{store, level(200, false), -1, 0.0035},
                        Case{store, level(300, true), -1, 0.002}, Case{store, level(400, true), -1, std::nullopt},
                        Case{store, command("POSING", 1), -1, 0.001}, Case{store, command("POSING", 1), 0.001, 0.004},
                        Case{again, command("POSING", 2), -1, 0.001}, Case{again, command("POSING", 2), 0.001, 0.004},
                        Case{again, command("POSING", 2), 0.004, std::nullopt},
                        Case{again, command("HOLD", 2), -1, 0.007}, Case{store, alarm, -1, 0.002},
                        Case{store, alarm, 0.002, std::nullopt}, Case{store, other, -1, std::nullopt}}) {
    const std::optional<double> at = FindTrigger(c.trigger, c.store, c.after);
    EXPECT_EQ(at.has_value(), c.at.has_value()) << "station " << c.trigger.station << " after " << c.after;
    if (at && c.at) {
      EXPECT_NEAR(*at, *c.at, 1e-12) << "station " << c.trigger.station << " after " << c.after;
    }
  }
}

// Armed live, the trigger waits for an event after the newest sample at
// arming, centres the view on it and holds once the window around it is
// full; stopped, each search goes on after the last event found.
TEST(ArmingTest, WaitsCentresHoldsAndGoesOn) {
  TraceStore store(1000, 1);
  std::uint64_t t = 0;
  const auto until = [&](std::uint64_t us) {
    for (; t <= us; t += 1000) {
      Sample s = At(1, t);
      s.alarm = (t >= 3000 && t < 5000) || (t >= 20000 && t < 22000) ? 0x51 : 0;  // raised at 3 and 20 ms
      store.Add(s);
    }
  };
  Arming arming;
  Trigger alarm;
  alarm.kind = Trigger::Kind::kAlarm;
  arming.Set(alarm);
  const auto view = [&](double lower, double upper, bool hold) {
    const Arming::View v = arming.Follow(store, 0.010);
    EXPECT_NEAR(v.lower, lower, 1e-12) << t;
    EXPECT_NEAR(v.upper, upper, 1e-12) << t;
    EXPECT_EQ(v.hold, hold) << t;
  };
  until(6000);
  view(-0.004, 0.006, false);  // not armed: rolling with the newest
  arming.Arm(store.Last());    // the alarm at 3 ms lies before: not an event now
  EXPECT_TRUE(arming.Armed());
  until(15000);
  view(0.005, 0.015, false);
  EXPECT_FALSE(arming.At());
  until(21000);
  view(0.015, 0.025, false);  // around the alarm at 20 ms, filling
  EXPECT_EQ(arming.At(), 0.020);
  until(24000);
  view(0.015, 0.025, false);
  until(26000);
  view(0.015, 0.025, true);  // full: hold
  EXPECT_FALSE(arming.Armed());

  // Stopped: no alarm after the one at 20 ms; from the start the one at 3 ms.
  Arming::Found found = arming.FindNext(store, 0);
  EXPECT_FALSE(found.at);
  EXPECT_EQ(found.after, 0.020);
  EXPECT_EQ(arming.At(), 0.020) << "the event shown stays";
  arming.Reset();
  found = arming.FindNext(store, 0);
  EXPECT_EQ(found.at, 0.003);
  found = arming.FindNext(store, 0);
  EXPECT_EQ(found.at, 0.020);
  EXPECT_EQ(found.after, 0.003);
  arming.Resume();  // running again: rolling with the newest
  view(0.016, 0.026, false);
  EXPECT_FALSE(arming.At());

  Arming unset;  // without a trigger nothing is found
  unset.Arm(std::nullopt);
  EXPECT_FALSE(unset.FindNext(store, 0).at);
  EXPECT_FALSE(unset.Follow(store, 0.01).hold);
}

TEST(CsvTest, ExportOfAnImportIsTheRecordingAndWindowsCutIt) {
  const std::string text = Fixture();
  TraceStore store(1000);
  std::string error;
  ASSERT_TRUE(ImportCsv(text, store, error)) << error;
  EXPECT_EQ(store.Stations(), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(ExportCsv(store, 0xFFFE, *store.First(), *store.Last()), text);

  // Stations 1 and 5 from 1 s to 2 s: exactly those rows of the recording.
  std::istringstream lines(text);
  std::string line, expected;
  std::getline(lines, line);
  expected = line + "\n";
  while (std::getline(lines, line)) {
    Sample s;
    ASSERT_TRUE(ParseRow(line, s));
    if ((s.station == 1 || s.station == 5) && s.Seconds() >= 1 && s.Seconds() <= 2) expected += line + "\n";
  }
  const std::string part = ExportCsv(store, (1u << 1) | (1u << 5), 1, 2);
  EXPECT_EQ(part, expected);
  TraceStore again(1000);
  ASSERT_TRUE(ImportCsv(part, again, error)) << error;
  EXPECT_EQ(ExportCsv(again, 0xFFFE, 0, 1e9), part);

  // A recording of a simulator from before following_error and
  // reference_speed: read with zeros there, written back with them.
  const std::string older =
      "cycle,time_us,station,kind,command,position,reference,speed,status,alarm,servo_on,inputs,outputs\n"
      "3,6000,1,servo,NOP,5,7,9,0x0994,81,1,,\n";
  ASSERT_TRUE(ImportCsv(older, again, error)) << error;
  EXPECT_EQ(ExportCsv(again, 0xFFFE, 0, 1), std::string(recording::kHeaderLine) + "3,6000,1,servo,NOP,5,7,9,0x0994,81,1,,,0,0\n");
  ASSERT_TRUE(ImportCsv(part, again, error)) << error;

  for (const char* bad : {"", "hello\n", "cycle,time_us,station,kind\n1,2,3\n"}) {
    EXPECT_FALSE(ImportCsv(bad, again, error)) << bad;
    EXPECT_FALSE(error.empty());
  }
  EXPECT_EQ(again.Stations(), (std::vector<int>{1, 5})) << "a failed import leaves the store alone";
}

// The source against the simulator's server in this process, on a virtual
// clock that only the test moves.
TEST(SourceTest, SamplesOfARunningSimulator) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kvbus-scope-XXXXXX").native();
  ASSERT_TRUE(mkdtemp(pattern.data()));
  const std::filesystem::path dir = pattern;
  VirtualClock clock(1'000'000);
  BoardOptions options;
  options.stateDir = dir / "state";
  Board board(clock, options);
  auto server = std::make_unique<Server>(board, ServerOptions{.deviceDir = dir / "dev"});
  server->Open();
  std::thread serving([&] { server->Run(); });
  struct Stop {
    std::unique_ptr<Server>& server;
    std::thread& serving;
    ~Stop() {
      if (!server) return;
      server->Stop();
      serving.join();
    }
  } stop{server, serving};

  std::vector<Sample> got;
  bool ended = false;
  StreamSource source([&](std::vector<Sample>& s) { got.insert(got.end(), s.begin(), s.end()); },
                      [&] { ended = true; });
  WatchRequest request;
  request.deviceDir = (dir / "dev").native();
  request.stations = "9";
  std::string error;
  EXPECT_FALSE(source.Start(request, error));
  EXPECT_NE(error.find("station 9"), std::string::npos) << error;
  request.stations = "2,5";
  request.every = 5;
  ASSERT_TRUE(source.Start(request, error)) << error;
  EXPECT_EQ(WatchLine(request), "watch --every 5 --stations 2,5");
  EXPECT_EQ(source.CycleUs(), 2000u);
  ASSERT_TRUE(ControlRequest(ControlSocket(request), "advance 100ms").ok);  // 50 cycles

  RunUntil([&] { return !got.empty() && got.back().cycle >= 50; });
  ASSERT_EQ(got.size(), 2u * 11);  // cycles 0, 5, ..., 50
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].cycle, 5 * (i / 2));
    EXPECT_EQ(got[i].station, i % 2 ? 5 : 2);
    EXPECT_EQ(got[i].io, i % 2 == 1);
  }
  EXPECT_EQ(source.Dropped(), 0u);
  EXPECT_FALSE(ended);

  server->Stop();
  serving.join();
  server.reset();  // which closes the streams
  RunUntil([&] { return ended; });
  EXPECT_TRUE(ended) << "the simulator's end ends the stream";
  EXPECT_FALSE(source.Running());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kvbus::scope

int main(int argc, char** argv) {
  // The source's socket notifier and RunUntil need an application object, so it has to exist
  // before the first test and outlive the last.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
