/*
 * Covers how requests leave the machine: which proxy is chosen, how it is applied to clients, and
 * which certificates are accepted. A proxy comes from the stored setting, else from
 * CORVANTA_PROXY, else from the Windows settings, and ends up as host:port or nothing. Fakes play
 * the Windows settings, the root export, the proxy and the server. The environment variable and
 * the installed proxy outlast a test, so the fixtures that use them undo them; the added roots
 * stay for the run.
 */
#include <gtest/gtest.h>

#include <QMap>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <stdexcept>

#include "core/app_config.h"
#include "core/time_text.h"
#include "fake_proxy.h"
#include "fake_server.h"
#include "net/api_request_exception.h"
#include "net/http_client_factory.h"
#include "net/pos_api.h"
#include "net/proxy_choice.h"
#include "net/trust_store.h"
#include "platform/internet_settings.h"
#include "platform/root_certificate_export.h"
#include "run_task.h"
#include "test_certificate.h"

namespace corvanta {
namespace {

using test::FakeProxy;
using test::FakeResponse;
using test::FakeServer;
using test::runTask;

TEST(ParseProxyServer, EntriesAndPerProtocolLists) {
  // An https entry wins over an http one, and an empty https entry means no proxy rather than a
  // fall back to http. A lone entry needs a port, so p.lan gives nothing; of two http entries the
  // last counts, and stray pieces are ignored.
  const std::pair<const char*, std::optional<QString>> cases[] = {
      {"http=a.lan:3128;https=b.lan:8080", QStringLiteral("b.lan:8080")},
      {"http=a.lan:3128", QStringLiteral("a.lan:3128")},
      {" HTTPS = b.lan:8080 ; ftp=c:21", QStringLiteral("b.lan:8080")},
      {"https=;http=a.lan:3128", std::nullopt},
      {"socks=s.lan:1080", std::nullopt},
      {"s.lan:1080", QStringLiteral("s.lan:1080")},
      {"socks5://s.lan:1080", QStringLiteral("s.lan:1080")},
      {"http://localhost:8080/", QStringLiteral("localhost:8080")},
      {"Direct", std::nullopt},
      {"p.lan", std::nullopt},
      {"   ", std::nullopt},
      {"http=a:1;http=b:2;junk;x=y=z", QStringLiteral("b:2")},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parseProxyServer(QString::fromUtf8(text)), expected) << text;
  }
  EXPECT_EQ(parseProxyServer(std::nullopt), std::nullopt);
}

TEST(RegQueryValue, ReadsTheValueOfTheNamedLine) {
  // Shaped like the output of `reg query`: CRLF line ends, a key line first, then name, type and
  // value set apart by spaces. The trailing spaces after ProxyServer must not end up in the value.
  const QString output = QStringLiteral(
      "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\r\n"
      "    ProxyEnable    REG_DWORD    0x1\r\n"
      "    ProxyServer    REG_SZ    http=a.lan:3128;https=b.lan:8080  \r\n\r\n");
  EXPECT_EQ(regQueryValue(output, QStringLiteral("ProxyEnable")), QStringLiteral("0x1"));
  EXPECT_EQ(regQueryValue(output, QStringLiteral("ProxyServer")),
            QStringLiteral("http=a.lan:3128;https=b.lan:8080"));
  EXPECT_EQ(regQueryValue(output, QStringLiteral("ProxyOverride")), std::nullopt);
}

// The Windows Internet Settings, as a test sets them.
class FakeInternetSettings : public InternetSettings {
 public:
  QMap<QString, QString> values;
  bool failing = false;
  QCoro::Task<std::optional<QString>> value(QString name) override {
    if (failing) throw std::runtime_error("reg is missing");
    if (!values.contains(name)) co_return std::nullopt;
    co_return values.value(name);
  }
};

class SystemProxyTest : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so one test's variable can't leak into the next.
  void TearDown() override { qunsetenv("CORVANTA_PROXY"); }
  FakeInternetSettings windows;
};

