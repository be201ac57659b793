// Test helpers: a fake station that records what the board does to it, and a
// fixture with a board on a ManualClock and one-entry exchanges.
#pragma once
#include <gtest/gtest.h>
#include <kvbus/wire.h>

#include <array>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "board/board.h"
#include "board/stores.h"

namespace kvbus::test {

struct Taken {
  std::array<std::uint8_t, 16> frame;
  std::uint64_t cycle;
};

struct FakeLog {
  std::vector<Taken> taken;
  std::uint64_t at = 0;  // cycle advanced to
  int advanceCalls = 0;
  int alarm = 0;
  std::uint64_t latchedAt = 0;
};

// Answers 03 <echo> <alarm> 04 00, then the cycle it has reached in bytes 5..12.
class FakeStation final : public Station {
 public:
  FakeStation(std::string kind, FakeLog* log) : kind_(std::move(kind)), log_(log) {}
  const char* Kind() const override { return kind_.c_str(); }
  void Take(const std::uint8_t frame[16], std::uint64_t cycle) override {
    EXPECT_EQ(log_->at, cycle) << "a station takes a frame only once advanced to the boundary";
    Taken t{};
    std::memcpy(t.frame.data(), frame, 16);
    t.cycle = cycle;
    log_->taken.push_back(t);
    echo_ = frame[1];
  }
  void Advance(std::uint64_t n, std::uint64_t to) override {
    EXPECT_EQ(log_->at + n, to);
    log_->at = to;
    ++log_->advanceCalls;
  }
  void Response(std::uint8_t out[17]) const override {
    std::memset(out, 0, 17);
    out[0] = 0x03;
    out[1] = echo_;
    out[2] = static_cast<std::uint8_t>(log_->alarm);
    out[3] = 0x04;
    for (int i = 0; i < 8; ++i) out[5 + i] = static_cast<std::uint8_t>(log_->at >> (8 * i));
  }
  void Describe(nlohmann::json& out) const override { out["fake"] = true; }
  bool Connected() const override { return true; }
  int Alarm() const override { return log_->alarm; }
  int StatusWord() const override { return 0x04; }
  bool RaiseAlarm(int code) override {
    log_->alarm = code;
    return true;
  }
  bool FireLatch(std::uint64_t cycle) override {
    log_->latchedAt = cycle;
    return true;
  }

 private:
  std::string kind_;
  FakeLog* log_;
  std::uint8_t echo_ = 0;
};

// One entry in a list of its own.
inline wire::DriverRequest OneEntry(int op, int address, int length,
                              std::initializer_list<std::uint8_t> data = {}, int aux = 0) {
  wire::DriverRequest list{};
  list.entryCount = 1;
  wire::TransferEntry& e = list.entry[0];
  e.enable = 1;
  e.op = op;
  e.length = length;
  e.address = address;
  e.aux = aux;
  int i = 0;
  for (std::uint8_t b : data) e.data[i++] = b;
  return list;
}

// A 16-byte frame 03 <code> 00 ... with a position in bytes 5..8.
inline std::array<std::uint8_t, 16> Frame(std::uint8_t code, std::int32_t position = 0) {
  std::array<std::uint8_t, 16> f{};
  f[0] = 0x03;
  f[1] = code;
  wire::PutLe32(f.data() + 5, position);
  return f;
}

class BoardFixture : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kDefaultPeriodNs = 2'000'000;  // register 0xC00 = 0

  // Fake stations for every kind but "io", which gets the real I/O station.
  void Make(std::array<std::string, 16> kinds = {"", "servo", "servo", "servo", "servo", "io"}) {
    BoardOptions o;
    o.kinds = kinds;
    o.makeStation = [this](int s, const std::string& kind) -> std::unique_ptr<Station> {
      if (kind == "io") return MakeIoStation(s);
      return std::make_unique<FakeStation>(kind, &logs[static_cast<std::size_t>(s)]);
    };
    board = std::make_unique<Board>(clock, std::move(o));
  }
  void SetUp() override { Make(); }

  // Runs one entry; returns it as the board left it (the call must be executed).
  wire::TransferEntry Run(wire::DriverRequest list, std::uint32_t code = wire::kIoctlRequest) {
    EXPECT_EQ(board->Execute(code, list), kExecuted);
    return list.entry[0];
  }
  wire::TransferEntry Op(int op, int address, std::initializer_list<std::uint8_t> data = {}) {
    return Run(OneEntry(op, address, 16, data));
  }
  // An op with an axis mask in data bytes 12..15.
  wire::TransferEntry MaskOp(int op, std::uint32_t mask) {
    wire::DriverRequest list = OneEntry(op, 64, 16);
    wire::PutLe32(list.entry[0].data + 12, static_cast<std::int32_t>(mask));
    return Run(list);
  }
  std::int32_t WriteFrame(int op, int station, const std::array<std::uint8_t, 16>& frame) {
    wire::DriverRequest list =
        OneEntry(op, 64 * station, 16, {}, static_cast<int>(wire::AxisBit(station)));
    std::memcpy(list.entry[0].data, frame.data(), 16);
    return Run(list).status;
  }
  std::int32_t Write(int address, std::initializer_list<std::uint8_t> bytes) {
    return Run(OneEntry(wire::kOpWrite, address, static_cast<int>(bytes.size()), bytes)).status;
  }
  std::vector<std::uint8_t> Read(int address, int length) {
    wire::TransferEntry e = Run(OneEntry(wire::kOpRead, address, length));
    EXPECT_EQ(e.status, kStatusDone);
    return {e.data, e.data + length};
  }
  std::array<std::uint8_t, 17> ResponseOf(int station) {
    std::vector<std::uint8_t> r = Read(wire::kResponseArea(station), 17);
    std::array<std::uint8_t, 17> a{};
    std::copy(r.begin(), r.end(), a.begin());
    return a;
  }
  void Cycles(std::uint64_t n, std::uint64_t periodNs = kDefaultPeriodNs) {
    clock.Advance(n * periodNs);
  }

  ManualClock clock;
  std::array<FakeLog, 16> logs{};
  std::unique_ptr<Board> board;
};

}  // namespace kvbus::test
