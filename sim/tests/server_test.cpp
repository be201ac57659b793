// The simulator over its real sockets: in-process on a thread, and the built
// program itself.
#include "serve/control_client.h"
#include "serve/posix_util.h"
#include "serve/server.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "serving.h"
#include "sim_test_util.h"

namespace kvbus::test {

using namespace wire;

namespace {

// Returns a path that does not exist yet inside a fresh directory that does. Callers clean up by
// removing parent_path(), which takes both.
std::filesystem::path TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kvbus-sim-test-XXXXXX").native();
  // mkdtemp writes the chosen name over the X's in place, hence the mutable string.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  // A directory below the temporary one, so that the server has to create it.
  return std::filesystem::path(pattern) / "dev";
}

BoardOptions Options(const std::filesystem::path& stateDir, int boardType = 1) {
  BoardOptions o;
  o.boardType = boardType;
  o.stateDir = stateDir;
  return o;
}

// Returns a descriptor that the caller closes, or -1 if nobody accepts connections at the path.
// SOCK_SEQPACKET keeps message boundaries, so one send arrives as one message and the tests can
// send messages of a wrong size.
int Connect(const std::filesystem::path& path) {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // Copies at most one byte less than the field holds; the zeroed struct supplies the terminator.
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends `bytes` and returns the reply's result and list.
std::pair<std::int32_t, DriverRequest> Exchange(int fd, const std::vector<std::uint8_t>& bytes) {
  EXPECT_EQ(send(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  // The 16 spare bytes let a reply that is too long show up in n instead of being cut to the
  // expected length.
  std::vector<std::uint8_t> reply(kExchangeBytes + 16);
  const ssize_t n = recv(fd, reply.data(), reply.size(), 0);
  EXPECT_EQ(n, static_cast<ssize_t>(kExchangeBytes));
  DriverRequest list{};
  // The first four bytes carry the result, the list follows them.
  std::memcpy(&list, reply.data() + 4, sizeof list);
  return {GetLe32(reply.data()), list};
}

// Lays out a request as Exchange reads a reply: a little-endian 32-bit word, here the code, then
// the list from byte 4.
std::vector<std::uint8_t> Message(std::uint32_t code, const DriverRequest& list) {
  std::vector<std::uint8_t> m(kExchangeBytes);
  PutLe32(m.data(), static_cast<std::int32_t>(code));
  std::memcpy(m.data() + 4, &list, sizeof list);
  return m;
}

// Runs a board and its server in-process for each test, with the state directory one level above
// the device directory. Tests talk to it only through the sockets, as separate clients would.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = TempDir();
    board_ = std::make_unique<Board>(clock_, Options(dir_.parent_path()));
    // ServingThread opens the server before it starts its thread, so the sockets exist once SetUp
    // returns.
    serving_ = std::make_unique<ServingThread>(*board_, ServerOptions{.deviceDir = dir_});
  }
  void TearDown() override {
    // Stops the server and joins its thread; only after that can the socket files be expected to
    // be gone.
    serving_.reset();
    EXPECT_FALSE(std::filesystem::exists(dir_ / "kvbus1dv"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "kvbus1dv.ctl"));
    std::filesystem::remove_all(dir_.parent_path());
  }

  std::filesystem::path dir_;
  SteadyClock clock_;
  // The order matters on destruction, which runs backwards: the serving thread ends before the
  // board it uses, and the board before its clock.
  std::unique_ptr<Board> board_;
  std::unique_ptr<ServingThread> serving_;
};

TEST_F(ServerTest, ExchangesAListAndAnswersControlCommands) {
  // TempDir left this directory uncreated, so its mode is the server's doing: owner only, 0700.
  EXPECT_EQ(std::filesystem::status(dir_).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  const int fd = Connect(dir_ / "kvbus1dv");
  ASSERT_GE(fd, 0);

  DriverRequest list{};
  list.entryCount = 2;
  // Both entries address the same place in one list, so the read returns 0x0C only if the entries
  // run in order.
  list.entry[0] = OneEntry(kOpWrite, 3072, 1, {0x0C}).entry[0];
  list.entry[1] = OneEntry(kOpRead, 3072, 1).entry[0];
  auto [result, back] = Exchange(fd, Message(kIoctlSetup, list));
  EXPECT_EQ(result, kExecuted);
  EXPECT_EQ(back.entry[0].status, kStatusDone);
  EXPECT_EQ(back.entry[1].data[0], 0x0C);

  // Wrong sizes and a bad list are refused without harm; the client stays served.
  for (const std::size_t size : {std::size_t{0}, std::size_t{10}, kExchangeBytes - 1, kExchangeBytes + 1})
    EXPECT_EQ(Exchange(fd, std::vector<std::uint8_t>(size, 0xFF)).first, kRefusedMalformed) << size;
  // The message has the right size this time, so it is the entry count that gets it refused.
  list.entryCount = 22;
  EXPECT_EQ(Exchange(fd, Message(kIoctlRequest, list)).first, kRefusedEntryCount);
  const int second = Connect(dir_ / "kvbus1dv");  // several clients at once
  ASSERT_GE(second, 0);
  list.entryCount = 1;
  list.entry[0] = OneEntry(kOpRead, 3072, 1).entry[0];
  // The second client sees the 0x0C written by the first: the data belongs to the board, not to a
  // connection.
  EXPECT_EQ(Exchange(second, Message(kIoctlRequest, list)).second.entry[0].data[0], 0x0C);
  close(second);

  const ControlReply r = ControlRequest(dir_ / "kvbus1dv.ctl", "status");
  ASSERT_TRUE(r.ok) << r.text;
  const nlohmann::json doc = nlohmann::json::parse(r.text);
  EXPECT_EQ(doc["cycle_us"], 500);
  EXPECT_EQ(doc["stations"].size(), 5u);
  EXPECT_EQ(doc["stations"][0]["kind"], "servo");

  const ControlReply bad = ControlRequest(dir_ / "kvbus1dv.ctl", "mute 9 on");
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.text.find("station 9"), std::string::npos) << bad.text;
  close(fd);
}

// Short connections opened and closed in a storm do not hold the places of
// live clients: with all places but one taken, every new client is served.
TEST_F(ServerTest, ClosedClientsFreeTheirPlacesAtOnce) {
  const DriverRequest read = OneEntry(kOpRead, 3072, 1);
  // A connect can succeed before the server has taken the client on, so only a complete request
  // and reply counts as served. MSG_NOSIGNAL turns a send to a closed connection into a false
  // result instead of a SIGPIPE that would end the test program.
  const auto served = [&](int fd) {
    const std::vector<std::uint8_t> m = Message(kIoctlRequest, read);
    std::vector<std::uint8_t> reply(kExchangeBytes);
    return fd >= 0 && send(fd, m.data(), m.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(m.size()) &&
           recv(fd, reply.data(), reply.size(), 0) == static_cast<ssize_t>(kExchangeBytes);
  };
  std::vector<int> held;
  // Stops one short of the limit: with a limit of 8, seven clients would be held and one place
  // left.
  for (std::size_t i = 0; i + 1 < kMaxClients; ++i) {
    held.push_back(Connect(dir_ / "kvbus1dv"));
    ASSERT_TRUE(served(held.back())) << "client " << i;
  }
  for (int round = 0; round < 50; ++round) {
    // These four connect and leave without sending a byte; the client after them needs the single
    // free place.
    for (int i = 0; i < 4; ++i) close(Connect(dir_ / "kvbus1dv"));
    const int fd = Connect(dir_ / "kvbus1dv");
    EXPECT_TRUE(served(fd)) << "round " << round;
    close(fd);
  }
  const int extra = Connect(dir_ / "kvbus1dv");
  ASSERT_TRUE(served(extra));
  // The connect itself may still succeed here; what has to fail is the exchange.
  const int over = Connect(dir_ / "kvbus1dv");
  EXPECT_FALSE(served(over)) << "one client over the limit is refused";
  close(over);
  close(extra);
  for (const int fd : held) close(fd);
}

// A storm of connect-and-close costs the server neither threads nor places,
// whenever it gets to the connections: ones closed before it accepts them
// take no thread at all; the table never holds more than the limit, so
// descriptors and threads stay bounded; a table of closed clients makes room
// for the next; and after the storm every place is there again. (A server
// of its own, beside the fixture's: it must not accept before the burst.)
TEST_F(ServerTest, ClosedConnectionsCostNoThreadAndHoldNoPlace) {
  const std::filesystem::path dir = TempDir();
  SteadyClock clock;
  Board board(clock, Options(dir.parent_path()));
  Server server(board, ServerOptions{.deviceDir = dir});
  server.Open();
  const std::filesystem::path device = dir / "kvbus1dv";
  const DriverRequest read = OneEntry(kOpRead, 3072, 1);
  const auto served = [&](int fd) {
    const std::vector<std::uint8_t> m = Message(kIoctlRequest, read);
    std::vector<std::uint8_t> reply(kExchangeBytes);
    return fd >= 0 && send(fd, m.data(), m.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(m.size()) &&
           recv(fd, reply.data(), reply.size(), 0) == static_cast<ssize_t>(kExchangeBytes);
  };

  // Queued and closed before the server accepts anything: the backlog takes
  // them without blocking, and none becomes a client with a thread.
  // Connected without waiting, as nothing accepts yet; -1 when the backlog is full.
  const auto queue = [&] {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const sockaddr_un a = UnixAddress(device);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 &&
        fcntl(fd, F_SETFL, 0) == 0)
      return fd;
    close(fd);
    return -1;
  };
  constexpr int kQueued = 200;
  int queued = 0;
  for (int i = 0; i < kQueued; ++i) {
    const int fd = queue();
    queued += fd >= 0;
    close(fd);
  }
  EXPECT_EQ(queued, kQueued) << "the listen backlog holds a burst of short connections";
  const int first = queue();
  std::thread run([&] { server.Run(); });
  EXPECT_TRUE(served(first));
  EXPECT_EQ(server.PeakDeviceClients(), 1u) << "a connection closed before accept took a thread";
  close(first);

  // A full table whose clients have all closed: the next one is served.
  std::vector<int> held;
  for (std::size_t i = 0; i < kMaxClients; ++i) {
    held.push_back(Connect(device));
    EXPECT_TRUE(served(held.back())) << "client " << i;
  }
  for (const int fd : held) close(fd);
  held.clear();
  const int next = Connect(device);
  EXPECT_TRUE(served(next)) << "closed clients held the places";
  close(next);

  // A bounded storm from two threads beside the limit's worth of live clients.
  for (std::size_t i = 0; i + 1 < kMaxClients; ++i) {
    held.push_back(Connect(device));
    EXPECT_TRUE(served(held.back())) << "client " << i;
  }
  std::vector<std::thread> storm;
  for (int t = 0; t < 2; ++t)
    storm.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) close(Connect(device));
    });
  for (std::thread& t : storm) t.join();
  EXPECT_LE(server.PeakDeviceClients(), kMaxClients) << "more clients held than the limit allows";
  const int last = Connect(device);
  EXPECT_TRUE(served(last)) << "the last place was lost to the storm";
  const int over = Connect(device);
  EXPECT_FALSE(served(over)) << "one client over the limit is refused";
  close(over);
  close(last);
  for (const int fd : held) close(fd);
  server.Stop();
  run.join();
  std::filesystem::remove_all(dir.parent_path());
}

