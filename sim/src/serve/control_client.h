// The client side of the control commands: one command line and its reply
// (`kvbus-sim ctl`), or a connection kept for many (`ctl run`, `ctl watch`).
// Two ways to the simulator, by the path given (ControlPath): its control
// socket, a message each way; or a token file (kvbus<T>dv.tcp), the
// control channel of its loopback port, length-prefixed (loopback_wire.h).
#pragma once
#include <filesystem>
#include <string>

#include "instruments/control.h"
#include "net.h"

namespace kvbus {

// Sends one control command line to the simulator whose control socket (or
// token file) is at `path` and returns its reply (ok = false with a message
// on any failure).
ControlReply ControlRequest(const std::filesystem::path& path, const std::string& line);

// A control connection kept open for many requests.
class ControlSession {
 public:
  explicit ControlSession(const std::string& path);
  ~ControlSession();
  ControlSession(const ControlSession&) = delete;
  ControlSession& operator=(const ControlSession&) = delete;

  bool Connected() const { return fd_ != net::kNoSocket; }
  const std::string& ConnectError() const { return connectError_; }
  ControlReply Request(const std::string& line);
  // The next message the simulator sends unasked (the samples after
  // `watch`); waits as long as it takes. false when the simulator closed
  // the connection or the wait failed (errno; EINTR for a signal).
  bool Receive(std::string& message);
  // For a caller that waits in its own loop (poll, an event loop) before
  // Receive, or ends a wait from another thread (shutdown).
  net::Socket Fd() const { return fd_; }

 private:
  void ConnectTcp(const std::filesystem::path& tokenFile);
  bool ReadAll(void* out, std::size_t n);
  bool Send(const std::string& line);
  // One message into buffer_: its length, or -1 on failure (why in error).
  long ReceiveMessage(std::string& error);

  net::Socket fd_ = net::kNoSocket;
  bool lengthPrefixed_ = false;  // the loopback port's control channel
  std::string path_;
  std::string connectError_;
  std::string buffer_;
};

}  // namespace kvbus
