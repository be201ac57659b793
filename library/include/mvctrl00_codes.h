/* mvctrl00_codes.h: what the values that the stations report and take mean,
 * by name: monitor codes (McodePut, MonGet), status-word bits (StdtGet,
 * StdtStGet), alarm and warning codes (AlmGet), I/O monitor bits (IodtGet)
 * and servo parameters (PrmGet, PrmPut, PprmGet, PprmPut).
 *
 *     int32_t done;
 *     McodePut(1, MV_MON_FEEDBACK_POSITION, MV_MON_FEEDBACK_SPEED);
 *     StdtGet(1, MV_ST_POSITIONED, &done);
 *     PrmPut(1, MV_PRM_ACCEL1, 0, 20);
 *
 * Header-only and plain C: it adds nothing to the library's export table.
 * Bits are named by their number (StdtGet takes the number); MV_BIT gives the
 * mask for a whole word. Positions are in reference units, speeds in
 * reference units per second. The values are those of the common servo
 * profile, which kvbus-sim's servo axis follows; mvctrl00-codes(7) has the
 * tables.
 *
 * Every member has the form NAME = VALUE, with its unit in brackets and its
 * meaning in a comment on the same line: the manual page and Python's
 * kvbus.codes are made from these lines. */
#ifndef MVCTRL00_CODES_H
#define MVCTRL00_CODES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The mask of bit number `bit` in a status or I/O monitor word. */
#define MV_BIT(bit) (1 << (bit))

/* Monitor codes: McodePut chooses two per axis, MonGet reads them. Codes 7
 * and 12 to 15 are not used and read 0. */
enum MvMonitorCode {
  MV_MON_REFERENCE_POSITION = 0,   /* [units] where the command profile stands */
  MV_MON_MACHINE_POSITION = 1,     /* [units] the reference in machine coordinates */
  MV_MON_FOLLOWING_ERROR = 2,      /* [units] reference position minus feedback position */
  MV_MON_FEEDBACK_POSITION = 3,    /* [units] where the motor stands */
  MV_MON_LATCHED_POSITION = 4,     /* [units] feedback position at the last latch signal */
  MV_MON_INTERMEDIATE_TARGET = 5,  /* [units] where the current ramp or cruise segment ends */
  MV_MON_TARGET_POSITION = 6,      /* [units] target of the current or last motion */
  MV_MON_FEEDBACK_SPEED = 8,       /* [units/s] rate of the feedback position */
  MV_MON_REFERENCE_SPEED = 9,      /* [units/s] rate of the reference position */
  MV_MON_TARGET_SPEED = 10,        /* [units/s] the speed the motion command asked for */
  MV_MON_TORQUE = 11               /* [%] torque, percent of the rated torque */
};

/* Status word: bit numbers for StdtGet, MV_BIT(n) for StdtStGet's word. Bits
 * 14 and 15 are not used and read 0. */
enum MvStatusBit {
  MV_ST_ALARM = 0,         /* an alarm is raised; AlmGet reads its code */
  MV_ST_WARNING = 1,       /* the last command was refused; AlmGet reads the warning code */
  MV_ST_READY = 2,         /* command ready: the station has taken the last command */
  MV_ST_SERVO_ON = 3,      /* the servo is on */
  MV_ST_MAIN_POWER = 4,    /* main power is on */
  MV_ST_MACHINE_LOCK = 5,  /* machine lock is on: the reference runs, the motor stays */
  MV_ST_ORIGIN = 6,        /* the origin is set and the axis stands within the zero-point width of it */
  MV_ST_POSITIONED = 7,    /* positioning done: the reference has stopped, the motor within the positioning-done width of the target */
  MV_ST_DISTRIBUTED = 8,   /* distribution done: the reference has stopped */
  MV_ST_TORQUE_LIMIT = 9,  /* the torque is at its limit */
  MV_ST_LATCHED = 10,      /* latch done: a latch signal was taken during the motion */
  MV_ST_NEAR = 11,         /* within the near-position width of the target */
  MV_ST_PLUS_LIMIT = 12,   /* at or beyond the + soft limit */
  MV_ST_MINUS_LIMIT = 13   /* at or beyond the - soft limit */
};

/* Alarm codes (AlmGet). An alarm raised by the amplifier carries its own code
 * (on kvbus-sim: any code 1 to 255 given to `kvbus-sim ctl alarm`), stops the
 * axis and switches the servo off until AlmClr. A warning code stands in the
 * same byte while no alarm is raised, from the refused command until the next
 * command that runs. */
enum MvAlarmCode {
  MV_ALM_NONE = 0,         /* no alarm and no warning */
  MV_WARN_DATA = 0x94,     /* data warning: an unknown parameter or size, a value out of range, a positioning at speed 0 */
  MV_WARN_COMMAND = 0x95   /* command warning: the command cannot run now (not connected, servo off, alarm, brake on, ...) */
};

