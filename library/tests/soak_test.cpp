// Soak: a long run of mixed library calls against one kvbus-sim, every answer
// checked, with the memory and open descriptors of both processes sampled at
// the start, the middle and the end. KVBUS_SOAK_CALLS sets the number of calls
// (default 20000; scripts/soak runs a million).
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "mvctrl00.h"
#include "sim_process.h"

namespace {

namespace fs = std::filesystem;

struct Sample {
  long clientRssKiB, clientFds, simRssKiB, simFds;
};

using kvbus_test::Fds;
using kvbus_test::RssKiB;

Sample Take(pid_t sim) { return {RssKiB(getpid()), Fds(getpid()), RssKiB(sim), Fds(sim)}; }

class Soak : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<kvbus_test::Sim>(dir_);
    ASSERT_TRUE(sim_->Start());
  }
  void TearDown() override {
    if (sim_) sim_->Stop();
    sim_.reset();
  }
  void Ctl(const std::string& args) { ASSERT_TRUE(sim_->Ctl(args)) << args; }

  kvbus_test::DeviceDir dir_{"soak"};
  std::unique_ptr<kvbus_test::Sim> sim_;
};

// Counts every call so that a round can stop exactly at the total.
class Calls {
 public:
  explicit Calls(long total) : total_(total) {}
  bool Done() const { return made_ >= total_; }
  long Made() const { return made_; }
  // Counts one call and returns its status.
  int operator()(int status) {
    ++made_;
    return status;
  }

 private:
  long total_;
  long made_ = 0;
};

TEST_F(Soak, MixedCallsLeaveMemoryAndDescriptorsFlat) {
  const char* env = std::getenv("KVBUS_SOAK_CALLS");
  const long total = env ? std::atol(env) : 20000;
  ASSERT_GE(total, 2000);
  Ctl("input 5 1 90");   // 0x5A
  Ctl("input 5 2 165");  // 0xA5

  std::array<std::int32_t, 15> codes{0x41, 0x41, 0x41, 0x41, 0x61};
  ASSERT_EQ(InitDll(1), 0);
  ASSERT_EQ(BdOpen(1, 20, 0, codes.data()), 0);
  ASSERT_EQ(SvOn(-1), 0);
  ASSERT_EQ(IpNumMax(1000), 0);

  Calls call(total);
  std::array<std::int32_t, 15> bits{1, 1, 1, 1}, positions{};
  std::int32_t queued = 0;
  ASSERT_EQ(IpdtClr(0, 0xF), 0);
  long round = 0;
  // One round: every other time a group of confirmed commands, then single
  // exchanges. Each status and each value read back is checked.
  auto runRound = [&] {
    ++round;
    const int station = static_cast<int>(round % 4) + 1;
    if (round % 2 == 0) {
      const auto value = static_cast<std::int32_t>(round % 60000);
      std::int32_t high = -1, low = -1;
      ASSERT_EQ(call(PrmPut(station, 0x523, 0, value)), 0);
      ASSERT_EQ(call(PrmGet(station, 0x523, &high, &low)), 0);
      ASSERT_EQ(low, value);
      // Each motion command waits for its echo: a command written before the
      // station took the last one would replace it.
      ASSERT_EQ(call(AxNc(station, static_cast<std::int32_t>(round % 2000) * 10, 1000000)), 0);
      ASSERT_EQ(call(RspWait(station, 0x35)), 0);
      ASSERT_EQ(call(AxDown(station)), 0);
      ASSERT_EQ(call(RspWait(station, 0x25)), 0);
    }
    positions.fill(static_cast<std::int32_t>(round));
    ASSERT_EQ(call(IpdtSet(bits.data(), positions.data())), 0);
    ++queued;
    std::int32_t count = -1;
    ASSERT_EQ(call(IpNumGet(&count)), 0);
    ASSERT_EQ(count, queued);
    if (queued == 500) {
      ASSERT_EQ(call(IpdtClr(0, 0xF)), 0);
      queued = 0;
    }
    for (int i = 0; i < 12; ++i) {
      std::int32_t monitor = 0, bit = -1;
      std::int16_t word = 0;
      std::uint8_t alarm = 0xFF;
      ASSERT_EQ(call(MonGet(station, 8, &monitor)), 0);
      ASSERT_EQ(call(StdtGet(station, 2, &bit)), 0);
      ASSERT_EQ(bit, 1) << "command ready";
      ASSERT_EQ(call(D16in(5, 1, 0, 0, &word)), 0);
      ASSERT_EQ(static_cast<std::uint16_t>(word), 0xA55A);
      ASSERT_EQ(call(D16out(5, 1, static_cast<std::int32_t>(round & 0xFFFF), 0, 0)), 0);
      ASSERT_EQ(call(AlmGet(station, &alarm)), 0);
      ASSERT_EQ(alarm, 0);
    }
  };

  runRound();  // warm: every path has run once before the first sample
  ASSERT_FALSE(HasFatalFailure());
  const Sample start = Take(sim_->Pid());
  Sample middle{};
  bool haveMiddle = false;
  const auto t0 = std::chrono::steady_clock::now();
  while (!call.Done()) {
    runRound();
    ASSERT_FALSE(HasFatalFailure()) << "after " << call.Made() << " calls";
    if (!haveMiddle && call.Made() >= total / 2) {
      middle = Take(sim_->Pid());
      haveMiddle = true;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const Sample end = Take(sim_->Pid());
  EXPECT_EQ(call(BdClose(1)), 0);

  std::printf("soak: %ld calls in %.1f s (%.1f us per call)\n", call.Made(), seconds,
              1e6 * seconds / static_cast<double>(call.Made()));
  std::printf("soak: %-8s %14s %11s %14s %11s\n", "sample", "client VmRSS", "client fds",
              "sim VmRSS", "sim fds");
  for (const auto& [name, s] : {std::pair{"start", start}, {"middle", middle}, {"end", end}})
    std::printf("soak: %-8s %10ld KiB %11ld %10ld KiB %11ld\n", name, s.clientRssKiB, s.clientFds,
                s.simRssKiB, s.simFds);

  // Flat: the descriptors exactly, the memory within noise from the middle on
  // (the first half includes the warm-up of allocator and stack pages).
  EXPECT_EQ(middle.clientFds, start.clientFds);
  EXPECT_EQ(end.clientFds, start.clientFds);
  EXPECT_EQ(middle.simFds, start.simFds);
  EXPECT_EQ(end.simFds, start.simFds);
  EXPECT_LE(end.clientRssKiB - middle.clientRssKiB, 1024);
  EXPECT_LE(end.simRssKiB - middle.simRssKiB, 1024);
}

}  // namespace
