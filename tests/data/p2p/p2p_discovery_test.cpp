#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QNetworkAddressEntry>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <optional>

#include "data/p2p/p2p_discovery.h"
#include "p2p_test_support.h"

namespace corvanta {
namespace {

using test::runTask;
using test::waitUntil;

class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A listener sharing the port, as another program of the machine would.
    ASSERT_TRUE(listener.bind(QHostAddress::AnyIPv4, 0,
                              QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint));
    port = listener.localPort();
    QObject::connect(&listener, &QUdpSocket::readyRead, [this] {
      while (listener.hasPendingDatagrams()) heard.push_back(listener.receiveDatagram().data());
    });
  }

  P2POptions options(std::chrono::milliseconds interval = std::chrono::seconds(3)) {
    P2POptions o;
    o.beaconPort = port;
    o.beaconTarget = QHostAddress(QStringLiteral("127.255.255.255"));
    o.beaconTargetPort = port;
    o.beaconInterval = interval;
    o.clock = time.clock();
    o.peerWriteInterval = std::chrono::milliseconds(20);
    return o;
  }

  std::vector<Peer> peers() {
    return runTask(db.get(select(db.peers).orderBy({db.peers.uuid.asc()})));
  }

  // Sends each datagram to the discovery from the given address, then a marker beacon; once the
  // marker's row is there, everything before it was handled.
  void inject(const QList<QByteArray>& datagrams,
              const QString& from = QStringLiteral("127.0.0.1")) {
    QUdpSocket sender;
    ASSERT_TRUE(sender.bind(QHostAddress(from), 0));
    for (const QByteArray& d : datagrams) sender.writeDatagram(d, QHostAddress::LocalHost, port);
    // A new marker each time: a peer already heard is written again only once it changes.
    const QString markerUuid = QStringLiteral("~marker%1~").arg(++markers);
    const QByteArray marker =
        R"({"app":"lumivo","uuid":")" + markerUuid.toUtf8() + R"(","port":1})";
    sender.writeDatagram(marker, QHostAddress::LocalHost, port);
    ASSERT_TRUE(waitUntil([&] {
      for (const Peer& p : peers()) {
        if (p.uuid == markerUuid && p.lastSeenAt == time.now) return true;
      }
      return false;
    }));
    runTask(db.remove(db.peers, db.peers.uuid == markerUuid));
  }

  PosDatabase db;
  test::TestClock time;
  QUdpSocket listener;
  quint16 port = 0;
  QList<QByteArray> heard;
  int markers = 0;
};

TEST_F(DiscoveryTest, FirstBeaconLeavesAtOnceThenOneEachIntervalAndNoneAfterStop) {
  P2PDiscovery discovery(db, QStringLiteral("U"), QStringLiteral("Caisse"),
                         QStringLiteral("client"), 8765, options(std::chrono::milliseconds(150)));
  runTask(discovery.start());
  ASSERT_TRUE(waitUntil([&] { return !heard.isEmpty(); }, std::chrono::milliseconds(200)));
  EXPECT_EQ(
      heard.front(),
      QByteArray(R"({"app":"lumivo","uuid":"U","name":"Caisse","role":"client","port":8765})"));
  ASSERT_TRUE(waitUntil([&] { return heard.size() >= 3; }));
  for (const QByteArray& b : heard) EXPECT_EQ(b, heard.front());

  runTask(discovery.stop());
  EXPECT_FALSE(discovery.isRunning());
  test::processEventsFor(std::chrono::milliseconds(50));
  const qsizetype after = heard.size();
  test::processEventsFor(std::chrono::milliseconds(450));
  EXPECT_EQ(heard.size(), after);
  runTask(discovery.stop());  // again: nothing more
  // A terminal hears its own broadcasts and keeps no row for itself.
  EXPECT_TRUE(peers().empty());
}

