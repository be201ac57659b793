/* mvctrl00: board access library for the master board of a serial motion
 * network. Stations 1 to 15 are servo axes or I/O stations; station 0 is the
 * board itself.
 *
 * Every function returns a signed 32-bit status: 0 on success, one of the
 * MV_ codes below, or a non-zero driver status passed on unchanged. Out-values
 * are written only on success unless a function says otherwise.
 * Calling order: InitDll, BdOpen, any commands, BdClose.
 *
 * Threads: the library starts none, and any thread may call it. Each exchange
 * with the driver is atomic, so a reply reaches only the call that sent its
 * request, also while the driver or simulator goes away and comes back.
 * - Calls that address different stations may run at the same time (a monitor
 *   thread beside a motion thread), as may McodePut and OcodePut beside them.
 * - Calls that address the same station should come from one thread at a
 *   time: a station takes one command after another, and two commands
 *   interleaved on it may each time out waiting for the other's answer.
 * - InitDll, BdOpen and BdClose set up and tear down the library's tables:
 *   call them while no other call runs.
 *
 * Processes (Linux): a child made by fork() after BdOpen does not share its
 * parent's connection to the board. Its first call connects anew, to the same
 * board and with the same tables; the parent's calls go on unaffected. fork()
 * waits for an exchange another thread has in flight, so the child never
 * starts inside one: for as long as that exchange takes, at most 1 s to send
 * and 1 s for the reply, the wait for the reply starting over whenever a
 * signal interrupts it. */
#ifndef MVCTRL00_H
#define MVCTRL00_H

#include <stdint.h>

#if defined(_WIN32)
#define MV_CALL __stdcall
#else
#define MV_CALL
#endif

#if defined(MVCTRL00_BUILD)
#if defined(_WIN32)
#define MV_API __declspec(dllexport)
#else
#define MV_API __attribute__((visibility("default")))
#endif
#else
#define MV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
  MV_OK = 0,
  MV_ERR_EXCHANGE = -1,      /* a driver exchange failed */
  MV_ERR_ARGUMENT = -2,      /* argument out of range, or a station of the wrong kind */
  MV_ERR_NOT_INITIALIZED = -3, /* BdOpen before a successful InitDll */
  MV_ERR_OPEN = -4,          /* the device could not be opened */
  MV_ERR_NOT_OPEN = -5,      /* the board is not open */
  MV_ERR_CLOSE = -6,         /* the device could not be closed */
  MV_ERR_READY_TIMEOUT = -7, /* the station did not report command ready */
  MV_ERR_ECHO_TIMEOUT = -8,  /* the station did not echo the command */
  MV_ERR_ECHO_DATA_TIMEOUT = -9, /* the station did not echo the command and its data */
  MV_ERR_SERVO_ON_TIMEOUT = -10,
  MV_ERR_SERVO_OFF_TIMEOUT = -11,
  MV_ERR_RDYWAIT_TIMEOUT = -12,
  MV_ERR_RSPWAIT_TIMEOUT = -13,
  /* -14 and -15: the waits of mvctrl00_wait.h. */
  MV_ERR_REFUSED = -16 /* the station refused the command (status bit 1, warning); AlmGet reads its code */
};

/* Life cycle --------------------------------------------------------------- */

/* Selects the board family: 1 or 2. -2 for anything else (the stored type stays). */
MV_API int32_t MV_CALL InitDll(int32_t boardType);

/* Opens the board, sets up its registers and brings every configured station
 * up (connect, alarm clear, synchronisation).
 * boardNo 0 or 1; commCycle 5, 10 or 20 (0.5, 1, 2 ms); interruptConst 0..15;
 * stationCodes: 15 codes for stations 1..15 (0 = none). After a return of 0
 * the element of every station that failed to come up holds its error code.
 * Returns 0, -1, -2 (also for a null stationCodes), -3 or -4. */
MV_API int32_t MV_CALL BdOpen(int32_t boardNo, int32_t commCycle, int32_t interruptConst,
                              int32_t* stationCodes);

/* Disconnects the servo axes and closes the device. boardNo 0 or 1.
 * Returns 0, -1 (the final register write failed: an open device stays open,
 * and a later call tries again; no device was open: -1 every time), -2 or -6. */
MV_API int32_t MV_CALL BdClose(int32_t boardNo);

/* Status, monitoring and identification ------------------------------------ */

/* Reads the monitor value of a servo axis selected by code, which must be one
 * of the station's two monitor codes (McodePut). Asks the station for its
 * monitors first when its last answer carried none. */
MV_API int32_t MV_CALL MonGet(int32_t station, int32_t code, int32_t* value);
/* Reads the I/O monitor word of a servo axis, zero-extended. */
MV_API int32_t MV_CALL IodtGet(int32_t station, int32_t* value);
/* Reads the 16-bit status word. word is written whenever the read itself
 * succeeded; the entry's driver status is returned. */
