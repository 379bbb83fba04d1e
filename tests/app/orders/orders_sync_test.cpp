#include <gtest/gtest.h>

#include "app/journal/journal_rules.h"
#include "app/journal/session_journal_model.h"
#include "app/orders/closings_elsewhere.h"
#include "app/orders/order_list.h"
#include "app/orders/orders_screen_model.h"
#include "app/shell/detach.h"
#include "core/app_config.h"
#include "core/errors.h"
#include "core/money.h"
#include "core/ticket_reference.h"
#include "data/local/outbox_events.h"
#include "data/local/shift_ledger.h"
#include "data/p2p/p2p_sync_service.h"
#include "data/p2p/p2p_test_support.h"
#include "data/sync/pull_sync.h"
#include "fake_server.h"
#include "net/pos_api.h"
#include "net/sync_health.h"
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
        if (type == events::kOrderPaid && pulledOncePaid)
          pulled = *std::exchange(pulledOncePaid, {});
        const bool reshape = type == events::kOrderSplit || type == events::kOrderMerged;
        const Json& own = type == events::kOrderSplit ? splitAnswer : mergeAnswer;
        if (reshape && own == "no answer") continue;
        Json result = type == events::kOrderPaid            ? paymentAnswer
                      : reshape && !own.is_null()           ? own
                      : reshape && !reshapeAnswer.is_null() ? reshapeAnswer
                                                            : Json{{"status", "applied"}};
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
  // This till's own id, as the salon names the till of each payment.
  void setOwnTerminal(const QString& uuid) {
    runTask(db->run([this, uuid](Connection& c) {
      SettingsRepository::writeEntry(c, db->syncStateEntries, QStringLiteral("terminal_uuid"),
                                     uuid);
    }));
  }
  // A payment as the salon lists it, with the till that took it.
  static Json payment(const char* method, double amount, const char* terminal,
                      const char* name = nullptr) {
    Json p = {{"method", method}, {"amount", amount}, {"terminal_uuid", terminal}};
    if (name) p["terminal_name"] = name;
    return p;
  }
  static Json item(int64_t id, const char* name, double amount) {
    return {{"menu_item_id", id},
            {"name", name},
            {"unit_price", amount},
            {"quantity", 1},
            {"line_total", amount}};
  }
  // An order as the salon sends it back.
  static Json salonOrder(const QString& uuid, const char* paymentStatus, double total,
                         Json payments, Json items) {
    return {{"client_uuid", utf8(uuid)}, {"status", "pending"}, {"payment_status", paymentStatus},
            {"staff_session_id", 3},     {"total", total},      {"payments", std::move(payments)},
            {"items", std::move(items)}};
  }
  // Paid here as taken, with the salon's view of the kind given beside it.
  void expectTakenInConflict(const Order& o, int64_t cash, int64_t card, const QString& kind) {
    EXPECT_EQ(o.paymentStatus, QStringLiteral("paid"));
    EXPECT_EQ(o.cashCents, cash);
    EXPECT_EQ(o.cardCents, card);
    ASSERT_TRUE(orders::serverConflict(o));
    EXPECT_EQ(orders::serverConflict(o)->kind, kind);
  }
  std::vector<OrderItem> linesOf(const QString& uuid) {
    return runTask(db->get(select(db->orderItems).where(db->orderItems.orderUuid == uuid)));
  }
  // A sale of its own lines, each {item, quantity, line total}, held and sent to the salon.
  QString holdSale(std::vector<std::tuple<int64_t, int64_t, int64_t>> items) {
    std::vector<CartLine> lines;
    for (const auto& [id, quantity, total] : items) {
      lines.push_back(CartLine{.itemId = id,
                               .name = QStringLiteral("Soin %1").arg(id),
                               .quantity = quantity,
                               .unitPriceCents = total / quantity});
    }
    const QString uuid = runTask(
        orders->createOrder(NewOrder{.lines = lines, .paymentStatus = "unpaid", .waiterId = 2}));
    EXPECT_TRUE(sync().ok);
    return uuid;
  }
  // A held sale of two lines (10.00 and 5.00), sent to the salon.
  QString sellTwoLines() {
    CartLine cut{.itemId = 1, .name = QStringLiteral("Coupe"), .unitPriceCents = 1000};
    CartLine brushing{.itemId = 2, .name = QStringLiteral("Brushing"), .unitPriceCents = 500};
    const QString uuid = runTask(orders->createOrder(
        NewOrder{.lines = {cut, brushing}, .paymentStatus = "unpaid", .waiterId = 2}));
    EXPECT_TRUE(sync().ok);
    return uuid;
  }
  // The Brushing line of `sellTwoLines` split off here, in a sale of its own.
  QString splitBrushingOff(const QString& sale) {
    return runTask(orders->splitOrder(
        {CartLine{.itemId = 2, .name = QStringLiteral("Brushing"), .unitPriceCents = 500}}, sale,
        std::nullopt));
  }
  // The screen whose payment step returns `tender`; `meanwhile`, when set, is what the pull
  // brings while the step is open (one pass runs then).
  std::unique_ptr<OrdersScreenModel> payingModel(PaymentDetails tender,
                                                 std::optional<Json> meanwhile = std::nullopt) {
    OrdersServices s = services();
    s.syncOnce = [this] { return worker->syncOnce(); };
    OrdersScreenView v = view();
    v.pay = [this, tender, meanwhile](SettleRequest r) {
      requests.push_back(r);
      return _passThenPay(this, tender, meanwhile);
    };
    return std::make_unique<OrdersScreenModel>(s, v);
  }
  closing::ClosingTotals dayTotals(const QString& uuid) {
    return runTask(db->run(
        [this, uuid](Connection& c) { return closing::dayTotalsIn(c, *db, uuid, std::nullopt); }));
  }

  test::FakeServer server;
  std::unique_ptr<PosApi> api;
  std::unique_ptr<PullSync> pulls;
  std::unique_ptr<SyncWorker> worker;
  // The pull's answer, and what the pass answers for a payment (null: no answer yet) and for a
  // split or merge (null: applied).
  Json pulled = Json::object();
  Json paymentAnswer;
  Json reshapeAnswer;
  // A split's or a merge's own answer, where the two differ ("no answer": none yet).
  Json splitAnswer;
  Json mergeAnswer;
  // The pull's answer once the closing's dialog is open.
  std::optional<Json> pulledDuringDialog;
  // The pull's answer from the push that takes a payment on.
  std::optional<Json> pulledOncePaid;
  std::vector<closing::ClosingTotals> confirmed;
  std::vector<SettleRequest> requests;

 private:
  static QCoro::Task<std::optional<PaymentDetails>> _passThenPay(OrdersSyncTest* t,
                                                                 PaymentDetails tender,
                                                                 std::optional<Json> meanwhile) {
    if (meanwhile) {
      t->pulled = *meanwhile;
      auto pass = t->worker->syncOnce();
      co_await pass;
    }
    co_return tender;
  }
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
      EXPECT_TRUE(orderlist::statusText(o, fr).contains(fr.conflictWithSalon()));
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
  // Its line is its kept report: what this till took and still had to collect at the closing.
  EXPECT_EQ(
      closed.totals,
      (orders::OrderTotals{.cashCents = 1000, .count = 2, .totalCents = 1000, .unpaidCents = 500}));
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
// pull and after a payment taken here. Another total the salon gives a sale paid here stays
// beside it, in conflict: the day keeps what this till took.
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
  ASSERT_EQ(order(paid).totalCents, 1000);
  ASSERT_TRUE(orders::serverConflict(order(paid)));
  EXPECT_EQ(orders::serverConflict(order(paid))->kind, orders::conflictKind::kTotal);
  EXPECT_EQ(orders::serverConflict(order(paid))->totalCents, 1200);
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
    // Its line and its reprint are what was printed at its closing.
    EXPECT_EQ(d.totals,
              (orders::OrderTotals{
                  .cashCents = 1000, .count = 2, .totalCents = 1000, .unpaidCents = 500}));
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
  // The session holds what this till took; the other tills' money counts in the day only.
  EXPECT_EQ(t.count, 1);
  EXPECT_EQ(t.cashCents + t.cardCents + t.onlineCents, t.totalCents);
  EXPECT_EQ(t.cashCents, 600);
  EXPECT_EQ(t.cardCents, 400);
  EXPECT_EQ(grouped.value(3), t);
  const orders::OrderTotals d = days.value(QStringLiteral("day-1"));
  EXPECT_EQ(d.cashCents + d.cardCents, d.totalCents);
  EXPECT_EQ(d.count, 3);
  EXPECT_EQ(d.cashCents, 600 + 500 + 400);
  EXPECT_EQ(d.cardCents, 400 + 300);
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
  EXPECT_EQ(ticket["report"]["differences"],
            Json::parse(R"({"label":"Écarts avec le salon","count":1,
              "amount_label":"Montant en écart","amount":10.0})"));
  const auto money = [](int64_t c) { return Money::format(c, QStringLiteral("MAD")); };
  EXPECT_EQ(plain(closing::differencesText(1, 20000, AppStrings::of(QStringLiteral("en")), money)),
            QStringLiteral("Differences with the salon: 1 · 200,00 MAD"));
  EXPECT_TRUE(closing::differencesText(1, 20000, AppStrings::of(QStringLiteral("ar")), money)
                  .startsWith(QStringLiteral("فروق مع الصالون")));
}

