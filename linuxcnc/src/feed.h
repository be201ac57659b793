/* What the servo thread decides for the feed, apart from HAL and the library
 * so that it can be tested against a model of the two clocks.
 *
 * Every fed axis gets one point per period of the servo thread and the board
 * takes one per communication cycle. The two clocks drift apart on any real
 * PC, so the queue between them would grow or run dry; the margin of the axis
 * with the least to spare (its queue less its lead) is measured every period
 * and steered back to zero: through the thread's period where the thread
 * lets us correct it (uspace), else at standstill by writing one point less
 * or one more, where every point of the period is the same and the motion is
 * not touched. */
#ifndef KVBUS_HAL_FEED_H
#define KVBUS_HAL_FEED_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kv_clock {
  double margin;   /* low-passed margin, in points */
  double integral; /* its sum, as a fraction of the period */
  long periods;    /* since the first fed period */
  long quiet;      /* periods before the standstill rule may act again */
} kv_clock;

/* Takes one period's margin (least queue minus its lead) of the fed axes. */
void kv_clock_measure(kv_clock* c, int margin);

/* The correction of the next period in ns, for rtapi_task_pll_set_correction:
 * positive lengthens it (too many points queued), within period / 100. */
long kv_clock_correction(const kv_clock* c, long period_ns);

/* Without a correctable period: -1 to write no point this period, 1 to write
 * two, 0 for one. Acts only at standstill (every fed axis's command the same
 * for a while), at most once in a while, and only on a margin of two points
 * or more. */
int kv_clock_standstill(kv_clock* c, int standstill);

/* Periods of the same command that make a standstill. */
#define KV_STANDSTILL_PERIODS 20

#ifdef __cplusplus
}
#endif

#endif
