/* The failure paths of the board driver as a Windows program meets them.
 *   fault_check nosim     no simulator behind the device: BdOpen gives -4.
 *   fault_check killed    opens the board, prints "calling" and calls until a
 *                         call fails (the simulator is killed meanwhile); that
 *                         call must give -1 within 10 s. Then it waits for a
 *                         line on standard input (the simulator restarted) and
 *                         closes and reopens the board.
 * Prints one line per step and closes with "N passed, M failed". */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "mvctrl00.h"

#define BOUND_MS 10000

static int passed, failed;

static void Expect(const char* what, long got, long want) {
  printf("%-40s %ld%s\n", what, got, got == want ? "" : "  FAIL");
  fflush(stdout);
  if (got == want) ++passed;
  else ++failed;
}

static int32_t codes[15];

static void ResetCodes(void) {
  static const int32_t kExpected[15] = {0x41, 0x41, 0x41, 0x41, 0x61};
  memcpy(codes, kExpected, sizeof codes);
}

static void NoSimulator(void) {
  ResetCodes();
  Expect("InitDll(1)", InitDll(1), 0);
  Expect("BdOpen(1, 20, 0, codes), no simulator", BdOpen(1, 20, 0, codes), MV_ERR_OPEN);
}

static void Killed(void) {
  ResetCodes();
  Expect("InitDll(1)", InitDll(1), 0);
  Expect("BdOpen(1, 20, 0, codes)", BdOpen(1, 20, 0, codes), 0);
  printf("calling\n");
  fflush(stdout);
  int16_t word = 0;
  int32_t r = 0;
  DWORD took = 0;
  for (int i = 0; i < 1000000 && r == 0; ++i) {
    DWORD start = GetTickCount();
    r = StdtStGet(1, &word);
    took = GetTickCount() - start;
  }
  Expect("the call the simulator died in", r, MV_ERR_EXCHANGE);
  printf("it returned after %lu ms\n", (unsigned long)took);
  Expect("returned within the bound", took <= BOUND_MS, 1);

  printf("waiting for the simulator to come back\n");
  fflush(stdout);
  char line[16];
  if (fgets(line, sizeof line, stdin) == NULL) printf("(end of input)\n");
  Expect("BdClose(1) after the restart", BdClose(1), 0);
  ResetCodes();
  Expect("BdOpen(1, 20, 0, codes) again", BdOpen(1, 20, 0, codes), 0);
  Expect("station 1 came up", codes[0], 0x41);
  Expect("StdtStGet(1, &word)", StdtStGet(1, &word), 0);
  Expect("BdClose(1)", BdClose(1), 0);
}

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  if (strcmp(mode, "nosim") == 0) NoSimulator();
  else if (strcmp(mode, "killed") == 0) Killed();
  else {
    printf("usage: fault_check nosim|killed\n");
    return 2;
  }
  printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
