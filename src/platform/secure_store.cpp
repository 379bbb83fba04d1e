#include "platform/secure_store.h"

#include <QStandardPaths>

#ifdef Q_OS_WIN
#include "platform/secure_store_win.h"
#else
#include "platform/secure_store_file.h"
#include "platform/secure_store_keychain.h"
#endif

namespace corvanta {

namespace {

[[maybe_unused]] constexpr QLatin1StringView kKeychainService("corvanta");

}  // namespace

QString defaultSecureStoreFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

QCoro::Task<std::unique_ptr<SecureStore>> createSecureStore(QString folder) {
#ifdef Q_OS_WIN
  co_return std::make_unique<DpapiSecureStore>(std::move(folder));
#else
  // Awaited into a named value: g++ 12 mishandles a co_await inside an if condition.
  const QString service = kKeychainService;
  const bool available = co_await KeychainSecureStore::isAvailable(service);
  if (available) co_return std::make_unique<KeychainSecureStore>(service);
  co_return std::make_unique<FileSecureStore>(std::move(folder));
#endif
}

}  // namespace corvanta
