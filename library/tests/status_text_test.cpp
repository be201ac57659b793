// MvStatusText: words for every status a caller can get back, from the
// library itself or passed on from the driver, and nothing invented for others.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>

#include "board/driver_status.h"
#include "mvctrl00.h"
#include "mvctrl00_status.h"
#include "mvctrl00_wait.h"

namespace {

constexpr const char* kUnknown = "unknown status";

TEST(StatusText, EveryLibraryCodeAndDriverStatusHasItsOwnText) {
  const std::int32_t known[] = {
      MV_OK, MV_ERR_EXCHANGE, MV_ERR_ARGUMENT, MV_ERR_NOT_INITIALIZED, MV_ERR_OPEN,
      MV_ERR_NOT_OPEN, MV_ERR_CLOSE, MV_ERR_READY_TIMEOUT, MV_ERR_ECHO_TIMEOUT,
      MV_ERR_ECHO_DATA_TIMEOUT, MV_ERR_SERVO_ON_TIMEOUT, MV_ERR_SERVO_OFF_TIMEOUT,
      MV_ERR_RDYWAIT_TIMEOUT, MV_ERR_RSPWAIT_TIMEOUT,
      // MvWaitMotionDone's own.
      MV_WAIT_TIMEOUT, MV_WAIT_ALARM, MV_WAIT_REFUSED,
      // What the simulated driver puts into an entry.
      kvbus::kStatusDone, kvbus::kStatusBadEntry, kvbus::kStatusBadStation,
      kvbus::kStatusWrongKind, kvbus::kStatusNoAnswer, kvbus::kStatusBadMaximum,
      kvbus::kStatusStoreFull, kvbus::kStatusNothingStored, kvbus::kStatusNothingDeposited,
      // The waits' "not answered yet" and "refused" around the -32769 line.
      -32769, -32770};
  std::set<std::string> texts;
  std::set<std::int32_t> codes;
  for (std::int32_t code : known) {
    const char* text = MvStatusText(code);
    ASSERT_NE(text, nullptr) << code;
    EXPECT_STRNE(text, kUnknown) << code;
    EXPECT_GT(std::strlen(text), 5u) << code;
    if (codes.insert(code).second) {
      EXPECT_TRUE(texts.insert(text).second) << code << ": " << text;
    }
  }
  // The library's codes are exactly 0 and -1 to -13, MvWaitMotionDone's -14 to -16.
  for (std::int32_t code = 0; code >= -16; --code) EXPECT_STRNE(MvStatusText(code), kUnknown) << code;
}

TEST(StatusText, AnyOtherValueIsUnknown) {
  const std::int32_t others[] = {1, 210, -17, -100, -32768, -32771, -32799, -32808, INT32_MIN,
                                 INT32_MAX};
  for (std::int32_t code : others) EXPECT_STREQ(MvStatusText(code), kUnknown) << code;
}

}  // namespace
