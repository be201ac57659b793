#include "serve/tcp_listener.h"

#include <kvbus/wire.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "board/text.h"
#include "platform/platform.h"
#include "serve/board_front.h"

namespace kvbus {

using namespace wire;

namespace {

static_assert(std::endian::native == std::endian::little,
              "the list travels as raw little-endian bytes");

constexpr int kSendTimeoutSeconds = 1;
// Connections that wait for accept() cost no descriptor of ours.
constexpr int kListenBacklog = 128;

std::string NewToken() {
  unsigned char bytes[KVBUS_TCP_TOKEN_CHARS / 2];
  platform::RandomBytes(bytes, sizeof bytes);
  return Hex(bytes, sizeof bytes);
}

// Compares in time independent of where the first difference lies.
bool SameToken(const char* got, const std::string& want) {
  // Differing bits pile up in diff with no early exit: equal characters add 0, 'a' against 'b'
  // adds 3. got has no terminator and must hold at least want.size() characters.
  unsigned diff = 0;
  for (std::size_t i = 0; i < want.size(); ++i)
    diff |= static_cast<unsigned char>(got[i]) ^ static_cast<unsigned char>(want[i]);
  return diff == 0;
}

in_addr LoopbackOnly(const std::string& address) {
  in_addr a{};
  // inet_pton() takes numeric addresses only, so "localhost" is refused, and so is 127.0.0.2.
  // INADDR_LOOPBACK is in host byte order, hence ntohl().
  if (inet_pton(AF_INET, address.c_str(), &a) != 1 || ntohl(a.s_addr) != INADDR_LOOPBACK)
    throw std::runtime_error("TCP address " + address + " refused: the loopback listener serves " +
                             KVBUS_TCP_ADDRESS + " only");
  return a;
}

using Deadline = std::chrono::steady_clock::time_point;
constexpr Deadline kNoDeadline = Deadline::max();

// Milliseconds left until the deadline, for poll(); -1 without one.
int MsUntil(Deadline deadline) {
  // Tested before the subtraction, because the milliseconds up to Deadline::max() would not fit an
  // int.
  if (deadline == kNoDeadline) return -1;
  // Rounded up so that poll() does not return just before the deadline: 0.3 ms left gives 1. A
  // deadline already past gives 0, which still picks up data that has arrived.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// Reads exactly n bytes by the deadline; false on end of stream, error,
// deadline or Stop(). Bytes that trickle in do not move the deadline, and
// none is taken once it has passed, however late this thread gets to run.
bool ReadExact(net::Socket fd, net::Socket wake, void* out, std::size_t n, Deadline deadline) {
  auto* p = static_cast<std::uint8_t*>(out);
  while (n > 0) {
    pollfd fds[] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    const int ready = net::Poll(fds, 2, MsUntil(deadline));
    if (ready < 0 && net::Interrupted()) continue;
    if (ready <= 0 || fds[1].revents) return false;
    if (deadline != kNoDeadline && std::chrono::steady_clock::now() >= deadline) return false;
    const long got = net::Recv(fd, p, n);
    if (got < 0 && net::Interrupted()) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// The peer has sent its end of stream and nothing before it: it can only be
// refused, and needs no thread for that.
bool Gone(net::Socket fd) {
  pollfd p{fd, static_cast<short>(POLLIN | net::kPollHangUp), 0};
  return net::Poll(&p, 1, 0) > 0 && (p.revents & (net::kPollHangUp | POLLHUP | POLLERR)) != 0 &&
         net::Peek(fd) <= 0;
}

bool SendAll(net::Socket fd, const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    const long sent = net::Send(fd, p, n);
    if (sent < 0 && net::Interrupted()) continue;
    if (sent <= 0) return false;
    p += sent;
    n -= static_cast<std::size_t>(sent);
  }
  return true;
}

}  // namespace

TcpListener::TcpListener(LoopbackOptions options, ExchangeHandler handler, SleepHandler sleep)
    : options_(std::move(options)), handler_(std::move(handler)), sleep_(std::move(sleep)) {
  net::Startup();
}

TcpListener::TcpListener(LoopbackOptions options, BoardFront& front, std::function<void()> stop)
    : options_(std::move(options)), front_(&front), stop_(std::move(stop)) {
  net::Startup();
}

TcpListener::~TcpListener() { Stop(); }

std::filesystem::path TcpListener::TokenPath() const {
  return options_.deviceDir / (DeviceName(options_.boardType) + KVBUS_TCP_FILE_SUFFIX);
}

void TcpListener::Start() {
  const in_addr address = LoopbackOnly(options_.address);
  if (options_.port < 0 || options_.port > 65535)
    throw std::runtime_error("TCP port " + std::to_string(options_.port) + " outside 0..65535");
  platform::RequirePrivateDir(options_.deviceDir);
  token_ = NewToken();
  if (!net::WakePair(wake_)) throw std::runtime_error("cannot make a wake pair: " + net::ErrorText());
  listenFd_ = net::TcpSocket();
  if (listenFd_ == net::kNoSocket) throw std::runtime_error("socket: " + net::ErrorText());
  net::ListenOptions(listenFd_);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr = address;
  a.sin_port = htons(static_cast<std::uint16_t>(options_.port));
  socklen_t len = sizeof a;
  if (bind(listenFd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
      listen(listenFd_, kListenBacklog) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    const std::string why = net::ErrorText();
    Stop();
    throw std::runtime_error("cannot listen on " + options_.address + ":" + std::to_string(options_.port) +
                             ": " + why);
  }
  port_ = ntohs(a.sin_port);
  try {
    platform::WritePrivateFile(TokenPath(), std::to_string(port_) + " " + token_ + "\n");
  } catch (...) {
    Stop();
    throw;
  }
  tokenWritten_ = true;
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

void TcpListener::Stop() {
  stopping_ = true;
  if (front_) front_->StopWatching();
  if (wake_[1] != net::kNoSocket) net::Wake(wake_[1]);
  if (acceptThread_.joinable()) acceptThread_.join();
  Reap(true);
  std::error_code ec;
  if (tokenWritten_) std::filesystem::remove(TokenPath(), ec);
  tokenWritten_ = false;
  net::Close(listenFd_);
  net::Close(wake_[0]);
  net::Close(wake_[1]);
}

void TcpListener::AcceptLoop() {
  for (;;) {
    pollfd fds[] = {{listenFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (net::Poll(fds, 2, -1) < 0 && !net::Interrupted()) return;
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    net::Socket fd = net::Accept(listenFd_);
    if (fd == net::kNoSocket) {
      // Out of descriptors, say: a pause instead of a busy loop.
      if (!net::Transient()) net::Poll(fds + 1, 1, 100);
      continue;
    }
    if (Gone(fd)) {
      net::Close(fd);
      std::lock_guard lock(countsMutex_);
      ++counts_.refused;
      continue;
    }
    Reap(false);
    MakeRoom();
    auto c = std::make_unique<Connection>();
    Connection& self = *c;
    self.fd = fd;
    self.deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(options_.helloTimeoutMs);
    connections_.push_back(std::move(c));
    peak_ = std::max(peak_, connections_.size());
    self.thread = std::thread([this, &self] { Serve(self); });
  }
}

// Peers still greeting hold no place of those that showed the token; when as
// many greet as may be served, the one greeting longest makes room. Only a
// peer provably still greeting is picked: one evicted before (already shut
// down, no room made by picking it again) or one whose thread has claimed
// its place past the hello is left alone.
void TcpListener::MakeRoom() {
  const auto max = static_cast<std::size_t>(options_.maxConnections);
  std::size_t greeting = 0, evicted = 0;
  for (const auto& c : connections_) {
    greeting += c->state == kGreeting;
    evicted += c->state == kEvicted;
  }
  if (greeting >= max) {
    for (const auto& c : connections_) {
      State expected = kGreeting;
      if (!c->state.compare_exchange_strong(expected, kEvicted)) continue;
      shutdown(c->fd, net::kShutBoth);  // its thread sees the end and leaves
      ++evicted;
      break;
    }
  }
  // Evicted threads leave at once (their socket is shut down and they send
  // nothing); waiting for them here keeps threads and descriptors bounded
  // when the machine runs them later than connections arrive.
  if (evicted < max) return;
  std::erase_if(connections_, [](const std::unique_ptr<Connection>& c) {
    const State s = c->state;
    if (s != kEvicted && s != kDone) return false;
    c->thread.join();
    net::Close(c->fd);
    return true;
  });
}

void TcpListener::Reap(bool all) {
  std::erase_if(connections_, [all](const std::unique_ptr<Connection>& c) {
    if (!all && c->state != kDone) return false;
    if (c->thread.joinable()) c->thread.join();
    net::Close(c->fd);  // closed only here, so that a shutdown never hits a reused number
    return true;
  });
}

bool TcpListener::Hello(Connection& c) {
  char hello[KVBUS_TCP_HELLO_BYTES];
  const bool read = ReadExact(c.fd, wake_[0], hello, sizeof hello, c.deadline);
  c.control = read && front_ && std::memcmp(hello, KVBUS_TCP_CONTROL_MAGIC, KVBUS_TCP_MAGIC_BYTES) == 0;
  bool ok = read && (c.control || std::memcmp(hello, KVBUS_TCP_HELLO_MAGIC, KVBUS_TCP_MAGIC_BYTES) == 0) &&
            SameToken(hello + KVBUS_TCP_MAGIC_BYTES, token_);
  std::lock_guard lock(countsMutex_);
  // Watchers hold a place too, though they have left their thread; a
  // connection becomes one under this lock (ServeControl).
  const std::size_t watchers = front_ ? front_->Watchers() : 0;
  if (ok && static_cast<std::size_t>(serving_) + watchers >= static_cast<std::size_t>(options_.maxConnections)) {
    std::cerr << "kvbus-sim: refused a TCP connection: " << options_.maxConnections
              << " connections already\n";
    ok = false;
  }
  // The place is claimed before the peer is told, so that it cannot be
  // evicted between the two; an eviction that came first wins.
  State expected = kGreeting;
  ok = ok && c.state.compare_exchange_strong(expected, kServing) &&
       SendAll(c.fd, KVBUS_TCP_ACCEPT_MAGIC, KVBUS_TCP_MAGIC_BYTES);
  ++(ok ? counts_.connections : counts_.refused);
  serving_ += ok;
  return ok;
}

// Control commands: each a length-prefixed line, answered likewise.
TcpListener::Ended TcpListener::ServeControl(net::Socket fd, int client) {
  std::uint8_t length[4];
  std::string line, reply;
  while (ReadExact(fd, wake_[0], length, sizeof length, kNoDeadline)) {
    const std::uint32_t n = GetLe32u(length);
    if (n > KVBUS_TCP_CONTROL_MAX_REQUEST) {
      std::lock_guard lock(countsMutex_);
      ++counts_.malformed;
      return Ended::kPeer;
    }
    line.resize(n);
    if (n > 0 && !ReadExact(fd, wake_[0], line.data(), n, kNoDeadline)) break;
    int watch = 0;  // the subscription of a `watch` answered ok
    const ControlReply r = front_->Control(line, client, &watch);
    reply = (r.ok ? kControlOk : kControlError) + r.text;
    std::uint8_t head[4];
    PutLe32(head, static_cast<std::int32_t>(reply.size()));
    const bool sent = SendAll(fd, head, sizeof head) && SendAll(fd, reply.data(), reply.size());
    if (r.stop) return Ended::kStopAsked;
    if (watch != 0) {
      // The answer went out before any sample, which only the streamer sends.
      // Its place passes from the served to the watchers at once, so that a
      // peer greeting meanwhile finds it counted once.
      if (sent) {
        std::lock_guard lock(countsMutex_);
        if (front_->Watch(fd, client, watch, true)) {
          --serving_;
          return Ended::kWatching;
        }
      }
      front_->Unsubscribe(watch);
    }
    if (!sent) return Ended::kPeer;
  }
  return stopping_ ? Ended::kStopped : Ended::kPeer;
}

// Length, then control code in and result out, then the list: one buffer
// each way, as on the Unix socket.
TcpListener::Ended TcpListener::ServeDevice(net::Socket fd, int client) {
  struct Frame {
    std::uint8_t length[4];
    std::uint8_t head[4];
    DriverRequest list;
  } frame;
  static_assert(sizeof frame == KVBUS_TCP_FRAME_BYTES);
  while (ReadExact(fd, wake_[0], frame.length, sizeof frame.length, kNoDeadline)) {
    if (GetLe32u(frame.length) == KVBUS_TCP_SLEEP_LENGTH) {
      if (!AnswerSleep(fd, client)) return Ended::kPeer;
      continue;
    }
    if (GetLe32u(frame.length) != KVBUS_TCP_FRAME_LENGTH) {
      std::lock_guard lock(countsMutex_);
      ++counts_.malformed;
      return Ended::kPeer;
    }
    if (!ReadExact(fd, wake_[0], frame.head, sizeof frame - sizeof frame.length, kNoDeadline)) break;
    const std::uint32_t code = GetLe32u(frame.head);
    PutLe32(frame.head, front_ ? front_->Execute(code, frame.list, client) : handler_(code, frame.list));
    {
      std::lock_guard lock(countsMutex_);
      ++counts_.exchanges[code];
    }
    if (!SendAll(fd, &frame, sizeof frame)) return Ended::kPeer;
  }
  return stopping_ ? Ended::kStopped : Ended::kPeer;
}

// The sleep request's code and milliseconds, then its answer; false when the
// connection is to close (a short read, another code, a failed send).
bool TcpListener::AnswerSleep(net::Socket fd, int client) {
  std::uint8_t request[KVBUS_TCP_SLEEP_LENGTH];
  if (!ReadExact(fd, wake_[0], request, sizeof request, kNoDeadline)) return false;
  std::uint32_t ms = 0;
  if (!IsSleepRequest(request, sizeof request, ms)) {
    std::lock_guard lock(countsMutex_);
    ++counts_.malformed;
    return false;
  }
  std::uint8_t reply[4 + KVBUS_TCP_SLEEP_REPLY_LENGTH];
  PutLe32(reply, KVBUS_TCP_SLEEP_REPLY_LENGTH);
  PutLe32(reply + 4, front_ ? front_->Sleep(ms, client) : sleep_ ? sleep_(ms) : kSleepNotVirtual);
  return SendAll(fd, reply, sizeof reply);
}

void TcpListener::Serve(Connection& self) {
  const net::Socket fd = self.fd;
  net::SetOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
  net::SetSendTimeout(fd, kSendTimeoutSeconds);
  const bool greeted = Hello(self);
  Ended ended = Ended::kPeer;
  if (greeted) {
    const int client = front_ ? front_->Connected(self.control) : kLoopbackClient;
    ended = self.control ? ServeControl(fd, client) : ServeDevice(fd, client);
    // Its place is free before its going is traced: who reads the trace may
    // take the place at once. A watcher's was handed on already.
    if (ended != Ended::kWatching) {
      std::lock_guard lock(countsMutex_);
      --serving_;
    }
    // As the socket server traces its clients: a device client's going
    // always, a control client's when it was not stopped (a watcher's, the
    // streamer's).
    if (front_ && (!self.control || ended == Ended::kPeer)) front_->Disconnected(client, self.control);
  }
  if (ended == Ended::kWatching)
    self.fd = net::kNoSocket;  // the streamer's now
  else
    shutdown(fd, net::kShutBoth);  // the peer sees the end now; the number is closed when reaped
  self.state = kDone;
  if (ended == Ended::kStopAsked && stop_) stop_();
}

LoopbackCounts TcpListener::Counts() const {
  // Copies under the lock, so the caller gets a consistent set while connections go on counting.
  std::lock_guard lock(countsMutex_);
  return counts_;
}

std::size_t TcpListener::PeakConnections() const { return peak_; }

std::string Describe(const LoopbackCounts& counts) {
  std::ostringstream out;
  out << counts.connections << " connections, " << counts.refused << " refused, "
      << counts.malformed << " malformed; exchanges";
  if (counts.exchanges.empty()) out << " none";
  const char* sep = " ";
  for (const auto& [code, n] : counts.exchanges) {
    // std::dec must follow each code, or a count of 12 would print as c. The map yields the codes
    // in ascending order.
    out << sep << "0x" << std::hex << code << std::dec << ": " << n;
    sep = ", ";
  }
  return out.str();
}

}  // namespace kvbus
