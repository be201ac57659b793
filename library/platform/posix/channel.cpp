// The board driver on Linux is kvbus-sim behind a Unix seqpacket socket named
// after the device; one exchange is one message each way.
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#ifdef __linux__
#include <sys/fsuid.h>
#endif
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "channel.h"
#include <kvbus/wire.h>

using kvbus::wire::DriverRequest;
using kvbus::wire::kEntrySlots;
using kvbus::wire::TransferEntry;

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
// Who lets a sleep's time pass, learned at the first sleep of a connection:
// the simulator when it runs a virtual clock (nothing else moves it there),
// else this process, with no more questions until the next connection.
enum class Sleeper { kAsk, kDriver, kSelf };
Sleeper sleeper = Sleeper::kAsk;

// A child of fork() holds a copy of its parent's connection, and replies
// would cross between the two processes: the child drops its copy and connects
// anew on its next call. The lock is held across fork() so that no exchange
// is half done in the child.
void BeforeFork() { channelLock.lock(); }
void AfterForkInParent() { channelLock.unlock(); }
void AfterForkInChild() {
  if (deviceFd >= 0) close(deviceFd);
  deviceFd = -1;
  sleeper = Sleeper::kAsk;
  channelLock.unlock();
}
std::once_flag forkHandlers;

// The user a program that runs setuid acts for: its file-system uid where it
// set one apart from its effective uid (LinuxCNC's rtapi_app keeps real and
// effective uid root and the user's uid as file-system uid), else its real
// uid (a plain setuid program). Without setuid, our own uid.
uid_t ActingUser() {
#ifdef __linux__
  // -1 is no uid: the call only tells the current one.
  const auto fs = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1)));
  if (fs != geteuid()) return fs;
#endif
  return getuid();
}

// Accepts what belongs to us, or to root. A program that runs setuid also
// accepts the user it acts for, who started it and the simulator: that user
// owns nothing the program does not already act for, and any other user
// stays refused.
bool Trusted(uid_t owner) { return owner == geteuid() || owner == 0 || owner == ActingUser(); }

// strerror's text, safe from any thread.
const char* ErrorText(int error) {
  const char* text = strerrordesc_np(error);
  return text != nullptr ? text : "unknown error";
}

bool DevicePath(int boardType, char* out, std::size_t size) {
  const char* name = std::strrchr(kDeviceNames[boardType], '\\');
  if (name == nullptr) return false;
  ++name;
  char fallback[32];
  const char* dir = std::getenv("KVBUS_DEVICE_DIR");
  if (dir == nullptr || *dir == '\0') dir = std::getenv("XDG_RUNTIME_DIR");
  if (dir == nullptr || *dir == '\0') {
    // The acting user's, as the simulator that user started makes it.
    std::snprintf(fallback, sizeof fallback, "/tmp/kvbus-%u", static_cast<unsigned>(ActingUser()));
    dir = fallback;
  }
  struct stat st {};
  if (lstat(dir, &st) != 0) {
    const int error = errno;
    ChannelReason("the device directory %s: %s (is kvbus-sim running?)", dir, ErrorText(error));
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    ChannelReason("the device directory %s is not a directory", dir);
    return false;
  }
  if (!Trusted(st.st_uid)) {
    ChannelReason("the device directory %s belongs to another user (uid %u)", dir,
                  static_cast<unsigned>(st.st_uid));
    return false;
  }
  int n = std::snprintf(out, size, "%s/%s", dir, name);
  if (n > 0 && static_cast<std::size_t>(n) < size) return true;
  ChannelReason("the device directory %s is too long a path for a socket", dir);
  return false;
}

int Connect() {
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ChannelReason("no socket: %s", ErrorText(errno));
    return -1;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, devicePath, sizeof addr.sun_path);
  ucred peer{};
  socklen_t len = sizeof peer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ChannelReason("no kvbus-sim serves %s: %s", devicePath, ErrorText(errno));
    close(fd);
    return -1;
  }
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || !Trusted(peer.uid)) {
    ChannelReason("%s is served by another user's process (uid %u)", devicePath,
                  static_cast<unsigned>(peer.uid));
    close(fd);
    return -1;
  }
  // The reply timeout lives on the socket, so an exchange costs one send and
  // one receive and no poll() in between.
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kReplyTimeout, sizeof kReplyTimeout) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kReplyTimeout, sizeof kReplyTimeout) != 0) {
    ChannelReason("the socket of %s takes no timeout: %s", devicePath, ErrorText(errno));
    close(fd);
    return -1;
  }
  return fd;
}

void Drop() {
  if (deviceFd >= 0) close(deviceFd);
  deviceFd = -1;
  sleeper = Sleeper::kAsk;
}

