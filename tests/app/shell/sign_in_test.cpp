/*
 * Runs the staff sign-in against a fake server, a real local database and a secure store kept in
 * files. A sign-in goes through the services built by the fixture: it looks in the cached
 * credentials first, then asks the login address, and for a 401 or 422 also the heartbeat, to tell
 * a wrong PIN from a refused till token. The tests read the outcome and then what was left in the
 * settings: token, staff and cached credentials. Most tests depend on that shared state, so a
 * first online sign-in must fill the cache before an offline one can succeed.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <set>

#include "app/shell/detach.h"
#include "app/shell/sign_in.h"
#include "data/local/pos_database.h"
#include "data/local/settings_repository.h"
#include "data/local/settings_rows.h"
#include "database_bytes.h"
#include "fake_server.h"
#include "net/pos_api.h"
#include "platform/secure_store_file.h"
#include "run_task.h"
#include "temp_data_dir.h"
#include "test_fixtures.h"

namespace corvanta {
namespace {

using test::FakeResponse;
using test::runTask;

const QString kLogin = QStringLiteral("/api/v1/pos/login");
const QString kHeartbeat = QStringLiteral("/api/v1/pos/heartbeat");

// Leaves the mode at its default, so the tests built on it also show that a PIN sign-in needs no
// mode set.
SignInCredentials pin(const QString& text) {
  SignInCredentials c;
  c.pin = text;
  return c;
}

class SignInTest : public ::testing::Test {
 protected:
  // Each test starts as a paired till. The refusal tests then check whether this token is still
  // there.
  void SetUp() override { runTask(settings->setToken(QStringLiteral("tok-1"))); }

  // Wires the services to the fixture's own repository, so a test can read through settings what a
  // sign-in has stored. The staff callbacks hold a shared pointer to it, but the two counting
  // callbacks capture the fixture itself, so the services must not outlive the test.
  SignInServices services(const QString& baseUrl) {
    SignInServices s;
    auto repository = settings;
    // The token is fetched through a callback and not copied in as text, so a change made in the
    // repository is seen by the next fetch.
    s.api =
        std::make_shared<PosApi>(AppConfig(baseUrl), [repository] { return repository->token(); });
    s.settings = settings;
    s.setStaff = [repository](Json staff) { return repository->setStaff(std::move(staff)); };
    s.clearStaff = [repository] { return repository->clearStaff(); };
    s.refreshCatalog = [this]() -> QCoro::Task<> {
      ++reloads;
      co_return;
    };
    s.syncOnce = [this]() -> QCoro::Task<> {
      ++syncs;
      // Counted first, then failed, so a test can tell that a pass was tried. The co_return below
      // is not reached, but it makes the lambda a coroutine: the exception is then kept in the
      // task and comes out where the task is awaited.
      throw std::runtime_error("offline");
      co_return;
    };
    return s;
  }
  SignInOutcome signInWith(SignInCredentials credentials) {
    return runTask(signIn(services(server.url()), std::move(credentials)));
  }

  // The order of these members matters: settings is built on db and secureStore, and members are
  // destroyed in reverse, so the repository lets go before the two it uses.
  PosDatabase db;
  FileSecureStore secureStore{test::testDataDir() + QStringLiteral("/secure")};
  std::shared_ptr<SettingsRepository> settings =
      std::make_shared<SettingsRepository>(db, secureStore, OfflineCredentialOptions{5});
  test::FakeServer server;
  int reloads = 0;
  int syncs = 0;
};

TEST_F(SignInTest, AServerSignInIsCachedWithoutThePin) {
  server.on("POST", kLogin, FakeResponse::json({{"staff", {{"id", 3}, {"work_mode", "table"}}}}));
  // The blanks around the PIN are cut before it is sent, as the request body below shows, and the
  // later sign-ins with a bare 1234 match the cached entry.
  const SignInOutcome outcome = signInWith(pin(QStringLiteral(" 1234 ")));
  EXPECT_EQ(outcome.next, SignInOutcome::Next::home);
  EXPECT_EQ(outcome.home, HomeScreen::tables);
  EXPECT_EQ(server.last().body, QByteArray(R"({"pin":"1234"})"));
  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(runTask(settings->staff()), (Json{{"id", 3}, {"work_mode", "table"}}));

  // The whole cache is one JSON text in one settings row, with one entry after one member has
  // signed in.
  const Json cache = Json::parse(
      test::storedSetting(db, QStringLiteral("pos_offline_credentials")).value().toStdString());
  ASSERT_EQ(cache.size(), 1u);
  const Json& member = cache.begin().value();
  for (const char* key : {"salt", "iterations", "verifier"}) EXPECT_TRUE(member.contains(key));
  // Searches the bytes of the database and not just the cache row, so a PIN stored in some other
  // table would be found as well.
  EXPECT_FALSE(test::databaseBytes().contains("1234"));

  // The same PIN with the screen gone meanwhile: nobody is signed in.
  runTask(settings->clearStaff());
  // The cache does match this PIN, as the sign-in further down shows. The nullopt therefore comes
  // from the callback, which says that the screen is gone.
  EXPECT_EQ(runTask(tryLocalLogin(services(server.url()), pin(QStringLiteral("1234")),
                                  [] { return false; })),
            std::nullopt);
  EXPECT_EQ(runTask(settings->staff()), std::nullopt);

  // The same PIN with the server gone: from the cache, without a request.
  server.clear();
  // The home screen is tables again although no server answered, so the work mode is taken from
  // what was cached with the credentials.
  SignInOutcome offline =
      runTask(signIn(services(QStringLiteral("http://127.0.0.1:%1").arg(test::closedPort())),
                     pin(QStringLiteral("1234"))));
  EXPECT_EQ(offline.next, SignInOutcome::Next::offline);
  EXPECT_EQ(offline.home, HomeScreen::tables);
  EXPECT_TRUE(server.requests().isEmpty());
  // The background sync goes on to the reloads after a failed pass.
  runTask(backgroundSync(services(server.url())));
  // The online sign-in made one reload and the background sync the second; the sign-in from the
  // cache added none. The single sync pass belongs to backgroundSync, so signing in does not run
  // one itself.
  EXPECT_EQ(syncs, 1);
  EXPECT_EQ(reloads, 2);
}

// A member whose session the server handed to another device is asked of the server again, not
// signed in from the cache only to be thrown out: the server says why, or takes her back.
TEST_F(SignInTest, AMemberHeldElsewhereSignsInWithTheServerAgain) {
  // This first sign-in fills the cache. Without a cached entry the refusals below would prove
  // nothing, as there would be nothing to sign in from.
  server.on("POST", kLogin, FakeResponse::json({{"staff", {{"id", 3}}}}));
  ASSERT_EQ(signInWith(pin(QStringLiteral("1234"))).next, SignInOutcome::Next::home);
  runTask(settings->clearStaff());
  // Both hooks keep a reference to this set and are copied along with the services, so it is
  // declared before them and outlives them.
  std::set<int64_t> held{3};
  SignInServices s = services(server.url());
  s.heldElsewhere = [&held](int64_t id) { return held.count(id) > 0; };
  s.signedInWithServer = [&held](int64_t id) { held.erase(id); };

  server.clear();
  // This answer serves one login and goes before the standing one. The next login that reaches the
  // server gets the staff answer again, because clearing the server drops its recorded requests
  // and not its answers.
  server.once("POST", kLogin,
              FakeResponse::json({{"message", "Ce compte est déjà ouvert sur Caisse 1."}}, 409));
  const SignInOutcome refused = runTask(signIn(s, pin(QStringLiteral("1234"))));
  EXPECT_EQ(refused.next, SignInOutcome::Next::message);
  EXPECT_EQ(refused.message, SignInMessage::heldElsewhere);
  EXPECT_EQ(refused.serverMessage, QStringLiteral("Ce compte est déjà ouvert sur Caisse 1."));
  EXPECT_EQ(runTask(settings->staff()), std::nullopt);
  // The hold is lifted by a successful server sign-in alone; a refusal leaves the member in the
  // set.
  EXPECT_EQ(held, std::set<int64_t>{3});
  // Nor does an unreachable server let the cache stand in.
  SignInServices away = s;
  // Just the API is exchanged; the hooks stay, so member 3 is still held. The message is then
  // heldElsewhere, where an unreachable server otherwise gives connectionProblem.
  away.api = services(QStringLiteral("http://127.0.0.1:%1").arg(test::closedPort())).api;
  const SignInOutcome unreachable = runTask(signIn(away, pin(QStringLiteral("1234"))));
  EXPECT_EQ(unreachable.message, SignInMessage::heldElsewhere);
  EXPECT_EQ(runTask(settings->staff()), std::nullopt);

  // The hold has gone: the server signs her in, and the cache serves again after that.
  EXPECT_EQ(runTask(signIn(s, pin(QStringLiteral("1234")))).next, SignInOutcome::Next::home);
  // The hook has taken 3 out of the set, and that is what lets the next sign-in use the cache.
  EXPECT_TRUE(held.empty());
  runTask(settings->clearStaff());
  server.clear();
  EXPECT_EQ(runTask(signIn(s, pin(QStringLiteral("1234")))).next, SignInOutcome::Next::offline);
  EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(SignInTest, RefusalsAndFailuresGiveTheirMessage) {
  struct Case {
    const char* what;
    FakeResponse login;
    // Set where the login status alone does not settle the matter and the token is probed as well.
    // With nullopt no heartbeat answer is registered.
    std::optional<FakeResponse> heartbeat;
    SignInOutcome::Next next;
    SignInMessage message;
    QString serverMessage;
  };
  std::vector<Case> cases;
  // A 401 or 422 from the login may mean the PIN or the token. The heartbeat decides: accepted
  // means the PIN was wrong (loginFailed), a 500 leaves it open (connectionProblem), and a 401
  // means the token is refused, which the next test covers.
  cases.push_back({"422 then heartbeat accepted",
                   FakeResponse::json({{"message", "x"}}, 422),
                   FakeResponse::json({{"ok", true}}),
                   SignInOutcome::Next::message,
                   SignInMessage::loginFailed,
                   {}});
  cases.push_back({"401 then heartbeat failing",
                   FakeResponse::empty(401),
                   FakeResponse::empty(500),
                   SignInOutcome::Next::message,
                   SignInMessage::connectionProblem,
                   {}});
  // With a text in the answer the outcome carries that text for display; the same status without a
  // body falls back to a fixed message.
  cases.push_back({"409 with a message", FakeResponse::json({{"message", "Occupé"}}, 409),
                   std::nullopt, SignInOutcome::Next::message, SignInMessage::server,
                   QStringLiteral("Occupé")});
  cases.push_back({"409 without a body",
                   FakeResponse::empty(409),
                   std::nullopt,
                   SignInOutcome::Next::message,
                   SignInMessage::accountInUse,
                   {}});
  cases.push_back({"another status",
                   FakeResponse::empty(500),
                   std::nullopt,
                   SignInOutcome::Next::message,
                   SignInMessage::connectionProblem,
                   {}});
  // Status 200 is not enough: a body that does not parse, or one that is a list and not an object,
  // gives actionFailed.
  FakeResponse junk = FakeResponse::empty(200);
  junk.body = "{not json";
  cases.push_back(
      {"junk", junk, std::nullopt, SignInOutcome::Next::message, SignInMessage::actionFailed, {}});
  cases.push_back({"a list",
                   FakeResponse::json(Json::array({1})),
                   std::nullopt,
                   SignInOutcome::Next::message,
                   SignInMessage::actionFailed,
                   {}});
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each answer is used up by its own case, so nothing is left over to mix with the next one.
    server.once("POST", kLogin, c.login);
    if (c.heartbeat) server.once("POST", kHeartbeat, *c.heartbeat);
    const SignInOutcome outcome = signInWith(pin(QStringLiteral("9999")));
    EXPECT_EQ(outcome.next, c.next);
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(outcome.serverMessage, c.serverMessage);
  }
  // Checked once after the loop, so it holds for the cases together: nobody was signed in and
  // nothing was cached. The token survived too, although one login was answered with 401; just the
  // heartbeat's 401 clears it.
  EXPECT_EQ(runTask(settings->staff()), std::nullopt);
  EXPECT_EQ(runTask(settings->token()), QStringLiteral("tok-1"));
  EXPECT_EQ(test::storedSetting(db, QStringLiteral("pos_offline_credentials")), std::nullopt);

  // 9999 was never accepted, so there is no cached entry to fall back on and the failed connection
  // is reported.
  const SignInOutcome down =
      runTask(signIn(services(QStringLiteral("http://127.0.0.1:%1").arg(test::closedPort())),
                     pin(QStringLiteral("9999"))));
  EXPECT_EQ(down.message, SignInMessage::connectionProblem);
}

TEST_F(SignInTest, ARefusedTokenIsClearedAndLeadsToPairing) {
  server.once("POST", kLogin, FakeResponse::empty(401));
  server.once("POST", kHeartbeat, FakeResponse::empty(401));
  // Somebody has to be signed in beforehand, or the check that the staff is cleared along with the
  // token would pass without any clearing.
  runTask(settings->setStaff(Json{{"id", 2}}));
  const SignInOutcome outcome = signInWith(pin(QStringLiteral("1")));
  EXPECT_EQ(outcome.next, SignInOutcome::Next::pairing);
  EXPECT_EQ(runTask(settings->token()), std::nullopt);
  // Nobody stays signed in on an unpaired till.
  EXPECT_EQ(runTask(settings->staff()), std::nullopt);

  // The probe clears only while the screen is still shown.
  runTask(settings->setToken(QStringLiteral("tok-2")));
  // A standing answer, as two probes follow: the first with the screen gone, the second with it
  // shown.
  server.on("POST", kHeartbeat, FakeResponse::empty(401));
  // The result tells whether the token was cleared, not whether the probe got an answer: false
  // here despite the 401, because the screen is gone.
  EXPECT_FALSE(runTask(probeToken(services(server.url()), [] { return false; })));
  EXPECT_EQ(runTask(settings->token()), QStringLiteral("tok-2"));
  runTask(settings->setStaff(Json{{"id", 2}}));
  EXPECT_TRUE(runTask(probeToken(services(server.url()), [] { return true; })));
  EXPECT_EQ(runTask(settings->token()), std::nullopt);
  EXPECT_EQ(runTask(settings->staff()), std::nullopt);
  // Takes the place of the standing 401. A server error says nothing about the token, so tok-3
  // stays even with the screen shown.
  server.on("POST", kHeartbeat, FakeResponse::empty(500));
  runTask(settings->setToken(QStringLiteral("tok-3")));
  EXPECT_FALSE(runTask(probeToken(services(server.url()), [] { return true; })));
  EXPECT_EQ(runTask(settings->token()), QStringLiteral("tok-3"));
}

TEST_F(SignInTest, EmailIsTrimmedAndThePasswordSentAsTyped) {
  server.on("POST", kLogin, FakeResponse::json({{"staff", {{"id", 4}}}}));
  SignInCredentials c;
  c.mode = SignInMode::email;
  c.email = QStringLiteral(" A@B.c ");
  c.password = QStringLiteral(" pw ");
  const SignInOutcome outcome = signInWith(c);
  // The staff record has no work_mode, and orders is the screen for that.
  EXPECT_EQ(outcome.home, HomeScreen::orders);
  EXPECT_EQ(server.last().json(), (Json{{"email", "A@B.c"}, {"password", " pw "}}));
  // Cached under the trimmed address and the password as typed.
  server.clear();
  c.email = QStringLiteral("A@B.c");
  // The server would still accept this login, yet no request reaches it: the cache is tried first,
  // and Next::offline names where the sign-in came from, not the state of the network.
  EXPECT_EQ(signInWith(c).next, SignInOutcome::Next::offline);
  EXPECT_TRUE(server.requests().isEmpty());
  c.password = QStringLiteral("other");
  // A password that does not match the cached entry is not refused locally. It goes to the server,
  // so both answers of a failed login are needed here.
  server.once("POST", kLogin, FakeResponse::empty(422));
  server.once("POST", kHeartbeat, FakeResponse::json({{"ok", true}}));
  EXPECT_EQ(signInWith(c).message, SignInMessage::loginFailed);
}

TEST_F(SignInTest, AnswerWithoutStaffOpensTheOrdersAndCachesNothing) {
  server.on("POST", kLogin, FakeResponse::json({{"ok", true}}));
  const SignInOutcome outcome = signInWith(pin(QStringLiteral("55")));
  EXPECT_EQ(outcome.next, SignInOutcome::Next::home);
  EXPECT_EQ(outcome.home, HomeScreen::orders);
  // An empty object is stored, not nothing: somebody counts as signed in, though without a record.
  // There is no member to cache credentials for.
  EXPECT_EQ(runTask(settings->staff()), Json::object());
  EXPECT_EQ(test::storedSetting(db, QStringLiteral("pos_offline_credentials")), std::nullopt);
}

TEST_F(SignInTest, AFailedCacheWriteDoesNotUndoTheSignIn) {
  // The trigger refuses the one row that holds the cached credentials. The token and staff writes
  // pass as usual, so the failure hits the cache step alone.
  runTask(db.run([](Connection& c) {
    c.execute(
        "CREATE TRIGGER refuse_cache BEFORE INSERT ON sync_state_entries "
        "WHEN NEW.key = 'pos_offline_credentials' BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  }));
  QStringList logged;
  // The failed write does not show in the outcome; the sink is the only place where this test can
  // see it.
  setDetachedErrorSink([&](const QString& what, const QString& error) {
    logged << what + QStringLiteral(": ") + error;
  });
  server.on("POST", kLogin, FakeResponse::json({{"staff", {{"id", 3}}}}));
  const SignInOutcome outcome = signInWith(pin(QStringLiteral("4321")));
  // The sink refers to the local list above, so it has to be taken out before that list goes.
  setDetachedErrorSink({});
  EXPECT_EQ(outcome.next, SignInOutcome::Next::home);
  EXPECT_EQ(runTask(settings->staff()), (Json{{"id", 3}}));
  ASSERT_EQ(logged.size(), 1);
  EXPECT_TRUE(logged.first().contains(QStringLiteral("disk full")));
  EXPECT_FALSE(logged.first().contains(QStringLiteral("4321")));
}

TEST(HomeScreen, FollowsTheWorkMode) {
  EXPECT_EQ(homeScreenFor(Json{{"work_mode", "table"}}), HomeScreen::tables);
  EXPECT_EQ(homeScreenFor(Json{{"work_mode", "counter"}}), HomeScreen::orders);
  // A null or missing work mode is treated like an unknown one and does not throw.
  EXPECT_EQ(homeScreenFor(Json{{"work_mode", nullptr}}), HomeScreen::orders);
  EXPECT_EQ(homeScreenFor(Json::object()), HomeScreen::orders);
}

}  // namespace
}  // namespace corvanta
