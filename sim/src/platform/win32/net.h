// The loopback TCP listener's socket calls on Winsock (platform/posix/net.h
// has the same names on POSIX).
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
inline long Send(Socket s, const void* p, std::size_t n) {
  return send(s, static_cast<const char*>(p), static_cast<int>(n), 0);
}
inline long Recv(Socket s, void* p, std::size_t n, int flags = 0) {
  return recv(s, static_cast<char*>(p), static_cast<int>(n), flags);
}
// One byte looked at, not taken; called only once poll said the socket is
// readable, so it does not wait. 0 at the end of the stream.
inline long Peek(Socket s) {
  char byte;
  return recv(s, &byte, 1, MSG_PEEK);
}
// A pair to wake a poll() from another thread: [0] is polled, [1] written.
// WSAPoll takes sockets only, so a loopback TCP pair stands in for a pipe.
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
                  (out[0] = accept(l, nullptr, nullptr)) != INVALID_SOCKET;
  Close(l);
  if (!ok) {
    Close(out[0]);
    Close(out[1]);
  }
  return ok;
}
inline void Wake(Socket s) {
  const char byte = 1;
  send(s, &byte, 1, 0);
}

}  // namespace kvbus::net
