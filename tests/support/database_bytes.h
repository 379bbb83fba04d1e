#pragma once

#include <QByteArray>
#include <QFile>

#include "temp_data_dir.h"

namespace corvanta::test {

// The raw bytes of the test's database file and its write-ahead log, to look for a secret.
inline QByteArray databaseBytes() {
  QByteArray bytes;
  for (const char* suffix : {"", "-wal"}) {
    QFile file(testDataDir() + QStringLiteral("/lumivo.sqlite") + QLatin1String(suffix));
    if (file.open(QIODevice::ReadOnly)) bytes += file.readAll();
  }
  return bytes;
}

}  // namespace corvanta::test
