#include "data/sync/pull_sync.h"
#include "catalog_fixture.h"
#include "core/errors.h"
#include "core/time_text.h"
#include "data/local/order_rules.h"
#include "data/local/orders_repository.h"
#include "data/local/outbox_events.h"

namespace corvanta {
namespace {

using test::kApi;
using test::runTask;

const QString kTerminal = QStringLiteral("3f2a9c1e-0000-4000-8000-000000000001");

class PullSyncTest : public test::CatalogFixture {
 protected:
  void pullAnswer(const char* body) { answer(QStringLiteral("/sync/pull"), Json::parse(body)); }
  Order order(const QString& uuid) {
    return runTask(db.getSingle(select(db.orders).where(db.orders.clientUuid == uuid)));
  }
  std::vector<OrderItem> lines(const QString& uuid) {
    return runTask(db.get(select(db.orderItems).where(db.orderItems.orderUuid == uuid)));
  }
  // An order recorded on this terminal.
  void localOrder(const QString& uuid, std::optional<QString> localNumber,
                  const QString& paymentStatus = QStringLiteral("unpaid")) {
    OrdersCompanion row;
    row.clientUuid = uuid;
    row.localNumber = localNumber;
    row.paymentStatus = paymentStatus;
    row.paymentMethod = std::optional<QString>(QStringLiteral("cash"));
    row.cashCents = int64_t{2000};
    row.note = std::optional<QString>(QStringLiteral("fragile"));
    row.createdAt = now.addDays(-1);
    runTask(db.insert(db.orders, row));
  }
  void queue(const QString& operation, const QString& type, const Json& payload,
             const QString& status = QStringLiteral("pending")) {
    OutboxCompanion row;
    row.operationUuid = operation;
    row.type = type;
    row.payloadJson = jsonText(payload);
    row.createdAt = now;
    row.status = status;
    runTask(db.insert(db.outbox, row));
  }
  QString lastSince() { return server.last().queryValue(QStringLiteral("since")); }

  // This terminal's own sales and changes, beside what the pulls write.
  OutboxRepository outbox{db};
  OrdersRepository orders{db, outbox, kTerminal};
};

TEST_F(PullSyncTest, NewOrdersComeWithTheirLinesAndTheCursorMoves) {
  pullAnswer(R"({"orders": [
      {"client_uuid": "u1", "total": 45.5, "items": [{"name": "x"}], "created_at": "2024-04-30T08:00:00Z",
       "id": 77, "number": 12.0, "delivery": "not a map"},
      {"total": 3}, {"client_uuid": ""}, {"client_uuid": null},
      {"client_uuid": "u2", "payment_status": "paid", "delivery": {"method_id": 2, "fee": 1.25, "phone": "06"},
       "items": [{"menu_item_id": 4, "unit_price": 2.5, "quantity": 0.5, "line_total": 1.0, "option_ids": [1]},
                 {"quantity": "3"}]}],
    "server_time": "2024-05-01T10:00:01Z"})");
  runTask(pulls.pull());
  EXPECT_FALSE(server.last().hasQuery(QStringLiteral("since")));

  EXPECT_EQ(count(db.orders), 2);
  const Order u1 = order(QStringLiteral("u1"));
  EXPECT_EQ(u1.totalCents, 4550);
  EXPECT_TRUE(u1.synced);
  EXPECT_EQ(u1.status, QStringLiteral("pending"));
  EXPECT_EQ(u1.paymentStatus, QStringLiteral("unpaid"));
  EXPECT_EQ(u1.serverId, 77);
  EXPECT_EQ(u1.serverNumber, 12);
  EXPECT_EQ(u1.deliveryFeeCents, 0);
  EXPECT_EQ(u1.deliveryMethodId, std::nullopt);
  EXPECT_EQ(u1.createdAt, QDateTime(QDate(2024, 4, 30), QTime(8, 0), Qt::UTC));
  ASSERT_EQ(lines(QStringLiteral("u1")).size(), 1u);
  EXPECT_EQ(lines(QStringLiteral("u1"))[0].quantity, 1);
  EXPECT_EQ(lines(QStringLiteral("u1"))[0].name, QStringLiteral("x"));

  const Order u2 = order(QStringLiteral("u2"));
  EXPECT_EQ(u2.createdAt, now);
  EXPECT_EQ(u2.deliveryMethodId, 2);
  EXPECT_EQ(u2.deliveryFeeCents, 125);
  EXPECT_EQ(u2.deliveryPhone, QStringLiteral("06"));
  const auto u2Lines = lines(QStringLiteral("u2"));
  ASSERT_EQ(u2Lines.size(), 2u);
  EXPECT_EQ(u2Lines[0].quantity, 0);
  EXPECT_EQ(u2Lines[0].unitPriceCents, 250);
  EXPECT_EQ(u2Lines[0].lineTotalCents, 100);
  EXPECT_EQ(u2Lines[0].optionIdsJson, QStringLiteral("[1]"));
  EXPECT_EQ(u2Lines[1].quantity, 1);

