/* kvbus: the board as a LinuxCNC realtime HAL component (uspace).
 *
 * The servo thread runs kvbus.read before the motion controller and
 * kvbus.write after it: two exchanges with the board a period, whatever the
 * number of stations (MvCycleRead, MvCycleWrite). Everything that waits for a
 * station (alarm clear, a gain to write, servo on and off, the prefill and
 * stop of a feed) runs in a worker thread of the component, while the servo
 * functions leave that axis alone; the two threads hand an axis over through
 * its state.
 *
 * A fed axis is sent one absolute point a period from its pos-cmd. Its feed
 * starts, after a prefill of `lead` points at its feedback, in the exchange
 * that writes its first point; axes enabled together start together, and an
 * axis that joins running feeds is prefilled to their queue, so that every
 * fed axis runs the same delay behind its command and a path stays a path.
 * A feed ends by itself when its queue runs empty:
 * on a disable the queue is left to run out (the lag of the lead), then the
 * servo goes off. An alarm, a refused call or a dry queue is a latched fault,
 * which LinuxCNC sees on `fault` (joint.N.amp-fault-in); fault-reset clears
 * it once the axis is disabled. */
#include "rtapi.h"
#include "rtapi_app.h"
#include "hal.h"

#include <math.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <mvctrl00.h>
#include <mvctrl00_codes.h>
#include <mvctrl00_cycle.h>
#include <mvctrl00_status.h>

#include "feed.h"
#include "options.h"

MODULE_AUTHOR("kvbus developers");
MODULE_DESCRIPTION("The motion network's master board through mvctrl00: servo axes and I/O stations");
MODULE_LICENSE("Proprietary");

static int board = 1;
RTAPI_MP_INT(board, "board type: 1 or 2");
static int cycle = 1000;
RTAPI_MP_INT(cycle, "communication cycle in microseconds: 500, 1000 or 2000 (the servo thread's period)");
static char* stations = NULL;
RTAPI_MP_STRING(stations, "stations as N=servo, N=io or N=CODE, comma-separated, e.g. 1=servo,2=servo,5=io");
static int lead = 50;
RTAPI_MP_INT(lead, "points queued ahead of each servo axis (the lead param's first value)");

#define COMP "kvbus"
#define BOARD_INDEX 0
#define IO_BITS 32

/* The answers whose monitor 1 is the one the component selected (the frames
 * the component makes carry its monitor selection): SV_ON, SV_OFF,
 * INTERPOLATE. Any other answer keeps the last feedback. */
static int carries_feedback(int32_t echo) { return echo == 0x31 || echo == 0x32 || echo == 0x34; }

/* Who holds an axis: the servo thread moves it from OFF, STARTING, FEEDING
 * and DRAINING; the worker from ENABLING and DISABLING. */
enum axis_state {
  AXIS_OFF,
  AXIS_ENABLING,  /* worker: alarm clear, servo on, prefill */
  AXIS_STARTING,  /* the next write starts the feed */
  AXIS_FEEDING,   /* a point every period */
  AXIS_DRAINING,  /* no more points; the queue runs out */
  AXIS_DISABLING, /* worker: stop the feed, servo off */
};

enum fault_reason {
  FAULT_NONE,
  FAULT_ALARM,     /* the drive's alarm */
  FAULT_DRY,       /* the queue ran empty while fed */
  FAULT_SERVO_OFF, /* the servo went off while fed */
  FAULT_CALL,      /* a call of the worker failed */
  FAULT_BOARD,     /* an exchange of the servo thread failed while fed */
  FAULT_RANGE,     /* pos-cmd times scale is no 32-bit position */
  FAULT_STALE,     /* points of an earlier feed are still queued */
};

static const char* const fault_text[] = {
    "", "the drive raised an alarm", "the feed's queue ran empty (raise lead)",
    "the servo went off", "a command was refused", "an exchange with the board failed",
    "pos-cmd times scale is out of range", "points of an earlier feed are still queued",
};

typedef struct {
  hal_float_t* pos_cmd;
  hal_bit_t* enable;
  hal_bit_t* fault_reset;
  hal_float_t* pos_fb;
  hal_bit_t* enabled;
  hal_bit_t* fault;
  hal_s32_t* alarm_code;
  hal_bit_t* ready;
  hal_bit_t* positioned;
  hal_bit_t* plus_limit;
  hal_bit_t* minus_limit;
  hal_bit_t* warning;
  hal_s32_t* queue_depth;
  hal_u32_t* underruns;
  hal_float_t scale;
  hal_s32_t lead;
  hal_s32_t position_gain;
} servo_hal;

