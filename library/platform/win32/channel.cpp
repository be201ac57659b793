// The board driver on Windows: a kernel device reached with DeviceIoControl.
#include <windows.h>

#include <cstddef>
#include <cstring>

#include "channel.h"
#include <kvbus/wire.h>

using kvbus::wire::DriverRequest;
using kvbus::wire::kEntrySlots;
using kvbus::wire::TransferEntry;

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
  // The driver reads no entry past the count: those go as zeros, never as
  // what the caller's stack held, and come back to the caller as it left them.
  const int count = list->entryCount < 0 ? 0 : list->entryCount > kEntrySlots ? kEntrySlots : list->entryCount;
  const std::size_t used = offsetof(DriverRequest, entry) + sizeof(TransferEntry) * static_cast<std::size_t>(count);
  DriverRequest message;
  std::memcpy(&message, list, used);
  std::memset(reinterpret_cast<char*>(&message) + used, 0, sizeof message - used);
  DWORD returned = 0;
  if (!DeviceIoControl(deviceHandle, controlCode, &message, sizeof message, &message, sizeof message,
                       &returned, nullptr))
    return -1;
  std::memcpy(list, &message, used);
  return 0;
}

void ChannelSleep(int ms) { Sleep(static_cast<DWORD>(ms)); }
