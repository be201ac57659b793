// The driver-side stores behind ops 3 to 12: the interpolation queues and the
// deposits of synchronized positioning. Pure data; the Board decides when
// their frames reach the command areas.
#pragma once
#include <kvbus/wire.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace kvbus {

inline constexpr int kIpDefaultMaximum = 100000;
// A larger maximum is refused: 15 full queues of this size stay within 128 MiB.
inline constexpr int kIpMaximumLimit = 1000000;

// One interpolation point. An INTERPOLATE frame is 03 34 00 b3 b4 pos*4
// 00*4 b13 00 00, so the position and the three settings bytes are all of it;
// 8 bytes instead of a 60-byte entry keeps 15 x 100000 points within 16 MiB,
// spare room of the growing queues included. Bytes 3-8 are kept as they
// came, so that the feed builds a frame from them with a few shifts.
struct IpPoint {
  std::uint8_t bytes3to8[6];   // acc/dec, speed mode, position (i32 LE)
  std::uint8_t monitorSelect;  // frame byte 13
  std::uint8_t unused;
};
static_assert(sizeof(IpPoint) == 8 &&
              wire::MotionFrame::kTarget + 4 == wire::MotionFrame::kAccDec + sizeof IpPoint::bytes3to8);

enum class FeedMode { kOff, kOnce, kRepeat };

// One queue per axis (station 1..15, bit s-1 of a mask). The maximum applies
// to each queue. A once-feed consumes the points it feeds; a repeated feed
// keeps them and starts over at the first when it reaches the end.
class InterpolationStore {
 public:
  // False (and nothing changed) for max <= 0 or above kIpMaximumLimit.
  // Queues already longer than a new maximum keep their points.
  bool SetMaximum(std::int64_t max);
  int Maximum() const { return maximum_; }

  // Stores the point of an INTERPOLATE frame; false when the queue is full.
  bool Append(int axis, const std::uint8_t frame[16]);

  std::size_t Queued(int axis) const { return axes_[axis].points.size() - axes_[axis].head; }
  // The fill level: the longest queue of the masked axes (bit s-1 for station
  // s; 0: of every axis), comparable with the maximum.
  std::size_t Count(std::uint32_t mask = 0) const;

  // Empties every queue and ends every feed.
  void Clear();

  // Starts the feed of each axis of the mask that has points, from its first
  // point. Returns how many axes started (0: nothing stored for the mask).
  int Start(std::uint32_t mask, bool repeat);
  void Stop(std::uint32_t mask);

  // Mask of the axes being fed (bit s-1 for station s).
  const std::uint32_t& Feeding() const { return feeding_; }
  FeedMode Mode(int axis) const { return axes_[axis].mode; }

  // The frame of the axis's next point; advances the feed, which ends (and
  // leaves Feeding()) after the last point of a once-feed. Axis must be feeding.
  // Inline: it runs for every fed axis in every cycle.
  void Next(int axis, std::uint8_t frame[16]) {
    Axis& a = axes_[axis];
    IpPoint p;
    if (a.mode == FeedMode::kRepeat) {
      p = a.points[a.cursor];
      if (++a.cursor == a.points.size()) a.cursor = a.head;
    } else {
      p = a.points[a.head];
      PopOnce(a, axis);
    }
    // Built as two words, so that a fed frame costs two stores: the point
    // b3 b4 p0 p1 p2 p3 b13 00 makes 03 34 00 b3 b4 p0 p1 p2 | p3 00 00 00 00 b13 00 00.
    // The first word takes the point's first kSplit bytes, the second its
    // last position byte (frame byte 8) and the monitor selection.
    using wire::FrameHead;
    using wire::MotionFrame;
    constexpr int kWord = sizeof(std::uint64_t);
    constexpr int kSplit = kWord - MotionFrame::kAccDec;
    static_assert(std::endian::native == std::endian::little && MotionFrame::kTarget + 3 == kWord);
    std::uint64_t b;
    std::memcpy(&b, &p, sizeof b);
    const std::uint64_t words[2] = {
        std::uint64_t{wire::kFrameType} << 8 * FrameHead::kType |
            std::uint64_t{wire::kInterpolate} << 8 * FrameHead::kCode |
            (b & ((std::uint64_t{1} << 8 * kSplit) - 1)) << 8 * MotionFrame::kAccDec,
        (b >> 8 * kSplit & 0xFF) |
            (b >> 8 * offsetof(IpPoint, monitorSelect) & 0xFF) << 8 * (MotionFrame::kMonitorSelect - kWord)};
    std::memcpy(frame, words, sizeof words);
  }

 private:
  // The queue is points[head..]; a once-feed advances head, and the consumed
  // front is cut off once it is the larger part.
  struct Axis {
    std::vector<IpPoint> points;
    std::size_t head = 0;
    std::size_t cursor = 0;  // next point of a repeated feed
    FeedMode mode = FeedMode::kOff;
  };
  void End(int axis);
  // A once-feed has fed its first point.
  void PopOnce(Axis& a, int axis);

  std::array<Axis, 16> axes_{};
  int maximum_ = kIpDefaultMaximum;
  std::uint32_t feeding_ = 0;
};

// One deposited POSING frame per axis; a second deposit replaces the first.
class DepositStore {
 public:
  using Frame = std::array<std::uint8_t, 16>;
  void Put(int axis, const std::uint8_t frame[16]);
  const std::optional<Frame>& At(int axis) const { return frames_[axis]; }
  void Drop(int axis) { frames_[axis].reset(); }

 private:
  std::array<std::optional<Frame>, 16> frames_{};
};

}  // namespace kvbus
