/* What the examples share: a pause and a wait for positioning done. */
#ifndef EXAMPLE_WAIT_H
#define EXAMPLE_WAIT_H

#include <stdint.h>

#include "mvctrl00.h"

#if defined(_WIN32)
#include <windows.h>
static inline void pause_ms(int ms) { Sleep((DWORD)ms); }
#else
#include <time.h>
static inline void pause_ms(int ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}
#endif

#define POSITION_CODE 3 /* feedback position */
#define SPEED_CODE 8    /* feedback speed */
#define ORIGIN_BIT 6
#define POSITIONED_BIT 7
#define LATCHED_BIT 10
#define MAX_POLLS 30000 /* a minute of 2 ms pauses at least */

/* Polls until the axis reports positioning done at `target`; 1 on success. */
static inline int wait_positioned(int32_t axis, int32_t target) {
  for (int i = 0; i < MAX_POLLS; ++i) {
    int32_t done = 0, position = 0;
    if (StdtGet(axis, POSITIONED_BIT, &done) != 0 || MonGet(axis, POSITION_CODE, &position) != 0)
      return 0;
    if (done && position == target) return 1;
    pause_ms(2);
  }
  return 0;
}

#endif
