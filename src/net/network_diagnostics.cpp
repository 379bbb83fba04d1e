/*
 * Checks the path to a server stage by stage and reports each result as a line of French text. The
 * order is stalled sync steps, URL, DNS, TCP, TLS, then a real HTTPS request; a failure up to TCP
 * ends the report, while a TLS failure still lets the request run. The socket and lookup stages
 * wait on a Latch, which turns several possible signals into one awaited event with a time limit.
 * _probeTls() also serves describeTlsFailure(), which only wants the certificate. Waiting is done
 * with co_await, so the event loop keeps running.
 */
#include "net/network_diagnostics.h"
#include "net/sync_health.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroSignal>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUrl>
#include <memory>
#include <optional>

#include "core/time_text.h"
#include "net/http_client_factory.h"
#include "net/reply_watchdog.h"
#include "net/trust_store.h"

namespace corvanta {

namespace {

// Fires once, at the first of the signals wired to it.
class Latch : public QObject {
  Q_OBJECT

 public:
  bool done() const { return _done; }
  // Later calls do nothing. One failure can raise both errorOccurred and disconnected, and the
  // waiter must be woken once.
  void fire() {
    if (_done) return;
    _done = true;
    Q_EMIT fired();
  }
  // Returns true when the latch fired and false when the limit ran out. `_done` is tested before
  // waiting because a signal that came earlier would not be sent again, and the wait would then
  // last the full limit.
  QCoro::Task<bool> wait(std::chrono::milliseconds limit) {
    if (!_done) {
      auto fired = qCoro(this, &Latch::fired, limit);
      co_await fired;
    }
    co_return bool(_done);
  }

 Q_SIGNALS:
  void fired();

