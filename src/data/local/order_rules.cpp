#include "data/local/order_rules.h"

#include <algorithm>
#include <unordered_map>

#include "core/money.h"

namespace corvanta::orders {

Expr sessionFilter(const OrdersTable& t, const SessionRef& session) {
  const bool byUuid = session.clientUuid && !session.clientUuid->isEmpty();
  if (session.id && byUuid) {
    return t.staffSessionId == *session.id ||
           (t.staffSessionId.isNull() && t.staffSessionUuid == *session.clientUuid);
  }
  if (session.id) return t.staffSessionId == *session.id;
  if (byUuid) return t.staffSessionUuid == *session.clientUuid;
  return Expr{"0", {}};
}

std::vector<int64_t> decodeOptionIds(const QString& optionIdsJson) {
  std::vector<int64_t> ids;
  const auto parsed = parseJson(optionIdsJson);
  if (!parsed || !parsed->is_array()) return ids;
  for (const Json& v : *parsed) {
    if (const auto id = jsonInt64(v)) ids.push_back(*id);
  }
  return ids;
}

int64_t shareOf(int64_t amount, int64_t quantity, int64_t moved) {
  if (moved <= 0) return 0;
  if (moved >= quantity) return amount;
  // amount × moved / quantity, rounded half away from zero, without the product: whole units
  // of the quotient first, then the remainder, which stays below quantity².
  const uint64_t magnitude = amount < 0 ? 0 - static_cast<uint64_t>(amount) : amount;
  const uint64_t q = static_cast<uint64_t>(quantity);
  const uint64_t m = static_cast<uint64_t>(moved);
  const uint64_t share = magnitude / q * m + (2 * (magnitude % q) * m + q) / (2 * q);
  return amount < 0 ? -static_cast<int64_t>(share) : static_cast<int64_t>(share);
}

bool isWeighedUnit(const QString& unit) {
  return unit == QLatin1String("kg") || unit == QLatin1String("g") || unit == QLatin1String("lb") ||
         unit == QLatin1String("oz");
}

QString encodeOptionIds(const std::vector<int64_t>& ids) { return jsonText(Json(ids)); }

OrderTotals totalsOf(const std::vector<Order>& list) {
  OrderTotals t;
  for (const Order& o : list) {
    ++t.count;
    if (!isPaid(o)) {
      t.unpaidCents += o.totalCents;
      continue;
    }
    t.totalCents += o.totalCents;
    if (o.cashCents > 0 || o.cardCents > 0) {
      t.cashCents += o.cashCents;
      t.cardCents += o.cardCents;
    } else if (o.paymentMethod == QStringLiteral("card")) {
      t.cardCents += o.totalCents;
    } else if (o.paymentMethod == QStringLiteral("online")) {
      t.onlineCents += o.totalCents;
    } else {
      t.cashCents += o.totalCents;
    }
  }
  return t;
}

std::vector<SoldItem> soldItems(const std::vector<OrderItem>& lines) {
  std::vector<SoldItem> items;
  std::unordered_map<QString, size_t> byKey;
  for (const OrderItem& line : lines) {
    const QString key = line.itemId ? QStringLiteral("item:") + QString::number(*line.itemId)
                                    : QStringLiteral("name:") + line.name.trimmed().toLower();
    const auto [it, fresh] = byKey.try_emplace(key, items.size());
    if (fresh) items.push_back({line.name, 0, 0});
    SoldItem& item = items[it->second];
    item.quantity += line.quantity;
    item.totalCents += lineTotal(line);
  }
  std::stable_sort(items.begin(), items.end(), [](const SoldItem& a, const SoldItem& b) {
    if (a.totalCents != b.totalCents) return a.totalCents > b.totalCents;
    return a.name < b.name;  // character-code order
  });
  return items;
}

Json soldItemsJson(const std::vector<SoldItem>& items) {
  Json out = Json::array();
  for (const SoldItem& item : items) {
    Json entry = Json::object();
    entry["name"] = utf8(item.name);
    entry["quantity"] = item.quantity;
    entry["total"] = wireAmount(item.totalCents);
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace corvanta::orders