  EXPECT_EQ(entry(QStringLiteral("last_pull_at")), QStringLiteral("2024-05-01T10:00:01Z"));
  pullAnswer("{}");
  runTask(pulls.pull());
  EXPECT_EQ(lastSince(), QStringLiteral("2024-05-01T10:00:01Z"));
  // No server time: the terminal's own UTC time.
  EXPECT_EQ(entry(QStringLiteral("last_pull_at")), utcIsoText(now));
}

// New orders of a unit are written together; a known order or a repeat further down still
// comes after what precedes it, and every new order gets its lines and its search entry.
TEST_F(PullSyncTest, ALargePullKeepsTheAnswersOrderLinesAndSearchEntries) {
  localOrder(QStringLiteral("known"), QStringLiteral("T1-9"));
  Json orders = Json::array();
  for (int i = 0; i < 300; ++i) {
    orders.push_back({{"client_uuid", "p" + std::to_string(i)},
                      {"local_reference", "R-" + std::to_string(i)},
                      {"total", 10 + i},
                      {"delivery", {{"method_id", 1}, {"phone", "0600" + std::to_string(i)}}},
                      {"items", {{{"name", "a"}}, {{"name", "b"}}}}});
    if (i == 100) orders.push_back({{"client_uuid", "known"}, {"total", 7}});
    // A repeat in the same unit updates what was just written: the salon's last word, the
    // stored local number kept.
    if (i == 120)
      orders.push_back({{"client_uuid", "p10"}, {"total", 99}, {"items", {{{"name", "c"}}}}});
  }
  answer(QStringLiteral("/sync/pull"), Json{{"orders", orders}});
  PullSyncOptions options = pullOptions();
  options.ordersPerUnit = 250;
  PullSync large(api, db, options);
  runTask(large.pull());

  EXPECT_EQ(count(db.orders), 301);
  EXPECT_EQ(count(db.orderItems), 599);
  EXPECT_EQ(order(QStringLiteral("known")).totalCents, 700);
  EXPECT_EQ(order(QStringLiteral("known")).localNumber, QStringLiteral("T1-9"));
  EXPECT_EQ(order(QStringLiteral("p10")).totalCents, 9900);
  EXPECT_EQ(order(QStringLiteral("p10")).localNumber, QStringLiteral("R-10"));
  ASSERT_EQ(lines(QStringLiteral("p10")).size(), 1u);
  EXPECT_EQ(lines(QStringLiteral("p10"))[0].name, QStringLiteral("c"));
  EXPECT_EQ(order(QStringLiteral("p299")).totalCents, 30900);
  const auto found = runTask(db.run([](Connection& c) {
    return c.query(std::string("SELECT o.client_uuid FROM ") + PosDatabase::kOrderSearchTable +
                   " s JOIN orders o ON o.rowid = s.rowid WHERE s.haystack LIKE '%0600257%'");
  }));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(std::get<QString>(found[0].at(0)), QStringLiteral("p257"));
  const auto entries = runTask(db.run([](Connection& c) {
    return c.query(std::string("SELECT count(*) FROM ") + PosDatabase::kOrderSearchTable);
  }));
  EXPECT_EQ(std::get<int64_t>(entries[0].at(0)), 301);
}

TEST_F(PullSyncTest, KnownOrdersTakeTheServersColumnsAndKeepTheirOwn) {
  localOrder(QStringLiteral("u1"), QStringLiteral("L-1"));
  localOrder(QStringLiteral("u2"), std::nullopt);
  OrderItemsCompanion line;
  line.orderUuid = QStringLiteral("u1");
  line.name = QStringLiteral("Coupe");
  runTask(db.insert(db.orderItems, line));

  pullAnswer(R"({"orders": [
      {"client_uuid": "u1", "local_reference": "L-9", "status": "served", "total": 10, "id": 5,
       "created_at": "2020-01-01T00:00:00Z", "items": [{"name": "ignored"}, {"name": "too"}]},
      {"client_uuid": "u2", "local_reference": "L-2"}]})");
  runTask(pulls.pull());

  const Order u1 = order(QStringLiteral("u1"));
  EXPECT_EQ(u1.localNumber, QStringLiteral("L-1"));
  EXPECT_EQ(u1.status, QStringLiteral("served"));
  EXPECT_EQ(u1.totalCents, 1000);
  EXPECT_EQ(u1.serverId, 5);
  EXPECT_TRUE(u1.synced);
  EXPECT_EQ(u1.note, QStringLiteral("fragile"));
  EXPECT_EQ(u1.cashCents, 2000);
  EXPECT_EQ(u1.createdAt, now.addDays(-1));
  EXPECT_EQ(u1.paymentMethod, std::nullopt);
  // Its lines are the salon's, as its total is.
  ASSERT_EQ(lines(QStringLiteral("u1")).size(), 2u);
  EXPECT_EQ(lines(QStringLiteral("u1"))[1].name, QStringLiteral("too"));
  EXPECT_EQ(order(QStringLiteral("u2")).localNumber, QStringLiteral("L-2"));
}

