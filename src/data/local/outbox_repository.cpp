#include "data/local/outbox_repository.h"

#include <QUuid>
#include <algorithm>

#include "core/errors.h"

namespace corvanta {

namespace {

QString _payloadText(const Json& payload) {
  if (!payload.is_object())
    throw InvalidDataException(QStringLiteral("An event payload must be a JSON object"));
  return jsonText(payload);
}

}  // namespace

OutboxRepository::OutboxRepository(PosDatabase& db, Clock clock, std::function<QString()> newUuid)
    : _db(db), _clock(std::move(clock)), _newUuid(std::move(newUuid)) {
  if (!_newUuid) _newUuid = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
}

QString OutboxRepository::enqueueIn(Connection& c, const QString& type, const Json& payload) const {
  OutboxCompanion row;
  const QString uuid = _newUuid();
  row.operationUuid = uuid;
  row.type = type;
  row.payloadJson = _payloadText(payload);
  row.createdAt = _clock();
  c.insert(_db.outbox, row);
  return uuid;
}

bool OutboxRepository::enqueueRawIn(Connection& c, const QString& operationUuid,
                                    const QString& type, const Json& payload,
                                    std::optional<QDateTime> createdAt) const {
  OutboxCompanion row;
  row.operationUuid = operationUuid;
  row.type = type;
  row.payloadJson = _payloadText(payload);
  row.createdAt = createdAt.value_or(_clock());
  c.insert(_db.outbox, row, InsertMode::insertOrIgnore);
  return true;
}

std::vector<OutboxData> OutboxRepository::pendingIn(Connection& c) const {
  const QDateTime now = _clock();
  const auto& t = _db.outbox;
  return c.get(select(t)
                   .where(t.status == QStringLiteral("pending") &&
                          (t.nextAttemptAt.isNull() || t.nextAttemptAt <= now))
                   .orderBy({t.createdAt.asc(), byRowid(t)})
                   .limit(kBatchSize));
}

QCoro::Task<QString> OutboxRepository::enqueue(const QString& type, const Json& payload) {
  // Encode on the caller's side: a payload that cannot be written fails before any work.
  _payloadText(payload);
  return _db.run([this, type, payload](Connection& c) { return enqueueIn(c, type, payload); });
}

QCoro::Task<bool> OutboxRepository::enqueueRaw(const QString& operationUuid, const QString& type,
                                               const Json& payload,
                                               std::optional<QDateTime> createdAt) {
  _payloadText(payload);
  return _db.run([=, this](Connection& c) {
    return enqueueRawIn(c, operationUuid, type, payload, createdAt);
  });
}

QCoro::Task<std::vector<OutboxData>> OutboxRepository::pending() {
  return _db.run([this](Connection& c) { return pendingIn(c); });
}

QCoro::Task<> OutboxRepository::markApplied(const QString& operationUuid) {
  auto work = _db.run([this, operationUuid](Connection& c) { markAppliedIn(c, {operationUuid}); });
  co_await work;
}

QCoro::Task<> OutboxRepository::markFailed(const QString& operationUuid, const QString& error) {
  auto work = _db.run(
      [this, operationUuid, error](Connection& c) { markFailedIn(c, operationUuid, error); });
  co_await work;
}

QCoro::Task<int64_t> OutboxRepository::failedCount() {
  return _db.count(_db.outbox, _db.outbox.status == QStringLiteral("failed"));
}

void OutboxRepository::markAppliedIn(Connection& c,
                                     const std::vector<QString>& operationUuids) const {
  if (operationUuids.empty()) return;
  OutboxCompanion set;
  set.status = QStringLiteral("applied");
  set.lastError = std::nullopt;
  c.update(_db.outbox, _db.outbox.operationUuid.isIn(operationUuids), set);
}

void OutboxRepository::markFailedIn(Connection& c, const QString& operationUuid,
                                    const QString& error) const {
  const QDateTime now = _clock();
  const auto row =
      c.getSingleOrNull(select(_db.outbox).where(_db.outbox.operationUuid == operationUuid));
  if (!row) return;
  const int64_t attempts = row->attempts + 1;
  // The exponent is the new count: the first non-acceptance waits 2 seconds.
  const int64_t delay = attempts >= 10 ? 900 : std::min<int64_t>(int64_t{1} << attempts, 900);
  OutboxCompanion set;
  set.attempts = attempts;
  set.status = attempts < kMaxAttempts ? QStringLiteral("pending") : QStringLiteral("failed");
  set.lastError = error;
  set.nextAttemptAt = now.addSecs(delay);
  c.update(_db.outbox, _db.outbox.operationUuid == operationUuid, set);
}

Json OutboxRepository::toWire(const OutboxData& row) {
  return toWire(row, parseJson(row.payloadJson).value_or(Json::object()));
}

Json OutboxRepository::toWire(const OutboxData& row, Json payload) {
  Json out = Json::object();
  out["uuid"] = utf8(row.operationUuid);
  out["type"] = utf8(row.type);
  out["payload"] = std::move(payload);
  return out;
}

Json OutboxRepository::toWireBatch(const std::vector<OutboxData>& rows) {
  Json ops = Json::array();
  for (const OutboxData& row : rows) ops.push_back(toWire(row));
  Json out = Json::object();
  out["operations"] = std::move(ops);
  return out;
}

}  // namespace corvanta
