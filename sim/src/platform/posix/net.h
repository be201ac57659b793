// The loopback TCP listener's socket calls on POSIX (platform/win32/net.h has
// the same names on Winsock).
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace kvbus::net {

using Socket = int;
inline constexpr Socket kNoSocket = -1;
inline constexpr short kPollHangUp = POLLRDHUP;  // the peer's end of stream, asked for
inline constexpr int kNoSignal = MSG_NOSIGNAL;
inline constexpr int kShutBoth = SHUT_RDWR;

inline void Startup() {}
inline void Close(Socket& s) {
  if (s >= 0) close(s);
  s = kNoSocket;
}
inline int Poll(pollfd* fds, std::size_t n, int ms) { return poll(fds, n, ms); }
inline bool Interrupted() { return errno == EINTR; }
inline bool Transient() { return errno == EINTR || errno == EAGAIN || errno == ECONNABORTED; }
inline std::string ErrorText() { return std::strerror(errno); }
inline Socket TcpSocket() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
inline Socket Accept(Socket l) { return accept4(l, nullptr, nullptr, SOCK_CLOEXEC); }
inline void SetSendTimeout(Socket s, int seconds) {
  const timeval t{seconds, 0};
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}
inline void SetOption(Socket s, int level, int name, int value) {
  setsockopt(s, level, name, &value, sizeof value);
}
inline long Send(Socket s, const void* p, std::size_t n) { return send(s, p, n, kNoSignal); }
inline long Recv(Socket s, void* p, std::size_t n, int flags = 0) { return recv(s, p, n, flags); }
// One byte looked at, not taken, without waiting: 0 at the end of the stream.
inline long Peek(Socket s) {
  char byte;
  return recv(s, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
}
// A pair to wake a poll() from another thread: [0] is polled, [1] written.
inline bool WakePair(Socket out[2]) { return pipe2(out, O_CLOEXEC) == 0; }
inline void Wake(Socket s) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(s, &byte, 1);
}

}  // namespace kvbus::net
