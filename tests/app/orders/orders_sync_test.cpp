#include <gtest/gtest.h>

#include "app/journal/journal_rules.h"
#include "app/journal/session_journal_model.h"
#include "app/orders/orders_screen_model.h"
#include "app/shell/detach.h"
#include "core/app_config.h"
#include "core/errors.h"
#include "core/money.h"
#include "data/local/outbox_events.h"
#include "data/local/shift_ledger.h"
#include "data/p2p/p2p_sync_service.h"
#include "data/p2p/p2p_test_support.h"
#include "data/sync/pull_sync.h"
#include "fake_server.h"
#include "net/pos_api.h"
#include "orders_fixture.h"
#include "test_fixtures.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using test::FakeResponse;
using test::RecordedRequest;
using test::runTask;

const QString kApi = QStringLiteral("/api/v1/pos");

// The orders screen over the real sync worker and pull, against the fake server: the server's
// answers are what another till did meanwhile.
class OrdersSyncTest : public test::OrdersFixture {
 protected:
  OrdersSyncTest() {
    server.on("POST", kApi + QStringLiteral("/heartbeat"), FakeResponse::json(Json::object()));
    server.on("POST", kApi + QStringLiteral("/sync/push"), [this](const RecordedRequest& r) {
      Json results = Json::array();
      const Json body = r.json();
      for (const Json& op : body["operations"]) {
        const QString type = fromUtf8(op["type"].get<std::string>());
        const Json uuid = op["uuid"];
        if (type == events::kOrderPaid && paymentAnswer.is_null()) continue;  // not taken yet
        Json result = type == events::kOrderPaid ? paymentAnswer : Json{{"status", "applied"}};
        result["uuid"] = uuid;
        results.push_back(result);
      }
      return FakeResponse::json(Json{{"results", results}});
    });
    server.on("GET", kApi + QStringLiteral("/sync/pull"),
              [this](const RecordedRequest&) { return FakeResponse::json(pulled); });
    PosApiOptions options;
    options.versionReader = [] { return QStringLiteral("1.0.0"); };
    api = std::make_unique<PosApi>(
        AppConfig(server.url()),
        []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("tok"); }, options);
    pulls = std::make_unique<PullSync>(*api, *db);
    worker =
        std::make_unique<SyncWorker>(*api, *db, outbox, *settings, *orders, [this] { return now; });
    worker->setPullStep([this] { return pulls->pull(); });
  }

  // The screen with the real pass; the closing's dialog lets one pass run while it is open.
  std::unique_ptr<OrdersScreenModel> syncedModel() {
    OrdersServices s = services();
    s.syncOnce = [this] { return worker->syncOnce(); };
    OrdersScreenView v = view();
    v.confirmClosing = [this](ClosingKind, closing::ClosingTotals totals,
                              bool) -> QCoro::Task<std::optional<bool>> {
      confirmed.push_back(totals);
      return _passThenConfirm(this);
    };
    return std::make_unique<OrdersScreenModel>(s, v);
  }
  // The journal with the real pass; its confirmations let one pass run while they are open.
  std::unique_ptr<SessionJournalModel> syncedJournal() {
    JournalServices s;
    s.core = services();
    s.core.syncOnce = [this] { return worker->syncOnce(); };
    JournalView v;
    v.showMessage = [this](const QString& m) { messages.push_back(m); };
    v.confirm = [this](QString, QString, QString) -> QCoro::Task<bool> {
      return _passThenYes(this);
    };
    auto m = std::make_unique<SessionJournalModel>(s, v);
    runTask(m->load());
    return m;
  }
  SyncOutcome sync() { return runTask(worker->syncOnce()); }

  Json day(int64_t id, const char* uuid, const char* status) {
    return {{"id", id}, {"client_uuid", uuid}, {"date", "2025-03-05"}, {"status", status}};
  }
  Json session(int64_t id, const char* uuid, const char* status) {
    return {{"id", id}, {"client_uuid", uuid}, {"waiter_id", 2}, {"status", status}};
  }
  // A sale of one line, paid in cash or held, in the member's open day and session.
  QString sell(int64_t cents, bool paid) {
    CartLine line;
    line.itemId = 1;
    line.name = QStringLiteral("Coupe");
    line.unitPriceCents = cents;
    NewOrder sale{.lines = {line}, .paymentStatus = paid ? "paid" : "unpaid", .waiterId = 2};
    if (paid) sale.payment = {.paymentMethod = QStringLiteral("cash"), .cashCents = cents};
    return runTask(orders->createOrder(sale));
  }
  closing::ClosingTotals dayTotals(const QString& uuid) {
    return runTask(db->run(
        [this, uuid](Connection& c) { return closing::dayTotalsIn(c, *db, uuid, std::nullopt); }));
  }

  test::FakeServer server;
  std::unique_ptr<PosApi> api;
  std::unique_ptr<PullSync> pulls;
  std::unique_ptr<SyncWorker> worker;
  // The pull's answer, and what the pass answers for a payment (null: no answer yet).
  Json pulled = Json::object();
  Json paymentAnswer;
  // The pull's answer once the closing's dialog is open.
  std::optional<Json> pulledDuringDialog;
  std::vector<closing::ClosingTotals> confirmed;

 private:
  static QCoro::Task<std::optional<bool>> _passThenConfirm(OrdersSyncTest* t) {
    if (t->pulledDuringDialog) t->pulled = *t->pulledDuringDialog;
    auto pass = t->worker->syncOnce();
    co_await pass;
    co_return true;
  }
  static QCoro::Task<bool> _passThenYes(OrdersSyncTest* t) {
    auto confirming = _passThenConfirm(t);
    co_return (co_await confirming).value_or(false);
  }
};

