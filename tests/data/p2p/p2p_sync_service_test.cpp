#include <gtest/gtest.h>

#include <QNetworkProxy>
#include <QSet>
#include <QTcpServer>
#include <QUuid>

#include "core/errors.h"
#include "data/local/orders_repository.h"
#include "data/p2p/p2p_sync_service.h"
#include "fake_proxy.h"
#include "fake_server.h"
#include "net/http_client_factory.h"
#include "p2p_test_support.h"
#include "platform/secure_store_file.h"
#include "settings_rows.h"
#include "temp_data_dir.h"
#include "test_fixtures.h"

namespace corvanta {
namespace {

using test::addPeer;
using test::FakeResponse;
using test::FakeServer;
using test::runTask;

// A store that cannot be reached (no keyring, locked file).
class BrokenStore : public SecureStore {
 public:
  QCoro::Task<std::optional<QString>> read(QString) override {
    throw SecureStoreException(QStringLiteral("store unavailable"));
    co_return std::nullopt;
  }
  QCoro::Task<> write(QString, QString) override {
    ++writes;
    throw SecureStoreException(QStringLiteral("store unavailable"));
    co_return;
  }
  QCoro::Task<> remove(QString) override { co_return; }
  int writes = 0;
};

// A port nobody listens on.
quint16 closedPort() {
  QTcpServer s;
  s.listen(QHostAddress::LocalHost, 0);
  return s.serverPort();
}

class ServiceTest : public ::testing::Test {
 protected:
  P2POptions options() {
    P2POptions o;
    o.beaconPort = 0;
    o.beaconTarget = QHostAddress(QStringLiteral("127.255.255.255"));
    o.beaconTargetPort = closedPort();
    o.hubPort = 0;
    o.connectTimeout = std::chrono::milliseconds(1000);
    // Room for a loaded machine; the test of a silent hub sets its own short limit.
    o.requestTimeout = std::chrono::milliseconds(5000);
    o.clock = time.clock();
    return o;
  }
  void provisionSecret(const QString& secret) {
    runTask(store.write(QStringLiteral("p2p_secret"), secret));
  }
  // n operations a second apart, oldest first.
  QStringList enqueue(int n) {
    QStringList uuids;
    for (int i = 0; i < n; ++i) {
      time.now = time.now.addSecs(1);
      uuids.push_back(runTask(outbox.enqueue(QStringLiteral("order.created"), Json{{"n", i}})));
    }
    return uuids;
  }

