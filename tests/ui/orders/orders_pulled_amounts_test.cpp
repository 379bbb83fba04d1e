#include <gtest/gtest.h>

#include <QLabel>
#include <QMutex>

#include "app/journal/session_journal_model.h"
#include "app/orders/order_list.h"
#include "app/shell/detach.h"
#include "app/shell/staff_controller.h"
#include "core/money.h"
#include "data/local/order_rules.h"
#include "data/local/outbox_events.h"
#include "data/local/sale_state.h"
#include "data/sync/sync_worker.h"
#include "net/sync_health.h"
#include "screen_fixture.h"
#include "ui/journal/session_journal_list.h"
#include "ui/journal/session_journal_screen.h"
#include "ui/orders/orders_list_model.h"
#include "ui/orders/orders_screen.h"
#include "ui/shell/overlay_dialog.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using test::FakeResponse;
using test::processEventsFor;
using test::RecordedRequest;
using test::runTask;

const QString kApi = QStringLiteral("/api/v1/pos");
const QString kOwnTill = QStringLiteral("till-here");

// What the till logs, from every thread.
QMutex g_logLock;
QStringList* g_log = nullptr;
QtMessageHandler g_previous = nullptr;
void keepMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  {
    QMutexLocker locker(&g_logLock);
    if (g_log) g_log->append(text);
  }
  if (g_previous) g_previous(type, context, text);
}

// The till with its real registry (pass, pull, repositories, screens) against a salon whose
// answers the test writes; it can be switched off and on over the same files.
class PulledAmountsTest : public test::PairedScreenFixture {
 protected:
  void SetUp() override {
    PairedScreenFixture::SetUp();
    {
      QMutexLocker locker(&g_logLock);
      g_log = &log;
    }
    g_previous = qInstallMessageHandler(keepMessage);
    SyncHealth::reset();
    server->on("POST", kApi + QStringLiteral("/heartbeat"), FakeResponse::json(Json::object()));
    server->on("POST", kApi + QStringLiteral("/sync/push"), [](const RecordedRequest& r) {
      Json results = Json::array();
      Json body = r.json();  // kept: the loop reads inside it
      for (const Json& op : body["operations"])
        results.push_back({{"uuid", op["uuid"]}, {"status", "applied"}});
      return FakeResponse::json(Json{{"results", results}});
    });
    server->on("GET", kApi + QStringLiteral("/sync/pull"),
               [this](const RecordedRequest&) { return FakeResponse::json(pulled); });
    runTask(database().run([](Connection& c) {
      c.execute(
          "INSERT INTO sync_state_entries (key, value) VALUES ('terminal_uuid', 'till-here')");
    }));
  }
  void TearDown() override {
    PairedScreenFixture::TearDown();
    qInstallMessageHandler(g_previous);
    QMutexLocker locker(&g_logLock);
    g_log = nullptr;
  }