// A payment split between cash and card comes with its parts: a sale paid on another till counts
// its cash and card as they were taken; an answer that names no parts leaves the till's own.
TEST_F(PullSyncTest, APulledPaymentBringsItsCashAndCardParts) {
  localOrder(QStringLiteral("here"), QStringLiteral("L-1"), QStringLiteral("paid"));
  pullAnswer(R"({"orders": [
      {"client_uuid": "mixed", "payment_status": "paid", "payment_method": "mixed", "total": 55.5,
       "payments": [{"method": "cash", "amount": 20}, {"method": "card", "amount": 35.5}]},
      {"client_uuid": "held", "payment_status": "unpaid", "total": 8,
       "payments": [{"method": "card", "amount": 8}]},
      {"client_uuid": "here", "payment_status": "paid", "payment_method": "cash", "total": 20}]})");
  runTask(pulls.pull());

  const Order mixed = order(QStringLiteral("mixed"));
  EXPECT_EQ(mixed.cashCents, 2000);
  EXPECT_EQ(mixed.cardCents, 3550);
  EXPECT_EQ(order(QStringLiteral("held")).cardCents, 0);
  EXPECT_EQ(order(QStringLiteral("here")).cashCents, 2000);
}

// Lines changed on another till come with the pull, none at all when the sale was emptied there,
// each keeping what the till shows of it (its name, its comment); a split the till made and did
// not send yet is replayed on what the salon holds; an order that comes without its list of
// lines keeps the till's.
TEST_F(PullSyncTest, LinesChangedElsewhereReplaceTheTillsOwn) {
  for (const QString& uuid : {QStringLiteral("merged-into"), QStringLiteral("split-here"),
                              QStringLiteral("emptied"), QStringLiteral("unlisted")}) {
    localOrder(uuid, std::nullopt);
    OrderItemsCompanion line;
    line.orderUuid = uuid;
    line.itemId = std::optional<int64_t>(7);
    line.name = QStringLiteral("Coupe");
    line.unitPriceCents = std::optional<int64_t>(1000);
    line.lineTotalCents = std::optional<int64_t>(1000);
    line.comment = std::optional<QString>(QStringLiteral("courte"));
    runTask(db.insert(db.orderItems, line));
  }
  queue(QStringLiteral("op-1"), QStringLiteral("order.split"),
        Json{{"source_client_uuid", "split-here"},
             {"target_client_uuid", "new"},
             {"lines",
              {{{"menu_item_id", 7},
                {"quantity", 1},
                {"options", Json::array()},
                {"unit_price", 10.0},
                {"amount", 10.0},
                {"comment", "courte"}}}}});
  const char* items = R"("items": [
      {"menu_item_id": 7, "name": "Cut", "unit_price": 10, "quantity": 1, "line_total": 10},
      {"menu_item_id": 8, "name": "Brushing", "unit_price": 5, "quantity": 1, "line_total": 5}])";
  pullAnswer(QStringLiteral(R"({"orders": [{"client_uuid": "merged-into", "total": 15, %1},
      {"client_uuid": "split-here", "total": 15, %1},
      {"client_uuid": "emptied", "total": 0, "status": "merged", "items": []},
      {"client_uuid": "unlisted", "total": 10}]})")
                 .arg(QString::fromUtf8(items))
                 .toUtf8()
                 .constData());
  runTask(pulls.pull());

  const std::vector<OrderItem> merged = lines(QStringLiteral("merged-into"));
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(orders::lineTotal(merged[0]) + orders::lineTotal(merged[1]), 1500);
  EXPECT_EQ(merged[0].name, QStringLiteral("Coupe"));
  EXPECT_EQ(merged[0].comment, QStringLiteral("courte"));
  EXPECT_EQ(merged[1].name, QStringLiteral("Brushing"));
  const std::vector<OrderItem> rest = lines(QStringLiteral("split-here"));
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].name, QStringLiteral("Brushing"));
  EXPECT_EQ(order(QStringLiteral("split-here")).totalCents, 500);
  const std::vector<OrderItem> part = lines(QStringLiteral("new"));
  ASSERT_EQ(part.size(), 1u);
  EXPECT_EQ(part[0].comment, QStringLiteral("courte"));
  EXPECT_EQ(order(QStringLiteral("new")).totalCents, 1000);
  EXPECT_TRUE(lines(QStringLiteral("emptied")).empty());
  EXPECT_EQ(lines(QStringLiteral("unlisted")).size(), 1u);

  // The same lines again change nothing: what the till wrote stays as it is.
  const int64_t first = merged[0].id;
  runTask(pulls.pull());
  EXPECT_EQ(lines(QStringLiteral("merged-into"))[0].id, first);
}

