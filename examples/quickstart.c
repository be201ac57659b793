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
#include "mvctrl00_codes.h"
#include "mvctrl00_reason.h"
#include "mvctrl00_status.h"
#include "mvctrl00_wait.h"

#define AXIS 1

static int check(const char* what, int32_t r) {
  char why[512];
  if (r == 0)
    printf("%-34s %d\n", what, r);
  else
    printf("%-34s %d (%s)\n", what, r, MvStatusText(r));
  /* The device's own failures come with a reason: which device or simulator
   * was tried, and what it answered. */
  if ((r == MV_ERR_EXCHANGE || r == MV_ERR_OPEN || r == MV_ERR_CLOSE) && MvReasonText(why, sizeof why) > 0)
    printf("  why: %s\n", why);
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

  int ok = check("McodePut(1, 3, 8)", McodePut(AXIS, MV_MON_FEEDBACK_POSITION, MV_MON_FEEDBACK_SPEED)) &&
           check("SvOn(1)", SvOn(AXIS)) &&
           check("AxNc(1, target, speed)", AxNc(AXIS, target, speed));
  if (ok) {
    /* Follow the move until it is done: a status word with command ready
     * (the station has taken the command; until then positioning done still
     * shows the motion before) and positioning done. MvWaitMotionDone
     * (mvctrl00_wait.h) waits the same way without the progress line. */
    const int16_t done = MV_BIT(MV_ST_READY) | MV_BIT(MV_ST_POSITIONED);
    int16_t word = 0;
    int32_t position = 0, velocity = 0;
    for (int i = 0; i < 1200; ++i) { /* at most a minute */
      if (MonGet(AXIS, MV_MON_FEEDBACK_POSITION, &position) != 0 ||
          MonGet(AXIS, MV_MON_FEEDBACK_SPEED, &velocity) != 0 || StdtStGet(AXIS, &word) != 0)
        break;
      printf("\r  position %10d   speed %8d", position, velocity);
      fflush(stdout);
      if ((word & done) == done) break;
      MvSleepMs(50);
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
