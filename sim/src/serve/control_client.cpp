#include "serve/control_client.h"

#include <kvbus/wire.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>

#ifndef _WIN32
#include <sys/un.h>

#include "serve/posix_util.h"
#endif
#include "serve/loopback_wire.h"

namespace kvbus {
namespace {

constexpr std::size_t kMaxReplyBytes = 4u << 20;
// A command's reply, `ctl run`'s steps included; a long `record stop` flush fits.
constexpr int kReplyTimeoutMs = 10000;

}  // namespace

ControlReply ControlRequest(const std::filesystem::path& path, const std::string& line) {
  ControlSession session(path.string());
  if (!session.Connected()) return {false, session.ConnectError()};
  return session.Request(line);
}

#ifndef _WIN32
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

#else
// kvbus-sim.exe has no control socket: the control channel of its loopback
// port, found and opened with the token of the .tcp file beside where the
// socket would be.
ControlSession::ControlSession(const std::string& socketPath) : path_(socketPath) {
  net::Startup();
  std::filesystem::path tokenFile = socketPath;
  tokenFile.replace_extension(KVBUS_TCP_FILE_SUFFIX);
  std::ifstream in(tokenFile, std::ios::binary);
  int port = 0;
  std::string token;
  if (!(in >> port >> token) || token.size() != KVBUS_TCP_TOKEN_CHARS) {
    connectError_ = "no simulator serves " + tokenFile.string() + " (no readable token file)";
    return;
  }
  path_ = "127.0.0.1:" + std::to_string(port);
  fd_ = net::TcpSocket();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string hello = KVBUS_TCP_CONTROL_MAGIC + token;
  char accept[KVBUS_TCP_MAGIC_BYTES];
  if (fd_ == net::kNoSocket || connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
      net::Send(fd_, hello.data(), hello.size()) != static_cast<long>(hello.size()) ||
      !ReadAll(accept, sizeof accept) || std::memcmp(accept, KVBUS_TCP_ACCEPT_MAGIC, sizeof accept) != 0) {
    connectError_ = "no simulator answers on " + path_ + " with the token of " + tokenFile.string();
    net::Close(fd_);
  }
}

bool ControlSession::ReadAll(void* out, std::size_t n) {
  auto* p = static_cast<char*>(out);
  while (n > 0) {
    const long got = net::Recv(fd_, p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}
#endif

ControlSession::~ControlSession() { net::Close(fd_); }

ControlReply ControlSession::Request(const std::string& line) {
  if (fd_ == net::kNoSocket) return {false, connectError_};
#ifndef _WIN32
  if (send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
    return {false, "cannot send to " + path_ + " (" + std::strerror(errno) + ")"};
#else
  std::uint8_t head[4];
  wire::PutLe32(head, static_cast<std::int32_t>(line.size()));
  if (net::Send(fd_, head, sizeof head) != 4 ||
      net::Send(fd_, line.data(), line.size()) != static_cast<long>(line.size()))
    return {false, "cannot send to " + path_ + " (" + net::ErrorText() + ")"};
#endif
  pollfd p{fd_, POLLIN, 0};
  const int ready = net::Poll(&p, 1, kReplyTimeoutMs);
  if (ready < 0) return {false, "cannot wait for " + path_ + " (" + net::ErrorText() + ")"};
  if (ready == 0)
    return {false, "no reply from " + path_ + " within " + std::to_string(kReplyTimeoutMs / 1000) + " s"};
#ifndef _WIN32
  buffer_.resize(kMaxReplyBytes);
  const ssize_t n = recv(fd_, buffer_.data(), buffer_.size(), MSG_TRUNC);
  if (n < 0) return {false, "cannot receive from " + path_ + " (" + std::strerror(errno) + ")"};
  if (n == 0) return {false, "the simulator closed the connection (refused?)"};
  if (static_cast<std::size_t>(n) > buffer_.size()) return {false, "reply too large"};
#else
  if (!ReadAll(head, sizeof head)) return {false, "the simulator closed the connection (refused?)"};
  const std::size_t n = wire::GetLe32u(head);
  if (n > kMaxReplyBytes) return {false, "reply too large"};
  buffer_.resize(n);
  if (!ReadAll(buffer_.data(), n)) return {false, "the simulator closed the connection"};
#endif
  const std::string_view reply(buffer_.data(), static_cast<std::size_t>(n));
  if (reply.starts_with(kControlOk)) return {true, std::string(reply.substr(kControlOk.size()))};
  if (reply.starts_with(kControlError)) return {false, std::string(reply.substr(kControlError.size()))};
  return {false, "unexpected reply from " + path_};
}

bool ControlSession::Receive(std::string& message) {
  if (fd_ == net::kNoSocket) return false;
  buffer_.resize(kMaxReplyBytes);
  const long n = net::Recv(fd_, buffer_.data(), buffer_.size());
  if (n <= 0) {
    if (n == 0) errno = 0;
    return false;
  }
  message.assign(buffer_.data(), static_cast<std::size_t>(n));
  return true;
}

}  // namespace kvbus