TEST_F(ServerTest, SecondSimulatorOnTheSameSocketIsRefused) {
  SteadyClock clock;
  Board board(clock, Options(dir_.parent_path()));
  // Has a board and clock of its own and shares just the device directory with the fixture's
  // server, so the clash is over the socket.
  Server other(board, ServerOptions{.deviceDir = dir_});
  try {
    other.Open();
    FAIL() << "a second simulator opened a live socket";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("already serving"), std::string::npos) << e.what();
  }
  // The first one still serves.
  EXPECT_TRUE(ControlRequest(dir_ / "kvbus1dv.ctl", "status").ok);
}

// Both paths of the control client, one command (`ctl`) and a kept session
// (`ctl run`, `watch`), refuse a control socket served by another user
// before sending it anything.
TEST(ControlClientTest, BothPathsRefuseASimulatorOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to serve as another user";
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  const std::filesystem::path dir = TempDir();
  std::filesystem::create_directories(dir);
  ASSERT_EQ(chmod(dir.parent_path().c_str(), 0711), 0);  // nobody passes through to its own folder
  ASSERT_EQ(chown(dir.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  const std::filesystem::path path = dir / "kvbus1dv.ctl";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {  // a stand-in simulator of user nobody that answers "ok" and counts what it got
    if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(126);
    const int l = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    const sockaddr_un a = UnixAddress(path);
    if (bind(l, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || listen(l, 4) != 0) _exit(125);
    [[maybe_unused]] const ssize_t w = write(ready[1], "r", 1);
    for (;;) {
      const int c = accept(l, nullptr, nullptr);
      char buf[64];
      if (recv(c, buf, sizeof buf, 0) > 0) send(c, "ok\nheard", 9, MSG_NOSIGNAL);
      close(c);
    }
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  const ControlReply one = ControlRequest(path, "status");
  EXPECT_FALSE(one.ok) << one.text;
  EXPECT_NE(one.text.find("another user"), std::string::npos) << one.text;
  ControlSession session(path.native());
  EXPECT_FALSE(session.Connected());
  EXPECT_NE(session.ConnectError().find("another user"), std::string::npos) << session.ConnectError();
  const ControlReply kept = session.Request("status");
  EXPECT_FALSE(kept.ok) << kept.text;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(dir.parent_path());
}

TEST(ServerStaleTest, StaleSocketFileIsReplaced) {
  const std::filesystem::path dir = TempDir();
  // bind does not create directories, and TempDir returns a path that is still missing.
  EnsurePrivateDir(dir);
  {  // a socket file nobody listens on, as a crashed simulator leaves it
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, (dir / "kvbus2dv").c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    // Closing a bound Unix socket leaves its file behind, which is the stale state wanted here.
    close(fd);
  }
  SteadyClock clock;
  Board board(clock, Options(dir.parent_path(), 2));
  // The board type is given to the board and to the server alike; with 2 the socket is named
  // kvbus2dv.
  Server server(board, ServerOptions{.boardType = 2, .deviceDir = dir});
  EXPECT_NO_THROW(server.Open());
  // Run is never called: a listening socket completes the connect from its backlog.
  const int fd = Connect(dir / "kvbus2dv");
  EXPECT_GE(fd, 0);
  close(fd);
  std::filesystem::remove_all(dir.parent_path());
}

// The program as operators run it: start, ctl status, SIGTERM, sockets gone.
TEST(ProgramTest, ServesUntilSigtermAndRemovesItsSockets) {
  const std::filesystem::path dir = TempDir();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Named strings keep the c_str() pointers valid until execl has used them.
    const std::string devDir = dir.native(), stateDir = (dir.parent_path() / "state").native();
    // The child leaves through _exit so that it does not run the test program's exit handlers. The
    // codes 126 and 127 tell a failed redirection from a failed exec.
    if (!freopen("/dev/null", "w", stdout)) _exit(126);
    execl(KVBUS_SIM_PROGRAM, KVBUS_SIM_PROGRAM, "--device-dir", devDir.c_str(), "--state-dir",
          stateDir.c_str(), "--station", "1=servo", "--station", "7=io", static_cast<char*>(nullptr));
    _exit(127);
  }
  ControlReply r;
  // Polls until the program answers, with up to 200 pauses of 10 ms, about 2 s plus the time of
  // the requests.
  for (int i = 0; i < 200 && !r.ok; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    r = ControlRequest(dir / "kvbus1dv.ctl", "status");
  }
  ASSERT_TRUE(r.ok) << r.text;
  const nlohmann::json doc = nlohmann::json::parse(r.text);
  ASSERT_EQ(doc["stations"].size(), 2u);
  EXPECT_EQ(doc["stations"][1]["station"], 7);
  EXPECT_EQ(doc["stations"][1]["kind"], "io");

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  // Waits for the process to end before looking for the sockets, since it removes them on its way
  // out.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Death by the signal itself would fail WIFEXITED, so the program has to catch SIGTERM and
  // return 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(std::filesystem::exists(dir / "kvbus1dv"));
  EXPECT_FALSE(std::filesystem::exists(dir / "kvbus1dv.ctl"));
  std::filesystem::remove_all(dir.parent_path());
}

// The command line as a user meets it: answers to --help and --version,
// and a usage error (exit 2, a one-line reason, then the usage) for anything
// it cannot parse, before it touches any socket.
struct Outcome {
  // The program's exit status, or -1 if the shell did not exit normally. A run ended by the
  // timeout shows as 124.
  int exitCode;
  std::string out, err;
};

// The arguments go through a shell, so '' in a case reaches the program as an empty argument.
Outcome RunProgram(const std::string& args) {
  const std::filesystem::path dir = TempDir().parent_path();
  const std::string out = (dir / "out").native(), err = (dir / "err").native();
  // A command line that is wrongly taken starts a simulator: the timeout ends it.
  const std::string command = "timeout 20 " + std::string(KVBUS_SIM_PROGRAM) + " " + args + " >" +
                              out + " 2>" + err + " </dev/null";
  const int status = std::system(command.c_str());
  auto slurp = [](const std::string& path) {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  // Both files are read here, before the directory that holds them is removed.
  Outcome o{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
  std::filesystem::remove_all(dir);
  return o;
}

TEST(Program, AnswersHelpAndVersionAndRefusesABadCommandLineWithItsUsage) {
  const Outcome version = RunProgram("--version");
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, std::string(KVBUS_VERSION) + "\n");
  EXPECT_EQ(version.err, "");

  const Outcome help = RunProgram("--help");
  EXPECT_EQ(help.exitCode, 0);
  // The leading newline requires some text ahead of the usage line.
  EXPECT_NE(help.out.find("\nusage: kvbus-sim "), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--station"), std::string::npos);

  struct Case {
    const char* args;
    const char* reason;  // found in the first line
  } cases[] = {
      {"--bogus", "--bogus"},
      {"--board-type 3", "3"},
      {"--board-type", "board-type"},
      {"--station", "station"},
      {"surplus", "surplus"},
      {"ctl --board-type 9 status", "9"},
      // Empty values (an unset shell variable), junk and paths of the wrong kind.
      {"--record ''", "empty"},
      {"--record /tmp", "directory"},
      {"--trace ''", "empty"},
      {"--trace /tmp", "directory"},
      {"--virtual-clock ''", "empty"},
      {"--virtual-clock 1ms5", "step"},
      {"--virtual-clock 50us", "100us"},
      {"--virtual-clock 1us", "100us"},
      {"--virtual-clock 0ms", "100us"},
      {"--device-dir ''", "empty"},
      {"--device-dir /dev/null", "not a directory"},
      {"--state-dir ''", "empty"},
      {"--state-dir /dev/null", "not a directory"},
      {"--station ''", "station"},
      {"--trace-stations ''", "trace-stations"},
      {"--record-every ''", "record-every"},
      {"--tcp-port ''", "tcp-port"},
      {"--tcp-port 0 --tcp-address ''", "tcp-address"},
      {"--trace=", "empty"},
      {"ctl --device-dir '' status", "empty"},
  };
  for (const Case& c : cases) {
    const Outcome o = RunProgram(c.args);
    EXPECT_EQ(o.exitCode, 2) << c.args;
    EXPECT_EQ(o.out, "") << c.args;
    const std::size_t eol = o.err.find('\n');
    ASSERT_NE(eol, std::string::npos) << c.args << ": " << o.err;
    const std::string first = o.err.substr(0, eol);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(first.rfind("kvbus-sim: ", 0), 0u) << c.args << ": " << first;
    EXPECT_NE(first.find(c.reason), std::string::npos) << c.args << ": " << first;
    // The usage has to begin right after the first newline, which keeps the reason to a single
    // line.
    EXPECT_EQ(o.err.substr(eol + 1).rfind("usage: kvbus-sim ", 0), 0u) << c.args << ": " << o.err;
  }
}

// `ctl run` refuses what is not a readable scenario before it looks for a
// simulator: none runs here, so a script that got further would fail with 1.
TEST(Program, CtlRunRefusesWhatIsNotAScenario) {
  const std::filesystem::path dir = TempDir().parent_path();
  const std::filesystem::path nul = dir / "nul.scenario";
  // The explicit length of 17 carries the string past its embedded zero byte: 11 characters, the
  // zero, "junk" and the newline.
  std::ofstream(nul) << std::string("input 5 1 8\0junk\n", 17);
  struct Case {
    std::string args;
    const char* reason;
  } cases[] = {
      {"run " + dir.native(), "is a directory"},
      {"run " + (dir / "missing").native(), "cannot read"},
      {"run " + nul.native(), "line 1: control byte 0x00"},
      {"run - <" + nul.native(), "line 1: control byte 0x00"},
  };
  for (const Case& c : cases) {
    const std::string err = (dir / "err").native();
    const int status = std::system((std::string(KVBUS_SIM_PROGRAM) + " ctl --device-dir " +
                                    (dir / "dev").native() + " " + c.args + " >/dev/null 2>" + err)
                                       .c_str());
    std::ifstream f(err);
    const std::string text(std::istreambuf_iterator<char>(f), {});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << c.args << ": " << status;
    EXPECT_NE(text.find(c.reason), std::string::npos) << c.args << ": " << text;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kvbus::test
