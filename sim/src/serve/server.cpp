#include "serve/server.h"

#include <fcntl.h>
#include <kvbus/wire.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "instruments/trace.h"
#include "serve/posix_util.h"

namespace kvbus {

using namespace wire;

namespace {

static_assert(std::endian::native == std::endian::little,
              "the list travels as raw little-endian bytes");

constexpr std::size_t kMaxCommandBytes = 4096;
// A device client that does not take its reply within this is dropped.
constexpr timeval kReplySendTimeout{2, 0};
// Bytes on the wake pipe: stop Run(), or reap the finished device threads.
constexpr char kWakeStop = 's';
constexpr char kWakeReap = 'r';
// Connections queued before accept() cost no descriptor of ours: a burst of
// short ones waits there rather than keeping a live client from connecting.
constexpr int kListenBacklog = 256;
// Accepted in one go at most, before the poll loop serves the control clients
// again: a backlog that refills as fast as it is taken cannot starve them.
constexpr int kAcceptBatch = 64;

int SeqPacketSocket() {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) throw SystemError("socket");
  return fd;
}

// Makes `path` free for our socket: nothing there, or a stale socket that
// nobody answers on (removed). Anything else is refused.
void ClaimSocketPath(const std::filesystem::path& path) {
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    throw SystemError("cannot examine " + path.native());
  }
  if (!S_ISSOCK(st.st_mode))
    throw std::runtime_error(path.native() + " exists and is not a socket; remove it or choose "
                             "another --device-dir");
  const sockaddr_un a = UnixAddress(path);
  const int fd = SeqPacketSocket();
  const int rc = connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  const int err = errno;
  close(fd);
  if (rc == 0)
    throw std::runtime_error("another simulator is already serving " + path.native() +
                             " (stop it first, or use another --device-dir or --board-type)");
  if (err != ECONNREFUSED) {
    errno = err;
    throw SystemError("cannot check whether " + path.native() + " is in use");
  }
  if (unlink(path.c_str()) != 0 && errno != ENOENT)
    throw SystemError("cannot remove the stale socket " + path.native());
}

// A socket listens under a staging name first and gets its own name only
// then (Publish), so that a client which waits for the file to appear never
// finds it refusing connections.
std::filesystem::path Staging(const std::filesystem::path& path) { return path.native() + "~"; }

int Listen(const std::filesystem::path& path) {
  const std::filesystem::path staging = Staging(path);
  ClaimSocketPath(staging);  // a simulator killed while starting may have left one
  const sockaddr_un a = UnixAddress(staging);
  const int fd = SeqPacketSocket();
  if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    const int err = errno;
    close(fd);
    errno = err;
    throw SystemError("cannot create " + staging.native());
  }
  if (chmod(staging.c_str(), 0600) != 0 || listen(fd, kListenBacklog) != 0 ||
      fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
    const int err = errno;
    close(fd);
    unlink(staging.c_str());
    errno = err;
    throw SystemError("cannot listen on " + staging.native());
  }
  return fd;
}

// A hard link, unlike a rename, never replaces a socket that another
// simulator published meanwhile.
void Publish(const std::filesystem::path& path) {
  const std::filesystem::path staging = Staging(path);
  const int rc = link(staging.c_str(), path.c_str());
  const int err = errno;
  unlink(staging.c_str());
  if (rc != 0) {
    errno = err;
    throw SystemError("cannot create " + path.native());
  }
}

