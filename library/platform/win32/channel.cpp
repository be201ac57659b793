// The board driver on Windows: a kernel device reached with DeviceIoControl.
#include <windows.h>

#include "channel.h"
#include <kvbus/wire.h>

using kvbus::wire::DriverRequest;

namespace {
// Each DeviceIoControl is an exchange of its own, so exchanges share the lock;
// opening and closing take it alone, so no call closes the handle another is
// using.
SRWLOCK handleLock = SRWLOCK_INIT;
HANDLE deviceHandle = INVALID_HANDLE_VALUE;

struct Exclusive {
  Exclusive() { AcquireSRWLockExclusive(&handleLock); }
  ~Exclusive() { ReleaseSRWLockExclusive(&handleLock); }
};
struct Shared {
  Shared() { AcquireSRWLockShared(&handleLock); }
  ~Shared() { ReleaseSRWLockShared(&handleLock); }
};
}  // namespace

int ChannelOpen(int boardType) {
  if (boardType < 1 || boardType > 2) return -1;
  Exclusive lock;
  if (deviceHandle != INVALID_HANDLE_VALUE) CloseHandle(deviceHandle);
  deviceHandle = CreateFileA(kDeviceNames[boardType], GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  return deviceHandle == INVALID_HANDLE_VALUE ? -1 : 0;
}

int ChannelClose() {
  Exclusive lock;
  // INVALID_HANDLE_VALUE is also the current-process pseudo handle, which
  // CloseHandle "closes" successfully.
  if (deviceHandle == INVALID_HANDLE_VALUE || !CloseHandle(deviceHandle)) return -1;
  deviceHandle = INVALID_HANDLE_VALUE;
  return 0;
}

int ChannelExchange(std::uint32_t controlCode, DriverRequest* list) {
  Shared lock;
  if (deviceHandle == INVALID_HANDLE_VALUE) return -1;
  DWORD returned = 0;
  return DeviceIoControl(deviceHandle, controlCode, list, sizeof *list, list, sizeof *list,
                         &returned, nullptr)
             ? 0
             : -1;
}

void ChannelSleep(int ms) { Sleep(static_cast<DWORD>(ms)); }
