/* Under wine: does a console control event reach kvbus-sim.exe? Starts it
 * (its arguments after ours) in this console as a process group of its own,
 * waits for its token file, sends the event, and tells what happened.
 *   console_stop.exe break|c TOKENFILE KVBUS-SIM.EXE [ARG]...
 * Exit status: 0 when the simulator ended by itself with status 0 and
 * removed its token file, 1 when it did not end within 10 s (then it is
 * ended by force), 2 on a usage or start error. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: console_stop break|c TOKENFILE KVBUS-SIM.EXE [ARG]...\n");
    return 2;
  }
  const int ctrlBreak = strcmp(argv[1], "break") == 0;
  char line[8192] = "";
  for (int i = 3; i < argc; ++i) {
    strcat(line, "\"");
    strcat(line, argv[i]);
    strcat(line, "\" ");
  }
  printf("console: %s\n", GetConsoleWindow() || GetStdHandle(STD_INPUT_HANDLE) ? "attached" : "none");
  STARTUPINFOA si = {sizeof si};
  PROCESS_INFORMATION pi;
  /* A group of its own: CTRL_BREAK_EVENT can name it; CTRL_C_EVENT goes to the whole console (group 0). */
  if (!CreateProcessA(NULL, line, NULL, NULL, TRUE, ctrlBreak ? CREATE_NEW_PROCESS_GROUP : 0, NULL, NULL, &si, &pi)) {
    fprintf(stderr, "cannot start: error %lu\n", GetLastError());
    return 2;
  }
  for (int i = 0; i < 300 && GetFileAttributesA(argv[2]) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);
  printf("token file: %s\n", GetFileAttributesA(argv[2]) == INVALID_FILE_ATTRIBUTES ? "never written" : "written");
  if (!ctrlBreak) SetConsoleCtrlHandler(NULL, TRUE); /* this helper ignores its own Ctrl+C */
  const BOOL sent = GenerateConsoleCtrlEvent(ctrlBreak ? CTRL_BREAK_EVENT : CTRL_C_EVENT, ctrlBreak ? pi.dwProcessId : 0);
  printf("GenerateConsoleCtrlEvent(%s): %s (error %lu)\n", ctrlBreak ? "CTRL_BREAK_EVENT, its group" : "CTRL_C_EVENT, 0",
         sent ? "sent" : "failed", sent ? 0ul : GetLastError());
  fflush(stdout);
  if (WaitForSingleObject(pi.hProcess, 10000) != WAIT_OBJECT_0) {
    printf("kvbus-sim.exe: still running 10 s after the event; ended by force\n");
    TerminateProcess(pi.hProcess, 9);
    WaitForSingleObject(pi.hProcess, 5000);
    DeleteFileA(argv[2]);
    return 1;
  }
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  const int left = GetFileAttributesA(argv[2]) != INVALID_FILE_ATTRIBUTES;
  printf("kvbus-sim.exe: ended with status %lu, token file %s\n", code, left ? "left behind" : "removed");
  return code == 0 && !left ? 0 : 1;
}
