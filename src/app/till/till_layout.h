#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "app/till/cart_state.h"
#include "core/json_text.h"
#include "i18n/app_strings.h"

namespace corvanta {

// The shape of the till's body for its width: three columns from 900 logical pixels, else the
// rail and grid above the cart. Below 1280 the three columns give the cart the room its prices
// and controls need (340) and take it from the rail (180).
struct TillLayout {
  static constexpr int kWideFrom = 900;
  static constexpr int kRoomyFrom = 1280;
  static constexpr int kWideRail = 260;
  static constexpr int kNarrowRail = 180;
  static constexpr int kCartWidth = 260;
  static constexpr int kRoomyCartWidth = 340;
  static constexpr int kFourColumnsFrom = 560;
  static constexpr int kGap = 6;
  // The upper and lower shares of the stacked form.
  static constexpr int kUpperShare = 3;
  static constexpr int kLowerShare = 2;

  bool wide = true;
  int railWidth = kWideRail;
  int cartWidth = kCartWidth;  // wide form only; stacked, the cart takes the full width

  static TillLayout forWidth(int screenWidth);
  // Columns of the item grid for the grid's own width.
  static int gridColumns(int gridWidth);
  // A tile's width over its height.
  static double tileRatio(bool pictures);
  // The size of one tile in a grid of that width, the gaps taken off.
  static int tileWidth(int gridWidth);
  static int tileHeight(int gridWidth, bool pictures);
};

// The base currency and its decimals from the terminal configuration: "currency" (else MAD)
// and the "decimals" of its "currencies" entry (else 2; a value Money cannot show is 2).
QString baseCurrency(const Json& config);
int baseDecimals(const Json& config);
// An amount on the till: the base currency, its decimals, "ar_MA" in Arabic else "fr_MA".
// An amount beyond what the till handles shows "—".
QString tillMoney(int64_t cents, const Json& config, const QString& languageCode);

// Whether the cart goes to a real delivery: its method flagged `is_delivery`, or any method
// with an address.
bool cartIsRealDelivery(const CartState& cart, const Json& config);
// The destination and customer lines under the cart, each already a text.
QStringList fulfilmentLines(const CartState& cart, const Json& config, const AppStrings& strings);

// The small pictures the till shows beside its texts.
enum class TillIcon { table, delivery, person, contact, badge, calendar, shop, takeOut };
TillIcon fulfilmentIcon(const CartState& cart, const Json& config);

// One chip of the context bar: "label : value".
struct ContextChip {
  TillIcon icon = TillIcon::table;
  QString label;
  QString value;
  QString text() const { return label + QStringLiteral(" : ") + value; }
};

// What the context bar shows besides the cart and the staff map: the first rows of the live
// queries, none while unknown.
struct ContextFacts {
  std::optional<QString> cartTableName;
  std::optional<int64_t> sessionNumber;
  std::optional<QString> dayDate;
};

// Destination, practitioner, the delivery customer (only for a delivery with a name or phone),
// session and day, in that order.
QList<ContextChip> contextChips(const CartState& cart, const std::optional<Json>& staff,
                                const ContextFacts& facts, const AppStrings& strings);

// The destination button: the method's name (else `delivery`), `takeAway` or `table`.
QString destinationLabel(const CartState& cart, const AppStrings& strings);
TillIcon destinationIcon(const CartState& cart);

// Which of the till's controls may be used now.
// Only a staff map whose `can_accept_payment` is false may not take payment.
bool staffMayTakePayment(const std::optional<Json>& staff);

struct TillControls {
  bool sync = true;
  bool drawer = true;
  bool customer = true;
  bool destination = true;
  bool hold = false;
  bool clear = false;
  bool checkout = false;

  // A staff map whose `can_accept_payment` is false may neither take payment nor open the
  // drawer; without the key it may.
  static TillControls of(const CartState& cart, bool busy, const std::optional<Json>& staff);
};

}  // namespace corvanta
