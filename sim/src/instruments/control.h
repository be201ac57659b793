// The commands of the control interface (`kvbus-sim ctl`), one text line each:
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
// Numbers are decimal or 0x-prefixed hex.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "board/board.h"

namespace kvbus {

struct ControlReply {
  bool ok = false;
  std::string text;  // the output on success, the error message otherwise
};

struct ControlOptions {
  std::uint64_t recordEvery = 1;  // for `record start` without N
};

ControlReply RunControlCommand(Board& board, std::string_view line,
                               const ControlOptions& options = {});

// "250us", "500ms", "5s", "1.5s", "2min" (a number and a unit; no unit is an
// error, since the scale would be a guess). false when malformed or above a day.
bool ParseDuration(std::string_view text, std::uint64_t& ns);
// Whole-string decimal or 0x hex within [lo, hi].
bool ParseNumber(const std::string& text, long lo, long hi, long& out);
// Why a command line cannot be taken as text (a NUL or another control byte
// than tab, CR and LF), or "" when it can.
std::string ControlByte(std::string_view line);

}  // namespace kvbus
