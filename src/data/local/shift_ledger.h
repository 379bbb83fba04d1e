#pragma once

#include <QHash>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/json_text.h"
#include "data/local/order_rules.h"
#include "data/local/pos_database.h"

namespace corvanta {

// What a session or a day took, and how much of it the salon sees otherwise.
struct LedgerFigures {
  orders::OrderTotals totals;
  // The counted orders the salon disagrees with, and what this till took on them (their
  // total when it took nothing).
  int64_t conflictCount = 0;
  int64_t conflictCents = 0;
  bool operator==(const LedgerFigures&) const = default;
};

// The one reader of what a session and a day took; every report, strip and stored sum reads
// through it. Money taken here is a fact: an order paid on this till counts in the session and
// day it was paid in (its paid-in columns), with the cash and card taken here, whatever status
// the salon gives it later. Every other order counts where it was made, live ones only: unpaid
// ones apart, those paid on another till as the salon reports them. A paid order's total is
// what its parts add up to, so cash + card (+ online) is always the total.
class ShiftLedger {
 public:
  explicit ShiftLedger(const PosDatabase& db) : _db(db) {}

  // The paid-in columns are set: this till took the payment.
  static bool paidHere(const Order& o);
  static orders::OrderTotals totalsOf(const std::vector<Order>& counted);
  static LedgerFigures figuresOf(const std::vector<Order>& counted);
  // A day's totals count online payments as cash.
  static orders::OrderTotals asDayTotals(orders::OrderTotals t);

  // The orders a session or a day counts.
  Expr sessionFilter(const orders::SessionRef& session) const;
  Expr dayFilter(const QString& dayUuid) const;
  std::vector<Order> sessionOrdersIn(Connection& c, const orders::SessionRef& session) const;
  // Without a day: the orders of the open sessions that are in no day.
  std::vector<Order> dayOrdersIn(Connection& c, const std::optional<QString>& dayUuid) const;
  // What a closing's report reads, without the orders themselves: the figures summed by SQL,
  // the sold items from the lines of the paid counted orders, the first counted order's time
  // (a day without a date starts there). The same answers as the orders read above give.
  LedgerFigures sessionFiguresIn(Connection& c, const orders::SessionRef& session) const;
  LedgerFigures dayFiguresIn(Connection& c, const std::optional<QString>& dayUuid) const;
  Json sessionSoldItemsIn(Connection& c, const orders::SessionRef& session) const;
  Json daySoldItemsIn(Connection& c, const std::optional<QString>& dayUuid) const;
  std::optional<QDateTime> dayFirstOrderIn(Connection& c,
                                           const std::optional<QString>& dayUuid) const;

  // The same rule summed by SQL, one grouped read per column set, for many sessions or days at
  // once; a session or day that counts nothing is absent.
  QHash<int64_t, orders::OrderTotals> sessionTotalsIn(
      Connection& c, const std::vector<orders::SessionRef>& sessions) const;
  QHash<QString, orders::OrderTotals> dayTotalsIn(Connection& c,
                                                  const std::vector<QString>& dayUuids) const;
  // Days' totals from `day_totals`, the missing ones summed and stored in the same
  // transaction, a cache write that costs no wait on the disk (a lost one is summed again).
  // Its triggers drop a day's row whenever one of the orders it counts changes.
  QHash<QString, orders::OrderTotals> storedDayTotalsIn(Connection& c,
                                                        const std::vector<QString>& dayUuids) const;
  // The sessions' totals from `session_totals` in the same way, kept for the UUID each was
  // summed under; its triggers also follow the session rows, whose UUIDs pick orders.
  QHash<int64_t, orders::OrderTotals> storedSessionTotalsIn(
      Connection& c, const std::vector<orders::SessionRef>& sessions) const;

  // The report a closing made here kept, as it was printed.
  std::optional<Json> keptSessionReportIn(Connection& c, const orders::SessionRef& session) const;
  std::optional<Json> keptDayReportIn(Connection& c, const QString& dayUuid) const;

  static constexpr const char* kSessionKind = "session";
  static constexpr const char* kDayKind = "day";

 private:
  // The orders a session or a day counts, as two filters that never share an order: paid here
  // in it, then made in it and not paid here. None for a session or day that counts nothing.
  struct Counted {
    Expr paidHere, madeThere;
  };
  std::optional<Counted> _sessionCounted(const orders::SessionRef& session) const;
  std::optional<Counted> _dayCounted(Connection& c, const std::optional<QString>& dayUuid) const;
  std::vector<Order> _ordersIn(Connection& c, const std::optional<Counted>& counted) const;
  LedgerFigures _figuresIn(Connection& c, const std::optional<Counted>& counted) const;
  Json _soldItemsIn(Connection& c, const std::optional<Counted>& counted) const;

  const PosDatabase& _db;
};

}  // namespace corvanta
