/*
 * Drives pairing against a local fake HTTP server: reading the start answer, wording a failure,
 * then polling a status path and posting a claim until a token is stored. The fixture hands the
 * poller its services as lambdas that write into the fixture's own fields, so a test reads the
 * result from those fields and from the server's request log. Apart from one 20 ms poller, the
 * pollers get a one-hour interval: the timer stays out of the way and a tick is made by hand with
 * runTask(poller.poll()).
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/shell/pairing_poller.h"
#include "core/errors.h"
#include "fake_server.h"
#include "net/api_request_exception.h"
#include "net/pos_api.h"
#include "run_task.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using test::FakeResponse;
using test::runTask;

// Both paths contain the uuid u1, so the poller has to be started with "u1" for these answers to
// be served.
const QString kStatus = QStringLiteral("/api/v1/pos/pair/u1");
const QString kClaim = QStringLiteral("/api/v1/pos/pair/u1/claim");

TEST(PairingStart, TakesTextsAndRefusesOtherTypes) {
  const PairingStart start =
      pairingStartFrom(Json{{"uuid", "u1"}, {"code", "ABCD"}, {"pair_url", "https://127.0.0.1/p"}});
  EXPECT_EQ(start.uuid, "u1");
  EXPECT_EQ(start.code, QStringLiteral("ABCD"));
  EXPECT_EQ(start.pairUrl, QStringLiteral("https://127.0.0.1/p"));
  const PairingStart bare = pairingStartFrom(Json{{"uuid", "u1"}});
  EXPECT_EQ(bare.code, std::nullopt);
  EXPECT_EQ(bare.pairUrl, std::nullopt);
  // A uuid that is a number, no uuid, an optional text of the wrong type, and an array instead of
  // an object. An optional text may be absent, but if present it must be a text.
  for (const Json& wrong : {Json{{"uuid", 5}}, Json{{"code", "A"}},
                            Json{{"uuid", "u1"}, {"pair_url", 3}}, Json::array()}) {
    EXPECT_THROW(pairingStartFrom(wrong), InvalidDataException) << wrong.dump();
  }
}

TEST(PairingStart, ATlsFailureNamesThePresentedCertificate) {
  int asked = 0;
  // Counts its calls: two failures are worded below and asked ends at 1, so the certificate is
  // looked up for the TLS failure only.
  const auto describe = [&asked]() -> QCoro::Task<QString> {
    ++asked;
    co_return QStringLiteral("Certificat présenté : CN=proxy");
  };
  const ApiRequestException tls(ApiRequestException::Failure::tls,
                                QStringLiteral("POST /pair: TLS handshake failed"), 0,
                                QStringLiteral("POST"), QStringLiteral("/pair"));
  EXPECT_EQ(runTask(pairingFailureDetail(std::make_exception_ptr(tls), describe)),
            QStringLiteral("POST /pair: TLS handshake failed\nCertificat présenté : CN=proxy"));
  const InvalidDataException junk(QStringLiteral("POST /pair: \"uuid\" is not a text"));
  EXPECT_EQ(runTask(pairingFailureDetail(std::make_exception_ptr(junk), describe)),
            QString::fromUtf8(junk.what()));
  EXPECT_EQ(asked, 1);
}

// The service lambdas capture this, so a poller must not outlive the fixture. Pollers are locals
// of the test bodies and go first.
class PairingPollerTest : public ::testing::Test {
 protected:
  PairingServices services() {
    PairingServices s;
    s.api = [this] { return api; };
    s.storeToken = [this](QString token) -> QCoro::Task<> {
      // Counts down the stores that should fail. The throw comes before the append, so a failed
      // store leaves no trace in stored.
      if (failStores > 0) {
        --failStores;
        throw std::runtime_error("store locked");
      }
      stored << token;
      co_return;
    };
    s.afterClaim = [this]() -> QCoro::Task<> {
      ++reloads;
      co_return;
    };
    return s;
  }

  // Declared before api, whose initializer already needs the server's url().
  test::FakeServer server;
  std::shared_ptr<PosApi> api = std::make_shared<PosApi>(
      AppConfig(server.url()), []() -> QCoro::Task<std::optional<QString>> { co_return {}; });
  QStringList stored;
  int failStores = 0;
  int reloads = 0;
};

TEST_F(PairingPollerTest, ClaimsOncePairedAndStoresTheToken) {
  PairingPoller poller(services(), 1h);
  QSignalSpy claimed(&poller, &PairingPoller::claimed);
  runTask(poller.poll());
  EXPECT_TRUE(server.requests().isEmpty());  // no pairing yet

  poller.start(QStringLiteral("u1"));
  server.on("GET", kStatus, FakeResponse::json({{"status", "pending"}}));
  runTask(poller.poll());
  EXPECT_TRUE(server.requestsTo(kClaim).isEmpty());

  // Claimed too early: no token yet, the next tick asks again.
  server.on("GET", kStatus, FakeResponse::json({{"status", "paired"}}));
  server.once("POST", kClaim, FakeResponse::empty(409));
  runTask(poller.poll());
  EXPECT_TRUE(stored.isEmpty());
  EXPECT_TRUE(poller.isTicking());
  // An empty token in a successful answer counts as no token: nothing is stored and the next poll
  // claims again.
  server.once("POST", kClaim, FakeResponse::json({{"token", ""}}));
  runTask(poller.poll());
  EXPECT_TRUE(stored.isEmpty());

  server.once("POST", kClaim, FakeResponse::json({{"token", "T"}}));
  runTask(poller.poll());
  EXPECT_EQ(stored, QStringList{"T"});
  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(claimed.count(), 1);
  EXPECT_FALSE(poller.isTicking());
}

TEST_F(PairingPollerTest, JunkAndFailuresAreSilent) {
  PairingPoller poller(services(), 1h);
  poller.start(QStringLiteral("u1"));
  FakeResponse junk = FakeResponse::empty(200);
  junk.body = "<html>";
  // Not JSON, a server error, a status that is not a text, and an array instead of an object.
  // runTask rethrows what a task throws, so getting through the loop shows that poll() swallowed
  // all four.
  for (const FakeResponse& answer :
       {junk, FakeResponse::empty(500), FakeResponse::json({{"status", true}}),
        FakeResponse::json(Json::array())}) {
    server.once("GET", kStatus, answer);
    runTask(poller.poll());
  }
  server.on("GET", kStatus, FakeResponse::json({{"status", "paired"}}));
  // The number 42 is not turned into the text "42"; it is ignored and the polling goes on.
  server.once("POST", kClaim, FakeResponse::json({{"token", 42}}));
  runTask(poller.poll());
  EXPECT_TRUE(stored.isEmpty());
  EXPECT_TRUE(poller.isTicking());
}

TEST_F(PairingPollerTest, OnePollAtATime) {
  PairingPoller poller(services(), 1h);
  poller.start(QStringLiteral("u1"));
  server.on("GET", kStatus, FakeResponse::json({{"status", "paired"}}).after(300ms));
  server.on("POST", kClaim, FakeResponse::json({{"token", "T"}}));
  // A second tick while the first waits for the server does nothing.
  auto first = poller.poll();
  // Waits until the request has reached the server, so the first poll is surely suspended on its
  // 300 ms answer when the second one is made.
  ASSERT_TRUE(test::waitUntil([&] { return server.requests().size() == 1; }));
  EXPECT_TRUE(poller.isPolling());
  runTask(poller.poll());
  runTask(std::move(first));
  EXPECT_EQ(server.requestsTo(kStatus).size(), 1);
  EXPECT_EQ(server.requestsTo(kClaim).size(), 1);
  EXPECT_EQ(stored, QStringList{"T"});

  // Driven by its timer: a slow server gets one request at a time.
  PairingPoller ticking(services(), 20ms);
  // Empties the request log so that the count below belongs to the ticking poller; the delayed
  // status answer is still relied on.
  server.clear();
  // A claim that keeps being refused stops the poller from finishing, so its ticks go on for the
  // whole 700 ms.
  server.on("POST", kClaim, FakeResponse::empty(409));
  ticking.start(QStringLiteral("u1"));
  test::processEventsFor(700ms);
  ticking.stop();
  // With 300 ms per status answer, requests can begin at about 0, 300 and 600 ms at the earliest,
  // so a fourth does not fit. The lower bound shows that the timer ticks at all.
  const qsizetype statusRequests = server.requestsTo(kStatus).size();
  EXPECT_GE(statusRequests, 1);
  EXPECT_LE(statusRequests, 3);  // 300 ms each; unguarded it would be about 35
}

TEST_F(PairingPollerTest, AFailedStoreEndsThePollingAndSaysSo) {
  PairingPoller poller(services(), 1h);
  QSignalSpy claimed(&poller, &PairingPoller::claimed);
  QSignalSpy failed(&poller, &PairingPoller::storeFailed);
  poller.start(QStringLiteral("u1"));
  server.on("GET", kStatus, FakeResponse::json({{"status", "paired"}}));
  server.on("POST", kClaim, FakeResponse::json({{"token", "T-secret"}}));
  failStores = 1;
  runTask(poller.poll());
  EXPECT_TRUE(stored.isEmpty());
  // The server hands the token out once: polling on would wait for ever.
  EXPECT_FALSE(poller.isTicking());
  EXPECT_EQ(claimed.count(), 0);
  ASSERT_EQ(failed.count(), 1);
  // The signal's first argument is a text about the failure, and it must not carry the token.
  EXPECT_FALSE(failed[0][0].toString().contains(QLatin1String("T-secret")));
  // Polling by hand after the failure sends no second claim, so the pairing itself is dropped and
  // not just the timer stopped.
  runTask(poller.poll());
  EXPECT_EQ(server.requestsTo(kClaim).size(), 1);
  // A new pairing polls again.
  poller.start(QStringLiteral("u1"));
  // failStores is back to 0, so this store goes through.
  runTask(poller.poll());
  EXPECT_EQ(stored, QStringList{"T-secret"});
  EXPECT_EQ(claimed.count(), 1);
}

TEST_F(PairingPollerTest, PausedWhileAStartRuns) {
  PairingPoller poller(services(), 1h);
  poller.start(QStringLiteral("u1"));
  // The pause is checked inside poll() itself: even a call by hand sends nothing, although a
  // pairing is set.
  poller.setPaused(true);
  runTask(poller.poll());
  EXPECT_TRUE(server.requests().isEmpty());
}

}  // namespace
}  // namespace corvanta