TEST_F(DiscoveryTest, TheSalonsProtocolDefaults) {
  const P2POptions defaults;
  EXPECT_EQ(defaults.beaconPort, 8766);
  EXPECT_EQ(defaults.beaconTargetPort, 8766);
  EXPECT_EQ(defaults.beaconTarget, QHostAddress(QHostAddress::Broadcast));
  EXPECT_EQ(defaults.bindAddress, QHostAddress(QHostAddress::AnyIPv4));
  EXPECT_EQ(defaults.beaconInterval, std::chrono::seconds(3));
  EXPECT_EQ(defaults.hubPort, 8765);
}

TEST_F(DiscoveryTest, AcceptedBeaconsWriteTheWholeRow) {
  P2PDiscovery discovery(db, QStringLiteral("U"), QStringLiteral("Caisse"),
                         QStringLiteral("client"), 8765, options());
  runTask(discovery.start());
  inject({R"({"app":"lumivo","uuid":"X","role":"hub"})",
          R"({"app":"lumivo","uuid":"Y","name":"Bac 2","role":"HUB","port":9100})",
          R"({"app":"lumivo","uuid":"Z","name":null,"role":"client","port":null,"extra":[1]})"});
  const std::vector<Peer> rows = peers();
  ASSERT_EQ(rows.size(), 3u);
  const Peer x{QStringLiteral("X"),
               QStringLiteral("Terminal"),
               QStringLiteral("127.0.0.1"),
               8765,
               true,
               time.now};
  EXPECT_EQ(rows[0], x);
  EXPECT_EQ(rows[1].name, QStringLiteral("Bac 2"));
  EXPECT_EQ(rows[1].port, 9100);
  EXPECT_FALSE(rows[1].isHub);  // the role is compared exactly
  EXPECT_EQ(rows[2].name, QStringLiteral("Terminal"));
  EXPECT_EQ(rows[2].port, 8765);
  EXPECT_FALSE(rows[2].isHub);

  // The same terminal from another address: the row follows the last one, and its time.
  time.now = time.now.addSecs(30);
  inject({R"({"app":"lumivo","uuid":"X","role":"hub"})"}, QStringLiteral("127.0.0.2"));
  const std::vector<Peer> again = peers();
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again[0].host, QStringLiteral("127.0.0.2"));
  EXPECT_EQ(again[0].lastSeenAt, time.now);
}

TEST_F(DiscoveryTest, BadDatagramsAreDroppedAndTheSocketKeepsListening) {
  P2PDiscovery discovery(db, QStringLiteral("U"), QStringLiteral("Caisse"),
                         QStringLiteral("client"), 8765, options());
  runTask(discovery.start());
  QByteArray random(512, '\0');
  for (int i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 131 + 7) % 256);
  QByteArray huge(65507, 'x');
  huge[0] = '{';
  inject({
      R"({"app":"lumivo","uuid":"A","port":"8765"})",  // digits as text
      R"({"app":"lumivo","uuid":"A","port":70000})",
      R"({"app":"lumivo","uuid":"A","port":0})",
      R"({"app":"lumivo","uuid":"A","port":-1})",
      R"({"app":"lumivo","uuid":"A","port":8765.5})",
      R"({"app":"lumivo","uuid":"U","role":"hub"})",  // our own uuid
      R"({"app":"other","uuid":"A"})",
      R"({"uuid":"A"})",
      R"({"app":"lumivo","uuid":7})",
      R"({"app":"lumivo"})",
      R"({"app":"lumivo","uuid":"A","name":12})",
      R"(["lumivo","A"])",
      R"("lumivo")",
      "{\"app\":\"lumivo\",\"uuid\":\"\xff\xfe\"}",  // invalid UTF-8
      "{\"app\":\"lumivo\",\"uuid\":\"\xc0\xaf\"}",  // overlong form
      R"({"app":"lumivo","uuid":"A")",
      random,
      huge,
      QByteArray(),
  });
  EXPECT_TRUE(peers().empty());
  EXPECT_TRUE(discovery.isRunning());
}

