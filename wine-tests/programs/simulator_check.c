/* mvctrl00.dll's line to kvbus-sim (MVCTRL00_SIMULATOR), from a Windows
 * program, against a simulator whose folder is %LOCALAPPDATA%\kvbus:
 *   simulator_check cases SCRATCH
 *       every way BdOpen is refused (-4, and what MvReasonText says) beside
 *       the ways it succeeds, with files of its own under the folder SCRATCH;
 *       threads sharing the connection; peers at the simulator's port
 *       without its token
 *   simulator_check call WORDS
 *       opens the board (MVCTRL00_SIMULATOR as given), prints "open", waits
 *       for a line on standard input (meanwhile the simulator fails), then
 *       expects a call to give -1 and MvReasonText to hold WORDS
 *   simulator_check other-user FOLDER PORT SCRATCH
 *       as another user than the simulator's: its folder FOLDER cannot be
 *       read, and its port PORT refuses a guessed token
 * Prints one line per case and closes with "N passed, M failed". No reason
 * may hold the simulator's token. */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mvctrl00.h"
#include "mvctrl00_reason.h"

#define TOKEN_CHARS 64

static int passed, failed;
static char token[TOKEN_CHARS + 1]; /* the simulator's, to be sure no reason shows it */
static int port;

static void Expect(const char* what, long got, long want) {
  printf("%-58s %ld%s\n", what, got, got == want ? "" : "  FAIL");
  fflush(stdout);
  if (got == want) ++passed;
  else ++failed;
}

static void ExpectReason(const char* words) {
  char why[512];
  int32_t n = MvReasonText(why, sizeof why);
  int ok = n >= 0 && strstr(why, words) != NULL;
  int secret = token[0] != '\0' && strstr(why, token) != NULL;
  printf("  why: %s\n", secret ? "(the token: FAIL)" : why);
  if (!ok) printf("  expected the words: %s  FAIL\n", words);
  if (ok && !secret) ++passed;
  else ++failed;
}

static void Setting(const char* value) {
  SetEnvironmentVariableA("MVCTRL00_SIMULATOR", value); /* NULL: not set */
}

static void WriteFile_(const char* path, const char* text) {
  FILE* f = fopen(path, "wb");
  if (f == NULL) {
    printf("cannot write %s  FAIL\n", path);
    ++failed;
    return;
  }
  fputs(text, f);
  fclose(f);
}

/* A folder of SCRATCH with a simulator's file for board type 1 holding text
 * (none when text is null); its path in out. */
static void Folder(const char* scratch, const char* name, const char* text, char* out, size_t size) {
  char file[MAX_PATH];
  snprintf(out, size, "%s\\%s", scratch, name);
  CreateDirectoryA(out, NULL);
  snprintf(file, sizeof file, "%s\\kvbus1dv.tcp", out);
  DeleteFileA(file);
  if (text != NULL) WriteFile_(file, text);
}

static int ReadSimulatorFile(const char* folder) {
  char path[MAX_PATH], line[160];
  snprintf(path, sizeof path, "%s\\kvbus1dv.tcp", folder);
  FILE* f = fopen(path, "rb");
  if (f == NULL) return 0;
  int ok = fgets(line, sizeof line, f) != NULL && sscanf(line, "%d %64s", &port, token) == 2 &&
           strlen(token) == TOKEN_CHARS;
  fclose(f);
  return ok;
}

static int32_t codes[15];

static int32_t Open(int boardType) {
  static const int32_t kStations[15] = {0x41, 0x41, 0x41, 0x41, 0x61};
  memcpy(codes, kStations, sizeof codes);
  InitDll(boardType);
  return BdOpen(1, 20, 0, codes);
}

/* BdOpen with the setting (null: not set) is refused: -4, and the reason
 * holds words. */
static void Refused(const char* what, const char* setting, int boardType, const char* words) {
  char line[160];
  Setting(setting);
  snprintf(line, sizeof line, "%s: BdOpen", what);
  Expect(line, Open(boardType), MV_ERR_OPEN);
  ExpectReason(words);
}

/* A loopback socket of our own on a port the system picks: listening with a
 * backlog of `listening` - 1, or only bound (0). */
