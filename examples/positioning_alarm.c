/* Positioning through an alarm: move to 100000; when the amplifier raises an
 * alarm on the way (in a test, a scenario's `alarm 1 0x51`) the axis stops and
 * the servo goes off. Once the cause is gone (`clear-alarm 1`) the move is
 * started again and finishes.
 *
 *   positioning_alarm   exit 0 when it saw the alarm and still reached the target */
#include <stdio.h>

#include "mvctrl00.h"
#include "example_wait.h"

#define AXIS 1
#define TARGET 100000

/* Polls until the alarm code is `wanted` (or not, with want_set 0); 1 on success. */
static int wait_alarm(int want_set, uint8_t* code) {
  for (int i = 0; i < MAX_POLLS; ++i) {
    if (AlmGet(AXIS, code) != 0) return 0;
    if ((*code != 0) == want_set) return 1;
    pause_ms(2);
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
  int ok = McodePut(AXIS, POSITION_CODE, SPEED_CODE) == 0 && SvOn(AXIS) == 0 &&
           AxNc(AXIS, TARGET, 50000) == 0 && wait_alarm(1, &alarm) &&
           MonGet(AXIS, POSITION_CODE, &position) == 0;
  if (ok) {
    printf("positioning_alarm: alarm 0x%02x at position %d, waiting for it to clear\n", alarm,
           position);
    ok = wait_alarm(0, &alarm) && SvOn(AXIS) == 0 && AxNc(AXIS, TARGET, 50000) == 0 &&
         wait_positioned(AXIS, TARGET);
  }
  printf("positioning_alarm: %s\n", ok ? "reached 100000 after the alarm" : "FAILED");
  SvOff(AXIS);
  BdClose(1);
  return ok ? 0 : 1;
}
