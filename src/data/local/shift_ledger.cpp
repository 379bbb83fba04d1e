#include "data/local/shift_ledger.h"

#include <QSet>

namespace corvanta {

namespace {

const QString kCard = QStringLiteral("card");
const QString kOnline = QStringLiteral("online");

bool _filled(const std::optional<QString>& s) { return s && !s->isEmpty(); }

int64_t _integer(const ResultRow& row, int column) {
  const SqlValue& v = row.at(column);
  return std::holds_alternative<int64_t>(v) ? std::get<int64_t>(v) : 0;
}

// Every piece of the rule as SQL over one order row of `o`.
struct LedgerSql {
  std::string paidHere, counted, paid, cash, card, online, unpaid;
};

LedgerSql _sql(const OrdersTable& o) {
  LedgerSql s;
  s.paidHere = "(" + o.paidBusinessDayUuid.qualified() + " IS NOT NULL OR " +
               o.paidSessionId.qualified() + " IS NOT NULL OR " + o.paidSessionUuid.qualified() +
               " IS NOT NULL)";
  // Made here and not paid here, live: the live filter spelled out, so that the sums bind
  // nothing.
  s.counted =
      "(NOT " + s.paidHere + " AND " + o.status.qualified() + " NOT IN ('cancelled', 'merged'))";
  s.paid = "(" + s.paidHere + " OR " + o.paymentStatus.qualified() + " = 'paid')";
  const std::string split =
      "(" + o.cashCents.qualified() + " > 0 OR " + o.cardCents.qualified() + " > 0)";
  const std::string method = o.paymentMethod.qualified();
  const std::string total = o.totalCents.qualified();
  s.cash = "CASE WHEN NOT " + s.paid + " THEN 0 WHEN " + split + " THEN " +
           o.cashCents.qualified() + " WHEN " + method + " IN ('card', 'online') THEN 0 ELSE " +
           total + " END";
  s.card = "CASE WHEN NOT " + s.paid + " THEN 0 WHEN " + split + " THEN " +
           o.cardCents.qualified() + " WHEN " + method + " = 'card' THEN " + total + " ELSE 0 END";
  s.online = "CASE WHEN " + s.paid + " AND NOT " + split + " AND " + method + " = 'online' THEN " +
             total + " ELSE 0 END";
  s.unpaid = "CASE WHEN " + s.paid + " THEN 0 ELSE " + total + " END";
  return s;
}

// " count(*), sum(cash), sum(card), sum(online), sum(unpaid)"
std::string _sums(const LedgerSql& s) {
  return ", count(*), sum(" + s.cash + "), sum(" + s.card + "), sum(" + s.online + "), sum(" +
         s.unpaid + ")";
}

void _addSums(orders::OrderTotals& t, const ResultRow& row) {
  t.count += _integer(row, 1);
  const int64_t cash = _integer(row, 2), card = _integer(row, 3), online = _integer(row, 4);
  t.cashCents += cash;
  t.cardCents += card;
  t.onlineCents += online;
  t.totalCents += cash + card + online;
  t.unpaidCents += _integer(row, 5);
}

std::string _placeholders(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
  return out;
}

}  // namespace

bool ShiftLedger::paidHere(const Order& o) {
  return o.paidBusinessDayUuid || o.paidSessionId || o.paidSessionUuid;
}

orders::OrderTotals ShiftLedger::totalsOf(const std::vector<Order>& counted) {
  orders::OrderTotals t;
  for (const Order& o : counted) {
    ++t.count;
    if (!paidHere(o) && !orders::isPaid(o)) {
      t.unpaidCents += o.totalCents;
      continue;
    }
    if (o.cashCents > 0 || o.cardCents > 0) {
      t.cashCents += o.cashCents;
      t.cardCents += o.cardCents;
      t.totalCents += o.cashCents + o.cardCents;
      continue;
    }
    t.totalCents += o.totalCents;
    if (o.paymentMethod == kCard) {
      t.cardCents += o.totalCents;
    } else if (o.paymentMethod == kOnline) {
      t.onlineCents += o.totalCents;
    } else {
      t.cashCents += o.totalCents;
    }
  }
  return t;
}

LedgerFigures ShiftLedger::figuresOf(const std::vector<Order>& counted) {
  LedgerFigures f{totalsOf(counted)};
  for (const Order& o : counted) {
    if (!o.serverConflict) continue;
    ++f.conflictCount;
    f.conflictCents +=
        o.cashCents > 0 || o.cardCents > 0 ? o.cashCents + o.cardCents : o.totalCents;
  }
  return f;
}

orders::OrderTotals ShiftLedger::asDayTotals(orders::OrderTotals t) {
  t.cashCents += t.onlineCents;
  t.onlineCents = 0;
  return t;
}

Expr ShiftLedger::sessionFilter(const orders::SessionRef& session) const {
  const OrdersTable& o = _db.orders;
  const Expr paidHereSql{_sql(o).paidHere, {}};
  const Expr made = orders::sessionFilter(o, session) && !paidHereSql && orders::liveFilter(o);
  Expr paidIn{"0", {}};
  if (session.id && _filled(session.clientUuid)) {
    paidIn = o.paidSessionId == *session.id ||
             (o.paidSessionId.isNull() && o.paidSessionUuid == *session.clientUuid);
  } else if (session.id) {
    paidIn = o.paidSessionId == *session.id;
  } else if (_filled(session.clientUuid)) {
    paidIn = o.paidSessionUuid == *session.clientUuid;
  }
  return paidIn || made;
}

Expr ShiftLedger::dayFilter(const QString& dayUuid) const {
  const OrdersTable& o = _db.orders;
  const Expr paidHereSql{_sql(o).paidHere, {}};
  return o.paidBusinessDayUuid == dayUuid ||
         (o.businessDayUuid == dayUuid && !paidHereSql && orders::liveFilter(o));
}

std::vector<Order> ShiftLedger::sessionOrdersIn(Connection& c,
                                                const orders::SessionRef& session) const {
  if (session.isEmpty()) return {};
  return c.get(select(_db.orders).where(sessionFilter(session)));
}

std::vector<Order> ShiftLedger::dayOrdersIn(Connection& c,
                                            const std::optional<QString>& dayUuid) const {
  const OrdersTable& o = _db.orders;
  if (_filled(dayUuid)) return c.get(select(o).where(dayFilter(*dayUuid)));
  std::vector<int64_t> open;
  const SessionsTable& s = _db.sessions;
  for (const Session& row : c.get(select(s).where(s.status == QStringLiteral("open")))) {
    open.push_back(row.id);
  }
  if (open.empty()) return {};
  const Expr paidHereSql{_sql(o).paidHere, {}};
  // A sale filed in a day belongs to that day's closing, not to this one.
  return c.get(select(o).where((o.paidSessionId.isIn(open) && o.paidBusinessDayUuid.isNull()) ||
                               (o.staffSessionId.isIn(open) && o.businessDayUuid.isNull() &&
                                !paidHereSql && orders::liveFilter(o))));
}

Json ShiftLedger::soldItemsIn(Connection& c, const std::vector<Order>& counted) const {
  std::vector<QString> paid;
  for (const Order& o : counted) {
    if (paidHere(o) || orders::isPaid(o)) paid.push_back(o.clientUuid);
  }
  if (paid.empty()) return Json::array();
  const OrderItemsTable& l = _db.orderItems;
  return orders::soldItemsJson(
      orders::soldItems(c.get(select(l).where(l.orderUuid.isIn(paid)).orderBy({l.id.asc()}))));
}

QHash<int64_t, orders::OrderTotals> ShiftLedger::sessionTotalsIn(
    Connection& c, const std::vector<orders::SessionRef>& sessions) const {
  QHash<int64_t, orders::OrderTotals> totals;
  std::vector<SqlValue> binds;
  std::string listed;
  for (const orders::SessionRef& session : sessions) {
    if (!session.id) continue;
    listed += listed.empty() ? "(?, ?)" : ", (?, ?)";
    binds.push_back(*session.id);
    binds.push_back(_filled(session.clientUuid) ? SqlValue(*session.clientUuid) : SqlValue());
  }
  if (listed.empty()) return totals;
  const OrdersTable& o = _db.orders;
  const LedgerSql s = _sql(o);
  const std::string from = " FROM (VALUES " + listed + ") AS listed JOIN " + o.quotedName();
  // Made in the session and not paid here; then paid here in it.
  const std::string made = "SELECT listed.column1" + _sums(s) + from + " ON " +
                           o.staffSessionId.qualified() + " = listed.column1 OR (" +
                           o.staffSessionId.qualified() + " IS NULL AND " +
                           o.staffSessionUuid.qualified() + " = listed.column2) WHERE " +
                           s.counted + " GROUP BY listed.column1";
  const std::string paidIn =
      "SELECT listed.column1" + _sums(s) + from + " ON " + o.paidSessionId.qualified() +
      " = listed.column1 OR (" + o.paidSessionId.qualified() + " IS NULL AND " +
      o.paidSessionUuid.qualified() + " = listed.column2) GROUP BY listed.column1";
  for (const std::string* sql : {&made, &paidIn}) {
    for (const ResultRow& row : c.query(*sql, binds)) _addSums(totals[_integer(row, 0)], row);
  }
  return totals;
}

QHash<QString, orders::OrderTotals> ShiftLedger::dayTotalsIn(
    Connection& c, const std::vector<QString>& dayUuids) const {
  QHash<QString, orders::OrderTotals> totals;
  std::vector<SqlValue> binds;
  for (const QString& uuid : dayUuids) {
    if (!uuid.isEmpty()) binds.push_back(uuid);
  }
  if (binds.empty()) return totals;
  const OrdersTable& o = _db.orders;
  const LedgerSql s = _sql(o);
  const std::string list = " IN (" + _placeholders(binds.size()) + ")";
  const std::string made = "SELECT " + o.businessDayUuid.qualified() + _sums(s) + " FROM " +
                           o.quotedName() + " WHERE " + o.businessDayUuid.qualified() + list +
                           " AND " + s.counted + " GROUP BY " + o.businessDayUuid.qualified();
  const std::string paidIn = "SELECT " + o.paidBusinessDayUuid.qualified() + _sums(s) + " FROM " +
                             o.quotedName() + " WHERE " + o.paidBusinessDayUuid.qualified() + list +
                             " GROUP BY " + o.paidBusinessDayUuid.qualified();
  for (const std::string* sql : {&made, &paidIn}) {
    for (const ResultRow& row : c.query(*sql, binds)) {
      const SqlValue& key = row.at(0);
      if (std::holds_alternative<QString>(key)) _addSums(totals[std::get<QString>(key)], row);
    }
  }
  for (auto it = totals.begin(); it != totals.end(); ++it) it.value() = asDayTotals(it.value());
  return totals;
}

QHash<QString, orders::OrderTotals> ShiftLedger::storedDayTotalsIn(
    Connection& c, const std::vector<QString>& dayUuids) const {
  if (!_db.hasDayTotals()) return dayTotalsIn(c, dayUuids);
  std::vector<SqlValue> binds;
  for (const QString& uuid : dayUuids) {
    if (!uuid.isEmpty()) binds.push_back(uuid);
  }
  if (binds.empty()) return {};
  return c.transaction([&](Connection& t) {
    QHash<QString, orders::OrderTotals> totals;
    for (const ResultRow& row :
         t.query(std::string("SELECT day_uuid, orders_count, total_cents, cash_cents, card_cents, "
                             "unpaid_cents FROM ") +
                     PosDatabase::kDayTotalsTable + " WHERE day_uuid IN (" +
                     _placeholders(binds.size()) + ")",
                 binds)) {
      const SqlValue& key = row.at(0);
      if (!std::holds_alternative<QString>(key)) continue;
      orders::OrderTotals& sum = totals[std::get<QString>(key)];
      sum.count = _integer(row, 1);
      sum.totalCents = _integer(row, 2);
      sum.cashCents = _integer(row, 3);
      sum.cardCents = _integer(row, 4);
      sum.unpaidCents = _integer(row, 5);
    }
    std::vector<QString> missing;
    for (const SqlValue& uuid : binds) {
      const QString& key = std::get<QString>(uuid);
      if (!totals.contains(key)) missing.push_back(key);
    }
    if (missing.empty()) return totals;
    const QHash<QString, orders::OrderTotals> summed = dayTotalsIn(t, missing);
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

namespace {

std::optional<Json> _report(const std::vector<ClosingReport>& rows) {
  if (rows.empty()) return std::nullopt;
  auto parsed = parseJson(rows.front().reportJson);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

std::optional<Json> ShiftLedger::keptSessionReportIn(Connection& c,
                                                     const orders::SessionRef& session) const {
  const ClosingReportsTable& k = _db.closingReports;
  Expr named{"0", {}};
  if (session.id) named = k.sessionId == *session.id;
  if (_filled(session.clientUuid)) named = named || k.sessionUuid == *session.clientUuid;
  return _report(c.get(select(k)
                           .where(k.kind == QString::fromLatin1(kSessionKind) && named)
                           .orderBy({k.id.asc()})
                           .limit(1)));
}

std::optional<Json> ShiftLedger::keptDayReportIn(Connection& c, const QString& dayUuid) const {
  if (dayUuid.isEmpty()) return std::nullopt;
  const ClosingReportsTable& k = _db.closingReports;
  return _report(c.get(select(k)
                           .where(k.kind == QString::fromLatin1(kDayKind) && k.dayUuid == dayUuid)
                           .orderBy({k.id.asc()})
                           .limit(1)));
}

}  // namespace corvanta
