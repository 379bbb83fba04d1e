/*
 * Runs a small scripted HTTP or HTTPS server on a loopback port inside the test's own event loop.
 * Bytes from a socket collect in its connection's buffer; _serve cuts whole requests out of it,
 * records them, asks _answerFor for the scripted response and writes it, or hangs, closes or
 * breaks off as the script says. Routes, the fallback and the recorded requests are shared by all
 * connections. The test must keep the event loop turning, or nothing is accepted or answered.
 */
#include "fake_server.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <deque>

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif
#include <stdexcept>

namespace corvanta::test {

namespace {

QString decodeFormComponent(QByteArray text) {
  // Plus signs go first, so an encoded plus survives: "a+b%2Bc" becomes "a b+c".
  text.replace('+', ' ');
  return QString::fromUtf8(QByteArray::fromPercentEncoding(text));
}

QByteArray reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 422:
      return "Unprocessable Entity";
    case 500:
      return "Internal Server Error";
    default:
      // Clients go by the number, so an unlisted status still works: 503 is sent as "503 Status".
      return "Status";
  }
}

// Acknowledges at once: Qt's client writes a request's headers and body separately without
// TCP_NODELAY, so a delayed acknowledgement here would stall every POST by some 40 ms.
void quickAck(QTcpSocket& socket) {
#ifdef TCP_QUICKACK
  const int one = 1;
  // The kernel may drop this mode by itself, so it is set again after each read.
  setsockopt(static_cast<int>(socket.socketDescriptor()), IPPROTO_TCP, TCP_QUICKACK, &one,
             sizeof one);
#else
  Q_UNUSED(socket);
#endif
}

}  // namespace

