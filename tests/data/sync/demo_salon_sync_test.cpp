// Tills against the demo salon behind the loopback server: real repositories, sync worker and
// pull. The queue goes out in the order it was made, a sale is filed in the day it was made in
// whatever the till's clock said, a split in the day and session it was made in, a weighed line
// split off keeps its price, one appointment is paid once, and a payment answered late syncs.
#include <QUrlQuery>

#include "core/json_text.h"
#include "data/local/order_rules.h"
#include "data/local/sync_state_keys.h"
#include "data/sync/catalog_sync.h"
#include "data/sync/pull_sync.h"
#include "demo_requests.h"
#include "demo_salon.h"
#include "sync_fixture.h"

namespace corvanta::test {
namespace {

constexpr int64_t kStylist = 2;

// The demo salon on the true clock, answering every request the loopback server takes; a
// lenient one keeps what the demo salon refuses (a second payment, a second paid sale of one
// appointment).
struct DemoLink {
  explicit DemoLink(Clock clock, bool lenient = false)
      : salon(std::move(clock), demo::Salon::Options{.lenient = lenient, .statePath = {}}) {
    server.setFallback([this](const RecordedRequest& r) {
      demo::SalonReply reply = salon.handle(salonRequestOf(r));
      if (r.path == kPush && editPushAnswer) editPushAnswer(reply.body);
      return fakeResponseOf(reply);
    });
  }
  Json call(const QByteArray& method, const QString& path, const QString& token = {}) {
    demo::SalonRequest r;
    r.method = method;
    r.path = kApi + path;
    if (!token.isEmpty()) r.headers.append({"Authorization", "Bearer " + token.toUtf8()});
    return salon.handle(r).body;
  }
  QString pair() {
    const QString uuid =
        fromUtf8(call("POST", QStringLiteral("/pair")).at("uuid").get<std::string>());
    for (int i = 0; i < 2; ++i) call("GET", QStringLiteral("/pair/") + uuid);
    return fromUtf8(
        call("POST", QStringLiteral("/pair/%1/claim").arg(uuid)).at("token").get<std::string>());
  }

  demo::Salon salon;
  FakeServer server;
  // Changes what the till hears of a push the salon has applied.
  std::function<void(Json&)> editPushAnswer;
};

// A line of one service at its price.
CartLine service(int64_t itemId, const char* name, int64_t cents) {
  CartLine line;
  line.itemId = itemId;
  line.name = QString::fromUtf8(name);
  line.unitPriceCents = cents;
  return line;
}

QString terminalUuidOf(const QString& name) {
  return name + QStringLiteral("-0000-4000-8000-000000000001");
}

// One till on a clock of its own: its database, outbox, repositories, sync worker and pull.
struct Till {
  Till(DemoLink& link, const QString& name, Clock clock)
      : token(link.pair()),
        db(LazyConnection{[name] { return testDataDir() + "/" + name + ".sqlite"; }}),
        store(testDataDir() + "/" + name),
        outbox(db, clock),
        orders(db, outbox, terminalUuidOf(name)),
        api(
            AppConfig(link.server.url()),
            [t = token]() -> QCoro::Task<std::optional<QString>> { co_return t; },
            loopbackApiOptions(std::chrono::milliseconds(1500))),
        pulls(api, db, PullSyncOptions{clock, 250}),
        worker(api, db, outbox, settings, orders, clock) {
    worker.setPullStep([this] { return pulls.pull(); });
    // As pairing leaves it: the pull tells this till's payments from another's by it.
    runTask(db.run([this, name](Connection& c) {
      SettingsRepository::writeEntry(c, db.syncStateEntries, syncState::kTerminalUuid,
                                     terminalUuidOf(name));
    }));
  }

