/*
 * Answers identification reads with fixed texts, except for the serial number, which is formatted
 * from the station number: station 3 gives KV2403-01003.
 */
#include "stations/servo/identity.h"

#include <cstdio>

namespace kvbus::servo {

bool IdentityText(int code, int station, std::string& text) {
  switch (code) {
    case 0: text = kModelName; return true;
    case 1: text = "FW 1.04"; return true;
    case 2: {
      char serial[24];
      std::snprintf(serial, sizeof serial, "KV24%02d-%05d", station, 1000 + station);
      text = serial;
      return true;
    }
    case 3: text = "KVEN-20B"; return true;
    default: return false;
  }
}

}  // namespace kvbus::servo
