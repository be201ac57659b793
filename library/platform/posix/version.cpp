// On Linux the library's version string sits in an ELF section of its own
// file, ".mvctrl_version", where readelf -p or objcopy can show it. VerGet
// finds its file, reads the section like the version resource on Windows and
// parses the same string.
#include <dlfcn.h>
#include <elf.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "library.h"
#include "mvctrl00_version.h"

namespace {

[[gnu::used, gnu::section(".mvctrl_version")]] const char kVersionRecord[] =
    "FileVersion=" MVCTRL00_FILE_VERSION;

constexpr char kKey[] = "FileVersion=";

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool ReadAt(std::FILE* f, long offset, void* out, std::size_t size) {
  return std::fseek(f, offset, SEEK_SET) == 0 && std::fread(out, 1, size, f) == size;
}

// Copies the named section into a fresh buffer; nullptr if there is none.
std::unique_ptr<char[]> ReadSection(std::FILE* f, const char* name, std::size_t* size) {
  Elf64_Ehdr eh;
  if (!ReadAt(f, 0, &eh, sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_shentsize != sizeof(Elf64_Shdr) ||
      eh.e_shstrndx >= eh.e_shnum)
    return nullptr;
  Elf64_Shdr names;
  if (!ReadAt(f, static_cast<long>(eh.e_shoff + eh.e_shstrndx * sizeof names), &names,
              sizeof names))
    return nullptr;
  const std::size_t want = std::strlen(name) + 1;
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr sh;
    char found[64];
    if (!ReadAt(f, static_cast<long>(eh.e_shoff + i * sizeof sh), &sh, sizeof sh) ||
        sh.sh_name >= names.sh_size || want > sizeof found ||
        !ReadAt(f, static_cast<long>(names.sh_offset + sh.sh_name), found, want) ||
        std::memcmp(found, name, want) != 0)
      continue;
    if (sh.sh_size == 0 || sh.sh_size > 4096) return nullptr;
    auto data = std::make_unique<char[]>(sh.sh_size + 1);
    if (!ReadAt(f, static_cast<long>(sh.sh_offset), data.get(), sh.sh_size)) return nullptr;
    data[sh.sh_size] = '\0';
    *size = sh.sh_size;
    return data;
  }
  return nullptr;
}

}  // namespace

// The version number recorded in the file at path, 0 when it has none.
std::int32_t VersionOfFile(const char* path) {
  File f(std::fopen(path, "rb"));
  std::size_t size = 0;
  std::unique_ptr<char[]> record = f ? ReadSection(f.get(), ".mvctrl_version", &size) : nullptr;
  if (!record || std::strncmp(record.get(), kKey, sizeof kKey - 1) != 0) return 0;
  return ParseFileVersion(record.get() + sizeof kKey - 1);
}

int32_t MV_CALL VerGet(void) {
  Dl_info self{};
  if (dladdr(reinterpret_cast<void*>(&VerGet), &self) == 0 || self.dli_fname == nullptr) return 0;
  return VersionOfFile(self.dli_fname);
}
