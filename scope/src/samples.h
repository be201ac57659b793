// The rows of a recording or of a live stream (`kvbus-sim ctl watch`), one
// station at one cycle each, and the channels the scope draws from them.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvbus::scope {

enum class Channel { kReference, kFeedback, kFollowingError, kSpeed, kReferenceSpeed };
inline constexpr int kChannels = 5;

const char* ChannelName(Channel c);  // as --channels names them
bool IsSpeed(Channel c);             // units/s, drawn on the right axis
const char* ChannelUnit(Channel c);  // "units" or "units/s"
// "reference,feedback" -> bits (1 << channel); false when a name is unknown.
bool ParseChannelList(std::string_view text, unsigned& bits);

struct Sample {
  std::uint64_t cycle = 0;
  std::uint64_t timeUs = 0;
  int station = 0;
  bool io = false;
  std::string command;  // the command's name (servo axes)
  std::int64_t position = 0, reference = 0, speed = 0, followingError = 0, referenceSpeed = 0;
  std::uint16_t status = 0;
  int alarm = 0;
  bool servoOn = false;
  std::string inputs, outputs;  // hex (I/O stations)

  double Seconds() const { return static_cast<double>(timeUs) * 1e-6; }
  double Value(Channel c) const;
  bool operator==(const Sample&) const = default;
};

// One CSV row (no newline); false when it is not one. Rows of recordings made
// before the last two columns existed are read with zeros there. The format
// is the simulator's (board/recording_format.h).
bool ParseRow(std::string_view line, Sample& out);
// The row as the simulator writes it, with its newline.
void FormatRow(const Sample& s, std::string& out);

// Lines as they come, whole or cut anywhere: rows become samples, the header
// is passed over, "#dropped,N" updates the count of samples the simulator
// could not send.
class LineParser {
 public:
  void Feed(std::string_view text, std::vector<Sample>& out);
  std::uint64_t Dropped() const { return dropped_; }
  std::uint64_t BadLines() const { return bad_; }
  const std::string& FirstBadLine() const { return firstBad_; }

 private:
  void Line(std::string_view line, std::vector<Sample>& out);
  std::string partial_;
  std::uint64_t dropped_ = 0, bad_ = 0;
  std::string firstBad_;
};

}  // namespace kvbus::scope
