/* Opens the board, shows what each station answered, and closes it again. */
#include <stdio.h>

#include "mvctrl00.h"

int main(void) {
  int32_t codes[15] = {0x41, 0x41, 0x41, 0x41, 0x61}; /* servo axes 1-4, I/O station 5 */
  int32_t r = InitDll(1);
  printf("InitDll(1) = %d\n", r);
  r = BdOpen(1, 20, 0, codes);
  printf("BdOpen = %d\n", r);
  if (r != 0) return 1;
  for (int s = 1; s <= 15; ++s)
    if (codes[s - 1] != 0) printf("  station %2d: %d%s\n", s, codes[s - 1], codes[s - 1] < 0 ? " (failed)" : "");
  fflush(stdout);
  r = BdClose(1);
  printf("BdClose = %d\n", r);
  return r == 0 ? 0 : 1;
}