  void sync() {
    const SyncOutcome outcome = runTask(worker.syncOnce());
    ASSERT_TRUE(outcome.ok) << outcome.message.value_or(QString()).toStdString();
  }
  // A sale as the till screen records one: the shift opened first, then paid in cash.
  QString sell(int64_t cents) { return record({service(102, "Coupe femme", cents)}, cents); }
  // A held sale settled by card or in cash, for the total the till shows.
  void settle(const QString& uuid, int64_t cents, bool card) {
    OrderPayment pay{uuid, {}, QStringLiteral("none"), cents};
    pay.payment.paymentMethod = card ? QStringLiteral("card") : QStringLiteral("cash");
    (card ? pay.payment.cardCents : pay.payment.cashCents) = cents;
    runTask(orders.payOrder(pay));
  }
  // An appointment checked out as the till screen does it: its paid sale, then its completion.
  QString checkOut(int64_t reservationId, int64_t cents) {
    const QString uuid =
        record({service(112, "Soin hydratant à l'argan", cents)}, cents, reservationId);
    runTask(orders.completeAppointment(reservationId));
    return uuid;
  }
  // Held when `cashCents` is none.
  QString record(std::vector<CartLine> lines, std::optional<int64_t> cashCents,
                 std::optional<int64_t> reservationId = std::nullopt) {
    runTask(orders.ensureShiftOpen(kStylist));
    NewOrder sale;
    sale.lines = std::move(lines);
    sale.waiterId = kStylist;
    sale.reservationId = reservationId;
    sale.paymentStatus = cashCents ? QStringLiteral("paid") : QStringLiteral("unpaid");
    if (cashCents) {
      sale.payment.paymentMethod = QStringLiteral("cash");
      sale.payment.cashCents = *cashCents;
    }
    return runTask(orders.createOrder(sale));
  }
  Order order(const QString& uuid) {
    return runTask(db.getSingle(select(db.orders).where(db.orders.clientUuid == uuid)));
  }
  std::vector<OutboxData> unsent() {
    return runTask(db.get(select(db.outbox).where(db.outbox.status != QStringLiteral("applied"))));
  }
  // The event of `type` that names the order `uuid`.
  OutboxData event(const QString& type, const QString& uuid) {
    for (const OutboxData& row : runTask(db.get(select(db.outbox).where(db.outbox.type == type)))) {
      if (parseJson(row.payloadJson).value_or(Json()).value("client_uuid", "") == utf8(uuid))
        return row;
    }
    return OutboxData{};
  }

  QString token;
  PosDatabase db;
  FileSecureStore store;
  SettingsRepository settings{db, store};
  OutboxRepository outbox;
  OrdersRepository orders;
  PosApi api;
  PullSync pulls;
  SyncWorker worker;
};

class DemoSalonSyncTest : public ::testing::Test {
 protected:
  // What the salon holds, as a till pulls it.
  Json held(const Till& till) { return link.call("GET", QStringLiteral("/sync/pull"), till.token); }
  static Json orderIn(const Json& pulled, const QString& uuid) {
    for (const Json& o : pulled.at("orders")) {
      if (o.at("client_uuid") == utf8(uuid)) return o;
    }
    return Json();
  }
  // The day the salon files a sale in: a sale has no day of its own, its first payment and its
  // session name one.
  static Json dayOf(const Json& pulled, const QString& uuid) {
    const Json order = orderIn(pulled, uuid);
    EXPECT_FALSE(order.contains("business_day_id"));
    for (const Json& payment : order.value("payments", Json::array())) {
      if (!payment.value("business_day_id", Json()).is_null()) return payment["business_day_id"];
    }
    for (const Json& s : pulled.at("sessions")) {
      if (s.at("id") == order.value("staff_session_id", Json())) return s["business_day_id"];
    }
    return Json();
  }
  static Json openSession(const Json& pulled) {
    Json open;
    for (const Json& s : pulled.at("sessions")) {
      if (s.at("status") == "open") open = s;
    }
    return open;
  }
  static Json openDay(const Json& pulled) {
    Json open;
    for (const Json& d : pulled.at("days")) {
      if (d.at("status") == "open") open = d;
    }
    return open;
  }

