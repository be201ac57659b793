// The platform seam: the only calls through which the library reaches the
// board driver and the clock. One implementation per platform
// (platform/posix, platform/win32); tests link their own.
#pragma once
#include <cstdint>

#include <kvbus/wire.h>

// Opens the device of the board type (1 or 2). 0 on success, -1 on failure.
int ChannelOpen(int boardType);
// Closes the device. 0 on success, -1 on failure (also when none is open).
int ChannelClose();
// One synchronous exchange of the list, both ways. 0 = executed, -1 = failed.
int ChannelExchange(std::uint32_t controlCode, kvbus::wire::DriverRequest* list);
// Lets about ms milliseconds pass for the calling thread: where the driver
// keeps a clock of its own (kvbus-sim's virtual clock) it moves that clock on
// instead, so that a wait spans the time it would on the wall clock.
void ChannelSleep(int ms);

// Why the channel failed, for MvReasonText (mvctrl00_reason.h): a channel
// records a reason, in UTF-8, with each failure it returns, and clears it as
// ChannelOpen begins. A reason never holds the simulator's token.
#if defined(__MINGW32__)
__attribute__((format(gnu_printf, 1, 2)))
#else
__attribute__((format(printf, 1, 2)))
#endif
void ChannelReason(const char* format, ...);
void ChannelReasonClear();

// Device names by board type, 13-byte zero-padded slots, slot 0 empty.
extern const char kDeviceNames[3][13];