// Paid here, the payment not yet sent, while another till merged the order or the server has
// another total: the pull leaves the payment, state and total alone and marks the order.
TEST_F(OrdersSyncTest, AnUnsentPaymentKeepsItsOrderAgainstThePullAndShowsTheConflict) {
  struct Case {
    const char* name;
    const char* status;
    double total;
  };
  const AppStrings fr = AppStrings::of(QStringLiteral("fr"));
  for (const Case& c :
       {Case{"merged elsewhere", "merged", 10.0}, Case{"total 15.00", "pending", 15.0}}) {
    SCOPED_TRACE(c.name);
    pulled = {{"days", {day(1, "day-1", "open")}}, {"sessions", {session(3, "s-3", "open")}}};
    paymentAnswer = Json();
    ASSERT_TRUE(sync().ok);
    const QString held = sell(1000, false);
    ASSERT_TRUE(sync().ok);  // the sale is sent; its payment will not be
    runTask(
        orders->payOrder({.clientUuid = held,
                          .payment = {.paymentMethod = QStringLiteral("cash"), .cashCents = 1000},
                          .receiptPrintMode = QStringLiteral("none"),
                          .tenderedTotalCents = 1000}));
    pulled["orders"] = {{{"client_uuid", utf8(held)},
                         {"status", c.status},
                         {"payment_status", "unpaid"},
                         {"payment_method", nullptr},
                         {"staff_session_id", 3},
                         {"total", c.total}}};
    // The payment goes unanswered: it is not the server's yet, over as many passes as it takes.
    for (int pass = 0; pass < 2; ++pass) {
      ASSERT_TRUE(sync().ok);
      const Order o = order(held);
      EXPECT_EQ(o.status, QStringLiteral("pending"));
      EXPECT_EQ(o.paymentStatus, QStringLiteral("paid"));
      EXPECT_EQ(o.totalCents, 1000);
      ASSERT_TRUE(o.serverConflict);
      EXPECT_EQ((*parseJson(*o.serverConflict))["status"], c.status);
      EXPECT_TRUE(orderlist::statusText(o, fr).endsWith(fr.orderServerConflict()));
      EXPECT_EQ(runTask(db->run([this](Connection& c) {
                  return ShiftLedger::totalsOf(ShiftLedger(*db).sessionOrdersIn(
                      c, orders::SessionRef{3, QStringLiteral("s-3")}));
                })),
                (orders::OrderTotals{.cashCents = 1000, .count = 1, .totalCents = 1000}));
      const closing::ClosingTotals d = dayTotals(QStringLiteral("day-1"));
      EXPECT_EQ(d.totalCents, 1000);
      EXPECT_EQ(d.cashCents, 1000);
    }
    // Once the server has the payment and agrees, the mark goes.
    paymentAnswer = Json{{"status", "applied"}};
    pulled["orders"][0].update({{"status", "served"}, {"payment_status", "paid"}, {"total", 10.0}});
    ASSERT_TRUE(sync().ok);
    EXPECT_EQ(order(held).status, QStringLiteral("served"));
    EXPECT_FALSE(order(held).serverConflict);
    runTask(db->run([](Connection& c) { c.execute("DELETE FROM orders; DELETE FROM outbox"); }));
  }
}