  PosDatabase& database() { return restarted ? *restarted : db; }
  // One whole pass of the till's own worker.
  SyncOutcome sync() {
    for (;;) {
      const SyncOutcome o = runTask(registry->syncWorkerProvider.get().syncOnce());
      if (!o.skipped) return o;
      processEventsFor(20ms);
    }
  }
  // The till switched off and on: a new database handle over the same file, a new registry.
  void restart() {
    window.reset();
    test::waitUntil([] { return OrdersScreenModel::backgroundWork() == 0; });
    waitForQuietServer();
    registry.reset();
    database().shutdown();
    restarted = new PosDatabase;  // never freed, as the fixture's
    startTill(*restarted, QSize(1024, 600));
  }
  OrdersScreen* openOrders(int count) {
    auto* screen = open(new OrdersScreen);
    EXPECT_TRUE(test::waitUntil([&] { return screen->listModel()->orderCount() == count; }));
    processEventsFor(50ms);
    return screen;
  }
  Order order(const QString& uuid) {
    return runTask(database().getSingle(
        select(database().orders).where(database().orders.clientUuid == uuid)));
  }
  // Every mark and every salon's state stored reads back whole: its reader drops nothing.
  void expectEveryMarkReadable() {
    for (const Order& o : runTask(database().get(select(database().orders)))) {
      for (const int64_t cents : {o.totalCents, o.cashCents, o.cardCents, o.deliveryFeeCents})
        EXPECT_TRUE(isUsableCents(cents)) << o.clientUuid.toStdString();
      if (!o.serverConflict) continue;
      const std::optional<orders::ServerConflict> mark = orders::serverConflict(o);
      ASSERT_TRUE(mark) << o.serverConflict->toStdString();
      EXPECT_EQ(orders::serverConflictJson(*mark), *o.serverConflict);
    }
    for (const SalonOrderRow& row : runTask(database().get(select(database().salonOrders)))) {
      const std::optional<orders::SalonSale> sale = orders::parseSalonSale(row.stateJson);
      ASSERT_TRUE(sale) << row.stateJson.toStdString();
      EXPECT_EQ(orders::salonSaleJson(*sale), row.stateJson);
    }
  }
  // A sale of another till's, paid twice six billion, each payment within the limit.
  static Json paidPastTheLimit(const char* uuid, int64_t id, std::optional<int64_t> reservation) {
    Json o = {{"id", id},
              {"client_uuid", uuid},
              {"status", "served"},
              {"payment_status", "paid"},
              {"payment_method", "mixed"},
              {"staff_session_id", 3},
              {"total", 100.0},
              {"created_at", utf8(QDateTime::currentDateTimeUtc().toString(Qt::ISODate))},
              {"payments",
               {{{"method", "cash"},
                 {"amount", 6e9},
                 {"terminal_uuid", "till-2"},
                 {"terminal_name", "Caisse 2"}},
                {{"method", "card"}, {"amount", 6e9}, {"terminal_uuid", "till-2"}}}},
              {"items",
               {{{"menu_item_id", 1},
                 {"name", "Coupe"},
                 {"unit_price", 100.0},
                 {"quantity", 1},
                 {"line_total", 100.0}}}}};
    if (reservation) o["reservation_id"] = *reservation;
    return o;
  }
  static Json session(int64_t id, const char* uuid, int64_t waiter) {
    return {{"id", id},
            {"client_uuid", uuid},
            {"waiter_id", waiter},
            {"status", "open"},
            {"business_day_id", 1}};
  }
  int logged(const QString& text) {
    QMutexLocker locker(&g_logLock);
    return int(log.filter(text).size());
  }

  Json pulled = Json::object();
  PosDatabase* restarted = nullptr;
  QStringList log;
};

