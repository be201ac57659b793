/* Runs mvctrl00.dll as a Windows program sees it, with no board driver
 * installed: the version resource, the binding by name, the failed device
 * open, and the argument and open-board tests of several export families.
 * Prints one line per failure and closes with "N passed, M failed". */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "mvctrl00.h"

static int passed;
static int failed;

static void Expect(const char* what, long got, long want) {
  if (got == want) {
    ++passed;
  } else {
    ++failed;
    printf("FAIL %s: got %ld, want %ld\n", what, got, want);
  }
}

#define EXPECT(call, want) Expect(#call, (long)(call), (long)(want))

typedef int32_t(MV_CALL* VerGetFn)(void);

/* A caller that binds at run time looks the exports up by their plain names. */
static void CheckBinding(void) {
  static const char* const names[] = {"InitDll", "BdOpen", "BdClose", "VerGet", "AxNcExOp",
                                      "D8in_0",  "Dout_0", "IpStrtRp", "AxdtClr"};
  HMODULE dll = GetModuleHandleA("mvctrl00.dll");
  EXPECT(dll != NULL, 1);
  if (dll == NULL) return;
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
    Expect(names[i], GetProcAddress(dll, names[i]) != NULL, 1);
  EXPECT(GetProcAddress(dll, "VerGet@0") == NULL, 1);
  EXPECT(GetProcAddress(dll, "_VerGet@0") == NULL, 1);
  VerGetFn verGet = (VerGetFn)(void (*)(void))GetProcAddress(dll, "VerGet");
  if (verGet != NULL) EXPECT(verGet(), 210);
}

int main(void) {
  int32_t codes[15] = {0x41, 0x41, 0, 0, 0x61};
  int32_t value = 12345;
  int32_t high = 111;
  int32_t low = 222;
  uint8_t text[17];

  /* Version resource, found by the file name. */
  EXPECT(VerGet(), 210);
  CheckBinding();

  /* Life cycle without a driver: every device open fails. */
  EXPECT(BdOpen(0, 10, 0, codes), MV_ERR_NOT_INITIALIZED);
  EXPECT(InitDll(3), MV_ERR_ARGUMENT);
  EXPECT(InitDll(1), MV_OK);
  EXPECT(BdOpen(0, 7, 0, codes), MV_ERR_ARGUMENT);
  EXPECT(BdOpen(0, 10, 0, NULL), MV_ERR_ARGUMENT);
  EXPECT(BdOpen(0, 10, 0, codes), MV_ERR_OPEN);
  EXPECT(InitDll(2), MV_OK);
  EXPECT(BdOpen(1, 5, 15, codes), MV_ERR_OPEN);
  EXPECT(codes[0], 0x41);
  EXPECT(InitDll(1), MV_OK);

  /* Closed board: arguments first (-2), then the open board (-5). */
  EXPECT(AlmClr(1), MV_ERR_NOT_OPEN);
  EXPECT(AlmClr(-1), MV_ERR_NOT_OPEN);
  EXPECT(AlmClr(0), MV_ERR_ARGUMENT);
  EXPECT(SvOn(16), MV_ERR_ARGUMENT);
  EXPECT(AxFeedOp(1, 100, 3, 0), MV_ERR_ARGUMENT);
  EXPECT(AxFeedOp(1, 100, 2, 1), MV_ERR_NOT_OPEN);
  EXPECT(AxNcEx(1, 0, 100, 4), MV_ERR_ARGUMENT);
  EXPECT(D8out(16, 1, 0, 0, 0), MV_ERR_ARGUMENT);
  EXPECT(D8out(5, 1, 0, 0, 0), MV_ERR_NOT_OPEN);
  EXPECT(D16in(5, 1, 2, 0, NULL), MV_ERR_ARGUMENT);
  EXPECT(MonGet(1, 99, &value), MV_ERR_ARGUMENT);
  EXPECT(MonGet(1, 1, &value), MV_ERR_NOT_OPEN);
  EXPECT(value, 12345);
  EXPECT(PrmGet(1, 2074, &high, &low), MV_ERR_ARGUMENT);
  EXPECT(PrmGet(1, 2073, &high, &low), MV_ERR_NOT_OPEN);
  EXPECT(high, 111);
  EXPECT(low, 222);
  EXPECT(McodePut(1, 16, 8), MV_ERR_ARGUMENT);
  EXPECT(IpNumGet(&value), MV_ERR_NOT_OPEN);
  EXPECT(LkStart(0, 1), MV_ERR_NOT_OPEN);

  /* Calls that reach the driver without testing the board fail in the
   * exchange itself, as no device handle is open. */
  memset(text, 0xAA, sizeof text);
  EXPECT(IdGet(1, 0, text), MV_ERR_EXCHANGE);
  EXPECT(text[0], 0xAA);
  EXPECT(RdyWait(1), MV_ERR_EXCHANGE);
  EXPECT(BdClose(2), MV_ERR_ARGUMENT);
  EXPECT(BdClose(0), MV_ERR_EXCHANGE);

  printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
