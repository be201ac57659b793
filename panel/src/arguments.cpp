/*
 * Converts typed decimal text to a 32-bit integer or to the text of its negative, working on
 * digits and integers, never floating point. Both conversions start from parseDecimal and give an
 * empty result when it does; they then strip the zeros that carry no value.
 */
#include "arguments.h"

#include <limits>

namespace panel {

namespace {

// QChar::isDigit would also accept digits of other scripts, which the subtraction of u'0' in
// toArgument would turn into wrong values.
bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

QString withoutLeadingZeros(const QString& digits) {
  qsizetype i = 0;
  while (i < digits.size() && digits[i] == u'0') ++i;
  return digits.mid(i);
}

QString withoutTrailingZeros(const QString& digits) {
  qsizetype n = digits.size();
  while (n > 0 && digits[n - 1] == u'0') --n;
  return digits.left(n);
}

}  // namespace

std::optional<Decimal> parseDecimal(QStringView text) {
  const QStringView t = text.trimmed();
  qsizetype i = 0;
  Decimal d;
  if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) {
    d.negative = t[i] == u'-';
    ++i;
  }
  while (i < t.size() && isAsciiDigit(t[i])) d.whole.append(t[i++]);
  if (i < t.size() && t[i] == u'.') {
    ++i;
    while (i < t.size() && isAsciiDigit(t[i])) d.fraction.append(t[i++]);
  }
  // Leftover characters reject the text. "12." and ".5" pass, while "." and "-" have no digit and
  // fail.
  if (i != t.size() || (d.whole.isEmpty() && d.fraction.isEmpty())) return std::nullopt;
  return d;
}

std::optional<int32_t> toArgument(QStringView text, bool negate) {
  const auto d = parseDecimal(text);
  if (!d) return std::nullopt;
  const QString whole = withoutLeadingZeros(d->whole);
  if (whole.size() > 10) return std::nullopt;  // far outside 32 bits; keeps the sum below in 64

  int64_t magnitude = 0;
  for (QChar c : whole) magnitude = magnitude * 10 + (c.unicode() - u'0');

  if (!d->fraction.isEmpty()) {
    const QChar first = d->fraction[0];
    const bool restNonZero = !withoutTrailingZeros(d->fraction.mid(1)).isEmpty();
    // Ties go to the even neighbour: "2.5" gives 2, "3.5" gives 4, and "2.51" gives 3 because a
    // non-zero digit follows the 5.
    if (first > u'5' || (first == u'5' && (restNonZero || magnitude % 2 == 1))) ++magnitude;
  }

  const bool negative = d->negative != negate;
  const int64_t value = negative ? -magnitude : magnitude;
  // The range is tested after rounding and sign: "2147483647.5" rounds to 2147483648 and is
  // refused, but "-2147483647.5" fits as the minimum.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    return std::nullopt;
  return static_cast<int32_t>(value);
}

std::optional<QString> negatedText(QStringView text) {
  const auto d = parseDecimal(text);
  if (!d) return std::nullopt;
  const QString whole = withoutLeadingZeros(d->whole);
  const QString fraction = withoutTrailingZeros(d->fraction);
  // Zero is handled before the sign, so neither "0" nor "-0.00" yields "-0".
  if (whole.isEmpty() && fraction.isEmpty()) return QStringLiteral("0");
  QString out = d->negative ? QString() : QStringLiteral("-");
  out += whole.isEmpty() ? QStringLiteral("0") : whole;
  if (!fraction.isEmpty()) out += u'.' + fraction;
  return out;
}

}  // namespace panel
