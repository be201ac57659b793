// The Linux channel itself against a kvbus-sim process: a list goes out and
// comes back entry by entry, and the entries past its count stay the caller's.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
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

TEST(ChannelMessage, CarriesZerosPastTheUsedEntries) {
  kvbus_test::DeviceDir dir{"zeros"};
  const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s/kvbus1dv", dir.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  std::vector<std::uint8_t> seen(4 + sizeof(DriverRequest) + 1);
  ssize_t seenBytes = -1;
  std::thread driver([&] {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    seenBytes = recv(fd, seen.data(), seen.size(), 0);
    std::vector<std::uint8_t> reply(seen.begin(), seen.end() - 1);
    std::memset(reply.data(), 0, 4);  // result 0: executed
    send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    close(fd);
  });
  ASSERT_EQ(ChannelOpen(1), 0);
  DriverRequest list;
  std::memset(&list, 0x5A, sizeof list);  // the caller's own bytes past the count
  list.entryCount = 2;
  DirtyTheStack();
  EXPECT_EQ(ChannelExchange(kIoctlRequest, &list), 0);
  driver.join();
  ChannelClose();
  close(listener);
  ASSERT_EQ(seenBytes, static_cast<ssize_t>(4 + sizeof(DriverRequest)));
  const std::size_t used = 4 + offsetof(DriverRequest, entry) + 2 * sizeof(TransferEntry);
  EXPECT_EQ(std::count(seen.begin() + used, seen.begin() + seenBytes, 0),
            seenBytes - static_cast<ssize_t>(used));
}

}  // namespace
