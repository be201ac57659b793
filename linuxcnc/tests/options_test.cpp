// The module parameters: what loads, and the message of what does not.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "options.h"

namespace {

// One set of parameters with the exact message expected; what also becomes the test's name.
struct Case {
  const char* what;
  int board, cycle;
  const char* stations;
  int lead;
  const char* refusal;  // nullptr: loads
};

class Options : public ::testing::TestWithParam<Case> {};

// Checks the return value and the message; the values stored on success are left to the
// OptionsOfAMill test below.
TEST_P(Options, LoadOrSayWhichAndWhy) {
  const Case& c = GetParam();
  kv_options o{};
  char why[160] = "";
  // The buffer must hold the longest message whole, because the comparison below is exact and a
  // cut text would fail it.
  const int r = kv_parse_options(c.board, c.cycle, c.stations, c.lead, &o, why, sizeof why);
  if (c.refusal == nullptr) {
    EXPECT_EQ(r, 0) << why;
  } else {
    EXPECT_EQ(r, -1);
    EXPECT_EQ(std::string(why), c.refusal);
  }
}

// Each refused row breaks one rule and keeps the other parameters valid, so the order of the
// checks does not decide the message. The row with 0101 loads because it is read as decimal 101,
// which is within 0xff.
INSTANTIATE_TEST_SUITE_P(
    Cases, Options,
    ::testing::Values(
        Case{"a mill", 1, 1000, "1=servo,2=servo,3=servo,5=io", 50, nullptr},
        Case{"codes", 2, 500, "1=0x41,15=0x61,7=97", 1, nullptr},
        Case{"board 3", 3, 1000, "1=servo", 50, "board=3: the board type is 1 or 2"},
        Case{"cycle 1500", 1, 1500, "1=servo", 50,
             "cycle=1500: the communication cycle is 500, 1000 or 2000 (microseconds)"},
        Case{"lead 0", 1, 1000, "1=servo", 0, "lead=0: the lead is 1 to 1000 points"},
        Case{"no stations", 1, 1000, nullptr, 50, "stations: missing (for example stations=1=servo,5=io)"},
        Case{"empty stations", 1, 1000, "", 50,
             "stations: no station given (for example stations=1=servo,5=io)"},
        Case{"station 16", 1, 1000, "16=servo", 50,
             "stations: '16=servo' is not N=servo, N=io or N=CODE with N 1 to 15"},
        Case{"station 0", 1, 1000, "0=io", 50,
             "stations: '0=io' is not N=servo, N=io or N=CODE with N 1 to 15"},
        Case{"no kind", 1, 1000, "1", 50, "stations: '1' is not N=servo, N=io or N=CODE with N 1 to 15"},
        Case{"bad kind", 1, 1000, "1=servo,2=axis", 50,
             "stations: station 2: 'axis' is not servo, io or a code 1 to 0xff"},
        Case{"code 0x100", 1, 1000, "2=0x100", 50,
             "stations: station 2: '0x100' is not servo, io or a code 1 to 0xff"},
        Case{"octal is no number", 1, 1000, "1=0101", 50, nullptr},
        Case{"twice", 1, 1000, "1=servo,2=io,1=io", 50, "stations: station 1 is given twice"},
        Case{"trailing comma", 1, 1000, "1=servo,", 50, "stations: a comma ends the list"},
        Case{"spaces", 1, 1000, "1 = servo", 50,
             "stations: '1 = servo' is not N=servo, N=io or N=CODE with N 1 to 15"}),
    [](const ::testing::TestParamInfo<Case>& info) {
      // GoogleTest takes letters, digits and underscores in a parameterised name, so other
      // characters become underscores: "board 3" gives board_3. Names must also be unique, so two
      // rows may not differ in punctuation alone.
      std::string name;
      for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

// The stations are given out of order to show that the number before the equals sign, not the
// place in the list, picks the slot.
TEST(OptionsOfAMill, GiveBdOpenItsCodesAndTheCycle) {
  kv_options o{};
  char why[160] = "";
  // Stops here on a refusal, as the checks below would read a partly filled result.
  ASSERT_EQ(kv_parse_options(2, 2000, "5=io,1=servo,3=0x42,10=0101", 8, &o, why, sizeof why), 0) << why;
  EXPECT_EQ(o.board_type, 2);
  EXPECT_EQ(o.comm_cycle, 20);
  EXPECT_EQ(o.cycle_ns, 2000000);
  EXPECT_EQ(o.lead, 8);
  // Slot 9 is station 10, whose 0101 becomes 101; the five slots not listed are zero, as for any
  // station not given.
  const std::array<int32_t, 15> expected{KV_SERVO_CODE, 0, 0x42, 0, KV_IO_CODE, 0, 0, 0, 0, 101};
  for (int s = 0; s < KV_STATIONS; ++s) EXPECT_EQ(o.codes[s], expected[s]) << "station " << s + 1;
  EXPECT_TRUE(kv_is_io_code(KV_IO_CODE));
  EXPECT_FALSE(kv_is_io_code(KV_SERVO_CODE));
  EXPECT_TRUE(kv_is_io_code(101)) << "0x65: bits 5 and 6, as the library reads a code";
  // 0x42 has bit 6 but not bit 5, so one of the two is not enough.
  EXPECT_FALSE(kv_is_io_code(0x42));
}

}  // namespace
