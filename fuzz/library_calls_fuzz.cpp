// The library's 67 exports called in any order with any arguments (null
// addresses and out-of-range values included) against the simulator's board
// in the same process. A library sleep advances the board's hand-stepped
// clock, so waits cost no real time. Besides crashes, ASan and UBSan, it
// checks that every status is 0, one of the library's codes or a driver
// status below -32769, and that out-values stay untouched on failure where
// the header promises so.
//
// Input: a configuration byte, then calls; each call is an index byte
// (0..66 an export, above that an event on the board's side) and arguments.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "channel.h"
#include "board/clock.h"
#include "fuzz_input.h"
#include "library.h"
#include "mvctrl00.h"
#include <kvbus/wire.h>

using namespace kvbus::wire;  // NOLINT(google-build-using-namespace)

namespace {

constexpr int kMaxCalls = 48;
// A wait that times out costs 300 exchanges; this keeps one input within a
// few milliseconds however many of them it provokes.
constexpr int kMaxExchanges = 6000;
constexpr int kExports = 67;
constexpr int kEvents = 7;

// The board behind the channel.
struct Driver {
  kvbus::ManualClock clock;
  std::unique_ptr<kvbus::Board> board;
  bool open = false;
  bool openFails = false;
  int exchangesLeft = kMaxExchanges;
};
Driver* active = nullptr;

}  // namespace

int ChannelOpen(int) {
  if (!active || active->openFails) return -1;
  active->open = true;
  return 0;
}

int ChannelClose() {
  if (!active || !active->open) return -1;
  active->open = false;
  return 0;
}

int ChannelExchange(std::uint32_t code, DriverRequest* list) {
  if (!active || !active->open || active->exchangesLeft <= 0) return -1;
  --active->exchangesLeft;
  return active->board->Execute(code, *list) == 0 ? 0 : -1;
}

void ChannelSleep(int ms) {
  if (active && ms > 0) active->clock.AdvanceMs(static_cast<std::uint64_t>(ms));
}

namespace {

constexpr std::int32_t kInteresting[] = {
    std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
    -32769, -32770, -65536, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x819, 0x81A, 0x80A, 0x804,
    0x102, 100000, 1000000, 1000001, 0x41, 0x61, 0x60, 0x7FFF, 0x7FFFFF, 0x40000000,
};

// Exactly sized heap buffers, so that ASan sees any access past their end.
template <typename T>
struct Out {
  explicit Out(std::size_t n, std::uint8_t fill = 0xA5) : v(n) {
    std::memset(v.data(), fill, n * sizeof(T));
    before = v;
  }
  T* get() { return v.data(); }
  bool Untouched() const { return std::memcmp(v.data(), before.data(), v.size() * sizeof(T)) == 0; }
  std::vector<T> v, before;
};

// FUZZ_VERBOSE=1 prints each call's status, to see how far an input gets.
const bool kVerbose = std::getenv("FUZZ_VERBOSE") != nullptr;

// The library's own statuses (-16: a parameter write the station refused) or a
// driver's.
bool KnownStatus(std::int32_t r) {
  return r == 0 || (r >= -13 && r <= -1) || r == MV_ERR_REFUSED || r < -32769;
}

class Session {
 public:
  explicit Session(FuzzInput& in) : in_(in) {
    kvbus::BoardOptions o;
    const std::uint8_t config = in_.U8();
    if (config & 1)
      for (int s = 1; s < 16; ++s) o.kinds[s] = "servo";
    kinds_ = o.kinds;
    driver_.board = std::make_unique<kvbus::Board>(driver_.clock, std::move(o));
    libState = LibraryState{};
    active = &driver_;
  }
  ~Session() { active = nullptr; }

  void Run() {
    for (int call = 0; call < kMaxCalls && !in_.Empty(); ++call) {
      const int index = in_.U8() % (kExports + kEvents);
      if (index < kExports)
        Export(index);
      else
        Event(index - kExports);
    }
  }

 private:
  // Mostly small values (stations, codes, flags, positions), sometimes the
  // edges, sometimes anything.
  std::int32_t Arg() {
    const std::uint8_t tag = in_.U8();
    switch (tag >> 5) {
      case 0: case 1: case 2: case 3: return (tag & 0x1F) - 2;
      case 4: return kInteresting[(tag & 0x1F) % std::size(kInteresting)];
      case 5: return static_cast<std::int16_t>(in_.U16());
      default: return static_cast<std::int32_t>(in_.U32());
    }
  }

  // Null for about one address in eight.
  bool Null() { return (in_.U8() & 7) == 0; }

  // A table of 15 values (station codes, axis bits, positions), or null.
  std::unique_ptr<Out<std::int32_t>> Table() {
    if (Null()) return nullptr;
    auto t = std::make_unique<Out<std::int32_t>>(15);
    for (std::int32_t& v : t->v) v = Arg();
    t->before = t->v;
    return t;
  }

