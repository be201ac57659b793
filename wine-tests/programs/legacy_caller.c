/* A caller of the old kind: it loads mvctrl00.dll at run time and reaches
 * every function through a __stdcall pointer looked up by its plain name,
 * as existing applications do. It opens the board, switches axis 2 on,
 * positions it, writes and reads back a parameter and sets an output byte of
 * the I/O station; with --hold it then keeps the board open until a line
 * arrives on standard input, so that the simulator's view can be taken.
 * Prints one line per step and closes with "N passed, M failed". */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define AXIS 2
#define IO_STATION 5
#define TARGET 20000
#define SPEED 40000
#define PARAMETER 0x101
#define PARAMETER_VALUE 321
#define OUTPUT_VALUE 0x5A
#define POSITION_CODE 3
#define POSITIONING_DONE_BIT 7

typedef int32_t(__stdcall* Fn1)(int32_t);
typedef int32_t(__stdcall* Fn0)(void);
typedef int32_t(__stdcall* BdOpenFn)(int32_t, int32_t, int32_t, int32_t*);
typedef int32_t(__stdcall* Fn3)(int32_t, int32_t, int32_t);
typedef int32_t(__stdcall* Get3)(int32_t, int32_t, int32_t*);
typedef int32_t(__stdcall* PrmPutFn)(int32_t, int32_t, int32_t, int32_t);
typedef int32_t(__stdcall* PrmGetFn)(int32_t, int32_t, int32_t*, int32_t*);
typedef int32_t(__stdcall* Out5)(int32_t, int32_t, int32_t, int32_t, int32_t);

static int passed, failed;

static void Expect(const char* what, long got, long want) {
  printf("%-40s %ld%s\n", what, got, got == want ? "" : "  FAIL");
  if (got == want) ++passed;
  else ++failed;
}

static FARPROC Find(HMODULE dll, const char* name) {
  FARPROC f = GetProcAddress(dll, name);
  if (f == NULL) {
    printf("%-40s not found  FAIL\n", name);
    ++failed;
  }
  return f;
}

#define FIND(type, name) type name = (type)(void (*)(void))Find(dll, #name)

int main(int argc, char** argv) {
  int hold = argc > 1 && strcmp(argv[1], "--hold") == 0;
  HMODULE dll = LoadLibraryA("mvctrl00.dll");
  if (dll == NULL) {
    printf("LoadLibraryA(\"mvctrl00.dll\") failed: %lu\n0 passed, 1 failed\n", GetLastError());
    return 1;
  }
  FIND(Fn0, VerGet);
  FIND(Fn1, InitDll);
  FIND(BdOpenFn, BdOpen);
  FIND(Fn1, BdClose);
  FIND(Fn1, SvOn);
  FIND(Fn1, SvOff);
  FIND(Fn3, McodePut);
  FIND(Fn3, AxNc);
  FIND(Get3, MonGet);
  FIND(Get3, StdtGet);
  FIND(PrmPutFn, PrmPut);
  FIND(PrmGetFn, PrmGet);
  FIND(Out5, D8out);
  if (failed) {
    printf("%d passed, %d failed\n", passed, failed);
    return 1;
  }

  printf("library version %d\n", (int)VerGet());
  int32_t codes[15] = {0x41, 0x41, 0x41, 0x41, 0x61};
  Expect("InitDll(1)", InitDll(1), 0);
  Expect("BdOpen(1, 20, 0, codes)", BdOpen(1, 20, 0, codes), 0);
  Expect("station 2 came up as a servo axis", codes[AXIS - 1], 0x41);
  Expect("station 5 came up as an I/O station", codes[IO_STATION - 1], 0x61);
  Expect("McodePut(2, 3, 8)", McodePut(AXIS, POSITION_CODE, 8), 0);
  Expect("SvOn(2)", SvOn(AXIS), 0);
  Expect("AxNc(2, 20000, 40000)", AxNc(AXIS, TARGET, SPEED), 0);
  int32_t position = 0, done = 0, r = 0;
  for (int i = 0; i < 600 && r == 0; ++i) { /* a minute at most */
    r = MonGet(AXIS, POSITION_CODE, &position);
    if (r == 0) r = StdtGet(AXIS, POSITIONING_DONE_BIT, &done);
    if (done && position == TARGET) break;
    Sleep(100);
  }
  Expect("MonGet and StdtGet while it moved", r, 0);
  Expect("axis 2 arrived at 20000", position, TARGET);
  Expect("positioning done", done, 1);
  Expect("PrmPut(2, 0x101, 0, 321)", PrmPut(AXIS, PARAMETER, 0, PARAMETER_VALUE), 0);
  int32_t high = -1, low = -1;
  Expect("PrmGet(2, 0x101, &high, &low)", PrmGet(AXIS, PARAMETER, &high, &low), 0);
  Expect("parameter 0x101 read back", low, PARAMETER_VALUE);
  Expect("D8out(5, 1, 0x5A, 0, 0)", D8out(IO_STATION, 1, OUTPUT_VALUE, 0, 0), 0);

  if (hold) {
    printf("holding the board open; a line on standard input closes it\n");
    fflush(stdout);
    char line[16];
    if (fgets(line, sizeof line, stdin) == NULL) printf("(end of input)\n");
  }
  Expect("SvOff(2)", SvOff(AXIS), 0);
  Expect("BdClose(1)", BdClose(1), 0);
  FreeLibrary(dll);
  printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
