#pragma once

#include <QCoro/QCoroTask>
#include <memory>

#include "core/clock.h"
#include "core/errors.h"
#include "core/json_text.h"
#include "data/local/customer_repository.h"
#include "data/local/pos_database.h"
#include "net/pos_api.h"

namespace corvanta {

class PulledOrders;

// A pull that wrote all it could and moved its cursor, but skipped elements it could not read or
// refused sums past the money limit: the step did not bring everything, and says what it
// refused (the sync health shows a pull that keeps refusing).
class RefusedElementsError : public Error {
 public:
  RefusedElementsError(int count, const QString& first)
      : Error(QStringLiteral("%1 pulled elements refused, the first: %2").arg(count).arg(first)),
        count(count) {}
  int count;
};

struct PullSyncOptions {
  Clock clock = systemClock();
  // Orders written per step on the database worker: other work waiting gets its turn after the
  // step running.
  int ordersPerUnit = 250;
  // Orders a commit holds at most, when no other work waits between steps.
  int ordersPerCommit = 2000;
};

// The server's orders (with their lines), customers, business days and sessions since the last
// pull, brought into the database. The answer is read and written on the database worker, its
// orders a unit at a time: only the unit's orders are ever held parsed.
class PullSync {
 public:
  // Both borrowed; they must outlive every call.
  PullSync(PosApi& api, PosDatabase& db, PullSyncOptions options = {});
  ~PullSync();
  PullSync(const PullSync&) = delete;
  PullSync& operator=(const PullSync&) = delete;

  // GET "/sync/pull" since the stored cursor (none: everything), then as `applyPullPayload`, the
  // answer's text checked whole before anything is written. Both throw RefusedElementsError once
  // everything else is written when they refused something.
  QCoro::Task<> pull();

  // Orders first (a new one with its lines in one transaction, a known one updated in the
  // server's columns), then customers, days and sessions, then the cursor. A failure stops
  // where it happens: what was written stays, the cursor does not move, the error is thrown.
  // An order paid here keeps its payment, total, fee and lines whatever the salon says, sent or
  // not; where the salon's view differs (paid on another till too, the payment refused, merged
  // or cancelled, another total) it is stored apart (`server_conflict`) and logged, renewed by
  // each pull of the order until the salon agrees. An order a pending split or merge names keeps
  // its state until the salon answers; once it refused, the salon's state is taken, in conflict.
  QCoro::Task<> applyPullPayload(Json answer);

 private:
  // `answer` without the orders' elements, which `orders` hands out.
  QCoro::Task<> _apply(Json answer, std::shared_ptr<PulledOrders> orders);

  PosApi& _api;
  PosDatabase& _db;
  CustomerRepository _customers;
  PullSyncOptions _options;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace corvanta
