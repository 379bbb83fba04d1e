#pragma once

#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/json_text.h"
#include "data/local/outbox_repository.h"
#include "data/local/pos_database.h"
#include "data/p2p/p2p_discovery.h"
#include "data/p2p/p2p_node.h"
#include "data/p2p/p2p_options.h"
#include "data/p2p/p2p_seal.h"
#include "platform/secure_store.h"

namespace corvanta {

// The local-network fallback of the sync: runs the beacons (and, on a hub, the hub node) while
// a sales screen is open, and hands pending operations to the hubs heard lately when the server
// cannot be reached. Owns the salon's shared secret. Lives as long as the application.
class P2PSyncService : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kSecretKey = "p2p_secret";
  // The hubs proven at their address, kept across a restart (a setting written only here).
  static constexpr const char* kProvenHubsKey = "p2p_proven_hubs";
  static constexpr int kFreshSeconds = 120;
  // Hubs proven at their address are challenged at every relay, at most this many of them.
  static constexpr size_t kMaxProvenHubs = 4;
  // Other candidates challenged in one relay, in turn across relays, first met first: those
  // heard again and again before those heard once, so a stream of made-up uuids takes no turn
  // from a hub, and a steady crowd delays one by its size over this many relays.
  static constexpr size_t kMaxChallenged = 6;
  // Places in the queue of turns kept for candidates no longer heard, the oldest dropped first.
  static constexpr qsizetype kMaxTurns = 4096;
  // Distinct hubs (by uuid) a relay hands its pages to, each as soon as it has proved itself.
  static constexpr size_t kMaxHubsRelayed = 3;
  // Posts of one page to one hub: the first, and one after each operation the hub refuses.
  static constexpr int kMaxRoundsPerPage = 4;

  // Everything borrowed must outlive the service.
  P2PSyncService(PosDatabase& database, OutboxRepository& outbox, SecureStore& secureStorage,
                 QString terminalUuid, QString name = QStringLiteral("Caisse"),
                 QString role = QStringLiteral("client"), P2POptions options = {},
                 QObject* parent = nullptr);
  ~P2PSyncService() override;

  // Starts and stops pair up: the first start runs the peers, later ones only count; the last
  // stop ends them. A failed start still counts, so its screen's stop stays paired.
  QCoro::Task<> start(bool isHub);
  QCoro::Task<> stop();
  // The number of operations handed to hubs (operations × hubs whose sealed answer took them).
  // Nothing goes to a hub before it has proved that it holds the salon secret. The rows stay
  // pending for the server; one that a hub refuses as malformed (400 naming it, in an answer
  // that opens) keeps the hub's reason as its last error and the rest of its page is sent
  // again without it. The whole relay ends by `P2POptions::relayDeadline`; one asked for while
  // another runs returns 0 at once.
  QCoro::Task<int> relayToHub();
  bool isRelaying() const { return _relaying; }

  QString role() const { return _role; }
  int runs() const { return _runs; }
  P2PNode* node() const { return _node; }
  P2PDiscovery* discovery() const { return _discovery; }

  QCoro::Task<QString> _secret();
  QCoro::Task<std::vector<Peer>> _freshHubs();
  // A completed exchange with a hub: its status and its (bounded) answer, opened when sealed.
  struct HubAnswer {
    int status = 0;
    QByteArray body;
    QByteArray time;  // the seal's headers
    QByteArray nonce;
    bool opened = false;
    // The operation a 400 names, with the hub's reason.
    std::optional<std::pair<QString, QString>> refusedOperation() const;
  };
  // When the hub answers a fresh challenge with the proof of holding the secret under the uuid
  // it beacons, at the address and port dialled: how far its clock is ahead of this one's
  // (pushes are timed by the hub's clock); else none. Never throws.
  QCoro::Task<std::optional<qint64>> _challenge(Peer hub, P2PSeal seal, QDeadlineTimer deadline);
  // One sealed push timed by the hub's clock; the answer is opened only when it was sealed for
  // this very push.
  QCoro::Task<HubAnswer> _post(Peer hub, P2PSeal seal, Json body, QDeadlineTimer deadline,
                               qint64 clockOffset = 0);
  // The hub's clock from its answer to `challenge`, when that answer proves it holds the secret
  // under the uuid it beacons, at the address and port dialled; else none.
  static std::optional<qint64> readPing(const P2PSeal& seal, const HubAnswer& answer,
                                        const QByteArray& challenge, const Peer& hub);
  // The answer's parts as the till reads them off the wire.
  static HubAnswer fromWire(const HubRequest& answer);
  // A hub's answer to `push` as it came, opened in place when it was sealed for it.
  static HubAnswer openAnswer(const P2PSeal& seal, const QString& hubUuid,
                              const P2PSeal::Sealed& push, HubAnswer answer);
  // The candidates challenged in this relay: proven ones, then the others' turn.
  std::vector<Peer> _chooseChallenged(std::vector<Peer> hubs);
  // The hubs proven at their address (uuid, address), first proven first.
  std::vector<std::pair<QString, QString>> provenHubs() const { return _provenHubs; }

  // A hub can only be relayed to on one of this machine's own networks, on a real port.
  static bool isRelayable(const Peer& peer, const QList<QNetworkAddressEntry>& networks);
  // The address and prefix of every interface that is up, loopback included.
  static QList<QNetworkAddressEntry> machineNetworks();

 private:
  QCoro::Task<> _stopPeers();
  QCoro::Task<int> _relay();
  struct RelayRun;
  // Challenges one candidate and, once it has proved itself, hands it every page.
  QCoro::Task<> _reach(Peer hub, P2PSeal seal, std::vector<OutboxData> rows, Json batch,
                       QDeadlineTimer deadline, std::shared_ptr<RelayRun> run);
  // Hands one page to one hub, again without each operation it refuses; gives how many it took.
  QCoro::Task<int> _relayPage(Peer hub, P2PSeal seal, std::vector<OutboxData> rows, Json batch,
                              QDeadlineTimer deadline, qint64 clockOffset);
  QCoro::Task<> _loadProven();
  QCoro::Task<> _keepProven(std::vector<Peer> proved);
  // One request to a hub, given up at its own limit or the relay's deadline.
  QCoro::Task<HubAnswer> _exchange(Peer hub, QString path,
                                   QList<QPair<QByteArray, QByteArray>> headers,
                                   std::optional<QByteArray> body, QDeadlineTimer deadline);
  bool _isProven(const Peer& hub) const;

  PosDatabase& _database;
  OutboxRepository& _outbox;
  SecureStore& _secureStorage;
  QString _terminalUuid;
  QString _name;
  QString _role;
  P2POptions _options;
  QPointer<P2PNode> _node;
  QPointer<P2PDiscovery> _discovery;
  int _runs = 0;
  int _generation = 0;  // moves on at each last stop, so a start still under way can tell
  bool _relaying = false;
  std::vector<std::pair<QString, QString>> _provenHubs;  // uuid, address; first proven first
  bool _provenLoaded = false;
  // Each candidate's place in the queue of turns (by uuid and address), kept while it is met
  // now and then, and the last served of the settled ones and of the others.
  struct Turn {
    quint64 order = 0;
    QDateTime lastMet;
  };
  QHash<QString, Turn> _turns;
  quint64 _nextTurnOrder = 0;
  std::optional<quint64> _lastSettledTurn;
  std::optional<quint64> _lastTurn;
};

}  // namespace corvanta