TEST_F(DiscoveryTest, ABeaconPastTheSizeOfARealOneIsDroppedAndABurstIsReadInShares) {
  P2PDiscovery discovery(db, QStringLiteral("U"), QStringLiteral("Caisse"),
                         QStringLiteral("client"), 8765, options());
  runTask(discovery.start());
  const auto padded = [](const QByteArray& uuid, qsizetype size) {
    QByteArray beacon = R"({"app":"lumivo","uuid":")" + uuid + R"(","pad":")";
    return beacon + QByteArray(size - beacon.size() - 2, 'x') + "\"}";
  };
  inject({padded("FITS", P2PDiscovery::kMaxBeaconBytes),
          padded("TOO-BIG", P2PDiscovery::kMaxBeaconBytes + 1)});
  ASSERT_EQ(peers().size(), 1u);
  EXPECT_EQ(peers()[0].uuid, QStringLiteral("FITS"));

  // More than one turn reads, sent at once: every one is read, in the turns that follow.
  QList<QByteArray> burst;
  for (int i = 0; i < 3 * P2PDiscovery::kBeaconsPerTurn; ++i) {
    burst.append(R"({"app":"lumivo","uuid":"B)" + QByteArray::number(i) + R"("})");
  }
  inject(burst);
  EXPECT_EQ(peers().size(), 1u + burst.size());
}

TEST_F(DiscoveryTest, StartFailsWhenThePortCannotBeShared) {
  // A socket holding the port without address reuse keeps others out.
  QUdpSocket exclusive;
  ASSERT_TRUE(exclusive.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::DontShareAddress));
  P2POptions o = options();
  o.beaconPort = exclusive.localPort();
  P2PDiscovery discovery(db, QStringLiteral("U"), QStringLiteral("Caisse"),
                         QStringLiteral("client"), 8765, o);
  EXPECT_THROW(runTask(discovery.start()), Error);
  EXPECT_FALSE(discovery.isRunning());
}

// A flood of beacons from any number of terminals: a bounded number of rows, few writes.
TEST_F(DiscoveryTest, AFloodOfBeaconsKeepsAtMostTheCapOfPeers) {
  P2PDiscovery discovery(db, QStringLiteral("U"), QStringLiteral("Caisse"),
                         QStringLiteral("client"), 8765, options());
  runTask(discovery.start());
  QUdpSocket sender;
  ASSERT_TRUE(sender.bind(QHostAddress::LocalHost, 0));
  sender.setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 4 * 1024 * 1024);
  for (int i = 0; i < 3000; ++i) {
    const QByteArray beacon =
        R"({"app":"lumivo","uuid":"F)" + QByteArray::number(i) + R"(","role":"hub"})";
    sender.writeDatagram(beacon, QHostAddress::LocalHost, port);
    if (i % 200 == 0) QCoreApplication::processEvents();
  }
  test::waitUntil([] { return false; }, std::chrono::milliseconds(300));
  const int64_t stored = runTask(db.count(db.peers));
  EXPECT_GT(stored, 0);
  EXPECT_LE(stored, P2PDiscovery::kMaxPeers);

  // Outside this machine's networks nothing is read at all.
  P2POptions o = options();
  QNetworkAddressEntry salon;
  salon.setIp(QHostAddress(QStringLiteral("10.20.30.40")));
  salon.setPrefixLength(24);
  o.localNetworks = [salon] { return QList<QNetworkAddressEntry>{salon}; };
  runTask(discovery.stop());
  runTask(db.removeAll(db.peers));
  P2PDiscovery elsewhere(db, QStringLiteral("U"), QStringLiteral("Caisse"),
                         QStringLiteral("client"), 8765, o);
  runTask(elsewhere.start());
  sender.writeDatagram(R"({"app":"lumivo","uuid":"L","role":"hub"})", QHostAddress::LocalHost,
                       port);
  test::waitUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(runTask(db.count(db.peers)), 0);
}

// Rows of peers unheard for a day go at the next write.
TEST_F(DiscoveryTest, PeersUnheardForADayAreForgotten) {
  test::addPeer(db, QStringLiteral("OLD"), QStringLiteral("127.0.0.1"), 8765, true,
                time.now.addSecs(-P2PDiscovery::kForgetSeconds - 1));
  test::addPeer(db, QStringLiteral("RECENT"), QStringLiteral("127.0.0.1"), 8765, true,
                time.now.addSecs(-3600));
  P2PDiscovery discovery(db, QStringLiteral("U"), QStringLiteral("Caisse"),
                         QStringLiteral("client"), 8765, options());
  runTask(discovery.start());
  inject({});
  std::vector<QString> left;
  for (const Peer& p : peers()) left.push_back(p.uuid);
  EXPECT_EQ(left, std::vector<QString>{QStringLiteral("RECENT")});
}

