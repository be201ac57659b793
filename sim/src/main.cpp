// kvbus-sim: serves one simulated board on a Unix socket until SIGINT/SIGTERM;
// `kvbus-sim ctl ...` talks to a running one.
#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

#include <CLI/CLI.hpp>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"
#include "board/recorder.h"
#include "instruments/scenario.h"
#include "instruments/trace.h"
#include "platform/platform.h"
#include "serve/board_front.h"
#include "serve/control_client.h"
#include "serve/tcp_listener.h"
#ifndef _WIN32
#include "serve/server.h"
#endif

namespace {

// Shown at the top of --help and after a command-line error.
constexpr const char* kUsage =
    "usage: kvbus-sim [--board-type 1|2] [--device-dir DIR] [--state-dir DIR]\n"
    "                 [--station N=servo|N=io]... [--trace [FILE|-]] [--trace-format text|json]\n"
    "                 [--trace-stations LIST] [--virtual-clock STEP] [--record FILE]\n"
    "                 [--record-every N] [--tcp-port PORT [--tcp-address 127.0.0.1]]\n"
    "       kvbus-sim ctl [--board-type 1|2] [--device-dir DIR] COMMAND [ARG]...\n"
    "       kvbus-sim --help | --version\n";
// UsageFormatter picks this text for the ctl subcommand, whose --help would otherwise show the
// server's options.
constexpr const char* kCtlUsage =
    "usage: kvbus-sim ctl [--board-type 1|2] [--device-dir DIR] COMMAND [ARG]...\n"
    "       kvbus-sim ctl [--board-type 1|2] [--device-dir DIR] run FILE|-\n"
    "       kvbus-sim ctl [--board-type 1|2] [--device-dir DIR] watch [--every N] [--stations LIST]\n";

// Replaces the usage line that CLI11 would generate by the fixed texts above. Only a subcommand
// has a parent, which is how make_usage tells ctl from the main program.
class UsageFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App* app, std::string) const override {
    return app->get_parent() ? kCtlUsage : kUsage;
  }
};

// --help is for everyday use and fits a screen; kvbus-sim(1) is the reference.
constexpr const char* kFooter = R"(
Without --station: servo axes at stations 1 to 4, an I/O station at 5.
Control commands (kvbus-sim ctl --help): status, input, alarm, clear-alarm,
mute, latch, fail, reset, advance, record start|stop, run FILE (a scenario),
watch (live samples). Reference: kvbus-sim(1); drawing a recording:
kvbus-plot(1); a live scope: kvbus-scope(1).
)";

constexpr const char* kCtlFooter = R"(
Commands:
  status                 the status document (JSON)
  input ST BYTE VALUE    ST 0 (the board) or an I/O station, BYTE 1..16, VALUE 0..255
  alarm ST CODE          raise alarm CODE (1..255) on servo axis ST
  clear-alarm ST         the alarm of servo axis ST goes, as if its cause went away
  mute ST on|off         station ST stops / resumes answering and taking frames
  latch ST               fire the latch signal of servo axis ST
  fail N                 refuse the next N exchanges
  reset                  every station back to power-on; clients stay
  advance DURATION       move the virtual clock on (only with --virtual-clock)
  record start FILE [N]  record to FILE (every N-th cycle, default --record-every)
  record stop            end the recording; prints the number of rows
  run FILE|-             run a scenario (- = standard input) over one connection
  watch [--every N] [--stations LIST]
                         print live samples, rows as a recording has them (every
                         N-th cycle, stations like 1,2 or 1-4), until interrupted
Numbers are decimal or 0x-hex; durations a number with us, ms, s or min.

A scenario has one command per line (blank lines and # comments allowed),
plus  wait ST FIELD OP VALUE [TIMEOUT], expect ST FIELD OP VALUE and
sleep DURATION. It is checked whole before anything runs and stops at the
first failing line. Exit status: 0 done or passed, 1 failed, 2 a bad command
line or script. Details: kvbus-sim(1).
)";

