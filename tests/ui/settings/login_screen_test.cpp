/*
 * Drives the sign-in screen with clicks and keys in a test window, against a fake server whose
 * answers each test sets beforehand. A test opens the screen, types a PIN or an email, signs in,
 * then reads the outcome from the current route, the labels and message bar, the requests the
 * server received and the stored settings. The exit function of LoginScreen and the sink for
 * detached errors are set outside the fixture, so a test that sets one empties it again before it
 * ends; some of these functions refer to locals of the test.
 */
#include <QAbstractScrollArea>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QRadioButton>
#include <QToolButton>

#include "app/shell/detach.h"
#include "app/shell/staff_controller.h"
#include "app/shell/startup.h"
#include "core/build_version.h"
#include "data/local/settings_rows.h"
#include "data/local/token_files.h"
#include "screen_fixture.h"
#include "ui/settings/login_screen.h"
#include "ui/shell/overlay_dialog.h"
#include "ui/shell/theme.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using test::FakeResponse;
using test::runTask;

const QString kLogin = QStringLiteral("/api/v1/pos/login");
const QString kHeartbeat = QStringLiteral("/api/v1/pos/heartbeat");

// Every test starts with a stored token and a heartbeat that answers ok. Both matter even to tests
// that never mention them: a heartbeat answering 401 is enough to take the screen to pairing. A
// test that needs another heartbeat registers it over this one.
class LoginScreenTest : public test::ScreenFixture {
 protected:
  void SetUp() override {
    ScreenFixture::SetUp();
    runTask(settings().setToken(QStringLiteral("tok-1")));
    server->on("POST", kHeartbeat, FakeResponse::json({{"ok", true}}));
  }
  LoginScreen* openLogin() { return open(new LoginScreen); }
  // Presses C first, so that digits left by an earlier attempt on the same screen do not run into
  // the new PIN. Each digit is then one click on the key named after it: "12" presses key_C, key_1
  // and key_2. The PIN may hold only characters that have such a key.
  void typePin(const QString& pin) {
    click("key_C");
    for (const QChar digit : pin) {
      QTest::mouseClick(find(("key_" + QString(digit)).toLatin1().constData()), Qt::LeftButton);
    }
  }
  QString message() const { return find<QLabel>("loginMessage")->text(); }
  // Ends on either outcome: a sign-in that worked changes the route, a refused one leaves the
  // route and only ends the busy state. The click has to make the screen busy before it returns,
  // or the wait would end at once.
  void signInAndWait(LoginScreen* screen) {
    click("signInButton");
    // The route is tested first on purpose. Once another screen has replaced this one the pointer
    // may dangle, and the short circuit keeps isBusy() from being called on it. A failed ASSERT
    // here leaves only this helper; the calling test goes on.
    ASSERT_TRUE(test::waitUntil(
        [&] { return routes() != QStringList{"LoginScreen"} || !screen->isBusy(); }));
  }
};

