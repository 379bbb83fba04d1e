// Days and sessions across the push and the pull: real repositories, sync worker and pull
// against a loopback server that keeps one open day for the salon, as the server does.
#include "app/journal/journal_rules.h"
#include "app/orders/closing_reports.h"
#include "data/sync/pull_sync.h"
#include "ledger_reads.h"
#include "sync_fixture.h"

namespace corvanta::test {
namespace {

const QString kPull = kApi + QStringLiteral("/sync/pull");
constexpr int64_t kStylist = 7;

// The salon's server: one open day at a time, a session per opening, orders placed in the open
// day and the member's open session; the pull gives back everything it holds.
struct Salon {
  enum class Pull { everything, nothing, fails };
  Pull pull = Pull::everything;
  // Whether a pulled order names the day it was sold in.
  bool namesDays = true;
  // Push results it keeps to itself, by event type: those rows hear no word.
  QSet<QString> silentOn;
  Json days = Json::array();
  Json sessions = Json::array();
  Json orders = Json::array();
  int64_t nextId = 50;

  static Json* find(Json& list, const char* key, const Json& value) {
    for (Json& row : list)
      if (row[key] == value) return &row;
    return nullptr;
  }
  Json* openDay() { return find(days, "status", "open"); }

  Json apply(const std::string& type, const Json& p) {
    if (type == "day.opened") {
      if (Json* day = openDay()) return {{"subject_id", (*day)["id"]}};
      days.push_back({{"id", nextId++},
                      {"client_uuid", p["client_uuid"]},
                      {"date", "2024-06-10"},
                      {"status", "open"}});
      return {{"subject_id", days.back()["id"]}};
    }
    if (type == "session.opened") {
      sessions.push_back({{"id", nextId++},
                          {"client_uuid", p["client_uuid"]},
                          {"waiter_id", p["waiter_id"]},
                          {"status", "open"}});
      return {{"subject_id", sessions.back()["id"]}};
    }
    if (type == "session.closed") {
      Json* s = p.contains("session_id") ? find(sessions, "id", p["session_id"]) : nullptr;
      if (!s) s = find(sessions, "client_uuid", p["client_uuid"]);
      if (!s) return {{"status", "failed"}, {"error", "Session inconnue."}};
      (*s)["status"] = "closed";
      return {{"subject_id", (*s)["id"]}};
    }
    if (type == "day.closed") {
      Json* day = find(days, "client_uuid", p["client_uuid"]);
      if (!day) return {{"status", "failed"}, {"error", "Journée inconnue."}};
      (*day)["status"] = "closed";
      for (Json& s : sessions) s["status"] = "closed";
      return {{"subject_id", (*day)["id"]}};
    }
    if (type == "order.created") {
      Json session;
      for (const Json& s : sessions)
        if (s["status"] == "open" && s["waiter_id"] == p["waiter_id"]) session = s["id"];
      Json total = 0;
      Json items = Json::array();
      for (const Json& i : p["items"]) {
        items.push_back({{"name", "Brushing"},
                         {"quantity", i["quantity"]},
                         {"unit_price", i["unit_price"]},
                         {"line_total", i["unit_price"]}});
        total = total.get<double>() + i["unit_price"].get<double>();
      }
      const Json* day = openDay();
      orders.push_back({{"id", nextId++},
                        {"client_uuid", p["client_uuid"]},
                        {"waiter_id", p["waiter_id"]},
                        {"staff_session_id", session},
                        {"business_day_id", day && namesDays ? (*day)["id"] : Json()},
                        {"payment_status", p["payment_status"]},
                        {"payment_method", p["payment_method"]},
                        {"total", total},
                        {"items", items}});
      return {{"subject_id", orders.back()["id"]}};
    }
    return Json::object();
  }

