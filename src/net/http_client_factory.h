#pragma once

#include <QList>
#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QString>
#include <memory>
#include <optional>

namespace corvanta {

// The one maker of HTTP clients: each client gets the trust store and, when a proxy was
// chosen, that proxy for every request except those to the loopback address.
class HttpClientFactory {
 public:
  explicit HttpClientFactory(std::optional<QString> proxy = std::nullopt);

  // "host:port", or none for direct connections.
  const std::optional<QString>& proxy() const { return _proxy; }

  // A new client; `trustStore` replaces the process-wide one when given.
  std::unique_ptr<QNetworkAccessManager> createClient(
      std::optional<QList<QSslCertificate>> trustStore = std::nullopt) const;

 private:
  std::optional<QString> _proxy;
};

// Installs the process-wide factory with this proxy; clients made before keep their set-up.
void installHttpOverrides(std::optional<QString> proxy);

// The installed factory (direct connections until the first installation).
HttpClientFactory httpClientFactory();

// A new client made by the installed factory.
std::unique_ptr<QNetworkAccessManager> createHttpClient(
    std::optional<QList<QSslCertificate>> trustStore = std::nullopt);

}  // namespace corvanta
