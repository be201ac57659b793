/* Test driver: the board driver's two devices, \\.\kvbus1dv and \\.\kvbus2dv,
 * with its DeviceIoControl contract, each request forwarded to kvbus-sim.
 * See README.md: a fixture for wine, not a driver for Windows. */
#include <ntifs.h> /* ntddk.h and ZwWaitForSingleObject */

#include "link.h"
#include "loopback_wire.h"

/* A board type is 1 or 2 and its index in the arrays below is one less, so board type 2 lives at
   index 1. */
#define BOARD_TYPES 2
#define DIR_CHARS 1024

struct DeviceExtension {
  int boardType;
};

/* How often the watcher looks for the simulators' port files. */
#define WATCH_INTERVAL_MS 50

/* Each pointer stays NULL until DriverEntry has created the device, which lets RemoveDevices run
   after a start that got only part of the way. */
static PDEVICE_OBJECT g_devices[BOARD_TYPES];
/* Whether the symbolic link of each device exists now, as SetLink last managed to make it. */
static BOOLEAN g_linked[BOARD_TYPES];
static HANDLE g_watcher;
/* Set once by StopWatcher and read by the watcher on each pass, hence volatile. */
static volatile LONG g_stopping;
/* Filled by DriverEntry before the watcher starts and only read afterwards, so ReadPortFile needs
   no lock. */
static WCHAR g_deviceDir[DIR_CHARS];

static const WCHAR* const kDeviceNames[BOARD_TYPES] = {L"\\Device\\kvbus1dv", L"\\Device\\kvbus2dv"};
#define POOL_TAG 0x7462766bu /* "kvbt" */

static const WCHAR* const kLinkNames[BOARD_TYPES] = {L"\\DosDevices\\kvbus1dv",
                                                     L"\\DosDevices\\kvbus2dv"};

/* What the caller's GetLastError should tell, by the simulator's refusal
 * (result 1: control code, 2: entry count, 3: injected failure). */
static NTSTATUS RefusalStatus(int result) {
  /* Indexed by the simulator's result, so the order of the rows matters. */
  static const NTSTATUS kByResult[] = {STATUS_SUCCESS, STATUS_INVALID_DEVICE_REQUEST,
                                       STATUS_INVALID_PARAMETER, STATUS_IO_DEVICE_ERROR};
  /* The result comes off the wire and may be any integer, so it is checked before it serves as an
     index: 2 gives STATUS_INVALID_PARAMETER, while 7 or -1 gives STATUS_UNSUCCESSFUL. */
  return result >= 0 && result < (int)(sizeof kByResult / sizeof kByResult[0])
             ? kByResult[result]
             : STATUS_UNSUCCESSFUL;
}

static NTSTATUS LinkStatus(enum LinkResult r) {
  /* In the order of enum LinkResult: ok, down, timeout. A value added to the enum needs a row
     here, since the index is not checked. */
  static const NTSTATUS kByLink[] = {STATUS_SUCCESS, STATUS_DEVICE_NOT_CONNECTED, STATUS_IO_TIMEOUT};
  return kByLink[r];
}

/* <DeviceDir>\kvbus<T>dv.tcp, read whole. */
int ReadPortFile(int boardType, char* text, int size) {
  static const char kName[] = "\\kvbus0dv" KVBUS_TCP_FILE_SUFFIX;
  WCHAR path[DIR_CHARS + 32] = L"\\??\\";
  int n = 4;
  for (int i = 0; g_deviceDir[i] != 0; ++i) path[n++] = g_deviceDir[i];
  /* Counted from the backslash that begins kName: k is at 1, s at 5 and the digit at 6. */
  const int digit = n + 6; /* the 0 of kvbus0dv */
  for (int i = 0; kName[i] != 0; ++i) path[n++] = (WCHAR)kName[i];
  path[n] = 0;
  /* Replaces the 0 by the board type, which must be a single digit: type 2 gives kvbus2dv. */
  path[digit] = (WCHAR)(L'0' + boardType);

  UNICODE_STRING name;
  RtlInitUnicodeString(&name, path);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL,
                             NULL);
  IO_STATUS_BLOCK io;
  HANDLE file;
  /* Sharing read, write and delete keeps this open from getting in the way of a simulator that
     rewrites or removes its file. FILE_OPEN never creates the file, so a missing one is an error. */
  NTSTATUS status = ZwCreateFile(&file, GENERIC_READ | SYNCHRONIZE, &attributes, &io, NULL,
                                 FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                 FILE_SHARE_DELETE, FILE_OPEN,
                                 FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, NULL, 0);
  if (!NT_SUCCESS(status)) return -1;
  status = ZwReadFile(file, NULL, NULL, NULL, &io, text, (ULONG)size, NULL, NULL);
  ZwClose(file);
  /* The text carries no terminator; the caller must go by the count. An empty file also ends in -1
     or 0, which the callers treat like a missing one. */
  return NT_SUCCESS(status) ? (int)io.Information : -1;
}