  QDateTime now = QDateTime::fromString(QStringLiteral("2026-12-24T12:00:00Z"), Qt::ISODate);
  DemoLink link{[this] { return now; }};
};

// The day is closed and, before it is sent, the till's clock is set back an hour and it sells
// again: the salon takes the closing first, and the sale opens the next day.
TEST_F(DemoSalonSyncTest, AClosingQueuedBeforeTheClockWentBackIsSentFirst) {
  QDateTime tillTime = now;
  Till till(link, QStringLiteral("till-a"), [&tillTime] { return tillTime; });
  till.sell(15000);
  till.sync();
  const Json firstDay = openDay(held(till));
  ASSERT_FALSE(firstDay.is_null());

  tillTime = tillTime.addSecs(600);
  runTask(till.orders.closeDay(false));
  tillTime = tillTime.addSecs(-3600);
  const QString late = till.sell(8000);
  now = now.addSecs(660);
  till.sync();

  EXPECT_TRUE(till.unsent().empty());
  const Json pulled = held(till);
  const Json day = openDay(pulled);
  ASSERT_FALSE(day.is_null()) << "no day left open: the closing came after the new day's sale";
  EXPECT_NE(day.at("id"), firstDay.at("id"));
  EXPECT_EQ(dayOf(pulled, late), day.at("id"));
  int open = 0;
  for (const Json& d : pulled.at("days")) open += d.at("status") == "open" ? 1 : 0;
  EXPECT_EQ(open, 1);
}

// A till whose clock runs three hours ahead sells in the day the other till then closes, and
// is heard only once the next day is open: the sale stays in the day it was made, on the salon
// and on both tills.
TEST_F(DemoSalonSyncTest, ASaleFromATillHoursAheadStaysInTheDayItWasMadeIn) {
  Till ahead(link, QStringLiteral("till-ahead"), [this] { return now.addSecs(3 * 3600); });
  Till other(link, QStringLiteral("till-other"), [this] { return now; });
  other.sell(12000);
  other.sync();
  runTask(ahead.orders.ensureShiftOpen(kStylist));
  ahead.sync();
  const Json firstDay = openDay(held(other));
  ASSERT_FALSE(firstDay.is_null());

  now = now.addSecs(1800);
  const QString sale = ahead.sell(15000);  // not heard yet
  now = now.addSecs(1800);
  runTask(other.orders.closeDay(false));
  other.sync();
  now = now.addSecs(1800);
  other.sell(5000);  // the next day
  other.sync();
  const Json nextDay = openDay(held(other));
  ASSERT_FALSE(nextDay.is_null());
  ASSERT_NE(nextDay.at("id"), firstDay.at("id"));

  now = now.addSecs(600);
  ahead.sync();
  other.sync();
  EXPECT_TRUE(ahead.unsent().empty());
  EXPECT_EQ(dayOf(held(other), sale), firstDay.at("id"));
  const QString firstDayUuid = fromUtf8(firstDay.at("client_uuid").get<std::string>());
  EXPECT_EQ(ahead.order(sale).businessDayUuid, firstDayUuid);
  EXPECT_EQ(other.order(sale).businessDayUuid, firstDayUuid);
}

// 0.35 kg at 200.00 the kilo split off to a new sale moves whole, at 70.00: so on the salon and,
// once pulled, on both tills; the source keeps the rest.
TEST_F(DemoSalonSyncTest, AWeighedLineSplitOffMovesAtItsOwnTotal) {
  Till till(link, QStringLiteral("till-a"), [this] { return now; });
  Till other(link, QStringLiteral("till-b"), [this] { return now; });
  CatalogSync catalog(till.api, till.db, till.settings, CatalogSyncOptions{[this] { return now; }});
  runTask(catalog.refreshCatalog());
  CartLine soap;
  soap.itemId = 144;  // sold by the kilo
  soap.name = QStringLiteral("Savon noir au kilo");
  soap.unitPriceCents = 20000;
  soap.weight = 0.35;
  soap.unit = QStringLiteral("kg");
  const QString source = till.record({soap, service(102, "Coupe femme", 15000)}, std::nullopt);
  till.sync();
  // As the split dialog hands it in: the row's item, price and a quantity, no weight.
  CartLine moved;
  moved.itemId = 144;
  moved.name = soap.name;
  moved.unitPriceCents = 20000;
  const QString part = runTask(till.orders.splitOrder({moved}, source, std::nullopt));
  till.sync();
  other.sync();

  EXPECT_TRUE(till.unsent().empty());
  const Json lines = [&] {
    for (const RecordedRequest& r : link.server.requestsTo(kPush)) {
      const Json body = r.json();
      for (const Json& op : body.at("operations")) {
        if (op.at("type") == "order.split") return op.at("payload").at("lines");
      }
    }
    return Json();
  }();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_DOUBLE_EQ(lines[0].at("amount").get<double>(), 70.0);
  const Json pulled = held(till);
  EXPECT_DOUBLE_EQ(orderIn(pulled, part).at("total").get<double>(), 70.0);
  EXPECT_DOUBLE_EQ(orderIn(pulled, source).at("total").get<double>(), 150.0);
  for (Till* t : {&till, &other}) {
    SCOPED_TRACE(t->token.left(4).toStdString());
    EXPECT_EQ(t->order(part).totalCents, 7000);
    EXPECT_EQ(t->order(source).totalCents, 15000);
  }
}

// Till B splits a sale and collects the part; till A, not knowing, collects the whole sale.
// Whichever the pull brings last, the part B collected shows that its lines were paid on A too,
// and a later pull keeps that in sight.
TEST_F(DemoSalonSyncTest, APartCollectedHereOfASalePaidOnAnotherTillShowsIt) {
  Till a(link, QStringLiteral("till-a"), [this] { return now; });
  Till b(link, QStringLiteral("till-b"), [this] { return now; });
  const CartLine cut = service(102, "Coupe femme", 15000);
  const CartLine care = service(103, "Soin", 8000);
  const QString sale = a.record({cut, care}, std::nullopt);
  a.sync();
  b.sync();
  const QString part = runTask(b.orders.splitOrder({care}, sale, std::nullopt));
  b.settle(part, 8000, false);
  b.sync();
  a.settle(sale, 23000, true);
  a.sync();
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    b.sync();
    const std::optional<orders::ServerConflict> mark = orders::serverConflict(b.order(part));
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->kind, orders::conflictKind::kSplit);
    EXPECT_TRUE(mark->terminalName && !mark->terminalName->isEmpty());
    EXPECT_EQ(mark->amountCents, 8000);
    // What B took stays B's.
    EXPECT_EQ(b.order(part).cashCents, 8000);
  }
}

