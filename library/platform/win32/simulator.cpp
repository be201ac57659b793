// The line to kvbus-sim: Winsock on 127.0.0.1, the token hello, then one
// length-prefixed frame each way per exchange (loopback_wire.h).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "simulator.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "channel.h"
#include "simulator_setting.h"

using kvbus::wire::DriverRequest;
using kvbus::wire::kEntrySlots;
using kvbus::wire::TransferEntry;

namespace simulator {

namespace {

// The list crosses the wire as the raw bytes of the struct, so its size and the control codes have
// to agree with the wire header; a mismatch stops the build instead of garbling frames.
static_assert(sizeof(DriverRequest) == KVBUS_TCP_LIST_BYTES);
static_assert(kvbus::wire::kIoctlSetup == KVBUS_IOCTL_SETUP &&
              kvbus::wire::kIoctlRequest == KVBUS_IOCTL_REQUEST);

// As the Linux channel: a second without an answer is a failed exchange.
constexpr DWORD kTimeoutMs = 1000;

// The first call measures, the second fills. WC_ERR_INVALID_CHARS makes an unpaired surrogate fail
// instead of being replaced, so an empty result from text that was not empty means invalid
// Unicode; Choose relies on that.
std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(),
                                    static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                    static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      out.data(), n);
  return out;
}

// An environment variable; false when it is not set.
bool Variable(const wchar_t* name, std::wstring& value) {
  // On success n leaves out the terminating zero, on a short buffer it includes it. A value of 255
  // characters fits at once; one of 256 returns 257, and the second pass has the room. It loops
  // because the variable can grow between two calls.
  DWORD size = 256;
  for (;;) {
    value.assign(size, L'\0');
    // A return of 0 means either an empty variable or none at all. Only the last error tells them
    // apart, so a stale code must not be left standing there.
    SetLastError(0);
    const DWORD n = GetEnvironmentVariableW(name, value.data(), size);
    if (n == 0) {
      value.clear();
      return GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    }
    if (n < size) {
      value.resize(n);
      return true;
    }
    size = n;  // the size it needs, with the zero
  }
}

// Reads all of a small file; 0, or GetLastError's code.
DWORD ReadSmallFile(const std::wstring& path, std::string& text, std::size_t limit) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  // One byte past the limit is asked for, so that an overlong file shows. With Connect's limit of
  // 128, a file of 500 bytes comes back as 129, which ParseTokenFile refuses, where a cut at 128
  // could hide the excess.
  text.assign(limit + 1, '\0');
  DWORD got = 0;
  std::size_t total = 0;
  DWORD error = 0;
  while (total < text.size()) {
    if (!ReadFile(h, text.data() + total, static_cast<DWORD>(text.size() - total), &got, nullptr)) {
      error = GetLastError();
      break;
    }
    if (got == 0) break;
    total += got;
  }
  CloseHandle(h);
  text.resize(total);
  return error;
}

// Milliseconds since the system started, in 64 bits: setting the wall clock does not move a
// deadline, and the count does not wrap after 49.7 days as the 32-bit one does.
ULONGLONG Now() { return GetTickCount64(); }

// Waits until s can be read (or written) by the deadline; false on timeout or error.
bool WaitFor(SOCKET s, bool write, ULONGLONG deadline) {
  // The wait is worked out from an absolute deadline, so several waits in a row share one
  // allowance. With 250 ms left, t is 0 s and 250000 us.
  const ULONGLONG now = Now();
  if (now >= deadline) return false;
  const ULONGLONG left = deadline - now;
  timeval t{static_cast<long>(left / 1000), static_cast<long>(left % 1000 * 1000)};
  fd_set ready, failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(s, &ready);
  FD_SET(s, &failed);
  // A failed connect shows in the exception set on Windows.
  const int n = select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &t);
  // A connect that failed wakes select through the failed set alone; s is then not in ready, and
  // the answer is false without waiting for the deadline.
  return n > 0 && FD_ISSET(s, &ready);
}

enum class Io { kOk, kTimeout, kClosed };

// TCP may hand over an answer in pieces, so this loops until n bytes are in. The deadline covers
// all the pieces together; kClosed stands for socket errors as well as for an orderly close.
Io ReceiveAll(SOCKET s, void* data, int n, ULONGLONG deadline) {
  char* p = static_cast<char*>(data);
  while (n > 0) {
    // WaitFor returns false for a timeout and for an error alike; the clock decides which it was.
    if (!WaitFor(s, false, deadline)) return Now() >= deadline ? Io::kTimeout : Io::kClosed;
    const int got = recv(s, p, n, 0);
    if (got <= 0) return Io::kClosed;
    p += got;
    n -= got;
  }
  return Io::kOk;
}

