// Beacons from hosts on the salon's network, as many and as timed as they like, through the
// discovery's eviction and the relay's choice of the hubs it challenges. Whatever they send, the
// candidates stay within their bounds, a proven hub stays, and in a stream of uuids each heard
// once, a hub beaconing every 3 s is settled and challenged at every relay once heard twice.
#include <QNetworkAddressEntry>
#include <QNetworkDatagram>
#include <QSet>

#include "data/p2p/p2p_sync_service.h"
#include "fuzz_support.h"
#include "p2p_fuzz_options.h"

using namespace corvanta;

namespace {

const QString kHubHost = QStringLiteral("127.0.0.1");
const QString kProvenHost = QStringLiteral("127.0.0.9");

class MemoryStore : public SecureStore {
 public:
  QCoro::Task<std::optional<QString>> read(QString) override {
    co_return QStringLiteral("salon-secret");
  }
  QCoro::Task<> write(QString, QString) override { co_return; }
  QCoro::Task<> remove(QString) override { co_return; }
};

QDateTime& now() {
  static QDateTime at;
  return at;
}

P2POptions options() {
  P2POptions o = fuzz::loopbackDiscoveryOptions();
  o.clock = [] { return now(); };
  return o;
}

void hear(P2PDiscovery& discovery, const QString& from, const QByteArray& uuid) {
  QNetworkDatagram datagram(R"({"app":"lumivo","uuid":")" + uuid +
                            R"(","name":"Caisse","role":"hub","port":8765})");
  datagram.setSender(QHostAddress(from), 40000);
  discovery._handleBeacon(datagram);
}

// What one input did: whether the hub was challenged at every relay after it settled.
struct Outcome {
  int relays = 0;
  int relaysSettled = 0;
};

// Three bytes an event: a beacon (from the hub's address or one of many others, a uuid of 32 or
// a new one in a stream), time moving on (the hub beacons at each 3 s it crosses), or a relay's
// choice, checked.
Outcome run(const QByteArray& events, bool stream) {
  fuzz::FreshDatabase db;
  OutboxRepository outbox(*db, [] { return now(); });
  MemoryStore store;
  now() = QDateTime::fromSecsSinceEpoch(1717236000, Qt::UTC);
  P2PSyncService service(*db, outbox, store, QStringLiteral("TILL"), QStringLiteral("Caisse"),
                         QStringLiteral("client"), options());
  test::runTask(service.start(false));
  P2PDiscovery& discovery = *service.discovery();
  hear(discovery, kProvenHost, "PROVEN");
  discovery.markProven(QStringLiteral("PROVEN"), kProvenHost);

  Outcome outcome;
  std::optional<qint64> hubSighted;  // as the discovery remembers it
  qsizetype newSince = 0;
  bool hubSettled = false;
  qint64 nextHubBeacon = now().toMSecsSinceEpoch();
  int fresh = 0;
  const auto hubBeacon = [&] {
    const qint64 at = now().toMSecsSinceEpoch();
    hear(discovery, kHubHost, "HUB");
    if (!hubSighted) {
      hubSighted = at;
      newSince = 0;
    } else if (at - *hubSighted >= P2PDiscovery::kSettleMs) {
      hubSettled = true;
    }
  };
  for (qsizetype i = 0; i + 2 < events.size(); i += 3) {
    const auto op = static_cast<uint8_t>(events[i]);
    const auto a = static_cast<uint8_t>(events[i + 1]);
    const auto b = static_cast<uint8_t>(events[i + 2]);
    switch (op % 3) {
      case 0: {
        // One of 2,048 addresses, enough to fill every place; the first is the hub's own.
        const int address = a | (b & 0x7) << 8;
        const QString from =
            address == 0 ? kHubHost
                         : QStringLiteral("127.1.%1.%2").arg(address / 256).arg(address % 256);
        if (stream) {
          hear(discovery, from, "F" + QByteArray::number(fresh++));
          // The first sightings remembered are bounded: the hub's may be forgotten in a flood.
          if (++newSince >= qsizetype(FirstSightings::kCapacity) - 2) hubSighted.reset();
        } else {
          hear(discovery, from, "U" + QByteArray::number(b >> 3));
        }
        break;
      }
      case 1: {
        now() = now().addMSecs(a * 16 + b);
        if (now().toMSecsSinceEpoch() >= nextHubBeacon) {
          hubBeacon();
          nextHubBeacon = now().toMSecsSinceEpoch() + 3000;
        }
        break;
      }
      case 2: {
        const QDateTime cutoff = now().addSecs(-P2PSyncService::kFreshSeconds);
        std::vector<Peer> heard = discovery.candidates();
        if (heard.size() > size_t(P2PDiscovery::kMaxPeers)) std::abort();
        QHash<QString, int> perHost;
        QSet<QString> keys;
        bool provenKept = false;
        for (const Peer& p : heard) {
          const bool proven = p.uuid == QLatin1String("PROVEN") && p.host == kProvenHost;
          provenKept |= proven;
          if (!proven && ++perHost[p.host] > P2PDiscovery::kMaxUuidsPerAddress) std::abort();
          keys.insert(p.uuid + u'\n' + p.host);
        }
        if (!provenKept || keys.size() != qsizetype(heard.size())) std::abort();
        std::erase_if(heard, [&](const Peer& p) { return !(p.lastSeenAt > cutoff); });
        const std::vector<Peer> chosen = service._chooseChallenged(heard);
        if (chosen.size() > P2PSyncService::kMaxProvenHubs + P2PSyncService::kMaxChallenged) {
          std::abort();
        }
        QSet<QString> picked;
        bool hubPicked = false;
        for (const Peer& p : chosen) {
          const QString key = p.uuid + u'\n' + p.host;
          if (!keys.contains(key) || picked.contains(key)) std::abort();
          picked.insert(key);
          hubPicked |= p.uuid == QLatin1String("HUB") && p.host == kHubHost;
        }
        ++outcome.relays;
        if (stream && hubSettled) {
          if (!discovery.isSettled(QStringLiteral("HUB"), kHubHost) || !hubPicked) std::abort();
          ++outcome.relaysSettled;
        }
        break;
      }
    }
  }
  test::runTask(service.stop());
  db.checkIntegrity();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A flood of new uuids around two beacons of the hub, then a relay: the hub is challenged.
  static const bool reachesTheRanking = [] {
    QByteArray known;
    const auto beacon = [&known](int i) {
      known += '\0';
      known += char(1 + i % 255);
      known += char(i / 255 % 8);
    };
    for (int i = 0; i < 600; ++i) beacon(i);
    known += QByteArray("\x01\xff\xff\x01\xff\xff", 6);  // 8 s: the hub beacons twice
    for (int i = 600; i < 1200; ++i) beacon(i);
    known += QByteArray("\x02\x00\x00", 3);
    const Outcome o = run(known, true);
    return o.relays == 1 && o.relaysSettled == 1;
  }();
  if (!reachesTheRanking) std::abort();
  if (size == 0) return 0;
  run(fuzz::bytes(data + 1, size - 1), data[0] & 1);
  return 0;
}
