/*
 * Turns a tap on a product into a cart line and holds the parsing of typed amounts and scale
 * readings that goes with it. ItemAdder::lineFor asks for the weight, then the price, then the
 * options, each only when needed, and a cancelled step ends it without a line. The dialogs and the
 * option query come in through ItemAdderSteps, so the flow itself touches no widget or database.
 */
#include "app/till/item_adder.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <set>

#include "core/errors.h"
#include "core/money.h"
#include "data/local/order_rules.h"
#include "data/local/pos_database.h"

namespace corvanta {

namespace {

// Few enough bound parameters per statement for any SQLite build.
constexpr size_t kIdsPerQuery = 500;

}  // namespace

std::optional<double> parseAmountText(const QString& text) {
  static const QRegularExpression kAmount(QStringLiteral("^(\\d+(\\.\\d*)?|\\.\\d+)$"));
  QString t = text.trimmed();
  t.replace(QLatin1Char(','), QLatin1Char('.'));
  // Takes "12", "12.", ".5" and "12,50". A thousands separator fails: "1,234.5" has become
  // "1.234.5", with two points.
  if (!kAmount.match(t).hasMatch()) return std::nullopt;
  bool ok = false;
  const double value = t.toDouble(&ok);
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<int64_t> priceCentsFromText(const QString& text) {
  const std::optional<double> value = parseAmountText(text);
  if (!value || *value < 0) return std::nullopt;
  try {
    // An amount that toCents refuses with InvalidDataException counts as a bad entry, so the
    // caller sees one kind of failure.
    return Money::toCents(*value);
  } catch (const InvalidDataException&) {
    return std::nullopt;
  }
}

QString priceFieldText(std::optional<int64_t> cents) {
  if (!cents) return {};
  // The sign is written apart from the digits because -5 / 100 is 0 and would lose it: -5 cents
  // gives "-0.05".
  const int64_t magnitude = *cents < 0 ? -*cents : *cents;
  return QStringLiteral("%1%2.%3")
      .arg(*cents < 0 ? QStringLiteral("-") : QString())
      .arg(magnitude / 100)
      .arg(magnitude % 100, 2, 10, QLatin1Char('0'));
}

std::optional<double> weightFromText(const QString& text) {
  const std::optional<double> value = parseAmountText(text);
  // Unlike a price, a weight of 0 is refused.
  if (!value || *value <= 0) return std::nullopt;
  return value;
}

bool isWeighedUnit(const QString& unit) { return orders::isWeighedUnit(unit); }

std::optional<double> saleWeight(const QString& itemUnit, bool scaleEnabled, bool lastPollOk,
                                 double reading, const QString& readingUnit) {
  const std::optional<double> itemGrams = orders::gramsPerUnit(itemUnit);
  if (!itemGrams || !scaleEnabled || !lastPollOk || !std::isfinite(reading) || reading <= 0) {
    return std::nullopt;
  }
  const QString from = readingUnit.trimmed().isEmpty() ? itemUnit : readingUnit.trimmed();
  const std::optional<double> readingGrams = orders::gramsPerUnit(from);
  if (!readingGrams) return std::nullopt;
  // The same unit returns the reading as it is, without the rounding below.
  if (from == itemUnit) return reading;
  // Micro-units: a converted 0.5 kg is 500 g, not 499.99999999.
  const double converted = std::round(reading * *readingGrams / *itemGrams * 1e6) / 1e6;
  // A tiny reading can round away: 0.0004 g on an item sold by kg is 0.0000004 kg, which rounds to
  // 0 and gives nothing.
  if (converted <= 0) return std::nullopt;
  return converted;
}

bool manualPriceOn(const Json& settings) {
  if (!settings.is_object()) return false;
  const auto it = settings.find("manual_price");
  // The type is tested before get, which would throw on a value that is not a boolean.
  return it != settings.end() && it->is_boolean() && it->get<bool>();
}

CartLineModel ItemAdder::makeLine(const Item& item, QList<int64_t> optionIds,
                                  std::optional<int64_t> unitPriceCents,
                                  std::optional<QString> comment, std::optional<double> weight,
                                  QStringList optionLabels) {
  CartLineModel line;
  line.itemId = item.id;
  line.name = item.name;
  line.unitPriceCents = unitPriceCents;
  line.menuId = item.menuId;
  line.quantity = 1;
  line.weight = weight;
  line.unit = item.unit;
  line.optionIds = std::move(optionIds);
  line.optionLabels = std::move(optionLabels);
  // Stored trimmed; a blank comment stays absent, not an empty string.
  if (comment && !comment->trimmed().isEmpty()) line.comment = comment->trimmed();
  return line;
}

QCoro::Task<std::optional<CartLineModel>> ItemAdder::lineFor(Item item,
                                                             std::optional<double> weight,
                                                             bool manualPrice,
                                                             ItemAdderSteps steps) {
  const std::vector<int64_t> optionIds = orders::decodeOptionIds(item.optionIdsJson);

  if (isWeighedUnit(item.unit) && !weight) {
    auto weighing = steps.askWeight(item.name, item.unit);
    weight = co_await weighing;
    if (!weight) co_return std::nullopt;
  }

  std::optional<int64_t> unitPrice = item.priceCents;
  // An item without a price asks for one even when the manual price is off, so `unitPrice` is
  // always set from here on.
  if (manualPrice || !item.priceCents) {
    auto asking = steps.askUnitPrice(item.name, item.priceCents);
    unitPrice = co_await asking;
    if (!unitPrice) co_return std::nullopt;
  }

  if (!optionIds.empty()) {
    auto loading = steps.activeOptions(optionIds);
    const std::vector<ItemOption> options = co_await loading;
    // The till may have closed during the query, and the option dialog must not open then. An
    // empty `stillShown` means no such check.
    if (steps.stillShown && !steps.stillShown()) co_return std::nullopt;
    // When none of the item's options is active, the picker is skipped and the line is made
    // without options.
    if (!options.empty()) {
      auto picking = steps.pickOptions(item.name, options);
      const std::optional<ChosenOptions> chosen = co_await picking;
      if (!chosen) co_return std::nullopt;
      QList<int64_t> ticked;
      for (int64_t id : chosen->ids) {
        const bool known = std::any_of(options.begin(), options.end(),
                                       [id](const ItemOption& o) { return o.id == id; });
        // Keeps only ids that were offered, each once, so a repeated id can't add its price twice.
        if (known && !ticked.contains(id)) ticked << id;
      }
      int64_t price = unitPrice.value_or(0);
      QStringList labels;
      // Goes through the options as loaded, not as ticked, so labels and ids need not match by
      // position: with options loaded by id, ticking 9 then 4 stores ids 9, 4 but the label of 4
      // first. A price of 500 with deltas of 50 and 30 becomes 580, per unit of weight on a
      // weighed line.
      for (const ItemOption& option : options) {
        if (!ticked.contains(option.id)) continue;
        price += option.priceDeltaCents;
        labels << option.name;
      }
      co_return makeLine(item, ticked, price, chosen->comment, weight, labels);
    }
  }
  co_return makeLine(item, {}, unitPrice, std::nullopt, weight);
}

QCoro::Task<std::vector<ItemOption>> ItemAdder::activeOptions(PosDatabase& db,
                                                              std::vector<int64_t> ids) {
  // The set drops repeated ids, so no row can come back from two batches.
  const std::set<int64_t> unique(ids.begin(), ids.end());
  const std::vector<int64_t> wanted(unique.begin(), unique.end());
  // `wanted` is copied into the callback but `db` is held by reference, so the database must
  // outlive the query.
  auto reading = db.run([&db, wanted](Connection& c) {
    const auto& t = db.itemOptions;
    std::vector<ItemOption> rows;
    for (size_t from = 0; from < wanted.size(); from += kIdsPerQuery) {
      // 1200 ids are read in batches of 500, 500 and 200; an empty list runs no query.
      const std::vector<int64_t> part(
          wanted.begin() + from, wanted.begin() + std::min(wanted.size(), from + kIdsPerQuery));
      auto found = c.get(select(t).where(t.id.isIn(part) && t.isActive == true));
      rows.insert(rows.end(), found.begin(), found.end());
    }
    // The queries ask for no order, so the joined rows are sorted here to give the ascending ids
    // ItemAdderSteps promises.
    std::sort(rows.begin(), rows.end(),
              [](const ItemOption& a, const ItemOption& b) { return a.id < b.id; });
    return rows;
  });
  std::vector<ItemOption> rows = co_await reading;
  co_return rows;
}

}  // namespace corvanta