// A held sale of a closed day is split the next day: the new sale opens that day and a session
// in it, and the salon files it there, not in its source's closed day and session.
TEST_F(DemoSalonSyncTest, ASplitIsFiledInTheDayAndSessionItWasMadeIn) {
  Till till(link, QStringLiteral("till-a"), [this] { return now; });
  const CartLine cut = service(102, "Coupe femme", 15000);
  const CartLine care = service(103, "Soin", 8000);
  const QString source = till.record({cut, care}, std::nullopt);
  till.sync();
  const Json firstDay = openDay(held(till));
  const Json firstSession = openSession(held(till));
  ASSERT_FALSE(firstDay.is_null());
  ASSERT_FALSE(firstSession.is_null());
  now = now.addSecs(600);
  runTask(till.orders.closeDay(false));
  till.sync();

  now = now.addSecs(600);
  const QString part = runTask(till.orders.splitOrder({care}, source, std::nullopt));
  Json split;
  for (const OutboxData& row : till.unsent()) {
    if (row.type == QStringLiteral("order.split")) split = parseJson(row.payloadJson).value();
  }
  EXPECT_EQ(split.value("business_day_uuid", Json()), utf8(*till.order(part).businessDayUuid));
  EXPECT_EQ(split.value("staff_session_uuid", Json()), utf8(*till.order(part).staffSessionUuid));
  till.sync();
  EXPECT_TRUE(till.unsent().empty());

  const Json pulled = held(till);
  const Json day = openDay(pulled);
  const Json session = openSession(pulled);
  ASSERT_FALSE(day.is_null());
  ASSERT_FALSE(session.is_null());
  ASSERT_NE(day.at("id"), firstDay.at("id"));
  ASSERT_NE(session.at("id"), firstSession.at("id"));
  const Json filed = orderIn(pulled, part);
  EXPECT_EQ(dayOf(pulled, part), day.at("id"));
  EXPECT_EQ(filed.at("staff_session_id"), session.at("id"));
  EXPECT_EQ(dayOf(pulled, source), firstDay.at("id"));
  EXPECT_EQ(till.order(part).businessDayUuid, fromUtf8(day.at("client_uuid").get<std::string>()));
}

