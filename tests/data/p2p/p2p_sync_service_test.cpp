#include <gtest/gtest.h>

#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QSet>
#include <QTcpServer>
#include <QUdpSocket>
#include <QUuid>

#include <QElapsedTimer>
#include <QTimer>

#include "core/errors.h"
#include "data/local/orders_repository.h"
#include "data/p2p/p2p_sync_service.h"
#include "endless_head_host.h"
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

using namespace std::chrono_literals;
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

QList<QString>* g_messages = nullptr;
void captureMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
  if (g_messages) g_messages->push_back(text);
}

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
    o.peerWriteInterval = std::chrono::milliseconds(20);
    o.discoverySeed = 62;
    o.steadyClock = time.steady();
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
      uuids.push_back(runTask(outbox.enqueue(QStringLiteral("order.created"),
                                             Json{{"client_uuid", "c-" + std::to_string(i)}})));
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

// A real hub on loopback over a database of its own, sharing the salon's secret. Its steady
// clock stands still unless the test gives one: its clock is then the wall clock given, held
// where it was when that one is set back.
struct LoopbackHub {
  LoopbackHub(
      const QString& secret, Clock clock,
      SteadyClock steady = [] { return std::chrono::milliseconds(0); })
      : node(outbox, QStringLiteral("HUB"), QStringLiteral("Caisse"), QStringLiteral("hub"),
             test::loopbackHubOptions(std::move(clock), std::move(steady))) {
    port = runTask(node.start(secret));
  }
  std::vector<OutboxData> stored() {
    return runTask(db.get(select(db.outbox).orderBy({byRowid(db.outbox)})));
  }

  PosDatabase db{LazyConnection{[] { return test::testDataDir() + "/hub.sqlite"; }}};
  OutboxRepository outbox{db};
  P2PNode node;
  quint16 port = 0;
};

// A hub scripted by the test: with the salon's secret it proves itself and opens each push,
// then answers what `answer` gives for the push's operations, sealed unless told otherwise.
struct ScriptedHub {
  using Answer = std::function<std::pair<int, Json>(const Json& operations)>;
  enum class Sealing { forThePush, none, forAnotherPush };
  ScriptedHub(const QString& uuid, const QString& secret, Answer answerFor,
              Sealing sealing = Sealing::forThePush)
      : uuid(uuid), seal(secret) {
    server.on("GET", QStringLiteral("/p2p/ping"), [this](const test::RecordedRequest& r) {
      const auto challenge =
          P2PSeal::decode(r.header(P2PSeal::kChallengeHeader), P2PSeal::kChallengeBytes);
      Json ping{{"uuid", utf8(this->uuid)}, {"time", kHubTime}};
      const P2PSeal::Dialled here{QStringLiteral("127.0.0.1"), server.port()};
      if (challenge) {
        ping["proof"] =
            P2PSeal::encode(seal.proof(*challenge, this->uuid, here, kHubTime)).toStdString();
      }
      return FakeResponse::json(ping);
    });
    server.on(
        "POST", QStringLiteral("/p2p/push"),
        [this, answerFor, sealing](const test::RecordedRequest& r) {
          const qint64 time = *P2PSeal::readTime(r.header(P2PSeal::kTimeHeader));
          const QByteArray nonce =
              *P2PSeal::decode(r.header(P2PSeal::kNonceHeader), crypto::kNonceBytes);
          const auto mac = P2PSeal::decode(r.header(P2PSeal::kMacHeader), P2PSeal::kHeadMacBytes);
          const bool headHolds =
              mac && time == kHubTime && seal.isHeadMac(*mac, this->uuid, time, nonce);
          const auto body = headHolds ? seal.openPush(this->uuid, {time, nonce, r.body})
                                      : std::optional<QByteArray>();
          const Json operations = Json::parse(body.value_or("{}").toStdString())["operations"];
          pushes.push_back(operations);
          const auto [status, answer] = answerFor(operations);
          const QByteArray text = QByteArray::fromStdString(answer.dump());
          if (sealing == Sealing::none) return FakeResponse::json(answer, status);
          const QByteArray boundTo =
              sealing == Sealing::forThePush ? nonce : crypto::randomBytes(crypto::kNonceBytes);
          const P2PSeal::Sealed sealed = seal.sealAnswer(this->uuid, boundTo, status, text, time);
          FakeResponse response;
          response.status = status;
          response.headers = {{"X-P2P-Time", QByteArray::number(sealed.time)},
                              {"X-P2P-Nonce", P2PSeal::encode(sealed.nonce)}};
          response.body = sealed.bytes;
          return response;
        });
  }
  // Its clock, far from the till's: the till times its pushes by it.
  static constexpr qint64 kHubTime = 1900000000;
  QString uuid;
  P2PSeal seal;
  FakeServer server;
  std::vector<Json> pushes;  // the operations of each push, opened
};

// The longest the event loop went without turning while it runs: a timer that should fire every
// few milliseconds, and the widest gap between two of its ticks.
class StallMeter {
 public:
  StallMeter() {
    _timer.setInterval(5);
    QObject::connect(&_timer, &QTimer::timeout,
                     [this] { _worst = std::max(_worst, _sinceTick.restart()); });
    _sinceTick.start();
    _timer.start();
  }
  std::chrono::milliseconds worst() const { return std::chrono::milliseconds(_worst); }

 private:
  QTimer _timer;
  QElapsedTimer _sinceTick;
  qint64 _worst = 0;
};