// recv() gives 0 both for an empty message and for a peer that has gone;
// only the second leaves the socket hung up.
bool HungUp(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Closed by the peer in both directions: no reply can reach it, so whatever
// its thread still has to do (requests it sent before closing) takes no wait.
bool PeerClosed(int fd) {
  pollfd p{fd, 0, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

// Hung up with nothing left to read: the connection would end at its first
// receive, so it needs neither a thread nor a place.
bool Gone(int fd) {
  char byte;
  return HungUp(fd) && recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

bool SendAll(int fd, const void* data, std::size_t n) {
  return send(fd, data, n, MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(n);
}

}  // namespace

// --- Server ------------------------------------------------------------------

Server::Server(Board& board, ServerOptions options)
    : front_(board, options.tracer, options.control),
      options_(std::move(options)),
      streamer_(board, front_.Mutex(), options_.tracer) {
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw SystemError("pipe");
}

Server::~Server() {
  streamer_.Stop();
  ReapDevices(true);
  for (ControlClient& c : controlClients_) CloseFd(c.fd);
  if (deviceFd_ >= 0) unlink(DevicePath().c_str());
  if (controlFd_ >= 0) unlink(ControlPath().c_str());
  CloseFd(deviceFd_);
  CloseFd(controlFd_);
  CloseFd(wake_[0]);
  CloseFd(wake_[1]);
}

std::filesystem::path Server::DevicePath() const {
  return options_.deviceDir / DeviceName(options_.boardType);
}

std::filesystem::path Server::ControlPath() const {
  return options_.deviceDir / (DeviceName(options_.boardType) + ".ctl");
}

void Server::Open() {
  EnsurePrivateDir(options_.deviceDir);
  // Both paths are checked before either is taken, so a refusal leaves nothing behind.
  ClaimSocketPath(DevicePath());
  ClaimSocketPath(ControlPath());
  // Both listen before either appears; the control socket appears last, so
  // that once it is there the device socket is too.
  deviceFd_ = Listen(DevicePath());
  bool devicePublished = false;
  try {
    controlFd_ = Listen(ControlPath());
    Publish(DevicePath());
    devicePublished = true;
    Publish(ControlPath());
  } catch (...) {
    unlink(Staging(DevicePath()).c_str());
    unlink(Staging(ControlPath()).c_str());
    if (devicePublished) unlink(DevicePath().c_str());
    CloseFd(deviceFd_);
    CloseFd(controlFd_);
    throw;
  }
}

void Server::Stop() {
  [[maybe_unused]] const ssize_t n = write(wake_[1], &kWakeStop, 1);
}

void Server::Run() {
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    fds.push_back({wake_[0], POLLIN, 0});
    fds.push_back({deviceFd_, POLLIN, 0});
    fds.push_back({controlFd_, POLLIN, 0});
    for (const ControlClient& c : controlClients_) fds.push_back({c.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      throw SystemError("poll");
    }
    if (fds[0].revents) {
      char drain[64];
      bool stop = false;
      for (ssize_t n; (n = read(wake_[0], drain, sizeof drain)) > 0;)
        stop = stop || std::memchr(drain, kWakeStop, static_cast<std::size_t>(n)) != nullptr;
      if (stop) return;
      ReapDevices(false);
    }
    // Clients first: the indices of fds match controlClients_ only until Accept adds one.
    for (std::size_t i = 3; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      ControlClient& c = controlClients_[i - 3];
      const Served served = (fds[i].revents & POLLIN) != 0 ? ServeControl(c.fd, c.id) : Served::kDrop;
      if (served == Served::kKeep) continue;
      if (served == Served::kWatching) {
        c.fd = -1;
        continue;
      }
      CloseFd(c.fd);
      if (options_.tracer) options_.tracer->Connection(c.id, true, false);
    }
    std::erase_if(controlClients_, [](const ControlClient& c) { return c.fd < 0; });
    if (fds[1].revents & POLLIN) Accept(deviceFd_, false);
    if (fds[2].revents & POLLIN) Accept(controlFd_, true);
  }
}

// A client whose peer has closed frees its place before anyone is refused,
// whether or not its thread or the poll loop has noticed: a storm of short
// connections must not lock out the next client, however slow the machine.
bool Server::Full() {
  ReapDevices(false);
  std::list<DeviceClient> closed;
  std::size_t live = streamer_.Count();
  {
    std::lock_guard lock(clientsMutex_);
    if (controlClients_.size() + devices_.size() + live < kMaxClients) return false;
    // Each one either goes now or counts: the table never holds more than the limit.
    for (auto it = devices_.begin(); it != devices_.end();) {
      auto next = std::next(it);
      if (it->done || PeerClosed(it->fd))
        closed.splice(closed.end(), devices_, it);
      else
        ++live;
      it = next;
    }
  }
  JoinDevices(closed);
  std::erase_if(controlClients_, [this](ControlClient& c) {
    if (c.fd < 0 || !Gone(c.fd)) return false;
    CloseFd(c.fd);
    if (options_.tracer) options_.tracer->Connection(c.id, true, false);
    return true;
  });
  return live + controlClients_.size() >= kMaxClients;
}

void Server::Accept(int listenFd, bool control) {
  for (int i = 0; i < kAcceptBatch; ++i) {
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;  // EAGAIN: no more waiting; other errors: the peer is gone
    const long uid = PeerUid(fd);
    if (!TrustedPeer(uid)) {
      std::cerr << "kvbus-sim: refused a connection from uid " << uid << "\n";
      CloseFd(fd);
    } else if (Gone(fd)) {
      // Closed before it was accepted: it comes and goes in the trace as it
      // would through a thread of its own, and costs nothing more.
      ++clientsSeen_;
      if (options_.tracer) {
        options_.tracer->Connection(clientsSeen_, control, true);
        options_.tracer->Connection(clientsSeen_, control, false);
      }
      CloseFd(fd);
    } else if (Full()) {
      std::cerr << "kvbus-sim: refused a connection: " << kMaxClients << " clients already\n";
      CloseFd(fd);
    } else if (control) {
      controlClients_.push_back({fd, ++clientsSeen_});
      if (options_.tracer) options_.tracer->Connection(clientsSeen_, true, true);
    } else {
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kReplySendTimeout, sizeof kReplySendTimeout);
      if (options_.tracer) options_.tracer->Connection(++clientsSeen_, false, true);
      std::lock_guard lock(clientsMutex_);
      DeviceClient& c = devices_.emplace_back();
      c.fd = fd;
      c.id = clientsSeen_;
      c.thread = std::thread(&Server::ServeDevice, this, &c);
      peakDevices_ = std::max(peakDevices_, devices_.size());
    }
  }
}

void Server::ReapDevices(bool all) {
  std::list<DeviceClient> finished;
  {
    std::lock_guard lock(clientsMutex_);
    for (auto it = devices_.begin(); it != devices_.end();) {
      auto next = std::next(it);
      // shutdown, not close: the thread still owns the number until it is joined.
      if (all && !it->done) shutdown(it->fd, SHUT_RDWR);
      if (all || it->done) finished.splice(finished.end(), devices_, it);
      it = next;
    }
  }
  JoinDevices(finished);
}

void Server::JoinDevices(std::list<DeviceClient>& clients) {
  for (DeviceClient& c : clients) {
    c.thread.join();
    CloseFd(c.fd);
  }
}

std::size_t Server::PeakDeviceClients() {
  std::lock_guard lock(clientsMutex_);
  return peakDevices_;
}

void Server::ServeDevice(DeviceClient* client) {
  // The list is executed where it was received and sent back from there: one
  // buffer, no copies, no clearing of 1264 bytes per exchange.
  struct Message {
    std::uint8_t head[4];  // control code in, result out (little-endian)
    DriverRequest list;
    std::uint8_t spare;  // an oversized message shows as one more byte
  } m;
  static_assert(offsetof(Message, list) == 4 && sizeof m >= kExchangeBytes + 1);
  const int fd = client->fd;
  for (;;) {
    // MSG_TRUNC: the true size of the message, so an oversized one is told apart.
    const ssize_t n = recv(fd, &m, kExchangeBytes + 1, MSG_TRUNC);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (n == 0 && HungUp(fd))) break;  // closed by the client, or shut down by the server
    int result = kRefusedMalformed;
    if (static_cast<std::size_t>(n) == kExchangeBytes) {
      result = front_.Execute(GetLe32u(m.head), m.list, client->id);
    } else {
      std::memset(&m.list, 0, sizeof m.list);
      front_.Malformed(client->id, static_cast<long>(n));
    }
    PutLe32(m.head, result);
    if (send(fd, &m, kExchangeBytes, MSG_NOSIGNAL) != static_cast<ssize_t>(kExchangeBytes)) break;
  }
  {
    std::lock_guard lock(clientsMutex_);
    client->done = true;
  }
  if (options_.tracer) options_.tracer->Connection(client->id, false, false);
  [[maybe_unused]] const ssize_t n = write(wake_[1], &kWakeReap, 1);
}

Server::Served Server::ServeControl(int fd, int client) {
  std::array<char, kMaxCommandBytes + 1> in;
  const ssize_t n = recv(fd, in.data(), in.size(), MSG_TRUNC | MSG_DONTWAIT);
  if (n < 0) return errno == EAGAIN || errno == EINTR ? Served::kKeep : Served::kDrop;
  if (n == 0 && HungUp(fd)) return Served::kDrop;
  ControlReply r;
  int watch = 0;  // the subscription of a `watch` answered ok
  if (static_cast<std::size_t>(n) > kMaxCommandBytes)
    r = {false, "command longer than " + std::to_string(kMaxCommandBytes) + " bytes"};
  else
    r = front_.Control(std::string_view(in.data(), static_cast<std::size_t>(n)), client, &watch);
  std::string reply = (r.ok ? kControlOk : kControlError) + r.text;
  if (watch != 0) {
    // The answer goes out before any sample, which only the streamer sends.
    if (!SendAll(fd, reply.data(), reply.size())) {
      front_.Unsubscribe(watch);
      return Served::kDrop;
    }
    streamer_.Add(fd, client, watch);
    return Served::kWatching;
  }
  if (!SendAll(fd, reply.data(), reply.size())) {
    if (errno != EMSGSIZE) return Served::kDrop;
    reply = kControlError + "reply too large for one message";
    return SendAll(fd, reply.data(), reply.size()) ? Served::kKeep : Served::kDrop;
  }
  return Served::kKeep;
}

}  // namespace kvbus