// Has no deadline of its own: a stalled send ends through the SO_SNDTIMEO that Connect sets, which
// applies to each send call and not to the whole buffer.
bool SendAll(SOCKET s, const void* data, int n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const int sent = send(s, p, n, 0);
    if (sent <= 0) return false;
    p += sent;
    n -= sent;
  }
  return true;
}

// Written byte by byte, so neither the alignment of p nor the host's byte order matters:
// 0x01020304 goes out as 04 03 02 01.
void PutLe32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint32_t GetLe32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

}  // namespace

// A setting that is present but unusable gives kRefused and not kDriver, so a mistyped folder does
// not quietly move real boards. file is written only on the way to kSimulator.
Choice Choose(int boardType, std::wstring& file) {
  std::wstring value;
  if (!Variable(L"MVCTRL00_SIMULATOR", value) || value.empty()) return Choice::kDriver;
  const std::string text = Utf8(value);
  if (text.empty()) {
    ChannelReason("%s holds text that is not valid Unicode", kVariable);
    return Choice::kRefused;
  }
  const Setting setting = ParseSetting(text.c_str());
  std::string folder;
  switch (setting.kind) {
    case Setting::kOff:
      return Choice::kDriver;
    case Setting::kMalformed:
      ChannelReason("%s %s", kVariable, setting.problem.c_str());
      return Choice::kRefused;
    case Setting::kDefault: {
      std::wstring local;
      if (!Variable(L"LOCALAPPDATA", local) || local.empty() || Utf8(local).empty()) {
        ChannelReason("%s is \"%s\", but LOCALAPPDATA is not set: set %s to the simulator's folder",
                      kVariable, kDefaultKeyword, kVariable);
        return Choice::kRefused;
      }
      folder = DefaultFolder(Utf8(local));
      break;
    }
    case Setting::kFolder:
      folder = setting.folder;
      break;
  }
  // Only the folder is examined here. Whether the simulator's file is in it comes out in Connect,
  // which reads that file anew for each connection.
  const DWORD attributes = GetFileAttributesW(Wide(folder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED)
      ChannelReason("%s names %s: access denied (another user's folder?)", kVariable, folder.c_str());
    else if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
      ChannelReason("%s names %s, which cannot be examined (Windows error %lu)", kVariable, folder.c_str(),
                    static_cast<unsigned long>(error));
    else if (setting.kind == Setting::kDefault)
      ChannelReason("no simulator has run as this user: %s does not exist (start kvbus-sim.exe)",
                    folder.c_str());
    else
      ChannelReason("%s names %s, which does not exist", kVariable, folder.c_str());
    return Choice::kRefused;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ChannelReason("%s names %s, which is a file: name the folder that holds kvbus%ddv%s", kVariable,
                  folder.c_str(), boardType, KVBUS_TCP_FILE_SUFFIX);
    return Choice::kRefused;
  }
  file = Wide(TokenFilePath(folder, boardType));
  return Choice::kSimulator;
}

// ChannelOpen uses one Connection again and again, so the former socket and Winsock start are
// released first. The path and board type are kept because Exchange may have to connect again with
// nothing but these.
bool Connection::Open(const std::wstring& file, int boardType) {
  Close();
  file_ = file;
  fileText_ = Utf8(file);
  boardType_ = boardType;
  WSADATA data;
  const int started = WSAStartup(MAKEWORD(2, 2), &data);
  if (started != 0) {
    ChannelReason("Windows sockets did not start (error %d)", started);
    return false;
  }
  // Set before Connect, so that Close balances the WSAStartup if connecting fails. Exchange also
  // reads it: while it is false, a missing socket is not connected again.
  winsock_ = true;
  if (Connect()) return true;
  Close();
  return false;
}

