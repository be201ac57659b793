#include "instruments/control.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "board/recording_format.h"

namespace kvbus {
namespace {

using Type = ControlArg::Type;

ControlReply Fail(std::string message) { return {false, std::move(message)}; }
ControlReply Done(std::string text = "ok") { return {true, std::move(text)}; }

// Starts at 1, so a command using it refuses station 0 before its handler runs; only kStOrBoard
// lets the board through.
constexpr ControlArg kSt{"ST", Type::kStation, 1, 15};
constexpr ControlArg kStOrBoard{"ST", Type::kStation, 0, 15};
constexpr ControlArg kOnOff{"on|off", Type::kOnOff};
constexpr ControlArg kDuration{"DURATION", Type::kDuration};

// "cmd: station N has no device", or "" when it has one.
std::string NoDevice(Board& board, const ControlCall& c, long st) {
  if (board.StationAt(static_cast<int>(st))) return {};
  return c.words[0] + ": station " + std::to_string(st) + " has no device";
}

// A command for the station in its first argument: a station other than the
// board must have a device; `act` false means the station cannot do it.
template <typename Act>
ControlReply AtStation(Board& board, const ControlCall& c, const char* cannot, Act act) {
  // The argument was checked against at most 0..15 before the handler ran, so the narrowing casts
  // to int lose nothing.
  const long st = c.args.n[0];
  if (st != 0)
    if (auto e = NoDevice(board, c, st); !e.empty()) return Fail(e);
  if (!act(static_cast<int>(st))) return Fail(c.words[0] + ": station " + std::to_string(st) + " " + cannot);
  return Done();
}

ControlReply Status(Board& board, const ControlCall&) { return Done(board.Status().dump(2)); }

ControlReply Input(Board& board, const ControlCall& c) {
  return AtStation(board, c, "is not an I/O station", [&](int st) {
    // The command counts bytes from 1 and the board from 0: BYTE 16 goes in as index 15.
    return board.SetInput(st, static_cast<int>(c.args.n[1] - 1), static_cast<int>(c.args.n[2]));
  });
}

ControlReply Alarm(Board& board, const ControlCall& c) {
  return AtStation(board, c, "cannot raise an alarm",
                   [&](int st) { return board.RaiseAlarm(st, static_cast<int>(c.args.n[1])); });
}

ControlReply Latch(Board& board, const ControlCall& c) {
  return AtStation(board, c, "has no latch", [&](int st) { return board.FireLatch(st); });
}

ControlReply ClearAlarm(Board& board, const ControlCall& c) {
  return AtStation(board, c, "has no alarms", [&](int st) { return board.ClearAlarm(st); });
}

ControlReply Mute(Board& board, const ControlCall& c) {
  const long st = c.args.n[0];
  // Only on or off can arrive here, so anything but "on" means unmute. A refusal by the board is
  // answered as a missing device.
  if (!board.Mute(static_cast<int>(st), c.words[2] == "on")) return Fail(NoDevice(board, c, st));
  return Done();
}

ControlReply FailNext(Board& board, const ControlCall& c) {
  board.FailNext(static_cast<int>(c.args.n[0]));
  return Done();
}

ControlReply Reset(Board& board, const ControlCall&) {
  board.Reset();
  return Done();
}

ControlReply Advance(Board& board, const ControlCall& c) {
  if (!board.AdvanceTime(c.args.ns))
    return Fail("advance: the simulator runs on the wall clock; start it with --virtual-clock STEP");
  return Done();
}

ControlReply Record(Board& board, const ControlCall& c) {
  // Starts as the configured default; ReadRecordWords overwrites it only when the line has a valid
  // N.
  long every = static_cast<long>(c.options.recordEvery);
  bool everyOk = true;
  // Filled by the board in either case: the reply text on success, the reason on failure.
  std::string message;
  switch (ReadRecordWords(c.words, every, everyOk)) {
    case RecordWords::kStart: {
      if (!everyOk) return Fail("record: " + RangeError(kRecordEvery, c.words[3]));
      const bool ok = board.StartRecording(c.words[2], static_cast<std::uint64_t>(every), message);
      return ok ? Done(message) : Fail("record start: " + message);
    }
    case RecordWords::kStop: {
      const bool ok = board.StopRecording(message);
      return ok ? Done(message) : Fail("record stop: " + message);
    }
    case RecordWords::kNeither: break;
  }
  return Fail(std::string("usage: ") + c.command.usage);
}

// Every command's names, for the messages that list them.
std::string Names() {
  std::string names;
  for (const ControlCommand& c : ControlCommands()) names += (names.empty() ? "" : ", ") + std::string(c.name);
  return names;
}

struct Unit {
  const char* suffix;
  double ns;
};
// Longest suffix first: "ms" must not be read as "s".
constexpr Unit kUnits[] = {{"min", 60e9}, {"ms", 1e6}, {"us", 1e3}, {"ns", 1}, {"s", 1e9}};
// One day in nanoseconds. The limit itself is still allowed, so 1440min passes.
constexpr double kMaxDurationNs = 86400e9;

}  // namespace

// Built once on the first call and never changed, so the pointers FindControlCommand returns stay
// valid. Adding a command here is enough to have it listed in error messages, run, and accepted in
// scenarios. Only record sets the trailing flag, which makes callers skip the generic argument
// check. ControlArgs::n has three slots, so no entry may have more than three arguments.
const std::vector<ControlCommand>& ControlCommands() {
  static const std::vector<ControlCommand> commands = {
      {"status", {}, "", "status", Status},
      {"input", {kStOrBoard, {"BYTE", Type::kNumber, 1, 16}, {"VALUE", Type::kNumber, 0, 255}}, "io",
       "input ST BYTE VALUE", Input},
      {"alarm", {kSt, {"CODE", Type::kNumber, 1, 255}}, "servo", "alarm ST CODE", Alarm},
      {"mute", {kSt, kOnOff}, "", "mute ST on|off", Mute},
      {"latch", {kSt}, "servo", "latch ST", Latch},
      {"fail", {{"N", Type::kNumber, 0, 1000000}}, "", "fail N", FailNext},
      {"clear-alarm", {kSt}, "servo", "clear-alarm ST", ClearAlarm},
      {"reset", {}, "", "reset", Reset},
      {"advance", {kDuration}, "", "advance DURATION", Advance},
      {"record", {}, "", "record start FILE [N] | record stop", Record, true},
  };
  return commands;
}

const ControlCommand* FindControlCommand(std::string_view name) {
  for (const ControlCommand& c : ControlCommands())
    if (name == c.name) return &c;
  return nullptr;
}

// Reads every argument even after a bad one and keeps the first failure of each sort, so that
// callers can choose which to report. For "input 0 17 300", n[0] is 0 and badNumber is 1, the
// index of BYTE; the 300 is out of range too but does not replace it.
ControlArgs ReadControlArgs(const ControlCommand& command, const std::vector<std::string>& words) {
  ControlArgs out;
  for (std::size_t i = 0; i < command.args.size(); ++i) {
    const ControlArg& a = command.args[i];
    // words[0] is the command's name, hence the shift by one. The caller must have compared the
    // counts first, or this reads past the end.
    const std::string& word = words[i + 1];
    const int at = static_cast<int>(i);
    switch (a.type) {
      case Type::kOnOff:
        if (word != "on" && word != "off" && out.badWord < 0) out.badWord = at;
        break;
      case Type::kDuration:
        if (!ParseDuration(word, out.ns) && out.badWord < 0) out.badWord = at;
        break;
      case Type::kNumber:
      case Type::kStation:
        if (!ParseNumber(word, a.lo, a.hi, out.n[i]) && out.badNumber < 0) out.badNumber = at;
        break;
    }
  }
  return out;
}

// Collects into a local mask and hands it over only when the whole list is good. "1-3,5" sets bits
// 1, 2, 3 and 5, giving 0x2e; overlapping ranges simply set the same bits again.
bool ParseStationList(std::string_view text, std::uint32_t& stations) {
  std::uint32_t bits = 0;
  std::string list(text);
  std::istringstream in(list);
  for (std::string item; std::getline(in, item, ',');) {
    // Searching from the second character leaves a leading minus in the number, so "-3" fails the
    // range check instead of being read as a range without a start.
    const auto dash = item.find('-', 1);
    long lo = 0, hi = 0;
    if (!ParseNumber(item.substr(0, dash), 1, 15, lo)) return false;
    hi = lo;
    // With lo as the lower bound a backward range such as "4-1" is refused.
    if (dash != std::string::npos && (!ParseNumber(item.substr(dash + 1), lo, 15, hi))) return false;
    for (long s = lo; s <= hi; ++s) bits |= 1u << s;
  }
  // getline gives no empty item after a final comma, so "1,2," would pass without this check. No
  // bits means the text was empty.
  if (bits == 0 || list.ends_with(',')) return false;
  stations = bits;
  return true;
}

ControlReply StartWatch(Board& board, const std::vector<std::string>& words, int& id) {
  const ControlArg every{"N", Type::kNumber, 1, 1000000000};
  const ControlReply usage = Fail(std::string("usage: ") + kWatchUsage + " (LIST like 1,2,5 or 1-4)");
  long n = 1;
  std::uint32_t stations = 0;
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::string word = words[i], value;
    if (const auto eq = word.find('='); eq != std::string::npos) {
      value = word.substr(eq + 1);
      word.resize(eq);
    } else if (i + 1 < words.size()) {
      value = words[++i];
    } else {
      return usage;
    }
    if (word == "--every") {
      if (!ParseNumber(value, every.lo, every.hi, n)) return Fail("watch: " + RangeError(every, value));
    } else if (word != "--stations" || !ParseStationList(value, stations)) {
      return usage;
    }
  }
  std::uint32_t wanted = 0;
  for (int s = 1; s < 16; ++s) {
    const bool present = board.StationAt(s) != nullptr;
    const bool asked = stations == 0 ? present : (stations & (1u << s)) != 0;
    if (asked && !present) return Fail("watch: station " + std::to_string(s) + " has no device");
    if (asked) wanted |= 1u << s;
  }
  id = board.Subscribe(static_cast<std::uint64_t>(n), wanted);
  return Done(std::string(recording::kHeaderLine));
}

