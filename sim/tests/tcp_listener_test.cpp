// The loopback listener over real TCP connections: who may bind, who may
// talk, what a bad peer costs (its own connection only), the token file.
#include "serve/tcp_listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "serve/control_client.h"
#include "serve/server.h"
#include "board/text.h"

namespace kvbus::test {

using namespace wire;

namespace {

// mkdtemp fills in the X's in place, so the pattern has to be a writable string. The returned
// "dev" directory does not exist yet, which leaves its creation and its mode to the listener.
std::filesystem::path TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kvbus-tcp-test-XXXXXX").native();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  return std::filesystem::path(pattern) / "dev";
}

// Control codes in order of arrival. The handler runs for the listener's connections while the
// test goes on, so both sides take the mutex.
struct Recorded {
  std::mutex mutex;
  std::vector<std::uint32_t> codes;
};

// Stands in for the board: marks each entry and refuses a list of 99 entries.
ExchangeHandler Recorder(Recorded& rec) {
  // rec is captured by reference and must outlive the listener; in these tests it is a fixture
  // member and the listener a local.
  return [&rec](std::uint32_t code, DriverRequest& list) {
    std::lock_guard lock(rec.mutex);
    rec.codes.push_back(code);
    if (list.entryCount == 99) return 2;
    // Entry k gets its address plus 1, so List(3) with addresses 100, 200, 300 comes back with
    // 101, 201, 301. The kEntrySlots bound keeps a large count from running past the array.
    for (int k = 0; k < list.entryCount && k < kEntrySlots; ++k)
      list.entry[k].status = list.entry[k].address + 1;
    return 0;
  };
}

// A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The file holds the port, a space, the token and a newline; taking a fixed number of characters
// after the space leaves the newline out.
std::string TokenOf(const TcpListener& l) {
  const std::string text = ReadFile(l.TokenPath());
  return text.substr(text.find(' ') + 1, KVBUS_TCP_TOKEN_CHARS);
}

// Returns a socket the caller must close, or -1. Success shows only that the TCP connection was
// made, not that the listener will serve this peer; Authenticated checks that.
int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval t{10, 0};  // a generous bound, so that a broken listener fails the test, not hangs it
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Makes one send and treats a short count as failure. MSG_NOSIGNAL turns writing to a closed
// connection into an error return; otherwise SIGPIPE would end the test program.
bool SendAll(int fd, const std::string& bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Everything the peer gets until it closes (or the 10 s bound passes).
std::string ReadToEnd(int fd) {
  std::string all;
  char buf[4096];
  // A close gives 0 and a reset or timeout gives -1; each of them ends the loop.
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) all.append(buf, static_cast<std::size_t>(n));
  return all;
}

// TCP may deliver a reply in pieces, so this loops until n bytes are in. After a close, error or
// timeout the result is shorter than n, which callers notice by its size or by comparing it.
std::string ReadExactly(int fd, std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = recv(fd, out.data() + got, n - got, 0);
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return out;
}

// Magic and token follow each other with no length or separator, 68 bytes in all.
std::string Hello(const std::string& token) { return KVBUS_TCP_HELLO_MAGIC + token; }

// Lays out length, code and list at offsets 0, 4 and 8, the first two in little-endian order. The
// length is a parameter so that a test can claim a wrong one; the string itself has the full frame
// size regardless.
std::string Frame(std::uint32_t length, std::uint32_t code, const DriverRequest& list) {
  std::string f(KVBUS_TCP_FRAME_BYTES, '\0');
  auto* p = reinterpret_cast<std::uint8_t*>(f.data());
  PutLe32(p, static_cast<std::int32_t>(length));
  PutLe32(p + 4, static_cast<std::int32_t>(code));
  std::memcpy(p + 8, &list, sizeof list);
  return f;
}

// entryCount is stored as given, even beyond the slots, so that List(99) can trigger the handler's
// refusal.
DriverRequest List(int entries) {
  DriverRequest list{};
  list.entryCount = entries;
  for (int k = 0; k < entries && k < kEntrySlots; ++k) list.entry[k].address = 100 * (k + 1);
  return list;
}

// A connection past the hello; -1 when the listener did not accept the token.
int Authenticated(const TcpListener& l) {
  const int fd = Connect(l.Port());
  if (fd < 0) return -1;
  // The accept magic has to be read here, or it would be taken for the start of the first reply.
  if (!SendAll(fd, Hello(TokenOf(l))) ||
      ReadExactly(fd, KVBUS_TCP_MAGIC_BYTES) != KVBUS_TCP_ACCEPT_MAGIC) {
    close(fd);
    return -1;
  }
  return fd;
}

// ok stays false when the exchange broke off, and -999 keeps an unfilled reply from looking like
// result 0.
struct Reply {
  std::int32_t result = -999;
  DriverRequest list{};
  bool ok = false;
};

// Sends one frame with the correct length and waits for its reply. The reply has the layout of the
// request, with the result in the place of the code.
Reply Exchange(int fd, std::uint32_t code, const DriverRequest& list) {
  Reply r;
  if (!SendAll(fd, Frame(KVBUS_TCP_FRAME_LENGTH, code, list))) return r;
  const std::string in = ReadExactly(fd, KVBUS_TCP_FRAME_BYTES);
  if (in.size() != KVBUS_TCP_FRAME_BYTES) return r;
  const auto* p = reinterpret_cast<const std::uint8_t*>(in.data());
  EXPECT_EQ(GetLe32u(p), static_cast<std::uint32_t>(KVBUS_TCP_FRAME_LENGTH));
  r.result = GetLe32(p + 4);
  std::memcpy(&r.list, p + 8, sizeof r.list);
  r.ok = true;
  return r;
}

// Gives each test a device directory of its own. The tests construct the listener themselves,
// after changing options_.
class Loopback : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = TempDir();
    options_.deviceDir = dir_;
  }
  // Removes the mkdtemp directory one level above dir_, and with it the "run" directory that the
  // program tests put beside "dev".
  void TearDown() override { std::filesystem::remove_all(dir_.parent_path()); }

  std::filesystem::path dir_;
  LoopbackOptions options_;
  Recorded rec_;
};

