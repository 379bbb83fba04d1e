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