typedef struct {
  hal_bit_t* in[IO_BITS];
  hal_bit_t* in_not[IO_BITS];
  hal_bit_t* out[IO_BITS];
} io_hal;

typedef struct {
  hal_bit_t* online;
  hal_u32_t* errors;
  hal_s32_t* last_status;
} board_hal;

/* One station, as both threads see it. */
typedef struct {
  int station;
  servo_hal* servo;  /* one of these two */
  io_hal* io;
  atomic_int state;
  atomic_int fault;         /* enum fault_reason, latched */
  atomic_int fault_status;  /* the status that came with it */
  atomic_int queued;        /* the axis's queue at the last read */
  atomic_int alarm;         /* status word's alarm bit at the last read */
  atomic_uint resets;       /* fault-reset's rising edges */
  atomic_int lead;          /* the prefill the worker makes */
  atomic_int gain;          /* the position loop gain it writes first; 0: the drive's own */
  atomic_int feedback;      /* the prefill's position, in the station's units */
  /* Servo thread only. */
  int last_reset, armed, reported;
  int32_t last_point;
  long draining;
  uint32_t outputs_sent;
  int outputs_known;
} station_rt;

static int comp_id = -1;
static kv_options options;
static board_hal* bhal;
static station_rt rt[KV_STATIONS];
static int32_t read_mask, servo_mask, io_mask;
static kv_clock clock_;
static long still;           /* periods every fed axis has stood */
static int pll = 1;          /* the thread takes corrections */
static int period_checked;
static atomic_uint errors;   /* exchanges and calls that failed, both threads */
static atomic_int fed_depth;  /* the shortest queue of the fed axes; 0: none fed */
static atomic_int last_status;
static pthread_t worker;
static atomic_int worker_stop;
static int worker_started;

static void note_status(int32_t r) {
  if (r == 0) return;
  atomic_fetch_add(&errors, 1u);
  atomic_store(&last_status, r);
}

static void raise_fault(station_rt* a, int reason, int32_t status) {
  int none = FAULT_NONE;
  if (atomic_compare_exchange_strong(&a->fault, &none, reason)) atomic_store(&a->fault_status, status);
}

/* --- the worker ------------------------------------------------------------------ */

static void sleep_ms(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0) {
  }
}

static int32_t call(station_rt* a, const char* what, int32_t r) {
  if (r != 0) {
    note_status(r);
    rtapi_print_msg(RTAPI_MSG_ERR, COMP ": station %d: %s: %d (%s)\n", a->station, what, (int)r,
                    MvStatusText(r));
    raise_fault(a, FAULT_CALL, r);
  }
  return r;
}

static int any_feed_running(void) {
  for (int s = 0; s < KV_STATIONS; ++s) {
    const int st = atomic_load(&rt[s].state);
    if (rt[s].servo && (st == AXIS_STARTING || st == AXIS_FEEDING || st == AXIS_DRAINING)) return 1;
  }
  return 0;
}

/* Alarm clear, servo on, the feedback, the prefill: the axis then waits for
 * the servo thread to start its feed. */
static void enable_axis(station_rt* a) {
  const int32_t s = a->station;
  int32_t bits[KV_STATIONS] = {0}, points[KV_STATIONS] = {0}, fb = 0;
  const int32_t gain = atomic_load(&a->gain);
  if (atomic_load(&a->alarm) && call(a, "AlmClr", AlmClr(s)) != 0) goto off;
  if (gain > 0 && call(a, "PrmPut", PrmPut(s, MV_PRM_POSITION_GAIN, 0, gain)) != 0) goto off;
  if (call(a, "SvOn", SvOn(s)) != 0) goto off;
  if (call(a, "MonGet", MonGet(s, MV_MON_FEEDBACK_POSITION, &fb)) != 0) goto off;
  if (atomic_load(&a->queued) != 0) {
    /* Left over from a feed that did not run out; clearing empties every
     * queue, so only while no feed runs. */
    if (any_feed_running() || call(a, "IpdtClr", IpdtClr(0, (int32_t)(1u << (s - 1)))) != 0) {
      raise_fault(a, FAULT_STALE, 0);
      goto off;
    }
  }
  bits[s - 1] = (int32_t)(1u << (s - 1));
  points[s - 1] = fb;
  /* Joining running feeds: as deep as they are, so that it runs their delay. */
  const int running = atomic_load(&fed_depth);
  for (int i = running > 0 ? running : atomic_load(&a->lead); i > 0; --i)
    if (call(a, "IpdtSet", IpdtSet(bits, points)) != 0) goto off;
  atomic_store(&a->feedback, fb);
  atomic_store(&a->state, AXIS_STARTING);
  return;
off:
  SvOff(s);
  atomic_store(&a->state, AXIS_OFF);
}

