/*
 * Checks and takes apart two texts, the setting that says where the simulator is and the one-line
 * file found there, without any system call or state of its own. Choose passes the setting through
 * ParseSetting, gets a folder from it or from DefaultFolder, and has TokenFilePath add the file's
 * name. Connect then gives the file's contents to ParseTokenFile for the port, address and token.
 * Problems are worded as the rest of a sentence, because the caller puts the variable's or the
 * file's name in front.
 */
#include "simulator_setting.h"

#include <cstring>

namespace simulator {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }
bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Folds ASCII letters only, so the result does not depend on the locale.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Room for the file's name after the folder within a Windows path.
constexpr std::size_t kMaxPath = 259;
// sizeof counts the terminating zero, hence the -1. The 1 in the name stands for any board type of
// one digit.
constexpr std::size_t kFileNameBytes = sizeof "\\kvbus1dv" KVBUS_TCP_FILE_SUFFIX - 1;

Setting Malformed(std::string problem) {
  Setting s;
  s.kind = Setting::kMalformed;
  s.problem = std::move(problem);
  return s;
}

// A decimal number of at most five digits in [lo, hi].
bool Number(std::string_view text, int lo, int hi, int& out) {
  // Five digits give at most 99999, so value cannot overflow. Leading zeros pass: "00080" is 80.
  // out is left alone on failure.
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  if (value < lo || value > hi) return false;
  out = value;
  return true;
}

// A dotted IPv4 address, four decimal fields of 0..255.
bool Ipv4(std::string_view text, std::uint32_t& out) {
  std::uint32_t value = 0;
  for (int field = 0; field < 4; ++field) {
    const std::size_t dot = field < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos || dot > 3) return false;
    int part = 0;
    if (!Number(text.substr(0, dot), 0, 255, part)) return false;
    value = value << 8 | static_cast<std::uint32_t>(part);
    text.remove_prefix(dot == text.size() ? dot : dot + 1);
  }
  if (!text.empty()) return false;
  out = value;
  return true;
}

}  // namespace

Setting ParseSetting(const char* value) {
  if (value == nullptr || *value == '\0') return {};
  const std::string_view v(value);
  if (EqualsIgnoringCase(v, kDefaultKeyword)) {
    Setting s;
    s.kind = Setting::kDefault;
    return s;
  }
  const std::string shown = std::string("\"") + value + "\"";
  // Comes before the messages that quote the value, so no control character gets into a recorded
  // reason.
  for (unsigned char c : v)
    if (c < 0x20 || c == 0x7F)
      return Malformed("holds a control character; use \"default\" or a folder's full path");
  if (v.front() == ' ' || v.back() == ' ')
    return Malformed("is " + shown + ", with a space at an end; use \"default\" or a folder's full path");
  if (IsSeparator(v[0]) && v.size() > 1 && IsSeparator(v[1]))
    return Malformed("is " + shown + ", a network or device path; the simulator's folder is a local one");
  if (v.size() < 3 || !IsAsciiLetter(v[0]) || v[1] != ':' || !IsSeparator(v[2]))
    return Malformed("is " + shown + ": neither \"default\" nor a folder's full path (such as C:\\kvbus)");
  // Starts after the drive's colon, the only one allowed: "C:\a:b" is refused.
  for (std::size_t i = 2; i < v.size(); ++i)
    if (std::strchr("<>:\"|?*", v[i]) != nullptr)
      return Malformed("is " + shown + ", which holds a character no Windows path may hold");
  // Separators at the end are dropped before the length is measured, but the one after the drive
  // stays, since "C:" alone would mean the current folder on that drive. "C:\kvbus\\" becomes
  // "C:\kvbus", and "C:\" stays as it is.
  std::size_t end = v.size();
  while (end > 3 && IsSeparator(v[end - 1])) --end;
  if (end + kFileNameBytes > kMaxPath)
    return Malformed("names a folder too long for the simulator's file in it");
  Setting s;
  s.kind = Setting::kFolder;
  s.folder.assign(v.substr(0, end));
  return s;
}

std::string DefaultFolder(std::string_view localAppData) {
  std::string folder(localAppData);
  while (!folder.empty() && IsSeparator(folder.back())) folder.pop_back();
  return folder + "\\kvbus";
}

// A separator is added only where there is none: both "C:\" and "C:\kvbus" get exactly one before
// the name.
std::string TokenFilePath(std::string_view folder, int boardType) {
  std::string path(folder);
  if (path.empty() || !IsSeparator(path.back())) path += '\\';
  return path + "kvbus" + std::to_string(boardType) + "dv" + KVBUS_TCP_FILE_SUFFIX;
}

std::string AddressText(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 0xFF) + "." +
         std::to_string(a >> 8 & 0xFF) + "." + std::to_string(a & 0xFF);
}

// An empty string means success. out is assigned only at the end, so a refused text leaves it
// untouched.
std::string ParseTokenFile(std::string_view text, Endpoint& out) {
  constexpr char kForm[] = "is not a simulator's file (one line: PORT TOKEN)";
  if (text.empty()) return "is empty";
  if (text.size() > 128) return kForm;
  std::size_t lineEnd = text.find('\n');
  // The only newline must be the last character, so a file with a second line, or one cut off
  // before its line end, is refused.
  if (lineEnd == std::string_view::npos || lineEnd + 1 != text.size()) return kForm;
  std::string_view line = text.substr(0, lineEnd);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return kForm;
  std::string_view where = line.substr(0, space);
  const std::string_view token = line.substr(space + 1);

  Endpoint e;
  const std::size_t colon = where.rfind(':');
  if (colon != std::string_view::npos) {
    const std::string_view address = where.substr(0, colon);
    // Refusing anything outside 127.x.x.x here, before a socket exists, keeps the token from being
    // sent to another computer.
    if (!Ipv4(address, e.address) || e.address >> 24 != 127)
      return "names the address " + std::string(address) +
             ", not a loopback one (127.x.x.x): the simulator is reached on this computer only";
    where.remove_prefix(colon + 1);
  }
  if (!Number(where, 1, 65535, e.port)) return kForm;
  if (token.size() != KVBUS_TCP_TOKEN_CHARS) return kForm;
  for (char c : token)
    if (!IsDigit(c) && !(c >= 'a' && c <= 'f')) return kForm;
  std::memcpy(e.token, token.data(), sizeof e.token);
  out = e;
  return "";
}

}  // namespace simulator