// Option values are checked as the command line is read, so that an empty
// value (an unset shell variable) or a path of the wrong kind is a usage error
// with its reason, not a silent default.
std::string DirectoryProblem(const std::string& v) {
  std::error_code ec;
  if (v.empty()) return "an empty value";
  // A path that does not exist yet passes, since Serve creates the state directory itself. The
  // error_code overloads keep a failed lookup from throwing out of the validator.
  if (std::filesystem::exists(v, ec) && !std::filesystem::is_directory(v, ec))
    return v + " exists and is not a directory";
  return {};
}
// A CLI11 validator accepts a value by returning an empty string; other text becomes the reason in
// the usage error. All the validators here follow that rule.
const CLI::Validator kDirectory(DirectoryProblem, "DIR", "DIR");

// A file to write: not empty, not a directory ("-" is standard output where allowed).
std::string FileProblem(const std::string& v) {
  std::error_code ec;
  if (v.empty()) return "an empty value";
  // A missing file is fine because it is to be created; "-" passes too as long as no directory has
  // that name.
  if (std::filesystem::is_directory(v, ec)) return v + " is a directory";
  return {};
}
const CLI::Validator kFile(FileProblem, "FILE", "FILE");

// The library's waits poll a station up to 300 times, one step each; they must
// span the slowest answer, a non-volatile parameter write (20 ms) and two
// cycles of 2 ms around it: 300 x 100 us = 30 ms.
constexpr std::uint64_t kMinVirtualStepNs = 100000;
const CLI::Validator kVirtualStep(
    [](const std::string& v) -> std::string {
      std::uint64_t ns = 0;
      if (!kvbus::ParseDuration(v, ns))
        return "\"" + v + "\" is not a step like 1ms or 250us";
      if (ns < kMinVirtualStepNs)
        return v + " is shorter than 100us, too short for the library's waits to see a station answer";
      return {};
    },
    "STEP", "STEP");

#ifndef _WIN32
kvbus::Server* g_server = nullptr;

void OnStop() {
  if (g_server) g_server->Stop();
}
#else
// Set by the console's stop (another thread on Windows).
std::mutex g_stopMutex;
std::condition_variable g_stopped;
bool g_stop = false;

void OnStop() {
  {
    std::lock_guard lock(g_stopMutex);
    g_stop = true;
  }
  g_stopped.notify_all();
}

// The longest control command, as the control socket takes it.
constexpr std::size_t kMaxCommandBytes = 4096;
#endif

