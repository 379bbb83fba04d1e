/*
 * Settles which proxy to use, trying sources in order: the stored setting, the environment
 * variable, then the system settings. The first source with a non-blank text decides, even when
 * that text parses to no proxy. System and environment texts go through parseProxyServer, which
 * reduces them to host and port; the stored one does not. `settings` is used across suspensions,
 * so it must outlive the task.
 */
#include "net/proxy_choice.h"

#include <QMap>
#include <QStringList>
#include <QtGlobal>

#include "platform/internet_settings.h"

namespace corvanta {

namespace {

std::optional<QString> _proxyEntry(const QString& text) {
  QString entry = text.trimmed();
  if (entry.isEmpty() || entry.compare(QStringLiteral("direct"), Qt::CaseInsensitive) == 0) {
    return std::nullopt;
  }
  for (const char* prefix : {"http://", "https://", "socks5://", "socks://"}) {
    if (entry.startsWith(QLatin1String(prefix), Qt::CaseInsensitive)) {
      entry = entry.mid(qstrlen(prefix));
      break;
    }
  }
  entry = entry.section(QLatin1Char('/'), 0, 0).trimmed();
  if (entry.isEmpty() || !entry.contains(QLatin1Char(':'))) return std::nullopt;
  return entry;
}

}  // namespace

std::optional<QString> parseProxyServer(const std::optional<QString>& text) {
  const QString value = text.value_or(QString()).trimmed();
  if (value.isEmpty()) return std::nullopt;
  if (!value.contains(QLatin1Char('='))) return _proxyEntry(value);

  // For "http=a:1;https=b:2" the result is b:2. A repeated protocol keeps its last entry, and a
  // part without exactly one "=" is skipped.
  QMap<QString, QString> byProtocol;
  for (const QString& part : value.split(QLatin1Char(';'))) {
    const QStringList pieces = part.split(QLatin1Char('='));
    if (pieces.size() != 2) continue;
    byProtocol.insert(pieces[0].trimmed().toLower(), pieces[1].trimmed());
  }
  // A present https entry wins even when empty: the user chose it for secure traffic.
  if (byProtocol.contains(QStringLiteral("https"))) {
    return _proxyEntry(byProtocol.value(QStringLiteral("https")));
  }
  // A list with neither protocol, such as "socks=a:1", looks up an empty text and gives none.
  return _proxyEntry(byProtocol.value(QStringLiteral("http")));
}

QCoro::Task<std::optional<QString>> systemProxy(InternetSettings* settings) {
  const QString fromEnvironment = qEnvironmentVariable("CORVANTA_PROXY").trimmed();
  if (!fromEnvironment.isEmpty()) co_return parseProxyServer(fromEnvironment);
  if (settings == nullptr) co_return std::nullopt;

  std::optional<QString> server;
  try {
    // Named first: GCC 12 destroys a temporary argument in a co_await expression twice.
    QString enableName = QStringLiteral("ProxyEnable");
    QString serverName = QStringLiteral("ProxyServer");
    auto readingEnable = settings->value(std::move(enableName));
    const std::optional<QString> enable = co_await readingEnable;
    // An absent flag counts as enabled; a present one must be 1 or 0x1.
    if (enable) {
      const QString flag = enable->trimmed();
      if (flag != QLatin1String("0x1") && flag != QLatin1String("1")) co_return std::nullopt;
    }
    auto readingServer = settings->value(std::move(serverName));
    server = co_await readingServer;
  } catch (...) {
    co_return std::nullopt;
  }
  co_return parseProxyServer(server);
}

QCoro::Task<std::optional<QString>> chooseProxy(std::optional<QString> networkProxySetting,
                                                InternetSettings* settings) {
  const QString stored = networkProxySetting.value_or(QString()).trimmed();
  if (!stored.isEmpty()) co_return stored;
  auto readingSystem = systemProxy(settings);
  std::optional<QString> system = co_await readingSystem;
  co_return system;
}

}  // namespace corvanta