// An order that names its business day, by client UUID or by the id of a day in the answer or
// on the till, is counted in that day; one naming a day nobody knows keeps its own.
TEST_F(PullSyncTest, PulledOrdersKeepTheDayTheyName) {
  BusinessDaysCompanion stored;
  stored.id = int64_t{6};
  stored.clientUuid = std::optional<QString>(QStringLiteral("d-6"));
  stored.date = QStringLiteral("2024-05-01");
  runTask(db.insert(db.businessDays, stored));
  localOrder(QStringLiteral("own"), QStringLiteral("L-1"));
  OrdersCompanion day;
  day.businessDayUuid = std::optional<QString>(QStringLiteral("d-6"));
  runTask(db.update(db.orders, db.orders.clientUuid == QStringLiteral("own"), day));
  pullAnswer(R"({"orders": [
      {"client_uuid": "by-uuid", "business_day_uuid": "d-1"},
      {"client_uuid": "in-answer", "business_day_id": 5},
      {"client_uuid": "on-till", "business_day_id": 6},
      {"client_uuid": "unknown", "business_day_id": 99},
      {"client_uuid": "own", "business_day_id": 99},
      {"client_uuid": "none"}],
    "days": [{"id": 5, "client_uuid": "d-5", "date": "2024-05-01"}]})");
  runTask(pulls.pull());
  const std::vector<std::pair<const char*, std::optional<QString>>> expected{
      {"by-uuid", QStringLiteral("d-1")}, {"in-answer", QStringLiteral("d-5")},
      {"on-till", QStringLiteral("d-6")}, {"unknown", std::nullopt},
      {"own", QStringLiteral("d-6")},     {"none", std::nullopt}};
  for (const auto& [uuid, dayUuid] : expected) {
    EXPECT_EQ(order(QString::fromLatin1(uuid)).businessDayUuid, dayUuid) << uuid;
  }
  EXPECT_EQ(entry(QStringLiteral("orders_name_their_day")), QStringLiteral("1"));

  // A pull whose orders name no day says so; one without orders leaves the word as it was.
  pullAnswer(R"({"orders": [{"client_uuid": "none"}]})");
  runTask(pulls.pull());
  EXPECT_EQ(entry(QStringLiteral("orders_name_their_day")), QStringLiteral("0"));
  pullAnswer("{}");
  runTask(pulls.pull());
  EXPECT_EQ(entry(QStringLiteral("orders_name_their_day")), QStringLiteral("0"));
}

// What a sale sends of its delivery is what an order brings back: a server that keeps it hands
// the till the same six columns.
TEST_F(PullSyncTest, ADeliverySentWithASaleReadsBackTheSame) {
  const QString uuid = runTask(orders.createOrder(
      {.paymentStatus = QStringLiteral("unpaid"),
       .delivery = {3, QStringLiteral("home"), QStringLiteral("Livraison à domicile"),
                    QStringLiteral("Nora"), QStringLiteral("0612345678"),
                    QStringLiteral("12 rue Ibn Batouta")}}));
  const Order recorded = order(uuid);
  const auto sent =
      runTask(db.getSingle(select(db.outbox).where(db.outbox.type == events::kOrderCreated)));
  Json pulled = Json::object();
  pulled["client_uuid"] = utf8(uuid);
  pulled["total"] = 0.0;
  pulled["delivery"] = (*parseJson(sent.payloadJson))["delivery"];
  answer(QStringLiteral("/sync/pull"), Json{{"orders", Json::array({pulled})}});
  runTask(pulls.pull());

  const Order back = order(uuid);
  EXPECT_TRUE(back.synced);
  EXPECT_EQ(back.deliveryMethodId, recorded.deliveryMethodId);
  EXPECT_EQ(back.deliveryMethodKey, recorded.deliveryMethodKey);
  EXPECT_EQ(back.deliveryMethodName, recorded.deliveryMethodName);
  EXPECT_EQ(back.deliveryCustomerName, recorded.deliveryCustomerName);
  EXPECT_EQ(back.deliveryPhone, recorded.deliveryPhone);
  EXPECT_EQ(back.deliveryAddress, QStringLiteral("12 rue Ibn Batouta"));
  EXPECT_EQ(back.deliveryFeeCents, 0);
}

