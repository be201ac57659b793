// The scope's logic: stream lines, the ring, trigger, cursors, CSV out and
// in, and the live source against an in-process simulator.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <fstream>
#include <sstream>
#include <thread>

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
  EXPECT_EQ(line, kHeader);
  int rows = 0;
  while (std::getline(lines, line)) {
    Sample s;
    ASSERT_TRUE(ParseRow(line, s)) << line;
    std::string back;
    FormatRow(s, back);
    // ParseRow takes the line without its newline and FormatRow appends one, hence the added
    // newline.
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
// bucket starts; width 0 passes everything.
TEST(ThinnerTest, KeepsTheExtremesOfEachColumn) {
  using Points = std::vector<std::pair<double, double>>;
  struct Case {
    double width;
    Points in, out;
  };
  // In the second case bucket 0 has its high at 0.2 before its low at 0.4, so they come out in
  // that order. Bucket 1 holds two equal values and gives only the first, as low and high are the
  // same point. The point at 2.0 opens a bucket that nothing closes, so it stays inside, as does
  // the lone point of the last case.
  for (const Case& c :
       {Case{0, {{0, 1}, {0.1, 2}}, {{0, 1}, {0.1, 2}}},
        Case{1, {{0, 5}, {0.2, 9}, {0.4, 1}, {0.6, 4}, {1.1, 3}, {1.5, 3}, {2.0, 0}}, {{0.2, 9}, {0.4, 1}, {1.1, 3}}},
        Case{1, {{0, 5}, {0.5, 1}, {0.7, 8}, {3.2, 2}, {3.9, 7}, {4, 0}}, {{0.5, 1}, {0.7, 8}, {3.2, 2}, {3.9, 7}}},
        Case{0.5, {{0.1, 3}}, {}}}) {
    MinMaxThinner thinner(c.width);
    Points out;
    for (const auto& [t, v] : c.in) thinner.Add(t, v, [&](double pt, double pv) { out.emplace_back(pt, pv); });
    EXPECT_EQ(out, c.out) << "width " << c.width << ", " << c.in.size() << " points";
  }
}

TEST(RingTest, KeepsTheNewestAndNumbersEveryItem) {
  Ring<int> ring(3);
  // Five pushes into three places leave 2, 3 and 4. Each value equals its sequence number, which
  // is why both checks below expect i + 2.
  for (int i = 0; i < 5; ++i) ring.Push(i);
  ASSERT_EQ(ring.Size(), 3u);
  EXPECT_EQ(ring.Pushed(), 5u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ring[i], static_cast<int>(i) + 2);
    EXPECT_EQ(ring.Sequence(i), i + 2);
  }
  EXPECT_EQ(ring.Back(), 4);
  // Clearing also restarts the numbering, so the next item is number 0 again and not 5.
  ring.Clear();
  EXPECT_EQ(ring.Size(), 0u);
  ring.Push(9);
  EXPECT_EQ(ring[0], 9);
  EXPECT_EQ(ring.Sequence(0), 0u);
}

// Station 1: feedback 0, 100, 300, 300, 100 at 0..4 ms; a command and an alarm arrive.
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
  // 0.5 ms lies halfway from 0 to 100 and gives 50; 3.5 ms lies halfway down from 300 to 100 and
  // gives 200. Times before the first or after the last sample have no value, since nothing is
  // extrapolated.
  for (const Case& c : {Case{0, 0.0}, Case{0.0005, 50.0}, Case{0.0015, 200.0}, Case{0.003, 300.0},
                        Case{0.0035, 200.0}, Case{-0.001, std::nullopt}, Case{0.0041, std::nullopt}}) {
    const std::optional<double> v = ValueAt(ring, Channel::kFeedback, c.t);
    EXPECT_EQ(v.has_value(), c.value.has_value()) << c.t;
    if (v && c.value) {
      EXPECT_DOUBLE_EQ(*v, *c.value) << c.t;
    }
  }
  // Speed grows by 1000 per ms, so the cursors read 500 and 2500 and differ by 2000.
  const Readout r = CursorReadout(ring, Channel::kSpeed, 0.0005, 0.0025);
  EXPECT_DOUBLE_EQ(r.dt, 0.002);
  ASSERT_TRUE(r.dv);
  EXPECT_DOUBLE_EQ(*r.v1, 500);
  EXPECT_DOUBLE_EQ(*r.dv, 2000);
  EXPECT_FALSE(CursorReadout(ring, Channel::kSpeed, 0.001, 0.01).dv) << "a cursor beyond the samples";
  EXPECT_FALSE(ValueAt(store.Of(2), Channel::kFeedback, 0).has_value()) << "a station without samples";
}

