/* mvctrl00_status.h: the meaning of a status returned by the mvctrl00
 * functions, in a few English words, for logs and error messages:
 *
 *     int32_t r = SvOn(1);
 *     if (r != 0) fprintf(stderr, "SvOn: %d (%s)\n", r, MvStatusText(r));
 *
 * Header-only, so it adds nothing to the library's export table. Covers the
 * library's own codes (0, -1 to -13; -16 also from PrmPut and PprmPut), those
 * of the waits of mvctrl00_wait.h (-14 to -16) and the driver statuses of
 * kvbus-sim (-32769, -32770, -32800 to -32807); any other value is "unknown
 * status". The text is the status's general meaning; for a failure of the
 * device (-1, -4, -6) MvReasonText (mvctrl00_reason.h) says why it failed
 * this time. */
#ifndef MVCTRL00_STATUS_H
#define MVCTRL00_STATUS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MvStatusEntry {
  int32_t status;
  const char* text;
} MvStatusEntry;

/* One row per status; the last row has a null text. */
static const MvStatusEntry kMvStatusTable[] = {
    {0, "success"},
    {-1, "driver exchange failed (no device, lost connection or no reply)"},
    {-2, "argument out of range, or a station of the wrong kind"},
    {-3, "board family not selected (call InitDll first)"},
    {-4, "device could not be opened (is the driver or simulator running?)"},
    {-5, "board is not open (call BdOpen first)"},
    {-6, "device could not be closed"},
    {-7, "station did not report command ready"},
    {-8, "station did not echo the command"},
    {-9, "station did not echo the command and its data"},
    {-10, "servo did not turn on"},
    {-11, "servo did not turn off"},
    {-12, "station did not become ready (RdyWait timed out)"},
    {-13, "station did not answer the command code (RspWait timed out)"},
    {-14, "motion or feed did not end in time (MvWaitMotionDone, MvWaitFeedDone timed out)"},
    {-15, "axis raised an alarm (AlmGet reads its code)"},
    {-16, "axis refused the command (AlmGet reads the warning code)"},
    {-32769, "driver: station has not answered yet"},
    {-32770, "driver: request refused"},
    {-32800, "driver: bad entry (unknown op, bad length or address outside board memory)"},
    {-32801, "driver: address is not a station the operation accepts"},
    {-32802, "driver: station has no device of the kind the operation needs"},
    {-32803, "driver: I/O station not set up or not answering"},
    {-32804, "driver: interpolation maximum out of range"},
    {-32805, "driver: interpolation store full, point not stored"},
    {-32806, "driver: no interpolation points stored for the masked axes"},
    {-32807, "driver: nothing deposited for the masked axes"},
    {0, 0}};

/* C89 has no inline; a plain static function there would draw "defined but
 * not used" from compilers in every file that does not call it. */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define MV_STATUS_INLINE static inline
#elif defined(__GNUC__)
#define MV_STATUS_INLINE static __inline__
#elif defined(_MSC_VER)
#define MV_STATUS_INLINE static __inline
#else
#define MV_STATUS_INLINE static
#endif

/* Status texts (mvctrl00_status.h, header only) --------------------------- */

/* A short English meaning of status; "unknown status" for any other value.
 * The text is static: never free it. */
MV_STATUS_INLINE const char* MvStatusText(int32_t status) {
  const MvStatusEntry* e;
  for (e = kMvStatusTable; e->text != 0; ++e)
    if (e->status == status) return e->text;
  return "unknown status";
}

#ifdef __cplusplus
}
#endif

#endif /* MVCTRL00_STATUS_H */
