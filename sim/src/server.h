// The simulator's two sockets in the device directory: `kvbusNdv` carries the
// driver exchanges of the library, `kvbusNdv.ctl` the control commands. Both
// are AF_UNIX SOCK_SEQPACKET, one message each way per request, and accept
// only peers of our own user. Single-threaded: one poll() loop serves every
// client; the Board is only touched from that loop.
#pragma once
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <mutex>
#include <string>
#include <vector>

#include "board.h"
#include "control.h"

namespace kvbus {

// One exchange on the device socket: u32 LE control code + the 1264-byte
// list; the reply is an i32 LE result + the list as the driver left it.
inline constexpr std::size_t kExchangeBytes = 4 + sizeof(DriverRequest);

// "kvbus1dv" or "kvbus2dv".
std::string DeviceName(int boardType);

// --device-dir, else $KVBUS_DEVICE_DIR, else $XDG_RUNTIME_DIR, else /tmp/kvbus-<uid>.
std::filesystem::path ResolveDeviceDir(const std::string& flag);
// --state-dir, else $XDG_STATE_HOME/kvbus-sim, else ~/.local/state/kvbus-sim.
std::filesystem::path ResolveStateDir(const std::string& flag);
// Creates dir with mode 0700 if missing; throws std::runtime_error when it is
// not a directory or belongs to another user.
void EnsurePrivateDir(const std::filesystem::path& dir);

struct ServerOptions {
  int boardType = 1;
  std::filesystem::path deviceDir;
  bool trace = false;
  std::ostream* traceOut = nullptr;  // null: standard output
  // Held around every use of the Board when another thread shares it (the
  // loopback listener); null: the Board is this server's alone.
  std::mutex* boardMutex = nullptr;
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

 private:
  struct Client {
    int fd;
    bool control;
  };
  void Accept(int listenFd, bool control);
  bool ServeExchange(int fd);  // false: drop the client
  bool ServeControl(int fd);
  std::unique_lock<std::mutex> LockBoard();

  Board& board_;
  ServerOptions options_;
  int wake_[2] = {-1, -1};
  int deviceFd_ = -1;
  int controlFd_ = -1;
  std::vector<Client> clients_;
  std::uint64_t exchanges_ = 0;
};

// Sends one control command line to the simulator whose control socket is at
// `path` and returns its reply (ok = false with a message on any failure).
ControlReply ControlRequest(const std::filesystem::path& path, const std::string& line);

}  // namespace kvbus
