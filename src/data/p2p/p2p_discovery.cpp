#include "data/p2p/p2p_discovery.h"

#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QRandomGenerator>
#include <algorithm>
#include <limits>

#include "core/errors.h"
#include "core/json_text.h"

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace corvanta {

namespace {

// Qt sets neither an IPv4 time-to-live for unicast and broadcast nor, on every platform,
// broadcast permission: both go on the descriptor.
void _setIntOption(QUdpSocket& socket, int level, int name, int value) {
  const auto fd = socket.socketDescriptor();
  if (fd == -1) return;
#ifdef Q_OS_WIN
  ::setsockopt(static_cast<SOCKET>(fd), level, name, reinterpret_cast<const char*>(&value),
               sizeof value);
#else
  ::setsockopt(static_cast<int>(fd), level, name, &value, sizeof value);
#endif
}

quint64 _mix(quint64 x) {
  // splitmix64's finaliser: every bit of the input moves every bit of the output.
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

quint64 _keyedHash(const QString& key, quint64 seed) {
  if constexpr (sizeof(size_t) >= 8) {
    return qHash(key, size_t(seed));
  } else {
    return quint64(qHash(key, size_t(seed))) << 32 | qHash(key, size_t(_mix(seed)));
  }
}

}  // namespace

FirstSightings::FirstSightings(quint64 seed) : _seed(seed) {}

size_t FirstSightings::_slotOf(size_t position) const {
  for (size_t slot = _home(_ring[position].hash);; slot = (slot + 1) & (_index.size() - 1)) {
    if (_index[slot] == position + 1) return slot;
  }
}

void FirstSightings::_erase(size_t slot) {
  // Linear probing without tombstones: later entries of the run move back into the hole.
  const size_t mask = _index.size() - 1;
  _index[slot] = 0;
  for (size_t next = (slot + 1) & mask; _index[next] != 0; next = (next + 1) & mask) {
    const size_t home = _home(_ring[_index[next] - 1].hash);
    const bool stays = slot <= next ? (slot < home && home <= next) : (slot < home || home <= next);
    if (stays) continue;
    _index[slot] = _index[next];
    _index[next] = 0;
    slot = next;
  }
}

bool FirstSightings::_kept(quint64 hash, qint64 atMs) {
  if (atMs < _windowStart || atMs - _windowStart >= 1000) {
    _inPrevious = atMs >= _windowStart && atMs - _windowStart < 2000 ? _inWindow : 0;
    _windowStart = atMs;
    _inWindow = 0;
  }
  ++_inWindow;
  // What the ring holds across the horizon, a second's worth; past it a fair share of each
  // second's new keys, drawn by a hash the flood cannot compute.
  constexpr qint64 perSecond = qint64(kCapacity) * 1000 / kHorizonMs;
  const qint64 rate = std::max(_inWindow, _inPrevious);
  if (rate <= perSecond) return true;
  return _mix(hash ^ quint64(_windowStart)) % quint64(rate) < quint64(perSecond);
}

std::optional<qint64> FirstSightings::sight(const QString& key, qint64 atMs) {
  if (_index.empty()) {
    // Made at the first beacon heard: a discovery that hears none costs nothing.
    _index.assign(2 * kCapacity, 0);
    _ring.reserve(kCapacity);
  }
  const quint64 hash = _keyedHash(key, _seed);
  const size_t mask = _index.size() - 1;
  size_t slot = _home(hash);
  for (; _index[slot] != 0; slot = (slot + 1) & mask) {
    const Entry& e = _ring[_index[slot] - 1];
    if (e.hash == hash) return e.at;
  }
  if (!_kept(hash, atMs)) return std::nullopt;
  size_t position = _next;
  if (_ring.size() < kCapacity) {
    _ring.push_back({hash, atMs});
    ++_size;
  } else {
    // The oldest goes; its hole may be on the new key's run, so the key's place is found again.
    _erase(_slotOf(position));
    _ring[position] = {hash, atMs};
    for (slot = _home(hash); _index[slot] != 0; slot = (slot + 1) & mask) {
    }
  }
  _index[slot] = quint32(position + 1);
  _next = (position + 1) % kCapacity;
  return std::nullopt;
}

P2PDiscovery::P2PDiscovery(PosDatabase& database, QString uuid, QString name, QString role,
                           int port, P2POptions options, QObject* parent)
    : QObject(parent),
      _database(database),
      _uuid(std::move(uuid)),
      _name(std::move(name)),
      _role(std::move(role)),
      _port(port),
      _options(std::move(options)),
      _sightings(_options.discoverySeed.value_or(QRandomGenerator::system()->generate64())) {}

P2PDiscovery::~P2PDiscovery() { _close(); }

quint16 P2PDiscovery::boundPort() const { return _socket ? _socket->localPort() : 0; }

QCoro::Task<> P2PDiscovery::start() {
  _close();
  auto* socket = new QUdpSocket(this);
  // Beacons never leave through a proxy.
  socket->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
  // Address reuse on so other programs of the machine can share the port; port reuse stays off.
  if (!socket->bind(_options.bindAddress, _options.beaconPort,
                    QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
    const QString reason = socket->errorString();
    delete socket;
    throw Error(QStringLiteral("The discovery socket cannot listen on UDP port %1: %2")
                    .arg(_options.beaconPort)
                    .arg(reason));
  }
  _refreshNetworks();
  _setIntOption(*socket, IPPROTO_IP, IP_TTL, 1);
  _setIntOption(*socket, SOL_SOCKET, SO_BROADCAST, 1);
  _socket = socket;
  connect(socket, &QUdpSocket::readyRead, this, &P2PDiscovery::_readPending);

  auto* timer = new QTimer(this);
  timer->setInterval(_options.beaconInterval);
  connect(timer, &QTimer::timeout, this, &P2PDiscovery::_announce);
  timer->start();
  _timer = timer;

  auto* writeTimer = new QTimer(this);
  writeTimer->setInterval(_options.peerWriteInterval);
  connect(writeTimer, &QTimer::timeout, this, [this] {
    _refreshNetworks();
    _writeHeard();
  });
  writeTimer->start();
  _writeTimer = writeTimer;

  _announce();
  co_return;
}

QCoro::Task<> P2PDiscovery::stop() {
  _close();
  co_return;
}

void P2PDiscovery::_close() {
  if (_timer) {
    _timer->stop();
    delete _timer.data();
  }
  if (_writeTimer) {
    delete _writeTimer.data();
    _writeTimer.clear();
    _writeHeard();  // what was heard last is not lost
  }
  if (_socket) {
    _socket->close();
    delete _socket.data();
  }
}

QByteArray P2PDiscovery::beacon() const {
  Json b = Json::object();
  b["app"] = kApp;
  b["uuid"] = utf8(_uuid);
  b["name"] = utf8(_name);
  b["role"] = utf8(_role);
  b["port"] = _port;
  return QByteArray::fromStdString(b.dump());
}

void P2PDiscovery::_announce() {
  if (!_socket) return;
  // A datagram the network refuses is simply lost.
  _socket->writeDatagram(beacon(), _options.beaconTarget, _options.beaconTargetPort);
}

void P2PDiscovery::_refreshNetworks() {
  _networks = _options.localNetworks ? _options.localNetworks() : machineNetworks();
}

void P2PDiscovery::_readPending() {
  // Qt signals again only once every waiting datagram has been taken, so all are taken here;
  // they are handled a share per turn, so the screens keep drawing through a flood.
  while (_socket && _socket->hasPendingDatagrams()) {
    const qint64 size = _socket->pendingDatagramSize();
    // Only the head of an oversized datagram is copied, and it is never parsed.
    QNetworkDatagram datagram = _socket->receiveDatagram(kMaxBeaconBytes);
    if (size <= kMaxBeaconBytes && _waiting.size() < kMaxWaitingBeacons) {
      _waiting.push_back(std::move(datagram));
    }
  }
  if (!_waiting.empty() && !_handleQueued) {
    _handleQueued = true;
    QTimer::singleShot(0, this, &P2PDiscovery::_handleWaiting);
  }
}

void P2PDiscovery::_handleWaiting() {
  _handleQueued = false;
  for (int handled = 0; handled < kBeaconsPerTurn && !_waiting.empty(); ++handled) {
    const QNetworkDatagram datagram = std::move(_waiting.front());
    _waiting.pop_front();
    _handleBeacon(datagram);
  }
  if (!_waiting.empty()) {
    _handleQueued = true;
    QTimer::singleShot(0, this, &P2PDiscovery::_handleWaiting);
  }
}

namespace {

// Addresses hold no line break: the key's last line is the address.
QString _key(const QString& uuid, const QString& host) { return uuid + u'\n' + host; }

}  // namespace

bool P2PDiscovery::_isProven(const QString& uuid, const QString& host) const {
  const auto it = _proven.constFind(uuid);
  return it != _proven.cend() && *it == host;
}

void P2PDiscovery::_giveRow(const QString& uuid, const QString& host) {
  _rowHost.insert(uuid, host);
  const auto it = _heard.find(_key(uuid, host));
  if (it != _heard.end()) it->dirty = true;
}

void P2PDiscovery::_evict(const QString& key) {
  const auto it = _heard.find(key);
  if (it == _heard.end()) return;
  const QString uuid = it->peer.uuid;
  const QString host = it->peer.host;
  const bool written = it->writtenSeenAt.has_value();
  _heard.erase(it);
  QStringList& hosts = _hostsOf[uuid];
  hosts.removeOne(host);
  QStringList& uuids = _uuidsAt[host];
  uuids.removeOne(uuid);
  if (uuids.isEmpty()) _uuidsAt.remove(host);
  if (_rowHost.value(uuid) != host) {
    if (hosts.isEmpty()) _hostsOf.remove(uuid);
    return;
  }
  if (hosts.isEmpty()) {
    _hostsOf.remove(uuid);
    _rowHost.remove(uuid);
    if (written) _forgotten.insert(uuid);
    return;
  }
  // The row goes to the uuid's proven address, else to the one first heard.
  QString next = hosts.front();
  quint64 first = std::numeric_limits<quint64>::max();
  for (const QString& h : hosts) {
    const Heard& other = _heard[_key(uuid, h)];
    if (_isProven(uuid, h)) {
      next = h;
      break;
    }
    if (other.order < first) {
      first = other.order;
      next = h;
    }
  }
  _giveRow(uuid, next);
}

bool P2PDiscovery::_sighted(const QString& key, const QDateTime& now) {
  const qint64 at = now.toMSecsSinceEpoch();
  const std::optional<qint64> first = _sightings.sight(key, at);
  return first && at - *first >= kSettleMs;
}

std::optional<QString> P2PDiscovery::_victim(const QStringList& keys, bool newcomerSettled) const {
  const Heard* unsettled = nullptr;
  const Heard* silent = nullptr;
  const Heard* newest = nullptr;
  QString unsettledKey, silentKey, newestKey;
  for (const QString& key : keys) {
    const auto it = _heard.constFind(key);
    if (it == _heard.cend()) continue;
    const Heard& h = *it;
    if (!h.settled) {
      if (!unsettled || h.peer.lastSeenAt < unsettled->peer.lastSeenAt) {
        unsettled = &h;
        unsettledKey = key;
      }
      continue;
    }
    if (!silent || h.peer.lastSeenAt < silent->peer.lastSeenAt) {
      silent = &h;
      silentKey = key;
    }
    if (!newest || h.order > newest->order) {
      newest = &h;
      newestKey = key;
    }
  }
  if (unsettled) return unsettledKey;
  if (!newcomerSettled || !newest) return std::nullopt;
  // A terminal that has stopped makes room before one still beaconing.
  const QDateTime now = _options.clock();
  if (silent->peer.lastSeenAt && silent->peer.lastSeenAt->secsTo(now) >= kStaleSeconds) {
    return silentKey;
  }
  return newestKey;
}

void P2PDiscovery::_record(const Peer& beacon) {
  const QString& uuid = beacon.uuid;
  const QString& host = beacon.host;
  const QDateTime& now = *beacon.lastSeenAt;
  const QString key = _key(uuid, host);
  const bool settled = _sighted(key, now);
  auto it = _heard.find(key);
  if (it == _heard.end()) {
    if (!_isProven(uuid, host)) {
      // One address gets a small share, whatever it beacons.
      QStringList unproven;
      for (const QString& u : _uuidsAt.value(host)) {
        if (!_isProven(u, host)) unproven.push_back(_key(u, host));
      }
      if (unproven.size() >= kMaxUuidsPerAddress) {
        const std::optional<QString> victim = _victim(unproven, settled);
        if (!victim) return;
        _evict(*victim);
      }
    }
    if (_heard.size() >= kMaxPeers) {
      QStringList unproven;
      for (auto h = _heard.cbegin(); h != _heard.cend(); ++h) {
        if (!_isProven(h->peer.uuid, h->peer.host)) unproven.push_back(h.key());
      }
      const std::optional<QString> victim = _victim(unproven, settled);
      if (!victim) return;  // every place held by a settled or proven one
      _evict(*victim);
    }
    it = _heard.insert(key, Heard{});
    it->order = _nextOrder++;
    _hostsOf[uuid].append(host);
    _uuidsAt[host].append(uuid);
    if (!_rowHost.contains(uuid)) _rowHost.insert(uuid, host);
  }
  Heard& heard = *it;
  const bool changed = heard.peer.uuid != uuid || heard.peer.name != beacon.name ||
                       heard.peer.port != beacon.port || heard.peer.isHub != beacon.isHub;
  const bool old = !heard.writtenSeenAt || heard.writtenSeenAt->secsTo(now) >= kRefreshSeconds ||
                   *heard.writtenSeenAt > now;
  heard.peer = beacon;
  heard.settled = heard.settled || settled;
  if (changed || old) heard.dirty = true;

  // The row stays with its address while that one is heard, unless this one has proved itself.
  const QString holder = _rowHost.value(uuid);
  if (holder == host || _isProven(uuid, holder)) return;
  const auto held = _heard.constFind(_key(uuid, holder));
  const bool stale = held == _heard.cend() || !held->peer.lastSeenAt ||
                     held->peer.lastSeenAt->secsTo(now) >= kStaleSeconds;
  if (_isProven(uuid, host) || stale) _giveRow(uuid, host);
}

void P2PDiscovery::markProven(const QString& uuid, const QString& host) {
  _proven.insert(uuid, host);
  if (_heard.contains(_key(uuid, host)) && _rowHost.value(uuid) != host) _giveRow(uuid, host);
}

bool P2PDiscovery::isSettled(const QString& uuid, const QString& host) const {
  const auto it = _heard.constFind(_key(uuid, host));
  return it != _heard.cend() && it->settled;
}

std::vector<Peer> P2PDiscovery::candidates() const {
  std::vector<const Heard*> hubs;
  for (const Heard& heard : _heard) {
    if (heard.peer.isHub) hubs.push_back(&heard);
  }
  std::sort(hubs.begin(), hubs.end(),
            [](const Heard* a, const Heard* b) { return a->order < b->order; });
  std::vector<Peer> peers;
  peers.reserve(hubs.size());
  for (const Heard* heard : hubs) peers.push_back(heard->peer);
  return peers;
}

void P2PDiscovery::_writeHeard() {
  const QDateTime now = _options.clock();
  std::vector<Peer> rows;
  for (Heard& heard : _heard) {
    if (!heard.dirty) continue;
    heard.dirty = false;
    // Only the candidate the row shows is written; another is marked again once it is.
    if (_rowHost.value(heard.peer.uuid) != heard.peer.host) continue;
    heard.writtenSeenAt = heard.peer.lastSeenAt;
    rows.push_back(heard.peer);
  }
  if (rows.empty() && _forgotten.isEmpty()) return;
  std::vector<QString> forgotten(_forgotten.cbegin(), _forgotten.cend());
  _forgotten.clear();
  const PeersTable& t = _database.peers;
  const QDateTime forgetBefore = now.addSecs(-kForgetSeconds);
  // Started, not awaited; a failure is lost, and the next beacon of each peer marks it again.
  auto write = _database.transaction(
      [&t, rows = std::move(rows), forgotten = std::move(forgotten), forgetBefore](Connection& c) {
        // Before the rows: one evicted and heard again since is written back.
        if (!forgotten.empty()) c.remove(t, t.uuid.isIn(forgotten));
        for (const Peer& peer : rows) {
          PeersCompanion row;
          row.uuid = peer.uuid;
          row.name = peer.name;
          row.host = peer.host;
          row.port = peer.port;
          row.isHub = peer.isHub;
          row.lastSeenAt = peer.lastSeenAt;
          c.insert(t, row, InsertMode::insertOrReplace);
        }
        c.remove(t, t.lastSeenAt.isNull() || t.lastSeenAt < forgetBefore);
      });
  Q_UNUSED(write);
}

QList<QNetworkAddressEntry> machineNetworks() {
  QList<QNetworkAddressEntry> networks;
  const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
  for (const QNetworkInterface& iface : interfaces) {
    if (iface.flags().testFlag(QNetworkInterface::IsUp)) networks += iface.addressEntries();
  }
  return networks;
}

bool inNetworks(const QHostAddress& address, const QList<QNetworkAddressEntry>& networks) {
  for (const QNetworkAddressEntry& entry : networks) {
    if (entry.prefixLength() >= 0 && address.isInSubnet(entry.ip(), entry.prefixLength())) {
      return true;
    }
  }
  return false;
}

void P2PDiscovery::_handleBeacon(const QNetworkDatagram& datagram) {
  try {
    if (!datagram.isValid()) return;
    QHostAddress sender = datagram.senderAddress();
    bool mapped = false;
    const quint32 v4 = sender.toIPv4Address(&mapped);
    if (mapped) sender = QHostAddress(v4);
    // A terminal of the salon is on one of this machine's networks: nothing else is read.
    if (!inNetworks(sender, _networks)) return;
    const QByteArray data = datagram.data();
    if (data.size() > kMaxBeaconBytes) return;
    // The parser refuses invalid UTF-8 as well as bad JSON.
    const std::optional<Json> parsed = parseBoundedJson(data);
    if (!parsed || !parsed->is_object()) return;
    const Json& b = *parsed;
    const auto app = b.find("app");
    if (app == b.end() || !app->is_string() || app->get<std::string>() != kApp) return;
    const auto uuid = b.find("uuid");
    if (uuid == b.end() || !uuid->is_string()) return;
    const QString peerUuid = fromUtf8(uuid->get<std::string>());
    if (peerUuid == _uuid) return;  // our own broadcast, or a copied database

    QString name = QStringLiteral("Terminal");
    if (const auto n = b.find("name"); n != b.end() && !n->is_null()) {
      if (!n->is_string()) return;
      name = fromUtf8(n->get<std::string>());
    }
    int64_t port = P2POptions::kHubPort;
    if (const auto p = b.find("port"); p != b.end() && !p->is_null()) {
      if (!p->is_number_integer()) return;
      // A hub can only be where a TCP port can be.
      if (p->is_number_unsigned()) {
        if (p->get<uint64_t>() > 65535) return;
        port = static_cast<int64_t>(p->get<uint64_t>());
      } else {
        port = p->get<int64_t>();
      }
      if (port < 1 || port > 65535) return;
    }
    const auto role = b.find("role");
    const bool isHub = role != b.end() && role->is_string() && role->get<std::string>() == "hub";

    Peer heard;
    heard.uuid = peerUuid;
    heard.name = name;
    heard.host = sender.toString();
    heard.port = port;
    heard.isHub = isHub;
    heard.lastSeenAt = _options.clock();
    _record(heard);
  } catch (...) {
    // Whatever the datagram held, the socket keeps listening.
  }
}

}  // namespace corvanta
