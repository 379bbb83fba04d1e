// What the heartbeat orders (reset, staff revocation), the pending numbering mode, the purge.
#include "data/local/data_directory.h"
#include "sync_fixture.h"

namespace corvanta::test {
namespace {

QDateTime at(const char* iso) {
  return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
}

class SyncOrdersTest : public SyncFixture {
 protected:
  void heartbeatAnswers(Json answer) {
    server.on("POST", kHeartbeat, FakeResponse::json(std::move(answer)));
  }

  // One row in each table a reset empties, plus a setting it must keep.
  void fillOrderData() {
    runTask(db.run([this](Connection& c) {
      OrdersCompanion o;
      o.clientUuid = outbox.newUuid();
      o.createdAt = now;
      c.insert(db.orders, o);
      OrderItemsCompanion l;
      l.orderUuid = *o.clientUuid;
      l.name = QStringLiteral("Brushing");
      c.insert(db.orderItems, l);
      SessionsCompanion s;
      s.id = int64_t{c.count(db.sessions) + 1};
      c.insert(db.sessions, s);
      BusinessDaysCompanion d;
      d.id = int64_t{c.count(db.businessDays) + 1};
      d.date = QStringLiteral("2024-06-10");
      c.insert(db.businessDays, d);
      PrintOutboxCompanion p;
      p.type = QStringLiteral("receipt");
      p.payloadJson = QStringLiteral("{}");
      p.createdAt = now;
      c.insert(db.printOutbox, p);
      AppStateEntriesCompanion a;
      a.key = QStringLiteral("tab%1").arg(c.count(db.appStateEntries));
      a.value = QStringLiteral("1");
      a.updatedAt = now;
      c.insert(db.appStateEntries, a);
      SettingsRepository::writeEntry(c, db.syncStateEntries, QStringLiteral("last_pull_at"),
                                     QStringLiteral("2024-06-09T00:00:00Z"));
      SettingsRepository::writeEntry(c, db.syncStateEntries, QStringLiteral("terminal_uuid"),
                                     QStringLiteral("T-1"));
    }));
  }
  struct Counts {
    int64_t orders, items, sessions, days, outbox, prints, appState;
    bool lastPull;
    bool operator==(const Counts&) const = default;
  };
  Counts counts() {
    return Counts{runTask(db.count(db.orders)),
                  runTask(db.count(db.orderItems)),
                  runTask(db.count(db.sessions)),
                  runTask(db.count(db.businessDays)),
                  runTask(db.count(db.outbox)),
                  runTask(db.count(db.printOutbox)),
                  runTask(db.count(db.appStateEntries)),
                  storedSetting(db, QStringLiteral("last_pull_at")).has_value()};
  }
};

TEST_F(SyncOrdersTest, AResetEmptiesTheOrderDataButKeepsEventsOfTheNewPeriod) {
  fillOrderData();
  const QString oldPending = enqueueAt(at("2024-05-31T23:00:00Z"));
  const QString oldFailed = enqueueAt(at("2024-05-31T23:00:00Z"), QStringLiteral("failed"));
  const QString newPending = enqueueAt(at("2024-06-09T08:00:00Z"));
  const QString newFailed = enqueueAt(at("2024-06-09T08:00:00Z"), QStringLiteral("failed"));
  const QString newApplied = enqueueAt(at("2024-06-09T08:00:00Z"), QStringLiteral("applied"));
  answerAllApplied();
  heartbeatAnswers({{"orders_reset_at", " 2024-06-01T00:00:00Z "}});

  EXPECT_TRUE(sync().ok);
  // The print job was queued after the mark: it stays, like the events.
  EXPECT_EQ(counts(), (Counts{0, 0, 0, 0, 2, 1, 0, false}));
  EXPECT_EQ(storedSetting(db, QStringLiteral("terminal_uuid")), QStringLiteral("T-1"));
  EXPECT_EQ(storedSetting(db, QStringLiteral("orders_reset_at")),
            QStringLiteral("2024-06-01T00:00:00Z"));
  // The sale made during the reset went in the same pass; the old ones are gone unsent.
  EXPECT_EQ(pushedUuids(0), std::vector<QString>{newPending});
  EXPECT_EQ(row(newPending).status, "applied");
  EXPECT_EQ(row(newFailed).status, "failed");
  (void)oldPending, (void)oldFailed, (void)newApplied;

  // The same mark, an earlier one, a number or a blank delete nothing.
  for (const Json& mark :
       {Json("2024-06-01T00:00:00Z"), Json("2024-05-01T00:00:00Z"), Json(5), Json("  "), Json()}) {
    fillOrderData();
    const Counts before = counts();
    heartbeatAnswers({{"orders_reset_at", mark}});
    EXPECT_TRUE(sync().ok);
    EXPECT_EQ(counts(), before) << mark.dump();
    EXPECT_EQ(storedSetting(db, QStringLiteral("orders_reset_at")),
              QStringLiteral("2024-06-01T00:00:00Z"));
  }

  // A later mark resets again; a mark that is not a time and differs resets everything made
  // before the last heartbeat.
  heartbeatAnswers({{"orders_reset_at", "2024-06-09T09:00:00Z"}});
  sync();
  EXPECT_EQ(counts().orders, 0);
  fillOrderData();
  const QString later = enqueueAt(at("2030-01-01T00:00:00Z"), QStringLiteral("failed"));
  const int64_t prints = counts().prints;
  EXPECT_TRUE(runTask(worker->applyServerReset(Json("epoch-7"))));
  EXPECT_EQ(counts(), (Counts{0, 0, 0, 0, 1, prints, 0, false}));
  EXPECT_EQ(rows().front().operationUuid, later);
  EXPECT_EQ(storedSetting(db, QStringLiteral("orders_reset_at")), QStringLiteral("epoch-7"));
}

TEST_F(SyncOrdersTest, AResetMarkWithABlankForTheTKeepsTheSalesMadeAfterIt) {
  fillOrderData();
  enqueueAt(at("2024-05-20T08:00:00Z"));
  const QString newPending = enqueueAt(at("2024-06-09T08:00:00Z"));
  const QString newFailed = enqueueAt(at("2024-06-09T08:00:00Z"), QStringLiteral("failed"));
  EXPECT_TRUE(runTask(worker->applyServerReset(Json("2024-06-01 08:00:00"))));
  std::vector<QString> kept;
  for (const OutboxData& r : rows()) kept.push_back(r.operationUuid);
  EXPECT_EQ(kept, (std::vector<QString>{newPending, newFailed}));
  EXPECT_EQ(counts().orders, 0);
  // A later mark in the same form is taken as later, an earlier one is not.
  EXPECT_FALSE(runTask(worker->applyServerReset(Json("2024-05-25 08:00:00"))));
  EXPECT_TRUE(runTask(worker->applyServerReset(Json("2024-06-02 08:00:00"))));
  EXPECT_EQ(rows().size(), 2u);
}

TEST_F(SyncOrdersTest, ASaleInTheMarksOwnSecondIsKeptAndPushed) {
  answerAllApplied();
  now = at("2024-06-10T12:00:00Z").addMSecs(200);
  const QString sale = runTask(orders.createOrder(
      {.lines = {}, .paymentStatus = QStringLiteral("paid"), .payment = {.cashCents = 500}}));
  heartbeatAnswers({{"orders_reset_at", "2024-06-10T12:00:00.000Z"}});
  EXPECT_TRUE(sync().ok);
  // The sale and the day it opened.
  ASSERT_EQ(rows().size(), 2u);
  for (const OutboxData& r : rows()) EXPECT_EQ(r.status, "applied");
  EXPECT_EQ(pushedUuids(0).size(), 2u);
  EXPECT_EQ(runTask(db.getSingle(select(db.orders))).clientUuid, sale);
}

// The till's clock five minutes slow: the server's mark says the sale came before the reset,
// the till's own heartbeat says after.
TEST_F(SyncOrdersTest, ASaleAfterTheLastHeartbeatSurvivesAResetOnASlowClock) {
  for (const char* mark : {"2024-06-10T12:00:00Z", "junk"}) {
    SCOPED_TRACE(mark);
    runTask(db.run([this](Connection& c) {
      for (const TableBase* t : std::initializer_list<const TableBase*>{
               &db.orders, &db.orderItems, &db.outbox, &db.syncStateEntries}) {
        c.removeAll(*t);
      }
    }));
    server.clear();
    server.on("POST", kHeartbeat, FakeResponse::json(Json::object()));
    server.on("POST", kPush, FakeResponse::json({{"results", Json::array()}}));
    now = at("2024-06-10T11:50:00Z");
    const QString before = runTask(orders.createOrder({.lines = {}, .paymentStatus = "unpaid"}));
    now = at("2024-06-10T11:55:00Z");
    EXPECT_TRUE(sync().ok);  // still the previous period

    now = at("2024-06-10T11:57:00Z");  // 12:02 on the server's clock
    runTask(orders.ensureShiftOpen(7));
    CartLine line;
    line.itemId = 4;
    line.name = QStringLiteral("Coupe");
    line.quantity = 1;
    line.unitPriceCents = 3000;
    const QString sale = runTask(orders.createOrder(
        {.customerName = QStringLiteral("Salma"),
         .lines = {line},
         .paymentStatus = QStringLiteral("paid"),
         .waiterId = 7,
         .payment = {
             .paymentMethod = QStringLiteral("mixed"), .cashCents = 1000, .cardCents = 2000}}));
    heartbeatAnswers({{"orders_reset_at", mark}});
    answerAllApplied();
    now = at("2024-06-10T11:58:00Z");
    EXPECT_TRUE(sync().ok);

    const auto kept = runTask(db.get(select(db.orders)));
    ASSERT_EQ(kept.size(), 1u);
    const Order& o = kept[0];
    EXPECT_EQ(o.clientUuid, sale);
    EXPECT_NE(o.clientUuid, before);
    EXPECT_EQ(o.cashCents, 1000);
    EXPECT_EQ(o.cardCents, 2000);
    EXPECT_EQ(o.customerName, QStringLiteral("Salma"));
    EXPECT_TRUE(o.businessDayUuid && !o.businessDayUuid->isEmpty());
    EXPECT_EQ(runTask(db.count(db.orderItems)), 1);
    // The session and the sale reach the server; the day went with the earlier sale that
    // opened it.
    EXPECT_EQ(pushedUuids(static_cast<int>(server.requestsTo(kPush).size()) - 1).size(), 2u);
    for (const OutboxData& r : rows()) EXPECT_EQ(r.status, "applied");
  }
}

// The mark of the last heartbeat that carried the held reset mark commits with the push's
// marks; a pass with nothing owed made since the stored mark commits nothing at all.
TEST_F(SyncOrdersTest, TheResetMarkSeenCommitsWithThePushOrOnlyWhenItMatters) {
  const QString seenKey = QStringLiteral("orders_reset_seen_at");
  storeSetting(db, QStringLiteral("orders_reset_at"), QStringLiteral("2024-06-01T00:00:00Z"));
  storeSetting(db, QStringLiteral("last_purge_at"), utcIsoText(now));
  heartbeatAnswers({{"orders_reset_at", "2024-06-01T00:00:00Z"}});
  Connection watcher;
  watcher.open(dataDirectory() + QStringLiteral("/lumivo.sqlite"));
  const auto dataVersion = [&watcher] {
    return std::get<int64_t>(watcher.query("PRAGMA data_version").front().at(0));
  };

  answerAllApplied();
  const QString sale = enqueueAt(now.addSecs(-60));
  now = now.addSecs(60);
  EXPECT_TRUE(sync().ok);
  EXPECT_EQ(row(sale).status, "applied");
  EXPECT_EQ(storedSetting(db, seenKey), utcIsoText(now));

  // Nothing to send, nothing owed: no commit, and a reset would keep the same with either mark.
  const QString heldSeen = utcIsoText(now);
  const int64_t before = dataVersion();
  now = now.addSecs(60);
  EXPECT_TRUE(sync().ok);
  EXPECT_EQ(dataVersion(), before);
  EXPECT_EQ(storedSetting(db, seenKey), heldSeen);

  // A sale the server did not take since: the mark moves on, even though the push failed.
  now = now.addSecs(60);
  const QString owed = enqueueAt(now.addSecs(-1));
  server.on("POST", kPush, FakeResponse::empty(500));
  now = now.addSecs(60);
  EXPECT_FALSE(sync().ok);
  EXPECT_EQ(row(owed).status, "pending");
  EXPECT_EQ(storedSetting(db, seenKey), utcIsoText(now));
}

// Signed in on another till: signed out here, her running session left as it is, for the till
// she works on now and for the closing a person makes, with its report.
TEST_F(SyncOrdersTest, RevocationSignsTheMemberOutAndClosesNothing) {
  runTask(settings.setStaff(Json{{"id", 7}, {"name", "Salma"}}));
  SessionsCompanion open;
  open.id = int64_t{3};
  open.clientUuid = std::optional<QString>(QStringLiteral("S-7"));
  open.waiterId = std::optional<int64_t>(7);
  runTask(db.insert(db.sessions, open));
  std::vector<Json> devices;
  worker->onStaffRevoked = [&devices](const Json& device, int64_t staffId) {
    EXPECT_EQ(staffId, 7);
    devices.push_back(device);
  };
  answerAllApplied();

  // Revoked for someone else: nothing happens.
  heartbeatAnswers({{"staff_session", {{"status", "revoked"}, {"staff_id", 8}}}});
  EXPECT_TRUE(sync().ok);
  EXPECT_TRUE(devices.empty());
  EXPECT_TRUE(runTask(settings.staff()).has_value());
  EXPECT_TRUE(server.requestsTo(kPush).isEmpty());
  EXPECT_EQ(server.requestsTo(kHeartbeat).last().header("X-Staff-Id"), "7");

  // The revoked id is read as the staff map's is: 7.0 is member 7.
  heartbeatAnswers({{"staff_session",
                     {{"status", "revoked"}, {"staff_id", 7.0}, {"device", {{"name", "T2"}}}}}});
  EXPECT_TRUE(sync().ok);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0], (Json{{"name", "T2"}}));
  EXPECT_EQ(runTask(settings.staff()), std::nullopt);
  EXPECT_TRUE(server.requestsTo(kPush).isEmpty());
  EXPECT_TRUE(rows().empty());  // no "session.closed" queued
  EXPECT_EQ(runTask(db.getSingle(select(db.sessions).where(db.sessions.id == 3))).status,
            QStringLiteral("open"));

