#include "test_driver.h"

#include <cstring>

#include "channel.h"
#include "mvctrl00.h"

namespace {
TestDriver* active = nullptr;
}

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
  if (failFrom >= 0 && static_cast<int>(sent.size()) > failFrom) return -1;
  for (int k = 0; k < list->entryCount; ++k) {
    TransferEntry& e = list->entry[k];
    int station = (e.address - 1024) / 64;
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
