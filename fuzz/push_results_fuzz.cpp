// The server's answer to a push, read as the sync pass reads it: any body marks the rows it names
// or is refused with an InvalidDataException, and the database file stays sound.
#include <set>

#include "core/errors.h"
#include "data/local/outbox_repository.h"
#include "data/sync/sync_worker.h"
#include "fuzz_support.h"
#include "net/pos_api_answer.h"

using namespace corvanta;

namespace {

using PushedRow = SyncWorker::PushedRow;

// Two orders with their creation events, a session and a day closed, an order event without
// its order and one the marking only marks. Ids are small so that results can name them.
std::vector<PushedRow> pushedRows(PosDatabase& db, OutboxRepository& outbox) {
  const std::vector<PushedRow> rows = {
      {QStringLiteral("1"), QStringLiteral("order.created"), QStringLiteral("c1")},
      {QStringLiteral("2"), QStringLiteral("order.created"), QStringLiteral("c2")},
      {QStringLiteral("3"), QStringLiteral("session.closed"), std::nullopt},
      {QStringLiteral("4"), QStringLiteral("day.closed"), std::nullopt},
      {QStringLiteral("5"), QStringLiteral("order.created"), std::nullopt},
      {QStringLiteral("6"), QStringLiteral("order.paid"), QStringLiteral("c1")},
  };
  auto fill = db.run([&db, &outbox, rows](Connection& c) {
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1718000000, Qt::UTC);
    for (const char* uuid : {"c1", "c2"}) {
      OrdersCompanion o;
      o.clientUuid = QString::fromLatin1(uuid);
      o.createdAt = at;
      c.insert(db.orders, o);
    }
    for (const int64_t id : {1, 2}) {
      SessionsCompanion s;
      s.id = id;
      c.insert(db.sessions, s);
      BusinessDaysCompanion d;
      d.id = id;
      d.date = QStringLiteral("2024-06-1%1").arg(id);
      c.insert(db.businessDays, d);
    }
    for (const PushedRow& row : rows) {
      Json payload = Json::object();
      if (row.clientUuid) payload["client_uuid"] = utf8(*row.clientUuid);
      outbox.enqueueRawIn(c, row.operationUuid, row.type, payload, at);
    }
  });
  test::runTask(std::move(fill));
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto results = fuzz::unlessRefused([&] {
    return PosApiAnswer::decode(fuzz::bytes(data, size), QStringLiteral("POST /sync/push"))
        .pushResults();
  });
  if (!results) return 0;

  fuzz::FreshDatabase db;
  OutboxRepository outbox(*db);
  const std::vector<PushedRow> rows = pushedRows(*db, outbox);
  PosDatabase& database = *db;
  auto mark = db->run([&database, &outbox, &rows, &results](Connection& c) {
    try {
      SyncWorker::_markPushed(c, database, outbox, rows, *results);
    } catch (const InvalidDataException&) {
      // Thrown once the marks are committed.
    }
  });
  test::runTask(std::move(mark));
  // Nothing is sent on anyone's word but the server's: a row no result names stays pending.
  std::set<std::string> named;
  for (const Json& result : *results) {
    if (!result.is_object()) continue;
    const auto uuid = result.find("uuid");
    if (uuid != result.end() && uuid->is_string()) named.insert(uuid->get<std::string>());
  }
  for (const OutboxData& row : test::runTask(db->get(select(db->outbox)))) {
    if (row.status != QLatin1String("pending") && !named.count(row.operationUuid.toStdString())) {
      std::abort();
    }
  }
  db.checkIntegrity();
  return 0;
}