// The day summed and shown is the one closed: when a pull closed it and opened the next while
// the confirmation was open, nothing is queued or printed and the screen says why. A sale the
// pull brings meanwhile stays out of the report, which lists what was confirmed.
TEST_F(OrdersSyncTest, TheDayClosedIsTheDayShown) {
  struct Case {
    const char* name;
    std::optional<Json> meanwhile;
    bool closes;
  };
  const AppStrings fr = AppStrings::of(QStringLiteral("fr"));
  const Json nextDay = {{"days", {day(1, "day-1", "closed"), day(2, "day-2", "open")}},
                        {"sessions", {session(3, "s-3", "closed")}}};
  const Json anotherSale = {
      {"days", {day(1, "day-1", "open")}},
      {"sessions", {session(3, "s-3", "open")}},
      {"orders",
       {{{"id", 70},
         {"client_uuid", "other-till"},
         {"business_day_id", 1},
         {"staff_session_id", 3},
         {"status", "pending"},
         {"payment_status", "paid"},
         {"payment_method", "card"},
         {"total", 8.0},
         {"items",
          {{{"name", "Brushing"}, {"unit_price", 8.0}, {"quantity", 1}, {"line_total", 8.0}}}}}}}};
  for (const Case& c : {Case{"nothing changed", std::nullopt, true},
                        Case{"another till's sale pulled", anotherSale, true},
                        Case{"closed on another till", nextDay, false}}) {
    SCOPED_TRACE(c.name);
    runTask(db->run([](Connection& x) {
      x.execute(
          "DELETE FROM orders; DELETE FROM outbox; DELETE FROM business_days; "
          "DELETE FROM sessions");
    }));
    print->dayReports.clear();
    messages.clear();
    signIn({{"id", 2}, {"name", "Sara"}});
    pulled = {{"days", {day(1, "day-1", "open")}}, {"sessions", {session(3, "s-3", "open")}}};
    pulledDuringDialog = c.meanwhile;
    ASSERT_TRUE(sync().ok);
    sell(1000, true);
    auto m = syncedModel();
    runTask(m->closeDay());
    ASSERT_TRUE(test::waitUntil([] { return OrdersScreenModel::backgroundWork() == 0; }));
    ASSERT_EQ(confirmed.back().totalCents, 1000);
    std::vector<QString> closed;
    for (const OutboxData& e : events(events::kDayClosed)) {
      closed.push_back(fromUtf8((*parseJson(e.payloadJson))["client_uuid"].get<std::string>()));
    }
    if (c.closes) {
      EXPECT_EQ(closed, std::vector<QString>{QStringLiteral("day-1")});
      ASSERT_EQ(print->dayReports.size(), 1u);
      EXPECT_EQ(print->dayReports[0]["total"], 10.0);
      double listed = 0;
      for (const Json& item : print->dayReports[0]["items"]) listed += item["total"].get<double>();
      EXPECT_EQ(listed, 10.0);
      EXPECT_FALSE(runTask(settings->staff()));
    } else {
      EXPECT_TRUE(closed.empty());
      EXPECT_TRUE(print->dayReports.empty());
      EXPECT_EQ(messages, std::vector<QString>{fr.dayClosedMeanwhile()});
      EXPECT_TRUE(runTask(settings->staff()));
    }
  }
}

// The same for the member's session, closed by the day's closing on another till.
TEST_F(OrdersSyncTest, TheSessionClosedIsTheSessionShown) {
  const AppStrings fr = AppStrings::of(QStringLiteral("fr"));
  signIn({{"id", 2}, {"name", "Sara"}});
  pulled = {{"days", {day(1, "day-1", "open")}}, {"sessions", {session(3, "s-3", "open")}}};
  pulledDuringDialog = Json{{"days", {day(1, "day-1", "closed"), day(2, "day-2", "open")}},
                            {"sessions", {session(3, "s-3", "closed"), session(4, "s-4", "open")}}};
  ASSERT_TRUE(sync().ok);
  sell(1000, true);
  auto m = syncedModel();
  runTask(m->refreshSessionScope());
  runTask(m->closeSession());
  ASSERT_TRUE(test::waitUntil([] { return OrdersScreenModel::backgroundWork() == 0; }));
  ASSERT_EQ(confirmed.back().totalCents, 1000);
  EXPECT_TRUE(events(events::kSessionClosed).empty());
  EXPECT_TRUE(print->sessionReports.empty());
  EXPECT_EQ(messages, std::vector<QString>{fr.sessionClosedMeanwhile()});
}