TEST_F(Loopback, BindsTheLoopbackAddressOnlyAndWritesNothingOtherwise) {
  // The list includes near misses: another loopback address, the IPv6 loopback, a host name and a
  // trailing space. They are refused, not resolved or trimmed to fit.
  for (const char* address : {"0.0.0.0", "192.168.1.10", "127.0.0.2", "::1", "localhost", "",
                              "127.0.0.1 "}) {
    options_.address = address;
    TcpListener l(options_, Recorder(rec_));
    EXPECT_THROW(l.Start(), std::runtime_error) << '"' << address << '"';
    EXPECT_FALSE(std::filesystem::exists(l.TokenPath())) << '"' << address << '"';
  }
  options_.address = "127.0.0.1";
  TcpListener l(options_, Recorder(rec_));
  ASSERT_NO_THROW(l.Start());
  sockaddr_in bound{};
  const int fd = Connect(l.Port());
  ASSERT_GE(fd, 0);
  socklen_t len = sizeof bound;
  ASSERT_EQ(getpeername(fd, reinterpret_cast<sockaddr*>(&bound), &len), 0);
  EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_LOOPBACK);
  close(fd);
}

TEST_F(Loopback, TokenFileIsPrivateFreshPerStartAndGoesAtStop) {
  const mode_t oldMask = umask(0);  // the file's mode must not depend on the caller's umask
  TcpListener first(options_, Recorder(rec_));
  first.Start();
  // The umask belongs to the whole process, so it is put back as soon as the files exist.
  umask(oldMask);

  struct stat st{};
  ASSERT_EQ(stat(first.TokenPath().c_str(), &st), 0);
  // 07777 drops the file type but keeps the setuid, setgid and sticky bits, so a stray one of
  // those fails the check too.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  ASSERT_EQ(stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(first.TokenPath().filename(), "kvbus1dv.tcp");

  const std::string text = ReadFile(first.TokenPath());
  std::smatch m;
  // regex_match has to cover the whole text: one line with a decimal port, a space, 64 lowercase
  // hex digits and a newline, and nothing after it.
  ASSERT_TRUE(std::regex_match(text, m, std::regex("([0-9]+) ([0-9a-f]{64})\n"))) << text;
  EXPECT_EQ(std::stoi(m[1]), first.Port());
  EXPECT_GT(first.Port(), 0);

  LoopbackOptions second = options_;
  // The board type goes into the file name, which lets two listeners share one directory, each
  // with its own port and token.
  second.boardType = 2;
  TcpListener other(second, Recorder(rec_));
  other.Start();
  EXPECT_EQ(other.TokenPath().filename(), "kvbus2dv.tcp");
  EXPECT_NE(TokenOf(other), m[2].str());
  EXPECT_NE(other.Port(), first.Port());

  first.Stop();
  EXPECT_FALSE(std::filesystem::exists(first.TokenPath()));
  // Stop removes the listener's own file and leaves its neighbour's alone.
  EXPECT_TRUE(std::filesystem::exists(other.TokenPath()));
}

