#include "data/local/data_directory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "core/errors.h"

namespace corvanta {

namespace {

QString _executableFolder() {
  if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
  // Before the application object exists (early start-up, tools).
  return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

}  // namespace

QString dataDirectory() {
  const QByteArray fromEnv = qgetenv("CORVANTA_DATA_DIR");
  const QString folder = fromEnv.isEmpty() ? _executableFolder() + QStringLiteral("/data")
                                           : QString::fromLocal8Bit(fromEnv);
  const QFileInfo info(folder);
  if (info.isDir()) return folder;
  if (info.exists() || !QDir().mkpath(folder)) {
    throw FileSystemException(QStringLiteral("Cannot create the data folder \"%1\"").arg(folder));
  }
  return folder;
}

}  // namespace corvanta
