// The simulator's board as a client sees it: request lists of arbitrary bytes
// under either control code, time jumps, control-interface commands and the
// status document, in any order. Besides crashes, ASan and UBSan, it checks
// what the board promises every client: a refused list comes back untouched,
// a read or write is done exactly when it lies inside board memory, every
// status is 0 or below -32769 (op 11: a count), and nothing but the status
// (and the data of the reading ops) of an entry changes.
//
// Input: a configuration byte, then steps; each step starts with a kind byte.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "board/board.h"
#include "board/clock.h"
#include "instruments/control.h"
#include "board/driver_status.h"
#include "fuzz_input.h"
#include <kvbus/wire.h>
#include "instruments/trace.h"

using namespace kvbus::wire;  // NOLINT(google-build-using-namespace)

namespace {

constexpr int kMaxSteps = 64;
constexpr std::int32_t kDriverErrorBelow = -32769;

kvbus::BoardOptions Options(FuzzInput& in) {
  kvbus::BoardOptions o;
  const std::uint8_t config = in.U8();
  o.boardType = (config & 0x80) ? 2 : 1;
  switch (config & 3) {
    case 2:
      for (int s = 1; s < 16; ++s) o.kinds[s] = "servo";
      break;
    case 3:
      for (int s = 1; s < 16; ++s) {
        static const char* const kinds[] = {"", "servo", "io"};
        o.kinds[s] = kinds[in.U8() % 3];
      }
      break;
    default:
      break;  // servo axes at 1 to 4, an I/O station at 5
  }
  return o;
}

// FUZZ_VERBOSE=1 prints every exchange decoded, to see how far an input gets.
const bool kVerbose = std::getenv("FUZZ_VERBOSE") != nullptr;

bool IsDriverOp(std::int32_t op) {
  return (op >= kOpSyncDeposit && op <= kOpIpMax) || op == kOpIoRead || op == kOpIoSetup;
}

class Session {
 public:
  explicit Session(FuzzInput& in) : in_(in), board_(clock_, Options(in)) {}

  void Run() {
    for (int step = 0; step < kMaxSteps && !in_.Empty(); ++step) Step();
  }

 private:
  void Step() {
    const std::uint8_t kind = in_.U8();
    switch (kind % 12) {
      case 0: Exchange(kIoctlRequest); break;
      case 1: Exchange(kIoctlSetup); break;
      case 2: Exchange(in_.U32()); break;
      case 3: {
        // Up to about 2 s: long enough to run whole motions, short enough
        // that a running interpolation feed (stepped cycle by cycle) stays cheap.
        const std::uint64_t us = in_.U16();
        clock_.Advance(us * 1000u << (in_.U8() % 6));
        board_.CatchUp();
        break;
      }
      case 4: {
        const int station = Signed8(), byte = Signed8();
        board_.SetInput(station, byte, static_cast<std::int16_t>(in_.U16()));
        break;
      }
      case 5: {
        const int station = Signed8();
        board_.RaiseAlarm(station, static_cast<std::int16_t>(in_.U16()));
        break;
      }
      case 6: {
        const int station = Signed8();
        board_.Mute(station, in_.Bit());
        break;
      }
      case 7: board_.FireLatch(Signed8()); break;
      case 8: CheckStatus(); break;
      case 9: {
        const int n = in_.U8() % 4;
        board_.FailNext(n);
        injected_ = n;
        break;
      }
      case 10: Control(); break;
      case 11: IdleJump(); break;
    }
  }

  int Signed8() { return static_cast<std::int8_t>(in_.U8()); }

