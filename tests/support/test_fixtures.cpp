/*
 * Helpers that put a test into awkward surroundings: an answer without end, a refused port, a file
 * where a folder belongs, a changed environment variable. The servers listen on loopback with a
 * port the system picks.
 */
#include "test_fixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include "temp_data_dir.h"

namespace corvanta::test {

qint64 residentBytes() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    // A line such as "VmRSS:   2048 kB" loses its label, is trimmed to "2048 kB", and gives 2048 *
    // 1024 = 2097152 bytes.
    if (line.startsWith("VmRSS:"))
      return line.mid(6).trimmed().split(' ').front().toLongLong() * 1024;
  }
  return 0;
}

EndlessAnswer::EndlessAnswer(QByteArray head) : _head(std::move(head)) {
  if (!_server.listen(QHostAddress::LocalHost, 0)) ADD_FAILURE() << "cannot listen";
  QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this] {
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
      const QByteArray chunk(256 * 1024, 'x');
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      // Writes on as long as the other side reads: without a cut this never ends.
      QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [socket, chunk] {
        // Tops up only below 1 MiB pending (4 x 256 KiB), so a slow reader does not make this
        // process, whose memory may be under test, grow.
        if (socket->bytesToWrite() < 4 * chunk.size()) socket->write(chunk);
      });
      socket->write(_head);
      socket->write(chunk);
    }
  });
}

quint16 closedPort() {
  QTcpServer server;
  if (!server.listen(QHostAddress::LocalHost, 0)) ADD_FAILURE() << "cannot find a free port";
  const quint16 port = server.serverPort();
  server.close();
  return port;
}

void writeFile(const QString& path, const QByteArray& content) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  // A failed ASSERT leaves only this function; the caller runs on.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  ASSERT_EQ(file.write(content), content.size()) << path.toStdString();
}

QString fileInTheWay(const QString& name) {
  const QString path = testDataDir() + u'/' + name;
  writeFile(path);
  return path;
}

// qgetenv() is empty for both an unset and an empty variable, so the flag tells them apart. The
// name is kept as a pointer and must outlive this object.
SavedVariable::SavedVariable(const char* name)
    : _name(name), _wasSet(qEnvironmentVariableIsSet(name)), _value(qgetenv(name)) {}

SavedVariable::~SavedVariable() {
  if (_wasSet) {
    qputenv(_name, _value);
  } else {
    qunsetenv(_name);
  }
}

}  // namespace corvanta::test
