#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTimer>
#include <chrono>
#include <optional>
#include <utility>

#include "data/p2p/hub_request_reader.h"

namespace corvanta {

// One HTTP/1.1 exchange with a hub, over a socket of its own on the event loop. Any host on the
// network can say it is a hub: the answer's head and body are bounded as they arrive, a limit
// holds the connection and another the whole exchange, and a cut is a socket closed at once,
// never a wait for another thread.
class HubCall : public QObject {
  Q_OBJECT

 public:
  struct Limits {
    std::chrono::milliseconds connect;
    std::chrono::milliseconds total;
    qint64 maxBody;
  };

  // The request's bytes: method, path, Host, the headers given, then the body (a POST has one,
  // with its length; a GET announces none). The hub closes after its answer.
  static QByteArray request(const QByteArray& method, const QString& host, quint16 port,
                            const QString& path,
                            const QList<std::pair<QByteArray, QByteArray>>& headers,
                            const std::optional<QByteArray>& body,
                            const QByteArray& contentType = {});

  HubCall(const QHostAddress& host, quint16 port, QByteArray request, Limits limits,
          QObject* parent = nullptr);

  bool done() const { return _done; }
  // The answer read whole, of any status; none when the exchange failed.
  const std::optional<HubRequest>& answer() const { return _answer; }
  QString error() const { return _error; }

 Q_SIGNALS:
  void finished();

 private:
  void _read();
  void _closed();
  void _end(HubRequestReader::State state);
  void _fail(const QString& why);

  QTcpSocket _socket;
  QTimer _connectTimer;
  QTimer _totalTimer;
  QByteArray _request;
  HubRequestReader _reader;
  std::optional<HubRequest> _answer;
  QString _error;
  bool _done = false;
};

}  // namespace corvanta
