// Time source of the simulator. The board reads it only when someone looks
// (an exchange, a ctl request), so an idle simulator costs nothing; tests
// drive a ManualClock by hand.
#pragma once
#include <chrono>
#include <cstdint>

namespace kvbus {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint64_t NowNs() = 0;
};

class SteadyClock final : public Clock {
 public:
  std::uint64_t NowNs() override {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
  }
};

class ManualClock final : public Clock {
 public:
  std::uint64_t NowNs() override { return now_; }
  void Advance(std::uint64_t ns) { now_ += ns; }
  void AdvanceMs(std::uint64_t ms) { now_ += ms * 1000000u; }

 private:
  std::uint64_t now_ = 0;
};

}  // namespace kvbus
