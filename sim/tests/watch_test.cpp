// Live samples (`watch`): what a subscriber gets equals a recording of the
// same run, the queue is bounded and its losses counted, and a subscriber
// that never reads holds up neither the board nor its clients.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <bit>
#include <fstream>
#include <sstream>
#include <thread>
#include <type_traits>

#include "board/recording_format.h"
#include "board/sampling.h"
#include "instruments/control.h"
#include "serve/control_client.h"
#include "serve/server.h"
#include "serve/streamer.h"
#include "serving.h"
#include "sim_test_util.h"

namespace kvbus::test {

using namespace wire;

namespace {

namespace fs = std::filesystem;

fs::path TempDir() {
  std::string pattern = (fs::temp_directory_path() / "kvbus-watch-XXXXXX").native();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  return pattern;
}

// CONNECT, SV_ON and FEED at 1e6 units/s: an axis that moves.
const std::vector<std::array<std::uint8_t, 16>> kStartFeed = {
    {0x03, 0x0E, 0, 0, 0, 0x10, 0x02, 0x02},
    {0x03, 0x31, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x81},
    {0x03, 0x36, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x42, 0x0F, 0x00, 0x81}};

void Send(Board& board, int station, const std::array<std::uint8_t, 16>& frame) {
  DriverRequest list = OneEntry(kOpWrite, kCommandArea(station), 16);
  std::memcpy(list.entry[0].data, frame.data(), 16);
  ASSERT_EQ(board.Execute(kIoctlRequest, list), kExecuted);
}

std::string Text(const std::vector<RecordRow>& rows) {
  std::string out;
  for (const RecordRow& r : rows) FormatRow(r, out);
  return out;
}

// A board on the clock the tests need, its state in a folder of its own.
template <typename ClockType>
class BoardInFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = TempDir();
    BoardOptions o;
    o.stateDir = dir_ / "state";
    board_ = std::make_unique<Board>(clock_, o);
  }
  void TearDown() override {
    board_.reset();
    fs::remove_all(dir_);
  }
  static ClockType MakeClock() {
    if constexpr (std::is_same_v<ClockType, VirtualClock>)
      return VirtualClock(1'000'000);
    else
      return ClockType();
  }

  fs::path dir_;
  ClockType clock_ = MakeClock();
  std::unique_ptr<Board> board_;
};

class SamplingTest : public BoardInFolder<ManualClock> {
 protected:
  void Cycles(std::uint64_t n) {
    clock_.Advance(n * 2'000'000);
    board_->CatchUp();
  }
};

// Station 1 and 2 start feeding, station 3 gets an alarm: rows of every kind,
// rows at changes. The subscriber is emptied now and then, as the server does.
TEST_F(SamplingTest, SubscriberGetsTheRowsOfARecordingOfTheSameRun) {
  std::string message;
  ASSERT_TRUE(board_->StartRecording(dir_ / "run.csv", 1, message)) << message;
  const int id = board_->Subscribe(1, 0xFFFE);
  std::string streamed;
  std::vector<RecordRow> rows;
  std::uint64_t dropped = 0;
  const auto take = [&] {
    rows.clear();
    ASSERT_TRUE(board_->TakeSamples(id, rows, dropped));
    streamed += Text(rows);
  };
  for (const auto& frame : kStartFeed) {
    Send(*board_, 1, frame);
    Send(*board_, 2, frame);
    Cycles(7);
    take();
  }
  ASSERT_TRUE(board_->RaiseAlarm(3, 0x51));
  for (int i = 0; i < 20; ++i) {
    Cycles(53);
    take();
  }
  ASSERT_TRUE(board_->StopRecording(message)) << message;
  EXPECT_EQ(dropped, 0u);

  std::ifstream in(dir_ / "run.csv");
  std::stringstream recorded;
  recorded << in.rdbuf();
  EXPECT_EQ(std::string(recording::kHeaderLine) + streamed, recorded.str());
  EXPECT_NE(streamed.find(",1,servo,FEED,"), std::string::npos) << "the axes moved";
}

