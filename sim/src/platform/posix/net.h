// The socket calls of the front ends on POSIX (platform/win32/net.h has the
// same names on Winsock), and how a control client reaches the simulator.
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

#include "unix_socket.h"

namespace kvbus::net {

using Socket = int;
inline constexpr Socket kNoSocket = -1;
inline constexpr short kPollHangUp = POLLRDHUP;  // the peer's end of stream, asked for
inline constexpr int kNoSignal = MSG_NOSIGNAL;
inline constexpr int kShutBoth = SHUT_RDWR;

// The simulator serves its Unix sockets (device and control, kvbus<T>dv and
// kvbus<T>dv.ctl), the loopback port only when asked; a control client finds
// it at the control socket.
inline constexpr bool kLocalSockets = true;
inline constexpr const char* kControlSuffix = ".ctl";

inline void Startup() {}
inline void Close(Socket& s) {
  if (s >= 0) close(s);
  s = kNoSocket;
}
inline int Poll(pollfd* fds, std::size_t n, int ms) { return poll(fds, n, ms); }
inline bool Interrupted() { return errno == EINTR; }
inline bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }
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
// Before bind: a restarted simulator takes its port again at once, while the
// old connections linger in TIME_WAIT.
inline void ListenOptions(Socket s) { SetOption(s, SOL_SOCKET, SO_REUSEADDR, 1); }
inline bool SetNonBlocking(Socket s) {
  const int flags = fcntl(s, F_GETFL);
  return flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}
inline long Send(Socket s, const void* p, std::size_t n) { return send(s, p, n, kNoSignal); }
inline long Recv(Socket s, void* p, std::size_t n, int flags = 0) { return recv(s, p, n, flags); }
// Without waiting, whatever the socket's mode: -1 and WouldBlock() when it
// cannot be done now.
inline long SendNow(Socket s, const void* p, std::size_t n) {
  return send(s, p, n, MSG_DONTWAIT | MSG_NOSIGNAL);
}
inline long RecvNow(Socket s, void* p, std::size_t n) { return recv(s, p, n, MSG_DONTWAIT); }
// One byte looked at, not taken, without waiting: 0 at the end of the stream.
inline long Peek(Socket s) {
  char byte;
  return recv(s, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
}
// A pair to wake a poll() from another thread: [0] is polled and drained,
// [1] written; neither end ever waits.
inline bool WakePair(Socket out[2]) { return pipe2(out, O_CLOEXEC | O_NONBLOCK) == 0; }
inline void Wake(Socket s, char why = 1) { [[maybe_unused]] const ssize_t n = write(s, &why, 1); }
// Reads what the wake end holds, without waiting; the byte count, <= 0 when empty.
inline long Drain(Socket s, char* out, std::size_t n) { return read(s, out, n); }

// The control socket (a message socket of our own user, or root): a
// descriptor, or kNoSocket with the reason in `error`.
inline Socket ConnectLocal(const std::string& path, std::string& error) {
  sockaddr_un a{};
  try {
    a = UnixAddress(path);
  } catch (const std::exception& e) {
    error = e.what();
    return kNoSocket;
  }
  Socket fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    error = "no simulator answers on " + path + " (" + std::strerror(errno) + ")";
    Close(fd);
    return kNoSocket;
  }
  // The same peers as the simulator lets in: our own user, or root.
  if (const long uid = PeerUid(fd); !TrustedPeer(uid)) {
    error = path + " is served by another user (uid " + std::to_string(uid) + ")";
    Close(fd);
  }
  return fd;
}
// One message of a message socket, its true length even when longer than n
// (then cut at n).
inline long RecvMessage(Socket s, void* p, std::size_t n) { return recv(s, p, n, MSG_TRUNC); }

}  // namespace kvbus::net
