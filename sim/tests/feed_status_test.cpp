// A fed axis's status word: while the interpolation feed hands it points, its
// answer shows neither distribution nor positioning done (a wait for the end
// of the feed must not end while points still come), it stays ready for the
// next point, and the status document's `status` is the word on the wire.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "board/board.h"
#include "board/clock.h"
#include "stations/station.h"

namespace kvbus {

using namespace wire;

namespace {

constexpr std::uint64_t kCycleMs = 2;  // the cycle register at 0

class FeedStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    BoardOptions o;
    o.kinds.fill("");
    o.kinds[1] = o.kinds[2] = "servo";
    o.makeStation = [](int s, const std::string&) { return MakeServoAxis(s, {}); };
    board_ = std::make_unique<Board>(clock_, std::move(o));
    for (int s : {1, 2}) {
      ASSERT_EQ(Frame(s, kConnect, 0, {0x10, 0x02, 0x02}), 0);
      Cycles(4);
      ASSERT_EQ(Frame(s, kSvOn), 0);
      Cycles(2);
      ASSERT_TRUE(Word(s) & kStServoOn);
    }
  }

  // One entry, executed; its status.
  std::int32_t Run(int op, int address, int length, const std::uint8_t* data = nullptr,
                   std::uint8_t* out = nullptr) {
    DriverRequest list{};
    list.entryCount = 1;
    TransferEntry& e = list.entry[0];
    e.enable = 1;
    e.op = op;
    e.length = length;
    e.address = address;
    if (data) std::memcpy(e.data, data, static_cast<std::size_t>(length));
    EXPECT_EQ(board_->Execute(kIoctlRequest, list), 0);
    if (out) std::memcpy(out, e.data, static_cast<std::size_t>(length));
    return e.status;
  }
  // A frame to station s: code, then bytes from 5 on.
  std::int32_t Frame(int s, std::uint8_t code, std::int32_t position = 0,
                     std::initializer_list<std::uint8_t> from5 = {}) {
    std::uint8_t f[kFrameBytes] = {kFrameType, code};
    PutLe32(f + MotionFrame::kTarget, position);
    int at = 5;
    for (std::uint8_t b : from5) f[at++] = b;
    f[MotionFrame::kMonitorSelect] = 0x83;
    return Run(code == kInterpolate ? kOpIpData : kOpWrite, kCommandArea(s), kFrameBytes, f);
  }
  std::int32_t MaskOp(int op, std::uint32_t mask) {
    std::uint8_t d[kFrameBytes] = {};
    PutLe32(d + kAxisMaskAt, static_cast<std::int32_t>(mask));
    return Run(op, kDriverOpAddress, kFrameBytes, d);
  }
  // The status word in station s's answer, as a client reads it.
  std::uint16_t Word(int s) {
    std::uint8_t r[kStationFrame];
    EXPECT_EQ(Run(kOpRead, kResponseArea(s), kStationFrame, nullptr, r), 0);
    return GetLe16(r + ReplyFrame::kStatus);
  }
  nlohmann::json Doc(int s) {
    const nlohmann::json doc = board_->Status();  // named: the loop reads a part of it
    for (const auto& st : doc["stations"])
      if (st["station"] == s) return st;
    ADD_FAILURE() << "no station " << s;
    return {};
  }
  void Cycles(int n) {
    clock_.AdvanceMs(kCycleMs * static_cast<std::uint64_t>(n));
    board_->CatchUp();
  }

  ManualClock clock_;
  std::unique_ptr<Board> board_;
};

// Feeds of one point and of many, on one axis and on two: from the first
// boundary of the feed to the one that hands over the last point, no answer
// shows bit 7 or 8 while bit 2 stays set; at the boundary after, the last
// point has arrived (bit 8), and the axis settles on it (bit 7). At every
// boundary the status document's `status` is the word just read.
TEST_F(FeedStatus, NoAnswerShowsTheFeedDoneWhilePointsComeAndTheDocumentShowsTheWire) {
  const struct {
    const char* what;
    int points;
    std::uint32_t mask;
  } feeds[] = {{"one point", 1, 0x1}, {"sixty points", 60, 0x1}, {"two axes, sixty points", 60, 0x3},
               {"one point again", 1, 0x1}};
  std::int32_t at[3] = {};  // where each axis stands
  for (const auto& f : feeds) {
    SCOPED_TRACE(f.what);
    for (int s : {1, 2}) {
      if (!(f.mask & AxisBit(s))) continue;
      for (int i = 1; i <= f.points; ++i) ASSERT_EQ(Frame(s, kInterpolate, at[s] + 50 * i), 0);
    }
    for (int s : {1, 2})
      if (f.mask & AxisBit(s)) {
        ASSERT_EQ(Word(s) & (kStPositioned | kStDistributed), kStPositioned | kStDistributed)
            << "standing before the feed";
      }
    ASSERT_EQ(MaskOp(kOpIpStart, f.mask), 0);
    for (int boundary = 1; boundary <= f.points + 1; ++boundary) {
      Cycles(1);
      for (int s : {1, 2}) {
        if (!(f.mask & AxisBit(s))) continue;
        const std::uint16_t word = Word(s);
        EXPECT_EQ(Doc(s)["status"], word) << "station " << s << " boundary " << boundary;
        EXPECT_TRUE(word & kStReady) << "station " << s << " boundary " << boundary;
        if (boundary <= f.points) {
          EXPECT_EQ(word & (kStPositioned | kStDistributed), 0)
              << "station " << s << " boundary " << boundary << " of " << f.points << ": 0x" << std::hex << word;
        } else {
          EXPECT_TRUE(word & kStDistributed) << "station " << s << ": the last point has arrived";
        }
      }
    }
    for (int s : {1, 2}) {
      if (!(f.mask & AxisBit(s))) continue;
      at[s] += 50 * f.points;
      int settle = 0;
      while (!(Word(s) & kStPositioned) && settle++ < 500) Cycles(1);
      EXPECT_LT(settle, 500) << "axis " << s << " settles on its last point";
      EXPECT_LE(std::abs(Doc(s)["position"].get<std::int32_t>() - at[s]), 7) << "within the positioning-done width";
      EXPECT_EQ(Doc(s)["status"], Word(s));
    }
  }
}

}  // namespace
}  // namespace kvbus
