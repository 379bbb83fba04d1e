#include <gtest/gtest.h>

#include "core/errors.h"
#include "data/local/outbox_repository.h"
#include "run_task.h"

namespace corvanta {
namespace {

using test::runTask;

// A clock the test moves by hand.
struct TestClock {
  QDateTime now = QDateTime::fromSecsSinceEpoch(1714558530, Qt::UTC);
  Clock clock() {
    return [this] { return now; };
  }
};

class OutboxTest : public ::testing::Test {
 protected:
  PosDatabase db;
  TestClock time;
  OutboxRepository outbox{db, time.clock()};

  OutboxData row(const QString& uuid) {
    return runTask(db.getSingle(select(db.outbox).where(db.outbox.operationUuid == uuid)));
  }
  // A row with the payload text as it is, whatever it holds.
  void storeRaw(const QString& uuid, const QString& type, const QString& payload) {
    OutboxCompanion r;
    r.operationUuid = uuid;
    r.type = type;
    r.payloadJson = payload;
    r.createdAt = time.now;
    runTask(db.insert(db.outbox, r));
  }
};

TEST_F(OutboxTest, ANewEventIsDueAtOnce) {
  const QString uuid = runTask(outbox.enqueue(events::kOrderCreated, Json{{"a", 1}}));
  const OutboxData r = row(uuid);
  EXPECT_EQ(r.status, QStringLiteral("pending"));
  EXPECT_EQ(r.attempts, 0);
  EXPECT_FALSE(r.nextAttemptAt);
  EXPECT_EQ(r.payloadJson, QStringLiteral(R"({"a":1})"));
  EXPECT_EQ(r.createdAt, time.now);
  const auto due = runTask(outbox.pending());
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].operationUuid, uuid);
}

TEST_F(OutboxTest, PayloadThatIsNotAnObjectIsRefusedBeforeAnyWrite) {
  EXPECT_THROW(runTask(outbox.enqueue(events::kOrderPaid, Json::array())), InvalidDataException);
  EXPECT_EQ(runTask(db.count(db.outbox)), 0);
}

// In the order they were queued, whatever the clock said: set back an hour now and then, forward
// a second otherwise, or still.
TEST_F(OutboxTest, PendingTakesTheFirstFiftyInTheOrderTheyWereQueued) {
  for (int i = 0; i < 60; ++i) {
    if (i % 7 == 0) time.now = time.now.addSecs(-3600);
    if (i % 3 == 0) time.now = time.now.addSecs(1);
    runTask(outbox.enqueueRaw(
        QStringLiteral("op-%1").arg(i, 2, 10, QLatin1Char('0')).prepend(i % 2 ? "b" : "a"),
        events::kOrderCreated, Json::object()));
  }
  const auto due = runTask(outbox.pending());
  ASSERT_EQ(due.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_TRUE(
        due[i].operationUuid.endsWith(QStringLiteral("op-%1").arg(i, 2, 10, QLatin1Char('0'))))
        << due[i].operationUuid.toStdString();
  }
}

TEST_F(OutboxTest, FailuresBackOffAndTheEighthGivesUp) {
  const QString uuid = runTask(outbox.enqueue(events::kOrderCreated, Json::object()));
  const std::vector<int> delays{2, 4, 8, 16, 32, 64, 128, 256};
  for (size_t n = 1; n <= delays.size(); ++n) {
    SCOPED_TRACE(n);
    runTask(outbox.markFailed(uuid, QStringLiteral("rejected")));
    const OutboxData r = row(uuid);
    EXPECT_EQ(r.attempts, static_cast<int64_t>(n));
    EXPECT_EQ(r.status, n < 8 ? QStringLiteral("pending") : QStringLiteral("failed"));
    EXPECT_EQ(*r.nextAttemptAt, time.now.addSecs(delays[n - 1]));
    EXPECT_EQ(*r.lastError, QStringLiteral("rejected"));
    // Due exactly at its second, not a second before.
    time.now = time.now.addSecs(delays[n - 1] - 1);
    EXPECT_TRUE(runTask(outbox.pending()).empty());
    time.now = time.now.addSecs(1);
    EXPECT_EQ(runTask(outbox.pending()).size(), n < 8 ? 1u : 0u);
  }
}

TEST_F(OutboxTest, AppliedKeepsTheScheduleAndClearsTheError) {
  const QString uuid = runTask(outbox.enqueue(events::kOrderCreated, Json::object()));
  runTask(outbox.markFailed(uuid, QStringLiteral("x")));
  const OutboxData before = row(uuid);
  runTask(outbox.markApplied(uuid));
  const OutboxData after = row(uuid);
  EXPECT_EQ(after.status, QStringLiteral("applied"));
  EXPECT_FALSE(after.lastError);
  EXPECT_EQ(after.attempts, before.attempts);
  EXPECT_EQ(after.nextAttemptAt, before.nextAttemptAt);
  // Unknown operations change nothing and report nothing.
  EXPECT_NO_THROW(runTask(outbox.markApplied(QStringLiteral("gone"))));
  EXPECT_NO_THROW(runTask(outbox.markFailed(QStringLiteral("gone"), QStringLiteral("x"))));
}

