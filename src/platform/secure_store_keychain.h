#pragma once

#include "platform/secure_store.h"
#include "platform/secure_store_file.h"

namespace corvanta {

// Entries in the desktop session's Secret Service (GNOME Keyring, KWallet), through
// QtKeychain, under one service name. The user-only file of the starts that had no Secret
// Service stays behind it: its entries are moved in, and a removal reaches it too, so that a
// token cleared at one start cannot come back from the other back-end at the next.
class KeychainSecureStore : public SecureStore {
 public:
  // `fallbackFolder`: the folder of that file; empty for none.
  explicit KeychainSecureStore(QString service, QString fallbackFolder = {});

  // Whether the session's Secret Service can keep an entry now.
  static QCoro::Task<bool> isAvailable(QString service);

  QCoro::Task<std::optional<QString>> read(QString name) override;
  QCoro::Task<> write(QString name, QString value) override;
  QCoro::Task<> remove(QString name) override;

  // Moves every entry of the fallback file into the Secret Service, then out of the file. A
  // file entry is always the newer one: writing here deletes the file's entry.
  QCoro::Task<> adoptFallbackEntries();

 private:
  QString _service;
  std::optional<FileSecureStore> _fallback;
};

// The file store of a start without a usable Secret Service. A removal also tries the service,
// which may still answer a delete, and ignores its failure.
class FallbackFileSecureStore : public FileSecureStore {
 public:
  FallbackFileSecureStore(QString folder, QString service);

  QCoro::Task<> remove(QString name) override;

 private:
  QString _service;
};

}  // namespace corvanta