// Each hub that proves itself takes every operation, and what the till sends shows neither the
// secret nor a payload.
TEST_F(ServiceTest, RelaySendsThePendingOperationsToEachFreshHub) {
  provisionSecret(QStringLiteral("salon-secret"));
  LoopbackHub hub(QStringLiteral("salon-secret"), time.clock());
  ScriptedHub other(QStringLiteral("H3"), QStringLiteral("salon-secret"), [](const Json& ops) {
    return std::pair{200, Json{{"accepted", ops.size()}}};
  });
  addPeer(db, QStringLiteral("HUB"), QStringLiteral("127.0.0.1"), hub.port, true, time.now);
  addPeer(db, QStringLiteral("H2"), QStringLiteral("127.0.0.1"), closedPort(), true, time.now);
  addPeer(db, QStringLiteral("H3"), QStringLiteral("127.0.0.1"), other.server.port(), true,
          time.now);
  const QStringList uuids = enqueue(7);
  const auto before = runTask(db.get(select(db.outbox)));

  EXPECT_EQ(runTask(service.relayToHub()), 14);

  const std::vector<OutboxData> stored = hub.stored();
  ASSERT_EQ(stored.size(), 7u);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(stored[i].operationUuid, uuids[i]);
    EXPECT_EQ(stored[i].type, QStringLiteral("order.created"));
    EXPECT_EQ(stored[i].payloadJson, QStringLiteral(R"({"client_uuid":"c-%1"})").arg(i));
  }
  ASSERT_EQ(other.pushes.size(), 1u);
  EXPECT_EQ(other.pushes.front().size(), 7u);
  ASSERT_EQ(other.server.requests().size(), 2);  // the challenge, then the push
  QByteArray sent;
  for (const test::RecordedRequest& r : other.server.requests()) {
    sent += r.target + r.body;
    for (const auto& [name, value] : r.headers) sent += name + ": " + value + "\n";
  }
  EXPECT_TRUE(sent.contains("X-P2P-Challenge: "));
  EXPECT_TRUE(sent.contains("application/octet-stream"));
  for (const QByteArray& secretOrPayload :
       {QByteArray("salon-secret"), QByteArray("X-P2P-Secret"), QByteArray("order.created"),
        QByteArray("client_uuid"), QByteArray("c-3"), uuids[3].toUtf8()}) {
    EXPECT_FALSE(sent.contains(secretOrPayload)) << secretOrPayload.toStdString();
  }
  // Nothing is marked: the terminal still sends them itself later.
  EXPECT_EQ(runTask(db.get(select(db.outbox))), before);
}

TEST_F(ServiceTest, OnlyFreshReachableHubsAreContacted) {
  provisionSecret(QStringLiteral("salon"));
  ScriptedHub hub(QStringLiteral("HUB"), QStringLiteral("salon"), [](const Json& ops) {
    return std::pair{200, Json{{"accepted", ops.size()}}};
  });
  const quint16 port = hub.server.port();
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
      {"fresh", local, port, true, 119, 1},
      {"last seen 121 s ago", local, port, true, 121, 0},
      {"exactly 120 s ago", local, port, true, 120, 0},
      {"not a hub", local, port, false, 0, 0},
      {"not an address", QStringLiteral("hub.example"), port, true, 0, 0},
      {"port 0", local, 0, true, 0, 0},
      {"port 70000", local, 70000, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    runTask(db.removeAll(db.peers));
    hub.server.clear();
    addPeer(db, QStringLiteral("HUB"), c.host, c.port, c.isHub, time.now.addSecs(-c.ageSeconds));
    EXPECT_EQ(runTask(service.relayToHub()), c.expected);
    EXPECT_EQ(hub.server.requests().size(), c.expected ? 2 : 0);
  }
}

// The hub listens on loopback, which the injected networks leave out: a request, were one made,
// would still stay on this machine and be seen.
TEST_F(ServiceTest, AHubOutsideEveryLocalSubnetIsNotContacted) {
  provisionSecret(QStringLiteral("salon"));
  ScriptedHub hub(QStringLiteral("HUB"), QStringLiteral("salon"), [](const Json& ops) {
    return std::pair{200, Json{{"accepted", ops.size()}}};
  });
  addPeer(db, QStringLiteral("HUB"), QStringLiteral("127.0.0.1"), hub.server.port(), true,
          time.now);
  enqueue(1);
  P2POptions o = options();
  QNetworkAddressEntry salon;
  salon.setIp(QHostAddress(QStringLiteral("10.20.30.40")));
  salon.setPrefixLength(24);
  o.localNetworks = [salon] { return QList<QNetworkAddressEntry>{salon}; };
  P2PSyncService elsewhere(db, outbox, store, QStringLiteral("TERM-1"), QStringLiteral("Caisse"),
                           QStringLiteral("client"), o);
  EXPECT_EQ(runTask(elsewhere.relayToHub()), 0);
  EXPECT_TRUE(hub.server.requests().isEmpty());

  // The same peer on the machine's own networks (loopback among them) is relayed to.
  EXPECT_EQ(runTask(service.relayToHub()), 1);
  EXPECT_EQ(hub.pushes.size(), 1u);

  // Each interface's subnet, by its prefix.
  const Peer inSalon{QStringLiteral("H"), {}, QStringLiteral("10.20.30.7"), 8765, true, {}};
  const Peer nextDoor{QStringLiteral("H"), {}, QStringLiteral("10.20.31.7"), 8765, true, {}};
  EXPECT_TRUE(P2PSyncService::isRelayable(inSalon, {salon}));
  EXPECT_FALSE(P2PSyncService::isRelayable(nextDoor, {salon}));
}

