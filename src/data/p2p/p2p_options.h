#pragma once

#include <QHostAddress>
#include <QList>
#include <QNetworkAddressEntry>
#include <chrono>
#include <functional>
#include <optional>

#include "core/clock.h"

namespace corvanta {

// Where the local-network peers listen and send, and how long they wait. The defaults are the
// salon's protocol; tests bind port 0 and broadcast to 127.255.255.255.
struct P2POptions {
  static constexpr quint16 kBeaconPort = 8766;
  static constexpr quint16 kHubPort = 8765;

  QHostAddress bindAddress{QHostAddress::AnyIPv4};
  quint16 beaconPort = kBeaconPort;  // where beacons are heard
  QHostAddress beaconTarget{QHostAddress::Broadcast};
  quint16 beaconTargetPort = kBeaconPort;
  std::chrono::milliseconds beaconInterval{3000};
  quint16 hubPort = kHubPort;
  // A connection to the hub has this long to send its request's head; idle ones carry no secret.
  std::chrono::milliseconds hubHeadDeadline{5000};
  std::chrono::milliseconds connectTimeout{3000};
  // One exchange with a hub; a hub that accepts and never answers is given up after it.
  std::chrono::milliseconds requestTimeout{10000};
  // The whole relay, every hub and page together.
  std::chrono::milliseconds relayDeadline{20000};
  Clock clock = systemClock();
  // The networks a hub may be relayed to on, and beacons heard from; none given: those of this
  // machine's interfaces.
  std::function<QList<QNetworkAddressEntry>()> localNetworks;
  // Heard peers are written at most this often, all in one transaction.
  std::chrono::milliseconds peerWriteInterval{3000};
  // The key of the discovery's hashes, which no host on the network may know; none given: drawn
  // from the system. Tests fix it so that a flood plays the same way on every run.
  std::optional<quint64> discoverySeed;
  // What the hub's clock runs on while it runs, so that a step of the wall clock does not move it.
  SteadyClock steadyClock = steadySystemClock();
};

// The address and prefix of every interface that is up, loopback included.
QList<QNetworkAddressEntry> machineNetworks();
// Whether the address lies in one of the networks, by each one's prefix.
bool inNetworks(const QHostAddress& address, const QList<QNetworkAddressEntry>& networks);

}  // namespace corvanta
