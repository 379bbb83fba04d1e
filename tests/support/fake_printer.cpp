#include "fake_printer.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <QTcpSocket>
#include <QTimer>
#include <filesystem>
#include <string>

#include "run_task.h"

namespace corvanta::test {

namespace {

// Reads everything from now on, and takes the client's end of data as the end.
void readAll(QTcpSocket* socket, const std::shared_ptr<FakePrinter::Connection>& record) {
  QObject::connect(socket, &QTcpSocket::readyRead, socket,
                   [socket, record] { record->bytes += socket->readAll(); });
  // The client's end of data: Qt reports it as the remote close.
  QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [socket, record] {
    record->bytes += socket->readAll();
    record->ended = true;
    socket->close();
  });
}

}  // namespace

FakePrinter::FakePrinter(Behaviour behaviour, std::chrono::milliseconds pause)
    : _behaviour(behaviour), _pause(pause) {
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

bool FakePrinter::heldOpenByAClient() const {
  // The client and the printer share this process: its open descriptors tell.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) continue;
    if (peer.ss_family != AF_INET) continue;
    // The printer's own sockets have the client's port at their far end, never its own.
    if (ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port) == port()) return true;
  }
  return false;
}

void FakePrinter::_accept() {
  while (QTcpSocket* socket = _server.nextPendingConnection()) {
    auto record = std::make_shared<Connection>();
    _connections.push_back(record);
    socket->setParent(this);
    const auto markEnded = [record] { record->ended = true; };
    QObject::connect(socket, &QTcpSocket::disconnected, socket, markEnded);
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    Behaviour behaviour = _behaviour;
    if (!_once.empty()) {
      behaviour = _once.front();
      _once.erase(_once.begin());
    }
    switch (behaviour) {
      case Behaviour::reads:
        readAll(socket, record);
        break;
      case Behaviour::readsLate:
        // Qt's own buffer holds one byte at most until the pause is over.
        socket->setReadBufferSize(1);
        QTimer::singleShot(_pause, socket, [socket, record] {
          readAll(socket, record);
          socket->setReadBufferSize(0);
          record->bytes += socket->readAll();
        });
        break;
      case Behaviour::neverReadsThenCloses:
        // Unread bytes in the buffer: the system answers the close with a reset.
        socket->setReadBufferSize(1);
        QTimer::singleShot(_pause, socket, [socket, record] {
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
        socket->setReadBufferSize(_slowChunk);
        auto* timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, record, chunk = _slowChunk] {
          record->bytes += socket->read(chunk);
        });
        QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [socket, record] {
          record->bytes += socket->readAll();
          record->ended = true;
          socket->close();
        });
        timer->start(_slowEvery);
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
