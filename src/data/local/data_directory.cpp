/*
 * Settles which folder holds the terminal's files and derives a short scope name from it.
 * dataDirectory() reads the environment, creates the folder when needed and, outside Windows,
 * tightens its permissions before it returns the path. dataDirectoryStoreScope() goes through
 * dataDirectory(), so asking for a scope can also create the folder or throw.
 */
#include "data/local/data_directory.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/errors.h"

namespace corvanta {

namespace {

QString _executableFolder() {
  if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
  // Before the application object exists (early start-up, tools).
  return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

// The folder holds the staff maps and PIN verifiers: for this user only, whatever the umask,
// also when an older version made it looser.
void _keepPrivate(const QString& folder) {
#ifndef Q_OS_WIN
  constexpr QFileDevice::Permissions kGroupOrOther =
      QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
      QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
  // 0755 has group and other bits set and becomes 0700; a folder already at 0700 is not written
  // to.
  if (QFile::permissions(folder) & kGroupOrOther) {
    QFile::setPermissions(folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
#else
  Q_UNUSED(folder);
#endif
}

}  // namespace

QString dataDirectoryStoreScope() {
  if (qgetenv("CORVANTA_DATA_DIR").isEmpty()) return {};
  const QString folder = dataDirectory();
  // The canonical path resolves links and dots, so two spellings of one folder share a scope.
  QString canonical = QFileInfo(folder).canonicalFilePath();
  if (canonical.isEmpty()) canonical = QFileInfo(folder).absoluteFilePath();
  const QByteArray digest =
      QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
  return QStringLiteral("data-") + QString::fromLatin1(digest);
}

QString dataDirectory() {
  const QByteArray fromEnv = qgetenv("CORVANTA_DATA_DIR");
  const QString folder = fromEnv.isEmpty() ? _executableFolder() + QStringLiteral("/data")
                                           : QString::fromLocal8Bit(fromEnv);
  const QFileInfo info(folder);
  // Something of that name that is not a folder fails at once, without trying mkpath().
  if (!info.isDir() && (info.exists() || !QDir().mkpath(folder))) {
    throw FileSystemException(QStringLiteral("Cannot create the data folder \"%1\"").arg(folder));
  }
  _keepPrivate(folder);
  return folder;
}

}  // namespace corvanta
