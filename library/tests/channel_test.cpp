// The Linux channel itself against a kvbus-sim process: a list goes out and
// comes back entry by entry, and the entries past its count stay the caller's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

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

}  // namespace
