// The loopback TCP listener (wire format in loopback_wire.h): off unless
// asked for, bound to 127.0.0.1 only, and open only to a peer that shows the
// token written to a private file in the device directory. It owns its socket
// and its threads, one per connection; each exchange runs through the handler
// it was given, from those threads, so the handler guards what it shares.
// What a peer without the token can hold is bounded: its hello must be whole
// within the timeout counted from accept, and when as many peers are greeting
// as may be served, the one greeting longest is dropped for a new one.
#pragma once
#include <kvbus/wire.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net.h"
#include "serve/loopback_wire.h"

namespace kvbus {

static_assert(sizeof(wire::DriverRequest) == KVBUS_TCP_LIST_BYTES);
static_assert(wire::kIoctlSetup == KVBUS_IOCTL_SETUP && wire::kIoctlRequest == KVBUS_IOCTL_REQUEST);

struct LoopbackOptions {
  std::string address = KVBUS_TCP_ADDRESS;  // anything else is refused by Start()
  int port = 0;                             // 0: the system picks a free one
  int boardType = 1;
  std::filesystem::path deviceDir;          // where kvbus<T>dv.tcp goes
  int maxConnections = 16;                  // served at once; as many may be greeting
  int helloTimeoutMs = KVBUS_TCP_HELLO_TIMEOUT_MS;  // from accept to the whole hello
};

// Executes one list as the driver would (Board::Execute); 0 = executed.
using ExchangeHandler = std::function<int(std::uint32_t controlCode, wire::DriverRequest& list)>;
// Runs one control command line; the reply as the control socket has it
// ("ok\n" or "error\n", then the text).
using ControlHandler = std::function<std::string(const std::string& line)>;

struct LoopbackCounts {
  std::uint64_t connections = 0;  // peers that presented the token
  std::uint64_t refused = 0;      // wrong or missing token, or one peer too many
  std::uint64_t malformed = 0;    // connections closed on a bad frame
  std::map<std::uint32_t, std::uint64_t> exchanges;  // by control code
};

class TcpListener {
 public:
  // With a control handler, peers that greet with the control magic send
  // control commands (kvbus-sim.exe, which has no control socket).
  TcpListener(LoopbackOptions options, ExchangeHandler handler, ControlHandler control = {});
  ~TcpListener();  // Stop()
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Binds, writes the token file and starts accepting. Throws
  // std::runtime_error with a message for the operator (an address other
  // than 127.0.0.1, a device directory others can enter, a port in use).
  void Start();
  // Closes every connection, joins every thread, removes the token file.
  void Stop();

  int Port() const { return port_; }
  std::filesystem::path TokenPath() const;
  LoopbackCounts Counts() const;
  // The most connections held at once (each a thread and a descriptor); read
  // it after Stop().
  std::size_t PeakConnections() const;

 private:
  // kGreeting ends in kServing (its own thread, before ACCEPT is sent) or in
  // kEvicted (the accept thread, which shuts it down), whichever comes first.
  enum State { kGreeting, kServing, kEvicted, kDone };
  struct Connection {
    net::Socket fd = net::kNoSocket;
    bool control = false;  // greeted with the control magic; its own thread's
    std::chrono::steady_clock::time_point deadline;  // for the whole hello
    std::thread thread;
    std::atomic<State> state{kGreeting};
  };
  void AcceptLoop();
  void Serve(Connection& self);
  bool Hello(Connection& c);
  void ServeControl(net::Socket fd);
  void MakeRoom();
  void Reap(bool all);

  LoopbackOptions options_;
  ExchangeHandler handler_;
  ControlHandler control_;
  std::string token_;
  net::Socket listenFd_ = net::kNoSocket;
  int port_ = 0;
  net::Socket wake_[2] = {net::kNoSocket, net::kNoSocket};  // written once by Stop(); every thread polls it
  bool tokenWritten_ = false;
  std::thread acceptThread_;
  std::vector<std::unique_ptr<Connection>> connections_;  // the accept thread's own
  std::size_t peak_ = 0;                                  // the accept thread's own
  mutable std::mutex countsMutex_;
  LoopbackCounts counts_;  // under countsMutex_
  int serving_ = 0;        // peers past the hello; under countsMutex_
};

// Formats counts for the log, e.g. "2 connections, 0 refused, 0 malformed;
// exchanges 0x222000: 12, 0x222004: 340".
std::string Describe(const LoopbackCounts& counts);

}  // namespace kvbus
