#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "core/clock.h"
#include "core/json_text.h"
#include "data/local/outbox_events.h"
#include "data/local/pos_database.h"
#include "data/sqlite/query.h"

namespace corvanta {

// The durable queue of events the till owes the server. The `...In` forms run inside a unit of
// work already on the worker, so a change and its event commit together.
// The pending rows counted, as one live query that the screens' chips and badges follow.
JoinSelect pendingCountQuery(const PosDatabase& db);
// What such a query gave; 0 before its first result.
int64_t pendingCountIn(const std::vector<JoinedRow>& rows);

class OutboxRepository {
 public:
  static constexpr int kBatchSize = 50;
  static constexpr int kMaxAttempts = 8;

  explicit OutboxRepository(PosDatabase& db, Clock clock = systemClock(),
                            std::function<QString()> newUuid = {});

  QCoro::Task<QString> enqueue(const QString& type, const Json& payload);
  QCoro::Task<bool> enqueueRaw(const QString& operationUuid, const QString& type,
                               const Json& payload, std::optional<QDateTime> createdAt = {});
  // The due rows in the order they were queued (row order, whatever the clock said), at most
  // 50 from `offset` on. Reads only: a row whose payload cannot be read is among them until
  // failUnreadable.
  QCoro::Task<std::vector<OutboxData>> pending(int offset = 0);
  // Marks "failed", with the reason, every pending row whose stored payload is not a JSON
  // object; gives how many.
  QCoro::Task<int64_t> failUnreadable();
  QCoro::Task<> markApplied(const QString& operationUuid);
  // Counts a non-acceptance of a row that is still "pending"; other rows stay as they are.
  QCoro::Task<> markFailed(const QString& operationUuid, const QString& error);
  // Keeps `reason` as the last error of a row that stays "pending" and due: why a hub, whose
  // word does not count against the row, refused it.
  QCoro::Task<> noteRefusal(const QString& operationUuid, const QString& reason);
  // Rows the server never took after their last attempt: sales still owed to it.
  QCoro::Task<int64_t> failedCount();
  // What a push sends, in one job that reads the due page only: its rows whose stored payload is
  // a JSON object, the batch built from those texts as they are stored, and how many rows are
  // failed for good. A row of the page whose payload is not one is failed there, with the reason;
  // the page is not filled up again.
  struct Sendable {
    std::vector<OutboxData> rows;
    // Each row's "client_uuid", when its payload holds one as a text.
    std::vector<std::optional<QString>> clientUuids;
    // {"operations": [...]}: the rows' wire forms, in their order.
    QByteArray batch;
    int64_t failed = 0;
  };
  QCoro::Task<Sendable> sendable();

  QString enqueueIn(Connection& c, const QString& type, const Json& payload) const;
  bool enqueueRawIn(Connection& c, const QString& operationUuid, const QString& type,
                    const Json& payload, std::optional<QDateTime> createdAt) const;
  std::vector<OutboxData> pendingIn(Connection& c, int offset = 0) const;
  // The due page's query: read by `outbox_queue` in row order, so a page costs its 50 rows
  // whatever waits behind them.
  Select<OutboxTable> dueQuery(int offset = 0) const;
  int64_t failUnreadableIn(Connection& c) const;
  Sendable sendableIn(Connection& c) const;
  // One statement for the whole list.
  void markAppliedIn(Connection& c, const std::vector<QString>& operationUuids) const;
  // `final`: a refusal no retry can change; the row is given up at once.
  void markFailedIn(Connection& c, const QString& operationUuid, const QString& error,
                    bool final = false) const;

  // The orders an event's payload names: "client_uuid", "source_client_uuid",
  // "target_client_uuid" and each text of "source_client_uuids".
  static std::vector<QString> namedOrders(const Json& payload);

  // {"uuid", "type", "payload"}: how an operation leaves the terminal. Throws
  // InvalidDataException when the stored payload is not a JSON object.
  static Json toWire(const OutboxData& row);
  // The same with the row's payload already decoded.
  static Json toWire(const OutboxData& row, Json payload);
  // {"operations": [...]} in the given order.
  static Json toWireBatch(const std::vector<OutboxData>& rows);

  PosDatabase& database() const { return _db; }
  QDateTime now() const { return _clock(); }
  QString newUuid() const { return _newUuid(); }

 private:
  void _failUnreadableIn(Connection& c, const std::vector<QString>& operationUuids) const;

  PosDatabase& _db;
  Clock _clock;
  std::function<QString()> _newUuid;
};

}  // namespace corvanta
