/* Winsock side of the test driver. Under wine a kernel driver runs as
 * user-mode code in winedevice.exe, so it can use sockets and files like a
 * program; on real Windows it could not. */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "link.h"
#include "loopback_wire.h"

/* The library waits one second for a reply on Linux; the same here. */
#define REPLY_TIMEOUT_MS 1000

/* link.h cannot name SOCKET, so the handle is stored as a plain integer and cast back; a narrower
   field would lose bits. */
_Static_assert(sizeof(SOCKET) <= sizeof(unsigned long long), "a SOCKET fits struct Link");

/* Lowest byte first, whatever the machine: 1264 (0x4F0) becomes F0 04 00 00. */
static void PutLe32(unsigned char* p, unsigned v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
  p[2] = (unsigned char)(v >> 16);
  p[3] = (unsigned char)(v >> 24);
}

static unsigned GetLe32(const unsigned char* p) {
  /* The casts come before the shifts because a byte of 0x80 or more, promoted to int, would
     overflow when shifted by 24. */
  return (unsigned)p[0] | (unsigned)p[1] << 8 | (unsigned)p[2] << 16 | (unsigned)p[3] << 24;
}

static void Copy(void* to, const void* from, int n) {
  unsigned char* t = to;
  const unsigned char* f = from;
  while (n-- > 0) *t++ = *f++;
}

int LinkStartup(void) {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0 ? 0 : -1;
}

void LinkCleanup(void) { WSACleanup(); }

/* "PORT TOKEN\n": the port, and the token copied to token. */
static int ParsePortFile(int boardType, int* port, char token[KVBUS_TCP_TOKEN_CHARS]) {
  char text[KVBUS_TCP_FILE_MAX_BYTES + 1];
  const int got = ReadPortFile(boardType, text, sizeof text);
  /* The buffer is one byte larger than the longest valid file, so a file that is too long shows
     itself by filling that byte. */
  if (got <= 0 || got > KVBUS_TCP_FILE_MAX_BYTES) return -1;
  int i = 0, value = 0;
  /* The bound on value stops the loop long before an int could overflow: for 700001 it ends at
     70000, which the check below rejects. */
  for (; i < got && text[i] >= '0' && text[i] <= '9' && value <= 65535; ++i)
    value = value * 10 + (text[i] - '0');
  /* The length test comes before text[i] is read, so the separator and the whole token are known
     to lie within the bytes received. */
  if (i == 0 || value < 1 || value > 65535 || i + 1 + KVBUS_TCP_TOKEN_CHARS > got || text[i] != ' ')
    return -1;
  *port = value;
  /* Exactly the token's characters are copied, without a terminator. */
  Copy(token, text + i + 1, KVBUS_TCP_TOKEN_CHARS);
  return 0;
}

static int SendAll(SOCKET s, const void* data, int n) {
  const char* p = data;
  while (n > 0) {
    /* send may take only part of the data, so the rest is offered again. */
    int sent = send(s, p, n, 0);
    if (sent <= 0) return -1;
    p += sent;
    n -= sent;
  }
  return 0;
}

/* 0, or the kind of failure. */
static enum LinkResult ReceiveAll(SOCKET s, void* data, int n) {
  char* p = data;
  while (n > 0) {
    int got = recv(s, p, n, 0);
    if (got == SOCKET_ERROR && WSAGetLastError() == WSAETIMEDOUT) return kLinkTimeout;
    /* 0 means that the other side closed the connection. */
    if (got <= 0) return kLinkDown;
    p += got;
    n -= got;
  }
  return kLinkOk;
}

static void Disconnect(struct Link* link) {
  if (link->socket != INVALID_SOCKET) closesocket((SOCKET)link->socket);
  /* Marks the link as unconnected, so a second call does nothing and LinkExchange knows to connect
     again. */
  link->socket = INVALID_SOCKET;
}

static enum LinkResult Connect(struct Link* link) {
  int port = 0;
  char hello[KVBUS_TCP_HELLO_BYTES];
  /* The file is read anew for each connection, and the token goes straight to its place behind the
     magic. */
  if (ParsePortFile(link->boardType, &port, hello + KVBUS_TCP_MAGIC_BYTES) != 0) return kLinkDown;
  Copy(hello, KVBUS_TCP_HELLO_MAGIC, KVBUS_TCP_MAGIC_BYTES);

  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return kLinkDown;
  /* Stored before the steps below, so that Disconnect can close it if one of them fails. */
  link->socket = s;
  DWORD timeout = REPLY_TIMEOUT_MS;
  BOOL on = TRUE;
  struct sockaddr_in a = {0};
  a.sin_family = AF_INET;
  a.sin_port = htons((unsigned short)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  char accepted[KVBUS_TCP_MAGIC_BYTES];
  /* The steps run in this order and stop at the first failure. The timeouts are set before any
     data moves, so they bound the greeting too. TCP_NODELAY matters because a request goes out in
     two sends, and the second could otherwise be held back until the first is acknowledged. */
  if (setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char*)&timeout, sizeof timeout) != 0 ||
      setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, (const char*)&timeout, sizeof timeout) != 0 ||
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, (const char*)&on, sizeof on) != 0 ||
      connect(s, (const struct sockaddr*)&a, sizeof a) != 0 ||
      SendAll(s, hello, sizeof hello) != 0 ||
      ReceiveAll(s, accepted, sizeof accepted) != kLinkOk ||
      GetLe32((const unsigned char*)accepted) !=
          GetLe32((const unsigned char*)KVBUS_TCP_ACCEPT_MAGIC)) {
    Disconnect(link);
    return kLinkDown;
  }
  return kLinkOk;
}

enum LinkResult LinkOpen(int boardType, struct Link* link) {
  /* Set first, so that a failure before a socket exists still leaves a link that can be closed. */
  link->socket = INVALID_SOCKET;
  link->boardType = boardType;
  return Connect(link);
}

enum LinkResult LinkExchange(struct Link* link, unsigned controlCode, void* list, int* result) {
  /* Connecting happens only before a request is sent. One that fails midway is not sent again; its
     caller gets the error and the next call reconnects. */
  if (link->socket == INVALID_SOCKET) {
    enum LinkResult r = Connect(link);
    if (r != kLinkOk) return r;
  }
  /* Used both ways: length and control code going out, length and result coming back. */
  unsigned char head[8];
  PutLe32(head, KVBUS_TCP_FRAME_LENGTH);
  PutLe32(head + 4, controlCode);
  const SOCKET s = (SOCKET)link->socket;
  /* Stands for a failed send, which leaves r untouched. */
  enum LinkResult r = kLinkDown;
  if (SendAll(s, head, sizeof head) == 0 &&
      SendAll(s, list, KVBUS_TCP_LIST_BYTES) == 0 &&
      (r = ReceiveAll(s, head, sizeof head)) == kLinkOk) {
    /* An unexpected length means the two sides no longer agree on where a frame begins. */
    if (GetLe32(head) != KVBUS_TCP_FRAME_LENGTH) r = kLinkDown;
    else r = ReceiveAll(s, list, KVBUS_TCP_LIST_BYTES);
  }
  /* A late reply would answer the wrong request: the connection goes. */
  if (r != kLinkOk) {
    Disconnect(link);
    return r;
  }
  *result = (int)GetLe32(head + 4);
  return kLinkOk;
}

void LinkClose(struct Link* link) { Disconnect(link); }
