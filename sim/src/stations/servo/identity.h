// What ID_RD reads: identification texts by code (low nibble of frame byte 5).
#pragma once
#include <string>

namespace kvbus::servo {

inline constexpr const char* kModelName = "KVSV-2A01";

// 0 model, 1 firmware version, 2 serial number (from the station number),
// 3 encoder model; false for any other code.
bool IdentityText(int code, int station, std::string& text);

}  // namespace kvbus::servo
