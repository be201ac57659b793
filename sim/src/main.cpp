// kvbus-sim: serves one simulated board on a Unix socket until SIGINT/SIGTERM;
// `kvbus-sim ctl ...` talks to a running one.
#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "board.h"
#include "server.h"
#include "tcp_listener.h"
#include "trace.h"

namespace {

constexpr const char* kFooter = R"(
Stations: without --station, servo axes at 1 to 4 and an I/O station at 5.
With --station, exactly the stations given. Station 0 is the board itself:
its 16 input bytes are set with `ctl input 0 BYTE VALUE` and read by op 15.

Device directory: --device-dir, else $KVBUS_DEVICE_DIR, else $XDG_RUNTIME_DIR,
else /tmp/kvbus-<uid>; created with mode 0700. Sockets: kvbus<T>dv (driver
exchanges) and kvbus<T>dv.ctl (control commands), T = --board-type.
State directory (servo non-volatile parameters): --state-dir, else
$XDG_STATE_HOME/kvbus-sim, else ~/.local/state/kvbus-sim.

Driver side of the board (status values all below -32769):
  entries    entryCount outside 0..21 or a bad control code refuses the list.
             Unknown op, length outside 0..36 (driver ops 16..36) or a range
             outside the 8192 bytes of memory: -32800. Driver op address not
             64 x station: -32801; station of the wrong kind: -32802.
  op 15      an I/O station's 16 input bytes (station 0: the board's);
             -32803 when the station was not set up (op 18) or is muted.
  op 12      maximum points per axis (default 100000, 1..1000000; else -32804).
  op 6       appends the point to the axis's queue; a full queue refuses it
             with -32805 and stores nothing.
  op 11      status = the longest queue (the fill level against the maximum).
  op 9       empties every queue and ends every feed (data bytes ignored).
  op 7       feeds the masked axes that have points, one point per axis per
             cycle from the next boundary; fed points leave the queue; an
             axis stops when its queue is empty. Nothing stored: -32806.
  op 8       the same, but the points stay and the path starts over at its
             first point after the last, until op 10.
  op 10      ends the feed of the masked axes; unfed points stay.
  op 3       deposits a frame for the axis; a second deposit replaces it.
  op 4       writes the deposits of the masked axes to their command areas
             at once (taken at the same boundary) and drops them; none
             deposited among the masked axes: -32807.
  op 5       drops the deposits of the masked axes.
  Masks are data bytes 12..15, bit s-1 for station s.

Loopback TCP (for a driver that cannot reach the socket, e.g. under wine):
off unless --tcp-port is given (0: any free port). Listens on 127.0.0.1 only;
the port and a token new at each start go to kvbus<T>dv.tcp (mode 0600) in
the device directory, which must be private (0700). A peer that does not
present the token, or sends a malformed frame, is disconnected.

Control commands (kvbus-sim ctl COMMAND ...):
  status                 the status document (JSON)
  input ST BYTE VALUE    ST 0 (the board) or an I/O station, BYTE 1..16, VALUE 0..255
  alarm ST CODE          raise alarm CODE (1..255) on servo axis ST
  mute ST on|off         station ST stops / resumes answering and taking frames
  latch ST               fire the latch signal of servo axis ST
  fail N                 refuse the next N exchanges
)";

kvbus::Server* g_server = nullptr;

void OnSignal(int) {
  if (g_server) g_server->Stop();
}

