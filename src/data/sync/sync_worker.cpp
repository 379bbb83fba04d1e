#include "data/sync/sync_worker.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <set>
#include <unordered_map>

#include "core/errors.h"
#include "core/json_read.h"
#include "core/time_text.h"
#include "data/local/order_conflicts.h"
#include "data/local/order_rules.h"
#include "data/local/orders_repository.h"
#include "data/local/outbox_events.h"
#include "data/local/sale_state.h"
#include "data/local/sync_state_keys.h"
#include "net/api_request_exception.h"
#include "net/sync_health.h"

namespace corvanta {

Q_LOGGING_CATEGORY(lcSync, "corvanta.sync")

namespace {

using outboxStatus::kApplied;
using outboxStatus::kFailed;
using outboxStatus::kPending;
using syncState::kLastPullAt;
using syncState::kLastPurgeAt;
using syncState::kOrderPaidOnPrefix;
using syncState::kOrdersResetAt;
using syncState::kResetMarkSeenAt;

// A step that fails this many passes in a row is reported, not only logged.
constexpr int kStalledAfter = 3;
const QString kClosed = QStringLiteral("closed");
const QString kServerFailed = QStringLiteral("Échec serveur.");

// The databases a pass is running on. Shared by every worker, since the registry makes a new
// worker on the same database after a proxy change while the old one may still be mid-pass.
std::set<const PosDatabase*>& runningPasses() {
  static std::set<const PosDatabase*> running;
  return running;
}

// Holds a database's running flag for the life of one pass, whichever way it ends.
class RunningFlag {
 public:
  explicit RunningFlag(const PosDatabase& db) : _db(&db) { runningPasses().insert(_db); }
  ~RunningFlag() { runningPasses().erase(_db); }
  RunningFlag(const RunningFlag&) = delete;
  RunningFlag& operator=(const RunningFlag&) = delete;

