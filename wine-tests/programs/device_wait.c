/* Waits until the device of a board type is there (or gone): the test
 * driver shows it only while the simulator's port file exists, and looks
 * for that file on its own schedule.
 *   device_wait 1|2 present|absent    exit 0 once so, 1 after 30 s */
#include <windows.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc != 3 || (strcmp(argv[1], "1") != 0 && strcmp(argv[1], "2") != 0) ||
      (strcmp(argv[2], "present") != 0 && strcmp(argv[2], "absent") != 0)) {
    printf("usage: device_wait 1|2 present|absent\n");
    return 2;
  }
  char name[16];
  snprintf(name, sizeof name, "kvbus%sdv", argv[1]);
  const int wanted = strcmp(argv[2], "present") == 0;
  for (int i = 0; i < 1500; ++i) {
    char target[512];
    /* Asks for the name without opening the device (which would connect). */
    const int present = QueryDosDeviceA(name, target, sizeof target) != 0;
    if (present == wanted) return 0;
    Sleep(20);
  }
  printf("\\\\.\\%s still %s after 30 s\n", name, wanted ? "absent" : "present");
  return 1;
}
