#include "fake_printer.h"

#include <sys/socket.h>

#include <QTcpSocket>
#include <QTimer>

#include "run_task.h"

namespace corvanta::test {

namespace {
constexpr qint64 kSlowChunk = 4096;
constexpr auto kSlowEvery = std::chrono::milliseconds(2);
}  // namespace

FakePrinter::FakePrinter(Behaviour behaviour) : _behaviour(behaviour) {
  QObject::connect(&_server, &QTcpServer::newConnection, this, [this] { _accept(); });
  _server.listen(QHostAddress::LocalHost, 0);
}

FakePrinter::~FakePrinter() = default;

QByteArray FakePrinter::allBytes() const {
  QByteArray all;
  for (const auto& c : _connections) all += c->bytes;
  return all;
}

bool FakePrinter::waitForEnded(size_t count, std::chrono::milliseconds timeout) {
  return waitUntil(
      [&] {
        size_t ended = 0;
        for (const auto& c : _connections) ended += c->ended ? 1 : 0;
        return ended >= count;
      },
      timeout);
}

void FakePrinter::_accept() {
  while (QTcpSocket* socket = _server.nextPendingConnection()) {
    auto record = std::make_shared<Connection>();
    _connections.push_back(record);
    socket->setParent(this);
    const auto markEnded = [record] { record->ended = true; };
    QObject::connect(socket, &QTcpSocket::disconnected, socket, markEnded);
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    switch (_behaviour) {
      case Behaviour::reads:
        QObject::connect(socket, &QTcpSocket::readyRead, socket,
                         [socket, record] { record->bytes += socket->readAll(); });
        // The client's end of data: Qt reports it as the remote close.
        QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [socket, record] {
          record->bytes += socket->readAll();
          record->ended = true;
          socket->close();
        });
        break;
      case Behaviour::neverReads:
        // Qt's own buffer holds one byte at most; the kernel's fills and the window closes.
        socket->setReadBufferSize(1);
        record->ended = true;
        break;
      case Behaviour::statusThenSlow: {
        socket->write(QByteArray(1, '\x12'));
        socket->setReadBufferSize(kSlowChunk);
        auto* timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket,
                         [socket, record] { record->bytes += socket->read(kSlowChunk); });
        QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [socket, record] {
          record->bytes += socket->readAll();
          record->ended = true;
          socket->close();
        });
        timer->start(kSlowEvery);
        break;
      }
      case Behaviour::closesAtOnce:
        record->ended = true;
        socket->close();
        break;
      case Behaviour::resetsAfterTenBytes:
        socket->setReadBufferSize(10);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, record] {
          if (record->ended) return;
          record->bytes += socket->read(10 - record->bytes.size());
          if (record->bytes.size() < 10) return;
          record->ended = true;
          const linger reset{1, 0};
          ::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset,
                       sizeof reset);
          socket->abort();
        });
        break;
    }
  }
}

}  // namespace corvanta::test
