/*
 * Checks how typed text turns into a 32-bit argument and how the text of a number gets its sign
 * flipped. Both checks are tables: a row holds the input and the expected result, with
 * std::nullopt for text that must be refused, and one parameterised test body makes a single call
 * per row. Rows share no state, so their order is free and a new case is just a new row.
 */
#include "arguments.h"

#include <gtest/gtest.h>

#include <optional>

namespace panel {
namespace {

struct ArgumentCase {
  const char* text;
  bool negate;
  std::optional<int32_t> expected;
  // GoogleTest finds this through argument-dependent lookup and uses it to show the row; the row
  // with "-500" and negate set reads "-500" negated.
  friend void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << '"' << c.text << (c.negate ? "\" negated" : "\""); }
};

class ArgumentTable : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentTable, TextBecomesArgument) {
  const ArgumentCase& c = GetParam();
  // The whole optional is compared, so a refusal and a zero stay distinct: "-0" must give 0, while
  // "-" must give no value.
  EXPECT_EQ(toArgument(QString::fromUtf8(c.text), c.negate), c.expected) << "text \"" << c.text << '"';
}

// The range counts after rounding and negation. 2147483647.5 ties to the even 2147483648 and is
// refused, while -2147483648.5 ties to -2147483648 and fits. Negated, 2147483648 just fits as
// INT32_MIN, but -2147483648 would become 2147483648 and is refused. The long 0.500…1 must give 1:
// a double would collapse it to 0.5, which ties to 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentTable,
    ::testing::Values(
        ArgumentCase{"100000", false, 100000}, ArgumentCase{"-1", false, -1}, ArgumentCase{"0", false, 0},
        ArgumentCase{"  42 ", false, 42}, ArgumentCase{"+7", false, 7}, ArgumentCase{"-0", false, 0},
        ArgumentCase{"05", false, 5}, ArgumentCase{"0000000000002147483647", false, 2147483647},
        // nearest integer, ties to even
        ArgumentCase{"2.5", false, 2}, ArgumentCase{"3.5", false, 4}, ArgumentCase{"-2.5", false, -2},
        ArgumentCase{"2.50001", false, 3}, ArgumentCase{"2.4999", false, 2}, ArgumentCase{".5", false, 0},
        ArgumentCase{"1.", false, 1}, ArgumentCase{"0.5000000000000000000001", false, 1},
        // the 32-bit range, also after rounding
        ArgumentCase{"2147483647", false, 2147483647}, ArgumentCase{"2147483648", false, std::nullopt},
        ArgumentCase{"-2147483648", false, INT32_MIN}, ArgumentCase{"-2147483649", false, std::nullopt},
        ArgumentCase{"2147483647.5", false, std::nullopt}, ArgumentCase{"-2147483648.5", false, INT32_MIN},
        ArgumentCase{"99999999999999999999", false, std::nullopt},
        // not numbers
        ArgumentCase{"", false, std::nullopt}, ArgumentCase{"   ", false, std::nullopt},
        ArgumentCase{"-", false, std::nullopt}, ArgumentCase{".", false, std::nullopt},
        ArgumentCase{"1e5", false, std::nullopt}, ArgumentCase{"12a", false, std::nullopt},
        ArgumentCase{"1 000", false, std::nullopt}, ArgumentCase{"--1", false, std::nullopt},
        ArgumentCase{"0x10", false, std::nullopt}, ArgumentCase{"INO59", false, std::nullopt},
        ArgumentCase{"１２", false, std::nullopt},
        // negated speeds of the minus jog
        ArgumentCase{"10000", true, -10000}, ArgumentCase{"-500", true, 500}, ArgumentCase{"2.5", true, -2},
        ArgumentCase{"2147483648", true, INT32_MIN}, ArgumentCase{"-2147483648", true, std::nullopt}));

struct NegationCase {
  const char* text;
  std::optional<QString> expected;
  friend void PrintTo(const NegationCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }
};

class NegationTable : public ::testing::TestWithParam<NegationCase> {};

TEST_P(NegationTable, MinusKeyText) {
  const NegationCase& c = GetParam();
  // Strings are compared exactly, so the spelling of the result matters and not just its numeric
  // value.
  EXPECT_EQ(negatedText(QString::fromUtf8(c.text)), c.expected) << "text \"" << c.text << '"';
}

// Results come back in a tidy form: leading zeros and trailing fraction zeros go, a bare point
// gains a 0, and zero never carries a sign.
INSTANTIATE_TEST_SUITE_P(
    Cases, NegationTable,
    ::testing::Values(NegationCase{"100000", QStringLiteral("-100000")}, NegationCase{"-250", QStringLiteral("250")},
                      NegationCase{"0", QStringLiteral("0")}, NegationCase{"-0", QStringLiteral("0")},
                      NegationCase{"05", QStringLiteral("-5")}, NegationCase{"2.50", QStringLiteral("-2.5")},
                      NegationCase{"-.5", QStringLiteral("0.5")}, NegationCase{"3.0", QStringLiteral("-3")},
                      // long numbers keep every digit instead of turning into an exponent form
                      NegationCase{"12345678901234567890", QStringLiteral("-12345678901234567890")},
                      NegationCase{"-", std::nullopt}, NegationCase{"", std::nullopt},
                      NegationCase{"5-", std::nullopt}));

}  // namespace
}  // namespace panel
