/*
 * Subscribes to a simulator's samples over its control socket and hands them on in batches. Start
 * asks for the status, then sends the watch command, and keeps the session only once both are
 * answered well. From then on the event loop drives Readable, which takes one message per
 * activation, parses it and calls back with the samples it completed.
 */
#include "source.h"

#include <nlohmann/json.hpp>

#include "serve/control_client.h"
#include "serve/server.h"

namespace kvbus::scope {

std::filesystem::path ControlSocket(const WatchRequest& request) {
  return ResolveDeviceDir(request.deviceDir) / (DeviceName(request.boardType) + ".ctl");
}

std::string WatchLine(const WatchRequest& request) {
  std::string line = "watch --every " + std::to_string(request.every);
  if (!request.stations.empty()) line += " --stations " + request.stations;
  return line;
}

StreamSource::StreamSource(OnSamples onSamples, OnEnd onEnd)
    : onSamples_(std::move(onSamples)), onEnd_(std::move(onEnd)) {}

StreamSource::~StreamSource() { Stop(); }

bool StreamSource::Start(const WatchRequest& request, std::string& error) {
  Stop();
  auto session = std::make_unique<ControlSession>(ControlSocket(request).native());
  if (!session->Connected()) {
    error = session->ConnectError();
    return false;
  }
  const ControlReply status = session->Request("status");
  const nlohmann::json doc = nlohmann::json::parse(status.text, nullptr, false);
  if (!status.ok || !doc.is_object() || !doc.contains("cycle_us") || !doc["cycle_us"].is_number_unsigned()) {
    error = "no status from the simulator: " + status.text;
    return false;
  }
  cycleUs_ = doc["cycle_us"].get<std::uint64_t>();
  const ControlReply reply = session->Request(WatchLine(request));
  if (!reply.ok) {
    error = reply.text;
    return false;
  }
  // A new parser, so that neither half a line nor the dropped count of an earlier stream carries
  // over.
  parser_ = LineParser{};
  session_ = std::move(session);
  notifier_ = std::make_unique<QSocketNotifier>(session_->Fd(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Readable(); });
  return true;
}

void StreamSource::Stop() {
  // The notifier goes first: it watches the session's descriptor, which must stay open for as long
  // as it is watched.
  notifier_.reset();
  session_.reset();  // closing the socket ends the subscription
}

void StreamSource::Readable() {
  std::string message;
  if (!session_->Receive(message)) {
    // Stopped before the callback, which thus finds Running() already false.
    Stop();
    if (onEnd_) onEnd_();
    return;
  }
  batch_.clear();
  parser_.Feed(message, batch_);
  if (!batch_.empty()) onSamples_(batch_);
}

}  // namespace kvbus::scope
