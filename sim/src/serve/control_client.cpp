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
// A command's reply, `ctl run`'s steps included; a long `record stop` flush fits.
constexpr int kReplyTimeoutMs = 10000;

}  // namespace

ControlReply ControlRequest(const std::filesystem::path& path, const std::string& line) {
  ControlSession session(path.native());
  if (!session.Connected()) return {false, session.ConnectError()};
  return session.Request(line);
}

ControlSession::ControlSession(const std::string& socketPath) : path_(socketPath) {
  sockaddr_un a{};
  try {
    a = UnixAddress(socketPath);
  } catch (const std::exception& e) {
    connectError_ = e.what();
    return;
  }
  fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd_ < 0 || connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    connectError_ = "no simulator answers on " + socketPath + " (" + std::strerror(errno) + ")";
    CloseFd(fd_);
    return;
  }
  // The same peers as the simulator lets in: our own user, or root.
  if (const long uid = PeerUid(fd_); !TrustedPeer(uid)) {
    connectError_ = socketPath + " is served by another user (uid " + std::to_string(uid) + ")";
    CloseFd(fd_);
  }
}

ControlSession::~ControlSession() { CloseFd(fd_); }

ControlReply ControlSession::Request(const std::string& line) {
  if (fd_ < 0) return {false, connectError_};
  if (send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
    return {false, "cannot send to " + path_ + " (" + std::strerror(errno) + ")"};
  pollfd p{fd_, POLLIN, 0};
  const int ready = poll(&p, 1, kReplyTimeoutMs);
  if (ready < 0) return {false, "cannot wait for " + path_ + " (" + std::strerror(errno) + ")"};
  if (ready == 0)
    return {false, "no reply from " + path_ + " within " + std::to_string(kReplyTimeoutMs / 1000) + " s"};
  buffer_.resize(kMaxReplyBytes);
  const ssize_t n = recv(fd_, buffer_.data(), buffer_.size(), MSG_TRUNC);
  if (n < 0) return {false, "cannot receive from " + path_ + " (" + std::strerror(errno) + ")"};
  if (n == 0) return {false, "the simulator closed the connection (refused?)"};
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
    if (n == 0) errno = 0;
    return false;
  }
  message.assign(buffer_.data(), static_cast<std::size_t>(n));
  return true;
}

}  // namespace kvbus