TEST_F(PullSyncTest, AnUnsentLocalPaymentIsNotUndoneByAPulledUnpaid) {
  // Paid here; the server's answer predates the payment.
  localOrder(QStringLiteral("paid-later"), QStringLiteral("L-1"));
  runTask(db.update(db.orders, db.orders.clientUuid == QStringLiteral("paid-later"), [] {
    OrdersCompanion paid;
    paid.paymentStatus = QStringLiteral("paid");
    paid.totalCents = 2000;
    paid.synced = false;
    return paid;
  }()));
  queue(QStringLiteral("op1"), events::kOrderPaid, Json{{"client_uuid", "paid-later"}});
  // Sold paid here, its creation not yet accepted.
  localOrder(QStringLiteral("sold-paid"), QStringLiteral("L-2"), QStringLiteral("paid"));
  queue(QStringLiteral("op2"), events::kOrderCreated,
        Json{{"client_uuid", "sold-paid"}, {"payment_status", "paid"}}, QStringLiteral("failed"));
  // Sold unpaid: nothing to protect.
  localOrder(QStringLiteral("sold-unpaid"), QStringLiteral("L-3"), QStringLiteral("paid"));
  queue(QStringLiteral("op3"), events::kOrderCreated,
        Json{{"client_uuid", "sold-unpaid"}, {"payment_status", "unpaid"}});

  pullAnswer(R"({"orders": [
      {"client_uuid": "paid-later", "payment_status": "unpaid", "payment_method": null,
       "status": "served", "total": 20},
      {"client_uuid": "sold-paid", "payment_status": "paid", "payment_method": "card", "total": 30},
      {"client_uuid": "sold-unpaid", "payment_status": "unpaid"}]})");
  runTask(pulls.pull());

  const Order paidLater = order(QStringLiteral("paid-later"));
  EXPECT_EQ(paidLater.paymentStatus, QStringLiteral("paid"));
  EXPECT_EQ(paidLater.paymentMethod, QStringLiteral("cash"));
  EXPECT_FALSE(paidLater.synced);
  // Its state and total stay the till's too; the server agrees on the total: nothing to check.
  EXPECT_EQ(paidLater.status, QStringLiteral("pending"));
  EXPECT_EQ(paidLater.totalCents, 2000);
  EXPECT_FALSE(paidLater.serverConflict);
  // Another total on the server: kept out of the row, and noted beside it.
  const Order soldPaid = order(QStringLiteral("sold-paid"));
  EXPECT_EQ(soldPaid.paymentStatus, QStringLiteral("paid"));
  EXPECT_EQ(soldPaid.paymentMethod, QStringLiteral("cash"));  // not a payment the server has
  EXPECT_EQ(soldPaid.totalCents, 0);
  ASSERT_TRUE(soldPaid.serverConflict);
  EXPECT_EQ((*parseJson(*soldPaid.serverConflict))["total"], 30.0);
  EXPECT_FALSE(order(QStringLiteral("sold-unpaid")).serverConflict);
  EXPECT_EQ(order(QStringLiteral("sold-unpaid")).paymentStatus, QStringLiteral("unpaid"));
  EXPECT_TRUE(order(QStringLiteral("sold-unpaid")).synced);

  // Once the server has the payment its state is taken, never its payment: a salon that took
  // the payment and shows the order unpaid disagrees, in sight.
  runTask(db.update(db.outbox, db.outbox.operationUuid == QStringLiteral("op1"), [] {
    OutboxCompanion applied;
    applied.status = QStringLiteral("applied");
    return applied;
  }()));
  pullAnswer(
      R"({"orders": [{"client_uuid": "paid-later", "payment_status": "unpaid", "status": "served"}]})");
  runTask(pulls.pull());
  const Order answered = order(QStringLiteral("paid-later"));
  EXPECT_EQ(answered.paymentStatus, QStringLiteral("paid"));
  EXPECT_EQ(answered.paymentMethod, QStringLiteral("cash"));
  EXPECT_EQ(answered.totalCents, 2000);
  EXPECT_EQ(answered.status, QStringLiteral("served"));
  EXPECT_TRUE(answered.synced);
  ASSERT_TRUE(orders::serverConflict(answered));
  EXPECT_EQ(orders::serverConflict(answered)->kind, orders::conflictKind::kRefused);
}

TEST_F(PullSyncTest, DaysSessionsAndCustomersAreWrittenById) {
  pullAnswer(R"({
    "days": [{"id": 1, "client_uuid": "d1", "date": "2024-05-01"}, {"id": 1, "status": "closed"}],
    "sessions": [{"id": 3, "number": 2, "waiter_id": 5.9, "opened_at": "2024-05-01T08:00:00",
                  "orders_count": "x", "sales_total": 12.5, "status": "closed"}],
    "customers": [{"id": 4, "phone": "0612345678"}]})");
  runTask(pulls.pull());
  const auto days = rows(db.businessDays);
  ASSERT_EQ(days.size(), 1u);
  EXPECT_EQ(days[0].status, QStringLiteral("closed"));
  EXPECT_EQ(days[0].date, QString());
  EXPECT_EQ(days[0].clientUuid, std::nullopt);
  const Session s = rows(db.sessions)[0];
  EXPECT_EQ(s.waiterId, 5);
  EXPECT_EQ(s.number, 2);
  EXPECT_EQ(s.ordersCount, std::nullopt);
  EXPECT_EQ(s.salesTotalCents, 1250);
  EXPECT_EQ(s.openedAt, QDateTime(QDate(2024, 5, 1), QTime(8, 0), Qt::LocalTime));
  EXPECT_EQ(count(db.customers), 1);
}

TEST_F(PullSyncTest, AFailedPullKeepsWhatItWroteAndTheCursorAndRepeatsCleanly) {
  setEntry(QStringLiteral("last_pull_at"), QStringLiteral("2024-04-30T00:00:00Z"));
  const char* failing[] = {
      R"({"orders": [{"client_uuid": "a", "items": [{"name": "1"}, {"name": "2"}]},
                     {"client_uuid": "b"}], "server_time": 17})",
      R"({"orders": [{"client_uuid": "a"}], "days": {"id": 1}})",
      R"({"orders": {"client_uuid": "a"}})",
  };
  for (const char* body : failing) {
    pullAnswer(body);
    EXPECT_THROW(runTask(pulls.pull()), InvalidDataException) << body;
    EXPECT_EQ(lastSince(), QStringLiteral("2024-04-30T00:00:00Z")) << body;
    EXPECT_EQ(entry(QStringLiteral("last_pull_at")), QStringLiteral("2024-04-30T00:00:00Z"));
  }
  EXPECT_EQ(count(db.orders), 2);  // "a" and "b", each once
  EXPECT_EQ(lines(QStringLiteral("a")).size(), 2u);

  pullAnswer(R"({"orders": [{"client_uuid": "a", "items": [{"name": "1"}, {"name": "2"}]},
                            {"client_uuid": "c", "items": [{"name": "3"}]}],
                 "days": [{"id": 1}], "server_time": "2024-05-01T10:00:00Z"})");
  runTask(pulls.pull());
  EXPECT_EQ(count(db.orders), 3);
  EXPECT_EQ(count(db.orderItems), 3);
  EXPECT_EQ(entry(QStringLiteral("last_pull_at")), QStringLiteral("2024-05-01T10:00:00Z"));
  EXPECT_EQ(server.last().path, kApi + QStringLiteral("/sync/pull"));
}

