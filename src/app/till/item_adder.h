#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/till/cart_line_model.h"
#include "core/json_text.h"
#include "data/local/tables.h"

namespace corvanta {

class PosDatabase;

// A typed amount: trimmed, "," read as ".", digits with at most one point (no sign, exponent
// or blanks inside). Anything else, or a number that is not finite, gives nothing.
std::optional<double> parseAmountText(const QString& text);
// A unit price typed in the price dialog: cents, halves away from zero. Nothing for text that
// is not an amount, a negative amount or one beyond kMaxCents.
std::optional<int64_t> priceCentsFromText(const QString& text);
// "12.50" for 1250 cents, "" for no price: the price dialog's start text.
QString priceFieldText(std::optional<int64_t> cents);

// A weight typed on the keypad, in the item's unit: a positive amount, else nothing.
std::optional<double> weightFromText(const QString& text);

// Sold by weight: the unit is exactly "kg", "g", "lb" or "oz".
bool isWeighedUnit(const QString& unit);
// The weight a scale reading gives an item sold in `itemUnit`, converted from the reading's
// unit (an empty one is the item's). Nothing for an item not sold by weight, the scale off, a
// failed last poll, a reading of 0 or less, or a unit that is not a weight.
std::optional<double> saleWeight(const QString& itemUnit, bool scaleEnabled, bool lastPollOk,
                                 double reading, const QString& readingUnit);
// The price prompt is on only for the JSON value true of `manual_price` in the settings map.
bool manualPriceOn(const Json& settings);

// What the option picker answers: the ids in the order they were ticked and the comment as
// typed.
struct ChosenOptions {
  QList<int64_t> ids;
  QString comment;
};

// The dialogs and the option query a tap uses, injected so the steps run without widgets.
struct ItemAdderSteps {
  // The weight in `unit`, or nothing when cancelled.
  std::function<QCoro::Task<std::optional<double>>(QString name, QString unit)> askWeight;
  // Cents, or nothing when cancelled or refused.
  std::function<QCoro::Task<std::optional<int64_t>>(QString name, std::optional<int64_t> cents)>
      askUnitPrice;
  // Nothing when cancelled or dismissed.
  std::function<QCoro::Task<std::optional<ChosenOptions>>(QString name,
                                                          std::vector<ItemOption> options)>
      pickOptions;
  // The active options among these ids, by ascending id.
  std::function<QCoro::Task<std::vector<ItemOption>>(std::vector<int64_t> ids)> activeOptions;
  // Whether the till is still shown after the query.
  std::function<bool()> stillShown;
};

// A tap on a product tile turned into one cart line: the weight, the asked price, the options
// and the comment.
class ItemAdder {
 public:
  ItemAdder() = delete;

  // The line for `item`, or nothing when a dialog was cancelled or the till went meanwhile.
  // `weight` is already in the item's unit (saleWeight); without one, a weighed item asks for
  // it, so that nothing is sold at a weight nobody gave.
  static QCoro::Task<std::optional<CartLineModel>> lineFor(Item item, std::optional<double> weight,
                                                           bool manualPrice, ItemAdderSteps steps);
  // Quantity 1, the item's unit, and the comment only when it is not blank.
  static CartLineModel makeLine(const Item& item, QList<int64_t> optionIds,
                                std::optional<int64_t> unitPriceCents,
                                std::optional<QString> comment, std::optional<double> weight,
                                QStringList optionLabels = {});
  // The active `item_options` rows with these ids (one bound parameter each), by id.
  static QCoro::Task<std::vector<ItemOption>> activeOptions(PosDatabase& db,
                                                            std::vector<int64_t> ids);
};

}  // namespace corvanta
