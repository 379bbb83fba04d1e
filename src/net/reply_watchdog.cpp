#include "net/reply_watchdog.h"

#include <utility>

namespace corvanta {

ReplyWatchdog::ReplyWatchdog(QNetworkReply* reply, std::chrono::milliseconds connectTimeout,
                             std::chrono::milliseconds receiveTimeout)
    : QObject(reply), _reply(reply) {
  _connectTimer.setSingleShot(true);
  _connectTimer.setInterval(connectTimeout);
  _receiveTimer.setSingleShot(true);
  _receiveTimer.setInterval(receiveTimeout);
  connect(&_connectTimer, &QTimer::timeout, this, [this] { _expire(Expired::connect); });
  connect(&_receiveTimer, &QTimer::timeout, this, [this] { _expire(Expired::receive); });
  _totalTimer.setSingleShot(true);
  connect(&_totalTimer, &QTimer::timeout, this, [this] { _expire(Expired::total); });

  // Any of these proves a connection; no send time-out, so the receive wait starts only once
  // the whole request is out.
  connect(reply, &QNetworkReply::encrypted, this, &ReplyWatchdog::_connected);
  connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64) {
    if (sent > 0) _connected();
  });
  connect(reply, &QNetworkReply::requestSent, this, &ReplyWatchdog::_sent);
  connect(reply, &QNetworkReply::metaDataChanged, this, &ReplyWatchdog::_sent);
  connect(reply, &QNetworkReply::downloadProgress, this, &ReplyWatchdog::_sent);
  connect(reply, &QNetworkReply::sslErrors, this,
          [this](const QList<QSslError>& errors) { _sslErrors = errors; });
  connect(reply, &QNetworkReply::finished, this, [this] {
    _connectTimer.stop();
    _receiveTimer.stop();
    _totalTimer.stop();
  });
  _connectTimer.start();
}

void ReplyWatchdog::limitBody(qint64 bytes) {
  if (!_reply) return;
  const bool first = _maxBody < 0;
  _maxBody = bytes;
  if (!first) return;
  // The announced length as soon as the headers are in, then what waits unread with each
  // chunk: the progress signal comes too seldom to stop a fast sender in time.
  connect(_reply, &QNetworkReply::metaDataChanged, this, [this] {
    if (!_reply) return;
    bool ok = false;
    const qint64 announced = _reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    if (ok && announced > _maxBody) _expire(Expired::tooLarge);
  });
  connect(_reply, &QNetworkReply::readyRead, this, [this] {
    if (_reply && _body.size() + _reply->bytesAvailable() > _maxBody) _expire(Expired::tooLarge);
  });
}

void ReplyWatchdog::collectBody() {
  if (!_reply) return;
  // Room for an announced body within the limit: growing a large one could copy it on the loop.
  connect(_reply, &QNetworkReply::metaDataChanged, this, [this] {
    bool ok = false;
    const qint64 announced =
        _reply ? _reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok) : 0;
    if (ok && announced > 0 && announced <= _maxBody && _expired == Expired::none) {
      _body.reserve(announced);
    }
  });
  connect(_reply, &QNetworkReply::readyRead, this, [this] {
    if (_reply && _expired == Expired::none) _body += _reply->readAll();
  });
}

QByteArray ReplyWatchdog::body() {
  if (_reply) _body += _reply->readAll();
  return std::exchange(_body, QByteArray());
}

void ReplyWatchdog::limitTotal(std::chrono::milliseconds total) {
  if (!_reply || _reply->isFinished()) return;
  _totalTimer.start(total);
}

void ReplyWatchdog::_connected() { _connectTimer.stop(); }

void ReplyWatchdog::_sent() {
  _connectTimer.stop();
  if (_reply && !_reply->isFinished()) _receiveTimer.start();  // restarts: an inactivity limit
}

void ReplyWatchdog::_expire(Expired which) {
  if (!_reply || _reply->isFinished()) return;
  _expired = which;
  _reply->abort();
}

void limitBridgeReply(QNetworkReply* reply, std::chrono::milliseconds total, qint64 maxBytes) {
  auto* watchdog = new ReplyWatchdog(reply, total, total);
  watchdog->limitTotal(total);
  watchdog->limitBody(maxBytes);
  // Without a read buffer Qt takes in all a fast sender floods before the check runs.
  reply->setReadBufferSize(2 * maxBytes);
}

}  // namespace corvanta
