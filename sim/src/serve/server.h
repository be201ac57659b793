// The simulator's two sockets in the device directory: `kvbusNdv` carries the
// driver exchanges of the library, `kvbusNdv.ctl` the control commands. Both
// are AF_UNIX SOCK_SEQPACKET, one message each way per request, and accept
// only peers of our own user.
//
// Threads: Run()'s thread accepts both kinds of client and serves the control
// clients in a poll() loop; every device client gets a thread of its own that
// blocks in receive, so an exchange costs one receive and one send and no
// poll. The Board is touched only under one mutex (Execute, control commands),
// which is held for a single exchange or command: no client can stall another
// beyond one exchange. A control client that asks to `watch` is handed to
// the Streamer, whose thread sends it samples from then on.
#pragma once
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "instruments/control.h"
#include "instruments/trace.h"
#include "platform/platform.h"
#include "serve/board_front.h"
#include "serve/streamer.h"

namespace kvbus {

// Clients of both sockets at once; one more is refused.
inline constexpr std::size_t kMaxClients = 64;

struct ServerOptions {
  Tracer* tracer = nullptr;  // --trace; not owned. First: every exchange reads it.
  int boardType = 1;
  std::filesystem::path deviceDir;
  ControlOptions control = {};
};

class Server {
 public:
  Server(Board& board, ServerOptions options);
  ~Server();  // closes every socket and removes the socket files it created
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Creates the device directory and both sockets. Throws std::runtime_error
  // with a message for the operator, e.g. when another simulator answers on
  // the socket. A stale socket file (nobody answers) is removed.
  void Open();
  // Serves until Stop().
  void Run();
  // Makes Run() return; safe from another thread and from a signal handler.
  void Stop();

  std::filesystem::path DevicePath() const;
  std::filesystem::path ControlPath() const;

  // Executes one driver request on the board under the board's lock and
  // traces it; the result as Board::Execute gives it. Safe from any thread
  // (other front ends of the board use it too).
  // client numbers the front end's connection in the trace.
  int Execute(std::uint32_t controlCode, wire::DriverRequest& list, int client) {
    return front_.Execute(controlCode, list, client);
  }
  BoardFront& Front() { return front_; }

  // The most device clients held at once (each a thread and a descriptor).
  std::size_t PeakDeviceClients();

 private:
  struct DeviceClient {
    int fd;
    int id;  // numbers the clients in the trace
    std::thread thread;
    bool done = false;  // under clientsMutex_
  };
  struct ControlClient {
    int fd;
    int id;
  };
  void Accept(int listenFd, bool control);
  void ServeDevice(DeviceClient* client);         // a device client's thread
  enum class Served { kKeep, kDrop, kWatching };  // kWatching: the Streamer has it now
  Served ServeControl(int fd, int client);
  void ReapDevices(bool all);
  void JoinDevices(std::list<DeviceClient>& clients);
  bool Full();  // kMaxClients live clients already, after letting the closed ones go

  BoardFront front_;  // first: every exchange touches it
  ServerOptions options_;
  int wake_[2] = {-1, -1};
  int deviceFd_ = -1;
  int controlFd_ = -1;
  std::vector<ControlClient> controlClients_;  // Run()'s thread only
  std::mutex clientsMutex_;
  std::list<DeviceClient> devices_;     // under clientsMutex_; nodes stay put
  std::size_t peakDevices_ = 0;         // under clientsMutex_
  int clientsSeen_ = 0;  // Run()'s thread only
  Streamer streamer_;    // after what it uses, so that it stops first
};

}  // namespace kvbus
