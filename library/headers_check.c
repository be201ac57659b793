/* Compiled as C89, C99 and C++98 by the tests, and as a Windows program of C89
 * and C++98 would include them: the public headers must build in any C or C++
 * program, whatever standard it is written to. */
#include <mvctrl00.h>
#include <mvctrl00_codes.h>
#include <mvctrl00_cycle.h>
#include <mvctrl00_reason.h>
#include <mvctrl00_status.h>
#include <mvctrl00_version.h>
#include <mvctrl00_wait.h>

#include <stdio.h>

int main(void) {
  int32_t codes[15] = {0x41};
  int32_t queued = 0, position[15] = {0};
  MvStationRead reads[15];
  int32_t r = InitDll(1);
  if (r == 0) r = BdOpen(1, 20, 0, codes);
  printf("%s %d: %s\n", MVCTRL00_VERSION_STRING, (int)r, MvStatusText(r));
  if (r != 0) {
    char why[512];
    if (MvReasonText(why, (int32_t)sizeof why) > 0) printf("%s\n", why);
  }
  if (r == 0) r = PrmPut(1, MV_PRM_POSITION_GAIN, 0, kMvParameterTable[0].initial);
  if (r == 0) r = McodePut(1, MV_MON_FEEDBACK_POSITION, MV_MON_FEEDBACK_SPEED);
  if (r == 0 && AxNc(1, 1000, 5000) == 0) r = MvWaitMotionDone(1, 1000);
  if (r == 0) r = MvCycleRead(0x1, reads, &queued);
  if (r == 0) r = MvCycleWrite(0x1, position, 0, 0, 0);
  if (r == 0 && IpStrt(0, 0x1) == 0) r = MvWaitFeedDone(0x1, 1000);
  MvSleepMs(1);
  return r == MV_OK ? 0 : 1;
}