const PaymentDetails kCash10{.paymentMethod = QStringLiteral("cash"), .cashCents = 1000};
const PaymentDetails kCard10{.paymentMethod = QStringLiteral("card"), .cardCents = 1000};

// One sale collected here in cash and on Caisse 2 by card before either synced: whatever the
// salon made of the two payments, this till's stays as taken; where the salon refused or replaced
// it, or kept both, the order shows the salon's view, also after a later pull.
TEST_F(OrdersSyncTest, ASaleCollectedOnTwoTillsKeepsThisTillsPaymentAndShowsTheSalons) {
  struct Case {
    const char* name;
    Json answer;
    Json payments;
    std::optional<QString> kind;
  };
  const Json ours = payment("cash", 10.0, "till-b", "Caisse 1");
  const Json theirs = payment("card", 10.0, "till-a", "Caisse 2");
  const Json refused = {{"status", "failed"}, {"error", "Vente déjà encaissée."}};
  const Json applied = {{"status", "applied"}};
  const AppStrings fr = AppStrings::of(QStringLiteral("fr"));
  setOwnTerminal(QStringLiteral("till-b"));
  for (const Case& c : {
           Case{"refused", refused, Json::array({theirs}), orders::conflictKind::kRefused},
           Case{"replaced", applied, Json::array({theirs}), orders::conflictKind::kPaidElsewhere},
           Case{"both kept", applied, Json::array({ours, theirs}),
                orders::conflictKind::kPaidElsewhere},
           Case{"agreed", applied, Json::array({ours}), std::nullopt},
           // A salon that names this till otherwise: its one payment is the one taken here.
           Case{"agreed, named otherwise", applied, Json::array({payment("cash", 10.0, "srv-9")}),
                std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    pulled = {{"days", {day(1, "day-1", "open")}}, {"sessions", {session(3, "s-3", "open")}}};
    ASSERT_TRUE(sync().ok);
    const QString sale = sell(1000, false);
    ASSERT_TRUE(sync().ok);
    runTask(orders->payOrder({.clientUuid = sale,
                              .payment = kCash10,
                              .receiptPrintMode = QStringLiteral("none"),
                              .tenderedTotalCents = 1000}));
    paymentAnswer = c.answer;
    pulled["orders"] = {salonOrder(sale, "paid", 10.0, c.payments, {item(1, "Coupe", 10.0)})};
    for (int pass = 0; pass < 2; ++pass) {
      ASSERT_TRUE(sync().ok);
      const Order o = order(sale);
      EXPECT_EQ(o.paymentStatus, QStringLiteral("paid"));
      EXPECT_EQ(o.paymentMethod, QStringLiteral("cash"));
      EXPECT_EQ(o.cashCents, 1000);
      EXPECT_EQ(o.cardCents, 0);
      EXPECT_EQ(o.totalCents, 1000);
      const std::optional<orders::ServerConflict> mark = orders::serverConflict(o);
      ASSERT_EQ(mark.has_value(), c.kind.has_value());
      if (!mark) continue;
      EXPECT_EQ(mark->kind, *c.kind);
      EXPECT_EQ(mark->terminalName, QStringLiteral("Caisse 2"));
      EXPECT_EQ(mark->amountCents, 1000);
      if (*c.kind == orders::conflictKind::kRefused) {
        EXPECT_EQ(mark->reason, QStringLiteral("Vente déjà encaissée."));
      }
      EXPECT_TRUE(orderlist::statusText(o, fr).contains(QStringLiteral("Caisse 2")));
    }
    runTask(db->run([](Connection& c) { c.execute("DELETE FROM orders; DELETE FROM outbox"); }));
  }
}

// The card is charged while the pull shows a line split away on another till: recorded in
// conflict, and said so. The salon then takes the payment for the whole sale (the split-off
// sale loses its line): the screen says the disagreement is over, not only that it began.
TEST_F(OrdersSyncTest, ThePaymentsMessageFollowsTheSalonsAnswer) {
  const AppStrings fr = AppStrings::of(QStringLiteral("fr"));
  setOwnTerminal(QStringLiteral("till-b"));
  pulled = {{"days", {day(1, "day-1", "open")}}, {"sessions", {session(3, "s-3", "open")}}};
  ASSERT_TRUE(sync().ok);
  const QString sale = sellTwoLines();
  Json changed = pulled;
  changed["orders"] = {salonOrder(sale, "unpaid", 10.0, Json::array(), {item(1, "Coupe", 10.0)})};
  Json agreed = pulled;
  agreed["orders"] = {salonOrder(sale, "paid", 15.0, {payment("card", 15.0, "till-b")},
                                 {item(1, "Coupe", 10.0), item(2, "Brushing", 5.0)})};
  pulledOncePaid = agreed;
  paymentAnswer = {{"status", "applied"}};
  auto m = payingModel({.paymentMethod = QStringLiteral("card"), .cardCents = 1500}, changed);
  runTask(m->settle(order(sale)));
  EXPECT_FALSE(order(sale).serverConflict);
  EXPECT_EQ(messages,
            (std::vector<QString>{fr.paymentKeptInConflict(), fr.paymentConfirmedBySalon()}));

  // Taken here unaware that Caisse 2 took it first: the salon refuses, and the screen says the
  // payment stands in disagreement once it knows.
  const QString other = sellTwoLines();
  messages.clear();
  paymentAnswer = {{"status", "failed"},
                   {"error", "Cette vente a déjà été encaissée sur Caisse 2."}};
  pulled["orders"] = {salonOrder(other, "paid", 15.0, {payment("cash", 15.0, "till-a", "Caisse 2")},
                                 {item(1, "Coupe", 10.0), item(2, "Brushing", 5.0)})};
  auto again = payingModel({.paymentMethod = QStringLiteral("cash"), .cashCents = 1500});
  runTask(again->settle(order(other)));
  ASSERT_TRUE(order(other).serverConflict);
  EXPECT_EQ(messages, std::vector<QString>{fr.paymentKeptInConflict()});
}

// A sale split off here, then the whole sale collected on Caisse 2 unaware of the split: the
// salon takes the line back and cancels the split-off sale. The pass that brings it says so.
TEST_F(OrdersSyncTest, ASplitOffSaleTheSalonCancelledIsSaid) {
  setOwnTerminal(QStringLiteral("till-b"));
  pulled = {{"days", {day(1, "day-1", "open")}}, {"sessions", {session(3, "s-3", "open")}}};
  ASSERT_TRUE(sync().ok);
  const QString sale = sellTwoLines();
  const QString part = splitBrushingOff(sale);
  auto m = syncedModel();
  runTask(m->sync());
  messages.clear();  // the reminder of the sales owed
  Json cancelled = salonOrder(part, "unpaid", 0.0, Json::array(), Json::array());
  cancelled["status"] = "cancelled";
  pulled["orders"] = {salonOrder(sale, "paid", 15.0, {payment("cash", 15.0, "till-a", "Caisse 2")},
                                 {item(1, "Coupe", 10.0), item(2, "Brushing", 5.0)}),
                      cancelled};
  runTask(m->sync());
  ASSERT_EQ(order(part).status, QStringLiteral("cancelled"));
  const Order source = order(sale);
  const Order split = order(part);
  const QString mode = m->ticketNumberMode();
  const QString said =
      AppStrings::of(QStringLiteral("fr"))
          .splitOffCancelled(shownReference(split.localNumber, mode, split.serverNumber),
                             shownReference(source.localNumber, mode, source.serverNumber),
                             QStringLiteral("Caisse 2"));
  EXPECT_TRUE(said.contains(QStringLiteral(" sur Caisse 2."))) << said.toStdString();
  EXPECT_EQ(messages, std::vector<QString>{said});
  // Said once: the next pass finds it cancelled already.
  runTask(m->sync());
  EXPECT_EQ(messages, std::vector<QString>{said});
}

// Paid on Caisse 2 while this till, not pulled yet, split it and collected the part: the salon
// refuses the split and the part's payment. The part keeps its payment, in conflict; the sale split
// takes the salon's state, not frozen by the refusal, and is not collected again.
TEST_F(OrdersSyncTest, ASplitOfASalePaidElsewhereKeepsThePartsPaymentInConflict) {
  pulled = {{"days", {day(1, "day-1", "open")}}, {"sessions", {session(3, "s-3", "open")}}};
  ASSERT_TRUE(sync().ok);
  const QString sale = sellTwoLines();
  const QString part = splitBrushingOff(sale);
  runTask(orders->payOrder({.clientUuid = part,
                            .payment = {.paymentMethod = QStringLiteral("cash"), .cashCents = 500},
                            .receiptPrintMode = QStringLiteral("none"),
                            .tenderedTotalCents = 500}));
  reshapeAnswer = {{"status", "failed"}, {"error", "Vente déjà encaissée."}};
  paymentAnswer = {{"status", "failed"}, {"error", "Vente inconnue."}};
  const Json both = {item(1, "Coupe", 10.0), item(2, "Brushing", 5.0)};
  pulled["orders"] = {
      salonOrder(sale, "paid", 15.0, {payment("card", 15.0, "till-a", "Caisse 2")}, both)};
  ASSERT_TRUE(sync().ok);

  const Order p = order(part);
  expectTakenInConflict(p, 500, 0, orders::conflictKind::kRefused);
  EXPECT_EQ(p.totalCents, 500);
  EXPECT_EQ(orders::serverConflict(p)->reason, QStringLiteral("Vente inconnue."));

  const Order s = order(sale);
  EXPECT_EQ(s.paymentStatus, QStringLiteral("paid"));
  EXPECT_EQ(s.cardCents, 1500);
  EXPECT_EQ(s.totalCents, 1500);
  EXPECT_EQ(linesOf(sale).size(), 2u);
  // The salon's state, which this till holds as it is: the disagreement is the part's.
  EXPECT_FALSE(s.serverConflict);
  // The salon's later word is taken: the refusal froze nothing.
  pulled["orders"][0]["total"] = 16.0;
  ASSERT_TRUE(sync().ok);
  EXPECT_EQ(order(sale).totalCents, 1600);

  // Collecting it again is refused before any money is taken.
  auto m = payingModel(kCard10);
  runTask(m->settle(order(sale)));
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ(messages.back(), QStringLiteral("Cette vente a déjà été encaissée sur Caisse 2."));
}

// A merge into this till's sale of one Caisse 2 collected meanwhile, refused by the salon: the
// next pull brings both back as the salon holds them, in conflict, and settling this till's sale
// asks the salon's total, not the merged one.
TEST_F(OrdersSyncTest, ARefusedMergeGivesBackTheSalonsLinesAndSettlesTheSalonsTotal) {
  pulled = {{"days", {day(1, "day-1", "open")}}, {"sessions", {session(3, "s-3", "open")}}};
  ASSERT_TRUE(sync().ok);
  const QString paidThere = sell(1000, false);
  const QString here = sell(500, false);
  ASSERT_TRUE(sync().ok);
  runTask(orders->mergeOrders({paidThere}, std::nullopt, here));
  ASSERT_EQ(order(here).totalCents, 1500);
  reshapeAnswer = {{"status", "failed"}, {"error", "Une vente encaissée ne se regroupe pas."}};
  pulled["orders"] = {
      salonOrder(paidThere, "paid", 10.0, {payment("card", 10.0, "till-a", "Caisse 2")},
                 {item(1, "Coupe", 10.0)}),
      salonOrder(here, "unpaid", 5.0, Json::array(), {item(1, "Coupe", 5.0)})};
  ASSERT_TRUE(sync().ok);

  const Order mine = order(here);
  EXPECT_EQ(mine.status, QStringLiteral("pending"));
  EXPECT_EQ(mine.totalCents, 500);
  ASSERT_EQ(linesOf(here).size(), 1u);
  EXPECT_EQ(orders::lineTotal(linesOf(here)[0]), 500);
  // Nothing of it was taken here: no difference with the salon, the refusal in sight.
  EXPECT_FALSE(mine.serverConflict);
  ASSERT_TRUE(mine.refusal);
  EXPECT_TRUE(mine.refusal->contains(QStringLiteral("Une vente encaissée ne se regroupe pas.")));
  const Order theirs = order(paidThere);
  EXPECT_TRUE(orders::isLive(theirs));
  EXPECT_EQ(theirs.mergedIntoUuid, std::nullopt);
  EXPECT_EQ(linesOf(paidThere).size(), 1u);

  paymentAnswer = {{"status", "applied"}};
  auto m = payingModel({.paymentMethod = QStringLiteral("cash"), .cashCents = 500});
  runTask(m->settle(mine));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].order.totalCents, 500);
  EXPECT_EQ(order(here).cashCents, 500);
  runTask(m->settle(theirs));
  EXPECT_EQ(requests.size(), 1u);
  EXPECT_EQ(messages.back(), QStringLiteral("Cette vente a déjà été encaissée sur Caisse 2."));
}

