#include "data/p2p/p2p_node.h"

#include <QCryptographicHash>
#include <QNetworkProxy>
#include <QTimer>
#include <QtDebug>

#include "core/errors.h"
#include "core/time_text.h"

namespace corvanta {

namespace {

constexpr qint64 kReadChunk = 64 * 1024;
// A connection that never completes its request is cut after this.
constexpr int kConnectionDeadlineMs = 30'000;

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

// Compares digests so neither the time taken nor an early exit tells how much matched.
bool _sameSecret(const QByteArray& given, const QByteArray& expected) {
  const QByteArray a = QCryptographicHash::hash(given, QCryptographicHash::Sha256);
  const QByteArray b = QCryptographicHash::hash(expected, QCryptographicHash::Sha256);
  unsigned char diff = 0;
  for (qsizetype i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

[[noreturn]] void _refuse(const QString& what) { throw InvalidDataException(what); }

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
  _secret = std::move(secret);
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
    // Qt buffers without bound unless told: an oversized body must not be taken in whole.
    socket->setReadBufferSize(kReadChunk);
    auto reader = std::make_shared<HubRequestReader>(kMaxPushBytes);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kConnectionDeadlineMs, socket, [socket] { socket->abort(); });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, reader] {
      while (socket->bytesAvailable() > 0) {
        const QByteArray bytes = socket->read(kReadChunk);
        if (reader->state() != HubRequestReader::State::incomplete) continue;  // answered
        switch (reader->feed(bytes)) {
          case HubRequestReader::State::incomplete:
            break;
          case HubRequestReader::State::tooLarge:
            _json(socket, 413, _message("Requête trop volumineuse."));
            return;
          case HubRequestReader::State::malformed:
            _json(socket, 400, _message("Requête invalide."));
            return;
          case HubRequestReader::State::complete: {
            auto handling = _dispatch(QPointer<QTcpSocket>(socket), reader->request());
            Q_UNUSED(handling);
            break;
          }
        }
      }
    });
  }
}

bool P2PNode::_rightSecret(const HubRequest& request) const {
  const QList<QByteArray> given = request.headerValues("x-p2p-secret");
  if (given.size() > 1) throw InvalidDataException(QStringLiteral("Several secret headers"));
  if (given.isEmpty() || _secret.isEmpty()) return false;
  return _sameSecret(given.front(), _secret.toUtf8());
}

QCoro::Task<> P2PNode::_dispatch(QPointer<QTcpSocket> socket, HubRequest request) {
  QPointer<P2PNode> self(this);
  try {
    if (request.path == "/p2p/ping") {
      _json(socket, 200,
            Json{{"uuid", utf8(_uuid)},
                 {"name", utf8(_name)},
                 {"role", utf8(_role)},
                 {"port", port()}});
      co_return;
    }
    if (!_rightSecret(request)) {
      _json(socket, 401, _message("Secret P2P invalide."));
      co_return;
    }
    if (request.path == "/p2p/push" && request.method == "POST") {
      auto push = _handlePush(socket, std::move(request));
      co_await push;
      co_return;
    }
    _json(socket, 404, _message("Route inconnue."));
  } catch (const std::exception& e) {
    // The sender learns only that it failed; the reason stays in the hub's log.
    qWarning("Hub request failed: %s", e.what());
    if (self && socket) _json(socket, 500, _message("Erreur interne du hub."));
  }
}

QCoro::Task<int64_t> P2PNode::storePush(OutboxRepository& outbox, QByteArray body,
                                        std::function<bool()> wanted) {
  if (!jsonNestingWithin(body.constBegin(), body.constEnd())) {
    _refuse(QStringLiteral("The push body is nested too deeply"));
  }
  // The parser refuses invalid UTF-8 as well as bad JSON.
  const Json map = Json::parse(body.constBegin(), body.constEnd());
  if (!map.is_object()) _refuse(QStringLiteral("The push body is not a JSON object"));
  Json operations = Json::array();
  if (const Json* ops = presentMember(map, "operations")) {
    if (!ops->is_array()) _refuse(QStringLiteral("\"operations\" is not a list"));
    operations = *ops;
  }
  // One by one, not in one transaction: what came before a bad element stays stored.
  int64_t accepted = 0;
  for (const Json& op : operations) {
    if (!op.is_object()) _refuse(QStringLiteral("An operation is not an object"));
    const Json* uuid = presentMember(op, "uuid");
    const Json* type = presentMember(op, "type");
    if (!uuid || !uuid->is_string()) _refuse(QStringLiteral("An operation has no text \"uuid\""));
    if (!type || !type->is_string()) _refuse(QStringLiteral("An operation has no text \"type\""));
    Json payload = Json::object();
    if (const Json* p = presentMember(op, "payload")) {
      if (!p->is_object()) _refuse(QStringLiteral("An operation's payload is not an object"));
      payload = *p;
    }
    std::optional<QDateTime> created;
    if (const Json* at = presentMember(op, "occurred_at")) {
      if (!at->is_string()) _refuse(QStringLiteral("An operation's occurred_at is not text"));
      if (auto parsed = parseIsoTime(fromUtf8(at->get<std::string>()))) {
        created = parsed->toUTC();
      }
    }
    auto store = outbox.enqueueRaw(fromUtf8(uuid->get<std::string>()),
                                   fromUtf8(type->get<std::string>()), payload, created);
    co_await store;
    if (!wanted()) co_return int64_t(accepted);
    ++accepted;
  }
  co_return int64_t(accepted);
}

QCoro::Task<> P2PNode::_handlePush(QPointer<QTcpSocket> socket, HubRequest request) {
  QPointer<P2PNode> self(this);
  const std::function<bool()> wanted = [self, socket] { return self && socket; };
  auto store = storePush(_outbox, std::move(request.body), wanted);
  const int64_t accepted = co_await store;
  if (!self || !socket) co_return;  // stopped, or the sender gave up
  _json(socket, 200, Json{{"accepted", accepted}});
}

void P2PNode::_json(QTcpSocket* socket, int status, const Json& map) {
  if (!socket || socket->state() != QAbstractSocket::ConnectedState) return;
  const QByteArray body = QByteArray::fromStdString(map.dump());
  QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + _reason(status) + "\r\n";
  head += QByteArray("Content-Type: ") + kContentType + "\r\n";
  head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  // Unread bytes at close would reset the connection before the answer arrives.
  socket->readAll();
  socket->write(head + body);
  socket->disconnectFromHost();
}

}  // namespace corvanta
