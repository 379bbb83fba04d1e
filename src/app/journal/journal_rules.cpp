#include "app/journal/journal_rules.h"

#include <QDate>
#include <algorithm>

#include "app/orders/closing_reports.h"
#include "app/orders/order_list.h"
#include "app/shell/staff_permissions.h"
#include "core/json_read.h"

namespace corvanta::journal {

namespace {

const QString kManager = QStringLiteral("manager");
const QString kCashier = QStringLiteral("cashier");

const Json* _member(const std::optional<Json>& staff, const char* key) {
  if (!staff || !staff->is_object()) return nullptr;
  const auto it = staff->find(key);
  return it == staff->end() ? nullptr : &*it;
}

double _amount(int64_t cents) { return static_cast<double>(cents) / 100.0; }

QString _two(int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

QString _dayText(const QDate& d) {
  return _two(d.day()) + u'/' + _two(d.month()) + u'/' + QString::number(d.year());
}

std::vector<SessionEntry> _matching(const std::vector<SessionEntry>& entries, const Filters& f,
                                    const QHash<int64_t, std::optional<QString>>& roles) {
  std::vector<SessionEntry> out;
  for (const SessionEntry& e : entries) {
    if (matchesEntry(e, f, roles)) out.push_back(e);
  }
  return out;
}

}  // namespace

QString reference(const Session& s) {
  if (s.number) return QStringLiteral("S-%1").arg(*s.number, 4, 10, QLatin1Char('0'));
  return QStringLiteral("S-") + QString::number(s.id);
}

QString formatDateTime(const std::optional<QDateTime>& time) {
  if (!time || !time->isValid()) return QStringLiteral("—");
  const QDateTime local = time->toLocalTime();
  return _dayText(local.date()) + u' ' + _two(local.time().hour()) + u':' +
         _two(local.time().minute());
}

QString formatDay(const QString& text) {
  // QDate would read the date part of a date-time and skip its zone.
  if (text.size() == 10) {
    const QDate date = QDate::fromString(text, Qt::ISODate);
    if (date.isValid()) return _dayText(date);
  }
  QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!time.isValid()) return text;
  // A zoned value is read in UTC, never in the till's zone; an unzoned one as written.
  if (time.timeSpec() != Qt::LocalTime) time = time.toUTC();
  return _dayText(time.date());
}

QString roleLabel(const QString& role) {
  static const QHash<QString, QString> kLabels{
      {QStringLiteral("waiter"), QStringLiteral("Serveur")},
      {QStringLiteral("cashier"), QStringLiteral("Caissier")},
      {QStringLiteral("manager"), QStringLiteral("Responsable")},
      {QStringLiteral("preparer"), QStringLiteral("Préparateur")},
      {QStringLiteral("cook"), QStringLiteral("Cuisinier")},
      {QStringLiteral("cleaner"), QStringLiteral("Femme de ménage")},
      {QStringLiteral("driver"), QStringLiteral("Livreur")},
      {QStringLiteral("washer"), QStringLiteral("Laveur")},
  };
  return kLabels.value(role, role);
}

bool canViewJournal(const std::optional<Json>& staff) { return orderlist::canOpenJournal(staff); }

bool canPrintSessions(const std::optional<Json>& staff) {
  return hasStaffPermission(staff, QStringLiteral("print_sessions"), {kCashier, kManager});
}

bool canCloseOtherSessions(const std::optional<Json>& staff) {
  return hasStaffPermission(staff, QStringLiteral("close_other_sessions"), {kManager});
}

bool canManageSessions(const std::optional<Json>& staff) { return staffRole(staff) == kManager; }

bool canSelectSessions(const std::optional<Json>& staff) {
  return canManageSessions(staff) || canCloseOtherSessions(staff) || canPrintSessions(staff);
}

bool canCloseSession(const std::optional<Json>& staff) {
  if (!staff || !staff->is_object()) return false;
  if (staffFlagIsTrue(staff, "can_close_session")) return true;
  if (staffListedPermission(staff, "close_session").value_or(false)) return true;
  const QString role = staffRole(staff);
  return role == kCashier || role == kManager;
}

bool canCloseDay(const std::optional<Json>& staff) {
  if (!staff || !staff->is_object()) return false;
  if (staffFlagIsTrue(staff, "can_close_day")) return true;
  return staffListedPermission(staff, "close_day").value_or(false);
}

bool canCloseEntry(const std::optional<Json>& staff, const Session& session) {
  if (session.status != kOpen || !canCloseSession(staff)) return false;
  if (canCloseOtherSessions(staff)) return true;
  const std::optional<int64_t> me = staff ? staffIdOf(*staff) : std::nullopt;
  std::optional<int64_t> id = me;
  if (!id) {
    const Json* nested = _member(staff, "staff");
    if (nested && nested->is_object()) id = staffIdOf(*nested);
  }
  return id && session.waiterId == id;
}

bool viewsAllSessions(const std::optional<Json>& stored) {
  if (!stored || !stored->is_object()) return false;
  if (staffFlagIsTrue(stored, "can_view_all_orders")) return true;
  const QString role = staffRole(stored);
  if (role == kCashier || role == kManager) return true;
  return staffListedPermission(stored, "view_all_orders").value_or(false);
}

bool matchesEntry(const SessionEntry& entry, const Filters& f,
                  const QHash<int64_t, std::optional<QString>>& roles) {
  const Session& s = entry.session;
  if (f.employee && s.waiterId != f.employee) return false;
  if (f.role) {
    if (!s.waiterId) return false;
    const auto it = roles.find(*s.waiterId);
    if (it == roles.end() || it.value() != f.role) return false;
  }
  const QString key = f.search.trimmed().toLower();
  if (key.isEmpty()) return true;
  if (reference(s).toLower().contains(key)) return true;
  if (entry.waiterName.toLower().contains(key)) return true;
  return s.number && QString::number(*s.number).contains(key);
}

std::vector<SessionEntry> visibleOpen(const std::vector<SessionEntry>& open, const Filters& f,
                                      const QHash<int64_t, std::optional<QString>>& roles) {
  if (f.status == kClosed) return {};
  return _matching(open, f, roles);
}

std::vector<SessionEntry> visibleClosed(const std::vector<SessionEntry>& closed, const Filters& f,
                                        const QHash<int64_t, std::optional<QString>>& roles) {
  if (f.status == kOpen) return {};
  return _matching(closed, f, roles);
}

std::vector<DayEntry> visibleDays(const std::vector<DayEntry>& days, const Filters& f) {
  std::vector<DayEntry> out;
  if (f.employee || f.role) return out;
  const QString key = f.search.trimmed().toLower();
  for (const DayEntry& d : days) {
    if (f.status == kOpen && d.day.status != kOpen) continue;
    if (f.status == kClosed && d.day.status != kClosed) continue;
    if (!key.isEmpty() && !d.day.date.toLower().contains(key) &&
        !formatDay(d.day.date).contains(key)) {
      continue;
    }
    out.push_back(d);
  }
  return out;
}

QStringList roleOptions(const std::vector<StaffData>& staff) {
  QStringList roles;
  for (const StaffData& s : staff) {
    if (s.role && !s.role->isEmpty() && !roles.contains(*s.role)) roles.push_back(*s.role);
  }
  std::sort(roles.begin(), roles.end());
  return roles;
}

Json sessionReportMap(const SessionEntry& entry, const Json& items, bool includeItems) {
  const Session& s = entry.session;
  const orders::OrderTotals& t = entry.totals;
  Json map = Json::object();
  map["session"] = utf8(reference(s));
  map["waiter"] = utf8(entry.waiterName);
  map["opened_at"] = utf8(formatDateTime(s.openedAt));
  map["closed_at"] = utf8(s.status == kOpen ? QStringLiteral("—") : formatDateTime(s.closedAt));
  map["orders_count"] = t.count;
  map["total"] = _amount(t.totalCents);
  map["cash"] = _amount(t.cashCents);
  map["card"] = _amount(t.cardCents);
  map["online"] = _amount(t.onlineCents);
  map["unpaid"] = _amount(t.unpaidCents);
  if (includeItems) map["items"] = items.is_array() ? items : Json::array();
  return map;
}

Json dayReportMap(const DayEntry& entry, const Json& items, bool includeItems) {
  const orders::OrderTotals& t = entry.totals;
  Json map = Json::object();
  map["date"] = utf8(entry.day.date);
  // The journal knows no opening time of a day: its date stands in.
  map["opened_at"] = utf8(entry.day.date);
  map["closed_at"] = "";
  map["closed_by"] = "";
  map["orders_count"] = t.count;
  map["total"] = _amount(t.totalCents);
  map["cash"] = _amount(t.cashCents);
  map["card"] = _amount(t.cardCents);
  map["unpaid"] = _amount(t.unpaidCents);
  if (entry.thisTillOnly) map["scope"] = "terminal";
  if (includeItems) map["items"] = items.is_array() ? items : Json::array();
  return map;
}

bool usesStoredTotals(const Session& s) {
  if (s.status == kOpen) return false;
  return s.ordersCount.value_or(0) > 0 || s.salesTotalCents.value_or(0) > 0;
}

orders::OrderTotals storedTotals(const Session& s) {
  orders::OrderTotals t;
  t.count = s.ordersCount.value_or(0);
  t.totalCents = s.salesTotalCents.value_or(0);
  t.cashCents = s.cashTotalCents.value_or(0);
  t.cardCents = s.cardTotalCents.value_or(0);
  t.onlineCents = s.onlineTotalCents.value_or(0);
  t.unpaidCents = s.unpaidTotalCents.value_or(0);
  return t;
}

void purgeEmptyHistoryIn(Connection& c, const PosDatabase& db, const QDateTime& now) {
  const QDateTime cutOff = now.addSecs(-604800);
  const QString cutOffDay = cutOff.toLocalTime().date().toString(Qt::ISODate);
  const SessionsTable& s = db.sessions;
  const OrdersTable& o = db.orders;
  const auto none = [&o](const ColumnRef& column, const ColumnRef& key) {
    return Expr{"NOT EXISTS (SELECT 1 FROM " + o.quotedName() + " WHERE " + column.qualified() +
                    " = " + key.qualified() + ")",
                {}};
  };
  // Each a statement that finds and deletes in one pass; the layer marks a table written (its
  // live queries read again) only when something goes.
  const Expr emptySessions =
      s.status.isIn({kClosed, orders::kMerged}) && s.openedAt < cutOff &&
      Expr{"coalesce(" + s.ordersCount.qualified() + ", 0) <= 0 AND coalesce(" +
               s.salesTotalCents.qualified() + ", 0) <= 0",
           {}} &&
      none(o.staffSessionId, s.id);
  c.remove(s, emptySessions);
  const BusinessDaysTable& d = db.businessDays;
  const Expr emptyDays = d.status == kClosed && d.date < cutOffDay && d.clientUuid.isNotNull() &&
                         d.clientUuid != QString() && none(o.businessDayUuid, d.clientUuid);
  c.remove(d, emptyDays);
}

namespace {

int64_t _integer(const ResultRow& row, int column) {
  const SqlValue& v = row.at(column);
  return std::holds_alternative<int64_t>(v) ? std::get<int64_t>(v) : 0;
}

// The counted orders of `column` IN `keys`, summed per key by SQL in one read: the count, then
// the sums of `amounts` (each an SQL expression over one order row).
template <typename Key>
std::vector<ResultRow> _groupedSums(Connection& c, const PosDatabase& db, const ColumnRef& column,
                                    const std::vector<Key>& keys,
                                    const std::vector<std::string>& amounts) {
  if (keys.empty()) return {};
  const OrdersTable& o = db.orders;
  std::string sql = "SELECT " + column.qualified() + ", count(*)";
  for (const std::string& amount : amounts) sql += ", sum(" + amount + ")";
  std::vector<SqlValue> binds;
  std::string list;
  for (const Key& key : keys) {
    list += list.empty() ? "?" : ", ?";
    binds.push_back(fields::toSql(key));
  }
  const Expr live = orders::liveFilter(o);
  sql += " FROM " + o.quotedName() + " WHERE " + column.qualified() + " IN (" + list + ") AND " +
         live.sql + " GROUP BY " + column.qualified();
  binds.insert(binds.end(), live.binds.begin(), live.binds.end());
  return c.query(sql, binds);
}

// The count, then the sums in the order of `members`, from one grouped row.
void _readSums(const ResultRow& row, orders::OrderTotals& t,
               std::initializer_list<int64_t orders::OrderTotals::*> members) {
  t.count = _integer(row, 1);
  int column = 2;
  for (int64_t orders::OrderTotals::*member : members) t.*member = _integer(row, column++);
}

// One order's part of the sums, as SQL: paid, split between cash and card, or by its method.
struct OrderParts {
  std::string paid, cash, card, online, unpaid;
};
OrderParts _parts(const OrdersTable& o, const char* cashMethods) {
  const std::string paid = o.paymentStatus.qualified() + " = 'paid'";
  const std::string total = o.totalCents.qualified();
  const std::string split =
      "(" + o.cashCents.qualified() + " > 0 OR " + o.cardCents.qualified() + " > 0)";
  const std::string method = o.paymentMethod.qualified();
  return {"CASE WHEN " + paid + " THEN " + total + " ELSE 0 END",
          "CASE WHEN NOT (" + paid + ") THEN 0 WHEN " + split + " THEN " + o.cashCents.qualified() +
              " WHEN " + method + " IN (" + cashMethods + ") THEN 0 ELSE " + total + " END",
          "CASE WHEN NOT (" + paid + ") THEN 0 WHEN " + split + " THEN " + o.cardCents.qualified() +
              " WHEN " + method + " = 'card' THEN " + total + " ELSE 0 END",
          "CASE WHEN " + paid + " AND NOT " + split + " AND " + method + " = 'online' THEN " +
              total + " ELSE 0 END",
          "CASE WHEN " + paid + " THEN 0 ELSE " + total + " END"};
}

}  // namespace

QHash<int64_t, orders::OrderTotals> sessionTotalsIn(
    Connection& c, const PosDatabase& db, const std::vector<orders::SessionRef>& sessions) {
  QHash<int64_t, orders::OrderTotals> totals;
  std::vector<SqlValue> binds;
  std::string listed;
  for (const orders::SessionRef& session : sessions) {
    if (!session.id) continue;
    listed += listed.empty() ? "(?, ?)" : ", (?, ?)";
    binds.push_back(*session.id);
    binds.push_back(session.clientUuid ? SqlValue(*session.clientUuid) : SqlValue());
  }
  if (listed.empty()) return totals;
  // orders::totalsOf's rule: unpaid orders outside the total, online apart. A session's orders
  // are those stamped with its id or, while they carry no session id, with its client UUID.
  const OrdersTable& o = db.orders;
  const OrderParts p = _parts(o, "'card', 'online'");
  const Expr live = orders::liveFilter(o);
  std::string sql = "SELECT listed.column1, count(*)";
  for (const std::string* amount : {&p.paid, &p.cash, &p.card, &p.online, &p.unpaid})
    sql += ", sum(" + *amount + ")";
  sql += " FROM (VALUES " + listed + ") AS listed JOIN " + o.quotedName() + " ON " +
         o.staffSessionId.qualified() + " = listed.column1 OR (" + o.staffSessionId.qualified() +
         " IS NULL AND " + o.staffSessionUuid.qualified() + " = listed.column2) WHERE " + live.sql +
         " GROUP BY listed.column1";
  binds.insert(binds.end(), live.binds.begin(), live.binds.end());
  using T = orders::OrderTotals;
  for (const ResultRow& row : c.query(sql, binds)) {
    _readSums(row, totals[_integer(row, 0)],
              {&T::totalCents, &T::cashCents, &T::cardCents, &T::onlineCents, &T::unpaidCents});
  }
  return totals;
}

QHash<QString, orders::OrderTotals> dayTotalsIn(Connection& c, const PosDatabase& db,
                                                const std::vector<QString>& dayUuids) {
  // The closing's own sums: unpaid orders apart from the total, online as cash, no online
  // amount.
  const OrderParts p = _parts(db.orders, "'card'");
  std::vector<QString> keys;
  for (const QString& uuid : dayUuids) {
    if (!uuid.isEmpty()) keys.push_back(uuid);
  }
  QHash<QString, orders::OrderTotals> totals;
  for (const ResultRow& row :
       _groupedSums(c, db, db.orders.businessDayUuid, keys, {p.paid, p.cash, p.card, p.unpaid})) {
    const SqlValue& key = row.at(0);
    if (!std::holds_alternative<QString>(key)) continue;
    using T = orders::OrderTotals;
    _readSums(row, totals[std::get<QString>(key)],
              {&T::totalCents, &T::cashCents, &T::cardCents, &T::unpaidCents});
  }
  return totals;
}

QHash<QString, orders::OrderTotals> storedDayTotalsIn(Connection& c, const PosDatabase& db,
                                                      const std::vector<QString>& dayUuids) {
  if (!db.hasDayTotals()) return dayTotalsIn(c, db, dayUuids);
  std::vector<SqlValue> binds;
  std::string list;
  for (const QString& uuid : dayUuids) {
    if (uuid.isEmpty()) continue;
    list += list.empty() ? "?" : ", ?";
    binds.push_back(uuid);
  }
  if (list.empty()) return {};
  return c.transaction([&](Connection& t) {
    using T = orders::OrderTotals;
    const std::initializer_list<int64_t T::*> members{&T::totalCents, &T::cashCents, &T::cardCents,
                                                      &T::unpaidCents};
    QHash<QString, orders::OrderTotals> totals;
    for (const ResultRow& row :
         t.query(std::string("SELECT day_uuid, orders_count, total_cents, "
                             "cash_cents, card_cents, unpaid_cents FROM ") +
                     PosDatabase::kDayTotalsTable + " WHERE day_uuid IN (" + list + ")",
                 binds)) {
      const SqlValue& key = row.at(0);
      if (std::holds_alternative<QString>(key))
        _readSums(row, totals[std::get<QString>(key)], members);
    }
    std::vector<QString> missing;
    for (const SqlValue& uuid : binds) {
      const QString& key = std::get<QString>(uuid);
      if (!totals.contains(key)) missing.push_back(key);
    }
    if (missing.empty()) return totals;
    const QHash<QString, orders::OrderTotals> summed = dayTotalsIn(t, db, missing);
    for (const QString& uuid : missing) {
      const orders::OrderTotals sum = summed.value(uuid);
      t.query(std::string("INSERT OR REPLACE INTO ") + PosDatabase::kDayTotalsTable +
                  " VALUES (?, ?, ?, ?, ?, ?)",
              {uuid, sum.count, sum.totalCents, sum.cashCents, sum.cardCents, sum.unpaidCents});
      totals.insert(uuid, sum);
    }
    return totals;
  });
}

Json itemsForBusinessDayIn(Connection& c, const PosDatabase& db, const BusinessDay& day) {
  if (!day.clientUuid || day.clientUuid->isEmpty()) return Json::array();
  const OrdersTable& o = db.orders;
  std::vector<QString> paid;
  for (const Order& row :
       c.get(select(o).where(o.businessDayUuid == *day.clientUuid && orders::liveFilter(o)))) {
    if (orders::isPaid(row)) paid.push_back(row.clientUuid);
  }
  if (paid.empty()) return Json::array();
  const OrderItemsTable& l = db.orderItems;
  return orders::soldItemsJson(
      orders::soldItems(c.get(select(l).where(l.orderUuid.isIn(paid)).orderBy({l.id.asc()}))));
}

LoadResult loadIn(Connection& c, const PosDatabase& db, const LoadInput& input) {
  LoadResult r;
  r.showItems = input.showItems;
  r.staff = c.get(select(db.staff));
  QHash<int64_t, QString> names;
  for (const StaffData& s : r.staff) names.insert(s.id, s.name);
  const std::optional<int64_t> me = input.stored ? staffIdOf(*input.stored) : std::nullopt;
  QString storedName;
  if (const Json* name = _member(input.stored, "name"); name && name->is_string()) {
    storedName = fromUtf8(name->get<std::string>());
  }
  const bool all = viewsAllSessions(input.stored);
  const SessionsTable& s = db.sessions;
  const auto listed = [&](const QString& status) {
    Expr filter = s.status == status;
    // Without the right, a member sees only their own sessions (none without an id).
    if (!all) filter = filter && (me ? Expr(s.waiterId == *me) : Expr{"0", {}});
    return c.get(select(s).where(filter).orderBy({s.id.desc()}).limit(kSessionLimit));
  };
  const std::vector<Session> closedRows = listed(kClosed);
  const std::vector<Session> openRows = listed(kOpen);
  // The listed sessions without stored totals, summed from their orders in one read.
  std::vector<orders::SessionRef> counted;
  for (const auto* rows : {&closedRows, &openRows}) {
    for (const Session& row : *rows) {
      if (!usesStoredTotals(row)) counted.push_back(orders::sessionRefOf(row));
    }
  }
  const QHash<int64_t, orders::OrderTotals> sums = sessionTotalsIn(c, db, counted);
  const auto entry = [&](const Session& row) {
    SessionEntry e{row, QString(), {}};
    if (row.waiterId) {
      const auto it = names.find(*row.waiterId);
      if (it != names.end()) {
        e.waiterName = it.value();
      } else if (row.waiterId == me) {
        e.waiterName = storedName;
      }
    }
    e.totals = usesStoredTotals(row) ? storedTotals(row) : sums.value(row.id);
    return e;
  };
  for (const Session& row : closedRows) r.closed.push_back(entry(row));
  for (const Session& row : openRows) r.open.push_back(entry(row));
  const BusinessDaysTable& d = db.businessDays;
  const auto dayRows = c.get(select(d).orderBy({d.id.desc()}).limit(kDayLimit));
  // Only the open days are summed at each load; a closed day's totals are stored.
  std::vector<QString> openDays, closedDays;
  for (const BusinessDay& row : dayRows) {
    if (row.clientUuid) (row.status == kClosed ? closedDays : openDays).push_back(*row.clientUuid);
  }
  QHash<QString, orders::OrderTotals> totals = dayTotalsIn(c, db, openDays);
  totals.insert(storedDayTotalsIn(c, db, closedDays));
  const bool thisTillOnly = closing::daysHoldThisTillOnlyIn(c, db);
  for (const BusinessDay& row : dayRows) {
    DayEntry e{row, {}, thisTillOnly};
    if (row.clientUuid) e.totals = totals.value(*row.clientUuid);
    r.days.push_back(e);
  }
  return r;
}

}  // namespace corvanta::journal
