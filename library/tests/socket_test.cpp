// The shipped library over its socket channel against a running kvbus-sim.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "mvctrl00.h"
#include "mvctrl00_reason.h"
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

// A simulator that stops answering, then dies, fails each call with -1, and
// the next simulator serves the board again. The simulator is stopped and
// killed between calls, so each call meets it in a known state: stopped, the
// call's exchange gets no reply and gives up after the reply timeout; dead,
// it fails at once.
TEST_F(OverSocket, NeverHangsOnADeadSimulatorAndRecovers) {
  ASSERT_TRUE(sim_->Ctl("mute 2 on"));  // BdOpen waits for station 2, in vain
  ASSERT_EQ(InitDll(1), 0);
  ASSERT_EQ(BdOpen(1, 20, 0, codes.data()), 0);
  EXPECT_EQ(codes[1], -9);
  sim_->Signal(SIGSTOP);
  EXPECT_EQ(SvOn(1), -1) << "no reply";
  sim_->Kill();
  EXPECT_EQ(SvOn(1), -1) << "nobody listening";
  std::int16_t word = 0;
  EXPECT_EQ(StdtStGet(1, &word), -1);
  ASSERT_TRUE(sim_->Start());
  EXPECT_EQ(BdClose(1), 0);
  codes = {0x41, 0x41, 0x41, 0x41, 0x61};
  EXPECT_EQ(BdOpen(1, 20, 0, codes.data()), 0);
  EXPECT_EQ(codes, (std::array<std::int32_t, 15>{0x41, 0x41, 0x41, 0x41, 0x61}));
  EXPECT_EQ(SvOn(1), 0);
  EXPECT_EQ(BdClose(1), 0);
}

// At the shortest virtual-clock step the simulator takes, every wait of the
// library still sees its station answer, on the slowest cycle (2 ms) and
// through the slowest answer (a non-volatile parameter write).
TEST(VirtualClock, TheLibrarysWaitsWorkAtTheShortestStep) {
  kvbus_test::DeviceDir dir{"step"};
  Sim sim(dir);
  sim.extraArgs = {"--virtual-clock", "100us"};
  ASSERT_TRUE(sim.Start());
  std::array<std::int32_t, 15> codes{0x41, 0x41, 0x41, 0x41, 0x61};
  ASSERT_EQ(InitDll(1), 0);
  ASSERT_EQ(BdOpen(1, 20, 0, codes.data()), 0);
  EXPECT_EQ(codes, (std::array<std::int32_t, 15>{0x41, 0x41, 0x41, 0x41, 0x61}));
  std::int32_t high = 0, low = 0;
  const struct {
    const char* call;
    int result;
  } calls[] = {
      {"Config", Config(1)},
      {"PprmPut", PprmPut(1, 0x100, 0, 250)},
      {"PprmGet", PprmGet(1, 0x100, &high, &low)},
      {"AbsIni", AbsIni(1)},
      {"SvOn", SvOn(1)},
      {"AxNc", AxNc(1, 1000, 20000)},
      {"SvOff", SvOff(1)},
  };
  for (const auto& c : calls) EXPECT_EQ(c.result, 0) << c.call;
  EXPECT_EQ(low, 250);
  EXPECT_EQ(BdClose(1), 0);
}

// A process forked after BdOpen and its parent call at once, each on an I/O
// station of its own: every value read is the caller's own station's.
TEST(ForkedProcess, GetsAConnectionOfItsOwnAndItsParentGoesOn) {
  kvbus_test::DeviceDir dir{"fork"};
  Sim sim(dir, {"5=io", "6=io"});
  ASSERT_TRUE(sim.Start());
  ASSERT_TRUE(sim.Ctl("input 5 1 17") && sim.Ctl("input 6 1 34"));
  std::array<std::int32_t, 15> codes{0, 0, 0, 0, 0x61, 0x61};
  ASSERT_EQ(InitDll(1), 0);
  ASSERT_EQ(BdOpen(1, 20, 0, codes.data()), 0);
  // Reads on one station; the number of wrong values, or -1 for a failed call.
  const auto wrongReads = [](int station, std::int16_t expected) {
    int wrong = 0;
    for (int i = 0; i < 2000; ++i) {
      std::int16_t value = 0;
      if (D16in(station, 1, 0, 0, &value) != 0) return -1;
      wrong += (value & 0xFF) != expected;
    }
    return wrong;
  };
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int wrong = wrongReads(6, 34);
    _exit(wrong < 0 ? 255 : std::min(wrong, 254));
  }
  const int parentWrong = wrongReads(5, 17);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "wrong reads in the child (255: a call failed)";
  EXPECT_EQ(parentWrong, 0) << "wrong reads in the parent (-1: a call failed)";
  EXPECT_EQ(BdClose(1), 0);
}

TEST_F(OverSocket, MissingDeviceGivesMinus4) {
  setenv("KVBUS_DEVICE_DIR", (dir_ / "nowhere").c_str(), 1);
  ASSERT_EQ(InitDll(1), 0);
  EXPECT_EQ(BdOpen(1, 20, 0, codes.data()), -4);
  EXPECT_EQ(AlmClr(1), -5);
}

std::string Reason() {
  char text[512];
  MvReasonText(text, sizeof text);
  return text;
}

// Each way an open fails: -4, and MvReasonText says why; a good open clears it.
TEST_F(OverSocket, ARefusedOpenSaysWhy) {
  const fs::path file = dir_ / "a-file";
  std::fclose(std::fopen(file.c_str(), "w"));
  const std::string served = dir_.native();
  const struct {
    std::string deviceDir;
    int boardType;
    std::string reason;
  } cases[] = {
      {served + "/nowhere", 1,
       "the device directory " + served + "/nowhere: No such file or directory (is kvbus-sim running?)"},
      {file.native(), 1, "the device directory " + file.native() + " is not a directory"},
      {served, 2, "no kvbus-sim serves " + served + "/kvbus2dv: No such file or directory"},
  };
  for (const auto& c : cases) {
    setenv("KVBUS_DEVICE_DIR", c.deviceDir.c_str(), 1);
    ASSERT_EQ(InitDll(c.boardType), 0);
    EXPECT_EQ(BdOpen(1, 20, 0, codes.data()), -4) << c.deviceDir;
    EXPECT_EQ(Reason(), c.reason);
  }
  setenv("KVBUS_DEVICE_DIR", served.c_str(), 1);
  ASSERT_EQ(InitDll(1), 0);
  ASSERT_EQ(BdOpen(1, 20, 0, codes.data()), 0);
  EXPECT_EQ(Reason(), "");
  EXPECT_EQ(MvReasonText(nullptr, 0), 0);

  // A simulator gone under an open board: the call fails with -1 and says so.
  sim_->Stop();
  std::int16_t word = 0;
  EXPECT_EQ(StdtStGet(1, &word), -1);
  EXPECT_EQ(Reason(), "kvbus-sim on " + served + "/kvbus1dv closed the connection (stopped?)");
  EXPECT_EQ(StdtStGet(1, &word), -1);
  EXPECT_EQ(Reason(), "no kvbus-sim serves " + served + "/kvbus1dv: No such file or directory");
}

}  // namespace
