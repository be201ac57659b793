/* The simulator's loopback TCP port, for a driver that cannot reach the Unix
 * socket (a Windows driver under wine). Plain C constants: the freestanding
 * test driver includes this header as it stands.
 *
 * Finding the simulator: the file kvbus<T>dv.tcp in the device directory
 * (mode 0600, the directory 0700) holds one line, "PORT TOKEN\n", where TOKEN
 * is KVBUS_TCP_TOKEN_CHARS lower-case hex characters, new at every start.
 * mvctrl00.dll, which reads it when MVCTRL00_SIMULATOR asks for a simulator,
 * also takes "ADDRESS:PORT TOKEN\n" and a CR before the LF: it connects to
 * ADDRESS if that is a loopback address (127.x.x.x) and refuses the file if
 * not; without one, to 127.0.0.1.
 *
 * A connection, all integers little-endian:
 *   peer  -> sim   hello: KVBUS_TCP_HELLO_MAGIC (4 bytes) + the token's characters
 *   sim   -> peer  KVBUS_TCP_ACCEPT_MAGIC (4 bytes), only when the token matched
 * then any number of exchanges, one at a time:
 *   peer  -> sim   u32 KVBUS_TCP_FRAME_LENGTH, u32 control code, the 1264-byte list
 *   sim   -> peer  u32 KVBUS_TCP_FRAME_LENGTH, i32 result (0 = executed), the list
 *                  as the driver left it
 * or, in place of an exchange, the sleep request (kvbus/wire.h):
 *   peer  -> sim   u32 KVBUS_TCP_SLEEP_LENGTH, u32 KVBUS_SLEEP_REQUEST, u32 milliseconds
 *   sim   -> peer  u32 KVBUS_TCP_SLEEP_REPLY_LENGTH, i32 result (0 = a virtual clock
 *                  moved on by that much; otherwise the peer sleeps itself)
 * A wrong token, a hello not complete within KVBUS_TCP_HELLO_TIMEOUT_MS of the
 * connection's accept, or a frame of another length (a simulator older than the
 * sleep request: a sleep's too) closes that connection and nothing else.
 *
 * Control channel (kvbus-sim.exe only; the Linux simulator has its control
 * socket and refuses this magic as a wrong hello). Same port, same token:
 *   peer  -> sim   KVBUS_TCP_CONTROL_MAGIC (4 bytes) + the token's characters
 *   sim   -> peer  KVBUS_TCP_ACCEPT_MAGIC, only when the token matched
 * then any number of commands, one at a time:
 *   peer  -> sim   u32 N (at most KVBUS_TCP_CONTROL_MAX_REQUEST), N bytes: one
 *                  command line as `kvbus-sim ctl` takes it
 *   sim   -> peer  u32 M, M bytes: "ok\n" or "error\n", then the output
 * A request longer than the maximum closes the connection.
 * After a `watch` command answered "ok\n" (its text: the header line of a
 * recording) the simulator takes no more commands on that connection and
 * sends, unasked, until either end closes it:
 *   sim   -> peer  u32 M, M bytes: whole lines of samples (one longer line
 *                  whole), as `kvbus-sim ctl watch` prints them, and
 *                  "#dropped,TOTAL\n" when rows had to be dropped
 * what the peer sends meanwhile is read and ignored. After `stop` answered
 * "ok\n" the simulator ends and closes every connection.
 *
 * On Windows the file is %LOCALAPPDATA%\kvbus\kvbus<T>dv.tcp unless
 * --device-dir or KVBUS_DEVICE_DIR names another folder, with the same line;
 * the folder and the file are readable by the user alone (their access list
 * holds only the user). */
#ifndef KVBUS_LOOPBACK_WIRE_H
#define KVBUS_LOOPBACK_WIRE_H

/* The driver's two control codes, as the library sends them. */
#define KVBUS_IOCTL_SETUP 0x222000u
#define KVBUS_IOCTL_REQUEST 0x222004u

#define KVBUS_TCP_ADDRESS "127.0.0.1"
#define KVBUS_TCP_FILE_SUFFIX ".tcp"
#define KVBUS_TCP_TOKEN_CHARS 64
#define KVBUS_TCP_HELLO_MAGIC "KVBH"
#define KVBUS_TCP_ACCEPT_MAGIC "KVBA"
#define KVBUS_TCP_CONTROL_MAGIC "KVBC"
#define KVBUS_TCP_CONTROL_MAX_REQUEST 4097
#define KVBUS_TCP_MAGIC_BYTES 4
#define KVBUS_TCP_HELLO_BYTES (KVBUS_TCP_MAGIC_BYTES + KVBUS_TCP_TOKEN_CHARS)
#define KVBUS_TCP_HELLO_TIMEOUT_MS 5000
#define KVBUS_TCP_LIST_BYTES 1264
#define KVBUS_TCP_FRAME_LENGTH (4 + KVBUS_TCP_LIST_BYTES)
#define KVBUS_TCP_FRAME_BYTES (4 + KVBUS_TCP_FRAME_LENGTH)
#define KVBUS_SLEEP_REQUEST 0x534C4550u
#define KVBUS_TCP_SLEEP_LENGTH 8
#define KVBUS_TCP_SLEEP_REPLY_LENGTH 4
/* Longest line of the .tcp file: five digits, a space, the token, a newline. */
#define KVBUS_TCP_FILE_MAX_BYTES (5 + 1 + KVBUS_TCP_TOKEN_CHARS + 1)

#endif