// Any host can beacon as a hub: one that does not answer a fresh challenge with the proof of
// the salon secret, for the uuid it beacons, is sent nothing but the challenge.
TEST_F(ServiceTest, AHubThatCannotProveItselfIsSentNothing) {
  provisionSecret(QStringLiteral("salon-secret"));
  const QStringList uuids = enqueue(3);
  const auto before = runTask(db.get(select(db.outbox)));
  const QByteArray someProof = P2PSeal::encode(crypto::randomBytes(32));
  struct Case {
    const char* what;
    FakeResponse ping;
  };
  const QList<Case> cases = {
      {"no proof", FakeResponse::json({{"uuid", "H1"}})},
      {"a made-up proof",
       FakeResponse::json(
           {{"uuid", "H1"}, {"proof", someProof.toStdString()}, {"time", 1717236000}})},
      {"a proof without the hub's time",
       FakeResponse::json({{"uuid", "H1"}, {"proof", someProof.toStdString()}})},
      {"a proof that is not text",
       FakeResponse::json({{"uuid", "H1"}, {"proof", 5}, {"time", 1717236000}})},
      {"another uuid",
       FakeResponse::json(
           {{"uuid", "H2"}, {"proof", someProof.toStdString()}, {"time", 1717236000}})},
      {"refused", FakeResponse::json({{"message", "Secret P2P invalide."}}, 401)},
      {"failing", FakeResponse::json({{"message", "x"}}, 500)},
      {"not JSON",
       [] {
         FakeResponse r;
         r.body = "proof";
         return r;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeServer forged;
    forged.on("GET", QStringLiteral("/p2p/ping"), c.ping);
    forged.setFallback(FakeResponse::json({{"accepted", 3}}));
    runTask(db.removeAll(db.peers));
    addPeer(db, QStringLiteral("H1"), QStringLiteral("127.0.0.1"), forged.port(), true, time.now);
    EXPECT_EQ(runTask(service.relayToHub()), 0);
    ASSERT_EQ(forged.requests().size(), 1);
    const test::RecordedRequest& r = forged.last();
    EXPECT_EQ(r.path, QStringLiteral("/p2p/ping"));
    EXPECT_TRUE(r.body.isEmpty());
    for (const auto& [name, value] : r.headers) EXPECT_FALSE(value.contains("salon-secret"));
  }
  EXPECT_EQ(runTask(db.get(select(db.outbox))), before);
}

// A stranger's beacon, heard for real, while the server is out of reach: the stranger gets a
// challenge and nothing more, no secret leaves, and the sale stays pending.
TEST_F(ServiceTest, AForgedBeaconGetsNeitherTheSecretNorASale) {
  provisionSecret(QStringLiteral("salon-secret"));
  OrdersRepository orders(db, outbox, QStringLiteral("TERM-1"));
  CartLine line;
  line.name = QStringLiteral("Brushing");
  line.unitPriceCents = 15000;
  runTask(orders.createOrder({.customerName = QStringLiteral("Salma"),
                              .customerPhone = QStringLiteral("0612345678"),
                              .lines = {line},
                              .paymentStatus = QStringLiteral("paid")}));
  const auto before = runTask(db.get(select(db.outbox)));
  ASSERT_FALSE(before.empty());
  FakeServer forged;
  forged.setFallback(FakeResponse::json(
      {{"uuid", "FORGED"}, {"proof", P2PSeal::encode(crypto::randomBytes(32)).toStdString()}}));

  runTask(service.start(false));
  QUdpSocket sender;
  ASSERT_TRUE(sender.bind(QHostAddress::LocalHost, 0));
  sender.writeDatagram(R"({"app":"lumivo","uuid":"FORGED","name":"Caisse","role":"hub","port":)" +
                           QByteArray::number(forged.port()) + "}",
                       QHostAddress::LocalHost, service.discovery()->boundPort());
  ASSERT_TRUE(test::waitUntil([&] { return runTask(db.count(db.peers)) == 1; }));

  EXPECT_EQ(runTask(service.relayToHub()), 0);
  ASSERT_EQ(forged.requests().size(), 1);
  const test::RecordedRequest& r = forged.last();
  EXPECT_EQ(r.path, QStringLiteral("/p2p/ping"));
  QByteArray sent = r.target + r.body;
  for (const auto& [name, value] : r.headers) sent += name + ": " + value + "\n";
  for (const QByteArray& secret : {QByteArray("salon-secret"), QByteArray("Salma"),
                                   QByteArray("0612345678"), QByteArray("X-P2P-Secret")}) {
    EXPECT_FALSE(sent.contains(secret)) << secret.toStdString();
  }
  EXPECT_EQ(runTask(db.get(select(db.outbox))), before);
  runTask(service.stop());
}

// A stranger beaconing the real hub's uuid from its own address does not take the hub's place:
// it is only challenged, and the relay goes on to the hub that proved itself.
TEST_F(ServiceTest, AProvenHubKeepsItsAddressAgainstABeaconOfItsUuid) {
  provisionSecret(QStringLiteral("salon"));
  LoopbackHub hub(QStringLiteral("salon"), time.clock());
  runTask(service.start(false));
  const auto beacon = [&](const QString& from, quint16 port) {
    QUdpSocket sender;
    ASSERT_TRUE(sender.bind(QHostAddress(from), 0));
    sender.writeDatagram(
        R"({"app":"lumivo","uuid":"HUB","role":"hub","port":)" + QByteArray::number(port) + "}",
        QHostAddress::LocalHost, service.discovery()->boundPort());
    test::processEventsFor(std::chrono::milliseconds(100));
  };
  const auto row = [&] { return runTask(db.getSingle(select(db.peers))); };
  beacon(QStringLiteral("127.0.0.1"), hub.port);
  ASSERT_TRUE(test::waitUntil([&] { return runTask(db.count(db.peers)) == 1; }));
  enqueue(1);
  EXPECT_EQ(runTask(service.relayToHub()), 1);  // proved at 127.0.0.1

  FakeServer forged;
  beacon(QStringLiteral("127.0.0.2"), forged.port());
  EXPECT_EQ(row().host, QStringLiteral("127.0.0.1"));
  EXPECT_EQ(row().port, hub.port);
  ASSERT_EQ(service.discovery()->candidates().size(), 2u);
  runTask(hub.db.removeAll(hub.db.outbox));
  EXPECT_EQ(runTask(service.relayToHub()), 1);
  EXPECT_EQ(hub.stored().size(), 1u);
  EXPECT_TRUE(forged.requests().isEmpty());
  EXPECT_EQ(row().host, QStringLiteral("127.0.0.1"));
  runTask(service.stop());
}

// A hub that proved itself still counts only through answers that open: a plain one, or one
// sealed for another push, neither counts nor marks a row.
TEST_F(ServiceTest, OnlyAnAnswerThatOpensCountsOrMarksARow) {
  provisionSecret(QStringLiteral("salon"));
  enqueue(3);
  const auto accept = [](const Json& ops) {
    return std::pair{200, Json{{"accepted", ops.size()}}};
  };
  const auto refuseFirst = [](const Json& ops) {
    return std::pair{400, Json{{"message", "no"}, {"uuid", ops[0]["uuid"]}}};
  };
  using Sealing = ScriptedHub::Sealing;
  struct Case {
    const char* what;
    ScriptedHub::Answer answer;
    Sealing sealing;
    int expected;
  };
  const QList<Case> cases = {
      {"a plain 200", accept, Sealing::none, 0},
      {"a plain 400 naming a row", refuseFirst, Sealing::none, 0},
      {"a 200 sealed for another push", accept, Sealing::forAnotherPush, 0},
      {"a 400 sealed for another push", refuseFirst, Sealing::forAnotherPush, 0},
      {"a sealed 200", accept, Sealing::forThePush, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedHub hub(QStringLiteral("H1"), QStringLiteral("salon"), c.answer, c.sealing);
    runTask(db.removeAll(db.peers));
    addPeer(db, QStringLiteral("H1"), QStringLiteral("127.0.0.1"), hub.server.port(), true,
            time.now);
    EXPECT_EQ(runTask(service.relayToHub()), c.expected);
    ASSERT_EQ(hub.pushes.size(), 1u);  // the first answer that does not open ends it
    EXPECT_EQ(hub.pushes.front().size(), 3u);
    for (const OutboxData& row : runTask(db.get(select(db.outbox)))) EXPECT_FALSE(row.lastError);
  }
}

// A hub of the salon refusing one row after another gets a few rounds of a page, not one per row.
TEST_F(ServiceTest, AHubRefusingRowAfterRowGetsAFewRounds) {
  provisionSecret(QStringLiteral("salon"));
  enqueue(10);
  ScriptedHub hub(QStringLiteral("H1"), QStringLiteral("salon"), [](const Json& ops) {
    return std::pair{400, Json{{"message", "no"}, {"uuid", ops[0]["uuid"]}}};
  });
  addPeer(db, QStringLiteral("H1"), QStringLiteral("127.0.0.1"), hub.server.port(), true, time.now);
  EXPECT_EQ(runTask(service.relayToHub()), 0);
  EXPECT_EQ(hub.pushes.size(), size_t(P2PSyncService::kMaxRoundsPerPage));
  int noted = 0;
  for (const OutboxData& row : runTask(db.get(select(db.outbox)))) {
    noted += row.lastError ? 1 : 0;
    EXPECT_EQ(row.status, QStringLiteral("pending"));
  }
  EXPECT_EQ(noted, P2PSyncService::kMaxRoundsPerPage);
}

// Of the hubs that prove themselves, three are relayed to, each as soon as it has proved itself.
TEST_F(ServiceTest, AtMostThreeProvenHubsAreRelayedTo) {
  provisionSecret(QStringLiteral("salon"));
  enqueue(2);
  std::vector<std::unique_ptr<ScriptedHub>> hubs;
  for (int i = 0; i < 4; ++i) {
    const QString uuid = QStringLiteral("H%1").arg(i);
    hubs.push_back(
        std::make_unique<ScriptedHub>(uuid, QStringLiteral("salon"), [](const Json& ops) {
          return std::pair{200, Json{{"accepted", ops.size()}}};
        }));
    addPeer(db, uuid, QStringLiteral("127.0.0.1"), hubs.back()->server.port(), true,
            time.now.addSecs(-10 * i));
  }
  EXPECT_EQ(runTask(service.relayToHub()), 6);
  size_t pushed = 0;
  for (const auto& hub : hubs) {
    EXPECT_EQ(hub->server.requests().front().path, QStringLiteral("/p2p/ping"));
    pushed += hub->pushes.size();
  }
  EXPECT_EQ(pushed, 3u);
}

// Strangers that take their time cannot hold the relay past its deadline, nor start a second
// one beside it.
TEST_F(ServiceTest, SlowForgedHubsEndTheRelayAtItsDeadline) {
  provisionSecret(QStringLiteral("salon"));
  enqueue(3);
  std::vector<std::unique_ptr<FakeServer>> forged;
  for (int i = 0; i < 4; ++i) {
    forged.push_back(std::make_unique<FakeServer>());
    forged.back()->setFallback(FakeResponse::json({{"message", "no"}}, 400).after(9s));
    addPeer(db, QStringLiteral("F%1").arg(i), QStringLiteral("127.0.0.1"), forged.back()->port(),
            true, time.now);
  }
  P2POptions o = options();
  o.requestTimeout = 30s;
  o.relayDeadline = 3s;  // room for a loaded machine to reach every stranger first
  P2PSyncService bounded(db, outbox, store, QStringLiteral("TERM-1"), QStringLiteral("Caisse"),
                         QStringLiteral("client"), o);
  auto running = bounded.relayToHub();
  ASSERT_TRUE(test::waitUntil([&] {
    return std::all_of(forged.begin(), forged.end(),
                       [](const auto& f) { return !f->requests().isEmpty(); });
  }));
  EXPECT_TRUE(bounded.isRelaying());
  EXPECT_EQ(runTask(bounded.relayToHub()), 0);  // skipped, nothing sent
  EXPECT_EQ(runTask(std::move(running), 5s), 0);
  EXPECT_FALSE(bounded.isRelaying());
  for (const auto& f : forged) {
    ASSERT_EQ(f->requests().size(), 1);
    EXPECT_EQ(f->last().path, QStringLiteral("/p2p/ping"));
  }
}

// Against a real hub of another secret: its proof does not hold, and it is sent nothing more.
TEST_F(ServiceTest, AHubOfAnotherSecretIsSentNothing) {
  provisionSecret(QStringLiteral("ours"));
  LoopbackHub hub(QStringLiteral("theirs"), time.clock());
  addPeer(db, QStringLiteral("HUB"), QStringLiteral("127.0.0.1"), hub.port, true, time.now);
  enqueue(4);
  EXPECT_EQ(runTask(service.relayToHub()), 0);
  EXPECT_TRUE(hub.stored().empty());
  EXPECT_TRUE(service.provenHubs().empty());
}

// Every kind of event the till queues, written by the till's own code and relayed: the hub
// takes each one and stores it as it was written.
TEST_F(ServiceTest, EveryEventTheTillQueuesIsTakenByAHub) {
  provisionSecret(QStringLiteral("salon"));
  LoopbackHub hub(QStringLiteral("salon"), time.clock());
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
  runTask(
      orders.payOrder({settled, {QStringLiteral("cash"), 400, 0}, QStringLiteral("none"), 400}));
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
  LoopbackHub hub(QStringLiteral("salon"), time.clock());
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
  provisionSecret(QStringLiteral("salon"));
  FakeServer silent;
  silent.setFallback(FakeResponse::hanging());
  LoopbackHub good(QStringLiteral("salon"), time.clock());
  addPeer(db, QStringLiteral("H1"), QStringLiteral("127.0.0.1"), silent.port(), true, time.now);
  addPeer(db, QStringLiteral("HUB"), QStringLiteral("127.0.0.1"), good.port, true, time.now);
  enqueue(2);
  P2POptions o = options();
  // Room enough for the good hub's answer on a loaded, sanitized run.
  o.requestTimeout = std::chrono::seconds(2);
  P2PSyncService shortLimit(db, outbox, store, QStringLiteral("TERM-1"), QStringLiteral("Caisse"),
                            QStringLiteral("client"), o);
  // Given up after its limit: the relay ends long before a silent hub would let it.
  EXPECT_EQ(runTask(shortLimit.relayToHub(), std::chrono::seconds(20)), 2);
  EXPECT_EQ(silent.requests().size(), 1);  // its challenge
  EXPECT_EQ(good.stored().size(), 2u);
}

TEST_F(ServiceTest, EveryPendingRowIsRelayedInPagesOfFifty) {
  provisionSecret(QStringLiteral("salon"));
  ScriptedHub hub(QStringLiteral("H1"), QStringLiteral("salon"), [](const Json& ops) {
    return std::pair{200, Json{{"accepted", ops.size()}}};
  });
  const QStringList uuids = enqueue(120);
  addPeer(db, QStringLiteral("H1"), QStringLiteral("127.0.0.1"), hub.server.port(), true, time.now);
  EXPECT_EQ(runTask(service.relayToHub()), 120);
  ASSERT_EQ(hub.pushes.size(), 3u);
  QStringList relayed;
  for (const Json& ops : hub.pushes) {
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

// Hosts that say they are hubs and answer with a head that never ends, six of them on three
// addresses: at the challenge (strangers), or at the push after proving themselves (hubs holding
// the secret). The till's loop never stops for long, each exchange and the relay end by their
// limits, and the salon's hub is still reached.
TEST_F(ServiceTest, EndlessHeadsNeitherFreezeTheTillNorKeepTheHubOut) {
  provisionSecret(QStringLiteral("salon"));
  LoopbackHub hub(QStringLiteral("salon"), time.clock());
  P2POptions o = options();
  o.requestTimeout = 1500ms;
  o.relayDeadline = 4s;
  P2PSyncService till(db, outbox, store, QStringLiteral("TERM-1"), QStringLiteral("Caisse"),
                      QStringLiteral("client"), o);
  addPeer(db, QStringLiteral("HUB"), QStringLiteral("127.0.0.1"), hub.port, true, time.now);
  enqueue(2);
  ASSERT_EQ(runTask(till.relayToHub()), 2);  // proven, so challenged at every relay
  struct Case {
    const char* what;
    int holdingTheSecret;  // of the six, the first ones
    std::chrono::milliseconds pace;
  };
  for (const Case& c : {Case{"six strangers flooding the challenge's answer", 0, 0ms},
                        Case{"two hubs flooding the push's answer, four strangers", 2, 0ms},
                        Case{"six strangers trickling a line at a time", 0, 50ms}}) {
    SCOPED_TRACE(c.what);
    runTask(hub.db.removeAll(hub.db.outbox));
    std::vector<std::unique_ptr<test::EndlessHeadHost>> hosts;
    for (int i = 0; i < 6; ++i) {
      const QString uuid =
          QStringLiteral("%1-%2-F%3").arg(c.holdingTheSecret).arg(c.pace.count()).arg(i);
      std::optional<P2PSeal> seal;
      if (i < c.holdingTheSecret) seal.emplace(QStringLiteral("salon"));
      hosts.push_back(std::make_unique<test::EndlessHeadHost>(
          QStringLiteral("127.0.0.%1").arg(2 + i / 2), seal, uuid, c.pace));
      addPeer(db, uuid, hosts.back()->address(), hosts.back()->port(), true, time.now);
    }
    StallMeter meter;
    QElapsedTimer relay;
    relay.start();
    EXPECT_EQ(runTask(till.relayToHub(), 60s), 2);
    const auto took = std::chrono::milliseconds(relay.elapsed());
    EXPECT_LT(meter.worst(), 100ms)
        << "the loop stood still for " << meter.worst().count() << " ms";
    EXPECT_LE(took, o.relayDeadline + 500ms) << "the relay took " << took.count() << " ms";
    EXPECT_EQ(hub.stored().size(), 2u);
    for (const auto& host : hosts) {
      // Its thread sees the cut a moment after the till made it.
      EXPECT_TRUE(test::waitUntil([&] { return host->floods() >= 1; }, 2s));
      EXPECT_LE(host->longestFlood(), o.requestTimeout + 500ms)
          << "an exchange took " << host->longestFlood().count() << " ms";
    }
    runTask(db.removeAll(db.peers));
    addPeer(db, QStringLiteral("HUB"), QStringLiteral("127.0.0.1"), hub.port, true, time.now);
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

// The hub is on this network: the relay goes to it direct, whatever proxy the process set up.
TEST_F(ServiceTest, TheRelayGoesDirectWhateverTheProxySetUp) {
  provisionSecret(QStringLiteral("salon"));
  LoopbackHub hub(QStringLiteral("salon"), time.clock());
  addPeer(db, QStringLiteral("HUB"), QStringLiteral("127.0.0.1"), hub.port, true, time.now);
  enqueue(1);
  test::FakeProxy proxy;
  installHttpOverrides(proxy.hostPort());
  QNetworkProxy::setApplicationProxy(
      QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port()));
  const int relayed = runTask(service.relayToHub());
  QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
  installHttpOverrides(std::nullopt);
  EXPECT_EQ(relayed, 1);
  EXPECT_EQ(hub.stored().size(), 1u);
  EXPECT_TRUE(proxy.requests().isEmpty());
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

// A beacon as the discovery hears it, from `from`.
void hear(P2PDiscovery& discovery, const QHostAddress& from, const QByteArray& uuid, quint16 port,
          const QByteArray& name = "Caisse") {
  QNetworkDatagram datagram(R"({"app":"lumivo","uuid":")" + uuid + R"(","name":")" + name +
                            R"(","role":"hub","port":)" + QByteArray::number(port) + "}");
  datagram.setSender(from, 40000);
  discovery._handleBeacon(datagram);
}
void hear(P2PDiscovery& discovery, const QString& from, const QByteArray& uuid, quint16 port,
          const QByteArray& name = "Caisse") {
  hear(discovery, QHostAddress(from), uuid, port, name);
}

// The shop's network with a neighbour on it: six made-up hubs beaconing from one address with a
// new name at each beacon, 60 a second, while the real hub beacons every 3 s. Time is the test's.
TEST_F(ServiceTest, ForgedHubsFromOneAddressDoNotKeepTheRealHubOut) {
  provisionSecret(QStringLiteral("salon"));
  LoopbackHub hub(QStringLiteral("salon"), time.clock());
  // The neighbour accepts the challenges and never answers them.
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress(QStringLiteral("127.0.0.2")), 0));
  P2POptions o = options();
  o.requestTimeout = 800ms;
  P2PSyncService till(db, outbox, store, QStringLiteral("TERM-1"), QStringLiteral("Caisse"),
                      QStringLiteral("client"), o);
  runTask(till.start(false));
  enqueue(2);
  std::vector<int> relayed;
  std::vector<size_t> reached;
  for (int tick = 0; tick < 5 * 10 * 60; ++tick) {  // 50 s, a sixtieth at a time
    time.now = time.now.addMSecs(1000 / 60);
    hear(*till.discovery(), QStringLiteral("127.0.0.2"), "FAKE-" + QByteArray::number(tick % 6),
         silent.serverPort(), "Caisse " + QByteArray::number(tick));
    if (tick % 180 == 0) hear(*till.discovery(), QStringLiteral("127.0.0.1"), "HUB", hub.port);
    if (tick % 600 == 599) {
      runTask(hub.db.removeAll(hub.db.outbox));
      relayed.push_back(runTask(till.relayToHub()));
      reached.push_back(hub.stored().size());
    }
  }
  EXPECT_EQ(relayed, std::vector<int>(5, 2));
  EXPECT_EQ(reached, std::vector<size_t>(5, 2));
  // One address holds at most its share of candidates.
  int fromNeighbour = 0;
  for (const Peer& p : till.discovery()->candidates()) fromNeighbour += p.host != "127.0.0.1";
  EXPECT_EQ(fromNeighbour, P2PDiscovery::kMaxUuidsPerAddress);
  runTask(till.stop());
}

// A hub not proven yet (a first install, a new address) beacons every 3 s while made-up uuids
// stream in, each heard once: from the hub's own address, or from 128 others, up to 60,000 a
// second (more than one laptop on a wired shop network sends). A relay runs every 5 s; the hub
// is reached by the third, and at every one after it.
TEST_F(ServiceTest, AStreamOfNewUuidsDoesNotKeepANewHubOut) {
  provisionSecret(QStringLiteral("salon"));
  LoopbackHub hub(QStringLiteral("salon"), time.clock());
  const quint16 nobody = closedPort();
  struct Case {
    const char* what;
    int perSecond;
    int addresses;  // 0: the hub's own
  };
  for (const Case& c : {Case{"20 a second from the hub's own address", 20, 0},
                        Case{"1,000 a second from 128 addresses", 1000, 128},
                        Case{"30,000 a second from the hub's own address", 30'000, 0},
                        Case{"30,000 a second from 128 addresses", 30'000, 128},
                        Case{"60,000 a second from the hub's own address", 60'000, 0},
                        Case{"60,000 a second from 128 addresses", 60'000, 128}}) {
    SCOPED_TRACE(c.what);
    runTask(db.removeAll(db.peers));
    runTask(db.removeAll(db.syncStateEntries));
    provisionSecret(QStringLiteral("salon"));
    P2PSyncService till(db, outbox, store, QStringLiteral("TERM-1"), QStringLiteral("Caisse"),
                        QStringLiteral("client"), options());
    runTask(till.start(false));
    if (runTask(db.count(db.outbox)) == 0) enqueue(1);
    std::vector<QHostAddress> senders;
    for (int i = 0; i < c.addresses; ++i) senders.emplace_back(QStringLiteral("127.0.1.%1").arg(i));
    if (senders.empty()) senders.emplace_back(QStringLiteral("127.0.0.1"));
    std::vector<size_t> reached;
    int64_t n = 0;
    // The stream has run for 2 s when the hub first beacons.
    for (int ms = 1; ms <= 3 * 5000; ++ms) {
      time.now = time.now.addMSecs(1);
      // This millisecond's share of the stream, spread evenly over the second.
      for (const int64_t due = int64_t(c.perSecond) * ms / 1000; n < due; ++n) {
        hear(*till.discovery(), senders[size_t(n) % senders.size()], "F-" + QByteArray::number(n),
             nobody);
      }
      if (ms % 3000 == 2000) hear(*till.discovery(), QStringLiteral("127.0.0.1"), "HUB", hub.port);
      if (ms % 5000 == 0) {
        runTask(hub.db.removeAll(hub.db.outbox));
        runTask(till.relayToHub());
        reached.push_back(hub.stored().size());
      }
    }
    const auto first = std::find(reached.begin(), reached.end(), 1u);
    EXPECT_LT(first - reached.begin(), 3) << "reached at relay " << (first - reached.begin() + 1);
    EXPECT_TRUE(std::all_of(first, reached.end(), [](size_t n) { return n == 1; }));
    runTask(till.stop());
  }
}

// The hub's wall clock is set back while it runs (60 s a quarter of a minute after its start,
// an hour ten minutes after it, as an NTP correction does): the tills time their pushes by the
// hub's clock, which does not go back, so their pushes are taken at once and 10 s later; the
// hub says in its log that its wall clock went back.
TEST_F(ServiceTest, AHubWhoseClockIsSetBackWhileItRunsTakesTheTillsPushes) {
  provisionSecret(QStringLiteral("salon"));
  struct Case {
    const char* what;
    std::chrono::seconds uptime;
    std::chrono::seconds back;
  };
  for (const Case& c : {Case{"60 s back, 15 s after its start", 15s, 60s},
                        Case{"an hour back, ten minutes after its start", 600s, 3600s}}) {
    SCOPED_TRACE(c.what);
    test::TestClock hubTime;
    hubTime.now = time.now;
    LoopbackHub hub(QStringLiteral("salon"), hubTime.clock(), hubTime.steady());
    if (runTask(db.count(db.outbox)) == 0) enqueue(1);
    const auto step = [&](std::chrono::seconds by) {
      time.advance(by);
      hubTime.advance(by);
    };
    // The hub beacons all along: its row is fresh at each relay.
    const auto relay = [&] {
      addPeer(db, QStringLiteral("HUB"), QStringLiteral("127.0.0.1"), hub.port, true, time.now);
      runTask(hub.db.removeAll(hub.db.outbox));
      runTask(service.relayToHub());
      return hub.stored().size();
    };
    step(c.uptime);
    ASSERT_EQ(relay(), 1u);

    QList<QString> log;
    g_messages = &log;
    qInstallMessageHandler(captureMessage);
    hubTime.now = hubTime.now.addSecs(-c.back.count());
    std::vector<size_t> reached;
    for (const std::chrono::seconds after : {0s, 10s}) {
      step(after);
      reached.push_back(relay());
    }
    qInstallMessageHandler(nullptr);
    g_messages = nullptr;
    EXPECT_EQ(reached, (std::vector<size_t>{1, 1}));
    EXPECT_TRUE(std::any_of(log.cbegin(), log.cend(), [](const QString& line) {
      return line.contains(QStringLiteral("wall clock went back"));
    })) << log.join(u'\n').toStdString();
    EXPECT_FALSE(std::any_of(log.cbegin(), log.cend(), [](const QString& line) {
      return line.contains(QStringLiteral("Hub refused"));
    })) << log.join(u'\n').toStdString();
  }
}

// More candidates than one relay challenges, all heard before the real hub: they are challenged
// in turn, first heard first, and the real hub is reached at the third relay, then at every one.
TEST_F(ServiceTest, CandidatesAreChallengedInTurnAcrossRelays) {
  provisionSecret(QStringLiteral("salon"));
  LoopbackHub hub(QStringLiteral("salon"), time.clock());
  runTask(service.start(false));
  // Six hosts, two made-up hubs each, that refuse every challenge they get.
  std::vector<std::unique_ptr<QTcpServer>> hosts;
  QList<QString> challenged;
  for (int i = 0; i < 6; ++i) {
    auto server = std::make_unique<QTcpServer>();
    const QString address = QStringLiteral("127.0.3.%1").arg(i + 1);
    ASSERT_TRUE(server->listen(QHostAddress(address), 0));
    QTcpServer* s = server.get();
    QObject::connect(s, &QTcpServer::newConnection, [s, address, &challenged] {
      while (QTcpSocket* socket = s->nextPendingConnection()) {
        challenged.push_back(address);
        socket->write("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n");
        socket->disconnectFromHost();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
    for (int j = 0; j < 2; ++j) {
      hear(*service.discovery(), address, "F" + QByteArray::number(2 * i + j), s->serverPort());
    }
    hosts.push_back(std::move(server));
  }
  hear(*service.discovery(), QStringLiteral("127.0.0.1"), "HUB", hub.port);
  enqueue(1);
  std::vector<int> relayed;
  std::vector<qsizetype> challenges;
  for (int relay = 0; relay < 4; ++relay) {
    challenged.clear();
    relayed.push_back(runTask(service.relayToHub()));
    ASSERT_TRUE(test::waitUntil([&] { return challenged.size() >= (relay < 2 ? 6 : 5); }));
    challenges.push_back(challenged.size());
  }
  EXPECT_EQ(relayed, (std::vector<int>{0, 0, 1, 1}));
  // Six a relay besides the proven hub: the twelve, then the hub and five of them again.
  EXPECT_EQ(challenges, (std::vector<qsizetype>{6, 6, 5, 6}));
  runTask(service.stop());
}

// A hub proved itself before the till restarted; then made-up uuids arrive at 1,000 a second for
// a minute, from one address and from addresses made up too. The hub is kept and relayed to at
// every relay.
TEST_F(ServiceTest, AProvenHubOutlastsAFloodOfForgedUuidsAcrossARestart) {
  provisionSecret(QStringLiteral("salon"));
  LoopbackHub hub(QStringLiteral("salon"), time.clock());
  enqueue(1);
  {
    P2PSyncService before(db, outbox, store, QStringLiteral("TERM-1"), QStringLiteral("Caisse"),
                          QStringLiteral("client"), options());
    runTask(before.start(false));
    hear(*before.discovery(), QStringLiteral("127.0.0.1"), "HUB", hub.port);
    ASSERT_EQ(runTask(before.relayToHub()), 1);
    runTask(before.stop());
  }
  EXPECT_EQ(test::storedSetting(db, QStringLiteral("p2p_proven_hubs")),
            QStringLiteral(R"([{"uuid":"HUB","host":"127.0.0.1"}])"));

  P2PSyncService till(db, outbox, store, QStringLiteral("TERM-1"), QStringLiteral("Caisse"),
                      QStringLiteral("client"), options());
  runTask(till.start(false));
  const quint16 nobody = closedPort();
  std::vector<int> relayed;
  for (int ms = 0; ms < 60'000; ++ms) {
    time.now = time.now.addMSecs(1);
    const QString from = ms % 2 ? QStringLiteral("127.0.0.2")
                                : QStringLiteral("127.1.%1.%2").arg(ms / 256 % 256).arg(ms % 256);
    hear(*till.discovery(), from, "F-" + QByteArray::number(ms), nobody);
    if (ms % 3000 == 0) hear(*till.discovery(), QStringLiteral("127.0.0.1"), "HUB", hub.port);
    if (ms % 10'000 == 9'999) {
      runTask(hub.db.removeAll(hub.db.outbox));
      relayed.push_back(runTask(till.relayToHub()));
      EXPECT_EQ(hub.stored().size(), 1u);
    }
  }
  EXPECT_EQ(relayed, std::vector<int>(6, 1));
  EXPECT_LE(till.discovery()->heardCount(), P2PDiscovery::kMaxPeers);
  bool kept = false;
  for (const Peer& p : till.discovery()->candidates()) kept |= p.uuid == "HUB";
  EXPECT_TRUE(kept);
  runTask(till.stop());
}

// A stored list of proven hubs that cannot be read costs nothing but the head start: the relay
// goes on, and the list is written anew from the hubs that prove themselves.
TEST_F(ServiceTest, AnUnreadableListOfProvenHubsIsWrittenAnew) {
  provisionSecret(QStringLiteral("salon"));
  LoopbackHub hub(QStringLiteral("salon"), time.clock());
  addPeer(db, QStringLiteral("HUB"), QStringLiteral("127.0.0.1"), hub.port, true, time.now);
  enqueue(1);
  for (const QString& stored :
       {QStringLiteral("not json"), QStringLiteral(R"({"uuid":"HUB"})"),
        QStringLiteral(R"([7,{"uuid":"HUB"},{"host":"127.0.0.1"},{"uuid":1,"host":"x"}])")}) {
    SCOPED_TRACE(stored.toStdString());
    test::storeSetting(db, QStringLiteral("p2p_proven_hubs"), stored);
    P2PSyncService till(db, outbox, store, QStringLiteral("TERM-1"), QStringLiteral("Caisse"),
                        QStringLiteral("client"), options());
    EXPECT_EQ(runTask(till.relayToHub()), 1);
    EXPECT_EQ(test::storedSetting(db, QStringLiteral("p2p_proven_hubs")),
              QStringLiteral(R"([{"uuid":"HUB","host":"127.0.0.1"}])"));
  }
}

// A neighbour beacons the hub's uuid and passes every challenge on to the real hub: the proof it
// brings back names the hub's address, not its own, so it is refused; the real hub is reached at
// every relay, whichever of the two beaconed first or last.
TEST_F(ServiceTest, ANeighbourPassingChallengesOnCannotTakeTheHubsPlace) {
  provisionSecret(QStringLiteral("salon-secret"));
  LoopbackHub hub(QStringLiteral("salon-secret"), time.clock());
  test::Tap neighbour(hub.port, QHostAddress(QStringLiteral("127.0.0.2")));
  runTask(service.start(false));
  P2PDiscovery& discovery = *service.discovery();
  hear(discovery, QStringLiteral("127.0.0.2"), "HUB", neighbour.port());
  hear(discovery, QStringLiteral("127.0.0.1"), "HUB", hub.port);
  enqueue(1);
  for (int relay = 0; relay < 5; ++relay) {
    SCOPED_TRACE(relay);
    time.now = time.now.addSecs(3);
    if (relay % 2) {
      hear(discovery, QStringLiteral("127.0.0.1"), "HUB", hub.port);
      hear(discovery, QStringLiteral("127.0.0.2"), "HUB", neighbour.port());
    } else {
      hear(discovery, QStringLiteral("127.0.0.2"), "HUB", neighbour.port());
      hear(discovery, QStringLiteral("127.0.0.1"), "HUB", hub.port);
    }
    runTask(hub.db.removeAll(hub.db.outbox));
    EXPECT_EQ(runTask(service.relayToHub()), 1);
    EXPECT_EQ(hub.stored().size(), 1u);
  }
  EXPECT_EQ(neighbour.connections, 5);  // one challenge a relay, and nothing more
  EXPECT_TRUE(neighbour.seen.contains("X-P2P-Challenge: "));
  EXPECT_FALSE(neighbour.seen.contains("/p2p/push"));
  EXPECT_FALSE(neighbour.seen.contains("salon-secret"));
  using Proven = std::vector<std::pair<QString, QString>>;
  EXPECT_EQ(service.provenHubs(), (Proven{{QStringLiteral("HUB"), QStringLiteral("127.0.0.1")}}));
  ASSERT_TRUE(test::waitUntil([&] {
    const auto rows = runTask(db.get(select(db.peers)));
    return rows.size() == 1 && rows.front().host == QStringLiteral("127.0.0.1");
  }));
  runTask(service.stop());
}

}  // namespace
}  // namespace corvanta
