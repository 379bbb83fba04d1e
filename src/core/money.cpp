/*
 * Turns decimal amounts into whole cents, does saturating arithmetic on them and writes them as
 * screen text. Arithmetic stops at the ends of the int64 range, while conversion and formatting
 * throw InvalidDataException beyond kMaxCents. Formatting checks the amount and the digit count
 * first, then fetches a formatter from a process-wide cache guarded by a mutex. The amount, scaled
 * where needed to an integer count of its last shown digit, goes to one shared writer that uses
 * integer arithmetic alone.
 */
#include "core/money.h"

#include <QHashFunctions>
#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "core/errors.h"

namespace corvanta {

namespace {

constexpr char16_t kRightToLeftMark = u'\u200F';
constexpr char16_t kLeftToRightMark = u'\u200E';
constexpr char16_t kNoBreakSpace = u'\u00A0';
constexpr char16_t kNarrowNoBreakSpace = u'\u202F';

constexpr int64_t kPowersOfTen[] = {1, 10, 100, 1000, 10'000, 100'000, 1'000'000, 10'000'000};

struct TextHash {
  size_t operator()(const QString& text) const noexcept { return qHash(text); }
};

struct FormatterCache {
  std::mutex mutex;
  // Node-based: a formatter handed out stays where it is when the map grows.
  std::unordered_map<QString, MoneyFormatter, TextHash> formatters;
};

FormatterCache& cache() {
  static FormatterCache instance;
  return instance;
}

// Arabic locales write the Arabic form, every other locale the French one.
MoneyFormatter makeFormatter(const QString& currency, const QString& locale, int digits) {
  MoneyFormatter f;
  f.decimalDigits = digits;
  f.suffix = QChar(kNoBreakSpace) + currency + QLatin1Char(' ');
  if (locale == QLatin1String("ar") || locale.startsWith(QLatin1String("ar_"))) {
    f.positivePrefix = QChar(kRightToLeftMark);
    f.negativePrefix = QString(QChar(kRightToLeftMark)) + QChar(kLeftToRightMark) + QChar(u'-');
    f.decimalSeparator = QLatin1Char('.');
    f.groupSeparator = QLatin1Char(',');
  } else {
    f.negativePrefix = QStringLiteral("-");
    f.decimalSeparator = QLatin1Char(',');
    f.groupSeparator = QChar(kNarrowNoBreakSpace);
  }
  return f;
}

// Decimal digits, zero-padded to a width, with a separator between groups of three if given.
void appendDigits(QString& out, uint64_t value, int minimumWidth, QChar groupSeparator = {}) {
  // Digits come out lowest first and are read back in reverse. A uint64_t has at most 20 digits,
  // so 24 places hold any value as long as minimumWidth stays within 24.
  char16_t digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n < minimumWidth) digits[n++] = u'0';
  for (int i = n - 1; i >= 0; --i) {
    out.append(QChar(digits[i]));
    // i is the number of digits still to write: for 12345 the separator falls at i = 3, after
    // "12", and i > 0 keeps one from trailing the last digit.
    if (!groupSeparator.isNull() && i > 0 && i % 3 == 0) out.append(groupSeparator);
  }
}

void checkDigits(int decimalDigits) {
  if (decimalDigits < 0 || decimalDigits > Money::kMaxDecimalDigits) {
    throw InvalidDataException(
        QStringLiteral("%1 decimal digits cannot be shown").arg(decimalDigits));
  }
}

}  // namespace

void refuseAmount(double amount) {
  throw InvalidDataException(QStringLiteral("amount %1 is not a usable amount of money")
                                 .arg(QString::number(amount, 'g', 17)));
}

int64_t toCents(double amount) {
  // Rounding comes before the limit check, so what is compared is the very value returned. The
  // check must precede the cast, since converting NaN or an out-of-range double to int64_t is
  // undefined.
  const double cents = std::round(amount * 100.0);
  if (!std::isfinite(cents) || std::fabs(cents) > static_cast<double>(kMaxCents)) {
    refuseAmount(amount);
  }
  return static_cast<int64_t>(cents);
}

double wireAmount(int64_t cents) { return static_cast<double>(cents) / 100.0; }

int64_t weighedCents(int64_t unitPriceCents, double weight) {
  const double cents = static_cast<double>(unitPriceCents) * weight;
  // A zero price times an infinite weight gives NaN, which both comparisons below would let
  // through to llround.
  if (std::isnan(cents)) return 0;
  // 2^63 as a double; llround beyond the range is undefined.
  constexpr double limit = 9223372036854775808.0;
  if (cents >= limit) return std::numeric_limits<int64_t>::max();
  if (cents <= -limit) return std::numeric_limits<int64_t>::min();
  return std::llround(cents);
}

