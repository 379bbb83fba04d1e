#include "data/p2p/p2p_node.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QNetworkProxy>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>
#include <QtDebug>
#include <algorithm>

#include "core/errors.h"
#include "core/time_text.h"
#include "data/local/outbox_events.h"
#include "data/local/settings_repository.h"
#include "net/crypto.h"

namespace corvanta {

namespace {

constexpr qint64 kReadChunk = 64 * 1024;
// A connection whose request's head came in time has this long for its body.
constexpr int kConnectionDeadlineMs = 30'000;
// Push bodies this large are parsed on a pool thread: a whole one takes milliseconds.
constexpr qsizetype kBackgroundParseBytes = 64 * 1024;

const char* _reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 413:
      return "Payload Too Large";
    default:
      return "Internal Server Error";
  }
}

Json _message(const char* text) { return Json{{"message", text}}; }

// A request carrying one of these more than once is refused from its head.
constexpr const char* kCredentialHeaders[] = {"x-p2p-secret", "x-p2p-challenge", "x-p2p-time",
                                              "x-p2p-nonce", "x-p2p-mac"};

// Whether the head announces a body, by its length or its chunks.
bool _announcesBody(const HubRequest& request) {
  if (!request.headerValues("transfer-encoding").isEmpty()) return true;
  for (const QByteArray& length : request.headerValues("content-length")) {
    if (length != "0") return true;
  }
  return false;
}

[[noreturn]] void _refuse(const QString& what, std::optional<QString> operation = {}) {
  throw RefusedPush(what, std::move(operation));
}

bool _isText(const Json& payload, const char* key) {
  const Json* v = presentMember(payload, key);
  return v && v->is_string() && !v->get_ref<const std::string&>().empty();
}

bool _isInteger(const Json& payload, const char* key) {
  const Json* v = presentMember(payload, key);
  return v && v->is_number_integer();
}

// Only what the till itself queues, with the fields the server finds the event's subject by.
void _checkEvent(const QString& uuid, const QString& type, const Json& payload) {
  bool ok = false;
  if (type == events::kOrderCreated || type == events::kOrderPaid || type == events::kDayOpened ||
      type == events::kDayClosed) {
    ok = _isText(payload, "client_uuid");
  } else if (type == events::kSessionOpened) {
    ok = _isText(payload, "client_uuid") && _isInteger(payload, "waiter_id");
  } else if (type == events::kSessionClosed) {
    ok = _isInteger(payload, "waiter_id") &&
         (_isText(payload, "client_uuid") || _isInteger(payload, "session_id"));
  } else if (type == events::kOrderSplit) {
    ok = _isText(payload, "source_client_uuid") && _isText(payload, "target_client_uuid");
  } else if (type == events::kOrderMerged) {
    const Json* sources = presentMember(payload, "source_client_uuids");
    ok = _isText(payload, "target_client_uuid") && sources && sources->is_array() &&
         !sources->empty() &&
         std::all_of(sources->begin(), sources->end(), [](const Json& v) { return v.is_string(); });
  } else if (type == events::kAppointmentCheckedIn || type == events::kAppointmentCompleted) {
    ok = _isInteger(payload, "reservation_id");
  } else {
    _refuse(QStringLiteral("An operation's type is not one the till sends"), uuid);
  }
  if (!ok) _refuse(QStringLiteral("An operation's payload lacks the fields of its type"), uuid);
}

struct ParsedPush {
  Json map;
  std::optional<size_t> errorByte;  // where the text stops being JSON in UTF-8
};

ParsedPush _parsePush(const QByteArray& body) {
  ParsedPush parsed;
  try {
    parsed.map = parseJsonLinear(body.constBegin(), body.constEnd());
  } catch (const Json::parse_error& e) {
    parsed.errorByte = e.byte;
  }
  return parsed;
}

QCoro::Task<ParsedPush> _parsePushOffLoop(QByteArray body) {
  if (body.size() < kBackgroundParseBytes) co_return _parsePush(body);
  // The result crosses threads as a shared pointer: a QFuture hands out copies.
  auto promise = std::make_shared<QPromise<std::shared_ptr<ParsedPush>>>();
  QFuture<std::shared_ptr<ParsedPush>> future = promise->future();
  promise->start();
  QThreadPool::globalInstance()->start([promise, body = std::move(body)] {
    promise->addResult(std::make_shared<ParsedPush>(_parsePush(body)));
    promise->finish();
  });
  const std::shared_ptr<ParsedPush> parsed = co_await future;
  co_return std::move(*parsed);
}

}  // namespace

