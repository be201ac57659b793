/* Positioning through an alarm: move to 100000; when the amplifier raises an
 * alarm on the way (in a test, a scenario's `alarm 1 0x51`) the axis stops,
 * the servo goes off and the wait for the move ends with MV_WAIT_ALARM. Once
 * the cause is gone (`clear-alarm 1`) the move is started again and finishes.
 *
 *   positioning_alarm   exit 0 when it saw the alarm and still reached the target */
#include <stdio.h>

#include "mvctrl00.h"
#include "mvctrl00_codes.h"
#include "mvctrl00_wait.h"

#define AXIS 1
#define TARGET 100000
#define MINUTE_MS 60000

/* Polls until the alarm is gone; 1 on success. */
static int wait_alarm_cleared(void) {
  for (int i = 0; i < MINUTE_MS / 2; ++i) {
    uint8_t code = 0xFF;
    if (AlmGet(AXIS, &code) != 0) return 0;
    if (code == MV_ALM_NONE) return 1;
    MvSleepMs(2);
  }
  return 0;
}

int main(void) {
  int32_t codes[15] = {0x41, 0x41, 0x41, 0x41, 0x61};
  if (InitDll(1) != 0 || BdOpen(1, 20, 0, codes) != 0) {
    fprintf(stderr, "positioning_alarm: cannot open the board\n");
    return 1;
  }
  uint8_t alarm = 0;
  int32_t position = 0;
  int ok = McodePut(AXIS, MV_MON_FEEDBACK_POSITION, MV_MON_FEEDBACK_SPEED) == 0 && SvOn(AXIS) == 0 &&
           AxNc(AXIS, TARGET, 50000) == 0 && MvWaitMotionDone(AXIS, MINUTE_MS) == MV_WAIT_ALARM &&
           AlmGet(AXIS, &alarm) == 0 && MonGet(AXIS, MV_MON_FEEDBACK_POSITION, &position) == 0;
  if (ok) {
    printf("positioning_alarm: alarm 0x%02x at position %d, waiting for it to clear\n", alarm,
           position);
    ok = wait_alarm_cleared() && SvOn(AXIS) == 0 && AxNc(AXIS, TARGET, 50000) == 0 &&
         MvWaitMotionDone(AXIS, MINUTE_MS) == 0;
  }
  printf("positioning_alarm: %s\n", ok ? "reached 100000 after the alarm" : "FAILED");
  SvOff(AXIS);
  BdClose(1);
  return ok ? 0 : 1;
}
