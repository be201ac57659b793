#include "instruments/control.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace kvbus {
namespace {

std::vector<std::string> Words(std::string_view line) {
  std::istringstream in{std::string(line)};
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

ControlReply Fail(std::string message) { return {false, std::move(message)}; }
ControlReply Done(std::string text = "ok") { return {true, std::move(text)}; }

constexpr const char* kCommands =
    "status, input, alarm, mute, latch, fail, clear-alarm, reset, advance, record";

struct Unit {
  const char* suffix;
  double ns;
};
// Longest suffix first: "ms" must not be read as "s".
constexpr Unit kUnits[] = {{"min", 60e9}, {"ms", 1e6}, {"us", 1e3}, {"ns", 1}, {"s", 1e9}};
constexpr double kMaxDurationNs = 86400e9;

}  // namespace

bool ParseNumber(const std::string& text, long lo, long hi, long& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 0);
  if (errno != 0 || end != text.c_str() + text.size() || v < lo || v > hi) return false;
  out = v;
  return true;
}

std::string ControlByte(std::string_view line) {
  for (const char c : line) {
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
    char* end = nullptr;
    const double v = std::strtod(number.c_str(), &end);
    if (end != number.c_str() + number.size() || !(v >= 0) || v * u.ns > kMaxDurationNs) return false;
    ns = static_cast<std::uint64_t>(v * u.ns + 0.5);
    return true;
  }
  return false;
}

ControlReply RunControlCommand(Board& board, std::string_view line, const ControlOptions& options) {
  if (std::string e = ControlByte(line); !e.empty()) return Fail(e);
  const std::vector<std::string> w = Words(line);
  if (w.empty()) return Fail(std::string("empty command (") + kCommands + ")");
  const std::string& cmd = w[0];
  auto arity = [&](std::size_t n) { return w.size() == n + 1; };
  auto number = [&](std::size_t i, long lo, long hi, const char* what, long& out) -> std::string {
    if (ParseNumber(w[i], lo, hi, out)) return {};
    return cmd + ": " + what + " must be " + std::to_string(lo) + ".." + std::to_string(hi) +
           ", got \"" + w[i] + "\"";
  };
  auto device = [&](long st) -> std::string {
    if (board.StationAt(static_cast<int>(st))) return {};
    return cmd + ": station " + std::to_string(st) + " has no device";
  };
  long st = 0, a = 0, b = 0;

  if (cmd == "status") {
    if (!arity(0)) return Fail("usage: status");
    return Done(board.Status().dump(2));
  }
  if (cmd == "input") {
    if (!arity(3)) return Fail("usage: input ST BYTE VALUE");
    for (const std::string& e : {number(1, 0, 15, "ST", st), number(2, 1, 16, "BYTE", a),
                                 number(3, 0, 255, "VALUE", b)})
      if (!e.empty()) return Fail(e);
    if (st != 0) {
      if (auto e = device(st); !e.empty()) return Fail(e);
    }
    if (!board.SetInput(static_cast<int>(st), static_cast<int>(a - 1), static_cast<int>(b)))
      return Fail("input: station " + std::to_string(st) + " is not an I/O station");
    return Done();
  }
  if (cmd == "alarm") {
    if (!arity(2)) return Fail("usage: alarm ST CODE");
    for (const std::string& e : {number(1, 1, 15, "ST", st), number(2, 1, 255, "CODE", a)})
      if (!e.empty()) return Fail(e);
    if (auto e = device(st); !e.empty()) return Fail(e);
    if (!board.RaiseAlarm(static_cast<int>(st), static_cast<int>(a)))
      return Fail("alarm: station " + std::to_string(st) + " cannot raise an alarm");
    return Done();
  }
  if (cmd == "mute") {
    if (!arity(2) || (w[2] != "on" && w[2] != "off")) return Fail("usage: mute ST on|off");
    if (auto e = number(1, 1, 15, "ST", st); !e.empty()) return Fail(e);
    if (!board.Mute(static_cast<int>(st), w[2] == "on")) return Fail(device(st));
    return Done();
  }
  if (cmd == "latch") {
    if (!arity(1)) return Fail("usage: latch ST");
    if (auto e = number(1, 1, 15, "ST", st); !e.empty()) return Fail(e);
    if (auto e = device(st); !e.empty()) return Fail(e);
    if (!board.FireLatch(static_cast<int>(st)))
      return Fail("latch: station " + std::to_string(st) + " has no latch");
    return Done();
  }
  if (cmd == "fail") {
    if (!arity(1)) return Fail("usage: fail N");
    if (auto e = number(1, 0, 1000000, "N", a); !e.empty()) return Fail(e);
    board.FailNext(static_cast<int>(a));
    return Done();
  }
  if (cmd == "clear-alarm") {
    if (!arity(1)) return Fail("usage: clear-alarm ST");
    if (auto e = number(1, 1, 15, "ST", st); !e.empty()) return Fail(e);
    if (auto e = device(st); !e.empty()) return Fail(e);
    if (!board.ClearAlarm(static_cast<int>(st)))
      return Fail("clear-alarm: station " + std::to_string(st) + " has no alarms");
    return Done();
  }
  if (cmd == "reset") {
    if (!arity(0)) return Fail("usage: reset");
    board.Reset();
    return Done();
  }
  if (cmd == "advance") {
    std::uint64_t ns = 0;
    if (!arity(1) || !ParseDuration(w[1], ns))
      return Fail("usage: advance DURATION (e.g. 250ms, 2s; at most a day)");
    if (!board.AdvanceTime(ns))
      return Fail("advance: the simulator runs on the wall clock; start it with --virtual-clock STEP");
    return Done();
  }
  if (cmd == "record") {
    std::string message;
    if (w.size() >= 3 && w.size() <= 4 && w[1] == "start") {
      long every = static_cast<long>(options.recordEvery);
      if (w.size() == 4) {
        if (auto e = number(3, 1, 1000000000, "N", every); !e.empty()) return Fail(e);
      }
      const bool ok = board.StartRecording(w[2], static_cast<std::uint64_t>(every), message);
      return ok ? Done(message) : Fail("record start: " + message);
    }
    if (w.size() == 2 && w[1] == "stop") {
      const bool ok = board.StopRecording(message);
      return ok ? Done(message) : Fail("record stop: " + message);
    }
    return Fail("usage: record start FILE [N] | record stop");
  }
  return Fail("unknown command \"" + cmd + "\" (" + kCommands + ")");
}

}  // namespace kvbus