// "N=servo" or "N=io" with N 1..15.
bool ParseStation(const std::string& text, std::size_t& station, std::string& kind) {
  const auto eq = text.find('=');
  // strtol would also take leading blanks and a sign, so the first character must be a digit. An
  // empty text has no '=' and returns before text[0] is looked at.
  if (eq == std::string::npos || text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  const long n = std::strtol(text.c_str(), &end, 10);
  kind = text.substr(eq + 1);
  station = static_cast<std::size_t>(n);
  // end must stand exactly on the '=': for "3x=io" it stops at the x and the text is refused. A
  // number too large for long comes back as LONG_MAX and fails the range test. station and kind
  // are written even when the result is false, so callers must look at the result first.
  return end == text.c_str() + eq && n >= 1 && n <= 15 && (kind == "servo" || kind == "io");
}

struct TcpFlags {
  // 0 is a real request, for any free port, so "off" needs a negative value.
  int port = -1;  // off
  std::string address = KVBUS_TCP_ADDRESS;
};

// The command-line options write straight into these members, so the values given here are what
// Serve sees when an option is absent.
struct ServeFlags {
  std::string virtualClock;
  std::string record;
  std::uint64_t recordEvery = 1;
  std::string trace;  // "" off, "-" standard output
  std::string traceFormat = "text";
  std::vector<int> traceStations;
  TcpFlags tcp;
};

int Serve(int boardType, const std::string& deviceDir, const std::string& stateDir,
          const std::vector<std::string>& stationArgs, const ServeFlags& flags) {
  const TcpFlags& tcp = flags.tcp;
  kvbus::BoardOptions options;
  options.boardType = boardType;
  if (!stationArgs.empty()) {
    options.kinds.fill("");
    for (const std::string& arg : stationArgs) {
      std::size_t n = 0;
      std::string kind;
      if (!ParseStation(arg, n, kind)) {
        std::cerr << "kvbus-sim: --station " << arg << ": expected N=servo or N=io, N 1..15\n";
        return 2;
      }
      options.kinds[n] = kind;
    }
  }
  options.stateDir = kvbus::ResolveStateDir(stateDir);
  std::filesystem::create_directories(options.stateDir);

  std::unique_ptr<kvbus::Clock> clock;
  if (flags.virtualClock.empty()) {
    clock = std::make_unique<kvbus::SteadyClock>();
  } else {
    std::uint64_t step = 0;
    kvbus::ParseDuration(flags.virtualClock, step);  // checked with the command line
    clock = std::make_unique<kvbus::VirtualClock>(step);
  }
  std::unique_ptr<kvbus::Tracer> tracer;
  if (!flags.trace.empty()) {
    std::uint32_t stations = 0;
    for (int s : flags.traceStations) stations |= 1u << s;
    tracer = std::make_unique<kvbus::Tracer>(flags.trace, flags.traceFormat == "json", stations);
  }
  kvbus::Board board(*clock, options);
#ifdef _WIN32
  // No Unix sockets here: the loopback port serves the driver exchanges and
  // the control commands, each connection after the token.
  kvbus::BoardFront front(board, tracer.get(), kvbus::ControlOptions{.recordEvery = flags.recordEvery});
  kvbus::LoopbackOptions loopback;
  loopback.address = tcp.address;
  loopback.port = tcp.port < 0 ? 0 : tcp.port;
  loopback.boardType = boardType;
  loopback.deviceDir = kvbus::ResolveDeviceDir(deviceDir);
  kvbus::TcpListener listener(
      loopback,
      [&](std::uint32_t code, kvbus::wire::DriverRequest& list) {
        return front.Execute(code, list, kvbus::kLoopbackClient);
      },
      [&](const std::string& line) {
        const kvbus::ControlReply r =
            line.size() > kMaxCommandBytes
                ? kvbus::ControlReply{false, "command longer than " + std::to_string(kMaxCommandBytes) + " bytes"}
                : front.Control(line, kvbus::kLoopbackClient, nullptr);
        return (r.ok ? kvbus::kControlOk : kvbus::kControlError) + r.text;
      });
  listener.Start();
  if (!flags.record.empty()) {
    std::string message;
    if (!board.StartRecording(flags.record, flags.recordEvery, message)) {
      std::cerr << "kvbus-sim: --record: " << message << "\n";
      return 1;
    }
  }
  kvbus::platform::OnStop(OnStop);
  std::cout << "kvbus-sim: serving " << KVBUS_TCP_ADDRESS << ":" << listener.Port() << " (stations:";
  for (int s = 1; s < 16; ++s)
    if (!options.kinds[static_cast<std::size_t>(s)].empty())
      std::cout << " " << s << "=" << options.kinds[static_cast<std::size_t>(s)];
  std::cout << ")";
  if (!flags.virtualClock.empty()) std::cout << ", virtual clock, step " << flags.virtualClock;
  if (!flags.record.empty()) std::cout << ", recording to " << flags.record;
  std::cout << std::endl;
  std::cout << "kvbus-sim: token in " << listener.TokenPath().string() << std::endl;
  {
    std::unique_lock lock(g_stopMutex);
    g_stopped.wait(lock, [] { return g_stop; });
  }
  listener.Stop();
  {
    std::lock_guard lock(front.Mutex());
    std::string message;
    if (board.Status()["recording"].is_object()) board.StopRecording(message);
  }
  std::cout << "kvbus-sim: TCP: " << kvbus::Describe(listener.Counts()) << std::endl;
  return 0;
#else
    kvbus::ServerOptions serverOptions;
  serverOptions.boardType = boardType;
  serverOptions.deviceDir = kvbus::ResolveDeviceDir(deviceDir);
  serverOptions.tracer = tracer.get();
  serverOptions.control.recordEvery = flags.recordEvery;
  kvbus::Server server(board, serverOptions);
  server.Open();
  // After the sockets: a refused start must not have emptied someone's file.
  if (!flags.record.empty()) {
    std::string message;
    if (!board.StartRecording(flags.record, flags.recordEvery, message)) {
      std::cerr << "kvbus-sim: --record: " << message << "\n";
      return 1;
    }
  }

  kvbus::LoopbackOptions loopback;
  loopback.address = tcp.address;
  loopback.port = tcp.port;
  loopback.boardType = boardType;
  loopback.deviceDir = serverOptions.deviceDir;
  // The loopback's requests go through the server: the Board's one lock, the trace.
  kvbus::TcpListener listener(loopback, [&](std::uint32_t code, kvbus::wire::DriverRequest& list) {
    return server.Execute(code, list, kvbus::kLoopbackClient);
  });
  if (tcp.port >= 0) listener.Start();

  g_server = &server;
  kvbus::platform::OnStop(OnStop);

  std::cout << "kvbus-sim: serving " << server.DevicePath().native() << " (stations:";
  for (int s = 1; s < 16; ++s)
    if (!options.kinds[static_cast<std::size_t>(s)].empty())
      std::cout << " " << s << "=" << options.kinds[static_cast<std::size_t>(s)];
  std::cout << ")";
  if (!flags.virtualClock.empty()) std::cout << ", virtual clock, step " << flags.virtualClock;
  if (!flags.record.empty()) std::cout << ", recording to " << flags.record;
  std::cout << std::endl;
  if (tcp.port >= 0)
    std::cout << "kvbus-sim: TCP " << KVBUS_TCP_ADDRESS << ":" << listener.Port() << ", token in "
              << listener.TokenPath().native() << std::endl;
  server.Run();
  g_server = nullptr;
  if (tcp.port >= 0) {
    listener.Stop();
    std::cout << "kvbus-sim: TCP: " << kvbus::Describe(listener.Counts()) << std::endl;
  }
  return 0;
#endif
}

// `ctl run FILE|-`: the script is read and checked whole before anything runs.
int RunScript(const std::vector<std::string>& words, const std::filesystem::path& socket) {
  if (words.size() != 2) {
    std::cerr << "kvbus-sim ctl: usage: run FILE|-\n";
    return 2;
  }
  std::ifstream file;
  if (words[1] != "-") {
    std::error_code ec;
    if (std::filesystem::is_directory(words[1], ec)) {
      std::cerr << "kvbus-sim ctl run: " << words[1] << " is a directory, not a scenario\n";
      return 2;
    }
    file.open(words[1]);
    if (!file) {
      std::cerr << "kvbus-sim ctl run: cannot read " << words[1] << "\n";
      return 2;
    }
  }
  std::istream& in = words[1] == "-" ? std::cin : file;
  std::vector<kvbus::ScenarioStep> steps;
  std::vector<std::string> errors;
  const bool parsed = kvbus::ParseScenario(in, steps, errors);
  if (in.bad()) {
    std::cerr << "kvbus-sim ctl run: cannot read " << words[1] << "\n";
    return 2;
  }
  kvbus::ControlSession session(socket.string());
  if (!session.Connected()) {
    for (const std::string& e : errors) std::cerr << e << "\n";
    std::cerr << "kvbus-sim ctl run: " << session.ConnectError() << "\n";
    return parsed ? 1 : 2;
  }
  const kvbus::ControlTransport send = [&](const std::string& line) { return session.Request(line); };
  return kvbus::RunScenario(steps, send, {&std::cout, &std::cerr, {}}, errors);
}

#ifndef _WIN32
volatile sig_atomic_t g_watchEnded = 0;

// `ctl watch ...`: the header and then the samples to standard output as they
// come, until the simulator stops, the output is closed, or SIGINT / SIGTERM.
// Rows the simulator had to drop are counted in-stream ("#dropped,TOTAL") and
// summed up on standard error at the end.
int RunWatch(const std::string& line, const std::filesystem::path& socket) {
  kvbus::ControlSession session(socket.string());
  if (!session.Connected()) {
    std::cerr << "kvbus-sim ctl: " << session.ConnectError() << "\n";
    return 1;
  }
  const kvbus::ControlReply reply = session.Request(line);
  if (!reply.ok) {
    std::cerr << "kvbus-sim ctl: " << reply.text << "\n";
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = [](int) { g_watchEnded = 1; };
  sigemptyset(&sa.sa_mask);  // no SA_RESTART: the wait for the next message ends
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  const auto print = [](const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR && !g_watchEnded) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  };
  std::string message = reply.text, dropped;
  bool output = print(message);
  while (output && !g_watchEnded && session.Receive(message)) {
    const std::size_t at = message.rfind("#dropped,");
    if (at != std::string::npos && (at == 0 || message[at - 1] == '\n'))
      dropped = message.substr(at + 9, message.find('\n', at) - at - 9);
    output = print(message);
  }
  if (!dropped.empty()) std::cerr << "kvbus-sim ctl watch: " << dropped << " samples dropped by the simulator\n";
  return 0;
}
#else
int RunWatch(const std::string&, const std::filesystem::path&) {
  std::cerr << "kvbus-sim ctl: watch is not served by the Windows simulator\n";
  return 1;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"kvbus-sim: simulated motion-network master board, its driver and its stations"};
  app.footer(kFooter);
  // Set before add_subcommand, because a CLI11 subcommand copies its parent's formatter when it is
  // created.
  app.formatter(std::make_shared<UsageFormatter>());
  app.set_version_flag("--version", KVBUS_VERSION, "print the version and exit");
  int boardType = 1;
  std::string deviceDir, stateDir;
  std::vector<std::string> stations;
  ServeFlags flags;
  app.add_option("--board-type", boardType, "board type: socket kvbus1dv or kvbus2dv")
      ->check(CLI::IsMember({1, 2}));
  app.add_option("--device-dir", deviceDir,
                 "directory of the sockets (else $KVBUS_DEVICE_DIR, $XDG_RUNTIME_DIR, /tmp/kvbus-<uid>)")
      ->check(kDirectory);
  app.add_option("--state-dir", stateDir, "directory of the servo axes' non-volatile parameters")
      ->check(kDirectory);
  app.add_option("--station", stations, "N=servo or N=io (repeatable; replaces the defaults)");
  // expected(0, 1) allows a bare --trace, which leaves flags.trace empty; the count of this option
  // later tells that case from no --trace at all.
  CLI::Option* traceOption =
      app.add_option("--trace", flags.trace,
                     "write every exchange, decoded, to FILE or - (standard output, the "
                     "default when no FILE is given)")
          ->expected(0, 1)
          ->check(kFile);
  app.add_option("--trace-format", flags.traceFormat, "text (default) or json (one object per line)")
      ->check(CLI::IsMember({"text", "json"}));
  app.add_option("--trace-stations", flags.traceStations,
                 "trace only entries of these stations, e.g. 1,2")
      ->delimiter(',')
      ->check(CLI::Range(1, 15));
  app.add_option("--virtual-clock", flags.virtualClock,
                 "simulated time moves by STEP (e.g. 1ms, at least 100us) per driver exchange and "
                 "by ctl advance")
      ->check(kVirtualStep);
  app.add_option("--record", flags.record, "record the stations to a CSV FILE")->check(kFile);
  app.add_option("--record-every", flags.recordEvery,
                 "record every N-th cycle (default 1) plus every change of command or alarm")
      ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1000000000}));
  app.add_option("--tcp-port", flags.tcp.port,
                 "also serve on this loopback TCP port (0: any free one)")
      ->check(CLI::Range(0, 65535));
  // needs makes the address without a port a usage error instead of a setting without effect.
  app.add_option("--tcp-address", flags.tcp.address, "address of the TCP port: 127.0.0.1 only")
      ->needs("--tcp-port")
      ->check(CLI::Validator(
          [](const std::string& v) {
            return v == KVBUS_TCP_ADDRESS
                       ? std::string()
                       : v + " refused: the loopback listener serves " KVBUS_TCP_ADDRESS " only";
          },
          "127.0.0.1", "LOOPBACK"));

  CLI::App* ctl = app.add_subcommand("ctl", "send one command to a running simulator");
  // ctl has variables of its own, so options after the word ctl do not touch those of the serving
  // mode, and the ctl branch reads only these.
  int ctlBoardType = 1;
  std::string ctlDeviceDir;
  ctl->add_option("--board-type", ctlBoardType, "board type of the simulator")
      ->check(CLI::IsMember({1, 2}));
  ctl->add_option("--device-dir", ctlDeviceDir, "directory of the sockets")->check(kDirectory);
  // Everything from the command word on is passed through as it stands.
  ctl->prefix_command();
  ctl->footer(kCtlFooter);

  // An empty argument is an unset shell variable, never a value anyone meant;
  // CLI11 would take it as no value at all (--trace '' as --trace).
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Catches both spellings, --record '' and --record=. An empty argument has no name to report,
    // so the one before it is shown: --trace '' prints "--trace: an empty value". i starts at 1,
    // so argv[i - 1] exists.
    if (arg.empty() || (arg.starts_with("--") && arg.ends_with('='))) {
      std::cerr << "kvbus-sim: " << (arg.empty() ? std::string_view(argv[i - 1]) : arg)
                << ": an empty value\n" << kUsage;
      return 2;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {  // --help, --version
    // Success derives from ParseError in CLI11, so this handler must come first, or --help would
    // end as a usage error. exit prints the requested text and gives status 0.
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // A mistyped command line is a usage error (2), like other tools'.
    std::cerr << "kvbus-sim: " << e.what() << "\n" << kUsage;
    return 2;
  }

  // What is thrown while serving or talking to a simulator ends here as one line and status 1,
  // apart from the 2 of a bad command line.
  try {
    if (*ctl) {
      const std::vector<std::string> words = ctl->remaining();
      if (words.empty()) {
        std::cerr << "kvbus-sim ctl: missing COMMAND (see kvbus-sim ctl --help)\n";
        return 2;
      }
      const std::filesystem::path socket = kvbus::ResolveDeviceDir(ctlDeviceDir) /
                                           (kvbus::DeviceName(ctlBoardType) + ".ctl");
      if (words[0] == "run") return RunScript(words, socket);
      std::string line;
      // The words are joined with single spaces into one control line: input, 5, 1 and 0xff give
      // "input 5 1 0xff". Quoting done in the shell is gone at this point.
      for (const std::string& w : words) line += (line.empty() ? "" : " ") + w;
      // run and watch hold their connection for many messages and leave before this point; the
      // other commands are one request and one reply.
      if (words[0] == "watch") return RunWatch(line, socket);
      const kvbus::ControlReply reply = kvbus::ControlRequest(socket, kvbus::AbsoluteRecordPath(line));
      if (!reply.ok) {
        std::cerr << "kvbus-sim ctl: " << reply.text << "\n";
        return 1;
      }
      // Adds a line end only where the reply lacks one, so a document that brings its own gets no
      // blank line after it.
      std::cout << reply.text << (reply.text.ends_with('\n') ? "" : "\n");
      return 0;
    }
    // Empty values were refused before parsing, so an empty target with the option present can
    // only be a bare --trace.
    if (traceOption->count() > 0 && flags.trace.empty()) flags.trace = "-";
    return Serve(boardType, deviceDir, stateDir, stations, flags);
  } catch (const std::exception& e) {
    std::cerr << "kvbus-sim: " << e.what() << "\n";
    return 1;
  }
}
