/*
 * Runs the network diagnostics against loopback servers and compares the French report line by
 * line. The report grows in a fixed order, server, DNS, TCP, TLS, certificate, HTTPS, so a step is
 * checked by its index and the line count shows where a run stopped. A URL without a host ends the
 * run before DNS and a refused port ends it after TCP, while a failed handshake still lets the
 * HTTPS step run. The last case feeds SyncHealth, whose state is shared by the whole process and
 * has to be reset around its use.
 */
#include <gtest/gtest.h>

#include <QTcpServer>

#include "core/time_text.h"
#include "fake_server.h"
#include "net/network_diagnostics.h"
#include "net/sync_health.h"
#include "run_task.h"
#include "test_certificate.h"
#include "test_fixtures.h"

namespace corvanta {
namespace {

using test::closedPort;
using test::FakeServer;
using test::runTask;
using namespace std::chrono_literals;

// The silent server makes a run wait out the TLS and HTTPS limits, so those are short; DNS and TCP
// get 2s because loopback normally answers them at once and a busy machine must not turn them into
// timeouts.
DiagnosticsLimits shortLimits() {
  DiagnosticsLimits limits;
  limits.dns = 2s;
  limits.tcp = 2s;
  limits.tls = 300ms;
  limits.httpsConnect = 300ms;
  limits.httpsResponse = 300ms;
  return limits;
}

QStringList run(const QString& url) { return runTask(runNetworkDiagnostics(url, shortLimits())); }

// "localhost" has no scheme, so it parses as a path and leaves the host empty. Each report has two
// lines, and the first repeats the URL exactly as it was given, even when it is empty.
TEST(NetworkDiagnostics, UrlWithoutHost) {
  for (const QString& url : {QStringLiteral("http://"), QStringLiteral("localhost"), QString(),
                             QStringLiteral("http://127.0. 0.1:x")}) {
    EXPECT_EQ(run(url), QStringList({QStringLiteral("Serveur : ") + url,
                                     QStringLiteral("URL serveur invalide.")}))
        << url.toStdString();
  }
}

TEST(NetworkDiagnostics, ARefusedPortIsReportedAtOnceAndStopsAfterTcp) {
  const quint16 port = closedPort();
  const QString url = QStringLiteral("http://127.0.0.1:%1").arg(port);
  // The full TCP limit, but the run must end long before it: the refusal is the answer.
  DiagnosticsLimits limits = shortLimits();
  limits.tcp = 8s;
  // The 2s given to runTask lies below the 8s TCP limit, so a run that waited for its limit
  // instead of taking the refusal could not pass.
  EXPECT_EQ(
      runTask(runNetworkDiagnostics(url, limits), 2s),
      QStringList({QStringLiteral("Serveur : ") + url, QStringLiteral("DNS : OK (IPv4 1, IPv6 0)"),
                   QStringLiteral("TCP %1 : échec (Connection refused)").arg(port)}));
}

TEST(NetworkDiagnostics, PlainHttpServer) {
  FakeServer server;
  const QStringList lines = run(server.url());
  // ASSERT rather than EXPECT: the indexes below would read past the end of a shorter report.
  ASSERT_EQ(lines.size(), 5) << lines.join('\n').toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("Serveur : ") + server.url());
  EXPECT_EQ(lines[1], QStringLiteral("DNS : OK (IPv4 1, IPv6 0)"));
  EXPECT_EQ(lines[2], QStringLiteral("TCP %1 : OK").arg(server.port()));
  EXPECT_TRUE(lines[3].startsWith(QStringLiteral("TLS : échec ("))) << lines[3].toStdString();
  EXPECT_TRUE(lines[3].endsWith(QLatin1Char(')')));
  // HTTPS here means that an HTTP answer came back: a 404 from a server with no such route still
  // proves the way is open, so it counts as OK.
  EXPECT_EQ(lines[4], QStringLiteral("HTTPS : OK (HTTP 404)"));
  EXPECT_EQ(server.last().path, QStringLiteral("/api/v1/apps/pos/windows/update"));
}

TEST(NetworkDiagnostics, SelfSignedServerShowsItsCertificate) {
  const test::TestCertificate certificate = test::makeSelfSignedCertificate();
  FakeServer server(certificate.certificate, certificate.key);
  const QString name = QStringLiteral("O=Corvanta Test, CN=127.0.0.1");

  const QStringList lines = run(server.url());
  // Eight lines are the usual five plus subject, issuer and validity, which appear only once a
  // handshake has delivered a certificate.
  ASSERT_EQ(lines.size(), 8) << lines.join('\n').toStdString();
  EXPECT_EQ(lines[2], QStringLiteral("TCP %1 : OK").arg(server.port()));
  EXPECT_EQ(lines[3], QStringLiteral("TLS : OK"));
  EXPECT_EQ(lines[4], QStringLiteral("Certificat : ") + name);
  EXPECT_EQ(lines[5], QStringLiteral("Émetteur : ") + name);
  EXPECT_EQ(lines[6], QStringLiteral("Validité : ") +
                          utcIsoText(certificate.certificate.effectiveDate()) +
                          QStringLiteral(" → ") + utcIsoText(certificate.certificate.expiryDate()));
  EXPECT_TRUE(lines[7].startsWith(QStringLiteral("HTTPS : échec ("))) << lines[7].toStdString();
  // The probe that accepted the certificate sent nothing, and the real check refused it.
  EXPECT_TRUE(server.requests().isEmpty());

  // The certificate signs itself, so subject and issuer carry the same name. Both come back in one
  // string split by a line break, unlike the report's separate lines.
  EXPECT_EQ(
      runTask(describeTlsFailure(server.url(), 2s)),
      QStringLiteral("Certificat présenté : ") + name + QStringLiteral("\nÉmetteur : ") + name);
}

TEST(NetworkDiagnostics, SilentServerTimesOutTheHandshake) {
  QTcpServer silent;
  // Listening is enough for the TCP step to succeed; nothing here writes to the connection, so the
  // handshake waits until its limit.
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  const QString url = QStringLiteral("https://127.0.0.1:%1").arg(silent.serverPort());
  const QStringList lines = run(url);
  ASSERT_EQ(lines.size(), 5) << lines.join('\n').toStdString();
  EXPECT_EQ(lines[3], QStringLiteral("TLS : délai dépassé"));
  EXPECT_EQ(lines[4], QStringLiteral("HTTPS : délai dépassé (TLS intercepté ou réseau lent)"));
  // With no certificate presented there is nothing to describe, and the result is empty rather
  // than an error text.
  EXPECT_EQ(runTask(describeTlsFailure(url, 300ms)), QString());
}

// A sync step that keeps failing in the background is shown whatever the network does.
TEST(NetworkDiagnostics, ShowsASyncStepThatKeepsFailing) {
  // Earlier tests in the same process may have left failures behind, and the counts below must
  // start from zero.
  SyncHealth::reset();
  SyncHealth::stepFailed(QStringLiteral("pull"), QStringLiteral("first"));
  SyncHealth::stepFailed(QStringLiteral("catalogue changes"), QStringLiteral("once"));
  // One failure each of two different steps adds no line: failures are counted per step, not
  // summed.
  EXPECT_EQ(run(QStringLiteral("localhost")).size(), 2);
  SyncHealth::stepFailed(QStringLiteral("pull"), QStringLiteral("again"));
  SyncHealth::stepFailed(QStringLiteral("pull"),
                         QStringLiteral("\"marketing_consent\" of customer 2"));
  // Two more failures bring "pull" to three in a row. The line shows that count with the latest
  // message, not "first" or "again", and comes before the URL check ends the run.
  EXPECT_EQ(run(QStringLiteral("localhost")),
            QStringList({QStringLiteral("Serveur : localhost"),
                         QStringLiteral("Synchronisation en échec : pull : 3 échecs de suite "
                                        "(\"marketing_consent\" of customer 2)"),
                         QStringLiteral("URL serveur invalide.")}));
  // One success ends the series, so the report falls back to its two lines.
  SyncHealth::stepSucceeded(QStringLiteral("pull"));
  EXPECT_EQ(run(QStringLiteral("localhost")).size(), 2);
  SyncHealth::reset();
}

}  // namespace
}  // namespace corvanta
