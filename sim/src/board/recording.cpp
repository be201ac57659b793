/*
 * Turns scheduler boundaries into rows for one recorder at a time. Start registers with the
 * scheduler and writes a first set of rows; from then on NextVisit asks for boundaries, Visit
 * decides whether one deserves rows, and Record takes them. Start, Stop and Describe first let go
 * of a recorder that has failed, and its reason stays in error_ until a later Start succeeds.
 */
#include "board/recording.h"

#include <cstring>
#include <exception>

namespace kvbus {

bool Recording::Start(const std::filesystem::path& path, std::uint64_t every, std::string& message) {
  DropFailed();
  if (recorder_) {
    message = "already recording to " + recorder_->Path().native() + " (record stop first)";
    return false;
  }
  try {
    recorder_ = std::make_unique<Recorder>(path, every);
  } catch (const std::exception& e) {
    message = e.what();
    return false;
  }
  error_.clear();
  stations_.Watch(this);
  // Also fills recordedCode_ and recordedAlarm_, the values Visit compares with to find a change.
  Record(stations_.Cycle(), stations_.ElapsedNs());  // where everything starts from
  recorder_->Commit();
  message = "recording to " + path.native();
  return true;
}

bool Recording::Stop(std::string& message) {
  DropFailed();
  if (!recorder_) {
    message = error_.empty() ? "not recording" : error_;
    return false;
  }
  if (lastRecorded_ != stations_.Cycle()) Record(stations_.Cycle(), stations_.ElapsedNs());  // where it ends
  // Failed is asked after Finish, so a failure while finishing also makes the result false.
  recorder_->Finish();
  const bool ok = !recorder_->Failed();
  message = ok ? "recorded " + std::to_string(recorder_->Rows()) + " rows to " + recorder_->Path().native()
               : recorder_->Error();
  recorder_.reset();
  stations_.Watch(nullptr);
  return ok;
}

// NextVisit, Visit and EndCatchUp use recorder_ without a null check, so the observer has to go
// together with it. This works from BeginCatchUp because the scheduler reads its observer again
// after that call.
void Recording::DropFailed() {
  if (!recorder_ || !recorder_->Failed()) return;
  error_ = recorder_->Error();
  recorder_.reset();
  visitNext_ = false;
  stations_.Watch(nullptr);
}

void Recording::Describe(nlohmann::json& doc) {
  DropFailed();
  if (recorder_)
    doc["recording"] = {{"file", recorder_->Path().native()},
                        {"every", recorder_->Every()},
                        {"rows", recorder_->Rows()}};
  else
    doc["recording"] = nullptr;
  if (!error_.empty()) doc["recording_error"] = error_;
}

// Strictly after `cycle`: with every = 5, both 10 and 12 give 15, and 15 gives 20.
std::uint64_t Recording::NextVisit(std::uint64_t cycle) const {
  const std::uint64_t every = recorder_->Every();
  return visitNext_ ? cycle + 1 : (cycle / every + 1) * every;
}

void Recording::Visit(std::uint64_t cycle, std::uint64_t elapsedNs) {
  bool changed = visitNext_;
  visitNext_ = false;
  for (int s = 1; s < 16 && !changed; ++s) {
    const Station* st = stations_.Peek(s);
    if (!st) continue;
    changed = stations_.Taken(s)[wire::FrameHead::kCode] != recordedCode_[s] || st->Alarm() != recordedAlarm_[s];
  }
  // Visits also come at boundaries stepped to for waiting or fed frames, so the multiple is tested
  // here again.
  if (changed || cycle % recorder_->Every() == 0) Record(cycle, elapsedNs);
}

void Recording::Record(std::uint64_t cycle, std::uint64_t elapsedNs) {
  for (int s = 1; s < 16; ++s) {
    if (!stations_.Peek(s)) continue;
    const Station& st = stations_.Settled(s);  // a frame handed over at this boundary is taken before the sample
    RecordRow& row = recorder_->Add();
    row.cycle = cycle;
    row.timeUs = elapsedNs / 1000;
    row.station = static_cast<std::uint8_t>(s);
    row.io = stations_.Kind(s) == StationKind::kIo;
    row.command = stations_.Taken(s)[wire::FrameHead::kCode];
    row.status = static_cast<std::uint16_t>(st.StatusWord());
    row.alarm = st.Alarm();
    st.Sample(row.motion);
    if (row.io) {
      st.Inputs(row.inputs);
      std::memcpy(row.outputs, memory_.CommandArea(s) + wire::IoFrame::kOutputs, sizeof row.outputs);
    }
    recordedCode_[s] = row.command;
    recordedAlarm_[s] = row.alarm;
  }
  lastRecorded_ = cycle;
}

}  // namespace kvbus
