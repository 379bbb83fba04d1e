#include "data/p2p/p2p_sync_service.h"

#include <QCoro/QCoroSignal>
#include <QNetworkInterface>
#include <QSet>
#include <QUuid>
#include <algorithm>
#include <functional>
#include <memory>

#include "core/delete_later.h"
#include "core/errors.h"
#include "data/local/settings_repository.h"
#include "data/p2p/hub_call.h"
#include "net/crypto.h"

namespace corvanta {

namespace {

// Any host on the network can say it is a hub: its answer is a short map.
constexpr qint64 kMaxRelayAnswerBytes = 64 * 1024;
// Of a hub's reason kept with a refused row.
constexpr qsizetype kMaxRefusalChars = 500;

}  // namespace

P2PSyncService::P2PSyncService(PosDatabase& database, OutboxRepository& outbox,
                               SecureStore& secureStorage, QString terminalUuid, QString name,
                               QString role, P2POptions options, QObject* parent)
    : QObject(parent),
      _database(database),
      _outbox(outbox),
      _secureStorage(secureStorage),
      _terminalUuid(std::move(terminalUuid)),
      _name(std::move(name)),
      _role(std::move(role)),
      _options(std::move(options)) {}

P2PSyncService::~P2PSyncService() = default;

QCoro::Task<> P2PSyncService::start(bool isHub) {
  // The till screen can open over the orders screen: the peers already run for both.
  if (_runs++ > 0) co_return;
  QPointer<P2PSyncService> self(this);
  const int generation = _generation;
  _role = isHub ? QStringLiteral("hub") : QStringLiteral("client");

  auto secretRead = _secret();
  const QString secret = co_await secretRead;
  if (!self || generation != _generation) co_return;  // stopped meanwhile

  if (isHub) {
    delete _node.data();
    auto* node = new P2PNode(_outbox, _terminalUuid, _name, QStringLiteral("hub"), _options, this);
    _node = node;
    auto started = node->start(secret);
    co_await started;
    if (!self) co_return;
  }
  const int port = isHub && _node ? _node->port() : P2POptions::kHubPort;

  auto loading = _loadProven();
  co_await loading;
  if (!self || generation != _generation) co_return;

  delete _discovery.data();
  auto* discovery = new P2PDiscovery(_database, _terminalUuid, _name, _role, port, _options, this);
  _discovery = discovery;
  for (const auto& [uuid, host] : _provenHubs) discovery->markProven(uuid, host);
  auto started = discovery->start();
  co_await started;
}

QCoro::Task<> P2PSyncService::stop() {
  if (_runs == 0) co_return;
  if (--_runs > 0) co_return;
  ++_generation;
  auto stopping = _stopPeers();
  co_await stopping;
}

QCoro::Task<> P2PSyncService::_stopPeers() {
  QPointer<P2PSyncService> self(this);
  if (QPointer<P2PDiscovery> discovery = _discovery) {
    auto stopping = discovery->stop();
    co_await stopping;
  }
  if (!self) co_return;
  if (QPointer<P2PNode> node = _node) {
    auto stopping = node->stop();
    co_await stopping;
  }
}

QCoro::Task<int> P2PSyncService::relayToHub() {
  if (_role == QLatin1String("hub")) co_return 0;  // a hub does not relay
  // The relay under way sends every pending row itself.
  if (_relaying) co_return 0;
  _relaying = true;
  QPointer<P2PSyncService> self(this);
  int total = 0;
  std::exception_ptr error;
  try {
    auto relaying = _relay();
    total = co_await relaying;
  } catch (...) {
    error = std::current_exception();
  }
  if (self) _relaying = false;
  if (error) std::rethrow_exception(error);
  co_return total;
}

namespace {

QString _candidateKey(const Peer& hub) { return hub.uuid + u'\n' + hub.host; }

}  // namespace

// What the hubs of one relay share while they are reached at the same time.
struct P2PSyncService::RelayRun {
  int total = 0;
  QSet<QString> served;      // uuids handed the pages
  std::vector<Peer> proved;  // in the order they proved themselves
  std::exception_ptr error;  // a failure of the relay itself, not of a hub
};

bool P2PSyncService::_isProven(const Peer& hub) const {
  return std::any_of(_provenHubs.cbegin(), _provenHubs.cend(), [&](const auto& proven) {
    return proven.first == hub.uuid && proven.second == hub.host;
  });
}

QCoro::Task<> P2PSyncService::_loadProven() {
  if (_provenLoaded) co_return;
  const SyncStateEntriesTable& table = _database.syncStateEntries;
  auto read = _database.run([&table](Connection& c) {
    return SettingsRepository::readEntry(c, table, QString::fromLatin1(kProvenHubsKey));
  });
  const std::optional<QString> stored = co_await read;
  if (_provenLoaded) co_return;  // another call got there first
  _provenLoaded = true;
  const std::optional<Json> parsed = stored ? parseBoundedJson(stored->toUtf8()) : std::nullopt;
  if (!parsed || !parsed->is_array()) co_return;
  for (const Json& entry : *parsed) {
    const Json* uuid = entry.is_object() ? presentMember(entry, "uuid") : nullptr;
    const Json* host = entry.is_object() ? presentMember(entry, "host") : nullptr;
    if (!uuid || !host || !uuid->is_string() || !host->is_string()) continue;
    if (_provenHubs.size() >= kMaxProvenHubs) break;
    _provenHubs.emplace_back(fromUtf8(uuid->get<std::string>()),
                             fromUtf8(host->get<std::string>()));
  }
}

// A uuid keeps the address it proved itself at first while that address still proves itself;
// one proving at another address takes its place only when the first did not.
QCoro::Task<> P2PSyncService::_keepProven(std::vector<Peer> proved) {
  const auto before = _provenHubs;
  QSet<QString> provedNow;
  for (const Peer& hub : proved) provedNow.insert(_candidateKey(hub));
  for (const Peer& hub : proved) {
    auto at = std::find_if(_provenHubs.begin(), _provenHubs.end(),
                           [&](const auto& proven) { return proven.first == hub.uuid; });
    if (at != _provenHubs.end()) {
      if (at->second == hub.host) continue;
      if (provedNow.contains(at->first + u'\n' + at->second)) continue;
      at->second = hub.host;
    } else {
      if (_provenHubs.size() >= kMaxProvenHubs) {
        // The one that did not prove itself now makes room; when all did, none does.
        const auto stale = std::find_if(_provenHubs.begin(), _provenHubs.end(), [&](const auto& p) {
          return !provedNow.contains(p.first + u'\n' + p.second);
        });
        if (stale == _provenHubs.end()) continue;
        if (_discovery) _discovery->forgetProven(stale->first);
        _provenHubs.erase(stale);
      }
      _provenHubs.emplace_back(hub.uuid, hub.host);
    }
    if (_discovery) _discovery->markProven(hub.uuid, hub.host);
  }
  if (_provenHubs == before) co_return;
  Json stored = Json::array();
  for (const auto& [uuid, host] : _provenHubs) {
    stored.push_back(Json{{"uuid", utf8(uuid)}, {"host", utf8(host)}});
  }
  const QString text = fromUtf8(stored.dump());
  const SyncStateEntriesTable& table = _database.syncStateEntries;
  auto write = _database.run([&table, text](Connection& c) {
    SettingsRepository::writeEntry(c, table, QString::fromLatin1(kProvenHubsKey), text);
  });
  co_await write;
}

namespace {

// Up to `count` of the group in turn: those after the last one served, then from the start of
// the queue.
std::vector<Peer> _inTurn(std::vector<Peer> group, const std::function<quint64(const Peer&)>& order,
                          std::optional<quint64>& last, size_t count) {
  std::sort(group.begin(), group.end(),
            [&](const Peer& a, const Peer& b) { return order(a) < order(b); });
  const auto next = last ? std::find_if(group.begin(), group.end(),
                                        [&](const Peer& hub) { return order(hub) > *last; })
                         : group.begin();
  std::rotate(group.begin(), next, group.end());
  if (group.size() > count) group.resize(count);
  if (!group.empty()) last = order(group.back());
  return group;
}

}  // namespace

std::vector<Peer> P2PSyncService::_chooseChallenged(std::vector<Peer> hubs) {
  // Each candidate's place in the queue is when this service first met it; one missing from a
  // relay keeps it, until it has not been met for as long as a hub stays fresh.
  const QDateTime now = _options.clock();
  for (const Peer& hub : hubs) {
    const QString key = _candidateKey(hub);
    auto turn = _turns.find(key);
    if (turn == _turns.end()) turn = _turns.insert(key, Turn{_nextTurnOrder++, now});
    turn->lastMet = now;
  }
  const QDateTime forgetBefore = now.addSecs(-kFreshSeconds);
  _turns.removeIf([&](const auto& it) { return it.value().lastMet < forgetBefore; });
  if (_turns.size() > kMaxTurns) {
    std::vector<std::pair<QDateTime, QString>> byAge;
    for (auto it = _turns.cbegin(); it != _turns.cend(); ++it) {
      byAge.emplace_back(it->lastMet, it.key());
    }
    std::sort(byAge.begin(), byAge.end());
    for (qsizetype i = 0; i < _turns.size() - kMaxTurns; ++i)
      _turns.remove(byAge[size_t(i)].second);
  }
  const auto order = [this](const Peer& hub) { return _turns.value(_candidateKey(hub)).order; };

  std::vector<Peer> chosen;
  std::vector<Peer> settled;
  std::vector<Peer> others;
  for (Peer& hub : hubs) {
    if (_isProven(hub) && chosen.size() < kMaxProvenHubs) {
      chosen.push_back(std::move(hub));
    } else if (_discovery && _discovery->isSettled(hub.uuid, hub.host)) {
      settled.push_back(std::move(hub));
    } else {
      others.push_back(std::move(hub));
    }
  }
  std::vector<Peer> turn = _inTurn(std::move(settled), order, _lastSettledTurn, kMaxChallenged);
  std::vector<Peer> rest =
      _inTurn(std::move(others), order, _lastTurn, kMaxChallenged - turn.size());
  for (Peer& hub : turn) chosen.push_back(std::move(hub));
  for (Peer& hub : rest) chosen.push_back(std::move(hub));
  return chosen;
}

QCoro::Task<int> P2PSyncService::_relay() {
  QPointer<P2PSyncService> self(this);
  const QDeadlineTimer deadline(_options.relayDeadline);
  auto loading = _loadProven();
  co_await loading;
  if (!self) co_return 0;
  auto hubsRead = _freshHubs();
  const std::vector<Peer> stored = co_await hubsRead;
  if (!self) co_return 0;
  // Every uuid heard from every address, first heard first; rows written by an earlier run
  // after them.
  const QDateTime cutoff = _options.clock().addSecs(-kFreshSeconds);
  std::vector<Peer> hubs;
  QSet<QString> seen;
  if (_discovery) {
    for (const Peer& hub : _discovery->candidates()) {
      if (hub.lastSeenAt > cutoff && !seen.contains(_candidateKey(hub))) {
        seen.insert(_candidateKey(hub));
        hubs.push_back(hub);
      }
    }
  }
  for (const Peer& hub : stored) {
    if (!seen.contains(_candidateKey(hub))) hubs.push_back(hub);
  }
  const QList<QNetworkAddressEntry> networks =
      _options.localNetworks ? _options.localNetworks() : machineNetworks();
  std::erase_if(hubs, [&](const Peer& hub) { return !isRelayable(hub, networks); });
  if (hubs.empty()) co_return 0;

  auto dropUnreadable = _outbox.failUnreadable();
  co_await dropUnreadable;
  if (!self) co_return 0;
  auto firstRead = _outbox.pending(0);
  std::vector<OutboxData> rows = co_await firstRead;
  if (!self || rows.empty()) co_return 0;
  auto secretRead = _secret();
  const P2PSeal seal(co_await secretRead);
  if (!self || !seal.isValid()) co_return 0;
  // Built before any hub is contacted: a payload that cannot be sent fails the relay.
  const Json batch = OutboxRepository::toWireBatch(rows);

  hubs = _chooseChallenged(std::move(hubs));
  // All at once: a slow stranger costs one wait, not one each, and a hub that has proved itself
  // is handed the pages without waiting for the others.
  auto run = std::make_shared<RelayRun>();
  std::vector<QCoro::Task<>> reaching;
  reaching.reserve(hubs.size());
  for (const Peer& hub : hubs) reaching.push_back(_reach(hub, seal, rows, batch, deadline, run));
  for (QCoro::Task<>& task : reaching) {
    co_await task;
    if (!self) co_return 0;
  }
  auto keeping = _keepProven(run->proved);
  co_await keeping;
  if (!self) co_return 0;
  if (run->error) std::rethrow_exception(run->error);
  co_return run->total;
}

QCoro::Task<> P2PSyncService::_reach(Peer hub, P2PSeal seal, std::vector<OutboxData> rows,
                                     Json batch, QDeadlineTimer deadline,
                                     std::shared_ptr<RelayRun> run) {
  QPointer<P2PSyncService> self(this);
  auto asking = _challenge(hub, seal, deadline);
  const std::optional<qint64> offset = co_await asking;
  if (!self || !offset) co_return;
  run->proved.push_back(hub);
  // One uuid is one hub, whichever of its addresses proved itself first.
  if (run->served.contains(hub.uuid) || static_cast<size_t>(run->served.size()) >= kMaxHubsRelayed)
    co_return;
  run->served.insert(hub.uuid);
  // Every pending row, a page at a time; rows stay pending, so the pages stay in place.
  for (int at = 0;;) {
    at += static_cast<int>(rows.size());
    try {
      auto handing = _relayPage(hub, seal, rows, batch, deadline, *offset);
      run->total += co_await handing;
    } catch (const std::exception& e) {
      qInfo("Relay to a hub failed: %s", e.what());
      co_return;
    }
    if (!self || deadline.hasExpired() ||
        rows.size() < static_cast<size_t>(OutboxRepository::kBatchSize)) {
      co_return;
    }
    try {
      auto rowsRead = _outbox.pending(at);
      rows = co_await rowsRead;
      if (!self || rows.empty()) co_return;
      batch = OutboxRepository::toWireBatch(rows);
    } catch (...) {
      if (!run->error) run->error = std::current_exception();
      co_return;
    }
  }
}

QCoro::Task<int> P2PSyncService::_relayPage(Peer hub, P2PSeal seal, std::vector<OutboxData> rows,
                                            Json batch, QDeadlineTimer deadline,
                                            qint64 clockOffset) {
  QPointer<P2PSyncService> self(this);
  // Each round either ends the page or takes one row out of it (and its operation out of the
  // batch, which stays in the rows' order); a hub refusing one row after another gets a few.
  for (int round = 0; round < kMaxRoundsPerPage && !rows.empty(); ++round) {
    auto posted = _post(hub, seal, batch, deadline, clockOffset);
    const HubAnswer answer = co_await posted;
    if (!self) co_return 0;
    // Only the hub's sealed word counts: a stranger's answer, or one for another push, is none.
    if (!answer.opened) {
      throw Error(QStringLiteral("The hub at %1:%2 gave an answer that does not open")
                      .arg(hub.host)
                      .arg(hub.port));
    }
    if (answer.status == 200) co_return static_cast<int>(rows.size());
    const auto culprit = answer.refusedOperation();
    const auto at = culprit ? std::find_if(rows.begin(), rows.end(),
                                           [&](const OutboxData& row) {
                                             return row.operationUuid == culprit->first;
                                           })
                            : rows.end();
    if (at == rows.end()) co_return 0;
    // A hub's word never stops a sale from reaching the server: the row stays pending and
    // keeps why this hub refused it.
    qInfo("A hub refused operation %s: %s", qUtf8Printable(culprit->first),
          qUtf8Printable(culprit->second));
    auto noting = _outbox.noteRefusal(culprit->first, culprit->second);
    co_await noting;
    if (!self) co_return 0;
    Json& operations = batch["operations"];
    operations.erase(operations.begin() + (at - rows.begin()));
    rows.erase(at);
  }
  co_return 0;
}

std::optional<std::pair<QString, QString>> P2PSyncService::HubAnswer::refusedOperation() const {
  if (status != 400) return std::nullopt;
  const std::optional<Json> parsed = parseBoundedJson(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& answer = *parsed;
  const Json* uuid = presentMember(answer, "uuid");
  const Json* message = presentMember(answer, "message");
  if (!uuid || !uuid->is_string()) return std::nullopt;
  QString reason = message && message->is_string() ? fromUtf8(message->get<std::string>())
                                                   : QStringLiteral("refused");
  reason.truncate(kMaxRefusalChars);
  return std::pair{fromUtf8(uuid->get<std::string>()),
                   QStringLiteral("Refusé par le hub : ") + reason};
}

QCoro::Task<QString> P2PSyncService::_secret() {
  std::optional<QString> stored;
  try {
    auto read = _secureStorage.read(QString::fromLatin1(kSecretKey));
    stored = co_await read;
  } catch (...) {
    stored.reset();  // an unreadable store counts as an absent value
  }
  if (stored && !stored->isEmpty()) co_return QString(*stored);

  // The setting is provisioned from outside and only read here.
  const SyncStateEntriesTable& table = _database.syncStateEntries;
  auto settingRead = _database.run([&table](Connection& c) {
    return SettingsRepository::readEntry(c, table, QString::fromLatin1(kSecretKey));
  });
  const std::optional<QString> setting = co_await settingRead;
  if (setting && !setting->isEmpty()) co_return QString(*setting);

  const QString made = QUuid::createUuid().toString(QUuid::WithoutBraces);
  try {
    auto write = _secureStorage.write(QString::fromLatin1(kSecretKey), made);
    co_await write;
  } catch (...) {
    // Not kept: this call still uses it, the next makes another.
  }
  co_return QString(made);
}

QCoro::Task<std::vector<Peer>> P2PSyncService::_freshHubs() {
  const PeersTable& t = _database.peers;
  const QDateTime cutoff = _options.clock().addSecs(-kFreshSeconds);
  auto read = _database.get(
      select(t).where(t.isHub == true && t.lastSeenAt > cutoff).orderBy({t.uuid.asc()}));
  std::vector<Peer> hubs = co_await read;
  co_return hubs;
}

QList<QNetworkAddressEntry> P2PSyncService::machineNetworks() {
  return corvanta::machineNetworks();
}

bool P2PSyncService::isRelayable(const Peer& peer, const QList<QNetworkAddressEntry>& networks) {
  if (peer.port < 1 || peer.port > 65535) return false;
  const QHostAddress address(peer.host);
  return !address.isNull() && inNetworks(address, networks);
}

std::optional<qint64> P2PSyncService::readPing(const P2PSeal& seal, const HubAnswer& answer,
                                               const QByteArray& challenge, const Peer& hub) {
  if (answer.status != 200) return std::nullopt;
  const std::optional<Json> parsed = parseBoundedJson(answer.body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json* uuid = presentMember(*parsed, "uuid");
  const Json* proof = presentMember(*parsed, "proof");
  const Json* time = presentMember(*parsed, "time");
  if (!uuid || !uuid->is_string() || !proof || !proof->is_string() || !time ||
      !time->is_number_integer()) {
    return std::nullopt;
  }
  if (fromUtf8(uuid->get<std::string>()) != hub.uuid) return std::nullopt;
  // A time the push's header can carry, or none.
  const std::optional<qint64> hubTime = P2PSeal::readTime(QByteArray::number(time->get<qint64>()));
  if (!hubTime) return std::nullopt;
  const std::optional<QByteArray> given =
      P2PSeal::decode(QByteArray::fromStdString(proof->get<std::string>()), P2PSeal::kProofBytes);
  const P2PSeal::Dialled dialled{P2PSeal::addressText(QHostAddress(hub.host)),
                                 static_cast<int>(hub.port)};
  if (!given || !seal.isProof(*given, challenge, hub.uuid, dialled, *hubTime)) return std::nullopt;
  return hubTime;
}

QCoro::Task<std::optional<qint64>> P2PSyncService::_challenge(Peer hub, P2PSeal seal,
                                                              QDeadlineTimer deadline) {
  const QByteArray challenge = crypto::randomBytes(P2PSeal::kChallengeBytes);
  try {
    auto asking = _exchange(hub, QStringLiteral("/p2p/ping"),
                            {{P2PSeal::kChallengeHeader, P2PSeal::encode(challenge)}}, std::nullopt,
                            deadline);
    const HubAnswer answer = co_await asking;
    const std::optional<qint64> hubTime = readPing(seal, answer, challenge, hub);
    if (!hubTime) co_return std::nullopt;
    co_return *hubTime - _options.clock().toSecsSinceEpoch();
  } catch (const std::exception& e) {
    qInfo("A hub did not answer its challenge: %s", e.what());
    co_return std::nullopt;
  }
}

QCoro::Task<P2PSyncService::HubAnswer> P2PSyncService::_post(Peer hub, P2PSeal seal, Json body,
                                                             QDeadlineTimer deadline,
                                                             qint64 clockOffset) {
  const qint64 time = _options.clock().toSecsSinceEpoch() + clockOffset;
  const P2PSeal::Sealed sealed =
      seal.sealPush(hub.uuid, QByteArray::fromStdString(body.dump()), time);
  auto posting = _exchange(
      hub, QStringLiteral("/p2p/push"),
      {{P2PSeal::kTimeHeader, QByteArray::number(sealed.time)},
       {P2PSeal::kNonceHeader, P2PSeal::encode(sealed.nonce)},
       {P2PSeal::kMacHeader, P2PSeal::encode(seal.headMac(hub.uuid, sealed.time, sealed.nonce))}},
      sealed.bytes, deadline);
  HubAnswer answer = co_await posting;
  co_return openAnswer(seal, hub.uuid, sealed, std::move(answer));
}

P2PSyncService::HubAnswer P2PSyncService::openAnswer(const P2PSeal& seal, const QString& hubUuid,
                                                     const P2PSeal::Sealed& push,
                                                     HubAnswer answer) {
  const std::optional<qint64> time = P2PSeal::readTime(answer.time);
  const std::optional<QByteArray> nonce = P2PSeal::decode(answer.nonce, crypto::kNonceBytes);
  std::optional<QByteArray> opened;
  if (time && nonce) {
    opened = seal.openAnswer(hubUuid, push.nonce, answer.status,
                             P2PSeal::Sealed{*time, *nonce, answer.body});
  }
  answer.opened = opened.has_value();
  answer.body = opened.value_or(QByteArray());
  return answer;
}

QCoro::Task<P2PSyncService::HubAnswer> P2PSyncService::_exchange(
    Peer hub, QString path, QList<QPair<QByteArray, QByteArray>> headers,
    std::optional<QByteArray> body, QDeadlineTimer deadline) {
  const std::chrono::milliseconds left(deadline.remainingTime());
  if (left.count() <= 0) throw Error(QStringLiteral("The relay has run out of time"));
  const std::chrono::milliseconds limit = std::min(_options.requestTimeout, left);
  QList<std::pair<QByteArray, QByteArray>> fields;
  for (const auto& [name, value] : headers) fields.push_back({name, value});
  const auto port = static_cast<quint16>(hub.port);
  // A socket of our own: a manager of Qt's waits for its HTTP thread when it goes, and that
  // thread reads a head without end.
  std::unique_ptr<HubCall, DeleteLater> call(
      new HubCall(QHostAddress(hub.host), port,
                  HubCall::request(body ? "POST" : "GET", hub.host, port, path, fields, body,
                                   P2PSeal::kSealedType),
                  {std::min(_options.connectTimeout, limit), limit, kMaxRelayAnswerBytes}));
  if (!call->done()) {
    auto finished = qCoro(call.get(), &HubCall::finished);
    co_await finished;
  }
  if (!call->answer()) {
    throw Error(QStringLiteral("The hub at %1:%2 did not answer: %3")
                    .arg(hub.host)
                    .arg(hub.port)
                    .arg(call->error()));
  }
  co_return fromWire(*call->answer());
}

P2PSyncService::HubAnswer P2PSyncService::fromWire(const HubRequest& reply) {
  // A seal's header given twice is none: such an answer does not open.
  const auto single = [&reply](const QByteArray& name) {
    const QList<QByteArray> values = reply.headerValues(name.toLower());
    return values.size() == 1 ? values.front() : QByteArray();
  };
  HubAnswer answer;
  answer.status = reply.status;
  answer.body = reply.body;
  answer.time = single(P2PSeal::kTimeHeader);
  answer.nonce = single(P2PSeal::kNonceHeader);
  return answer;
}

}  // namespace corvanta
