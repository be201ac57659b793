/*
 * Brings up one servo axis, each step running only if the previous returned 0.
 */
#include <stdio.h>
#include <mvctrl00.h>
#include <mvctrl00_status.h>

int main(void) {
  int32_t stations[15] = {0x41}; /* one servo axis, at station 1 */
  int32_t r = InitDll(1);
  if (r == 0) r = BdOpen(1, 20, 0, stations);
  if (r == 0) r = SvOn(1);
  printf("library %d: SvOn(1) = %d (%s)\n", VerGet(), r, MvStatusText(r));
  /* Reached after failures too; its own status is dropped. */
  BdClose(1);
  return r == 0 ? 0 : 1;
}
