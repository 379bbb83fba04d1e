#include "app/shell/startup_log.h"

#include <QFile>
#include <QRegularExpression>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif
#ifdef __GNUC__
#include <cxxabi.h>
#endif

#include "core/errors.h"
#include "data/local/data_directory.h"

namespace corvanta {

namespace {

// Appends and syncs in one go; a till that dies right after start-up must still leave the entry.
void _appendSynced(const QString& path, const QByteArray& bytes) {
#ifdef Q_OS_WIN
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return;
  file.write(bytes);
  file.flush();
  _commit(file.handle());
#else
  const QByteArray native = QFile::encodeName(path);
  const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  qsizetype written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + written, bytes.size() - written);
    if (n <= 0) break;
    written += n;
  }
  ::fsync(fd);
  ::close(fd);
#endif
}

QString _demangled(const char* name) {
#ifndef __GNUC__
  return QString::fromLatin1(name);
#else
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> plain(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                               std::free);
  return QString::fromLatin1(status == 0 && plain ? plain.get() : name);
#endif
}

}  // namespace

QString diagnosticLine(const QDateTime& localTime, const QString& message) {
  return localTime.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char(' ') + message;
}

void logDiagnostic(const QString& message) {
  const QByteArray line = diagnosticLine(QDateTime::currentDateTime(), message).toUtf8() + '\n';
  std::fwrite(line.constData(), 1, line.size(), stderr);
  std::fflush(stderr);
  const QString path = diagnosticLogPath();
  // No data folder: the entry is only on the console.
  if (path.isEmpty()) return;
  try {
    _appendSynced(path, line);
  } catch (...) {
    // An entry that cannot be written is lost.
  }
}

QString diagnosticLogPath() {
  try {
    return dataDirectory() + QStringLiteral("/startup.log");
  } catch (...) {
    return {};
  }
}

QString errorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    return e.message();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

QString errorKind(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return _demangled(typeid(e).name());
  } catch (...) {
    return QStringLiteral("unknown exception");
  }
}

QString scrubSecrets(QString text, const QStringList& secrets) {
  for (const QString& secret : secrets) {
    if (!secret.trimmed().isEmpty()) text.replace(secret, QStringLiteral("***"));
  }
  // "scheme://user:pass@host/path?query#frag" keeps "scheme://host/path".
  static const QRegularExpression userInfo(
      QStringLiteral(R"(([a-zA-Z][a-zA-Z0-9+.-]*://)[^/\s@]*@)"));
  static const QRegularExpression query(QStringLiteral(R"((://[^\s?#]*)[?#][^\s"']*)"));
  text.replace(userInfo, QStringLiteral("\\1"));
  text.replace(query, QStringLiteral("\\1"));
  return text;
}

}  // namespace corvanta
