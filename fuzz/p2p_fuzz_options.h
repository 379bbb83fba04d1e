#pragma once

#include <QHostAddress>
#include <QList>
#include <QNetworkAddressEntry>
#include <chrono>

#include "data/p2p/p2p_discovery.h"

namespace corvanta::fuzz {

// A discovery on the loopback, the salon's network for it, that neither beacons nor writes by
// itself during an input.
inline P2POptions loopbackDiscoveryOptions() {
  P2POptions o;
  o.bindAddress = QHostAddress::LocalHost;
  o.beaconPort = 0;
  o.beaconTarget = QHostAddress::LocalHost;
  o.beaconTargetPort = 9;
  o.beaconInterval = std::chrono::hours(1);
  o.peerWriteInterval = std::chrono::hours(1);
  o.discoverySeed = 1;  // an input replays as it ran
  QNetworkAddressEntry salon;
  salon.setIp(QHostAddress(QStringLiteral("127.0.0.1")));
  salon.setPrefixLength(8);
  o.localNetworks = [salon] { return QList<QNetworkAddressEntry>{salon}; };
  return o;
}

}  // namespace corvanta::fuzz