static SOCKET OwnPort(int listening, int* ownPort) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  struct sockaddr_in a = {0};
  int length = sizeof a;
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s == INVALID_SOCKET || bind(s, (struct sockaddr*)&a, sizeof a) != 0 ||
      (listening && listen(s, listening - 1) != 0) || getsockname(s, (struct sockaddr*)&a, &length) != 0) {
    printf("no socket of our own: %d  FAIL\n", WSAGetLastError());
    ++failed;
    return INVALID_SOCKET;
  }
  *ownPort = ntohs(a.sin_port);
  return s;
}

/* Connects to a port, as a peer that then says nothing; INVALID_SOCKET if
 * the connection was not made within 10 s. */
static SOCKET Occupy(int toPort) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  struct sockaddr_in a = {0};
  a.sin_family = AF_INET;
  a.sin_port = htons((unsigned short)toPort);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  connect(s, (struct sockaddr*)&a, sizeof a);
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(s, &ready);
  struct timeval bound = {10, 0};
  if (select(0, NULL, &ready, NULL, &bound) != 1) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

/* Connects to the simulator's port and sends hello; 1 when the simulator
 * answered with its acceptance, 0 when it closed the connection instead. */
static int Greet(int toPort, const char* hello, int length) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  struct sockaddr_in a = {0};
  a.sin_family = AF_INET;
  a.sin_port = htons((unsigned short)toPort);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  char answer[4];
  int got = -1;
  DWORD bound = 10000; /* never hang the check: the simulator answers or closes at once */
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char*)&bound, sizeof bound);
  if (connect(s, (struct sockaddr*)&a, sizeof a) == 0 && send(s, hello, length, 0) == length) {
    got = 0;
    int n;
    while (got < 4 && (n = recv(s, answer + got, 4 - got, 0)) > 0) got += n;
  }
  closesocket(s);
  return got == 4 && memcmp(answer, "KVBA", 4) == 0;
}

/* Threads on different stations share the one connection: each exchange is
 * whole, so every answer is the station's own. */
#define THREADS 4
#define CALLS 250

static DWORD WINAPI ReadStation(void* arg) {
  const int32_t station = (int32_t)(intptr_t)arg;
  DWORD wrong = 0;
  for (int i = 0; i < CALLS; ++i) {
    int32_t value = -1;
    /* Monitor code 3, the feedback position: each axis was moved to its own. */
    if (MonGet(station, 3, &value) != 0 || value != 1000 * station) ++wrong;
  }
  return wrong;
}

static void Threads(void) {
  int ok = Open(1) == 0;
  /* Coordinate 3: the feedback position, which monitor code 3 reads. */
  for (int32_t s = 1; ok && s <= THREADS; ++s)
    ok = McodePut(s, 3, 8) == 0 && SvOn(s) == 0 && PosiPut(s, 3, 1000 * s) == 0;
  /* Until each answer carries the new position. */
  for (int32_t s = 1; ok && s <= THREADS; ++s) {
    int32_t value = -1;
    for (int i = 0; i < 500 && (MonGet(s, 3, &value) != 0 || value != 1000 * s); ++i) Sleep(10);
    ok = value == 1000 * s;
  }
  Expect("four axes on, each at a position of its own", ok, 1);
  HANDLE threads[THREADS];
  for (int i = 0; i < THREADS; ++i)
    threads[i] = CreateThread(NULL, 0, ReadStation, (void*)(intptr_t)(i + 1), 0, NULL);
  WaitForMultipleObjects(THREADS, threads, TRUE, INFINITE);
  DWORD wrong = 0;
  for (int i = 0; i < THREADS; ++i) {
    DWORD n = 0;
    GetExitCodeThread(threads[i], &n);
    wrong += n;
    CloseHandle(threads[i]);
  }
  Expect("4 threads x 250 reads: failed or another station's", (long)wrong, 0);
  for (int32_t s = 1; s <= THREADS; ++s) SvOff(s);
  Expect("  BdClose(1)", BdClose(1), 0);
}