std::string RangeError(const ControlArg& arg, const std::string& word) {
  return std::string(arg.name) + " must be " + std::to_string(arg.lo) + ".." + std::to_string(arg.hi) +
         ", got \"" + word + "\"";
}

std::vector<std::string> ControlWords(std::string_view line) {
  std::istringstream in{std::string(line)};
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Leaves every alone when N is absent. A bad N still counts as kStart with everyOk false, which
// lets the caller name the range instead of printing the usage.
RecordWords ReadRecordWords(const std::vector<std::string>& w, long& every, bool& everyOk) {
  if (w.size() >= 3 && w.size() <= 4 && w[1] == "start") {
    everyOk = w.size() == 3 || ParseNumber(w[3], kRecordEvery.lo, kRecordEvery.hi, every);
    return RecordWords::kStart;
  }
  return w.size() == 2 && w[1] == "stop" ? RecordWords::kStop : RecordWords::kNeither;
}

ControlReply RunControlCommand(Board& board, std::string_view line, const ControlOptions& options) {
  if (std::string e = ControlByte(line); !e.empty()) return Fail(e);
  const std::vector<std::string> w = ControlWords(line);
  if (w.empty()) return Fail("empty command (" + Names() + ")");
  const ControlCommand* command = FindControlCommand(w[0]);
  if (!command) return Fail("unknown command \"" + w[0] + "\" (" + Names() + ")");
  ControlArgs args;
  if (!command->ownWords) {
    // A word of the wrong form gives the usage; a number out of range says which.
    if (w.size() != command->args.size() + 1 || (args = ReadControlArgs(*command, w)).badWord >= 0) {
      const bool timed = std::any_of(command->args.begin(), command->args.end(),
                                     [](const ControlArg& a) { return a.type == Type::kDuration; });
      return Fail(std::string("usage: ") + command->usage + (timed ? " (e.g. 250ms, 2s; at most a day)" : ""));
    }
    if (args.badNumber >= 0)
      return Fail(w[0] + ": " + RangeError(command->args[static_cast<std::size_t>(args.badNumber)],
                                           w[static_cast<std::size_t>(args.badNumber) + 1]));
  }
  // The call only refers to locals of this function, so a handler must not keep it beyond its
  // return.
  return command->run(board, {*command, w, args, options});
}

bool ParseInteger(std::string_view text, std::int64_t& out) {
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  }
  // from_chars takes no sign, prefix or space of its own: what is left must be digits only.
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return false;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (magnitude > kMax + (negative ? 1 : 0)) return false;
  out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

bool ParseNumber(const std::string& text, long lo, long hi, long& out) {
  std::int64_t v = 0;
  if (!ParseInteger(text, v) || v < lo || v > hi) return false;
  out = static_cast<long>(v);
  return true;
}

std::string ControlByte(std::string_view line) {
  for (const char c : line) {
    // Where char is signed, bytes from 0x80 up are negative and would count as control bytes;
    // unsigned, UTF-8 text passes.
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && c != '\t' && c != '\r' && c != '\n') || b == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02x", b);
      return std::string("control byte ") + hex + " in the command";
    }
  }
  return {};
}

bool ParseDuration(std::string_view text, std::uint64_t& ns) {
  for (const Unit& u : kUnits) {
    if (!text.ends_with(u.suffix)) continue;
    const std::string number(text.substr(0, text.size() - std::strlen(u.suffix)));
    if (number.empty() || !(std::isdigit(static_cast<unsigned char>(number[0])) || number[0] == '.'))
      return false;
    // Plain digits and a point: no exponent, hex float or locale's comma.
    double v = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v,
                                           std::chars_format::fixed);
    if (ec != std::errc() || end != number.data() + number.size() || !(v >= 0) ||
        v * u.ns > kMaxDurationNs)
      return false;
    ns = static_cast<std::uint64_t>(v * u.ns + 0.5);
    return true;
  }
  return false;
}

std::string AbsoluteRecordPath(const std::string& line) {
  std::vector<std::string> w = ControlWords(line);
  if (w.size() < 3 || w[0] != "record" || w[1] != "start") return line;
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::absolute(w[2], ec);
  if (ec) return line;
  w[2] = p.lexically_normal().string();
  std::string out;
  for (const std::string& s : w) out += (out.empty() ? "" : " ") + s;
  return out;
}

}  // namespace kvbus
