#pragma once

#include <QByteArray>
#include <QObject>
#include <QTcpServer>
#include <chrono>
#include <memory>
#include <vector>

class QTcpSocket;

namespace corvanta::test {

// A raw ESC/POS printer on 127.0.0.1 that records the bytes of each connection, with the
// misbehaviours printers show in the field.
class FakePrinter : public QObject {
 public:
  enum class Behaviour {
    reads,                // reads everything and closes once the client has ended its side
    neverReads,           // accepts and reads nothing
    statusThenSlow,       // sends a status byte first, then reads a little at a time
    closesAtOnce,         // accepts and closes at once
    resetsAfterTenBytes,  // reads 10 bytes, then resets the connection
    readsLate,            // reads nothing for `pause`, then reads everything
    neverReadsThenCloses  // reads nothing and closes after `pause`, its buffer unread
  };

  struct Connection {
    QByteArray bytes;
    bool ended = false;  // the client's end of data (or a close) was seen
  };

  explicit FakePrinter(Behaviour behaviour = Behaviour::reads,
                       std::chrono::milliseconds pause = std::chrono::milliseconds(3000));
  ~FakePrinter() override;

  // Connections accepted from now on behave so; one that behaveOnce named comes first.
  void setBehaviour(Behaviour behaviour) { _behaviour = behaviour; }
  // The next connection alone behaves so (a printer down for one job).
  void behaveOnce(Behaviour behaviour) { _once.push_back(behaviour); }
  // How fast a slow printer reads: `bytes` every `every`.
  void setSlowPace(qint64 bytes, std::chrono::milliseconds every) {
    _slowChunk = bytes;
    _slowEvery = every;
  }

  quint16 port() const { return _server.serverPort(); }
  const std::vector<std::shared_ptr<Connection>>& connections() const { return _connections; }
  // The bytes of every connection, one after the other.
  QByteArray allBytes() const;
  // Waits (spinning the event loop) until `count` connections ended.
  bool waitForEnded(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Whether a socket of this process is still connected to the printer: a client's end of a
  // connection, whose close the printer cannot see once the client has ended its data.
  bool heldOpenByAClient() const;

 private:
  void _accept();

  Behaviour _behaviour;
  std::chrono::milliseconds _pause;
  std::vector<Behaviour> _once;
  qint64 _slowChunk = 4096;
  std::chrono::milliseconds _slowEvery{2};
  QTcpServer _server;
  std::vector<std::shared_ptr<Connection>> _connections;
};

}  // namespace corvanta::test
