/* mvctrl00_wait.h: waiting for the end of a motion.
 *
 *     if (AxNc(1, 100000, 50000) == 0) {
 *       int32_t r = MvWaitMotionDone(1, 10000);
 *       if (r != 0) fprintf(stderr, "AxNc: %d (%s)\n", r, MvStatusText(r));
 *     }
 *
 * A motion command returns as soon as its frame is written. Until the station
 * has taken the frame, its answer still describes the motion before: status
 * bit 7 (positioning done) is still set from the last positioning, so a loop
 * on bit 7 alone ends at once. Command ready (bit 2) is clear from the write
 * until the station has taken the command; MvWaitMotionDone therefore waits
 * for a status word with bit 2 set, and only in such a word looks at the
 * outcome.
 *
 * Header-only and plain C (C89 and later, C++98 and later): it adds nothing to
 * the library's export table. */
#ifndef MVCTRL00_WAIT_H
#define MVCTRL00_WAIT_H

#include "mvctrl00.h"
#include "mvctrl00_codes.h"
#include "mvctrl00_status.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The statuses of MvWaitMotionDone beside the library's own; MvStatusText
 * knows them. */
enum {
  MV_WAIT_TIMEOUT = -14, /* the motion did not end within the time given */
  MV_WAIT_ALARM = -15,   /* the axis raised an alarm; AlmGet reads its code */
  MV_WAIT_REFUSED = -16  /* the axis refused the command; AlmGet reads the warning code */
};

/* Pauses the calling thread for about ms milliseconds (at least 0). */
MV_STATUS_INLINE void MvSleepMs(int32_t ms) {
#if defined(_WIN32)
  Sleep((DWORD)(ms > 0 ? ms : 0));
#else
  /* poll without descriptors: POSIX, and declared also in strict C89, where
   * nanosleep and usleep are not. */
  poll(0, 0, ms > 0 ? (int)ms : 0);
#endif
}

/* Waits until servo axis `station` has taken the last motion command and has
 * done it: a status word with command ready (MV_ST_READY) and positioning
 * done (MV_ST_POSITIONED). The word is read (StdtStGet) every 1 ms, up to
 * timeoutMs / 1 ms + 1 times, so the wait lasts at least timeoutMs on a real
 * clock; on kvbus-sim's virtual clock each read moves time by one step.
 *
 * Positionings (AxNc, AxNcEx), homing (AxHome) and a hold (AxDown) end this
 * way; a feed (AxFeed) never does: hold it with AxDown, then wait.
 *
 * Returns 0 when the motion is done; MV_WAIT_ALARM or MV_WAIT_REFUSED when
 * the station, having taken the command, reports an alarm or a warning;
 * MV_WAIT_TIMEOUT; -2 for timeoutMs below 0; or what StdtStGet returned: -1,
 * -2, -5, or a driver status below -32769 (any other driver status, such as
 * -32769 for "not answered yet", keeps the wait going). */
MV_STATUS_INLINE int32_t MvWaitMotionDone(int32_t station, int32_t timeoutMs) {
  const int ready = MV_BIT(MV_ST_READY);
  int32_t polls;
  if (timeoutMs < 0) return MV_ERR_ARGUMENT;
  for (polls = 0;; ++polls) {
    int16_t word = 0;
    const int32_t r = StdtStGet(station, &word);
    if (r == MV_ERR_EXCHANGE || r == MV_ERR_ARGUMENT || r == MV_ERR_NOT_OPEN || r < -32769) return r;
    if (r == 0 && (word & ready)) {
      if (word & MV_BIT(MV_ST_ALARM)) return MV_WAIT_ALARM;
      if (word & MV_BIT(MV_ST_WARNING)) return MV_WAIT_REFUSED;
      if (word & MV_BIT(MV_ST_POSITIONED)) return 0;
    }
    if (polls >= timeoutMs) return MV_WAIT_TIMEOUT;
    MvSleepMs(1);
  }
}

#ifdef __cplusplus
}
#endif

#endif /* MVCTRL00_WAIT_H */
