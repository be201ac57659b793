#include "board/recording_format.h"

#include <array>
#include <charconv>

#include "board/text.h"

namespace kvbus::recording {
namespace {

template <typename T>
void Number(std::string& out, T v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

template <typename T>
bool Number(std::string_view text, T& out) {
  if (text.empty()) return false;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// A motion field: a number, or empty where the station has none (0 then).
bool Motion(std::string_view text, std::int64_t& out) {
  out = 0;
  return text.empty() || Number(text, out);
}

}  // namespace

bool IsHeader(std::string_view line) {
  if (line == kHeader) return true;
  std::size_t end = 0;
  for (std::size_t i = 0; i < kColumnsOfOlderRows; ++i) end = kHeader.find(',', end) + 1;
  return line == kHeader.substr(0, end - 1);
}

void AppendRow(const Fields& f, std::string& out) {
  // ",value", or "," alone where the station has no motion.
  const auto motion = [&](std::int64_t v) {
    out += ',';
    if (f.motion) Number(out, v);
  };
  Number(out, f.cycle);
  out += ',';
  Number(out, f.timeUs);
  out += ',';
  Number(out, f.station);
  out += f.io ? ",io," : ",servo,";
  if (!f.io) out += f.command;
  motion(f.position);
  motion(f.reference);
  motion(f.speed);
  char status[] = ",0x0000,";
  const std::uint8_t word[2] = {static_cast<std::uint8_t>(f.status >> 8), static_cast<std::uint8_t>(f.status)};
  HexInto(status + 3, word, 2);
  out.append(status, sizeof status - 1);
  Number(out, f.alarm);
  out += ',';
  if (f.motion) out += f.servoOn ? '1' : '0';
  out += ',';
  out += f.inputs;
  out += ',';
  out += f.outputs;
  motion(f.followingError);
  motion(f.referenceSpeed);
  out += '\n';
}

bool ParseRow(std::string_view line, Fields& out) {
  std::array<std::string_view, kColumns> f{};
  std::size_t n = 0;
  for (std::size_t start = 0;; ++n) {
    if (n == f.size()) return false;
    const std::size_t comma = line.find(',', start);
    f[n] = line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  ++n;
  if (n != kColumns && n != kColumnsOfOlderRows) return false;
  Fields r;
  if (!Number(f[kCycle], r.cycle) || !Number(f[kTimeUs], r.timeUs) || !Number(f[kStation], r.station)) return false;
  if (r.station < 1 || r.station > 15 || (f[kKind] != "servo" && f[kKind] != "io")) return false;
  r.io = f[kKind] == "io";
  r.motion = !r.io;
  r.command = f[kCommand];
  if (!Motion(f[kPosition], r.position) || !Motion(f[kReference], r.reference) || !Motion(f[kSpeed], r.speed))
    return false;
  const std::string_view status = f[kStatus];
  unsigned word = 0;
  if (!status.starts_with("0x") || status.size() != 6 ||
      std::from_chars(status.data() + 2, status.data() + 6, word, 16).ptr != status.data() + 6)
    return false;
  r.status = static_cast<std::uint16_t>(word);
  if (!Number(f[kAlarm], r.alarm)) return false;
  r.servoOn = f[kServoOn] == "1";
  r.inputs = f[kInputs];
  r.outputs = f[kOutputs];
  if (n == kColumns && (!Motion(f[kFollowingError], r.followingError) || !Motion(f[kReferenceSpeed], r.referenceSpeed)))
    return false;
  out = r;
  return true;
}

}  // namespace kvbus::recording