static void disable_axis(station_rt* a) {
  const int32_t s = a->station;
  IpStop(0, (int32_t)(1u << (s - 1)));  /* a feed that ran out has stopped already */
  call(a, "SvOff", SvOff(s));
  atomic_store(&a->state, AXIS_OFF);
}

/* Clears the drive's alarm and the latch; SV_OFF after it brings the
 * feedback back into the answers, which an alarm clear's answer lacks. */
static void reset_axis(station_rt* a) {
  const int32_t s = a->station;
  int32_t r = AlmClr(s);
  if (r == 0) r = SvOff(s);
  if (call(a, "fault-reset", r) == 0) {
    atomic_store(&a->fault, FAULT_NONE);
    atomic_store(&a->fault_status, 0);
  }
}

static void* work(void* arg) {
  unsigned seen[KV_STATIONS] = {0};
  (void)arg;
  while (!atomic_load(&worker_stop)) {
    for (int i = 0; i < KV_STATIONS; ++i) {
      station_rt* a = &rt[i];
      if (!a->servo) continue;
      const int st = atomic_load(&a->state);
      const unsigned resets = atomic_load(&a->resets);
      if (st == AXIS_ENABLING) enable_axis(a);
      if (st == AXIS_DISABLING) disable_axis(a);
      if (resets != seen[i]) {
        seen[i] = resets;
        if (st == AXIS_OFF) reset_axis(a);
      }
    }
    sleep_ms(1);
  }
  return NULL;
}

/* --- the servo thread ------------------------------------------------------------ */

static void report_fault(station_rt* a) {
  const int f = atomic_load(&a->fault);
  if (f == a->reported) return;
  a->reported = f;
  if (f == FAULT_NONE) return;
  rtapi_print_msg(RTAPI_MSG_ERR, COMP ".%d.%d: fault: %s (status %d, alarm 0x%02x)\n", BOARD_INDEX,
                  a->station, fault_text[f], atomic_load(&a->fault_status), (unsigned)*a->servo->alarm_code);
}

static void read_servo(station_rt* a, const MvStationRead* in, int online) {
  servo_hal* h = a->servo;
  const int32_t word = in->status;
  const int st = atomic_load(&a->state);
  const int enable = *h->enable != 0;
  if (online && in->result == 0) {
    *h->alarm_code = in->alarm;
    *h->warning = (word >> MV_ST_WARNING) & 1;
    *h->ready = (word >> MV_ST_READY) & 1;
    *h->positioned = (word >> MV_ST_POSITIONED) & 1;
    *h->plus_limit = (word >> MV_ST_PLUS_LIMIT) & 1;
    *h->minus_limit = (word >> MV_ST_MINUS_LIMIT) & 1;
    if (carries_feedback(in->echo) && h->scale != 0.0) *h->pos_fb = in->monitor / h->scale;
    *h->queue_depth = in->queued;
    atomic_store(&a->queued, in->queued);
    atomic_store(&a->alarm, (word >> MV_ST_ALARM) & 1);
    if ((word >> MV_ST_ALARM) & 1) raise_fault(a, FAULT_ALARM, in->alarm);
    if (st == AXIS_FEEDING && in->queued == 0) {
      ++*h->underruns;
      raise_fault(a, FAULT_DRY, 0);
    }
    if (st == AXIS_FEEDING && !((word >> MV_ST_SERVO_ON) & 1)) raise_fault(a, FAULT_SERVO_OFF, 0);
  } else if (st == AXIS_FEEDING || st == AXIS_STARTING) {
    raise_fault(a, FAULT_BOARD, online ? in->result : -1);
  }
  if (*h->fault_reset && !a->last_reset) atomic_fetch_add(&a->resets, 1u);
  a->last_reset = *h->fault_reset != 0;

  const int fault = atomic_load(&a->fault) != FAULT_NONE;
  if (!enable) a->armed = 1;
  if (st == AXIS_OFF && enable && a->armed && !fault) {
    a->armed = 0;
    atomic_store(&a->lead, h->lead > 0 ? h->lead : options.lead);
    atomic_store(&a->gain, h->position_gain);
    atomic_store(&a->state, AXIS_ENABLING);
  } else if (st == AXIS_FEEDING && (!enable || fault)) {
    a->draining = 0;
    atomic_store(&a->state, AXIS_DRAINING);
  } else if (st == AXIS_DRAINING) {
    /* It runs out within its lead; far beyond that it is not running at all. */
    if (in->queued == 0 || ++a->draining > 10L * (atomic_load(&a->lead) + 100))
      atomic_store(&a->state, AXIS_DISABLING);
  }
  *h->enabled = atomic_load(&a->state) == AXIS_FEEDING;
  *h->fault = atomic_load(&a->fault) != FAULT_NONE;
  report_fault(a);
}

