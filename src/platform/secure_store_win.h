#pragma once

#include "platform/secure_store_file.h"

namespace corvanta {

// The file store with every value sealed by the Windows data-protection API for the current
// user, so that the file is useless on another account or machine.
class DpapiSecureStore : public FileSecureStore {
 public:
  using FileSecureStore::FileSecureStore;

 protected:
  QByteArray _seal(const QByteArray& plain, const QString& name) const override;
  QByteArray _unseal(const QByteArray& sealed, const QString& name) const override;
};

}  // namespace corvanta
