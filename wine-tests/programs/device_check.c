/* The test driver's own contract, from a Windows program: the two control
 * codes with 1264-byte buffers both ways reach the simulator; anything else
 * fails with a proper error and leaves the device working.
 *   device_check             the cases below
 *   device_check once ERROR  opens the device, waits for a line on standard
 *                            input (meanwhile the simulator is made to fail),
 *                            then expects one exchange to fail with ERROR
 * Prints one line per case and closes with "N passed, M failed". */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define LIST_BYTES 1264
#define IOCTL_SETUP 0x222000
#define IOCTL_REQUEST 0x222004

static int passed, failed;

static void Expect(const char* what, long got, long want) {
  printf("%-52s %ld%s\n", what, got, got == want ? "" : "  FAIL");
  if (got == want) ++passed;
  else ++failed;
}

/* A list the simulator executes: no entries. */
static unsigned char list[LIST_BYTES + 16];

static DWORD Call(HANDLE h, DWORD code, void* in, DWORD inBytes, void* out, DWORD outBytes,
                  DWORD* returned) {
  *returned = 12345;
  SetLastError(0);
  return DeviceIoControl(h, code, in, inBytes, out, outBytes, returned, NULL) ? 0 : GetLastError();
}

static HANDLE Open(void) {
  return CreateFileA("\\\\.\\kvbus1dv", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
}

static int Once(DWORD expected) {
  HANDLE h = Open();
  Expect("CreateFileA(\\\\.\\kvbus1dv) opens", h != INVALID_HANDLE_VALUE, 1);
  printf("open; a line on standard input makes the exchange\n");
  fflush(stdout);
  char line[16];
  if (fgets(line, sizeof line, stdin) == NULL) printf("(end of input)\n");
  DWORD returned;
  memset(list, 0, sizeof list);
  Expect("the exchange fails with", (long)Call(h, IOCTL_REQUEST, list, LIST_BYTES, list, LIST_BYTES,
                                                &returned), (long)expected);
  CloseHandle(h);
  printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "once") == 0) return Once((DWORD)strtoul(argv[2], NULL, 10));
  HANDLE h = Open();
  Expect("CreateFileA(\\\\.\\kvbus1dv) opens", h != INVALID_HANDLE_VALUE, 1);
  if (h == INVALID_HANDLE_VALUE) {
    printf("%d passed, %d failed\n", passed, failed);
    return 1;
  }
  DWORD returned;

  static const struct {
    const char* what;
    DWORD code, inBytes, outBytes;
    int nullIn, nullOut;
    DWORD error;
  } refused[] = {
      {"unknown control code 0x222008", 0x222008, LIST_BYTES, LIST_BYTES, 0, 0, ERROR_INVALID_FUNCTION},
      {"control code 0x222004 of another device type", 0x122004, LIST_BYTES, LIST_BYTES, 0, 0,
       ERROR_INVALID_FUNCTION},
      {"input one byte short", IOCTL_REQUEST, LIST_BYTES - 1, LIST_BYTES, 0, 0, ERROR_INVALID_USER_BUFFER},
      {"output one byte long", IOCTL_REQUEST, LIST_BYTES, LIST_BYTES + 1, 0, 0, ERROR_INVALID_USER_BUFFER},
      {"no output", IOCTL_SETUP, LIST_BYTES, 0, 0, 1, ERROR_INVALID_USER_BUFFER},
      {"no buffers at all", IOCTL_REQUEST, 0, 0, 1, 1, ERROR_INVALID_USER_BUFFER},
  };
  for (size_t i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
    memset(list, 0, sizeof list);
    DWORD error = Call(h, refused[i].code, refused[i].nullIn ? NULL : list, refused[i].inBytes,
                       refused[i].nullOut ? NULL : list, refused[i].outBytes, &returned);
    Expect(refused[i].what, (long)error, (long)refused[i].error);
  }

  /* entryCount 99: the simulator refuses the list itself. */
  memset(list, 0, sizeof list);
  list[0] = 99;
  Expect("entryCount 99, refused by the simulator",
         (long)Call(h, IOCTL_REQUEST, list, LIST_BYTES, list, LIST_BYTES, &returned),
         ERROR_INVALID_PARAMETER);

  /* ... and after all that the device still answers both codes. */
  static const DWORD kCodes[] = {IOCTL_SETUP, IOCTL_REQUEST};
  for (int i = 0; i < 2; ++i) {
    memset(list, 0, sizeof list);
    DWORD error = Call(h, kCodes[i], list, LIST_BYTES, list, LIST_BYTES, &returned);
    Expect(i == 0 ? "0x222000, empty list, executed" : "0x222004, empty list, executed", (long)error, 0);
    Expect("  bytes returned", (long)returned, LIST_BYTES);
  }

  char byte;
  DWORD got = 0;
  Expect("ReadFile is not supported", ReadFile(h, &byte, 1, &got, NULL) ? 0 : (long)GetLastError(),
         ERROR_INVALID_FUNCTION);
  Expect("CloseHandle", CloseHandle(h), 1);

  /* No simulator serves board type 2 here. */
  HANDLE h2 = CreateFileA("\\\\.\\kvbus2dv", GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, NULL);
  Expect("CreateFileA(\\\\.\\kvbus2dv) without its simulator fails", h2 == INVALID_HANDLE_VALUE, 1);
  if (h2 != INVALID_HANDLE_VALUE) CloseHandle(h2);

  printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
