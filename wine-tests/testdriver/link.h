/* The test driver's line to kvbus-sim: loopback TCP, in a file of its own
 * because it needs the user-mode Windows headers, which clash with the
 * kernel ones. Plain C types only. */
#ifndef KVBUS_TESTDRIVER_LINK_H
#define KVBUS_TESTDRIVER_LINK_H

enum LinkResult {
  kLinkOk = 0,      /* the simulator answered; *result holds its result */
  kLinkDown = 1,    /* no simulator: no port file, nobody listening, token refused */
  kLinkTimeout = 2, /* connected, but no whole reply within the bound */
};

/* The caller owns the memory: wine treats a driver that imports kernel32 as
 * a plain DLL, so allocation and file access stay on the kernel side. */
struct Link {
  unsigned long long socket; /* a SOCKET */
  int boardType;
};

/* Supplied by the kernel side: the text of the simulator's port file for the
 * board type ("PORT TOKEN\n"), at most size bytes; the count read, or -1. */
int ReadPortFile(int boardType, char* text, int size);

/* Starts Winsock. 0 on success. */
int LinkStartup(void);
void LinkCleanup(void);

/* Connects link (its memory given) to the simulator of board type 1 or 2. */
enum LinkResult LinkOpen(int boardType, struct Link* link);
/* One exchange of the 1264-byte list; a broken connection is made again
 * first (a restarted simulator has a new port and token). */
enum LinkResult LinkExchange(struct Link* link, unsigned controlCode, void* list, int* result);
/* Disconnects; the memory stays the caller's. */
void LinkClose(struct Link* link);

#endif
