/*
 * Turns text into samples and back: LineParser cuts a stream into lines, hands rows to ParseRow
 * and keeps an unfinished line for the next call. ParseRow and FormatRow copy field by field
 * between Sample and the recording format, so a new field has to be added to both. The channel
 * functions tie names, units and values to Channel, whose order is also the bit order of the
 * channel mask.
 */
#include "samples.h"

#include <array>
#include <charconv>

#include "board/recording_format.h"

namespace kvbus::scope {
namespace {

// Indexed by Channel, so the order must be that of the enum.
constexpr std::array<const char*, kChannels> kNames = {"reference", "feedback", "following_error", "speed",
                                                       "reference_speed"};

// The whole text must be one number that fits T. "12x" gives false although out is then already
// 12, so out counts only after true.
template <typename T>
bool Number(std::string_view text, T& out) {
  if (text.empty()) return false;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

}  // namespace

const char* ChannelName(Channel c) { return kNames[static_cast<std::size_t>(c)]; }

bool IsSpeed(Channel c) { return c == Channel::kSpeed || c == Channel::kReferenceSpeed; }

const char* ChannelUnit(Channel c) { return IsSpeed(c) ? "units/s" : "units"; }

// "reference,speed" gives 1 | 8 = 9. A repeated name changes nothing; an empty text, an empty name
// or a comma at the end gives false, and bits is written only on success.
bool ParseChannelList(std::string_view text, unsigned& bits) {
  unsigned b = 0;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view name = text.substr(0, comma);
    int found = -1;
    for (int c = 0; c < kChannels; ++c)
      if (name == kNames[static_cast<std::size_t>(c)]) found = c;
    if (found < 0) return false;
    b |= 1u << found;
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
    if (text.empty()) return false;
  }
  if (b == 0) return false;
  bits = b;
  return true;
}

double Sample::Value(Channel c) const {
  switch (c) {
    case Channel::kReference: return static_cast<double>(reference);
    case Channel::kFeedback: return static_cast<double>(position);
    case Channel::kFollowingError: return static_cast<double>(followingError);
    case Channel::kSpeed: return static_cast<double>(speed);
    case Channel::kReferenceSpeed: return static_cast<double>(referenceSpeed);
  }
  return 0;
}

bool ParseRow(std::string_view line, Sample& out) {
  recording::Fields f;
  if (!recording::ParseRow(line, f)) return false;
  out.cycle = f.cycle;
  out.timeUs = f.timeUs;
  out.station = f.station;
  out.io = f.io;
  out.command = f.command;
  out.position = f.position;
  out.reference = f.reference;
  out.speed = f.speed;
  out.followingError = f.followingError;
  out.referenceSpeed = f.referenceSpeed;
  out.status = f.status;
  out.alarm = f.alarm;
  out.servoOn = f.servoOn;
  out.inputs = f.inputs;
  out.outputs = f.outputs;
  return true;
}

void FormatRow(const Sample& s, std::string& out) {
  recording::Fields f;
  f.cycle = s.cycle;
  f.timeUs = s.timeUs;
  f.station = s.station;
  f.io = s.io;
  f.command = s.command;
  // Sample has no such field: every station that is not an I/O station counts as one with motion
  // values.
  f.motion = !s.io;
  f.position = s.position;
  f.reference = s.reference;
  f.speed = s.speed;
  f.followingError = s.followingError;
  f.referenceSpeed = s.referenceSpeed;
  f.status = s.status;
  f.alarm = s.alarm;
  f.servoOn = s.servoOn;
  f.inputs = s.inputs;
  f.outputs = s.outputs;
  recording::AppendRow(f, out);
}

// Fed "1,2" and then "3\n4", it passes on the line "1,23" and keeps "4" in partial_. A last line
// without a newline stays there unread.
void LineParser::Feed(std::string_view text, std::vector<Sample>& out) {
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      partial_ += text;
      return;
    }
    if (partial_.empty()) {
      Line(text.substr(0, nl), out);
    } else {
      partial_ += text.substr(0, nl);
      Line(partial_, out);
      partial_.clear();
    }
    text.remove_prefix(nl + 1);
  }
}

void LineParser::Line(std::string_view line, std::vector<Sample>& out) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || recording::IsHeader(line)) return;
  if (line.starts_with("#dropped,")) {
    std::uint64_t n = 0;
    // The line carries the total so far, so it replaces the count instead of adding to it.
    if (Number(line.substr(9), n)) dropped_ = n;
    return;
  }
  Sample s;
  if (ParseRow(line, s)) {
    out.push_back(std::move(s));
    return;
  }
  // A copy is kept, since line may view partial_, which Feed clears next.
  if (bad_++ == 0) firstBad_ = line;
}

}  // namespace kvbus::scope
