/*
 * Checks how a payment is worked out from a total, a method, a currency and what the cashier
 * types. Foreign amounts are converted through a rate given in base currency per foreign unit, and
 * a payment that cannot be confirmed gives no outcome. The tests choose the currency first, then
 * the method and the typed text. The recorded cash and card shares are in base cents whichever
 * currency was used.
 */
#include <gtest/gtest.h>

#include "app/till/payment_calculator.h"

namespace corvanta {
namespace {

const QString kNbsp = QStringLiteral("\u00A0");

PaymentCalculator calculator(int64_t total, Json currencies = Json::array(),
                             QStringList paymentCurrencies = {}) {
  PaymentSetup setup;
  setup.totalCents = total;
  setup.currencies = std::move(currencies);
  setup.paymentCurrencies = std::move(paymentCurrencies);
  return PaymentCalculator(setup);
}

// With a rate of 10, a total of 25000 base cents is 25.00 EUR.
Json rates(double eur, int eurDecimals = 2) {
  return Json::array({Json{{"code", "MAD"}, {"rate", 1}},
                      Json{{"code", "EUR"}, {"rate", eur}, {"decimals", eurDecimals}}});
}

PaymentOutcome outcome(PaymentMethod m, int64_t cash, int64_t card,
                       std::optional<QString> currency = {}, std::optional<double> amount = {},
                       std::optional<double> rate = {}) {
  return {m, cash, card, std::move(currency), amount, rate};
}

TEST(PaymentCalculator, CashInTheBaseCurrency) {
  PaymentCalculator p = calculator(12500);
  // 120.00 does not cover 125.00. With 130.00 the change is 5.00, and the outcome records the
  // 12500 due, not the 13000 handed over.
  p.setReceivedText(QStringLiteral("120"));
  EXPECT_FALSE(p.canConfirm());
  EXPECT_FALSE(p.outcome());
  p.setReceivedText(QStringLiteral("130"));
  EXPECT_TRUE(p.canConfirm());
  EXPECT_EQ(p.changeText(QStringLiteral("fr")), QStringLiteral("5,00") + kNbsp + "MAD ");
  EXPECT_EQ(p.outcome(), outcome(PaymentMethod::cash, 12500, 0));
  p.setReceivedText(QStringLiteral("12,5e"));
  EXPECT_EQ(p.minorOf(p.receivedText()), 0);

  // Nothing is due, so confirming needs no typed amount.
  PaymentCalculator zero = calculator(0);
  EXPECT_TRUE(zero.canConfirm());
  EXPECT_EQ(zero.outcome(), outcome(PaymentMethod::cash, 0, 0));
}

TEST(PaymentCalculator, MixedAndCardInAForeignCurrency) {
  PaymentCalculator p = calculator(25000, rates(10), {"MAD", "EUR"});
  ASSERT_TRUE(p.selectCurrency(QStringLiteral("EUR")));
  EXPECT_DOUBLE_EQ(p.totalInSelected(), 25.0);
  p.setMethod(PaymentMethod::mixed);
  // A mixed payment needs both shares above zero: 25 would leave nothing for the card and 30
  // exceeds the total. With 10 EUR the cash share is 10 × 10.00 = 10000 cents and the card takes
  // the other 15000.
  for (const char* part : {"", "0", "25", "30", "1.2.3"}) {
    p.setCashPartText(QString::fromLatin1(part));
    EXPECT_FALSE(p.canConfirm()) << part;
  }
  p.setCashPartText(QStringLiteral("10"));
  EXPECT_EQ(p.outcome(), outcome(PaymentMethod::mixed, 10000, 15000, "EUR", 25.0, 10.0));
  p.setMethod(PaymentMethod::card);
  EXPECT_EQ(p.outcome(), outcome(PaymentMethod::card, 0, 25000, "EUR", 25.0, 10.0));
  // Switching back keeps what was typed under each method.
  p.setMethod(PaymentMethod::mixed);
  EXPECT_EQ(p.cashPartText(), QStringLiteral("10"));
  EXPECT_TRUE(p.selectCurrency(QString()));
  EXPECT_EQ(p.selectedCurrency(), QStringLiteral("MAD"));
}

TEST(PaymentCalculator, TheQuickAmountPaysExactlyInTheCurrencysOwnDigits) {
  struct Case {
    int decimals;
    const char* chip;
    const char* field;
    double paid;
  };
  // 100.00 / 10.9 is 9.1743…, taken to the currency's digits. Converted back, 9.17 is only 99.95,
  // yet it counts as full payment with no change due, and the recorded cash is 10000.
  const Case cases[] = {
      {2, "9,17", "9.17", 9.17}, {3, "9,174", "9.174", 9.174}, {0, "9", "9", 9.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decimals);
    PaymentCalculator p = calculator(10000, rates(10.9, c.decimals), {"MAD", "EUR"});
    ASSERT_TRUE(p.selectCurrency(QStringLiteral("EUR")));
    EXPECT_EQ(p.quickAmountChip(), QString::fromUtf8(c.chip) + kNbsp + "EUR ");
    EXPECT_EQ(p.quickAmountField(), QString::fromLatin1(c.field));
    p.setReceivedText(p.quickAmountField());
    EXPECT_TRUE(p.canConfirm());
    EXPECT_EQ(p.changeMinor(), 0);
    EXPECT_EQ(p.outcome()->paidAmount, c.paid);
    EXPECT_EQ(p.outcome()->cashCents, 10000);
    // The header stays the base amount in the base digits.
    EXPECT_EQ(p.headerText(QStringLiteral("fr")), QStringLiteral("100,00") + kNbsp + "MAD ");
  }
  PaymentCalculator p = calculator(10000, rates(10.9), {"MAD", "EUR"});
  p.selectCurrency(QStringLiteral("EUR"));
  // One cent below the rounded amount due, so it is short.
  p.setReceivedText(QStringLiteral("9.16"));
  EXPECT_FALSE(p.canConfirm());
}

TEST(PaymentCalculator, ATinyRateWithNoDecimals) {
  const Json xof = Json::array({Json{{"code", "MAD"}, {"rate", 1}},
                                Json{{"code", "XOF"}, {"rate", 0.001}, {"decimals", 0}}});
  PaymentCalculator p = calculator(1000, xof, {"XOF", "MAD"});
  ASSERT_TRUE(p.selectCurrency(QStringLiteral("XOF")));
  p.setMethod(PaymentMethod::mixed);
  // 1 XOF is 0.001 MAD, which rounds to no cents at all, and 9999.9 rounds up to the whole 10000
  // XOF due. Either way one share would be empty.
  for (const char* part : {"1", "9999.9"}) {
    p.setCashPartText(QString::fromLatin1(part));
    EXPECT_FALSE(p.canConfirm()) << part;
  }
  p.setCashPartText(QStringLiteral("5000"));
  EXPECT_EQ(p.outcome(), outcome(PaymentMethod::mixed, 500, 500, "XOF", 10000.0, 0.001));
}

TEST(PaymentCalculator, OnlyUsableRatesAreOfferedAndBadDigitsFallBackToTwo) {
  // A rate must be a positive JSON number, so "10" in quotes is refused too. With EUR gone only
  // the base is left and the picker has nothing to offer.
  for (const Json& rate : {Json("x"), Json(nullptr), Json(0), Json(-1), Json("10")}) {
    const Json maps =
        Json::array({Json{{"code", "MAD"}, {"rate", 1}}, Json{{"code", "EUR"}, {"rate", rate}}});
    PaymentCalculator p = calculator(1000, maps, {"MAD", "EUR"});
    EXPECT_FALSE(p.selectCurrency(QStringLiteral("EUR"))) << rate.dump();
    EXPECT_TRUE(p.pickerEntries().isEmpty()) << rate.dump();
  }
  // Without a base rate nothing foreign can be converted.
  const Json noBase = Json::array({Json{{"code", "EUR"}, {"rate", 10}}});
  EXPECT_FALSE(calculator(1000, noBase, {"MAD", "EUR"}).isOffered(QStringLiteral("EUR")));

  const Json usd =
      Json::array({Json{{"code", "MAD"}, {"rate", 1}}, Json{{"code", "EUR"}, {"rate", 10}},
                   Json{{"code", "USD"}, {"rate", 9}, {"decimals", 9}}});
  // The base comes first although it is not listed, and the repeated EUR appears once.
  EXPECT_EQ(calculator(1000, usd, {"EUR", "USD", "EUR"}).pickerEntries(),
            (QStringList{"MAD", "EUR", "USD"}));
  // A single listed currency gives no choice, even with a usable rate.
  EXPECT_TRUE(calculator(1000, usd, {"EUR"}).pickerEntries().isEmpty());
  EXPECT_TRUE(calculator(1000, usd, {}).pickerEntries().isEmpty());
  EXPECT_EQ(calculator(1000, usd).decimalsOf(QStringLiteral("USD")), 2);
}

TEST(PaymentCalculator, JunkTenderKeepsConfirmOff) {
  PaymentCalculator p = calculator(1000);
  // Twenty digits go beyond a 64-bit amount; the text must not be clamped into a huge tender that
  // would confirm and show change.
  p.setReceivedText(QStringLiteral("99999999999999999999"));
  EXPECT_FALSE(p.canConfirm());
  EXPECT_EQ(p.changeMinor(), 0);
  p.setMethod(PaymentMethod::mixed);
  p.setCashPartText(QStringLiteral("99999999999999999999"));
  EXPECT_FALSE(p.canConfirm());
  EXPECT_FALSE(calculator(1'000'000'000'001).canConfirm());
}

}  // namespace
}  // namespace corvanta