// The journal's closings too: a day or session a pull closed while the confirmation was open
// is said to be closed already, and nothing is queued for it.
TEST_F(OrdersSyncTest, TheJournalClosesOnlyWhatIsStillOpen) {
  const AppStrings fr = AppStrings::of(QStringLiteral("fr"));
  signIn({{"id", 2}, {"name", "Sara"}, {"role", "manager"}, {"can_close_day", true}});
  pulled = {{"days", {day(1, "day-1", "open")}}, {"sessions", {session(3, "s-3", "open")}}};
  pulledDuringDialog = Json{{"days", {day(1, "day-1", "closed"), day(2, "day-2", "open")}},
                            {"sessions", {session(3, "s-3", "closed")}}};
  ASSERT_TRUE(sync().ok);
  auto m = syncedJournal();
  ASSERT_EQ(m->openEntries().size(), 1u);
  ASSERT_EQ(m->days().size(), 1u);
  const journal::SessionEntry entry = m->openEntries()[0];
  const journal::DayEntry shown = m->days()[0];
  runTask(m->confirmCloseOne(entry));
  runTask(m->confirmCloseDay(shown));
  EXPECT_TRUE(events(events::kSessionClosed).empty());
  EXPECT_TRUE(events(events::kDayClosed).empty());
  EXPECT_EQ(messages, (std::vector<QString>{fr.sessionClosedMeanwhile(), fr.dayClosedMeanwhile()}));
}

// A session closed from the journal keeps its report as its orders stood at the closing: a held
// sale settled after it counts in the next session, and the closed one's reprint stays.
TEST_F(OrdersSyncTest, TheJournalsClosingKeepsItsReport) {
  signIn({{"id", 2}, {"name", "Sara"}, {"role", "manager"}});
  pulled = {{"days", {day(1, "day-1", "open")}}, {"sessions", {session(3, "s-3", "open")}}};
  ASSERT_TRUE(sync().ok);
  sell(1000, true);
  const QString held = sell(500, false);
  auto m = syncedJournal();
  ASSERT_EQ(m->openEntries().size(), 1u);
  runTask(m->confirmCloseOne(m->openEntries()[0]));
  ASSERT_EQ(events(events::kSessionClosed).size(), 1u);
  runTask(orders->payOrder({.clientUuid = held,
                            .payment = {.paymentMethod = QStringLiteral("card"), .cardCents = 500},
                            .receiptPrintMode = QStringLiteral("none"),
                            .tenderedTotalCents = 500,
                            .waiterId = 2}));
  EXPECT_NE(order(held).paidSessionUuid, QStringLiteral("s-3"));
  pulled = {{"days", {day(1, "day-1", "open")}}, {"sessions", {session(3, "s-3", "closed")}}};
  ASSERT_TRUE(sync().ok);
  auto again = syncedJournal();
  ASSERT_EQ(again->closedEntries().size(), 1u);
  const journal::SessionEntry closed = again->closedEntries()[0];
  EXPECT_EQ(closed.totals,
            (orders::OrderTotals{.cashCents = 1000, .count = 1, .totalCents = 1000}));
  ASSERT_TRUE(runTask(again->print(closed)));
  ASSERT_EQ(print->sessionReports.size(), 1u);
  EXPECT_EQ(print->sessionReports[0]["total"], 10.0);
  EXPECT_EQ(print->sessionReports[0]["unpaid"], 5.0);
  EXPECT_EQ(print->sessionReports[0]["card"], 0.0);
}

