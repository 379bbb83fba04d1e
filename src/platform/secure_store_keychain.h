#pragma once

#include "platform/secure_store.h"

namespace corvanta {

// Entries in the desktop session's Secret Service (GNOME Keyring, KWallet), through
// QtKeychain, under one service name.
class KeychainSecureStore : public SecureStore {
 public:
  explicit KeychainSecureStore(QString service);

  // Whether the session's Secret Service can keep an entry now.
  static QCoro::Task<bool> isAvailable(QString service);

  QCoro::Task<std::optional<QString>> read(QString name) override;
  QCoro::Task<> write(QString name, QString value) override;
  QCoro::Task<> remove(QString name) override;

 private:
  QString _service;
};

}  // namespace corvanta
