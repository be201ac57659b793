/* Homing against a home switch: move out to 40000, then search the origin
 * (ZRET) at 10000 units/s. The switch closes on the way back (in a test, a
 * scenario's `latch 1` plays it); the axis stops the homing distance past it
 * and calls that point 0.
 *
 *   homing        exit 0 when the axis homed on the switch and stands at 0,
 *                 within the positioning-done width */
#include <stdio.h>

#include "mvctrl00.h"
#include "mvctrl00_codes.h"
#include "mvctrl00_wait.h"

#define AXIS 1
#define MINUTE_MS 60000

int main(void) {
  int32_t codes[15] = {0x41, 0x41, 0x41, 0x41, 0x61};
  if (InitDll(1) != 0 || BdOpen(1, 20, 0, codes) != 0) {
    fprintf(stderr, "homing: cannot open the board\n");
    return 1;
  }
  int ok = McodePut(AXIS, MV_MON_FEEDBACK_POSITION, MV_MON_FEEDBACK_SPEED) == 0 && SvOn(AXIS) == 0 &&
           AxNc(AXIS, 40000, 40000) == 0 && MvWaitMotionDone(AXIS, MINUTE_MS) == 0 &&
           AxHome(AXIS, 10000, 0) == 0 && MvWaitMotionDone(AXIS, MINUTE_MS) == 0;
  int32_t latched = 0, origin = 0, position = -1, high = 0, width = 0;
  if (ok) {
    ok = StdtGet(AXIS, MV_ST_LATCHED, &latched) == 0 && StdtGet(AXIS, MV_ST_ORIGIN, &origin) == 0 &&
         MonGet(AXIS, MV_MON_FEEDBACK_POSITION, &position) == 0 &&
         PrmGet(AXIS, MV_PRM_POSITIONED_WIDTH, &high, &width) == 0 && latched && origin &&
         position >= -width && position <= width;
    printf("homing: %s (switch %s, origin %s, position %d)\n", ok ? "homed" : "FAILED",
           latched ? "seen" : "not seen", origin ? "set" : "not set", position);
  }
  SvOff(AXIS);
  BdClose(1);
  return ok ? 0 : 1;
}
