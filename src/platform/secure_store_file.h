#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include "platform/secure_store.h"

namespace corvanta {

// All entries in one JSON file, replaced atomically on each change. On POSIX the folder is
// kept at mode 0700 and the file at 0600; the values themselves are not encrypted unless a
// subclass seals them (the Windows store does).
class FileSecureStore : public SecureStore {
 public:
  explicit FileSecureStore(QString folder);

  QCoro::Task<std::optional<QString>> read(QString name) override;
  QCoro::Task<> write(QString name, QString value) override;
  QCoro::Task<> remove(QString name) override;

  // The file that holds the entries.
  QString filePath() const;
  // The names of the entries in the file.
  QStringList names() const;

  // Moves the file of `from` into `to` when only `from` has one: written in `to` and read back
  // first, then removed from `from`. Returns the folder whose file holds the entries now:
  // `from` when a step failed (its file is then kept as it was), else `to`.
  static QString moveFileInto(const QString& from, const QString& to);

 protected:
  // Turns a value into the bytes kept in the file, and back; `name` binds them to the entry.
  virtual QByteArray _seal(const QByteArray& plain, const QString& name) const;
  virtual QByteArray _unseal(const QByteArray& sealed, const QString& name) const;

 private:
  QMap<QString, QByteArray> _load() const;
  void _save(const QMap<QString, QByteArray>& entries) const;

  QString _folder;
};

}  // namespace corvanta
