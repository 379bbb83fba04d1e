#include "platform/secure_store.h"

#include <QStandardPaths>

#include "platform/app_support_folder.h"
#include "platform/secure_store_file.h"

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
  // Earlier versions kept the file in Qt's local data folder of the application.
  const QString earlier = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
  const QString folder = appSupportFolderPath();
  if (folder.isEmpty()) return earlier;
  return FileSecureStore::moveFileInto(earlier, folder);
}

QCoro::Task<std::unique_ptr<SecureStore>> createSecureStore(QString folder) {
#ifdef Q_OS_WIN
  co_return std::make_unique<DpapiSecureStore>(std::move(folder));
#else
  // Awaited into a named value: g++ 12 mishandles a co_await inside an if condition.
  const QString service = kKeychainService;
  auto probing = KeychainSecureStore::isAvailable(service);
  const bool available = co_await probing;
  if (!available) co_return std::make_unique<FallbackFileSecureStore>(std::move(folder), service);
  // What a start without the Secret Service left in the file moves in now.
  auto store = std::make_unique<KeychainSecureStore>(service, folder);
  auto adopting = store->adoptFallbackEntries();
  co_await adopting;
  co_return std::unique_ptr<SecureStore>(std::move(store));
#endif
}

}  // namespace corvanta