TEST_F(SystemProxyTest, WindowsSettingsWhenTheEnvironmentIsSilent) {
  qunsetenv("CORVANTA_PROXY");
  // A server on its own isn't enough: ProxyEnable 0x0 turns it off, while a missing ProxyEnable
  // leaves it on. The value may also be a plain 1 with spaces around it.
  windows.values = {{"ProxyEnable", "0x0"}, {"ProxyServer", "p.lan:3128"}};
  EXPECT_EQ(runTask(systemProxy(&windows)), std::nullopt);
  windows.values = {{"ProxyServer", "p.lan:3128"}};
  EXPECT_EQ(runTask(systemProxy(&windows)), QStringLiteral("p.lan:3128"));
  windows.values = {{"ProxyEnable", " 1 "}, {"ProxyServer", "https=b.lan:8080"}};
  EXPECT_EQ(runTask(systemProxy(&windows)), QStringLiteral("b.lan:8080"));
  // Failing to read the settings means no proxy, not an error for the caller.
  windows.failing = true;
  EXPECT_EQ(runTask(systemProxy(&windows)), std::nullopt);
  EXPECT_EQ(runTask(systemProxy(nullptr)), std::nullopt);
}

TEST_F(SystemProxyTest, EnvironmentWinsOverWindows) {
  windows.values = {{"ProxyEnable", "0x1"}, {"ProxyServer", "w.lan:3128"}};
  // Without a port the variable is unusable, yet being set is enough to keep the Windows settings
  // out: the result is no proxy, not w.lan:3128.
  qputenv("CORVANTA_PROXY", "p.lan");
  EXPECT_EQ(runTask(systemProxy(&windows)), std::nullopt);
  qputenv("CORVANTA_PROXY", "  http://127.0.0.1:1  ");
  EXPECT_EQ(runTask(systemProxy(&windows)), QStringLiteral("127.0.0.1:1"));
  EXPECT_EQ(runTask(systemProxy(nullptr)), QStringLiteral("127.0.0.1:1"));
}

TEST_F(SystemProxyTest, StoredSettingIsUsedUnchanged) {
  qputenv("CORVANTA_PROXY", "e.lan:1");
  windows.values = {{"ProxyServer", "w.lan:2"}};
  // Only the spaces around the stored text go; a blank setting counts as none and lets the
  // environment decide.
  EXPECT_EQ(runTask(chooseProxy(QStringLiteral(" p.lan:3128 "), &windows)),
            QStringLiteral("p.lan:3128"));
  EXPECT_EQ(runTask(chooseProxy(QStringLiteral("   "), &windows)), QStringLiteral("e.lan:1"));
  EXPECT_EQ(runTask(chooseProxy(std::nullopt, &windows)), QStringLiteral("e.lan:1"));
}

class ProxyInstalledTest : public ::testing::Test {
 protected:
  void TearDown() override { installHttpOverrides(std::nullopt); }
  static auto noToken() {
    return []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
  }
};

TEST_F(ProxyInstalledTest, RequestsGoThroughTheProxyExceptToLoopback) {
  FakeProxy proxy;
  FakeServer server;
  server.setFallback(FakeResponse::json({{"direct", true}}));
  // Made before the proxy is installed, to show at the end that installing one doesn't change it.
  auto before = createHttpClient();

  installHttpOverrides(proxy.hostPort());
  EXPECT_EQ(httpClientFactory().proxy(), proxy.hostPort());

  // The .invalid domain is reserved and has no address, so an answer can only have come through
  // the proxy.
  PosApi remote(AppConfig(QStringLiteral("http://pos.invalid")), noToken());
  EXPECT_EQ(runTask(remote.bootstrap())["via"], "proxy");
  ASSERT_EQ(proxy.requests().size(), 1);
  // A proxy gets the full URL as target, not just the path, since it has to know where to forward
  // plain HTTP.
  EXPECT_EQ(proxy.requests().first().target, "http://pos.invalid/api/v1/pos/bootstrap");
  EXPECT_EQ(proxy.requests().first().header("X-Terminal-Type"), "screen");

  // A bridge on this machine must keep working behind the proxy.
  PosApi local(AppConfig(server.url()), noToken());
  EXPECT_EQ(runTask(local.bootstrap())["direct"], true);
  EXPECT_EQ(proxy.requests().size(), 1);
  EXPECT_EQ(server.requests().size(), 1);

  // Set per client: the process-wide Qt proxy stays untouched, earlier clients keep theirs.
  EXPECT_NE(QNetworkProxy::applicationProxy().type(), QNetworkProxy::HttpProxy);
  EXPECT_EQ(before->proxy().type(), QNetworkProxy::NoProxy);
}