// The pull lands while the payment step is open and shows the sale collected on Caisse 2: the
// card charged here is recorded, in conflict, never lost behind "Réessayez". Once the pull has
// shown it, the next settling is refused before the step opens.
TEST_F(OrdersSyncTest, APullDuringThePaymentStepNeverLosesTheCardCharged) {
  const AppStrings fr = AppStrings::of(QStringLiteral("fr"));
  setOwnTerminal(QStringLiteral("till-b"));
  pulled = {{"days", {day(1, "day-1", "open")}}, {"sessions", {session(3, "s-3", "open")}}};
  ASSERT_TRUE(sync().ok);
  const QString sale = sell(1000, false);
  const QString other = sell(1000, false);
  ASSERT_TRUE(sync().ok);
  paymentAnswer = {{"status", "applied"}};
  Json paidThere = pulled;
  // Collected there with a line merged in meanwhile.
  paidThere["orders"] = {salonOrder(sale, "paid", 25.0,
                                    {payment("cash", 25.0, "till-a", "Caisse 2")},
                                    {item(1, "Coupe", 10.0), item(2, "Soin", 15.0)})};
  auto m = payingModel(kCard10, paidThere);
  runTask(m->settle(order(sale)));
  const Order o = order(sale);
  EXPECT_EQ(o.paymentMethod, QStringLiteral("card"));
  // Kept with the lines it was collected for, not those the pull brought meanwhile.
  int64_t lines = 0;
  for (const OrderItem& line : linesOf(sale)) lines += orders::lineTotal(line);
  EXPECT_EQ(lines, 1000);
  expectTakenInConflict(o, 0, 1000, orders::conflictKind::kPaidElsewhere);
  EXPECT_EQ(orders::serverConflict(o)->terminalName, QStringLiteral("Caisse 2"));
  EXPECT_NE(std::find(messages.begin(), messages.end(), fr.paymentKeptInConflict()),
            messages.end());
  EXPECT_EQ(std::find(messages.begin(), messages.end(), fr.actionFailed()), messages.end());

  // The other sale, shown paid by the last pull, is never tendered.
  paidThere["orders"] = {salonOrder(other, "paid", 10.0,
                                    {payment("cash", 10.0, "till-c", "Caisse 3")},
                                    {item(1, "Coupe", 10.0)})};
  pulled = paidThere;
  ASSERT_TRUE(sync().ok);
  requests.clear();
  runTask(m->settle(order(other)));
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ(messages.back(), QStringLiteral("Cette vente a déjà été encaissée sur Caisse 3."));
  EXPECT_FALSE(order(other).serverConflict);  // nothing taken here: no disagreement
  EXPECT_EQ(order(other).cashCents, 1000);    // the salon's, as it reports it
}

