/*
 * Checks the module parameters one after another and stops at the first that is refused, leaving
 * its message in the caller's buffer. Board, cycle and lead are checked before the station list,
 * which is split at commas and turned into one code per station. The output is cleared first and
 * filled as checks pass, so after a refusal it may be partly filled.
 */
#include "options.h"

#include <ctype.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Returns -1 so that a caller can format its message and fail in one statement; text beyond size
   is cut off. */
static int refuse(char* why, size_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(why, size, fmt, ap);
  va_end(ap);
  return -1;
}

/* Both bits must be set: 0x61 & 0x60 is 0x60, but 0x41 & 0x60 is 0x40. */
int kv_is_io_code(int32_t code) { return (code & 0x60) == 0x60; }

/* A whole number in [lo, hi], decimal or 0x-hex, nothing after it. */
static int read_number(const char* text, size_t n, long lo, long hi, long* out) {
  char buf[16];
  char* end;
  if (n == 0 || n >= sizeof buf) return -1;
  memcpy(buf, text, n);
  buf[n] = '\0';
  /* strtol would skip leading blanks and take a sign, so the first character must be a digit. */
  if (!isdigit((unsigned char)buf[0])) return -1;
  errno = 0;
  /* Base 16 only with 0x: a leading zero is no octal. */
  *out = strtol(buf, &end, (n > 2 && buf[0] == '0' && (buf[1] == 'x' || buf[1] == 'X')) ? 16 : 10);
  return errno == 0 && *end == '\0' && *out >= lo && *out <= hi ? 0 : -1;
}

static int parse_stations(const char* text, int32_t codes[KV_STATIONS], char* why, size_t size) {
  const char* p = text;
  int any = 0;
  memset(codes, 0, sizeof(int32_t) * KV_STATIONS);
  while (*p != '\0') {
    const char* comma = strchr(p, ',');
    const size_t len = comma ? (size_t)(comma - p) : strlen(p);
    const char* eq = memchr(p, '=', len);
    long station, code;
    if (eq == NULL || read_number(p, (size_t)(eq - p), 1, KV_STATIONS, &station) != 0)
      return refuse(why, size, "stations: '%.*s' is not N=servo, N=io or N=CODE with N 1 to 15",
                    (int)len, p);
    const char* kind = eq + 1;
    const size_t kind_len = len - (size_t)(kind - p);
    if (kind_len == 5 && strncmp(kind, "servo", 5) == 0) {
      code = KV_SERVO_CODE;
    } else if (kind_len == 2 && strncmp(kind, "io", 2) == 0) {
      code = KV_IO_CODE;
    } else if (read_number(kind, kind_len, 1, 0xFF, &code) != 0) {
      return refuse(why, size, "stations: station %ld: '%.*s' is not servo, io or a code 1 to 0xff",
                    station, (int)kind_len, kind);
    }
    /* Zero marks a station not yet given; it cannot clash with a real code, since those start at
       1. */
    if (codes[station - 1] != 0)
      return refuse(why, size, "stations: station %ld is given twice", station);
    codes[station - 1] = (int32_t)code;
    any = 1;
    if (comma == NULL) break;
    p = comma + 1;
    /* Without this check the loop would end here and accept "1=servo," as complete. */
    if (*p == '\0') return refuse(why, size, "stations: a comma ends the list");
  }
  if (!any) return refuse(why, size, "stations: no station given (for example stations=1=servo,5=io)");
  return 0;
}

int kv_parse_options(int board, int cycle_us, const char* stations, int lead, kv_options* out,
                     char* why, size_t why_size) {
  static const struct {
    int us;
    int32_t comm_cycle;
  } cycles[] = {{500, 5}, {1000, 10}, {2000, 20}};
  size_t i;
  memset(out, 0, sizeof *out);
  if (board != 1 && board != 2) return refuse(why, why_size, "board=%d: the board type is 1 or 2", board);
  out->board_type = board;
  for (i = 0; i < sizeof cycles / sizeof cycles[0]; ++i) {
    if (cycles[i].us == cycle_us) {
      out->comm_cycle = cycles[i].comm_cycle;
      out->cycle_ns = cycle_us * 1000L;
    }
  }
  /* Still zero from the memset when no row of the table matched. */
  if (out->comm_cycle == 0)
    return refuse(why, why_size, "cycle=%d: the communication cycle is 500, 1000 or 2000 (microseconds)",
                  cycle_us);
  if (lead < 1 || lead > 1000) return refuse(why, why_size, "lead=%d: the lead is 1 to 1000 points", lead);
  out->lead = lead;
  if (stations == NULL) return refuse(why, why_size, "stations: missing (for example stations=1=servo,5=io)");
  return parse_stations(stations, out->codes, why, why_size);
}
