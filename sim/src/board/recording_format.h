// A recording's CSV, once: its columns and the text of a row, as the
// simulator writes them (recordings, `watch`) and kvbus-scope reads and
// writes them (recordings opened, views exported).
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kvbus::recording {

// The columns in their order.
enum Column : std::size_t {
  kCycle,
  kTimeUs,
  kStation,
  kKind,
  kCommand,
  kPosition,
  kReference,
  kSpeed,
  kStatus,
  kAlarm,
  kServoOn,
  kInputs,
  kOutputs,
  kFollowingError,
  kReferenceSpeed,
  kColumns
};
// Rows of simulators from before following_error and reference_speed end
// after outputs.
inline constexpr std::size_t kColumnsOfOlderRows = kFollowingError;

// The header row, with its newline.
inline constexpr std::string_view kHeaderLine =
    "cycle,time_us,station,kind,command,position,reference,speed,status,alarm,servo_on,inputs,"
    "outputs,following_error,reference_speed\n";
inline constexpr std::string_view kHeader = kHeaderLine.substr(0, kHeaderLine.size() - 1);
static_assert(std::count(kHeader.begin(), kHeader.end(), ',') + 1 == kColumns);
// The header row of this simulator or of an older one (without its newline).
bool IsHeader(std::string_view line);

// One row's fields. The text ones are views: into the caller's strings when
// written, into the line when read.
struct Fields {
  std::uint64_t cycle = 0;
  std::uint64_t timeUs = 0;  // simulated time since the board started
  int station = 0;           // 1..15
  bool io = false;           // kind: "io", else "servo"
  std::string_view command;  // the last command's name; an I/O station's is empty
  // A station without motion (an I/O station) has empty motion fields and
  // servo_on; read, they are 0.
  bool motion = false;
  std::int64_t position = 0, reference = 0, speed = 0;  // feedback, reference (units), feedback speed (units/s)
  bool servoOn = false;
  std::uint16_t status = 0;  // "0x" and four lower-case hex digits
  int alarm = 0;
  std::string_view inputs, outputs;  // I/O stations: 32 hex digits each
  std::int64_t followingError = 0, referenceSpeed = 0;  // units, units/s
};

// The row with its newline, appended to `out`.
void AppendRow(const Fields& f, std::string& out);
// One row without its newline, also one of an older simulator (read with 0
// for the columns it lacks); false when the line is no row.
bool ParseRow(std::string_view line, Fields& out);

}  // namespace kvbus::recording
