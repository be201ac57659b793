// What every front end of the board shares, whatever it listens on: the
// board's one lock, the exchange count and the trace, for driver exchanges
// and for control commands; the numbers of the clients; the streamer of
// `watch`. The Unix socket server and the loopback TCP listener both go
// through it, so the board is touched only here.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "board/board.h"
#include "instruments/control.h"
#include "instruments/trace.h"
#include "platform/platform.h"
#include "serve/streamer.h"

namespace kvbus {

// One exchange on the device socket: u32 LE control code + the 1264-byte
// list; the reply is an i32 LE result + the list as the driver left it.
inline constexpr std::size_t kExchangeBytes = 4 + sizeof(wire::DriverRequest);

// The client number of the loopback listener's requests in the trace beside
// the Unix sockets, whose clients count from 1.
inline constexpr int kLoopbackClient = 0;

// The milliseconds of a sleep request (wire.h, kSleepRequest), or false when
// the n bytes of message are something else.
bool IsSleepRequest(const void* message, std::size_t n, std::uint32_t& ms);

// The longest control command line; a longer one is refused untraced.
inline constexpr std::size_t kMaxCommandBytes = 4096;

// "kvbus1dv" or "kvbus2dv".
std::string DeviceName(int boardType);

// --device-dir, else $KVBUS_DEVICE_DIR, else the system's default
// ($XDG_RUNTIME_DIR, else /tmp/kvbus-<uid>; platform::DefaultDeviceDir).
std::filesystem::path ResolveDeviceDir(const std::string& flag);
// --state-dir, else the system's default ($XDG_STATE_HOME/kvbus-sim, else
// ~/.local/state/kvbus-sim; platform::DefaultStateDir).
std::filesystem::path ResolveStateDir(const std::string& flag);
// Where `kvbus-sim ctl` reaches the simulator of that board type in dir: its
// control socket (kvbus<T>dv.ctl), or on Windows the token file of its
// loopback port (kvbus<T>dv.tcp).
std::filesystem::path ControlPath(const std::filesystem::path& dir, int boardType);
using platform::EnsurePrivateDir;

class BoardFront {
 public:
  // realPauses (--real-pauses): a sleep request on the virtual clock first
  // takes its real time.
  BoardFront(Board& board, Tracer* tracer, ControlOptions control, bool realPauses = false)
      : board_(board),
        tracer_(tracer),
        control_(std::move(control)),
        realPauses_(realPauses),
        streamer_(board, mutex_, tracer) {}
  BoardFront(const BoardFront&) = delete;
  BoardFront& operator=(const BoardFront&) = delete;

  // Executes one driver request on the board under the lock and traces it;
  // the result as Board::Execute gives it. client numbers the front end's
  // connection in the trace.
  int Execute(std::uint32_t controlCode, wire::DriverRequest& list, int client);
  // A message of the wrong size (bytes long): counted and traced.
  void Malformed(int client, long bytes);
  // Answers a client's sleep request: kSleepDone after moving a virtual
  // clock on by ms (with realPauses, after ms of real time outside the lock),
  // kSleepNotVirtual on the wall clock. Not an exchange: not counted, traced
  // as a sleep.
  std::int32_t Sleep(std::uint32_t ms, int client);
  // One control command line under the lock, traced. `watch` subscribes and
  // sets *watch to the subscription when the front end streams samples
  // (watch not null); otherwise it is refused. A reply with `stop` set asks
  // the front end to end the simulator once it has sent the reply.
  ControlReply Control(std::string_view line, int client, int* watch);
  // Ends a subscription that Control made.
  void Unsubscribe(int watch);

  // A new client: the next number, device and control clients of every
  // traced front end counted alike from 1, and its coming traced.
  int Connected(bool control);
  // Its going traced.
  void Disconnected(int client, bool control);

  // Hands a control client answered by a `watch` (subscription `watch`) to
  // the streamer, which owns its socket from now on; false once the watchers
  // were stopped (the caller then keeps both).
  bool Watch(net::Socket fd, int client, int watch, bool lengthPrefixed) {
    return streamer_.Add(fd, client, watch, lengthPrefixed);
  }
  std::size_t Watchers() const { return streamer_.Count(); }
  // Sends the watchers what is queued and closes them (traced).
  void StopWatching() { streamer_.Stop(); }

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
  bool realPauses_;
  std::atomic<int> clients_{0};
  Streamer streamer_;  // last: it stops before what it uses goes
};

}  // namespace kvbus
