/*
 * Checks money held as whole cents: conversion from decimal amounts, prices of weighed goods, the
 * number written to JSON and the text shown in French and Arabic form. Conversion and formatting
 * both refuse amounts beyond kMaxCents with InvalidDataException. Expected texts are joined from
 * named invisible characters, so that spacing and direction marks can be read in the source.
 * Formatters are kept and shared between calls, so the test that counts them starts from the count
 * it finds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/errors.h"
#include "core/json_text.h"
#include "core/money.h"

namespace corvanta {
namespace {

// The double nearest to 1.005 lies slightly below it, so it comes to just under 100.5 cents and
// gives 100. 0.125 is exact, a true half at 12.5 cents, and goes to 13; its negative goes to -13.
TEST(Money, CentsFromDecimalsRoundHalfAwayFromZero) {
  const struct {
    double amount;
    int64_t cents;
  } cases[] = {{1.005, 100}, {0.125, 13}, {-0.125, -13}, {12.34, 1234}, {0.0, 0}, {-2.5, -250}};
  for (const auto& c : cases) EXPECT_EQ(toCents(c.amount), c.cents) << c.amount;
}

// The first factor is a price in cents, the second a quantity: 1250 x 0.25 is 312.5 and gives 313,
// and 1999 x 0.35 is 699.65 and gives 700.
TEST(Money, WeighedLinesRoundToTheNearestCent) {
  EXPECT_EQ(weighedCents(1250, 0.25), 313);
  EXPECT_EQ(weighedCents(1999, 0.35), 700);
  EXPECT_EQ(weighedCents(1999, 0.5), 1000);
}

TEST(Money, WireAmountsAreRealNumbers) {
  EXPECT_EQ(Json(wireAmount(500)).dump(), "5.0");
  EXPECT_EQ(Json(wireAmount(1234)).dump(), "12.34");
  EXPECT_EQ(Json(wireAmount(-5)).dump(), "-0.05");
}

TEST(Money, RefusesAmountsBeyondTheTillsRangeAndNonFiniteOnes) {
  EXPECT_EQ(toCents(1e10), kMaxCents);
  EXPECT_EQ(Money::toCents(12), 1200);
  EXPECT_EQ(Money::toCents(0.1), 10);
  EXPECT_EQ(Money::toCents(19.999), 2000);
  for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(), 1e10 + 0.01, -2e10}) {
    EXPECT_THROW(toCents(bad), InvalidDataException) << bad;
  }
  // Multiplying the largest int64_t by 100 would overflow, so it has to be refused and not wrap
  // round. The unsigned value is a single unit over the limit.
  EXPECT_THROW(toCents(std::numeric_limits<int64_t>::max()), InvalidDataException);
  EXPECT_THROW(toCents(uint64_t{10'000'000'001}), InvalidDataException);
}

// Narrow no-break space, no-break space, right-to-left and left-to-right marks.
const QString kNnbsp = QStringLiteral("\u202F");
const QString kNbsp = QStringLiteral("\u00A0");
const QString kRlm = QStringLiteral("\u200F");
const QString kLrm = QStringLiteral("\u200E");

TEST(MoneyFormat, FrenchAndArabicForms) {
  // Without further arguments the format is French with two decimals. The symbol follows a
  // no-break space and has a plain blank behind it in both forms.
  EXPECT_EQ(Money::format(1234567, "MAD"), "12" + kNnbsp + "345,67" + kNbsp + "MAD ");
  EXPECT_EQ(Money::format(1234567, "MAD", 2, "ar_MA"), kRlm + "12,345.67" + kNbsp + "MAD ");
  EXPECT_EQ(Money::format(0, "MAD"), "0,00" + kNbsp + "MAD ");
  EXPECT_EQ(Money::format(-250, "MAD"), "-2,50" + kNbsp + "MAD ");
  // In the Arabic form a left-to-right mark stands between the leading right-to-left mark and the
  // minus sign.
  EXPECT_EQ(Money::format(-1234567, "MAD", 2, "ar_MA"),
            kRlm + kLrm + "-12,345.67" + kNbsp + "MAD ");
  EXPECT_EQ(Money::format(150, "EUR"), "1,50" + kNbsp + "EUR ");
  EXPECT_EQ(Money::format(150, "EUR", 2, "ar_MA"), kRlm + "1.50" + kNbsp + "EUR ");
  EXPECT_EQ(Money::format(kMaxCents, "MAD"),
            "10" + kNnbsp + "000" + kNnbsp + "000" + kNnbsp + "000,00" + kNbsp + "MAD ");
}

TEST(MoneyFormat, DigitsTable) {
  const QString g = kNnbsp;
  const struct {
    int64_t cents;
    const char* byDigits[4];  // digits 0, 1, 2, 3, French form without the symbol
  } cases[] = {
      {0, {"0", "0,0", "0,00", "0,000"}},
      {1, {"0", "0,0", "0,01", "0,010"}},
      {5, {"0", "0,1", "0,05", "0,050"}},
      {99, {"1", "1,0", "0,99", "0,990"}},
      {100, {"1", "1,0", "1,00", "1,000"}},
      {1'000'000, {"10#000", "10#000,0", "10#000,00", "10#000,000"}},
      {1'000'000'000, {"10#000#000", "10#000#000,0", "10#000#000,00", "10#000#000,000"}},
  };
  for (const auto& c : cases) {
    for (int digits = 0; digits <= 3; ++digits) {
      // '#' holds the place of the group separator, because the table is read as Latin-1, which
      // has no narrow no-break space.
      QString want = QString::fromLatin1(c.byDigits[digits]).replace('#', g);
      EXPECT_EQ(Money::format(c.cents, "MAD", digits), want + kNbsp + "MAD ")
          << c.cents << " cents, " << digits << " digits";
      QString arabic = QString::fromLatin1(c.byDigits[digits]);
      // The decimal comma has to become a point first; in the other order the commas put in for
      // '#' would turn into points as well.
      arabic.replace(',', '.').replace('#', ',');
      EXPECT_EQ(Money::format(c.cents, "MAD", digits, "ar_MA"), kRlm + arabic + kNbsp + "MAD ");
    }
  }
}

// 250 cents give 3 and not 2, which tells this rounding from one that sends halves to the even
// digit. An amount that rounds to zero loses its minus sign: -4 cents show as 0 or 0,0, while -5
// with one digit is a half and shows as -0,1.
TEST(MoneyFormat, FewerDigitsRoundHalvesAwayFromZero) {
  const struct {
    int64_t cents;
    int digits;
    const char* text;
  } cases[] = {{50, 0, "1"}, {-50, 0, "-1"}, {150, 0, "2"},   {250, 0, "3"},  {-250, 0, "-3"},
               {49, 0, "0"}, {-4, 0, "0"},   {-5, 1, "-0,1"}, {-4, 1, "0,0"}, {-1, 2, "-0,01"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Money::format(c.cents, "MAD", c.digits), QString::fromLatin1(c.text) + kNbsp + "MAD ")
        << c.cents << " / " << c.digits;
  }
}

// Both ends of the range are inclusive, so the refused amounts start one cent past them. The
// smallest int64_t has its own check because its negation overflows, so a range check cannot rest
// on taking the absolute value.
TEST(MoneyFormat, RefusesWhatItCannotShow) {
  EXPECT_THROW(Money::format(kMaxCents + 1, "MAD"), InvalidDataException);
  EXPECT_THROW(Money::format(-kMaxCents - 1, "MAD"), InvalidDataException);
  EXPECT_THROW(Money::format(std::numeric_limits<int64_t>::min(), "MAD"), InvalidDataException);
  EXPECT_THROW(Money::format(100, "MAD", -1), InvalidDataException);
  EXPECT_THROW(Money::format(100, "MAD", Money::kMaxDecimalDigits + 1), InvalidDataException);
  EXPECT_EQ(Money::format(-kMaxCents, "MAD", Money::kMaxDecimalDigits, "ar_MA"),
            kRlm + kLrm + "-10,000,000,000.000000" + kNbsp + "MAD ");
}

// No other test in this file uses XOF or XAF, so their formatters are not there yet when the count
// is taken. The four new ones are XOF in French, XOF in Arabic, XOF with three digits and XAF.
TEST(MoneyFormat, OneFormatterPerLocaleCurrencyAndDigits) {
  const int before = Money::formatterCount();
  const MoneyFormatter* first = &Money::_formatter("XOF", "fr_MA", 2);
  Money::format(100, "XOF");
  // The plain format() call added nothing beyond the formatter requested just before, so its
  // defaults are fr_MA and two digits.
  EXPECT_EQ(Money::formatterCount(), before + 1);
  EXPECT_EQ(&Money::_formatter("XOF", "fr_MA", 2), first);
  Money::format(100, "XOF", 2, "ar_MA");
  Money::format(100, "XOF", 3);
  Money::format(100, "XAF");
  EXPECT_EQ(Money::formatterCount(), before + 4);
}

}  // namespace
}  // namespace corvanta
