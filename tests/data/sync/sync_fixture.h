/*
 * Sets up the till side of a sync test in one process: a database, its repositories and a
 * SyncWorker that talks to a fake server over loopback. A test queues events with enqueue(),
 * chooses the server's answer, runs a pass with sync(), then looks at row(), rows() or
 * pushedUuids(). The outbox and the worker read the time from `now` through `clock`, so moving
 * that one field makes retries and other timed work due without waiting.
 */
#pragma once

#include <gtest/gtest.h>

#include <QDateTime>
#include <memory>
#include <vector>

#include "data/local/orders_repository.h"
#include "data/local/outbox_repository.h"
#include "data/local/settings_repository.h"
#include "data/sync/sync_worker.h"
#include "fake_server.h"
#include "net/pos_api.h"
#include "platform/secure_store_file.h"
#include "run_task.h"
#include "settings_rows.h"
#include "temp_data_dir.h"

// Readable texts in failure messages (found by argument lookup, so beside QString).
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

namespace corvanta::test {

inline const QString kApi = QStringLiteral("/api/v1/pos");
inline const QString kHeartbeat = kApi + QStringLiteral("/heartbeat");
inline const QString kPush = kApi + QStringLiteral("/sync/push");

// A till's REST client options for the loopback: short time-outs, a fixed version.
inline PosApiOptions loopbackApiOptions(std::chrono::milliseconds receive) {
  PosApiOptions options;
  options.connectTimeout = std::chrono::milliseconds(1500);
  options.receiveTimeout = receive;
  options.versionReader = [] { return QStringLiteral("1.0.0"); };
  return options;
}

// A worker over a real database and the fake server, on a clock the test moves.
class SyncFixture : public ::testing::Test {
 protected:
  SyncFixture() {
    // An empty heartbeat answer orders nothing. The push route has no answer until a test installs
    // one.
    server.on("POST", kHeartbeat, FakeResponse::json(Json::object()));
    api = makeApi();
    worker = makeWorker();
  }

  std::unique_ptr<PosApi> makeApi() {
    return std::make_unique<PosApi>(
        AppConfig(server.url()),
        []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("tok"); },
        loopbackApiOptions(std::chrono::milliseconds(300)));
  }
  // Kept apart from the constructor so that a test can put a new worker on the same database, as
  // after a restart.
  std::unique_ptr<SyncWorker> makeWorker() {
    auto w = std::make_unique<SyncWorker>(*api, db, outbox, settings, orders, clock);
    w->setCatalogChangesStep([this]() -> QCoro::Task<> {
      // Records how many requests the server had seen when the step ran: "pull@2" means it came
      // after two, such as a heartbeat and one push.
      steps.push_back("catalogue@" + std::to_string(server.requests().size()));
      co_return;
    });
    w->setPullStep([this]() -> QCoro::Task<> {
      steps.push_back("pull@" + std::to_string(server.requests().size()));
      co_return;
    });
    return w;
  }

  SyncOutcome sync() { return runTask(worker->syncOnce()); }

  // Answers every push with one result per operation, from `status` of its uuid.
  void answerPush(std::function<Json(const QString& uuid)> resultFor) {
    // The handler runs after answerPush() has returned, so it holds its own copy of resultFor.
    // Whatever resultFor captures by reference must still be alive then.
    server.on("POST", kPush, [resultFor](const RecordedRequest& request) {
      Json results = Json::array();
      const Json body = request.json();
      for (const Json& op : body["operations"]) {
        const Json r = resultFor(fromUtf8(op["uuid"].get<std::string>()));
        // A null result leaves the operation out of the answer.
        if (!r.is_null()) results.push_back(r);
      }
      return FakeResponse::json(Json{{"results", results}});
    });
  }
  void answerAllApplied() {
    answerPush([](const QString& uuid) {
      return Json{{"uuid", utf8(uuid)}, {"status", "applied"}};
    });
  }

  QString enqueue(const QString& type = QStringLiteral("order.paid"), Json payload = {}) {
    // The default {} is a null Json and gets the stock payload; an explicit empty object is not
    // null and is queued as it is.
    if (payload.is_null()) payload = Json{{"client_uuid", "c-1"}};
    return runTask(outbox.enqueue(type, payload));
  }
  QString enqueueAt(const QDateTime& at, const QString& status = QStringLiteral("pending")) {
    const QString uuid = outbox.newUuid();
    runTask(outbox.enqueueRaw(uuid, QStringLiteral("order.paid"), Json{{"client_uuid", "c"}}, at));
    OutboxCompanion set;
    set.status = status;
    // Writes the status straight to the row, so a test can start from "failed" or "applied"
    // without a pass.
    runTask(db.update(db.outbox, db.outbox.operationUuid == uuid, set));
    return uuid;
  }
  OutboxData row(const QString& uuid) {
    return runTask(db.getSingle(select(db.outbox).where(db.outbox.operationUuid == uuid)));
  }
  std::vector<OutboxData> rows() {
    return runTask(
        db.get(select(db.outbox).orderBy({db.outbox.createdAt.asc(), byRowid(db.outbox)})));
  }
  std::vector<QString> pushedUuids(int pushIndex) const {
    std::vector<QString> out;
    // Index 0 is the oldest push the server still has on record.
    const Json body = server.requestsTo(kPush).at(pushIndex).json();
    for (const Json& op : body["operations"]) {
      out.push_back(fromUtf8(op["uuid"].get<std::string>()));
    }
    return out;
  }

  // Stands still until a test moves it.
  QDateTime now = QDateTime::fromString(QStringLiteral("2024-06-10T12:00:00Z"), Qt::ISODate);
  Clock clock = [this] { return now; };
  FakeServer server;
  // Declaration order matters from here: the repositories are built from the database, store,
  // clock and outbox declared above them.
  PosDatabase db;
  FileSecureStore store{testDataDir()};
  SettingsRepository settings{db, store};
  OutboxRepository outbox{db, clock};
  OrdersRepository orders{db, outbox, QStringLiteral("3f2a9c1e-0000-4000-8000-000000000001")};
  std::unique_ptr<PosApi> api;
  std::unique_ptr<SyncWorker> worker;
  std::vector<std::string> steps;
};

}  // namespace corvanta::test