P2PNode::P2PNode(OutboxRepository& outbox, QString uuid, QString name, QString role,
                 P2POptions options, QObject* parent)
    : QObject(parent),
      _outbox(outbox),
      _uuid(std::move(uuid)),
      _name(std::move(name)),
      _role(std::move(role)),
      _options(std::move(options)) {}

P2PNode::~P2PNode() { delete _server.data(); }

quint16 P2PNode::port() const { return _server ? _server->serverPort() : P2POptions::kHubPort; }

QCoro::Task<quint16> P2PNode::start(QString secret) {
  delete _server.data();
  _seal = P2PSeal(secret);
  // A push that an earlier run took is timed before this start, or at the latest push time
  // stored (one timed a little ahead of the clock): refused, so the nonces of that run need not
  // be kept.
  QPointer<P2PNode> self(this);
  PosDatabase& db = _outbox.database();
  auto reading = db.run([&db](Connection& c) {
    return SettingsRepository::readEntry(c, db.syncStateEntries,
                                         QString::fromLatin1(kPushHorizonKey));
  });
  const std::optional<QString> horizon = co_await reading;
  if (!self) co_return P2POptions::kHubPort;
  bool known = false;
  // Before the year 10000: a stored time past it is held there, not overflowed.
  const qint64 lastStored =
      std::clamp<qint64>(horizon ? horizon->toLongLong(&known) : 0, 0, 253402300799);
  // The hub's clock starts past the latest push stored: a wall clock set back since then holds
  // no till (they time their pushes by this clock) and lets no recorded push come back.
  const qint64 wall = _options.clock().toMSecsSinceEpoch();
  _clockMs = known ? std::max(wall, (lastStored + 1) * 1000) : wall;
  _steadyMs = _options.steadyClock().count();
  _clockBehindLoggedMs = std::max<qint64>(0, _clockMs - wall);
  if (_clockMs > wall) {
    qInfo("The hub's clock starts %lld s ahead of the wall clock, after the latest push stored",
          static_cast<long long>((_clockMs - wall) / 1000));
  }
  _notBefore = _now();
  _seenNonces.clear();
  auto* server = new QTcpServer(this);
  server->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
  if (!server->listen(_options.bindAddress, _options.hubPort)) {
    const QString reason = server->errorString();
    delete server;
    throw Error(QStringLiteral("The hub server cannot listen on port %1: %2")
                    .arg(_options.hubPort)
                    .arg(reason));
  }
  connect(server, &QTcpServer::newConnection, this, &P2PNode::_accept);
  _server = server;
  co_return server->serverPort();
}

QCoro::Task<> P2PNode::stop() {
  // The connections are the server's children: deleting it cuts them.
  delete _server.data();
  co_return;
}

void P2PNode::_accept() {
  while (_server && _server->hasPendingConnections()) {
    QTcpSocket* socket = _server->nextPendingConnection();
    // Every open connection holds buffers: a crowd of them must not grow the hub, nor keep the
    // tills out by saying nothing.
    if (_connections >= kMaxConnections && !_dropOldestWaiting()) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    _watch(socket);
  }
}

bool P2PNode::_dropOldestWaiting() {
  while (!_waiting.isEmpty()) {
    QPointer<QTcpSocket> oldest = _waiting.takeFirst();
    if (!oldest) continue;
    oldest->abort();
    // Deleted now, not later, so the count makes room for the newcomer at once.
    delete oldest.data();
    return true;
  }
  return false;
}

