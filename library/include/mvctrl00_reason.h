/* mvctrl00_reason.h: why the library could not reach the board.
 *
 * A status says what failed (-4: the device could not be opened);
 * MvReasonText says why, in words for the person at the screen:
 *
 *     int32_t r = BdOpen(1, 20, 0, codes);
 *     if (r != 0) {
 *       char why[512];
 *       MvReasonText(why, sizeof why);
 *       fprintf(stderr, "BdOpen: %d (%s): %s\n", r, MvStatusText(r), why);
 *     }
 *
 * The reason is that of the latest failure of the device's channel: the
 * driver, kvbus-sim's socket on Linux, or kvbus-sim.exe when
 * MVCTRL00_SIMULATOR asks for it on Windows. It names what was tried (the
 * device, the file, the address and port) and what answered; never the
 * simulator's token. */
#ifndef MVCTRL00_REASON_H
#define MVCTRL00_REASON_H

#include "mvctrl00.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Why the device failed (mvctrl00_reason.h) ------------------------------- */

/* Copies the reason of the latest failure to open, use or close the board's
 * device into text, as UTF-8: at most size - 1 bytes, cut at a character's
 * boundary, and a terminating zero. The reason belongs to the process: BdOpen
 * clears it as it opens the device, and each failure of the device since (an
 * open refused, an exchange with no reply, a lost connection, a close that
 * failed) replaces it. Failures that say all there is in their status (an
 * argument out of range, no InitDll, the board not open, a station that did
 * not answer in time) leave it as it is.
 * Returns the length of the whole reason in bytes without the zero (0: none),
 * so a return of size or more means the text was cut; -2 when size is
 * negative, or text is null and size is not 0. With text null and size 0 it
 * only returns the length. */
MV_API int32_t MV_CALL MvReasonText(char* text, int32_t size);

#ifdef __cplusplus
}
#endif

#endif /* MVCTRL00_REASON_H */
