#include "instruments/scenario.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <optional>
#include <ostream>
#include <thread>

namespace kvbus {
namespace {

using Kind = ScenarioStep::Kind;
using Op = ScenarioStep::Op;

// Pause between two status requests of a wait when the caller supplies no pollPause.
constexpr auto kPollPause = std::chrono::milliseconds(2);

struct OpName {
  const char* text;
  Op op;
};
constexpr OpName kOps[] = {{"==", Op::kEq}, {"!=", Op::kNe}, {"<", Op::kLt},
                           {"<=", Op::kLe}, {">", Op::kGt},  {">=", Op::kGe}};

const char* OpText(Op op) {
  for (const OpName& o : kOps)
    if (o.op == op) return o.text;
  return "?";
}

bool Holds(std::int64_t v, Op op, std::int64_t x) {
  switch (op) {
    case Op::kEq: return v == x;
    case Op::kNe: return v != x;
    case Op::kLt: return v < x;
    case Op::kLe: return v <= x;
    case Op::kGt: return v > x;
    case Op::kGe: return v >= x;
  }
  return false;
}

// A comment starts with # at the start of the line or after a blank.
std::string StripComment(const std::string& raw) {
  std::string line = raw;
  // Only a # at the start or after a blank cuts the line: "reset # all" becomes "reset", while the
  // file name in "record start run#1.csv" stays whole.
  for (std::size_t i = 0; i < line.size(); ++i)
    if (line[i] == '#' && (i == 0 || std::isspace(static_cast<unsigned char>(line[i - 1])))) {
      line.resize(i);
      break;
    }
  // Trimming the carriage return as well lets files with CRLF line ends parse the same.
  const auto first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = line.find_last_not_of(" \t\r");
  return line.substr(first, last - first + 1);
}

bool ParseValue(const std::string& text, std::int64_t& out) {
  if (text == "true" || text == "false") {
    out = text == "true";
    return true;
  }
  return ParseInteger(text, out);
}

// "position", or "inputs[3]" / "outputs[3]" with the byte 1..16.
std::string ParseField(const std::string& text, ScenarioStep& step) {
  // A field without brackets leaves step.byte as it was; a byte above 0 later tells FieldValue to
  // read the value as a hex string.
  const auto open = text.find('[');
  if (open == std::string::npos) {
    for (char c : text)
      if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_'))
        return "FIELD \"" + text + "\" is not a status key";
    step.field = text;
    return {};
  }
  const std::string key = text.substr(0, open);
  long byte = 0;
  // The closing bracket is tested before the substring is taken, because the length size - open -
  // 2 would wrap around for "inputs[". For "inputs[12]" open is 6 and size 10, so two characters
  // from index 7 are read.
  if ((key != "inputs" && key != "outputs") || !text.ends_with(']') ||
      !ParseNumber(text.substr(open + 1, text.size() - open - 2), 1, 16, byte))
    return "FIELD \"" + text + "\": only inputs[B] and outputs[B] take a byte, B 1..16";
  step.field = key;
  step.byte = static_cast<int>(byte);
  return {};
}

// wait ST FIELD OP VALUE [TIMEOUT] / expect ST FIELD OP VALUE
std::string ParseCondition(const std::vector<std::string>& w, ScenarioStep& step) {
  const bool wait = step.kind == Kind::kWait;
  // Only a wait may have the sixth word. Without it, step.timeoutNs keeps the value the step was
  // created with.
  if (w.size() != 5 && !(wait && w.size() == 6))
    return wait ? "usage: wait ST FIELD OP VALUE [TIMEOUT]" : "usage: expect ST FIELD OP VALUE";
  long st = 0;
  if (!ParseNumber(w[1], 1, 15, st)) return "ST must be 1..15, got \"" + w[1] + "\"";
  step.stations = {static_cast<int>(st)};
  if (auto e = ParseField(w[2], step); !e.empty()) return e;
  bool known = false;
  for (const OpName& o : kOps)
    if (w[3] == o.text) {
      step.op = o.op;
      known = true;
    }
  if (!known) return "OP must be one of == != < <= > >=, got \"" + w[3] + "\"";
  if (!ParseValue(w[4], step.value))
    return "VALUE must be decimal, 0x-hex, true or false, got \"" + w[4] + "\"";
  if (w.size() == 6 && !ParseDuration(w[5], step.timeoutNs))
    return "TIMEOUT must be a duration like 500ms or 5s, got \"" + w[5] + "\"";
  return {};
}

std::string ParseControl(const std::vector<std::string>& w, ScenarioStep& step) {
  const ControlCommand* c = FindControlCommand(w[0]);
  if (!c)
    return "unknown command \"" + w[0] +
           "\" (a control command, wait, expect or sleep; see kvbus-sim --help)";
  const std::string usage = std::string("usage: ") + c->usage;
  // Only the form of a record line is checked here; whether the file can be opened shows when the
  // step runs.
  if (c->ownWords) {
    long every = 0;
    bool everyOk = true;
    return ReadRecordWords(w, every, everyOk) != RecordWords::kNeither && everyOk ? "" : usage;
  }
  if (w.size() != c->args.size() + 1) return usage;
  // The first argument that does not fit, in order.
  const ControlArgs args = ReadControlArgs(*c, w);
  // Picks the leftmost bad argument, where -1 stands for none. "mute 16 maybe" has badNumber 0 and
  // badWord 1, so the message is about ST; RunControlCommand would answer the same line with the
  // usage, as it looks at badWord first.
  const int bad = args.badWord < 0 ? args.badNumber
                  : args.badNumber < 0 ? args.badWord
                                       : std::min(args.badWord, args.badNumber);
  if (bad >= 0) {
    const ControlArg& a = c->args[static_cast<std::size_t>(bad)];
    const std::string& word = w[static_cast<std::size_t>(bad) + 1];
    if (a.type == ControlArg::Type::kOnOff) return usage;
    if (a.type == ControlArg::Type::kDuration) return "DURATION must be like 500ms or 5s, got \"" + word + "\"";
    return RangeError(a, word);
  }
  // Station 0 is the board itself and is left out, so CheckScenario does not look for a device
  // there: "input 0 1 255" adds no station to check.
  for (std::size_t i = 0; i < c->args.size(); ++i)
    if (c->args[i].type == ControlArg::Type::kStation && args.n[i] != 0)
      step.stations.push_back(static_cast<int>(args.n[i]));
  step.needKind = c->stationKind;
  return {};
}

// Needs at least one word. ParseScenario ensures it by skipping lines that are empty once comments
// and blanks are stripped.
std::string ParseStep(const std::vector<std::string>& w, ScenarioStep& step) {
  if (w[0] == "wait" || w[0] == "expect") {
    step.kind = w[0] == "wait" ? Kind::kWait : Kind::kExpect;
    return ParseCondition(w, step);
  }
  if (w[0] == "sleep") {
    step.kind = Kind::kSleep;
    if (w.size() != 2 || !ParseDuration(w[1], step.sleepNs))
      return "usage: sleep DURATION (e.g. 500ms, 2s)";
    return {};
  }
  step.kind = Kind::kControl;
  // What is sent is the text without its comment; Control still makes a record path absolute when
  // the step runs.
  step.send = step.text;
  return ParseControl(w, step);
}

// The result points into status, so the document must outlive it. The test for the key has to come
// first, because indexing a const JSON object with a missing key is undefined.
const nlohmann::json* FindStation(const nlohmann::json& status, int station) {
  if (!status.contains("stations")) return nullptr;
  for (const auto& st : status["stations"])
    if (st.value("station", -1) == station) return &st;
  return nullptr;
}

// The field's value in a station's object; false (with why) when it has none.
bool FieldValue(const nlohmann::json& st, const ScenarioStep& step, std::int64_t& out,
                std::string& why) {
  if (!st.contains(step.field)) {
    why = "station " + std::to_string(step.stations[0]) + " has no field \"" + step.field + "\"";
    return false;
  }
  const nlohmann::json& v = st[step.field];
  if (step.byte > 0) {
    const std::string hex = v.is_string() ? v.get<std::string>() : std::string();
    // Two hex digits per byte, counted from 1: byte 3 starts at character 4, so "00ff80" gives
    // 0x80, which is 128.
    const std::size_t at = static_cast<std::size_t>(step.byte - 1) * 2;
    if (hex.size() < at + 2) {
      why = "\"" + step.field + "\" has no byte " + std::to_string(step.byte);
      return false;
    }
    out = std::strtol(hex.substr(at, 2).c_str(), nullptr, 16);
    return true;
  }
  if (v.is_boolean()) {
    out = v.get<bool>();
  } else if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
  } else if (v.is_number()) {
    // The fraction is dropped towards zero before comparing: 2.9 counts as 2 and -2.9 as -2.
    out = static_cast<std::int64_t>(v.get<double>());
  } else {
    why = "\"" + step.field + "\" is not a number (" + v.dump() + ")";
    return false;
  }
  return true;
}

std::string Seconds(std::chrono::steady_clock::duration d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f s", std::chrono::duration<double>(d).count());
  return buf;
}

std::string Condition(const ScenarioStep& s) {
  std::string f = s.field;
  if (s.byte > 0) f += "[" + std::to_string(s.byte) + "]";
  return f;
}

// Why a line failed: a check that did not hold (what it expected, what it
// saw) or a command the simulator refused (only `seen`).
struct Failure {
  std::string expected, seen;
};

class Runner {
 public:
  // Keeps references only, so the transport and the io must outlive the runner, as they do in
  // RunScenario.
  Runner(const ControlTransport& send, const ScenarioIo& io) : send_(send), io_(io) {}

