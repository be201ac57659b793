// What a servo axis shows: the status word, the monitor values, the I/O
// monitor word and the 17-byte reply (layout in codes.h), all evaluated from
// the axis's motion, its working parameters and the decoder's conditions.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>

#include "stations/servo/axis_motion.h"
#include "stations/servo/codes.h"
#include "stations/servo/parameter_memory.h"

namespace kvbus::servo {

// The decoder's state that the status word shows.
struct Conditions {
  int alarm = 0, warning = 0;
  bool ready = false, servoOn = false, brake = false;
};

// Everything a reply or the status document shows, evaluated once.
struct View {
  Kin kin;
  double lag = 0, feedback = 0, feedbackSpeed = 0, torque = 0;
  int status = 0, io = 0;
};

View Look(const AxisMotion& motion, const Tuning& tune, const Conditions& c);
std::int32_t MonitorValue(int code, const View& w, const AxisMotion& motion);

// Positions count in 32 bits on the wire and wrap like an encoder counter.
std::int32_t WirePosition(double x);
// Speeds and other values stop at the ends of the 32-bit range.
std::int32_t WireSaturated(double v);

// What the last frame taken leaves for the reply: its code, its data bytes
// and the monitor selection. The frame is kept whole and decoded when the
// reply is written, as a fed axis takes a frame every cycle.
class Reply {
 public:
  void Take(const std::uint8_t frame[16]) {
    std::memcpy(frame_, frame, sizeof frame_);
    if (kCarriesMonitorSelect[frame[wire::FrameHead::kCode]]) monitorSelect_ = frame[wire::MotionFrame::kMonitorSelect];
  }
  // Where a read puts what it returns: the echo reply's bytes 8..15.
  std::uint8_t* ReadData() { return frame_ + wire::ReplyFrame::kData; }
  std::uint8_t MonitorSelect() const { return monitorSelect_; }

  // The reply as of now, written straight into the response area.
  void Write(std::uint8_t out[17], int alarmByte, const AxisMotion& motion, const Tuning& tune,
             const Conditions& c) const;

 private:
  std::uint8_t frame_[wire::kFrameBytes] = {};  // the last frame, with what a read returns
  std::uint8_t monitorSelect_ = 0x81;

  // By command code.
  static constexpr auto kEchoReply = [] {
    std::array<bool, 256> t{};
    for (int code = 0; code < 256; ++code) t[static_cast<std::size_t>(code)] = EchoReply(static_cast<std::uint8_t>(code));
    return t;
  }();
  static constexpr auto kCarriesMonitorSelect = [] {
    std::array<bool, 256> t{};
    for (int code = 0; code < 256; ++code)
      t[static_cast<std::size_t>(code)] = CarriesMonitorSelect(static_cast<std::uint8_t>(code));
    return t;
  }();
};

}  // namespace kvbus::servo