// "applied" and "failed" are final: a result naming such a row again changes nothing.
TEST_F(OutboxTest, AFinalRowIsNotMarkedAgain) {
  const QString applied = runTask(outbox.enqueue(events::kOrderCreated, Json::object()));
  runTask(outbox.markApplied(applied));
  const QString failed = runTask(outbox.enqueue(events::kOrderPaid, Json::object()));
  for (int i = 0; i < OutboxRepository::kMaxAttempts; ++i)
    runTask(outbox.markFailed(failed, QStringLiteral("rejected")));
  const OutboxData failedBefore = row(failed);
  ASSERT_EQ(failedBefore.status, QStringLiteral("failed"));

  time.now = time.now.addSecs(3600);
  runTask(outbox.markFailed(applied, QStringLiteral("late")));
  runTask(outbox.markFailed(failed, QStringLiteral("late")));
  EXPECT_EQ(row(applied).status, QStringLiteral("applied"));
  EXPECT_EQ(row(applied).attempts, 0);
  EXPECT_FALSE(row(applied).lastError);
  EXPECT_EQ(row(failed), failedBefore);
  EXPECT_TRUE(runTask(outbox.pending()).empty());
}

// A stored payload that is not a JSON object is never sent as some other payload.
TEST_F(OutboxTest, AnUnreadableStoredPayloadFailsInsteadOfBeingSent) {
  const auto store = [&](const QString& uuid, const QString& payload) {
    storeRaw(uuid, events::kOrderCreated, payload);
  };
  store(QStringLiteral("good-1"), QStringLiteral(R"({"a":1})"));
  const std::vector<QString> unreadable{QStringLiteral("[1,2]"), QStringLiteral("not json"),
                                        QStringLiteral(R"("text")"), QStringLiteral("null"),
                                        QString()};
  for (size_t i = 0; i < unreadable.size(); ++i)
    store(QStringLiteral("bad-%1").arg(i), unreadable[i]);
  store(QStringLiteral("good-2"), QStringLiteral("{}"));

  // Reading changes nothing; failing them is its own step.
  EXPECT_EQ(runTask(outbox.pending()).size(), 2u + unreadable.size());
  EXPECT_EQ(runTask(outbox.failedCount()), 0);
  EXPECT_EQ(runTask(outbox.failUnreadable()), static_cast<int64_t>(unreadable.size()));
  const auto due = runTask(outbox.pending());
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(due[0].operationUuid, QStringLiteral("good-1"));
  EXPECT_EQ(due[1].operationUuid, QStringLiteral("good-2"));
  for (size_t i = 0; i < unreadable.size(); ++i) {
    const OutboxData r = row(QStringLiteral("bad-%1").arg(i));
    EXPECT_EQ(r.status, QStringLiteral("failed")) << unreadable[i].toStdString();
    ASSERT_TRUE(r.lastError);
    EXPECT_TRUE(r.lastError->contains(QStringLiteral("not a JSON object")));
    EXPECT_EQ(r.payloadJson, unreadable[i]);  // kept as it was, for whoever looks into it
    EXPECT_THROW(OutboxRepository::toWire(r), InvalidDataException);
  }
  EXPECT_EQ(OutboxRepository::toWireBatch(due).dump(),
            R"({"operations":[{"uuid":"good-1","type":"order.created","payload":{"a":1}},)"
            R"({"uuid":"good-2","type":"order.created","payload":{}}]})");

  // What a push sends, in one step: a row unreadable since is failed, the others go as they
  // are stored.
  store(QStringLiteral("bad-late"), QStringLiteral("{"));
  store(QStringLiteral("good-3"), QStringLiteral(R"({"b" : [2.50], "client_uuid":"c-3"})"));
  const OutboxRepository::Sendable page = runTask(outbox.sendable());
  ASSERT_EQ(page.rows.size(), 3u);
  EXPECT_EQ(page.rows[2].operationUuid, QStringLiteral("good-3"));
  EXPECT_EQ(page.clientUuids, (std::vector<std::optional<QString>>{std::nullopt, std::nullopt,
                                                                   QStringLiteral("c-3")}));
  EXPECT_EQ(
      page.batch.toStdString(),
      R"({"operations":[{"uuid":"good-1","type":"order.created","payload":{"a":1}},)"
      R"({"uuid":"good-2","type":"order.created","payload":{}},)"
      R"({"uuid":"good-3","type":"order.created","payload":{"b" : [2.50], "client_uuid":"c-3"}}]})");
  EXPECT_EQ(page.failed, static_cast<int64_t>(unreadable.size()) + 1);
  EXPECT_EQ(row(QStringLiteral("bad-late")).status, QStringLiteral("failed"));
}

