/*
 * Makes network access managers that carry their own trust store and proxy choice. One
 * process-wide factory sits behind _installed(); installHttpOverrides() replaces it, and
 * createHttpClient() takes a copy of the current one to build a client. Within a client,
 * HttpClient sets the certificates on each request and ProxyRule decides by host name whether the
 * proxy applies. Installation therefore has to come before the clients that should use the new
 * proxy.
 */
#include "net/http_client_factory.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include "net/trust_store.h"

namespace corvanta {

namespace {

bool _isLoopback(const QString& host) {
  const QString name = host.toLower();
  if (name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost"))) {
    return true;
  }
  QString literal = name;
  if (literal.startsWith(QLatin1Char('[')) && literal.endsWith(QLatin1Char(']'))) {
    literal = literal.mid(1, literal.size() - 2);
  }
  const QHostAddress address(literal);
  return !address.isNull() && address.isLoopback();
}

// "host:port" (IPv6 hosts in brackets) to an HTTP proxy; a proxy that cannot be used is none.
std::optional<QNetworkProxy> _httpProxy(const QString& text) {
  // The last colon separates the port, so "[::1]:8080" splits into "[::1]" and 8080. Text with no
  // colon, or with nothing before it, is no proxy.
  const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
  if (colon <= 0) return std::nullopt;
  QString host = text.left(colon).trimmed();
  if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
    host = host.mid(1, host.size() - 2);
  }
  bool ok = false;
  const uint port = text.mid(colon + 1).trimmed().toUInt(&ok);
  // The range is checked before the cast to 16 bits, where 70000 would otherwise turn into port
  // 4464.
  if (!ok || port == 0 || port > 65535 || host.isEmpty()) return std::nullopt;
  return QNetworkProxy(QNetworkProxy::HttpProxy, host, static_cast<quint16>(port));
}

// Bridges on this machine (scale, scanner) must keep working behind a proxy.
class ProxyRule final : public QNetworkProxyFactory {
 public:
  explicit ProxyRule(QNetworkProxy proxy) : _proxy(std::move(proxy)) {}

  // Decided per query, so one client can go straight to a local bridge and through the proxy to
  // everything else.
  QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
    if (_isLoopback(query.peerHostName())) return {QNetworkProxy(QNetworkProxy::NoProxy)};
    return {_proxy};
  }

 private:
  QNetworkProxy _proxy;
};

// Puts the trust store on every request, so no request falls back to Qt's defaults.
class HttpClient final : public QNetworkAccessManager {
 public:
  explicit HttpClient(QList<QSslCertificate> trustStore) : _trustStore(std::move(trustStore)) {}

 protected:
  // The get, post and other request calls all come through here. The request arrives const, so a
  // copy is changed; only its CA list is replaced and its other TLS settings stay.
  QNetworkReply* createRequest(Operation op, const QNetworkRequest& original,
                               QIODevice* outgoingData) override {
    QNetworkRequest request(original);
    QSslConfiguration configuration = request.sslConfiguration();
    configuration.setCaCertificates(_trustStore);
    request.setSslConfiguration(configuration);
    return QNetworkAccessManager::createRequest(op, request, outgoingData);
  }

 private:
  QList<QSslCertificate> _trustStore;
};

// Created at first use, so a client can be made before any installation. It returns a reference to
// the pointer itself, which lets installHttpOverrides() swap the factory.
std::unique_ptr<HttpClientFactory>& _installed() {
  static std::unique_ptr<HttpClientFactory> factory = std::make_unique<HttpClientFactory>();
  return factory;
}

}  // namespace

HttpClientFactory::HttpClientFactory(std::optional<QString> proxy) : _proxy(std::move(proxy)) {}

std::unique_ptr<QNetworkAccessManager> HttpClientFactory::createClient(
    std::optional<QList<QSslCertificate>> trustStore) const {
  auto client = std::make_unique<HttpClient>(trustStore ? *trustStore : serverSecurityContext());
  // Set on the client, never application-wide: raw sockets and earlier clients stay as they are.
  std::optional<QNetworkProxy> proxy;
  // Blank text counts as no proxy. Text that _httpProxy() cannot use also leaves `proxy` empty and
  // leads to direct connections, without an error.
  if (_proxy && !_proxy->trimmed().isEmpty()) proxy = _httpProxy(_proxy->trimmed());
  if (proxy) {
    // The client takes ownership of the rule and deletes it.
    client->setProxyFactory(new ProxyRule(*proxy));
  } else {
    // Said explicitly, because a manager without its own setting would follow an application-wide
    // proxy.
    client->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
  }
  return client;
}

void installHttpOverrides(std::optional<QString> proxy) {
  _installed() = std::make_unique<HttpClientFactory>(std::move(proxy));
}

// Returns a copy, so a factory someone already holds is not changed or destroyed by a later
// installation.
HttpClientFactory httpClientFactory() { return *_installed(); }

std::unique_ptr<QNetworkAccessManager> createHttpClient(
    std::optional<QList<QSslCertificate>> trustStore) {
  return httpClientFactory().createClient(std::move(trustStore));
}

}  // namespace corvanta