// A held sale of this till's collected by card on Caisse 2: it leaves this till's session (its
// drawer and card slips never saw that money) and counts once in the day, with the card.
TEST_F(OrdersSyncTest, ASaleCollectedOnAnotherTillCountsInItsSessionThereAndOnceInTheDay) {
  signIn({{"id", 2}, {"name", "Sara"}, {"role", "manager"}});
  setOwnTerminal(QStringLiteral("till-b"));
  pulled = {{"days", {day(1, "day-1", "open")}}, {"sessions", {session(3, "s-3", "open")}}};
  ASSERT_TRUE(sync().ok);
  const QString held = sell(4000, false);
  ASSERT_TRUE(sync().ok);
  Json paidThere = salonOrder(held, "paid", 40.0, {payment("card", 40.0, "till-a", "Caisse 2")},
                              {item(1, "Coupe", 40.0)});
  paidThere["business_day_id"] = 1;
  pulled["orders"] = {paidThere};
  ASSERT_TRUE(sync().ok);

  auto m = syncedModel();
  runTask(m->refreshSessionScope());
  const std::vector<Order> strip = runTask(db->get(m->currentSessionOrdersQuery()));
  EXPECT_TRUE(strip.empty());
  runTask(m->closeSession());
  ASSERT_TRUE(test::waitUntil([] { return OrdersScreenModel::backgroundWork() == 0; }));
  ASSERT_EQ(confirmed.size(), 1u);
  EXPECT_EQ(confirmed[0].count, 0);
  EXPECT_EQ(confirmed[0].totalCents, 0);
  EXPECT_EQ(confirmed[0].cardCents, 0);
  EXPECT_EQ(confirmed[0].unpaidCents, 0);
  ASSERT_EQ(print->sessionReports.size(), 1u);
  EXPECT_EQ(print->sessionReports[0]["card"], 0.0);
  EXPECT_EQ(print->sessionReports[0]["unpaid"], 0.0);

  const closing::ClosingTotals d = dayTotals(QStringLiteral("day-1"));
  EXPECT_EQ(d.count, 1);
  EXPECT_EQ(d.cardCents, 4000);
  EXPECT_EQ(d.totalCents, 4000);
  EXPECT_EQ(d.unpaidCents, 0);
}

// Held here in day 1 and owed in its closing; collected on Caisse 2 in day 2: the 50.00 is day
// 2's, and day 1's line in the journal is what its kept report printed.
TEST_F(OrdersSyncTest, ASaleOwedInAClosedDayAndCollectedElsewhereIsTheNextDays) {
  signIn({{"id", 2}, {"name", "Sara"}, {"role", "manager"}});
  setOwnTerminal(QStringLiteral("till-b"));
  pulled = {{"days", {day(1, "day-1", "open")}}, {"sessions", {session(3, "s-3", "open")}}};
  ASSERT_TRUE(sync().ok);
  sell(12000, true);
  const QString held = sell(5000, false);
  ASSERT_TRUE(sync().ok);
  auto m = syncedModel();
  runTask(m->closeDay());
  ASSERT_TRUE(test::waitUntil([] { return OrdersScreenModel::backgroundWork() == 0; }));
  ASSERT_EQ(print->dayReports.size(), 1u);
  const Json first = print->dayReports[0];
  EXPECT_EQ(first["total"], 120.0);
  EXPECT_EQ(first["unpaid"], 50.0);

  Json paidThere = salonOrder(held, "paid", 50.0, {payment("cash", 50.0, "till-a", "Caisse 2")},
                              {item(1, "Coupe", 50.0)});
  paidThere["business_day_id"] = 2;
  pulled = {{"days", {day(1, "day-1", "closed"), day(2, "day-2", "open")}},
            {"sessions", {session(3, "s-3", "closed"), session(4, "s-4", "open")}},
            {"orders", {paidThere}}};
  ASSERT_TRUE(sync().ok);
  EXPECT_EQ(order(held).businessDayUuid, QStringLiteral("day-2"));
  EXPECT_EQ(dayTotals(QStringLiteral("day-1")).totalCents, 12000);
  EXPECT_EQ(dayTotals(QStringLiteral("day-2")).cashCents, 5000);

  auto journal = syncedJournal();
  bool listed = false;
  for (const journal::DayEntry& d : journal->days()) {
    if (d.day.clientUuid != QStringLiteral("day-1")) continue;
    listed = true;
    const Json row = journal::dayReportMap(d, Json::array(), false);
    for (const char* key : {"orders_count", "total", "cash", "card", "unpaid"})
      EXPECT_EQ(row[key], first[key]) << key;
    EXPECT_FALSE(d.differences);
  }
  EXPECT_TRUE(listed);
}