// Signs in twice with one PIN. The first time the server answers and an entry for offline use is
// stored; the second time there is no server and that entry must do. The work_mode "table" decides
// the route in both halves, so it has to survive without the server too.
TEST_F(LoginScreenTest, APinSignsInWithTheServerThenFromTheCache) {
  server->on("POST", kLogin, FakeResponse::json({{"staff", {{"id", 3}, {"work_mode", "table"}}}}));
  // The footer is compared with the build constant, so the application's version is set from that
  // same constant before the screen is built. With "1.2.3+45" the footer would show 1.2.3.
  setApplicationVersion(QString::fromLatin1(kBuildVersion));
  LoginScreen* screen = openLogin();
  // The version of the build constant, before its build number.
  EXPECT_EQ(find<QLabel>("loginFooter")->text(),
            QStringLiteral("Version ") + QString::fromLatin1(kBuildVersion).section('+', 0, 0) +
                QStringLiteral(" - Serveur : ") + server->url());
  test::saveScreen(window.get(), QStringLiteral("login_pin_fr"));
  typePin(QStringLiteral("1234"));
  EXPECT_EQ(find<QLineEdit>("pinField")->displayText(), QStringLiteral("••••"));
  signInAndWait(screen);
  EXPECT_EQ(routes(), QStringList{"TablesScreen"});
  EXPECT_EQ(server->requestsTo(kLogin).last().body, QByteArray(R"({"pin":"1234"})"));
  EXPECT_EQ(registry->staffProvider().staffId(), 3);
  // One sign-in leaves exactly one entry. Its key is not part of what is tested, which is why the
  // entry is reached through begin(); only the three fields inside it are.
  const Json cache = Json::parse(
      test::storedSetting(db, QStringLiteral("pos_offline_credentials")).value().toStdString());
  ASSERT_EQ(cache.size(), 1u);
  for (const char* key : {"salt", "iterations", "verifier"}) {
    EXPECT_TRUE(cache.begin().value().contains(key)) << key;
  }

  // The server gone, the same PIN signs in from the cache without a request.
  server.reset();
  QStringList reported;
  // The sink keeps a reference to the list, so it must be emptied before the list goes out of
  // scope at the end of the test.
  setDetachedErrorSink([&reported](const QString& what, const QString&) { reported << what; });
  LoginScreen* again = openLogin();
  typePin(QStringLiteral("1234"));
  signInAndWait(again);
  EXPECT_EQ(routes(), QStringList{"TablesScreen"});
  EXPECT_EQ(barText(), QStringLiteral("Connexion locale : synchronisation en arrière-plan."));
  // The background sync ends (its last step, the reload, fails) before the database goes.
  EXPECT_TRUE(test::waitUntil(
      [&] { return reported.contains(QStringLiteral("rechargement du catalogue")); }));
  setDetachedErrorSink({});
}

// A member whose session another device took is not signed in from the cache: the server's
// refusal shows, with how to go on here.
TEST_F(LoginScreenTest, AMemberHeldElsewhereSeesWhyAndHowToGoOn) {
  server->on("POST", kLogin, FakeResponse::json({{"staff", {{"id", 3}}}}));
  LoginScreen* screen = openLogin();
  typePin(QStringLiteral("1234"));
  signInAndWait(screen);
  ASSERT_EQ(registry->staffProvider().staffId(), 3);
  // Member 3 has just signed in here with this PIN, so a local entry could answer the next
  // attempt. The revocation is made by hand and its notice emptied at once, leaving the refusal
  // below as the only source of the message.
  registry->onStaffRevoked(Json{{"name", "Caisse 1"}}, 3);
  registry->staffRevokedProvider.set(std::nullopt);

  server->on("POST", kLogin,
             FakeResponse::json({{"message", "Ce compte est déjà ouvert sur Caisse 1."}}, 409));
  LoginScreen* again = openLogin();
  typePin(QStringLiteral("1234"));
  signInAndWait(again);
  EXPECT_EQ(routes(), QStringList{"LoginScreen"});
  EXPECT_EQ(message(), QStringLiteral("Ce compte est déjà ouvert sur Caisse 1.\n") +
                           AppStrings::of(QStringLiteral("fr")).sessionRevokedHowTo());
  test::saveScreen(window.get(), QStringLiteral("login_held_elsewhere_fr"));
}

