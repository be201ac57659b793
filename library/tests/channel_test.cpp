// The Linux channel itself against a kvbus-sim process and drivers of the
// test's own: a list goes out and comes back entry by entry, the entries past
// its count stay the caller's, and a pause asks the driver to let it pass.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "channel.h"
#include "sim_process.h"

namespace {

namespace fs = std::filesystem;
using namespace kvbus::wire;  // NOLINT(google-build-using-namespace)

constexpr int kScratch = 0x1100;  // board memory past the last register: no station reads it
constexpr std::int32_t kUntouched = 0x5A5A5A5A;

class Channel : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<kvbus_test::Sim>(dir_);
    ASSERT_TRUE(sim_->Start());
    ASSERT_EQ(ChannelOpen(1), 0);
  }
  void TearDown() override {
    ChannelClose();
    sim_.reset();
  }

  // Entry k of `list`: `op` on the k-th 36-byte slot of scratch memory, its
  // data the byte k + seed throughout, its status a value the driver must overwrite.
  static void Put(DriverRequest& list, int k, int op, std::uint8_t seed) {
    TransferEntry& e = list.entry[k];
    e.enable = 1;
    e.op = op;
    e.length = kEntryDataBytes;
    e.address = kScratch + kEntryDataBytes * k;
    e.aux = 0;
    e.status = kUntouched;
    std::memset(e.data, k + seed, sizeof e.data);
  }

  kvbus_test::DeviceDir dir_{"test"};
  std::unique_ptr<kvbus_test::Sim> sim_;
};

TEST_F(Channel, AFullListComesBackEntryByEntry) {
  DriverRequest list{};
  list.entryCount = kEntrySlots;
  for (int k = 0; k < kEntrySlots; ++k) Put(list, k, kOpWrite, 1);
  list.entry[7].op = 99;  // one entry the driver refuses, the others still run
  ASSERT_EQ(ChannelExchange(kIoctlRequest, &list), 0);
  for (int k = 0; k < kEntrySlots; ++k) EXPECT_EQ(list.entry[k].status, k == 7 ? -32800 : 0) << k;

  for (int k = 0; k < kEntrySlots; ++k) Put(list, k, kOpRead, 100);
  ASSERT_EQ(ChannelExchange(kIoctlRequest, &list), 0);
  for (int k = 0; k < kEntrySlots; ++k) {
    EXPECT_EQ(list.entry[k].status, 0) << k;
    const std::uint8_t written = k == 7 ? 0 : static_cast<std::uint8_t>(k + 1);
    for (std::uint8_t b : list.entry[k].data) ASSERT_EQ(b, written) << "entry " << k;
  }
}

TEST_F(Channel, EntriesPastTheCountStayAsTheCallerLeftThem) {
  DriverRequest list{};
  for (int k = 0; k < kEntrySlots; ++k) Put(list, k, kOpRead, 200);
  list.entryCount = 2;
  const DriverRequest before = list;
  ASSERT_EQ(ChannelExchange(kIoctlRequest, &list), 0);
  EXPECT_EQ(list.entryCount, 2);
  EXPECT_EQ(list.entry[0].status, 0);
  EXPECT_EQ(list.entry[1].status, 0);
  EXPECT_EQ(std::memcmp(&list.entry[2], &before.entry[2], sizeof(TransferEntry) * (kEntrySlots - 2)), 0);
}

TEST_F(Channel, ARefusedListFailsTheExchange) {
  for (const std::int32_t count : {-1, kEntrySlots + 1}) {
    DriverRequest list{};
    list.entryCount = count;
    EXPECT_EQ(ChannelExchange(kIoctlRequest, &list), -1) << count;
  }
  DriverRequest list{};
  EXPECT_EQ(ChannelExchange(0x1234, &list), -1);  // an unknown control code
  list.entryCount = 1;
  Put(list, 0, kOpRead, 0);
  EXPECT_EQ(ChannelExchange(kIoctlRequest, &list), 0) << "the connection survives a refusal";
}