 private:
  bool _done = false;
};

// Joins the name's parts in a fixed order: attributes arriving as CN, O, C come out as "C=…, O=…,
// CN=…". An attribute with several values gives one part for each.
QString _distinguishedName(const QSslCertificate& certificate, bool issuer) {
  const QList<QByteArray> attributes =
      issuer ? certificate.issuerInfoAttributes() : certificate.subjectInfoAttributes();
  // Qt gives no order; the usual one of a certificate's name, the rest after it.
  QList<QByteArray> ordered;
  for (const char* name : {"C", "ST", "L", "O", "OU", "CN"}) {
    if (attributes.contains(name)) ordered.append(name);
  }
  for (const QByteArray& name : attributes) {
    if (!ordered.contains(name)) ordered.append(name);
  }
  QStringList parts;
  for (const QByteArray& name : ordered) {
    const QStringList values =
        issuer ? certificate.issuerInfo(name) : certificate.subjectInfo(name);
    for (const QString& value : values) parts.append(QString::fromLatin1(name) + '=' + value);
  }
  return parts.join(QStringLiteral(", "));
}

// One outcome holds after a probe: `ok`, `timedOut`, or neither with `error` filled. The
// certificate is independent of it and may be present after a failed or timed-out handshake.
struct TlsProbe {
  bool ok = false;
  bool timedOut = false;
  QString error;
  std::optional<QSslCertificate> certificate;
};

// Shows what the server presents, so this one socket takes any certificate; it sends nothing
// and is closed at once.
QCoro::Task<TlsProbe> _probeTls(QString host, quint16 port, std::chrono::milliseconds limit) {
  // Lives in the coroutine frame, and the slot below writes to it by reference. That holds because
  // the socket's signals are cut before the coroutine ends. The parameters are taken by value for
  // the same reason, to outlast the suspension.
  TlsProbe probe;
  auto socket = std::make_unique<QSslSocket>();
  socket->setSslConfiguration(sslConfigurationTrusting(serverSecurityContext()));
  QSslSocket* raw = socket.get();
  // ignoreSslErrors() must be called while this signal is being handled, or the handshake is given
  // up. The certificate is noted at the first report, in case the connection fails afterwards.
  QObject::connect(raw, &QSslSocket::sslErrors, raw, [raw, &probe](const QList<QSslError>&) {
    if (!probe.certificate && !raw->peerCertificate().isNull()) {
      probe.certificate = raw->peerCertificate();
    }
    raw->ignoreSslErrors();
  });
  Latch latch;
  // Encrypted is the success; the other two end the wait early when the connection fails or the
  // peer closes it.
  QObject::connect(raw, &QSslSocket::encrypted, &latch, &Latch::fire);
  QObject::connect(raw, &QAbstractSocket::errorOccurred, &latch, &Latch::fire);
  QObject::connect(raw, &QAbstractSocket::disconnected, &latch, &Latch::fire);
  raw->connectToHostEncrypted(host, port);
  auto waiting = latch.wait(limit);
  const bool ended = co_await waiting;
  // The socket's state is asked before the time-out, so a handshake that completes right at the
  // limit still counts as a success.
  if (raw->isEncrypted()) {
    probe.ok = true;
  } else if (!ended) {
    probe.timedOut = true;
  } else {
    probe.error = raw->errorString();
  }
  // A certificate without complaints never triggers the sslErrors slot, so it is picked up here.
  if (!probe.certificate && !raw->peerCertificate().isNull()) {
    probe.certificate = raw->peerCertificate();
  }
  // This is QObject's disconnect(), which cuts the signal connections and not the network. It
  // comes first so that abort() cannot call back into the latch or the probe.
  raw->disconnect();
  raw->abort();
  // The coroutine may have been resumed from inside one of the socket's own signals, so the
  // deletion waits for the event loop.
  socket.release()->deleteLater();
  co_return probe;
}

quint16 _port(const QUrl& url, bool byScheme) {
  if (url.port() > 0) return static_cast<quint16>(url.port());
  if (byScheme && url.scheme() == QLatin1String("http")) return 80;
  return 443;
}

}  // namespace

QCoro::Task<QStringList> runNetworkDiagnostics(QString urlText, DiagnosticsLimits limits) {
  QStringList lines{QStringLiteral("Serveur : ") + urlText};
  // A sync step that keeps failing in the background shows here, whatever the network does.
  for (const QString& step : SyncHealth::stalledSteps()) {
    lines.append(QStringLiteral("Synchronisation en échec : ") + step);
  }
  // Strict mode rejects malformed text instead of repairing it. The host is tested as well,
  // because a bare word such as "server" parses as a valid relative URL with no host.
  const QUrl url(urlText, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) {
    lines.append(QStringLiteral("URL serveur invalide."));
    co_return lines;
  }
  const QString host = url.host();

  // Name resolution.
  {
    Latch latch;
    QHostInfo info;
    // The latch is the context object of the callback, so the callback is tied to its lifetime.
    const int id = QHostInfo::lookupHost(host, &latch, [&latch, &info](const QHostInfo& result) {
      info = result;
      latch.fire();
    });
    auto waiting = latch.wait(limits.dns);
    const bool resolved = co_await waiting;
    if (!resolved) {
      // Stops the lookup, since `info` and `latch` are locals that go away with this return.
      QHostInfo::abortHostLookup(id);
      lines.append(QStringLiteral("DNS : délai dépassé pour ") + host);
      co_return lines;
    }
    // An answered lookup is not yet a found host: an unknown name also fires the latch and is told
    // apart here.
    if (info.error() != QHostInfo::NoError) {
      lines.append(QStringLiteral("DNS : échec (") + info.errorString() + QLatin1Char(')'));
      co_return lines;
    }
    int v4 = 0;
    int v6 = 0;
    for (const QHostAddress& address : info.addresses()) {
      if (address.protocol() == QAbstractSocket::IPv4Protocol) ++v4;
      if (address.protocol() == QAbstractSocket::IPv6Protocol) ++v6;
    }
    lines.append(QStringLiteral("DNS : OK (IPv4 %1, IPv6 %2)").arg(v4).arg(v6));
  }

  const quint16 port = _port(url, true);
  const QString tcp = QStringLiteral("TCP %1 : ").arg(port);
  {
    // Ended by the first of connected and error, so a refusal is reported when it comes.
    QTcpSocket socket;
    Latch latch;
    QObject::connect(&socket, &QAbstractSocket::connected, &latch, &Latch::fire);
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &latch, &Latch::fire);
    socket.connectToHost(host, port);
    auto waiting = latch.wait(limits.tcp);
    co_await waiting;
    // The latch fires for an error as well as for a connection, so the socket's state decides.
    const bool connected = socket.state() == QAbstractSocket::ConnectedState;
    if (!connected) {
      // Two cases count as a time-out: our own limit ran out before any signal, or the socket
      // reported its own. A refused connection fires the latch with another error and is shown
      // with its text.
      const bool timedOut = !latch.done() || socket.error() == QAbstractSocket::SocketTimeoutError;
      lines.append(
          tcp + (timedOut ? QStringLiteral("délai dépassé (pare-feu ou proxy)")
                          : QStringLiteral("échec (") + socket.errorString() + QLatin1Char(')')));
      // As in the TLS probe, signals are cut before the abort so that tearing down does not reach
      // the latch.
      socket.disconnect();
      socket.abort();
      co_return lines;
    }
    socket.disconnect();
    socket.abort();
    lines.append(tcp + QStringLiteral("OK"));
  }