// The server down and a hub on the network that never answers: each pass reports, and frees
// the screen, while the one relay waits on the hub; a relay that fails is the log's, not the
// screen's.
TEST_F(OrdersSyncTest, ASilentHubHoldsNeitherThePassNorTheScreen) {
  server.on("POST", kApi + QStringLiteral("/heartbeat"),
            FakeResponse::json({{"message", "down"}}, 503));
  runTask(store.write(QStringLiteral("p2p_secret"), QStringLiteral("salon")));
  sell(1500, true);
  auto silent = std::make_unique<test::FakeServer>();
  silent->setFallback(FakeResponse::hanging());
  test::addPeer(*db, QStringLiteral("H1"), QStringLiteral("127.0.0.1"), silent->port(), true,
                QDateTime::currentDateTimeUtc());
  // Only the hub's going ends this relay.
  P2POptions o;
  o.requestTimeout = 120s;
  o.relayDeadline = 120s;
  auto peers =
      std::make_shared<P2PSyncService>(*db, outbox, store, QStringLiteral("term-1"),
                                       QStringLiteral("Caisse"), QStringLiteral("client"), o);
  OrdersServices s = services();
  s.syncOnce = [this] { return worker->syncOnce(); };
  s.relayToHub = [peers] { return peers->relayToHub(); };
  QStringList logged;
  setDetachedErrorSink([&](const QString& what, const QString&) { logged << what; });
  {
    OrdersScreenModel m(s, view());
    runTask(m.sync(), 20s);
    EXPECT_FALSE(m.isOnline());
    EXPECT_FALSE(m.isBusy());
    ASSERT_TRUE(test::waitUntil([&] { return !silent->requests().isEmpty(); }));
    EXPECT_TRUE(peers->isRelaying());
    runTask(m.sync(), 20s);
    EXPECT_FALSE(m.isBusy());
    EXPECT_EQ(silent->connectionsAccepted(), 1) << "no second relay beside the first";
    EXPECT_TRUE(peers->isRelaying());
  }
  silent.reset();
  ASSERT_TRUE(test::waitUntil([&] { return !peers->isRelaying(); }));
  EXPECT_FALSE(runTask(outbox.pending()).empty()) << "the sale waits for the server";

  s.relayToHub = []() -> QCoro::Task<int> {
    throw Error(QStringLiteral("hub"));
    co_return 0;
  };
  OrdersScreenModel failing(s, view());
  runTask(failing.sync(), 20s);
  EXPECT_FALSE(failing.isOnline());
  EXPECT_TRUE(test::waitUntil([&] { return !logged.isEmpty(); }));
  EXPECT_EQ(logged, QStringList{QStringLiteral("relais vers un hub")});
  EXPECT_TRUE(messages.empty());
  setDetachedErrorSink({});
}

// A closed day's totals, stored at the journal's first load, are what its orders give after a
// pull changed one of them and after a payment taken here.
TEST_F(OrdersSyncTest, AClosedDaysStoredTotalsFollowThePullAndThePayment) {
  signIn({{"id", 2}, {"name", "Sara"}, {"role", "manager"}});
  pulled = {{"days", {day(1, "day-1", "open")}}, {"sessions", {session(3, "s-3", "open")}}};
  ASSERT_TRUE(sync().ok);
  const QString paid = sell(1000, true);
  const QString held = sell(500, false);
  pulled = {{"days", {day(1, "day-1", "closed"), day(2, "day-2", "open")}},
            {"sessions", {session(3, "s-3", "closed")}}};
  ASSERT_TRUE(sync().ok);
  const auto shown = [this] {
    auto m = syncedJournal();
    const auto live = runTask(db->run([this](Connection& c) {
      return ShiftLedger(*db).dayTotalsIn(c, {QStringLiteral("day-1")});
    }));
    for (const journal::DayEntry& d : m->days()) {
      if (d.day.clientUuid != QStringLiteral("day-1")) continue;
      EXPECT_EQ(d.day.status, journal::kClosed);
      EXPECT_EQ(d.totals, live.value(QStringLiteral("day-1")));
      return d.totals;
    }
    ADD_FAILURE() << "day-1 not listed";
    return orders::OrderTotals{};
  };
  EXPECT_EQ(shown(), (orders::OrderTotals{
                         .cashCents = 1000, .count = 2, .totalCents = 1000, .unpaidCents = 500}));
  // Another till took 2.00 more on the paid sale.
  pulled["orders"] = {{{"client_uuid", utf8(paid)},
                       {"status", "served"},
                       {"payment_status", "paid"},
                       {"payment_method", "cash"},
                       {"staff_session_id", 3},
                       {"total", 12.0}}};
  ASSERT_TRUE(sync().ok);
  ASSERT_EQ(order(paid).totalCents, 1200);
  // What this till took on it is what day 1 took.
  EXPECT_EQ(shown().totalCents, 1000);
  runTask(orders->payOrder({.clientUuid = held,
                            .payment = {.paymentMethod = QStringLiteral("cash"), .cashCents = 500},
                            .receiptPrintMode = QStringLiteral("none"),
                            .tenderedTotalCents = 500,
                            .waiterId = 2}));
  // Settled in day 2: day 1 neither counts it nor waits for it any more.
  EXPECT_EQ(shown(), (orders::OrderTotals{.cashCents = 1000, .count = 1, .totalCents = 1000}));
  EXPECT_EQ(order(held).paidBusinessDayUuid, QStringLiteral("day-2"));
}