  void serve(FakeServer& server) {
    server.on("POST", kHeartbeat, FakeResponse::json(Json::object()));
    server.on("POST", kPush, [this](const RecordedRequest& request) {
      Json results = Json::array();
      const Json body = request.json();
      for (const Json& op : body["operations"]) {
        const std::string type = op["type"].get<std::string>();
        if (silentOn.contains(fromUtf8(type))) continue;
        Json r = apply(type, op["payload"]);
        r["uuid"] = op["uuid"];
        if (!r.contains("status")) r["status"] = "applied";
        results.push_back(r);
      }
      return FakeResponse::json(Json{{"results", results}});
    });
    server.on("GET", kPull, [this](const RecordedRequest&) {
      if (pull == Pull::fails) return FakeResponse::json({{"message", "boom"}}, 500);
      if (pull == Pull::nothing) return FakeResponse::json(Json::object());
      return FakeResponse::json(Json{{"days", days}, {"sessions", sessions}, {"orders", orders}});
    });
  }
};

// One till: its own database, outbox, repositories, sync worker and pull.
struct Till {
  Till(FakeServer& server, const QString& name, Clock clock)
      : db(LazyConnection{[name] { return testDataDir() + "/" + name + ".sqlite"; }}),
        outbox(db, clock),
        orders(db, outbox, name + QStringLiteral("-0000-4000-8000-000000000001")),
        api(
            AppConfig(server.url()),
            []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("tok"); },
            loopbackApiOptions(std::chrono::milliseconds(1000))),
        pulls(api, db, PullSyncOptions{clock, 250}),
        worker(api, db, outbox, settings, orders, clock) {
    worker.setPullStep([this] { return pulls.pull(); });
  }

  SyncOutcome sync() { return runTask(worker.syncOnce()); }
  QString sell(int64_t cents, std::optional<int64_t> waiter = kStylist) {
    CartLine line;
    line.itemId = 1;
    line.name = QStringLiteral("Brushing");
    line.unitPriceCents = cents;
    NewOrder sale;
    sale.lines = {line};
    sale.waiterId = waiter;
    sale.paymentStatus = QStringLiteral("paid");
    sale.payment.paymentMethod = QStringLiteral("cash");
    sale.payment.cashCents = cents;
    return runTask(orders.createOrder(sale));
  }
  Order order(const QString& uuid) {
    return runTask(db.getSingle(select(db.orders).where(db.orders.clientUuid == uuid)));
  }
  // The payloads of the events of `type`, in queue order, whatever their state.
  std::vector<Json> events(const QString& type) {
    std::vector<Json> out;
    for (const OutboxData& row :
         runTask(db.get(select(db.outbox)
                            .where(db.outbox.type == type)
                            .orderBy({db.outbox.createdAt.asc(), byRowid(db.outbox)})))) {
      out.push_back(Json::parse(row.payloadJson.toStdString()));
    }
    return out;
  }
  std::vector<OutboxData> rowsOf(const QString& type) {
    return runTask(db.get(select(db.outbox).where(db.outbox.type == type)));
  }
  QHash<QString, orders::OrderTotals> dayTotals(const QString& dayUuid) {
    return runTask(db.run(
        [this, dayUuid](Connection& c) { return ShiftLedger(db).dayTotalsIn(c, {dayUuid}); }));
  }
  QHash<int64_t, orders::OrderTotals> sessionTotals(std::vector<orders::SessionRef> refs) {
    return runTask(
        db.run([this, refs](Connection& c) { return ShiftLedger(db).sessionTotalsIn(c, refs); }));
  }

  PosDatabase db;
  FileSecureStore store{testDataDir()};
  SettingsRepository settings{db, store};
  OutboxRepository outbox;
  OrdersRepository orders;
  PosApi api;
  PullSync pulls;
  SyncWorker worker;
};

QString uuidIn(const Json& payload) { return fromUtf8(payload["client_uuid"].get<std::string>()); }

class ShiftSyncTest : public ::testing::Test {
 protected:
  ShiftSyncTest() { salon.serve(server); }

