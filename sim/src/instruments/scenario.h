// Scenarios: `kvbus-sim ctl run FILE|-`, one control command per line, run in
// order over one control connection. Besides every control command a line
// may be
//   wait ST FIELD OP VALUE [TIMEOUT]   polls the status until the condition holds (10 s)
//   expect ST FIELD OP VALUE           checks it once
//   sleep DURATION
// FIELD is a key of the station's object in the status document, or
// inputs[B] / outputs[B] for byte B (1..16); OP one of == != < <= > >=;
// VALUE decimal, 0x-hex, true or false. Blank lines and # comments are
// skipped. The whole script is checked before anything runs, on its own and
// against the running simulator's stations, in one pass.
#pragma once
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "instruments/control.h"

namespace kvbus {

struct ScenarioStep {
  enum class Kind { kControl, kWait, kExpect, kSleep };
  enum class Op { kEq, kNe, kLt, kLe, kGt, kGe };

  int line = 0;
  std::string text;  // the command as written, without comment
  Kind kind = Kind::kControl;
  std::string send;  // kControl: the line that goes to the simulator

  // The stations the line names, and of which kind they must be ("" any, "servo", "io").
  std::vector<int> stations;
  std::string needKind;

  // wait / expect
  std::string field;  // status key, or "inputs" / "outputs" with byte >= 1
  int byte = 0;
  Op op = Op::kEq;
  std::int64_t value = 0;
  std::uint64_t timeoutNs = 10'000'000'000ull;
  std::uint64_t sleepNs = 0;  // sleep
};

// Parses a whole script. Returns false when any line is bad; `errors` gets
// one "line N: <command>: <reason>" each.
bool ParseScenario(std::istream& in, std::vector<ScenarioStep>& steps,
                   std::vector<std::string>& errors);

// Checks the steps against a status document: the stations exist, are of the
// right kind and have the fields waited on.
std::vector<std::string> CheckScenario(const std::vector<ScenarioStep>& steps,
                                       const nlohmann::json& status);

// One control line to the simulator and its reply.
using ControlTransport = std::function<ControlReply(const std::string& line)>;

struct ScenarioIo {
  std::ostream* out;  // what each line did
  std::ostream* err;  // the failure
  // Between two polls of a wait; a test may let simulated time pass here.
  std::function<void()> pollPause;
};

// Checks and runs the steps; 0 when all passed, 1 when one failed (and the
// rest did not run), 2 when the script has errors: those ParseScenario found
// (syntaxErrors) and those against the simulator, all reported, in line order,
// before anything runs. A failing line reads
//   FAIL line N: expected FIELD OP VALUE [within T s], saw VALUE
// or, for a refused command, FAIL line N: COMMAND: REASON.
int RunScenario(const std::vector<ScenarioStep>& steps, const ControlTransport& send,
                const ScenarioIo& io, const std::vector<std::string>& syntaxErrors = {});

}  // namespace kvbus