MV_API int32_t MV_CALL StdtStGet(int32_t station, int16_t* word);
/* value := 1 if status bit 0..15 is set, else 0; written also on failure. */
MV_API int32_t MV_CALL StdtGet(int32_t station, int32_t bit, int32_t* value);
/* Reads 16 identification bytes selected by idCode into text[0..15]; text[16] = 0. */
MV_API int32_t MV_CALL IdGet(int32_t station, int32_t idCode, uint8_t* text);
/* Polls until the station reports command ready: 0, -1, -2 or -12. */
MV_API int32_t MV_CALL RdyWait(int32_t station);
/* Polls until the station answers the command code: 0, -1, -2 or -13. */
MV_API int32_t MV_CALL RspWait(int32_t station, int32_t code);
/* The library's version number, (third << 16) | fourth field of "6, 2, 0, 210"; 0 on failure. */
MV_API int32_t MV_CALL VerGet(void);

/* Servo state and alarms: station 1..15, or -1 for every servo axis --------- */

MV_API int32_t MV_CALL SvOn(int32_t station);      /* servo on; -10 on timeout */
MV_API int32_t MV_CALL SvOff(int32_t station);     /* servo off; -11 on timeout */
MV_API int32_t MV_CALL AlmClr(int32_t station);    /* alarm clear; -8 on timeout */
/* Stores the alarm code of one servo axis as a single byte at *alarmCode. */
MV_API int32_t MV_CALL AlmGet(int32_t station, uint8_t* alarmCode);
MV_API int32_t MV_CALL EncdrOn(int32_t station);   /* encoder (sensor) on */
MV_API int32_t MV_CALL EncdrOff(int32_t station);  /* encoder (sensor) off */
MV_API int32_t MV_CALL MlockOn(int32_t station);   /* machine lock on, unconfirmed */
MV_API int32_t MV_CALL MlockOff(int32_t station);  /* machine lock off, unconfirmed */
MV_API int32_t MV_CALL AxEmg(int32_t station);     /* brake on, unconfirmed */
MV_API int32_t MV_CALL AxEmgOff(int32_t station);  /* brake off, unconfirmed */
MV_API int32_t MV_CALL Config(int32_t station);    /* device set-up; -8 on timeout */
/* Absolute-encoder initialisation: three confirmed steps per axis; -9 on timeout. */
MV_API int32_t MV_CALL AbsIni(int32_t station);

/* Motion: one servo axis 1..15; the Op forms take accDecMode 0..2 and
 * speedControlMode 0..1 for this call only; latchSignal 0..3. They return once
 * the frame is written; follow the motion with MonGet/StdtGet. ------------- */

MV_API int32_t MV_CALL AxFeed(int32_t station, int32_t speed);
MV_API int32_t MV_CALL AxFeedOp(int32_t station, int32_t speed, int32_t accDecMode,
                                int32_t speedControlMode);
MV_API int32_t MV_CALL AxNc(int32_t station, int32_t targetPosition, int32_t speed);
MV_API int32_t MV_CALL AxNcOp(int32_t station, int32_t targetPosition, int32_t speed,
                              int32_t accDecMode, int32_t speedControlMode);
MV_API int32_t MV_CALL AxNcEx(int32_t station, int32_t targetPosition, int32_t speed,
                              int32_t latchSignal);
MV_API int32_t MV_CALL AxNcExOp(int32_t station, int32_t targetPosition, int32_t speed,
                                int32_t accDecMode, int32_t speedControlMode,
                                int32_t latchSignal);
MV_API int32_t MV_CALL AxHome(int32_t station, int32_t speed, int32_t latchSignal);
MV_API int32_t MV_CALL AxHomeOp(int32_t station, int32_t speed, int32_t accDecMode,
                                int32_t speedControlMode, int32_t latchSignal);
/* Hold (decelerate to a stop); station 1..15 or -1. */
MV_API int32_t MV_CALL AxDown(int32_t station);
MV_API int32_t MV_CALL AxDownOp(int32_t station, int32_t accDecMode, int32_t speedControlMode);
/* Coordinate setting; station 1..15 or -1; coordSelect 0..15; -9 on timeout. */
MV_API int32_t MV_CALL PosiPut(int32_t station, int32_t coordSelect, int32_t coordValue);
/* Sets the two monitor codes (0..15) that later frames of the station carry. Sends nothing. */
MV_API int32_t MV_CALL McodePut(int32_t station, int32_t monitorCode1, int32_t monitorCode2);
/* Sets option 0 (accDecMode) or 1 (speedControlMode) to 0..2. Sends nothing. */
MV_API int32_t MV_CALL OcodePut(int32_t station, int32_t optionIndex, int32_t value);

/* Servo parameters: number 0..2073; the high word carries frame bytes 12..15,
 * the low word bytes 8..11. Reads write the out-values only on success. A
 * write that the station echoes with a warning (an unknown number, a value out
 * of range: it keeps the old value) returns -16. ------------------------- */