// Needs Winsock started and no socket held. Once the socket exists, each failure goes through
// Drop, so the next Exchange finds socket_ invalid and starts over from the file.
bool Connection::Connect() {
  std::string text;
  const DWORD error = ReadSmallFile(file_, text, 128);
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    ChannelReason("no simulator for board type %d: %s does not exist (is kvbus-sim.exe running?)",
                  boardType_, fileText_.c_str());
    return false;
  }
  if (error == ERROR_ACCESS_DENIED) {
    ChannelReason("%s cannot be read: access denied (another user's simulator?)", fileText_.c_str());
    return false;
  }
  if (error != 0) {
    ChannelReason("%s cannot be read (Windows error %lu)", fileText_.c_str(),
                  static_cast<unsigned long>(error));
    return false;
  }
  Endpoint endpoint;
  const std::string problem = ParseTokenFile(text, endpoint);
  // text holds the token, so it is wiped whether or not it parsed. SecureZeroMemory is used
  // because a plain memset on a buffer about to die may be optimised away.
  SecureZeroMemory(text.data(), text.size());
  if (!problem.empty()) {
    ChannelReason("%s %s", fileText_.c_str(), problem.c_str());
    return false;
  }
  address_ = endpoint.address;
  port_ = endpoint.port;
  const std::string where = AddressText(address_) + ":" + std::to_string(port_);

  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    SecureZeroMemory(endpoint.token, sizeof endpoint.token);
    ChannelReason("no socket for the simulator (Windows error %d)", WSAGetLastError());
    return false;
  }
  socket_ = s;
  // The new connection may lead to another simulator, so the question about pauses is open again.
  // kNever stays: asking a simulator that does not know the request costs the connection.
  if (sleeper_ != Sleeper::kNever) sleeper_ = Sleeper::kAsk;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(port_));
  a.sin_addr.s_addr = htonl(address_);
  // Connected without blocking, so that a port nobody answers on costs at
  // most the timeout.
  u_long nonBlocking = 1;
  const ULONGLONG deadline = Now() + kTimeoutMs;
  // On a socket that does not block, WSAEWOULDBLOCK is the usual result of connect and means that
  // the attempt is under way.
  bool connected = ioctlsocket(s, FIONBIO, &nonBlocking) == 0 &&
                   (connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ||
                    WSAGetLastError() == WSAEWOULDBLOCK);
  int soError = 0;
  int length = sizeof soError;
  // SO_ERROR gives the outcome of the attempt, and it is only settled once WaitFor has returned;
  // hence the order.
  connected = connected && WaitFor(s, true, deadline) &&
              getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &length) == 0 &&
              soError == 0;
  // Blocking again from here on: SO_SNDTIMEO works only on a blocking socket, and SendAll would
  // take a full send buffer for a lost connection. TCP_NODELAY keeps small frames from being held
  // back to be merged with later ones.
  nonBlocking = 0;
  const DWORD timeout = kTimeoutMs;
  const BOOL on = TRUE;
  if (!connected || ioctlsocket(s, FIONBIO, &nonBlocking) != 0 ||
      setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout) != 0 ||
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on) != 0) {
    SecureZeroMemory(endpoint.token, sizeof endpoint.token);
    if (Now() >= deadline)
      ChannelReason("the simulator's port %s (from %s) did not accept a connection within 1 s", where.c_str(),
                    fileText_.c_str());
    else
      ChannelReason("nothing listens on %s, the port in %s (left by a simulator that stopped?)", where.c_str(),
                    fileText_.c_str());
    Drop();
    return false;
  }

  char hello[KVBUS_TCP_HELLO_BYTES];
  std::memcpy(hello, KVBUS_TCP_HELLO_MAGIC, KVBUS_TCP_MAGIC_BYTES);
  std::memcpy(hello + KVBUS_TCP_MAGIC_BYTES, endpoint.token, KVBUS_TCP_TOKEN_CHARS);
  SecureZeroMemory(endpoint.token, sizeof endpoint.token);
  char accepted[KVBUS_TCP_MAGIC_BYTES];
  const bool sent = SendAll(s, hello, sizeof hello);
  SecureZeroMemory(hello, sizeof hello);
  // The answer gets a second of its own, counted after the connect and the send, so one Connect
  // can last longer than kTimeoutMs.
  const Io answer = sent ? ReceiveAll(s, accepted, sizeof accepted, Now() + kTimeoutMs) : Io::kClosed;
  if (answer == Io::kOk && std::memcmp(accepted, KVBUS_TCP_ACCEPT_MAGIC, KVBUS_TCP_MAGIC_BYTES) == 0)
    return true;
  if (answer == Io::kTimeout)
    ChannelReason("the simulator on %s did not answer the token within 1 s", where.c_str());
  else
    ChannelReason("the simulator on %s refused the token in %s (a file left by an earlier run?)",
                  where.c_str(), fileText_.c_str());
  Drop();
  return false;
}

