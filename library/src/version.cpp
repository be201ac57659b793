#include <cstdlib>
#include <cstring>

#include "library.h"

// "6, 2, 0, 210" -> (0 << 16) | 210. Up to four comma-separated decimal
// fields with leading blanks; a missing field counts as 0.
std::int32_t ParseFileVersion(const char* text) {
  long field[4] = {0, 0, 0, 0};
  const char* p = text;
  for (int i = 0; i < 4 && p != nullptr; ++i) {
    field[i] = std::strtol(p, nullptr, 10);
    p = std::strchr(p, ',');
    if (p != nullptr) ++p;
  }
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(field[2]) << 16) |
                                   (static_cast<std::uint32_t>(field[3]) & 0xFFFF));
}