int64_t lineAmountCents(std::optional<int64_t> unitPriceCents, int64_t quantity,
                        std::optional<double> weight) {
  const int64_t price = unitPriceCents.value_or(0);
  if (weight) return weighedCents(price, *weight);
  int64_t amount = 0;
  if (__builtin_mul_overflow(price, quantity, &amount)) {
    // An overflowing product has two non-zero factors, so differing signs mean it ran off the
    // negative end.
    return (price < 0) != (quantity < 0) ? std::numeric_limits<int64_t>::min()
                                         : std::numeric_limits<int64_t>::max();
  }
  return amount;
}

int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    // Addition overflows only when both operands share a sign, so the sign of b alone tells which
    // end was passed.
    return b < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return sum;
}

// Entries are added but not erased, so the returned reference stays usable after the lock is
// released. The digit count goes into the key as one character, which needs a value from 0 to 9;
// format and formatUnits run checkDigits first.
const MoneyFormatter& Money::_formatter(const QString& currency, const QString& locale,
                                        int decimalDigits) {
  QString key;
  key.reserve(locale.size() + currency.size() + 4);
  key.append(locale).append(QLatin1Char('|')).append(currency).append(QLatin1Char('|'));
  key.append(QChar(u'0' + decimalDigits));
  FormatterCache& c = cache();
  const std::lock_guard lock(c.mutex);
  auto it = c.formatters.find(key);
  if (it == c.formatters.end()) {
    it = c.formatters.emplace(std::move(key), makeFormatter(currency, locale, decimalDigits)).first;
  }
  return it->second;
}

int Money::formatterCount() {
  FormatterCache& c = cache();
  const std::lock_guard lock(c.mutex);
  return static_cast<int>(c.formatters.size());
}

QString Money::format(int64_t cents, const QString& currency, int decimalDigits,
                      const QString& locale) {
  // This check also keeps the negation further down from overflowing, as it would for the lowest
  // int64_t.
  if (cents > kMaxCents || cents < -kMaxCents) refuseAmount(static_cast<double>(cents) / 100.0);
  checkDigits(decimalDigits);
  // Screens format runs of amounts in one currency: the last formatter spares the key.
  thread_local struct {
    QString currency, locale;
    int digits = -1;
    const MoneyFormatter* formatter = nullptr;
  } last;
  // digits starts at -1, which checkDigits has already refused, so a thread's first call fills the
  // entry before the pointer is read.
  if (last.digits != decimalDigits || last.currency != currency || last.locale != locale) {
    last = {currency, locale, decimalDigits, &_formatter(currency, locale, decimalDigits)};
  }
  const MoneyFormatter& f = *last.formatter;

  // The amount in units of the last digit shown, halves away from zero when digits are cut.
  const uint64_t magnitude = static_cast<uint64_t>(cents < 0 ? -cents : cents);
  uint64_t scaled;
  if (decimalDigits >= 2) {
    // Cannot overflow: at most 10^12 cents times 10^4 for six digits.
    scaled = magnitude * static_cast<uint64_t>(kPowersOfTen[decimalDigits - 2]);
  } else {
    const auto divisor = static_cast<uint64_t>(kPowersOfTen[2 - decimalDigits]);
    // With no digits the divisor is 100: 12350 cents give (12350 + 50) / 100 = 124, and 12349 give
    // 123.
    scaled = (magnitude + divisor / 2) / divisor;
  }
  return _write(f, cents < 0, scaled, decimalDigits);
}

QString Money::shown(int64_t cents, const QString& currency, int decimalDigits,
                     const QString& locale) {
  if (!isUsableCents(cents)) return QStringLiteral("—");
  return format(cents, currency, decimalDigits, locale);
}

QString Money::formatUnits(int64_t units, const QString& currency, int decimalDigits,
                           const QString& locale) {
  if (units > kMaxCents || units < -kMaxCents) refuseAmount(static_cast<double>(units));
  checkDigits(decimalDigits);
  const MoneyFormatter& f = _formatter(currency, locale, decimalDigits);
  return _write(f, units < 0, static_cast<uint64_t>(units < 0 ? -units : units), decimalDigits);
}

QString Money::_write(const MoneyFormatter& f, bool negative, uint64_t scaled, int decimalDigits) {
  const auto unit = static_cast<uint64_t>(kPowersOfTen[decimalDigits]);

  QString out;
  out.reserve(32 + f.suffix.size());
  // An amount that rounds to zero carries no sign.
  out.append(negative && scaled != 0 ? f.negativePrefix : f.positivePrefix);
  appendDigits(out, scaled / unit, 1, f.groupSeparator);
  if (decimalDigits > 0) {
    out.append(f.decimalSeparator);
    // Padding keeps the leading zeros of the fraction: 1205 at two digits splits into 12 and 5,
    // written as "05".
    appendDigits(out, scaled % unit, decimalDigits);
  }
  out.append(f.suffix);
  return out;
}

}  // namespace corvanta
