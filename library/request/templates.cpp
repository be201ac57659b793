/*
 * Builds the constant command frames at compile time, so they are ready before any code runs. Row
 * lays down the type and code bytes, and the two special row makers start from it and add fixed
 * data. Request builders copy a row as the start of a frame, and EchoOf takes from the same row
 * the code to expect back, so the two cannot disagree.
 */
#include "templates.h"

#include <kvbus/wire.h>

using namespace kvbus::wire;

namespace {

constexpr CommandTemplate Row(std::uint8_t code) {
  CommandTemplate r{};
  r[FrameHead::kType] = kFrameType;
  r[FrameHead::kCode] = code;
  return r;
}

// The loop bound is inclusive: bytes kFirst through kEchoLast all come from the chosen step.
constexpr CommandTemplate AdjRow(int step) {
  CommandTemplate r = Row(kAdj);
  for (int i = 0; i <= AdjFrame::kEchoLast - AdjFrame::kFirst; ++i) r[AdjFrame::kFirst + i] = kAdjSteps[step][i];
  return r;
}

constexpr CommandTemplate IdRdRow() {
  CommandTemplate r = Row(kIdRd);
  r[IdRdFrame::kLength] = IdRdFrame::kChunk;
  return r;
}

}  // namespace

// Rows are found by position, so their order must match TemplateRow. The extern declaration in
// templates.h gives this constexpr table external linkage.
constexpr std::array<CommandTemplate, kTemplateRows> kCommandTemplate = {{
    {},                // 0 empty
    Row(kAlmClr),      // 1
    Row(kSyncSet),     // 2
    Row(kSmon),        // 3
    Row(kNop),         // 4
    Row(kHold),        // 5
    Row(kPosing),      // 6
    Row(kBrkOn),       // 7
    Row(kBrkOff),      // 8
    Row(kFeed),        // 9
    Row(kZret),        // 10
    Row(kExPosing),    // 11
    Row(kSvOn),        // 12
    Row(kSvOff),       // 13
    Row(kConnect),     // 14
    Row(kDisconnect),  // 15
    Row(kConfig),      // 16
    Row(kSensOn),      // 17
    Row(kSensOff),     // 18
    Row(kInterpolate), // 19
    Row(kMlockOff),    // 20
    Row(kMlockOn),     // 21
    Row(kPosSet),      // 22
    Row(kPprmRd),      // 23
    Row(kPprmWr),      // 24
    Row(kPrmRd),       // 25
    Row(kPrmWr),       // 26
    AdjRow(0),         // 27 first step
    AdjRow(1),         // 28 second step
    AdjRow(2),         // 29 third step
    IdRdRow(),         // 30
}};

// No range check: row must be 0 to kTemplateRows - 1. The empty row gives 0.
std::uint8_t EchoOf(int row) { return kCommandTemplate[row][FrameHead::kCode]; }
