#include "data/local/token_files.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <system_error>

#include "core/errors.h"
#include "data/local/data_directory.h"

namespace corvanta {

namespace {

const QLatin1String kTokenFile("/token.txt");

QString _programFolder() {
  if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
  return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

}  // namespace

QStringList tokenFileCandidates() {
  // Appended to the folders as they stand, as start-up builds them.
  QStringList paths{dataDirectory() + kTokenFile, _programFolder() + kTokenFile};
  if (qEnvironmentVariableIsSet("HOME")) {
    paths.append(qEnvironmentVariable("HOME") + QStringLiteral("/lumivo") + kTokenFile);
  }
  return paths;
}

void deleteTokenFiles() {
  for (const QString& path : tokenFileCandidates()) {
    std::error_code error;
    const bool exists =
        std::filesystem::exists(std::filesystem::path(path.toStdU16String()), error);
    if (error) {
      throw FileSystemException(QStringLiteral("Cannot check the token file \"%1\"").arg(path));
    }
    if (exists) QFile::remove(path);  // a file that stays is left for the next place
  }
}

}  // namespace corvanta