// At 1024 x 600, also with the update banner's row above the screen, the three lines of a
// member held elsewhere leave "Se connecter" whole on the screen, in both languages.
TEST_F(LoginScreenTest, ALongMessageLeavesSignInWholeOnALowScreen) {
  // Four passes: each language at 600 and at 600 - 56 = 544 pixels, the height left under the
  // banner's row. The trace of the last one reads "ar544".
  for (const auto& [lang, height] :
       {std::pair{QStringLiteral("fr"), 600}, std::pair{QStringLiteral("ar"), 600},
        std::pair{QStringLiteral("fr"), 600 - 56}, std::pair{QStringLiteral("ar"), 600 - 56}}) {
    SCOPED_TRACE((lang + QString::number(height)).toStdString());
    window->resize(1024, height);
    // Each pass has to register the accepting answer again, because the pass before it left the
    // login route answering 409.
    useLanguage(lang);
    // Signed in, then taken over by another till: the next sign-in here is refused with why.
    server->on("POST", kLogin, FakeResponse::json({{"staff", {{"id", 3}}}}));
    LoginScreen* first = openLogin();
    typePin(QStringLiteral("1234"));
    signInAndWait(first);
    ASSERT_EQ(registry->staffProvider().staffId(), 3);
    registry->onStaffRevoked(Json{{"name", "Caisse 2"}}, 3);
    registry->staffRevokedProvider.set(std::nullopt);
    server->on("POST", kLogin,
               FakeResponse::json({{"message", "Ce compte est déjà ouvert sur Caisse 2."}}, 409));
    LoginScreen* screen = openLogin();
    typePin(QStringLiteral("1234"));
    signInAndWait(screen);
    ASSERT_TRUE(find<QLabel>("loginMessage")->isVisible());
    // Makes sure the long form is on the screen, the server's text and the advice below it. With a
    // one-line message the measurements that follow would prove nothing.
    ASSERT_TRUE(message().contains(u'\n'));
    // Gives the layout time to make room for the message before positions are read.
    test::processEventsFor(std::chrono::milliseconds(30));
    for (const char* name : {"signInButton", "loginMessage", "key_1", "key_C"}) {
      QWidget* w = find<QWidget>(name);
      // Two tests for each widget. Its rectangle must lie inside the window, and also inside the
      // viewport of each scroll area around it: a widget scrolled out of a small viewport can
      // still have coordinates that fall within the window.
      const QRect at(w->mapTo(window.get(), QPoint(0, 0)), w->size());
      EXPECT_TRUE(window->rect().contains(at)) << name;
      for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(p)) {
          const QRect seen(w->mapTo(area->viewport(), QPoint(0, 0)), w->size());
          EXPECT_TRUE(area->viewport()->rect().contains(seen)) << name;
        }
      }
    }
    test::saveScreen(window.get(),
                     QStringLiteral("login_long_message_%1_%2").arg(lang).arg(height));
  }
}

// Runs several refusals on one screen, so it also shows that a refused attempt leaves the screen
// ready for the next. A 422 gives the text for wrong credentials. A 409 gives the server's own
// text when its body has one, and a fixed text when the body is empty.
TEST_F(LoginScreenTest, RefusalsShowTheirMessage) {
  struct Case {
    const char* what;
    FakeResponse login;
    FakeResponse heartbeat;
    QString message;
  };
  const std::vector<Case> cases{
      {"wrong credentials", FakeResponse::empty(422), FakeResponse::json({{"ok", true}}),
       QStringLiteral("Identifiants incorrects.")},
      {"in use, with the server's text", FakeResponse::json({{"message", "Occupé"}}, 409),
       FakeResponse::json({{"ok", true}}), QStringLiteral("Occupé")},
      {"in use, no body", FakeResponse::empty(409), FakeResponse::json({{"ok", true}}),
       QStringLiteral("Ce compte est déjà utilisé sur un autre appareil.")},
  };
  LoginScreen* screen = openLogin();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server->once("POST", kLogin, c.login);
    server->once("POST", kHeartbeat, c.heartbeat);
    typePin(QStringLiteral("9999"));
    signInAndWait(screen);
    EXPECT_EQ(message(), c.message);
    EXPECT_EQ(routes(), QStringList{"LoginScreen"});
    EXPECT_TRUE(find("signInButton")->isEnabled());
  }
  // A 200-digit PIN is sent as typed and refused like any other.
  server->once("POST", kLogin, FakeResponse::empty(422));
  // Two hundred clicks on key_7. The field must not cut the PIN short, which the size read after
  // the change of mode confirms.
  typePin(QString(200, QLatin1Char('7')));
  signInAndWait(screen);
  EXPECT_EQ(message(), QStringLiteral("Identifiants incorrects."));
  test::saveScreen(window.get(), QStringLiteral("login_failed_fr"));
  // Another mode clears the message; what was typed stays.
  click("emailModeButton");
  EXPECT_FALSE(find<QLabel>("loginMessage")->isVisible());
  click("pinModeButton");
  EXPECT_EQ(find<QLineEdit>("pinField")->text().size(), 200);

  // The PIN 9999 has never been accepted, so nothing local can sign it in and the lost connection
  // is what shows. No member may be stored after any of these failures.
  server.reset();
  typePin(QStringLiteral("9999"));
  signInAndWait(screen);
  EXPECT_EQ(message(),
            QStringLiteral("Connexion au serveur impossible. Vérifiez le réseau puis réessayez."));
  EXPECT_EQ(runTask(settings().staff()), std::nullopt);
}