  // Station codes for BdOpen: mostly those of the stations the board has
  // (a configured station without a device costs 300 polls per wait),
  // sometimes anything.
  std::unique_ptr<Out<std::int32_t>> Codes() {
    if (Null()) return nullptr;
    auto t = std::make_unique<Out<std::int32_t>>(15);
    const bool board = in_.U8() % 4 != 0;
    for (int s = 1; s < 16; ++s) {
      std::int32_t& v = t->v[static_cast<std::size_t>(s - 1)];
      if (board) {
        v = kinds_[s] == "servo" ? kServo : kinds_[s] == "io" ? kIo : 0;
      } else {
        const std::uint8_t c = in_.U8() % 8;
        v = c < 2 ? 0 : c < 5 ? kServo : c < 7 ? kIo : Arg();
      }
    }
    t->before = t->v;
    return t;
  }

  static constexpr std::int32_t kServo = 0x41, kIo = 0x61;

  template <typename T>
  T* Ptr(std::unique_ptr<Out<T>>& holder, std::size_t n) {
    if (Null()) return nullptr;
    holder = std::make_unique<Out<T>>(n);
    return holder->get();
  }

  // Out-values that the header says are written only on success.
  template <typename T>
  static void OnlyOnSuccess(std::int32_t r, const std::unique_ptr<Out<T>>& out) {
    if (r != 0 && out) FUZZ_CHECK(out->Untouched());
  }

  void Export(int index) {
    std::int32_t a[6];
    for (std::int32_t& v : a) v = Arg();
    std::unique_ptr<Out<std::int32_t>> i32, i32b, table, table2;
    std::unique_ptr<Out<std::int16_t>> i16;
    std::unique_ptr<Out<std::uint8_t>> u8;
    std::unique_ptr<Out<std::int8_t>> bits;
    std::int32_t r = 0;
    switch (index) {
      case 0: r = InitDll(a[0]); break;
      case 1:
        table = Codes();
        r = BdOpen(a[0], a[1], a[2], table ? table->get() : nullptr);
        // On failure the codes are as given; on success the elements of the
        // stations that failed to come up hold their error codes.
        OnlyOnSuccess(r, table);
        break;
      case 2: r = BdClose(a[0]); break;
      case 3: r = MonGet(a[0], a[1], Ptr(i32, 1)); OnlyOnSuccess(r, i32); break;
      case 4: r = IodtGet(a[0], Ptr(i32, 1)); OnlyOnSuccess(r, i32); break;
      case 5: r = StdtStGet(a[0], Ptr(i16, 1)); break;
      case 6: r = StdtGet(a[0], a[1], Ptr(i32, 1)); break;
      case 7: r = IdGet(a[0], a[1], Ptr(u8, 17)); break;
      case 8: r = RdyWait(a[0]); break;
      case 9: r = RspWait(a[0], a[1]); break;
      case 10: FUZZ_CHECK(VerGet() == 210); return;
      case 11: r = SvOn(a[0]); break;
      case 12: r = SvOff(a[0]); break;
      case 13: r = AlmClr(a[0]); break;
      case 14: r = AlmGet(a[0], Ptr(u8, 1)); OnlyOnSuccess(r, u8); break;
      case 15: r = EncdrOn(a[0]); break;
      case 16: r = EncdrOff(a[0]); break;
      case 17: r = MlockOn(a[0]); break;
      case 18: r = MlockOff(a[0]); break;
      case 19: r = AxEmg(a[0]); break;
      case 20: r = AxEmgOff(a[0]); break;
      case 21: r = Config(a[0]); break;
      case 22: r = AbsIni(a[0]); break;
      case 23: r = AxFeed(a[0], a[1]); break;
      case 24: r = AxFeedOp(a[0], a[1], a[2], a[3]); break;
      case 25: r = AxNc(a[0], a[1], a[2]); break;
      case 26: r = AxNcOp(a[0], a[1], a[2], a[3], a[4]); break;
      case 27: r = AxNcEx(a[0], a[1], a[2], a[3]); break;
      case 28: r = AxNcExOp(a[0], a[1], a[2], a[3], a[4], a[5]); break;
      case 29: r = AxHome(a[0], a[1], a[2]); break;
      case 30: r = AxHomeOp(a[0], a[1], a[2], a[3], a[4]); break;
      case 31: r = AxDown(a[0]); break;
      case 32: r = AxDownOp(a[0], a[1], a[2]); break;
      case 33: r = PosiPut(a[0], a[1], a[2]); break;
      case 34: r = McodePut(a[0], a[1], a[2]); break;
      case 35: r = OcodePut(a[0], a[1], a[2]); break;
      case 36:
      case 38: {
        std::int32_t* high = Ptr(i32, 1);
        std::int32_t* low = Ptr(i32b, 1);
        r = index == 36 ? PrmGet(a[0], a[1], high, low) : PprmGet(a[0], a[1], high, low);
        OnlyOnSuccess(r, i32);
        OnlyOnSuccess(r, i32b);
        break;
      }
      case 37: r = PrmPut(a[0], a[1], a[2], a[3]); break;
      case 39: r = PprmPut(a[0], a[1], a[2], a[3]); break;
      case 40: r = D8in(a[0], a[1], a[2], a[3], Ptr(u8, 1)); OnlyOnSuccess(r, u8); break;
      case 41: r = D16in(a[0], a[1], a[2], a[3], Ptr(i16, 1)); OnlyOnSuccess(r, i16); break;
      case 42: r = D32in(a[0], a[1], a[2], a[3], Ptr(i32, 1)); OnlyOnSuccess(r, i32); break;
      case 43: r = Din(a[0], a[1], Ptr(u8, 16)); OnlyOnSuccess(r, u8); break;
      case 44: r = D8in_0(a[0], a[1], a[2], a[3], Ptr(u8, 1)); break;
      case 45: r = D16in_0(a[0], a[1], a[2], a[3], Ptr(i16, 1)); break;
      case 46: r = D32in_0(a[0], a[1], a[2], a[3], Ptr(i32, 1)); break;
      case 47: r = Din_0(a[0], a[1], Ptr(u8, 16)); break;
      case 48: r = D8out(a[0], a[1], a[2], a[3], a[4]); break;
      case 49: r = D16out(a[0], a[1], a[2], a[3], a[4]); break;
      case 50: r = D32out(a[0], a[1], a[2], a[3], a[4]); break;
      case 51: r = Dout(a[0], a[1], Bits(bits)); break;
      case 52: r = D8out_0(a[0], a[1], a[2], a[3], a[4]); break;
      case 53: r = D16out_0(a[0], a[1], a[2], a[3], a[4]); break;
      case 54: r = D32out_0(a[0], a[1], a[2], a[3], a[4]); break;
      case 55: r = Dout_0(a[0], a[1], Bits(bits)); break;
      case 56: r = IpNumMax(a[0]); break;
      case 57: r = IpdtClr(a[0], a[1]); break;
      case 58: {
        table = Table();
        table2 = Table();
        r = IpdtSet(table ? table->get() : nullptr, table2 ? table2->get() : nullptr);
        break;
      }
      case 59: r = IpNumGet(Ptr(i32, 1)); break;
      case 60: r = IpStrt(a[0], a[1]); break;
      case 61: r = IpStrtRp(a[0], a[1]); break;
      case 62: r = IpStop(a[0], a[1]); break;
      case 63: r = AxdtSt(a[0], a[1], a[2]); break;
      case 64: r = AxdtStOp(a[0], a[1], a[2], a[3], a[4]); break;
      case 65: r = LkStart(a[0], a[1]); break;
      case 66: r = AxdtClr(a[0], a[1]); break;
    }
    if (kVerbose) std::fprintf(stderr, "export %d -> %d\n", index, r);
    FUZZ_CHECK(KnownStatus(r));
    // Inputs are read, never written.
    if (index == 58) {
      if (table) FUZZ_CHECK(table->Untouched());
      if (table2) FUZZ_CHECK(table2->Untouched());
    }
    if ((index == 51 || index == 55) && bits) FUZZ_CHECK(bits->Untouched());
  }