// Its orders are written a unit at a time, yet an answer cut short or broken after them writes
// none: the text is checked whole first.
TEST_F(PullSyncTest, AnAnswerBrokenAfterItsOrdersWritesNothing) {
  setEntry(QStringLiteral("last_pull_at"), QStringLiteral("2024-04-30T00:00:00Z"));
  Json list = Json::array();
  for (int i = 0; i < 9; ++i) list.push_back({{"client_uuid", "o" + std::to_string(i)}});
  const QByteArray whole = QByteArray::fromStdString(
      Json{{"orders", list}, {"server_time", "2024-05-01T10:00:00Z"}}.dump());
  for (const QByteArray& body : {whole.left(whole.size() - 1), whole + "]", whole.left(40)}) {
    SCOPED_TRACE(body.toStdString());
    server.on("GET", kApi + QStringLiteral("/sync/pull"),
              test::FakeResponse{200, {{"Content-Type", "application/json"}}, body});
    EXPECT_THROW(runTask(pulls.pull()), InvalidDataException);
    EXPECT_EQ(count(db.orders), 0);
    EXPECT_EQ(entry(QStringLiteral("last_pull_at")), QStringLiteral("2024-04-30T00:00:00Z"));
  }
  server.on("GET", kApi + QStringLiteral("/sync/pull"),
            test::FakeResponse{200, {{"Content-Type", "application/json"}}, whole});
  runTask(pulls.pull());
  EXPECT_EQ(count(db.orders), 9);
  EXPECT_EQ(entry(QStringLiteral("last_pull_at")), QStringLiteral("2024-05-01T10:00:00Z"));
}

// One bad value must not stall the pull for good: the rest comes in and the cursor moves.
TEST_F(PullSyncTest, ABadElementIsSkippedAndEverythingElseArrives) {
  pullAnswer(R"({
    "orders": [{"client_uuid": "a"}, {"client_uuid": "bad", "status": 5}, "x",
               {"client_uuid": "bad-line", "items": [{"name": 3}]}, {"client_uuid": "b"}],
    "customers": [{"id": 1, "name": "Good"}, {"id": 2, "marketing_consent": 1},
                  {"id": 3, "addresses": [{"id": 9, "address": 12}]}, {"id": 4}],
    "days": [{"id": "x"}, {"id": 7, "date": "2024-05-01"}],
    "sessions": [{"id": 1, "waiter_id": "5"}, {"id": 2, "waiter_id": 5}],
    "server_time": "2024-05-01T10:00:00Z"})");
  // Written whole all the same, and then said: each element refused counts.
  int refused = 0;
  try {
    runTask(pulls.pull());
  } catch (const RefusedElementsError& error) {
    refused = error.count;
  }
  EXPECT_EQ(refused, 7);
  std::vector<QString> orders;
  for (const Order& o : rows(db.orders)) orders.push_back(o.clientUuid);
  std::sort(orders.begin(), orders.end());
  EXPECT_EQ(orders, (std::vector<QString>{QStringLiteral("a"), QStringLiteral("b")}));
  EXPECT_EQ(count(db.orderItems), 0);
  std::vector<int64_t> customers;
  for (const Customer& c : rows(db.customers)) customers.push_back(c.id);
  std::sort(customers.begin(), customers.end());
  EXPECT_EQ(customers, (std::vector<int64_t>{1, 4}));
  EXPECT_EQ(count(db.customerAddresses), 0);
  ASSERT_EQ(rows(db.businessDays).size(), 1u);
  EXPECT_EQ(rows(db.businessDays)[0].id, 7);
  ASSERT_EQ(rows(db.sessions).size(), 1u);
  EXPECT_EQ(rows(db.sessions)[0].id, 2);
  EXPECT_EQ(entry(QStringLiteral("last_pull_at")), QStringLiteral("2024-05-01T10:00:00Z"));
}