// A session closed here that the salon books otherwise (a payment it refused): the journal's
// line shows what this till took, as its report printed, and the differences beside it.
TEST_F(OrdersSyncTest, AClosedSessionsLineShowsWhatThisTillTookAndTheSalonsDifferences) {
  signIn({{"id", 2}, {"name", "Sara"}, {"role", "manager"}});
  pulled = {{"days", {day(1, "day-1", "open")}}, {"sessions", {session(3, "s-3", "open")}}};
  ASSERT_TRUE(sync().ok);
  sell(10000, true);
  const QString refused = sell(1600, false);
  ASSERT_TRUE(sync().ok);
  runTask(orders->payOrder({.clientUuid = refused,
                            .payment = kCash10,
                            .receiptPrintMode = QStringLiteral("none"),
                            .tenderedTotalCents = 1600,
                            .waiterId = 2}));
  paymentAnswer = Json();  // not answered before the closing
  auto m = syncedModel();
  runTask(m->refreshSessionScope());
  runTask(m->closeSession());
  ASSERT_TRUE(test::waitUntil([] { return OrdersScreenModel::backgroundWork() == 0; }));
  ASSERT_EQ(print->sessionReports.size(), 1u);
  const Json printed = print->sessionReports[0];
  EXPECT_EQ(printed["total"], 110.0);

  paymentAnswer = {{"status", "failed"}, {"error", "Paiement refusé."}};
  Json closedThere = session(3, "s-3", "closed");
  closedThere["orders_count"] = 1;
  closedThere["sales_total"] = 100.0;
  closedThere["cash_total"] = 100.0;
  pulled = {{"days", {day(1, "day-1", "open")}}, {"sessions", {closedThere}}};
  ASSERT_TRUE(sync().ok);
  signIn({{"id", 2}, {"name", "Sara"}, {"role", "manager"}});  // the closing signed her out
  auto journal = syncedJournal();
  ASSERT_EQ(journal->closedEntries().size(), 1u);
  const journal::SessionEntry& e = journal->closedEntries()[0];
  EXPECT_EQ(e.totals.totalCents, 11000);
  ASSERT_TRUE(e.differences);
  EXPECT_EQ(e.differences->count, 1);
  EXPECT_EQ(e.differences->cents, 1000);
}

// This till merged a sale of Caisse 2's into its own just as Caisse 2 collected it; the salon
// refuses and changes nothing, so no pull brings either back. The till undoes the merge itself:
// its sale at its own lines and total, the other's lines back on it, nothing collected twice.
TEST_F(OrdersSyncTest, ARefusedMergeIsUndoneHereWithoutAPull) {
  pulled = {{"days", {day(1, "day-1", "open")}}, {"sessions", {session(3, "s-3", "open")}}};
  ASSERT_TRUE(sync().ok);
  const QString theirs = sell(2500, false);
  const QString mine = sell(1000, false);
  ASSERT_TRUE(sync().ok);
  const std::vector<OrderItem> theirLines = linesOf(theirs);
  runTask(orders->mergeOrders({theirs}, std::nullopt, mine));
  ASSERT_EQ(order(mine).totalCents, 3500);
  ASSERT_EQ(linesOf(mine).size(), 2u);
  reshapeAnswer = {{"status", "failed"}, {"error", "déjà payée : fusion refusée"}};
  ASSERT_TRUE(sync().ok);

  const Order x = order(mine);
  EXPECT_EQ(x.totalCents, 1000);
  ASSERT_EQ(linesOf(mine).size(), 1u);
  EXPECT_EQ(orders::lineTotal(linesOf(mine)[0]), 1000);
  // Nothing was taken on either: the salon's state, no difference, the refusal in sight.
  EXPECT_FALSE(x.serverConflict);
  ASSERT_TRUE(x.refusal);
  EXPECT_TRUE(x.refusal->contains(QStringLiteral("déjà payée : fusion refusée")));
  const Order y = order(theirs);
  EXPECT_TRUE(orders::isLive(y));
  EXPECT_FALSE(y.serverConflict);
  EXPECT_EQ(y.mergedIntoUuid, std::nullopt);
  EXPECT_EQ(y.totalCents, 2500);
  ASSERT_EQ(linesOf(theirs).size(), 1u);
  EXPECT_EQ(linesOf(theirs)[0].itemId, theirLines[0].itemId);
  EXPECT_EQ(orders::lineTotal(linesOf(theirs)[0]), 2500);

  paymentAnswer = {{"status", "applied"}};
  auto m = payingModel({.paymentMethod = QStringLiteral("cash"), .cashCents = 1000});
  runTask(m->settle(x));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].order.totalCents, 1000);
  EXPECT_EQ(order(mine).cashCents, 1000);
  EXPECT_FALSE(orders::serverConflict(order(mine)) &&
               orders::serverConflict(order(mine))->kind == orders::conflictKind::kTotal);
}

// The card is charged while a pull shows the sale changed on another till (a line split away
// and paid there, or a line added): the payment is recorded as taken, with the lines it was
// taken for, in conflict; the payment step opens once.
TEST_F(OrdersSyncTest, ACardChargedWhileTheSaleChangedElsewhereIsRecordedInConflict) {
  setOwnTerminal(QStringLiteral("till-b"));
  pulled = {{"days", {day(1, "day-1", "open")}}, {"sessions", {session(3, "s-3", "open")}}};
  ASSERT_TRUE(sync().ok);
  struct Case {
    const char* name;
    double total;
    Json items;
  };
  for (const Case& c : {Case{"a line split away", 10.0, Json::array({item(1, "Coupe", 10.0)})},
                        Case{"a line added", 25.0,
                             Json::array({item(1, "Coupe", 10.0), item(2, "Brushing", 5.0),
                                          item(3, "Soin", 10.0)})}}) {
    SCOPED_TRACE(c.name);
    const QString sale = sellTwoLines();
    requests.clear();
    messages.clear();
    Json changed = pulled;
    changed["orders"] = {salonOrder(sale, "unpaid", c.total, Json::array(), c.items)};
    paymentAnswer = Json();  // the salon has not answered the payment yet
    auto m = payingModel({.paymentMethod = QStringLiteral("card"), .cardCents = 1500}, changed);
    runTask(m->settle(order(sale)));
    EXPECT_EQ(requests.size(), 1u);
    const Order o = order(sale);
    expectTakenInConflict(o, 0, 1500, orders::conflictKind::kTotal);
    EXPECT_EQ(o.totalCents, 1500);
    EXPECT_EQ(orders::serverConflict(o)->totalCents, toCents(c.total));
    int64_t lines = 0;
    for (const OrderItem& line : linesOf(sale)) lines += orders::lineTotal(line);
    EXPECT_EQ(lines, 1500);
    EXPECT_EQ(messages,
              std::vector<QString>{AppStrings::of(QStringLiteral("fr")).paymentKeptInConflict()});
    size_t paid = 0;
    for (const OutboxData& e : events(events::kOrderPaid)) {
      paid += (*parseJson(e.payloadJson))["client_uuid"] == utf8(sale);
    }
    EXPECT_EQ(paid, 1u);
    // Counted at what was taken, in the session and the day, with its conflict.
    const closing::ClosingTotals d = dayTotals(QStringLiteral("day-1"));
    EXPECT_GE(d.cardCents, 1500);
    EXPECT_GE(d.conflictCount, 1);
  }
}

