#include "feed.h"

/* The filter's weight of a new measurement: the queue moves by a point now and
 * then as the two clocks' edges pass each other, and by many for a while when
 * the thread wakes late and then runs the missed periods back to back; about
 * fifty periods smooth both. */
#define KV_FILTER 0.02
/* One point of margin asks for a thousandth of the period: a margin of ten
 * points asks for the whole range, and the loop settles in about a thousand
 * periods, slowly beside the filter. */
#define KV_GAIN 0.001
/* The integral takes out what a steady drift leaves of the margin, over a few
 * seconds. */
#define KV_INTEGRAL (KV_GAIN / 3000.0)
/* uspace clamps a correction to a hundredth of the period. */
#define KV_RANGE 0.01
#define KV_QUIET_PERIODS 50

static double clamp(double v, double limit) { return v > limit ? limit : v < -limit ? -limit : v; }

void kv_clock_measure(kv_clock* c, int margin) {
  c->margin = c->periods == 0 ? margin : c->margin + (margin - c->margin) * KV_FILTER;
  /* In fractions of the period, held within the range (no wind-up). */
  c->integral = clamp(c->integral + c->margin * KV_INTEGRAL, KV_RANGE);
  ++c->periods;
}

long kv_clock_correction(const kv_clock* c, long period_ns) {
  return (long)(clamp(c->margin * KV_GAIN + c->integral, KV_RANGE) * (double)period_ns);
}

int kv_clock_standstill(kv_clock* c, int standstill) {
  int step = 0;
  if (c->quiet > 0) --c->quiet;
  if (!standstill || c->quiet > 0) return 0;
  if (c->margin >= 2.0) step = -1;
  if (c->margin <= -2.0) step = 1;
  if (step != 0) {
    c->margin += step;
    c->quiet = KV_QUIET_PERIODS;
  }
  return step;
}
