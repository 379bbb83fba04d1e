#include "data/p2p/hub_call.h"

#include <QNetworkProxy>

namespace corvanta {

namespace {

// Taken from the socket at a time: a turn of the event loop reads no more.
constexpr qint64 kReadChunk = 16 * 1024;

}  // namespace

QByteArray HubCall::request(const QByteArray& method, const QString& host, quint16 port,
                            const QString& path,
                            const QList<std::pair<QByteArray, QByteArray>>& headers,
                            const std::optional<QByteArray>& body, const QByteArray& contentType) {
  const QHostAddress address(host);
  const QString hostText =
      address.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + address.toString() + u']' : host;
  QByteArray r = method + ' ' + path.toUtf8() + " HTTP/1.1\r\nHost: " + hostText.toUtf8() + ':' +
                 QByteArray::number(port) + "\r\n";
  for (const auto& [name, value] : headers) r += name + ": " + value + "\r\n";
  if (body) {
    if (!contentType.isEmpty()) r += "Content-Type: " + contentType + "\r\n";
    r += "Content-Length: " + QByteArray::number(body->size()) + "\r\n";
  }
  r += "Connection: close\r\n\r\n";
  if (body) r += *body;
  return r;
}

HubCall::HubCall(const QHostAddress& host, quint16 port, QByteArray request, Limits limits,
                 QObject* parent)
    : QObject(parent),
      _request(std::move(request)),
      _reader(limits.maxBody, HubRequestReader::Kind::answer) {
  // The hub is on this network, never behind a proxy.
  _socket.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
  // Qt would otherwise take in whatever the other side sends before it is read.
  _socket.setReadBufferSize(kReadChunk);
  _connectTimer.setSingleShot(true);
  _totalTimer.setSingleShot(true);
  connect(&_connectTimer, &QTimer::timeout, this,
          [this] { _fail(QStringLiteral("no connection in time")); });
  connect(&_totalTimer, &QTimer::timeout, this,
          [this] { _fail(QStringLiteral("no answer in time")); });
  connect(&_socket, &QTcpSocket::connected, this, [this] {
    _connectTimer.stop();
    _socket.write(_request);
  });
  connect(&_socket, &QTcpSocket::readyRead, this, &HubCall::_read);
  connect(&_socket, &QTcpSocket::disconnected, this, &HubCall::_closed);
  connect(&_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
    if (error == QAbstractSocket::RemoteHostClosedError) {
      _closed();
    } else {
      _fail(_socket.errorString());
    }
  });
  _connectTimer.start(limits.connect);
  _totalTimer.start(limits.total);
  _socket.connectToHost(host, port);
}

void HubCall::_read() {
  while (!_done && _socket.bytesAvailable() > 0) {
    const HubRequestReader::State state = _reader.feed(_socket.read(kReadChunk));
    if (state != HubRequestReader::State::incomplete) _end(state);
  }
}

void HubCall::_closed() {
  if (_done) return;
  _read();
  if (!_done) _end(_reader.finish());
}

void HubCall::_end(HubRequestReader::State state) {
  switch (state) {
    case HubRequestReader::State::incomplete:
      return;
    case HubRequestReader::State::complete:
      _answer = _reader.request();
      break;
    case HubRequestReader::State::tooLarge:
      _error = QStringLiteral("answer too large");
      break;
    case HubRequestReader::State::malformed:
      _error = QStringLiteral("answer unreadable or cut short");
      break;
  }
  _done = true;
  _connectTimer.stop();
  _totalTimer.stop();
  _socket.abort();
  Q_EMIT finished();
}

void HubCall::_fail(const QString& why) {
  if (_done) return;
  _error = why;
  _done = true;
  _connectTimer.stop();
  _totalTimer.stop();
  _socket.abort();
  Q_EMIT finished();
}

}  // namespace corvanta