// The books hold together after every step: a live sale's total is its lines plus its fee, none
// is negative, none is collectable with no line.
void expectBooksHold(PosDatabase& db) {
  for (const Order& o : runTask(db.get(select(db.orders)))) {
    SCOPED_TRACE(o.clientUuid.toStdString());
    EXPECT_GE(o.totalCents, 0);
    const std::vector<OrderItem> lines =
        runTask(db.get(select(db.orderItems).where(db.orderItems.orderUuid == o.clientUuid)));
    if (!orders::isLive(o)) continue;
    int64_t sum = o.deliveryFeeCents;
    for (const OrderItem& line : lines) sum += orders::lineTotal(line);
    EXPECT_EQ(o.totalCents, sum);
    if (orders::isOpenForPayment(o) && lines.empty()) EXPECT_EQ(o.totalCents, 0);
  }
}

// A merges Y into X, then splits Y's line off X; the salon refuses the merge, and takes the split
// (which finds nothing of Y's on X there), refuses it, or takes one unit of two. Every sale is
// the salon's again: X at its own line, Y at its own, the part holding nothing; the payment step
// asks X's own total.
TEST_F(OrdersSyncTest, AMergeRefusedAfterItsLinesWereSplitOnLeavesEachSaleItsOwnLines) {
  struct Case {
    const char* name;
    const char* split;
    int64_t units;
  };
  for (const Case& c : {Case{"split taken", "applied", 1}, Case{"split refused", "failed", 1},
                        Case{"one unit of two taken", "applied", 2}}) {
    SCOPED_TRACE(c.name);
    pulled = {{"days", {day(1, "day-1", "open")}}, {"sessions", {session(3, "s-3", "open")}}};
    ASSERT_TRUE(sync().ok);
    const QString x = holdSale({{1, 1, 1000}});
    const QString y = holdSale({{2, c.units, 2500}});
    runTask(orders->mergeOrders({y}, std::nullopt, x));
    const QString z = runTask(orders->splitOrder({CartLine{.itemId = 2,
                                                           .name = QStringLiteral("Soin"),
                                                           .quantity = 1,
                                                           .unitPriceCents = 2500 / c.units}},
                                                 x, std::nullopt));
    ASSERT_EQ(order(x).totalCents, 1000 + 2500 - 2500 / c.units);
    mergeAnswer = {{"status", "failed"}, {"error", "Cette vente a déjà été annulée."}};
    splitAnswer = c.split == std::string("applied")
                      ? Json{{"status", "applied"}}
                      : Json{{"status", "failed"}, {"error", "Ligne inconnue."}};
    ASSERT_TRUE(sync().ok);

    EXPECT_EQ(order(x).totalCents, 1000);
    ASSERT_EQ(linesOf(x).size(), 1u);
    EXPECT_EQ(linesOf(x)[0].itemId, 1);
    EXPECT_EQ(order(y).totalCents, 2500);
    EXPECT_TRUE(orders::isOpenForPayment(order(y)));
    ASSERT_EQ(linesOf(y).size(), 1u);
    EXPECT_EQ(linesOf(y)[0].quantity, c.units);
    EXPECT_FALSE(orders::isLive(order(z)));
    EXPECT_TRUE(linesOf(z).empty());
    for (const QString& uuid : {x, y}) EXPECT_FALSE(order(uuid).serverConflict);
    expectBooksHold(*db);

    paymentAnswer = {{"status", "applied"}};
    auto m = payingModel(kCash10);
    runTask(m->settle(order(x)));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].order.totalCents, 1000);
    requests.clear();
    mergeAnswer = splitAnswer = paymentAnswer = Json();
    runTask(db->run([](Connection& c) {
      c.execute(
          "DELETE FROM orders; DELETE FROM order_items; DELETE FROM outbox; "
          "DELETE FROM salon_orders");
    }));
  }
}

// Two merges refused in one pass, the second taking the first's target on into a third sale:
// each sale is back at its own lines and none is left to collect without one.
TEST_F(OrdersSyncTest, TwoMergesRefusedInOnePassGiveEachSaleBackItsLines) {
  pulled = {{"days", {day(1, "day-1", "open")}}, {"sessions", {session(3, "s-3", "open")}}};
  ASSERT_TRUE(sync().ok);
  const QString x = holdSale({{1, 1, 1000}});
  const QString y = holdSale({{2, 1, 2500}});
  const QString w = holdSale({{3, 1, 400}});
  runTask(orders->mergeOrders({y}, std::nullopt, x));
  runTask(orders->mergeOrders({x}, std::nullopt, w));
  ASSERT_EQ(order(w).totalCents, 3900);
  mergeAnswer = {{"status", "failed"}, {"error", "Fusion refusée."}};
  ASSERT_TRUE(sync().ok);

  for (const auto& [uuid, item, total] :
       {std::tuple{x, 1, 1000}, std::tuple{y, 2, 2500}, std::tuple{w, 3, 400}}) {
    SCOPED_TRACE(total);
    EXPECT_TRUE(orders::isOpenForPayment(order(uuid)));
    EXPECT_EQ(order(uuid).totalCents, total);
    ASSERT_EQ(linesOf(uuid).size(), 1u);
    EXPECT_EQ(linesOf(uuid)[0].itemId, item);
    EXPECT_FALSE(order(uuid).serverConflict);
    EXPECT_TRUE(order(uuid).refusal);
  }
  expectBooksHold(*db);
}

// The salon refuses a merge while the target's payment step is open; the card is confirmed for
// both sales' lines. The payment stands with the lines it was taken for; the merged sale owes
// none of them here and shows why.
TEST_F(OrdersSyncTest, AMergeRefusedWhileItsTargetIsBeingPaidOwesItsLinesNowhereElse) {
  pulled = {{"days", {day(1, "day-1", "open")}}, {"sessions", {session(3, "s-3", "open")}}};
  ASSERT_TRUE(sync().ok);
  const QString x = holdSale({{1, 1, 1000}});
  const QString y = holdSale({{2, 1, 2500}});
  runTask(orders->mergeOrders({y}, std::nullopt, x));
  ASSERT_EQ(order(x).totalCents, 3500);
  mergeAnswer = {{"status", "failed"}, {"error", "Fusion refusée."}};
  paymentAnswer = {{"status", "applied"}};
  auto m = payingModel({.paymentMethod = QStringLiteral("card"), .cardCents = 3500}, pulled);
  runTask(m->settle(order(x)));
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_TRUE(sync().ok);

  const Order paid = order(x);
  EXPECT_EQ(paid.cardCents, 3500);
  EXPECT_EQ(paid.totalCents, 3500);
  EXPECT_EQ(linesOf(x).size(), 2u);
  const Order merged = order(y);
  EXPECT_TRUE(orders::isOpenForPayment(merged));
  EXPECT_EQ(merged.totalCents, 0);
  EXPECT_TRUE(linesOf(y).empty());
  ASSERT_TRUE(orders::serverConflict(merged));
  EXPECT_EQ(orders::serverConflict(merged)->kind, orders::conflictKind::kLinesPaidHere);
  EXPECT_EQ(orders::serverConflict(merged)->totalCents, 2500);  // what the salon holds owed
  expectBooksHold(*db);
  // Counted once: taken on X, owed nowhere.
  const closing::ClosingTotals d = dayTotals(QStringLiteral("day-1"));
  EXPECT_EQ(d.cardCents, 3500);
  EXPECT_EQ(d.unpaidCents, 0);
  runTask(m->settle(order(y)));
  EXPECT_EQ(requests.size(), 1u);
  EXPECT_EQ(messages.back(), AppStrings::of(QStringLiteral("fr")).saleHasNothingToCollect());
}

