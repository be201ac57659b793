// The board's memory: 8192 bytes of command areas, response areas, the
// station table and control registers, and the board's own 16 input bytes
// (op 15 on station 0), which no address reaches. Plain bytes; when they are
// written is the business of the exchange and of the station scheduler.
#pragma once
#include <kvbus/wire.h>

#include <array>
#include <cstdint>

namespace kvbus {

struct BoardMemory {
  std::array<std::uint8_t, wire::kMemoryBytes> bytes{};
  std::uint8_t inputs[16] = {};

  std::uint8_t* CommandArea(int s) { return bytes.data() + wire::kCommandArea(s); }
  std::uint8_t* ResponseArea(int s) { return bytes.data() + wire::kResponseArea(s); }

  // The cycle period its register selects; any other code than 500 us and
  // 1 ms, 0 included, runs the 2 ms cycle.
  std::uint64_t CyclePeriodNs() const {
    switch (bytes[wire::kRegCycle]) {
      case wire::kCycle500us: return 500'000;
      case wire::kCycle1ms: return 1'000'000;
      default: return 2'000'000;
    }
  }
};

}  // namespace kvbus