TEST_F(Loopback, RefusesADeviceDirectoryOthersCanEnter) {
  // Created beforehand, so that the listener meets an existing directory and cannot choose the
  // mode itself.
  std::filesystem::create_directories(dir_);
  // 0750 opens the directory to the group, 0705 to others and 0777 to both; either opening alone
  // is enough for a refusal.
  for (const mode_t mode : {0750, 0705, 0777}) {
    // chmod sets the mode exactly, while a mode given at creation would be cut down by the umask.
    ASSERT_EQ(chmod(dir_.c_str(), mode), 0);
    TcpListener l(options_, Recorder(rec_));
    EXPECT_THROW(l.Start(), std::runtime_error) << std::oct << mode;
    EXPECT_FALSE(std::filesystem::exists(l.TokenPath()));
  }
}

TEST_F(Loopback, ExchangesCarryCodeListAndResultBothWays) {
  TcpListener l(options_, Recorder(rec_));
  l.Start();
  const int fd = Authenticated(l);
  ASSERT_GE(fd, 0);
  const Reply a = Exchange(fd, kIoctlRequest, List(3));
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.list.entryCount, 3);
  EXPECT_EQ(a.list.entry[0].status, 101);
  EXPECT_EQ(a.list.entry[2].status, 301);
  // The fourth entry is beyond entryCount, so the handler left it alone and its zero came back
  // unchanged.
  EXPECT_EQ(a.list.entry[3].status, 0);
  const Reply refused = Exchange(fd, kIoctlSetup, List(99));
  ASSERT_TRUE(refused.ok);
  // The handler's 2 travels back as a result and does not end the connection, which carries the
  // next exchange as well.
  EXPECT_EQ(refused.result, 2);
  const Reply b = Exchange(fd, 0x12345678, List(1));
  ASSERT_TRUE(b.ok) << "the listener forwards every code; refusing is the board's business";
  close(fd);
  {
    std::lock_guard lock(rec_.mutex);
    EXPECT_EQ(rec_.codes, (std::vector<std::uint32_t>{kIoctlRequest, kIoctlSetup, 0x12345678}));
  }
  const LoopbackCounts c = l.Counts();
  EXPECT_EQ(c.connections, 1u);
  EXPECT_EQ(c.exchanges.at(kIoctlRequest), 1u);
  EXPECT_EQ(c.exchanges.at(kIoctlSetup), 1u);
  // The codes are listed in ascending order, not in order of arrival: kIoctlSetup was sent second
  // but is 0x222000 and comes first.
  EXPECT_EQ(Describe(c),
            "1 connections, 0 refused, 0 malformed; exchanges 0x222000: 1, 0x222004: 1, "
            "0x12345678: 1");
}