TEST(BuiltInCertificates, AreTheThreeExpectedOnes) {
  const QList<QSslCertificate> certificates = certificatesFromPem(builtInCertificatesPem());
  ASSERT_EQ(certificates.size(), 3);
  struct Expected {
    const char* subject;
    const char* issuer;
    const char* from;
    const char* to;
  };
  const Expected expected[] = {
      {"YE2", "Root YE", "2025-09-03T00:00:00.000Z", "2028-09-02T23:59:59.000Z"},
      {"Root YE", "ISRG Root X2", "2026-05-13T00:00:00.000Z", "2032-09-02T23:59:59.000Z"},
      {"ISRG Root X2", "ISRG Root X1", "2026-05-13T00:00:00.000Z", "2032-09-02T23:59:59.000Z"},
  };
  // The order counts: each issuer listed is the subject of the next entry, up to the last, issued
  // by ISRG Root X1.
  for (int i = 0; i < 3; ++i) {
    const QSslCertificate& certificate = certificates[i];
    EXPECT_EQ(certificate.subjectInfo(QSslCertificate::CommonName).value(0), expected[i].subject);
    EXPECT_EQ(certificate.issuerInfo(QSslCertificate::CommonName).value(0), expected[i].issuer);
    EXPECT_EQ(utcIsoText(certificate.effectiveDate()), expected[i].from);
    EXPECT_EQ(utcIsoText(certificate.expiryDate()), expected[i].to);
  }
}

TEST(CertificatesFromPem, SkipsADamagedBlock) {
  const QString pem = builtInCertificatesPem();
  const QString damaged = QStringLiteral(
      "-----BEGIN CERTIFICATE-----\nMIIBdamaged+notbase64!!\n-----END CERTIFICATE-----\n");
  // Searching from 10 skips a marker at the very start, so the damaged block lands in front of a
  // later good one, and what stands behind it must still be read.
  const qsizetype second = pem.indexOf(QStringLiteral("-----BEGIN"), 10);
  const QString mixed = pem.left(second) + damaged + pem.mid(second);
  EXPECT_EQ(certificatesFromPem(mixed).size(), 3);
  EXPECT_EQ(certificatesFromPem(damaged).size(), 0);
}

// What the Windows root export would print.
class FakeRootExport : public RootCertificateExport {
 public:
  explicit FakeRootExport(std::optional<QString> pem) : _pem(std::move(pem)) {}
  int calls = 0;
  QCoro::Task<std::optional<QString>> exportPem() override {
    ++calls;
    co_return _pem;
  }

 private:
  std::optional<QString> _pem;
};

TEST(TrustStore, KeepsTheSystemRootsAndAddsTheExportedOnes) {
  const test::TestCertificate certificate = test::makeSelfSignedCertificate();
  FakeServer server(certificate.certificate, certificate.key);
  server.setFallback(FakeResponse::json({{"secure", true}}));
  const auto noToken = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };

  const QList<QSslCertificate> systemRoots = QSslConfiguration::systemCaCertificates();
  const QList<QSslCertificate> initial = serverSecurityContext();
  // The 3 are the built-in certificates, added to the system's own.
  EXPECT_EQ(initial.size(), systemRoots.size() + 3);
  EXPECT_TRUE(initial.contains(systemRoots.value(0)));

  PosApi before(AppConfig(server.url()), noToken);
  try {
    runTask(before.bootstrap());
    FAIL() << "a self-signed server must be refused";
  } catch (const ApiRequestException& error) {
    EXPECT_EQ(error.failure(), ApiRequestException::Failure::tls);
  }

  // A failed export changes nothing.
  FakeRootExport failed(QStringLiteral("no certificates here"));
  // Has to come before the good export: roots are loaded once per run, but an export that yields
  // no certificate doesn't use that up, so the next one is still read.
  runTask(loadWindowsRootCertificates(&failed));
  EXPECT_EQ(serverSecurityContext().size(), initial.size());

  const QString exported = QStringLiteral(
                               "-----BEGIN CERTIFICATE-----\nMIIBdamaged!!\n"
                               "-----END CERTIFICATE-----\n") +
                           QString::fromLatin1(certificate.certificatePem);
  FakeRootExport windows(exported);
  runTask(loadWindowsRootCertificates(&windows));
  // Plus 1, not 2: the damaged block in front is skipped and the server's own certificate behind
  // it is added.
  EXPECT_EQ(serverSecurityContext().size(), initial.size() + 1);

  // A new client, made once the root is added; the one above was made without it.
  PosApi after(AppConfig(server.url()), noToken);
  EXPECT_EQ(runTask(after.bootstrap())["secure"], true);

  // Loaded once per run.
  runTask(loadWindowsRootCertificates(&windows));
  EXPECT_EQ(windows.calls, 1);
}

}  // namespace
}  // namespace corvanta