// Appointment 501 is checked out on two tills before either pulls: the demo salon keeps the
// first paid sale and refuses the second with its reason, which the second till's event ends
// failed with and its sale shows.
TEST_F(DemoSalonSyncTest, AnAppointmentCheckedOutOnTwoTillsIsPaidOnce) {
  Till a(link, QStringLiteral("till-a"), [this] { return now; });
  Till b(link, QStringLiteral("till-b"), [this] { return now; });
  const QString first = a.checkOut(501, 35000);
  const QString second = b.checkOut(501, 35000);
  a.sync();
  for (int pass = 0; pass < 8; ++pass) {
    b.sync();
    now = now.addSecs(300);
  }

  int paidSales = 0;
  const Json pulled = held(a);
  for (const Json& o : pulled.at("orders")) {
    if (o.value("reservation_id", int64_t{0}) == 501 &&
        o.value("payment_status", std::string()) == "paid")
      ++paidSales;
  }
  EXPECT_EQ(paidSales, 1);
  EXPECT_FALSE(orderIn(pulled, first).is_null());
  EXPECT_TRUE(orderIn(pulled, second).is_null());
  const OutboxData refused = b.event(QStringLiteral("order.created"), second);
  EXPECT_EQ(refused.status, QStringLiteral("failed"));
  ASSERT_TRUE(refused.lastError);
  EXPECT_TRUE(refused.lastError->startsWith(QStringLiteral("Rendez-vous déjà encaissé")))
      << refused.lastError->toStdString();
  EXPECT_TRUE(refused.lastError->endsWith(QStringLiteral(": vente refusée.")));
  // What B took stays B's, in sight.
  const Order taken = b.order(second);
  EXPECT_EQ(taken.cashCents, 35000);
  const std::optional<orders::ServerConflict> mark = orders::serverConflict(taken);
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->reason, refused.lastError);
  EXPECT_FALSE(orders::serverConflict(a.order(first)));
}