// The salon refuses a merge because its target was collected on another till: the merged sale
// is back here, owed as the salon holds it.
TEST_F(OrdersSyncTest, AMergeRefusedAsItsTargetWasCollectedElsewhereGivesTheSaleBack) {
  setOwnTerminal(QStringLiteral("till-b"));
  pulled = {{"days", {day(1, "day-1", "open")}}, {"sessions", {session(3, "s-3", "open")}}};
  ASSERT_TRUE(sync().ok);
  const QString x = holdSale({{1, 1, 1000}});
  const QString y = holdSale({{2, 1, 2500}});
  runTask(orders->mergeOrders({y}, std::nullopt, x));
  mergeAnswer = {{"status", "failed"}, {"error", "Cette vente a déjà été encaissée sur Caisse 2."}};
  pulled["orders"] = {salonOrder(x, "paid", 10.0, {payment("card", 10.0, "till-a", "Caisse 2")},
                                 {item(1, "Coupe", 10.0)})};
  ASSERT_TRUE(sync().ok);

  const Order back = order(y);
  EXPECT_TRUE(orders::isOpenForPayment(back));
  EXPECT_EQ(back.totalCents, 2500);
  ASSERT_EQ(linesOf(y).size(), 1u);
  EXPECT_EQ(linesOf(y)[0].itemId, 2);
  EXPECT_EQ(order(x).paymentStatus, QStringLiteral("paid"));
  EXPECT_EQ(linesOf(x).size(), 1u);
  EXPECT_EQ(dayTotals(QStringLiteral("day-1")).unpaidCents, 2500);
  expectBooksHold(*db);
  paymentAnswer = {{"status", "applied"}};
  auto m = payingModel({.paymentMethod = QStringLiteral("cash"), .cashCents = 2500});
  runTask(m->settle(back));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].order.totalCents, 2500);
}

// The salon refuses a merge after a pull showed its source merged into another sale by another
// till, or changed there: the source is as the salon holds it, and no line is owed twice.
TEST_F(OrdersSyncTest, AMergeRefusedAfterItsSourceChangedElsewhereTakesTheSalonsState) {
  for (const bool mergedThere : {true, false}) {
    SCOPED_TRACE(mergedThere ? "merged elsewhere" : "a line added elsewhere");
    pulled = {{"days", {day(1, "day-1", "open")}}, {"sessions", {session(3, "s-3", "open")}}};
    ASSERT_TRUE(sync().ok);
    const QString x = holdSale({{1, 1, 1000}});
    const QString y = holdSale({{2, 1, 2500}});
    runTask(orders->mergeOrders({y}, std::nullopt, x));
    mergeAnswer = "no answer";
    Json fromY = item(2, "Soin", 25.0);
    fromY["merged_from"] = utf8(y);
    const QString v = QStringLiteral("v-other-till");
    if (mergedThere) {
      Json emptied = salonOrder(y, "unpaid", 0.0, Json::array(), Json::array());
      emptied["status"] = "merged";
      pulled["orders"] = {
          emptied, salonOrder(v, "unpaid", 30.0, Json::array(), {item(4, "Brushing", 5.0), fromY})};
    } else {
      pulled["orders"] = {salonOrder(y, "unpaid", 30.0, Json::array(),
                                     {item(2, "Soin", 25.0), item(3, "Gel", 5.0)})};
    }
    ASSERT_TRUE(sync().ok);
    mergeAnswer = {{"status", "failed"}, {"error", "Cette vente a déjà été fusionnée."}};
    pulled.erase("orders");
    ASSERT_TRUE(sync().ok);

    EXPECT_EQ(order(x).totalCents, 1000);
    EXPECT_EQ(linesOf(x).size(), 1u);
    if (mergedThere) {
      EXPECT_FALSE(orders::isLive(order(y)));
      EXPECT_TRUE(linesOf(y).empty());
      EXPECT_EQ(order(v).totalCents, 3000);
    } else {
      EXPECT_TRUE(orders::isOpenForPayment(order(y)));
      EXPECT_EQ(order(y).totalCents, 3000);
      EXPECT_EQ(linesOf(y).size(), 2u);
    }
    // Y's line is owed once: on V, or on Y.
    int64_t owedSoin = 0;
    for (const Order& o : runTask(db->get(select(db->orders)))) {
      if (!orders::isOpenForPayment(o)) continue;
      for (const OrderItem& line : linesOf(o.clientUuid)) owedSoin += line.itemId == 2;
    }
    EXPECT_EQ(owedSoin, 1);
    expectBooksHold(*db);
    mergeAnswer = Json();
    pulled.erase("orders");
    runTask(db->run([](Connection& c) {
      c.execute(
          "DELETE FROM orders; DELETE FROM order_items; DELETE FROM outbox; "
          "DELETE FROM salon_orders");
    }));
  }
}

// A split the salon refuses for a reason that changed nothing there: the source is back at its
// lines and total, and the payment step asks all of it.
TEST_F(OrdersSyncTest, ASplitRefusedForNothingGivesTheSourceBackWhole) {
  pulled = {{"days", {day(1, "day-1", "open")}}, {"sessions", {session(3, "s-3", "open")}}};
  ASSERT_TRUE(sync().ok);
  const QString x = holdSale({{1, 1, 1000}, {2, 1, 2500}});
  const QString z = runTask(orders->splitOrder(
      {CartLine{.itemId = 2, .name = QStringLiteral("Soin"), .unitPriceCents = 2500}}, x,
      std::nullopt));
  ASSERT_EQ(order(x).totalCents, 1000);
  splitAnswer = {{"status", "failed"}, {"error", "Service indisponible."}};
  ASSERT_TRUE(sync().ok);

  EXPECT_EQ(order(x).totalCents, 3500);
  EXPECT_EQ(linesOf(x).size(), 2u);
  EXPECT_FALSE(orders::isLive(order(z)));
  EXPECT_EQ(order(z).totalCents, 0);
  EXPECT_TRUE(order(z).refusal);
  expectBooksHold(*db);
  paymentAnswer = {{"status", "applied"}};
  auto m = payingModel({.paymentMethod = QStringLiteral("cash"), .cashCents = 3500});
  runTask(m->settle(order(x)));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].order.totalCents, 3500);
}