// A 401 from the login route does not by itself say whether the PIN or the token was refused. Here
// the heartbeat answers 401 as well, so the token is dropped and pairing opens. With a heartbeat
// that answers ok, the same login answer only gives the message for a failed sign-in, as
// AChangeOfLanguageMakesTheMessageAgainAndDropsTheTypedPin shows.
TEST_F(LoginScreenTest, ARefusedTokenLeadsBackToPairing) {
  server->once("POST", kLogin, FakeResponse::empty(401));
  server->on("POST", kHeartbeat, FakeResponse::json({{"ok", true}}));
  LoginScreen* screen = openLogin();
  // Changed only once the screen is open. Set earlier, the probe after the first frame could lead
  // to pairing before the PIN is typed.
  server->on("POST", kHeartbeat, FakeResponse::empty(401));
  typePin(QStringLiteral("1111"));
  signInAndWait(screen);
  EXPECT_EQ(routes(), QStringList{"PairingScreen"});
  EXPECT_EQ(runTask(settings().token()), std::nullopt);
  for (const QString& file : tokenFileCandidates())
    EXPECT_FALSE(QFile::exists(file)) << file.toStdString();

  // The probe after the first frame does the same on its own.
  runTask(settings().setToken(QStringLiteral("tok-2")));
  openLogin();
  ASSERT_TRUE(test::waitUntil([&] { return routes() == QStringList{"PairingScreen"}; }));
  EXPECT_EQ(runTask(settings().token()), std::nullopt);
}

TEST_F(LoginScreenTest, EmailModeTypesIntoTheFocusedField) {
  server->on("POST", kLogin, FakeResponse::json({{"staff", {{"id", 4}}}}));
  useLanguage(QStringLiteral("ar"));
  LoginScreen* screen = openLogin();
  click("emailModeButton");
  auto* email = find<QLineEdit>("emailField");
  auto* password = find<QLineEdit>("passwordField");
  QTest::mouseClick(email, Qt::LeftButton);
  QTest::keyClicks(email, QStringLiteral(" A@B.c"));
  click("spaceKey");
  QTest::mouseClick(password, Qt::LeftButton);
  // No shift key is pressed, yet the result is " Pw ": the first letter comes out as a capital and
  // the next one small.
  for (const char* key : {"spaceKey", "key_p", "key_w", "spaceKey"}) click(key);
  EXPECT_EQ(password->text(), QStringLiteral(" Pw "));
  EXPECT_EQ(password->displayText(), QStringLiteral("••••"));
  test::saveScreen(window.get(), QStringLiteral("login_email_ar"));
  signInAndWait(screen);
  EXPECT_EQ(server->requestsTo(kLogin).last().json(),
            (Json{{"email", "A@B.c"}, {"password", " Pw "}}));
  EXPECT_EQ(routes(), QStringList{"OrdersScreen"});
}

// The server lists its own address twice and the other once, and two rows must remain, with the
// address in use checked. An answer of 404 passes the server test and 503 fails it, so success
// does not require a 2xx status.
TEST_F(LoginScreenTest, TheChangeServerDialogTestsAndAppliesAChoice) {
  test::FakeServer other;
  other.on("GET", kHeartbeat, FakeResponse::empty(503));
  server->on("GET", kHeartbeat, FakeResponse::empty(404));
  server->on("POST", kHeartbeat,
             FakeResponse::json({{"target_options",
                                  {utf8(server->url()), utf8(server->url()), utf8(other.url())}}}));
  std::optional<int> exitCode;
  // Stands in for the end of the process, which would take the test run with it. It writes to a
  // local, so it is removed at the end.
  LoginScreen::setProcessExit([&](int code) { exitCode = code; });
  openLogin();
  auto* menu = find<QToolButton>("menuButton");
  // The menu has not been shown, so its style and size are worked out by hand before the geometry
  // of its action is read.
  menu->menu()->ensurePolished();
  menu->menu()->adjustSize();
  EXPECT_GE(menu->menu()->actionGeometry(menu->menu()->actions().first()).height(),
            theme::kControlHeight);
  menu->menu()->actions().first()->trigger();
  ASSERT_TRUE(test::waitUntil([&] { return find<OverlayDialog>("changeServerDialog"); }));
  auto* dialog = find<OverlayDialog>("changeServerDialog");
  const auto rows = dialog->findChildren<QRadioButton*>(QStringLiteral("serverChoice"));
  ASSERT_EQ(rows.size(), 2);
  EXPECT_TRUE(rows[0]->isChecked());
  test::saveScreen(window.get(), QStringLiteral("login_change_server_fr"));

  click("testButton");
  ASSERT_TRUE(test::waitUntil([&] { return !barText().isEmpty(); }));
  EXPECT_EQ(barText(), QStringLiteral("Test OK : ") + server->url());
  // The test sends no token over http.
  EXPECT_FALSE(server->requestsTo(kHeartbeat).last().hasHeader("Authorization"));
  QTest::mouseClick(rows[1], Qt::LeftButton);
  click("testButton");
  // The bar may still show the result of the first test, so waiting for any text would end too
  // early. The wait looks for the start of the new one.
  ASSERT_TRUE(test::waitUntil([&] { return barText().startsWith(QLatin1String("Test echoue")); }));
  EXPECT_EQ(barText(), QStringLiteral("Test echoue : ") + other.url());
  EXPECT_TRUE(dialog->isVisible());

  // The second row is still chosen although its test has just failed: a failed test does not
  // prevent applying an address. The address is stored by the time the exit function is called.
  click("applyButton");
  ASSERT_TRUE(test::waitUntil([&] { return exitCode.has_value(); }));
  EXPECT_EQ(*exitCode, 0);
  EXPECT_EQ(runTask(settings().baseUrl()), other.url());
  LoginScreen::setProcessExit({});
}

