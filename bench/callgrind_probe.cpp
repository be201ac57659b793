// Runs N calls of one kind against a kvbus-sim it starts, for callgrind to
// count (scripts/bench):
//   kvbus_callgrind_probe bare|D16in|AlmGet N
// "bare" is a raw exchange of the same size on a connection of its own
// (ProbeBare: one send, one receive). Run under
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect=<function>
// with ProbeBare, D16in or AlmGet as the function, each call's user-space
// instructions are the total over N; the kernel's side of the system calls is
// not counted, so the difference is what the library adds to an exchange.
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "mvctrl00.h"
#include <kvbus/wire.h>
#include "sim_process.h"

using namespace kvbus::wire;  // NOLINT(google-build-using-namespace)

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kMessageBytes = 4 + sizeof(DriverRequest);

std::unique_ptr<kvbus_test::Sim> sim;
std::string dir;

void Stop() {
  if (sim) sim->Stop();
  sim.reset();
  if (!dir.empty()) fs::remove_all(dir);
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "kvbus_callgrind_probe: %s\n", what.c_str());
  Stop();
  std::exit(1);
}

}  // namespace

extern "C" __attribute__((noinline)) int ProbeBare(int fd, char* message) {
  if (send(fd, message, kMessageBytes, MSG_NOSIGNAL) != static_cast<ssize_t>(kMessageBytes))
    return -1;
  return recv(fd, message, kMessageBytes + 1, 0) == static_cast<ssize_t>(kMessageBytes) ? 0 : -1;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kvbus_callgrind_probe bare|D16in|AlmGet N\n");
    return 2;
  }
  const std::string mode = argv[1];
  const int n = std::atoi(argv[2]);
  if (mode != "bare" && mode != "D16in" && mode != "AlmGet") Fail("unknown mode " + mode);

  char tmpl[] = "/tmp/kvbus-probe-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) Fail("mkdtemp");
  dir = tmpl;
  setenv("KVBUS_DEVICE_DIR", dir.c_str(), 1);
  sim = std::make_unique<kvbus_test::Sim>(dir);
  if (!sim->Start()) Fail("kvbus-sim did not start");

  std::array<std::int32_t, 15> codes{0x41, 0x41, 0x41, 0x41, 0x61};
  if (InitDll(1) != 0 || BdOpen(1, 20, 0, codes.data()) != 0 || codes[4] != 0x61)
    Fail("the board did not open");

  // The bare request is the library's response read, byte for byte.
  alignas(8) char message[kMessageBytes + 1] = {};
  const std::uint32_t code = 0x222004;
  std::memcpy(message, &code, 4);
  DriverRequest list{};
  list.entryCount = 1;
  list.entry[0] = TransferEntry{1, 1, 17, {}, 1024 + 64, 0, 0};
  std::memcpy(message + 4, &list, sizeof list);
  const int raw = kvbus_test::ConnectTo(fs::path(dir) / "kvbus1dv");
  if (raw < 0) Fail("connect");

  std::int16_t word = 0;
  std::uint8_t alarm = 0;
  for (int i = 0; i < n; ++i) {
    int r = 0;
    if (mode == "bare")
      r = ProbeBare(raw, message);
    else if (mode == "D16in")
      r = D16in(5, 1, 0, 0, &word);
    else
      r = AlmGet(1, &alarm);
    if (r != 0) Fail(mode + " returned " + std::to_string(r));
  }
  close(raw);
  BdClose(1);
  Stop();
  std::printf("%s x %d done\n", mode.c_str(), n);
  return 0;
}
