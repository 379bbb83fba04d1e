// A discovery beacon from a host on the salon's network: ignored, or recorded as a peer with a
// port a hub can listen on, and the database file stays sound.
#include <QNetworkAddressEntry>
#include <QNetworkDatagram>

#include "data/p2p/p2p_discovery.h"
#include "fuzz_support.h"
#include "p2p_fuzz_options.h"

using namespace corvanta;

namespace {

const QString kSender = QStringLiteral("127.0.0.2");

P2POptions options() { return fuzz::loopbackDiscoveryOptions(); }

// The rows the datagram leaves, as a running discovery hears it from a terminal of the salon.
std::vector<Peer> rowsAfter(PosDatabase& db, const QByteArray& bytes) {
  P2PDiscovery discovery(db, QStringLiteral("U"), QStringLiteral("Caisse"),
                         QStringLiteral("client"), 8765, options());
  test::runTask(discovery.start());
  QNetworkDatagram datagram(bytes);
  datagram.setSender(QHostAddress(kSender), 40000);
  discovery._handleBeacon(datagram);
  discovery._writeHeard();
  // The write it started runs before any later unit of work on the same worker.
  std::vector<Peer> rows = test::runTask(db.get(select(db.peers)));
  test::runTask(discovery.stop());
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A good beacon is recorded, or every input is dropped before the parse and nothing is fuzzed.
  static const bool reachesTheParse = [] {
    fuzz::FreshDatabase db;
    const std::vector<Peer> rows =
        rowsAfter(*db, R"({"app":"lumivo","uuid":"HUB-1","name":"Bac","role":"hub","port":8765})");
    return rows.size() == 1 && rows[0].uuid == QLatin1String("HUB-1") &&
           rows[0].name == QLatin1String("Bac") && rows[0].host == kSender &&
           rows[0].port == 8765 && rows[0].isHub;
  }();
  if (!reachesTheParse) std::abort();

  fuzz::FreshDatabase db;
  const std::vector<Peer> rows = rowsAfter(*db, fuzz::bytes(data, size));
  if (rows.size() > 1) std::abort();
  for (const Peer& peer : rows) {
    if (peer.port < 1 || peer.port > 65535 || peer.uuid == QLatin1String("U") ||
        peer.host != kSender) {
      std::abort();
    }
  }
  db.checkIntegrity();
  return 0;
}
