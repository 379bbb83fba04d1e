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
inline Json sessionItems(PosDatabase& db, orders::SessionRef session) {
  return runTask(db.run([&db, session](Connection& c) {
    const ShiftLedger ledger(db);
    return ledger.soldItemsIn(c, ledger.sessionOrdersIn(c, session));
  }));
}
inline Json sessionItems(PosDatabase& db, int64_t sessionId) {
  return sessionItems(db, orders::SessionRef{sessionId, std::nullopt});
}

}  // namespace corvanta::test