// What reaches the driver past the used entries is zeros, not what the stack
// held before: a driver of our own records the message and echoes it.
[[gnu::noinline]] void DirtyTheStack() {
  volatile std::uint8_t junk[16384];
  for (std::size_t i = 0; i < sizeof junk; ++i) junk[i] = 0xA5;
}

// A driver of the test's own on the device socket: serves its connections one
// after another with `serve` (one message in, the reply out; false ends the
// connection) on a thread, until it goes. Its destructor wakes the accept
// with a connection of its own, so that a failed assertion never leaves the
// thread behind (std::thread would end the process).
class OwnDriver {
 public:
  using Serve = std::function<bool(const std::vector<std::uint8_t>& message, std::vector<std::uint8_t>& reply)>;
  OwnDriver(const fs::path& dir, Serve serve) : path_(dir / "kvbus1dv"), serve_(std::move(serve)) {
    listener_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path_.c_str());
    listening_ = bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listener_, 4) == 0;
    if (listening_) thread_ = std::thread([this] { Run(); });
  }
  ~OwnDriver() {
    Stop();
    close(listener_);
  }
  // Ends the thread; what it wrote may be read from here on.
  void Stop() {
    stop_ = true;
    if (!thread_.joinable()) return;
    const int wake = kvbus_test::ConnectTo(path_);
    thread_.join();
    if (wake >= 0) close(wake);
  }
  bool Listening() const { return listening_; }
  int Connections() const { return connections_; }

 private:
  void Run() {
    for (;;) {
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0 || stop_) {
        if (fd >= 0) close(fd);
        return;
      }
      ++connections_;
      std::vector<std::uint8_t> message(4 + sizeof(DriverRequest) + 1), reply;
      for (ssize_t n; (n = recv(fd, message.data(), message.size(), 0)) > 0;) {
        reply.clear();
        if (!serve_({message.begin(), message.begin() + n}, reply) ||
            send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size()))
          break;
      }
      close(fd);
    }
  }

  fs::path path_;
  Serve serve_;
  int listener_ = -1;
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// An exchange's reply: result 0, the list as it came.
std::vector<std::uint8_t> Executed(const std::vector<std::uint8_t>& message) {
  std::vector<std::uint8_t> reply(message.begin(), message.begin() + 4 + sizeof(DriverRequest));
  std::memset(reply.data(), 0, 4);
  return reply;
}

TEST(ChannelMessage, CarriesZerosPastTheUsedEntries) {
  kvbus_test::DeviceDir dir{"zeros"};
  std::vector<std::uint8_t> seen;
  OwnDriver driver(dir, [&](const std::vector<std::uint8_t>& m, std::vector<std::uint8_t>& reply) {
    seen = m;
    reply = Executed(m);
    return true;
  });
  ASSERT_TRUE(driver.Listening());
  ASSERT_EQ(ChannelOpen(1), 0);
  DriverRequest list;
  std::memset(&list, 0x5A, sizeof list);  // the caller's own bytes past the count
  list.entryCount = 2;
  DirtyTheStack();
  EXPECT_EQ(ChannelExchange(kIoctlRequest, &list), 0);
  ChannelClose();
  driver.Stop();
  ASSERT_EQ(seen.size(), 4 + sizeof(DriverRequest));
  const std::size_t used = 4 + offsetof(DriverRequest, entry) + 2 * sizeof(TransferEntry);
  EXPECT_EQ(std::count(seen.begin() + static_cast<std::ptrdiff_t>(used), seen.end(), 0),
            static_cast<std::ptrdiff_t>(seen.size() - used));
}

