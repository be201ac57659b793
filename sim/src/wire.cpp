/*
 * Turns raw bytes into text: a command code into its name, and a run of bytes into hex. Both
 * functions depend on nothing but their arguments and keep no state between calls.
 */
#include "wire.h"

#include <cstdio>

namespace kvbus {

std::string CommandName(std::uint8_t code) {
  switch (code) {
    case 0x00: return "NOP";
    case 0x01: return "PRM_RD";
    case 0x02: return "PRM_WR";
    case 0x03: return "ID_RD";
    case 0x04: return "CONFIG";
    case 0x06: return "ALM_CLR";
    case 0x0D: return "SYNC_SET";
    case 0x0E: return "CONNECT";
    case 0x0F: return "DISCONNECT";
    case 0x1B: return "PPRM_RD";
    case 0x1C: return "PPRM_WR";
    case 0x20: return "POS_SET";
    case 0x21: return "BRK_ON";
    case 0x22: return "BRK_OFF";
    case 0x23: return "SENS_ON";
    case 0x24: return "SENS_OFF";
    case 0x25: return "HOLD";
    case 0x26: return "MLOCK_ON";
    case 0x27: return "MLOCK_OFF";
    case 0x30: return "SMON";
    case 0x31: return "SV_ON";
    case 0x32: return "SV_OFF";
    case 0x34: return "INTERPOLATE";
    case 0x35: return "POSING";
    case 0x36: return "FEED";
    case 0x39: return "EX_POSING";
    case 0x3A: return "ZRET";
    case 0x3E: return "ADJ";
    // A code without a name still gives usable text: 0x5f becomes "0x5f", four characters and a
    // terminator in the eight-byte buffer.
    default: {
      char buf[8];
      std::snprintf(buf, sizeof buf, "0x%02x", code);
      return buf;
    }
  }
}

std::string Hex(const std::uint8_t* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // The string gets its final size first, so n = 0 returns empty text without reading bytes.
  std::string s(2 * n, '0');
  for (std::size_t i = 0; i < n; ++i) {
    s[2 * i] = kDigits[bytes[i] >> 4];
    s[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return s;
}

}  // namespace kvbus