void P2PNode::_watch(QTcpSocket* socket) {
  ++_connections;
  _waiting.append(socket);
  connect(socket, &QObject::destroyed, this, [this, socket] {
    --_connections;
    _waiting.removeIf([socket](const QPointer<QTcpSocket>& s) { return !s || s == socket; });
  });
  // Qt buffers without bound unless told: an oversized body must not be taken in whole.
  socket->setReadBufferSize(kReadChunk);
  auto reader = std::make_shared<HubRequestReader>(kMaxPushBytes);
  auto headChecked = std::make_shared<bool>(false);
  auto refused = std::make_shared<bool>(false);  // answered from the head: the rest is dropped
  connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  // Only for reading the request, a few seconds for its head: storing a large push may take
  // longer, and its sender waits for the answer.
  auto* deadline = new QTimer(socket);
  deadline->setSingleShot(true);
  connect(deadline, &QTimer::timeout, socket, [socket] { socket->abort(); });
  deadline->start(_options.hubHeadDeadline);
  connect(
      socket, &QTcpSocket::readyRead, this, [this, socket, reader, headChecked, refused, deadline] {
        while (socket->bytesAvailable() > 0) {
          const QByteArray bytes = socket->read(kReadChunk);
          if (*refused || reader->state() != HubRequestReader::State::incomplete) continue;
          const HubRequestReader::State state = reader->feed(bytes);
          if (state == HubRequestReader::State::incomplete && !*headChecked && reader->headRead()) {
            // The credentials are in the headers: a stranger's body is never read.
            *headChecked = true;
            if (const HeadCheck check = _checkHead(reader->request()); check.status != 0) {
              *refused = true;
              deadline->stop();
              _refuseHead(socket, check);
              return;
            }
            deadline->start(kConnectionDeadlineMs);
            continue;
          }
          switch (state) {
            case HubRequestReader::State::incomplete:
              break;
            case HubRequestReader::State::tooLarge:
              deadline->stop();
              _json(socket, 413, _message("Requête trop volumineuse."));
              return;
            case HubRequestReader::State::malformed:
              deadline->stop();
              _json(socket, 400, _message("Requête invalide."));
              return;
            case HubRequestReader::State::complete: {
              deadline->stop();
              // A whole request is being handled: no newcomer takes its place.
              _waiting.removeOne(socket);
              auto handling = _dispatch(QPointer<QTcpSocket>(socket), reader->request());
              Q_UNUSED(handling);
              break;
            }
          }
        }
      });
}

qint64 P2PNode::_nowMs() const {
  const qint64 steady = _options.steadyClock().count();
  const qint64 wall = _options.clock().toMSecsSinceEpoch();
  const qint64 running = _clockMs + std::max<qint64>(0, steady - _steadyMs);
  _steadyMs = steady;
  _clockMs = std::max(wall, running);
  // Said once per step, so that a hub whose clock differs from the wall clock is explained.
  const qint64 behind = _clockMs - wall;
  if (behind <= 0) {
    _clockBehindLoggedMs = 0;
  } else if (behind >= _clockBehindLoggedMs + kClockStepMs) {
    _clockBehindLoggedMs = behind;
    qInfo("The wall clock went back: it is %lld s behind the hub's clock, which runs on",
          static_cast<long long>(behind / 1000));
  }
  return _clockMs;
}

// Whether a request may go on once its head is read, else the status it is refused with and
// why: the ping needs no credentials but carries no body, every other route a fresh seal whose
// head MAC holds. The old clear secret is refused whatever its value, and so is a request with
// several credentials, as a wrong one is: a stranger's body is never read.
P2PNode::HeadCheck P2PNode::_checkHead(const HubRequest& request) const {
  for (const char* name : kCredentialHeaders) {
    if (request.headerValues(name).size() > 1) return {401, Refusal::credentialTwice};
  }
  if (request.path == "/p2p/ping") {
    return _announcesBody(request) ? HeadCheck{400, Refusal::pingWithBody} : HeadCheck{};
  }
  if (!request.headerValues("x-p2p-secret").isEmpty()) return {401, Refusal::clearSecret};
  HeadCheck check;
  if (!_sealOf(request, check)) check.status = 401;
  return check;
}

void P2PNode::_refuseHead(QTcpSocket* socket, const HeadCheck& check) {
  _logRefusal(socket, check);
  if (check.status == 400) {
    _json(socket, 400, _message("Requête invalide."));
  } else {
    _json(socket, 401, _message("Secret P2P invalide."));
  }
}

