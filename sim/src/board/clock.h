// Time source of the simulator. The board reads it only when someone looks
// (an exchange, a ctl request), so an idle simulator costs nothing; tests
// drive a ManualClock by hand.
#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>

namespace kvbus {

// Where the simulation stands: the current cycle and its start in simulated
// time since the board started (the virtual clock's time, when it runs one).
struct SimTime {
  std::uint64_t cycle = 0;
  std::uint64_t us = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint64_t NowNs() = 0;
  // Called once per driver exchange, before the board looks at the time.
  virtual void OnExchange() {}
  // Moves time on by hand (`ctl advance`); false where only the world moves it.
  virtual bool AdvanceBy(std::uint64_t /*ns*/) { return false; }
};

class SteadyClock final : public Clock {
 public:
  // The monotonic clock steady_clock reads, without its detour through libstdc++.
  std::uint64_t NowNs() override {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_nsec);
  }
};

class ManualClock final : public Clock {
 public:
  std::uint64_t NowNs() override { return now_; }
  void Advance(std::uint64_t ns) { now_ += ns; }
  void AdvanceMs(std::uint64_t ms) { now_ += ms * 1000000u; }
  bool AdvanceBy(std::uint64_t ns) override {
    now_ += ns;
    return true;
  }

 private:
  std::uint64_t now_ = 0;
};

}  // namespace kvbus

namespace kvbus {

// `--virtual-clock STEP`: time moves by STEP at every driver exchange and
// otherwise only by hand, so the same calls meet the same cycles however
// loaded the machine is. Atomic because clients may be served on threads.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(std::uint64_t stepNs) : step_(stepNs) {}
  std::uint64_t NowNs() override { return now_.load(std::memory_order_relaxed); }
  void OnExchange() override { now_.fetch_add(step_, std::memory_order_relaxed); }
  bool AdvanceBy(std::uint64_t ns) override {
    now_.fetch_add(ns, std::memory_order_relaxed);
    return true;
  }
  std::uint64_t StepNs() const { return step_; }

 private:
  const std::uint64_t step_;
  std::atomic<std::uint64_t> now_{0};
};

}  // namespace kvbus
