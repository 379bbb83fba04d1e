// Tills against the demo salon behind the loopback server: real repositories, sync worker and
// pull. The queue goes out in the order it was made, a sale is filed in the day it was made in
// whatever the till's clock said, and a weighed line split off keeps its price.
#include <QUrlQuery>

#include "data/sync/catalog_sync.h"
#include "data/sync/pull_sync.h"
#include "demo_requests.h"
#include "demo_salon.h"
#include "sync_fixture.h"

namespace corvanta::test {
namespace {

constexpr int64_t kStylist = 2;

// The demo salon on the true clock, answering every request the loopback server takes.
struct DemoLink {
  explicit DemoLink(Clock clock) : salon(std::move(clock)) {
    server.setFallback([this](const RecordedRequest& r) {
      return fakeResponseOf(salon.handle(salonRequestOf(r)));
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
};

// One till on a clock of its own: its database, outbox, repositories, sync worker and pull.
struct Till {
  Till(DemoLink& link, const QString& name, Clock clock)
      : token(link.pair()),
        db(LazyConnection{[name] { return testDataDir() + "/" + name + ".sqlite"; }}),
        store(testDataDir() + "/" + name),
        outbox(db, clock),
        orders(db, outbox, name + QStringLiteral("-0000-4000-8000-000000000001")),
        api(
            AppConfig(link.server.url()),
            [t = token]() -> QCoro::Task<std::optional<QString>> { co_return t; },
            loopbackApiOptions(std::chrono::milliseconds(1500))),
        pulls(api, db, PullSyncOptions{clock, 250}),
        worker(api, db, outbox, settings, orders, clock) {
    worker.setPullStep([this] { return pulls.pull(); });
  }

  void sync() {
    const SyncOutcome outcome = runTask(worker.syncOnce());
    ASSERT_TRUE(outcome.ok) << outcome.message.value_or(QString()).toStdString();
  }
  // A sale as the till screen records one: the shift opened first, then paid in cash.
  QString sell(int64_t cents) {
    CartLine line;
    line.itemId = 102;
    line.name = QStringLiteral("Coupe femme");
    line.unitPriceCents = cents;
    return record({line}, cents);
  }
  // Held when `cashCents` is none.
  QString record(std::vector<CartLine> lines, std::optional<int64_t> cashCents) {
    runTask(orders.ensureShiftOpen(kStylist));
    NewOrder sale;
    sale.lines = std::move(lines);
    sale.waiterId = kStylist;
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
  EXPECT_EQ(orderIn(pulled, late).at("business_day_id"), day.at("id"));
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
  EXPECT_EQ(orderIn(held(other), sale).at("business_day_id"), firstDay.at("id"));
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
  CartLine cut;
  cut.itemId = 102;
  cut.name = QStringLiteral("Coupe femme");
  cut.unitPriceCents = 15000;
  const QString source = till.record({soap, cut}, std::nullopt);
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
  CartLine cut;
  cut.itemId = 102;
  cut.name = QStringLiteral("Coupe femme");
  cut.unitPriceCents = 15000;
  CartLine care = cut;
  care.itemId = 103;
  care.name = QStringLiteral("Soin");
  care.unitPriceCents = 8000;
  const QString sale = a.record({cut, care}, std::nullopt);
  a.sync();
  b.sync();
  const QString part = runTask(b.orders.splitOrder({care}, sale, std::nullopt));
  OrderPayment partPaid{part, {}, QStringLiteral("none"), 8000};
  partPaid.payment.paymentMethod = QStringLiteral("cash");
  partPaid.payment.cashCents = 8000;
  runTask(b.orders.payOrder(partPaid));
  b.sync();
  OrderPayment whole{sale, {}, QStringLiteral("none"), 23000};
  whole.payment.paymentMethod = QStringLiteral("card");
  whole.payment.cardCents = 23000;
  runTask(a.orders.payOrder(whole));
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

}  // namespace
}  // namespace corvanta::test
