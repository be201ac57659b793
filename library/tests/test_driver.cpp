/*
 * Defines the library's channel functions as forwards to one process-wide driver pointer, so a
 * test decides what each exchange returns. The scripted driver logs each list, answers response
 * reads through its script and keeps the last frame written per station, which the echo script
 * then plays back. The fixture code installs that driver before opening the board, because opening
 * already exchanges lists through it.
 */
#include "test_driver.h"

#include <cstdio>
#include <cstring>

#include "channel.h"
#include "mvctrl00.h"

using namespace kvbus::wire;  // NOLINT(google-build-using-namespace)

namespace {
TestDriver* active = nullptr;

// Looks at the first entry alone: a list that starts with a read does not count, even if a write
// follows.
bool CarriesWrite(const SentList& s) { return s.list.entryCount > 0 && s.list.entry[0].op == kOpWrite; }
}  // namespace

void UseDriver(TestDriver* driver) { active = driver; }

int ChannelOpen(int boardType) { return active ? active->Open(boardType) : -1; }
int ChannelClose() { return active ? active->Close() : -1; }
int ChannelExchange(std::uint32_t code, DriverRequest* list) {
  return active ? active->Exchange(code, list) : -1;
}
void ChannelSleep(int ms) {
  if (active) active->Sleep(ms);
}

int ScriptedBoard::Exchange(std::uint32_t code, DriverRequest* list) {
  sent.push_back({code, *list});
  // The list is already logged here, so a failed exchange still shows in sent. With failFrom 2,
  // exchanges 0 and 1 succeed and the third returns -1.
  if (failFrom >= 0 && static_cast<int>(sent.size()) > failFrom) return -1;
  for (int k = 0; k < list->entryCount; ++k) {
    TransferEntry& e = list->entry[k];
    int station = (e.address - 1024) / 64;
    // Response areas start at 1024, 64 bytes apart, so address 1152 is station 2. The upper bound
    // keeps the station within 0 to 15, the size of readCount.
    if (e.op == kOpRead && e.address >= 1024 && e.address < 2048 && e.address % 64 == 0) {
      Reply r = script(station, ++readCount[station]);
      std::memcpy(e.data, r.bytes.data(), 17);
      e.status = r.status;
    } else {
      if (e.op == kOpWrite && e.address < 1024 && e.address % 64 == 0 && e.length >= 16)
        std::memcpy(frames[static_cast<std::size_t>(e.address / 64)].data(), e.data, 17);
      if (onEntry) onEntry(e);
    }
  }
  return 0;
}

void ScriptedBoard::Echo(std::vector<int> silent) {
  // The script outlives this call, so silent is captured by value. Servo on comes from the last
  // frame alone: once another command overwrites 0x31, byte 3 falls back to 0x04.
  script = [this, silent](int station, int) {
    Reply r;
    for (int s : silent)
      if (s == station) return r;
    std::memcpy(r.bytes.data(), frames[static_cast<std::size_t>(station)].data(), 17);
    bool servoOn = r.bytes[1] == 0x31;
    r.bytes[2] = 0;
    r.bytes[3] = static_cast<std::uint8_t>(servoOn ? 0x0C : 0x04);
    r.bytes[4] = 0;
    return r;
  };
}

std::vector<TransferEntry> ScriptedBoard::Writes() const {
  std::vector<TransferEntry> out;
  for (const auto& s : sent)
    for (int k = 0; k < s.list.entryCount; ++k)
      if (s.list.entry[k].op == kOpWrite) out.push_back(s.list.entry[k]);
  return out;
}

int ScriptedBoard::Reads() const {
  int n = 0;
  for (int c : readCount) n += c;
  return n;
}

ScriptedBoard::Reply Answer(std::uint8_t code, std::uint8_t byte3) {
  ScriptedBoard::Reply r;
  r.bytes[1] = code;
  r.bytes[3] = byte3;
  return r;
}

ScriptedBoard::Reply AnswerWithData(std::uint8_t code, std::initializer_list<std::uint8_t> data) {
  auto r = Answer(code);
  std::size_t i = 5;
  // Data starts at byte 5 of 17, so at most 12 bytes fit.
  for (auto b : data) r.bytes[i++] = b;
  return r;
}

ScriptedBoard::Reply WithStatus(ScriptedBoard::Reply r, std::int32_t status) {
  r.status = status;
  return r;
}

std::vector<std::uint8_t> Hex(const char* text) {
  std::vector<std::uint8_t> out;
  unsigned byte = 0;
  // %2x skips leading blanks and %n gives the characters consumed: "03 31" advances by 2, then by
  // 3. The end of the text or a non-hex character stops the loop.
  for (int used = 0; std::sscanf(text, "%2x%n", &byte, &used) == 1; text += used)
    out.push_back(static_cast<std::uint8_t>(byte));
  return out;
}

std::vector<std::uint8_t> Bytes(const std::uint8_t* p, int n) { return {p, p + n}; }

SimDriver::SimDriver(kvbus::BoardOptions options)
    : board(std::make_unique<kvbus::Board>(clock, std::move(options))) {}

int SimDriver::Exchange(std::uint32_t code, DriverRequest* list) {
  sent.push_back({code, *list});
  return board->Execute(code, *list) == 0 ? 0 : -1;
}

int OpenBoard(std::array<std::int32_t, 15>& codes, int boardType) {
  InitDll(boardType);
  return BdOpen(1, 20, 0, codes.data());
}

void ScriptedTest::SetUp() {
  ResetLibrary();
  UseDriver(&board);
  board.Echo();
}

void ScriptedTest::Open() {
  ASSERT_EQ(OpenBoard(codes), 0);
  board.sent.clear();
  board.sleeps.clear();
  // Makes the script's next read of each station number 1 again; frames stay, so stations go on
  // echoing their last one.
  board.readCount = {};
}

void ScriptedTest::OpenBlank() {
  // Assigning into the same object keeps the installed driver pointer valid.
  board = ScriptedBoard{};
  board.Echo();
  Open();
  board = ScriptedBoard{};
}

std::vector<TransferEntry> ScriptedTest::LastWrites() const {
  for (auto it = board.sent.rbegin(); it != board.sent.rend(); ++it)
    if (CarriesWrite(*it)) return {it->list.entry, it->list.entry + it->list.entryCount};
  return {};
}

int ScriptedTest::WriteListIndex() const {
  for (std::size_t i = 0; i < board.sent.size(); ++i)
    if (CarriesWrite(board.sent[i])) return static_cast<int>(i);
  return -1;
}