void P2PNode::_logRefusal(const QTcpSocket* socket, const HeadCheck& check) {
  const qint64 at = _options.steadyClock().count();
  RefusalLog& log = _refusalLog[static_cast<int>(check.why)];
  if (log.loggedAt && at - *log.loggedAt < kRefusalLogEveryMs) {
    ++log.unsaid;
    return;
  }
  const qint64 now = _now();
  QString why;
  switch (check.why) {
    case Refusal::none:
    case Refusal::pingWithBody:
      why = QStringLiteral("a ping announces a body");
      break;
    case Refusal::credentialTwice:
      why = QStringLiteral("a credential header comes twice");
      break;
    case Refusal::clearSecret:
      why = QStringLiteral("it carries the clear secret of an older version");
      break;
    case Refusal::noSecret:
      why = QStringLiteral("this hub has no secret");
      break;
    case Refusal::noSeal:
      why = QStringLiteral("its head lacks the seal's time, nonce or MAC");
      break;
    case Refusal::unreadableTime:
      why = QStringLiteral("its time is not one");
      break;
    case Refusal::tooOld:
      why = QStringLiteral("its time %1 is %2 s behind the hub's clock (%3)")
                .arg(check.time)
                .arg(now - check.time)
                .arg(now);
      break;
    case Refusal::tooFarAhead:
      why = QStringLiteral("its time %1 is %2 s ahead of the hub's clock (%3)")
                .arg(check.time)
                .arg(check.time - now)
                .arg(now);
      break;
    case Refusal::alreadyTaken:
      why = QStringLiteral(
                "its time %1 is before %2, this run's start, which is past the latest "
                "push stored: a push recorded and sent again")
                .arg(check.time)
                .arg(_notBefore);
      break;
    case Refusal::unreadableNonce:
      why = QStringLiteral("its nonce is not one");
      break;
    case Refusal::nonceSeen:
      why = QStringLiteral("its nonce was taken before: a push recorded and sent again");
      break;
    case Refusal::wrongMac:
      why = QStringLiteral(
          "its head MAC does not hold: sealed under another secret or for "
          "another hub");
      break;
    case Refusal::doesNotOpen:
      why = QStringLiteral("its body does not open under the salon's secret");
      break;
    case Refusal::tooManyNonces:
      why = QStringLiteral("more pushes came in the last %1 s than the hub can tell apart")
                .arg(P2PSeal::kMaxSkewSeconds);
      break;
  }
  if (log.unsaid > 0) {
    why += QStringLiteral("; %1 more refused so since this was last said").arg(log.unsaid);
  }
  const QString sender = socket ? socket->peerAddress().toString() : QString();
  qWarning("Hub refused a request from %s: %s", qUtf8Printable(sender), qUtf8Printable(why));
  log = {at, 0};
}

std::optional<P2PSeal::Sealed> P2PNode::_sealOf(const HubRequest& request, HeadCheck& check) const {
  const auto refuse = [&check](Refusal why) -> std::optional<P2PSeal::Sealed> {
    check.why = why;
    return std::nullopt;
  };
  if (!_seal.isValid()) return refuse(Refusal::noSecret);
  const QList<QByteArray> times = request.headerValues("x-p2p-time");
  const QList<QByteArray> nonces = request.headerValues("x-p2p-nonce");
  const QList<QByteArray> macs = request.headerValues("x-p2p-mac");
  if (times.size() != 1 || nonces.size() != 1 || macs.size() != 1) return refuse(Refusal::noSeal);
  const std::optional<qint64> time = P2PSeal::readTime(times.front());
  if (!time) return refuse(Refusal::unreadableTime);
  check.time = *time;
  const qint64 now = _now();
  if (*time < now - P2PSeal::kMaxSkewSeconds) return refuse(Refusal::tooOld);
  if (*time > now + P2PSeal::kMaxAheadSeconds) return refuse(Refusal::tooFarAhead);
  if (*time < _notBefore) return refuse(Refusal::alreadyTaken);
  std::optional<QByteArray> nonce = P2PSeal::decode(nonces.front(), crypto::kNonceBytes);
  if (!nonce) return refuse(Refusal::unreadableNonce);
  if (_seenNonces.contains(*nonce)) return refuse(Refusal::nonceSeen);
  const std::optional<QByteArray> mac = P2PSeal::decode(macs.front(), P2PSeal::kHeadMacBytes);
  if (!mac || !_seal.isHeadMac(*mac, _uuid, *time, *nonce)) return refuse(Refusal::wrongMac);
  return P2PSeal::Sealed{*time, std::move(*nonce), {}};
}

bool P2PNode::_remember(const P2PSeal::Sealed& sealed, Refusal& why) {
  if (_seenNonces.contains(sealed.nonce)) {
    why = Refusal::nonceSeen;
    return false;
  }
  if (_seenNonces.size() >= kMaxSeenNonces) {
    // A nonce whose time is past the window cannot come back: its push would be refused.
    const qint64 expired = _now() - P2PSeal::kMaxSkewSeconds;
    _seenNonces.removeIf([expired](const auto& it) { return it.value() < expired; });
    if (_seenNonces.size() >= kMaxSeenNonces) {
      why = Refusal::tooManyNonces;
      return false;
    }
  }
  _seenNonces.insert(sealed.nonce, sealed.time);
  return true;
}

