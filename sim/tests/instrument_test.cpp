// The simulator as a test instrument: the virtual clock, recordings, reset
// and clear-alarm, the trace, scenarios, and the program's handling of
// recording files it cannot write.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "instruments/control.h"
#include "board/recorder.h"
#include "board/recording_format.h"
#include "instruments/scenario.h"
#include "serve/control_client.h"
#include "serve/server.h"
#include "sim_test_util.h"
#include "instruments/trace.h"

namespace kvbus::test {

using namespace wire;

namespace {

namespace fs = std::filesystem;

// mkdtemp replaces the six X's inside the buffer it is given, so the pattern is a mutable string
// and holds the real directory name afterwards. The directory belongs to the caller, who has to
// remove it.
fs::path TempDir() {
  std::string pattern = (fs::temp_directory_path() / "kvbus-instrument-XXXXXX").native();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  return pattern;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

using Row = std::vector<std::string>;

// Splits on bare commas without any quoting, and keeps the header as row 0. Callers that want data
// start at row 1 or skip the row whose first cell is "cycle".
std::vector<Row> ReadCsv(const fs::path& p) {
  std::vector<Row> rows;
  std::istringstream in(ReadFile(p));
  for (std::string line; std::getline(in, line);) {
    Row r;
    std::string cell;
    std::istringstream cells(line);
    while (std::getline(cells, cell, ',')) r.push_back(cell);
    // getline yields no last cell when the line ends in a comma: "a,b," gives only "a" and "b".
    // The missing empty cell is added here, so that a row with empty trailing columns still has
    // its full width.
    if (line.ends_with(',')) r.push_back("");
    rows.push_back(r);
  }
  return rows;
}

// The distinct cycles of a recording, in order, and how many rows each has.
std::vector<std::pair<long, int>> RecordedCycles(const std::vector<Row>& rows) {
  std::vector<std::pair<long, int>> out;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const long c = std::stol(rows[i][0]);
    // Only neighbouring rows are merged. A cycle that turned up again later in the file would get
    // a second pair, so comparing with an expected list also checks the order of the rows.
    if (out.empty() || out.back().first != c) out.push_back({c, 0});
    ++out.back().second;
  }
  return out;
}

// A frame with a target and a speed (bytes 9..12), e.g. POSING.
std::array<std::uint8_t, 16> Motion(std::uint8_t code, std::int32_t position, std::int32_t speed) {
  std::array<std::uint8_t, 16> f = Frame(code, position);
  PutLe32(f.data() + 9, speed);
  f[13] = 0x81;
  return f;
}

// The result refers into doc, so doc must outlive it. Passing a temporary such as b.Status() works
// only when the value is used up within the same full expression.
const nlohmann::json& StationOf(const nlohmann::json& doc, int s) {
  for (const auto& st : doc["stations"])
    if (st["station"] == s) return st;
  throw std::runtime_error("no station " + std::to_string(s));
}

// --- durations and the clock ------------------------------------------------------

TEST(DurationTest, NumbersNeedAUnit) {
  const std::pair<const char*, std::uint64_t> good[] = {
      {"250us", 250'000}, {"500ms", 500'000'000}, {"5s", 5'000'000'000}, {"1.5s", 1'500'000'000},
      {"2min", 120'000'000'000}, {"0ms", 0}, {"1ns", 1}};
  for (const auto& [text, ns] : good) {
    // Seeded with a value that no case expects. The "0ms" case therefore passes only if the parser
    // really stores its zero.
    std::uint64_t got = 7;
    EXPECT_TRUE(ParseDuration(text, got)) << text;
    EXPECT_EQ(got, ns) << text;
  }
  // Besides malformed text, the list holds an upper limit: "86401s" is well formed but one second
  // longer than a day, and is refused for its size.
  for (const char* bad : {"", "5", "ms", "5 s", "-1s", "5sec", "x5s", "2days", "25h", "86401s",
                          "0x10ms", "1e3ms", "infs", "1,5s"}) {
    std::uint64_t got = 0;
    EXPECT_FALSE(ParseDuration(bad, got)) << bad;
  }
}

// Numbers in commands and scenarios are decimal or 0x-hex, as documented: a
// leading zero does not make a number octal.
TEST(NumberTest, DecimalOrHexOnly) {
  const std::pair<const char*, std::int64_t> good[] = {
      {"0", 0},       {"010", 10},   {"09", 9},          {"0100", 100},
      {"-010", -10},  {"+7", 7},     {"0x10", 16},       {"0X1f", 31},
      {"-0x10", -16}, {"00", 0},     {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN}};
  // The two ends of the range are not symmetric: -9223372036854775808 is accepted while the same
  // digits without the sign are refused below. A parser that reads the magnitude into a signed
  // 64-bit number and then negates it would get this wrong.
  for (const auto& [text, want] : good) {
    std::int64_t got = 1;
    EXPECT_TRUE(ParseInteger(text, got)) << text;
    EXPECT_EQ(got, want) << text;
  }
  for (const char* bad : {"", "-", "+", "0x", "0x-1", "0b1", "1.0", " 1", "1 ", "1e3", "--1", "+-1",
                          "0o10", "9223372036854775808", "-9223372036854775809", "0xg"}) {
    std::int64_t got = 0;
    EXPECT_FALSE(ParseInteger(bad, got)) << bad;
  }
  long n = 0;
  // Both inputs tell decimal from octal. As octal, "015" would be 13, in range but not the 15
  // expected, and "016" would be 14 and wrongly accepted instead of being refused as 16.
  EXPECT_TRUE(ParseNumber("015", 1, 15, n));
  EXPECT_EQ(n, 15);
  EXPECT_FALSE(ParseNumber("016", 1, 15, n));
}

TEST(VirtualClockTest, TimeMovesOnlyByExchangesAndByHand) {
  VirtualClock clock(1'000'000);  // 1 ms per exchange; the board runs 2 ms cycles
  Board board(clock, BoardOptions{});
  for (int i = 0; i < 3; ++i) board.Status();  // looking takes no time
  EXPECT_EQ(board.Cycle(), 0u);
  DriverRequest list = OneEntry(kOpRead, 0, 1);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(board.Execute(kIoctlRequest, list), kExecuted);
  EXPECT_EQ(board.Cycle(), 2u);  // 5 ms
  // Five exchanges made 5 ms, so this brings the clock to 25 ms. At 2 ms a cycle that is 12 full
  // cycles, with 1 ms of the next already gone.
  ASSERT_TRUE(board.AdvanceTime(20'000'000));
  EXPECT_EQ(board.Cycle(), 12u);
  list.entryCount = 99;  // a refused list is still an exchange
  EXPECT_EQ(board.Execute(kIoctlRequest, list), kRefusedEntryCount);
  // 5 ms from the executed lists, 20 ms by hand and 1 ms from the refused list. The Status and
  // Cycle calls in between added nothing.
  EXPECT_EQ(clock.NowNs(), 26'000'000u);

  // A board on the real clock cannot be moved by hand. The call reports false, and the control
  // command turns that into a refusal that names the flag the user needs.
  SteadyClock wall;
  Board real(wall, BoardOptions{});
  EXPECT_FALSE(real.AdvanceTime(1'000'000));
  const ControlReply r = RunControlCommand(real, "advance 1s");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.text.find("--virtual-clock"), std::string::npos) << r.text;
}

// --- recordings ------------------------------------------------------------------

class RecordingTest : public BoardFixture {
 protected:
  void SetUp() override {
    BoardFixture::SetUp();
    dir_ = TempDir();
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Works through one recording with an interval of 10 in which an alarm and a command fall between
// the regular cycles. The simulated run is 25 + 10 + 5 + 5 = 45 cycles long, and the expected list
// below accounts for each recorded cycle.
TEST_F(RecordingTest, RecordsEveryNthCycleAndEveryCycleWithANewCommandOrAlarm) {
  const fs::path file = dir_ / "run.csv";
  std::string message;
  ASSERT_TRUE(board->StartRecording(file, 10, message)) << message;
  Cycles(25);
  // Brings the board up to cycle 25 before the alarm is raised, so that the alarm falls between
  // cycles 25 and 26 and the first row to show it is that of 26.
  board->CatchUp();
  ASSERT_TRUE(board->RaiseAlarm(2, 0x51));  // seen at the next boundary, 26
  Cycles(10);
  ASSERT_EQ(WriteFrame(kOpWrite, 3, Frame(0x31)), kStatusDone);  // at 35, taken at 36
  Cycles(5);
  ASSERT_EQ(WriteFrame(kOpWrite, 3, Frame(0x31)), kStatusDone);  // the same command: no row
  Cycles(5);
  ASSERT_TRUE(board->StopRecording(message)) << message;
  // Eight recorded cycles with one row for each of the five stations; the header is not counted.
  EXPECT_NE(message.find("40 rows"), std::string::npos) << message;

  const std::vector<Row> rows = ReadCsv(file);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(ReadFile(file).substr(0, recording::kHeaderLine.size()), recording::kHeaderLine);
  // 0, 10, 20, 30 and 40 come from the interval, 26 from the alarm and 36 from the new command. 45
  // is neither a tenth cycle nor a change: it is the cycle at which the recording was stopped. The
  // repeated command sent at 40 leaves no entry at 41.
  const std::vector<std::pair<long, int>> expected = {{0, 5},  {10, 5}, {20, 5}, {26, 5},
                                                      {30, 5}, {36, 5}, {40, 5}, {45, 5}};
  EXPECT_EQ(RecordedCycles(rows), expected);
  // The indexes follow the header line: 0 cycle, 1 time_us, 2 station, 4 command, 9 alarm. Adding
  // or moving a column means changing them here.
  for (const Row& r : rows) {
    if (r[0] == "cycle") continue;
    const long cycle = std::stol(r[0]);
    EXPECT_EQ(std::stol(r[1]), cycle * 2000) << "time_us of cycle " << cycle;
    if (r[2] == "2") {
      // The alarm column is decimal, so the 0x51 raised above reads as 81.
      EXPECT_EQ(r[9], cycle >= 26 ? "81" : "0") << "alarm at cycle " << cycle;
    }
    if (r[2] == "3") {
      EXPECT_EQ(r[4], cycle >= 36 ? "SV_ON" : "NOP") << "command at " << cycle;
    }
  }
}

TEST_F(RecordingTest, RowsCarryTheServoAndIoState) {
  ManualClock clock;
  BoardOptions options;
  options.stateDir = dir_ / "state";
  Board real(clock, options);
  std::string message;
  ASSERT_TRUE(real.StartRecording(dir_ / "io.csv", 1, message)) << message;
  // The byte index here starts at 0, whereas the output bytes start at offset 1 of the command
  // area. Both values therefore end up at the very front of their hex text below, "12..." and
  // "abcd...".
  ASSERT_TRUE(real.SetInput(5, 0, 0x12));
  DriverRequest out = OneEntry(kOpWrite, kCommandArea(5) + 1, 2, {0xAB, 0xCD});
  ASSERT_EQ(real.Execute(kIoctlRequest, out), kExecuted);
  ASSERT_TRUE(real.RaiseAlarm(1, 0x51));
  clock.AdvanceMs(6);
  ASSERT_TRUE(real.StopRecording(message)) << message;

  const std::vector<Row> rows = ReadCsv(dir_ / "io.csv");
  ASSERT_EQ(rows.size(), 1u + 4 * 5);  // cycles 0..3, five stations
  // The last five rows are cycle 3 in station order, so this one is station 1, the servo axis with
  // the alarm, and the last row is station 5, the I/O station.
  const Row& servo = rows[rows.size() - 5];
  const Row& io = rows.back();
  ASSERT_EQ(servo.size(), 15u);
  ASSERT_EQ(io.size(), 15u);
  // The status cell is compared with itself, which takes it out of this comparison. Only its form,
  // 0x and four hex digits, is checked on the next line.
  EXPECT_EQ(servo, (Row{"3", "6000", "1", "servo", "NOP", "0", "0", "0", servo[8], "81", "0", "", "", "0", "0"}));
  EXPECT_TRUE(std::regex_match(servo[8], std::regex("0x[0-9a-f]{4}"))) << servo[8];
  EXPECT_EQ(io, (Row{"3", "6000", "5", "io", "", "", "", "", "0x0000", "0", "",
                     "12000000000000000000000000000000", "abcd0000000000000000000000000000", "", ""}));
}

// The text of a row, byte for byte as recordings have always had it (kvbus-scope
// and older readers take the same): the extremes of each field, an unknown
// command code, an I/O station, an axis without a motion sample.
TEST(RecordingRowTest, RowsKeepTheirText) {
  RecordRow feed;
  feed.cycle = 830;
  feed.timeUs = 1660000;
  feed.station = 1;
  feed.command = 0x36;
  feed.status = 0x001c;
  feed.motion = {true, 37038, 37970, 37300, true, 933, 39800};
  RecordRow extremes;
  extremes.cycle = ~std::uint64_t{0};
  extremes.timeUs = 123;
  extremes.station = 15;
  extremes.command = 0x5f;
  extremes.status = 0xabcd;
  extremes.alarm = 81;
  // The first flag says that there is a motion sample. Then come position, reference and speed,
  // the servo_on flag, the following error and the reference speed, which the row prints in the
  // order of the header rather than of this list.
  extremes.motion = {true, -2147483648LL, 2147483647, -50000, false, -1250, -40000};
  RecordRow io;
  io.cycle = 3;
  io.timeUs = 6000;
  io.station = 5;
  io.io = true;
  io.command = 0x12;  // the first output byte: not a name
  io.alarm = -3;
  // Multiples of 17 give 00, 11, 22 up to ff, and the outputs count down from ff to f0. Since the
  // bytes differ, a swapped order, a lost leading zero or a mix-up of inputs and outputs would
  // change the text.
  for (int i = 0; i < 16; ++i) {
    io.inputs[i] = static_cast<std::uint8_t>(i * 17);
    io.outputs[i] = static_cast<std::uint8_t>(255 - i);
  }
  // The motion sample is left at its default. The row must then have empty cells for position,
  // reference, speed, servo_on and both trailing columns, while status and alarm are still
  // printed.
  RecordRow unsampled;
  unsampled.station = 2;
  unsampled.status = 0x0994;
  struct Case {
    const RecordRow& row;
    const char* text;
  };
  for (const Case& c : {Case{feed, "830,1660000,1,servo,FEED,37038,37970,37300,0x001c,0,1,,,933,39800\n"},
                        Case{extremes, "18446744073709551615,123,15,servo,0x5f,-2147483648,2147483647,-50000,0xabcd,81,"
                                       "0,,,-1250,-40000\n"},
                        Case{io, "3,6000,5,io,,,,,0x0000,-3,,00112233445566778899aabbccddeeff,"
                                 "fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0,,\n"},
                        Case{unsampled, "0,0,2,servo,NOP,,,,0x0994,0,,,,,\n"}}) {
    // Text already in the buffer must survive: FormatRow appends to the string, so rows can be
    // collected in one buffer.
    std::string out = "before\n";
    FormatRow(c.row, out);
    EXPECT_EQ(out, std::string("before\n") + c.text);
  }
  EXPECT_EQ(recording::kHeaderLine,
            "cycle,time_us,station,kind,command,position,reference,speed,status,alarm,servo_on,inputs,outputs,"
            "following_error,reference_speed\n");
}

TEST_F(RecordingTest, UnwritablePathsAreRefusedWithTheReasonAndTheBoardServesOn) {
  const std::pair<fs::path, const char*> cases[] = {
      {dir_ / "missing" / "run.csv", "No such file or directory"},
      {dir_, "Is a directory"},
  };
  // Each path is tried twice, directly and through the control command, because both must pass on
  // the system's reason. The recording must still be null in between, or the second attempt would
  // be refused for a different reason.
  for (const auto& [path, reason] : cases) {
    std::string message;
    EXPECT_FALSE(board->StartRecording(path, 1, message)) << path;
    EXPECT_NE(message.find(path.native()), std::string::npos) << message;
    EXPECT_NE(message.find(reason), std::string::npos) << message;
    EXPECT_TRUE(board->Status()["recording"].is_null());
    const ControlReply r = RunControlCommand(*board, "record start " + path.native());
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.text.find(reason), std::string::npos) << r.text;
  }
  EXPECT_EQ(Read(0xC00, 1).size(), 1u);  // still serving

  // A second start must leave the running recording alone: the status still names a.csv
  // afterwards. The first stop then succeeds, and the next one is refused because nothing is being
  // recorded any more.
  ASSERT_TRUE(RunControlCommand(*board, "record start " + (dir_ / "a.csv").native()).ok);
  const ControlReply twice = RunControlCommand(*board, "record start " + (dir_ / "b.csv").native());
  EXPECT_FALSE(twice.ok);
  EXPECT_NE(twice.text.find("already recording"), std::string::npos) << twice.text;
  EXPECT_EQ(board->Status()["recording"]["file"], (dir_ / "a.csv").native());
  EXPECT_TRUE(RunControlCommand(*board, "record stop").ok);
  EXPECT_FALSE(RunControlCommand(*board, "record stop").ok);
}

TEST_F(RecordingTest, AFullDiskEndsTheRecordingAndTheBoardServesOn) {
  std::string message;
  // On Linux /dev/full opens like any file but fails each write with "No space left on device".
  // The start therefore succeeds, and the error can only show up later, when rows are written out.
  ASSERT_TRUE(board->StartRecording("/dev/full", 1, message)) << message;
  nlohmann::json doc;
  for (int i = 0; i < 500; ++i) {  // the writer notices within its period; up to 5 s
    // Each round also makes new rows, so the writer has something to write and can run into the
    // error.
    Cycles(50);
    doc = board->Status();
    if (doc["recording"].is_null()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(doc["recording"].is_null()) << doc["recording"];
  EXPECT_NE(doc["recording_error"].get<std::string>().find("No space left on device"),
            std::string::npos)
      << doc["recording_error"];
  DriverRequest list = OneEntry(kOpRead, 0, 1);
  EXPECT_EQ(board->Execute(kIoctlRequest, list), kExecuted);
  // A new recording can start again.
  ASSERT_TRUE(board->StartRecording(dir_ / "again.csv", 1, message)) << message;
  Cycles(3);
  ASSERT_TRUE(board->StopRecording(message)) << message;
  // An interval of 1 over 3 cycles gives cycles 0 to 3 counted from the start, which makes four.
  EXPECT_EQ(RecordedCycles(ReadCsv(dir_ / "again.csv")).size(), 4u);
  // The error of the earlier recording is dropped from the status once a new one has run;
  // otherwise it would look like a failure of the good file.
  EXPECT_FALSE(board->Status().contains("recording_error"));
}

// The same exchanges on a virtual clock give the same file, byte for byte.
TEST_F(RecordingTest, SameCallsOnAVirtualClockGiveTheSameRecording) {
  // Builds a fresh clock and board for each run, so both start from time zero. They share the
  // state directory, so the second run also shows that whatever the first left there does not
  // alter the recording.
  const auto run = [&](const fs::path& file) {
    VirtualClock clock(700'000);  // not a divisor of the cycle, on purpose
    BoardOptions options;
    options.stateDir = dir_ / "state";
    Board b(clock, options);
    std::string message;
    EXPECT_TRUE(b.StartRecording(file, 3, message)) << message;
    // Sends one frame and then polls ten times. The polls are what moves time: 11 exchanges of 0.7
    // ms make 7.7 ms, more than three cycles, so the board gets to the frame before the next one
    // is sent.
    const auto frame = [&](int s, const std::array<std::uint8_t, 16>& f) {
      DriverRequest list = OneEntry(kOpWrite, kCommandArea(s), 16);
      std::memcpy(list.entry[0].data, f.data(), 16);
      b.Execute(kIoctlRequest, list);
      for (int i = 0; i < 10; ++i) {
        DriverRequest poll = OneEntry(kOpRead, kResponseArea(s), 17);
        b.Execute(kIoctlRequest, poll);
      }
    };
    for (int s = 1; s <= 2; ++s) {
      frame(s, Frame(0x0E));  // CONNECT
      frame(s, Frame(0x31));  // SV_ON
      frame(s, Motion(0x35, 5000 * s, 100000));  // POSING
    }
    for (int i = 0; i < 1500; ++i) {  // a second: both axes arrive
      DriverRequest poll = OneEntry(kOpRead, kResponseArea(1), 17);
      b.Execute(kIoctlRequest, poll);
    }
    EXPECT_TRUE(b.StopRecording(message)) << message;
  };
  run(dir_ / "one.csv");
  run(dir_ / "two.csv");
  const std::string one = ReadFile(dir_ / "one.csv"), two = ReadFile(dir_ / "two.csv");
  EXPECT_EQ(one, two);
  // Axis 2 was sent to 5000 * 2. The match asks for position and reference both at 10000 with
  // speed 0, so the axis has stopped at its target. Without this check, two equally empty files
  // would pass as the same.
  EXPECT_NE(one.find(",2,servo,POSING,10000,10000,0,"), std::string::npos)
      << "axis 2 arrived at its target in the recording";
}

// --- reset and clear-alarm -----------------------------------------------------

TEST_F(RecordingTest, ResetBringsEveryStationBackToPowerOn) {
  ManualClock clock;
  BoardOptions options;
  options.stateDir = dir_ / "state";
  Board b(clock, options);
  // Writes one 16-byte frame to the area of station s, which starts at 64 * s, and then lets 20 ms
  // pass. At 2 ms a cycle that is ten cycles for the station to act before the next frame.
  const auto write = [&](int op, int s, const std::array<std::uint8_t, 16>& f) {
    DriverRequest list = OneEntry(op, 64 * s, 16);
    std::memcpy(list.entry[0].data, f.data(), 16);
    EXPECT_EQ(b.Execute(kIoctlRequest, list), kExecuted);
    EXPECT_EQ(list.entry[0].status, kStatusDone);
    clock.AdvanceMs(20);
  };
  write(kOpWrite, 1, Frame(0x0E));
  write(kOpWrite, 1, Frame(0x31));
  write(kOpWrite, 1, Motion(0x35, 3000, 100000));
  write(kOpIpData, 2, Frame(0x34, 10));
  write(kOpSyncDeposit, 3, Frame(0x35, 10));
  // From here on each kind of state that a reset has to undo gets a value other than its default:
  // alarm, muting, station inputs, the board's own inputs (station 0) and injected failures.
  ASSERT_TRUE(b.RaiseAlarm(2, 0x51));
  ASSERT_TRUE(b.Mute(4, true));
  ASSERT_TRUE(b.SetInput(5, 3, 0x77));
  ASSERT_TRUE(b.SetInput(0, 0, 0x11));
  b.FailNext(2);
  // Gives axis 1 time to reach 3000. The checks that follow make sure that there is something to
  // undo; without them the zeros after the reset would prove little.
  clock.AdvanceMs(1000);
  nlohmann::json before = b.Status();
  ASSERT_EQ(StationOf(before, 1)["servo_on"], true);
  ASSERT_EQ(StationOf(before, 1)["position"], 3000);
  ASSERT_EQ(StationOf(before, 2)["queued"], 1);

  ASSERT_TRUE(RunControlCommand(b, "reset").ok);
  const nlohmann::json after = b.Status();
  // The manual clock has not moved since the first status was taken, so an equal cycle means that
  // the reset did not set the count back to 0.
  EXPECT_EQ(after["cycle"], before["cycle"]) << "time goes on";
  for (int s = 1; s <= 4; ++s) {
    const nlohmann::json& st = StationOf(after, s);
    EXPECT_EQ(st["servo_on"], false) << s;
    EXPECT_EQ(st["connected"], false) << s;
    EXPECT_EQ(st["position"], 0) << s;
    EXPECT_EQ(st["alarm"], 0) << s;
    EXPECT_EQ(st["muted"], false) << s;
    EXPECT_EQ(st["queued"], 0) << s;
    EXPECT_TRUE(st["deposit"].is_null()) << s;
  }
  // Sixteen input bytes written as hex make 32 zeros.
  EXPECT_EQ(StationOf(after, 5)["inputs"], std::string(32, '0'));
  EXPECT_EQ(after["board"]["inputs"], std::string(32, '0'));
  DriverRequest list = OneEntry(kOpRead, kResponseArea(1), 17);
  // Two failures were injected before the reset and not used up since. The first exchange after
  // the reset would have met one of them if the reset had kept them.
  EXPECT_EQ(b.Execute(kIoctlRequest, list), kExecuted) << "injected failures are gone";
  // The stations work as after power-on: they connect again.
  write(kOpWrite, 1, Frame(0x0E));
  EXPECT_EQ(StationOf(b.Status(), 1)["connected"], true);
}

TEST_F(RecordingTest, ClearAlarmTakesTheAlarmAwayAndNothingElse) {
  ManualClock clock;
  BoardOptions options;
  options.stateDir = dir_ / "state";
  Board b(clock, options);
  ASSERT_TRUE(RunControlCommand(b, "alarm 1 0x51").ok);
  ASSERT_EQ(StationOf(b.Status(), 1)["alarm"], 0x51);
  const ControlReply r = RunControlCommand(b, "clear-alarm 1");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(StationOf(b.Status(), 1)["alarm"], 0);
  EXPECT_EQ(StationOf(b.Status(), 1)["servo_on"], false);
  // Each line is refused for its own reason: an I/O station, a station number without a device, a
  // number outside the range, and a missing argument.
  const std::pair<const char*, const char*> refused[] = {
      {"clear-alarm 5", "has no alarms"}, {"clear-alarm 9", "has no device"},
      {"clear-alarm 0", "1..15"},         {"clear-alarm", "usage"}};
  for (const auto& [line, why] : refused) {
    const ControlReply bad = RunControlCommand(b, line);
    EXPECT_FALSE(bad.ok) << line;
    EXPECT_NE(bad.text.find(why), std::string::npos) << line << ": " << bad.text;
  }
}

TEST(ControlInstrumentTest, MalformedInstrumentCommandsAreRefused) {
  ManualClock clock;
  Board b(clock, BoardOptions{});
  for (const char* line : {"advance", "advance 5", "advance 5x", "advance 1s 2s", "reset now",
                           "record", "record start", "record stop now", "record start f 0",
                           "record begin f", "record start f x"}) {
    const ControlReply r = RunControlCommand(b, line);
    EXPECT_FALSE(r.ok) << line;
    EXPECT_FALSE(r.text.empty()) << line;
  }
  EXPECT_TRUE(RunControlCommand(b, "advance 10ms").ok);
  // 10 ms are five cycles of 2 ms. The exact count also shows that none of the refused advance
  // lines above moved the clock.
  EXPECT_EQ(b.Cycle(), 5u);
}

// --- scenarios -----------------------------------------------------------------

TEST(ScenarioParseTest, EveryBadLineIsReportedWithItsNumber) {
  const std::pair<const char*, const char*> cases[] = {
      {"bogus 1", "unknown command \"bogus\""},
      {"alarm 16 1", "ST must be 1..15"},
      {"alarm 1 256", "CODE must be 1..255"},
      {"alarm 1", "usage: alarm ST CODE"},
      {"input 5 0 1", "BYTE must be 1..16"},
      {"input 5 1 0x100", "VALUE must be 0..255"},
      {"mute 1 maybe", "usage: mute ST on|off"},
      {"fail x", "N must be 0..1000000"},
      {"advance 10", "DURATION must be like"},
      {"sleep", "usage: sleep DURATION"},
      {"sleep 1", "usage: sleep DURATION"},
      {"record start", "usage: record start FILE [N]"},
      {"wait 1 position", "usage: wait ST FIELD OP VALUE [TIMEOUT]"},
      {"wait 0 position == 1", "ST must be 1..15"},
      {"wait 1 Position == 1", "not a status key"},
      {"wait 1 inputs[17] == 1", "B 1..16"},
      {"wait 1 speed[2] == 1", "only inputs[B] and outputs[B]"},
      {"wait 1 position => 1", "OP must be one of"},
      {"wait 1 position == 1.5", "VALUE must be decimal"},
      {"wait 1 position == 0o7", "VALUE must be decimal"},
      {"wait 1 position == 1 soon", "TIMEOUT must be a duration"},
      {"expect 1 position == 1 5s", "usage: expect ST FIELD OP VALUE"},
  };
  std::string script = "# a comment\n\nstatus\n";
  for (const auto& c : cases) script += std::string(c.first) + "   # why\n";
  std::istringstream in(script);
  std::vector<ScenarioStep> steps;
  std::vector<std::string> errors;
  EXPECT_FALSE(ParseScenario(in, steps, errors));
  // One error for each bad line: parsing goes on after a mistake, so a user sees all of them at
  // once.
  ASSERT_EQ(errors.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The message repeats the command without the "# why" that follows it in the script, so the
    // comment must be cut off before the text is stored.
    const std::string prefix = "line " + std::to_string(i + 4) + ": " + cases[i].first + ": ";
    EXPECT_TRUE(errors[i].starts_with(prefix)) << errors[i];
    EXPECT_NE(errors[i].find(cases[i].second), std::string::npos) << errors[i];
  }
}

TEST(ScenarioParseTest, GoodLinesBecomeSteps) {
  std::istringstream in(
      "status\n"
      "  wait 1 position >= -0x10 500ms  # trailing comment\n"
      "expect 05 inputs[016] != 0100\n"
      "sleep 1.5s\n"
      "record start out#1.csv 10\n"
      "clear-alarm 2\n");
  std::vector<ScenarioStep> steps;
  std::vector<std::string> errors;
  ASSERT_TRUE(ParseScenario(in, steps, errors)) << errors.front();
  ASSERT_EQ(steps.size(), 6u);
  EXPECT_EQ(steps[1].kind, ScenarioStep::Kind::kWait);
  EXPECT_EQ(steps[1].line, 2);
  EXPECT_EQ(steps[1].text, "wait 1 position >= -0x10 500ms");
  EXPECT_EQ(steps[1].op, ScenarioStep::Op::kGe);
  EXPECT_EQ(steps[1].value, -16);
  EXPECT_EQ(steps[1].timeoutNs, 500'000'000u);
  // Leading zeros stay decimal in each place where a number can stand: the station 05, the byte
  // index 016 and the value 0100. As octal, the last two would be 14 and 64.
  EXPECT_EQ(steps[2].stations, std::vector<int>{5});
  EXPECT_EQ(steps[2].field, "inputs");
  EXPECT_EQ(steps[2].byte, 16);
  EXPECT_EQ(steps[2].value, 100) << "decimal, not octal";
  // No timeout was written on this line, so the step carries the default of ten seconds.
  EXPECT_EQ(steps[2].timeoutNs, 10'000'000'000u);
  EXPECT_EQ(steps[3].sleepNs, 1'500'000'000u);
  EXPECT_EQ(steps[4].send, "record start out#1.csv 10") << "# inside a word is no comment";
  // The kind of station that the command needs is stored at parse time. It can then be compared
  // with the real stations before anything runs.
  EXPECT_EQ(steps[5].needKind, "servo");
}

// A relative file is resolved against the directory of the calling process, since the simulator
// may have been started in another one. The path is also normalized, so "./a/../b.csv" loses its
// detour, and the row interval after it is kept. Lines that start no recording come back
// unchanged.
TEST(ScenarioParseTest, RecordPathsBecomeAbsoluteForTheSimulator) {
  const std::string cwd = fs::current_path().native();
  EXPECT_EQ(AbsoluteRecordPath("record start run.csv"), "record start " + cwd + "/run.csv");
  EXPECT_EQ(AbsoluteRecordPath("record start ./a/../b.csv 5"), "record start " + cwd + "/b.csv 5");
  EXPECT_EQ(AbsoluteRecordPath("record start /tmp/x.csv"), "record start /tmp/x.csv");
  EXPECT_EQ(AbsoluteRecordPath("record stop"), "record stop");
  EXPECT_EQ(AbsoluteRecordPath("alarm 1 2"), "alarm 1 2");
}

// Scenarios against a board in this process, over the control commands.
class ScenarioRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = TempDir();
    BoardOptions options;
    options.stateDir = dir_;
    board_ = std::make_unique<Board>(clock_, options);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Parses and runs one script against the shared board. The result is 0 when all steps passed, 1
  // when a step failed and 2 when the script was refused before it ran.
  int Run(const std::string& script) {
    std::istringstream in(script);
    std::vector<ScenarioStep> steps;
    std::vector<std::string> errors;
    ParseScenario(in, steps, errors);  // RunScenario reports what it found
    // The output of an earlier script is dropped, so a test can compare the whole text. The board
    // is not reset: alarms and other state carry over from one Run to the next.
    out_.str("");
    err_.str("");
    // Stands in for the control socket: each line goes straight to the board in this process, so
    // no server is needed.
    const ControlTransport send = [this](const std::string& line) {
      return RunControlCommand(*board_, line);
    };
    return RunScenario(steps, send, {&out_, &err_, pause_}, errors);
  }
  int Alarm(int s) { return StationOf(board_->Status(), s)["alarm"]; }

  fs::path dir_;
  ManualClock clock_;
  std::unique_ptr<Board> board_;
  std::ostringstream out_, err_;
  std::function<void()> pause_;
};

TEST_F(ScenarioRunTest, RunsInOrderAndStopsAtTheFirstFailure) {
  EXPECT_EQ(Run("alarm 1 0x51\nexpect 1 alarm == 0x51\n# the next one fails\nexpect 1 alarm == 0\n"
                "alarm 2 0x52\n"),
            1);
  // The failure names the line in the script, with the comment line counted, and prints the value
  // in decimal: 0x51 shows as 81.
  EXPECT_EQ(err_.str(), "FAIL line 4: expected alarm == 0, saw 81\n");
  EXPECT_NE(out_.str().find("line 2: expect 1 alarm == 0x51: alarm = 81"), std::string::npos)
      << out_.str();
  EXPECT_EQ(Alarm(2), 0) << "nothing after the failure ran";
  // The alarm on station 1 is still there from the first script, which is why this one can clear
  // it.
  EXPECT_EQ(Run("clear-alarm 1\nexpect 1 alarm == 0\nexpect 1 servo_on == false\n"), 0)
      << err_.str();
}

TEST_F(ScenarioRunTest, AScriptThatDoesNotFitTheStationsRunsNothing) {
  // Mistakes of both kinds, reported together and in line order.
  EXPECT_EQ(Run("alarm 1 0x51\nalarm 9 1\nwait 5 position > 0\nwait 1 position => 1\nlatch 5\n"
                "input 1 1 1\nsleep\n"),
            2);
  EXPECT_EQ(err_.str(),
            "line 2: alarm 9 1: station 9 has no device\n"
            "line 3: wait 5 position > 0: station 5 (io) has no field \"position\"\n"
            "line 4: wait 1 position => 1: OP must be one of == != < <= > >=, got \"=>\"\n"
            "line 5: latch 5: station 5 is an I/O station; this needs a servo axis\n"
            "line 6: input 1 1 1: station 1 is a servo axis; this needs an I/O station\n"
            "line 7: sleep: usage: sleep DURATION (e.g. 500ms, 2s)\n");
  EXPECT_EQ(Alarm(1), 0);
  EXPECT_TRUE(out_.str().empty());
}

TEST_F(ScenarioRunTest, WaitPollsUntilTheConditionHoldsOrTimesOut) {
  // An application writes output byte 2 of the I/O station while the wait polls.
  int polls = 0;
  // RunScenario calls this between two looks at the status. The third call writes the byte, the
  // next look finds 0x5a, and the wait ends, so the count stays at 3.
  pause_ = [&] {
    if (++polls == 3) {
      DriverRequest list = OneEntry(kOpWrite, kCommandArea(5) + 2, 1, {0x5A});
      board_->Execute(kIoctlRequest, list);
    }
  };
  EXPECT_EQ(Run("wait 5 outputs[2] == 0x5a 5s\nexpect 5 outputs[1] == 0\n"), 0) << err_.str();
  EXPECT_EQ(polls, 3);
  EXPECT_NE(out_.str().find("line 1: wait 5 outputs[2] == 0x5a 5s: outputs[2] = 90 after"),
            std::string::npos)
      << out_.str();

  // Nobody commands axis 1 here, so its position stays 0 and the wait can only time out. Each
  // pause moves the manual clock on by one 2 ms cycle.
  pause_ = [&] { clock_.AdvanceMs(2); };
  EXPECT_EQ(Run("wait 1 position > 100 30ms\n"), 1);
  EXPECT_EQ(err_.str(), "FAIL line 1: expected position > 100 within 0.030 s, saw 0\n");
}

// --- trace -------------------------------------------------------------------------

TEST(TraceTest, EntriesBelongToTheStationsTheyTouch) {
  const std::pair<DriverRequest, std::uint32_t> cases[] = {
      {OneEntry(kOpWrite, kCommandArea(3), 16), 1u << 3},
      {OneEntry(kOpRead, kResponseArea(2), 17), 1u << 2},
      {OneEntry(kOpWrite, kCommandArea(1) + 60, 8), 1u << 1 | 1u << 2},  // straddles two areas
      {OneEntry(kOpWrite, 0xC00, 1), 0},                                  // a register
      {OneEntry(kOpIoRead, 64 * 5, 16), 1u << 5},
      {OneEntry(kOpIpClear, 64, 16), 0},
  };
  // The result is a mask with bit s for station s. The straddling entry covers offsets 60 to 67 of
  // an area that is 64 bytes long, four bytes in station 1 and four in station 2, so both bits are
  // set.
  for (const auto& [list, stations] : cases)
    EXPECT_EQ(EntryStations(list.entry[0]), stations) << list.entry[0].op << " " << list.entry[0].address;
  DriverRequest start = OneEntry(kOpIpStart, 64, 16);
  // The axis mask in the frame starts at bit 0 for axis 1, while the result uses bit 1 for station
  // 1. So 0b101 must come out as 0b1010.
  PutLe32(start.entry[0].data + 12, 0b101);  // axes 1 and 3
  EXPECT_EQ(EntryStations(start.entry[0]), 1u << 1 | 1u << 3);
}

TEST(TraceTest, JsonLinesWithClientTimeAndOnlyTheFilteredStations) {
  const fs::path dir = TempDir();
  const fs::path file = dir / "trace.jsonl";
  {
    // The filter lets through station 2 only. The tracer lives in its own block so that it is
    // closed before the file is read back.
    Tracer tracer(file.native(), true, 1u << 2);
    DriverRequest both{};
    both.entryCount = 3;
    // The entry for station 1 must be left out of the line, but the others keep their place in the
    // list: the first one written has index 1, not 0.
    both.entry[0] = OneEntry(kOpWrite, kCommandArea(1), 16).entry[0];
    both.entry[1] = OneEntry(kOpWrite, kCommandArea(2), 16).entry[0];
    std::uint8_t* posing = both.entry[1].data;
    posing[FrameHead::kCode] = kPosing;
    PutLe32(posing + MotionFrame::kTarget, -1000);
    PutLe32(posing + MotionFrame::kSpeed, 50);
    posing[MotionFrame::kMonitorSelect] = 0x83;
    both.entry[2] = OneEntry(kOpRead, kResponseArea(2), 17).entry[0];
    both.entry[2].data[ReplyFrame::kEcho] = kPosing;
    both.entry[2].data[ReplyFrame::kAlarm] = MV_WARN_COMMAND;
    PutLe16(both.entry[2].data + ReplyFrame::kStatus, kStReady | kStWarning);
    tracer.Exchange(7, 1, {40, 80'000}, kIoctlRequest, both, kExecuted);
    DriverRequest other = OneEntry(kOpWrite, kCommandArea(1), 16);
    tracer.Exchange(7, 2, {41, 82'000}, kIoctlRequest, other, kExecuted);  // left out
    tracer.Control(8, {41, 82'000}, "status\n", true, "{}");               // left out
    tracer.Control(8, {42, 84'000}, "alarm 2 0x51\n", true, "ok");
    // A connection event touches no station and is written in spite of the filter. The flags say
    // that it is the control socket and that the client has gone.
    tracer.Connection(8, true, false);
  }
  std::istringstream in(ReadFile(file));
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["client"], 7);
  EXPECT_EQ(lines[0]["exchange"], 1);
  EXPECT_EQ(lines[0]["cycle"], 40);
  EXPECT_EQ(lines[0]["sim_time_us"], 80'000);
  ASSERT_EQ(lines[0]["entries"].size(), 2u);
  const nlohmann::json& frame = lines[0]["entries"][0];
  EXPECT_EQ(frame["index"], 1);
  EXPECT_EQ(frame["station"], 2);
  EXPECT_EQ(frame["frame"], nlohmann::json({{"command", "POSING"}, {"latch", 0}, {"acc_dec", 0},
                                            {"speed_mode", 0}, {"position", -1000}, {"speed", 50},
                                            {"monitor_select", 0x83}}));
  EXPECT_EQ(frame["text"], "write st 2 POSING b2=00 b3=00 b4=00 pos=-1000 speed=50 mon=83");
  const nlohmann::json& reply = lines[0]["entries"][1];
  EXPECT_EQ(reply["station"], 2);
  EXPECT_EQ(reply["reply"], nlohmann::json({{"echo", "POSING"}, {"alarm", MV_WARN_COMMAND},
                                            {"status", kStReady | kStWarning}}));
  // The time of day differs from run to run, so only its form is checked: UTC with microseconds.
  EXPECT_TRUE(std::regex_match(lines[0]["time"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)")))
      << lines[0]["time"];
  EXPECT_EQ(lines[1]["ctl"], "alarm 2 0x51");
  EXPECT_EQ(lines[1]["cycle"], 42);
  EXPECT_EQ(lines[1]["sim_time_us"], 84'000);
  EXPECT_EQ(lines[2]["event"], "disconnected");
  EXPECT_EQ(lines[2]["socket"], "control");

  {
    // This tracer writes plain text and has a filter of 0, which means no filter. A refused
    // exchange without any entries must therefore still get its line.
    Tracer text((dir / "trace.txt").native(), false, 0);
    DriverRequest refused{};
    text.Exchange(3, 9, {5, 10'000}, 0x1234, refused, kRefusedControlCode);
  }
  EXPECT_TRUE(std::regex_match(ReadFile(dir / "trace.txt"),
                               std::regex(R"(\S+Z client 3 #9 cycle 5 0x001234 entries 0 -> refused: bad control code\n)")))
      << ReadFile(dir / "trace.txt");
  EXPECT_THROW(Tracer((dir / "no" / "t.txt").native(), false, 0), std::runtime_error);
  fs::remove_all(dir);
}

// --- the program -----------------------------------------------------------------

struct Program {
  // Stays above 0 only while there is a child to end. It is -1 when fork failed or when WaitExit
  // has already collected the child.
  pid_t pid = -1;
  fs::path dir;
  fs::path err;

  // Starts kvbus-sim with `extra` flags; its standard error goes to `err`.
  explicit Program(const std::vector<std::string>& extra) : dir(TempDir()), err(dir / "stderr") {
    pid = fork();
    if (pid == 0) {
      std::vector<std::string> args = {KVBUS_SIM_PROGRAM, "--device-dir", (dir / "dev").native(),
                                       "--state-dir", (dir / "state").native()};
      args.insert(args.end(), extra.begin(), extra.end());
      // The pointers lead into the strings of args, so they are taken only after the last argument
      // has been added. A later insert could move the strings and leave the pointers dangling.
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      // The child leaves with _exit on failure, so it neither flushes buffers copied from the test
      // process nor runs its exit handlers. 126 means that the output could not be redirected, 127
      // that the program could not be started.
      if (!freopen("/dev/null", "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(126);
      execv(KVBUS_SIM_PROGRAM, argv.data());
      _exit(127);
    }
  }
  ~Program() {
    // The check matters: kill with a pid of -1 would signal every process the user may signal.
    // Waiting after the kill collects the child and makes sure it is gone before its directory is
    // deleted.
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    fs::remove_all(dir);
  }
  ControlReply Ctl(const std::string& line) {
    return ControlRequest(dir / "dev" / "kvbus1dv.ctl", line);
  }
  // The sockets appear some time after the fork, so requests are repeated until one is answered.
  // The pauses add up to 5 s before this gives up.
  bool WaitServing() {
    for (int i = 0; i < 500; ++i) {
      if (Ctl("status").ok) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The exit status once it ended by itself, or -1 after 10 s.
  int WaitExit() {
    for (int i = 0; i < 1000; ++i) {
      int status = 0;
      // With WNOHANG the call returns 0 while the child is still running, so the loop can keep its
      // own time limit.
      if (waitpid(pid, &status, WNOHANG) == pid) {
        // Once collected, the pid may be given to another process. Forgetting it here keeps the
        // destructor from killing a stranger.
        pid = -1;
        // A child that was ended by a signal has no exit status; 128 stands for that case, so it
        // cannot be taken for a normal exit with 0 or 1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
};

TEST(ProgramRecordingTest, AnUnwritableRecordingIsRefusedAtStartWithTheReason) {
  Program p({"--record", "/nonexistent-kvbus-dir/run.csv"});
  // The recording is asked for on the command line, so a file that cannot be written ends the
  // program at once, before it has created its sockets.
  EXPECT_EQ(p.WaitExit(), 1);
  const std::string err = ReadFile(p.err);
  EXPECT_NE(err.find("--record: cannot write /nonexistent-kvbus-dir/run.csv: No such file or directory"),
            std::string::npos)
      << err;
  EXPECT_FALSE(fs::exists(p.dir / "dev" / "kvbus1dv")) << "no socket left behind";
}

TEST(ProgramRecordingTest, AFullDiskStopsTheRecordingWhileTheSimulatorServes) {
  Program p({"--record", "/dev/full", "--virtual-clock", "1ms"});
  ASSERT_TRUE(p.WaitServing());
  nlohmann::json doc;
  for (int i = 0; i < 500; ++i) {
    // Each round adds 50 cycles of rows on the virtual clock, while the real 10 ms pause below
    // gives the writer time to run into the full disk.
    ASSERT_TRUE(p.Ctl("advance 100ms").ok);
    doc = nlohmann::json::parse(p.Ctl("status").text);
    if (doc["recording"].is_null()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(doc["recording"].is_null());
  // value() falls back to an empty text when the key is missing, so the check fails with the
  // status printed instead of throwing.
  EXPECT_NE(doc.value("recording_error", "").find("No space left on device"), std::string::npos)
      << doc.dump();
  EXPECT_NE(ReadFile(p.err).find("recording to /dev/full stopped"), std::string::npos)
      << ReadFile(p.err);
  // Still serving, and a recording to a good file works.
  const fs::path good = p.dir / "good.csv";
  ASSERT_TRUE(p.Ctl("record start " + good.native() + " 5").ok);
  ASSERT_TRUE(p.Ctl("advance 100ms").ok);
  const ControlReply stop = p.Ctl("record stop");
  ASSERT_TRUE(stop.ok) << stop.text;
  EXPECT_EQ(RecordedCycles(ReadCsv(good)).size(), 11u);  // the start, then every 5th of 50 cycles
  // The same kind of path that stops the program when given at the start is only a refused command
  // here. It is sent after the stop, since a running recording would be refused with "already
  // recording" instead.
  const ControlReply bad = p.Ctl("record start /nonexistent-kvbus-dir/x.csv");
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.text.find("No such file or directory"), std::string::npos) << bad.text;
  EXPECT_TRUE(p.Ctl("status").ok);
}

}  // namespace
}  // namespace kvbus::test