 private:
  const PosDatabase* _db;
};

std::optional<QString> _text(const Json& map, const char* key) {
  const Json* v = presentMember(map, key);
  if (!v || !v->is_string()) return std::nullopt;
  return fromUtf8(v->get<std::string>());
}

// An integer or null for a server column; absent writes null too.
std::optional<int64_t> _integerOrNull(const Json& result, const char* key) {
  const Json* v = presentMember(result, key);
  if (!v) return std::nullopt;
  if (auto n = jsonInt64(*v)) return n;
  throw InvalidDataException(
      QStringLiteral("\"%1\" of a push result is not an integer").arg(QLatin1String(key)));
}

// A "session.opened" naming `clientUuid` still waits in the outbox.
bool _openingWaits(Connection& c, const PosDatabase& db, const std::optional<QString>& clientUuid) {
  if (!clientUuid) return false;
  const OutboxTable& o = db.outbox;
  for (const OutboxData& row :
       c.get(select(o).where(o.status == kPending && o.type == events::kSessionOpened))) {
    const std::optional<Json> payload = parseJson(row.payloadJson);
    if (payload && payload->is_object() && _text(*payload, "client_uuid") == clientUuid) {
      return true;
    }
  }
  return false;
}

}  // namespace

SyncWorker::SyncWorker(PosApi& api, PosDatabase& database, OutboxRepository& outbox,
                       SettingsRepository& settings, OrdersRepository& orders, Clock clock,
                       QObject* parent)
    : QObject(parent),
      _api(api),
      _database(database),
      _outbox(outbox),
      _settings(settings),
      _orders(orders),
      _clock(clock ? std::move(clock) : systemClock()) {}

SyncWorker::~SyncWorker() = default;

QCoro::Task<std::optional<QString>> SyncWorker::_slurp(QString key) {
  const SyncStateEntriesTable& table = _database.syncStateEntries;
  auto work = _database.run(
      [&table, key](Connection& c) { return SettingsRepository::readEntry(c, table, key); });
  const std::optional<QString> value = co_await work;
  co_return value;
}

QCoro::Task<> SyncWorker::_remember(QString key, QString value) {
  if (value.isEmpty()) co_return;
  const SyncStateEntriesTable& table = _database.syncStateEntries;
  auto work = _database.run([&table, key, value](Connection& c) {
    SettingsRepository::writeEntry(c, table, key, value);
  });
  co_await work;
}

QCoro::Task<SyncOutcome> SyncWorker::syncOnce() {
  if (runningPasses().count(&_database)) {
    co_return SyncOutcome{.ok = true, .skipped = true};
  }
  // A worker made again mid-pass (after a proxy change) lives, with what it borrows, until the
  // pass is over; it goes from the event loop, never inside the callback that ended the pass.
  const std::shared_ptr<SyncWorker> keep = weak_from_this().lock();
  RunningFlag flag(_database);
  auto pass = _runOnce();
  const SyncOutcome outcome = co_await pass;
  if (keep) QTimer::singleShot(0, [keep] {});
  co_return outcome;
}

QCoro::Task<SyncOutcome> SyncWorker::_runOnce() {
  QPointer<SyncWorker> self(this);
  // Not guarded: a database that cannot be read is the caller's to see.
  auto offline = _settings.offlineMode();
  const bool offlineMode = co_await offline;
  if (!self) co_return SyncOutcome{.message = QStringLiteral("sync worker stopped")};
  if (offlineMode) co_return SyncOutcome{};

  try {
    auto guarded = _heartbeatAndPush();
    co_await guarded;
  } catch (const ApiRequestException& error) {
    if (error.failure() == ApiRequestException::Failure::status && error.status() == 401) {
      co_return SyncOutcome{.unauthorized = true};
    }
    co_return SyncOutcome{.message = error.message()};
  } catch (const std::exception& error) {
    co_return SyncOutcome{.message = QString::fromUtf8(error.what())};
  } catch (...) {
    co_return SyncOutcome{.message = QStringLiteral("unknown error")};
  }
  if (!self) co_return SyncOutcome{.message = QStringLiteral("sync worker stopped")};

  // Copies: a step may outlive a worker destroyed while it runs.
  auto catalog = _swallowing(_catalogChanges, "catalogue changes");
  co_await catalog;
  if (!self) co_return SyncOutcome{.ok = true};
  auto pull = _swallowing(_pull, "pull");
  co_await pull;
  if (!self) co_return SyncOutcome{.ok = true};
  try {
    auto purge = _maybePurge();
    co_await purge;
  } catch (const std::exception& error) {
    qCWarning(lcSync) << "purge failed:" << error.what();
  }
  co_return SyncOutcome{.ok = true};
}

QCoro::Task<> SyncWorker::_swallowing(Step step, const char* what) {
  if (!step) co_return;
  // Process-wide and keyed by name: the count survives a worker made again.
  const QString name = QString::fromLatin1(what);
  QString reason;
  try {
    auto run = step();
    co_await run;
    SyncHealth::stepSucceeded(name);
    co_return;
  } catch (const std::exception& error) {
    reason = QString::fromUtf8(error.what());
  } catch (...) {
    reason = QStringLiteral("unknown error");
  }
  qCWarning(lcSync) << what << "failed:" << reason;
  const int inARow = SyncHealth::stepFailed(name, reason);
  if (inARow >= kStalledAfter) {
    qCCritical(lcSync).nospace() << what << " has failed " << inARow
                                 << " passes in a row: " << reason;
  }
}

// Every error here ends the pass; the caller turns it into the outcome.
QCoro::Task<> SyncWorker::_heartbeatAndPush() {
  QPointer<SyncWorker> self(this);
  const auto stopped = [] { return StateError(QStringLiteral("sync worker stopped")); };

  auto readStaff = _settings.staff();
  const std::optional<Json> staff = co_await readStaff;
  if (!self) throw stopped();
  std::optional<QString> staffId;
  if (const std::optional<int64_t> id = staff ? staffIdOf(*staff) : std::nullopt) {
    staffId = QString::number(*id);
  }

  // Whatever the server did after answering, it did after this moment on the till's clock.
  const QDateTime sentAt = _clock();
  auto beat = _api.heartbeat(staffId);
  const Json answer = co_await beat;
  if (!self) throw stopped();
  const Json resetAt = answer.contains("orders_reset_at") ? answer["orders_reset_at"] : Json();
  auto reset = applyServerReset(resetAt, sentAt);
  co_await reset;
  if (!self) throw stopped();
  // The seen mark goes with the push's marks; a pass that pushed nothing, or that failed after
  // the heartbeat, writes it alone, and only when a reset would keep other events for it.
  std::exception_ptr failed;
  try {
    const Json staffSession = answer.contains("staff_session") ? answer["staff_session"] : Json();
    auto revocation = _handleStaffRevocation(staffSession, staff);
    co_await revocation;
    if (!self) throw stopped();

    try {
      auto flush = _flushPendingTicketNumberMode();
      co_await flush;
    } catch (const std::exception& error) {
      qCWarning(lcSync) << "ticket numbering mode not sent:" << error.what();
    }
    if (!self) throw stopped();

    auto push = _push();
    co_await push;
  } catch (...) {
    failed = std::current_exception();
  }
  if (self && _unsavedSeenAt) {
    PosDatabase& db = _database;
    auto save = db.run(
        [&db, seenAt = *_unsavedSeenAt](Connection& c) { _saveResetMarkSeenIn(c, db, seenAt); });
    _unsavedSeenAt.reset();
    co_await save;
  }
  if (failed) std::rethrow_exception(failed);
}

void SyncWorker::_saveResetMarkSeenIn(Connection& c, PosDatabase& db, const QDateTime& seenAt) {
  const std::optional<QString> stored =
      SettingsRepository::readEntry(c, db.syncStateEntries, kResetMarkSeenAt);
  const QDateTime from = stored ? parseIsoTime(*stored).value_or(QDateTime()) : QDateTime();
  if (from.isValid() && from <= seenAt) {
    // A reset keeps what is owed and made from the stored mark on: with nothing owed made
    // before this one, it keeps the same either way.
    const OutboxTable& o = db.outbox;
    const PrintOutboxTable& p = db.printOutbox;
    const bool owedBetween =
        c.count(o, o.status.isIn({kPending, kFailed}) && o.createdAt >= from &&
                       o.createdAt < seenAt) > 0 ||
        c.count(p, p.status.isIn({kPending, QStringLiteral("printing"), kFailed}) &&
                       p.createdAt >= from && p.createdAt < seenAt) > 0;
    if (!owedBetween) return;
  }
  SettingsRepository::writeEntry(c, db.syncStateEntries, kResetMarkSeenAt, utcIsoText(seenAt));
}

QCoro::Task<bool> SyncWorker::applyServerReset(Json value, std::optional<QDateTime> sentAt) {
  QPointer<SyncWorker> self(this);
  _unsavedSeenAt.reset();
  const QString mark = value.is_string() ? fromUtf8(value.get<std::string>()).trimmed() : QString();
  auto readStored = _slurp(kOrdersResetAt);
  const std::optional<QString> stored = co_await readStored;
  if (!self) co_return false;
  if (mark.isEmpty() || (stored && *stored == mark)) {
    // This answer carried the mark the till already holds: a later reset came after it.
    // Written with the pass's push, not in a commit of its own.
    if (sentAt && mark == stored.value_or(QString())) _unsavedSeenAt = *sentAt;
    co_return false;
  }

  const QDateTime newTime = parseIsoTime(mark).value_or(QDateTime());
  const QDateTime storedTime = stored ? parseIsoTime(*stored).value_or(QDateTime()) : QDateTime();
  const bool applies =
      !newTime.isValid() || !stored || !storedTime.isValid() || newTime > storedTime;
  if (!applies) co_return false;

  PosDatabase& db = _database;
  auto work = db.transaction([&db, newTime, mark, sentAt](Connection& c) {
    resetOrderDataIn(c, db, newTime, mark, sentAt);
  });
  co_await work;
  co_return true;
}

void SyncWorker::resetOrderDataIn(Connection& c, PosDatabase& db, const QDateTime& markTime,
                                  const QString& mark, const std::optional<QDateTime>& sentAt) {
  // What the till made after the reset belongs to the new period (sold offline while the server
  // was being reset) and is still owed to the server. "After" is judged twice, each safe alone:
  // on the server's mark, to its whole second as times are stored (the server de-duplicates a
  // sale of that second by its uuid), and on the till's own clock, after the last heartbeat
  // that still carried the previous mark.
  const std::optional<QString> seenText =
      SettingsRepository::readEntry(c, db.syncStateEntries, kResetMarkSeenAt);
  const QDateTime seenAt = seenText ? parseIsoTime(*seenText).value_or(QDateTime()) : QDateTime();
  std::vector<QDateTime> keepFrom;
  if (markTime.isValid()) {
    keepFrom.push_back(QDateTime::fromSecsSinceEpoch(markTime.toSecsSinceEpoch(), Qt::UTC));
  }
  if (seenAt.isValid()) keepFrom.push_back(seenAt);
  const auto after = [&keepFrom](const auto& createdAt) -> std::optional<Expr> {
    std::optional<Expr> any;
    for (const QDateTime& from : keepFrom) {
      Expr one = createdAt >= from;
      any = any ? Expr(std::move(*any) || std::move(one)) : std::move(one);
    }
    return any;
  };

  const OutboxTable& o = db.outbox;
  if (const std::optional<Expr> kept = after(o.createdAt)) {
    c.remove(o, !(o.status.isIn({kPending, kFailed}) && *kept));
  } else {
    c.removeAll(o);
  }
  const PrintOutboxTable& p = db.printOutbox;
  if (const std::optional<Expr> kept = after(p.createdAt)) {
    c.remove(p, !(p.status.isIn({kPending, QStringLiteral("printing"), kFailed}) && *kept));
  } else {
    c.removeAll(p);
  }

  // The sales those kept events carry keep their rows: the pull would bring them back without
  // their cash and card parts, customer or business day.
  QSet<QString> named;
  for (const OutboxData& row : c.get(select(o))) {
    if (const std::optional<Json> payload = parseJson(row.payloadJson)) {
      for (const QString& uuid : OutboxRepository::namedOrders(*payload)) named.insert(uuid);
    }
  }
  const std::vector<QString> keptOrders(named.cbegin(), named.cend());
  if (keptOrders.empty()) {
    c.removeAll(db.orderItems);
    c.removeAll(db.orders);
    c.removeAll(db.salonOrders);
  } else {
    c.remove(db.orderItems, db.orderItems.orderUuid.isNotIn(keptOrders));
    c.remove(db.orders, db.orders.clientUuid.isNotIn(keptOrders));
    c.remove(db.salonOrders, db.salonOrders.clientUuid.isNotIn(keptOrders));
  }
  c.removeAll(db.sessions);
  c.removeAll(db.businessDays);
  c.removeAll(db.appStateEntries);
  SettingsRepository::deleteEntry(c, db.syncStateEntries, kLastPullAt);
  // In the same transaction: a crash after the reset must not apply it again.
  SettingsRepository::writeEntry(c, db.syncStateEntries, kOrdersResetAt, mark);
  if (sentAt) {
    SettingsRepository::writeEntry(c, db.syncStateEntries, kResetMarkSeenAt, utcIsoText(*sentAt));
  }
}

QCoro::Task<> SyncWorker::_handleStaffRevocation(Json staffSession, std::optional<Json> staff) {
  QPointer<SyncWorker> self(this);
  if (!staff || !staffSession.is_object()) co_return;
  if (_text(staffSession, "status") != QStringLiteral("revoked")) co_return;
  const std::optional<int64_t> id = staffIdOf(*staff);
  if (!id) co_return;
  if (const Json* revoked = presentMember(staffSession, "staff_id")) {
    if (staffIdValue(*revoked) != id) co_return;
  }

  // Signed out here only: the salon hands her running session to the till she signed in on, and
  // a session is closed by a person, with its report.
  // Someone else may have signed in during the pass: their session stays.
  auto clear = _settings.clearStaffIf(*id);
  co_await clear;
  if (!self) co_return;
  const Json* device = presentMember(staffSession, "device");
  const Json other = device && device->is_object() ? *device : Json::object();
  if (onStaffRevoked) {
    const StaffRevokedCallback callback = onStaffRevoked;
    callback(other, *id);
  }
}

QCoro::Task<> SyncWorker::_flushPendingTicketNumberMode() {
  QPointer<SyncWorker> self(this);
  auto readPending = _settings.pendingTicketNumberMode();
  const std::optional<QString> mode = co_await readPending;
  if (!self || !mode) co_return;
  auto send = _api.updateTicketNumberMode(*mode);
  const QString settled = co_await send;
  if (!self) co_return;
  // A choice made while the answer was on its way stays pending for the next pass.
  auto store = _settings.settleTicketNumberMode(*mode, settled);
  co_await store;
}

QCoro::Task<> SyncWorker::_push() {
  QPointer<SyncWorker> self(this);
  // One job that reads the due page only: its batch as the payloads are stored, the unreadable
  // ones among them failed.
  auto reading = _outbox.sendable();
  OutboxRepository::Sendable page = co_await reading;
  if (!self) throw StateError(QStringLiteral("sync worker stopped"));
  if (page.failed > 0) {
    qCWarning(lcSync) << page.failed << "outbox operations failed for good and are still owed";
  }
  if (!page.rows.empty()) {
    auto sending = _pushRows(std::move(page));
    co_await sending;
    if (!self) throw StateError(QStringLiteral("sync worker stopped"));
  }
}

QCoro::Task<> SyncWorker::_pushRows(OutboxRepository::Sendable page) {
  QPointer<SyncWorker> self(this);
  std::vector<PushedRow> pushed;
  pushed.reserve(page.rows.size());
  for (size_t i = 0; i < page.rows.size(); ++i) {
    const OutboxData& row = page.rows[i];
    pushed.push_back({row.operationUuid, row.type, page.clientUuids[i], row.createdAt});
  }
  if (pushed.empty()) co_return;
  auto send = _api.pushBatch(std::move(page.batch));
  Json results = co_await send;
  if (!self) throw StateError(QStringLiteral("sync worker stopped"));

  PosDatabase& db = _database;
  const OutboxRepository& outbox = _outbox;
  std::optional<QString> seen;
  if (_unsavedSeenAt) seen = utcIsoText(*_unsavedSeenAt);
  auto mark =
      _database.run([&db, &outbox, pushed = std::move(pushed), results = std::move(results),
                     seen](Connection& c) { _markPushed(c, db, outbox, pushed, results, seen); });
  co_await mark;
  // Committed with the marks (a reconciliation error is thrown after the commit).
  if (self) _unsavedSeenAt.reset();
}

void SyncWorker::_markPushed(Connection& c, PosDatabase& db, const OutboxRepository& outbox,
                             const std::vector<PushedRow>& rows, const Json& results,
                             const std::optional<QString>& resetMarkSeenAt) {
  // By uuid; a later result for the same uuid wins. An element that is not a map, or whose
  // uuid is not a text, answers for no row.
  std::unordered_map<std::string, const Json*> byUuid;
  for (const Json& result : results) {
    if (!result.is_object()) continue;
    const Json* uuid = presentMember(result, "uuid");
    if (uuid && !uuid->is_string()) continue;
    byUuid[uuid ? uuid->get<std::string>() : std::string()] = &result;
  }

  std::optional<QString> reconcileError;
  c.transaction([&](Connection& tx) {
    std::vector<QString> applied;
    // The sales an answer touches: derived again once every row is marked.
    std::vector<QString> answered;
    const auto orderEvent = [](const QString& type) {
      return type == events::kOrderCreated || type == events::kOrderPaid ||
             type == events::kOrderSplit || type == events::kOrderMerged;
    };
    const auto stored = [&](const PushedRow& row) {
      return tx.getSingleOrNull(
          select(db.outbox).where(db.outbox.operationUuid == row.operationUuid));
    };
    for (const PushedRow& row : rows) {
      const auto found = byUuid.find(utf8(row.operationUuid));
      // No word on the row: it stays pending, as after a push that failed, and counts no
      // attempt. Only the server's explicit refusal does.
      if (found == byUuid.end()) continue;
      const Json& result = *found->second;
      const std::optional<QString> status = _text(result, "status");
      if (status == kApplied || status == QStringLiteral("duplicate")) {
        applied.push_back(row.operationUuid);
        try {
          _reconcile(tx, db, row, result);
        } catch (const InvalidDataException& error) {
          if (!reconcileError) reconcileError = error.message();
        }
        if (orderEvent(row.type)) {
          if (const std::optional<OutboxData> event = stored(row)) {
            if (const std::optional<Json> payload = parseJson(event->payloadJson);
                payload && payload->is_object()) {
              // What the salon now holds of its sales is what the event did.
              orders::foldAnsweredIn(tx, db, *event, *payload, result);
              for (const QString& uuid : OutboxRepository::namedOrders(*payload))
                answered.push_back(uuid);
            }
          }
        }
        continue;
      }
      const std::optional<QString> error = _text(result, "error");
      if (status != kFailed && !error) continue;
      // A closing the server refuses with its reason (a session it does not know) is final:
      // sent again, it would be refused again. Unless its opening still waits to be taken.
      const bool final = row.type == events::kSessionClosed && status == kFailed && error &&
                         !_openingWaits(tx, db, row.clientUuid);
      outbox.markFailedIn(tx, row.operationUuid, error.value_or(kServerFailed), final);
      if (error && orderEvent(row.type)) {
        qCWarning(lcSync).noquote()
            << "the salon refused" << row.type << row.operationUuid << "-" << *error;
        if (const std::optional<OutboxData> event = stored(row)) {
          if (const std::optional<Json> payload = parseJson(event->payloadJson))
            for (const QString& uuid : OutboxRepository::namedOrders(*payload))
              answered.push_back(uuid);
        }
      }
    }
    outbox.markAppliedIn(tx, applied);
    OrdersRepository::followAcceptedOpeningsIn(tx, db, outbox.now());
    // A refused event drops out of its sales; a taken one is in the salon's state now.
    orders::deriveSalesIn(tx, db, answered, {outbox.now()});
    if (resetMarkSeenAt) {
      SettingsRepository::writeEntry(tx, db.syncStateEntries, kResetMarkSeenAt, *resetMarkSeenAt);
    }
  });
  if (reconcileError) throw InvalidDataException(*reconcileError);
}

void SyncWorker::_reconcile(Connection& c, PosDatabase& db, const PushedRow& row,
                            const Json& result) {
  const Json* subject = presentMember(result, "subject_id");
  if (row.type == events::kDayOpened || row.type == events::kSessionOpened) {
    // The row the server put the opening in, kept until the pull brings that row.
    const std::optional<int64_t> id = subject ? jsonInt64(*subject) : std::nullopt;
    const auto stored = id ? c.getSingleOrNull(select(db.outbox).where(db.outbox.operationUuid ==
                                                                       row.operationUuid))
                           : std::nullopt;
    auto payload = stored ? parseJson(stored->payloadJson) : std::nullopt;
    if (!payload || !payload->is_object()) return;
    (*payload)["subject_id"] = *id;
    OutboxCompanion set;
    set.payloadJson = jsonText(*payload);
    c.update(db.outbox, db.outbox.operationUuid == row.operationUuid, set);
    return;
  }
  if (row.type == events::kDayClosed) {
    // The server closes the day's open sessions with it; those opened after this closing was
    // queued belong to the next day.
    SessionsCompanion set;
    set.status = kClosed;
    const SessionsTable& s = db.sessions;
    c.update(
        s,
        s.status == QStringLiteral("open") && (s.openedAt.isNull() || s.openedAt <= row.queuedAt),
        set);
  }
  if (row.type == events::kSessionClosed || row.type == events::kDayClosed) {
    const std::optional<int64_t> id = subject ? jsonInt64(*subject) : std::nullopt;
    if (!id) return;
    if (row.type == events::kSessionClosed) {
      SessionsCompanion set;
      set.status = kClosed;
      c.update(db.sessions, db.sessions.id == *id, set);
    } else {
      BusinessDaysCompanion set;
      set.status = kClosed;
      c.update(db.businessDays, db.businessDays.id == *id, set);
    }
    return;
  }
  if (row.type == events::kOrderPaid && row.clientUuid) {
    // The salon holds the payment: a pull that brought the order while it was unsent left the
    // order unsynced, and one that comes after may never bring it again.
    OrdersCompanion set;
    set.synced = true;
    c.update(db.orders, db.orders.clientUuid == *row.clientUuid, set);
    return;
  }
  if (row.type != events::kOrderCreated || !row.clientUuid) return;
  // Only what the result carries: a "duplicate" without numbers keeps those a pull stored.
  OrdersCompanion set;
  if (presentMember(result, "subject_id")) set.serverId = _integerOrNull(result, "subject_id");
  if (presentMember(result, "number")) set.serverNumber = _integerOrNull(result, "number");
  set.synced = true;
  c.update(db.orders, db.orders.clientUuid == *row.clientUuid, set);
}

QCoro::Task<> SyncWorker::_maybePurge() {
  QPointer<SyncWorker> self(this);
  // A mark in the future (the clock was set back) counts as due, or the purge would stop.
  const auto notDue = [](const QDateTime& last, const QDateTime& now) {
    return last.isValid() && last <= now && last.secsTo(now) < kPurgeEverySeconds;
  };
  QDateTime now = _clock().toUTC();
  // Only this worker writes the mark once it has read it: most passes need no read.
  if (_lastPurgeAt && notDue(*_lastPurgeAt, now)) co_return;
  auto readMark = _slurp(kLastPurgeAt);
  const std::optional<QString> stored = co_await readMark;
  if (!self) co_return;
  now = _clock().toUTC();
  const QDateTime last = stored ? parseIsoTime(*stored).value_or(QDateTime()) : QDateTime();
  _lastPurgeAt = last;
  if (notDue(last, now)) co_return;

  const QDateTime cutoff = now.addSecs(-kKeepAppliedSeconds);
  // Failed rows stay: they are sales the server never took.
  auto outbox = _database.remove(
      _database.outbox, _database.outbox.status == kApplied && _database.outbox.createdAt < cutoff);
  co_await outbox;
  if (!self) co_return;
  // The names of the tills that took other tills' payments, once their orders are old or gone.
  const SyncStateEntriesTable& e = _database.syncStateEntries;
  auto names = _database.remove(
      e, Expr{"substr(" + e.key.qualified() + ", 1, " + std::to_string(kOrderPaidOnPrefix.size()) +
                  ") = ? AND substr(" + e.key.qualified() + ", " +
                  std::to_string(kOrderPaidOnPrefix.size() + 1) +
                  ") NOT IN (SELECT client_uuid FROM orders WHERE created_at >= ?)",
              {kOrderPaidOnPrefix, static_cast<int64_t>(cutoff.toSecsSinceEpoch())}});
  co_await names;
  if (!self) co_return;
  auto prints = _database.remove(_database.printOutbox,
                                 _database.printOutbox.status == QStringLiteral("done") &&
                                     _database.printOutbox.createdAt < cutoff);
  co_await prints;
  if (!self) co_return;
  auto remember = _remember(kLastPurgeAt, utcIsoText(now));
  co_await remember;
  if (self) _lastPurgeAt = now;
}

QCoro::Task<> SyncWorker::refreshCatalog() {
  if (!_refreshCatalog) throw StateError(QStringLiteral("no catalogue load is set"));
  const Step step = _refreshCatalog;
  auto run = step();
  co_await run;
}

}  // namespace corvanta
