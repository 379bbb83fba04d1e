#include "core/app_config.h"

#include <QUrl>
#include <utility>

namespace corvanta {

namespace {

// "corvanta-beauté" in its ASCII-compatible form.
constexpr auto kDefaultHostAscii = u"caisse.xn--corvanta-beaut-okb.ma";
constexpr auto kDefaultHostUnicode = u"caisse.corvanta-beaut\u00E9.ma";

}  // namespace

QString AppConfig::defaultBaseUrl() {
  return QStringLiteral("https://") + QString::fromUtf16(kDefaultHostAscii);
}

AppConfig::AppConfig(QString baseUrl) : _baseUrl(std::move(baseUrl)) {}

QString AppConfig::displayUrl(const QString& url) {
  QString shown = url;
  return shown.replace(QString::fromUtf16(kDefaultHostAscii),
                       QString::fromUtf16(kDefaultHostUnicode), Qt::CaseInsensitive);
}

bool isUsableServerAddress(const QString& url) {
  const QUrl parsed(url.trimmed(), QUrl::StrictMode);
  const QString scheme = parsed.scheme().toLower();
  return parsed.isValid() && !parsed.host().isEmpty() &&
         (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

}  // namespace corvanta