  sync();
  EXPECT_FALSE(server.requestsTo(kHeartbeat).last().hasHeader("X-Staff-Id"));
  EXPECT_EQ(devices.size(), 1u);  // nobody signed in: a revocation is ignored

  // Without "staff_id" and "device": the signed-in member, and an empty map.
  runTask(settings.setStaff(Json{{"id", 7}}));
  heartbeatAnswers({{"staff_session", {{"status", "revoked"}, {"device", "T3"}}}});
  sync();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[1], Json::object());
}

TEST_F(SyncOrdersTest, APendingNumberingModeIsSentThenClearedAndKeptAfterAFailure) {
  runTask(settings.setPendingTicketNumberMode(QStringLiteral("local")));
  server.once("PUT", kApi + "/settings", FakeResponse::json({{"message", "down"}}, 500));
  EXPECT_TRUE(sync().ok);
  EXPECT_EQ(runTask(settings.pendingTicketNumberMode()), QStringLiteral("local"));

  server.on("PUT", kApi + "/settings", FakeResponse::json({{"ticket_number_mode", "local"}}));
  EXPECT_TRUE(sync().ok);
  EXPECT_EQ(server.last().json(), (Json{{"ticket_number_mode", "local"}}));
  EXPECT_EQ(runTask(settings.pendingTicketNumberMode()), std::nullopt);
  EXPECT_EQ(runTask(settings.ticketNumberMode()), QStringLiteral("local"));

  server.clear();
  sync();
  EXPECT_TRUE(server.requestsTo(kApi + "/settings").isEmpty());
}