// A held sale of day 1, day 1 closed and its report printed, settled the next day after the
// salon closed day 1's session: the money counts in day 2 and the session open then, and a
// reprint of day 1 is its first print.
TEST_F(OrdersSyncTest, MoneyTakenAfterAClosingCountsWhenItWasTakenAndTheClosedReportStays) {
  signIn({{"id", 2}, {"name", "Sara"}, {"role", "manager"}});
  pulled = {{"days", {day(1, "day-1", "open")}}, {"sessions", {session(3, "s-3", "open")}}};
  ASSERT_TRUE(sync().ok);
  sell(1000, true);
  const QString held = sell(500, false);
  auto m = syncedModel();
  runTask(m->closeDay());
  ASSERT_TRUE(test::waitUntil([] { return OrdersScreenModel::backgroundWork() == 0; }));
  ASSERT_EQ(print->dayReports.size(), 1u);
  const Json first = print->dayReports[0];
  EXPECT_EQ(first["total"], 10.0);
  EXPECT_EQ(first["unpaid"], 5.0);
  // The report's job was written with the closing.
  const auto jobs = runTask(db->get(select(db->printOutbox)));
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].type, QStringLiteral("day_report"));
  EXPECT_EQ((*parseJson(jobs[0].payloadJson))["report"], first);

  pulled = {{"days", {day(1, "day-1", "closed")}}, {"sessions", {session(3, "s-3", "closed")}}};
  ASSERT_TRUE(sync().ok);
  signIn({{"id", 2}, {"name", "Sara"}, {"role", "manager"}});
  runTask(orders->payOrder({.clientUuid = held,
                            .payment = {.paymentMethod = QStringLiteral("cash"), .cashCents = 500},
                            .receiptPrintMode = QStringLiteral("none"),
                            .tenderedTotalCents = 500,
                            .waiterId = 2}));
  const Order settled = order(held);
  ASSERT_TRUE(settled.paidBusinessDayUuid);
  ASSERT_TRUE(settled.paidSessionUuid);
  EXPECT_NE(*settled.paidBusinessDayUuid, QStringLiteral("day-1"));
  EXPECT_EQ(settled.businessDayUuid, QStringLiteral("day-1"));
  const Json paidEvent = *parseJson(events(events::kOrderPaid).back().payloadJson);
  EXPECT_EQ(paidEvent["paid_business_day_uuid"], utf8(*settled.paidBusinessDayUuid));
  EXPECT_EQ(paidEvent["paid_session_uuid"], utf8(*settled.paidSessionUuid));
  const closing::ClosingTotals day2 = dayTotals(*settled.paidBusinessDayUuid);
  EXPECT_EQ(day2.totalCents, 500);
  EXPECT_EQ(day2.cashCents, 500);
  const closing::ClosingTotals session2 = runTask(db->run([&](Connection& c) {
    return closing::sessionTotalsIn(
        c, *db, orders::SessionRef{std::nullopt, settled.paidSessionUuid}, std::nullopt);
  }));
  EXPECT_EQ(session2.totalCents, 500);
  EXPECT_EQ(session2.cashCents, 500);
  EXPECT_EQ(dayTotals(QStringLiteral("day-1")).unpaidCents, 0);

  auto journal = syncedJournal();
  for (const journal::DayEntry& d : journal->days()) {
    if (d.day.clientUuid != QStringLiteral("day-1")) continue;
    // Its line counts its orders as they stand; its reprint is what was printed at its closing.
    EXPECT_EQ(d.totals, (orders::OrderTotals{.cashCents = 1000, .count = 1, .totalCents = 1000}));
    runTask(journal->printDay(d));
    ASSERT_EQ(print->dayReports.size(), 2u);
    EXPECT_EQ(print->dayReports[1], first);
    return;
  }
  ADD_FAILURE() << "day-1 not listed";
}