static void read_io(station_rt* a, const MvStationRead* in, int online) {
  if (!online || in->result != 0) return;
  for (int b = 0; b < IO_BITS; ++b) {
    const int v = (int)(((uint32_t)in->inputs >> b) & 1u);
    *a->io->in[b] = v;
    *a->io->in_not[b] = !v;
  }
}

static void check_period(long period) {
  if (period_checked) return;
  period_checked = 1;
  if (labs(period - options.cycle_ns) * 100 > options.cycle_ns)
    rtapi_print_msg(RTAPI_MSG_ERR,
                    COMP ": the thread's period %ld ns is not the communication cycle %ld ns; "
                    "the queues will not hold (set cycle= or the thread's period)\n",
                    period, options.cycle_ns);
}

static void read_board(void* arg, long period) {
  MvStationRead in[KV_STATIONS];
  int32_t queued = 0;
  (void)arg;
  check_period(period);
  const int32_t r = MvCycleRead(read_mask, in, &queued);
  const int online = r == 0;
  note_status(r);
  *bhal->online = online;
  for (int i = 0; i < KV_STATIONS; ++i) {
    if (rt[i].servo) read_servo(&rt[i], &in[i], online);
    if (rt[i].io) read_io(&rt[i], &in[i], online);
  }
  *bhal->errors = atomic_load(&errors);
  *bhal->last_status = atomic_load(&last_status);
}

static void write_board(void* arg, long period) {
  int32_t positions[KV_STATIONS] = {0}, outputs[KV_STATIONS] = {0};
  int32_t feed = 0, start = 0, out = 0, fed = 0;
  int margin = 1 << 30, least = 1 << 30, standstill = 1, enabling = 0;
  (void)arg;
  /* Axes enabled together start together: none while another still enables. */
  for (int i = 0; i < KV_STATIONS; ++i)
    enabling = enabling || (rt[i].servo && atomic_load(&rt[i].state) == AXIS_ENABLING);
  for (int i = 0; i < KV_STATIONS; ++i) {
    station_rt* a = &rt[i];
    const int32_t bit = (int32_t)(1u << i);
    if (a->servo) {
      const int st = atomic_load(&a->state);
      if (st != AXIS_FEEDING && (st != AXIS_STARTING || enabling)) continue;
      const double p = nearbyint(*a->servo->pos_cmd * a->servo->scale);
      if (!(fabs(p) < 2147483647.0)) {
        raise_fault(a, FAULT_RANGE, 0);
        continue;  /* the read drains it */
      }
      positions[i] = (int32_t)p;
      feed |= bit;
      if (st == AXIS_STARTING) {
        start |= bit;
        atomic_store(&a->state, AXIS_FEEDING);
        a->last_point = positions[i];
      } else {
        ++fed;
        standstill = standstill && positions[i] == a->last_point;
        const int q = atomic_load(&a->queued);
        if (q - atomic_load(&a->lead) < margin) margin = q - atomic_load(&a->lead);
        if (q < least) least = q;
      }
      a->last_point = positions[i];
    } else if (a->io) {
      uint32_t word = 0;
      for (int b = 0; b < IO_BITS; ++b) word |= (uint32_t)(*a->io->out[b] != 0) << b;
      if (!a->outputs_known || word != a->outputs_sent) {
        outputs[i] = (int32_t)word;
        out |= bit;
        a->outputs_sent = word;
        a->outputs_known = 1;
      }
    }
  }
  int extra = 0;
  atomic_store(&fed_depth, fed > 0 ? least : 0);
  if (fed > 0) {
    kv_clock_measure(&clock_, margin);
    if (pll) {
      pll = rtapi_task_pll_set_correction(kv_clock_correction(&clock_, period)) == 0;
      if (!pll) rtapi_print_msg(RTAPI_MSG_INFO, COMP ": no period correction here; at standstill instead\n");
    }
    if (!pll) {
      still = standstill ? still + 1 : 0;
      extra = kv_clock_standstill(&clock_, still >= KV_STANDSTILL_PERIODS);
      if (extra < 0) feed &= start;  /* a point less: every fed axis stands where it stood */
    }
  } else {
    clock_ = (kv_clock){0};
  }
  if (feed == 0 && start == 0 && out == 0) return;
  for (int k = 0; k <= (extra > 0); ++k) {
    const int32_t r = MvCycleWrite(feed, positions, start, k == 0 ? out : 0, outputs);
    note_status(r);
    if (r != 0) {
      if (r == -1) *bhal->online = 0;
      for (int i = 0; i < KV_STATIONS; ++i)
        if (feed & (int32_t)(1u << i)) raise_fault(&rt[i], FAULT_BOARD, r);
      for (int i = 0; i < KV_STATIONS; ++i) rt[i].outputs_known = 0;
      return;
    }
    start = 0;
  }
}

