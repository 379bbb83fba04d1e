#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

namespace corvanta {

// A secure store that could not be read or written. The text names the store and the entry,
// never a value.
class SecureStoreException : public std::runtime_error {
 public:
  explicit SecureStoreException(const QString& message)
      : std::runtime_error(message.toStdString()) {}
};

// Named text entries that the platform keeps away from other users (the terminal token, the
// local network's secret). A value written survives a restart of the application.
class SecureStore {
 public:
  virtual ~SecureStore() = default;

  // The entry's value, or nothing when the entry does not exist.
  virtual QCoro::Task<std::optional<QString>> read(QString name) = 0;
  // Creates the entry or replaces its value.
  virtual QCoro::Task<> write(QString name, QString value) = 0;
  // Deletes the entry; a missing entry is no error.
  virtual QCoro::Task<> remove(QString name) = 0;
};

// The per-user application folder that file-backed stores keep their file in. The file of an
// earlier version, in Qt's local data folder, is moved there first; while that fails, the
// earlier folder stays in use.
QString defaultSecureStoreFolder();

// The platform's store: on Windows a file sealed with the data-protection API; on Linux the
// Secret Service when the session offers one, else a file only the user can read, in `folder`.
QCoro::Task<std::unique_ptr<SecureStore>> createSecureStore(
    QString folder = defaultSecureStoreFolder());

}  // namespace corvanta
