/*
 * Drives PosApi over real sockets against FakeServer and checks both directions: the exact path,
 * query, headers and body that go out, and how each answer is turned into a value, a default or an
 * exception. The fixture builds clients from its own members; the version reader and the trust
 * store are taken when the client is built, while the token is asked for again at each request.
 * Answers fall into three groups: expected refusals become an empty optional, bodies of the wrong
 * shape raise InvalidDataException, and transport or status failures raise ApiRequestException.
 * The later tests cover timeouts, cut replies, redirects and oversized bodies, where the kind of
 * failure matters as much as the fact of it.
 */
#include <gtest/gtest.h>

#include <QTcpServer>
#include <functional>
#include <stdexcept>

#include "core/app_config.h"
#include "core/errors.h"
#include "fake_server.h"
#include "net/api_request_exception.h"
#include "net/pos_api.h"
#include "run_task.h"
#include "test_certificate.h"
#include "test_fixtures.h"

namespace corvanta {
namespace {

using test::closedPort;
using test::FakeResponse;
using test::FakeServer;
using test::runTask;
using Json = PosApi::Json;
using namespace std::chrono_literals;

const QString kApi = QStringLiteral("/api/v1/pos");

class PosApiTest : public ::testing::Test {
 protected:
  // Options are filled from the fixture's members at this moment, so a test has to set
  // versionReader or trustStore before calling it. The token is different: the lambda reads the
  // member through "this" at each call, so it can change during a client's life, and the client
  // must not outlive the fixture.
  std::unique_ptr<PosApi> makeApi(const QString& serverUrl) {
    PosApiOptions options;
    options.connectTimeout = 1500ms;
    // Long enough for the answer delayed by 100ms further down, short enough that a hanging one
    // fails quickly.
    options.receiveTimeout = 300ms;
    options.versionReader = versionReader;
    options.trustStore = trustStore;
    return std::make_unique<PosApi>(
        AppConfig(serverUrl),
        [this]() -> QCoro::Task<std::optional<QString>> {
          ++tokenReads;
          co_return token;
        },
        options);
  }
  std::unique_ptr<PosApi> makeApi() { return makeApi(server.url()); }

