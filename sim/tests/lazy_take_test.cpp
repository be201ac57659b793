// A station that takes its frames lazily (TakesLazily) must be
// indistinguishable from one the board hands every frame at the boundary:
// two boards with the same real servo axes, one lazy and one eager, run the
// same session and every answer, read and status document must agree.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/clock.h"
#include "stations/station.h"
#include "board/text.h"

namespace kvbus {

using namespace wire;

namespace {

// A servo axis whose laziness the test decides.
class Wrapped final : public Station {
 public:
  // Everything but TakesLazily goes to the real axis, so the two boards can differ only in how
  // they hand over frames. A virtual method that has a default body in Station must be forwarded
  // here too, or that default would hide the axis's own behaviour.
  Wrapped(std::unique_ptr<Station> inner, bool lazy) : inner_(std::move(inner)), lazy_(lazy) {}
  const char* Kind() const override { return inner_->Kind(); }
  void Take(const std::uint8_t frame[16], std::uint64_t cycle) override { inner_->Take(frame, cycle); }
  bool TakesLazily() const override { return lazy_; }
  void Advance(std::uint64_t n, std::uint64_t to) override { inner_->Advance(n, to); }
  void Response(std::uint8_t out[17]) const override { inner_->Response(out); }
  void Describe(nlohmann::json& out) const override { inner_->Describe(out); }
  bool Connected() const override { return inner_->Connected(); }
  int Alarm() const override { return inner_->Alarm(); }
  int StatusWord() const override { return inner_->StatusWord(); }
  bool RaiseAlarm(int code) override { return inner_->RaiseAlarm(code); }
  bool FireLatch(std::uint64_t cycle) override { return inner_->FireLatch(cycle); }
  void SetCyclePeriodUs(int us) override { inner_->SetCyclePeriodUs(us); }

