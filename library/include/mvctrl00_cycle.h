/* mvctrl00_cycle.h: a servo period in two exchanges.
 *
 * A controller that runs a fixed period (a realtime servo thread, say) reads
 * every station it drives once per period and writes the next interpolation
 * point of every fed axis and the outputs that changed. Done with the single
 * calls that is two or more exchanges per station; these two calls do each
 * half of a period in one exchange, whatever the number of stations (a read
 * of more than ten servo axes takes two):
 *
 *     MvStationRead in[15];
 *     int32_t queued, pos[15] = {0}, out[15] = {0};
 *     if (MvCycleRead(0x17, in, &queued) == 0) {          stations 1, 2, 3 and 5
 *       pos[0] = next_x; pos[1] = next_y; pos[2] = next_z;
 *       out[4] = spindle_on ? 1 : 0;
 *       MvCycleWrite(0x07, pos, 0, 0x10, out);
 *     }
 *
 * Neither call waits for a station: what they read is the station's last
 * answer, and what they write is taken at the station's next cycle. The
 * monitor value they read is the station's monitor 1 (McodePut), carried by
 * the answers to motion and interpolation commands; `echo` tells which
 * command an answer belongs to.
 *
 * A feed that runs this way starts in the period that writes its first point
 * after a prefill (startMask), so that no cycle of the board passes between
 * the start and the writer's next point; it ends by itself when its axis's
 * queue runs empty. */
#ifndef MVCTRL00_CYCLE_H
#define MVCTRL00_CYCLE_H

#include "mvctrl00.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What one exchange tells of one station. Every member is 32 bits, so the
 * layout is the same for every compiler and both Windows ABIs. */
typedef struct MvStationRead {
  int32_t result;  /* the driver's status of the station's read: 0, or a driver status */
  int32_t echo;    /* servo axis: the command code the answer belongs to (byte 1) */
  int32_t alarm;   /* servo axis: alarm or warning code (byte 2) */
  int32_t status;  /* servo axis: status word (bytes 3 and 4), 0 to 0xFFFF */
  int32_t monitor; /* servo axis: monitor value 1 (bytes 5 to 8) */
  int32_t queued;  /* servo axis: points waiting in its own interpolation queue */
  int32_t inputs;  /* I/O station: input bytes 1 to 4, as D32in(station, 1, 0, 0) */
} MvStationRead;

/* Reads every station of stationMask (bit s - 1 for station s): a servo
 * axis's answer (echo, alarm, status word, monitor value 1) and the points in
 * its own interpolation queue, an I/O station's input bytes 1 to 4, and the
 * interpolation store's count (the longest queue, as IpNumGet) into *queued.
 * One exchange, two for more than ten servo axes. reads[s - 1] is written for
 * every station of the mask, the others are left alone. A driver that counts
 * only the whole store gives that count as every axis's `queued`.
 * Returns 0; -2 for a null pointer, a mask bit above station 15 or a masked
 * station that is neither a servo axis nor an I/O station; -5 when the board
 * is not open; -1 when an exchange fails. A station's own driver status is in
 * its `result`, not in the return value. */
MV_API int32_t MV_CALL MvCycleRead(int32_t stationMask, MvStationRead* reads, int32_t* queued);

/* Writes, in one exchange, the next interpolation point of every servo axis of
 * feedMask (positions[s - 1], as IpdtSet with axisBits 1 << (s - 1)), then
 * starts the feed of every servo axis of startMask (as IpStrt(0, startMask)
 * sends it, without its wait for the stations), then the output bytes 1 to 4
 * of every I/O station of outputMask (outputs[s - 1], as
 * D32out(station, 1, value, 0, 0)). positions or outputs may be null when
 * their mask is 0.
 * Returns 0; -2 for a null array with a non-zero mask, a mask bit above
 * station 15, a station of the wrong kind, or all three masks 0; -5 when the
 * board is not open; -1 when the exchange fails; else the first non-zero
 * driver status of an interpolation entry (-32805: the store is full) or of
 * the start (-32806: none of its axes has a point). */
MV_API int32_t MV_CALL MvCycleWrite(int32_t feedMask, const int32_t* positions, int32_t startMask,
                                    int32_t outputMask, const int32_t* outputs);

#ifdef __cplusplus
}
#endif

#endif /* MVCTRL00_CYCLE_H */
