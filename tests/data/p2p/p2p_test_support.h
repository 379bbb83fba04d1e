#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QTcpSocket>
#include <QUdpSocket>
#include <utility>

#include "core/clock.h"
#include "core/json_text.h"
#include "data/local/pos_database.h"
#include "data/p2p/p2p_options.h"
#include "run_task.h"

namespace corvanta::test {

// A clock the test moves by hand.
struct TestClock {
  QDateTime now = QDateTime::fromSecsSinceEpoch(1717236000, Qt::UTC);
  Clock clock() {
    return [this] { return now; };
  }
};

// A hub bound to the loopback, on a port the system picks.
inline P2POptions loopbackHubOptions() {
  P2POptions o;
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

  QByteArray header(const QByteArray& name) const {
    for (const auto& [n, v] : headers) {
      if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
    }
    return {};
  }
};

// Sends the bytes to 127.0.0.1:port as they stand and reads until the server closes.
inline RawReply rawExchange(quint16 port, const QByteArray& bytes) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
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
