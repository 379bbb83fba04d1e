#pragma once

#include <QString>
#include <concepts>
#include <cstdint>
#include <optional>
#include <utility>

namespace corvanta {

// The largest amount the till handles, in cents either way (ten billion in currency units).
inline constexpr int64_t kMaxCents = 1'000'000'000'000;

// Cents from a decimal amount, halves away from zero (1.005 is 100.4999... in binary: 100).
// A non-finite amount or one beyond kMaxCents is refused with InvalidDataException.
int64_t toCents(double amount);
template <std::integral T>
requires(!std::same_as<T, bool>) int64_t toCents(T amount);
// The wire form of an amount: cents / 100 as a real number (5.0, never 5).
double wireAmount(int64_t cents);
// A price times a weighed amount, to the nearest cent, halves away from zero; held at the
// int64 range (and 0 for a weight that is not a number) instead of overflowing.
int64_t weighedCents(int64_t unitPriceCents, double weight);
// A sale line's amount: price × quantity, or price × weight for a weighed line (no price: 0).
// Held at the int64 range instead of overflowing.
int64_t lineAmountCents(std::optional<int64_t> unitPriceCents, int64_t quantity,
                        std::optional<double> weight);
// a + b held at the int64 range instead of overflowing.
int64_t saturatingAdd(int64_t a, int64_t b);
// Whether the till can show and write this amount: |cents| <= kMaxCents.
inline bool isUsableCents(int64_t cents) { return cents >= -kMaxCents && cents <= kMaxCents; }

// How one (locale, currency, digits) writes an amount; made once per key by Money.
struct MoneyFormatter {
  QString positivePrefix;  // the right-to-left mark in Arabic
  QString negativePrefix;  // "-", or the right-to-left and left-to-right marks and "-"
  QChar decimalSeparator;
  QChar groupSeparator;
  QString suffix;  // a no-break space and the symbol: the code and a blank
  int decimalDigits = 2;
};

// Amount texts as the screens show them. Written by hand: Qt's locale formatting gives other
// grouping, marks and negatives.
class Money {
 public:
  static constexpr int kMaxDecimalDigits = 6;

  // "12 345,67 MAD " in "fr_MA" (narrow no-break space groups, no-break space before the code),
  // "\u200F12,345.67 MAD " in "ar_MA". Fewer than two digits round halves away from zero.
  // Refuses |cents| > kMaxCents and digits outside 0..kMaxDecimalDigits (InvalidDataException).
  static QString format(int64_t cents, const QString& currency, int decimalDigits = 2,
                        const QString& locale = QStringLiteral("fr_MA"));

  // An amount read back or summed from stored ones, as `format` writes it, or a dash where it
  // lies past what the till handles: each stored amount is within the limit, a sum of them need
  // not be, and a screen that paints it must not fail. Digits as `format` takes them.
  static QString shown(int64_t cents, const QString& currency, int decimalDigits = 2,
                       const QString& locale = QStringLiteral("fr_MA"));

  // An amount in units of its last digit shown (917 with 3 digits is 0.917), for currencies
  // whose minor unit is not the cent. Refuses what `format` refuses.
  static QString formatUnits(int64_t units, const QString& currency, int decimalDigits,
                             const QString& locale = QStringLiteral("fr_MA"));

  static int64_t toCents(double amount) { return corvanta::toCents(amount); }
  template <std::integral T>
  requires(!std::same_as<T, bool>) static int64_t toCents(T amount) {
    return corvanta::toCents(amount);
  }

  // The cached formatter of that key ("fr_MA|MAD|2"), made on first use and kept for the run.
  static const MoneyFormatter& _formatter(const QString& currency, const QString& locale,
                                          int decimalDigits);
  // How many formatters the cache holds.
  static int formatterCount();

 private:
  static QString _write(const MoneyFormatter& f, bool negative, uint64_t scaled, int decimalDigits);
};

// Throws the InvalidDataException of an amount the till does not handle.
[[noreturn]] void refuseAmount(double amount);

template <std::integral T>
requires(!std::same_as<T, bool>) int64_t toCents(T amount) {
  constexpr int64_t limit = kMaxCents / 100;
  if (std::cmp_greater(amount, limit) || std::cmp_less(amount, -limit)) {
    refuseAmount(static_cast<double>(amount));
  }
  return static_cast<int64_t>(amount) * 100;
}

}  // namespace corvanta
