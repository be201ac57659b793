/*
 * Checks that servo parameters written to disk come back unchanged and that a damaged file counts
 * as nothing stored. Each test works in a directory of its own, with a store for station 3 in it.
 * A test either goes through Save and Load or first puts raw text at the store's path, so that
 * Load meets content of the test's choosing. The last tests cover interrupted and failing saves.
 */
#include "stations/servo/param_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace kvbus {
namespace {

namespace fs = std::filesystem;
using Values = ParamStore::Values;
using State = ParamStore::LoadState;

// 0xFFFFEC78 is the bit pattern of -5000, so a value with the top bit set makes the round trip
// too. The 25 has to stay: a test below looks for it as 00000019 in the encoded text.
const Values kA = {{0x80A, 25}, {0x804, 0xFFFFEC78u}, {0x000, 1}};
const Values kB = {{0x80D, 3}, {0x819, 123456}};

// The file's checksum, recomputed here so that the parser's own checks can be reached.
std::string WithCrc(const std::string& body) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : body) {
    crc ^= c;
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // mixed in without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  char tail[32];
  std::snprintf(tail, sizeof tail, "crc32 %08X\n", static_cast<unsigned>(~crc));
  return body + tail;
}

class ParamStoreTest : public ::testing::Test {
 protected:
  ParamStoreTest()
      : dir_(fs::temp_directory_path() /
             ("param_store_test-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        store_(dir_, 3) {
    fs::remove_all(dir_);
  }
  ~ParamStoreTest() override { fs::remove_all(dir_); }

  void WriteFile(const std::string& text) {
    fs::create_directories(dir_);
    std::ofstream(store_.File(), std::ios::binary) << text;
  }
  Values Loaded(State expected) {
    // Starts non-empty, so an empty result proves that Load cleared the map.
    Values out = {{1, 1}};
    EXPECT_EQ(store_.Load(out), expected);
    return out;
  }

  // Declared before store_, which is constructed from it.
  fs::path dir_;
  ParamStore store_;
};

TEST_F(ParamStoreTest, SavedValuesLoadBack) {
  EXPECT_EQ(store_.File(), dir_ / "station-03.prm");
  EXPECT_TRUE(Loaded(State::kMissing).empty());
  ASSERT_TRUE(store_.Save(kA));
  EXPECT_EQ(Loaded(State::kLoaded), kA);
  Values fresh;
  EXPECT_EQ(ParamStore(dir_, 3).Load(fresh), State::kLoaded);  // a new store finds it
  EXPECT_EQ(fresh, kA);
  // An empty set is still a stored one: the file loads with no values instead of counting as
  // missing.
  ASSERT_TRUE(store_.Save({}));
  EXPECT_TRUE(Loaded(State::kLoaded).empty());
}

TEST_F(ParamStoreTest, WithoutADirectoryNothingTouchesTheDisk) {
  ParamStore memory({}, 3);
  EXPECT_FALSE(memory.Persistent());
  EXPECT_TRUE(memory.Save(kA));
  Values out;
  EXPECT_EQ(memory.Load(out), State::kMemoryOnly);
  EXPECT_TRUE(out.empty());
}

TEST_F(ParamStoreTest, BrokenFilesFallBackToNothingStored) {
  const std::string good = ParamStore::Encode(3, kA);
  std::string flipped = good;
  // Turns 00000019 into 10000019, still valid hex, so only the checksum can give the change away.
  flipped[flipped.find("00000019")] = '1';
  const std::string header = "kvbus servo parameters v1\nstation 3\n";
  const std::string cases[] = {
      "",
      "garbage\n",
      good.substr(0, good.size() - 10),           // cut inside the checksum line
      good.substr(0, good.rfind("crc32")),         // no checksum line
      flipped,                                     // checksum mismatch
      ParamStore::Encode(4, kA),                   // another station's file
      WithCrc("kvbus servo parameters v2\nstation 3\n80A 00000019\n"),
      WithCrc(header + "80A 00000019\n80A 00000001\n"),  // number twice
      WithCrc(header + "80A 19\nXYZ 00000001\n"),         // not hex
      WithCrc(header + "80A 000000019\n"),                // value too long
      WithCrc(header + "80A00000019\n"),
      std::string(100 * 1024, '\n'),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 60));
    WriteFile(text);
    EXPECT_TRUE(Loaded(State::kCorrupt).empty());
  }
  // The parser does accept a hand-made file with a good checksum.
  WriteFile(WithCrc(header + "80A 00000019\n"));
  EXPECT_EQ(Loaded(State::kLoaded), (Values{{0x80A, 0x19}}));

  // The regular file has to go first, or no directory could be created under its name.
  fs::remove(store_.File());
  fs::create_directories(store_.File());  // a directory where the file belongs
  EXPECT_TRUE(Loaded(State::kCorrupt).empty());
}

TEST_F(ParamStoreTest, SaveReplacesTheFileAndLeavesNoTempBehind) {
  ASSERT_TRUE(store_.Save(kA));
  // A crash in the middle of a save leaves a partial temp file.
  std::ofstream(store_.TempFile(), std::ios::binary) << "kvbus servo par";
  EXPECT_EQ(Loaded(State::kLoaded), kA);
  ASSERT_TRUE(store_.Save(kB));
  EXPECT_EQ(Loaded(State::kLoaded), kB);
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir_)) files.push_back(entry.path());
  EXPECT_EQ(files, std::vector<fs::path>{store_.File()});
}

TEST_F(ParamStoreTest, AKilledWriterLeavesTheOldOrTheNewFile) {
  ASSERT_TRUE(store_.Save(kA));
  for (int ms : {1, 2, 5, 9, 14}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child stays in this loop until the signal ends it, so it never returns into the test
      // framework.
      for (;;) {
        store_.Save(kB);
        store_.Save(kA);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ::kill(child, SIGKILL);
    // Reaping the child first makes sure that no writer is still at work when the file is read.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const Values now = Loaded(State::kLoaded);
    EXPECT_TRUE(now == kA || now == kB) << ms;
  }
}

TEST_F(ParamStoreTest, AFailedSaveSaysWhy) {
  fs::create_directories(dir_.parent_path());
  // A regular file under the directory's name makes the save fail whatever rights the test runs
  // with.
  std::ofstream(dir_) << "not a directory";
  std::string error;
  EXPECT_FALSE(store_.Save(kA, &error));
  EXPECT_NE(error.find(dir_.string()), std::string::npos) << error;
  fs::remove(dir_);
}

}  // namespace
}  // namespace kvbus
