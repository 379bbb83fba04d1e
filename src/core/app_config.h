#pragma once

#include <QString>

class QUrl;

namespace corvanta {

// The server base URL settled at start-up (scheme, host, optional port); fixed for the run.
class AppConfig {
 public:
  // The server used when none is stored or provisioned: the built-in one, unless this process
  // named another (tests and benchmarks keep every request on the machine).
  static QString defaultBaseUrl();
  // The server the till ships with; its host is kept in ASCII form.
  static QString builtInBaseUrl();
  // Replaces the default for the rest of the process; set it before any thread reads it. An
  // empty address gives the built-in one back.
  static void setProcessDefaultBaseUrl(const QString& url);

  explicit AppConfig(QString baseUrl = defaultBaseUrl());

  const QString& baseUrl() const { return _baseUrl; }

  // The URL as people read it: the default server's host in Unicode letters. Only for showing;
  // settings and requests keep the ASCII form.
  static QString displayUrl(const QString& url);

 private:
  QString _baseUrl;
};

// An address a till can talk to: http or https, with a host. Anything else ("ftp://x",
// "https://", a bare host name) could never reach a server.
bool isUsableServerAddress(const QString& url);

// Whether the terminal token that `issuer` handed out may go to `url`: the same origin, or the
// same host once upgraded to https (a server that moves to TLS must not unpair the till).
bool tokenGoesTo(const QUrl& url, const QUrl& issuer);
// "scheme://host:port" of an address, lower case, the port always written; empty for an
// address without a host.
QString serverOrigin(const QString& url);

}  // namespace corvanta
