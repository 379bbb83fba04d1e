/*
 * Settles which server address is the default and answers questions about addresses: how to show
 * one, whether it is usable, and whether two belong together. The default is one process-wide
 * string that falls back to the built-in host while empty. The comparisons ignore case and fill in
 * a missing port from the scheme.
 */
#include "core/app_config.h"

#include <QUrl>
#include <utility>

namespace corvanta {

namespace {

// "corvanta-beauté" in its ASCII-compatible form.
constexpr auto kDefaultHostAscii = u"caisse.xn--corvanta-beaut-okb.ma";
constexpr auto kDefaultHostUnicode = u"caisse.corvanta-beaut\u00E9.ma";

// A local static is built on first use, so it is ready even for callers that run during static
// initialization. It has no lock.
QString& _processDefault() {
  static QString url;
  return url;
}

}  // namespace

QString AppConfig::builtInBaseUrl() {
  return QStringLiteral("https://") + QString::fromUtf16(kDefaultHostAscii);
}

QString AppConfig::defaultBaseUrl() {
  const QString& chosen = _processDefault();
  return chosen.isEmpty() ? builtInBaseUrl() : chosen;
}

void AppConfig::setProcessDefaultBaseUrl(const QString& url) { _processDefault() = url; }

AppConfig::AppConfig(QString baseUrl) : _baseUrl(std::move(baseUrl)) {}

QString AppConfig::displayUrl(const QString& url) {
  QString shown = url;
  return shown.replace(QString::fromUtf16(kDefaultHostAscii),
                       QString::fromUtf16(kDefaultHostUnicode), Qt::CaseInsensitive);
}

bool isUsableServerAddress(const QString& url) {
  // A bare host name parses as a path, so its host is empty and it is refused below.
  const QUrl parsed(url.trimmed(), QUrl::StrictMode);
  const QString scheme = parsed.scheme().toLower();
  return parsed.isValid() && !parsed.host().isEmpty() &&
         (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

namespace {

bool _isHttps(const QUrl& url) {
  return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

bool _sameHost(const QUrl& a, const QUrl& b) {
  return a.host().compare(b.host(), Qt::CaseInsensitive) == 0;
}

// Without a written port, https gives 443 and any other scheme 80, so https with ":443" equals
// https without it.
int _port(const QUrl& url) { return url.port(_isHttps(url) ? 443 : 80); }

}  // namespace

bool tokenGoesTo(const QUrl& url, const QUrl& issuer) {
  // The empty host is refused first, as two addresses without a host would otherwise compare
  // equal.
  if (url.host().isEmpty() || !_sameHost(url, issuer)) return false;
  if (url.scheme().compare(issuer.scheme(), Qt::CaseInsensitive) == 0) {
    return _port(url) == _port(issuer);
  }
  // Ports are not compared on an upgrade: http on 8080 may become https on 8443. From https to
  // http the answer is false.
  return !_isHttps(issuer) && _isHttps(url);
}

QString serverOrigin(const QString& url) {
  const QUrl parsed(url.trimmed());
  if (parsed.host().isEmpty()) return {};
  return parsed.scheme().toLower() + QStringLiteral("://") + parsed.host().toLower() +
         QLatin1Char(':') + QString::number(_port(parsed));
}

}  // namespace corvanta