// Another till closed the day: a sale from any screen (the till, a table, an appointment's
// checkout) opens the next day and the member's session, is filed there on the salon, and is in
// this till's report of that day.
TEST_F(OrdersSyncTest, ASaleAfterAnotherTillClosedTheDayOpensTheNextOne) {
  signIn({{"id", 2}, {"name", "Sara"}, {"role", "manager"}});
  pulled = {{"days", {day(1, "day-1", "open")}}, {"sessions", {session(3, "s-3", "open")}}};
  ASSERT_TRUE(sync().ok);
  pulled = {{"days", {day(1, "day-1", "closed")}}, {"sessions", {session(3, "s-3", "closed")}}};
  ASSERT_TRUE(sync().ok);
  CartLine line;
  line.itemId = 1;
  line.name = QStringLiteral("Coupe");
  line.unitPriceCents = 700;
  const PaymentDetails cash{.paymentMethod = QStringLiteral("cash"), .cashCents = 700};
  struct Case {
    const char* screen;
    NewOrder sale;
    std::optional<int64_t> appointment;
  };
  const std::vector<Case> cases{
      {"till", NewOrder{.lines = {line}, .paymentStatus = "paid", .waiterId = 2, .payment = cash},
       std::nullopt},
      {"table", NewOrder{.lines = {line}, .paymentStatus = "unpaid", .tableId = 4, .waiterId = 2},
       std::nullopt},
      {"appointment",
       NewOrder{.lines = {line},
                .paymentStatus = "paid",
                .reservationId = 9,
                .waiterId = 2,
                .payment = cash},
       int64_t{9}}};
  std::optional<QString> next;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen);
    const Order o = order(runTask(orders->createOrder(c.sale, c.appointment)));
    ASSERT_TRUE(o.businessDayUuid);
    EXPECT_NE(*o.businessDayUuid, QStringLiteral("day-1"));
    if (next) EXPECT_EQ(o.businessDayUuid, next);
    next = o.businessDayUuid;
    EXPECT_NE(o.staffSessionId, std::optional<int64_t>(3));
    EXPECT_TRUE(o.staffSessionUuid);
    const Json created = *parseJson(events(events::kOrderCreated).back().payloadJson);
    EXPECT_EQ(created["business_day_uuid"], utf8(*next));
    EXPECT_EQ(created["staff_session_uuid"], utf8(*o.staffSessionUuid));
    if (c.sale.paymentStatus == "paid") {
      EXPECT_EQ(o.paidBusinessDayUuid, next);
      EXPECT_EQ(created["paid_business_day_uuid"], utf8(*next));
    } else {
      EXPECT_FALSE(o.paidBusinessDayUuid);
      EXPECT_FALSE(created.contains("paid_business_day_uuid"));
    }
  }
  // One opening each, whatever the screens.
  EXPECT_EQ(events(events::kDayOpened).size(), 1u);
  EXPECT_EQ(events(events::kSessionOpened).size(), 1u);
  auto m = syncedModel();
  runTask(m->closeDay());
  ASSERT_TRUE(test::waitUntil([] { return OrdersScreenModel::backgroundWork() == 0; }));
  ASSERT_EQ(confirmed.size(), 1u);
  EXPECT_EQ(confirmed[0].totalCents, 1400);
  EXPECT_EQ(confirmed[0].unpaidCents, 700);
  ASSERT_EQ(events(events::kDayClosed).size(), 1u);
  EXPECT_EQ((*parseJson(events(events::kDayClosed)[0].payloadJson))["client_uuid"], utf8(*next));
}

