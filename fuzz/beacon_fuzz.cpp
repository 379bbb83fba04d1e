// A discovery beacon from any host of the network: ignored, or recorded as a peer with a port
// a hub can listen on, and the database file stays sound.
#include <QNetworkDatagram>

#include "data/p2p/p2p_discovery.h"
#include "fuzz_support.h"

using namespace corvanta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FreshDatabase db;
  P2PDiscovery discovery(*db, QStringLiteral("U"), QStringLiteral("Caisse"),
                         QStringLiteral("client"), 8765);
  const QByteArray bytes = fuzz::bytes(data, size);
  discovery._handleBeacon(QNetworkDatagram(bytes, QHostAddress(QStringLiteral("127.0.0.2")), 1));
  // The write it started runs before any later unit of work on the same worker.
  const auto peers = test::runTask(db->get(select(db->peers)));
  for (const auto& peer : peers) {
    if (peer.port < 1 || peer.port > 65535 || peer.uuid == QLatin1String("U")) std::abort();
  }
  db.checkIntegrity();
  return 0;
}
