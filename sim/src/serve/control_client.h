// The client side of the control socket: one command line and its reply
// (`kvbus-sim ctl`), or a connection kept for many (`ctl run`). On Windows
// the same over the control channel of the loopback port (loopback_wire.h),
// the token taken from the .tcp file beside where the socket would be.
#pragma once
#include <filesystem>
#include <string>

#include "instruments/control.h"
#include "net.h"

namespace kvbus {

// Sends one control command line to the simulator whose control socket is at
// `path` and returns its reply (ok = false with a message on any failure).
ControlReply ControlRequest(const std::filesystem::path& path, const std::string& line);

// A control connection kept open for many requests.
class ControlSession {
 public:
  explicit ControlSession(const std::string& socketPath);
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
  // For a caller that waits in its own loop (poll, an event loop) before Receive.
  net::Socket Fd() const { return fd_; }

 private:
#ifdef _WIN32
  bool ReadAll(void* out, std::size_t n);
#endif
  net::Socket fd_ = net::kNoSocket;
  std::string path_;
  std::string connectError_;
  std::string buffer_;
};

}  // namespace kvbus