// With the heartbeat answering 500 the server offers no choices, and the dialog falls back on the
// address in use, then the default one. Cancelling stores neither.
TEST_F(LoginScreenTest, WithoutAServerTheDialogOffersTheCurrentAndDefaultAddresses) {
  server->on("POST", kHeartbeat, FakeResponse::empty(500));
  LoginScreen::setProcessExit([](int) {});
  useLanguage(QStringLiteral("ar"));
  openLogin();
  test::saveScreen(window.get(), QStringLiteral("login_pin_ar"));
  find<QToolButton>("menuButton")->menu()->actions().first()->trigger();
  ASSERT_TRUE(test::waitUntil([&] { return find<OverlayDialog>("changeServerDialog"); }));
  const auto rows = find<OverlayDialog>("changeServerDialog")
                        ->findChildren<QRadioButton*>(QStringLiteral("serverChoice"));
  ASSERT_EQ(rows.size(), 2);
  test::saveScreen(window.get(), QStringLiteral("login_change_server_ar"));
  EXPECT_EQ(rows[0]->property("address").toString(), server->url());
  EXPECT_EQ(rows[1]->property("address").toString(), AppConfig::defaultBaseUrl());
  click("cancelButton");
  test::processEventsFor(20ms);
  EXPECT_EQ(runTask(settings().baseUrl()), std::nullopt);
  LoginScreen::setProcessExit({});
}