// A signal ends a timed receive early (EINTR even under SA_RESTART); the
// wait then starts over.
ssize_t Receive(void* buffer, std::size_t size) {
  ssize_t n;
  do n = recv(deviceFd, buffer, size, 0);
  while (n < 0 && errno == EINTR);
  return n;
}

// Asks the driver to let ms pass (kvbus/wire.h, kSleepRequest); true when it
// did. Once a driver has said no, or answered as one that does not know the
// request, the connection is not asked again.
bool DriverSleeps(int ms) {
  std::lock_guard lock(channelLock);
  if (!deviceOpen || deviceFd < 0 || sleeper == Sleeper::kSelf) return false;
  std::uint8_t request[kvbus::wire::kSleepRequestBytes];
  kvbus::wire::PutLe32(request, static_cast<std::int32_t>(kvbus::wire::kSleepRequest));
  kvbus::wire::PutLe32(request + 4, ms);
  // Room for an exchange's reply and one byte more: what a driver that does
  // not know the request sends back.
  std::uint8_t reply[4 + sizeof(DriverRequest) + 1];
  if (send(deviceFd, request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request)) {
    Drop();
    return false;
  }
  const ssize_t n = Receive(reply, sizeof reply);
  if (n <= 0) {  // no answer within the timeout, or the connection closed
    Drop();
    return false;
  }
  const bool moved = n == kvbus::wire::kSleepReplyBytes && kvbus::wire::GetLe32(reply) == kvbus::wire::kSleepDone;
  sleeper = moved ? Sleeper::kDriver : Sleeper::kSelf;
  return moved;
}

}  // namespace

int ChannelOpen(int boardType) {
  if (boardType < 1 || boardType > 2) return -1;
  std::call_once(forkHandlers, [] { pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild); });
  std::lock_guard lock(channelLock);
  ChannelReasonClear();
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
  if (!deviceOpen) {
    ChannelReason("the device was not open");
    return -1;
  }
  Drop();
  deviceOpen = false;
  return 0;
}

int ChannelExchange(std::uint32_t controlCode, DriverRequest* list) {
  std::lock_guard lock(channelLock);
  if (!deviceOpen) {
    ChannelReason("the device is not open");
    return -1;
  }
  // A connection lost to a restarted simulator is made again on the next call.
  if (deviceFd < 0 && (deviceFd = Connect()) < 0) return -1;
  // One buffer, one send and one receive: cheaper than gathering the head and
  // the caller's record (sendmsg), even with the used entries copied in and
  // out. The driver reads no entry past the count, so those are not copied;
  // they go as zeros, never as what the stack held before.
  struct {
    std::uint32_t head;  // control code out, result back
    DriverRequest list;
    char spare;  // catches an oversized reply
  } message;
  static_assert(offsetof(decltype(message), list) == sizeof message.head);
  constexpr auto kSize = static_cast<ssize_t>(sizeof message.head + sizeof message.list);
  const std::size_t used =
      offsetof(DriverRequest, entry) +
      sizeof(TransferEntry) * static_cast<std::size_t>(std::clamp(list->entryCount, 0, kEntrySlots));
  message.head = controlCode;
  std::memcpy(&message.list, list, used);
  std::memset(reinterpret_cast<char*>(&message.list) + used, 0, sizeof message.list - used);
  // No reply within the timeout, a short or oversized one, or a closed
  // connection: the connection goes, as a late reply would answer the wrong request.
  const ssize_t sent = send(deviceFd, &message, kSize, MSG_NOSIGNAL);
  const int sendError = errno;
  const ssize_t got = sent == kSize ? Receive(&message, kSize + 1) : -1;
  if (got != kSize) {
    const int error = sent != kSize ? sendError : errno;
    if (got > 0)
      ChannelReason("kvbus-sim on %s answered with a message of the wrong size", devicePath);
    else if (got == 0 || error == EPIPE || error == ECONNRESET)
      ChannelReason("kvbus-sim on %s closed the connection (stopped?)", devicePath);
    else if (sent == kSize && (error == EAGAIN || error == EWOULDBLOCK))
      ChannelReason("no answer from kvbus-sim on %s within 1 s", devicePath);
    else
      ChannelReason("the request to kvbus-sim on %s failed: %s", devicePath, ErrorText(error));
    Drop();
    return -1;
  }
  std::memcpy(list, &message.list, used);
  if (message.head != 0)
    ChannelReason("kvbus-sim on %s refused the request (result %d)", devicePath,
                  static_cast<int>(message.head));
  return message.head == 0 ? 0 : -1;
}

void ChannelSleep(int ms) {
  if (ms <= 0 || DriverSleeps(ms)) return;
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}
