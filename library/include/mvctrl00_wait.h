/* mvctrl00_wait.h: waiting for the end of a motion or of an interpolation feed.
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
 * An interpolation feed (IpStrt) ends when the driver has handed every stored
 * point to its axis and the axes have come to rest on their last points:
 * MvWaitFeedDone waits for both.
 *
 * Both are functions of the library (after the 67 of mvctrl00.h in its export
 * table). They pause 1 ms between two reads the way the library's own waits
 * do: on kvbus-sim's virtual clock the pause moves the simulated time on, on
 * any other clock it is a real pause. MvSleepMs, header-only, is a plain pause
 * of the calling thread for a program's own loops.
 *
 * The header builds as C89 and later and C++98 and later and includes no
 * system header beyond <poll.h> (not on Windows: no <windows.h>, whose min
 * and max macros would break C++ callers). */
#ifndef MVCTRL00_WAIT_H
#define MVCTRL00_WAIT_H

#include "mvctrl00.h"
#include "mvctrl00_status.h" /* MV_STATUS_INLINE */

#if !defined(_WIN32)
#include <poll.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Waiting for the end of a motion or a feed (mvctrl00_wait.h) ------------- */

#if defined(_WIN32)
/* kernel32's, as <windows.h> declares it. */
__declspec(dllimport) void MV_CALL Sleep(unsigned long milliseconds);
#endif

/* Pauses the calling thread for about ms milliseconds (at least 0): a real
 * pause on every clock, also on kvbus-sim's virtual one. */
MV_STATUS_INLINE void MvSleepMs(int32_t ms) {
#if defined(_WIN32)
  Sleep((unsigned long)(ms > 0 ? ms : 0));
#else
  /* poll without descriptors: POSIX, and declared also in strict C89, where
   * nanosleep and usleep are not. */
  poll(0, 0, ms > 0 ? (int)ms : 0);
#endif
}

/* The statuses of the waits beside the library's own; MvStatusText knows them. */
enum {
  MV_WAIT_TIMEOUT = -14,           /* the motion or the feed did not end within the time given */
  MV_WAIT_ALARM = -15,             /* the axis raised an alarm; AlmGet reads its code */
  MV_WAIT_REFUSED = MV_ERR_REFUSED /* -16: the axis refused the command; AlmGet reads the warning code */
};

/* Waits until servo axis `station` has taken the last motion command and has
 * done it: a status word with command ready (MV_ST_READY) and positioning
 * done (MV_ST_POSITIONED). The word is read (StdtStGet) up to timeoutMs + 1
 * times, 1 ms apart, so on a real clock the wait lasts at least timeoutMs;
 * timeoutMs 0 reads once.
 *
 * Positionings (AxNc, AxNcEx), homing (AxHome) and a hold (AxDown) end this
 * way; a feed (AxFeed) never does: hold it with AxDown, then wait.
 *
 * Returns 0 when the motion is done; -15 (MV_WAIT_ALARM) or -16
 * (MV_WAIT_REFUSED) when the station, having taken the command, reports an
 * alarm or a warning; -14 (MV_WAIT_TIMEOUT); -2 for timeoutMs below 0; or
 * what StdtStGet returned: -1, -2, -5, or a driver status below -32769 (any
 * other driver status, such as -32769 for "not answered yet", keeps the wait
 * going). */
MV_API int32_t MV_CALL MvWaitMotionDone(int32_t station, int32_t timeoutMs);

/* Waits until the interpolation feed of the servo axes of axisMask (bit s - 1
 * for station s) has ended: the driver's store is empty (IpNumGet reads 0:
 * every point has gone to its axis; the count is the longest queue of any
 * axis) and every axis of the mask reports command ready (MV_ST_READY),
 * distribution done (MV_ST_DISTRIBUTED) and positioning done
 * (MV_ST_POSITIONED): it stands within the positioning-done width of its last
 * point. Each read is one exchange (the count and every axis's answer), up to
 * timeoutMs + 1 of them, 1 ms apart.
 *
 * A repeated feed (IpStrtRp) keeps its points and never ends by itself; nor
 * does a feed stopped by IpStop until IpdtClr empties the store.
 *
 * Returns 0 when the feed has ended; -15 (MV_WAIT_ALARM) when an axis of the
 * mask reports an alarm; -16 (MV_WAIT_REFUSED) when an axis refused a point
 * (servo off: it answers the interpolation command with a warning); -14
 * (MV_WAIT_TIMEOUT); -2 for timeoutMs below 0, an axisMask of 0 or with a
 * bit above station 15 or of a station that is not a servo axis; -5 when the
 * board is not open; -1 when an exchange fails; or an axis's driver status
 * below -32769 (any other keeps the wait going). */
MV_API int32_t MV_CALL MvWaitFeedDone(int32_t axisMask, int32_t timeoutMs);

#ifdef __cplusplus
}
#endif

#endif /* MVCTRL00_WAIT_H */
