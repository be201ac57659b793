#include "board/text.h"

#include <kvbus/wire.h>

namespace kvbus {

void HexInto(char* out, const std::uint8_t* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < n; ++i) {
    *out++ = kDigits[bytes[i] >> 4];
    *out++ = kDigits[bytes[i] & 0x0F];
  }
}

void AppendHex(std::string& out, const std::uint8_t* bytes, std::size_t n) {
  const std::size_t at = out.size();
  out.resize(at + 2 * n);
  HexInto(out.data() + at, bytes, n);
}

std::string Hex(const std::uint8_t* bytes, std::size_t n) {
  std::string s;
  s.reserve(2 * n);
  AppendHex(s, bytes, n);
  return s;
}

std::string CommandName(std::uint8_t code) {
  if (const wire::CommandInfo* c = wire::FindCommand(code)) return c->name;
  return "0x" + Hex(&code, 1);
}

}  // namespace kvbus
