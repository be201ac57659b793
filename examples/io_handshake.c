/* A digital I/O handshake with the I/O station at 5: raise the request (output
 * byte 1 bit 0), wait for the acknowledge (input byte 1 bit 0), drop the
 * request, wait for the acknowledge to drop. In a test a scenario plays the
 * other side with `wait 5 outputs[1] ...` and `input 5 1 ...`.
 *
 *   io_handshake   exit 0 when both halves of the handshake completed */
#include <stdio.h>

#include "mvctrl00.h"
#include "mvctrl00_wait.h"

#define IO 5
#define MAX_POLLS 30000 /* a minute of 2 ms pauses at least */

static int wait_ack(int level) {
  for (int i = 0; i < MAX_POLLS; ++i) {
    uint8_t in = 0;
    if (D8in(IO, 1, 0, 0, &in) != 0) return 0;
    if ((in & 1) == level) return 1;
    MvSleepMs(2);
  }
  return 0;
}

int main(void) {
  int32_t codes[15] = {0x41, 0x41, 0x41, 0x41, 0x61};
  if (InitDll(1) != 0 || BdOpen(1, 20, 0, codes) != 0) {
    fprintf(stderr, "io_handshake: cannot open the board\n");
    return 1;
  }
  const int ok = D8out(IO, 1, 0x01, 0, 0) == 0 && wait_ack(1) && D8out(IO, 1, 0x00, 0, 0) == 0 &&
                 wait_ack(0);
  printf("io_handshake: %s\n", ok ? "request acknowledged and released" : "FAILED");
  BdClose(1);
  return ok ? 0 : 1;
}