  std::optional<Failure> Run(const ScenarioStep& s) {
    switch (s.kind) {
      case Kind::kControl: return Control(s);
      case Kind::kSleep:
        // Sleeps in real time on this thread; it does not move a virtual clock, which is what the
        // advance command is for.
        std::this_thread::sleep_for(std::chrono::nanoseconds(s.sleepNs));
        Say(s, "ok");
        return {};
      case Kind::kExpect:
      case Kind::kWait: return Check(s);
    }
    return Failure{{}, "?"};
  }

 private:
  void Say(const ScenarioStep& s, const std::string& what) {
    *io_.out << "line " << s.line << ": " << s.text << ": " << what
             << (what.ends_with('\n') ? "" : "\n");
    io_.out->flush();
  }

  std::optional<Failure> Control(const ScenarioStep& s) {
    const ControlReply r = send_(AbsoluteRecordPath(s.send));
    // An empty expected part marks a refused command, and RunScenario words its message by that.
    if (!r.ok) return Failure{{}, r.text};
    Say(s, r.text);
    return {};
  }

  // Polls the status until the condition holds or the time is up; an expect gets exactly one look.
  // A failed status request or a missing station ends even a wait at once, while a field that is
  // missing or not a number is polled again, with the reason kept for the failure message.
  std::optional<Failure> Check(const ScenarioStep& s) {
    const auto start = std::chrono::steady_clock::now();
    const auto limit = start + std::chrono::nanoseconds(s.timeoutNs);
    std::string expected = Condition(s) + " " + OpText(s.op) + " " + std::to_string(s.value);
    if (s.kind == Kind::kWait) expected += " within " + Seconds(std::chrono::nanoseconds(s.timeoutNs));
    std::string seen = "nothing";
    for (;;) {
      const ControlReply r = send_("status");
      if (!r.ok) return Failure{expected, "no status: " + r.text};
      // With exceptions turned off, malformed text gives a discarded value, which is then reported
      // as a missing station.
      const nlohmann::json doc = nlohmann::json::parse(r.text, nullptr, false);
      const nlohmann::json* st = doc.is_discarded() ? nullptr : FindStation(doc, s.stations[0]);
      if (!st) return Failure{expected, "no station " + std::to_string(s.stations[0]) + " in the status"};
      std::int64_t v = 0;
      std::string why;
      if (FieldValue(*st, s, v, why)) {
        seen = std::to_string(v);
        if (Holds(v, s.op, s.value)) {
          Say(s, Condition(s) + " = " + seen +
                     (s.kind == Kind::kWait ? " after " + Seconds(std::chrono::steady_clock::now() - start) : ""));
          return {};
        }
      } else {
        seen = why;
      }
      // The limit is tested after the condition, so even a zero timeout gets one look, and a value
      // first seen at the last poll still counts.
      if (s.kind == Kind::kExpect || std::chrono::steady_clock::now() >= limit) return Failure{expected, seen};
      if (io_.pollPause)
        io_.pollPause();
      else
        std::this_thread::sleep_for(kPollPause);
    }
  }

