// Stand-ins for the board driver that the library tests link in place of the
// platform channel: a scripted board whose replies a test writes, and the
// simulator's board run in-process on a hand-stepped clock.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "board/board.h"
#include "library.h"
#include <kvbus/wire.h>

class TestDriver {
 public:
  virtual ~TestDriver() = default;
  virtual int Open(int boardType) = 0;
  virtual int Close() = 0;
  virtual int Exchange(std::uint32_t code, kvbus::wire::DriverRequest* list) = 0;
  virtual void Sleep(int ms) = 0;
};

// Routes the library's channel to driver (nullptr: every call fails).
void UseDriver(TestDriver* driver);

// Every list the library sent, as sent, with its control code.
struct SentList {
  std::uint32_t code;
  kvbus::wire::DriverRequest list;
};

// Records traffic; answers reads of a response area from a per-station
// function of the read count, and leaves everything else as sent.
class ScriptedBoard : public TestDriver {
 public:
  struct Reply {
    std::array<std::uint8_t, 17> bytes{};
    std::int32_t status = 0;
  };
  using Script = std::function<Reply(int station, int readNumber)>;

  int Open(int) override { return openResult; }
  int Close() override { return closeResult; }
  int Exchange(std::uint32_t code, kvbus::wire::DriverRequest* list) override;
  void Sleep(int ms) override { sleeps.push_back({ms, static_cast<int>(sent.size())}); }

  // Writes recorded so far (op 2 entries), flattened, in order.
  std::vector<kvbus::wire::TransferEntry> Writes() const;
  int Reads() const;

  Script script = [](int, int) { return Reply{}; };
  std::function<void(kvbus::wire::TransferEntry&)> onEntry;  // answers non-read entries
  int openResult = 0, closeResult = 0;
  int failFrom = -1;  // exchanges with this index and later fail
  std::vector<SentList> sent;
  struct SleepAt {
    int ms, afterExchanges;
  };
  std::vector<SleepAt> sleeps;
  std::array<int, 16> readCount{};
  // The last 17 bytes written to each command area.
  std::array<std::array<std::uint8_t, 17>, 16> frames{};

  // Stations that answer every frame at once: the echo of the frame, ready,
  // servo on after SV_ON. Stations in `silent` never answer.
  void Echo(std::vector<int> silent = {});
};

// A reply of a station that has answered command `code` and is ready.
ScriptedBoard::Reply Answer(std::uint8_t code, std::uint8_t byte3 = 0x04);
// The same, echoing `data` from byte 5 on, where a command's data comes back.
ScriptedBoard::Reply AnswerWithData(std::uint8_t code, std::initializer_list<std::uint8_t> data);
ScriptedBoard::Reply WithStatus(ScriptedBoard::Reply r, std::int32_t status);

// "03 31 00" as bytes: expected frames are written as the dumps they are.
std::vector<std::uint8_t> Hex(const char* text);
std::vector<std::uint8_t> Bytes(const std::uint8_t* p, int n);

// kvbus-sim's board in the same process; a library sleep advances its clock.
class SimDriver : public TestDriver {
 public:
  explicit SimDriver(kvbus::BoardOptions options = {});
  int Open(int) override { return open_ ? 0 : -1; }
  int Close() override { return 0; }
  int Exchange(std::uint32_t code, kvbus::wire::DriverRequest* list) override;
  void Sleep(int ms) override { clock.AdvanceMs(static_cast<std::uint64_t>(ms)); }
  void RunMs(std::uint64_t ms) { clock.AdvanceMs(ms); board->CatchUp(); }

  kvbus::ManualClock clock;
  std::unique_ptr<kvbus::Board> board;
  bool open_ = true;
  std::vector<SentList> sent;
};

// Clears the library's process-wide state between tests.
inline void ResetLibrary() { libState = LibraryState{}; }

// InitDll + BdOpen with the given codes for stations 1..15; returns BdOpen's result.
int OpenBoard(std::array<std::int32_t, 15>& codes, int boardType = 1);

constexpr std::int32_t kServoCode = 0x41;
constexpr std::int32_t kIoCode = 0x61;

// A test of the library against a ScriptedBoard whose stations echo every
// frame. Fixtures set `codes` to their stations in the constructor.
class ScriptedTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override { UseDriver(nullptr); }
  // Opens the board with `codes`, then forgets the set-up traffic.
  void Open();
  // Opens on a fresh echoing board, then leaves a blank one: every read
  // answers zeros until the test scripts it.
  void OpenBlank();
  // The write entries of the last list that carried any.
  std::vector<kvbus::wire::TransferEntry> LastWrites() const;
  // Index in board.sent of the first list that carried a write, -1 if none.
  int WriteListIndex() const;

  ScriptedBoard board;
  std::array<std::int32_t, 15> codes{kServoCode, kServoCode, kIoCode};
};