  // One list: a flags byte, a time step before it, then up to 1264 bytes of
  // the list (shorter lists are padded with a byte of the input's choice).
  void Exchange(std::uint32_t code) {
    const std::uint8_t flags = in_.U8();
    clock_.Advance(static_cast<std::uint64_t>(in_.U8()) * 125'000u);
    const std::size_t wanted = in_.U16() % (sizeof(DriverRequest) + 1);
    DriverRequest list;
    std::memset(&list, in_.U8(), sizeof list);
    in_.Take(&list, wanted);
    if (flags & 1) Tame(list);

    const DriverRequest before = list;
    const int result = board_.Execute(code, list);
    CheckResult(code, before, list, result);
    if (result == kvbus::kExecuted)
      for (int k = 0; k < list.entryCount; ++k) {
        const TransferEntry& e = list.entry[k];
        if ((e.op == kOpIpStart || e.op == kOpIpStartRepeat) && e.status == 0) feedMayRun_ = true;
        if (e.op == kOpIpClear && e.status == 0) feedMayRun_ = false;
      }
    if (flags & 2 || kVerbose) {
      const std::string trace = kvbus::TraceExchange(++seq_, board_.Cycle(), code, list, result);
      if (kVerbose) std::fputs(trace.c_str(), stderr);
    }
  }

  // Brings the counts and ops into range, so that most entries get executed.
  static void Tame(DriverRequest& list) {
    list.entryCount = static_cast<std::int32_t>(static_cast<std::uint32_t>(list.entryCount) %
                                                (kEntrySlots + 1));
    for (TransferEntry& e : list.entry) {
      e.op = static_cast<std::int32_t>(static_cast<std::uint32_t>(e.op) % 19);
      e.length = static_cast<std::int32_t>(static_cast<std::uint32_t>(e.length) %
                                           (kEntryDataBytes + 1));
      e.address = static_cast<std::int32_t>(static_cast<std::uint32_t>(e.address) %
                                            (kvbus::Board::kMemoryBytes + 64));
    }
  }

  void CheckResult(std::uint32_t code, const DriverRequest& before, const DriverRequest& after,
                   int result) {
    const bool codeOk = code == kIoctlRequest || code == kIoctlSetup;
    const bool countOk = before.entryCount >= 0 && before.entryCount <= kEntrySlots;
    if (result == kvbus::kRefusedInjected) {
      FUZZ_CHECK(injected_ != 0);
      if (injected_ > 0) --injected_;
    } else {
      // A control command may have asked for failures we do not count.
      FUZZ_CHECK(injected_ <= 0);
      injected_ = 0;
      FUZZ_CHECK(result == (!codeOk ? kvbus::kRefusedControlCode
                                    : !countOk ? kvbus::kRefusedEntryCount : kvbus::kExecuted));
    }
    if (result != kvbus::kExecuted) {
      FUZZ_CHECK(std::memcmp(&before, &after, sizeof before) == 0);
      return;
    }
    FUZZ_CHECK(after.entryCount == before.entryCount);
    for (int k = 0; k < kEntrySlots; ++k) {
      const TransferEntry& b = before.entry[k];
      const TransferEntry& a = after.entry[k];
      if (k >= before.entryCount) {
        FUZZ_CHECK(std::memcmp(&a, &b, sizeof a) == 0);
        continue;
      }
      FUZZ_CHECK(a.enable == b.enable && a.op == b.op && a.length == b.length &&
                 a.address == b.address && a.aux == b.aux);
      if (b.op == kOpRead || b.op == kOpWrite) {
        const std::int64_t end = static_cast<std::int64_t>(b.address) + b.length;
        const bool inside = b.address >= 0 && b.length >= 0 && b.length <= kEntryDataBytes &&
                            end <= kvbus::Board::kMemoryBytes;
        FUZZ_CHECK(a.status == (inside ? kvbus::kStatusDone : kvbus::kStatusBadEntry));
        const std::size_t read = b.op == kOpRead && inside ? static_cast<std::size_t>(b.length) : 0;
        FUZZ_CHECK(std::memcmp(a.data + read, b.data + read, kEntryDataBytes - read) == 0);
      } else if (IsDriverOp(b.op)) {
        if (b.length < kFrameBytes || b.length > kEntryDataBytes)
          FUZZ_CHECK(a.status == kvbus::kStatusBadEntry);
        FUZZ_CHECK(a.status == 0 || a.status < kDriverErrorBelow ||
                   (b.op == kOpIpCount && a.status > 0));
        if (b.op != kOpIoRead) FUZZ_CHECK(std::memcmp(a.data, b.data, kEntryDataBytes) == 0);
      } else {
        FUZZ_CHECK(a.status == kvbus::kStatusBadEntry);
        FUZZ_CHECK(std::memcmp(a.data, b.data, kEntryDataBytes) == 0);
      }
    }
  }

  // The document costs far more than an exchange; a few per input suffice.
  void CheckStatus() {
    if (statusLeft_ == 0) return;
    --statusLeft_;
    const nlohmann::json doc = board_.Status();
    FUZZ_CHECK(doc.at("cycle").get<std::uint64_t>() == board_.Cycle());
    FUZZ_CHECK(!doc.dump().empty());
  }

  // A line of the control interface, up to 40 bytes of text.
  void Control() {
    char line[40];
    const std::size_t n = in_.Take(line, in_.U8() % sizeof line);
    const kvbus::ControlReply reply = kvbus::RunControlCommand(board_, std::string_view(line, n));
    FUZZ_CHECK(!reply.text.empty());
    injected_ = -1;  // "fail N" may have set any count
  }

  // Up to about 13 days at once, but only while no interpolation feed runs:
  // idle time is caught up in O(1), a feed point by point by design.
  void IdleJump() {
    const std::uint64_t span = in_.U32();
    const std::uint64_t ns = span << (in_.U8() % 19);
    if (feedMayRun_) {
      if (!board_.Status().at("interpolation").at("feeding").empty()) return;
      feedMayRun_ = false;
    }
    if (clock_.NowNs() > (1ull << 62)) return;
    clock_.Advance(ns);
    board_.CatchUp();
  }

  FuzzInput& in_;
  kvbus::ManualClock clock_;
  kvbus::Board board_;
  std::uint64_t seq_ = 0;
  int injected_ = 0;  // failures still due; -1: unknown
  int statusLeft_ = 2;
  bool feedMayRun_ = false;  // a feed was started and not cleared since: ask the board
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  Session session(in);
  session.Run();
  return 0;
}
