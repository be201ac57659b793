// Field text to call argument, and the keypad's sign change.
#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>

namespace panel {

// A decimal number as written: sign, integer digits, fraction digits. Kept as
// digits so that nothing is lost to floating point before rounding.
struct Decimal {
  bool negative = false;
  QString whole;     // at least one digit unless fraction is non-empty
  QString fraction;  // digits after the point, may be empty
};

// "  -12.5 " and the like: optional sign, digits with an optional point,
// surrounding blanks. Anything else (exponents, separators, a lone sign) is not a number.
std::optional<Decimal> parseDecimal(QStringView text);

// The text as a signed 32-bit argument: rounded to the nearest integer, ties to
// even, negated first when asked. Empty when the text is not a number or the
// result does not fit.
std::optional<int32_t> toArgument(QStringView text, bool negate = false);

// The keypad's minus key: the exact decimal text of -value, shortest form
// ("-100000", "250", "0", "-2.5"). Empty when the text is not a number.
std::optional<QString> negatedText(QStringView text);

}  // namespace panel