TEST_F(Loopback, ABadPeerLosesItsOwnConnectionOnly) {
  TcpListener l(options_, Recorder(rec_));
  l.Start();
  // Opened before the bad peers and kept to the end; an exchange on it after each case shows that
  // it was not disturbed.
  const int good = Authenticated(l);
  ASSERT_GE(good, 0);
  std::string wrongToken = TokenOf(l);
  // Swaps one character for another hex digit, so the token keeps its length and form and is wrong
  // in a single place.
  wrongToken[10] = wrongToken[10] == 'a' ? 'b' : 'a';
  const DriverRequest one = List(1);
  // The extra byte backs up the longer length, so the listener has to refuse the length itself and
  // cannot merely be waiting for missing data.
  std::string oversized = Frame(KVBUS_TCP_FRAME_LENGTH + 1, kIoctlRequest, one) + "x";
  PutLe32(reinterpret_cast<std::uint8_t*>(oversized.data()), KVBUS_TCP_FRAME_LENGTH + 1);
  struct Case {
    const char* what;
    std::string bytes;
    bool authenticate;
  } cases[] = {
      {"wrong token", Hello(wrongToken), false},
      {"wrong magic", "XXXX" + TokenOf(l), false},
      {"frame before any hello", Frame(KVBUS_TCP_FRAME_LENGTH, kIoctlRequest, one), false},
      {"short frame length", Frame(5, kIoctlRequest, one), true},
      {"long frame length", oversized, true},
      {"zero frame length", Frame(0, kIoctlRequest, one), true},
  };
  for (const Case& c : cases) {
    // Cases with a bad hello start on a raw connection and count as refused. A bad frame length
    // can only be tried after the hello, and counts as malformed. Three cases of each kind give
    // the totals below.
    const int fd = c.authenticate ? Authenticated(l) : Connect(l.Port());
    ASSERT_GE(fd, 0) << c.what;
    // The result is not checked, because the listener may close before it has taken all the bytes.
    SendAll(fd, c.bytes);
    EXPECT_EQ(ReadToEnd(fd), "") << c.what << ": closed without a reply";
    close(fd);
    const Reply r = Exchange(good, kIoctlRequest, one);
    EXPECT_TRUE(r.ok && r.result == 0 && r.list.entry[0].status == 101)
        << c.what << ": the other connection goes on";
  }
  close(good);
  const LoopbackCounts counts = l.Counts();
  EXPECT_EQ(counts.refused, 3u);
  EXPECT_EQ(counts.malformed, 3u);
  // Each of the six cases was followed by one good exchange, so six are counted and the bad frames
  // add nothing.
  EXPECT_EQ(counts.exchanges.at(kIoctlRequest), std::size(cases));
  std::lock_guard lock(rec_.mutex);
  EXPECT_EQ(rec_.codes.size(), std::size(cases)) << "no bad frame reached the board";
}

TEST_F(Loopback, StopEndsIdleAndHalfGreetedPeers) {
  TcpListener l(options_, Recorder(rec_));
  l.Start();
  const int idle = Authenticated(l);
  ASSERT_GE(idle, 0);
  // This peer gets as far as the magic and 4 of the 64 token characters, so the listener is still
  // waiting for the rest when Stop comes.
  const int greeting = Connect(l.Port());
  ASSERT_GE(greeting, 0);
  SendAll(greeting, std::string(KVBUS_TCP_HELLO_MAGIC) + "0123");  // half a hello
  const int port = l.Port();
  // One peer is past the hello and silent, the other in the middle of it; Stop has to end both
  // without waiting for either to send more.
  l.Stop();
  EXPECT_EQ(ReadToEnd(idle), "");
  EXPECT_EQ(ReadToEnd(greeting), "");
  close(idle);
  close(greeting);
  EXPECT_EQ(Connect(port), -1) << "nothing listens after Stop";
}

TEST_F(Loopback, OnePeerTooManyIsRefusedOthersServed) {
  options_.maxConnections = 2;
  TcpListener l(options_, Recorder(rec_));
  l.Start();
  const int a = Authenticated(l);
  const int b = Authenticated(l);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // Both places belong to peers past the hello, and neither is turned out for a newcomer, as the
  // exchange on a shows.
  EXPECT_EQ(Authenticated(l), -1) << "a third peer with the token is refused";
  EXPECT_TRUE(Exchange(a, kIoctlRequest, List(1)).ok);
  close(b);
  // b's thread ends on its own; a new peer then gets its place.
  int d = -1;
  // The listener notices b's close in its own time, so this tries up to 200 times, 20 ms apart,
  // about 4 s of pauses.
  for (int i = 0; i < 200 && d < 0; ++i) {
    d = Authenticated(l);
    if (d < 0) usleep(20000);
  }
  ASSERT_GE(d, 0);
  EXPECT_TRUE(Exchange(d, kIoctlRequest, List(1)).ok);
  close(a);
  close(d);
}

