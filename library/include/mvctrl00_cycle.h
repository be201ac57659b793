/* mvctrl00_cycle.h: a servo period in two exchanges.
 *
 * A controller that runs a fixed period (a realtime servo thread, say) reads
 * every station it drives once per period and writes the next interpolation
 * point of every fed axis and the outputs that changed. Done with the single
 * calls that is two or more exchanges per station; these two calls do each
 * half of a period in one exchange, whatever the number of stations:
 *
 *     MvStationRead in[15];
 *     int32_t queued, pos[15] = {0}, out[15] = {0};
 *     if (MvCycleRead(0x17, in, &queued) == 0) {          stations 1, 2, 3 and 5
 *       pos[0] = next_x; pos[1] = next_y; pos[2] = next_z;
 *       out[4] = spindle_on ? 1 : 0;
 *       MvCycleWrite(0x07, pos, 0x10, out);
 *     }
 *
 * Neither call waits for a station: what they read is the station's last
 * answer, and what they write is taken at the station's next cycle. The
 * monitor value they read is the station's monitor 1 (McodePut), carried by
 * the answers to motion and interpolation commands; `echo` tells which
 * command an answer belongs to. */
#ifndef MVCTRL00_CYCLE_H
#define MVCTRL00_CYCLE_H

#include "mvctrl00.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What one exchange tells of one station. Every member is 32 bits, so the
 * layout is the same for every compiler and both Windows ABIs. */
typedef struct MvStationRead {
  int32_t result;  /* the driver's status of the station's entry: 0, or a driver status */
  int32_t echo;    /* servo axis: the command code the answer belongs to (byte 1) */
  int32_t alarm;   /* servo axis: alarm or warning code (byte 2) */
  int32_t status;  /* servo axis: status word (bytes 3 and 4), 0 to 0xFFFF */
  int32_t monitor; /* servo axis: monitor value 1 (bytes 5 to 8) */
  int32_t inputs;  /* I/O station: input bytes 1 to 4, as D32in(station, 1, 0, 0) */
} MvStationRead;

/* A servo period in two exchanges (mvctrl00_cycle.h) ---------------------- */

/* Reads, in one exchange, every station of stationMask (bit s - 1 for station
 * s): a servo axis's answer (echo, alarm, status word, monitor value 1), an
 * I/O station's input bytes 1 to 4, and the interpolation store's count (as
 * IpNumGet) into *queued. reads[s - 1] is written for every station of the
 * mask, the others are left alone.
 * Returns 0; -2 for a null pointer, a mask bit above station 15 or a masked
 * station that is neither a servo axis nor an I/O station; -5 when the board
 * is not open; -1 when the exchange fails. A station's own driver status is in
 * its `result`, not in the return value. */
MV_API int32_t MV_CALL MvCycleRead(int32_t stationMask, MvStationRead* reads, int32_t* queued);

/* Writes, in one exchange, the next interpolation point of every servo axis of
 * feedMask (positions[s - 1], as IpdtSet with axisBits 1 << (s - 1)) and the
 * output bytes 1 to 4 of every I/O station of outputMask (outputs[s - 1], as
 * D32out(station, 1, value, 0, 0)). positions or outputs may be null when
 * their mask is 0.
 * Returns 0; -2 for a null array with a non-zero mask, a mask bit above
 * station 15, a station of the wrong kind, or both masks 0; -5 when the board
 * is not open; -1 when the exchange fails; else the first non-zero driver
 * status of an interpolation entry (-32805: the store is full). */
MV_API int32_t MV_CALL MvCycleWrite(int32_t feedMask, const int32_t* positions, int32_t outputMask,
                                    const int32_t* outputs);

#ifdef __cplusplus
}
#endif

#endif /* MVCTRL00_CYCLE_H */
