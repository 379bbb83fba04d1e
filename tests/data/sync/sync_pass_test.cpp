/*
 * Drives sync passes against a fake server and checks what each leaves behind: the requests it
 * sent, the catalogue and pull steps it ran, and the state of the outbox and the local rows.
 * Answers are scripted before the pass that meets them. sync() runs a pass to its end, while the
 * tests on overlap and destruction call syncOnce() themselves and let runTask finish the task
 * later. Time is the fixture's `now`, so retry delays pass by moving that value and not by
 * waiting.
 */
#include <QTimer>

#include "sync_fixture.h"

namespace corvanta::test {
namespace {

using namespace std::chrono_literals;

// Adds a way to record a sale and read it back: sale() returns the client uuid that order() looks
// up, so a test can follow one order through a pass.
class SyncPassTest : public SyncFixture {
 protected:
  QString sale(int64_t item) {
    CartLine line;
    line.itemId = item;
    line.name = QStringLiteral("Brushing");
    line.unitPriceCents = 500;
    NewOrder order;
    order.lines = {line};
    order.paymentStatus = QStringLiteral("paid");
    return runTask(orders.createOrder(order));
  }
  Order order(const QString& clientUuid) {
    return runTask(db.getSingle(select(db.orders).where(db.orders.clientUuid == clientUuid)));
  }
};

// The number after @ matches the count of requests the server had seen: 1 with an empty outbox, 2
// once a push has gone out. That shows both steps run after the push and in this order.
TEST_F(SyncPassTest, HeartbeatThenPushThenCatalogueAndPullSeams) {
  answerAllApplied();
  EXPECT_TRUE(sync().ok);
  ASSERT_EQ(server.requests().size(), 1);  // an empty outbox sends no push
  EXPECT_EQ(server.requests()[0].path, kHeartbeat);
  EXPECT_EQ(steps, (std::vector<std::string>{"catalogue@1", "pull@1"}));

  const QString a = enqueue(QStringLiteral("order.paid"), Json{{"client_uuid", "A"}, {"n", 1}});
  const QString b = enqueue(QStringLiteral("day.opened"), Json{{"client_uuid", "B"}});
  const QString c = enqueue(QStringLiteral("order.paid"), Json{{"client_uuid", "C"}, {"n", 5.0}});
  server.clear();
  steps.clear();
  const SyncOutcome outcome = sync();
  EXPECT_TRUE(outcome.ok);
  EXPECT_FALSE(outcome.skipped);
  ASSERT_EQ(server.requests().size(), 2);
  EXPECT_EQ(server.requests()[0].method, "POST");
  EXPECT_EQ(server.requests()[0].path, kHeartbeat);
  EXPECT_EQ(server.requests()[1].method, "POST");
  EXPECT_EQ(server.requests()[1].path, kPush);
  EXPECT_EQ(steps, (std::vector<std::string>{"catalogue@2", "pull@2"}));
  const Json expected = Json{
      {"operations",
       {Json{{"uuid", utf8(a)},
             {"type", "order.paid"},
             {"payload", Json{{"client_uuid", "A"}, {"n", 1}}}},
        Json{{"uuid", utf8(b)}, {"type", "day.opened"}, {"payload", Json{{"client_uuid", "B"}}}},
        Json{{"uuid", utf8(c)},
             {"type", "order.paid"},
             {"payload", Json{{"client_uuid", "C"}, {"n", 5.0}}}}}}};
  // Compared as text, so the order of the rows and the form of the numbers count too: 5.0 must not
  // arrive as 5.
  EXPECT_EQ(server.requests()[1].body.toStdString(), expected.dump());
}

// A line's comment goes to the server with its item; a line without one sends no member.
TEST_F(SyncPassTest, ALinesCommentReachesTheServerWithItsItem) {
  answerAllApplied();
  CartLine commented;
  commented.itemId = 4;
  commented.name = QStringLiteral("Coupe");
  commented.unitPriceCents = 3000;
  commented.optionIds = {7};
  commented.comment = QStringLiteral("Cheveux longs, asymétrique");
  // Three ways a comment can be set: a real text, an empty string held by the optional, and no
  // value. The last two must look the same to the server.
  CartLine plain = commented;
  plain.itemId = 5;
  plain.comment = QString();
  CartLine none = plain;
  none.itemId = 6;
  none.comment = std::nullopt;
  runTask(orders.createOrder(
      {.lines = {commented, plain, none}, .paymentStatus = QStringLiteral("unpaid")}));
  ASSERT_TRUE(sync().ok);

  // Stays empty if no order.created operation went out, so a missing push isn't mistaken for
  // missing items.
  std::optional<Json> items;
  for (const RecordedRequest& push : server.requestsTo(kPush)) {
    const Json body = push.json();
    for (const Json& op : body["operations"]) {
      if (op["type"] == "order.created") items = op["payload"]["items"];
    }
  }
  ASSERT_TRUE(items.has_value());
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ((*items)[0]["comment"], "Cheveux longs, asymétrique");
  EXPECT_EQ((*items)[0]["options"], Json::array({7}));
  EXPECT_FALSE((*items)[1].contains("comment"));
  EXPECT_FALSE((*items)[2].contains("comment"));
  for (const OutboxData& r : rows()) EXPECT_EQ(r.status, "applied");
}

TEST_F(SyncPassTest, EachRowIsMarkedFromItsOwnResult) {
  // A day open already: the sales open none.
  BusinessDaysCompanion day;
  day.id = 1;
  day.clientUuid = std::optional<QString>(QStringLiteral("day-1"));
  day.date = QStringLiteral("2024-06-10");
  runTask(db.insert(db.businessDays, day));
  const QString u1 = sale(1), u2 = sale(2), u3 = sale(3);
  const auto events = rows();
  // One row for each sale, so events[0] to events[2] line up with u1 to u3; an extra row would
  // shift the uuids picked below.
  ASSERT_EQ(events.size(), 3);
  const QString e1 = events[0].operationUuid, e2 = events[1].operationUuid,
                e3 = events[2].operationUuid;
  // The lambda keeps answering in the later passes too, so e2 is refused each time it is sent and
  // e3 stays without a result.
  answerPush([&](const QString& uuid) -> Json {
    if (uuid == e1)
      return {{"uuid", utf8(e1)}, {"status", "applied"}, {"subject_id", 501}, {"number", 12}};
    if (uuid == e2) return {{"uuid", utf8(e2)}, {"status", "failed"}};
    return nullptr;
  });
  EXPECT_TRUE(sync().ok);

  EXPECT_EQ(row(e1).status, "applied");
  EXPECT_EQ(row(e1).lastError, std::nullopt);
  const Order first = order(u1);
  EXPECT_EQ(first.serverId, 501);
  EXPECT_EQ(first.serverNumber, 12);
  EXPECT_TRUE(first.synced);
  EXPECT_FALSE(order(u2).synced);

  // A refusal keeps the row queued: the first one counts as attempt 1 and puts the next try 2 s
  // ahead.
  EXPECT_EQ(row(e2).status, "pending");
  EXPECT_EQ(row(e2).attempts, 1);
  // The result held no error text, so a stock message is stored.
  EXPECT_EQ(row(e2).lastError, QStringLiteral("Échec serveur."));
  EXPECT_EQ(row(e2).nextAttemptAt, now.addSecs(2));
  // No word on a row is no refusal: it waits as after a failed push, and is due at once.
  EXPECT_EQ(row(e3).status, "pending");
  EXPECT_EQ(row(e3).lastError, std::nullopt);
  EXPECT_EQ(row(e3).attempts, 0);
  EXPECT_EQ(runTask(outbox.failedCount()), 0);

  // The refused row is not due again before its next attempt.
  server.clear();
  sync();
  ASSERT_EQ(server.requestsTo(kPush).size(), 1);
  EXPECT_EQ(pushedUuids(0), std::vector<QString>{e3});

  // Each jump of 1000 s outlasts the delay before it, so e2 is sent once a round. It stays pending
  // through attempt 7, and the eighth refusal makes it failed.
  for (int attempt = 2; attempt <= 8; ++attempt) {
    now = now.addSecs(1000);
    sync();
    EXPECT_EQ(row(e2).attempts, attempt);
    EXPECT_EQ(row(e2).status, attempt < 8 ? "pending" : "failed") << attempt;
  }
  EXPECT_EQ(runTask(outbox.failedCount()), 1);
  // After nine passes without a result e3 has still used none of its attempts, so silence can't
  // push a row to failed.
  EXPECT_EQ(row(e3).status, "pending");
  EXPECT_EQ(row(e3).attempts, 0);
  (void)u3;
}

// A duplicate means the server has the operation already, so the row is done just like an applied
// one.
TEST_F(SyncPassTest, ADuplicateWithoutNumbersKeepsThemAndReconcilesSessionsAndDays) {
  const QString u1 = sale(1);
  OrdersCompanion preset;
  preset.serverId = std::optional<int64_t>(9);
  preset.serverNumber = std::optional<int64_t>(9);
  runTask(db.update(db.orders, db.orders.clientUuid == u1, preset));
  SessionsCompanion session;
  session.id = int64_t{40};
  runTask(db.insert(db.sessions, session));
  BusinessDaysCompanion day;
  day.id = int64_t{50};
  day.date = QStringLiteral("2024-06-10");
  runTask(db.insert(db.businessDays, day));
  const QString closed = enqueue(QStringLiteral("session.closed"));
  const QString dayClosed = enqueue(QStringLiteral("day.closed"));
  // The subject ids match the session and the day stored above, and those rows must end up closed
  // even on a duplicate.
  answerPush([&](const QString& uuid) -> Json {
    Json r = {{"uuid", utf8(uuid)}, {"status", "duplicate"}};
    if (uuid == closed) r["subject_id"] = 40;
    if (uuid == dayClosed) r["subject_id"] = 50;
    return r;
  });
  EXPECT_TRUE(sync().ok);
  // The numbers a pull stored stay: the result carries none.
  EXPECT_EQ(order(u1).serverId, 9);
  EXPECT_EQ(order(u1).serverNumber, 9);
  EXPECT_TRUE(order(u1).synced);
  EXPECT_EQ(runTask(db.getSingle(select(db.sessions))).status, "closed");
  EXPECT_EQ(runTask(db.getSingle(select(db.businessDays))).status, "closed");
  for (const OutboxData& r : rows()) EXPECT_EQ(r.status, "applied");
}

// A pass that stops at or before the heartbeat leaves the later steps alone, and its outcome tells
// the cases apart: 401 sets unauthorized without a message, 500 gives a message, offline mode
// gives neither.
TEST_F(SyncPassTest, HeartbeatRefusalsAndOfflineMode) {
  const QString pending = enqueue();
  server.on("POST", kHeartbeat, FakeResponse::json({{"message", "no"}}, 401));
  SyncOutcome outcome = sync();
  EXPECT_FALSE(outcome.ok);
  EXPECT_TRUE(outcome.unauthorized);
  EXPECT_EQ(outcome.message, std::nullopt);
  EXPECT_EQ(server.requests().size(), 1);
  EXPECT_TRUE(steps.empty());

  server.clear();
  server.on("POST", kHeartbeat, FakeResponse::json({{"message", "boom"}}, 500));
  outcome = sync();
  EXPECT_FALSE(outcome.ok);
  EXPECT_FALSE(outcome.unauthorized);
  ASSERT_TRUE(outcome.message);
  EXPECT_TRUE(outcome.message->contains(QStringLiteral("500"))) << outcome.message->toStdString();
  EXPECT_EQ(server.requests().size(), 1);
  EXPECT_EQ(row(pending).attempts, 0);
  EXPECT_TRUE(steps.empty());

  server.clear();
  runTask(settings.setOfflineMode(true));
  outcome = sync();
  EXPECT_FALSE(outcome.ok);
  EXPECT_FALSE(outcome.unauthorized);
  EXPECT_EQ(outcome.message, std::nullopt);
  EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(SyncPassTest, OnePassAtATimePerDatabaseAcrossWorkers) {
  // The 80 ms delay keeps the first pass open while the other two are started.
  server.on("POST", kHeartbeat, FakeResponse::json(Json::object()).after(80ms));
  auto other = makeWorker();  // as after a proxy change: a second worker on the same database
  // QCoro tasks start when called, not when awaited, so the first one holds the database by the
  // time the next two ask for it.
  auto first = worker->syncOnce();
  auto second = worker->syncOnce();
  auto third = other->syncOnce();
  // A skipped pass reports ok, so a caller must look at `skipped` to know that no work was done.
  const SyncOutcome skipped = runTask(std::move(second));
  EXPECT_TRUE(skipped.ok);
  EXPECT_TRUE(skipped.skipped);
  EXPECT_TRUE(runTask(std::move(third)).skipped);
  const SyncOutcome done = runTask(std::move(first));
  EXPECT_TRUE(done.ok);
  EXPECT_FALSE(done.skipped);
  EXPECT_EQ(server.requestsTo(kHeartbeat).size(), 1);

  // The flag is cleared on a failed pass too.
  server.on("POST", kHeartbeat, FakeResponse::json({}, 500));
  EXPECT_FALSE(sync().ok);
  server.on("POST", kHeartbeat, FakeResponse::json(Json::object()));
  const SyncOutcome again = runTask(other->syncOnce());
  EXPECT_TRUE(again.ok);
  EXPECT_FALSE(again.skipped);
}

TEST_F(SyncPassTest, AWorkerDestroyedMidPassEndsItQuietlyAndFreesTheDatabase) {
  const QString pending = enqueue();
  answerAllApplied();
  // With the reply due after 100 ms and the worker destroyed after 20, the pass is waiting on the
  // heartbeat when its worker goes.
  server.on("POST", kHeartbeat, FakeResponse::json(Json::object()).after(100ms));
  auto task = worker->syncOnce();
  QTimer::singleShot(20ms, [this] { worker.reset(); });
  const SyncOutcome outcome = runTask(std::move(task));
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(row(pending).status, "pending");

  server.on("POST", kHeartbeat, FakeResponse::json(Json::object()));
  worker = makeWorker();
  // Had the destroyed worker kept its claim on the database, this pass would be skipped and the
  // row would stay pending.
  EXPECT_FALSE(sync().skipped);
  EXPECT_EQ(row(pending).status, "applied");
}

TEST_F(SyncPassTest, FailingSeamsAreSwallowedAndThePassStillPurges) {
  // An unreadable date must not block the purge; the pass replaces it with the current time, which
  // is checked at the end.
  runTask(db.run([this](Connection& c) {
    SettingsRepository::writeEntry(c, db.syncStateEntries, QStringLiteral("last_purge_at"),
                                   QStringLiteral("garbage"));
  }));
  // The co_return after the throw can't be reached, but it makes the lambda a coroutine, so the
  // exception comes out where the task is awaited and not from the call itself.
  worker->setCatalogChangesStep([]() -> QCoro::Task<> {
    throw ApiException(QStringLiteral("catalogue down"));
    co_return;
  });
  bool pulled = false;
  // This one throws a plain std::runtime_error, so swallowing ApiException alone would not do.
  // `pulled` shows that the failed catalogue step did not stop it from running.
  worker->setPullStep([&pulled]() -> QCoro::Task<> {
    pulled = true;
    throw std::runtime_error("pull down");
    co_return;
  });
  const SyncOutcome outcome = sync();
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.message, std::nullopt);
  EXPECT_TRUE(pulled);
  EXPECT_EQ(storedSetting(db, QStringLiteral("last_purge_at")), utcIsoText(now));
}

TEST_F(SyncPassTest, RefreshCatalogRunsItsSeam) {
  EXPECT_THROW(runTask(worker->refreshCatalog()), StateError);
  int loads = 0;
  worker->setRefreshCatalogStep([&loads]() -> QCoro::Task<> {
    ++loads;
    co_return;
  });
  runTask(worker->refreshCatalog());
  EXPECT_EQ(loads, 1);
}

// Writing an empty text leaves the stored value as it was, and a key not yet written reads as no
// value rather than as an empty one.
TEST_F(SyncPassTest, SyncStateEntriesNeverStoreAnEmptyValue) {
  runTask(worker->_remember(QStringLiteral("catalog_since"), QStringLiteral("2024-06-01")));
  runTask(worker->_remember(QStringLiteral("catalog_since"), QString()));
  EXPECT_EQ(runTask(worker->_slurp(QStringLiteral("catalog_since"))), QStringLiteral("2024-06-01"));
  EXPECT_EQ(runTask(worker->_slurp(QStringLiteral("catalog_revision"))), std::nullopt);
}

}  // namespace
}  // namespace corvanta::test
