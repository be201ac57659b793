// The Unix sockets: errors, descriptors, addresses and the peer check (the
// socket server, the control client, their tests).
#pragma once
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace kvbus {

// what, with errno's text: "cannot create X: Permission denied".
inline std::runtime_error SystemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// Closes fd if it is open and marks it closed.
inline void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// The address of a Unix socket; throws std::runtime_error when the path is too long.
inline sockaddr_un UnixAddress(const std::filesystem::path& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string& s = path.native();
  if (s.size() >= sizeof a.sun_path)
    throw std::runtime_error("socket path too long (" + std::to_string(s.size()) +
                             " bytes, at most " + std::to_string(sizeof a.sun_path - 1) +
                             "): " + s);
  std::memcpy(a.sun_path, s.c_str(), s.size() + 1);
  return a;
}

// The peer's uid, or -1 when it cannot be told.
inline long PeerUid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -1;
  return static_cast<long>(cred.uid);
}

// Our own user, or root: a setuid-root program started by our user (as
// LinuxCNC's rtapi_app) connects as root, and root could reach into this
// process anyway. Every other user is refused.
inline bool TrustedPeer(long uid) { return uid == static_cast<long>(geteuid()) || uid == 0; }

}  // namespace kvbus