// "N=servo" or "N=io" with N 1..15.
bool ParseStation(const std::string& text, std::size_t& station, std::string& kind) {
  const auto eq = text.find('=');
  if (eq == std::string::npos || text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  const long n = std::strtol(text.c_str(), &end, 10);
  kind = text.substr(eq + 1);
  station = static_cast<std::size_t>(n);
  return end == text.c_str() + eq && n >= 1 && n <= 15 && (kind == "servo" || kind == "io");
}

struct TcpFlags {
  int port = -1;  // off
  std::string address = KVBUS_TCP_ADDRESS;
};

int Serve(int boardType, const std::string& deviceDir, const std::string& stateDir,
          const std::vector<std::string>& stationArgs, bool trace, const TcpFlags& tcp) {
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

  kvbus::SteadyClock clock;
  kvbus::Board board(clock, options);
  kvbus::ServerOptions serverOptions;
  serverOptions.boardType = boardType;
  serverOptions.deviceDir = kvbus::ResolveDeviceDir(deviceDir);
  serverOptions.trace = trace;
  // The one lock over the Board while the loopback listener shares it.
  std::mutex boardMutex;
  serverOptions.boardMutex = &boardMutex;
  kvbus::Server server(board, serverOptions);
  server.Open();

  std::uint64_t tcpExchanges = 0;  // numbered apart from the socket's in the trace
  kvbus::LoopbackOptions loopback;
  loopback.address = tcp.address;
  loopback.port = tcp.port;
  loopback.boardType = boardType;
  loopback.deviceDir = serverOptions.deviceDir;
  kvbus::TcpListener listener(loopback, [&](std::uint32_t code, DriverRequest& list) {
    const std::lock_guard lock(boardMutex);
    const int result = board.Execute(code, list);
    if (trace)
      std::cout << "tcp " << kvbus::TraceExchange(++tcpExchanges, board.Cycle(), code, list, result)
                << std::flush;
    return result;
  });
  if (tcp.port >= 0) listener.Start();

  g_server = &server;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::cout << "kvbus-sim: serving " << server.DevicePath().native() << " (stations:";
  for (int s = 1; s < 16; ++s)
    if (!options.kinds[static_cast<std::size_t>(s)].empty())
      std::cout << " " << s << "=" << options.kinds[static_cast<std::size_t>(s)];
  std::cout << ")" << std::endl;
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
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"kvbus-sim: simulated motion-network master board, its driver and its stations"};
  app.footer(kFooter);
  int boardType = 1;
  std::string deviceDir, stateDir;
  std::vector<std::string> stations;
  bool trace = false;
  app.add_option("--board-type", boardType, "board type: socket kvbus1dv or kvbus2dv")
      ->check(CLI::IsMember({1, 2}));
  app.add_option("--device-dir", deviceDir, "directory of the sockets");
  app.add_option("--state-dir", stateDir, "directory of the servo axes' non-volatile parameters");
  app.add_option("--station", stations, "N=servo or N=io (repeatable; replaces the defaults)");
  app.add_flag("--trace", trace, "print every exchange, decoded, on standard output");
  TcpFlags tcp;
  app.add_option("--tcp-port", tcp.port, "also serve on this loopback TCP port (0: any free one)")
      ->check(CLI::Range(0, 65535));
  app.add_option("--tcp-address", tcp.address, "address of the TCP port: 127.0.0.1 only")
      ->needs("--tcp-port");

  CLI::App* ctl = app.add_subcommand("ctl", "send one command to a running simulator");
  int ctlBoardType = 1;
  std::string ctlDeviceDir;
  ctl->add_option("--board-type", ctlBoardType, "board type of the simulator")
      ->check(CLI::IsMember({1, 2}));
  ctl->add_option("--device-dir", ctlDeviceDir, "directory of the sockets");
  // Everything from the command word on is passed through as it stands.
  ctl->prefix_command();
  ctl->footer("COMMAND: status | input ST BYTE VALUE | alarm ST CODE | mute ST on|off | "
              "latch ST | fail N");

  CLI11_PARSE(app, argc, argv);

  try {
    if (*ctl) {
      const std::vector<std::string> words = ctl->remaining();
      if (words.empty()) {
        std::cerr << "kvbus-sim ctl: missing COMMAND (see kvbus-sim ctl --help)\n";
        return 2;
      }
      std::string line;
      for (const std::string& w : words) line += (line.empty() ? "" : " ") + w;
      const std::filesystem::path socket = kvbus::ResolveDeviceDir(ctlDeviceDir) /
                                           (kvbus::DeviceName(ctlBoardType) + ".ctl");
      const kvbus::ControlReply reply = kvbus::ControlRequest(socket, line);
      if (!reply.ok) {
        std::cerr << "kvbus-sim ctl: " << reply.text << "\n";
        return 1;
      }
      std::cout << reply.text << (reply.text.ends_with('\n') ? "" : "\n");
      return 0;
    }
    return Serve(boardType, deviceDir, stateDir, stations, trace, tcp);
  } catch (const std::exception& e) {
    std::cerr << "kvbus-sim: " << e.what() << "\n";
    return 1;
  }
}
