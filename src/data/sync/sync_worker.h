#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/clock.h"
#include "core/json_text.h"
#include "data/local/orders_repository.h"
#include "data/local/outbox_repository.h"
#include "data/local/pos_database.h"
#include "data/local/settings_repository.h"
#include "net/pos_api.h"

namespace corvanta {

// What one sync pass came to.
struct SyncOutcome {
  // The pass went through its server steps, or another pass was already running.
  bool ok = false;
  // The server refused the terminal's token (HTTP 401) during the pass.
  bool unauthorized = false;
  // The text of the error that ended a failed pass.
  std::optional<QString> message;
  // Another pass on the same database was running, so this one did not reach the server.
  bool skipped = false;
};

// One exchange with the server: heartbeat and what it orders (reset, staff revocation), the
// pending ticket-numbering mode, the outbox push with one answer per row, then the catalogue
// changes, the pull and the purge. Only one pass runs at a time per database, across every
// worker made on it. A worker owned by a shared_ptr stays alive until its running pass ends.
class SyncWorker : public QObject, public std::enable_shared_from_this<SyncWorker> {
  Q_OBJECT

 public:
  // A step the worker runs but does not own (catalogue changes, pull, full catalogue load).
  using Step = std::function<QCoro::Task<>()>;
  // Given the device that took the staff member's account over ({} when not named) and the
  // staff id signed out here (her session stays as it is).
  using StaffRevokedCallback = std::function<void(const Json& device, int64_t staffId)>;

  static constexpr qint64 kPurgeEverySeconds = 6 * 3600;
  static constexpr qint64 kKeepAppliedSeconds = 7 * 24 * 3600;

  // Every reference is borrowed and must outlive the worker.
  SyncWorker(PosApi& api, PosDatabase& database, OutboxRepository& outbox,
             SettingsRepository& settings, OrdersRepository& orders, Clock clock = systemClock(),
             QObject* parent = nullptr);
  ~SyncWorker() override;

  // The only entry for a pass.
  QCoro::Task<SyncOutcome> syncOnce();
  // Applies the heartbeat's "orders_reset_at"; true when it reset the order data. `sentAt` is
  // when the heartbeat that carried it left, on the till's clock.
  QCoro::Task<bool> applyServerReset(Json value, std::optional<QDateTime> sentAt = std::nullopt);
  // The reset in the caller's transaction: the order data goes, except what the till made after
  // it (events, print jobs, and the orders those events name); the mark is stored with it.
  static void resetOrderDataIn(Connection& c, PosDatabase& db, const QDateTime& markTime,
                               const QString& mark, const std::optional<QDateTime>& sentAt);
  // The full catalogue load, through the step set with setRefreshCatalogStep.
  QCoro::Task<> refreshCatalog();

  // Run where the pass brings back catalogue changes and server data; an error of either is
  // swallowed. Unset steps are skipped.
  void setCatalogChangesStep(Step step) { _catalogChanges = std::move(step); }
  void setPullStep(Step step) { _pull = std::move(step); }
  void setRefreshCatalogStep(Step step) { _refreshCatalog = std::move(step); }

  StaffRevokedCallback onStaffRevoked;

  PosApi& api() const { return _api; }
  PosDatabase& database() const { return _database; }
  OutboxRepository& outbox() const { return _outbox; }
  SettingsRepository& settings() const { return _settings; }
  OrdersRepository& orders() const { return _orders; }

  // The sync-state entries (cursors and marks). An empty value is never written, so it never
  // replaces a stored one.
  QCoro::Task<std::optional<QString>> _slurp(QString key);
  QCoro::Task<> _remember(QString key, QString value);

  // A pushed row as its marking needs it.
  struct PushedRow {
    QString operationUuid;
    QString type;
    std::optional<QString> clientUuid;
    QDateTime queuedAt;
  };
  // Marks every pushed row from the answer in one transaction; the first reconciliation that
  // could not be applied is thrown once the marks are committed. Static: they run on the
  // database worker, which must not reach a worker destroyed meanwhile.
  // `resetMarkSeenAt`, when given, is written in the same transaction.
  static void _markPushed(Connection& c, PosDatabase& db, const OutboxRepository& outbox,
                          const std::vector<PushedRow>& rows, const Json& results,
                          const std::optional<QString>& resetMarkSeenAt = std::nullopt);

 private:
  QCoro::Task<SyncOutcome> _runOnce();
  QCoro::Task<> _heartbeatAndPush();
  QCoro::Task<> _handleStaffRevocation(Json staffSession, std::optional<Json> staff);
  QCoro::Task<> _flushPendingTicketNumberMode();
  QCoro::Task<> _push();
  QCoro::Task<> _pushRows(OutboxRepository::Sendable page);
  static void _reconcile(Connection& c, PosDatabase& db, const PushedRow& row, const Json& result);
  static void _saveResetMarkSeenIn(Connection& c, PosDatabase& db, const QDateTime& seenAt);
  QCoro::Task<> _maybePurge();
  QCoro::Task<> _swallowing(Step step, const char* what);

  PosApi& _api;
  PosDatabase& _database;
  OutboxRepository& _outbox;
  SettingsRepository& _settings;
  OrdersRepository& _orders;
  Clock _clock;
  std::optional<QDateTime> _lastPurgeAt;  // the stored mark, once read
  // When this pass's heartbeat still carried the stored reset mark; not yet written.
  std::optional<QDateTime> _unsavedSeenAt;
  Step _catalogChanges;
  Step _pull;
  Step _refreshCatalog;
};

}  // namespace corvanta
