// The board driver on Linux is kvbus-sim behind a Unix seqpacket socket named
// after the device; one exchange is one message each way.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "channel.h"
#include <kvbus/wire.h>

using kvbus::wire::DriverRequest;

namespace {

constexpr timeval kReplyTimeout{1, 0};

// All calls of a process share one connection. The lock makes each exchange
// (send and receive) atomic, so a reply reaches only the call that sent its
// request, and guards the connection's state: no call can close or replace
// the descriptor another is using.
std::mutex channelLock;
int deviceFd = -1;        // the connection; -1 while broken
bool deviceOpen = false;  // open from BdOpen until a successful close
char devicePath[sizeof(sockaddr_un::sun_path)];

// Accepts what belongs to us, or to root.
bool Trusted(uid_t owner) { return owner == geteuid() || owner == 0; }

bool DevicePath(int boardType, char* out, std::size_t size) {
  const char* name = std::strrchr(kDeviceNames[boardType], '\\');
  if (name == nullptr) return false;
  ++name;
  char fallback[32];
  const char* dir = std::getenv("KVBUS_DEVICE_DIR");
  if (dir == nullptr || *dir == '\0') dir = std::getenv("XDG_RUNTIME_DIR");
  if (dir == nullptr || *dir == '\0') {
    std::snprintf(fallback, sizeof fallback, "/tmp/kvbus-%u", static_cast<unsigned>(geteuid()));
    dir = fallback;
  }
  struct stat st {};
  if (lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || !Trusted(st.st_uid)) return false;
  int n = std::snprintf(out, size, "%s/%s", dir, name);
  return n > 0 && static_cast<std::size_t>(n) < size;
}

int Connect() {
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, devicePath, sizeof addr.sun_path);
  ucred peer{};
  socklen_t len = sizeof peer;
  // The reply timeout lives on the socket, so an exchange costs one send and
  // one receive and no poll() in between.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || !Trusted(peer.uid) ||
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kReplyTimeout, sizeof kReplyTimeout) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kReplyTimeout, sizeof kReplyTimeout) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void Drop() {
  if (deviceFd >= 0) close(deviceFd);
  deviceFd = -1;
}

// A signal ends a timed receive early (EINTR even under SA_RESTART); the
// wait then starts over.
ssize_t Receive(msghdr* message) {
  ssize_t n;
  do n = recvmsg(deviceFd, message, 0);
  while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace

int ChannelOpen(int boardType) {
  if (boardType < 1 || boardType > 2) return -1;
  std::lock_guard lock(channelLock);
  Drop();  // one device per process: a second open replaces the first
  deviceOpen = false;
  if (!DevicePath(boardType, devicePath, sizeof devicePath)) return -1;
  deviceFd = Connect();
  if (deviceFd < 0) return -1;
  deviceOpen = true;
  return 0;
}

int ChannelClose() {
  std::lock_guard lock(channelLock);
  if (!deviceOpen) return -1;
  Drop();
  deviceOpen = false;
  return 0;
}

int ChannelExchange(std::uint32_t controlCode, DriverRequest* list) {
  std::lock_guard lock(channelLock);
  if (!deviceOpen) return -1;
  // A connection lost to a restarted simulator is made again on the next call.
  if (deviceFd < 0 && (deviceFd = Connect()) < 0) return -1;
  // The list goes out from the caller's record and the reply lands in it:
  // no copies of its 1264 bytes. A refused call comes back unexecuted.
  std::uint32_t head = controlCode;  // control code out, result back
  char spare;                        // catches an oversized reply
  iovec out[] = {{&head, sizeof head}, {list, sizeof *list}};
  iovec in[] = {{&head, sizeof head}, {list, sizeof *list}, {&spare, sizeof spare}};
  msghdr request{};
  request.msg_iov = out;
  request.msg_iovlen = 2;
  msghdr reply{};
  reply.msg_iov = in;
  reply.msg_iovlen = 3;
  constexpr auto kSize = static_cast<ssize_t>(sizeof head + sizeof *list);
  // No reply within the timeout, a short or oversized one, or a closed
  // connection: the connection goes, as a late reply would answer the wrong request.
  if (sendmsg(deviceFd, &request, MSG_NOSIGNAL) != kSize || Receive(&reply) != kSize) {
    Drop();
    return -1;
  }
  return head == 0 ? 0 : -1;
}

void ChannelSleep(int ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}
