/* Quick start: open the board, switch axis 1 on, position it while printing
 * its position and speed, read and write a servo parameter, close.
 *
 *   quickstart [TARGET [SPEED]] [--show COMMAND]
 *
 * COMMAND (for example "kvbus-sim ctl status") runs while the board is open. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mvctrl00.h"
#include "mvctrl00_status.h"

#if defined(_WIN32)
#include <windows.h>
static void pause_ms(int ms) { Sleep((DWORD)ms); }
#else
#include <time.h>
static void pause_ms(int ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}
#endif

#define AXIS 1
#define POSITION_CODE 3 /* feedback position */
#define SPEED_CODE 8    /* feedback speed */
#define POSITIONING_DONE_BIT 7

static int check(const char* what, int32_t r) {
  if (r == 0)
    printf("%-34s %d\n", what, r);
  else
    printf("%-34s %d (%s)\n", what, r, MvStatusText(r));
  return r == 0;
}

int main(int argc, char** argv) {
  int32_t target = 100000, speed = 50000;
  const char* show = NULL;
  int n = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--show") == 0 && i + 1 < argc) show = argv[++i];
    else if (n++ == 0) target = atoi(argv[i]);
    else speed = atoi(argv[i]);
  }

  printf("library version %d\n", VerGet());
  int32_t codes[15] = {0x41, 0x41, 0x41, 0x41, 0x61}; /* servo axes 1-4, I/O station 5 */
  if (!check("InitDll(1)", InitDll(1))) return 1;
  if (!check("BdOpen(1, 20, 0, codes)", BdOpen(1, 20, 0, codes))) return 1;
  for (int s = 1; s <= 15; ++s)
    if (codes[s - 1] < 0)
      printf("  station %2d: %d  (did not come up: %s)\n", s, codes[s - 1], MvStatusText(codes[s - 1]));
    else if (codes[s - 1] != 0)
      printf("  station %2d: %d\n", s, codes[s - 1]);

  int ok = check("McodePut(1, 3, 8)", McodePut(AXIS, POSITION_CODE, SPEED_CODE)) &&
           check("SvOn(1)", SvOn(AXIS)) &&
           check("AxNc(1, target, speed)", AxNc(AXIS, target, speed));
  if (ok) {
    /* Follow the move until the axis reports positioning done at the target. */
    int32_t position = 0, velocity = 0, done = 0;
    for (int i = 0; i < 1200; ++i) { /* at most a minute */
      if (MonGet(AXIS, POSITION_CODE, &position) != 0 || MonGet(AXIS, SPEED_CODE, &velocity) != 0 ||
          StdtGet(AXIS, POSITIONING_DONE_BIT, &done) != 0)
        break;
      printf("\r  position %10d   speed %8d", position, velocity);
      fflush(stdout);
      if (done && position == target) break;
      pause_ms(50);
    }
    printf("\n");
    int32_t high = 0, low = 0;
    ok = check("PrmPut(1, 0x100, 0, 250)", PrmPut(AXIS, 0x100, 0, 250)) &&
         check("PrmGet(1, 0x100, &high, &low)", PrmGet(AXIS, 0x100, &high, &low));
    if (ok) printf("  parameter 0x100 = %d\n", low);
  }
  if (show != NULL) {
    fflush(stdout);
    if (system(show) != 0) ok = 0;
  }
  check("SvOff(1)", SvOff(AXIS));
  if (!check("BdClose(1)", BdClose(1))) return 1;
  return ok ? 0 : 1;
}