// Waits, as long as it takes, until the listener has refused `n` peers in all.
void AwaitRefused(const TcpListener& l, std::uint64_t n) {
  while (l.Counts().refused < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A peer that sends its hello a byte at a time is closed once the hello
// timeout has passed since it was accepted, however steadily it sends: the
// rest of the right hello, sent after that, gets no ACCEPT.
TEST_F(Loopback, TheHelloDeadlineCountsFromAccept) {
  options_.helloTimeoutMs = 300;
  TcpListener l(options_, Recorder(rec_));
  l.Start();
  const std::string hello = Hello(TokenOf(l));
  const int fd = Connect(l.Port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, hello.substr(0, 1)));
  // Peers are accepted in order: once a later one has been refused, fd has
  // been accepted, and its deadline lies at most the timeout from now.
  const int later = Connect(l.Port());
  ASSERT_GE(later, 0);
  SendAll(later, std::string(KVBUS_TCP_HELLO_BYTES, 'x'));
  AwaitRefused(l, 1);
  close(later);
  const auto synced = std::chrono::steady_clock::now();
  std::size_t sent = 1;
  while (std::chrono::steady_clock::now() - synced <= std::chrono::milliseconds(options_.helloTimeoutMs)) {
    if (sent + 1 < hello.size()) send(fd, hello.data() + sent++, 1, MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  send(fd, hello.data() + sent, hello.size() - sent, MSG_NOSIGNAL);  // whole now, too late
  EXPECT_EQ(ReadToEnd(fd), "") << "a hello completed after its deadline was accepted";
  close(fd);
  AwaitRefused(l, 2);
  EXPECT_EQ(l.Counts().connections, 0u);
}

// Peers that connect and say nothing cannot keep a peer with the token out:
// when as many are greeting as may be served, the longest greeting goes, and
// only a peer still greeting: never one evicted before (that makes no room),
// never one past its hello.
TEST_F(Loopback, SilentPeersDoNotLockOutAPeerWithTheToken) {
  options_.maxConnections = 2;
  options_.helloTimeoutMs = 600'000;  // no silent peer leaves by its deadline here
  TcpListener l(options_, Recorder(rec_));
  l.Start();
  const int first = Authenticated(l);
  ASSERT_GE(first, 0);
  std::vector<int> silent;
  for (int i = 0; i < 12; ++i) {
    silent.push_back(Connect(l.Port()));
    ASSERT_GE(silent.back(), 0);
  }
  const int good = Authenticated(l);
  ASSERT_GE(good, 0) << "the peer with the token was shut out";
  EXPECT_TRUE(Exchange(good, kIoctlRequest, List(1)).ok);
  EXPECT_TRUE(Exchange(first, kIoctlRequest, List(1)).ok) << "a peer past its hello was evicted";
  // Each newcomer evicted exactly the one greeting longest: all but the
  // newest silent peer are closed (good's accept evicted the one before it).
  for (std::size_t i = 0; i < silent.size(); ++i) {
    const bool evicted = i + 1 < silent.size();
    pollfd p{silent[i], POLLIN, 0};  // an evicted one is closed already; the 10 s only bound a fault
    const bool closed = poll(&p, 1, evicted ? 10000 : 0) == 1 && ReadToEnd(silent[i]).empty();
    EXPECT_EQ(closed, evicted) << "silent peer " << i;
  }
  close(good);
  close(first);
  for (const int fd : silent) close(fd);
}

// A storm of peers that connect and close at once, beside a peer with the
// token: each costs no more than its accept, the connections held stay
// within what the limit allows (greeting, served, leaving), and the peer with
// the token is served throughout.
TEST_F(Loopback, AConnectAndCloseStormHoldsNoPlace) {
  options_.maxConnections = 4;
  TcpListener l(options_, Recorder(rec_));
  l.Start();
  const int good = Authenticated(l);
  ASSERT_GE(good, 0);
  std::vector<std::thread> storm;
  for (int t = 0; t < 2; ++t)
    storm.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) close(Connect(l.Port()));
    });
  for (std::thread& t : storm) t.join();
  EXPECT_TRUE(Exchange(good, kIoctlRequest, List(1)).ok);
  std::vector<int> more;
  for (int i = 1; i < options_.maxConnections; ++i) {
    more.push_back(Authenticated(l));
    EXPECT_GE(more.back(), 0) << "peer " << i << " with the token refused after the storm";
  }
  AwaitRefused(l, 2000);
  close(good);
  for (const int fd : more) close(fd);
  l.Stop();
  EXPECT_EQ(l.Counts().refused, 2000u);
  EXPECT_LE(l.PeakConnections(), 3u * static_cast<std::size_t>(options_.maxConnections));
}

