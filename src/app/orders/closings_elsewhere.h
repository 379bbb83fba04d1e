#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <functional>
#include <memory>

#include "data/local/orders_repository.h"
#include "data/local/pos_database.h"

// A session or a day can close without this till's closing: on another till, at the salon, or
// with the day. When this till took money in it, its report of what it counts there is kept once
// it reads closed, as a closing here keeps its own: every payment is then in one session report
// and one day report of the till that took it, and the journal reprints what was kept.
namespace corvanta::closing {

// Keeps the reports of at most `limit` such sessions and days, the newest first (an old history
// catches up over a few passes); answers how many it kept.
int keepReportsOfClosingsElsewhereIn(Connection& c, const PosDatabase& db,
                                     const OrdersRepository& orders, int limit = 10);

// The same in its own transaction, after every pull.
QCoro::Task<int> keepReportsOfClosingsElsewhere(std::shared_ptr<PosDatabase> db,
                                                std::shared_ptr<OrdersRepository> orders);

// The pull, then the reports of what it shows closed elsewhere (also after a pull that refused
// some elements, whose failure follows): a report that cannot be kept now is kept after a later
// pull.
QCoro::Task<> pullAndKeepReports(std::function<QCoro::Task<>()> pull,
                                 std::shared_ptr<PosDatabase> db,
                                 std::shared_ptr<OrdersRepository> orders);

// The report a closing keeps for a session as its orders stand now, with the member's name.
KeptReport keptSessionReportIn(Connection& c, const PosDatabase& db,
                               const orders::SessionRef& session, const QDateTime& now,
                               bool withItems);

}  // namespace corvanta::closing
