#include "data/local/outbox_repository.h"

#include <QUuid>
#include <algorithm>

#include "core/errors.h"

namespace corvanta {

namespace {

using outboxStatus::kApplied;
using outboxStatus::kFailed;
using outboxStatus::kPending;
const QString kUnreadablePayload =
    QStringLiteral("The stored payload is not a JSON object; the operation cannot be sent");

// The stored payload, when it is the JSON object the operation was queued with.
std::optional<Json> _payloadOf(const OutboxData& row) {
  auto payload = parseJson(row.payloadJson);
  if (!payload || !payload->is_object()) return std::nullopt;
  return payload;
}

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

Select<OutboxTable> OutboxRepository::dueQuery(int offset) const {
  const QDateTime now = _clock();
  const auto& t = _db.outbox;
  // In the order the events were queued: `created_at` is the till's clock, which may be set
  // back between two events (a closing sent after the sale it came before would file the sale
  // in the day being closed).
  return select(t)
      .where(t.status == kPending && (t.nextAttemptAt.isNull() || t.nextAttemptAt <= now))
      .orderBy({byRowid(t)})
      .limit(kBatchSize, std::max(0, offset));
}

std::vector<OutboxData> OutboxRepository::pendingIn(Connection& c, int offset) const {
  return c.get(dueQuery(offset));
}

// A row whose stored payload is not a JSON object cannot be sent as it was queued: it ends
// "failed" with the reason, kept as it was for whoever looks into it.
void OutboxRepository::_failUnreadableIn(Connection& c,
                                         const std::vector<QString>& operationUuids) const {
  if (operationUuids.empty()) return;
  const auto& t = _db.outbox;
  OutboxCompanion set;
  set.status = kFailed;
  set.lastError = std::optional<QString>(kUnreadablePayload);
  c.update(t, t.operationUuid.isIn(operationUuids) && t.status == kPending, set);
}

int64_t OutboxRepository::failUnreadableIn(Connection& c) const {
  const auto& t = _db.outbox;
  std::vector<QString> unreadable;
  for (const OutboxData& row : c.get(select(t).where(t.status == kPending))) {
    if (!isJsonObjectText(utf8(row.payloadJson))) unreadable.push_back(row.operationUuid);
  }
  _failUnreadableIn(c, unreadable);
  return static_cast<int64_t>(unreadable.size());
}

OutboxRepository::Sendable OutboxRepository::sendableIn(Connection& c) const {
  Sendable out;
  std::vector<QString> unreadable;
  // The stored texts go as they are: each checked to be one JSON object (so nothing else is
  // ever sent in its place), none parsed into values and written again.
  std::string batch = R"({"operations":[)";
  std::optional<std::string> clientUuid;
  for (OutboxData& row : pendingIn(c)) {
    const std::string payload = utf8(row.payloadJson);
    if (!isJsonObjectText(payload, "client_uuid", &clientUuid)) {
      unreadable.push_back(row.operationUuid);
      continue;
    }
    if (!out.rows.empty()) batch += ',';
    batch += R"({"uuid":)";
    appendJsonString(batch, row.operationUuid);
    batch += R"(,"type":)";
    appendJsonString(batch, row.type);
    batch += R"(,"payload":)";
    batch += payload;
    batch += '}';
    out.clientUuids.push_back(clientUuid ? std::optional(fromUtf8(*clientUuid)) : std::nullopt);
    out.rows.push_back(std::move(row));
  }
  batch += "]}";
  out.batch = QByteArray::fromStdString(batch);
  _failUnreadableIn(c, unreadable);
  out.failed = c.count(_db.outbox, _db.outbox.status == kFailed);
  return out;
}

std::vector<QString> OutboxRepository::namedOrders(const Json& payload) {
  std::vector<QString> uuids;
  if (!payload.is_object()) return uuids;
  const auto add = [&uuids](const Json& v) {
    if (v.is_string()) uuids.push_back(fromUtf8(v.get<std::string>()));
  };
  for (const char* key : {"client_uuid", "source_client_uuid", "target_client_uuid"}) {
    if (const Json* v = presentMember(payload, key)) add(*v);
  }
  if (const Json* list = presentMember(payload, "source_client_uuids"); list && list->is_array()) {
    for (const Json& v : *list) add(v);
  }
  return uuids;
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

QCoro::Task<std::vector<OutboxData>> OutboxRepository::pending(int offset) {
  return _db.run([this, offset](Connection& c) { return pendingIn(c, offset); });
}

QCoro::Task<OutboxRepository::Sendable> OutboxRepository::sendable() {
  return _db.run([this](Connection& c) { return sendableIn(c); });
}

QCoro::Task<int64_t> OutboxRepository::failUnreadable() {
  return _db.run([this](Connection& c) { return failUnreadableIn(c); });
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

QCoro::Task<> OutboxRepository::noteRefusal(const QString& operationUuid, const QString& reason) {
  OutboxCompanion set;
  set.lastError = std::optional<QString>(reason);
  const auto& t = _db.outbox;
  auto work = _db.update(t, t.operationUuid == operationUuid && t.status == kPending, set);
  co_await work;
}

JoinSelect pendingCountQuery(const PosDatabase& db) {
  return selectJoin(db.outbox)
      .addColumn(countAll())
      .onlyAddedColumns()
      .where(db.outbox.status == kPending);
}

int64_t pendingCountIn(const std::vector<JoinedRow>& rows) {
  return rows.empty() ? 0 : rows.front().read(countAll());
}

QCoro::Task<int64_t> OutboxRepository::failedCount() {
  return _db.count(_db.outbox, _db.outbox.status == kFailed);
}

void OutboxRepository::markAppliedIn(Connection& c,
                                     const std::vector<QString>& operationUuids) const {
  if (operationUuids.empty()) return;
  OutboxCompanion set;
  set.status = kApplied;
  set.lastError = std::nullopt;
  c.update(_db.outbox, _db.outbox.operationUuid.isIn(operationUuids), set);
}

void OutboxRepository::markFailedIn(Connection& c, const QString& operationUuid,
                                    const QString& error, bool final) const {
  // "applied" and "failed" are final: a result naming such a row again changes nothing.
  const QDateTime now = _clock();
  const auto& t = _db.outbox;
  const auto row =
      c.getSingleOrNull(select(t).where(t.operationUuid == operationUuid && t.status == kPending));
  if (!row) return;
  const int64_t attempts = row->attempts + 1;
  // The exponent is the new count: the first non-acceptance waits 2 seconds.
  const int64_t delay = attempts >= 10 ? 900 : std::min<int64_t>(int64_t{1} << attempts, 900);
  OutboxCompanion set;
  set.attempts = attempts;
  set.status = attempts < kMaxAttempts && !final ? kPending : kFailed;
  set.lastError = error;
  set.nextAttemptAt = now.addSecs(delay);
  c.update(t, t.operationUuid == operationUuid && t.status == kPending, set);
}

Json OutboxRepository::toWire(const OutboxData& row) {
  auto payload = _payloadOf(row);
  // Never an empty object in its place: the server would apply an event without its data.
  if (!payload) throw InvalidDataException(kUnreadablePayload);
  return toWire(row, std::move(*payload));
}

Json OutboxRepository::toWire(const OutboxData& row, Json payload) {
  Json out = Json::object();
  out["uuid"] = utf8(row.operationUuid);
  out["type"] = utf8(row.type);
  if (!payload.is_object()) throw InvalidDataException(kUnreadablePayload);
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