TEST(TriggerTest, LevelsCommandsAndAlarms) {
  const TraceStore store = Ramp();
  struct Case {
    Trigger trigger;
    double after;
    std::optional<double> at;
  };
  // Kind, station and channel keep their defaults, so these triggers watch the feedback of station
  // 1.
  const auto level = [](double value, bool rising) {
    Trigger t;
    t.level = value;
    t.rising = rising;
    return t;
  };
  Trigger posing;
  posing.kind = Trigger::Kind::kCommand;
  posing.command = "POSING";
  Trigger alarm;
  alarm.kind = Trigger::Kind::kAlarm;
  Trigger other = level(50, true);
  other.station = 2;
  // Level 200 is crossed at 1.5 ms, halfway from 100 to 300; searching on from exactly that time
  // finds nothing, because an event must be later than `after`. Level 300 is met by the sample at
  // 2 ms itself, so the time is not moved. Station 2 has no samples and so no event.
  for (const Case& c : {Case{level(50, true), -1, 0.0005}, Case{level(200, true), -1, 0.0015},
                        Case{level(200, true), 0.0015, std::nullopt}, Case{level(200, false), -1, 0.0035},
                        Case{level(300, true), -1, 0.002}, Case{level(400, true), -1, std::nullopt},
                        Case{posing, -1, 0.001}, Case{posing, 0.001, 0.004}, Case{alarm, -1, 0.002},
                        Case{alarm, 0.002, std::nullopt}, Case{other, -1, std::nullopt}}) {
    const std::optional<double> at = FindTrigger(c.trigger, store, c.after);
    EXPECT_EQ(at.has_value(), c.at.has_value()) << "after " << c.after;
    if (at && c.at) {
      // A crossing time is interpolated, so it is compared with a tolerance.
      EXPECT_NEAR(*at, *c.at, 1e-12) << "after " << c.after;
    }
  }
}

TEST(CsvTest, ExportOfAnImportIsTheRecordingAndWindowsCutIt) {
  const std::string text = Fixture();
  // The capacity must hold every row of a station: the oldest rows would otherwise fall out of the
  // ring and the export could not equal the recording.
  TraceStore store(1000);
  std::string error;
  ASSERT_TRUE(ImportCsv(text, store, error)) << error;
  EXPECT_EQ(store.Stations(), (std::vector<int>{1, 2, 3, 4, 5}));
  // 0xFFFE sets bits 1 to 15, every station the store can hold. Both ends of the time span are
  // inclusive, so the first and last rows are part of the export.
  EXPECT_EQ(ExportCsv(store, 0xFFFE, *store.First(), *store.Last()), text);

  // Stations 1 and 5 from 1 s to 2 s: exactly those rows of the recording.
  std::istringstream lines(text);
  std::string line, expected;
  std::getline(lines, line);
  expected = line + "\n";
  while (std::getline(lines, line)) {
    Sample s;
    ASSERT_TRUE(ParseRow(line, s));
    // The same inclusive limits as in the export, or a row at exactly 1 s or 2 s would make the
    // texts differ.
    if ((s.station == 1 || s.station == 5) && s.Seconds() >= 1 && s.Seconds() <= 2) expected += line + "\n";
  }
  const std::string part = ExportCsv(store, (1u << 1) | (1u << 5), 1, 2);
  EXPECT_EQ(part, expected);
  TraceStore again(1000);
  ASSERT_TRUE(ImportCsv(part, again, error)) << error;
  EXPECT_EQ(ExportCsv(again, 0xFFFE, 0, 1e9), part);

  // The first two fail on the header. The third begins with the required columns and fails later,
  // on a row of three fields, so both ways out are covered.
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
  // mkdtemp writes the final name over the X's in place, so it needs the string's own writable
  // buffer.
  ASSERT_TRUE(mkdtemp(pattern.data()));
  const std::filesystem::path dir = pattern;
  VirtualClock clock(1'000'000);
  BoardOptions options;
  options.stateDir = dir / "state";
  Board board(clock, options);
  auto server = std::make_unique<Server>(board, ServerOptions{.deviceDir = dir / "dev"});
  server->Open();
  // The server gets its own thread because this one has to run the event loop that delivers the
  // samples.
  std::thread serving([&] { server->Run(); });
  // A failed ASSERT returns from the test early, and destroying a thread that is still joinable
  // would end the process. This guard is declared after the server and the thread, so it runs
  // before they are destroyed; once the test has reset the server itself, it does nothing.
  struct Stop {
    std::unique_ptr<Server>& server;
    std::thread& serving;
    ~Stop() {
      if (!server) return;
      server->Stop();
      serving.join();
    }
  } stop{server, serving};

  // Declared before the source, whose callbacks hold references to both.
  std::vector<Sample> got;
  bool ended = false;
  StreamSource source([&](std::vector<Sample>& s) { got.insert(got.end(), s.begin(), s.end()); },
                      [&] { ended = true; });
  WatchRequest request;
  request.deviceDir = (dir / "dev").native();
  request.stations = "9";
  std::string error;
  // A refused Start must name the station and leave the source usable, since the same object is
  // started again below.
  EXPECT_FALSE(source.Start(request, error));
  EXPECT_NE(error.find("station 9"), std::string::npos) << error;
  request.stations = "2,5";
  request.every = 5;
  ASSERT_TRUE(source.Start(request, error)) << error;
  EXPECT_EQ(WatchLine(request), "watch --every 5 --stations 2,5");
  ASSERT_TRUE(ControlRequest(ControlSocket(request), "advance 100ms").ok);  // 50 cycles

  // The samples arrive only while the event loop runs, so the test waits for the last expected
  // cycle before it counts.
  RunUntil([&] { return !got.empty() && got.back().cycle >= 50; });
  ASSERT_EQ(got.size(), 2u * 11);  // cycles 0, 5, ..., 50
  // The two stations alternate within a cycle, so i / 2 counts the watched cycles and an odd i is
  // station 5, the one with I/O samples.
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].cycle, 5 * (i / 2));
    EXPECT_EQ(got[i].station, i % 2 ? 5 : 2);
    EXPECT_EQ(got[i].io, i % 2 == 1);
  }
  EXPECT_EQ(source.Dropped(), 0u);
  EXPECT_FALSE(ended);

  // Stop lets Run return, so the thread can be joined; only then may the server it was using be
  // destroyed.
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