QCoro::Task<> P2PNode::_dispatch(QPointer<QTcpSocket> socket, HubRequest request) {
  QPointer<P2PNode> self(this);
  const QString sender = socket ? socket->peerAddress().toString() : QString();
  try {
    if (const HeadCheck check = _checkHead(request); check.status != 0) {
      _refuseHead(socket, check);
      co_return;
    }
    if (request.path == "/p2p/ping") {
      const qint64 now = _now();
      Json answer{{"uuid", utf8(_uuid)},
                  {"name", utf8(_name)},
                  {"role", utf8(_role)},
                  {"port", port()},
                  {"time", now}};
      // A till sends nothing before this proves that the hub holds the salon secret.
      const QList<QByteArray> challenge = request.headerValues("x-p2p-challenge");
      const std::optional<QByteArray> nonce =
          challenge.isEmpty() ? std::nullopt
                              : P2PSeal::decode(challenge.front(), P2PSeal::kChallengeBytes);
      if (nonce && _seal.isValid() && socket) {
        // Bound to where the till reached this hub: a host passing the challenge on from its
        // own address gets a proof that does not hold there.
        const P2PSeal::Dialled here{P2PSeal::addressText(socket->localAddress()),
                                    socket->localPort()};
        answer["proof"] = P2PSeal::encode(_seal.proof(*nonce, _uuid, here, now)).toStdString();
      }
      _json(socket, 200, answer);
      co_return;
    }
    HeadCheck check;
    std::optional<P2PSeal::Sealed> sealed = _sealOf(request, check);
    if (!sealed) {
      _refuseHead(socket, {401, check.why, check.time});
      co_return;
    }
    if (request.path == "/p2p/push" && request.method == "POST") {
      auto push = _handlePush(socket, std::move(request), std::move(*sealed));
      co_await push;
      co_return;
    }
    _json(socket, 404, _message("Route inconnue."));
  } catch (const std::exception& e) {
    // The sender learns only that it failed; the reason stays in the hub's log.
    qWarning("Hub request from %s failed: %s", qUtf8Printable(sender), e.what());
    if (self && socket) _json(socket, 500, _message("Erreur interne du hub."));
  }
}

QCoro::Task<int64_t> P2PNode::storePush(OutboxRepository& outbox, QByteArray body,
                                        std::function<bool()> wanted,
                                        std::optional<qint64> sealedAt) {
  if (!jsonNestingWithin(body.constBegin(), body.constEnd())) {
    _refuse(QStringLiteral("The push body is nested too deeply"));
  }
  // The parser refuses invalid UTF-8 as well as bad JSON. Its own words may quote the body's
  // bytes, which an answer could not carry: the place is enough.
  auto parsing = _parsePushOffLoop(std::move(body));
  ParsedPush parsed = co_await parsing;
  if (parsed.errorByte) {
    _refuse(QStringLiteral("The push body is not JSON in UTF-8 (byte %1)").arg(*parsed.errorByte));
  }
  const Json map = std::move(parsed.map);
  if (!map.is_object()) _refuse(QStringLiteral("The push body is not a JSON object"));
  const Json* ops = presentMember(map, "operations");
  if (ops && !ops->is_array()) _refuse(QStringLiteral("\"operations\" is not a list"));
  struct Stored {
    QString uuid;
    QString type;
    Json payload;
    std::optional<QDateTime> created;
  };
  // Every element is checked before anything is stored.
  auto checked = std::make_shared<std::vector<Stored>>();
  for (size_t i = 0; ops && i < ops->size(); ++i) {
    const Json& op = (*ops)[i];
    if (!op.is_object()) _refuse(QStringLiteral("An operation is not an object"));
    const Json* uuid = presentMember(op, "uuid");
    const Json* type = presentMember(op, "type");
    if (!uuid || !uuid->is_string()) _refuse(QStringLiteral("An operation has no text \"uuid\""));
    const QString id = fromUtf8(uuid->get<std::string>());
    if (!type || !type->is_string()) {
      _refuse(QStringLiteral("An operation has no text \"type\""), id);
    }
    const QString kind = fromUtf8(type->get<std::string>());
    const Json* payload = presentMember(op, "payload");
    if (!payload || !payload->is_object()) {
      _refuse(QStringLiteral("An operation's payload is not an object"), id);
    }
    _checkEvent(id, kind, *payload);
    std::optional<QDateTime> created;
    if (const Json* at = presentMember(op, "occurred_at")) {
      if (!at->is_string()) _refuse(QStringLiteral("An operation's occurred_at is not text"), id);
      if (auto parsed = parseIsoTime(fromUtf8(at->get<std::string>()))) {
        created = parsed->toUTC();
      }
    }
    checked->push_back({id, kind, *payload, created});
  }
  if (checked->empty() || !wanted()) co_return int64_t(0);
  const OutboxRepository& queue = outbox;
  // One transaction for the whole push: a push is stored whole or not at all.
  const SyncStateEntriesTable& settings = outbox.database().syncStateEntries;
  auto store = outbox.database().transaction([&queue, &settings, checked, sealedAt](Connection& c) {
    for (const Stored& op : *checked)
      queue.enqueueRawIn(c, op.uuid, op.type, op.payload, op.created);
    if (!sealedAt) return;
    // With the rows: a push stored is never taken again, even after a restart.
    const QString key = QString::fromLatin1(kPushHorizonKey);
    bool known = false;
    const qint64 before =
        SettingsRepository::readEntry(c, settings, key).value_or(QString()).toLongLong(&known);
    if (!known || *sealedAt > before) {
      SettingsRepository::writeEntry(c, settings, key, QString::number(*sealedAt));
    }
  });
  co_await store;
  co_return static_cast<int64_t>(checked->size());
}

