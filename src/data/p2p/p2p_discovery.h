#pragma once

#include <QCoro/QCoroTask>
#include <QNetworkDatagram>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUdpSocket>

#include "data/local/pos_database.h"
#include "data/p2p/p2p_options.h"

namespace corvanta {

// Finds the other terminals of the salon: announces this one by broadcast while it runs and
// records every other terminal's beacon in `peers`.
class P2PDiscovery : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kApp = "lumivo";

  P2PDiscovery(PosDatabase& database, QString uuid, QString name, QString role, int port,
               P2POptions options = {}, QObject* parent = nullptr);
  ~P2PDiscovery() override;

  // Binds the socket and sends the first beacon at once; fails when the socket cannot be bound.
  QCoro::Task<> start();
  // Never fails; may be called again.
  QCoro::Task<> stop();

  bool isRunning() const { return _socket != nullptr; }
  // The port the socket listens on (useful when bound to port 0), or 0 when stopped.
  quint16 boundPort() const;

  // The beacon's payload: {"app", "uuid", "name", "role", "port"} in that order, compact.
  QByteArray beacon() const;

  void _announce();
  void _handleBeacon(const QNetworkDatagram& datagram);

 private:
  void _readPending();
  void _close();

  PosDatabase& _database;
  QString _uuid;
  QString _name;
  QString _role;
  int _port;
  P2POptions _options;
  QPointer<QUdpSocket> _socket;
  QPointer<QTimer> _timer;
};

}  // namespace corvanta