  PosDatabase db;
  test::TestClock time;
  OutboxRepository outbox{db, time.clock()};
  FileSecureStore store{test::testDataDir() + QStringLiteral("/secure")};
  P2PSyncService service{db,
                         outbox,
                         store,
                         QStringLiteral("TERM-1"),
                         QStringLiteral("Caisse"),
                         QStringLiteral("client"),
                         options()};
};

TEST_F(ServiceTest, RelaySendsThePendingOperationsToEachFreshHub) {
  provisionSecret(QStringLiteral("salon-secret"));
  FakeServer hub;
  hub.on("POST", QStringLiteral("/p2p/push"), FakeResponse::json(Json{{"accepted", 7}}));
  addPeer(db, QStringLiteral("H1"), QStringLiteral("127.0.0.1"), hub.port(), true, time.now);
  addPeer(db, QStringLiteral("H2"), QStringLiteral("127.0.0.1"), closedPort(), true, time.now);
  const QStringList uuids = enqueue(7);
  const auto before = runTask(db.get(select(db.outbox)));

  EXPECT_EQ(runTask(service.relayToHub()), 7);

  ASSERT_EQ(hub.requests().size(), 1);
  const test::RecordedRequest& r = hub.last();
  EXPECT_EQ(r.method, QByteArray("POST"));
  EXPECT_EQ(r.header("X-P2P-Secret"), QByteArray("salon-secret"));
  EXPECT_EQ(r.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
  const Json body = r.json();
  ASSERT_EQ(body["operations"].size(), 7u);
  for (int i = 0; i < 7; ++i) {
    const Json& op = body["operations"][i];
    EXPECT_EQ(op.dump(),
              Json({{"uuid", utf8(uuids[i])}, {"type", "order.created"}, {"payload", {{"n", i}}}})
                  .dump());
    EXPECT_FALSE(op.contains("occurred_at"));
  }
  // Nothing is marked: the terminal still sends them itself later.
  EXPECT_EQ(runTask(db.get(select(db.outbox))), before);
}

TEST_F(ServiceTest, OnlyFreshReachableHubsAreContacted) {
  FakeServer hub;
  hub.on("POST", QStringLiteral("/p2p/push"), FakeResponse::json(Json{{"accepted", 1}}));
  enqueue(1);
  struct Case {
    const char* what;
    QString host;
    int64_t port;
    bool isHub;
    int ageSeconds;
    int expected;
  };
  const QString local = QStringLiteral("127.0.0.1");
  const QList<Case> cases = {
      {"fresh", local, hub.port(), true, 119, 1},
      {"last seen 121 s ago", local, hub.port(), true, 121, 0},
      {"exactly 120 s ago", local, hub.port(), true, 120, 0},
      {"not a hub", local, hub.port(), false, 0, 0},
      {"not an address", QStringLiteral("hub.example"), hub.port(), true, 0, 0},
      {"port 0", local, 0, true, 0, 0},
      {"port 70000", local, 70000, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    runTask(db.removeAll(db.peers));
    hub.clear();
    addPeer(db, QStringLiteral("H"), c.host, c.port, c.isHub, time.now.addSecs(-c.ageSeconds));
    EXPECT_EQ(runTask(service.relayToHub()), c.expected);
    EXPECT_EQ(hub.requests().size(), c.expected ? 1 : 0);
  }
}

// The hub listens on loopback, which the injected networks leave out: a request, were one made,
// would still stay on this machine and be seen.
TEST_F(ServiceTest, AHubOutsideEveryLocalSubnetIsNotContacted) {
  FakeServer hub;
  hub.on("POST", QStringLiteral("/p2p/push"), FakeResponse::json(Json{{"accepted", 1}}));
  addPeer(db, QStringLiteral("H"), QStringLiteral("127.0.0.1"), hub.port(), true, time.now);
  enqueue(1);
  P2POptions o = options();
  QNetworkAddressEntry salon;
  salon.setIp(QHostAddress(QStringLiteral("10.20.30.40")));
  salon.setPrefixLength(24);
  o.localNetworks = [salon] { return QList<QNetworkAddressEntry>{salon}; };
  P2PSyncService elsewhere(db, outbox, store, QStringLiteral("TERM-1"), QStringLiteral("Caisse"),
                           QStringLiteral("client"), o);
  EXPECT_EQ(runTask(elsewhere.relayToHub()), 0);
  EXPECT_TRUE(hub.requests().isEmpty());

  // The same peer on the machine's own networks (loopback among them) is relayed to.
  EXPECT_EQ(runTask(service.relayToHub()), 1);
  EXPECT_EQ(hub.requests().size(), 1);

  // Each interface's subnet, by its prefix.
  const Peer inSalon{QStringLiteral("H"), {}, QStringLiteral("10.20.30.7"), 8765, true, {}};
  const Peer nextDoor{QStringLiteral("H"), {}, QStringLiteral("10.20.31.7"), 8765, true, {}};
  EXPECT_TRUE(P2PSyncService::isRelayable(inSalon, {salon}));
  EXPECT_FALSE(P2PSyncService::isRelayable(nextDoor, {salon}));
}

TEST_F(ServiceTest, ExchangesThatCompleteCountWhateverTheirStatus) {
  FakeServer refusing;
  refusing.on("POST", QStringLiteral("/p2p/push"),
              FakeResponse::json(Json{{"message", "Secret P2P invalide."}}, 401));
  FakeServer failing;
  failing.on("POST", QStringLiteral("/p2p/push"), FakeResponse::json(Json{{"message", "x"}}, 500));
  addPeer(db, QStringLiteral("H1"), QStringLiteral("127.0.0.1"), refusing.port(), true, time.now);
  addPeer(db, QStringLiteral("H2"), QStringLiteral("127.0.0.1"), failing.port(), true, time.now);
  enqueue(3);
  EXPECT_EQ(runTask(service.relayToHub()), 6);
}

// A real hub on loopback over a database of its own, sharing the salon's secret.
struct LoopbackHub {
  explicit LoopbackHub(const QString& secret) { port = runTask(node.start(secret)); }
  std::vector<OutboxData> stored() {
    return runTask(db.get(select(db.outbox).orderBy({byRowid(db.outbox)})));
  }

  PosDatabase db{LazyConnection{[] { return test::testDataDir() + "/hub.sqlite"; }}};
  OutboxRepository outbox{db};
  P2PNode node{outbox, QStringLiteral("HUB"), QStringLiteral("Caisse"), QStringLiteral("hub"),
               test::loopbackHubOptions()};
  quint16 port = 0;
};

// Against a real hub: another secret is refused, counted as reached, and nothing is stored.
TEST_F(ServiceTest, AHubOfAnotherSecretIsReachedButStoresNothing) {
  provisionSecret(QStringLiteral("ours"));
  LoopbackHub hub(QStringLiteral("theirs"));
  addPeer(db, QStringLiteral("HUB"), QStringLiteral("127.0.0.1"), hub.port, true, time.now);
  enqueue(4);
  EXPECT_EQ(runTask(service.relayToHub()), 4);
  EXPECT_TRUE(hub.stored().empty());
}

// Every kind of event the till queues, written by the till's own code and relayed: the hub
// takes each one and stores it as it was written.
TEST_F(ServiceTest, EveryEventTheTillQueuesIsTakenByAHub) {
  provisionSecret(QStringLiteral("salon"));
  LoopbackHub hub(QStringLiteral("salon"));
  addPeer(db, QStringLiteral("HUB"), QStringLiteral("127.0.0.1"), hub.port, true, time.now);

  OrdersRepository orders(db, outbox, QStringLiteral("TERM-1"));
  AppointmentsCompanion appointment;
  appointment.id = int64_t{88};
  appointment.reservedAt = time.now;
  runTask(db.insert(db.appointments, appointment));
  SessionsCompanion session;
  session.id = int64_t{4};
  session.waiterId = std::optional<int64_t>(2);
  session.status = QStringLiteral("open");
  session.clientUuid = std::optional<QString>(QStringLiteral("s-4"));
  runTask(db.insert(db.sessions, session));
  const auto line = [](int64_t item, int64_t quantity, int64_t price) {
    CartLine l;
    l.itemId = item;
    l.name = QStringLiteral("Soin %1").arg(item);
    l.quantity = quantity;
    l.unitPriceCents = price;
    return l;
  };
  CartLine weighed = line(12, 1, 1250);
  weighed.weight = 0.25;
  weighed.unit = QStringLiteral("kg");
  weighed.practitionerId = 3;
  weighed.optionIds = {7, 9};

  runTask(orders.ensureShiftOpen(3));  // the day and the member's session
  runTask(orders.checkInAppointment(88));
  runTask(orders.createOrder(
      {.customerName = QStringLiteral("Salma"),
       .customerPhone = QStringLiteral("0612345678"),
       .lines = {weighed, line(5, 2, 300)},
       .marketingConsent = true,
       .paymentStatus = QStringLiteral("paid"),
       .reservationId = 88,
       .waiterId = 3,
       .payment = {QStringLiteral("mixed"), 500, 612, QStringLiteral("EUR"), 10.5, 10.8},
       .receiptPrintMode = QStringLiteral("print")},
      88));
  const QString held = runTask(orders.createOrder(
      {.lines = {line(5, 3, 300)}, .paymentStatus = QStringLiteral("unpaid"), .waiterId = 3}));
  const QString settled = runTask(
      orders.createOrder({.lines = {line(6, 1, 400)}, .paymentStatus = QStringLiteral("unpaid")}));
  runTask(orders.payOrder({settled, {QStringLiteral("cash"), 400, 0}, QStringLiteral("none"), 400}));
  const QString part = runTask(orders.splitOrder({line(5, 1, 300)}, held, std::nullopt));
  runTask(orders.mergeOrders({part}, std::nullopt, held));
  runTask(orders.closeShift(true, 2));
  runTask(orders.closeSessionById(3, 99));
  runTask(orders.closeDay(false));

  const std::vector<OutboxData> queued =
      runTask(db.get(select(db.outbox).orderBy({byRowid(db.outbox)})));
  QSet<QString> kinds;
  for (const OutboxData& row : queued) kinds.insert(row.type);
  EXPECT_EQ(kinds, (QSet<QString>{events::kOrderCreated, events::kOrderPaid, events::kOrderSplit,
                                  events::kOrderMerged, events::kDayOpened, events::kSessionOpened,
                                  events::kSessionClosed, events::kDayClosed,
                                  events::kAppointmentCheckedIn, events::kAppointmentCompleted}));

  EXPECT_EQ(runTask(service.relayToHub()), int(queued.size()));
  const std::vector<OutboxData> stored = hub.stored();
  ASSERT_EQ(stored.size(), queued.size());
  for (size_t i = 0; i < queued.size(); ++i) {
    SCOPED_TRACE(queued[i].type.toStdString());
    EXPECT_EQ(stored[i].operationUuid, queued[i].operationUuid);
    EXPECT_EQ(stored[i].type, queued[i].type);
    EXPECT_EQ(stored[i].payloadJson, queued[i].payloadJson);
    EXPECT_EQ(stored[i].status, QStringLiteral("pending"));
  }
}

// One row a hub refuses does not hold back the rest of its page; it keeps the hub's reason and
// stays pending and due for the server, whose word alone counts.
TEST_F(ServiceTest, ARowAHubRefusesKeepsItsReasonAndTheOthersGoThrough) {
  provisionSecret(QStringLiteral("salon"));
  LoopbackHub hub(QStringLiteral("salon"));
  addPeer(db, QStringLiteral("HUB"), QStringLiteral("127.0.0.1"), hub.port, true, time.now);
  QStringList good;
  QStringList bad;
  for (int i = 0; i < 6; ++i) {
    time.now = time.now.addSecs(1);
    if (i == 1 || i == 4) {
      const Json payload = i == 1 ? Json{{"total", 5.0}} : Json{{"client_uuid", "c"}};
      const QString type = i == 1 ? events::kOrderPaid : QStringLiteral("staff.deleted");
      bad.push_back(runTask(outbox.enqueue(type, payload)));
    } else {
      const Json payload{{"client_uuid", "c-" + std::to_string(i)}};
      good.push_back(runTask(outbox.enqueue(events::kOrderPaid, payload)));
    }
  }
  EXPECT_EQ(runTask(service.relayToHub()), 4);
  QStringList stored;
  for (const OutboxData& row : hub.stored()) stored.push_back(row.operationUuid);
  EXPECT_EQ(stored, good);

  std::map<QString, OutboxData> rows;
  for (const OutboxData& row : runTask(db.get(select(db.outbox)))) rows[row.operationUuid] = row;
  EXPECT_EQ(*rows[bad[0]].lastError,
            "Refusé par le hub : An operation's payload lacks the fields of its type");
  EXPECT_EQ(*rows[bad[1]].lastError,
            "Refusé par le hub : An operation's type is not one the till sends");
  for (const QString& uuid : bad) {
    EXPECT_EQ(rows[uuid].status, QStringLiteral("pending"));
    EXPECT_EQ(rows[uuid].attempts, 0);
    EXPECT_FALSE(rows[uuid].nextAttemptAt);
  }
  for (const QString& uuid : good) EXPECT_FALSE(rows[uuid].lastError);
  EXPECT_EQ(runTask(outbox.pending()).size(), 6u);
}

TEST_F(ServiceTest, AHubThatNeverAnswersIsGivenUpAfterTheLimit) {
  FakeServer silent;
  silent.on("POST", QStringLiteral("/p2p/push"), FakeResponse::hanging());
  FakeServer good;
  good.on("POST", QStringLiteral("/p2p/push"), FakeResponse::json(Json{{"accepted", 2}}));
  addPeer(db, QStringLiteral("H1"), QStringLiteral("127.0.0.1"), silent.port(), true, time.now);
  addPeer(db, QStringLiteral("H2"), QStringLiteral("127.0.0.1"), good.port(), true, time.now);
  enqueue(2);
  P2POptions o = options();
  o.requestTimeout = std::chrono::milliseconds(400);
  P2PSyncService shortLimit(db, outbox, store, QStringLiteral("TERM-1"), QStringLiteral("Caisse"),
                            QStringLiteral("client"), o);
  // Given up after its limit: the relay ends long before a silent hub would let it.
  EXPECT_EQ(runTask(shortLimit.relayToHub(), std::chrono::seconds(20)), 2);
  EXPECT_EQ(silent.requests().size(), 1);
  EXPECT_EQ(good.requests().size(), 1);
}

TEST_F(ServiceTest, EveryPendingRowIsRelayedInPagesOfFifty) {
  FakeServer hub;
  hub.on("POST", QStringLiteral("/p2p/push"), FakeResponse::json(Json{{"accepted", 50}}));
  const QStringList uuids = enqueue(120);
  addPeer(db, QStringLiteral("H1"), QStringLiteral("127.0.0.1"), hub.port(), true, time.now);
  EXPECT_EQ(runTask(service.relayToHub()), 120);
  ASSERT_EQ(hub.requests().size(), 3);
  QStringList relayed;
  for (const test::RecordedRequest& r : hub.requests()) {
    const Json ops = r.json()["operations"];
    EXPECT_LE(ops.size(), 50u);
    for (const Json& op : ops) relayed.push_back(fromUtf8(op["uuid"].get<std::string>()));
  }
  EXPECT_EQ(relayed, uuids);
}

// Any host on the network can say it is a hub: an answer without end is cut as it arrives.
TEST_F(ServiceTest, AnEndlessHubAnswerIsCutEarly) {
  for (const QByteArray& head :
       {QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\n"),
        QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")}) {
    SCOPED_TRACE(head.toStdString());
    test::EndlessAnswer flood(head);
    runTask(db.removeAll(db.peers));
    addPeer(db, QStringLiteral("H1"), QStringLiteral("127.0.0.1"), flood.port(), true, time.now);
    if (runTask(db.count(db.outbox)) == 0) enqueue(1);
    const qint64 before = test::residentBytes();
    EXPECT_EQ(runTask(service.relayToHub(), std::chrono::seconds(5)), 0);
#ifndef __SANITIZE_ADDRESS__
    // AddressSanitizer keeps freed memory in quarantine, so the bound holds only without it.
    EXPECT_LT(test::residentBytes() - before, 64LL * 1024 * 1024);
#else
    (void)before;
#endif
  }
}

TEST_F(ServiceTest, NothingToRelayOrAHubItself) {
  FakeServer hub;
  addPeer(db, QStringLiteral("H1"), QStringLiteral("127.0.0.1"), hub.port(), true, time.now);
  EXPECT_EQ(runTask(service.relayToHub()), 0);  // no pending operation
  enqueue(2);
  runTask(service.start(true));
  EXPECT_EQ(service.role(), QStringLiteral("hub"));
  EXPECT_EQ(runTask(service.relayToHub()), 0);
  runTask(service.stop());
  EXPECT_TRUE(hub.requests().isEmpty());
}

TEST_F(ServiceTest, AnUnreadablePayloadFailsTheRelay) {
  FakeServer hub;
  addPeer(db, QStringLiteral("H1"), QStringLiteral("127.0.0.1"), hub.port(), true, time.now);
  OutboxCompanion bad;
  bad.operationUuid = QStringLiteral("bad");
  bad.type = QStringLiteral("order.created");
  bad.payloadJson = QStringLiteral("{not json");
  bad.createdAt = time.now;
  runTask(db.insert(db.outbox, bad));
  // The outbox fails such a row as it reads the queue: it is neither relayed nor sent as {}.
  EXPECT_EQ(runTask(service.relayToHub()), 0);
  EXPECT_TRUE(hub.requests().isEmpty());
  EXPECT_EQ(runTask(db.getSingle(select(db.outbox))).status, QStringLiteral("failed"));
}

TEST_F(ServiceTest, RelayClientsGoDirectWhateverTheProxySetUp) {
  test::FakeProxy proxy;
  installHttpOverrides(proxy.hostPort());
  const auto client = P2PSyncService::makeRelayClient();
  installHttpOverrides(std::nullopt);
  EXPECT_EQ(client->proxyFactory(), nullptr);
  EXPECT_EQ(client->proxy().type(), QNetworkProxy::NoProxy);
  // And the factory's own clients would have used the proxy for a salon address.
  const auto ordinary = HttpClientFactory(proxy.hostPort()).createClient();
  ASSERT_NE(ordinary->proxyFactory(), nullptr);
  const QNetworkProxyQuery query(QUrl(QStringLiteral("http://salon-hub.invalid:8765/p2p/push")));
  EXPECT_EQ(ordinary->proxyFactory()->queryProxy(query).front().type(), QNetworkProxy::HttpProxy);
}

TEST_F(ServiceTest, TheSecretComesFromTheStoreThenTheSettingElseANewOne) {
  // None anywhere: one is made, kept in the secure store, and used from then on.
  const QString made = runTask(service._secret());
  EXPECT_FALSE(QUuid::fromString(made).isNull());
  EXPECT_EQ(QUuid::fromString(made).version(), QUuid::Random);
  EXPECT_EQ(runTask(store.read(QStringLiteral("p2p_secret"))), made);
  EXPECT_EQ(runTask(service._secret()), made);
  EXPECT_FALSE(test::storedSetting(db, QStringLiteral("p2p_secret")));  // only ever read

  // The store wins over the setting; an empty stored value does not count.
  test::storeSetting(db, QStringLiteral("p2p_secret"), QStringLiteral("from-setting"));
  EXPECT_EQ(runTask(service._secret()), made);
  provisionSecret(QString());
  EXPECT_EQ(runTask(service._secret()), QStringLiteral("from-setting"));
}

TEST_F(ServiceTest, AnUnreachableStoreFallsBackToTheSetting) {
  BrokenStore broken;
  P2PSyncService other(db, outbox, broken, QStringLiteral("TERM-1"));
  test::storeSetting(db, QStringLiteral("p2p_secret"), QStringLiteral("from-setting"));
  EXPECT_EQ(runTask(other._secret()), QStringLiteral("from-setting"));
  test::storeSetting(db, QStringLiteral("p2p_secret"), QString());
  const QString made = runTask(other._secret());  // the failed write is ignored
  EXPECT_FALSE(made.isEmpty());
  EXPECT_EQ(broken.writes, 1);
}

TEST_F(ServiceTest, StartsAndStopsPairUp) {
  runTask(service.stop());  // a stop without a start does nothing
  EXPECT_EQ(service.runs(), 0);

  runTask(service.start(true));
  P2PNode* node = service.node();
  P2PDiscovery* discovery = service.discovery();
  ASSERT_TRUE(node && discovery);
  EXPECT_TRUE(node->isRunning());
  EXPECT_TRUE(discovery->isRunning());

  runTask(service.start(true));     // the till screen over the orders screen
  EXPECT_EQ(service.node(), node);  // no second node
  EXPECT_EQ(service.discovery(), discovery);

  runTask(service.stop());
  EXPECT_TRUE(node->isRunning());
  EXPECT_TRUE(discovery->isRunning());
  runTask(service.stop());
  EXPECT_FALSE(node->isRunning());
  EXPECT_FALSE(discovery->isRunning());
  runTask(service.stop());
  EXPECT_EQ(service.runs(), 0);

  // A new run makes its peers again, and announces the hub's bound port.
  runTask(service.start(false));
  ASSERT_TRUE(service.discovery());
  EXPECT_TRUE(service.discovery()->isRunning());
  EXPECT_TRUE(service.discovery()->beacon().endsWith(R"("role":"client","port":8765})"));
  runTask(service.stop());
}

TEST_F(ServiceTest, AHubWhosePortIsTakenSendsNoBeacons) {
  QTcpServer holder;
  ASSERT_TRUE(holder.listen(QHostAddress::AnyIPv4, 0));
  P2POptions o = options();
  o.hubPort = holder.serverPort();
  P2PSyncService hub(db, outbox, store, QStringLiteral("TERM-1"), QStringLiteral("Caisse"),
                     QStringLiteral("client"), o);
  EXPECT_THROW(runTask(hub.start(true)), Error);
  EXPECT_FALSE(hub.discovery());
  // The failed start still pairs with its screen's stop.
  EXPECT_EQ(hub.runs(), 1);
  runTask(hub.stop());
  EXPECT_EQ(hub.runs(), 0);
}

TEST_F(ServiceTest, AStopDuringAStartLeavesNothingRunning) {
  auto starting = service.start(false);  // waits for the secret
  runTask(service.stop());
  runTask(std::move(starting));
  EXPECT_TRUE(!service.discovery() || !service.discovery()->isRunning());
}

}  // namespace
}  // namespace corvanta
