#pragma once

#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QTimer>
#include <chrono>

namespace corvanta {

// Qt has no connect-only time-out: this aborts a reply that is not connected in time, or that
// stays silent too long once its request is sent. Parented to the reply.
class ReplyWatchdog : public QObject {
  Q_OBJECT

 public:
  enum class Expired { none, connect, receive, tooLarge, total };

  ReplyWatchdog(QNetworkReply* reply, std::chrono::milliseconds connectTimeout,
                std::chrono::milliseconds receiveTimeout);

  Expired expired() const { return _expired; }
  // Aborts the reply as soon as its announced or unread body passes `bytes`: Qt keeps the whole
  // body in memory until it is read, and a read-buffer size alone only stalls it.
  void limitBody(qint64 bytes);
  // Takes the body in as it arrives, so a large one is not held twice (Qt's chunks, then one
  // copy of them all); the limit then counts what was taken too.
  void collectBody();
  // What was taken in, followed by what is still unread.
  QByteArray body();
  // Aborts the reply once it has run this long in all, however steadily its bytes come.
  void limitTotal(std::chrono::milliseconds total);
  // The certificate errors reported during the handshake, for the failure text.
  const QList<QSslError>& sslErrors() const { return _sslErrors; }

 private:
  void _connected();
  void _sent();
  void _expire(Expired which);

  QPointer<QNetworkReply> _reply;
  QTimer _connectTimer;
  QTimer _receiveTimer;
  QTimer _totalTimer;
  Expired _expired = Expired::none;
  QList<QSslError> _sslErrors;
  qint64 _maxBody = -1;
  QByteArray _body;
};

// Holds the reply of a device on the shop's network (a scale or scanner bridge) to `total` for
// the whole request and to `maxBytes` of body, checked as the body arrives.
void limitBridgeReply(QNetworkReply* reply, std::chrono::milliseconds total, qint64 maxBytes);

}  // namespace corvanta