// The salon's payments of one sale add up past what the till handles, each within it, on this
// till's appointment sale and on another till's sale: the list paints them, the till starts
// again over its files, and the pulls that follow are applied whole. The sum is no amount on
// the marks, which read back whole; the refusal is logged and the step that keeps refusing
// shows in the sync health.
TEST_F(PulledAmountsTest, PaymentsAddingUpPastTheLimitStopNeitherTheListNorThePulls) {
  const AppStrings fr = AppStrings::of(QStringLiteral("fr"));
  runTask(registry->staffProvider().set(Json{{"id", 2}, {"name", "Sara"}, {"role", "manager"}}));
  CartLine cut{.itemId = 1, .name = QStringLiteral("Coupe"), .unitPriceCents = 10000};
  const QString own = runTask(registry->ordersProvider.get().createOrder(
      NewOrder{.lines = {cut},
               .paymentStatus = "paid",
               .reservationId = 9,
               .waiterId = 2,
               .payment = {.paymentMethod = QStringLiteral("cash"), .cashCents = 10000}}));
  ASSERT_TRUE(sync().ok);

  Json ownSale = {
      {"id", 50},
      {"client_uuid", utf8(own)},
      {"status", "served"},
      {"payment_status", "paid"},
      {"payment_method", "cash"},
      {"staff_session_id", 3},
      {"reservation_id", 9},
      {"total", 100.0},
      {"payments", {{{"method", "cash"}, {"amount", 100.0}, {"terminal_uuid", "till-here"}}}}};
  pulled = {
      {"days", {{{"id", 1}, {"client_uuid", "day-1"}, {"date", "2025-03-05"}, {"status", "open"}}}},
      {"sessions", {session(3, "s-3", 2)}},
      {"orders",
       {ownSale, paidPastTheLimit("appointment-2", 51, 9),
        paidPastTheLimit("other-till", 52, std::nullopt)}}};
  ASSERT_TRUE(sync().ok);
  openOrders(3);
  test::saveScreen(window.get(), QStringLiteral("orders_payments_past_limit_fr"));

  // Another till's sale: paid there, beyond any total; how far is no amount.
  const std::optional<orders::ServerConflict> other = orders::serverConflict(order("other-till"));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->kind, orders::conflictKind::kPaidElsewhere);
  EXPECT_EQ(other->terminalName, QStringLiteral("Caisse 2"));
  EXPECT_EQ(other->totalCents, std::nullopt);
  EXPECT_EQ(order("other-till").cashCents + order("other-till").cardCents, 10000);
  // This till's appointment sale, which the salon holds paid on another sale too.
  const std::optional<orders::ServerConflict> mine = orders::serverConflict(order(own));
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->kind, orders::conflictKind::kAppointment);
  EXPECT_EQ(mine->totalCents, std::nullopt);
  EXPECT_EQ(mine->amountCents, 10000);
  EXPECT_EQ(order(own).cashCents, 10000);
  expectEveryMarkReadable();
  EXPECT_GE(logged(QStringLiteral("add up past the money limit")), 2);
  EXPECT_GE(SyncHealth::failuresInARow(QStringLiteral("pull")), 1);

  // Switched off and on: the list paints the same sales, and each next pull arrives whole.
  restart();
  runTask(registry->staffProvider().set(Json{{"id", 2}, {"name", "Sara"}, {"role", "manager"}}));
  openOrders(3);
  test::saveScreen(window.get(), QStringLiteral("orders_payments_past_limit_restarted_fr"));
  pulled["sessions"].push_back(session(4, "s-4", 7));
  pulled["orders"].push_back(
      {{"id", 53},
       {"client_uuid", "next-sale"},
       {"status", "pending"},
       {"payment_status", "unpaid"},
       {"staff_session_id", 4},
       {"total", 25.0},
       {"created_at", utf8(QDateTime::currentDateTimeUtc().toString(Qt::ISODate))}});
  // The screen runs passes of its own meanwhile: each of these is one more at least.
  for (int pass = 2; pass <= 3; ++pass) {
    ASSERT_TRUE(sync().ok);
    EXPECT_EQ(runTask(database().count(database().sessions, database().sessions.id == int64_t(4))),
              1);
    EXPECT_EQ(order("next-sale").totalCents, 2500);
    EXPECT_GE(SyncHealth::failuresInARow(QStringLiteral("pull")), pass);
  }
  expectEveryMarkReadable();
  ASSERT_EQ(SyncHealth::stalledSteps().size(), 1);
  EXPECT_TRUE(SyncHealth::stalledSteps()[0].startsWith(QStringLiteral("pull : ")));
  EXPECT_TRUE(SyncHealth::stalledSteps()[0].contains(QStringLiteral("money limit")))
      << SyncHealth::stalledSteps()[0].toStdString();
  processEventsFor(100ms);
  test::saveScreen(window.get(), QStringLiteral("orders_payments_past_limit_next_fr"));
  const QString details = orderlist::conflictText(order("other-till"), fr, QStringLiteral("MAD"));
  EXPECT_FALSE(details.contains(QStringLiteral("MAD"))) << details.toStdString();

  // The salon sends nothing odd any more: the step is sound again.
  pulled["orders"] = Json::array();
  ASSERT_TRUE(sync().ok);
  EXPECT_EQ(SyncHealth::failuresInARow(QStringLiteral("pull")), 0);
}

