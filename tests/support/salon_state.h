#pragma once

#include <functional>

#include "data/local/pos_database.h"
#include "data/local/sale_state.h"
#include "run_task.h"

// The salon's state of a sale changed as a pull would have brought it, then the sale derived
// again: a test's stand-in for what another till or the back office did.
namespace corvanta::test {

inline void changeSalonState(PosDatabase& db, const QString& uuid,
                             const std::function<void(orders::SalonSale&)>& change) {
  runTask(db.transaction([&](Connection& c) {
    orders::SalonSale sale = orders::salonSalesIn(c, db, {uuid}).value(uuid);
    change(sale);
    orders::putSalonSalesIn(c, db, {{uuid, sale}});
    orders::deriveSalesIn(c, db, {uuid}, {QDateTime::currentDateTimeUtc()});
  }));
}

}  // namespace corvanta::test
