/*
 * Turns CSV rows into samples and samples back into rows. Text may arrive cut at arbitrary points:
 * LineParser::Feed joins the pieces into lines, Line sorts out headers, drop counts and blank
 * lines, and ParseRow checks and converts the rest. The parser keeps an unfinished line between
 * calls, so one parser serves one stream, fed in order. FormatRow writes the 15-column form that
 * ParseRow reads.
 */
#include "samples.h"

#include <array>
#include <charconv>
#include <cstdio>

namespace kvbus::scope {
namespace {

// Indexed by the value of Channel, and the same index is the channel's bit in ParseChannelList, so
// the order has to follow the enum.
constexpr std::array<const char*, kChannels> kNames = {"reference", "feedback", "following_error", "speed",
                                                       "reference_speed"};

// True only if the whole text is a number that fits T: "12x", "+5" and " 5" are refused.
template <typename T>
bool Number(std::string_view text, T& out) {
  if (text.empty()) return false;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// A motion column: a number, or empty where the station has none.
bool Motion(std::string_view text, std::int64_t& out) {
  out = 0;
  return text.empty() || Number(text, out);
}

template <typename T>
void Append(std::string& out, T v) {
  // The longest 64-bit integer takes 20 characters with its sign, so the conversion cannot run out
  // of room.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

const char* ChannelName(Channel c) { return kNames[static_cast<std::size_t>(c)]; }

bool IsSpeed(Channel c) { return c == Channel::kSpeed || c == Channel::kReferenceSpeed; }

// "reference,speed" gives bits 0 and 3, so 0x09; a repeated name changes nothing. An empty list,
// an empty name or an unknown one is refused, and bits is written only on success.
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
    // Refuses a trailing comma, which would otherwise just end the loop and pass.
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

// Accepts 13 columns, or 15 with following error and reference speed at the end. out is assigned
// only once the whole row has passed, so a bad row leaves it unchanged.
bool ParseRow(std::string_view line, Sample& out) {
  std::array<std::string_view, 15> f{};
  std::size_t n = 0;
  for (std::size_t start = 0;; ++n) {
    // Tested before the store, so a 16th column is refused and not written past the array.
    if (n == f.size()) return false;
    const std::size_t comma = line.find(',', start);
    f[n] = line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  ++n;
  if (n != 13 && n != 15) return false;
  Sample s;
  if (!Number(f[0], s.cycle) || !Number(f[1], s.timeUs) || !Number(f[2], s.station)) return false;
  if (s.station < 1 || s.station > 15 || (f[3] != "servo" && f[3] != "io")) return false;
  s.io = f[3] == "io";
  s.command = f[4];
  if (!Motion(f[5], s.position) || !Motion(f[6], s.reference) || !Motion(f[7], s.speed)) return false;
  unsigned status = 0;
  // Exactly "0x" and four hex digits, which always fit 16 bits. from_chars does not take the
  // prefix itself, hence the + 2.
  if (!f[8].starts_with("0x") || f[8].size() != 6 ||
      std::from_chars(f[8].data() + 2, f[8].data() + 6, status, 16).ptr != f[8].data() + 6)
    return false;
  s.status = static_cast<std::uint16_t>(status);
  if (!Number(f[9], s.alarm)) return false;
  s.servoOn = f[10] == "1";
  s.inputs = f[11];
  s.outputs = f[12];
  if (n == 15 && (!Motion(f[13], s.followingError) || !Motion(f[14], s.referenceSpeed))) return false;
  out = std::move(s);
  return true;
}

void FormatRow(const Sample& s, std::string& out) {
  Append(out, s.cycle);
  out += ',';
  Append(out, s.timeUs);
  out += ',';
  Append(out, s.station);
  out += s.io ? ",io," : ",servo,";
  out += s.command;
  const auto motion = [&](std::int64_t v) {
    out += ',';
    // The comma is written for an io station too: its motion columns stay empty, but the number of
    // columns does not change.
    if (!s.io) Append(out, v);
  };
  motion(s.position);
  motion(s.reference);
  motion(s.speed);
  char status[8];
  std::snprintf(status, sizeof status, "0x%04x", static_cast<unsigned>(s.status));
  out += ',';
  out += status;
  out += ',';
  Append(out, s.alarm);
  out += ',';
  if (!s.io) out += s.servoOn ? '1' : '0';
  out += ',';
  out += s.inputs;
  out += ',';
  out += s.outputs;
  motion(s.followingError);
  motion(s.referenceSpeed);
  out += '\n';
}

// After "1,2" and then "3\n4" the line "1,23" has been handled and "4" waits. A last line without
// a newline stays waiting.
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
  if (line.empty() || line.starts_with("cycle,")) return;
  if (line.starts_with("#dropped,")) {
    std::uint64_t n = 0;
    // Replaces the count and does not add to it: 12 followed by 15 leaves 15. An unreadable number
    // keeps the old value.
    if (Number(line.substr(9), n)) dropped_ = n;
    return;
  }
  Sample s;
  if (ParseRow(line, s)) {
    out.push_back(std::move(s));
    return;
  }
  // Bad rows are counted and skipped; the text of the first one alone is kept.
  if (bad_++ == 0) firstBad_ = line;
}

}  // namespace kvbus::scope