static void Peers(void) {
  char hello[4 + TOKEN_CHARS];
  memcpy(hello, "KVBH", 4);
  memcpy(hello + 4, token, TOKEN_CHARS);
  Expect("a peer with the token is accepted", Greet(port, hello, sizeof hello), 1);
  memset(hello + 4, '0', TOKEN_CHARS);
  Expect("a peer with a guessed token is refused", Greet(port, hello, sizeof hello), 0);
  memcpy(hello + 4, token, TOKEN_CHARS);
  memcpy(hello, "KVBX", 4);
  Expect("a peer with the token but another greeting is refused", Greet(port, hello, sizeof hello), 0);
  /* A frame's head (length 1268, control code 0x222004) where the hello belongs. */
  memset(hello, 0, sizeof hello);
  memcpy(hello, "\xf4\x04\x00\x00\x04\x20\x22\x00", 8);
  Expect("a peer that sends a frame first is refused", Greet(port, hello, sizeof hello), 0);
}

static void Cases(const char* scratch) {
  char local[MAX_PATH], folder[MAX_PATH], tcp[MAX_PATH], text[200], path[MAX_PATH];
  if (GetEnvironmentVariableA("LOCALAPPDATA", local, sizeof local) == 0) {
    printf("LOCALAPPDATA is not set  FAIL\n");
    ++failed;
    return;
  }
  snprintf(folder, sizeof folder, "%s\\kvbus", local);
  if (!ReadSimulatorFile(folder)) {
    printf("no simulator's file in %s  FAIL\n", folder);
    ++failed;
    return;
  }
  snprintf(tcp, sizeof tcp, "%s\\kvbus1dv.tcp", folder);
  CreateDirectoryA(scratch, NULL);

  printf("-- the simulator's own folder; without the setting, the driver\n");
  Refused("not set", NULL, 1, "\\\\.\\kvbus1dv could not be opened");
  Refused("empty", "", 1, "kvbus-sim.exe is reached only with MVCTRL00_SIMULATOR set");
  Setting("default");
  Expect("\"default\": BdOpen", Open(1), 0);
  Expect("  no reason after a good open", MvReasonText(NULL, 0), 0);
  Expect("  station 1 came up", codes[0], 0x41);
  int16_t word = 0;
  Expect("  StdtStGet(1)", StdtStGet(1, &word), 0);
  Expect("  BdClose(1)", BdClose(1), 0);
  Setting(folder);
  Expect("the folder's full path: BdOpen", Open(1), 0);
  Expect("  BdClose(1)", BdClose(1), 0);

  printf("-- a setting that leads nowhere\n");
  static const struct {
    const char* value;
    const char* words;
  } malformed[] = {
      {"1", "MVCTRL00_SIMULATOR is \"1\": neither \"default\" nor a folder's full path"},
      {"C:kvbus", "neither \"default\" nor a folder's full path"},
      {"kvbus", "neither \"default\" nor a folder's full path"},
      {"\\\\server\\share\\kvbus", "a network or device path"},
      {"default ", "with a space at an end"},
      {"C:\\a|b", "a character no Windows path may hold"},
  };
  for (size_t i = 0; i < sizeof malformed / sizeof malformed[0]; ++i) {
    char what[80];
    snprintf(what, sizeof what, "\"%s\"", malformed[i].value);
    Refused(what, malformed[i].value, 1, malformed[i].words);
  }
  snprintf(path, sizeof path, "%s\\no-such-folder", scratch);
  Refused("a folder that does not exist", path, 1, "which does not exist");
  Refused("the simulator's file instead of its folder", tcp, 1,
          "which is a file: name the folder that holds kvbus1dv.tcp");
  Folder(scratch, "empty", NULL, path, sizeof path);
  Refused("a folder without a simulator's file", path, 1,
          "kvbus1dv.tcp does not exist (is kvbus-sim.exe running?)");
  Refused("board type 2, whose simulator does not run", "default", 2, "no simulator for board type 2");

  printf("-- a simulator's file that leads nowhere\n");
  char wrong[TOKEN_CHARS + 1];
  memcpy(wrong, token, sizeof wrong);
  wrong[7] = wrong[7] == 'a' ? 'b' : 'a';
  int idle = 0, bound = 0;
  SOCKET listening = OwnPort(5, &idle);
  SOCKET closed = OwnPort(0, &bound);
  /* A port whose backlog (none) one waiting connection fills: the system
   * answers no further connection, as a port that drops them. */
  int full = 0;
  SOCKET crowded = OwnPort(1, &full);
  SOCKET occupant = Occupy(full);
  Expect("a port of our own that takes no more connections", occupant != INVALID_SOCKET, 1);
  const struct {
    const char* name;
    const char* format; /* port, then token */
    int port;
    const char* token;
    const char* words;
  } files[] = {
      {"wrong-token", "%d %s\n", port, wrong, "refused the token in"},
      {"not-loopback", "10.0.0.5:%d %s\n", port, token, "names the address 10.0.0.5, not a loopback one"},
      {"lan-address", "192.168.1.20:%d %s\n", port, token, "names the address 192.168.1.20, not a loopback one"},
      {"other-loopback", "127.0.0.2:%d %s\n", port, token, "nothing listens on 127.0.0.2:"},
      {"malformed", "port %d token %s\n", port, token, "is not a simulator's file (one line: PORT TOKEN)"},
      {"no-listener", "%d %s\n", bound, token, "nothing listens on 127.0.0.1:"},
      {"never-answers", "%d %s\n", idle, token, "did not answer the token within 1 s"},
      {"full", "%d %s\n", full, token, "did not accept a connection within 1 s"},
      {"right", "127.0.0.1:%d %s\n", port, token, NULL},
  };
  for (size_t i = 0; i < sizeof files / sizeof files[0]; ++i) {
    char what[80];
    snprintf(text, sizeof text, files[i].format, files[i].port, files[i].token);
    Folder(scratch, files[i].name, text, path, sizeof path);
    snprintf(what, sizeof what, "file %s", files[i].name);
    if (files[i].words != NULL) {
      Refused(what, path, 1, files[i].words);
      continue;
    }
    Setting(path);
    strcat(what, ": BdOpen");
    Expect(what, Open(1), 0);
    Expect("  BdClose(1)", BdClose(1), 0);
  }
  closesocket(listening);
  closesocket(closed);
  closesocket(occupant);
  closesocket(crowded);
  Folder(scratch, "empty-file", "", path, sizeof path);
  Refused("file empty-file", path, 1, "kvbus1dv.tcp is empty");

  printf("-- threads of one program\n");
  Setting("default");
  Threads();

  printf("-- peers at the simulator's port\n");
  Peers();
}

