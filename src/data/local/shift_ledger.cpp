/*
 * Sums orders into the totals, conflict figures, sold items and first-order time of a staff
 * session or a business day. An order counts through one of two filters that exclude each other:
 * it was paid in that session or day, or it was made there and carries no paid-in mark.
 * `_sessionCounted` and `_dayCounted` build this pair, and the reads run each filter as its own
 * query or UNION arm, then add the results. The rule is written twice, as SQL in `_sql` and as C++
 * in `totalsOf` and `figuresOf`, so a change to one needs the same change in the other. The stored
 * totals are tables filled from the summing reads, and the kept closing reports are returned as
 * they were saved. All reads run on the connection the caller passes in.
 */
#include "data/local/shift_ledger.h"

#include <QSet>

namespace corvanta {

namespace {

// The SQL in `_sql` spells these two words out itself, so they must stay equal to the literals
// there.
const QString kCard = QStringLiteral("card");
const QString kOnline = QStringLiteral("online");

// An empty UUID counts as a missing one; otherwise it could match rows that hold an empty text.
bool _filled(const std::optional<QString>& s) { return s && !s->isEmpty(); }

// A NULL reads as 0. SQLite's sum() over no rows is NULL, so an arm that matched nothing adds
// nothing.
int64_t _integer(const ResultRow& row, int column) {
  const SqlValue& v = row.at(column);
  return std::holds_alternative<int64_t>(v) ? std::get<int64_t>(v) : 0;
}

// Which orders a read holds: any, only those paid here, or only those not paid here (whose
// sums then need not test the paid-in columns, so that one index holds all they read).
enum class Read { any, paidHere, notPaidHere };

// Every piece of the rule as SQL over one order row of `o`.
struct LedgerSql {
  std::string paidHere, notPaidHere, counted, dayCounted, owed, madeHere, paid, cash, card, online,
      unpaid;
};

// `read` says what the caller's WHERE already guarantees, and only changes how `paid` is tested;
// the sums built on it then differ between the two arms of a UNION. The pieces hold no
// placeholders, so they can be joined into a statement without touching its binds.
LedgerSql _sql(const OrdersTable& o, Read read = Read::any) {
  LedgerSql s;
  s.paidHere = "(" + o.paidBusinessDayUuid.qualified() + " IS NOT NULL OR " +
               o.paidSessionId.qualified() + " IS NOT NULL OR " + o.paidSessionUuid.qualified() +
               " IS NOT NULL)";
  // As the made-in indexes are bounded, term by term, so that SQLite sees a read within them.
  s.notPaidHere = "(" + o.paidBusinessDayUuid.qualified() + " IS NULL AND " +
                  o.paidSessionId.qualified() + " IS NULL AND " + o.paidSessionUuid.qualified() +
                  " IS NULL)";
  // Made here and not paid here, live: the live filter spelled out, so that the sums bind
  // nothing.
  s.counted =
      "(" + s.notPaidHere + " AND " + o.status.qualified() + " NOT IN ('cancelled', 'merged'))";
  const std::string paidThere = "(" + o.paymentStatus.qualified() + " = 'paid')";
  // A day counts money the salon booked on a sale it merged or cancelled since (a salon that
  // keeps such a payment): it was taken.
  s.dayCounted = "(" + s.notPaidHere + " AND (" + o.status.qualified() +
                 " NOT IN ('cancelled', 'merged') OR " + paidThere + "))";
  // IS NOT rather than <>: a NULL status then counts as owed, where <> would give NULL and drop
  // the row.
  s.owed = "(" + o.paymentStatus.qualified() + " IS NOT 'paid')";
  s.madeHere = "(" + o.madeHere.qualified() + " = 1)";
  // Within a read of orders paid here the test is the constant 1, as each row passes it. Within
  // the other read only the payment status can still make an order paid. A read of any order needs
  // both tests.
  s.paid = read == Read::paidHere      ? std::string("1")
           : read == Read::notPaidHere ? paidThere
                                       : "(" + s.paidHere + " OR " + paidThere + ")";
  // Recorded cash or card amounts take precedence over the payment method. An order with cash 2000
  // and card 3000 gives 2000 to cash and 3000 to card, whatever its method says.
  const std::string split =
      "(" + o.cashCents.qualified() + " > 0 OR " + o.cardCents.qualified() + " > 0)";
  const std::string method = o.paymentMethod.qualified();
  const std::string total = o.totalCents.qualified();
  // Cash is the remainder: a paid order without split amounts whose method is neither 'card' nor
  // 'online' goes here with its whole total. That includes a NULL method, since NULL IN (...) is
  // not true and the CASE falls to its ELSE.
  s.cash = "CASE WHEN NOT " + s.paid + " THEN 0 WHEN " + split + " THEN " +
           o.cashCents.qualified() + " WHEN " + method + " IN ('card', 'online') THEN 0 ELSE " +
           total + " END";
  s.card = "CASE WHEN NOT " + s.paid + " THEN 0 WHEN " + split + " THEN " +
           o.cardCents.qualified() + " WHEN " + method + " = 'card' THEN " + total + " ELSE 0 END";
  // Online money has no amount column of its own, so it is the whole total and only when there is
  // no split.
  s.online = "CASE WHEN " + s.paid + " AND NOT " + split + " AND " + method + " = 'online' THEN " +
             total + " ELSE 0 END";
  s.unpaid = "CASE WHEN " + s.paid + " THEN 0 ELSE " + total + " END";
  return s;
}

// " count(*), sum(cash), sum(card), sum(online), sum(unpaid)"
std::string _sums(const LedgerSql& s) {
  // Starts with a comma because the caller selects its key, or a plain 0, as column 0. `_addSums`
  // reads the five columns by position from 1, so the order here and there must agree.
  return ", count(*), sum(" + s.cash + "), sum(" + s.card + "), sum(" + s.online + "), sum(" +
         s.unpaid + ")";
}

// Adds rather than assigns, since one session or day can come back as several rows, one from each
// arm of a UNION ALL. The total is built from the three kinds of payment and leaves out what is
// unpaid: cash 2000, card 3000, online 0 and unpaid 700 give a total of 5000.
void _addSums(orders::OrderTotals& t, const ResultRow& row) {
  t.count += _integer(row, 1);
  const int64_t cash = _integer(row, 2), card = _integer(row, 3), online = _integer(row, 4);
  t.cashCents += cash;
  t.cardCents += card;
  t.onlineCents += online;
  t.totalCents += cash + card + online;
  t.unpaidCents += _integer(row, 5);
}

// Gives "?, ?, ?" for 3. For 0 it gives an empty text, so callers return before building a list
// with no entries.
std::string _placeholders(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
  return out;
}

}  // namespace

// One of the three marks is enough. This is the C++ form of `paidHere` in `_sql`.
bool ShiftLedger::paidHere(const Order& o) {
  return o.paidBusinessDayUuid || o.paidSessionId || o.paidSessionUuid;
}

// The in-memory form of the SQL sums. It does no filtering: the caller must pass only orders that
// count, as `sessionOrdersIn` or `dayOrdersIn` return them.
orders::OrderTotals ShiftLedger::totalsOf(const std::vector<Order>& counted) {
  orders::OrderTotals t;
  for (const Order& o : counted) {
    ++t.count;
    // An unpaid order is in the count but not in the total; its amount shows in `unpaidCents`
    // alone.
    if (!paidHere(o) && !orders::isPaid(o)) {
      t.unpaidCents += o.totalCents;
      continue;
    }
    // The total takes the amounts received, not the order's own total, so that it stays equal to
    // cash plus card plus online. Cash 2000 and card 2500 on an order of 5000 add 4500.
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

// The conflict figures are a part of the totals, not an addition to them. A conflicting order
// counts here whether or not it is paid: with no cash or card amount, its whole total is taken.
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

// Day totals have no online share of their own, so it is moved into cash and the total stays the
// same: cash 3000 and online 500 become cash 3500 and online 0. A second call changes nothing, as
// online is then 0.
orders::OrderTotals ShiftLedger::asDayTotals(orders::OrderTotals t) {
  t.cashCents += t.onlineCents;
  t.onlineCents = 0;
  return t;
}

namespace {

Expr _notPaidHere(const OrdersTable& o) { return {_sql(o).notPaidHere, {}}; }

// With both keys given, the UUID is tried only on rows that have no session id; a row with another
// id is never claimed through its UUID. With neither key the filter is the constant 0 and matches
// no row.
Expr _paidInSession(const OrdersTable& o, const orders::SessionRef& session) {
  if (session.id && _filled(session.clientUuid)) {
    return o.paidSessionId == *session.id ||
           (o.paidSessionId.isNull() && o.paidSessionUuid == *session.clientUuid);
  }
  if (session.id) return o.paidSessionId == *session.id;
  if (_filled(session.clientUuid)) return o.paidSessionUuid == *session.clientUuid;
  return {"0", {}};
}

// A session holds what this till took in it and the sales this till made in it still owed: one
// made in it and collected on another till is that till's money, counted in that till's report,
// and another till's sale held in the same session (a member who moved) is that till's.
Expr _madeInSession(const OrdersTable& o, const orders::SessionRef& session) {
  // `_notPaidHere` keeps this filter apart from `_paidInSession`; without it an order made and
  // paid in the same session would be counted by both reads.
  return orders::sessionFilter(o, session) && Expr{_sql(o).madeHere, {}} && _notPaidHere(o) &&
         orders::liveFilter(o) && Expr{_sql(o).owed, {}};
}

// The order's status is not tested: a sale paid in the day stays in it even if it was cancelled or
// merged later.
Expr _paidInDay(const OrdersTable& o, const QString& dayUuid) {
  return o.paidBusinessDayUuid == dayUuid;
}

// `dayCounted` contains the not-paid-here test, so a sale made in day A and paid in day B counts
// in B alone. Unlike the session's filter, this one also takes sales marked paid without a paid-in
// mark, and does not test `madeHere`.
Expr _madeInDay(const OrdersTable& o, const QString& dayUuid) {
  return o.businessDayUuid == dayUuid && Expr{_sql(o).dayCounted, {}};
}

// The two reads' binds, in the order a statement that unites them takes them.
std::vector<SqlValue> _bindsOf(const Expr& first, const Expr& second) {
  // Placeholders are bound by position, so the paid-here filter must also come first in the
  // statement's text.
  std::vector<SqlValue> binds = first.binds;
  binds.insert(binds.end(), second.binds.begin(), second.binds.end());
  return binds;
}

}  // namespace

// The two filters as one condition. The reads in this class use them separately instead, so that
// each can follow its own index.
Expr ShiftLedger::sessionFilter(const orders::SessionRef& session) const {
  return _paidInSession(_db.orders, session) || _madeInSession(_db.orders, session);
}

Expr ShiftLedger::dayFilter(const QString& dayUuid) const {
  return _paidInDay(_db.orders, dayUuid) || _madeInDay(_db.orders, dayUuid);
}

// Nothing means there is no session to count, which the reads turn into an empty result without a
// query.
std::optional<ShiftLedger::Counted> ShiftLedger::_sessionCounted(
    const orders::SessionRef& session) const {
  if (session.isEmpty()) return std::nullopt;
  return Counted{_paidInSession(_db.orders, session), _madeInSession(_db.orders, session)};
}

// A given day is matched by its UUID. Without one, or with an empty one, the day is taken to be
// the sales of all open sessions that are not filed in a day; that is why a connection is needed
// here. With no open session there is nothing to count.
std::optional<ShiftLedger::Counted> ShiftLedger::_dayCounted(
    Connection& c, const std::optional<QString>& dayUuid) const {
  const OrdersTable& o = _db.orders;
  if (_filled(dayUuid)) return Counted{_paidInDay(o, *dayUuid), _madeInDay(o, *dayUuid)};
  std::vector<int64_t> open;
  const SessionsTable& s = _db.sessions;
  // The ids are fixed by this read, so a session opened after it is not in the filters.
  for (const Session& row : c.get(select(s).where(s.status == QStringLiteral("open")))) {
    open.push_back(row.id);
  }
  if (open.empty()) return std::nullopt;
  // A sale filed in a day belongs to that day's closing, not to this one. The "+": the
  // sessions' ids lead the read, never the day that is missing.
  return Counted{o.paidSessionId.isIn(open) && o.paidBusinessDayUuid.isNull(),
                 o.staffSessionId.isIn(open) &&
                     Expr{"+" + o.businessDayUuid.qualified() + " IS NULL", {}} &&
                     Expr{_sql(o).dayCounted, {}}};
}

// Each in two reads, paid here then made there, that each follow one index.
std::vector<Order> ShiftLedger::_ordersIn(Connection& c,
                                          const std::optional<Counted>& counted) const {
  if (!counted) return {};
  const OrdersTable& o = _db.orders;
  std::vector<Order> rows = c.get(select(o).where(counted->paidHere));
  std::vector<Order> made = c.get(select(o).where(counted->madeThere));
  // No order can be in both lists, so they are joined without looking for duplicates. The result
  // is not sorted by time: orders paid here come first, then those made there.
  rows.insert(rows.end(), std::make_move_iterator(made.begin()),
              std::make_move_iterator(made.end()));
  return rows;
}

std::vector<Order> ShiftLedger::sessionOrdersIn(Connection& c,
                                                const orders::SessionRef& session) const {
  return _ordersIn(c, _sessionCounted(session));
}

std::vector<Order> ShiftLedger::dayOrdersIn(Connection& c,
                                            const std::optional<QString>& dayUuid) const {
  return _ordersIn(c, _dayCounted(c, dayUuid));
}

// The rule's sums and the conflicts' in one read of each filter.
LedgerFigures ShiftLedger::_figuresIn(Connection& c, const std::optional<Counted>& counted) const {
  // The SQL form of `figuresOf`, giving the same numbers without loading the orders.
  LedgerFigures f;
  if (!counted) return f;
  const OrdersTable& o = _db.orders;
  const std::string conflict = o.serverConflict.qualified() + " IS NOT NULL";
  // What a conflicting order is worth, by the same choice as in `figuresOf`: the cash and card
  // amounts if either is above 0, else the order's total.
  const std::string taken = "CASE WHEN " + o.cashCents.qualified() + " > 0 OR " +
                            o.cardCents.qualified() + " > 0 THEN " + o.cashCents.qualified() +
                            " + " + o.cardCents.qualified() + " ELSE " + o.totalCents.qualified() +
                            " END";
  const std::string conflicts = ", sum(CASE WHEN " + conflict +
                                " THEN 1 ELSE 0 END), sum(CASE WHEN " + conflict + " THEN " +
                                taken + " ELSE 0 END)";
  const std::string from = " FROM " + o.quotedName() + " WHERE ";
  const std::vector<SqlValue> binds = _bindsOf(counted->paidHere, counted->madeThere);
  // The leading 0 fills the key column that `_addSums` skips. The conflict columns come after the
  // five sums, as 6 and 7; a column added to `_sums` would move them.
  const std::string sql = "SELECT 0" + _sums(_sql(o, Read::paidHere)) + conflicts + from +
                          counted->paidHere.sql + " UNION ALL SELECT 0" +
                          _sums(_sql(o, Read::notPaidHere)) + conflicts + from +
                          counted->madeThere.sql;
  // With no GROUP BY each arm gives one row even when nothing matched, with count 0 and NULL sums
  // that read as 0.
  for (const ResultRow& row : c.query(sql, binds)) {
    _addSums(f.totals, row);
    f.conflictCount += _integer(row, 6);
    f.conflictCents += _integer(row, 7);
  }
  return f;
}

// The lines of the paid counted orders, in the order they were written, with only what the
// sums need.
Json ShiftLedger::_soldItemsIn(Connection& c, const std::optional<Counted>& counted) const {
  if (!counted) return Json::array();
  const OrdersTable& o = _db.orders;
  const OrderItemsTable& l = _db.orderItems;
  const std::string lines = "SELECT " + l.id.qualified() + ", " + l.itemId.qualified() + ", " +
                            l.name.qualified() + ", " + l.quantity.qualified() + ", " +
                            l.unitPriceCents.qualified() + ", " + l.lineTotalCents.qualified() +
                            " FROM " + o.quotedName() + " JOIN " + l.quotedName() + " ON " +
                            l.orderUuid.qualified() + " = " + o.clientUuid.qualified() + " WHERE ";
  const std::vector<SqlValue> binds = _bindsOf(counted->paidHere, counted->madeThere);
  // The brackets keep an OR inside a filter from combining wrongly with the AND after it. The
  // first arm needs no status test, as being paid here is enough. In the second, a session's
  // filter takes only owed orders, so the 'paid' test leaves it no lines; a day's filter can add
  // some. The "+" keeps SQLite from choosing an index on the payment status. ORDER BY 1 sorts the
  // joined result of both arms by line id.
  const std::string sql = lines + "(" + counted->paidHere.sql + ") UNION ALL " + lines + "(" +
                          counted->madeThere.sql + ") AND +" + o.paymentStatus.qualified() +
                          " = 'paid' ORDER BY 1";
  std::vector<OrderItem> read;
  for (const ResultRow& row : c.query(sql, binds)) {
    OrderItem line;
    // Each field is set only when the column holds the expected type, so a NULL leaves the field's
    // default in place.
    if (std::holds_alternative<int64_t>(row.at(1))) line.itemId = std::get<int64_t>(row.at(1));
    if (std::holds_alternative<QString>(row.at(2))) line.name = std::get<QString>(row.at(2));
    line.quantity = _integer(row, 3);
    if (std::holds_alternative<int64_t>(row.at(4))) {
      line.unitPriceCents = std::get<int64_t>(row.at(4));
    }
    if (std::holds_alternative<int64_t>(row.at(5))) {
      line.lineTotalCents = std::get<int64_t>(row.at(5));
    }
    read.push_back(std::move(line));
  }
  if (read.empty()) return Json::array();
  return orders::soldItemsJson(orders::soldItems(read));
}

LedgerFigures ShiftLedger::sessionFiguresIn(Connection& c,
                                            const orders::SessionRef& session) const {
  return _figuresIn(c, _sessionCounted(session));
}

LedgerFigures ShiftLedger::dayFiguresIn(Connection& c,
                                        const std::optional<QString>& dayUuid) const {
  return _figuresIn(c, _dayCounted(c, dayUuid));
}

Json ShiftLedger::sessionSoldItemsIn(Connection& c, const orders::SessionRef& session) const {
  return _soldItemsIn(c, _sessionCounted(session));
}

Json ShiftLedger::daySoldItemsIn(Connection& c, const std::optional<QString>& dayUuid) const {
  return _soldItemsIn(c, _dayCounted(c, dayUuid));
}

// The earliest creation time among the counted orders, or nothing when none count.
std::optional<QDateTime> ShiftLedger::dayFirstOrderIn(Connection& c,
                                                      const std::optional<QString>& dayUuid) const {
  const std::optional<Counted> counted = _dayCounted(c, dayUuid);
  if (!counted) return std::nullopt;
  const OrdersTable& o = _db.orders;
  std::optional<QDateTime> first;
  // One row from each filter is enough, and the earlier of the two wins: 09:12 from one and 08:47
  // from the other give 08:47.
  for (const Expr& filter : {counted->paidHere, counted->madeThere}) {
    const std::optional<Order> row =
        c.getSingleOrNull(select(o).where(filter).orderBy({o.createdAt.asc()}).limit(1));
    if (row && (!first || row->createdAt < *first)) first = row->createdAt;
  }
  return first;
}

// Sums many sessions in one statement, keyed by session id. Sessions without an id are skipped,
// and a session that counts no order has no entry. Each id should be listed once: the join would
// meet a repeated pair's orders once for each time it is listed.
QHash<int64_t, orders::OrderTotals> ShiftLedger::sessionTotalsIn(
    Connection& c, const std::vector<orders::SessionRef>& sessions) const {
  QHash<int64_t, orders::OrderTotals> totals;
  std::vector<SqlValue> binds;
  std::string listed;
  for (const orders::SessionRef& session : sessions) {
    if (!session.id) continue;
    listed += listed.empty() ? "(?, ?)" : ", (?, ?)";
    binds.push_back(*session.id);
    // A missing or empty UUID is bound as NULL. Nothing equals NULL in SQL, so the two arms that
    // join by UUID find no rows for that session.
    binds.push_back(_filled(session.clientUuid) ? SqlValue(*session.clientUuid) : SqlValue());
  }
  if (listed.empty()) return totals;
  const OrdersTable& o = _db.orders;
  const std::string made = _sums(_sql(o, Read::notPaidHere));
  const std::string paidIn = _sums(_sql(o, Read::paidHere));
  // The same conditions as in `_madeInSession`, without its session test, which the join below
  // replaces.
  const std::string counted = _sql(o).counted + " AND " + _sql(o).owed + " AND " + _sql(o).madeHere;
  // A session's orders are those with its id, and those without an id with its UUID: four
  // reads of one index each, made in it and not paid here, then paid here in it. A "+" keeps
  // SQLite from looking the rows without an id up by that id.
  const std::string join = " FROM listed JOIN " + o.quotedName() + " ON ";
  // The pairs are bound once in `listed` and shared by the four arms. For a session 7 with UUID u,
  // an order with session id 7 is found by id, one with no id and UUID u by UUID, and one with id
  // 8 and UUID u by neither.
  const std::string sql =
      "WITH listed(id, uuid) AS (VALUES " + listed + ") SELECT listed.id" + made + join +
      o.staffSessionId.qualified() + " = listed.id WHERE " + counted +
      " GROUP BY listed.id UNION ALL SELECT listed.id" + made + join +
      o.staffSessionUuid.qualified() + " = listed.uuid AND +" + o.staffSessionId.qualified() +
      " IS NULL WHERE " + counted + " GROUP BY listed.id UNION ALL SELECT listed.id" + paidIn +
      join + o.paidSessionId.qualified() + " = listed.id GROUP BY listed.id UNION ALL SELECT " +
      "listed.id" + paidIn + join + o.paidSessionUuid.qualified() + " = listed.uuid AND " +
      o.paidSessionId.qualified() + " IS NULL GROUP BY listed.id";
  // A session can come back in up to four rows; `totals[...]` starts at zero on the first and the
  // others add to it.
  for (const ResultRow& row : c.query(sql, binds)) _addSums(totals[_integer(row, 0)], row);
  return totals;
}

// Sums many days in one statement, with online money counted as cash. A day without a counted
// order has no entry. A UUID listed twice does no harm, as it only repeats a value inside IN.
QHash<QString, orders::OrderTotals> ShiftLedger::dayTotalsIn(
    Connection& c, const std::vector<QString>& dayUuids) const {
  QHash<QString, orders::OrderTotals> totals;
  std::vector<SqlValue> binds;
  for (const QString& uuid : dayUuids) {
    if (!uuid.isEmpty()) binds.push_back(uuid);
  }
  if (binds.empty()) return totals;
  const size_t listed = binds.size();
  // Once for each read.
  const std::vector<SqlValue> uuids = binds;
  // The list of days stands in both arms, so two days need four binds.
  binds.insert(binds.end(), uuids.begin(), uuids.end());
  const OrdersTable& o = _db.orders;
  const std::string list = " IN (" + _placeholders(listed) + ")";
  // Made in the day and not paid here, then paid here in it: one index each.
  const std::string sql =
      "SELECT " + o.businessDayUuid.qualified() + _sums(_sql(o, Read::notPaidHere)) + " FROM " +
      o.quotedName() + " WHERE " + o.businessDayUuid.qualified() + list + " AND " +
      _sql(o).dayCounted + " GROUP BY " + o.businessDayUuid.qualified() + " UNION ALL SELECT " +
      o.paidBusinessDayUuid.qualified() + _sums(_sql(o, Read::paidHere)) + " FROM " +
      o.quotedName() + " WHERE " + o.paidBusinessDayUuid.qualified() + list + " GROUP BY " +
      o.paidBusinessDayUuid.qualified();
  for (const ResultRow& row : c.query(sql, binds)) {
    const SqlValue& key = row.at(0);
    if (std::holds_alternative<QString>(key)) _addSums(totals[std::get<QString>(key)], row);
  }
  // Done once all rows are added, so that the online shares of both arms are moved.
  for (auto it = totals.begin(); it != totals.end(); ++it) it.value() = asDayTotals(it.value());
  return totals;
}

// Reads the kept sums and works out only the days that have none, storing them for the next call.
// A row that is found is returned without a check against the orders, so it is only as current as
// the table. Unlike `dayTotalsIn`, which also answers when the table is absent, this gives a day
// without orders an entry of zeros; callers must treat both forms alike.
QHash<QString, orders::OrderTotals> ShiftLedger::storedDayTotalsIn(
    Connection& c, const std::vector<QString>& dayUuids) const {
  if (!_db.hasDayTotals()) return dayTotalsIn(c, dayUuids);
  std::vector<SqlValue> binds;
  for (const QString& uuid : dayUuids) {
    if (!uuid.isEmpty()) binds.push_back(uuid);
  }
  if (binds.empty()) return {};
  // Lookup, summing and storing share one transaction on `t`; the summing must use `t` as well,
  // not `c`.
  return c.cacheTransaction([&](Connection& t) {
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
      // Online stays 0: the table has no such column, because day sums count it as cash before
      // they are stored.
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
      // A day missing from `summed` gives zeros, which are stored too, so that an empty day is not
      // summed again at each call.
      const orders::OrderTotals sum = summed.value(uuid);
      // No columns are named, so the values must follow the table's own column order.
      t.query(std::string("INSERT OR REPLACE INTO ") + PosDatabase::kDayTotalsTable +
                  " VALUES (?, ?, ?, ?, ?, ?)",
              {uuid, sum.count, sum.totalCents, sum.cashCents, sum.cardCents, sum.unpaidCents});
      totals.insert(uuid, sum);
    }
    return totals;
  });
}

// Works as `storedDayTotalsIn` does, but a kept sum is used only if it was made under the same
// UUID as the session has now. The UUID decides which orders without a session id belong to it, so
// a sum made under another one may cover different orders.
QHash<int64_t, orders::OrderTotals> ShiftLedger::storedSessionTotalsIn(
    Connection& c, const std::vector<orders::SessionRef>& sessions) const {
  if (!_db.hasSessionTotals()) return sessionTotalsIn(c, sessions);
  std::vector<SqlValue> ids;
  for (const orders::SessionRef& session : sessions) {
    if (session.id) ids.push_back(*session.id);
  }
  if (ids.empty()) return {};
  return c.cacheTransaction([&](Connection& t) {
    QHash<int64_t, orders::OrderTotals> totals;
    QHash<int64_t, std::optional<QString>> summedUnder;
    for (const ResultRow& row :
         t.query(std::string("SELECT session_id, session_uuid, orders_count, cash_cents, "
                             "card_cents, online_cents, unpaid_cents FROM ") +
                     PosDatabase::kSessionTotalsTable + " WHERE session_id IN (" +
                     _placeholders(ids.size()) + ")",
                 ids)) {
      const int64_t id = _integer(row, 0);
      const SqlValue& uuid = row.at(1);
      summedUnder.insert(id, std::holds_alternative<QString>(uuid)
                                 ? std::optional<QString>(std::get<QString>(uuid))
                                 : std::nullopt);
      orders::OrderTotals& sum = totals[id];
      sum.count = _integer(row, 2);
      sum.cashCents = _integer(row, 3);
      sum.cardCents = _integer(row, 4);
      sum.onlineCents = _integer(row, 5);
      // The total is not among the columns read; it is put together here as `_addSums` does it.
      sum.totalCents = sum.cashCents + sum.cardCents + sum.onlineCents;
      sum.unpaidCents = _integer(row, 6);
    }
    std::vector<orders::SessionRef> missing;
    for (const orders::SessionRef& session : sessions) {
      if (!session.id) continue;
      const auto kept = summedUnder.find(*session.id);
      // An empty UUID becomes a missing one, to match the NULL that is stored for it; otherwise
      // the comparison below would fail each time and the session would be summed again.
      const std::optional<QString> uuid =
          _filled(session.clientUuid) ? session.clientUuid : std::nullopt;
      // Session 7 stored without a UUID and now asked for with one is not taken from the table:
      // its old sum is dropped from the result and it is summed again.
      if (kept != summedUnder.end() && kept.value() == uuid) continue;
      totals.remove(*session.id);
      missing.push_back({session.id, uuid});
    }
    if (!missing.empty()) {
      const QHash<int64_t, orders::OrderTotals> summed = sessionTotalsIn(t, missing);
      for (const orders::SessionRef& session : missing) {
        // As for days, a session without orders is stored as zeros. They are taken out of the
        // result below, but the row stays and spares the next summing.
        const orders::OrderTotals sum = summed.value(*session.id);
        t.query(std::string("INSERT OR REPLACE INTO ") + PosDatabase::kSessionTotalsTable +
                    " VALUES (?, ?, ?, ?, ?, ?, ?)",
                {*session.id, session.clientUuid ? SqlValue(*session.clientUuid) : SqlValue(),
                 sum.count, sum.cashCents, sum.cardCents, sum.onlineCents, sum.unpaidCents});
        totals.insert(*session.id, sum);
      }
    }
    // As the summing read: a session that counts nothing is absent.
    for (auto it = totals.begin(); it != totals.end();) {
      // erase() gives the next iterator, so the loop advances only when it keeps the entry.
      it = it.value() == orders::OrderTotals{} ? totals.erase(it) : std::next(it);
    }
    return totals;
  });
}

namespace {

// Only the first row is looked at. No row, text that does not parse, and JSON that is not an
// object all give nothing, so a caller cannot tell them apart.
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
  // Starts as a condition that matches nothing, so a session with neither id nor UUID finds no
  // report. With both, either match is enough, unlike the order filters, where the UUID is tried
  // only on rows without an id.
  Expr named{"0", {}};
  if (session.id) named = k.sessionId == *session.id;
  if (_filled(session.clientUuid)) named = named || k.sessionUuid == *session.clientUuid;
  // If several reports match, the one with the lowest id is returned.
  return _report(c.get(select(k)
                           .where(k.kind == QString::fromLatin1(kSessionKind) && named)
                           .orderBy({k.id.asc()})
                           .limit(1)));
}

// Finds a report by the day's UUID only; without one there is no fallback to the open sessions as
// in `_dayCounted`. The lowest id wins here too.
std::optional<Json> ShiftLedger::keptDayReportIn(Connection& c, const QString& dayUuid) const {
  if (dayUuid.isEmpty()) return std::nullopt;
  const ClosingReportsTable& k = _db.closingReports;
  return _report(c.get(select(k)
                           .where(k.kind == QString::fromLatin1(kDayKind) && k.dayUuid == dayUuid)
                           .orderBy({k.id.asc()})
                           .limit(1)));
}

}  // namespace corvanta