// Every N-th cycle of the chosen stations, the oldest rows kept up to the
// bound, the rest counted; an unsubscribed id is gone.
TEST_F(SamplingTest, QueueIsBoundedAndCountsWhatItDrops) {
  struct Case {
    std::uint64_t every;
    std::uint32_t stations;
    std::uint64_t cycles;
  };
  for (const Case c : {Case{1, 1u << 1, Sampling::kQueuedRows + 999}, Case{10, (1u << 2) | (1u << 5), 5000},
                       Case{7, 1u << 4, 10 * Sampling::kQueuedRows}}) {
    SCOPED_TRACE(testing::Message() << "every " << c.every << " stations " << c.stations);
    const std::uint64_t from = board_->Cycle();
    const int id = board_->Subscribe(c.every, c.stations);
    Cycles(c.cycles);
    std::vector<RecordRow> rows;
    std::uint64_t dropped = 0;
    ASSERT_TRUE(board_->TakeSamples(id, rows, dropped));

    const int perCycle = std::popcount(c.stations);
    std::uint64_t sampled = 1;  // the cycle it subscribed at
    for (std::uint64_t cycle = from + 1; cycle <= from + c.cycles; ++cycle) sampled += cycle % c.every == 0;
    const std::uint64_t total = sampled * static_cast<std::uint64_t>(perCycle);
    EXPECT_EQ(rows.size(), std::min<std::uint64_t>(total, Sampling::kQueuedRows));
    EXPECT_EQ(dropped, total - rows.size());
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front().cycle, from);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_TRUE(c.stations & (1u << rows[i].station)) << "row " << i;
      if (i > 0) {
        EXPECT_TRUE(rows[i].cycle == from || rows[i].cycle % c.every == 0) << "row " << i;
        EXPECT_GE(rows[i].cycle, rows[i - 1].cycle) << "row " << i;
      }
    }

    // Taken, the queue fills again from empty; the count of losses stays.
    Cycles(c.every * 3);
    rows.clear();
    ASSERT_TRUE(board_->TakeSamples(id, rows, dropped));
    EXPECT_EQ(rows.size(), 3u * static_cast<std::size_t>(perCycle));
    EXPECT_EQ(dropped, total - std::min<std::uint64_t>(total, Sampling::kQueuedRows));
    EXPECT_EQ(board_->Status()["subscribers"].size(), 1u);
    board_->Unsubscribe(id);
    EXPECT_FALSE(board_->TakeSamples(id, rows, dropped));
    EXPECT_TRUE(board_->Status()["subscribers"].empty());
  }
}

TEST(WatchCommandTest, StationListsAndOptions) {
  struct Case {
    const char* text;
    bool ok;
    std::uint32_t bits;
  };
  for (const Case c : {Case{"1", true, 1u << 1}, Case{"1,2,5", true, 0x26}, Case{"1-4,7", true, 0x9E},
                       Case{"15", true, 1u << 15}, Case{"0", false, 0}, Case{"16", false, 0},
                       Case{"1,", false, 0}, Case{"4-2", false, 0}, Case{"", false, 0}, Case{"a", false, 0}}) {
    std::uint32_t bits = 0;
    EXPECT_EQ(ParseStationList(c.text, bits), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(bits, c.bits) << c.text;
    }
  }
  ManualClock clock;
  BoardOptions o;
  o.stateDir = TempDir();
  Board board(clock, o);
  struct Command {
    std::vector<std::string> words;
    const char* error;  // nullptr: accepted
  };
  for (const Command& c :
       {Command{{"watch"}, nullptr}, Command{{"watch", "--every", "5", "--stations", "1-5"}, nullptr},
        Command{{"watch", "--stations=2"}, nullptr}, Command{{"watch", "--stations", "6"}, "station 6 has no device"},
        Command{{"watch", "--every", "0"}, "N must be"}, Command{{"watch", "--every"}, "usage"},
        Command{{"watch", "--speed", "1"}, "usage"}}) {
    int id = 0;
    const ControlReply r = StartWatch(board, c.words, id);
    EXPECT_EQ(r.ok, c.error == nullptr) << c.words.size() << " " << r.text;
    if (c.error) {
      EXPECT_NE(r.text.find(c.error), std::string::npos) << r.text;
    }
    if (r.ok) {
      EXPECT_EQ(r.text, recording::kHeaderLine);
      board.Unsubscribe(id);
    }
  }
  fs::remove_all(o.stateDir);
}

