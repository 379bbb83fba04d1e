/*
 * Turns a base-currency total in cents, and the amounts typed at the till, into a checked split
 * between cash and card, in the base currency or a chosen foreign one. Callers set the method, the
 * currency and the raw text in any order; nothing is cached, so each answer is worked out afresh
 * from them and the configured rates. Amounts are compared as whole minor units of the selected
 * currency, then turned back into base cents for the result. outcome() answers only when
 * canConfirm() holds.
 */
#include "app/till/payment_calculator.h"

#include <algorithm>
#include <cmath>

#include "app/till/item_adder.h"
#include "core/money.h"

namespace corvanta {

namespace {

// decimalsOf() keeps within this limit every index into the table below, so raising it needs
// another power of ten there.
constexpr int kMaxDigits = 3;
constexpr int64_t kPowersOfTen[] = {1, 10, 100, 1000};

QString _locale(const QString& language) {
  return language == QLatin1String("ar") ? QStringLiteral("ar_MA") : QStringLiteral("fr_MA");
}

// Halves away from zero; nothing beyond what the till handles.
std::optional<int64_t> _round(double value) {
  const double r = std::round(value);
  // Tested before the cast, because casting NaN, an infinity or a value too large for int64_t is
  // undefined.
  if (!std::isfinite(r) || std::fabs(r) > static_cast<double>(kMaxCents)) return std::nullopt;
  return static_cast<int64_t>(r);
}

}  // namespace

QString paymentMethodName(PaymentMethod method) {
  switch (method) {
    case PaymentMethod::cash:
      return QStringLiteral("cash");
    case PaymentMethod::card:
      return QStringLiteral("card");
    case PaymentMethod::mixed:
      return QStringLiteral("mixed");
  }
  return QStringLiteral("cash");
}

// _setup is declared before _selected, so it is already filled when its currency is read; the
// parameter has been moved from by then.
PaymentCalculator::PaymentCalculator(PaymentSetup setup)
    : _setup(std::move(setup)), _selected(_setup.currency) {}

bool PaymentCalculator::selectCurrency(const QString& code) {
  const QString wanted = code.isEmpty() ? _setup.currency : code;
  // A refused code leaves the earlier selection in place.
  if (!isOffered(wanted)) return false;
  _selected = wanted;
  return true;
}

// The pointer leads into _setup's own JSON and lives as long as it does. The first map with a
// matching code wins, and entries of another shape are skipped.
const Json* PaymentCalculator::_mapOf(const QString& code) const {
  if (!_setup.currencies.is_array()) return nullptr;
  const std::string key = code.toStdString();
  for (const Json& map : _setup.currencies) {
    if (!map.is_object()) continue;
    const auto it = map.find("code");
    if (it != map.end() && it->is_string() && it->get<std::string>() == key) return &map;
  }
  return nullptr;
}

std::optional<double> PaymentCalculator::rate(const QString& code) const {
  const Json* map = _mapOf(code);
  if (!map) return std::nullopt;
  const auto it = map->find("rate");
  if (it == map->end() || !it->is_number()) return std::nullopt;
  const double value = it->get<double>();
  // Rates serve as divisors and multipliers below, so a zero or negative one counts as not
  // configured.
  if (!std::isfinite(value) || value <= 0) return std::nullopt;
  return value;
}

bool PaymentCalculator::isOffered(const QString& code) const {
  // The base needs no configured rate, since its conversion factor is fixed at 1.
  if (code == _setup.currency) return true;
  return rate(code) && rate(_setup.currency);
}

QStringList PaymentCalculator::pickerEntries() const {
  if (_setup.paymentCurrencies.size() <= 1) return {};
  QStringList entries;
  for (const QString& code : _setup.paymentCurrencies) {
    if (!entries.contains(code) && isOffered(code)) entries << code;
  }
  if (!entries.contains(_setup.currency)) entries.prepend(_setup.currency);
  // Codes without a usable rate may have left the base alone: MAD and EUR with no rate for EUR
  // gives no picker.
  if (entries.size() <= 1) return {};
  return entries;
}

double PaymentCalculator::rateBaseToSelected() const {
  if (!isForeign() || !isOffered(_selected)) return 1;
  // isOffered() has just found both rates, so neither is empty. With the base at 1 and the
  // selected currency at 10, this is 0.1 and exchangeRate() is 10.
  return *rate(_setup.currency) / *rate(_selected);
}

double PaymentCalculator::exchangeRate() const {
  if (!isForeign() || !isOffered(_selected)) return 1;
  return *rate(_selected) / *rate(_setup.currency);
}

double PaymentCalculator::totalInSelected() const {
  return static_cast<double>(_setup.totalCents) / 100.0 * rateBaseToSelected();
}

int PaymentCalculator::decimalsOf(const QString& code) const {
  const Json* map = _mapOf(code);
  if (!map) return 2;
  const auto it = map->find("decimals");
  if (it == map->end() || !it->is_number()) return 2;
  // Fractions are cut before the range test, so 3.7 gives 3 digits while 4 falls back to 2.
  const double value = std::trunc(it->get<double>());
  if (!std::isfinite(value) || value < 0 || value > kMaxDigits) return 2;
  return static_cast<int>(value);
}

std::optional<int64_t> PaymentCalculator::totalMinor() const {
  // 25000 cents with the base at 1 and the selected currency at 10.8 is 23.148 units, so 2315 at
  // two digits.
  return _round(totalInSelected() * static_cast<double>(kPowersOfTen[decimals()]));
}

std::optional<int64_t> PaymentCalculator::minorOf(const QString& text) const {
  const std::optional<double> value = parseAmountText(text);
  if (!value) return 0;
  return _round(*value * static_cast<double>(kPowersOfTen[decimals()]));
}

int64_t PaymentCalculator::changeMinor() const {
  if (_method != PaymentMethod::cash) return 0;
  const std::optional<int64_t> received = minorOf(_received);
  const std::optional<int64_t> total = totalMinor();
  if (!received || !total) return 0;
  // 3000 received against 2315 gives 685; too little received gives 0, not a negative change.
  return std::max<int64_t>(0, *received - *total);
}

int64_t PaymentCalculator::cardPartMinor() const {
  const std::optional<int64_t> total = totalMinor();
  const std::optional<int64_t> part = minorOf(_cashPart);
  if (!total) return 0;
  // The inner max keeps the upper bound from falling below 0, which std::clamp requires. A part
  // beyond the limit counts as 0 here, though canConfirm() refuses it.
  return std::clamp<int64_t>(*total - part.value_or(0), 0, std::max<int64_t>(*total, 0));
}

std::optional<int64_t> PaymentCalculator::_cashCents() const {
  const std::optional<int64_t> part = minorOf(_cashPart);
  if (!part) return std::nullopt;
  const double inBase = static_cast<double>(*part) / static_cast<double>(kPowersOfTen[decimals()]) /
                        rateBaseToSelected();
  const std::optional<int64_t> cents = _round(inBase * 100.0);
  if (!cents) return std::nullopt;
  // Rounding in both currencies can carry the part past the total, hence the clamp.
  return std::clamp<int64_t>(*cents, 0, _setup.totalCents);
}

bool PaymentCalculator::canConfirm() const {
  // Must come before _cashCents(), whose clamp needs a total that is not negative.
  if (_setup.totalCents < 0 || _setup.totalCents > kMaxCents) return false;
  const std::optional<int64_t> total = totalMinor();
  switch (_method) {
    case PaymentMethod::card:
      // The card takes the whole base total, so no typed amount or converted total is needed.
      return true;
    case PaymentMethod::cash: {
      const std::optional<int64_t> received = minorOf(_received);
      return total && received && *received >= *total;
    }
    case PaymentMethod::mixed: {
      const std::optional<int64_t> part = minorOf(_cashPart);
      const std::optional<int64_t> cash = _cashCents();
      // The part is tested in both units because rounding can empty one side. With 10 selected
      // units to a base unit, a part of 0.01 is a tenth of a cent and rounds to 0 cash.
      return total && part && cash && *part > 0 && *part<*total&& * cash> 0 &&
             *cash < _setup.totalCents;
    }
  }
  return false;
}

std::optional<PaymentOutcome> PaymentCalculator::outcome() const {
  if (!canConfirm()) return std::nullopt;
  PaymentOutcome out;
  out.method = _method;
  switch (_method) {
    case PaymentMethod::cash:
      out.cashCents = _setup.totalCents;
      break;
    case PaymentMethod::card:
      out.cardCents = _setup.totalCents;
      break;
    case PaymentMethod::mixed:
      out.cashCents = *_cashCents();
      // The card takes the remainder rather than its own conversion, so both shares add up to the
      // total exactly.
      out.cardCents = _setup.totalCents - out.cashCents;
      break;
  }
  if (isForeign()) {
    const auto unit = static_cast<double>(kPowersOfTen[decimals()]);
    const int64_t received = _method == PaymentMethod::cash ? minorOf(_received).value_or(0) : 0;
    out.paidCurrency = _selected;
    out.exchangeRate = exchangeRate();
    // Cash stores what was handed over, change included: 30.00 against 23.15 stores 30. Card and
    // mixed payments store the whole converted total.
    out.paidAmount = static_cast<double>(received > 0 ? received : totalMinor().value_or(0)) / unit;
  }
  return out;
}

QString PaymentCalculator::quickAmountField() const {
  const int digits = decimals();
  const int64_t minor = std::max<int64_t>(0, totalMinor().value_or(0));
  const int64_t unit = kPowersOfTen[digits];
  QString text = QString::number(minor / unit);
  if (digits > 0) {
    // The padding keeps 2305 at two digits as "23.05" instead of "23.5".
    text += QLatin1Char('.') + QStringLiteral("%1").arg(minor % unit, digits, 10, QLatin1Char('0'));
  }
  return text;
}

QString PaymentCalculator::headerText(const QString& language) const {
  const int64_t cents = std::clamp(_setup.totalCents, -kMaxCents, kMaxCents);
  return Money::format(cents, _setup.currency, decimalsOf(_setup.currency), _locale(language));
}

QString PaymentCalculator::quickAmountChip() const {
  return Money::formatUnits(totalMinor().value_or(0), _selected, decimals());
}

QString PaymentCalculator::changeText(const QString& language) const {
  return Money::formatUnits(changeMinor(), _selected, decimals(), _locale(language));
}

QString PaymentCalculator::cardPartText(const QString& language) const {
  return Money::formatUnits(cardPartMinor(), _selected, decimals(), _locale(language));
}

}  // namespace corvanta