/* --- loading ---------------------------------------------------------------------- */

static int make_servo(station_rt* a) {
  const int s = a->station;
  servo_hal* h = hal_malloc(sizeof *h);
  int r = 0;
  if (h == NULL) return -ENOMEM;
  memset(h, 0, sizeof *h);
  a->servo = h;
#define PIN(kind, dir, field, name) \
  if (r == 0) r = hal_pin_##kind##_newf(dir, &h->field, comp_id, COMP ".%d.%d." name, BOARD_INDEX, s)
  PIN(float, HAL_IN, pos_cmd, "pos-cmd");
  PIN(bit, HAL_IN, enable, "enable");
  PIN(bit, HAL_IN, fault_reset, "fault-reset");
  PIN(float, HAL_OUT, pos_fb, "pos-fb");
  PIN(bit, HAL_OUT, enabled, "enabled");
  PIN(bit, HAL_OUT, fault, "fault");
  PIN(s32, HAL_OUT, alarm_code, "alarm-code");
  PIN(bit, HAL_OUT, ready, "ready");
  PIN(bit, HAL_OUT, positioned, "positioned");
  PIN(bit, HAL_OUT, plus_limit, "plus-limit");
  PIN(bit, HAL_OUT, minus_limit, "minus-limit");
  PIN(bit, HAL_OUT, warning, "warning");
  PIN(s32, HAL_OUT, queue_depth, "queue-depth");
  PIN(u32, HAL_OUT, underruns, "underruns");
#undef PIN
  if (r == 0) r = hal_param_float_newf(HAL_RW, &h->scale, comp_id, COMP ".%d.%d.scale", BOARD_INDEX, s);
  if (r == 0) r = hal_param_s32_newf(HAL_RW, &h->lead, comp_id, COMP ".%d.%d.lead", BOARD_INDEX, s);
  if (r == 0)
    r = hal_param_s32_newf(HAL_RW, &h->position_gain, comp_id, COMP ".%d.%d.position-gain", BOARD_INDEX, s);
  h->scale = 1000.0;
  h->lead = options.lead;
  return r;
}

static int make_io(station_rt* a) {
  io_hal* h = hal_malloc(sizeof *h);
  int r = 0;
  if (h == NULL) return -ENOMEM;
  a->io = h;
  for (int b = 0; b < IO_BITS && r == 0; ++b) {
    r = hal_pin_bit_newf(HAL_OUT, &h->in[b], comp_id, COMP ".%d.%d.in-%02d", BOARD_INDEX, a->station, b);
    if (r == 0)
      r = hal_pin_bit_newf(HAL_OUT, &h->in_not[b], comp_id, COMP ".%d.%d.in-%02d-not", BOARD_INDEX,
                           a->station, b);
    if (r == 0)
      r = hal_pin_bit_newf(HAL_IN, &h->out[b], comp_id, COMP ".%d.%d.out-%02d", BOARD_INDEX, a->station, b);
  }
  return r;
}

