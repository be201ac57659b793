// How a board is built: its type, the device at each station and where servo
// axes keep their non-volatile parameters.
#pragma once
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "stations/station.h"

namespace kvbus {

struct BoardOptions {
  int boardType = 1;
  // kinds[s] for stations 1..15: "" (none), "servo" or "io".
  std::array<std::string, 16> kinds{"", "servo", "servo", "servo", "servo", "io"};
  std::filesystem::path stateDir;  // where servo axes keep non-volatile parameters
  // Builds the device of station s of kinds[s]; unset: MakeServoAxis / MakeIoStation.
  // Tests put fake stations here. Returning nullptr leaves the station empty.
  std::function<std::unique_ptr<Station>(int station, const std::string& kind)> makeStation;
};

}  // namespace kvbus
