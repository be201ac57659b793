// The commands of the control interface (`kvbus-sim ctl`), one text line each:
//   status                  the status document (JSON)
//   input ST BYTE VALUE     ST 0 (the board) or an I/O station, BYTE 1..16, VALUE 0..255
//   alarm ST CODE           raise alarm CODE (1..255) on servo axis ST
//   mute ST on|off          station ST stops / resumes answering
//   latch ST                fire the latch signal of servo axis ST
//   fail N                  the next N exchanges are refused
// Numbers are decimal or 0x-prefixed hex.
#pragma once
#include <string>
#include <string_view>

#include "board.h"

namespace kvbus {

struct ControlReply {
  bool ok = false;
  std::string text;  // the output on success, the error message otherwise
};

ControlReply RunControlCommand(Board& board, std::string_view line);

}  // namespace kvbus