static void Call(const char* words) {
  char folder[MAX_PATH], local[MAX_PATH];
  if (GetEnvironmentVariableA("MVCTRL00_SIMULATOR", folder, sizeof folder) > 0 &&
      _stricmp(folder, "default") == 0 && GetEnvironmentVariableA("LOCALAPPDATA", local, sizeof local) > 0)
    snprintf(folder, sizeof folder, "%s\\kvbus", local);
  if (!ReadSimulatorFile(folder)) {
    printf("no simulator's file in %s  FAIL\n", folder);
    ++failed;
    return;
  }
  Expect("BdOpen", Open(1), 0);
  printf("open; a line on standard input makes the call\n");
  fflush(stdout);
  char line[16];
  if (fgets(line, sizeof line, stdin) == NULL) printf("(end of input)\n");
  int16_t word = 0;
  Expect("StdtStGet(1) fails", StdtStGet(1, &word), MV_ERR_EXCHANGE);
  ExpectReason(words);
}

static void OtherUser(const char* folder, int simPort, const char* scratch) {
  char path[MAX_PATH], text[200];
  port = simPort;
  /* Its folder (Windows: the other user's profile) or its file. */
  Refused("the simulator's folder of another user", folder, 1, ": access denied (another user's");
  CreateDirectoryA(scratch, NULL);
  snprintf(text, sizeof text, "%d %0*d\n", simPort, TOKEN_CHARS, 0);
  Folder(scratch, "guessed", text, path, sizeof path);
  Refused("its port with a guessed token", path, 1, "refused the token in");
  char hello[4 + TOKEN_CHARS];
  memcpy(hello, "KVBH", 4);
  memset(hello + 4, 'f', TOKEN_CHARS);
  Expect("its port, greeted without the token", Greet(simPort, hello, sizeof hello), 0);
}

int main(int argc, char** argv) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 1;
  if (argc == 3 && strcmp(argv[1], "cases") == 0) Cases(argv[2]);
  else if (argc == 3 && strcmp(argv[1], "call") == 0) Call(argv[2]);
  else if (argc == 5 && strcmp(argv[1], "other-user") == 0) OtherUser(argv[2], atoi(argv[3]), argv[4]);
  else {
    printf("usage: simulator_check cases SCRATCH | call WORDS | other-user FOLDER PORT SCRATCH\n");
    return 2;
  }
  WSACleanup();
  printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
