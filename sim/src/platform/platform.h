// What differs between the systems the simulator runs on, and nothing else:
// where its folders are by default and who may enter them, files only the
// user may read, writing and durably replacing a file, the calendar of the
// wall clock, random bytes, and how the operator stops it. One source file
// per system (posix/, win32/), chosen by CMake; the sockets' differences are
// in platform/<system>/net.h beside it.
#pragma once
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <string>

namespace kvbus::platform {

// The device folder when neither --device-dir nor $KVBUS_DEVICE_DIR is given:
// $XDG_RUNTIME_DIR, else /tmp/kvbus-<uid>; on Windows %LOCALAPPDATA%\kvbus.
std::filesystem::path DefaultDeviceDir();
// The state folder when --state-dir is not given: $XDG_STATE_HOME/kvbus-sim,
// else ~/.local/state/kvbus-sim; on Windows %LOCALAPPDATA%\kvbus-sim\state.
std::filesystem::path DefaultStateDir();

// Creates dir (mode 0700) if missing; throws std::runtime_error when it is
// not a directory or belongs to another user.
void EnsurePrivateDir(const std::filesystem::path& dir);
// EnsurePrivateDir, and refuses a folder that others may enter (whoever can
// could swap a file in it).
void RequirePrivateDir(const std::filesystem::path& dir);
// Writes text to path, readable by the user alone, whole or not at all (a
// temporary file renamed); throws std::runtime_error.
void WritePrivateFile(const std::filesystem::path& path, const std::string& text);

// A file opened for writing from its start, in binary: a descriptor for
// write() and close(), or -1 with errno set.
int OpenForWrite(const std::filesystem::path& path, bool noFollow);
// The file's data on disk before this returns.
bool SyncFile(int fd);
// Replaces file by temp so that a crash at any moment leaves one of the two
// whole, durable once this returns; false with the reason in `error`.
bool ReplaceFileDurably(const std::filesystem::path& temp, const std::filesystem::path& file,
                 std::string& error);

// UTC calendar time of a time_t.
std::tm UtcTime(std::time_t t);
// n bytes from the system's cryptographic source; throws std::runtime_error.
void RandomBytes(void* out, std::size_t n);

// Calls stop() once the operator asks the program to end (SIGINT or SIGTERM;
// on Windows Ctrl+C, Ctrl+Break or closing the console). stop must be safe
// there: on POSIX from a signal handler, on Windows from another thread.
// Also makes writes to a closed peer or past a file size limit fail instead
// of ending the program.
void OnStop(void (*stop)());

}  // namespace kvbus::platform