TEST_F(SyncOrdersTest, AChoiceMadeWhileThePendingOneIsSentStaysPending) {
  runTask(settings.setPendingTicketNumberMode(QStringLiteral("local")));
  // "server" is picked on the till while the server takes "local".
  server.on("PUT", kApi + "/settings", [this](const RecordedRequest&) {
    runTask(settings.setTicketNumberMode(QStringLiteral("server")));
    runTask(settings.setPendingTicketNumberMode(QStringLiteral("server")));
    return FakeResponse::json({{"ticket_number_mode", "local"}});
  });
  EXPECT_TRUE(sync().ok);
  EXPECT_EQ(server.last().json(), (Json{{"ticket_number_mode", "local"}}));
  EXPECT_EQ(runTask(settings.pendingTicketNumberMode()), QStringLiteral("server"));
  EXPECT_EQ(runTask(settings.ticketNumberMode()), QStringLiteral("server"));
}

TEST_F(SyncOrdersTest, PurgeDropsOldAppliedAndDonePrintRowsOnlyAndAtMostEverySixHours) {
  const QDateTime eightDays = now.addDays(-8), sixDays = now.addDays(-6);
  const QString oldApplied = enqueueAt(eightDays, QStringLiteral("applied"));
  const QString recentApplied = enqueueAt(sixDays, QStringLiteral("applied"));
  const QString oldFailed = enqueueAt(now.addDays(-400), QStringLiteral("failed"));
  OutboxCompanion notDue;
  notDue.nextAttemptAt = std::optional<QDateTime>(now.addDays(1));
  const QString oldPending = enqueueAt(eightDays);
  runTask(db.update(db.outbox, db.outbox.operationUuid == oldPending, notDue));
  const auto addPrint = [this](const QDateTime& created, const QString& status) {
    PrintOutboxCompanion p;
    p.type = QStringLiteral("receipt");
    p.payloadJson = QStringLiteral("{}");
    p.status = status;
    p.createdAt = created;
    return runTask(db.insert(db.printOutbox, p));
  };
  const int64_t oldDone = addPrint(eightDays, QStringLiteral("done"));
  const int64_t recentDone = addPrint(sixDays, QStringLiteral("done"));
  const int64_t oldWaiting = addPrint(eightDays, QStringLiteral("pending"));
  const auto outboxLeft = [this] {
    std::set<QString> left;
    for (const OutboxData& r : rows()) left.insert(r.operationUuid);
    return left;
  };
  const auto printsLeft = [this] {
    std::set<int64_t> left;
    for (const auto& p : runTask(db.get(select(db.printOutbox)))) left.insert(p.id);
    return left;
  };

  EXPECT_TRUE(sync().ok);
  EXPECT_EQ(outboxLeft(), (std::set<QString>{recentApplied, oldFailed, oldPending}));
  EXPECT_EQ(printsLeft(), (std::set<int64_t>{recentDone, oldWaiting}));
  EXPECT_EQ(storedSetting(db, QStringLiteral("last_purge_at")), utcIsoText(now));
  (void)oldApplied, (void)oldDone;

  // Not again within 6 hours; at 6 hours it is due.
  const QString another = enqueueAt(eightDays, QStringLiteral("applied"));
  now = now.addSecs(6 * 3600 - 60);
  sync();
  EXPECT_TRUE(outboxLeft().count(another));
  now = now.addSecs(60);
  sync();
  EXPECT_FALSE(outboxLeft().count(another));

  // The clock set back: the last purge lies in the future, and the purge is due at once.
  now = now.addDays(-1);
  const QString afterSetBack = enqueueAt(now.addDays(-8), QStringLiteral("applied"));
  sync();
  EXPECT_FALSE(outboxLeft().count(afterSetBack));
  EXPECT_EQ(storedSetting(db, QStringLiteral("last_purge_at")), utcIsoText(now));

  // The same for a future mark found in the database by a new worker.
  const QString beforeRestart = enqueueAt(now.addDays(-8), QStringLiteral("applied"));
  storeSetting(db, QStringLiteral("last_purge_at"), utcIsoText(now.addDays(30)));
  worker = makeWorker();
  sync();
  EXPECT_FALSE(outboxLeft().count(beforeRestart));
  EXPECT_EQ(storedSetting(db, QStringLiteral("last_purge_at")), utcIsoText(now));
}

}  // namespace
}  // namespace corvanta::test