bool RecordedRequest::hasHeader(const QByteArray& name) const {
  for (const Header& h : headers) {
    if (h.first.compare(name, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

// The first of repeated headers wins. A missing header and an empty one both give empty bytes;
// hasHeader() tells them apart.
QByteArray RecordedRequest::header(const QByteArray& name) const {
  for (const Header& h : headers) {
    if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
  }
  return {};
}

bool RecordedRequest::hasQuery(const QString& key) const {
  for (const auto& item : query) {
    if (item.first == key) return true;
  }
  return false;
}

// Keys are compared decoded and case-sensitively, and the first of repeated keys wins. A missing
// key gives an empty string, as does a key without a value.
QString RecordedRequest::queryValue(const QString& key) const {
  for (const auto& item : query) {
    if (item.first == key) return item.second;
  }
  return {};
}

nlohmann::ordered_json RecordedRequest::json() const {
  // Throws on an empty or malformed body.
  return nlohmann::ordered_json::parse(body.constBegin(), body.constEnd());
}

// Content-Length is left out here because _serve adds it to what it sends.
FakeResponse FakeResponse::json(const nlohmann::ordered_json& body, int status) {
  FakeResponse response;
  response.status = status;
  response.headers.append(Header("Content-Type", "application/json"));
  response.body = QByteArray::fromStdString(body.dump());
  return response;
}

FakeResponse FakeResponse::empty(int status) {
  FakeResponse response;
  response.status = status;
  return response;
}

FakeResponse FakeResponse::redirect(int status, const QByteArray& location) {
  FakeResponse response;
  response.status = status;
  response.headers.append(Header("Location", location));
  return response;
}

// The request is still read and recorded, but its connection stays open without an answer.
FakeResponse FakeResponse::hanging() {
  FakeResponse response;
  response.hang = true;
  return response;
}

FakeResponse FakeResponse::closing() {
  FakeResponse response;
  response.close = true;
  return response;
}

FakeResponse FakeResponse::cutAfterHeaders(Cut how, const nlohmann::ordered_json& body,
                                           int status) {
  FakeResponse response = json(body, status);
  response.cut = how;
  return response;
}

// The headers promise the whole body: with 10 bytes of body and `bytes` = 4, the client is told
// 10, gets 4 and then sees the close.
FakeResponse FakeResponse::cutMidway(QByteArray body, qsizetype bytes, int status) {
  FakeResponse response;
  response.status = status;
  response.body = std::move(body);
  response.cut = Cut::close;
  response.cutAfterBytes = bytes;
  return response;
}

// Works on a temporary and hands the same object on, so calls can be chained. The result must be
// used or moved from within the same expression.
FakeResponse&& FakeResponse::withHeader(QByteArray name, QByteArray value) && {
  headers.append(Header(std::move(name), std::move(value)));
  return std::move(*this);
}

// Counts for complete answers; _serve looks at hang, close and cut before the delay.
FakeResponse&& FakeResponse::after(std::chrono::milliseconds wait) && {
  delay = wait;
  return std::move(*this);
}

// Answers in `once` are used up in order before `standing` is asked. `standing` is empty in a
// route that once() created.
struct FakeServer::Route {
  QByteArray method;
  QString path;
  std::deque<FakeResponse> once;
  Handler standing;
};

// Kept alive by the socket's and timer's callbacks. `socket` turns null when the socket is
// deleted, so a late callback must check it first.
struct FakeServer::Connection {
  QPointer<QTcpSocket> socket;
  QByteArray buffer;
  bool busy = false;  // an answer is pending (late or never)
};

FakeServer::FakeServer(QObject* parent) : QObject(parent), _server(std::make_unique<QTcpServer>()) {
  _fallback = FakeResponse::json({{"message", "not found"}}, 404);
  QObject::connect(_server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
    while (QTcpSocket* socket = _server->nextPendingConnection()) _accept(socket);
  });
  // Port 0 lets the system pick a free one, so servers can run side by side; port() tells which.
  if (!_server->listen(QHostAddress::LocalHost, 0)) {
    throw std::runtime_error("fake server cannot listen");
  }
}

FakeServer::FakeServer(const QSslCertificate& certificate, const QSslKey& key, QObject* parent)
    : QObject(parent), _tls(true) {
  auto server = std::make_unique<QSslServer>();
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.setLocalCertificate(certificate);
  configuration.setPrivateKey(key);
  // The client is asked for no certificate of its own.
  configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
  server->setSslConfiguration(configuration);
  _server = std::move(server);
  _fallback = FakeResponse::json({{"message", "not found"}}, 404);
  // For TLS this signal comes after the handshake, so _accept gets a socket ready for plain reads
  // and writes.
  QObject::connect(_server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
    while (QTcpSocket* socket = _server->nextPendingConnection()) _accept(socket);
  });
  if (!_server->listen(QHostAddress::LocalHost, 0)) {
    throw std::runtime_error("fake server cannot listen");
  }
}

FakeServer::~FakeServer() {
  _server->close();
  // The routes are plain pointers owned by this list.
  qDeleteAll(_routes);
}

quint16 FakeServer::port() const { return _server->serverPort(); }

QString FakeServer::url() const {
  return QStringLiteral("%1://127.0.0.1:%2")
      .arg(_tls ? QStringLiteral("https") : QStringLiteral("http"))
      .arg(port());
}

void FakeServer::on(const QByteArray& method, const QString& path, FakeResponse response) {
  // The fixed response is kept in a handler that gives out a fresh copy for each request.
  on(method, path, [response](const RecordedRequest&) { return response; });
}

void FakeServer::on(const QByteArray& method, const QString& path, Handler handler) {
  for (Route* route : _routes) {
    if (route->method == method && route->path == path) {
      // Replaces the standing answer but leaves queued one-time answers in place, so on() and
      // once() may come in either order.
      route->standing = std::move(handler);
      return;
    }
  }
  _routes.append(new Route{method, path, {}, std::move(handler)});
}

void FakeServer::once(const QByteArray& method, const QString& path, FakeResponse response) {
  for (Route* route : _routes) {
    if (route->method == method && route->path == path) {
      route->once.push_back(std::move(response));
      return;
    }
  }
  // Without a standing handler, the route falls through to the fallback once its queue is empty.
  auto* route = new Route{method, path, {}, {}};
  route->once.push_back(std::move(response));
  _routes.append(route);
}

void FakeServer::setFallback(FakeResponse response) {
  _fallback = std::move(response);
  // A handler would win over the fixed response, so it has to go.
  _fallbackHandler = nullptr;
}

void FakeServer::setFallback(Handler handler) { _fallbackHandler = std::move(handler); }

QList<RecordedRequest> FakeServer::requestsTo(const QString& path) const {
  QList<RecordedRequest> matching;
  for (const RecordedRequest& request : _requests) {
    if (request.path == path) matching.append(request);
  }
  return matching;
}

// The reference leads into the list of requests; copy it if more requests may arrive.
const RecordedRequest& FakeServer::last() const {
  if (_requests.isEmpty()) throw std::runtime_error("the fake server received no request");
  return _requests.last();
}

// With once() giving 500 and on() giving 200 for the same route, three requests get 500, 200, 200.
// Method and path must match exactly.
FakeResponse FakeServer::_answerFor(const RecordedRequest& request) {
  for (Route* route : _routes) {
    if (route->method != request.method || route->path != request.path) continue;
    if (!route->once.empty()) {
      FakeResponse response = std::move(route->once.front());
      route->once.pop_front();
      return response;
    }
    if (route->standing) return route->standing(request);
  }
  return _fallbackHandler ? _fallbackHandler(request) : _fallback;
}

void FakeServer::_cut(QTcpSocket& socket, const QByteArray& head, FakeResponse::Cut how) {
  socket.write(head);
  // Hands the bytes to the system now, since abort() below throws away what Qt still holds.
  socket.flush();
  if (how == FakeResponse::Cut::hang) return;
  if (how == FakeResponse::Cut::close) {
    socket.disconnectFromHost();
    return;
  }
  // No lingering: the close sends a reset instead of an orderly end.
  const linger abortive{1, 0};
  ::setsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive,
               sizeof abortive);
  socket.abort();
}

void FakeServer::_accept(QTcpSocket* socket) {
  // Counts connections, not requests: two requests over one kept-alive connection add 1.
  ++_connections;
  // The socket now belongs to this object instead of the listening server.
  socket->setParent(this);
  // Answers go out at once, not after the peer's delayed acknowledgement.
  socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  quickAck(*socket);
  auto connection = std::make_shared<Connection>();
  connection->socket = socket;
  QObject::connect(socket, &QTcpSocket::readyRead, this, [this, connection] {
    if (!connection->socket) return;
    connection->buffer += connection->socket->readAll();
    quickAck(*connection->socket);
    _serve(connection);
  });
  QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  // Data that came before readyRead was connected raises no new signal for it, so it is served
  // here.
  if (socket->bytesAvailable() > 0) {
    connection->buffer += socket->readAll();
    _serve(connection);
  }
}

// Called whenever bytes arrive and after a late answer. The loop serves several requests already
// in the buffer, in order, and stops while an answer is pending.
void FakeServer::_serve(const std::shared_ptr<Connection>& connection) {
  while (!connection->busy && connection->socket) {
    QByteArray& buffer = connection->buffer;
    if (!buffer.isEmpty() && !(buffer[0] >= 'A' && buffer[0] <= 'Z')) {
      // Not HTTP (a TLS hello on a plain port, say): answer like a web server and hang up.
      connection->socket->write(
          "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n"
          "Connection: close\r\n\r\n");
      connection->socket->disconnectFromHost();
      return;
    }
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    // Nothing is taken from the buffer yet; the next bytes start the parsing over.
    if (headerEnd < 0) return;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    // value() gives empty bytes for missing parts, so a short request line is recorded with an
    // empty method or target.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    RecordedRequest request;
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    qsizetype contentLength = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const QByteArray line = lines[i].trimmed();
      const qsizetype colon = line.indexOf(':');
      if (colon <= 0) continue;
      Header header{line.left(colon).trimmed(), line.mid(colon + 1).trimmed()};
      if (header.first.compare("Content-Length", Qt::CaseInsensitive) == 0) {
        contentLength = header.second.toLongLong();
      }
      request.headers.append(std::move(header));
    }
    // With the blank line found at 50 and a body of 10, the request is complete at 50 + 4 + 10 =
    // 64 bytes.
    if (buffer.size() < headerEnd + 4 + contentLength) return;
    request.body = buffer.mid(headerEnd + 4, contentLength);
    // What is left is the start of the next request.
    buffer.remove(0, headerEnd + 4 + contentLength);

    // A proxy request names scheme and host before the path; they are dropped here, leaving "/" if
    // no path follows. `target` keeps the form that arrived, and a CONNECT target passes
    // unchanged.
    QByteArray originForm = request.target;
    if (originForm.startsWith("http://") || originForm.startsWith("https://")) {
      const qsizetype slash = originForm.indexOf('/', originForm.indexOf("//") + 2);
      originForm = slash < 0 ? QByteArray("/") : originForm.mid(slash);
    }
    const qsizetype question = originForm.indexOf('?');
    // Decoded after the split at the question mark, so an encoded one stays part of the path.
    request.path = QString::fromUtf8(
        QByteArray::fromPercentEncoding(question < 0 ? originForm : originForm.left(question)));
    if (question >= 0) {
      request.rawQuery = originForm.mid(question + 1);
      // Split before decoding, so an encoded ampersand stays inside its value. "a=1&&b" gives a
      // with "1" and b with an empty value.
      for (const QByteArray& item : request.rawQuery.split('&')) {
        if (item.isEmpty()) continue;
        const qsizetype equals = item.indexOf('=');
        request.query.append({decodeFormComponent(equals < 0 ? item : item.left(equals)),
                              equals < 0 ? QString() : decodeFormComponent(item.mid(equals + 1))});
      }
    }
    // Recorded before the answer is chosen, so hung and closed requests count too and a handler
    // can already see this one.
    _requests.append(request);

    const FakeResponse response = _answerFor(request);
    if (response.hang) {
      // Nothing clears this for a hung connection: later bytes pile up in its buffer unanswered.
      connection->busy = true;
      return;
    }
    if (response.close) {
      connection->socket->disconnectFromHost();
      return;
    }
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                       reasonPhrase(response.status) + "\r\n";
    for (const Header& header : response.headers) {
      bytes += header.first + ": " + header.second + "\r\n";
    }
    // The length of the whole body, even when the answer is cut, so the client can notice that
    // bytes are missing.
    bytes += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n";
    if (response.cut != FakeResponse::Cut::none) {
      _cut(*connection->socket, bytes + response.body.left(response.cutAfterBytes), response.cut);
      return;
    }
    bytes += response.body;
    if (response.delay.count() > 0) {
      // Holds back further requests on this connection, so answers keep the order of the requests.
      connection->busy = true;
      QTimer::singleShot(response.delay, this, [this, connection, bytes] {
        // The client may have gone during the wait.
        if (!connection->socket) return;
        connection->socket->write(bytes);
        connection->busy = false;
        // Requests that arrived during the wait are already in the buffer and may bring no further
        // signal.
        _serve(connection);
      });
      return;
    }
    connection->socket->write(bytes);
  }
}

}  // namespace corvanta::test
