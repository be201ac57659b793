// MvReasonText: the copy into the caller's buffer, cut at a character, and
// what a channel's failure leaves there.
#include "mvctrl00_reason.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "channel.h"

namespace {

// Checks the text that MvReasonText hands out after ChannelReason has recorded a failure. The
// record lives outside the tests, so each one sets or clears it before reading. Read fills its
// buffer with this character first, which makes bytes the call left alone visible.
constexpr char kFill = '#';

// For size 0 nothing ends the text in the buffer, so only its first byte is returned. The size
// must not exceed the 600 bytes of the buffer.
std::string Read(int32_t size, int32_t* returned) {
  char buffer[600];
  std::memset(buffer, kFill, sizeof buffer);
  *returned = MvReasonText(buffer, size);
  return size > 0 ? std::string(buffer) : std::string(buffer, 1);
}

// The text has 34 characters, so size 35 holds it with its terminator, 34 loses the last character
// and 5 leaves "cann".
TEST(ReasonText, CopiesAsMuchAsFitsAndReturnsTheWholeLength) {
  ChannelReason("cannot open %s (error %d)", "\\\\.\\kvbus1dv", 2);
  const std::string whole = "cannot open \\\\.\\kvbus1dv (error 2)";
  const struct {
    int32_t size;
    std::string text;
  } cases[] = {
      {600, whole},
      {static_cast<int32_t>(whole.size()) + 1, whole},
      {static_cast<int32_t>(whole.size()), whole.substr(0, whole.size() - 1)},
      {5, "cann"},
      {1, ""},
  };
  for (const auto& c : cases) {
    int32_t r = 0;
    EXPECT_EQ(Read(c.size, &r), c.text) << c.size;
    EXPECT_EQ(r, static_cast<int32_t>(whole.size())) << c.size;
  }
  int32_t r = 0;
  EXPECT_EQ(Read(0, &r), std::string(1, kFill)) << "size 0 writes nothing";
  EXPECT_EQ(r, static_cast<int32_t>(whole.size()));
  EXPECT_EQ(MvReasonText(nullptr, 0), static_cast<int32_t>(whole.size()));
}

TEST(ReasonText, RefusesANegativeSizeAndANullBufferWithRoom) {
  ChannelReason("x");
  char buffer[4] = {kFill, kFill, kFill, kFill};
  EXPECT_EQ(MvReasonText(buffer, -1), MV_ERR_ARGUMENT);
  EXPECT_EQ(buffer[0], kFill);
  EXPECT_EQ(MvReasonText(nullptr, 4), MV_ERR_ARGUMENT);
}

// The characters end after bytes 1, 2, 4, 7 and 11. Size 7 leaves room for 6 bytes, which would
// split the euro sign, so the text stops after 4.
TEST(ReasonText, CutsAtACharactersBoundary) {
  // "é" is two bytes, "€" three, "𝄞" four.
  ChannelReason("%s", "ab\xc3\xa9" "\xe2\x82\xac" "\xf0\x9d\x84\x9e");
  const struct {
    int32_t size;
    const char* text;
  } cases[] = {
      {3, "ab"},
      {4, "ab"},
      {5, "ab\xc3\xa9"},
      {6, "ab\xc3\xa9"},
      {7, "ab\xc3\xa9"},
      {8, "ab\xc3\xa9\xe2\x82\xac"},
      {11, "ab\xc3\xa9\xe2\x82\xac"},
      {12, "ab\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e"},
  };
  for (const auto& c : cases) {
    int32_t r = 0;
    EXPECT_EQ(Read(c.size, &r), c.text) << c.size;
    EXPECT_EQ(r, 11) << c.size;
  }
}

TEST(ReasonText, AReasonLongerThanTheRecordIsCutAtACharacter) {
  const std::string path(509, 'p');
  ChannelReason("%s\xe2\x82\xac and more", path.c_str());  // the euro sign spans bytes 509 to 511
  int32_t r = 0;
  EXPECT_EQ(Read(600, &r), path);
  // The length is that of the text kept in the record, not of the message as formatted.
  EXPECT_EQ(r, 509);
}

TEST(ReasonText, ClearedItIsEmpty) {
  ChannelReason("an old failure");
  ChannelReasonClear();
  EXPECT_EQ(MvReasonText(nullptr, 0), 0);
  int32_t r = -9;
  EXPECT_EQ(Read(10, &r), "");
  EXPECT_EQ(r, 0);
}

}  // namespace