static int fail(const char* what) {
  rtapi_print_msg(RTAPI_MSG_ERR, COMP ": %s\n", what);
  if (comp_id >= 0) hal_exit(comp_id);
  comp_id = -1;
  return -EINVAL;
}

/* Opens the board: every configured station must come up. */
static int open_board(void) {
  int32_t codes[KV_STATIONS];
  char why[160];
  memcpy(codes, options.codes, sizeof codes);
  int32_t r = InitDll(options.board_type);
  if (r == 0) r = BdOpen(0, options.comm_cycle, 0, codes);
  if (r != 0) {
    rtapi_snprintf(why, sizeof why, "BdOpen: %d (%s)%s", (int)r, MvStatusText(r),
                   r == -4 ? "; is kvbus-sim running for this user?" : "");
    return fail(why);
  }
  for (int s = 1; s <= KV_STATIONS; ++s) {
    if (options.codes[s - 1] == 0 || codes[s - 1] == options.codes[s - 1]) continue;
    rtapi_snprintf(why, sizeof why, "station %d did not come up: %d (%s)", s, (int)codes[s - 1],
                   MvStatusText(codes[s - 1]));
    BdClose(0);
    return fail(why);
  }
  return 0;
}

int rtapi_app_main(void) {
  char why[160];
  int r;
  if (kv_parse_options(board, cycle, stations, lead, &options, why, sizeof why) != 0) return fail(why);
  comp_id = hal_init(COMP);
  if (comp_id < 0) return comp_id;
  bhal = hal_malloc(sizeof *bhal);
  if (bhal == NULL) return fail("out of HAL memory");
  r = hal_pin_bit_newf(HAL_OUT, &bhal->online, comp_id, COMP ".%d.online", BOARD_INDEX);
  if (r == 0) r = hal_pin_u32_newf(HAL_OUT, &bhal->errors, comp_id, COMP ".%d.errors", BOARD_INDEX);
  if (r == 0) r = hal_pin_s32_newf(HAL_OUT, &bhal->last_status, comp_id, COMP ".%d.last-status", BOARD_INDEX);
  for (int s = 1; s <= KV_STATIONS && r == 0; ++s) {
    station_rt* a = &rt[s - 1];
    a->station = s;
    /* An enable that is high from the start enables; after a fault or a
     * refused enable only a new rising edge does. */
    a->armed = 1;
    if (options.codes[s - 1] == 0) continue;
    read_mask |= (int32_t)(1u << (s - 1));
    if (kv_is_io_code(options.codes[s - 1])) {
      io_mask |= (int32_t)(1u << (s - 1));
      r = make_io(a);
    } else {
      servo_mask |= (int32_t)(1u << (s - 1));
      r = make_servo(a);
    }
  }
  if (r != 0) return fail("cannot make the pins");
  if (open_board() != 0) return -EINVAL;
  /* Monitor 1 of every frame the component makes is the feedback position; a
   * servo off on every axis makes a safe start and brings it into the answers. */
  McodePut(-1, MV_MON_FEEDBACK_POSITION, MV_MON_FEEDBACK_SPEED);
  for (int s = 1; s <= KV_STATIONS; ++s) {
    if (!(servo_mask & (int32_t)(1u << (s - 1)))) continue;
    r = SvOff(s);
    if (r != 0) {
      rtapi_snprintf(why, sizeof why, "station %d: SvOff: %d (%s)", s, (int)r, MvStatusText(r));
      BdClose(0);
      return fail(why);
    }
  }
  r = hal_export_funct(COMP ".read", read_board, NULL, 1, 0, comp_id);
  if (r == 0) r = hal_export_funct(COMP ".write", write_board, NULL, 1, 0, comp_id);
  if (r != 0) {
    BdClose(0);
    return fail("cannot export the functions");
  }
  if (pthread_create(&worker, NULL, work, NULL) != 0) {
    BdClose(0);
    return fail("cannot start the worker thread");
  }
  worker_started = 1;
  hal_ready(comp_id);
  return 0;
}

void rtapi_app_exit(void) {
  if (worker_started) {
    atomic_store(&worker_stop, 1);
    pthread_join(worker, NULL);
  }
  if (servo_mask != 0) {
    IpStop(0, servo_mask);
    SvOff(-1);
  }
  BdClose(0);
  if (comp_id >= 0) hal_exit(comp_id);
}
