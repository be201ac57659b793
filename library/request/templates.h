// The constant table of command frames: byte 0 = the frame type, byte 1 = the
// command code (kvbus/wire.h), then the fixed data of a few rows.
#pragma once
#include <kvbus/wire.h>

#include <array>
#include <cstdint>

constexpr int kTemplateRows = 31;

enum TemplateRow : int {
  kRowEmpty = 0,
  kRowAlmClr = 1,
  kRowSyncSet = 2,
  kRowSmon = 3,
  kRowNop = 4,
  kRowHold = 5,
  kRowPosing = 6,
  kRowBrkOn = 7,
  kRowBrkOff = 8,
  kRowFeed = 9,
  kRowZret = 10,
  kRowExPosing = 11,
  kRowSvOn = 12,
  kRowSvOff = 13,
  kRowConnect = 14,
  kRowDisconnect = 15,
  kRowConfig = 16,
  kRowSensOn = 17,
  kRowSensOff = 18,
  kRowInterpolate = 19,
  kRowMlockOff = 20,
  kRowMlockOn = 21,
  kRowPosSet = 22,
  kRowPprmRd = 23,
  kRowPprmWr = 24,
  kRowPrmRd = 25,
  kRowPrmWr = 26,
  kRowAdj1 = 27,
  kRowAdj2 = 28,
  kRowAdj3 = 29,
  kRowIdRd = 30,
};

using CommandTemplate = std::array<std::uint8_t, kvbus::wire::kStationFrame>;
extern const std::array<CommandTemplate, kTemplateRows> kCommandTemplate;

// The command code of a row, which the station's answer echoes.
std::uint8_t EchoOf(int row);