  const ControlTransport& send_;
  const ScenarioIo& io_;
};

}  // namespace

// Goes on after a bad line so that one pass reports all of them; steps receives only the good
// ones. Blank and comment lines are counted too, which keeps the numbers equal to those in the
// file.
bool ParseScenario(std::istream& in, std::vector<ScenarioStep>& steps,
                   std::vector<std::string>& errors) {
  int number = 0;
  for (std::string raw; std::getline(in, raw);) {
    ++number;
    ScenarioStep step;
    step.line = number;
    // Looks at the raw line, so a control byte inside a comment is refused as well.
    if (std::string e = ControlByte(raw); !e.empty()) {
      errors.push_back("line " + std::to_string(number) + ": " + e);
      continue;
    }
    step.text = StripComment(raw);
    if (step.text.empty()) continue;
    const std::string e = ParseStep(ControlWords(step.text), step);
    if (!e.empty())
      errors.push_back("line " + std::to_string(number) + ": " + step.text + ": " + e);
    else
      steps.push_back(std::move(step));
  }
  return errors.empty();
}

// Reports at most one error per step, the first that its stations give. Later steps are still
// checked.
std::vector<std::string> CheckScenario(const std::vector<ScenarioStep>& steps,
                                       const nlohmann::json& status) {
  std::vector<std::string> errors;
  for (const ScenarioStep& s : steps) {
    std::string e;
    for (int n : s.stations) {
      const nlohmann::json* st = FindStation(status, n);
      const std::string kind = st ? st->value("kind", "") : "";
      if (!st)
        e = "station " + std::to_string(n) + " has no device";
      else if (!s.needKind.empty() && kind != s.needKind)
        e = "station " + std::to_string(n) + " is " + (kind == "io" ? "an I/O station" : "a servo axis") +
            "; this needs " + (s.needKind == "io" ? "an I/O station" : "a servo axis");
      else if ((s.kind == Kind::kWait || s.kind == Kind::kExpect) && !st->contains(s.field))
        e = "station " + std::to_string(n) + " (" + kind + ") has no field \"" + s.field + "\"";
      if (!e.empty()) break;
    }
    if (!e.empty()) errors.push_back("line " + std::to_string(s.line) + ": " + s.text + ": " + e);
  }
  return errors;
}

