#include "board/sampling.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace kvbus {

bool Sampling::StartRecording(const std::filesystem::path& path, std::uint64_t every, std::string& message) {
  DropFailed();
  if (recorder_) {
    message = "already recording to " + recorder_->Path().string() + " (record stop first)";
    return false;
  }
  try {
    recorder_ = std::make_unique<Recorder>(path, every);
  } catch (const std::exception& e) {
    message = e.what();
    return false;
  }
  error_.clear();
  Watch();
  Capture(stations_.Cycle(), stations_.ElapsedNs());  // where everything starts from
  Record();
  recorder_->Commit();
  message = "recording to " + path.string();
  return true;
}

bool Sampling::StopRecording(std::string& message) {
  DropFailed();
  if (!recorder_) {
    message = error_.empty() ? "not recording" : error_;
    return false;
  }
  if (recordedCycle_ != stations_.Cycle()) {  // where it ends
    Capture(stations_.Cycle(), stations_.ElapsedNs());
    Record();
  }
  recorder_->Finish();
  const bool ok = !recorder_->Failed();
  message = ok ? "recorded " + std::to_string(recorder_->Rows()) + " rows to " + recorder_->Path().string()
               : recorder_->Error();
  recorder_.reset();
  Watch();
  return ok;
}

int Sampling::Subscribe(std::uint64_t every, std::uint32_t stations) {
  // A period of 0 becomes 1, because NextVisit and Visit divide by it. The reference stays valid
  // up to Queue, as nothing in between adds a subscriber.
  Subscriber& s = subscribers_.emplace_back(Subscriber{++lastId_, std::max<std::uint64_t>(every, 1), stations, {}});
  Watch();
  Capture(stations_.Cycle(), stations_.ElapsedNs());  // where it starts from
  Queue(s);
  return s.id;
}

void Sampling::Unsubscribe(int id) {
  std::erase_if(subscribers_, [id](const Subscriber& s) { return s.id == id; });
  visitNext_ = visitNext_ && (recorder_ || !subscribers_.empty());
  Watch();
}

// The swapped-in vector becomes the queue, so rows left in it would be delivered again. For an
// unknown id both outputs stay untouched.
bool Sampling::TakeRows(int id, std::vector<RecordRow>& rows, std::uint64_t& dropped) {
  for (Subscriber& s : subscribers_) {
    if (s.id != id) continue;
    rows.swap(s.rows);
    dropped = s.dropped;
    return true;
  }
  return false;
}

void Sampling::DropFailed() {
  if (!recorder_ || !recorder_->Failed()) return;
  error_ = recorder_->Error();
  recorder_.reset();
  // A visit asked for by Changed is still due to the subscribers after the recorder is gone.
  visitNext_ = visitNext_ && !subscribers_.empty();
  Watch();
}

void Sampling::Describe(nlohmann::json& doc) {
  DropFailed();
  if (recorder_)
    doc["recording"] = {{"file", recorder_->Path().string()},
                        {"every", recorder_->Every()},
                        {"rows", recorder_->Rows()}};
  else
    doc["recording"] = nullptr;
  if (!error_.empty()) doc["recording_error"] = error_;
  nlohmann::json subscribers = nlohmann::json::array();
  for (const Subscriber& s : subscribers_) {
    nlohmann::json stations = nlohmann::json::array();
    for (int st = 1; st < 16; ++st)
      if (s.stations & (1u << st)) stations.push_back(st);
    subscribers.push_back(
        {{"every", s.every}, {"stations", stations}, {"queued", s.rows.size()}, {"dropped", s.dropped}});
  }
  doc["subscribers"] = std::move(subscribers);
}

// The nearest boundary anyone wants. At cycle 12, a recording every 5 wants 15 and a subscriber
// every 4 wants 16, so the result is 15. Without a recording the search starts from the largest
// value, which any subscriber's boundary can lower.
std::uint64_t Sampling::NextVisit(std::uint64_t cycle) const {
  if (visitNext_) return cycle + 1;
  std::uint64_t next = recorder_ ? (cycle / recorder_->Every() + 1) * recorder_->Every() : ~std::uint64_t{0};
  for (const Subscriber& s : subscribers_) next = std::min(next, (cycle / s.every + 1) * s.every);
  return next;
}

void Sampling::Visit(std::uint64_t cycle, std::uint64_t elapsedNs) {
  bool changed = visitNext_;
  visitNext_ = false;
  for (int s = 1; s < 16 && !changed; ++s) {
    const Station* st = stations_.Peek(s);
    if (!st) continue;
    changed = stations_.Taken(s)[wire::FrameHead::kCode] != sampledCode_[s] || st->Alarm() != sampledAlarm_[s];
  }
  const bool record = recorder_ && (changed || cycle % recorder_->Every() == 0);
  bool any = record;
  for (const Subscriber& s : subscribers_) any = any || changed || cycle % s.every == 0;
  // Nothing changed if this returns, so the values of the last capture still hold for the next
  // comparison.
  if (!any) return;
  Capture(cycle, elapsedNs);
  if (record) Record();
  // A change at any station goes to every subscriber, whatever its period; Queue still passes on
  // only the stations it asked for.
  for (Subscriber& s : subscribers_)
    if (changed || cycle % s.every == 0) Queue(s);
}

void Sampling::Capture(std::uint64_t cycle, std::uint64_t elapsedNs) {
  capturedRows_ = 0;
  capturedCycle_ = cycle;
  for (int s = 1; s < 16; ++s) {
    if (!stations_.Peek(s)) continue;
    const Station& st = stations_.Settled(s);  // a frame handed over at this boundary is taken before the sample
    RecordRow& row = captured_[capturedRows_++];
    // The buffer is reused, and the inputs and outputs are filled only for io stations, so old
    // content is cleared first.
    row = RecordRow{};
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
    sampledCode_[s] = row.command;
    sampledAlarm_[s] = row.alarm;
  }
}

void Sampling::Record() {
  for (std::size_t i = 0; i < capturedRows_; ++i) recorder_->Add() = captured_[i];
  recordedCycle_ = capturedCycle_;
}

// A full queue keeps its old rows and refuses the new ones, row by row. With 16380 waiting and 15
// wanted rows, 4 are queued and 11 counted as dropped, so a boundary can arrive incomplete.
void Sampling::Queue(Subscriber& subscriber) {
  for (std::size_t i = 0; i < capturedRows_; ++i) {
    const RecordRow& row = captured_[i];
    if (!(subscriber.stations & (1u << row.station))) continue;
    if (subscriber.rows.size() < kQueuedRows)
      subscriber.rows.push_back(row);
    else
      ++subscriber.dropped;
  }
}

}  // namespace kvbus
