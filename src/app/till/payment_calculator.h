#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "core/json_text.h"

namespace corvanta {

enum class PaymentMethod { cash, card, mixed };

// "cash", "card" or "mixed": what an order stores as its payment method.
QString paymentMethodName(PaymentMethod method);

// What the tender step answers. `cashCents` + `cardCents` is the total, in base-currency
// cents; the three foreign fields are set only when another currency was chosen.
struct PaymentOutcome {
  PaymentMethod method = PaymentMethod::cash;
  int64_t cashCents = 0;
  int64_t cardCents = 0;
  std::optional<QString> paidCurrency;
  std::optional<double> paidAmount;
  std::optional<double> exchangeRate;

  bool operator==(const PaymentOutcome&) const = default;
};

// What the tender step is given.
struct PaymentSetup {
  int64_t totalCents = 0;
  QString currency = QStringLiteral("MAD");
  // The configuration's currency maps ("code", "rate", "decimals").
  Json currencies = Json::array();
  QStringList paymentCurrencies;
};

// The tender step's arithmetic, without widgets. Amounts typed are in the selected currency;
// the quick amount, the change and the cash comparison all use the total rounded to that
// currency's own digits, so the amount a chip shows is the amount that pays.
class PaymentCalculator {
 public:
  explicit PaymentCalculator(PaymentSetup setup);

  const PaymentSetup& setup() const { return _setup; }
  PaymentMethod method() const { return _method; }
  void setMethod(PaymentMethod method) { _method = method; }
  const QString& selectedCurrency() const { return _selected; }
  // An empty code selects the base currency; a code that is not offered is refused (false).
  bool selectCurrency(const QString& code);
  const QString& receivedText() const { return _received; }
  void setReceivedText(QString text) { _received = std::move(text); }
  const QString& cashPartText() const { return _cashPart; }
  void setCashPartText(QString text) { _cashPart = std::move(text); }

  // The configured rate of `code`: only a finite number above 0.
  std::optional<double> rate(const QString& code) const;
  // The base currency, or another whose rate and the base's are both usable.
  bool isOffered(const QString& code) const;
  // The currency picker's codes, base first, without repeats; empty when there is no choice.
  QStringList pickerEntries() const;

  bool isForeign() const { return _selected != _setup.currency; }
  // Selected-currency units per base unit, and base units per selected unit; 1 for the base.
  double rateBaseToSelected() const;
  double exchangeRate() const;
  // The total in the selected currency, unrounded.
  double totalInSelected() const;
  // The digits of a currency (0 to 3; 2 when not configured or out of range).
  int decimalsOf(const QString& code) const;
  int decimals() const { return decimalsOf(_selected); }

  // The total in minor units of the selected currency, halves away from zero; nothing when it
  // is beyond what the till handles.
  std::optional<int64_t> totalMinor() const;
  // A typed amount in minor units: 0 for text that is not an amount, nothing for an amount
  // that is not finite or beyond what the till handles.
  std::optional<int64_t> minorOf(const QString& text) const;
  int64_t changeMinor() const;
  // The card's share of a mixed payment, in minor units of the selected currency: the total less
  // the cash part, within 0 and the total.
  int64_t cardPartMinor() const;
  bool canConfirm() const;
  // The outcome of Confirm; nothing while it is not allowed.
  std::optional<PaymentOutcome> outcome() const;

  // What a tap on the quick amount writes into the field: "250.00".
  QString quickAmountField() const;
  // Texts shown; `language` "ar" writes the "ar_MA" form, else "fr_MA" (the chip always).
  QString headerText(const QString& language) const;
  QString quickAmountChip() const;
  QString changeText(const QString& language) const;
  QString cardPartText(const QString& language) const;

 private:
  const Json* _mapOf(const QString& code) const;
  std::optional<int64_t> _cashCents() const;

  PaymentSetup _setup;
  PaymentMethod _method = PaymentMethod::cash;
  QString _selected;
  QString _received;
  QString _cashPart;
};

}  // namespace corvanta
