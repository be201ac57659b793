// The stations sampled at cycle boundaries, for the recording and for live
// subscribers (`kvbus-sim ctl watch`): an observer of the scheduler. Each
// wants every N-th boundary of its own and every boundary where a station's
// command or alarm changed; the rows of such a boundary are captured once and
// handed to each that wants them: the recording's to the Recorder (the CSV
// file and its writer thread), a subscriber's to a bounded queue that the
// server empties. A subscriber that does not keep up loses rows, counted,
// and never holds up the board.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "board/memory.h"
#include "board/recorder.h"
#include "board/scheduler.h"

namespace kvbus {

class Sampling final : public BoundaryObserver {
 public:
  // Rows that wait for a subscriber at most; more are dropped and counted.
  // 15 axes sampled every cycle fill it in 2.2 s at the 2 ms cycle (0.55 s
  // at 500 us): about 100 times (27 times) the rows the streamer takes per
  // 20 ms tick from a subscriber that keeps up.
  static constexpr std::size_t kQueuedRows = 16384;

  Sampling(StationScheduler& stations, BoardMemory& memory) : stations_(stations), memory_(memory) {}

  bool Recording() const { return recorder_ != nullptr; }
  // Starts a recording with the rows of the current boundary. false with the
  // reason in `message` when the file cannot be written or one runs already.
  bool StartRecording(const std::filesystem::path& path, std::uint64_t every, std::string& message);
  // Ends it with the rows of the current boundary (unless written already);
  // a summary, or why it failed, in `message`.
  bool StopRecording(std::string& message);

  // A subscriber to the rows of the stations in `stations` (bit s), every
  // `every`-th cycle and every change, from the current boundary on.
  int Subscribe(std::uint64_t every, std::uint32_t stations);
  void Unsubscribe(int id);
  // Swaps the rows queued for subscriber `id` with `rows` (which the caller
  // has emptied, so its room is used again); `dropped`: its total so far.
  // false when there is no such subscriber.
  bool TakeRows(int id, std::vector<RecordRow>& rows, std::uint64_t& dropped);

  // A control command changed a station: the next boundary is sampled, and
  // so no change of command or alarm is skipped over.
  void Changed() { visitNext_ = recorder_ != nullptr || !subscribers_.empty(); }

  // "recording" (and "recording_error") and "subscribers" of the status document.
  void Describe(nlohmann::json& doc);

  void BeginCatchUp() override { DropFailed(); }
  std::uint64_t NextVisit(std::uint64_t cycle) const override;
  void Visit(std::uint64_t cycle, std::uint64_t elapsedNs) override;
  void EndCatchUp() override {
    if (recorder_) recorder_->Commit();
  }

 private:
  struct Subscriber {
    int id;
    std::uint64_t every;
    std::uint32_t stations;
    std::vector<RecordRow> rows;
    std::uint64_t dropped = 0;
  };

  // The rows of all stations at `cycle`, into captured_.
  void Capture(std::uint64_t cycle, std::uint64_t elapsedNs);
  void Record();
  void Queue(Subscriber& subscriber);
  // The scheduler calls us back while anyone wants rows.
  void Watch() { stations_.Watch(recorder_ || !subscribers_.empty() ? this : nullptr); }
  // A writer that failed has said why on standard error; the board lets go
  // of it and serves on.
  void DropFailed();

  StationScheduler& stations_;
  BoardMemory& memory_;
  std::unique_ptr<Recorder> recorder_;
  std::string error_;  // why the last recording stopped by itself
  std::uint64_t recordedCycle_ = 0;  // of the recording's last rows
  std::vector<Subscriber> subscribers_;
  int lastId_ = 0;
  bool visitNext_ = false;
  std::array<RecordRow, 15> captured_{};
  std::size_t capturedRows_ = 0;
  std::uint64_t capturedCycle_ = 0;
  std::array<std::uint8_t, 16> sampledCode_{};  // as of the last capture
  std::array<int, 16> sampledAlarm_{};
};

}  // namespace kvbus
