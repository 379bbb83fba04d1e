#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <memory>
#include <optional>
#include <utility>

#include "core/clock.h"
#include "core/json_text.h"
#include "data/local/pos_database.h"
#include "data/p2p/p2p_options.h"
#include "data/p2p/p2p_seal.h"
#include "net/crypto.h"
#include "run_task.h"

namespace corvanta::test {

// A clock the test moves by hand: the wall clock alone (`now`, which may be set back), or the
// wall and the steady clock together (`advance`), as time passing moves them.
struct TestClock {
  QDateTime now = QDateTime::fromSecsSinceEpoch(1717236000, Qt::UTC);
  std::chrono::milliseconds steadyNow{0};
  Clock clock() {
    return [this] { return now; };
  }
  SteadyClock steady() {
    return [this] { return steadyNow; };
  }
  void advance(std::chrono::milliseconds by) {
    now = now.addMSecs(by.count());
    steadyNow += by;
  }
};

// A hub bound to the loopback, on a port the system picks.
inline P2POptions loopbackHubOptions(Clock clock = systemClock(),
                                     SteadyClock steady = steadySystemClock()) {
  P2POptions o;
  o.clock = std::move(clock);
  o.steadyClock = std::move(steady);
  o.bindAddress = QHostAddress::LocalHost;
  o.hubPort = 0;
  return o;
}

// One HTTP answer as it came off the wire.
struct RawReply {
  int status = 0;
  QList<std::pair<QByteArray, QByteArray>> headers;
  QByteArray body;
  bool closedByServer = false;
  bool opened = false;  // the body was sealed for the push, and is shown opened

  QByteArray header(const QByteArray& name) const {
    for (const auto& [n, v] : headers) {
      if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
    }
    return {};
  }
};

// Sends the bytes to 127.0.0.1:port (or the address given) as they stand and reads until the
// server closes.
inline RawReply rawExchange(quint16 port, const QByteArray& bytes,
                            const QHostAddress& to = QHostAddress(QHostAddress::LocalHost)) {
  QTcpSocket socket;
  socket.connectToHost(to, port);
  QByteArray received;
  bool closed = false;
  QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
  QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
  QObject::connect(&socket, &QTcpSocket::errorOccurred, [&] { closed = true; });
  QObject::connect(&socket, &QTcpSocket::connected, [&] { socket.write(bytes); });
  waitUntil([&] { return closed; });
  received += socket.readAll();
  RawReply reply;
  reply.closedByServer = closed;
  const qsizetype end = received.indexOf("\r\n\r\n");
  if (end < 0) return reply;
  const QList<QByteArray> lines = received.left(end).split('\n');
  const QList<QByteArray> statusLine = lines.front().trimmed().split(' ');
  if (statusLine.size() >= 2) reply.status = statusLine[1].toInt();
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    if (colon > 0)
      reply.headers.push_back({lines[i].left(colon), lines[i].mid(colon + 1).trimmed()});
  }
  reply.body = received.mid(end + 4);
  return reply;
}

// A request with a body and a Content-Length; extra header lines end in "\r\n".
inline QByteArray httpRequest(const QByteArray& method, const QByteArray& target,
                              const QByteArray& extraHeaders = {}, const QByteArray& body = {}) {
  QByteArray r = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders;
  if (!body.isEmpty() || method == "POST")
    r += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

// The headers of a till's sealed push for a hub: its time, a fresh nonce (or the one given) and
// their MAC.
inline QByteArray sealHeaders(const P2PSeal& seal, const QString& hubUuid, qint64 time,
                              QByteArray nonce = {}) {
  if (nonce.isEmpty()) nonce = crypto::randomBytes(crypto::kNonceBytes);
  return "X-P2P-Time: " + QByteArray::number(time) + "\r\nX-P2P-Nonce: " + P2PSeal::encode(nonce) +
         "\r\nX-P2P-Mac: " + P2PSeal::encode(seal.headMac(hubUuid, time, nonce)) + "\r\n";
}

// A push sealed as a till seals it, as the bytes of its request.
struct SealedPush {
  P2PSeal::Sealed sealed;
  QByteArray request;
};
inline SealedPush sealedPush(const P2PSeal& seal, const QString& hubUuid, const QByteArray& body,
                             qint64 time, const QByteArray& extraHeaders = {}) {
  const P2PSeal::Sealed s = seal.sealPush(hubUuid, body, time);
  return {s, httpRequest("POST", "/p2p/push",
                         sealHeaders(seal, hubUuid, time, s.nonce) + extraHeaders, s.bytes)};
}

// Opens the answer to `push` in place when it was sealed for it.
inline RawReply opened(RawReply reply, const P2PSeal& seal, const QString& hubUuid,
                       const SealedPush& push) {
  const auto time = P2PSeal::readTime(reply.header("X-P2P-Time"));
  const auto nonce = P2PSeal::decode(reply.header("X-P2P-Nonce"), crypto::kNonceBytes);
  if (!time || !nonce) return reply;
  if (auto body = seal.openAnswer(hubUuid, push.sealed.nonce, reply.status,
                                  P2PSeal::Sealed{*time, *nonce, reply.body})) {
    reply.body = *body;
    reply.opened = true;
  }
  return reply;
}

// A listener on the link (at `at`): forwards every connection to 127.0.0.1:`target` and keeps
// the bytes of both directions. A neighbour passing a till's requests on to the hub does this.
class Tap {
 public:
  explicit Tap(quint16 target, const QHostAddress& at = QHostAddress(QHostAddress::LocalHost))
      : _target(target) {
    _server.listen(at, 0);
    QObject::connect(&_server, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* in = _server.nextPendingConnection()) {
        ++connections;
        auto* out = new QTcpSocket(in);
        QObject::connect(in, &QTcpSocket::readyRead, out, [this, in, out] {
          const QByteArray bytes = in->readAll();
          seen += bytes;
          out->write(bytes);
        });
        QObject::connect(out, &QTcpSocket::readyRead, in, [this, in, out] {
          const QByteArray bytes = out->readAll();
          seen += bytes;
          in->write(bytes);
        });
        QObject::connect(out, &QTcpSocket::disconnected, in, [in] { in->disconnectFromHost(); });
        QObject::connect(in, &QTcpSocket::disconnected, in, &QObject::deleteLater);
        out->connectToHost(QHostAddress::LocalHost, _target);
      }
    });
  }
  quint16 port() const { return _server.serverPort(); }

  QByteArray seen;  // everything that crossed, both ways
  int connections = 0;

 private:
  quint16 _target;
  QTcpServer _server;
};

inline void addPeer(PosDatabase& db, const QString& uuid, const QString& host, int64_t port,
                    bool isHub, QDateTime lastSeen) {
  PeersCompanion row;
  row.uuid = uuid;
  row.name = QStringLiteral("Caisse");
  row.host = host;
  row.port = port;
  row.isHub = isHub;
  row.lastSeenAt = std::optional<QDateTime>(lastSeen);
  runTask(db.insert(db.peers, std::move(row), InsertMode::insertOrReplace));
}

}  // namespace corvanta::test
