#include "platform/secure_store_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace corvanta {

namespace {

using OrderedJson = nlohmann::ordered_json;

const QLatin1String kFileName("secure_store.json");
constexpr QFileDevice::Permissions kUserOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kUserOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kGroupOrOther =
    QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
    QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

std::filesystem::path _fsPath(const QString& path) {
  return std::filesystem::path(path.toStdU16String());
}

}  // namespace

FileSecureStore::FileSecureStore(QString folder) : _folder(std::move(folder)) {
  // Without a folder the file would land in the root or the working folder.
  if (_folder.isEmpty())
    throw SecureStoreException(QStringLiteral("No folder for the secure store"));
}

QString FileSecureStore::filePath() const { return _folder + u'/' + kFileName; }

QStringList FileSecureStore::names() const { return _load().keys(); }

QString FileSecureStore::moveFileInto(const QString& from, const QString& to) {
  if (from.isEmpty() || to.isEmpty() || QFileInfo(from) == QFileInfo(to)) return to;
  const FileSecureStore source(from);
  const FileSecureStore target(to);
  if (!QFileInfo::exists(source.filePath())) return to;
  // Moved at an earlier start: the file there is the newer one.
  if (QFileInfo::exists(target.filePath())) return to;
  try {
    // Sealed values move as they are: they are bound to their entry's name only.
    const QMap<QString, QByteArray> entries = source._load();
    target._save(entries);
    if (target._load() != entries) throw SecureStoreException(QStringLiteral("read back"));
  } catch (const SecureStoreException&) {
    QFile::remove(target.filePath());
    return from;
  }
  if (!QFile::remove(source.filePath())) {
    // Two files would let a value that was changed later come back from the older one.
    QFile::remove(target.filePath());
    return from;
  }
  return to;
}

QCoro::Task<std::optional<QString>> FileSecureStore::read(QString name) {
  const QMap<QString, QByteArray> entries = _load();
  const auto it = entries.constFind(name);
  if (it == entries.cend()) co_return std::nullopt;
  co_return QString::fromUtf8(_unseal(*it, name));
}

QCoro::Task<> FileSecureStore::write(QString name, QString value) {
  QMap<QString, QByteArray> entries = _load();
  entries.insert(name, _seal(value.toUtf8(), name));
  _save(entries);
  co_return;
}

QCoro::Task<> FileSecureStore::remove(QString name) {
  QMap<QString, QByteArray> entries = _load();
  if (entries.remove(name) > 0) _save(entries);
  co_return;
}

QByteArray FileSecureStore::_seal(const QByteArray& plain, const QString&) const { return plain; }

QByteArray FileSecureStore::_unseal(const QByteArray& sealed, const QString&) const {
  return sealed;
}

QMap<QString, QByteArray> FileSecureStore::_load() const {
  QMap<QString, QByteArray> entries;
  QFile file(filePath());
  if (!file.exists()) return entries;
  if (!file.open(QIODevice::ReadOnly)) {
    throw SecureStoreException(
        QStringLiteral("Cannot read the secure store \"%1\"").arg(filePath()));
  }
  // A damaged file reads as empty, so that the next write (pairing again) can heal it.
  const OrderedJson doc = OrderedJson::parse(file.readAll().toStdString(), nullptr, false);
  if (!doc.is_object()) return entries;
  for (const auto& [key, value] : doc.items()) {
    if (!value.is_string()) continue;
    const auto decoded =
        QByteArray::fromBase64Encoding(QByteArray::fromStdString(value.get<std::string>()),
                                       QByteArray::AbortOnBase64DecodingErrors);
    if (decoded) entries.insert(QString::fromStdString(key), *decoded);
  }
  return entries;
}

void FileSecureStore::_save(const QMap<QString, QByteArray>& entries) const {
  const QString target = filePath();
  const QString temporary = target + QStringLiteral(".tmp");
  auto fail = [&](const QString& what) {
    QFile::remove(temporary);
    return SecureStoreException(
        QStringLiteral("Cannot %1 the secure store \"%2\"").arg(what, target));
  };

  if (!QFileInfo(_folder).isDir()) {
    const QFileInfo info(_folder);
    QDir().mkpath(info.absolutePath());
    QDir().mkdir(info.absoluteFilePath(), kUserOnlyFolder);
    if (!QFileInfo(_folder).isDir()) throw fail(QStringLiteral("create the folder of"));
  }
#ifndef Q_OS_WIN
  // An existing folder may have been made with looser rights.
  if ((QFile::permissions(_folder) & kGroupOrOther) &&
      !QFile::setPermissions(_folder, kUserOnlyFolder)) {
    throw fail(QStringLiteral("restrict the folder of"));
  }
#endif

  OrderedJson doc = OrderedJson::object();
  for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
    doc[it.key().toStdString()] = it.value().toBase64().toStdString();
  }
  const QByteArray bytes = QByteArray::fromStdString(doc.dump());

  // A fresh file (never one left behind or planted) created with user-only rights, then
  // renamed over the old one, so that a crash leaves either the old or the new entries.
  QFile::remove(temporary);
  QFile file(temporary);
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kUserOnlyFile)) {
    throw fail(QStringLiteral("write"));
  }
  if (file.write(bytes) != bytes.size() || !file.flush()) {
    file.close();
    throw fail(QStringLiteral("write"));
  }
#ifndef Q_OS_WIN
  if (::fsync(file.handle()) != 0) {
    file.close();
    throw fail(QStringLiteral("write"));
  }
#endif
  file.close();
  std::error_code error;
  std::filesystem::rename(_fsPath(temporary), _fsPath(target), error);
  if (error) throw fail(QStringLiteral("replace"));
}

}  // namespace corvanta