  QDateTime now = QDateTime::fromString(QStringLiteral("2024-06-10T12:00:00Z"), Qt::ISODate);
  Clock clock = [this] { return now; };
  FakeServer server;
  Salon salon;
};

// Between the push that took the openings and a pull that brings their rows, the day and the
// session the till asked for are still the ones it sells in and closes.
TEST_F(ShiftSyncTest, AcceptedOpeningsStandInForTheirRowsUntilThePullBringsThem) {
  for (const Salon::Pull pull : {Salon::Pull::fails, Salon::Pull::nothing}) {
    SCOPED_TRACE(pull == Salon::Pull::fails ? "the pull fails" : "the pull brings nothing");
    salon = Salon{};
    salon.pull = pull;
    Till till(server, pull == Salon::Pull::fails ? "fails" : "empty", clock);
    runTask(till.orders.ensureShiftOpen(kStylist));
    EXPECT_TRUE(till.sync().ok);
    ASSERT_EQ(till.rowsOf(QStringLiteral("day.opened")).at(0).status, "applied");
    ASSERT_EQ(till.rowsOf(QStringLiteral("session.opened")).at(0).status, "applied");
    const QString day = uuidIn(till.events(QStringLiteral("day.opened")).at(0));
    const QString session = uuidIn(till.events(QStringLiteral("session.opened")).at(0));

    now = now.addSecs(60);
    const QString sale = till.sell(1500);
    EXPECT_EQ(till.order(sale).businessDayUuid, day);
    EXPECT_EQ(till.order(sale).staffSessionUuid, session);
    runTask(till.orders.ensureShiftOpen(kStylist));
    EXPECT_EQ(till.events(QStringLiteral("day.opened")).size(), 1u);
    EXPECT_EQ(till.events(QStringLiteral("session.opened")).size(), 1u);
    const orders::SessionRef current = runTask(till.orders.currentSession(kStylist));
    EXPECT_EQ(current.clientUuid, session);
    EXPECT_EQ(test::sessionTotals(till.db, current).totalCents, 1500);
    EXPECT_EQ(till.dayTotals(day).value(day).totalCents, 1500);

    runTask(till.orders.closeShift(true, kStylist));
    runTask(till.orders.closeShift(true, kStylist));
    runTask(till.orders.closeDay(true));
    runTask(till.orders.closeDay(true));
    const auto closings = till.events(QStringLiteral("session.closed"));
    ASSERT_EQ(closings.size(), 1u);
    EXPECT_EQ(uuidIn(closings[0]), session);
    const auto dayClosings = till.events(QStringLiteral("day.closed"));
    ASSERT_EQ(dayClosings.size(), 1u);
    EXPECT_EQ(uuidIn(dayClosings[0]), day);

    // Once the rows arrive they take over, and the closings are the server's.
    salon.pull = Salon::Pull::everything;
    EXPECT_TRUE(till.sync().ok);
    EXPECT_EQ(runTask(till.db.count(till.db.businessDays,
                                    till.db.businessDays.status == QStringLiteral("closed"))),
              1);
    EXPECT_EQ(
        runTask(till.db.count(till.db.outbox, till.db.outbox.status != outboxStatus::kApplied)), 0);
  }
}

// The day closing the server took also closes the day's sessions here, so the next sale and
// the next closing belong to the session opened after it.
TEST_F(ShiftSyncTest, AnAcceptedDayClosingClosesItsSessions) {
  Till till(server, "till", clock);
  runTask(till.orders.ensureShiftOpen(kStylist));
  till.sell(1000);
  ASSERT_TRUE(till.sync().ok);
  const orders::SessionRef old = runTask(till.orders.currentSession(kStylist));
  ASSERT_TRUE(old.id);

  now = now.addSecs(600);
  runTask(till.orders.closeDay(true));
  runTask(till.orders.ensureShiftOpen(kStylist));
  // The server takes the closing; the new openings hear no word and stay pending.
  salon.pull = Salon::Pull::nothing;
  salon.silentOn = {QStringLiteral("day.opened"), QStringLiteral("session.opened")};
  ASSERT_TRUE(till.sync().ok);
  ASSERT_EQ(till.rowsOf(QStringLiteral("day.closed")).at(0).status, "applied");
  EXPECT_EQ(runTask(till.db.getSingle(select(till.db.sessions))).status, "closed");

  now = now.addSecs(60);
  const QString second = till.sell(500);
  const QString fresh = uuidIn(till.events(QStringLiteral("session.opened")).back());
  EXPECT_EQ(till.order(second).staffSessionUuid, fresh);
  EXPECT_EQ(till.order(second).staffSessionId, std::nullopt);
  const orders::SessionRef current = runTask(till.orders.currentSession(kStylist));
  EXPECT_EQ(current.clientUuid, fresh);
  EXPECT_EQ(test::sessionTotals(till.db, current).totalCents, 500);
  runTask(till.orders.closeShift(true, kStylist));
  EXPECT_EQ(uuidIn(till.events(QStringLiteral("session.closed")).back()), fresh);

  salon.silentOn.clear();
  salon.pull = Salon::Pull::everything;
  ASSERT_TRUE(till.sync().ok);
  ASSERT_TRUE(till.sync().ok);
  const Session renewed = runTask(
      till.db.getSingle(select(till.db.sessions).where(till.db.sessions.clientUuid == fresh)));
  const auto totals = till.sessionTotals({old, orders::sessionRefOf(renewed)});
  EXPECT_EQ(totals.value(*old.id).totalCents, 1000);
  EXPECT_EQ(totals.value(*old.id).count, 1);
  EXPECT_EQ(totals.value(renewed.id).totalCents, 500);
  EXPECT_EQ(totals.value(renewed.id).count, 1);
  EXPECT_EQ(test::sessionTotals(till.db, old).count, 1);

  // The server moves the old session's sale to another one (a merge): the cash was taken in
  // the old session here, so it stays counted there and nowhere else.
  salon.sessions.push_back(
      {{"id", 90}, {"client_uuid", "merged"}, {"waiter_id", kStylist}, {"status", "closed"}});
  for (Json& o : salon.orders)
    if (o["staff_session_id"] == *old.id) o["staff_session_id"] = 90;
  ASSERT_TRUE(till.sync().ok);
  const orders::SessionRef merged{90, QStringLiteral("merged")};
  const auto moved = till.sessionTotals({old, merged});
  EXPECT_FALSE(moved.contains(90));
  EXPECT_EQ(moved.value(*old.id).count, 1);
  EXPECT_EQ(moved.value(*old.id).cashCents, 1000);
  EXPECT_EQ(test::sessionTotals(till.db, old).count, 1);
  EXPECT_EQ(test::sessionTotals(till.db, merged).count, 0);
}

// Two tills open the day before either has pulled; the server keeps the first one's day.
TEST_F(ShiftSyncTest, TheSecondTillsSalesFollowTheDayTheServerKept) {
  Till a(server, "a", clock);
  Till b(server, "b", clock);
  runTask(a.orders.ensureShiftOpen(kStylist));
  runTask(b.orders.ensureShiftOpen(9));
  a.sell(1000);
  const QString early = b.sell(800, 9);
  const QString own = uuidIn(b.events(QStringLiteral("day.opened")).at(0));
  ASSERT_TRUE(a.sync().ok);
  const QString kept = uuidIn(a.events(QStringLiteral("day.opened")).at(0));
  ASSERT_NE(own, kept);

  // The push says which day it went into; its row has not arrived yet.
  salon.pull = Salon::Pull::fails;
  ASSERT_TRUE(b.sync().ok);
  const QString late = b.sell(200, 9);
  EXPECT_EQ(b.order(late).businessDayUuid, own);

  salon.pull = Salon::Pull::everything;
  ASSERT_TRUE(b.sync().ok);
  for (const QString& sale : {early, late}) EXPECT_EQ(b.order(sale).businessDayUuid, kept);
  EXPECT_EQ(runTask(b.orders.openDayClientUuid()), kept);
  const QString after = b.sell(300, 9);
  EXPECT_EQ(b.order(after).businessDayUuid, kept);
  ASSERT_TRUE(b.sync().ok);
  ASSERT_TRUE(a.sync().ok);
  // Each till's day report counts every sale of the day it holds, the other till's too.
  EXPECT_EQ(b.dayTotals(kept).value(kept).totalCents, 1000 + 800 + 200 + 300);
  EXPECT_EQ(a.dayTotals(kept).value(kept).totalCents, 1000 + 800 + 200 + 300);
  EXPECT_TRUE(b.dayTotals(own).isEmpty());

  // A closing confirmed under the till's own name for that day closes nothing: the day the
  // person saw has become the salon's.
  EXPECT_FALSE(runTask(b.orders.closeDayByUuid(own, true)));
  runTask(b.orders.closeDay(true));
  EXPECT_EQ(uuidIn(b.events(QStringLiteral("day.closed")).at(0)), kept);
}

// A sale this till counted in its day's closing stays in that day, though the salon filed it in
// the day another till opened since: moved, the next day's report would count it again.
TEST_F(ShiftSyncTest, ASaleCountedInADayClosedHereStaysInThatDay) {
  Till a(server, "closes-first", clock);
  Till b(server, "closes-late", clock);
  runTask(a.orders.ensureShiftOpen(kStylist));
  ASSERT_TRUE(a.sync().ok);
  ASSERT_TRUE(b.sync().ok);
  const QString first = uuidIn(a.events(QStringLiteral("day.opened")).at(0));
  ASSERT_EQ(runTask(b.orders.openDayClientUuid()), first);

  // The other till closes the day and opens the next while this one sells and closes offline.
  now = now.addSecs(600);
  runTask(a.orders.closeDay(true));
  runTask(a.orders.ensureShiftOpen(kStylist));
  ASSERT_TRUE(a.sync().ok);
  const QString next = uuidIn(a.events(QStringLiteral("day.opened")).back());
  ASSERT_NE(next, first);
  runTask(b.orders.ensureShiftOpen(9));
  const QString sale = b.sell(800, 9);
  ASSERT_EQ(b.order(sale).businessDayUuid, first);
  ASSERT_EQ(b.dayTotals(first).value(first).totalCents, 800);
  runTask(b.orders.closeDay(true));

  ASSERT_TRUE(b.sync().ok);
  ASSERT_TRUE(b.sync().ok);
  EXPECT_EQ(b.order(sale).businessDayUuid, first);
  EXPECT_EQ(b.order(sale).totalCents, 800);
  EXPECT_EQ(b.dayTotals(first).value(first).totalCents, 800);
  EXPECT_FALSE(b.dayTotals(next).contains(next));
}

// A closing the second till queued before the server said which day its opening went into is
// refused as unknown, then follows that day and closes it at the next pass.
TEST_F(ShiftSyncTest, AClosingQueuedOfflineFollowsTheDayTheServerKept) {
  Till a(server, "first", clock);
  Till b(server, "second", clock);
  runTask(a.orders.ensureShiftOpen(kStylist));
  ASSERT_TRUE(a.sync().ok);
  const QString kept = uuidIn(a.events(QStringLiteral("day.opened")).at(0));
  runTask(b.orders.ensureShiftOpen(9));
  const QString sale = b.sell(800, 9);
  runTask(b.orders.closeDay(true));
  ASSERT_TRUE(b.sync().ok);

  EXPECT_EQ(b.order(sale).businessDayUuid, kept);
  const OutboxData closing = b.rowsOf(QStringLiteral("day.closed")).at(0);
  EXPECT_EQ(closing.status, "pending");
  EXPECT_EQ(uuidIn(Json::parse(closing.payloadJson.toStdString())), kept);
  now = now.addSecs(60);
  ASSERT_TRUE(b.sync().ok);
  EXPECT_EQ(salon.days.at(0)["status"], "closed");
  EXPECT_EQ(b.rowsOf(QStringLiteral("day.closed")).at(0).status, "applied");
}

// The day report of a till counts the other till's sales of the day when the server names their
// day; when it names none, the report and its confirmation say they count this till's own.
TEST_F(ShiftSyncTest, ADayReportCountsTheSalonsSalesOrSaysItHoldsThisTillsOwn) {
  for (const bool namesDays : {true, false}) {
    SCOPED_TRACE(namesDays ? "the server names the day" : "the server names no day");
    salon = Salon{};
    salon.namesDays = namesDays;
    Till a(server, namesDays ? "named-a" : "unnamed-a", clock);
    Till b(server, namesDays ? "named-b" : "unnamed-b", clock);
    runTask(a.orders.ensureShiftOpen(kStylist));
    a.sell(1000);
    ASSERT_TRUE(a.sync().ok);
    runTask(b.orders.ensureShiftOpen(9));
    b.sell(8000, 9);
    ASSERT_TRUE(b.sync().ok);
    ASSERT_TRUE(a.sync().ok);

    const QString day = *runTask(a.orders.openDayClientUuid());
    const closing::ClosingTotals totals = runTask(a.db.run(
        [&a, day](Connection& c) { return closing::dayTotalsIn(c, a.db, day, std::nullopt); }));
    EXPECT_EQ(totals.totalCents, namesDays ? 9000 : 1000);
    EXPECT_EQ(totals.count, namesDays ? 2 : 1);
    EXPECT_EQ(totals.thisTillOnly, !namesDays);
    const Json report = closing::dayReportMap(totals, QStringLiteral("Sara"), now, std::nullopt);
    EXPECT_EQ(report.contains("scope"), !namesDays);
  }
}

// A closing the server refuses as unknown is given up at once with its reason, unless the
// opening it closes still waits to be taken.
TEST_F(ShiftSyncTest, AClosingRefusedAsUnknownFailsAtOnce) {
  struct Case {
    const char* name;
    bool openingWaits;
    const char* status;
  };
  for (const Case& c : {Case{"unknown session", false, "failed"},
                        Case{"its opening not taken yet", true, "pending"}}) {
    SCOPED_TRACE(c.name);
    salon = Salon{};
    Till till(server, c.name[0] == 'u' ? "unknown" : "waiting", clock);
    if (c.openingWaits) {
      salon.silentOn = {QStringLiteral("session.opened")};
      runTask(till.orders.ensureShiftOpen(kStylist));
      runTask(till.orders.closeShift(false, kStylist));
    } else {
      runTask(till.orders.closeSessionById(kStylist, 999));
    }
    ASSERT_TRUE(till.sync().ok);
    const OutboxData closing = till.rowsOf(QStringLiteral("session.closed")).at(0);
    EXPECT_EQ(closing.status, c.status);
    EXPECT_EQ(closing.lastError, QStringLiteral("Session inconnue."));
    EXPECT_EQ(closing.attempts, 1);
  }
}

}  // namespace
}  // namespace corvanta::test