 private:
  std::unique_ptr<Station> inner_;
  bool lazy_;
};

// A board with its own clock: stations 1 to 14 are wrapped servo axes, and station 15 is an I/O
// station that is the same in both rigs.
struct Rig {
  explicit Rig(bool lazy) {
    BoardOptions o;
    for (int s = 1; s < 16; ++s) o.kinds[static_cast<std::size_t>(s)] = s == 15 ? "io" : "servo";
    o.makeStation = [lazy](int s, const std::string& kind) -> std::unique_ptr<Station> {
      if (kind == "io") return MakeIoStation(s);
      return std::make_unique<Wrapped>(MakeServoAxis(s, {}), lazy);
    };
    board = std::make_unique<Board>(clock, std::move(o));
  }
  // Declared before the board, which is built on it, so that it is destroyed after the board.
  ManualClock clock;
  std::unique_ptr<Board> board;
};

// A xorshift generator. The state must not start at 0, because it would then stay 0 for good.
// Copies with equal state give equal sequences, which is what keeps the two boards on the same
// session.
struct Random {
  std::uint64_t s;
  std::uint64_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }
};

// How often, out of 100 steps, a session does each thing; time passes in the rest.
struct Session {
  const char* name;
  // The weights must add up to less than 100, or time would never pass. The first session uses 55,
  // which leaves 45 steps in 100 to the clock.
  int readResponse, readAnything, clientFrame, feedOp, control, statusDoc;
};

const Session kSessions[] = {
    {"fed axes read every cycle", 45, 2, 2, 4, 1, 1},
    {"fed axes rarely read", 3, 1, 2, 6, 1, 1},
    {"client frames between fed points", 15, 2, 25, 6, 1, 1},
    {"control commands and period changes", 15, 2, 8, 6, 12, 4},
};

// One step of the session on a board; what it returns must not depend on laziness.
std::string Step(Rig& rig, Random& r, const Session& w) {
  Board& b = *rig.board;
  DriverRequest list{};
  list.entryCount = 1;
  TransferEntry& e = list.entry[0];
  e.enable = 1;
  e.length = 16;
  // Stations 1 to 14, the servo axes. The draws in a step depend only on earlier draws and the
  // weights, never on the board's answers, so both generators stay in step.
  const int s = 1 + r.Below(14);
  int k = r.Below(100);
  // Takes the weights off k in turn until it drops below 0. With the first session, k = 46 leaves
  // 1 after readResponse and -1 after readAnything, so that one is chosen. Once negative, k would
  // satisfy every later pick too, hence the else-if chain.
  auto pick = [&k](int weight) {
    k -= weight;
    return k < 0;
  };
  if (pick(w.readResponse)) {
    e.op = kOpRead;
    e.address = kResponseArea(s);
    e.length = 17;
  } else if (pick(w.readAnything)) {
    e.op = kOpRead;
    e.address = r.Below(2048);
    e.length = 1 + r.Below(36);
  } else if (pick(w.clientFrame)) {
    static const std::uint8_t codes[] = {0x35, 0x36, 0x25, 0x30, 0x31, 0x02, 0x01, 0x20, 0x32, 0x06, 0x00};
    e.op = kOpWrite;
    e.address = kCommandArea(s);
    e.data[0] = 0x03;
    e.data[1] = codes[r.Below(sizeof codes)];
    e.data[3] = static_cast<std::uint8_t>(r.Below(4) << 3);
    PutLe32(e.data + 5, r.Below(200001) - 100000);
    PutLe32(e.data + 9, r.Below(100000));
    e.data[13] = static_cast<std::uint8_t>(r.Next());
    // These two codes use a different layout, which overwrites bytes 5 to 11 of the values put in
    // above.
    if (e.data[1] == 0x02 || e.data[1] == 0x01) {  // acceleration 1, 1..60
      e.data[5] = 0x0A, e.data[6] = 0x08, e.data[7] = 2;
      PutLe32(e.data + 8, 1 + r.Below(60));
    }
  } else if (pick(w.feedOp)) {
    // kOpIpData is listed three times so that half of these steps supply data.
    static const int ops[] = {kOpIpData, kOpIpData, kOpIpData, kOpIpStart, kOpIpStartRepeat, kOpIpStop};
    e.op = ops[r.Below(6)];
    e.address = 64 * s;
    e.data[0] = 0x03, e.data[1] = 0x34, e.data[13] = static_cast<std::uint8_t>(r.Next());
    PutLe32(e.data + 5, r.Below(20001) - 10000);
    // Covers bytes 12 to 15, so for the start and stop operations it replaces the random byte 13
    // set above.
    if (e.op != kOpIpData) PutLe32(e.data + 12, static_cast<std::int32_t>(r.Next() & 0x3FFF));
  } else if (pick(w.control)) {
    switch (r.Below(4)) {
      case 0: return "alarm " + std::to_string(b.RaiseAlarm(s, 0x40));
      case 1: return "latch " + std::to_string(b.FireLatch(s));
      case 2: return "mute " + std::to_string(b.Mute(s, r.Below(3) == 0));
      default:  // the cycle register
        e.op = kOpWrite;
        e.address = 0xC00;
        e.length = 1;
        e.data[0] = r.Below(2) ? 0x0C : 0x04;
    }
  } else if (pick(w.statusDoc)) {
    return b.Status().dump();
  } else {
    // One time in ten the clock jumps by 0 to 49 ordinary steps at once, so a lazy station can
    // have a long run of frames to settle in one go.
    rig.clock.Advance(r.Below(10) == 0 ? 2'000'000ull * r.Below(50) : 2'000'000);
    return "cycle " + std::to_string(b.Cycle());
  }
  const int result = b.Execute(kIoctlRequest, list);
  // The whole data buffer is compared, not just the length asked for, so bytes the board should
  // leave alone count as well.
  return std::to_string(result) + " " + std::to_string(e.status) + " " + Hex(e.data, sizeof e.data);
}

class LazyTakeTest : public ::testing::TestWithParam<Session> {};

TEST_P(LazyTakeTest, AnswersAsIfEveryFrameWereTakenAtItsBoundary) {
  Rig lazy(true), eager(false);
  // Every axis connected, servo on, and fed a path of its own over and over.
  for (Rig* rig : {&lazy, &eager}) {
    for (int s = 1; s < 15; ++s) {
      // Both codes are written to the same command area, so the clock has to move on after each
      // one; otherwise the second could replace the first before the axis took it.
      for (const std::uint8_t code : {0x0E, 0x31}) {
        DriverRequest list{};
        list.entryCount = 1;
        TransferEntry& e = list.entry[0];
        e.enable = 1, e.op = kOpWrite, e.length = 16, e.address = 64 * s;
        const std::uint8_t frame[] = {0x03, code, 0, 0, 0, 0x10, 0x02, 0x02};
        std::memcpy(e.data, frame, sizeof frame);
        ASSERT_EQ(rig->board->Execute(kIoctlRequest, list), 0);
        rig->clock.Advance(10'000'000);
      }
    }
  }
  Random a{0x2545F4914F6CDD1Dull}, b = a;
  int fedBoundaries = 0;
  for (int i = 0; i < 6000; ++i) {
    const std::string fromLazy = Step(lazy, a, GetParam());
    const std::string fromEager = Step(eager, b, GetParam());
    // Stops at the first difference, since the boards may drift further apart from there and later
    // mismatches would say little.
    ASSERT_EQ(fromLazy, fromEager) << "step " << i;
    // Counted on the eager board: looking settles the lazy one.
    if (i % 10 == 0 && !eager.board->Status()["interpolation"]["feeding"].empty()) ++fedBoundaries;
  }
  // The last step may not have looked at every station, so the full documents are compared once
  // more.
  EXPECT_EQ(lazy.board->Status(), eager.board->Status());
  EXPECT_GT(fedBoundaries, 100);  // the session did feed the axes (of 600 looks)
}

INSTANTIATE_TEST_SUITE_P(Sessions, LazyTakeTest, ::testing::ValuesIn(kSessions),
                         [](const ::testing::TestParamInfo<Session>& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names: "fed axes rarely read" becomes "fed_axes_rarely_read". The
                           // results must stay distinct from each other.
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
}  // namespace kvbus
