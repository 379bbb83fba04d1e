#include "test_fixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>

#include "temp_data_dir.h"

namespace corvanta::test {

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
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  ASSERT_EQ(file.write(content), content.size()) << path.toStdString();
}

QString fileInTheWay(const QString& name) {
  const QString path = testDataDir() + u'/' + name;
  writeFile(path);
  return path;
}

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
