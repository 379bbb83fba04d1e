#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>

#include "core/json_text.h"
#include "data/local/outbox_repository.h"
#include "data/p2p/hub_request_reader.h"
#include "data/p2p/p2p_options.h"

namespace corvanta {

// The hub's HTTP server: other terminals push their pending operations here when the server
// cannot be reached, and the hub's own sync sends them on. One request per connection.
class P2PNode : public QObject {
  Q_OBJECT

 public:
  static constexpr qint64 kMaxPushBytes = 1024 * 1024;
  // Connections open at once; one more is closed as it comes.
  static constexpr int kMaxConnections = 64;
  static constexpr const char* kContentType = "application/json; charset=utf-8";

  P2PNode(OutboxRepository& outbox, QString uuid, QString name, QString role,
          P2POptions options = {}, QObject* parent = nullptr);
  ~P2PNode() override;

  // Keeps the secret, binds the server and returns the bound port; fails when it cannot bind.
  QCoro::Task<quint16> start(QString secret);
  // The bound port, or 8765 when no server is bound.
  quint16 port() const;
  // Closes the server and cuts open connections; nothing when there is none.
  QCoro::Task<> stop();
  bool isRunning() const { return _server != nullptr; }

  // Checks every operation of a push body, then stores them all in one transaction while
  // `wanted` still holds, and gives how many there were. Only the event types the till itself
  // queues are taken, each with an object payload carrying its key fields; a bad element
  // throws InvalidDataException and stores nothing, a body that is not JSON the parser's error.
  static QCoro::Task<int64_t> storePush(OutboxRepository& outbox, QByteArray body,
                                        std::function<bool()> wanted);

  QCoro::Task<> _dispatch(QPointer<QTcpSocket> socket, HubRequest request);
  QCoro::Task<> _handlePush(QPointer<QTcpSocket> socket, HubRequest request);
  int openConnections() const { return _connections; }
  void _json(QTcpSocket* socket, int status, const Json& map);

 private:
  void _accept();
  bool _rightSecret(const HubRequest& request) const;
  bool _headAllowed(const HubRequest& request) const;

  OutboxRepository& _outbox;
  QString _uuid;
  QString _name;
  QString _role;
  P2POptions _options;
  QPointer<QTcpServer> _server;
  QString _secret;
  int _connections = 0;
};

}  // namespace corvanta