// A push reads its page and nothing behind it: an unreadable row is failed when its page is
// taken, and the page is the due rows in queue order, 50 at most, never filled up again.
TEST_F(OutboxTest, APushTakesItsPageOnly) {
  const auto store = [&](const QString& uuid, const QString& payload) {
    storeRaw(uuid, events::kOrderPaid, payload);
  };
  std::vector<QString> uuids;
  for (int i = 0; i < 120; ++i) {
    // A uuid as another till may have made it, with what its wire text must escape.
    uuids.push_back(i == 5 ? QStringLiteral("op-5 \"quoted\" \\ \u00e9")
                           : QStringLiteral("op-%1").arg(i));
    store(uuids.back(), i == 10 || i == 70 ? QStringLiteral("{\"cut")
                                           : QStringLiteral(R"({"client_uuid":"c-%1"})").arg(i));
  }
  runTask(outbox.markFailed(uuids[3], QStringLiteral("later")));  // not due for 2 s

  const OutboxRepository::Sendable first = runTask(outbox.sendable());
  ASSERT_EQ(first.rows.size(), 49u);  // 0..50 without 3 and 10
  EXPECT_EQ(first.rows.front().operationUuid, uuids[0]);
  EXPECT_EQ(first.rows.back().operationUuid, uuids[50]);
  EXPECT_EQ(first.clientUuids[4], QStringLiteral("c-5"));
  EXPECT_EQ(row(uuids[10]).status, QStringLiteral("failed"));
  EXPECT_EQ(row(uuids[70]).status, QStringLiteral("pending"));  // not read yet
  EXPECT_EQ(row(uuids[3]).status, QStringLiteral("pending"));
  EXPECT_EQ(first.failed, 1);
  // The spliced batch reads as the wire form built from the parsed payloads.
  EXPECT_EQ(Json::parse(first.batch.toStdString()), OutboxRepository::toWireBatch(first.rows));

  std::vector<QString> sent;
  for (const OutboxData& r : first.rows) sent.push_back(r.operationUuid);
  runTask(db.run([&](Connection& c) { outbox.markAppliedIn(c, sent); }));
  const OutboxRepository::Sendable second = runTask(outbox.sendable());
  ASSERT_EQ(second.rows.size(), 49u);  // 51..100 without 70
  EXPECT_EQ(second.rows.front().operationUuid, uuids[51]);
  EXPECT_EQ(second.rows.back().operationUuid, uuids[100]);
  EXPECT_EQ(row(uuids[70]).status, QStringLiteral("failed"));
  EXPECT_TRUE(row(uuids[70]).lastError->contains(QStringLiteral("not a JSON object")));
  EXPECT_EQ(second.failed, 2);

  // Once due again, the row sent back waits its turn at its place in the queue.
  time.now = time.now.addSecs(2);
  EXPECT_EQ(runTask(outbox.sendable()).rows.front().operationUuid, uuids[3]);
}

TEST_F(OutboxTest, RawEnqueueKeepsTheFirstCopy) {
  EXPECT_TRUE(runTask(outbox.enqueueRaw(QStringLiteral("u1"), QStringLiteral("t"), Json{{"v", 1}},
                                        QDateTime::fromSecsSinceEpoch(100))));
  EXPECT_TRUE(
      runTask(outbox.enqueueRaw(QStringLiteral("u1"), QStringLiteral("t"), Json{{"v", 2}})));
  EXPECT_EQ(row(QStringLiteral("u1")).payloadJson, QStringLiteral(R"({"v":1})"));
  EXPECT_EQ(row(QStringLiteral("u1")).createdAt.toSecsSinceEpoch(), 100);
  runTask(outbox.enqueueRaw(QStringLiteral("u2"), QStringLiteral("t"), Json::object()));
  EXPECT_EQ(row(QStringLiteral("u2")).createdAt, time.now);
}

TEST_F(OutboxTest, WireForm) {
  runTask(outbox.enqueueRaw(QStringLiteral("u1"), QStringLiteral("order.paid"),
                            Json{{"b", 2}, {"a", 1.5}}));
  EXPECT_EQ(OutboxRepository::toWireBatch(runTask(outbox.pending())).dump(),
            R"({"operations":[{"uuid":"u1","type":"order.paid","payload":{"b":2,"a":1.5}}]})");
}

}  // namespace
}  // namespace corvanta
