#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/json_text.h"
#include "data/local/pos_database.h"
#include "i18n/app_strings.h"

// What the orders screen lists and who may see what: the filters, the list query, the grouping.
namespace corvanta::orderlist {

// The most orders the list holds; the group headers count only those.
inline constexpr int64_t kListLimit = 300;
// A search too short for the search index reads only this many of the newest orders.
inline constexpr int64_t kShortSearchWindow = 20000;

// The member's id: "id" when it is a whole number, else that of a nested "staff" map.
std::optional<int64_t> staffIdIn(const std::optional<Json>& staff);
// The stored session's id, else the id of the signed-in state.
std::optional<int64_t> memberId(const std::optional<Json>& stored,
                                const std::optional<Json>& state);

// Whether the list shows every member's orders. Floor roles see all only with the right to
// manage staff; the till's own roles always do.
bool canViewAllOrders(const std::optional<Json>& staff);
// Whether the menu offers the session journal: whoever may view it.
bool canOpenJournal(const std::optional<Json>& staff);

// The filter dialog's result.
struct OrderFilters {
  QString status = QStringLiteral("all");
  QString mode = QStringLiteral("all");
  QString payment = QStringLiteral("all");
  QString period = QStringLiteral("all");
  std::optional<int64_t> waiterId;
  QString search;
  bool operator==(const OrderFilters&) const = default;
};

// The screen's filter state: the dialog's fields, the my-sales chip and the search text as
// typed (untrimmed).
struct FilterState {
  QString status = QStringLiteral("all");
  QString mode = QStringLiteral("all");
  QString payment = QStringLiteral("all");
  QString period = QStringLiteral("all");
  std::optional<int64_t> waiterId;
  bool mineOnly = false;
  QString search;

  // 0 to 6; the my-sales chip does not count.
  int activeFilterCount() const;
  // Everything back to "all" and an empty search; the my-sales chip stays.
  void clear();
  void apply(const OrderFilters& filters);
};

// "cmd-0042" -> 42, "#12" -> 12; -1 when the rest is not an integer.
int64_t searchedServerNumber(const QString& trimmedSearch);

// Who is looking, for the list query.
struct Viewer {
  std::optional<int64_t> memberId;
  bool seesAll = false;
};
Viewer viewerOf(const std::optional<Json>& staff);

// The newest orders that pass every filter, at most kListLimit. Every value is bound; a typed
// % or _ keeps its pattern meaning. `now` is a UTC instant; "today" starts at local midnight.
Select<OrdersTable> listQuery(const PosDatabase& db, const FilterState& filters,
                              const Viewer& viewer, const QDateTime& now);

// A delivery method's name in the interface language, else its "name", else its "key".
QString methodName(const Json& method, const QString& languageCode);

enum class GroupKind { table, takeaway, delivery };

struct OrderGroup {
  QString key;
  QString label;
  GroupKind kind = GroupKind::table;
  std::vector<Order> orders;  // newest first
  int64_t totalCents = 0;     // every order of the group, whatever its status
};

using NamesById = QHash<int64_t, QString>;

QString groupKey(const Order& order);
QString groupLabel(const QString& key, const NamesById& tableNames, const AppStrings& strings);
// Grouped by cabin, delivery method and take-away; groups by label, take-away last.
std::vector<OrderGroup> groupOrders(const std::vector<Order>& orders, const NamesById& tableNames,
                                    const AppStrings& strings);

// Where an order is served, as its card shows it.
QString placeOf(const Order& order, const NamesById& tableNames, const AppStrings& strings);
// "09:05" in local time.
QString timeText(const QDateTime& time);
// The status part of a card: paid, merged or unpaid, then how it was paid, by name, then the
// mark of an order the server sees otherwise than the payment taken here.
QString statusText(const Order& order, const AppStrings& strings);
// The salon's view of an order in conflict: which till, what, and with `currency` how much
// (the salon's total, what this till took, the salon's reason). Empty without a conflict.
// The salon's refusal of a split or merge of this till's that named the order, in the till's
// language, with the salon's words; empty when there is none.
QString refusalText(const Order& order, const AppStrings& strings);
QString conflictText(const Order& order, const AppStrings& strings,
                     const std::optional<QString>& currency = std::nullopt);
// Parts of one card line joined by " · ". In Arabic each part is isolated, so a count, an
// amount or a name stays beside its own words.
QString joinParts(const QStringList& parts, const AppStrings& strings);
// The non-empty delivery contact fields, joined by " · ".
QString deliveryContact(const Order& order);

}  // namespace corvanta::orderlist
