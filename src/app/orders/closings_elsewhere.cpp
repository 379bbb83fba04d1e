/*
 * Selects sessions and days that are no longer open, have orders paid in them and have no report
 * yet, then builds and keeps a report for each. The selection itself tracks progress: once a
 * report is in closing_reports its session or day stops matching, so the pass can be repeated
 * after each pull. Sessions go first, then days, on one connection. pullAndKeepReports puts the
 * pull before that work and decides which failures reach its caller.
 */
#include "app/orders/closings_elsewhere.h"

#include <QLoggingCategory>

#include "app/orders/closing_reports.h"
#include "data/local/shift_ledger.h"
#include "data/sync/pull_sync.h"

namespace corvanta::closing {

namespace {

Q_LOGGING_CATEGORY(lcReports, "corvanta.reports")

const QString kOpen = QStringLiteral("open");

// This till took money in the row's session or day, and kept no report of it.
Expr _sessionUnreported(const SessionsTable& s) {
  // A session is matched by id or by uuid, because an order or a report may name it by either one.
  // The uuid must not be empty, or a session without one would match orders and reports whose uuid
  // is empty too.
  const std::string id = s.id.qualified();
  const std::string uuid = s.clientUuid.qualified();
  return Expr{
      "(EXISTS (SELECT 1 FROM orders AS o WHERE o.paid_session_id = " + id + ") OR (" + uuid +
          " <> '' AND EXISTS (SELECT 1 FROM orders AS o WHERE o.paid_session_uuid = " + uuid +
          "))) AND NOT EXISTS (SELECT 1 FROM closing_reports AS k WHERE k.kind = '" +
          ShiftLedger::kSessionKind + "' AND (k.session_id = " + id + " OR (" + uuid +
          " <> '' AND k.session_uuid = " + uuid + ")))",
      {}};
}

Expr _dayUnreported(const BusinessDaysTable& d) {
  // A day is matched by uuid alone, so one without a uuid is not selected. The kind is tested
  // because session and day reports share the table.
  const std::string uuid = d.clientUuid.qualified();
  return Expr{uuid + " <> '' AND EXISTS (SELECT 1 FROM orders AS o WHERE " +
                  "o.paid_business_day_uuid = " + uuid +
                  ") AND NOT EXISTS (SELECT 1 FROM closing_reports AS k WHERE k.kind = '" +
                  ShiftLedger::kDayKind + "' AND k.day_uuid = " + uuid + ")",
              {}};
}

}  // namespace

KeptReport keptSessionReportIn(Connection& c, const PosDatabase& db,
                               const orders::SessionRef& session, const QDateTime& now,
                               bool withItems) {
  orders::SessionRef ref = session;
  std::optional<QString> name;
  if (session.id) {
    if (const auto row =
            c.getSingleOrNull(select(db.sessions).where(db.sessions.id == *session.id))) {
      // The stored row's reference replaces the caller's, so totals and items are both read with
      // what the row holds now. If no row is found, the caller's reference is used as given.
      ref = orders::sessionRefOf(*row);
      if (row->waiterId) {
        const auto member =
            c.getSingleOrNull(select(db.staff).where(db.staff.id == *row->waiterId));
        if (member) name = member->name;
      }
    }
  }
  std::optional<Json> items;
  if (withItems) items = sessionItemsIn(c, db, ref);
  // A session without a known member gets an empty "waiter", since the stored name passed here is
  // empty.
  return KeptReport{sessionReportMap(sessionTotalsIn(c, db, ref, name), QString(), now, items)};
}

int keepReportsOfClosingsElsewhereIn(Connection& c, const PosDatabase& db,
                                     const OrdersRepository& orders, int limit) {
  int kept = 0;
  const QDateTime now = orders.now();
  const SessionsTable& s = db.sessions;
  for (const Session& row : c.get(select(s)
                                      .where(s.status != kOpen && _sessionUnreported(s))
                                      .orderBy({s.id.desc()})
                                      .limit(limit))) {
    // A session's report carries its row's closing time when there is one, not the time of this
    // pass.
    const orders::SessionRef ref = orders::sessionRefOf(row);
    orders.keepReportIn(c, keptSessionReportIn(c, db, ref, row.closedAt.value_or(now), true),
                        ShiftLedger::kSessionKind, std::nullopt, ref);
    ++kept;
  }
  const BusinessDaysTable& d = db.businessDays;
  // The limit applies afresh to days: with 10, one pass can keep 10 sessions and 10 days and
  // answer 20.
  for (const BusinessDay& row : c.get(select(d)
                                          .where(d.status != kOpen && _dayUnreported(d))
                                          .orderBy({d.id.desc()})
                                          .limit(limit))) {
    // The day's "closed_at" is the time of this pass and "closed_by" is empty, as no member is
    // passed.
    const KeptReport report{dayReportMap(dayTotalsIn(c, db, row.clientUuid, std::nullopt),
                                         QString(), now, dayItemsIn(c, db, row.clientUuid))};
    orders.keepReportIn(c, report, ShiftLedger::kDayKind, row.clientUuid, orders::SessionRef{});
    ++kept;
  }
  return kept;
}

QCoro::Task<int> keepReportsOfClosingsElsewhere(std::shared_ptr<PosDatabase> db,
                                                std::shared_ptr<OrdersRepository> orders) {
  auto work = db->transaction(
      [db, orders](Connection& c) { return keepReportsOfClosingsElsewhereIn(c, *db, *orders); });
  co_return co_await work;
}

QCoro::Task<> pullAndKeepReports(std::function<QCoro::Task<>()> pull,
                                 std::shared_ptr<PosDatabase> db,
                                 std::shared_ptr<OrdersRepository> orders) {
  auto pulling = pull();
  // A pull that refused some of what it brought wrote the rest: its closings are kept all the
  // same, and its failure goes on to the pass.
  std::exception_ptr refused;
  try {
    // Any other exception leaves from here, and no report is kept in this pass.
    co_await pulling;
  } catch (const RefusedElementsError&) {
    // A catch block cannot contain co_await, so the failure is held here and the keeping runs
    // after the block.
    refused = std::current_exception();
  }
  try {
    auto keeping = keepReportsOfClosingsElsewhere(db, orders);
    co_await keeping;
  } catch (const std::exception& error) {
    // Logged and not passed on: a pull that succeeded still counts as one, and a held refusal
    // still reaches the rethrow below.
    qCWarning(lcReports) << "keeping the reports of closings elsewhere failed:" << error.what();
  }
  if (refused) std::rethrow_exception(refused);
}

}  // namespace corvanta::closing