// Amounts each within the limit whose sums are not: two sales of six billion taken here in one
// session, two pulled at one table. The list's groups, the session strip, the closing's totals
// and the journal show such a sum as no amount, in French and in Arabic, and paint.
TEST_F(PulledAmountsTest, SumsPastTheLimitAreShownAsNoAmount) {
  runTask(registry->staffProvider().set(Json{{"id", 2}, {"name", "Sara"}, {"role", "manager"}}));
  const int64_t sixBillion = 600'000'000'000;
  for (int i = 0; i < 2; ++i) {
    CartLine line{.itemId = 1, .name = QStringLiteral("Forfait"), .unitPriceCents = sixBillion};
    runTask(registry->ordersProvider.get().createOrder(
        NewOrder{.lines = {line},
                 .paymentStatus = "paid",
                 .waiterId = 2,
                 .payment = {.paymentMethod = QStringLiteral("cash"), .cashCents = sixBillion}}));
  }
  ASSERT_TRUE(sync().ok);
  const QString createdAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
  // The salon holds the day and session this till opened for them.
  const auto opened = [&](const QString& type) {
    const auto& o = database().outbox;
    const OutboxData row = runTask(database().getSingle(select(o).where(o.type == type)));
    return (*parseJson(row.payloadJson))["client_uuid"];
  };
  pulled = {{"days",
             {{{"id", 1},
               {"client_uuid", opened(events::kDayOpened)},
               {"date", "2025-03-05"},
               {"status", "open"}}}},
            {"sessions",
             {{{"id", 3},
               {"client_uuid", opened(events::kSessionOpened)},
               {"waiter_id", 2},
               {"status", "open"},
               {"business_day_id", 1}}}},
            {"orders", Json::array()}};
  for (const char* uuid : {"table-1", "table-2"}) {
    pulled["orders"].push_back({{"client_uuid", uuid},
                                {"status", "pending"},
                                {"payment_status", "unpaid"},
                                {"table_id", 1},
                                {"total", 6e9},
                                {"created_at", utf8(createdAt)},
                                {"items",
                                 {{{"menu_item_id", 1},
                                   {"name", "Forfait"},
                                   {"unit_price", 6e9},
                                   {"quantity", 1},
                                   {"line_total", 6e9}}}}});
  }
  ASSERT_TRUE(sync().ok);
  for (const QString& lang : {QStringLiteral("fr"), QStringLiteral("ar")}) {
    SCOPED_TRACE(lang.toStdString());
    useLanguage(lang);
    const AppStrings s = AppStrings::of(lang);
    OrdersScreen* screen = openOrders(4);
    ASSERT_TRUE(
        test::waitUntil([&] { return find<QLabel>("sessionCount")->text() == s.talonsCount(2); }));
    EXPECT_TRUE(find<QLabel>("sessionTotal")->text().contains(QStringLiteral("—")))
        << find<QLabel>("sessionTotal")->text().toStdString();
    test::saveScreen(window.get(), QStringLiteral("orders_sums_past_limit_") + lang);

    detach(screen->model()->closeSession(), QStringLiteral("test"));
    ASSERT_TRUE(test::waitUntil([&] { return find<QWidget>("closingTotals") != nullptr; }));
    processEventsFor(30ms);
    QStringList texts;
    for (QLabel* label : find<QWidget>("closingTotals")->findChildren<QLabel*>())
      texts << label->text();
    EXPECT_TRUE(texts.filter(s.sessionTotal()).join(QString()).contains(QStringLiteral("—")))
        << texts.join(u'|').toStdString();
    test::saveScreen(window.get(), QStringLiteral("orders_closing_past_limit_") + lang);
    find<OverlayDialog>("closingDialog")->dismiss();
    processEventsFor(30ms);
  }
  // Closed, its kept report's total is past the limit too: the journal's line shows no amount.
  useLanguage(QStringLiteral("fr"));
  OrdersScreen* screen = openOrders(4);
  detach(screen->model()->closeSession(), QStringLiteral("test"));
  ASSERT_TRUE(test::waitUntil([&] { return find<QWidget>("closingConfirm") != nullptr; }));
  processEventsFor(30ms);
  click("closingConfirm");
  // One after the other: the count is read in an event loop of its own, during which a pass
  // the closing started may begin.
  ASSERT_TRUE(
      test::waitUntil([&] { return runTask(database().count(database().closingReports)) == 1; }));
  ASSERT_TRUE(test::waitUntil([] { return OrdersScreenModel::backgroundWork() == 0; }));
  runTask(registry->staffProvider().set(Json{{"id", 2}, {"name", "Sara"}, {"role", "manager"}}));
  for (const QString& lang : {QStringLiteral("fr"), QStringLiteral("ar")}) {
    useLanguage(lang);
    auto* journal = open(new SessionJournalScreen);
    ASSERT_TRUE(test::waitUntil([journal] {
      return !journal->model()->loading() && journal->listModel()->rowCount() > 0;
    }));
    processEventsFor(30ms);
    test::saveScreen(window.get(), QStringLiteral("journal_sums_past_limit_") + lang);
  }
  // Each sale is sold as it stands; none is closed or merged by the painting.
  EXPECT_EQ(
      runTask(database().count(database().orders, database().orders.totalCents == sixBillion)), 4);
}

}  // namespace
}  // namespace corvanta
