// An I/O station: 16 input bytes set from outside (the control interface), 16
// output bytes that live in its command area in board memory. It needs no
// command frames; the board reads its outputs straight from memory.
#include <kvbus/wire.h>

#include <cstring>

#include "stations/station.h"

namespace kvbus {

using namespace wire;

namespace {

class IoStation final : public Station {
 public:
  const char* Kind() const override { return "io"; }

  // Only the command code is kept, for the echo in the response area.
  void Take(const std::uint8_t frame[16], std::uint64_t /*cycle*/) override { echo_ = frame[FrameHead::kCode]; }

  void Advance(std::uint64_t /*n*/, std::uint64_t /*to*/) override {}

  // Echo, ready once set up, and the first input word as the I/O monitor.
  void Response(std::uint8_t out[17]) const override {
    std::memset(out, 0, kStationFrame);
    out[ReplyFrame::kEcho] = echo_;
    PutLe16(out + ReplyFrame::kStatus, static_cast<std::uint16_t>(StatusWord()));
    std::memcpy(out + ReplyFrame::kIoMonitor, inputs_, 2);
  }

  // Its inputs and outputs the board shows: they are what op 15 and its command area hold.
  void Describe(nlohmann::json& /*out*/) const override {}

  bool Connected() const override { return connected_; }
  int Alarm() const override { return 0; }
  int StatusWord() const override { return connected_ ? kStReady : 0; }

  bool SetInput(int byte, int value) override {
    if (byte < 0 || byte > 15 || value < 0 || value > 255) return false;
    inputs_[byte] = static_cast<std::uint8_t>(value);
    return true;
  }
  bool Inputs(std::uint8_t out[16]) const override {
    std::memcpy(out, inputs_, 16);
    return true;
  }
  void Setup() override { connected_ = true; }

 private:
  std::uint8_t inputs_[16] = {};
  std::uint8_t echo_ = 0;
  bool connected_ = false;
};

}  // namespace

std::unique_ptr<Station> MakeIoStation(int /*station*/) { return std::make_unique<IoStation>(); }

}  // namespace kvbus
