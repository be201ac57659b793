// The shipped library over its socket channel against a running kvbus-sim.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "mvctrl00.h"
#include "sim_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using kvbus_test::Sim;

class OverSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<Sim>(dir_);
    ASSERT_TRUE(sim_->Start());
  }
  kvbus_test::DeviceDir dir_{"test"};
  std::unique_ptr<Sim> sim_;
  std::array<std::int32_t, 15> codes{0x41, 0x41, 0x41, 0x41, 0x61};
};

TEST_F(OverSocket, CloseBeforeAnyOpenFailsAfterThePause) {
  auto t0 = Clock::now();
  EXPECT_EQ(BdClose(1), -1);
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(100));
}

TEST_F(OverSocket, OpenBringsEveryStationUpAndCloseTakesThemDown) {
  ASSERT_EQ(InitDll(1), 0);
  ASSERT_EQ(BdOpen(1, 20, 0, codes.data()), 0);
  EXPECT_EQ(codes, (std::array<std::int32_t, 15>{0x41, 0x41, 0x41, 0x41, 0x61}));
  // Named documents: a range-for over a part of a temporary reads it after
  // the temporary is gone.
  const std::optional<std::string> openedText = sim_->Ctl("status");
  ASSERT_TRUE(openedText);
  const auto opened = nlohmann::json::parse(*openedText);
  for (const auto& st : opened.at("stations"))
    EXPECT_TRUE(st["connected"].get<bool>()) << st["station"];
  EXPECT_EQ(BdClose(1), 0);
  const std::optional<std::string> closedText = sim_->Ctl("status");
  ASSERT_TRUE(closedText);
  const auto closed = nlohmann::json::parse(*closedText);
  for (const auto& st : closed.at("stations")) {
    if (st["kind"] == "servo") {
      EXPECT_FALSE(st["connected"].get<bool>()) << st["station"];
    }
  }
}

TEST_F(OverSocket, MutedStationIsDroppedWithItsCode) {
  ASSERT_TRUE(sim_->Ctl("mute 2 on"));
  ASSERT_EQ(InitDll(1), 0);
  ASSERT_EQ(BdOpen(1, 20, 0, codes.data()), 0);
  EXPECT_EQ(codes[1], -9);
  EXPECT_EQ(codes[0], 0x41);
  EXPECT_EQ(codes[4], 0x61);
  EXPECT_EQ(SvOn(2), -2) << "the dropped station counts as having no device";
  EXPECT_EQ(BdClose(1), 0);
}

TEST_F(OverSocket, NeverHangsOnADeadSimulatorAndRecovers) {
  ASSERT_EQ(InitDll(1), 0);
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    sim_->Kill();
  });
  auto t0 = Clock::now();
  int r = BdOpen(1, 20, 0, codes.data());
  killer.join();
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10));
  if (r == 0) {
    bool someFailed = false;
    for (int c : codes) someFailed |= c < 0;
    EXPECT_TRUE(someFailed) << "a killed board cannot have brought every station up";
  } else {
    EXPECT_EQ(r, -1);
  }
  ASSERT_TRUE(sim_->Start());
  EXPECT_EQ(BdClose(1), 0);
  codes = {0x41, 0x41, 0x41, 0x41, 0x61};
  EXPECT_EQ(BdOpen(1, 20, 0, codes.data()), 0);
  EXPECT_EQ(codes[0], 0x41);
  EXPECT_EQ(BdClose(1), 0);
}

TEST_F(OverSocket, MissingDeviceGivesMinus4) {
  setenv("KVBUS_DEVICE_DIR", (dir_ / "nowhere").c_str(), 1);
  ASSERT_EQ(InitDll(1), 0);
  EXPECT_EQ(BdOpen(1, 20, 0, codes.data()), -4);
  EXPECT_EQ(AlmClr(1), -5);
}

}  // namespace
