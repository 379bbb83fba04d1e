/*
 * Stores small values as text under a key and reads them back. put turns the value into text,
 * takes the time and runs putIn as database work; a caller already holding a Connection can call
 * putIn directly. Reading gives the text only, so the caller must know whether it was a number.
 */
#include "data/local/app_state_repository.h"

namespace corvanta {

namespace {

QString textOf(const AppStateRepository::Value& value) {
  if (const auto* i = std::get_if<int64_t>(&value)) return QString::number(*i);
  if (const auto* s = std::get_if<QString>(&value)) return *s;
  return QString();
}

}  // namespace

AppStateRepository::AppStateRepository(PosDatabase& db, Clock clock)
    : _db(db), _clock(clock ? std::move(clock) : Clock(&QDateTime::currentDateTimeUtc)) {}

void AppStateRepository::putIn(Connection& c, const PosDatabase& db, const QString& key,
                               const QString& text, const QDateTime& now) {
  AppStateEntriesCompanion row;
  row.key = key;
  row.value = text;
  row.updatedAt = now.toUTC();
  c.insert(db.appStateEntries, row, InsertMode::insertOrReplace);
}

QCoro::Task<> AppStateRepository::put(QString key, Value value) {
  // The database, not this repository, is what the write needs when it runs.
  PosDatabase& db = _db;
  // Text and time are captured by value before the work is handed over, so the stamp is the time
  // of the call, not of the write.
  auto write = _db.run([&db, key, text = textOf(value), now = _clock()](Connection& c) {
    putIn(c, db, key, text, now);
  });
  co_await write;
}

QCoro::Task<std::optional<QString>> AppStateRepository::get(QString key) {
  // Built outside the await: g++ 12 mishandles aggregate temporaries inside one.
  Select<AppStateEntriesTable> query = select(_db.appStateEntries);
  query.where(_db.appStateEntries.key == key);
  auto read = _db.getSingleOrNull(std::move(query));
  const auto row = co_await read;
  if (!row) co_return std::nullopt;
  co_return row->value;
}

}  // namespace corvanta