/* Once IoCompleteRequest has been called the request no longer belongs to the driver, so the
   status is returned from the argument and not read back from irp. */
static NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

static int BoardType(PDEVICE_OBJECT device) {
  return ((struct DeviceExtension*)device->DeviceExtension)->boardType;
}

/* The file's connection to the simulator, made on first need. */
static NTSTATUS Connect(PFILE_OBJECT file, int boardType) {
  /* A non-NULL FsContext means only that a link was allocated and once connected. If its
     connection has broken since, LinkExchange makes it again. */
  if (file->FsContext != NULL) return STATUS_SUCCESS;
  struct Link* link = ExAllocatePoolWithTag(NonPagedPool, sizeof *link, POOL_TAG);
  if (link == NULL) return STATUS_INSUFFICIENT_RESOURCES;
  if (LinkOpen(boardType, link) != kLinkOk) {
    /* FsContext is still NULL here, so the next request on this file starts afresh. */
    ExFreePoolWithTag(link, POOL_TAG);
    return STATUS_NO_SUCH_DEVICE;
  }
  file->FsContext = link;
  return STATUS_SUCCESS;
}

/* Opening the device connects to the simulator. Wine does not pass a failed
 * open on to the caller (hence also the watcher below), so a request on a
 * file without a connection tries again. */
static NTSTATUS DispatchCreate(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  /* Connect takes a non-NULL FsContext for an existing link, so it has to be cleared first. */
  stack->FileObject->FsContext = NULL;
  return Complete(irp, Connect(stack->FileObject, BoardType(device)), 0);
}

static NTSTATUS DispatchClose(PDEVICE_OBJECT device, PIRP irp) {
  (void)device;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  struct Link* link = stack->FileObject->FsContext;
  /* NULL when no connection was ever made for this file. */
  if (link != NULL) {
    LinkClose(link);
    ExFreePoolWithTag(link, POOL_TAG);
  }
  stack->FileObject->FsContext = NULL;
  return Complete(irp, STATUS_SUCCESS, 0);
}

/* Cleanup comes when the last handle goes, ahead of the close. The link is left alone here,
   because DispatchClose is the one that frees it. */
