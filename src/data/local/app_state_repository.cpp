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

QCoro::Task<> AppStateRepository::put(QString key, Value value) {
  AppStateEntriesCompanion row;
  row.key = key;
  row.value = textOf(value);
  row.updatedAt = _clock().toUTC();
  auto write = _db.insert(_db.appStateEntries, std::move(row), InsertMode::insertOrReplace);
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
