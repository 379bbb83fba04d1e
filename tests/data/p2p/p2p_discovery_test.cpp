#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QNetworkAddressEntry>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <algorithm>
#include <memory>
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
    o.discoverySeed = 62;
    return o;
  }

  std::vector<Peer> peers() {
    return runTask(db.get(select(db.peers).orderBy({db.peers.uuid.asc()})));
  }

  // Sends each datagram to the discovery from the given address, then a marker beacon from an
  // address of its own; once the marker's row is there, everything before it was handled.
  void inject(const QList<QByteArray>& datagrams,
              const QString& from = QStringLiteral("127.0.0.1")) {
    QUdpSocket sender;
    ASSERT_TRUE(sender.bind(QHostAddress(from), 0));
    for (const QByteArray& d : datagrams) sender.writeDatagram(d, QHostAddress::LocalHost, port);
    QUdpSocket markerSender;
    ASSERT_TRUE(markerSender.bind(QHostAddress(QStringLiteral("127.0.0.254")), 0));
    // A new marker each time: a peer already heard is written again only once it changes.
    const QString markerUuid = QStringLiteral("~marker%1~").arg(++markers);
    const QByteArray marker =
        R"({"app":"lumivo","uuid":")" + markerUuid.toUtf8() + R"(","port":1})";
    markerSender.writeDatagram(marker, QHostAddress::LocalHost, port);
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
  inject({R"({"app":"lumivo","uuid":"X","role":"hub"})"});
  inject({R"({"app":"lumivo","uuid":"Y","name":"Bac 2","role":"HUB","port":9100})"},
         QStringLiteral("127.0.0.3"));
  inject({R"({"app":"lumivo","uuid":"Z","name":null,"role":"client","port":null,"extra":[1]})"},
         QStringLiteral("127.0.0.4"));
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

  // The same uuid from another address is a candidate of its own: the row keeps the first
  // address while that one is heard, and goes to the other once it has been silent too long.
  time.now = time.now.addSecs(30);
  inject({R"({"app":"lumivo","uuid":"X","role":"hub"})"}, QStringLiteral("127.0.0.2"));
  EXPECT_EQ(peers()[0], x);
  EXPECT_EQ(discovery.candidates().size(), 2u);
  time.now = time.now.addSecs(P2PDiscovery::kStaleSeconds);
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

  // More than one turn reads, sent at once from terminals of their own: every one is read, in
  // the turns that follow.
  std::vector<std::unique_ptr<QUdpSocket>> senders;
  const int burst = 3 * P2PDiscovery::kBeaconsPerTurn;
  for (int i = 0; i < burst; ++i) {
    senders.push_back(std::make_unique<QUdpSocket>());
    ASSERT_TRUE(senders.back()->bind(QHostAddress(QStringLiteral("127.0.2.%1").arg(i)), 0));
  }
  for (int i = 0; i < burst; ++i) {
    senders[i]->writeDatagram(R"({"app":"lumivo","uuid":"B)" + QByteArray::number(i) + R"("})",
                              QHostAddress::LocalHost, port);
  }
  inject({});
  EXPECT_EQ(peers().size(), 1u + burst);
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

// The first sightings are exactly those of the last new keys the ring holds, however fast
// they come up to what it holds across its horizon; past that, a share of each second's new keys
// is kept, so a key heard every 3 s is still remembered within a few of its beacons.
TEST(FirstSightings, TheLastNewKeysAndAShareOfAFloodPastThem) {
  FirstSightings sightings(62);
  const auto atRate = [](int64_t n, int64_t perSecond) { return n * 1000 / perSecond; };
  EXPECT_FALSE(sightings.sight(QStringLiteral("HUB"), 0));
  int64_t n = 0;
  for (; n + 1 < int64_t(FirstSightings::kCapacity); ++n) {
    sightings.sight(QString::number(n), atRate(n, 60'000));
  }
  EXPECT_EQ(sightings.sight(QStringLiteral("HUB"), atRate(n, 60'000)), 0);
  sightings.sight(QString::number(n), atRate(n, 60'000));
  EXPECT_FALSE(sightings.sight(QStringLiteral("HUB"), atRate(++n, 60'000)));  // the oldest went
  EXPECT_EQ(sightings.size(), FirstSightings::kCapacity);

  // 100,000 new keys a second, half again what the ring holds across its horizon.
  FirstSightings flooded(62);
  const int64_t start = 10'000'000;
  int beacons = 0;
  bool settled = false;
  for (int64_t i = 0; i < 100'000 * 30 && !settled; ++i) {
    const int64_t at = start + atRate(i, 100'000);
    flooded.sight(QStringLiteral("F%1").arg(i), at);
    if (i % 300'000 == 0) {
      ++beacons;
      const std::optional<qint64> first = flooded.sight(QStringLiteral("HUB"), at);
      settled = first && at - *first >= P2PDiscovery::kSettleMs;
    }
  }
  EXPECT_TRUE(settled);
  EXPECT_LE(beacons, 6);
  EXPECT_LE(flooded.size(), FirstSightings::kCapacity);
}

QByteArray hubBeacon(const QByteArray& uuid, int port) {
  return R"({"app":"lumivo","uuid":")" + uuid + R"(","name":"Caisse","role":"hub","port":)" +
         QByteArray::number(port) + "}";
}

// A beacon as the discovery hears it, from any address a host may write in its datagram.
void hear(P2PDiscovery& discovery, const QString& from, const QByteArray& beacon) {
  QNetworkDatagram datagram(beacon);
  datagram.setSender(QHostAddress(from), 40000);
  discovery._handleBeacon(datagram);
}

// A crowd of made-up terminals cannot keep a real one out: the one heard least recently makes
// room, and its row goes with it.
TEST_F(DiscoveryTest, ARealHubIsHeardAfterThousandsOfForgedOnes) {
  P2PDiscovery discovery(db, QStringLiteral("U"), QStringLiteral("Caisse"),
                         QStringLiteral("client"), 8765, options());
  runTask(discovery.start());
  for (int i = 0; i < 3000; ++i) {
    if (i % 100 == 0) time.now = time.now.addSecs(1);
    hear(discovery, QStringLiteral("127.1.%1.%2").arg(i / 200).arg(i % 200),
         hubBeacon("F" + QByteArray::number(i), 9));
  }
  inject({});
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

// One address gets two uuids, whatever it beacons; a hub proven at its address is never pushed
// out, by its neighbours at that address nor by a crowd from everywhere else.
TEST_F(DiscoveryTest, OneAddressHoldsTwoUuidsAndAProvenHubStays) {
  P2PDiscovery discovery(db, QStringLiteral("U"), QStringLiteral("Caisse"),
                         QStringLiteral("client"), 8765, options());
  runTask(discovery.start());
  const QString shared = QStringLiteral("127.0.0.9");
  hear(discovery, shared, hubBeacon("HUB", 7000));
  discovery.markProven(QStringLiteral("HUB"), shared);
  for (int i = 0; i < 300; ++i) {
    time.now = time.now.addMSecs(10);
    hear(discovery, shared, hubBeacon("N" + QByteArray::number(i), 9));
  }
  std::vector<QString> atShared;
  for (const Peer& p : discovery.candidates()) {
    if (p.host == shared) atShared.push_back(p.uuid);
  }
  // The proven hub, then the two heard last.
  EXPECT_EQ(atShared, (std::vector<QString>{QStringLiteral("HUB"), QStringLiteral("N298"),
                                            QStringLiteral("N299")}));
  for (int i = 0; i < 3000; ++i) {
    time.now = time.now.addMSecs(1);
    hear(discovery, QStringLiteral("127.1.%1.%2").arg(i / 200).arg(i % 200),
         hubBeacon("F" + QByteArray::number(i), 9));
  }
  inject({});
  EXPECT_EQ(discovery.heardCount(), P2PDiscovery::kMaxPeers);
  const std::vector<Peer> rows = peers();
  const auto hub = std::find_if(rows.begin(), rows.end(),
                                [](const Peer& p) { return p.uuid == QStringLiteral("HUB"); });
  ASSERT_NE(hub, rows.end());
  EXPECT_EQ(hub->host, shared);
  EXPECT_EQ(hub->port, 7000);
}

// At one address's share: a uuid heard again a while after its first beacon is settled and keeps
// its place against new uuids, which take each other's; a newcomer heard once finds no place
// among settled ones, and a settled one takes the place of the settled one first heard last,
// or of one that has gone silent.
TEST_F(DiscoveryTest, ASettledCandidateKeepsItsPlaceAgainstNewUuids) {
  P2PDiscovery discovery(db, QStringLiteral("U"), QStringLiteral("Caisse"),
                         QStringLiteral("client"), 8765, options());
  runTask(discovery.start());
  const QString shared = QStringLiteral("127.0.0.9");
  const auto at = [&] {
    std::vector<QString> uuids;
    for (const Peer& p : discovery.candidates()) {
      if (p.host == shared) uuids.push_back(p.uuid);
    }
    return uuids;
  };
  const auto beacon = [&](const char* uuid, int afterMs = 50) {
    time.now = time.now.addMSecs(afterMs);
    hear(discovery, shared, hubBeacon(uuid, 9));
  };
  beacon("HUB");
  for (int i = 0; i < 30; ++i) beacon(qPrintable(QStringLiteral("N%1").arg(i)));
  EXPECT_EQ(at(), (std::vector<QString>{"N28", "N29"}));  // heard once: pushed out
  beacon("HUB", 1500);                                    // remembered though it had no place
  EXPECT_TRUE(discovery.isSettled(QStringLiteral("HUB"), shared));
  for (int i = 30; i < 90; ++i) beacon(qPrintable(QStringLiteral("N%1").arg(i)));
  EXPECT_EQ(at(), (std::vector<QString>{"HUB", "N89"}));

  beacon("N89", 1500);  // settled too: the share is full of settled ones
  beacon("NEW");
  EXPECT_EQ(at(), (std::vector<QString>{"HUB", "N89"}));
  beacon("NEW", 1500);  // settled: takes the place of the one first heard last
  EXPECT_EQ(at(), (std::vector<QString>{"HUB", "NEW"}));
  beacon("N89", 200);
  EXPECT_EQ(at(), (std::vector<QString>{"HUB", "N89"}));
  // The hub goes silent: the next settled newcomer takes its place.
  time.now = time.now.addSecs(P2PDiscovery::kStaleSeconds);
  beacon("N89");
  beacon("NEW");
  EXPECT_EQ(at(), (std::vector<QString>{"N89", "NEW"}));
  // The last write of what was heard lands before the database goes.
  runTask(discovery.stop());
  peers();
}

// Before any proof, beacons of one uuid from two addresses do not make its row flip; once an
// address has proved itself, the row shows it, whatever the other one beacons.
TEST_F(DiscoveryTest, AUuidFromTwoAddressesKeepsItsRowUntilOneProvesItself) {
  P2PDiscovery discovery(db, QStringLiteral("U"), QStringLiteral("Caisse"),
                         QStringLiteral("client"), 8765, options());
  runTask(discovery.start());
  const auto row = [&] {
    for (const Peer& p : peers()) {
      if (p.uuid == QStringLiteral("HUB")) return std::pair{p.host, p.port};
    }
    return std::pair{QString(), int64_t(0)};
  };
  const QString first = QStringLiteral("127.0.0.1");
  const QString other = QStringLiteral("127.0.0.2");
  inject({hubBeacon("HUB", 7000)}, first);
  for (int i = 0; i < 3; ++i) {
    inject({hubBeacon("HUB", 7001)}, other);
    EXPECT_EQ(row(), std::pair(first, int64_t(7000)));
    inject({hubBeacon("HUB", 7000)}, first);
  }
  const std::vector<Peer> candidates = discovery.candidates();
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0].host, first);  // first heard first
  EXPECT_EQ(candidates[1].host, other);
  EXPECT_EQ(candidates[1].port, 7001);

  // The other address proves itself: the row is its own from then on.
  discovery.markProven(QStringLiteral("HUB"), other);
  inject({});
  EXPECT_EQ(row(), std::pair(other, int64_t(7001)));
  inject({hubBeacon("HUB", 7000)}, first);
  EXPECT_EQ(row(), std::pair(other, int64_t(7001)));
}

}  // namespace
}  // namespace corvanta
