#pragma once

#include <QCoro/QCoroTask>
#include <QNetworkDatagram>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUdpSocket>

#include <QHash>
#include <QSet>
#include <deque>
#include <optional>
#include <vector>

#include "data/local/pos_database.h"
#include "data/p2p/p2p_options.h"

namespace corvanta {

// The first sightings of the last `kCapacity` new keys, the oldest forgotten first: a ring of
// (keyed hash, time) with an open-addressed index over it, 6 MiB. A flood faster than the ring
// can hold across `kHorizonMs` is remembered in part, each new key by a draw the flood cannot
// foresee, so a key heard again and again is still remembered in time.
class FirstSightings {
 public:
  static constexpr size_t kCapacity = size_t(1) << 18;
  // What a key heard every few seconds needs remembered: a beacon interval and room for delay.
  static constexpr qint64 kHorizonMs = 4000;

  explicit FirstSightings(quint64 seed);

  // When the key was first sighted, when that is remembered; else none, and it is remembered
  // as sighted `atMs` (or, in a flood past what the ring holds, perhaps not).
  std::optional<qint64> sight(const QString& key, qint64 atMs);
  size_t size() const { return _size; }

 private:
  struct Entry {
    quint64 hash = 0;
    qint64 at = 0;
  };
  size_t _home(quint64 hash) const { return size_t(hash) & (_index.size() - 1); }
  size_t _slotOf(size_t position) const;
  void _erase(size_t slot);
  bool _kept(quint64 hash, qint64 atMs);

  quint64 _seed;
  std::vector<Entry> _ring;     // grows to kCapacity, then wraps
  std::vector<quint32> _index;  // ring position + 1, 0 free; twice the capacity
  size_t _next = 0;
  size_t _size = 0;
  // New keys offered in this second and the one before, for the share kept in a flood.
  qint64 _windowStart = 0;
  qint64 _inWindow = 0;
  qint64 _inPrevious = 0;
};

// Finds the other terminals of the salon: announces this one by broadcast while it runs and
// records every other terminal's beacon in `peers`. Beacons are kept in memory and written in
// one transaction every few seconds, only for peers that are new or changed (or whose stored
// time is getting old), so that a flood of beacons cannot hold up the database.
// Any host can beacon any uuid: each uuid heard from each address is a candidate of its own,
// and a uuid's row shows one of them (the one proven at its address, else the first heard while
// it is still heard), so beacons from two addresses do not make the row flip.
class P2PDiscovery : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kApp = "lumivo";
  // Candidates kept at once. A terminal beacons the same uuid again and again, a stream of
  // made-up uuids never does: a candidate heard again a while after it was first heard (even
  // when it had no place in between, and through a flood of 60,000 new uuids a second) is
  // settled. A newcomer takes the place of the unsettled
  // candidate heard least recently; only a settled newcomer takes a settled one's, the one
  // silent for long, else the one first heard last. A hub proven at its address is never
  // evicted. Its row goes with the candidate evicted.
  static constexpr int kMaxPeers = 256;
  // Uuids heard from one address that has not proved itself, given up in the same order.
  static constexpr int kMaxUuidsPerAddress = 2;
  // Heard again this long after the first time: settled.
  static constexpr int kSettleMs = 1000;
  // A row's candidate unheard this long gives the row to another address of its uuid.
  static constexpr int kStaleSeconds = 120;
  // A stored time this old is written again even when nothing else changed.
  static constexpr int kRefreshSeconds = 30;
  // Rows not heard of for this long are deleted.
  static constexpr int kForgetSeconds = 24 * 3600;
  // A beacon is about 120 bytes: a larger datagram is dropped unread.
  static constexpr qint64 kMaxBeaconBytes = 2 * 1024;
  // Beacons handled in one turn of the event loop; the rest wait for the next turn.
  static constexpr int kBeaconsPerTurn = 64;
  // Beacons taken from the socket and waiting to be handled; past this a flood is dropped, as
  // the kernel would once its buffer is full.
  static constexpr int kMaxWaitingBeacons = 1024;

  P2PDiscovery(PosDatabase& database, QString uuid, QString name, QString role, int port,
               P2POptions options = {}, QObject* parent = nullptr);
  ~P2PDiscovery() override;

  // Binds the socket and sends the first beacon at once; fails when the socket cannot be bound.
  QCoro::Task<> start();
  // Never fails; may be called again.
  QCoro::Task<> stop();

  bool isRunning() const { return _socket != nullptr; }
  // The port the socket listens on (useful when bound to port 0), or 0 when stopped.
  quint16 boundPort() const;

  // The beacon's payload: {"app", "uuid", "name", "role", "port"} in that order, compact.
  QByteArray beacon() const;

  // A hub that has proved itself at this address: it is never evicted, counts against no
  // address's share, and its row shows that address.
  void markProven(const QString& uuid, const QString& host);
  // A hub no longer counted as proven: evicted and shared like any other from then on.
  void forgetProven(const QString& uuid) { _proven.remove(uuid); }
  // Every hub candidate heard (one per uuid and address), in the order first heard.
  std::vector<Peer> candidates() const;
  // Whether the candidate has been heard again a while after the first time.
  bool isSettled(const QString& uuid, const QString& host) const;
  int heardCount() const { return static_cast<int>(_heard.size()); }

  void _announce();
  void _handleBeacon(const QNetworkDatagram& datagram);
  // Writes the peers heard since the last write; started, not awaited.
  void _writeHeard();

 private:
  struct Heard {
    Peer peer;
    quint64 order = 0;                       // when first heard, counting
    std::optional<QDateTime> writtenSeenAt;  // the time last written, none if never
    bool dirty = false;
    bool settled = false;
  };

  void _readPending();
  void _handleWaiting();
  void _close();
  std::deque<QNetworkDatagram> _waiting;
  bool _handleQueued = false;
  void _refreshNetworks();
  void _record(const Peer& beacon);
  bool _isProven(const QString& uuid, const QString& host) const;
  void _evict(const QString& key);
  // The key of the one to make room among these, for a newcomer settled or not; none when
  // the newcomer gets no place.
  std::optional<QString> _victim(const QStringList& keys, bool newcomerSettled) const;
  // Notes the sighting; whether the candidate was first sighted long enough ago.
  bool _sighted(const QString& key, const QDateTime& now);
  void _giveRow(const QString& uuid, const QString& host);

  PosDatabase& _database;
  QString _uuid;
  QString _name;
  QString _role;
  int _port;
  P2POptions _options;
  QPointer<QUdpSocket> _socket;
  QPointer<QTimer> _timer;
  QPointer<QTimer> _writeTimer;
  QHash<QString, Heard> _heard;          // by uuid and address
  QHash<QString, QStringList> _hostsOf;  // uuid, the addresses it is heard from
  QHash<QString, QStringList> _uuidsAt;  // address, the uuids heard from it
  QHash<QString, QString> _rowHost;      // uuid, the address whose beacon its row shows
  QSet<QString> _forgotten;              // uuids whose rows go at the next write
  QHash<QString, QString> _proven;       // hub uuid, the address it proved itself at
  quint64 _nextOrder = 0;
  FirstSightings _sightings;  // by uuid and address
  QList<QNetworkAddressEntry> _networks;
};

}  // namespace corvanta