// Where the library pauses it asks the driver first (kvbus/wire.h): a driver
// on a virtual clock is asked at every pause; one on the wall clock, and one
// that does not know the request (it answers with an exchange's refusal),
// only at the first pause of a connection, and the connection's exchanges go
// on in step either way.
TEST(ChannelSleep, AsksAtEveryPauseOnlyWhereTheDriverLetsTimePass) {
  const struct {
    const char* driver;
    std::vector<std::uint8_t> answer;
    int asked;  // of three pauses on each of two connections
  } cases[] = {
      {"virtual clock", {0, 0, 0, 0}, 6},
      {"wall clock", {1, 0, 0, 0}, 2},
      {"older, without the request", [] {
         std::vector<std::uint8_t> refusal(4 + sizeof(DriverRequest), 0);
         refusal[0] = 4;
         return refusal;
       }(), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.driver);
    kvbus_test::DeviceDir dir{"sleep"};
    std::vector<std::uint32_t> pauses;
    int exchanges = 0;
    OwnDriver driver(dir, [&](const std::vector<std::uint8_t>& m, std::vector<std::uint8_t>& reply) {
      if (m.size() == static_cast<std::size_t>(kSleepRequestBytes) && GetLe32u(m.data()) == kSleepRequest) {
        pauses.push_back(GetLe32u(m.data() + 4));
        reply = c.answer;
      } else {
        ++exchanges;
        reply = Executed(m);
      }
      return true;
    });
    ASSERT_TRUE(driver.Listening());
    for (int connection = 0; connection < 2; ++connection) {
      ASSERT_EQ(ChannelOpen(1), 0);
      for (int ms : {1, 2, 3}) {
        ChannelSleep(ms);
        DriverRequest list{};
        EXPECT_EQ(ChannelExchange(kIoctlRequest, &list), 0) << "in step after a pause of " << ms;
      }
      ASSERT_EQ(ChannelClose(), 0);
    }
    driver.Stop();
    ASSERT_EQ(static_cast<int>(pauses.size()), c.asked);
    EXPECT_EQ(pauses.front(), 1u);
    if (c.asked == 6) {
      EXPECT_EQ(pauses, (std::vector<std::uint32_t>{1, 2, 3, 1, 2, 3}));
    }
    EXPECT_EQ(exchanges, 6);
    EXPECT_EQ(driver.Connections(), 2);
  }
  ChannelSleep(1);  // no device open: a plain pause, nobody asked
}

// Against kvbus-sim: on its virtual clock every pause moves the clock by its
// length and is traced as a pause, not an exchange; on the wall clock only the
// connection's first pause is asked (and traced), the rest are real.
TEST(ChannelSleep, MovesTheVirtualClockByExactlyThePausesAndIsNoExchange) {
  for (const bool virtualClock : {true, false}) {
    SCOPED_TRACE(virtualClock ? "virtual clock" : "wall clock");
    kvbus_test::DeviceDir dir{"sleep-sim"};
    const fs::path trace = dir / "trace.txt";
    kvbus_test::Sim sim(dir, {"1=servo"});
    sim.extraArgs = {"--trace", trace.string()};
    if (virtualClock) sim.extraArgs.insert(sim.extraArgs.end(), {"--virtual-clock", "1ms"});
    ASSERT_TRUE(sim.Start());
    ASSERT_EQ(ChannelOpen(1), 0);
    for (int i = 0; i < 40; ++i) ChannelSleep(i % 2 ? 2 : 1);  // 60 ms
    DriverRequest list{};
    ASSERT_EQ(ChannelExchange(kIoctlRequest, &list), 0);
    ChannelClose();
    const auto doc = nlohmann::json::parse(sim.Ctl("status").value_or("{}"));
    std::ifstream in(trace);
    int moved = 0, notMoved = 0, exchanges = 0;
    for (std::string line; std::getline(in, line);) {
      moved += line.find(" sleep ") != std::string::npos && line.find("-> moved the clock") != std::string::npos;
      notMoved += line.find(" sleep 1 ms -> not moved: wall clock") != std::string::npos;
      exchanges += line.find(" #") != std::string::npos;
    }
    EXPECT_EQ(exchanges, 1);
    if (virtualClock) {
      EXPECT_EQ(doc.value("clock_us", -1LL), 61000) << "40 pauses of 60 ms and one step of 1 ms";
      EXPECT_EQ(moved, 40);
      EXPECT_EQ(notMoved, 0);
    } else {
      EXPECT_EQ(moved, 0);
      EXPECT_EQ(notMoved, 1);
    }
  }
}

}  // namespace
