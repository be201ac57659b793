// The commands of the control interface (`kvbus-sim ctl`), one text line
// each, as one table: every command's words, what its stations must be and
// what it does. RunControlCommand runs a line on the board; scenarios check
// their lines against the same table.
//   status                  the status document (JSON)
//   input ST BYTE VALUE     ST 0 (the board) or an I/O station, BYTE 1..16, VALUE 0..255
//   alarm ST CODE           raise alarm CODE (1..255) on servo axis ST
//   mute ST on|off          station ST stops / resumes answering
//   latch ST                fire the latch signal of servo axis ST
//   fail N                  the next N exchanges are refused
//   clear-alarm ST          the alarm of station ST goes, as if its cause went away
//   reset                   every station back to its power-on state
//   advance DURATION        moves a virtual clock on (e.g. 250ms, 2s)
//   record start FILE [N]   records every N-th cycle (default: --record-every) to FILE
//   record stop             ends the recording
//   stop                    ends the simulator once answered, as SIGTERM does
// Numbers are decimal or 0x-prefixed hex. One more, `watch`, turns the
// connection into a stream of samples; the server runs it (StartWatch).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"

namespace kvbus {

struct ControlReply {
  bool ok = false;
  std::string text;   // the output on success, the error message otherwise
  bool stop = false;  // `stop`: the front end ends the simulator after sending this reply
};
// A reply on the control socket: one of these, then the text.
inline const std::string kControlOk = "ok\n";
inline const std::string kControlError = "error\n";

struct ControlOptions {
  std::uint64_t recordEvery = 1;  // for `record start` without N
};

// One argument word of a control command.
struct ControlArg {
  enum class Type { kNumber, kStation, kOnOff, kDuration };
  const char* name;  // as the usage writes it: "ST", "BYTE", ...
  Type type = Type::kNumber;
  long lo = 0, hi = 0;  // numbers and stations
};

// The words after a command, read by its arguments.
struct ControlArgs {
  long n[3] = {};         // numbers and stations, by position
  std::uint64_t ns = 0;   // a duration
  int badWord = -1;       // the first argument not of its form (on|off, a duration), or -1
  int badNumber = -1;     // the first number outside its range, or -1
};

struct ControlCall;

struct ControlCommand {
  const char* name;
  std::vector<ControlArg> args;
  const char* stationKind;  // what the stations it names must be: "" any, "servo", "io"
  const char* usage;
  ControlReply (*run)(Board& board, const ControlCall& call);
  bool ownWords = false;  // record: start FILE [N] | stop, read by `run`
};

struct ControlCall {
  const ControlCommand& command;
  const std::vector<std::string>& words;  // the command's name first
  const ControlArgs& args;
  const ControlOptions& options;
};

// The table, in the order the help lists the commands.
const std::vector<ControlCommand>& ControlCommands();
// nullptr when there is no such command.
const ControlCommand* FindControlCommand(std::string_view name);
// Reads words[1..] by the command's arguments; the words must be as many.
ControlArgs ReadControlArgs(const ControlCommand& command, const std::vector<std::string>& words);
// "ST must be 1..15, got \"x\"".
std::string RangeError(const ControlArg& arg, const std::string& word);
// The line's words, split at blanks.
std::vector<std::string> ControlWords(std::string_view line);

// `record start FILE [N]` or `record stop`: which, and whether N is in range.
enum class RecordWords { kNeither, kStart, kStop };
RecordWords ReadRecordWords(const std::vector<std::string>& words, long& every, bool& everyOk);
inline constexpr ControlArg kRecordEvery{"N", ControlArg::Type::kNumber, 1, 1000000000};

ControlReply RunControlCommand(Board& board, std::string_view line,
                               const ControlOptions& options = {});

// `watch [--every N] [--stations LIST]`: the reply is the header line of the
// rows, and from then on the connection carries rows until the client closes it.
inline constexpr const char* kWatchUsage = "watch [--every N] [--stations LIST]";
// Subscribes to the board's samples for `words` (the command's name first);
// on success the reply's text is the header line and `id` the subscription.
ControlReply StartWatch(Board& board, const std::vector<std::string>& words, int& id);
// "1,2,5" or "1-4,7": stations 1..15 as bits (bit s: station s); false when malformed.
bool ParseStationList(std::string_view text, std::uint32_t& stations);

// "250us", "500ms", "5s", "1.5s", "2min" (a number and a unit; no unit is an
// error, since the scale would be a guess). false when malformed or above a day.
bool ParseDuration(std::string_view text, std::uint64_t& ns);
// The whole string as a number: an optional sign, then decimal digits or 0x
// and hex digits. A leading zero is still decimal ("010" is ten), as the
// documentation promises; false on anything else or outside 64 bits.
bool ParseInteger(std::string_view text, std::int64_t& out);
// ParseInteger within [lo, hi].
bool ParseNumber(const std::string& text, long lo, long hi, long& out);
// Why a command line cannot be taken as text (a NUL or another control byte
// than tab, CR and LF), or "" when it can.
std::string ControlByte(std::string_view line);

// `record start FILE` names a file as the client sees it; the simulator may
// run elsewhere, so a relative path becomes absolute here.
std::string AbsoluteRecordPath(const std::string& line);

}  // namespace kvbus