// The same at a salon that keeps both sales: each till's sale shows that the appointment was
// collected on the other till too, whichever pull brings the other sale, and keeps showing it.
TEST(DemoSalonLenientSyncTest, AnAppointmentPaidOnTwoTillsShowsOnBoth) {
  QDateTime now = QDateTime::fromString(QStringLiteral("2026-12-24T12:00:00Z"), Qt::ISODate);
  DemoLink link([&now] { return now; }, true);
  Till a(link, QStringLiteral("till-a"), [&now] { return now; });
  Till b(link, QStringLiteral("till-b"), [&now] { return now; });
  const QString first = a.checkOut(501, 35000);
  const QString second = b.checkOut(501, 35000);
  // Another appointment's sale on each till: no mark.
  const QString alone = a.checkOut(503, 32000);
  a.sync();
  b.sync();  // pulls A's sale in the same answer as its own
  a.sync();  // pulls B's sale alone
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    for (Till* till : {&a, &b}) {
      const std::optional<orders::ServerConflict> mark =
          orders::serverConflict(till->order(till == &a ? first : second));
      ASSERT_TRUE(mark);
      EXPECT_EQ(mark->kind, orders::conflictKind::kAppointment);
      EXPECT_TRUE(mark->terminalName && !mark->terminalName->isEmpty());
      EXPECT_EQ(mark->amountCents, 35000);
      EXPECT_EQ(mark->totalCents, 35000);
    }
    EXPECT_NE(orders::serverConflict(a.order(first))->terminalName,
              orders::serverConflict(b.order(second))->terminalName);
    EXPECT_FALSE(orders::serverConflict(a.order(alone)));
    EXPECT_FALSE(orders::serverConflict(b.order(alone)));
    now = now.addSecs(60);
    a.sync();
    b.sync();
  }

  // Appointment 502's sale held on A, a part split off and collected on B, the rest on A: one
  // checkout paid in two parts, which no till takes for a second one.
  const CartLine cut = service(102, "Coupe femme", 15000);
  const CartLine colour = service(104, "Coloration racines", 25000);
  const QString sale = a.record({cut, colour}, std::nullopt, 502);
  a.sync();
  b.sync();
  const QString part = runTask(b.orders.splitOrder({colour}, sale, std::nullopt));
  b.settle(part, 25000, true);
  b.sync();
  a.sync();
  a.settle(sale, 15000, false);
  for (int pass = 0; pass < 2; ++pass) {
    now = now.addSecs(60);
    a.sync();
    b.sync();
  }
  EXPECT_EQ(a.order(sale).cashCents, 15000);
  const std::optional<orders::ServerConflict> mark = orders::serverConflict(a.order(sale));
  EXPECT_FALSE(mark && mark->kind == orders::conflictKind::kAppointment);
}

// A paid order the pull brought while its payment was unsent (the salon took it, its answer did
// not reach the till) is synced once the salon answers the payment, though no later pull brings
// the order again.
TEST_F(DemoSalonSyncTest, APaymentTheSalonAppliedMarksItsOrderSynced) {
  Till till(link, QStringLiteral("till-a"), [this] { return now; });
  const QString sale = till.record({service(102, "Coupe femme", 15000)}, std::nullopt);
  till.sync();
  till.settle(sale, 15000, false);
  const QString paidEvent = till.event(QStringLiteral("order.paid"), sale).operationUuid;
  // The payment's result is lost, and the pull after it comes at a later second of the salon's.
  link.editPushAnswer = [&](Json& body) {
    Json kept = Json::array();
    for (const Json& result : body.at("results")) {
      if (result.at("uuid") != utf8(paidEvent)) kept.push_back(result);
    }
    body["results"] = kept;
    now = now.addSecs(1);
  };
  till.sync();
  ASSERT_EQ(till.event(QStringLiteral("order.paid"), sale).status, QStringLiteral("pending"));
  ASSERT_EQ(orderIn(held(till), sale).at("payment_status"), "paid");
  EXPECT_FALSE(till.order(sale).synced);

  link.editPushAnswer = [&](Json&) { now = now.addSecs(1); };
  now = now.addSecs(60);
  till.sync();
  EXPECT_EQ(till.event(QStringLiteral("order.paid"), sale).status, QStringLiteral("applied"));
  EXPECT_TRUE(till.order(sale).synced);
  EXPECT_EQ(till.order(sale).cashCents, 15000);
  EXPECT_FALSE(till.order(sale).serverConflict);
}

}  // namespace
}  // namespace corvanta::test