int Connection::Exchange(std::uint32_t controlCode, DriverRequest* list) {
  // After a Drop the connection is made again here, before the next request. A request that failed
  // is not repeated, since the simulator may have executed it before its answer was lost.
  if (socket_ == INVALID_SOCKET && (!winsock_ || !Connect())) return -1;
  const SOCKET s = static_cast<SOCKET>(socket_);
  // Length, control code (result on the way back), the list: one buffer each way.
  struct {
    unsigned char length[4];
    unsigned char head[4];
    DriverRequest list;
  } frame;
  // The frame is sent and received as one block of memory, so the compiler must not have put
  // padding between its members.
  static_assert(sizeof frame == KVBUS_TCP_FRAME_BYTES);
  // The simulator reads no entry past the count: those go as zeros, never as
  // what the caller's memory held, and come back to the caller as it left them.
  const int count = list->entryCount < 0 ? 0 : list->entryCount > kEntrySlots ? kEntrySlots : list->entryCount;
  // Bytes up to the end of the last entry in use. A count of -1 is taken as 0 and leaves just the
  // part before the entries; a count above kEntrySlots is taken as kEntrySlots, so the copies stay
  // inside the list.
  const std::size_t used = offsetof(DriverRequest, entry) + sizeof(TransferEntry) * static_cast<std::size_t>(count);
  PutLe32(frame.length, KVBUS_TCP_FRAME_LENGTH);
  PutLe32(frame.head, controlCode);
  std::memcpy(&frame.list, list, used);
  std::memset(reinterpret_cast<char*>(&frame.list) + used, 0, sizeof frame.list - used);
  const std::string where = AddressText(address_) + ":" + std::to_string(port_);
  Io got = SendAll(s, &frame, sizeof frame) ? ReceiveAll(s, &frame, sizeof frame, Now() + kTimeoutMs)
                                            : Io::kClosed;
  // Reached only when a whole frame's worth of bytes has come in; a shorter answer ends above as a
  // timeout or a close. A wrong length means the stream is out of step, so the socket cannot be
  // used further.
  if (got == Io::kOk && GetLe32(frame.length) != KVBUS_TCP_FRAME_LENGTH) {
    ChannelReason("the simulator on %s answered with a frame of %lu bytes", where.c_str(),
                  static_cast<unsigned long>(GetLe32(frame.length)));
    Drop();
    return -1;
  }
  // A late reply would answer the wrong request: the connection goes.
  if (got != Io::kOk) {
    if (got == Io::kTimeout)
      ChannelReason("no answer from the simulator on %s within 1 s", where.c_str());
    else
      ChannelReason("the simulator on %s closed the connection (stopped?)", where.c_str());
    Drop();
    return -1;
  }
  // Copied before the result is looked at, so the caller gets the returned list even when the call
  // then gives -1. The whole answer has been read by now, so a refused request leaves the
  // connection open.
  std::memcpy(list, &frame.list, used);
  const auto result = static_cast<std::int32_t>(GetLe32(frame.head));
  if (result != 0) {
    ChannelReason("the simulator on %s refused the request (result %ld)", where.c_str(),
                  static_cast<long>(result));
    return -1;
  }
  return 0;
}

bool Connection::Sleep(std::uint32_t ms) {
  // A pause does not bring a lost connection back: it returns false and the caller sleeps by
  // itself.
  if (socket_ == INVALID_SOCKET || sleeper_ == Sleeper::kSelf || sleeper_ == Sleeper::kNever) return false;
  const SOCKET s = static_cast<SOCKET>(socket_);
  unsigned char request[4 + KVBUS_TCP_SLEEP_LENGTH], reply[4 + KVBUS_TCP_SLEEP_REPLY_LENGTH];
  // Three little-endian words: the length, which does not count its own four bytes, then the
  // request code at 4 and the milliseconds at 8. In the reply the result follows the length at 4.
  PutLe32(request, KVBUS_TCP_SLEEP_LENGTH);
  PutLe32(request + 4, KVBUS_SLEEP_REQUEST);
  PutLe32(request + 8, ms);
  const Io got = SendAll(s, request, sizeof request) ? ReceiveAll(s, reply, sizeof reply, Now() + kTimeoutMs)
                                                     : Io::kClosed;
  if (got != Io::kOk || GetLe32(reply) != KVBUS_TCP_SLEEP_REPLY_LENGTH) {
    // No answer of the kind (a simulator that does not know the request
    // closes the connection): the next exchange connects again.
    Drop();
    // A timeout lands here too, so one unanswered request ends the asking for good; later pauses
    // are slept by the caller.
    sleeper_ = Sleeper::kNever;
    return false;
  }
  const bool moved = static_cast<std::int32_t>(GetLe32(reply + 4)) == kvbus::wire::kSleepDone;
  // kSimulator means each later pause is sent as well; kSelf answers false without asking until
  // the next Connect.
  sleeper_ = moved ? Sleeper::kSimulator : Sleeper::kSelf;
  return moved;
}

// Gives up the socket but keeps Winsock and the file's path, which is what lets Exchange connect
// again. After Close it cannot, until the next Open.
void Connection::Drop() {
  if (socket_ != INVALID_SOCKET) closesocket(static_cast<SOCKET>(socket_));
  socket_ = INVALID_SOCKET;
}

void Connection::Close() {
  // The socket goes before WSACleanup, which would end its use. Clearing winsock_ gives one
  // cleanup for each successful start, so a second Close, or the destructor after it, does
  // nothing.
  Drop();
  if (winsock_) WSACleanup();
  winsock_ = false;
}

}  // namespace simulator
