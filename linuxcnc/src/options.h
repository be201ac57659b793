/* The component's module parameters, read apart from HAL so that every
 * refusal and its message can be tested. */
#ifndef KVBUS_HAL_OPTIONS_H
#define KVBUS_HAL_OPTIONS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Station codes as BdOpen takes them: 0x41 a servo axis, 0x61 an I/O station. */
#define KV_SERVO_CODE 0x41
#define KV_IO_CODE 0x61
#define KV_STATIONS 15

typedef struct kv_options {
  int32_t board_type;              /* InitDll: 1 or 2 */
  int32_t comm_cycle;              /* BdOpen: 5, 10 or 20 (0.5, 1 or 2 ms) */
  long cycle_ns;                   /* the same, in ns */
  int32_t codes[KV_STATIONS];      /* BdOpen's station codes, [s - 1] for station s */
  int32_t lead;                    /* default lead of every servo axis, in points */
} kv_options;

/* Fills *out from the parameters; 0, or -1 with the reason in why (the text a
 * loadrt that fails shows), naming the parameter and what it takes.
 *   board    1 or 2
 *   cycle    the communication cycle in microseconds: 500, 1000 or 2000
 *   stations "N=KIND,..." with N 1 to 15 and KIND servo, io or a station
 *            code (0x41, 0x61, any code BdOpen takes), each station once
 *   lead     points queued ahead of every servo axis, 1 to 1000 */
int kv_parse_options(int board, int cycle_us, const char* stations, int lead, kv_options* out,
                     char* why, size_t why_size);

/* The kind a station code stands for, as the library derives it. */
int kv_is_io_code(int32_t code);

#ifdef __cplusplus
}
#endif

#endif
