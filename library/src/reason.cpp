// MvReasonText and the channel's record of why it failed: one text per
// process, replaced by each failure and read by any thread.
#include "mvctrl00_reason.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "channel.h"
#include "library.h"

namespace {

constexpr int kReasonBytes = 512;

// A spin lock: the copies it guards are a few hundred bytes, and it needs no
// thread support from the runtime (MinGW's win32 thread model has no mutex).
std::atomic_flag reasonLock = ATOMIC_FLAG_INIT;
char reason[kReasonBytes];  // zero-terminated; under reasonLock

struct Locked {
  Locked() {
    while (reasonLock.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~Locked() { reasonLock.clear(std::memory_order_release); }
};

// The length of the longest prefix of text[0, n) that holds whole UTF-8
// characters only: a character cut at n is left out.
std::size_t WholeCharacters(const char* text, std::size_t n) {
  const auto byte = [text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  std::size_t start = n;  // of the last character
  while (start > 0 && (byte(start - 1) & 0xC0) == 0x80) --start;
  if (start == 0) return n;
  const unsigned lead = byte(--start);
  const std::size_t bytes = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return start + bytes > n ? start : n;
}

}  // namespace

void ChannelReason(const char* format, ...) {
  char text[kReasonBytes];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  if (static_cast<std::size_t>(n) >= sizeof text) text[WholeCharacters(text, sizeof text - 1)] = '\0';
  Locked lock;
  std::memcpy(reason, text, std::strlen(text) + 1);
}

void ChannelReasonClear() {
  Locked lock;
  reason[0] = '\0';
}

int32_t MV_CALL MvReasonText(char* text, int32_t size) {
  if (size < 0 || (text == nullptr && size != 0)) return MV_ERR_ARGUMENT;
  Locked lock;
  const std::size_t length = std::strlen(reason);
  if (size > 0) {
    const std::size_t room = static_cast<std::size_t>(size) - 1;
    const std::size_t n = length <= room ? length : WholeCharacters(reason, room);
    std::memcpy(text, reason, n);
    text[n] = '\0';
  }
  return static_cast<int32_t>(length);
}