  // Opens a second connection of its own. Its result only adds lines, and the request below is
  // made whatever it says.
  auto probing = _probeTls(host, port, limits.tls);
  const TlsProbe tls = co_await probing;
  if (tls.ok) {
    lines.append(QStringLiteral("TLS : OK"));
  } else if (tls.timedOut) {
    lines.append(QStringLiteral("TLS : délai dépassé"));
  } else {
    lines.append(QStringLiteral("TLS : échec (") + tls.error + QLatin1Char(')'));
  }
  // Shown on failure too, where subject and issuer tell whose certificate was actually presented.
  if (tls.certificate) {
    lines.append(QStringLiteral("Certificat : ") + _distinguishedName(*tls.certificate, false));
    lines.append(QStringLiteral("Émetteur : ") + _distinguishedName(*tls.certificate, true));
    lines.append(QStringLiteral("Validité : ") + utcIsoText(tls.certificate->effectiveDate()) +
                 QStringLiteral(" → ") + utcIsoText(tls.certificate->expiryDate()));
  }

  {
    // The normal check of every client: a certificate shown above may still be refused here.
    std::unique_ptr<QNetworkAccessManager> client = createHttpClient(serverSecurityContext());
    QNetworkRequest request(QUrl(urlText + QStringLiteral("/api/v1/apps/pos/windows/update")));
    QNetworkReply* reply = client->get(request);
    auto* watchdog = new ReplyWatchdog(reply, limits.httpsConnect, limits.httpsResponse);
    // Resumes when the reply finishes, whether by an answer, an error or the watchdog.
    co_await reply;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The TCP step has just connected, so over TLS a connection that does not come in time is
    // a handshake that hangs.
    const bool handshakeHung = watchdog->expired() == ReplyWatchdog::Expired::connect &&
                               url.scheme() == QLatin1String("https");
    // The watchdog is asked before the HTTP status, so an answer that stalls after its headers is
    // reported as a time-out and not as OK.
    if (watchdog->expired() == ReplyWatchdog::Expired::receive || handshakeHung) {
      lines.append(QStringLiteral("HTTPS : délai dépassé (TLS intercepté ou réseau lent)"));
    } else if (watchdog->expired() == ReplyWatchdog::Expired::connect) {
      lines.append(QStringLiteral("HTTPS : échec (Connection timed out)"));
    } else if (status.isValid()) {
      // Any HTTP status counts as reachable: even a 404 or 500 shows that the connection and the
      // certificate check worked.
      lines.append(QStringLiteral("HTTPS : OK (HTTP %1)").arg(status.toInt()));
    } else {
      lines.append(QStringLiteral("HTTPS : échec (") + reply->errorString() + QLatin1Char(')'));
    }
    // Deleting the client, with its reply, cuts its connections; later, since this runs from
    // inside the reply's signal.
    client.release()->deleteLater();
  }
  co_return lines;
}

// Gives two lines, subject and issuer, or an empty string when the URL is unusable or no
// certificate arrived within `limit`. It does not decide whether TLS failed: a server with an
// accepted certificate is described just the same.
QCoro::Task<QString> describeTlsFailure(QString urlText, std::chrono::milliseconds limit) {
  const QUrl url(urlText, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) co_return QString();
  const QString host = url.host();
  auto probing = _probeTls(host, _port(url, false), limit);
  const TlsProbe tls = co_await probing;
  if (!tls.certificate) co_return QString();
  co_return QStringLiteral("Certificat présenté : ") + _distinguishedName(*tls.certificate, false) +
      QLatin1Char('\n') + QStringLiteral("Émetteur : ") +
      _distinguishedName(*tls.certificate, true);
}

}  // namespace corvanta

#include "network_diagnostics.moc"
