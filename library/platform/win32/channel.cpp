// The board driver on Windows: a kernel device reached with DeviceIoControl;
// or, when MVCTRL00_SIMULATOR asks for it, kvbus-sim over loopback TCP
// (simulator.cpp). Which one is decided at each open, from that variable
// alone: a missing driver never leads to the simulator.
#include <windows.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "channel.h"
#include "simulator.h"
#include <kvbus/wire.h>

using kvbus::wire::DriverRequest;
using kvbus::wire::kEntrySlots;
using kvbus::wire::TransferEntry;

namespace {
// Each DeviceIoControl is an exchange of its own, so exchanges share the lock;
// opening and closing take it alone, so no call closes the handle or the
// connection another is using. The simulator's connection is one stream, so
// its exchanges also take linkLock, one after another.
SRWLOCK handleLock = SRWLOCK_INIT;
SRWLOCK linkLock = SRWLOCK_INIT;
HANDLE deviceHandle = INVALID_HANDLE_VALUE;
bool simulatorOpen = false;  // under handleLock
simulator::Connection* link = nullptr;  // made at the first open that asks for it

struct Exclusive {
  Exclusive() { AcquireSRWLockExclusive(&handleLock); }
  ~Exclusive() { ReleaseSRWLockExclusive(&handleLock); }
};
struct Shared {
  Shared() { AcquireSRWLockShared(&handleLock); }
  ~Shared() { ReleaseSRWLockShared(&handleLock); }
};
struct OneExchange {
  OneExchange() { AcquireSRWLockExclusive(&linkLock); }
  ~OneExchange() { ReleaseSRWLockExclusive(&linkLock); }
};

// Whatever is open goes; under the exclusive lock.
void CloseAll() {
  if (deviceHandle != INVALID_HANDLE_VALUE) CloseHandle(deviceHandle);
  deviceHandle = INVALID_HANDLE_VALUE;
  if (link != nullptr) link->Close();
  simulatorOpen = false;
}
}  // namespace

int ChannelOpen(int boardType) {
  if (boardType < 1 || boardType > 2) return -1;
  Exclusive lock;
  ChannelReasonClear();
  CloseAll();
  std::wstring file;
  switch (simulator::Choose(boardType, file)) {
    case simulator::Choice::kRefused:
      return -1;
    case simulator::Choice::kSimulator:
      if (link == nullptr) link = new simulator::Connection;  // lives as long as the process
      simulatorOpen = link->Open(file, boardType);
      return simulatorOpen ? 0 : -1;
    case simulator::Choice::kDriver:
      break;
  }
  deviceHandle = CreateFileA(kDeviceNames[boardType], GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (deviceHandle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    ChannelReason("%s could not be opened (Windows error %lu%s); without the board, kvbus-sim.exe "
                  "is reached only with MVCTRL00_SIMULATOR set",
                  kDeviceNames[boardType], static_cast<unsigned long>(error),
                  error == ERROR_FILE_NOT_FOUND ? ": no such device, is the board's driver installed?" : "");
    return -1;
  }
  return 0;
}

int ChannelClose() {
  Exclusive lock;
  if (simulatorOpen) {
    CloseAll();
    return 0;
  }
  // INVALID_HANDLE_VALUE is also the current-process pseudo handle, which
  // CloseHandle "closes" successfully.
  if (deviceHandle == INVALID_HANDLE_VALUE || !CloseHandle(deviceHandle)) {
    ChannelReason("%s", deviceHandle == INVALID_HANDLE_VALUE ? "the device was not open"
                                                             : "the device's handle could not be closed");
    return -1;
  }
  deviceHandle = INVALID_HANDLE_VALUE;
  return 0;
}

int ChannelExchange(std::uint32_t controlCode, DriverRequest* list) {
  Shared lock;
  if (simulatorOpen) {
    OneExchange one;
    return link->Exchange(controlCode, list);
  }
  if (deviceHandle == INVALID_HANDLE_VALUE) {
    ChannelReason("the device is not open");
    return -1;
  }
  // The driver reads no entry past the count: those go as zeros, never as
  // what the caller's stack held, and come back to the caller as it left them.
  const int count = list->entryCount < 0 ? 0 : list->entryCount > kEntrySlots ? kEntrySlots : list->entryCount;
  const std::size_t used = offsetof(DriverRequest, entry) + sizeof(TransferEntry) * static_cast<std::size_t>(count);
  DriverRequest message;
  std::memcpy(&message, list, used);
  std::memset(reinterpret_cast<char*>(&message) + used, 0, sizeof message - used);
  DWORD returned = 0;
  if (!DeviceIoControl(deviceHandle, controlCode, &message, sizeof message, &message, sizeof message,
                       &returned, nullptr)) {
    ChannelReason("the driver failed request 0x%lx (Windows error %lu)", static_cast<unsigned long>(controlCode),
                  static_cast<unsigned long>(GetLastError()));
    return -1;
  }
  std::memcpy(list, &message, used);
  return 0;
}

// The driver's time is the wall clock; kvbus-sim.exe on a virtual clock lets
// the pause pass there instead (asked once per connection).
void ChannelSleep(int ms) {
  if (ms <= 0) return;
  {
    Shared lock;
    if (simulatorOpen) {
      OneExchange one;
      if (link->Sleep(static_cast<std::uint32_t>(ms))) return;
    }
  }
  Sleep(static_cast<DWORD>(ms));
}
