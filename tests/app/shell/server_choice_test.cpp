/*
 * Checks how the list of servers on offer is made and how an address is tried out before use.
 * serverChoices turns a heartbeat answer and the current address into a list, and
 * selectedServerChoice picks one entry of such a list; both are plain functions fed with literal
 * input. testServerUrl is asynchronous, so the fixture runs it to its end against a local fake
 * server. The answer has to be registered on that server before the call, and the request that
 * came in is read back after it.
 */
#include <gtest/gtest.h>

#include "app/shell/server_choice.h"
#include "core/app_config.h"
#include "fake_server.h"
#include "run_task.h"
#include "test_certificate.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using test::FakeResponse;
using test::runTask;

// Differs from the addresses in the heartbeat cases below, so finding it in a result shows that
// the fallback was taken.
const QString kCurrent = QStringLiteral("https://127.0.0.3");

TEST(ServerChoices, FromTheHeartbeatWithoutRepeats) {
  struct Case {
    const char* what;
    // nullopt is a heartbeat that failed, which offers the default address too; an answer without
    // a usable list offers the current address alone.
    std::optional<Json> heartbeat;
    QStringList choices;
  };
  const std::vector<Case> cases{
      {"the server's list, in order, once each",
       Json{{"target_options", {"https://127.0.0.1", "https://127.0.0.1", "https://127.0.0.2"}}},
       {"https://127.0.0.1", "https://127.0.0.2"}},
      {"no list: the current address", Json{{"ok", true}}, {kCurrent}},
      {"an empty list counts as none", Json{{"target_options", Json::array()}}, {kCurrent}},
      {"not a list", Json{{"target_options", "https://127.0.0.1"}}, {kCurrent}},
      {"only http or https addresses with a host",
       Json{{"target_options",
             {5, "", " ", "localhost", "ftp://x", "https://", "https://localhost"}}},
       {"https://localhost"}},
      {"no usable entry: the current address", Json{{"target_options", {"ftp://x"}}}, {kCurrent}},
      {"heartbeat failed: current and default",
       std::nullopt,
       {kCurrent, AppConfig::defaultBaseUrl()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(serverChoices(c.heartbeat, kCurrent), c.choices);
  }
  // Current and default are the same here, so the two fallback entries shrink to one.
  EXPECT_EQ(serverChoices(std::nullopt, AppConfig::defaultBaseUrl()),
            QStringList{AppConfig::defaultBaseUrl()});
  // An unusable current address is never offered.
  EXPECT_EQ(serverChoices(Json{{"ok", true}}, QStringLiteral("ftp://x")),
            QStringList{AppConfig::defaultBaseUrl()});
}

TEST(ServerChoices, TheStoredAddressIsSelectedWhenOffered) {
  const QStringList choices{"https://127.0.0.1", "https://127.0.0.2"};
  EXPECT_EQ(selectedServerChoice(choices, QStringLiteral("https://127.0.0.2")),
            "https://127.0.0.2");
  EXPECT_EQ(selectedServerChoice(choices, QStringLiteral("https://127.0.0.26")),
            "https://127.0.0.1");
  EXPECT_EQ(selectedServerChoice(choices, std::nullopt), "https://127.0.0.1");
}

class ServerTest : public ::testing::Test {
 protected:
  bool test(const QString& url, std::optional<QString> token = QStringLiteral("tok-1"),
            ServerTestLimits limits = {}) {
    return runTask(testServerUrl(url, std::move(token), std::move(limits)));
  }
  static QString heartbeat() { return QStringLiteral("/api/v1/pos/heartbeat"); }
  test::FakeServer server;
};

TEST_F(ServerTest, AnyAnswerBelow500CountsAsReachable) {
  for (const int status : {200, 401, 404, 302}) {
    server.once("GET", heartbeat(), FakeResponse::empty(status));
    EXPECT_TRUE(test(server.url())) << status;
  }
  server.once("GET", heartbeat(), FakeResponse::empty(503));
  EXPECT_FALSE(test(server.url()));
  // Text that is no http or https address gives false like an unreachable server; the call does
  // not throw.
  EXPECT_FALSE(test(QStringLiteral("not a url")));
  EXPECT_FALSE(test(QStringLiteral("ftp://127.0.0.1")));
}

TEST_F(ServerTest, AStalledServerFailsAtTheReceiveLimit) {
  server.on("GET", heartbeat(), FakeResponse::hanging());
  ServerTestLimits limits;
  // The answer does not come, so it is the limit that ends the call; 200 ms keeps the test short.
  limits.receiveTimeout = 200ms;
  EXPECT_FALSE(test(server.url(), std::nullopt, limits));
}

TEST_F(ServerTest, TheTokenGoesOnlyToHttps) {
  server.on("GET", heartbeat(), FakeResponse::empty(200));
  EXPECT_TRUE(test(server.url()));
  EXPECT_FALSE(server.last().hasHeader("Authorization"));

  const test::TestCertificate cert = test::makeSelfSignedCertificate();
  test::FakeServer tls(cert.certificate, cert.key);
  // 401 still counts as reachable, so the result does not depend on the token being accepted.
  tls.on("GET", heartbeat(), FakeResponse::empty(401));
  ServerTestLimits limits;
  // The certificate is self-signed: the TLS handshake succeeds only because the test hands it in
  // as trusted.
  limits.trustStore = QList<QSslCertificate>{cert.certificate};
  EXPECT_TRUE(test(tls.url(), QStringLiteral("tok-1"), limits));
  EXPECT_EQ(tls.last().header("Authorization"), QByteArray("Bearer tok-1"));
  // No token stored, or an empty one: no header at all.
  EXPECT_TRUE(test(tls.url(), QString(), limits));
  EXPECT_FALSE(tls.last().hasHeader("Authorization"));
}

}  // namespace
}  // namespace corvanta
