// Non-volatile parameter memory of one simulated servo axis: one small text
// file per station under the state directory. A save replaces the file
// atomically (temp file, fsync, rename, fsync of the directory), so a crash
// at any moment leaves either the old or the new file. A missing or broken
// file reads as "nothing stored" and the axis starts from its defaults.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace kvbus {

class ParamStore {
 public:
  using Values = std::map<std::uint16_t, std::uint32_t>;  // parameter number -> raw value

  enum class LoadState {
    kMemoryOnly,  // no state directory: nothing is read or written
    kMissing,     // no file yet
    kLoaded,
    kCorrupt,     // unreadable, bad header, bad checksum or bad line: ignored
  };

  // An empty dir keeps everything in memory.
  ParamStore(std::filesystem::path dir, int station);

  bool Persistent() const { return !dir_.empty(); }
  const std::filesystem::path& File() const { return file_; }
  std::filesystem::path TempFile() const;

  // Fills out only on kLoaded; otherwise out is left empty.
  LoadState Load(Values& out) const;
  // Replaces the file with values. True without touching disk when memory-only.
  bool Save(const Values& values, std::string* error = nullptr) const;

  static std::string Encode(int station, const Values& values);
  static bool Decode(std::string_view text, int station, Values& out);

 private:
  std::filesystem::path dir_;
  std::filesystem::path file_;
  int station_;
};

const char* ToString(ParamStore::LoadState state);

}  // namespace kvbus