/* I/O monitor word (IodtGet): bit numbers, MV_BIT(n) for the word. */
enum MvIoMonitorBit {
  MV_IO_PLUS_OVERTRAVEL = 0,   /* at or beyond the + soft limit */
  MV_IO_MINUS_OVERTRAVEL = 1,  /* at or beyond the - soft limit */
  MV_IO_HOMING = 2,            /* a homing (AxHome) is under way */
  MV_IO_LATCH0 = 5,            /* latch done on latch signal 0 (the encoder's phase C) */
  MV_IO_LATCH1 = 6,            /* latch done on latch signal 1 */
  MV_IO_LATCH2 = 7,            /* latch done on latch signal 2 */
  MV_IO_LATCH3 = 8,            /* latch done on latch signal 3 */
  MV_IO_BRAKE = 9              /* the brake is on (AxEmg) */
};

/* Servo parameters: number = group << 8 | item. A 2-byte value is 16 bits
 * unsigned in the low word; a 4-byte value is 32 bits signed. */
enum MvParameter {
  MV_PRM_POSITION_GAIN = 0x102,        /* [1/s] position loop gain: following error = speed / gain */
  MV_PRM_TORQUE_LIMIT = 0x402,         /* [%] torque limit */
  MV_PRM_POSITIONED_WIDTH = 0x522,     /* [units] positioning-done width */
  MV_PRM_NEAR_WIDTH = 0x523,           /* [units] near-position width */
  MV_PRM_SOFT_LIMITS = 0x801,          /* [] soft limits on: bit 0 the + limit, bit 1 the - limit */
  MV_PRM_ZERO_WIDTH = 0x803,           /* [units] zero-point width */
  MV_PRM_PLUS_LIMIT = 0x804,           /* [units] soft limit in the + direction */
  MV_PRM_MINUS_LIMIT = 0x806,          /* [units] soft limit in the - direction */
  MV_PRM_ABS_OFFSET = 0x808,           /* [units] position after the absolute-encoder set-up (AbsIni) */
  MV_PRM_ACCEL1 = 0x80A,               /* [10000 units/s^2] acceleration 1 */
  MV_PRM_ACCEL2 = 0x80B,               /* [10000 units/s^2] acceleration 2 */
  MV_PRM_DECEL1 = 0x80D,               /* [10000 units/s^2] deceleration 1 */
  MV_PRM_DECEL2 = 0x80E,               /* [10000 units/s^2] deceleration 2 */
  MV_PRM_EX_POSING_DISTANCE = 0x814,   /* [units] external positioning (AxNcEx): distance past the latch */
  MV_PRM_HOMING_DISTANCE = 0x819       /* [units] homing (AxHome): distance past the latch */
};

/* What kvbus-sim's servo axis does with each parameter above: its size in
 * the frame, its value at power-on and the range a write must keep to (out of
 * range: MV_WARN_DATA). Every other number of groups 0 to 8, items 0x00 to
 * 0x23, exists there too: 2 bytes, 0 at power-on, 0..65535. */
typedef struct MvParameterInfo {
  int32_t number;
  int32_t size; /* bytes: 2 or 4 */
  int32_t initial, low, high;
} MvParameterInfo;

/* One row per parameter named above, in their order; the last row has number 0. */
static const MvParameterInfo kMvParameterTable[] = {
    {MV_PRM_POSITION_GAIN, 2, 40, 1, 2000},
    {MV_PRM_TORQUE_LIMIT, 2, 300, 0, 800},
    {MV_PRM_POSITIONED_WIDTH, 2, 7, 0, 65535},
    {MV_PRM_NEAR_WIDTH, 2, 100, 0, 65535},
    {MV_PRM_SOFT_LIMITS, 2, 0, 0, 3},
    {MV_PRM_ZERO_WIDTH, 2, 10, 0, 65535},
    {MV_PRM_PLUS_LIMIT, 4, 1073741823, -2147483647 - 1, 2147483647},
    {MV_PRM_MINUS_LIMIT, 4, -1073741823, -2147483647 - 1, 2147483647},
    {MV_PRM_ABS_OFFSET, 4, 0, -2147483647 - 1, 2147483647},
    {MV_PRM_ACCEL1, 2, 10, 1, 65535},
    {MV_PRM_ACCEL2, 2, 5, 1, 65535},
    {MV_PRM_DECEL1, 2, 10, 1, 65535},
    {MV_PRM_DECEL2, 2, 5, 1, 65535},
    {MV_PRM_EX_POSING_DISTANCE, 4, 100, -2147483647 - 1, 2147483647},
    {MV_PRM_HOMING_DISTANCE, 4, 100, -2147483647 - 1, 2147483647},
    {0, 0, 0, 0, 0}};

#ifdef __cplusplus
}
#endif

#endif /* MVCTRL00_CODES_H */
