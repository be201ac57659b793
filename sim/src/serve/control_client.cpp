#include "serve/control_client.h"

#include <kvbus/wire.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>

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

ControlSession::ControlSession(const std::string& path) : path_(path) {
  if (std::filesystem::path(path).extension() == KVBUS_TCP_FILE_SUFFIX)
    ConnectTcp(path);
  else
    fd_ = net::ConnectLocal(path, connectError_);
}

// The control channel of the loopback port, found and opened with the token
// of the .tcp file.
void ControlSession::ConnectTcp(const std::filesystem::path& tokenFile) {
  net::Startup();
  lengthPrefixed_ = true;
  std::ifstream in(tokenFile, std::ios::binary);
  int port = 0;
  std::string token;
  if (!(in >> port >> token) || token.size() != KVBUS_TCP_TOKEN_CHARS) {
    connectError_ = "no simulator serves " + tokenFile.string() + " (no readable token file)";
    return;
  }
  path_ = KVBUS_TCP_ADDRESS ":" + std::to_string(port);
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

ControlSession::~ControlSession() { net::Close(fd_); }

bool ControlSession::Send(const std::string& line) {
  if (!lengthPrefixed_) return net::Send(fd_, line.data(), line.size()) == static_cast<long>(line.size());
  std::uint8_t head[4];
  wire::PutLe32(head, static_cast<std::int32_t>(line.size()));
  return net::Send(fd_, head, sizeof head) == 4 &&
         net::Send(fd_, line.data(), line.size()) == static_cast<long>(line.size());
}

long ControlSession::ReceiveMessage(std::string& error) {
  if (!lengthPrefixed_) {
    buffer_.resize(kMaxReplyBytes);
    const long n = net::RecvMessage(fd_, buffer_.data(), buffer_.size());
    if (n < 0) error = "cannot receive from " + path_ + " (" + net::ErrorText() + ")";
    if (n == 0) error = "the simulator closed the connection (refused?)";
    if (n > static_cast<long>(buffer_.size())) error = "reply too large";
    return error.empty() ? n : -1;
  }
  std::uint8_t head[4];
  if (!ReadAll(head, sizeof head)) {
    error = "the simulator closed the connection (refused?)";
    return -1;
  }
  const std::size_t n = wire::GetLe32u(head);
  if (n > kMaxReplyBytes) {
    error = "reply too large";
    return -1;
  }
  buffer_.resize(n);
  if (!ReadAll(buffer_.data(), n)) {
    error = "the simulator closed the connection";
    return -1;
  }
  return static_cast<long>(n);
}

ControlReply ControlSession::Request(const std::string& line) {
  if (fd_ == net::kNoSocket) return {false, connectError_};
  if (!Send(line)) return {false, "cannot send to " + path_ + " (" + net::ErrorText() + ")"};
  pollfd p{fd_, POLLIN, 0};
  const int ready = net::Poll(&p, 1, kReplyTimeoutMs);
  if (ready < 0) return {false, "cannot wait for " + path_ + " (" + net::ErrorText() + ")"};
  if (ready == 0)
    return {false, "no reply from " + path_ + " within " + std::to_string(kReplyTimeoutMs / 1000) + " s"};
  std::string error;
  const long n = ReceiveMessage(error);
  if (n < 0) return {false, error};
  const std::string_view reply(buffer_.data(), static_cast<std::size_t>(n));
  if (reply.starts_with(kControlOk)) return {true, std::string(reply.substr(kControlOk.size()))};
  if (reply.starts_with(kControlError)) return {false, std::string(reply.substr(kControlError.size()))};
  return {false, "unexpected reply from " + path_};
}

bool ControlSession::Receive(std::string& message) {
  if (fd_ == net::kNoSocket) return false;
  if (lengthPrefixed_) {
    std::string error;
    const long n = ReceiveMessage(error);
    if (n < 0) return false;
    message.assign(buffer_.data(), static_cast<std::size_t>(n));
    return true;
  }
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
