#pragma once

#include "data/local/order_rules.h"
#include "data/local/pos_database.h"
#include "data/local/shift_ledger.h"
#include "run_task.h"

// What the ledger counts in a session, read in one unit as the reports read it.
namespace corvanta::test {

inline orders::OrderTotals sessionTotals(PosDatabase& db, orders::SessionRef session) {
  return runTask(db.run([&db, session](Connection& c) {
    return ShiftLedger::totalsOf(ShiftLedger(db).sessionOrdersIn(c, session));
  }));
}
inline orders::OrderTotals sessionTotals(PosDatabase& db, int64_t sessionId) {
  return sessionTotals(db, orders::SessionRef{sessionId, std::nullopt});
}
// The items sold by the paid orders among `counted`, order by order: what the ledger's SQL
// read of them must give.
inline Json soldItemsOf(Connection& c, const PosDatabase& db, const std::vector<Order>& counted) {
  std::vector<QString> paid;
  for (const Order& o : counted) {
    if (ShiftLedger::paidHere(o) || orders::isPaid(o)) paid.push_back(o.clientUuid);
  }
  if (paid.empty()) return Json::array();
  const OrderItemsTable& l = db.orderItems;
  return orders::soldItemsJson(
      orders::soldItems(c.get(select(l).where(l.orderUuid.isIn(paid)).orderBy({l.id.asc()}))));
}
inline Json sessionItems(PosDatabase& db, orders::SessionRef session) {
  return runTask(db.run([&db, session](Connection& c) {
    return soldItemsOf(c, db, ShiftLedger(db).sessionOrdersIn(c, session));
  }));
}
inline Json sessionItems(PosDatabase& db, int64_t sessionId) {
  return sessionItems(db, orders::SessionRef{sessionId, std::nullopt});
}

}  // namespace corvanta::test
