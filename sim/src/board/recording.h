// A running recording as the board keeps it: an observer of the scheduler
// that samples the stations at every `every`-th boundary and at every
// boundary where a station's command or alarm changed, and hands the rows to
// the Recorder (the CSV file and its writer thread).
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "board/memory.h"
#include "board/recorder.h"
#include "board/scheduler.h"

namespace kvbus {

class Recording final : public BoundaryObserver {
 public:
  Recording(StationScheduler& stations, BoardMemory& memory) : stations_(stations), memory_(memory) {}

  bool Active() const { return recorder_ != nullptr; }
  // Starts a recording with the rows of the current boundary. false with the
  // reason in `message` when the file cannot be written or one runs already.
  bool Start(const std::filesystem::path& path, std::uint64_t every, std::string& message);
  // Ends it with the rows of the current boundary (unless written already);
  // a summary, or why it failed, in `message`.
  bool Stop(std::string& message);
  // A control command changed a station: the next boundary is recorded, and
  // so no change of command or alarm is skipped over.
  void Changed() { visitNext_ = recorder_ != nullptr; }

  // "recording" (and "recording_error") of the status document.
  void Describe(nlohmann::json& doc);

  void BeginCatchUp() override { DropFailed(); }
  std::uint64_t NextVisit(std::uint64_t cycle) const override;
  void Visit(std::uint64_t cycle, std::uint64_t elapsedNs) override;
  void EndCatchUp() override { recorder_->Commit(); }

 private:
  void Record(std::uint64_t cycle, std::uint64_t elapsedNs);
  // A writer that failed has said why on standard error; the board lets go
  // of it and serves on.
  void DropFailed();

  StationScheduler& stations_;
  BoardMemory& memory_;
  std::unique_ptr<Recorder> recorder_;
  std::string error_;  // why the last recording stopped by itself
  bool visitNext_ = false;
  std::uint64_t lastRecorded_ = 0;
  std::array<std::uint8_t, 16> recordedCode_{};
  std::array<int, 16> recordedAlarm_{};
};

}  // namespace kvbus