// --- over the control socket -------------------------------------------------

class WatchServerTest : public BoardInFolder<VirtualClock> {
 protected:
  void SetUp() override {
    BoardInFolder::SetUp();
    serving_ = std::make_unique<ServingThread>(*board_, ServerOptions{.deviceDir = dir_ / "dev"});
  }
  void TearDown() override {
    serving_.reset();
    BoardInFolder::TearDown();
  }
  fs::path Control() const { return dir_ / "dev" / "kvbus1dv.ctl"; }
  void Advance(const std::string& duration) {
    const ControlReply r = ControlRequest(Control(), "advance " + duration);
    ASSERT_TRUE(r.ok) << r.text;
  }

  std::unique_ptr<ServingThread> serving_;
};

// The next message of the stream; fails the test after 20 s of silence
// (a hang is a fault, not a race: the simulator has everything to send).
std::string Next(ControlSession& session) {
  pollfd p{session.Fd(), POLLIN, 0};
  std::string message;
  if (poll(&p, 1, 20000) != 1 || !session.Receive(message)) ADD_FAILURE() << "the stream ended or went silent";
  return message;
}

// Far more cycles than the queue holds at once: every cycle of station 1
// arrives in order or is counted in the "#dropped" line, none twice.
TEST_F(WatchServerTest, StreamCarriesEveryCycleOrCountsItAsDropped) {
  ControlSession session(Control().native());
  ASSERT_TRUE(session.Connected()) << session.ConnectError();
  const ControlReply r = session.Request("watch --stations 1");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, recording::kHeaderLine);
  Advance("40s");
  std::uint64_t rows = 0, dropped = 0, last = 0;
  bool first = true, advancedAgain = false;
  std::uint64_t until = ~std::uint64_t{0};
  while (first || last < until) {
    std::istringstream lines(Next(session));
    if (::testing::Test::HasFailure()) return;
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("#dropped,")) {
        dropped = std::stoull(line.substr(9));
        continue;
      }
      const std::uint64_t cycle = std::stoull(line.substr(0, line.find(',')));
      ASSERT_TRUE(first || cycle > last) << line;
      ASSERT_NE(line.find(",1,servo,"), std::string::npos) << line;
      first = false;
      last = cycle;
      ++rows;
    }
    if (dropped > 0 && !advancedAgain) {
      // The tail of the long advance was lost; a short one more shows the stream goes on.
      Advance("10ms");
      const ControlReply status = ControlRequest(Control(), "status");
      ASSERT_TRUE(status.ok) << status.text;
      until = nlohmann::json::parse(status.text)["cycle"].get<std::uint64_t>();
      advancedAgain = true;
    }
  }
  EXPECT_TRUE(advancedAgain) << "40 s of cycles fit the queue: nothing was dropped";
  EXPECT_EQ(rows + dropped, until + 1) << "cycles 0.." << until << " each arrived or were counted";
}