QCoro::Task<> P2PNode::_handlePush(QPointer<QTcpSocket> socket, HubRequest request,
                                   P2PSeal::Sealed sealed) {
  QPointer<P2PNode> self(this);
  const std::function<bool()> wanted = [self, socket] { return self && socket; };
  const QString sender = socket ? socket->peerAddress().toString() : QString();
  sealed.bytes = std::move(request.body);
  // Unsealed, tampered, or sealed for another hub or time: nothing is read. A nonce is kept
  // only once its push has opened, so a stranger cannot fill the list.
  std::optional<QByteArray> body = _seal.openPush(_uuid, sealed);
  Refusal why = Refusal::doesNotOpen;
  if (!body || !_remember(sealed, why)) {
    _refuseHead(socket, {401, why, sealed.time});
    co_return;
  }
  const QByteArray nonce = sealed.nonce;
  int status = 200;
  Json answer;
  try {
    auto store = storePush(_outbox, std::move(*body), wanted, sealed.time);
    const int64_t accepted = co_await store;
    qInfo("Hub push from %s: %lld operations stored", qUtf8Printable(sender),
          static_cast<long long>(accepted));
    answer = Json{{"accepted", accepted}};
  } catch (const RefusedPush& e) {
    // The sender's fault: it learns why, and which operation, so it can send the others.
    status = 400;
    answer = Json::object();
    answer["message"] = utf8(e.dataMessage());
    if (e.operationUuid()) answer["uuid"] = utf8(*e.operationUuid());
  } catch (const std::exception& e) {
    qWarning("Hub request from %s failed: %s", qUtf8Printable(sender), e.what());
    status = 500;
    answer = _message("Erreur interne du hub.");
  }
  if (!self || !socket) co_return;  // stopped, or the sender gave up
  _sealedJson(socket, status, answer, nonce);
}

void P2PNode::_json(QTcpSocket* socket, int status, const Json& map) {
  const QByteArray head = QByteArray("Content-Type: ") + kContentType + "\r\n";
  _write(socket, status, head, QByteArray::fromStdString(map.dump()));
}

void P2PNode::_sealedJson(QTcpSocket* socket, int status, const Json& map,
                          const QByteArray& pushNonce) {
  if (!socket || socket->state() != QAbstractSocket::ConnectedState) return;
  const P2PSeal::Sealed sealed =
      _seal.sealAnswer(_uuid, pushNonce, status, QByteArray::fromStdString(map.dump()), _now());
  QByteArray head = QByteArray("Content-Type: ") + P2PSeal::kSealedType + "\r\n";
  head += QByteArray(P2PSeal::kTimeHeader) + ": " + QByteArray::number(sealed.time) + "\r\n";
  head += QByteArray(P2PSeal::kNonceHeader) + ": " + P2PSeal::encode(sealed.nonce) + "\r\n";
  _write(socket, status, head, sealed.bytes);
}

void P2PNode::_write(QTcpSocket* socket, int status, const QByteArray& headers,
                     const QByteArray& body) {
  if (!socket || socket->state() != QAbstractSocket::ConnectedState) return;
  QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + _reason(status) + "\r\n";
  head += headers;
  head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  // Unread bytes at close would reset the connection before the answer arrives.
  socket->readAll();
  socket->write(head + body);
  socket->disconnectFromHost();
}

}  // namespace corvanta