  // 16 elements, mostly 0 and 1; or null.
  const std::int8_t* Bits(std::unique_ptr<Out<std::int8_t>>& holder) {
    if (Null()) return nullptr;
    holder = std::make_unique<Out<std::int8_t>>(16);
    const std::uint16_t word = in_.U16();
    const bool odd = (in_.U8() & 15) == 0;
    for (int i = 0; i < 16; ++i) holder->v[i] = static_cast<std::int8_t>((word >> i) & 1);
    if (odd) holder->v[in_.U8() % 16] = static_cast<std::int8_t>(in_.U8());
    holder->before = holder->v;
    return holder->get();
  }

  // What happens on the board's side meanwhile.
  void Event(int event) {
    kvbus::Board& board = *driver_.board;
    const int station = static_cast<std::int8_t>(in_.U8()) % 17;
    switch (event) {
      case 0: {
        const std::uint64_t ms = in_.U16();
        driver_.clock.AdvanceMs(ms % 4000);
        break;
      }
      case 1: board.Mute(station, in_.Bit()); break;
      case 2: board.RaiseAlarm(station, in_.U8()); break;
      case 3: board.FireLatch(station); break;
      case 4: {
        const int byte = in_.U8() % 17;
        board.SetInput(station, byte, in_.U8());
        break;
      }
      case 5: board.FailNext(in_.U8() % 8); break;
      case 6: driver_.openFails = in_.Bit(); break;
    }
  }

  FuzzInput& in_;
  Driver driver_;
  std::array<std::string, 16> kinds_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  Session session(in);
  session.Run();
  return 0;
}