// Amounts each within the money limit whose sum is not, on another till's sale: it is stored as
// the salon holds it, paid there, with the sum as no amount in its mark (a sale merged away since
// counts the salon's total, not that sum), and the pull says what it refused.
TEST_F(PullSyncTest, ASumPastTheLimitIsNoAmountAndTheSaleArrives) {
  struct Case {
    const char* name;
    const char* order;
    std::optional<QString> kind;  // of the mark
    int64_t total;
  };
  const char* twoPayments =
      R"("payments": [{"method": "cash", "amount": 6e9, "terminal_name": "Caisse 2"},
                      {"method": "card", "amount": 6e9}])";
  const std::string paid =
      std::string(R"("payment_status": "paid", "total": 20.0, )") + twoPayments;
  const std::string merged =
      std::string(R"("status": "merged", "payment_status": "paid", "total": 0, )") + twoPayments;
  const std::string lines =
      R"("total": 20.0, "items": [{"name": "a", "unit_price": 6e9, "quantity": 1, "line_total": 6e9},
                                   {"name": "b", "unit_price": 2e9, "quantity": 3}])";
  for (const Case& c :
       {Case{"payments", paid.c_str(), orders::conflictKind::kPaidElsewhere, 2000},
        Case{"payments, merged since", merged.c_str(), orders::conflictKind::kPaidElsewhere, 0},
        Case{"lines", lines.c_str(), std::nullopt, 2000}}) {
    SCOPED_TRACE(c.name);
    runTask(
        db.run([](Connection& tx) { tx.execute("DELETE FROM orders; DELETE FROM salon_orders"); }));
    pullAnswer((std::string(R"({"orders": [{"client_uuid": "odd", )") + c.order +
                R"(}, {"client_uuid": "fine", "total": 5.0}]})")
                   .c_str());
    QString refusal;
    try {
      runTask(pulls.pull());
    } catch (const RefusedElementsError& error) {
      EXPECT_EQ(error.count, 1);
      refusal = error.message();
    }
    EXPECT_TRUE(refusal.contains(QStringLiteral("order odd: its"))) << refusal.toStdString();
    EXPECT_TRUE(refusal.contains(QStringLiteral("add up past the money limit")));
    EXPECT_EQ(order(QStringLiteral("fine")).totalCents, 500);
    const Order odd = order(QStringLiteral("odd"));
    EXPECT_EQ(odd.totalCents, c.total);
    EXPECT_LE(odd.cashCents + odd.cardCents, c.total);
    const std::optional<orders::ServerConflict> mark = orders::serverConflict(odd);
    EXPECT_EQ(mark ? std::optional<QString>(mark->kind) : std::nullopt, c.kind);
    if (mark) {
      EXPECT_EQ(mark->totalCents, std::nullopt);
      EXPECT_EQ(orders::serverConflictJson(*mark), *odd.serverConflict);
    }
  }
}

// A split or merge still on its way to the server is replayed on what the salon holds; one the
// server refused drops out: the salon's state, with the refusal in sight and no difference, as
// this till took nothing on them.
TEST_F(PullSyncTest, AnUnsentSplitOrMergeIsNotUndoneByAPullARefusedOneIs) {
  const auto sale = [&](std::vector<std::pair<int64_t, int64_t>> items) {
    std::vector<CartLine> lines;
    for (const auto& [item, cents] : items) {
      lines.push_back(
          {.itemId = item, .name = QStringLiteral("Soin %1").arg(item), .unitPriceCents = cents});
    }
    return runTask(orders.createOrder({.lines = lines, .paymentStatus = "unpaid"}));
  };
  const QString source = sale({{1, 1000}, {2, 600}});
  const QString moved = runTask(orders.splitOrder(
      {{.itemId = 2, .name = "Soin 2", .unitPriceCents = 600}}, source, std::nullopt));
  const QString into = sale({{3, 1000}});
  const QString from = sale({{4, 1500}});
  runTask(orders.mergeOrders({from}, std::nullopt, into));
  const auto merge =
      runTask(db.getSingle(select(db.outbox).where(db.outbox.type == events::kOrderMerged)));
  runTask(outbox.markFailed(merge.operationUuid, QStringLiteral("Vente déjà encaissée.")));
  Json answer = Json::array();
  const auto line = [](int64_t item, double amount) {
    return Json{{"menu_item_id", item},
                {"name", "x"},
                {"unit_price", amount},
                {"quantity", 1},
                {"line_total", amount}};
  };
  answer.push_back({{"client_uuid", utf8(source)},
                    {"id", 1},
                    {"status", "pending"},
                    {"total", 21},
                    {"delivery", {{"fee", 5}}},
                    {"items", {line(1, 10), line(2, 6)}}});
  answer.push_back({{"client_uuid", utf8(into)},
                    {"status", "pending"},
                    {"total", 10},
                    {"items", {line(3, 10)}}});
  answer.push_back({{"client_uuid", utf8(from)},
                    {"status", "pending"},
                    {"total", 15},
                    {"items", {line(4, 15)}}});
  answer.push_back({{"client_uuid", "other"}, {"status", "served"}, {"total", 2}});
  pullAnswer(QString::fromStdString(Json{{"orders", answer}}.dump()).toUtf8().constData());
  runTask(pulls.pull());

  const std::vector<std::tuple<QString, int64_t, bool, bool>> expected{
      {source, 1000, false, false},
      {moved, 600 + 500, false, false},
      {into, 1000, true, true},
      {from, 1500, true, true}};
  for (const auto& [uuid, total, synced, refused] : expected) {
    SCOPED_TRACE(uuid.toStdString());
    const Order o = order(uuid);
    EXPECT_EQ(o.totalCents, total);
    EXPECT_EQ(o.status, QStringLiteral("pending"));
    EXPECT_EQ(o.synced, synced);
    EXPECT_FALSE(o.serverConflict);
    EXPECT_EQ(o.refusal.has_value(), refused);
  }
  EXPECT_EQ(order(from).mergedIntoUuid, std::nullopt);
  ASSERT_EQ(lines(from).size(), 1u);
  EXPECT_EQ(lines(into).size(), 1u);
  EXPECT_EQ(order(source).deliveryFeeCents, 0);  // the split moved it
  EXPECT_EQ(order(moved).deliveryFeeCents, 500);
  EXPECT_EQ(order(source).serverId, 1);  // the rest is the salon's
  EXPECT_EQ(order(QStringLiteral("other")).totalCents, 200);
  EXPECT_TRUE(order(QStringLiteral("other")).synced);
}

