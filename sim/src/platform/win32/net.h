// The socket calls of the front ends on Winsock (platform/posix/net.h has the
// same names on POSIX), and how a control client reaches the simulator.
#pragma once
#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

namespace kvbus::net {

using Socket = SOCKET;
inline const Socket kNoSocket = INVALID_SOCKET;
inline constexpr short kPollHangUp = 0;  // WSAPoll reports a peer's end as POLLHUP by itself
inline constexpr int kNoSignal = 0;      // Winsock raises no signal
inline constexpr int kShutBoth = SD_BOTH;

// No Unix sockets: the loopback port serves the driver exchanges and the
// control commands; a control client finds it in the token file.
inline constexpr bool kLocalSockets = false;
inline constexpr const char* kControlSuffix = ".tcp";

inline void Startup() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
}
inline void Close(Socket& s) {
  if (s != INVALID_SOCKET) closesocket(s);
  s = INVALID_SOCKET;
}
inline int Poll(WSAPOLLFD* fds, std::size_t n, int ms) {
  return WSAPoll(fds, static_cast<ULONG>(n), ms);
}
inline bool Interrupted() { return WSAGetLastError() == WSAEINTR; }
inline bool WouldBlock() { return WSAGetLastError() == WSAEWOULDBLOCK; }
inline bool Transient() {
  const int e = WSAGetLastError();
  return e == WSAEINTR || e == WSAEWOULDBLOCK || e == WSAECONNRESET;
}
inline std::string ErrorText() { return "Winsock error " + std::to_string(WSAGetLastError()); }
inline Socket TcpSocket() {
  // Not inherited by child processes.
  return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}
inline Socket Accept(Socket l) { return accept(l, nullptr, nullptr); }
inline void SetSendTimeout(Socket s, int seconds) {
  const DWORD ms = static_cast<DWORD>(seconds) * 1000;
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}
inline void SetOption(Socket s, int level, int name, int value) {
  setsockopt(s, level, name, reinterpret_cast<const char*>(&value), sizeof value);
}
// Before bind: SO_REUSEADDR would let another program bind our port too;
// exclusive use keeps it ours.
inline void ListenOptions(Socket s) { SetOption(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1); }
inline bool SetNonBlocking(Socket s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}
inline long Send(Socket s, const void* p, std::size_t n) {
  return send(s, static_cast<const char*>(p), static_cast<int>(n), 0);
}
inline long Recv(Socket s, void* p, std::size_t n, int flags = 0) {
  return recv(s, static_cast<char*>(p), static_cast<int>(n), flags);
}
// Without waiting: Winsock has no per-call flag for it, so these are called
// only on sockets made non-blocking (SetNonBlocking). -1 and WouldBlock()
// when it cannot be done now.
inline long SendNow(Socket s, const void* p, std::size_t n) { return Send(s, p, n); }
inline long RecvNow(Socket s, void* p, std::size_t n) { return Recv(s, p, n); }
// One byte looked at, not taken; called only once poll said the socket is
// readable, so it does not wait. 0 at the end of the stream.
inline long Peek(Socket s) {
  char byte;
  return recv(s, &byte, 1, MSG_PEEK);
}
// A pair to wake a poll() from another thread: [0] is polled and drained,
// [1] written; neither end ever waits. WSAPoll takes sockets only, so a
// loopback TCP pair stands in for a pipe.
inline bool WakePair(Socket out[2]) {
  Socket l = TcpSocket();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof a;
  out[0] = out[1] = INVALID_SOCKET;
  if (l == INVALID_SOCKET || bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(l, 1) != 0 || getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    Close(l);
    return false;
  }
  out[1] = TcpSocket();
  const bool ok = out[1] != INVALID_SOCKET &&
                  connect(out[1], reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  (out[0] = accept(l, nullptr, nullptr)) != INVALID_SOCKET &&
                  SetNonBlocking(out[0]) && SetNonBlocking(out[1]);
  Close(l);
  if (!ok) {
    Close(out[0]);
    Close(out[1]);
  }
  return ok;
}
inline void Wake(Socket s, char why = 1) { send(s, &why, 1, 0); }
// Reads what the wake end holds, without waiting; the byte count, <= 0 when empty.
inline long Drain(Socket s, char* out, std::size_t n) { return Recv(s, out, n); }

// There is no control socket on Windows; ControlSession takes the token file.
inline Socket ConnectLocal(const std::string& path, std::string& error) {
  error = "no control socket on Windows: " + path;
  return kNoSocket;
}
inline long RecvMessage(Socket s, void* p, std::size_t n) { return Recv(s, p, n); }

}  // namespace kvbus::net