MV_API int32_t MV_CALL PrmGet(int32_t station, int32_t number, int32_t* valueHigh,
                              int32_t* valueLow);
MV_API int32_t MV_CALL PrmPut(int32_t station, int32_t number, int32_t valueHigh,
                              int32_t valueLow);
MV_API int32_t MV_CALL PprmGet(int32_t station, int32_t number, int32_t* valueHigh,
                               int32_t* valueLow);
MV_API int32_t MV_CALL PprmPut(int32_t station, int32_t number, int32_t valueHigh,
                               int32_t valueLow);

/* Digital I/O: I/O station 0..15 (0 = the board). Positions count units from
 * 1; bitReverse and invert are 0 or 1. The plain inputs store only on success;
 * the _0 inputs read big-endian and store in every case. The _0 outputs place
 * the unit mirrored from the end of the 16 output bytes. -------------------- */

MV_API int32_t MV_CALL D8in(int32_t station, int32_t position, int32_t bitReverse,
                            int32_t invert, uint8_t* value);
MV_API int32_t MV_CALL D16in(int32_t station, int32_t position, int32_t bitReverse,
                             int32_t invert, int16_t* value);
MV_API int32_t MV_CALL D32in(int32_t station, int32_t position, int32_t bitReverse,
                             int32_t invert, int32_t* value);
/* bits[i] := bit 15 - i of input word `position`. */
MV_API int32_t MV_CALL Din(int32_t station, int32_t position, uint8_t* bits);
MV_API int32_t MV_CALL D8in_0(int32_t station, int32_t position, int32_t bitReverse,
                              int32_t invert, uint8_t* value);
MV_API int32_t MV_CALL D16in_0(int32_t station, int32_t position, int32_t bitReverse,
                               int32_t invert, int16_t* value);
MV_API int32_t MV_CALL D32in_0(int32_t station, int32_t position, int32_t bitReverse,
                               int32_t invert, int32_t* value);
MV_API int32_t MV_CALL Din_0(int32_t station, int32_t position, uint8_t* bits);
MV_API int32_t MV_CALL D8out(int32_t station, int32_t position, int32_t value,
                             int32_t bitReverse, int32_t invert);
MV_API int32_t MV_CALL D16out(int32_t station, int32_t position, int32_t value,
                              int32_t bitReverse, int32_t invert);
MV_API int32_t MV_CALL D32out(int32_t station, int32_t position, int32_t value,
                              int32_t bitReverse, int32_t invert);
/* Writes output word `position` from 16 elements of 0 or 1 (element 0 = bit 15). */
MV_API int32_t MV_CALL Dout(int32_t station, int32_t position, const int8_t* bits);
MV_API int32_t MV_CALL D8out_0(int32_t station, int32_t position, int32_t value,
                               int32_t bitReverse, int32_t invert);
MV_API int32_t MV_CALL D16out_0(int32_t station, int32_t position, int32_t value,
                                int32_t bitReverse, int32_t invert);
MV_API int32_t MV_CALL D32out_0(int32_t station, int32_t position, int32_t value,
                                int32_t bitReverse, int32_t invert);
MV_API int32_t MV_CALL Dout_0(int32_t station, int32_t position, const int8_t* bits);

/* Interpolation feed: the points are stored on the driver side. axisMask: bit
 * s - 1 for station s. driverArg is passed through unchanged. -------------- */

MV_API int32_t MV_CALL IpNumMax(int32_t maxPoints);
MV_API int32_t MV_CALL IpdtClr(int32_t driverArg, int32_t axisMask);
/* Queues one point: for each servo axis s with axisBits[s-1] != 0, positions[s-1]. */
MV_API int32_t MV_CALL IpdtSet(const int32_t* axisBits, const int32_t* positions);
/* *count := the number of stored points, as the driver reports it. */
MV_API int32_t MV_CALL IpNumGet(int32_t* count);
MV_API int32_t MV_CALL IpStrt(int32_t driverArg, int32_t axisMask);
MV_API int32_t MV_CALL IpStrtRp(int32_t driverArg, int32_t axisMask);
MV_API int32_t MV_CALL IpStop(int32_t driverArg, int32_t axisMask);

/* Synchronized positioning: deposit one positioning per axis, then release the
 * deposits of the masked axes together. ------------------------------------ */

MV_API int32_t MV_CALL AxdtSt(int32_t station, int32_t targetPosition, int32_t speed);
MV_API int32_t MV_CALL AxdtStOp(int32_t station, int32_t targetPosition, int32_t speed,
                                int32_t accDecMode, int32_t speedControlMode);
MV_API int32_t MV_CALL LkStart(int32_t driverArg, int32_t axisMask);
MV_API int32_t MV_CALL AxdtClr(int32_t driverArg, int32_t axisMask);

#ifdef __cplusplus
}
#endif

#endif