// Each case starts an action that cannot finish at once, then another screen takes the place of
// the one that started it. The old screen must really be destroyed, and the late answer must not
// open a dialog, change the route or end the process.
TEST_F(LoginScreenTest, TheScreenMayGoWhileAnyOfItsActionsWaits) {
  struct Case {
    const char* what;
    std::function<void()> start;
  };
  const std::vector<Case> cases{
      {"the server test, while the token is read",
       [this] {
         find<QToolButton>("menuButton")->menu()->actions().first()->trigger();
         ASSERT_TRUE(test::waitUntil([&] { return find<OverlayDialog>("changeServerDialog"); }));
         // Set once the dialog is open, so that only the reading done for the server test is
         // slowed down.
         store->readDelay = 100ms;
         click("testButton");
       }},
      {"the change of server, while its choices are asked for",
       [this] {
         server->on("POST", kHeartbeat, FakeResponse::hanging());
         find<QToolButton>("menuButton")->menu()->actions().first()->trigger();
       }},
      {"the sign-in, while the server answers",
       [this] {
         server->on("POST", kLogin, FakeResponse::hanging());
         click("signInButton");
       }},
  };
  LoginScreen::setProcessExit([](int) { ADD_FAILURE() << "the process would end"; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store->readDelay = 0ms;
    server->on("POST", kHeartbeat, FakeResponse::json({{"ok", true}}));
    LoginScreen* screen = openLogin();
    screen->setServerTestLimits(ServerTestLimits{100ms, 100ms, std::nullopt});
    c.start();
    // The screen that takes over has the same route name, so the route cannot tell the two apart.
    // The guarded pointer becomes null only when the first screen is deleted.
    QPointer<LoginScreen> gone(screen);
    navigator->resetTo(new LoginScreen);
    // Long enough for the 100 ms token read and the 100 ms limits of the server test to run out,
    // one after the other, while events are handled.
    test::processEventsFor(300ms);
    EXPECT_TRUE(gone.isNull());
    EXPECT_EQ(find<OverlayDialog>("changeServerDialog"), nullptr);
    EXPECT_EQ(routes(), QStringList{"LoginScreen"});
  }
  LoginScreen::setProcessExit({});
}

TEST_F(LoginScreenTest, AnUnusableTargetIsNeverOffered) {
  server->on("POST", kHeartbeat,
             FakeResponse::json(
                 {{"target_options", {"localhost", "ftp://x", "https://", "https://localhost"}}}));
  LoginScreen::setProcessExit([](int) {});
  openLogin();
  find<QToolButton>("menuButton")->menu()->actions().first()->trigger();
  ASSERT_TRUE(test::waitUntil([&] { return find<OverlayDialog>("changeServerDialog"); }));
  const auto rows = find<OverlayDialog>("changeServerDialog")
                        ->findChildren<QRadioButton*>(QStringLiteral("serverChoice"));
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0]->property("address").toString(), QStringLiteral("https://localhost"));
  EXPECT_GE(rows[0]->height(), theme::kControlHeight);
  click("cancelButton");
  LoginScreen::setProcessExit({});
}

// Goes through two sizes, two languages and both modes. The PIN mode comes first because a new
// screen opens in it, and one click then leads to the email mode.
TEST_F(LoginScreenTest, EveryControlCanBeReachedFrom1024x600To1920x1080) {
  for (const QSize size : {QSize(1024, 600), QSize(1920, 1080)}) {
    for (const QString& language : {QStringLiteral("fr"), QStringLiteral("ar")}) {
      SCOPED_TRACE((language + QString::number(size.width())).toStdString());
      useLanguage(language);
      window->resize(size);
      openLogin();
      for (const bool email : {false, true}) {
        if (email) click("emailModeButton");
        QApplication::processEvents();
        // Contents that need more room could push the window to a larger size, and the tests of
        // reach would then pass at a size nobody asked for.
        EXPECT_EQ(window->size(), size);
        for (const char* name : {"signInButton", "loginFooter", "languageButton", "menuButton",
                                 "pinModeButton", "emailModeButton"}) {
          auto* control = find<QWidget>(name);
          ASSERT_NE(control, nullptr) << name;
          EXPECT_TRUE(test::reachable(control, window.get())) << name << " email " << email;
        }
        if (size.width() == 1024) {
          test::saveScreen(
              window.get(),
              QStringLiteral("login_%1_%2_1024x600")
                  .arg(email ? QStringLiteral("email") : QStringLiteral("pin"), language));
        }
      }
    }
  }
}

// The message is made again from its kind, not kept as text, so it follows the language. The typed
// PIN is lost here, whereas a change of mode keeps it.
TEST_F(LoginScreenTest, AChangeOfLanguageMakesTheMessageAgainAndDropsTheTypedPin) {
  server->on("POST", kLogin, FakeResponse::empty(401));
  LoginScreen* screen = openLogin();
  EXPECT_TRUE(find<QPushButton>("signInButton")->text().startsWith(QStringLiteral("→")));
  typePin(QStringLiteral("99"));
  signInAndWait(screen);
  EXPECT_EQ(message(), AppStrings::of(QStringLiteral("fr")).loginFailed());
  useLanguage(QStringLiteral("ar"));
  EXPECT_EQ(message(), AppStrings::of(QStringLiteral("ar")).loginFailed());
  EXPECT_TRUE(find<QLineEdit>("pinField")->displayText().isEmpty());
  // The arrow points the way Arabic reads.
  EXPECT_TRUE(find<QPushButton>("signInButton")->text().startsWith(QStringLiteral("←")));
  test::saveScreen(window.get(), QStringLiteral("login_message_ar"));
}

}  // namespace
}  // namespace corvanta
