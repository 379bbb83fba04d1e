/*
 * Turns the till's state into what the screen draws: column and tile sizes from pixel widths, and
 * texts, icons and enabled controls from the cart, the staff map and the terminal configuration.
 * The functions keep no state between calls, so a caller asks again whenever an input changes.
 * Configuration values of the wrong type fall back to a default. The test for a real delivery
 * decides both the fulfilment lines and their icon, while the context bar and the destination
 * button look only at the delivery method and the table.
 */
#include "app/till/till_layout.h"

#include "i18n/bidi.h"

#include <algorithm>
#include <cmath>

#include "core/json_read.h"
#include "core/money.h"

namespace corvanta {

namespace {

const QString kDash = QStringLiteral("—");

bool _filled(const std::optional<QString>& text) { return text && !text->isEmpty(); }

// Falls back to the second text even when that one is empty, so the result may be empty and the
// caller has to filter it.
QString _firstFilled(const std::optional<QString>& first, const std::optional<QString>& second) {
  if (_filled(first)) return *first;
  return second.value_or(QString());
}

// The `delivery_methods` entry of the cart's method, skipping entries that are not maps.
const Json* _methodOf(const CartState& cart, const Json& config) {
  if (!cart.deliveryMethodId || !config.is_object()) return nullptr;
  const Json* methods = presentMember(config, "delivery_methods");
  if (!methods || !methods->is_array()) return nullptr;
  for (const Json& method : *methods) {
    if (!method.is_object()) continue;
    const Json* id = presentMember(method, "id");
    // The cart's id is set by now, so an entry whose id gives no integer cannot equal it. The
    // returned pointer leads into `config` and must not outlive it.
    if (id && lenientInteger(*id) == cart.deliveryMethodId) return &method;
  }
  return nullptr;
}

}  // namespace

TillLayout TillLayout::forWidth(int screenWidth) {
  TillLayout layout;
  layout.wide = screenWidth >= kWideFrom;
  const bool roomy = screenWidth >= kRoomyFrom;
  // At 1000 pixels the till is wide but not roomy: rail 180, cart 340. At 1280 both become 260.
  layout.railWidth = layout.wide && roomy ? kWideRail : kNarrowRail;
  layout.cartWidth = roomy ? kCartWidth : kRoomyCartWidth;
  return layout;
}

int TillLayout::gridColumns(int gridWidth) { return gridWidth >= kFourColumnsFrom ? 4 : 3; }

double TillLayout::tileRatio(bool pictures) { return pictures ? 0.82 : 2.0; }

int TillLayout::tileWidth(int gridWidth) {
  const int columns = gridColumns(gridWidth);
  // Four columns have three gaps: 560 pixels give (560 - 18) / 4 = 135, while 559 falls to three
  // columns and gives (559 - 12) / 3 = 182. A grid of width 0 would come out at -4, hence the
  // floor of 1.
  return std::max(1, (gridWidth - kGap * (columns - 1)) / columns);
}

int TillLayout::tileHeight(int gridWidth, bool pictures) {
  // A width of 135 gives 164.6, so 165, with pictures and 67.5, so 68, without: lround takes
  // halves away from zero.
  return std::max(1, int(std::lround(tileWidth(gridWidth) / tileRatio(pictures))));
}

QString baseCurrency(const Json& config) {
  const Json* code = config.is_object() ? presentMember(config, "currency") : nullptr;
  if (code && code->is_string() && !code->get<std::string>().empty()) {
    return fromUtf8(code->get<std::string>());
  }
  return QStringLiteral("MAD");
}

int baseDecimals(const Json& config) {
  const Json* list = config.is_object() ? presentMember(config, "currencies") : nullptr;
  if (!list || !list->is_array()) return 2;
  const std::string base = utf8(baseCurrency(config));
  for (const Json& entry : *list) {
    if (!entry.is_object()) continue;
    const Json* code = presentMember(entry, "code");
    if (!code || !code->is_string() || code->get<std::string>() != base) continue;
    const Json* decimals = presentMember(entry, "decimals");
    const std::optional<int64_t> digits = decimals ? lenientInteger(*decimals) : std::nullopt;
    // The first entry with the base code settles the answer; unusable decimals end in 2 without
    // trying later entries. The range is tested before the value is narrowed to int.
    if (!digits || *digits < 0 || *digits > Money::kMaxDecimalDigits) return 2;
    return int(*digits);
  }
  return 2;
}

QString tillMoney(int64_t cents, const Json& config, const QString& languageCode) {
  const QString locale =
      languageCode == QLatin1String("ar") ? QStringLiteral("ar_MA") : QStringLiteral("fr_MA");
  try {
    return Money::format(cents, baseCurrency(config), baseDecimals(config), locale);
  } catch (const std::exception&) {
    return kDash;
  }
}

bool cartIsRealDelivery(const CartState& cart, const Json& config) {
  // Without a method, an address left in the cart does not count.
  if (!cart.deliveryMethodId) return false;
  if (const Json* method = _methodOf(cart, config)) {
    const Json* flag = presentMember(*method, "is_delivery");
    // Only a JSON true counts, not 1 or "true". A false or absent flag does not rule delivery out:
    // the address is still tested below.
    if (flag && flag->is_boolean() && flag->get<bool>()) return true;
  }
  return _filled(cart.deliveryAddress);
}

QStringList fulfilmentLines(const CartState& cart, const Json& config, const AppStrings& strings) {
  const QString name = _firstFilled(cart.customerName, cart.deliveryCustomerName);
  const QString phone = _firstFilled(cart.customerPhone, cart.deliveryPhone);
  QStringList lines;
  const auto addFilled = [&lines](const QString& text) {
    if (!text.isEmpty()) lines.append(text);
  };
  if (cartIsRealDelivery(cart, config)) {
    lines.append(_filled(cart.deliveryMethodName) ? *cart.deliveryMethodName : strings.delivery());
    addFilled(name);
    addFilled(phone);
    addFilled(cart.deliveryAddress.value_or(QString()));
    return lines;
  }
  // A method that gets this far has neither the flag nor an address, so it is a pickup even when a
  // table is set as well.
  if (!cart.tableId || cart.deliveryMethodId) {
    lines.append(strings.pickupOnSite());
    const QString method = cart.deliveryMethodName.value_or(QString());
    if (!method.isEmpty() && method != strings.takeAway()) lines.append(method);
    addFilled(name);
    addFilled(phone);
    return lines;
  }
  // What remains is a table without a method; with no customer the list stays empty.
  if (!cart.hasCustomer()) return lines;
  addFilled(name);
  addFilled(phone);
  return lines;
}

// Tests the same conditions in the same order as fulfilmentLines. Change the two together, or the
// icon contradicts the text.
TillIcon fulfilmentIcon(const CartState& cart, const Json& config) {
  if (cartIsRealDelivery(cart, config)) return TillIcon::delivery;
  if (!cart.tableId || cart.deliveryMethodId) return TillIcon::shop;
  return TillIcon::person;
}

QList<ContextChip> contextChips(const CartState& cart, const std::optional<Json>& staff,
                                const ContextFacts& facts, const AppStrings& strings) {
  QList<ContextChip> chips;
  // The method wins over the table, and here any method gets the delivery chip, even one that
  // cartIsRealDelivery counts as a pickup.
  if (cart.deliveryMethodId) {
    chips.append({TillIcon::delivery, strings.delivery(),
                  _filled(cart.deliveryMethodName) ? *cart.deliveryMethodName : kDash});
  } else if (!cart.tableId) {
    chips.append({TillIcon::table, strings.table(), strings.takeAway()});
  } else {
    chips.append({TillIcon::table, strings.table(),
                  facts.cartTableName ? *facts.cartTableName : strings.tableChip(*cart.tableId)});
  }

  QString practitioner = kDash;
  if (staff) {
    const Json* name = staff->is_object() ? presentMember(*staff, "name") : nullptr;
    practitioner = name && name->is_string() ? fromUtf8(name->get<std::string>()) : QString();
    // A staff map named "N" with id 7 shows "N #7"; the dash is left only when there is no staff
    // at all.
    if (const std::optional<int64_t> id = staffIdOf(*staff)) {
      practitioner += QStringLiteral(" #") + QString::number(*id);
    }
  }
  chips.append({TillIcon::person, strings.waiter(), practitioner});

  if (cart.deliveryMethodId &&
      (_filled(cart.deliveryCustomerName) || _filled(cart.deliveryPhone))) {
    chips.append(
        {TillIcon::contact,
         _filled(cart.deliveryCustomerName) ? *cart.deliveryCustomerName : strings.customerName(),
         _filled(cart.deliveryPhone) ? *cart.deliveryPhone : kDash});
  }
  // The session number needs a staff map with an id beside it; otherwise the dash stands even when
  // the number is known.
  const bool hasStaffId = staff && staffIdOf(*staff);
  chips.append({TillIcon::badge, strings.session(),
                hasStaffId && facts.sessionNumber ? QString::number(*facts.sessionNumber) : kDash});
  chips.append({TillIcon::calendar, strings.day(),
                // The date reads as written in a right-to-left line, as on the orders screen.
                facts.dayDate ? amountInLine(*facts.dayDate, strings.isRtl()) : strings.noDay()});
  return chips;
}

QString destinationLabel(const CartState& cart, const AppStrings& strings) {
  if (cart.deliveryMethodId) {
    return _filled(cart.deliveryMethodName) ? *cart.deliveryMethodName : strings.delivery();
  }
  return cart.tableId ? strings.table() : strings.takeAway();
}

TillIcon destinationIcon(const CartState& cart) {
  return cart.deliveryMethodId ? TillIcon::delivery : TillIcon::table;
}

bool staffMayTakePayment(const std::optional<Json>& staff) {
  if (!staff || !staff->is_object()) return true;
  const Json* flag = presentMember(*staff, "can_accept_payment");
  // A flag of another type, such as 0 or "false", does not block payment.
  return !(flag && flag->is_boolean() && !flag->get<bool>());
}

TillControls TillControls::of(const CartState& cart, bool busy, const std::optional<Json>& staff) {
  const bool mayTakePayment = staffMayTakePayment(staff);
  const bool lines = !cart.isEmpty();
  TillControls c;
  c.sync = !busy;
  c.drawer = !busy && mayTakePayment;
  c.customer = !busy;
  c.destination = !busy;
  c.hold = lines && !busy;
  // Clearing needs lines but not an idle till: with lines in the cart and work running, it is the
  // one control left on.
  c.clear = lines;
  c.checkout = lines && !busy && mayTakePayment;
  return c;
}

}  // namespace corvanta
