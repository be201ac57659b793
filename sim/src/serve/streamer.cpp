#include "serve/streamer.h"

#include <kvbus/wire.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace kvbus {
namespace {

constexpr char kWakeAdd = 'a';
constexpr char kWakeStop = 's';

}  // namespace

Streamer::Streamer(Board& board, std::mutex& boardMutex, Tracer* tracer)
    : board_(board), boardMutex_(boardMutex), tracer_(tracer) {
  net::Startup();
  if (!net::WakePair(wake_)) throw std::runtime_error("cannot make a wake pair: " + net::ErrorText());
}

Streamer::~Streamer() {
  Stop();
  for (Subscriber& s : incoming_) net::Close(s.fd);
  net::Close(wake_[0]);
  net::Close(wake_[1]);
}

void Streamer::Wake(char why) { net::Wake(wake_[1], why); }

bool Streamer::Add(net::Socket fd, int client, int id, bool lengthPrefixed) {
  net::SetNonBlocking(fd);  // sends never wait, whatever the system offers per call
  {
    // Front ends may add from several threads at once, and while Stop() runs.
    std::lock_guard lock(incomingMutex_);
    if (stopped_) return false;
    incoming_.push_back({fd, client, id, lengthPrefixed, {}, {}});
    count_.fetch_add(1, std::memory_order_relaxed);
    // The thread starts with the first subscriber: a simulator nobody watches has none.
    if (!thread_.joinable()) thread_ = std::thread(&Streamer::Run, this);
  }
  Wake(kWakeAdd);
  return true;
}

void Streamer::Stop() {
  {
    std::lock_guard lock(incomingMutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  // No one starts the thread from here on: only this call joins it.
  if (!thread_.joinable()) return;
  Wake(kWakeStop);
  thread_.join();
}

void Streamer::Collect() {
  {
    std::lock_guard lock(boardMutex_);
    board_.CatchUp();
    for (Subscriber& s : subscribers_) {
      if (s.gone || !s.out.empty()) continue;
      s.rows.clear();
      board_.TakeSamples(s.id, s.rows, s.dropped);
    }
  }
  for (Subscriber& s : subscribers_) {
    if (s.gone || !s.out.empty()) continue;
    std::string& text = s.lengthPrefixed ? lines_ : s.out;
    text.clear();
    for (const RecordRow& row : s.rows) FormatRow(row, text);
    if (s.dropped > s.reported) {
      text += "#dropped," + std::to_string(s.dropped) + "\n";
      s.reported = s.dropped;
    }
    if (s.lengthPrefixed) AppendLengthPrefixed(lines_, s.out);
  }
}

std::size_t StreamMessageBytes(std::string_view out, std::size_t from) {
  const std::size_t left = out.size() - from;
  if (left <= Streamer::kMessageBytes) return left;
  // Whole lines: up to the last newline that fits, or a longer line whole.
  std::size_t end = out.rfind('\n', from + Streamer::kMessageBytes - 1);
  if (end == std::string_view::npos || end < from) end = out.find('\n', from);
  return end == std::string_view::npos ? left : end + 1 - from;
}

void AppendLengthPrefixed(std::string_view text, std::string& out) {
  for (std::size_t from = 0; from < text.size();) {
    const std::size_t n = StreamMessageBytes(text, from);
    std::uint8_t length[4];
    wire::PutLe32(length, static_cast<std::int32_t>(n));
    out.append(reinterpret_cast<const char*>(length), sizeof length);
    out.append(text.substr(from, n));
    from += n;
  }
}

bool Streamer::Send(Subscriber& s) {
  while (s.sent < s.out.size()) {
    // A message socket takes a message whole or not at all; a byte stream
    // takes what fits, its messages framed already.
    const std::size_t n = s.lengthPrefixed ? s.out.size() - s.sent : StreamMessageBytes(s.out, s.sent);
    const long r = net::SendNow(s.fd, s.out.data() + s.sent, n);
    if (r < 0 && net::Interrupted()) continue;
    if (r < 0) return net::WouldBlock();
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
      fds.push_back({s.fd, static_cast<short>(POLLIN | net::kPollHangUp | (s.out.empty() ? 0 : POLLOUT)), 0});
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextTick - Clock::now()).count();
    if (net::Poll(fds.data(), fds.size(),
                  subscribers_.empty() ? -1 : static_cast<int>(std::max<long long>(wait, 0))) < 0 &&
        !net::Interrupted())
      break;
    bool added = false;
    if (fds[0].revents) {
      char drain[64];
      for (long n; (n = net::Drain(wake_[0], drain, sizeof drain)) > 0;)
        stop = stop || std::memchr(drain, kWakeStop, static_cast<std::size_t>(n)) != nullptr;
      std::lock_guard lock(incomingMutex_);
      added = !incoming_.empty();
      for (Subscriber& s : incoming_) subscribers_.push_back(std::move(s));
      incoming_.clear();
    }
    // What a client sends after `watch` means nothing; its hang-up ends the stream.
    for (std::size_t i = 1; i < fds.size(); ++i) {
      Subscriber& s = subscribers_[i - 1];
      if (fds[i].revents & POLLIN) {
        char discard[256];
        long n;
        while ((n = net::RecvNow(s.fd, discard, sizeof discard)) > 0) {
        }
        // On a byte stream (not a message socket) nothing read is the end.
        if (n == 0 && s.lengthPrefixed) s.gone = true;
      }
      if (fds[i].revents & (net::kPollHangUp | POLLHUP | POLLERR)) s.gone = true;
    }
    if (stop || added || Clock::now() >= nextTick) {
      Collect();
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
      net::Close(s.fd);
      count_.fetch_sub(1, std::memory_order_relaxed);
      if (tracer_) tracer_->Connection(s.client, true, false);
    }
    std::erase_if(subscribers_, [](const Subscriber& s) { return s.fd == net::kNoSocket; });
  }
}

}  // namespace kvbus