// A settle or a split recorded while a pull is being applied, between two of its units: a later
// unit's older view of the server does not undo it.
TEST_F(PullSyncTest, AChangeMadeBetweenTwoUnitsIsNotUndoneByALaterOne) {
  CartLine line;
  line.itemId = 5;
  line.name = QStringLiteral("Soin");
  line.quantity = 2;
  line.unitPriceCents = 500;
  const auto held = [&] {
    return runTask(orders.createOrder({.lines = {line}, .paymentStatus = "unpaid"}));
  };
  // Three units of two orders; the order is in the last, unpaid at 10.00 as the server saw it.
  const auto pullWhile = [&](const QString& uuid, const std::function<void()>& change) {
    Json list = Json::array();
    for (int i = 0; i < 4; ++i) {
      list.push_back({{"client_uuid", utf8(uuid) + "-other-" + std::to_string(i)}, {"total", 1}});
    }
    list.push_back({{"client_uuid", utf8(uuid)},
                    {"status", "pending"},
                    {"payment_status", "unpaid"},
                    {"payment_method", nullptr},
                    {"total", 10}});
    auto applying = pulls.applyPullPayload(Json{{"orders", std::move(list)}});
    change();  // its write is queued behind the first unit, ahead of the others
    runTask(std::move(applying));
  };
  const auto paidEvents = [&] {
    return runTask(db.count(db.outbox, db.outbox.type == events::kOrderPaid));
  };
  const auto pay = [&](const QString& uuid) {
    runTask(
        orders.payOrder({.clientUuid = uuid,
                         .payment = {.paymentMethod = QStringLiteral("cash"), .cashCents = 1000},
                         .receiptPrintMode = QStringLiteral("none"),
                         .tenderedTotalCents = 1000}));
  };

  const QString settled = held();
  pullWhile(settled, [&] { pay(settled); });
  EXPECT_EQ(order(settled).paymentStatus, QStringLiteral("paid"));
  EXPECT_FALSE(order(settled).synced);
  EXPECT_EQ(count(db.orders), 1 + 4);
  EXPECT_EQ(paidEvents(), 1);
  EXPECT_THROW(pay(settled), StateError);
  EXPECT_EQ(paidEvents(), 1);

  const QString split = held();
  line.quantity = 1;
  pullWhile(split, [&] { runTask(orders.splitOrder({line}, split, std::nullopt)); });
  EXPECT_EQ(order(split).totalCents, 500);
  EXPECT_FALSE(order(split).synced);
}

// A pull brings a known order's total (a line added on another till) but never its lines: a
// merge or split here counts from the orders' totals and the amounts it moves.
TEST_F(PullSyncTest, AMergeOrSplitCountsFromTheTotalsAPullBrought) {
  const auto held = [&](int64_t item, int64_t cents) {
    CartLine line;
    line.itemId = item;
    line.name = QStringLiteral("Soin %1").arg(item);
    line.unitPriceCents = cents;
    return runTask(orders.createOrder({.lines = {line}, .paymentStatus = "unpaid"}));
  };
  const QString raised = held(5, 49000);
  const QString other = held(6, 1000);
  pullAnswer((R"({"orders": [{"client_uuid": ")" + raised.toStdString() +
              R"(", "status": "pending", "payment_status": "unpaid", "total": 655}]})")
                 .c_str());
  runTask(pulls.pull());
  ASSERT_EQ(order(raised).totalCents, 65500);

  runTask(orders.mergeOrders({other}, std::nullopt, raised));
  EXPECT_EQ(order(raised).totalCents, 65500 + 1000);
  CartLine moved;
  moved.itemId = 5;
  moved.name = QStringLiteral("Soin 5");
  moved.unitPriceCents = 49000;
  const QString split = runTask(orders.splitOrder({moved}, raised, std::nullopt));
  EXPECT_EQ(order(split).totalCents, 49000);
  EXPECT_EQ(order(raised).totalCents, 66500 - 49000);
  EXPECT_EQ(order(raised).status, QStringLiteral("pending"));
}

// Paid on another till and pulled while this one ticks it for a merge: the merge refuses.
TEST_F(PullSyncTest, AnOrderPulledPaidCannotBeMergedAnyMore) {
  const QString listed = runTask(orders.createOrder({.lines = {}, .paymentStatus = "unpaid"}));
  const QString target = runTask(orders.createOrder({.lines = {}, .paymentStatus = "unpaid"}));
  pullAnswer((R"({"orders": [{"client_uuid": ")" + listed.toStdString() +
              R"(", "payment_status": "paid"}]})")
                 .c_str());
  runTask(pulls.pull());
  EXPECT_THROW(runTask(orders.mergeOrders({listed}, std::nullopt, target)),
               orders::TakenElsewhereError);
  EXPECT_EQ(order(listed).status, QStringLiteral("pending"));
}

}  // namespace
}  // namespace corvanta