// Returns 0 when every step passed, 1 when a step failed or the status could not be had, and 2
// when the scenario itself has errors. Syntax errors take precedence, so they give 2 even without
// a status.
int RunScenario(const std::vector<ScenarioStep>& steps, const ControlTransport& send,
                const ScenarioIo& io, const std::vector<std::string>& syntaxErrors) {
  const ControlReply status = send("status");
  if (!status.ok) {
    for (const std::string& e : syntaxErrors) *io.err << e << "\n";
    *io.err << status.text << "\n";
    return syntaxErrors.empty() ? 1 : 2;
  }
  const nlohmann::json doc = nlohmann::json::parse(status.text, nullptr, false);
  // Both kinds of error, in the order of their lines: one round of fixing.
  std::vector<std::string> errors = syntaxErrors;
  for (std::string& e : CheckScenario(steps, doc)) errors.push_back(std::move(e));
  std::stable_sort(errors.begin(), errors.end(), [](const std::string& a, const std::string& b) {
    return std::atoi(a.c_str() + 5) < std::atoi(b.c_str() + 5);  // "line N: ..."
  });
  for (const std::string& e : errors) *io.err << e << "\n";
  // Leaves before the first step, so a scenario with a mistake near its end does not change the
  // simulator halfway.
  if (!errors.empty()) return 2;
  Runner runner(send, io);
  for (const ScenarioStep& s : steps) {
    if (const std::optional<Failure> f = runner.Run(s)) {
      *io.err << "FAIL line " << s.line << ": ";
      if (f->expected.empty())
        *io.err << s.text << ": " << f->seen << "\n";
      else
        *io.err << "expected " << f->expected << ", saw " << f->seen << "\n";
      return 1;
    }
  }
  return 0;
}

}  // namespace kvbus