// Whatever the salon's view of its orders (another total, paid by parts that are not its total,
// a payment not yet sent), a report's cash and card are its total, the grouped sums of the
// journal are the closing's, and the orders the salon sees otherwise are counted and printed.
TEST_F(OrdersSyncTest, AReportsPartsAreItsTotalAndItsDifferencesArePrinted) {
  signIn({{"id", 2}, {"name", "Sara"}, {"role", "manager"}});
  pulled = {{"days", {day(1, "day-1", "open")}}, {"sessions", {session(3, "s-3", "open")}}};
  paymentAnswer = Json();
  ASSERT_TRUE(sync().ok);
  const QString held = sell(1000, false);
  ASSERT_TRUE(sync().ok);
  runTask(orders->payOrder(
      {.clientUuid = held,
       .payment = {.paymentMethod = QStringLiteral("mixed"), .cashCents = 600, .cardCents = 400},
       .receiptPrintMode = QStringLiteral("none"),
       .tenderedTotalCents = 1000,
       .waiterId = 2}));
  pulled["orders"] = {
      {{"client_uuid", utf8(held)},
       {"status", "pending"},
       {"payment_status", "unpaid"},
       {"staff_session_id", 3},
       {"business_day_id", 1},
       {"total", 15.0}},
      {{"id", 71},
       {"client_uuid", "other-till"},
       {"business_day_id", 1},
       {"staff_session_id", 3},
       {"status", "served"},
       {"payment_status", "paid"},
       {"payment_method", "mixed"},
       {"payments", {{{"method", "cash"}, {"amount", 5.0}}, {{"method", "card"}, {"amount", 3.0}}}},
       {"total", 12.0}},
      {{"id", 72},
       {"client_uuid", "online-one"},
       {"business_day_id", 1},
       {"staff_session_id", 3},
       {"status", "served"},
       {"payment_status", "paid"},
       {"payment_method", "online"},
       {"total", 4.0}}};
  ASSERT_TRUE(sync().ok);
  ASSERT_TRUE(order(held).serverConflict);
  const orders::SessionRef s3{3, QStringLiteral("s-3")};
  const auto [counted, grouped, days] = runTask(db->run([&](Connection& c) {
    const ShiftLedger ledger(*db);
    return std::tuple{ledger.sessionOrdersIn(c, s3), ledger.sessionTotalsIn(c, {s3}),
                      ledger.dayTotalsIn(c, {QStringLiteral("day-1")})};
  }));
  const LedgerFigures f = ShiftLedger::figuresOf(counted);
  const orders::OrderTotals& t = f.totals;
  EXPECT_EQ(t.count, 3);
  EXPECT_EQ(t.cashCents + t.cardCents + t.onlineCents, t.totalCents);
  EXPECT_EQ(t.cashCents, 600 + 500);
  EXPECT_EQ(t.cardCents, 400 + 300);
  EXPECT_EQ(grouped.value(3), t);
  const orders::OrderTotals d = days.value(QStringLiteral("day-1"));
  EXPECT_EQ(d.cashCents + d.cardCents, d.totalCents);
  EXPECT_EQ(d, ShiftLedger::asDayTotals(t));
  EXPECT_EQ(f.conflictCount, 1);
  EXPECT_EQ(f.conflictCents, 1000);

  auto m = syncedModel();
  runTask(m->closeSession());
  ASSERT_TRUE(test::waitUntil([] { return OrdersScreenModel::backgroundWork() == 0; }));
  ASSERT_EQ(confirmed.size(), 1u);
  EXPECT_EQ(confirmed[0].conflictCount, 1);
  EXPECT_EQ(confirmed[0].conflictCents, 1000);
  EXPECT_EQ(confirmed[0].cashCents + confirmed[0].cardCents, confirmed[0].totalCents);
  ASSERT_EQ(print->sessionReports.size(), 1u);
  EXPECT_EQ(print->sessionReports[0]["conflicts"], (Json{{"count", 1}, {"amount", 10.0}}));
  const auto jobs = runTask(db->get(select(db->printOutbox)));
  ASSERT_EQ(jobs.size(), 1u);
  const Json ticket = *parseJson(jobs[0].payloadJson);
  // Amounts are written with no-break spaces.
  const auto plain = [](QString text) {
    return text.replace(QChar(0x00A0), u' ').replace(QChar(0x202F), u' ').trimmed();
  };
  EXPECT_EQ(plain(fromUtf8(ticket["report"]["differences"].get<std::string>())),
            QStringLiteral("Écarts avec le salon : 1 · 10,00 MAD"));
  const auto money = [](int64_t c) { return Money::format(c, QStringLiteral("MAD")); };
  EXPECT_EQ(plain(closing::differencesText(1, 20000, AppStrings::of(QStringLiteral("en")), money)),
            QStringLiteral("Differences with the salon: 1 · 200,00 MAD"));
  EXPECT_TRUE(closing::differencesText(1, 20000, AppStrings::of(QStringLiteral("ar")), money)
                  .startsWith(QStringLiteral("فروق مع الصالون")));
}

}  // namespace
}  // namespace corvanta
