// The live samples of `watch` to the control clients that asked for them.
//
// One thread polls their sockets. Every tick (20 ms) it takes the board's
// lock just long enough to catch the board up (on the wall clock the board
// moves only when someone looks, and the application may be idle) and to
// swap out each subscriber's queued rows; it formats them outside the lock
// and sends them without blocking, in messages of whole lines. While a
// subscriber's socket is full nothing more is taken for it: its rows wait in
// the board's bounded queue, and beyond that are dropped and counted, which
// the stream says in a line "#dropped,TOTAL". So a slow or stuck subscriber
// costs an exchange no more than copying its rows into that queue. A client
// that closes its end is unsubscribed at once.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "board/board.h"
#include "instruments/trace.h"

namespace kvbus {

// The length of the next stream message of `out` from `from` on: whole lines
// of at most Streamer::kMessageBytes, or one line whole when it is longer
// (never 0 while anything is left).
std::size_t StreamMessageBytes(std::string_view out, std::size_t from);

class Streamer {
 public:
  // How often the board is caught up and the queues emptied while anyone watches.
  static constexpr int kTickMs = 20;
  // A stream message carries whole lines, at most this many bytes.
  static constexpr std::size_t kMessageBytes = 32 * 1024;

  Streamer(Board& board, std::mutex& boardMutex, Tracer* tracer);
  ~Streamer();  // Stop()
  Streamer(const Streamer&) = delete;
  Streamer& operator=(const Streamer&) = delete;

  // Takes over control client `client` (its socket `fd`), answered and
  // subscribed to the board as `id`.
  void Add(int fd, int client, int id);
  // Subscribers now, for the limit of clients.
  std::size_t Count() const { return count_.load(std::memory_order_relaxed); }
  // Sends what is queued as far as the sockets take it, and closes them.
  void Stop();

 private:
  struct Subscriber {
    int fd;
    int client;
    int id;
    std::vector<RecordRow> rows;  // taken from the board, room kept
    std::string out;              // formatted, not yet sent
    std::size_t sent = 0;
    std::uint64_t dropped = 0, reported = 0;
    bool gone = false;
  };

  void Run();
  // Under the board's lock: catches up, lets the gone ones go, takes the rows
  // of everyone whose last batch went out; then formats them.
  void Collect();
  // false: the client is gone.
  bool Send(Subscriber& s);
  void Wake(char why);

  Board& board_;
  std::mutex& boardMutex_;
  Tracer* tracer_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::atomic<std::size_t> count_{0};
  std::mutex incomingMutex_;
  std::vector<Subscriber> incoming_;  // under incomingMutex_
  std::vector<Subscriber> subscribers_;  // the thread's own
};

}  // namespace kvbus