QByteArray hubBeacon(const QByteArray& uuid, int port) {
  return R"({"app":"lumivo","uuid":")" + uuid + R"(","name":"Caisse","role":"hub","port":)" +
         QByteArray::number(port) + "}";
}

// A crowd of made-up terminals cannot keep a real one out: the one heard least recently makes
// room, and its row goes with it.
TEST_F(DiscoveryTest, ARealHubIsHeardAfterThousandsOfForgedOnes) {
  P2PDiscovery discovery(db, QStringLiteral("U"), QStringLiteral("Caisse"),
                         QStringLiteral("client"), 8765, options());
  runTask(discovery.start());
  for (int batch = 0; batch < 3000; batch += 100) {
    QList<QByteArray> forged;
    for (int i = batch; i < batch + 100; ++i) forged << hubBeacon("F" + QByteArray::number(i), 9);
    inject(forged);
    time.now = time.now.addSecs(1);
  }
  EXPECT_EQ(discovery.heardCount(), P2PDiscovery::kMaxPeers);
  time.now = time.now.addSecs(3);
  const auto heardReal = [&] {
    for (const Peer& p : peers()) {
      if (p.uuid == QStringLiteral("REAL")) return p.isHub && p.port == 8765;
    }
    return false;
  };
  int beacons = 0;
  for (; beacons < 3 && !heardReal(); ++beacons) inject({hubBeacon("REAL", 8765)});
  EXPECT_EQ(beacons, 1);
  EXPECT_TRUE(heardReal());
  EXPECT_LE(discovery.heardCount(), P2PDiscovery::kMaxPeers);
  EXPECT_LE(runTask(db.count(db.peers)), P2PDiscovery::kMaxPeers);
}

// Once a hub has proved itself at its address, a beacon with its uuid from another address
// changes nothing until that address proves itself too.
TEST_F(DiscoveryTest, AProvenHubsUuidFromAnotherAddressIsSetAside) {
  P2PDiscovery discovery(db, QStringLiteral("U"), QStringLiteral("Caisse"),
                         QStringLiteral("client"), 8765, options());
  runTask(discovery.start());
  const auto row = [&] {
    for (const Peer& p : peers()) {
      if (p.uuid == QStringLiteral("HUB")) return std::pair{p.host, p.port};
    }
    return std::pair{QString(), int64_t(0)};
  };
  const QString real = QStringLiteral("127.0.0.1");
  const QString other = QStringLiteral("127.0.0.2");
  inject({hubBeacon("HUB", 7000)}, real);
  // Not proven yet: the last beacon's address holds, as before.
  inject({hubBeacon("HUB", 7001)}, other);
  EXPECT_EQ(row(), std::pair(other, int64_t(7001)));
  inject({hubBeacon("HUB", 7000)}, real);

  discovery.markProven(QStringLiteral("HUB"), real);
  inject({hubBeacon("HUB", 7001)}, other);
  EXPECT_EQ(row(), std::pair(real, int64_t(7000)));
  const std::vector<Peer> contenders = discovery.contenders();
  ASSERT_EQ(contenders.size(), 1u);
  EXPECT_EQ(contenders.front().host, other);
  EXPECT_EQ(contenders.front().port, 7001);

  // The other address proves itself: it becomes the hub's, and the first is set aside.
  discovery.markProven(QStringLiteral("HUB"), other);
  inject({});
  EXPECT_EQ(row(), std::pair(other, int64_t(7001)));
  EXPECT_TRUE(discovery.contenders().empty());
  inject({hubBeacon("HUB", 7000)}, real);
  EXPECT_EQ(row(), std::pair(other, int64_t(7001)));
}

}  // namespace
}  // namespace corvanta