// The program itself: stdout and stderr to files, the rest of argv after
// the directories.
pid_t StartProgram(const std::filesystem::path& dir, std::vector<std::string> args) {
  std::filesystem::create_directories(dir);
  std::vector<std::string> all = {KVBUS_SIM_PROGRAM, "--device-dir", (dir / "dev").native(),
                                  "--state-dir", (dir / "state").native()};
  all.insert(all.end(), args.begin(), args.end());
  const pid_t pid = fork();
  // The child leaves through _exit when something fails, so it does not run the test program's
  // exit handlers or flush its copied output buffers. 126 means the redirection failed and 127
  // that execv did.
  if (pid == 0) {
    if (!freopen((dir / "out").c_str(), "w", stdout) || !freopen((dir / "err").c_str(), "w", stderr))
      _exit(126);
    std::vector<char*> argv;
    // The pointers refer to the strings in all, which stay in place until execv replaces the
    // process; execv needs the null at the end.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Waits for the child and reaps it. A failed wait or a death by signal gives -1, which cannot be
// mistaken for an exit code.
int ExitCode(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(Loopback, TheProgramRefusesAnyAddressButLoopbackAndLeavesNothing) {
  const std::filesystem::path run = dir_.parent_path() / "run";
  for (const char* address : {"0.0.0.0", "10.1.2.3", "::"}) {
    const pid_t pid = StartProgram(run, {"--tcp-port", "0", "--tcp-address", address});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(ExitCode(pid), 2) << address << ": a usage error";
    // freopen with "w" empties the files for each run, so the message found here comes from this
    // address and not from an earlier one.
    EXPECT_NE(ReadFile(run / "err").find("127.0.0.1 only"), std::string::npos) << ReadFile(run / "err");
    // The refusal covers the whole program: the entries that have nothing to do with TCP must not
    // be left behind either.
    for (const char* name : {"kvbus1dv", "kvbus1dv.ctl", "kvbus1dv.tcp"})
      EXPECT_FALSE(std::filesystem::exists(run / "dev" / name)) << address << ": " << name;
  }
}

TEST_F(Loopback, TheProgramServesTcpBesideItsSocketsAndReportsWhatItSaw) {
  const std::filesystem::path run = dir_.parent_path() / "run";
  // Port 0 leaves the choice to the system, so the test has to learn the real port from the token
  // file.
  const pid_t pid = StartProgram(run, {"--tcp-port", "0"});
  ASSERT_GT(pid, 0);
  const std::filesystem::path portFile = run / "dev" / "kvbus1dv.tcp";
  // Gives the program up to 500 waits of 10 ms, about 5 s, to come up; if the file never appears,
  // the check for empty text fails the test.
  for (int i = 0; i < 500 && !std::filesystem::exists(portFile); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string text = ReadFile(portFile);
  ASSERT_FALSE(text.empty());
  // stoi stops at the space, so it takes the port and ignores the token.
  const int port = std::stoi(text);
  const int fd = Connect(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, Hello(text.substr(text.find(' ') + 1, KVBUS_TCP_TOKEN_CHARS))));
  ASSERT_EQ(ReadExactly(fd, KVBUS_TCP_MAGIC_BYTES), KVBUS_TCP_ACCEPT_MAGIC);

  // The board's own inputs, set over the control socket, read over TCP.
  ASSERT_TRUE(ControlRequest(run / "dev" / "kvbus1dv.ctl", "input 0 3 171").ok);
  DriverRequest read{};
  read.entryCount = 1;
  read.entry[0].op = kOpIoRead;
  read.entry[0].length = kFrameBytes;
  read.entry[0].address = kCommandArea(0);
  const Reply r = Exchange(fd, kIoctlRequest, read);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.result, 0);
  // The 3 in the control command shows up at index 2, one below the number given.
  EXPECT_EQ(r.list.entry[0].data[2], 171);
  // The list is the same as before, so the control code is the only reason left for a refusal.
  const Reply refused = Exchange(fd, 0x222008, read);
  ASSERT_TRUE(refused.ok);
  EXPECT_NE(refused.result, 0) << "the board refuses a foreign control code";
  close(fd);

  // SIGTERM has to lead to an orderly end. ExitCode waits until the program is gone, so the checks
  // after it see the final state of its files.
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(ExitCode(pid), 0);
  EXPECT_FALSE(std::filesystem::exists(portFile));
  // The summary also counts the exchange that the board refused, under 0x222008.
  EXPECT_NE(ReadFile(run / "out").find("TCP: 1 connections, 0 refused, 0 malformed; exchanges "
                                        "0x222004: 1, 0x222008: 1"),
            std::string::npos)
      << ReadFile(run / "out");
}

}  // namespace
}  // namespace kvbus::test
