// VerGet reads the FileVersion of the library's own version resource.
#include <windows.h>

#include <cstdlib>

#include "library.h"

// Gives 0 on every failure, so a caller cannot tell a missing resource from an unreadable one.
int32_t MV_CALL VerGet(void) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA("mvctrl00.dll", &ignored);
  if (size == 0) return 0;
  void* info = std::malloc(size);
  if (info == nullptr) return 0;
  std::int32_t version = 0;
  char* text = nullptr;
  UINT length = 0;
  // VerQueryValueA points text into the info block instead of copying, so the string must be
  // parsed before info is freed.
  if (GetFileVersionInfoA("mvctrl00.dll", 0, size, info) &&
      VerQueryValueA(info, "\\StringFileInfo\\041104b0\\FileVersion",
                     reinterpret_cast<void**>(&text), &length) &&
      text != nullptr && length > 0)
    version = ParseFileVersion(text);
  std::free(info);
  return version;
}
