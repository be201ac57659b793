// The simulated master board: its memory, control registers, cycle clock,
// driver-side stores and the stations behind it, as the driver and the
// control interface see it. Inside, each part owns its own state: the memory
// and the exchange (board.cpp), the stations in time (scheduler.h), the
// driver's operations and stores (driver_ops.h), the recording and the live
// subscribers (sampling.h).
// Not thread-safe: the server calls it under its one lock, a test from one
// thread.
#pragma once
#include <kvbus/wire.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "board/clock.h"
#include "board/driver_status.h"
#include "board/options.h"
#include "board/recorder.h"
#include "stations/station.h"

namespace kvbus {

class Board {
 public:
  static constexpr int kMemoryBytes = wire::kMemoryBytes;

  Board(Clock& clock, BoardOptions options);
  ~Board();

  // Executes one request list under a control code, as the driver would.
  // Returns 0 when the list was executed (each entry got a status), non-zero
  // when the whole call was refused (bad control code, entryCount outside 0..21,
  // or an injected failure).
  int Execute(std::uint32_t controlCode, wire::DriverRequest& list);

  // Runs the cycles that are due by the clock.
  void CatchUp();

  nlohmann::json Status();  // the status document
  std::uint64_t Cycle();
  SimTime Time();  // the current cycle and when it started

  // Control interface; false when the station cannot do it. Each first runs
  // the cycles that are due, so the change takes effect from now on.
  // SetInput: station 0 (the board's own inputs) or an I/O station, byte 0..15.
  bool SetInput(int station, int byte, int value);
  bool RaiseAlarm(int station, int code);
  bool Mute(int station, bool on);
  bool FireLatch(int station);
  void FailNext(int n);

  // Instrument hooks, each after the cycles that are due.
  // ClearAlarm: the station's alarm goes as if its cause went away.
  bool ClearAlarm(int station);
  // Every station back to its power-on state: stations rebuilt (servo off,
  // no alarm, position 0; stored parameters stay), queues, deposits, mutes,
  // injected failures and the board's inputs cleared. Board memory and the
  // clients stay.
  void Reset();
  // Moves the clock on by ns and catches up; false on a clock nobody moves by hand.
  bool AdvanceTime(std::uint64_t ns);

  // CSV recording: rows for every `every`-th cycle and every cycle in which a
  // station's command or alarm changed. false with the reason in `message`
  // when the file cannot be written or a recording runs already; Stop puts a
  // summary there.
  bool StartRecording(const std::filesystem::path& path, std::uint64_t every,
                      std::string& message);
  bool StopRecording(std::string& message);

  // Live samples (`kvbus-sim ctl watch`): the rows a recording of every
  // `every`-th cycle would have, of the stations in `stations` (bit s), from
  // the current cycle on, queued for the subscriber up to a bound; rows
  // beyond it are dropped and counted. Subscribe returns its id.
  int Subscribe(std::uint64_t every, std::uint32_t stations);
  void Unsubscribe(int id);
  // Swaps the rows queued for subscriber `id` with `rows` (emptied by the
  // caller); `dropped`: the rows it lost so far. false when it is gone.
  bool TakeSamples(int id, std::vector<RecordRow>& rows, std::uint64_t& dropped);

  Station* StationAt(int station);  // nullptr where no device is configured
  const std::uint8_t* Memory() const;  // as of the last catch-up

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kvbus