// Marks stored with amounts no reader can take (a faulty or hostile server, a file mended by
// hand): the list and each sale's details show the salon's view without them, the closing counts
// those sales and prints its report, and the next pull naming them is applied whole.
TEST_F(OrdersSyncTest, MarksWithUnreadableAmountsStopNeitherTheScreensNorThePull) {
  const AppStrings fr = AppStrings::of(QStringLiteral("fr"));
  signIn({{"id", 2}, {"name", "Sara"}, {"role", "manager"}});
  pulled = {{"days", {day(1, "day-1", "open")}}, {"sessions", {session(3, "s-3", "open")}}};
  ASSERT_TRUE(sync().ok);
  std::vector<QString> sales;
  for (const char* mark : {R"({"kind":"total","total":30000000000.0,"amount":10.0})",
                           R"({"kind":"paid_elsewhere","amount":"x","total":1e308})",
                           R"({"kind":"total","total":1e400})"}) {
    const QString sale = sell(1000, true);
    OrdersCompanion marked;
    marked.serverConflict = std::optional<QString>(QString::fromUtf8(mark));
    runTask(db->update(db->orders, db->orders.clientUuid == sale, marked));
    sales.push_back(sale);
  }
  for (const QString& sale : sales) {
    const Order o = order(sale);
    EXPECT_TRUE(orderlist::statusText(o, fr).contains(fr.conflictWithSalon()));
    // At most what this till took: the salon's total is none.
    EXPECT_LE(orderlist::conflictText(o, fr, QStringLiteral("MAD")).count(QStringLiteral("MAD")),
              1);
  }
  auto journal = syncedJournal();
  ASSERT_FALSE(journal->openEntries().empty());

  auto m = syncedModel();
  runTask(m->closeSession());
  ASSERT_TRUE(test::waitUntil([] { return OrdersScreenModel::backgroundWork() == 0; }));
  ASSERT_EQ(confirmed.size(), 1u);
  EXPECT_EQ(confirmed[0].conflictCount, 3);
  EXPECT_EQ(confirmed[0].conflictCents, 3000);
  ASSERT_EQ(print->sessionReports.size(), 1u);

  // The salon has another total for each; the same page brings the next session.
  pulled["orders"] = Json::array();
  for (const QString& sale : sales) {
    pulled["orders"].push_back({{"client_uuid", utf8(sale)},
                                {"status", "served"},
                                {"payment_status", "paid"},
                                {"payment_method", "cash"},
                                {"staff_session_id", 3},
                                {"total", 12.0}});
  }
  pulled["sessions"] = {session(3, "s-3", "closed"), session(4, "s-4", "open")};
  ASSERT_TRUE(sync().ok);
  EXPECT_EQ(runTask(db->count(db->sessions, db->sessions.id == int64_t(4))), 1);
  for (const QString& sale : sales) {
    const std::optional<orders::ServerConflict> mark = orders::serverConflict(order(sale));
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->totalCents, 1200);
    EXPECT_EQ(order(sale).cashCents, 1000);
  }
}

// Sales that together pass the largest amount are never one: a merge queued at the limit no longer
// applies once the salon holds them for more, each left as the salon holds it with the refusal in
// sight, and the till refuses such a merge before queuing anything, saying why.
TEST_F(OrdersSyncTest, SalesAddingUpPastTheLimitAreNeverMerged) {
  const AppStrings fr = AppStrings::of(QStringLiteral("fr"));
  signIn({{"id", 2}, {"name", "Sara"}, {"role", "manager"}});
  pulled = {{"days", {day(1, "day-1", "open")}}, {"sessions", {session(3, "s-3", "open")}}};
  ASSERT_TRUE(sync().ok);
  const int64_t fiveBillion = 500'000'000'000;
  const QString a = holdSale({{1, 1, fiveBillion}});
  const QString b = holdSale({{2, 1, fiveBillion}});
  runTask(orders->mergeOrders({b}, std::nullopt, a));
  EXPECT_EQ(order(a).totalCents, kMaxCents);
  EXPECT_EQ(order(b).status, orders::kMerged);

  // Before the merge reaches the salon, it holds each for six billion.
  Json raised = Json::array();
  for (const auto& [uuid, id] : {std::pair{a, 1}, std::pair{b, 2}})
    raised.push_back(salonOrder(uuid, "unpaid", 6e9, Json::array(), {item(id, "Soin", 6e9)}));
  runTask(pulls->applyPullPayload(Json{{"orders", raised}}));
  for (const QString& uuid : {a, b}) {
    const Order o = order(uuid);
    EXPECT_EQ(o.status, QStringLiteral("pending"));
    EXPECT_EQ(o.totalCents, 600'000'000'000);
    EXPECT_EQ(linesOf(uuid).size(), 1u);
    ASSERT_TRUE(o.refusal);
    EXPECT_EQ((*parseJson(*o.refusal))["answer"], "stale");
  }

  OrdersScreenView v = view();
  v.pickTable = []() -> QCoro::Task<std::optional<int64_t>> { co_return int64_t{0}; };
  OrdersScreenModel m(services(), v);
  m.toggleSelected(a);
  m.toggleSelected(b);
  const size_t queued = events(events::kOrderMerged).size();
  runTask(m.merge());
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), fr.mergePastLimit());
  EXPECT_EQ(events(events::kOrderMerged).size(), queued);
  EXPECT_EQ(order(b).status, QStringLiteral("pending"));
}

// A pull that refuses one of its sales still writes the rest, and what follows it in the step
// too: the member's session closed on another till keeps this till's report of it. The step
// fails each pass that refuses something, one pull a pass, and the pass goes on.
TEST_F(OrdersSyncTest, APullThatRefusesASaleKeepsTheReportsOfClosingsElsewhereAndFailsItsStep) {
  SyncHealth::reset();
  worker->setPullStep(
      [this] { return closing::pullAndKeepReports([this] { return pulls->pull(); }, db, orders); });
  signIn({{"id", 2}, {"name", "Sara"}, {"role", "manager"}});
  pulled = {{"days", {day(1, "day-1", "open")}}, {"sessions", {session(3, "s-3", "open")}}};
  ASSERT_TRUE(sync().ok);
  const QString sold = sell(1000, true);
  ASSERT_TRUE(sync().ok);
  ASSERT_EQ(order(sold).paidSessionId, 3);

  const Json odd = salonOrder(QStringLiteral("other-till"), "paid", 10.0,
                              {payment("cash", 6e9, "till-2"), payment("card", 6e9, "till-2")},
                              {item(1, "Coupe", 10.0)});
  pulled = {{"days", {day(1, "day-1", "open")}},
            {"sessions", {session(3, "s-3", "closed")}},
            {"orders", {odd}},
            {"server_time", "2025-03-05T10:00:00Z"}};
  const auto pullsAsked = [this] {
    return server.requestsTo(kApi + QStringLiteral("/sync/pull")).size();
  };
  for (int pass = 1; pass <= 3; ++pass) {
    const qsizetype asked = pullsAsked();
    ASSERT_TRUE(sync().ok);
    EXPECT_EQ(pullsAsked(), asked + 1);
    EXPECT_EQ(SyncHealth::failuresInARow(QStringLiteral("pull")), pass);
    EXPECT_EQ(runTask(db->count(db->closingReports)), 1);
    EXPECT_EQ(order(QStringLiteral("other-till")).totalCents, 1000);
  }
  EXPECT_EQ(runTask(db->count(db->sessions, db->sessions.status == QStringLiteral("closed"))), 1);
  ASSERT_EQ(SyncHealth::stalledSteps().size(), 1u);
  EXPECT_TRUE(SyncHealth::stalledSteps()[0].contains(QStringLiteral("other-till")));

  pulled.erase("orders");
  ASSERT_TRUE(sync().ok);
  EXPECT_TRUE(SyncHealth::stalledSteps().isEmpty());
}

}  // namespace
}  // namespace corvanta
