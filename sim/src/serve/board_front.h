// What every front end of the board shares, whatever it listens on: the
// board's one lock, the exchange count and the trace, for driver exchanges
// and for control commands. The Unix socket server and the loopback TCP
// listener both go through it, so the board is touched only here.
#pragma once
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "board/board.h"
#include "instruments/control.h"
#include "instruments/trace.h"
#include "platform/platform.h"

namespace kvbus {

// One exchange on the device socket: u32 LE control code + the 1264-byte
// list; the reply is an i32 LE result + the list as the driver left it.
inline constexpr std::size_t kExchangeBytes = 4 + sizeof(wire::DriverRequest);

// The client number of the loopback listener's requests in the trace; the
// socket's clients count from 1.
inline constexpr int kLoopbackClient = 0;

// "kvbus1dv" or "kvbus2dv".
std::string DeviceName(int boardType);

// --device-dir, else $KVBUS_DEVICE_DIR, else the system's default
// ($XDG_RUNTIME_DIR, else /tmp/kvbus-<uid>; platform::DefaultDeviceDir).
std::filesystem::path ResolveDeviceDir(const std::string& flag);
// --state-dir, else the system's default ($XDG_STATE_HOME/kvbus-sim, else
// ~/.local/state/kvbus-sim; platform::DefaultStateDir).
std::filesystem::path ResolveStateDir(const std::string& flag);
using platform::EnsurePrivateDir;

class BoardFront {
 public:
  BoardFront(Board& board, Tracer* tracer, ControlOptions control)
      : board_(board), tracer_(tracer), control_(std::move(control)) {}
  BoardFront(const BoardFront&) = delete;
  BoardFront& operator=(const BoardFront&) = delete;

  // Executes one driver request on the board under the lock and traces it;
  // the result as Board::Execute gives it. client numbers the front end's
  // connection in the trace.
  int Execute(std::uint32_t controlCode, wire::DriverRequest& list, int client);
  // A message of the wrong size (bytes long): counted and traced.
  void Malformed(int client, long bytes);
  // One control command line under the lock, traced. `watch` subscribes and
  // sets *watch to the subscription when the front end streams samples
  // (watch not null); otherwise it is refused.
  ControlReply Control(std::string_view line, int client, int* watch);
  // Ends a subscription that Control made.
  void Unsubscribe(int watch);

  Board& board() { return board_; }
  std::mutex& Mutex() { return mutex_; }
  Tracer* tracer() const { return tracer_; }

 private:
  // What every exchange touches comes first, in one cache line.
  Board& board_;
  std::mutex mutex_;  // the Board, exchanges_ and the trace
  std::uint64_t exchanges_ = 0;
  Tracer* tracer_;
  ControlOptions control_;
};

}  // namespace kvbus
