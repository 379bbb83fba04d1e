#include "app/orders/order_list.h"

#include <QStringList>
#include <QTime>
#include <algorithm>
#include <climits>

#include "app/shell/staff_permissions.h"
#include "core/json_read.h"
#include "core/money.h"
#include "data/local/order_rules.h"
#include "data/local/outbox_events.h"
#include "data/local/shift_ledger.h"
#include "i18n/bidi.h"

namespace corvanta::orderlist {

namespace {

const QString kAll = QStringLiteral("all");

bool _nonEmpty(const std::optional<QString>& text) { return text && !text->isEmpty(); }

// The trigram index answers a pattern only through three characters in a row that are not
// wildcards; anything shorter is a scan either way.
bool _trigramUsable(const QString& search) {
  int run = 0;
  for (QChar ch : search) {
    run = (ch == u'%' || ch == u'_') ? 0 : run + 1;
    if (run >= 3) return true;
  }
  return false;
}

// The text as one phrase of the index's query language: quoted, inner quotes doubled.
QString _phrase(const QString& text) {
  QString quoted = text;
  quoted.replace(u'"', QStringLiteral("\"\""));
  return u'"' + quoted + u'"';
}

// Which of the orders passing `filtered` (every filter, the search's own conditions included)
// are the newest kListLimit, through the trigram index's `candidates` or the searched number.
// A text with many candidates has its newest matches among the newest orders: those are read
// along the time index, and only when they hold fewer than a full list are all the candidates
// fetched and sorted, which is what a text with few candidates does at once. The choices are
// made inside the statement, by joins on a row that is there or not, so the way not taken
// costs nothing.
Expr _newestOfCandidates(const OrdersTable& t, const Expr& filtered, const Expr& candidates,
                         const Expr& byNumber, int64_t number) {
  constexpr int64_t kManyCandidates = 1000;
  const std::string rowid = t.quotedName() + ".rowid";
  const std::string created = t.createdAt.qualified();
  const std::string index = std::string(PosDatabase::kOrderSearchTable);
  const std::string limit = " ORDER BY " + created + " DESC LIMIT " + std::to_string(kListLimit);
  const SqlValue& text = candidates.binds.front();

  Expr walk{"SELECT " + rowid + " FROM (SELECT 1 WHERE (SELECT count(*) FROM (SELECT 1 FROM " +
                index + candidates.sql + " LIMIT " + std::to_string(kManyCandidates) + ")) >= " +
                std::to_string(kManyCandidates) + ") CROSS JOIN " + t.quotedName() + " WHERE (" +
                filtered.sql + ") AND " + created + " >= coalesce((SELECT " + created + " FROM " +
                t.quotedName() + " ORDER BY " + created + " DESC LIMIT 1 OFFSET ?), ?)" + limit,
            {text}};
  walk.binds.insert(walk.binds.end(), filtered.binds.begin(), filtered.binds.end());
  walk.binds.insert(walk.binds.end(), {kShortSearchWindow - 1, INT64_MIN});

  const Expr fetched =
      filtered &&
      Expr{rowid + " IN (SELECT " + index + ".rowid FROM (SELECT 1 WHERE (SELECT count(*) FROM " +
               "newest_walk) < " + std::to_string(kListLimit) + ") CROSS JOIN " + index +
               candidates.sql + byNumber.sql + ")",
           {text, number}};
  Expr either{rowid + " IN (WITH newest_walk(id) AS MATERIALIZED (" + walk.sql +
                  ") SELECT id FROM newest_walk UNION ALL SELECT rowid FROM (SELECT rowid FROM " +
                  t.quotedName() + " WHERE " + fetched.sql + limit + "))",
              std::move(walk.binds)};
  either.binds.insert(either.binds.end(), fetched.binds.begin(), fetched.binds.end());
  return either;
}

}  // namespace

std::optional<int64_t> staffIdIn(const std::optional<Json>& staff) {
  if (!staff || !staff->is_object()) return std::nullopt;
  if (auto id = staffIdOf(*staff)) return id;
  const auto nested = staff->find("staff");
  if (nested != staff->end() && nested->is_object()) return staffIdOf(*nested);
  return std::nullopt;
}

std::optional<int64_t> memberId(const std::optional<Json>& stored,
                                const std::optional<Json>& state) {
  if (auto id = staffIdIn(stored)) return id;
  return staffIdIn(state);
}

bool canViewAllOrders(const std::optional<Json>& staff) {
  if (!staff || !staff->is_object()) return false;
  static const QStringList kFloor{QStringLiteral("waiter"), QStringLiteral("preparer"),
                                  QStringLiteral("cleaner"), QStringLiteral("washer"),
                                  QStringLiteral("driver")};
  static const QStringList kCounter{QStringLiteral("cashier"), QStringLiteral("manager"),
                                    QStringLiteral("cook")};
  const QString role = staffRole(staff);
  if (kFloor.contains(role)) return staffFlagIsTrue(staff, "can_manage_staff");
  if (kCounter.contains(role)) return true;
  if (staffFlagIsTrue(staff, "can_view_all_orders")) return true;
  return staffListedPermission(staff, "view_all_orders").value_or(false);
}

bool canOpenJournal(const std::optional<Json>& staff) {
  return hasStaffPermission(staff, QStringLiteral("view_session_journal"),
                            {QStringLiteral("cashier"), QStringLiteral("manager")});
}

int FilterState::activeFilterCount() const {
  int n = 0;
  for (const QString* v : {&status, &mode, &payment, &period}) {
    if (*v != kAll) ++n;
  }
  if (waiterId) ++n;
  if (!search.trimmed().isEmpty()) ++n;
  return n;
}

void FilterState::clear() {
  status = mode = payment = period = kAll;
  waiterId.reset();
  search.clear();
}

void FilterState::apply(const OrderFilters& f) {
  status = f.status;
  mode = f.mode;
  payment = f.payment;
  period = f.period;
  waiterId = f.waiterId;
  search = f.search;
}

int64_t searchedServerNumber(const QString& trimmedSearch) {
  QString rest = trimmedSearch;
  if (rest.startsWith(QLatin1String("CMD-"), Qt::CaseInsensitive)) {
    rest = rest.mid(4);
  } else if (rest.startsWith(u'#')) {
    rest = rest.mid(1);
  }
  bool ok = false;
  const qlonglong n = rest.toLongLong(&ok);
  return ok ? n : -1;
}

Viewer viewerOf(const std::optional<Json>& staff) {
  return Viewer{staffIdIn(staff), canViewAllOrders(staff)};
}

Select<OrdersTable> listQuery(const PosDatabase& db, const FilterState& f, const Viewer& viewer,
                              const QDateTime& now) {
  const OrdersTable& t = db.orders;
  Select<OrdersTable> q = select(t);
  if (f.status == QLatin1String("unpaid")) {
    q.where(orders::openForPaymentFilter(t));
  } else if (f.status == QLatin1String("paid")) {
    // Most orders are paid: the newest come fastest along the time index, so the status index
    // is kept out of it (the unary +).
    q.where(Expr{"+" + t.paymentStatus.qualified() + " = ?", {orders::kPaid}});
  }
  if (f.mode == QLatin1String("delivery")) {
    q.where(t.deliveryMethodId.isNotNull());
  } else if (f.mode == QLatin1String("dine_in")) {
    q.where(t.tableId.isNotNull());
  } else if (f.mode == QLatin1String("takeaway")) {
    q.where(t.tableId.isNull() && t.deliveryMethodId.isNull());
  } else if (f.mode.startsWith(QLatin1String("method:"))) {
    q.where(t.deliveryMethodKey == f.mode.mid(7));
  }
  if (f.payment != kAll) q.where(t.paymentMethod == f.payment);
  if (viewer.seesAll && f.waiterId) q.where(t.waiterId == *f.waiterId);
  if (!viewer.seesAll) {
    // Nobody to match: no row at all.
    q.where(viewer.memberId ? t.waiterId == *viewer.memberId : Expr{"0", {}});
  } else if (f.mineOnly && viewer.memberId) {
    q.where(t.waiterId == *viewer.memberId);
  }
  if (f.period == QLatin1String("today")) {
    const QDateTime local = now.toLocalTime();
    q.where(t.createdAt >= QDateTime(local.date(), QTime(0, 0)).toUTC());
  } else if (f.period != kAll) {
    q.where(t.createdAt >= now.addSecs(-604800));
  }
  const QString search = f.search.trimmed();
  if (!search.isEmpty()) {
    const QString pattern = u'%' + search + u'%';
    const int64_t number = searchedServerNumber(search);
    const Expr matches = t.localNumber.like(pattern) || t.serverNumber == number ||
                         t.deliveryCustomerName.like(pattern) || t.deliveryPhone.like(pattern) ||
                         t.deliveryAddress.like(pattern);
    // The searched server number is found through its own index, whatever the text.
    const Expr byNumber{" UNION ALL SELECT rowid FROM " + t.quotedName() + " WHERE " +
                            t.serverNumber.qualified() + " = ?",
                        {number}};
    const std::string rowid = t.quotedName() + ".rowid";
    if (_trigramUsable(search)) {
      if (db.hasOrderSearch()) {
        // The trigram index gives the candidates (a superset: it folds more case than LIKE);
        // the conditions below keep exactly the rows that match. A text without pattern signs
        // is a phrase of the index, which answers without reading each candidate's text.
        const bool literal = !search.contains(u'%') && !search.contains(u'_');
        const Expr candidates = literal ? Expr{" WHERE haystack MATCH ?", {_phrase(search)}}
                                        : Expr{" WHERE haystack LIKE ?", {pattern}};
        q.where(matches);
        q.where(_newestOfCandidates(t, q.filter(), candidates, byNumber, number));
      } else {
        q.where(matches);
      }
    } else {
      // Too short for the index: only the newest kShortSearchWindow orders are read, and the
      // 300 newest that match among them are kept (the searched number is found anywhere),
      // so the search costs the same on a till that has kept a million orders.
      q.where(matches);
      const std::string window =
          t.createdAt.qualified() + " >= coalesce((SELECT " + t.createdAt.qualified() + " FROM " +
          t.quotedName() + " ORDER BY " + t.createdAt.qualified() + " DESC LIMIT 1 OFFSET ?), ?)";
      Expr newest = q.filter() && Expr{window, {kShortSearchWindow - 1, INT64_MIN}};
      Expr within{rowid + " IN (SELECT rowid FROM (SELECT rowid FROM " + t.quotedName() +
                      " WHERE " + newest.sql + " ORDER BY " + t.createdAt.qualified() +
                      " DESC LIMIT " + std::to_string(kListLimit) + ")" +
                      (number >= 0 ? byNumber.sql : std::string()) + ")",
                  std::move(newest.binds)};
      if (number >= 0) within.binds.push_back(number);
      q.where(std::move(within));
    }
  }
  q.orderBy({t.createdAt.desc()}).limit(kListLimit);
  return q;
}

QString methodName(const Json& method, const QString& languageCode) {
  if (!method.is_object()) return {};
  const auto names = method.find("names");
  if (names != method.end() && names->is_object()) {
    const auto own = names->find(utf8(languageCode));
    if (own != names->end() && own->is_string()) {
      const QString text = fromUtf8(own->get<std::string>());
      if (!text.trimmed().isEmpty()) return text;
    }
  }
  for (const char* key : {"name", "key"}) {
    const auto it = method.find(key);
    if (it != method.end() && it->is_string()) return fromUtf8(it->get<std::string>());
  }
  return {};
}

QString groupKey(const Order& o) {
  if (o.deliveryMethodId) {
    return QStringLiteral("delivery:") +
           o.deliveryMethodName.value_or(o.deliveryMethodKey.value_or(QString()));
  }
  if (!o.tableId) return QStringLiteral("takeaway");
  return QStringLiteral("table:") + QString::number(*o.tableId);
}

QString groupLabel(const QString& key, const NamesById& tableNames, const AppStrings& strings) {
  if (key == QLatin1String("takeaway")) return strings.takeAway();
  if (key.startsWith(QLatin1String("delivery:"))) {
    const QString name = key.mid(9);
    return name.isEmpty() ? strings.delivery() : name;
  }
  const int64_t id = key.mid(6).toLongLong();
  const auto it = tableNames.constFind(id);
  if (it != tableNames.constEnd()) return *it;
  return strings.table() + u' ' + QString::number(id);
}

std::vector<OrderGroup> groupOrders(const std::vector<Order>& list, const NamesById& tableNames,
                                    const AppStrings& strings) {
  std::vector<OrderGroup> groups;
  QHash<QString, size_t> index;
  for (const Order& o : list) {
    const QString key = groupKey(o);
    auto it = index.constFind(key);
    if (it == index.constEnd()) {
      OrderGroup g;
      g.key = key;
      g.label = groupLabel(key, tableNames, strings);
      g.kind = key == QLatin1String("takeaway")             ? GroupKind::takeaway
               : key.startsWith(QLatin1String("delivery:")) ? GroupKind::delivery
                                                            : GroupKind::table;
      it = index.insert(key, groups.size());
      groups.push_back(std::move(g));
    }
    OrderGroup& g = groups[*it];
    // Each total is within the limit, their sum need not be: shown as no amount, never wrapped.
    g.totalCents = saturatingAdd(g.totalCents, o.totalCents);
    g.orders.push_back(o);
  }
  std::stable_sort(groups.begin(), groups.end(), [](const OrderGroup& a, const OrderGroup& b) {
    const bool aLast = a.kind == GroupKind::takeaway;
    const bool bLast = b.kind == GroupKind::takeaway;
    if (aLast != bLast) return bLast;
    return a.label < b.label;
  });
  return groups;
}

QString placeOf(const Order& o, const NamesById& tableNames, const AppStrings& strings) {
  if (o.deliveryMethodId) return o.deliveryMethodName.value_or(strings.delivery());
  if (!o.tableId) return strings.takeAway();
  const auto it = tableNames.constFind(*o.tableId);
  if (it != tableNames.constEnd()) return *it;
  return strings.table() + u' ' + QString::number(*o.tableId);
}

QString timeText(const QDateTime& time) {
  return time.toLocalTime().toString(QStringLiteral("HH:mm"));
}

QString statusText(const Order& o, const AppStrings& strings) {
  QStringList parts{orders::isPaid(o)             ? strings.orderPaid()
                    : o.status == orders::kMerged ? strings.merge()
                                                  : strings.orderUnpaid()};
  if (o.paymentMethod) {
    // The stored code is the server's; the person reads its name.
    const QString& method = *o.paymentMethod;
    parts << (method == QLatin1String("cash")    ? strings.paymentCash()
              : method == QLatin1String("card")  ? strings.paymentCard()
              : method == QLatin1String("mixed") ? strings.paymentMixed()
                                                 : method);
  }
  // Paid here while the salon saw the order otherwise: someone has to check the collection.
  if (o.serverConflict) parts << conflictText(o, strings);
  if (const QString refused = refusalText(o, strings); !refused.isEmpty()) parts << refused;
  return parts.size() == 1 ? parts.front() : joinParts(parts, strings);
}

QString refusalText(const Order& o, const AppStrings& strings) {
  const std::optional<Json> note = o.refusal ? parseJson(*o.refusal) : std::nullopt;
  if (!note || !note->is_object()) return {};
  const auto text = [&note](const char* key) {
    const Json* v = presentMember(*note, key);
    return v && v->is_string() ? fromUtf8(v->get<std::string>()) : QString();
  };
  const bool split = text("event") == events::kOrderSplit;
  const bool refused = text("answer") != QLatin1String("stale");
  QString out = refused ? (split ? strings.refusedSplit() : strings.refusedMerge())
                        : (split ? strings.staleSplit() : strings.staleMerge());
  const QString reason = text("reason").trimmed();
  if (!reason.isEmpty()) {
    out += (strings.languageCode() == QLatin1String("fr") ? QStringLiteral(" : ")
                                                          : QStringLiteral(": ")) +
           (strings.isRtl() ? firstStrongIsolated(reason) : reason);
  }
  return out;
}

QString conflictText(const Order& o, const AppStrings& strings,
                     const std::optional<QString>& currency) {
  if (!o.serverConflict) return {};
  const std::optional<orders::ServerConflict> c = orders::serverConflict(o);
  if (!c) return strings.conflictWithSalon();
  const auto money = [&](const std::optional<int64_t>& cents) -> std::optional<QString> {
    if (!currency || !cents) return std::nullopt;
    return Money::format(*cents, *currency);
  };
  return strings.conflictLine(c->kind, c->terminalName, ShiftLedger::paidHere(o),
                              money(c->totalCents), money(c->amountCents),
                              currency ? c->reason : std::nullopt);
}

QString joinParts(const QStringList& parts, const AppStrings& strings) {
  if (!strings.isRtl()) return parts.join(QStringLiteral(" · "));
  QStringList isolated;
  isolated.reserve(parts.size());
  for (const QString& part : parts) isolated.push_back(firstStrongIsolated(part));
  return isolated.join(QStringLiteral(" · "));
}

QString deliveryContact(const Order& o) {
  if (!o.deliveryMethodId) return {};
  QStringList parts;
  for (const auto* field : {&o.deliveryCustomerName, &o.deliveryPhone, &o.deliveryAddress}) {
    if (_nonEmpty(*field)) parts << **field;
  }
  return parts.join(QStringLiteral(" · "));
}

}  // namespace corvanta::orderlist
