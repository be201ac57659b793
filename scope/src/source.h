// A running simulator's samples: `watch` on its control socket, read as the
// event loop finds the socket readable, so the window never waits for it.
#pragma once
#include <QSocketNotifier>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "samples.h"

namespace kvbus {
class ControlSession;
}

namespace kvbus::scope {

struct WatchRequest {
  int boardType = 1;
  std::string deviceDir;   // empty: where kvbus-sim looks by default
  std::uint64_t every = 1;
  std::string stations;    // empty: all; else "1,2" or "1-4"
};

// The control socket of the simulator that `request` names.
std::filesystem::path ControlSocket(const WatchRequest& request);
// The command line that asks for the samples.
std::string WatchLine(const WatchRequest& request);

class StreamSource {
 public:
  using OnSamples = std::function<void(std::vector<Sample>& samples)>;
  using OnEnd = std::function<void()>;  // the simulator closed the stream
  StreamSource(OnSamples onSamples, OnEnd onEnd);
  ~StreamSource();

  // false with the reason in `error` (no simulator, the command refused).
  bool Start(const WatchRequest& request, std::string& error);
  void Stop();
  bool Running() const { return session_ != nullptr; }
  // Samples the simulator had to drop for this subscriber so far.
  std::uint64_t Dropped() const { return parser_.Dropped(); }
  // The simulator's cycle when the stream started (it may change later).
  std::uint64_t CycleUs() const { return cycleUs_; }

 private:
  void Readable();

  OnSamples onSamples_;
  OnEnd onEnd_;
  std::unique_ptr<ControlSession> session_;
  std::unique_ptr<QSocketNotifier> notifier_;
  LineParser parser_;
  std::vector<Sample> batch_;
  std::uint64_t cycleUs_ = 0;
};

}  // namespace kvbus::scope
