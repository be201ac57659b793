/*
 * Sends command lines to a simulator over a Unix SOCK_SEQPACKET socket and turns each answer into
 * a ControlReply. ControlRequest connects, exchanges one message and closes again, while
 * ControlSession connects in its constructor and reuses that socket and one receive buffer. Both
 * wait a bounded time for a reply and strip the leading ok or error marker from it. Receive
 * instead hands over raw messages and blocks without a limit.
 */
#include "serve/control_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "serve/posix_util.h"

namespace kvbus {
namespace {

constexpr std::size_t kMaxReplyBytes = 4u << 20;
constexpr int kControlTimeoutMs = 5000;
constexpr int kSessionTimeoutMs = 10000;

}  // namespace

ControlReply ControlRequest(const std::filesystem::path& path, const std::string& line) {
  // Reads errno when called, so it must follow the failed system call directly; failures without
  // an errno build their reply themselves.
  const auto fail = [&](const std::string& what) -> ControlReply {
    return {false, what + " (" + std::strerror(errno) + ")"};
  };
  sockaddr_un a{};
  try {
    a = UnixAddress(path);
  } catch (const std::exception& e) {
    return {false, e.what()};
  }
  struct Fd {
    int fd;
    ~Fd() {
      if (fd >= 0) close(fd);
    }
  } s{socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)};
  if (s.fd < 0) return fail("socket");
  if (connect(s.fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
    return fail("no simulator answers on " + path.native());
  // Checked before the command is sent, so another user's server never sees it. Root is accepted;
  // the -1 of an unknown peer matches neither case and is refused.
  const long uid = PeerUid(s.fd);
  if (uid != static_cast<long>(geteuid()) && uid != 0)
    return {false, path.native() + " is served by another user (uid " + std::to_string(uid) + ")"};
  if (send(s.fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
    return fail("cannot send to " + path.native());
  pollfd p{s.fd, POLLIN, 0};
  const int ready = poll(&p, 1, kControlTimeoutMs);
  if (ready == 0) return {false, "no reply from " + path.native() + " within 5 s"};
  if (ready < 0) return fail("poll");
  std::string buf(kMaxReplyBytes, '\0');
  // With MSG_TRUNC, n is the message's full length even if it did not fit: a 5 MiB reply gives n
  // above the 4 MiB buffer and is rejected, not parsed cut short.
  const ssize_t n = recv(s.fd, buf.data(), buf.size(), MSG_TRUNC);
  if (n < 0) return fail("cannot receive from " + path.native());
  if (n == 0) return {false, "the simulator closed the connection (refused?)"};
  if (static_cast<std::size_t>(n) > buf.size()) return {false, "reply too large"};
  buf.resize(static_cast<std::size_t>(n));
  if (buf.starts_with(kControlOk)) return {true, buf.substr(kControlOk.size())};
  if (buf.starts_with(kControlError)) return {false, buf.substr(kControlError.size())};
  return {false, "unexpected reply from " + path.native()};
}


// Does not throw on failure: fd_ stays -1 and connectError_ holds the reason, which Request then
// returns.
ControlSession::ControlSession(const std::string& socketPath) : path_(socketPath) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof a.sun_path) {
    connectError_ = "socket path too long: " + socketPath;
    return;
  }
  std::memcpy(a.sun_path, socketPath.c_str(), socketPath.size() + 1);
  fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd_ >= 0 && connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return;
  // The text is built before close, which may change errno.
  connectError_ = "no simulator answers on " + socketPath + " (" + std::strerror(errno) + ")";
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

ControlSession::~ControlSession() {
  if (fd_ >= 0) close(fd_);
}

ControlReply ControlSession::Request(const std::string& line) {
  if (fd_ < 0) return {false, connectError_};
  if (send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
    return {false, "cannot send to " + path_ + " (" + std::strerror(errno) + ")"};
  pollfd p{fd_, POLLIN, 0};
  const int ready = poll(&p, 1, kSessionTimeoutMs);
  if (ready <= 0) return {false, "no reply from " + path_ + " within 10 s"};
  // Only the first call grows the buffer; later ones find it at full size and skip zeroing 4 MiB.
  buffer_.resize(kMaxReplyBytes);
  const ssize_t n = recv(fd_, buffer_.data(), buffer_.size(), MSG_TRUNC);
  if (n <= 0) return {false, "the simulator closed the connection"};
  if (static_cast<std::size_t>(n) > buffer_.size()) return {false, "reply too large"};
  const std::string_view reply(buffer_.data(), static_cast<std::size_t>(n));
  if (reply.starts_with(kControlOk)) return {true, std::string(reply.substr(kControlOk.size()))};
  if (reply.starts_with(kControlError)) return {false, std::string(reply.substr(kControlError.size()))};
  return {false, "unexpected reply from " + path_};
}

bool ControlSession::Receive(std::string& message) {
  if (fd_ < 0) return false;
  buffer_.resize(kMaxReplyBytes);
  const ssize_t n = recv(fd_, buffer_.data(), buffer_.size(), 0);
  if (n <= 0) {
    // Zero tells the caller of an orderly close, since recv leaves errno unchanged then.
    if (n == 0) errno = 0;
    return false;
  }
  message.assign(buffer_.data(), static_cast<std::size_t>(n));
  return true;
}

}  // namespace kvbus
