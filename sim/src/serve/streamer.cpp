/*
 * Feeds samples from the board to watching clients on one background thread. Add passes a socket
 * in through incoming_ and a byte on the wake pipe; Run moves it to subscribers_, which needs no
 * lock because only that thread touches it while it runs. Each round polls, lets Collect fill the
 * output of subscribers with nothing pending, lets Send push out what the sockets accept, then
 * unsubscribes and closes those that have gone.
 */
#include "serve/streamer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "serve/posix_util.h"

namespace kvbus {
namespace {

constexpr char kWakeAdd = 'a';
constexpr char kWakeStop = 's';

}  // namespace

Streamer::Streamer(Board& board, std::mutex& boardMutex, Tracer* tracer)
    : board_(board), boardMutex_(boardMutex), tracer_(tracer) {
  // Non-blocking at both ends: the drain loop in Run ends when the pipe is empty, and Wake cannot
  // hang on a full one.
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw SystemError("pipe");
}

Streamer::~Streamer() {
  Stop();
  for (Subscriber& s : incoming_) CloseFd(s.fd);
  CloseFd(wake_[0]);
  CloseFd(wake_[1]);
}

void Streamer::Wake(char why) { [[maybe_unused]] const ssize_t n = write(wake_[1], &why, 1); }

void Streamer::Add(int fd, int client, int id) {
  {
    std::lock_guard lock(incomingMutex_);
    incoming_.push_back({fd, client, id, {}, {}});
  }
  count_.fetch_add(1, std::memory_order_relaxed);
  // The thread starts with the first subscriber: a simulator nobody watches has none.
  if (!thread_.joinable()) thread_ = std::thread(&Streamer::Run, this);
  Wake(kWakeAdd);
}

void Streamer::Stop() {
  // Also covers a thread that never started and a second call, as the destructor makes after an
  // explicit Stop.
  if (!thread_.joinable()) return;
  Wake(kWakeStop);
  thread_.join();
}

void Streamer::Collect() {
  {
    std::lock_guard lock(boardMutex_);
    board_.CatchUp();
    for (Subscriber& s : subscribers_) {
      // Unsent output must stay as it is, since s.sent is an offset into it.
      if (s.gone || !s.out.empty()) continue;
      s.rows.clear();
      board_.TakeSamples(s.id, s.rows, s.dropped);
    }
  }
  for (Subscriber& s : subscribers_) {
    if (s.gone || !s.out.empty()) continue;
    for (const RecordRow& row : s.rows) FormatRow(row, s.out);
    // Both are running totals: 5 dropped gives one line saying 5, nothing follows while it stays
    // 5, and 3 more give a line saying 8.
    if (s.dropped > s.reported) {
      s.out += "#dropped," + std::to_string(s.dropped) + "\n";
      s.reported = s.dropped;
    }
  }
}

// With 40000 bytes left from 0 and newlines at 32700 and 39999, the backward search starts at
// 32767, stops at 32700 and gives 32701, newline included.
std::size_t StreamMessageBytes(std::string_view out, std::size_t from) {
  const std::size_t left = out.size() - from;
  if (left <= Streamer::kMessageBytes) return left;
  // Whole lines: up to the last newline that fits, or a longer line whole.
  std::size_t end = out.rfind('\n', from + Streamer::kMessageBytes - 1);
  if (end == std::string_view::npos || end < from) end = out.find('\n', from);
  return end == std::string_view::npos ? left : end + 1 - from;
}

bool Streamer::Send(Subscriber& s) {
  while (s.sent < s.out.size()) {
    const std::size_t n = StreamMessageBytes(s.out, s.sent);
    const ssize_t r = send(s.fd, s.out.data() + s.sent, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    // A full socket is no failure: out and sent stay, and Run polls for POLLOUT to resume there.
    if (r < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    s.sent += static_cast<std::size_t>(r);
  }
  s.out.clear();
  s.sent = 0;
  return true;
}

void Streamer::Run() {
  using Clock = std::chrono::steady_clock;
  std::vector<pollfd> fds;
  Clock::time_point nextTick = Clock::now();
  bool stop = false;
  while (!stop) {
    fds.clear();
    fds.push_back({wake_[0], POLLIN, 0});
    for (const Subscriber& s : subscribers_)
      fds.push_back({s.fd, static_cast<short>(POLLIN | POLLRDHUP | (s.out.empty() ? 0 : POLLOUT)), 0});
    // Rounded up, so 0.4 ms left waits 1 ms instead of spinning on zero timeouts until the tick.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextTick - Clock::now()).count();
    if (poll(fds.data(), fds.size(), subscribers_.empty() ? -1 : static_cast<int>(std::max<long>(wait, 0))) < 0 &&
        errno != EINTR)
      break;
    bool added = false;
    if (fds[0].revents) {
      char drain[64];
      for (ssize_t n; (n = read(wake_[0], drain, sizeof drain)) > 0;)
        stop = stop || std::memchr(drain, kWakeStop, static_cast<std::size_t>(n)) != nullptr;
      std::lock_guard lock(incomingMutex_);
      added = !incoming_.empty();
      // Appended behind the polled ones, so fds[i] still matches subscribers_[i - 1] below.
      for (Subscriber& s : incoming_) subscribers_.push_back(std::move(s));
      incoming_.clear();
    }
    // What a client sends after `watch` means nothing; its hang-up ends the stream.
    for (std::size_t i = 1; i < fds.size(); ++i) {
      Subscriber& s = subscribers_[i - 1];
      if (fds[i].revents & POLLIN) {
        char discard[256];
        while (recv(s.fd, discard, sizeof discard, MSG_DONTWAIT) > 0) {
        }
      }
      if (fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) s.gone = true;
    }
    if (stop || added || Clock::now() >= nextTick) {
      Collect();
      // Counted from now, so a late round is not followed by a burst of catch-up ticks.
      nextTick = Clock::now() + std::chrono::milliseconds(kTickMs);
    }
    bool closing = stop;
    for (Subscriber& s : subscribers_) {
      if (!s.gone && !Send(s)) s.gone = true;
      closing = closing || s.gone;
    }
    if (!closing) continue;
    {
      std::lock_guard lock(boardMutex_);
      for (const Subscriber& s : subscribers_)
        if (s.gone || stop) board_.Unsubscribe(s.id);
    }
    for (Subscriber& s : subscribers_) {
      if (!s.gone && !stop) continue;
      // Sets fd to -1, which the erase below looks for.
      CloseFd(s.fd);
      count_.fetch_sub(1, std::memory_order_relaxed);
      if (tracer_) tracer_->Connection(s.client, true, false);
    }
    std::erase_if(subscribers_, [](const Subscriber& s) { return s.fd < 0; });
  }
}

}  // namespace kvbus