// One subscriber reads nothing, ever: its socket fills and its queue
// overflows, while exchanges, commands and a second subscriber go on.
TEST_F(WatchServerTest, StuckSubscriberHoldsUpNobody) {
  const ControlReply before = ControlRequest(Control(), "status");
  ASSERT_TRUE(before.ok) << before.text;
  const std::uint64_t from = nlohmann::json::parse(before.text)["cycle"];
  ControlSession stuck(Control().native()), reader(Control().native());
  ASSERT_TRUE(stuck.Request("watch").ok);
  ASSERT_TRUE(reader.Request("watch --every 1000 --stations 2").ok);
  for (int i = 0; i < 4; ++i) Advance("40s");

  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, (dir_ / "dev" / "kvbus1dv").c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
  std::vector<std::uint8_t> message(kExchangeBytes);
  PutLe32(message.data(), static_cast<std::int32_t>(kIoctlRequest));
  DriverRequest list = OneEntry(kOpRead, kResponseArea(1), 17);
  std::memcpy(message.data() + 4, &list, sizeof list);
  for (int i = 0; i < 1; ++i) {
    ASSERT_EQ(send(fd, message.data(), message.size(), 0), static_cast<ssize_t>(message.size()));
    std::vector<std::uint8_t> reply(kExchangeBytes);
    ASSERT_EQ(recv(fd, reply.data(), reply.size(), 0), static_cast<ssize_t>(kExchangeBytes));
    EXPECT_EQ(GetLe32(reply.data()), kExecuted);
  }
  close(fd);

  const ControlReply status = ControlRequest(Control(), "status");
  ASSERT_TRUE(status.ok) << status.text;
  const nlohmann::json doc = nlohmann::json::parse(status.text);
  const nlohmann::json& subscribers = doc["subscribers"];
  ASSERT_EQ(subscribers.size(), 2u);
  // Every cycle from the subscription to this status, the exchanges' too, gave
  // a row per station. The queue is taken only once the last batch went out,
  // and a stuck socket never lets the second one out; the cycles of one
  // control command or exchange are sampled under the lock, with no take
  // between. So what escaped dropping is at most: the subscription's own
  // cycle (taken at once, before any other cycle), one whole queue taken
  // into the socket, and one whole queue waiting.
  const std::uint64_t stations = doc["stations"].size();
  const std::uint64_t rowsMade = stations * (doc["cycle"].get<std::uint64_t>() - from + 1);
  const std::uint64_t kept = rowsMade - subscribers[0]["dropped"].get<std::uint64_t>();
  EXPECT_LE(kept, stations + 2 * Sampling::kQueuedRows);
  EXPECT_GE(kept, subscribers[0]["queued"].get<std::uint64_t>());
  EXPECT_EQ(subscribers[1]["dropped"], 0);

  // The reader gets its rows: one per 1000 cycles up to cycle 80000.
  for (std::uint64_t last = 0; last < 80'000;) {
    std::istringstream lines(Next(reader));
    if (::testing::Test::HasFailure()) return;
    for (std::string line; std::getline(lines, line);) last = std::stoull(line.substr(0, line.find(',')));
  }
}

// A stream message is whole lines, as many as fit; a line longer than a
// message goes whole, never as an empty message (which would never end).
TEST(StreamMessageTest, WholeLinesAndALongLineWhole) {
  const std::size_t max = Streamer::kMessageBytes;
  const std::string line(99, 'r');
  std::string full;  // whole lines just over one message
  while (full.size() <= max) full += line + "\n";
  const std::string longLine = std::string(max + 10, 'x') + "\n";
  struct Case {
    const char* what;
    std::string out;
    std::size_t from;
    std::size_t want;
  } cases[] = {
      {"what is left fits", "a\nbb\n", 0, 5},
      {"from within", "a\nbb\n", 2, 3},
      {"exactly one message", std::string(max - 1, 'y') + "\n", 0, max},
      {"lines over one message: the ones that fit", full, 0, (max / 100) * 100},
      {"a line longer than a message, last", longLine, 0, longLine.size()},
      {"a line longer than a message, then more", "a\n" + longLine + "b\n", 2, longLine.size()},
      {"a long line without a newline", std::string(max + 5, 'z'), 0, max + 5},
  };
  for (const Case& c : cases) EXPECT_EQ(StreamMessageBytes(c.out, c.from), c.want) << c.what;
}

}  // namespace
}  // namespace kvbus::test