  FakeServer server;
  // Empty stands for a terminal that is not paired; tests change it between requests to imitate
  // storing and clearing.
  std::optional<QString> token;
  int tokenReads = 0;
  VersionReader versionReader = [] { return QStringLiteral("1.4.2"); };
  // Left empty unless a test needs a self-signed server to be accepted.
  std::optional<QList<QSslCertificate>> trustStore;
};

// An empty URL and one without a host are both refused in the constructor, so no client exists
// that could send to a bare path.
TEST_F(PosApiTest, BaseUrlIsTheServerUrlWithTheApiPath) {
  EXPECT_EQ(makeApi()->baseUrl(), server.url() + kApi);
  EXPECT_THROW(makeApi(QString()), std::invalid_argument);
  EXPECT_THROW(makeApi(QStringLiteral("/no/host")), std::invalid_argument);
}

TEST_F(PosApiTest, WithoutTokenOnlyTheTerminalHeadersAreSent) {
  server.on("GET", kApi + "/bootstrap", FakeResponse::json({{"ok", true}}));
  for (const std::optional<QString>& none :
       {std::optional<QString>(), std::optional<QString>("")}) {
    // A missing token and an empty one must act alike; otherwise an empty one would go out as
    // "Bearer " with nothing behind it.
    token = none;
    auto api = makeApi();
    runTask(api->bootstrap());
    const auto& request = server.last();
    EXPECT_EQ(request.header("X-Terminal-Platform"), "windows");
    EXPECT_EQ(request.header("X-Terminal-Type"), "screen");
    EXPECT_EQ(request.header("X-App-Version"), "1.4.2");
    EXPECT_FALSE(request.hasHeader("Authorization"));
    // The JSON Accept header travels with the token: the next test expects it once a token is set,
    // and here it must be absent or different.
    EXPECT_NE(request.header("Accept"), "application/json");
    EXPECT_FALSE(request.hasHeader("X-Staff-Id"));
  }
}

// One client is kept throughout, so a token remembered from an earlier request would show up in
// the wrong place.
TEST_F(PosApiTest, TokenIsAskedForBeforeEveryRequest) {
  server.on("GET", kApi + "/bootstrap", FakeResponse::json(Json::object()));
  auto api = makeApi();

  runTask(api->bootstrap());
  EXPECT_FALSE(server.last().hasHeader("Authorization"));

  token = QStringLiteral("tok-1");  // stored between two calls of the same client
  runTask(api->bootstrap());
  EXPECT_EQ(server.last().header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(server.last().header("Accept"), "application/json");

  token.reset();  // cleared
  runTask(api->bootstrap());
  EXPECT_FALSE(server.last().hasHeader("Authorization"));
  // Three bootstrap calls, three reads: the provider is asked once per request, also when it has
  // nothing to give.
  EXPECT_EQ(tokenReads, 3);
  EXPECT_EQ(runTask(api->readToken()), std::nullopt);

  // A damaged token cannot add headers of its own: it is not sent.
  token = QStringLiteral("tok-1\r\nX-Injected: 1");
  runTask(api->bootstrap());
  EXPECT_FALSE(server.last().hasHeader("Authorization"));
  EXPECT_FALSE(server.last().hasHeader("X-Injected"));
}

// An exception from the reader must not break the request: the header falls back to "0.0.0". That
// fallback is kept, so the second request does not ask again.
TEST_F(PosApiTest, UnreadableVersionSendsZeroesAndIsAskedOnce) {
  int asked = 0;
  // Replaced before makeApi() runs, since the client takes the reader when it is built. The
  // counter goes up before the throw, so failed attempts are counted too.
  versionReader = [&asked]() -> QString {
    ++asked;
    throw std::runtime_error("no version resource");
  };
  server.on("GET", kApi + "/bootstrap", FakeResponse::json(Json::object()));
  auto api = makeApi();
  runTask(api->bootstrap());
  runTask(api->bootstrap());
  EXPECT_EQ(server.requests().at(0).header("X-App-Version"), "0.0.0");
  EXPECT_EQ(server.requests().at(1).header("X-App-Version"), "0.0.0");
  EXPECT_EQ(asked, 1);
}

TEST_F(PosApiTest, CursorsAndSearchTextArriveExactlyAsGiven) {
  server.on("GET", kApi + "/sync/pull", FakeResponse::json(Json::object()));
  server.on("GET", kApi + "/catalog/changes", FakeResponse::json(Json::object()));
  server.on("GET", kApi + "/customers/search", FakeResponse::json({{"customers", Json::array()}}));
  server.on("GET", kApi + "/phone-numbers/recent", FakeResponse::json(Json::object()));
  auto api = makeApi();

  // Without a cursor the parameter is left out altogether; "since=" with an empty value would be a
  // different request.
  runTask(api->pull(std::nullopt));
  EXPECT_FALSE(server.last().hasQuery("since"));
  EXPECT_TRUE(server.last().rawQuery.isEmpty());
  runTask(api->catalogChanges(std::nullopt));
  EXPECT_TRUE(server.last().rawQuery.isEmpty());

  runTask(api->pull(QStringLiteral("2024-06-01T10:00:00Z")));
  EXPECT_EQ(server.last().queryValue("since"), "2024-06-01T10:00:00Z");
  // The text holds characters with a meaning in a query: a bare "+" may be read as a space and a
  // bare "&" starts another parameter. Unescaped, "rev+7&x=1" would arrive as two parameters,
  // which is why the count of one is checked next to the value.
  runTask(api->catalogChanges(QStringLiteral("rev+7&x=1")));
  EXPECT_EQ(server.last().queryValue("since"), "rev+7&x=1");
  EXPECT_EQ(server.last().query.size(), 1);

  runTask(api->searchCustomers(QStringLiteral("+212 6&x")));
  EXPECT_EQ(server.last().queryValue("q"), "+212 6&x");
  EXPECT_EQ(server.last().query.size(), 1);

  // The argument is the offset; the page size of 5 comes from the client.
  runTask(api->recentPhoneNumbers(0));
  EXPECT_EQ(server.last().rawQuery, "limit=5&offset=0");
}

// The raw target is compared because decoding would hide the difference. A "/" left as it is would
// add a path level and a "?" would start a query, so "a/b c+?" has to travel as "a%2Fb%20c%2B%3F".
TEST_F(PosApiTest, PairingUuidIsOnePathSegment) {
  auto api = makeApi();
  server.setFallback(FakeResponse::json({{"status", "pending"}}));
  runTask(api->pairStatus(QStringLiteral("a/b c+?")));
  EXPECT_EQ(server.last().target, "/api/v1/pos/pair/a%2Fb%20c%2B%3F");
  // A 409 on a claim is an expected answer and gives no token, whereas the same status on login
  // raises.
  server.setFallback(FakeResponse::empty(409));
  EXPECT_EQ(runTask(api->pairClaim(QStringLiteral("u/1"))), std::nullopt);
  EXPECT_EQ(server.last().target, "/api/v1/pos/pair/u%2F1/claim");
}

TEST_F(PosApiTest, LoginSendsOnlyTheGivenCredentials) {
  // The body is compared as text, so the field order counts as well as the choice of fields.
  struct Case {
    PosApi::Credentials credentials;
    const char* body;
  };
  // Missing and empty fields are both left out. In the third row the empty PIN and password vanish
  // and just the email remains; with all three empty, the body is still a JSON object.
  const Case cases[] = {
      {{QStringLiteral("1234"), std::nullopt, std::nullopt}, R"({"pin":"1234"})"},
      {{std::nullopt, QStringLiteral("a@b.ma"), QStringLiteral("pw")},
       R"({"email":"a@b.ma","password":"pw"})"},
      {{QString(), QStringLiteral("a@b.ma"), QString()}, R"({"email":"a@b.ma"})"},
      {{QString(), QString(), QString()}, "{}"},
  };
  server.on("POST", kApi + "/login", FakeResponse::json({{"staff", {{"id", 3}}}}));
  auto api = makeApi();
  for (const Case& c : cases) {
    const auto answer = runTask(api->login(c.credentials));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ((*answer)["staff"]["id"], 3);
    EXPECT_EQ(server.last().body, c.body);
    EXPECT_EQ(server.last().header("Content-Type"), "application/json");
  }
}

// Wrong credentials (401, 422) and a 200 without a body all read as "not logged in". A 409 raises
// instead, because its message has to reach the user.
TEST_F(PosApiTest, LoginStatuses) {
  auto api = makeApi();
  for (int status : {401, 422}) {
    server.once("POST", kApi + "/login", FakeResponse::json({{"message", "bad"}}, status));
    EXPECT_EQ(runTask(api->login({QStringLiteral("1")})), std::nullopt) << status;
  }
  server.once("POST", kApi + "/login", FakeResponse::empty(200));
  EXPECT_EQ(runTask(api->login({QStringLiteral("1")})), std::nullopt);

  server.once("POST", kApi + "/login",
              FakeResponse::json({{"message", "Compte ouvert sur un autre appareil"}}, 409));
  try {
    runTask(api->login({QStringLiteral("1")}));
    // FAIL() leaves the test function at once, and it raises no ApiRequestException, so the
    // handler below cannot take it for the expected error.
    FAIL() << "409 must raise";
  } catch (const ApiRequestException& error) {
    EXPECT_EQ(error.status(), 409);
    EXPECT_EQ(error.method(), "POST");
    EXPECT_EQ(error.path(), "/api/v1/pos/login");
    EXPECT_EQ(error.serverMessage(), QStringLiteral("Compte ouvert sur un autre appareil"));
  }
  server.once("POST", kApi + "/login", FakeResponse::empty(409));
  try {
    runTask(api->login({QStringLiteral("1")}));
    FAIL() << "409 must raise";
  } catch (const ApiRequestException& error) {
    // No body means no message at all, which callers can tell apart from an empty text.
    EXPECT_EQ(error.serverMessage(), std::nullopt);
  }
}

// Success answers that lack the expected field, or any body, fall back to a value chosen per call.
// The strict counterpart is AnswersOfTheWrongShapeAreErrors: a field that is present with the
// wrong type is refused, not replaced.
TEST_F(PosApiTest, AnswersWithDefaults) {
  auto api = makeApi();
  server.on("POST", kApi + "/sync/push", FakeResponse::json(Json::object()));
  EXPECT_EQ(runTask(api->push(Json::array({{{"type", "order.created"}}}))), Json::array());
  EXPECT_EQ(server.last().body, R"({"operations":[{"type":"order.created"}]})");
  server.on("POST", kApi + "/sync/push",
            FakeResponse::json({{"results", Json::array({{{"status", "applied"}}})}}));
  EXPECT_EQ(runTask(api->push(Json::array())).size(), 1u);

  server.on("PUT", kApi + "/settings", FakeResponse::json(Json::object()));
  // An object without the field is taken as agreement, so the requested "local" comes back.
  EXPECT_EQ(runTask(api->updateTicketNumberMode(QStringLiteral("local"))), "local");
  EXPECT_EQ(server.last().body, R"({"ticket_number_mode":"local"})");
  server.on("PUT", kApi + "/settings", FakeResponse::empty(200));
  // Here there is no body and the requested mode is "other"; the result is "server", not an echo
  // of the request.
  EXPECT_EQ(runTask(api->updateTicketNumberMode(QStringLiteral("other"))), "server");
  server.on("PUT", kApi + "/settings", FakeResponse::json({{"ticket_number_mode", "local"}}));
  // The server has the last word: "server" was requested, its answer says "local", and "local" is
  // returned.
  EXPECT_EQ(runTask(api->updateTicketNumberMode(QStringLiteral("server"))), "local");

  server.on("GET", kApi + "/staff/12", FakeResponse::json({{"ok", true}}));
  // The answer holds "ok" but no "staff", so the result is an empty object and not the whole
  // answer.
  EXPECT_EQ(runTask(api->staffInfo(12)), Json::object());
  server.on("GET", kApi + "/print-jobs", FakeResponse::empty(200));
  EXPECT_EQ(runTask(api->printJobs()), Json::object());
  server.on("GET", kApi + "/phone-numbers/recent", FakeResponse::empty(204));
  EXPECT_EQ(runTask(api->recentPhoneNumbers(5)), Json::object());

  server.on("POST", kApi + "/pair/u1/claim", FakeResponse::json(Json::object()));
  // A successful claim without a token counts as no claim, the same result as a 409.
  EXPECT_EQ(runTask(api->pairClaim(QStringLiteral("u1"))), std::nullopt);
  server.on("POST", kApi + "/pair/u1/claim", FakeResponse::json({{"token", "t-9"}}));
  EXPECT_EQ(runTask(api->pairClaim(QStringLiteral("u1"))), QStringLiteral("t-9"));
  EXPECT_TRUE(server.last().body.isEmpty());
}

// The calls that accept an empty answer: a body that never comes must not read as one.
TEST_F(PosApiTest, AReplyCutAfterItsHeadersIsAConnectionFailure) {
  using Cut = FakeResponse::Cut;
  // Gives calls with different arguments and results one signature, so a single loop can run them.
  // Results are dropped because only the exception counts; a new call that accepts an empty answer
  // belongs in this table.
  struct Call {
    const char* name;
    QByteArray method;
    QString path;
    std::function<void(PosApi&)> run;
  };
  const Call calls[] = {
      {"login", "POST", "/login",
       [](PosApi& api) { runTask(api.login({QStringLiteral("1234")})); }},
      {"logout", "POST", "/logout", [](PosApi& api) { runTask(api.logout(4)); }},
      {"pairClaim", "POST", "/pair/u1/claim",
       [](PosApi& api) { runTask(api.pairClaim(QStringLiteral("u1"))); }},
      {"updateTicketNumberMode", "PUT", "/settings",
       [](PosApi& api) { runTask(api.updateTicketNumberMode(QStringLiteral("local"))); }},
      {"staffInfo", "GET", "/staff/12", [](PosApi& api) { runTask(api.staffInfo(12)); }},
      {"printJobs", "GET", "/print-jobs", [](PosApi& api) { runTask(api.printJobs()); }},
      {"recentPhoneNumbers", "GET", "/phone-numbers/recent",
       [](PosApi& api) { runTask(api.recentPhoneNumbers(0)); }},
  };
  // Had this body arrived, pairClaim and updateTicketNumberMode would have found their fields in
  // it. Taking the cut reply for an empty one would instead yield their defaults and hide the
  // loss.
  const Json body = {{"token", "t-9"}, {"ticket_number_mode", "server"}};
  auto api = makeApi();
  for (const Call& call : calls) {
    // An orderly close and a reset reach the client as different socket events, yet both must end
    // in the same kind of failure.
    for (const Cut cut : {Cut::close, Cut::reset}) {
      const char* how = cut == Cut::close ? "closed" : "reset";
      server.once(call.method, kApi + call.path, FakeResponse::cutAfterHeaders(cut, body));
      try {
        call.run(*api);
        // ADD_FAILURE() lets the loop go on, so one run names each call and kind of cut that went
        // wrong.
        ADD_FAILURE() << call.name << " " << how << ": must raise";
      } catch (const ApiRequestException& error) {
        EXPECT_EQ(error.failure(), ApiRequestException::Failure::connection)
            << call.name << " " << how;
        // The status is 0 even though headers had already come: without its body the reply does
        // not count as an answer.
        EXPECT_EQ(error.status(), 0) << call.name << " " << how;
      }
    }
  }
}

// The staff id travels in two ways: as a header given as text for heartbeat, and as a number in
// the body for logout. Heartbeat posts no body, while pairStart posts an empty JSON object.
TEST_F(PosApiTest, RequestBodiesAndStaffHeader) {
  auto api = makeApi();
  server.setFallback(FakeResponse::json({{"ok", true}}));
  runTask(api->heartbeat(QStringLiteral("7")));
  EXPECT_EQ(server.last().path, kApi + "/heartbeat");
  EXPECT_EQ(server.last().header("X-Staff-Id"), "7");
  EXPECT_TRUE(server.last().body.isEmpty());
  runTask(api->heartbeat());
  EXPECT_FALSE(server.last().hasHeader("X-Staff-Id"));

  runTask(api->logout(4));
  EXPECT_EQ(server.last().body, R"({"staff_id":4})");
  runTask(api->pairStart());
  EXPECT_EQ(server.last().body, "{}");
  runTask(api->mergeSessions(4, {10, 11}, true));
  EXPECT_EQ(server.last().path, kApi + "/sessions/merge");
  EXPECT_EQ(server.last().body, R"({"waiter_id":4,"session_ids":[10,11],"keep_open":true})");
}

TEST_F(PosApiTest, AnswersOfTheWrongShapeAreErrors) {
  auto api = makeApi();
  server.on("POST", kApi + "/heartbeat", FakeResponse::empty(200));
  // Heartbeat has no default for an empty body, unlike printJobs or staffInfo, so a bare 200 is an
  // error here.
  EXPECT_THROW(runTask(api->heartbeat()), InvalidDataException);
  server.on("GET", kApi + "/bootstrap", FakeResponse::json(Json::array()));
  EXPECT_THROW(runTask(api->bootstrap()), InvalidDataException);
  // "results" is present but is a string. Left out, it would have meant an empty list, as in
  // AnswersWithDefaults.
  server.on("POST", kApi + "/sync/push", FakeResponse::json({{"results", "none"}}));
  EXPECT_THROW(runTask(api->push(Json::array())), InvalidDataException);
  server.on("GET", kApi + "/customers/search", FakeResponse::json({{"customers", {{"a", 1}}}}));
  EXPECT_THROW(runTask(api->searchCustomers(QStringLiteral("x"))), InvalidDataException);
  server.on("GET", kApi + "/staff/1", FakeResponse::json({{"staff", Json::array()}}));
  EXPECT_THROW(runTask(api->staffInfo(1)), InvalidDataException);
  server.on("GET", kApi + "/sync/pull", FakeResponse::empty(200).withHeader("X", "1"));
  EXPECT_THROW(runTask(api->pull(std::nullopt)), InvalidDataException);
  // Nested this deep, the answer would overflow the stack of whatever copied or wrote it.
  FakeResponse deep = FakeResponse::empty(200);
  // The brackets balance, 100000 opened and 100000 closed, so the text is well-formed JSON and its
  // depth is the reason for refusing it.
  deep.body = "{\"menus\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}";
  server.on("GET", kApi + "/bootstrap", deep);
  EXPECT_THROW(runTask(api->bootstrap()), InvalidDataException);
}

// Token and cursor both contain "secret", so one search of the message covers the two. The path is
// reported without its query, which is where the cursor travels.
TEST_F(PosApiTest, ErrorsNameMethodPathAndStatusButNoSecrets) {
  token = QStringLiteral("tok-secret");
  auto api = makeApi();
  server.on("GET", kApi + "/sync/pull", FakeResponse::json({{"message", "boom"}}, 500));
  try {
    runTask(api->pull(QStringLiteral("cursor-secret")));
    FAIL() << "500 must raise";
  } catch (const ApiRequestException& error) {
    EXPECT_EQ(error.failure(), ApiRequestException::Failure::status);
    EXPECT_EQ(error.status(), 500);
    EXPECT_EQ(error.path(), "/api/v1/pos/sync/pull");
    const QString text = error.message();
    EXPECT_TRUE(text.contains("GET /api/v1/pos/sync/pull")) << text.toStdString();
    EXPECT_TRUE(text.contains("500"));
    EXPECT_FALSE(text.contains("secret")) << text.toStdString();
  }
  server.on("GET", kApi + "/bootstrap", FakeResponse::empty(401));
  try {
    runTask(api->bootstrap());
    FAIL() << "401 must raise";
  } catch (const ApiRequestException& error) {
    EXPECT_EQ(error.status(), 401);
  }
}

TEST_F(PosApiTest, SilentServerFailsAfterTheReceiveTimeout) {
  server.on("GET", kApi + "/bootstrap", FakeResponse::hanging());
  auto api = makeApi();
  try {
    // The 5s for the task are far above the 300ms receive limit, so the client's own timeout is
    // what ends the call.
    runTask(api->bootstrap(), 5s);
    FAIL() << "a silent server must fail";
  } catch (const ApiRequestException& error) {
    EXPECT_EQ(error.failure(), ApiRequestException::Failure::receiveTimeout);
    EXPECT_EQ(error.status(), 0);
  }
  // A slow answer that keeps within the limit still arrives.
  server.on("GET", kApi + "/bootstrap", FakeResponse::json({{"ok", 1}}).after(100ms));
  EXPECT_EQ(runTask(api->bootstrap())["ok"], 1);
}

// A refusal gets its own kind of failure, apart from the timeouts, and status 0 because no HTTP
// answer was received.
TEST_F(PosApiTest, ClosedPortFailsAsAConnectionFailure) {
  auto api = makeApi(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
  try {
    runTask(api->bootstrap(), 5s);
    FAIL() << "a closed port must fail";
  } catch (const ApiRequestException& error) {
    EXPECT_EQ(error.failure(), ApiRequestException::Failure::connection);
    EXPECT_EQ(error.status(), 0);
  }
}

TEST_F(PosApiTest, UnfinishedHandshakeFailsAfterTheConnectTimeout) {
  // Takes the TCP connection, never says a word: the TLS handshake never completes.
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  auto api = makeApi(QStringLiteral("https://127.0.0.1:%1").arg(silent.serverPort()));
  try {
    runTask(api->bootstrap(), 5s);
    FAIL() << "a handshake that never ends must fail";
  } catch (const ApiRequestException& error) {
    // The TLS handshake counts towards the 1500ms connect limit. The shorter 300ms receive limit
    // must not be the one that fires, or the failure would be named wrongly.
    EXPECT_EQ(error.failure(), ApiRequestException::Failure::connectTimeout);
  }
}

TEST_F(PosApiTest, ARedirectToHttpsOnTheSameHostKeepsTheToken) {
  const test::TestCertificate certificate = test::makeSelfSignedCertificate();
  FakeServer secure(certificate.certificate, certificate.key);
  // Has to be set before makeApi(): the self-signed certificate is accepted through this list, and
  // without it the redirect would end in a TLS failure.
  trustStore = QList<QSslCertificate>{certificate.certificate};
  token = QStringLiteral("tok-1");
  auto api = makeApi();
  server.on("GET", kApi + "/bootstrap",
            FakeResponse::redirect(301, (secure.url() + kApi + "/bootstrap").toUtf8()));
  secure.on("GET", kApi + "/bootstrap", FakeResponse::json({{"secure", true}}));
  EXPECT_EQ(runTask(api->bootstrap())["secure"], true);
  // One request shows that the redirect was followed once and not repeated.
  ASSERT_EQ(secure.requests().size(), 1);
  EXPECT_EQ(secure.last().header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(secure.last().header("Accept"), "application/json");

  // Back from https to http is refused, token or not.
  auto secureApi = makeApi(secure.url());
  secure.on("GET", kApi + "/bootstrap",
            FakeResponse::redirect(302, (server.url() + kApi + "/moved").toUtf8()));
  // The first half left its own request on the plain server; it is cleared so that the closing
  // check speaks of the refused downgrade alone.
  server.clear();
  try {
    runTask(secureApi->bootstrap());
    FAIL() << "a downgrade must be refused";
  } catch (const ApiRequestException& error) {
    EXPECT_EQ(error.failure(), ApiRequestException::Failure::redirect);
  }
  EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(PosApiTest, RedirectsAreFollowedOnlyOnTheSameServer) {
  FakeServer elsewhere;
  token = QStringLiteral("tok-1");
  auto api = makeApi();
  // A Location without a host stays on the same origin, so the request goes on and keeps its
  // token.
  server.on("GET", kApi + "/bootstrap", FakeResponse::redirect(307, "/api/v1/pos/moved"));
  server.on("GET", kApi + "/moved", FakeResponse::json({{"here", true}}));
  EXPECT_EQ(runTask(api->bootstrap())["here"], true);
  EXPECT_EQ(server.last().path, kApi + "/moved");
  EXPECT_EQ(server.last().header("Authorization"), "Bearer tok-1");

  // Another origin would get the body and give the answer that marks rows as sent.
  elsewhere.on("POST", "/push", FakeResponse::json({{"results", Json::array()}}));
  elsewhere.on("GET", "/hb", FakeResponse::json({{"there", true}}));
  const QByteArray other = (elsewhere.url() + "/push").toUtf8();
  server.on("POST", kApi + "/sync/push", FakeResponse::redirect(307, other));
  // A 302 after a POST is commonly followed with a GET, hence the GET route for "/hb"; the 307
  // above keeps method and body, hence a POST route for "/push".
  server.on("POST", kApi + "/heartbeat",
            FakeResponse::redirect(302, (elsewhere.url() + "/hb").toUtf8()));
  try {
    runTask(api->push(Json::array({Json{{"uuid", "u"}, {"payload", {{"phone", "0612"}}}}})));
    ADD_FAILURE() << "a redirect to another origin was followed";
  } catch (const ApiRequestException& e) {
    EXPECT_EQ(e.failure(), ApiRequestException::Failure::redirect);
    // The error keeps the status of the refused redirect, unlike the transport failures, which
    // report 0.
    EXPECT_EQ(e.status(), 307);
  }
  EXPECT_THROW(runTask(api->heartbeat(QStringLiteral("3"))), ApiRequestException);
  EXPECT_TRUE(elsewhere.requests().isEmpty());
}

// No answer of the server comes near 64 MiB: a larger one is cut as it arrives, announced or not.
TEST_F(PosApiTest, AnAnswerPast64MiBIsCutAsItArrives) {
  // The body's earlier, smaller buffers count under the sanitizer while it grows to the cap.
  constexpr qint64 kBound = test::residentGrowthBound(192, 512);
  // The first header announces 1 TiB (1099511627776 bytes), so the length alone shows it is too
  // large. The second gives no length and ends with the connection, so the limit can be noticed
  // only by counting what arrives.
  for (const QByteArray head :
       {QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\n"),
        QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")}) {
    SCOPED_TRACE(head.toStdString());
    test::EndlessAnswer flood(head);
    PosApiOptions options;
    // Raised from the fixture's 300ms so that size, not time, ends the call; the task's 15s lie
    // above it in turn. This is why the client is built here and not with makeApi().
    options.receiveTimeout = 10s;
    PosApi api(
        AppConfig(QStringLiteral("http://127.0.0.1:%1").arg(flood.port())),
        []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }, options);
    // Measured after the client and the server exist, so the difference covers the request itself.
    const qint64 before = test::residentBytes();
    try {
      runTask(api.bootstrap(), 15s);
      ADD_FAILURE() << "an endless answer was taken";
    } catch (const ApiRequestException& e) {
      // The text is checked because a timeout or a lost connection would raise the same exception
      // type without showing that the size limit worked.
      EXPECT_TRUE(e.message().contains(QStringLiteral("answer too large")))
          << e.message().toStdString();
    }
    EXPECT_LT(test::residentBytes() - before, kBound);
  }
}

}  // namespace
}  // namespace corvanta