static NTSTATUS DispatchCleanup(PDEVICE_OBJECT device, PIRP irp) {
  (void)device;
  return Complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS DispatchControl(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  const ULONG inBytes = stack->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG outBytes = stack->Parameters.DeviceIoControl.OutputBufferLength;
  void* list = irp->AssociatedIrp.SystemBuffer; /* both codes are METHOD_BUFFERED */

  if (code != KVBUS_IOCTL_SETUP && code != KVBUS_IOCTL_REQUEST)
    return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  /* Both lengths must match exactly, since LinkExchange sends and receives a whole list of fixed
     size in the same buffer. */
  if (inBytes != KVBUS_TCP_LIST_BYTES || outBytes != KVBUS_TCP_LIST_BYTES)
    return Complete(irp, STATUS_INVALID_BUFFER_SIZE, 0);
  if (list == NULL) return Complete(irp, STATUS_INVALID_PARAMETER, 0);
  if (!NT_SUCCESS(Connect(stack->FileObject, BoardType(device))))
    return Complete(irp, STATUS_DEVICE_NOT_CONNECTED, 0);

  int result = 0;
  /* The reply overwrites the request in list, which is also the buffer the caller's output is
     taken from. */
  enum LinkResult r = LinkExchange(stack->FileObject->FsContext, code, list, &result);
  /* Two kinds of failure are kept apart: first the line to the simulator, then a refusal by a
     simulator that did answer. Both report 0 bytes of output. */
  if (r != kLinkOk) return Complete(irp, LinkStatus(r), 0);
  if (result != 0) return Complete(irp, RefusalStatus(result), 0);
  /* The information field tells the I/O manager how many bytes to copy back to the caller; with 0
     the caller would not see the reply. */
  return Complete(irp, STATUS_SUCCESS, KVBUS_TCP_LIST_BYTES);
}

/* Everything else the devices are asked (read, write, ...). */
static NTSTATUS DispatchUnsupported(PDEVICE_OBJECT device, PIRP irp) {
  (void)device;
  return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
}

static void SetLink(int i, BOOLEAN on) {
  /* The watcher calls this on every pass, so an unchanged state must cost nothing. */
  if (g_linked[i] == on) return;
  UNICODE_STRING name, link;
  RtlInitUnicodeString(&name, kDeviceNames[i]);
  RtlInitUnicodeString(&link, kLinkNames[i]);
  /* The state changes only on success, so a link that could not be made or removed is tried again
     on the watcher's next pass. */
  if (on ? NT_SUCCESS(IoCreateSymbolicLink(&link, &name)) : NT_SUCCESS(IoDeleteSymbolicLink(&link)))
    g_linked[i] = on;
}

/* A device is visible as \\.\kvbus<T>dv only while its simulator's port
 * file is there, so that a program finds no device without a simulator, as
 * it finds no socket on Linux. */
static void Watch(void* context) {
  (void)context;
  LARGE_INTEGER interval;
  /* Negative means relative to now, in units of 100 ns: 50 ms is -500000. */
  interval.QuadPart = -10000LL * WATCH_INTERVAL_MS;
  while (!g_stopping) {
    for (int i = 0; i < BOARD_TYPES; ++i) {
      char text[KVBUS_TCP_FILE_MAX_BYTES + 1];
      /* A file that exists but is still empty does not count as a simulator. */
      SetLink(i, ReadPortFile(i + 1, text, sizeof text) > 0);
    }
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
  }
  PsTerminateSystemThread(STATUS_SUCCESS);
}

static void StopWatcher(void) {
  if (g_watcher == NULL) return;
  InterlockedExchange(&g_stopping, 1);
  /* Waits without limit until the thread has ended, normally within one interval. The thread runs
     this driver's code and uses its globals, so neither may go before it. */
  ZwWaitForSingleObject(g_watcher, FALSE, NULL);
  ZwClose(g_watcher);
  g_watcher = NULL;
}

static void RemoveDevices(void) {
  for (int i = 0; i < BOARD_TYPES; ++i) {
    /* The name goes before the device it points to. */
    SetLink(i, FALSE);
    if (g_devices[i] != NULL) IoDeleteDevice(g_devices[i]);
    g_devices[i] = NULL;
  }
}

static void DriverUnload(PDRIVER_OBJECT driver) {
  (void)driver;
  /* The watcher has to stop first, or it could make a link again after RemoveDevices had taken it
     away. Winsock goes last. */
  StopWatcher();
  RemoveDevices();
  LinkCleanup();
}

/* The value DeviceDir of the service's Parameters key: where the simulators
 * write their port files, as a Windows path (Z:\...). */
static NTSTATUS ReadDeviceDir(PUNICODE_STRING registryPath) {
  WCHAR keyBuffer[512];
  UNICODE_STRING key = {0, sizeof keyBuffer, keyBuffer};
  NTSTATUS status = RtlAppendUnicodeStringToString(&key, registryPath);
  if (NT_SUCCESS(status)) status = RtlAppendUnicodeToString(&key, L"\\Parameters");
  if (!NT_SUCCESS(status)) return status;

  /* The maximum length leaves out one character, so the terminator written below fits even when
     the value fills the rest. */
  UNICODE_STRING dir = {0, sizeof g_deviceDir - sizeof(WCHAR), g_deviceDir};
  RTL_QUERY_REGISTRY_TABLE table[2];
  /* The second row stays all zero, which marks the end of the table. */
  RtlZeroMemory(table, sizeof table);
  /* DIRECT stores the value straight into the UNICODE_STRING at EntryContext; REQUIRED turns a
     missing value into an error. */
  table[0].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED;
  table[0].Name = L"DeviceDir";
  table[0].EntryContext = &dir;
  status = RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, keyBuffer, table, NULL, NULL);
  g_deviceDir[dir.Length / sizeof(WCHAR)] = 0;
  return NT_SUCCESS(status) && dir.Length > 0 ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  /* Done before anything is acquired, so a failure here has nothing to undo. */
  NTSTATUS status = ReadDeviceDir(registryPath);
  if (!NT_SUCCESS(status)) return status;
  if (LinkStartup() != 0) return STATUS_UNSUCCESSFUL;

  /* Every slot gets the refusal first; the four requests that are served then replace theirs. */
  for (int m = 0; m <= IRP_MJ_MAXIMUM_FUNCTION; ++m) driver->MajorFunction[m] = DispatchUnsupported;
  driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
  driver->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
  driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchCleanup;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
  driver->DriverUnload = DriverUnload;

  for (int i = 0; i < BOARD_TYPES && NT_SUCCESS(status); ++i) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, kDeviceNames[i]);
    PDEVICE_OBJECT device = NULL;
    status = IoCreateDevice(driver, sizeof(struct DeviceExtension), &name, FILE_DEVICE_UNKNOWN, 0,
                            FALSE, &device);
    if (NT_SUCCESS(status)) {
      ((struct DeviceExtension*)device->DeviceExtension)->boardType = i + 1;
      /* This flag governs reads and writes. For the control codes, buffering follows from the code
         itself. */
      device->Flags |= DO_BUFFERED_IO;
      g_devices[i] = device;
    }
  }
  if (NT_SUCCESS(status))
    status = PsCreateSystemThread(&g_watcher, THREAD_ALL_ACCESS, NULL, NULL, NULL, Watch, NULL);
  if (!NT_SUCCESS(status)) {
    g_watcher = NULL;
    /* DriverUnload is not called after a failed DriverEntry, so whatever was made so far is undone
       here. */
    RemoveDevices();
    LinkCleanup();
  }
  return status;
}
