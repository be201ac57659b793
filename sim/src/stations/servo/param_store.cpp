/*
 * Turns one axis's parameter map into a checksummed text file and back. Save encodes the map,
 * writes and syncs a temp file, and only then puts it in place of the real one. Load looks at the
 * file's type and size before reading it whole, then hands the text to Decode. Decode takes a text
 * entirely or not at all: the checksum is tested before any line is parsed, and the caller's map
 * is filled after the last line has passed.
 */
#include "stations/servo/param_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/platform.h"

namespace kvbus {
namespace {

// Encode writes this line and Decode compares it whole, so changing the text makes existing files
// read as corrupt.
constexpr std::string_view kHeader = "kvbus servo parameters v1";
// The file holds at most a few hundred short lines; anything much larger is not ours.
constexpr std::uintmax_t kMaxFileBytes = 64 * 1024;

std::uint32_t Crc32(std::string_view data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    // The reflected CRC-32, bit by bit: 0 - (crc & 1) is all ones when the low bit is set and 0
    // otherwise, so the polynomial is applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Succeeds only if the digits fill all of s: from_chars takes no sign, blank or 0x prefix here,
// and the end pointer check rejects trailing characters.
bool ParseHex(std::string_view s, std::size_t maxDigits, std::uint32_t& out) {
  if (s.empty() || s.size() > maxDigits) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 16);
  return ec == std::errc() && p == s.data() + s.size();
}

bool ParseDec(std::string_view s, int& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 10);
  return ec == std::errc() && p == s.data() + s.size();
}

// Splits off the next '\n'-terminated line; false when no complete line is left.
bool NextLine(std::string_view& rest, std::string_view& line) {
  const auto nl = rest.find('\n');
  if (nl == std::string_view::npos) return false;
  line = rest.substr(0, nl);
  rest.remove_prefix(nl + 1);
  return true;
}

std::string ErrnoText(const char* what, const std::filesystem::path& p) {
  return std::string(what) + " " + p.string() + ": " + std::strerror(errno);
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // write may take fewer bytes than offered, so the loop drops what was taken and offers the
    // rest; an interrupted call is repeated.
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

const char* ToString(ParamStore::LoadState state) {
  switch (state) {
    case ParamStore::LoadState::kMemoryOnly: return "memory";
    case ParamStore::LoadState::kMissing: return "missing";
    case ParamStore::LoadState::kLoaded: return "loaded";
    case ParamStore::LoadState::kCorrupt: return "corrupt";
  }
  return "?";
}

ParamStore::ParamStore(std::filesystem::path dir, int station) : dir_(std::move(dir)), station_(station) {
  if (!dir_.empty()) {
    char name[32];
    std::snprintf(name, sizeof name, "station-%02d.prm", station);
    file_ = dir_ / name;
  }
}

std::filesystem::path ParamStore::TempFile() const {
  // Station 3 gives ".station-03.prm.tmp", in the same directory as the target, because a rename
  // cannot cross file systems.
  if (file_.empty()) return {};
  // One fixed name per station: a temp file orphaned by a crash is simply
  // overwritten by the next save instead of piling up.
  // Appended, not "." + name: GCC 12's -Wrestrict misreads that in Release builds.
  std::string name = ".";
  name += file_.filename().string();
  name += ".tmp";
  return dir_ / name;
}

std::string ParamStore::Encode(int station, const Values& values) {
  std::string body;
  // 14 bytes is the longest value line: four digits, a blank, eight digits and the newline.
  body.reserve(64 + values.size() * 14);
  body += kHeader;
  body += "\nstation " + std::to_string(station) + "\n";
  // The map iterates in ascending number order, so equal values always encode to the same bytes.
  // Number 0x1F with value 10 becomes "01F 0000000A".
  for (const auto& [number, value] : values) {
    char line[32];
    std::snprintf(line, sizeof line, "%03X %08X\n", static_cast<unsigned>(number), static_cast<unsigned>(value));
    body += line;
  }
  char tail[32];
  std::snprintf(tail, sizeof tail, "crc32 %08X\n", static_cast<unsigned>(Crc32(body)));
  return body + tail;
}

bool ParamStore::Decode(std::string_view text, int station, Values& out) {
  out.clear();
  // The checksum line is the last one and covers every byte before it.
  if (text.size() < 16 || text.back() != '\n') return false;
  // Starts before the final newline to find the one that ends the previous line. In a text of 100
  // bytes with an 8-digit checksum it is at 84: the body is bytes 0 to 84, the checksum line the
  // 14 bytes after it.
  const auto crcAt = text.rfind('\n', text.size() - 2);
  if (crcAt == std::string_view::npos) return false;
  const std::string_view body = text.substr(0, crcAt + 1);
  std::string_view crcLine = text.substr(crcAt + 1, text.size() - crcAt - 2);
  if (crcLine.substr(0, 6) != "crc32 ") return false;
  std::uint32_t crc = 0;
  if (!ParseHex(crcLine.substr(6), 8, crc) || crc != Crc32(body)) return false;

  std::string_view rest = body, line;
  if (!NextLine(rest, line) || line != kHeader) return false;
  int fileStation = 0;
  // A file copied from another station is refused here, although its checksum is right.
  if (!NextLine(rest, line) || line.substr(0, 8) != "station " || !ParseDec(line.substr(8), fileStation) ||
      fileStation != station)
    return false;
  Values values;
  while (NextLine(rest, line)) {
    const auto sp = line.find(' ');
    std::uint32_t number = 0, value = 0;
    // At most four digits, so the cast to 16 bits loses nothing. A number that occurs twice makes
    // emplace fail, and with it the whole file.
    if (sp == std::string_view::npos || !ParseHex(line.substr(0, sp), 4, number) ||
        !ParseHex(line.substr(sp + 1), 8, value) || !values.emplace(static_cast<std::uint16_t>(number), value).second)
      return false;
  }
  if (!rest.empty()) return false;
  out = std::move(values);
  return true;
}

ParamStore::LoadState ParamStore::Load(Values& out) const {
  out.clear();
  if (!Persistent()) return LoadState::kMemoryOnly;
  std::error_code ec;
  const auto status = std::filesystem::status(file_, ec);
  if (ec || !std::filesystem::exists(status)) return LoadState::kMissing;
  if (!std::filesystem::is_regular_file(status)) return LoadState::kCorrupt;
  const auto size = std::filesystem::file_size(file_, ec);
  // Checked before reading, so an oversized file is never pulled into memory.
  if (ec || size > kMaxFileBytes) return LoadState::kCorrupt;
  std::ifstream in(file_, std::ios::binary);
  if (!in) return LoadState::kCorrupt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return LoadState::kCorrupt;
  return Decode(text, station_, out) ? LoadState::kLoaded : LoadState::kCorrupt;
}

bool ParamStore::Save(const Values& values, std::string* error) const {
  if (!Persistent()) return true;
  auto fail = [&](std::string message) {
    if (error) *error = std::move(message);
    return false;
  };
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  if (ec) return fail("cannot create " + dir_.string() + ": " + ec.message());

  const std::string text = Encode(station_, values);
  const auto temp = TempFile();
  const int fd = platform::OpenForWrite(temp, true);
  if (fd < 0) return fail(ErrnoText("cannot create", temp));
  // The data must be on disk before the rename; otherwise a crash could leave the real name on an
  // incomplete file.
  const bool written = WriteAll(fd, text) && platform::SyncFile(fd);
  // The text is built before close, which may overwrite errno.
  const std::string writeError = written ? std::string() : ErrnoText("cannot write", temp);
  if (::close(fd) != 0 || !written) {
    ::unlink(temp.string().c_str());
    return fail(written ? ErrnoText("cannot close", temp) : writeError);
  }
  std::string replaceError;
  // Until this call the previous file is untouched, so a failure in any earlier step keeps the old
  // values.
  if (!platform::ReplaceFileDurably(temp, file_, replaceError)) return fail(replaceError);
  return true;
}

}  // namespace kvbus
