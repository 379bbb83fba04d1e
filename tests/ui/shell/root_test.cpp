/*
 * Builds the whole application window on a test registry and checks it as one piece: the screens
 * it starts on, the ways a signed-in member ends up back at the sign-in, and how language and
 * busyness reach the window and its update gate. A typical test stores staff and configuration
 * through the registry, makes the window, drives it by clicks, registry calls or a hand-moved
 * clock, then reads the navigator's route names. Where the idle limit matters, the configuration
 * is loaded before the window is made. Results that arrive later are awaited by pumping events
 * until a condition holds.
 */
#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "app/shell/staff_controller.h"
#include "app/shell/terminal_config_controller.h"
#include "app/till/cart_controller.h"
#include "data/local/app_state_repository.h"
#include "data/local/settings_repository.h"
#include "data/local/settings_rows.h"
#include "ui/root/corvanta_app.h"
#include "ui/settings/settings_screen.h"
#include "ui/shell/idle_logout_gate.h"
#include "ui/shell/navigator.h"
#include "ui/shell/overlay_dialog.h"
#include "ui/shell/page.h"
#include "ui/shell/screen_routes.h"
#include "ui/shell/theme.h"
#include "ui/shell/ui_error_log.h"
#include "ui/update/update_gate.h"
#include "ui_fixture.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using test::runTask;

// Table mode makes the tables the home, and the stored "sales" puts the till on top of it, so this
// start gives two routes.
const RootStart kTableHomeWithTill{
    .hasStaff = true, .hasToken = true, .resumeScreen = QStringLiteral("sales"), .tableMode = true};

// The window goes back to the test as a local, so it is destroyed before the registry and the
// clock it was built on.
class RootTest : public test::RegistryFixture {
 protected:
  // The window takes its time from the fixture's clock, so idle time is moved by the test and not
  // by sleeping. The 20 ms of event handling let work queued while building and showing run before
  // the test looks.
  std::unique_ptr<CorvantaApp> makeRoot(RootStart start) {
    auto root = std::make_unique<CorvantaApp>(*registry, start, clock.steady(), 5ms);
    root->show();
    test::processEventsFor(20ms);
    return root;
  }
  // Counted in seconds: 61 is just past a limit of one minute.
  test::ManualClock clock;
};

TEST_F(RootTest, TheFirstScreenFollowsTokenStaffAndWorkMode) {
  // Plain values, the start made from them in the loop (g++ 12 warns on braced optionals).
  struct Case {
    bool staff;
    bool token;
    const char* resume;  // null: none stored
    bool table;
    QStringList routes;
  };
  // The rows fix the precedence. Without a token the pairing opens, staff or not; a token without
  // staff gives the sign-in; with both, the work mode picks the home and a stored "sales" adds the
  // till above it. A stored "orders" adds nothing, so in table mode the tables stand alone.
  const std::vector<Case> cases{
      {true, true, "sales", true, {"TablesScreen", "SalesScreen"}},
      {true, true, "sales", false, {"OrdersScreen", "SalesScreen"}},
      {true, true, "orders", true, {"TablesScreen"}},
      {false, false, nullptr, false, {"PairingScreen"}},
      {true, false, "sales", false, {"PairingScreen"}},
      {false, true, "sales", false, {"LoginScreen"}},
      {true, true, nullptr, false, {"OrdersScreen"}},
  };
  for (const Case& c : cases) {
    // The expected routes name the case in a failure; the two pairing rows therefore share one
    // name.
    SCOPED_TRACE(c.routes.join(',').toStdString());
    RootStart start;
    start.hasStaff = c.staff;
    start.hasToken = c.token;
    // Left unset for null, so that row tests a missing value and not an empty string.
    if (c.resume) start.resumeScreen = QString::fromLatin1(c.resume);
    start.tableMode = c.table;
    std::unique_ptr<CorvantaApp> root = makeRoot(start);
    EXPECT_EQ(root->navigator()->routeNames(), c.routes);
  }
  std::unique_ptr<CorvantaApp> root = makeRoot(kTableHomeWithTill);
  test::saveScreen(root.get(), QStringLiteral("root_sales_fr"));
  // Popping shows that the till lies on the tables and did not replace them.
  root->navigator()->pop();
  EXPECT_EQ(root->navigator()->routeNames(), QStringList({"TablesScreen"}));
  test::saveScreen(root.get(), QStringLiteral("root_tables_fr"));
}

TEST_F(RootTest, IdleSignsOutAndOpensTheSignIn) {
  SettingsRepository& settings = registry->settingsProvider.get();
  runTask(settings.setStaff(Json{{"id", 1}, {"work_mode", "table"}}));
  runTask(settings.saveTerminalConfig(Json{{"settings", {{"idle_timeout_minutes", 1}}}}));
  // The result is dropped: the call makes sure the staff controller exists before the window does.
  registry->staffProvider();
  // Saving stores the limit; loading brings it into the controller that the running app reads.
  runTask(registry->terminalConfigProvider().load());
  std::unique_ptr<CorvantaApp> root = makeRoot(kTableHomeWithTill);
  ASSERT_EQ(root->navigator()->routeNames(), QStringList({"TablesScreen", "SalesScreen"}));
  clock.advance(61);
  ASSERT_TRUE(test::waitUntil(
      [&] { return root->navigator()->routeNames() == QStringList({"LoginScreen"}); }));
  // A sign-out has to reach three places: the live state, the stored member, and the resume
  // screen. The last goes to "orders", so the next start does not open the till of the member who
  // left.
  EXPECT_EQ(registry->staffProvider().state(), std::nullopt);
  EXPECT_EQ(runTask(settings.staff()), std::nullopt);
  EXPECT_EQ(runTask(registry->appStateProvider.get().get(QStringLiteral("resume_screen"))),
            QStringLiteral("orders"));
  test::saveScreen(root.get(), QStringLiteral("root_login_fr"));
}

TEST_F(RootTest, AnIdleSignOutTakesTheOpenDialogAwayWithItsScreen) {
  SettingsRepository& settings = registry->settingsProvider.get();
  runTask(settings.setStaff(Json{{"id", 1}}));
  runTask(settings.saveTerminalConfig(Json{{"settings", {{"idle_timeout_minutes", 1}}}}));
  registry->staffProvider();
  runTask(registry->terminalConfigProvider().load());
  std::unique_ptr<CorvantaApp> root = makeRoot({.hasStaff = true, .hasToken = true});
  auto* screen = new SettingsScreen;
  // The test does not delete the screen: pushing hands it to the navigator.
  root->navigator()->push(screen);
  // The settings load after the push, so the click waits until they are in.
  ASSERT_TRUE(test::waitUntil([&] { return screen->isLoaded(); }));
  QTest::mouseClick(root->findChild<QAbstractButton*>(QStringLiteral("offlineSwitch")),
                    Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] {
    return root->findChild<OverlayDialog*>(QStringLiteral("offlineModeDialog")) != nullptr;
  }));
  // The limit passes while the dialog is still open and unanswered.
  clock.advance(61);
  ASSERT_TRUE(test::waitUntil(
      [&] { return root->navigator()->routeNames() == QStringList({"LoginScreen"}); }));
  test::processEventsFor(20ms);
  // The sign-in screen alone: no dialog of the screen that went, and it takes input.
  EXPECT_EQ(root->findChild<OverlayDialog*>(QStringLiteral("offlineModeDialog")), nullptr);
  // A disabled widget disables its children in Qt, so both of these must be enabled for the
  // sign-in to take clicks.
  EXPECT_TRUE(root->navigator()->isEnabled());
  EXPECT_TRUE(root->updateGate()->isEnabled());
  // The dialog was not confirmed, so its setting must not have been stored.
  EXPECT_EQ(test::storedSetting(db, QStringLiteral("pos_offline_mode")), std::nullopt);
}

TEST_F(RootTest, AnUnpairedTillSignsNobodyOutOverThePairing) {
  SettingsRepository& settings = registry->settingsProvider.get();
  runTask(settings.setStaff(Json{{"id", 1}}));
  runTask(settings.saveTerminalConfig(Json{{"settings", {{"idle_timeout_minutes", 1}}}}));
  // Start-up hands over the session it read: the first frame knows who was signed in.
  RegistryStart start;
  start.database = &db;
  start.secureStore = std::make_shared<FileSecureStore>(test::testDataDir() + "/secure");
  start.staffKnown = true;
  start.staff = Json{{"id", 1}};
  // The new registry uses the same database, so what was saved above is still there. The settings
  // reference came from the old registry and must not be used past this point; the read further
  // down asks the new one. No window exists yet, so nothing else holds the old registry.
  registry = std::make_unique<ServiceRegistry>(std::move(start));
  // Known at once, with no event handling in between.
  EXPECT_EQ(registry->staffProvider().staffId(), 1);
  runTask(registry->terminalConfigProvider().load());
  std::unique_ptr<CorvantaApp> root = makeRoot({.hasStaff = true});
  ASSERT_EQ(root->navigator()->routeNames(), QStringList({"PairingScreen"}));
  // A QPointer turns null when its page is deleted, so the last comparison fails even if a new
  // pairing page were put at the same address.
  QPointer<Page> pairing = root->navigator()->top();
  // Without a token the member is dropped from the live state, and from the store as well.
  ASSERT_TRUE(test::waitUntil([&] { return !registry->staffProvider().state(); }));
  EXPECT_EQ(runTask(registry->settingsProvider.get().staff()), std::nullopt);
  // Ten times the limit. Nothing is expected to happen, so there is no condition to wait for, just
  // a short spell of event handling in which a wrong sign-out would show.
  clock.advance(10 * 60);
  test::processEventsFor(50ms);
  // The same pairing screen, so the same code, and the manager still typing it.
  EXPECT_FALSE(root->idleGate()->isArmed());
  EXPECT_EQ(root->navigator()->top(), pairing.data());
}

TEST_F(RootTest, ARevokedSessionIsShownThenTheSignInOpens) {
  for (const QString& language : {QStringLiteral("fr"), QStringLiteral("ar")}) {
    registry->localeProvider.set(language);
    std::unique_ptr<CorvantaApp> root = makeRoot({.hasStaff = true, .hasToken = true});
    runTask(registry->staffProvider().set(Json{{"id", 5}}));
    // The last argument is the id of the member set just above; the object describes the device
    // that took the session, and its name is what the dialog shows.
    registry->onStaffRevoked(Json{{"name", "Caisse 2"}, {"id", 9}}, 5);
    OverlayDialog* dialog = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
      dialog = root->findChild<OverlayDialog*>(QStringLiteral("sessionRevokedDialog"));
      return dialog && dialog->isVisible();
    }));
    // The notice is used up once the dialog is open, so it cannot open a second one.
    EXPECT_EQ(registry->staffRevokedProvider.value(), std::nullopt);
    EXPECT_FALSE(dialog->isDismissible());
    auto* device = dialog->findChild<QLabel*>(QStringLiteral("sessionRevokedDevice"));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->text(), QStringLiteral("Caisse 2"));
    auto* confirm = dialog->findChild<QPushButton*>(QStringLiteral("confirmButton"));
    EXPECT_GE(confirm->height(), theme::kControlHeight);
    // The wording is checked in French; the Arabic pass covers the behaviour and the picture.
    if (language == QLatin1String("fr")) {
      EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("dialogTitle"))->text(),
                QStringLiteral("Session reprise"));
      EXPECT_EQ(confirm->text(), QStringLiteral("Valider"));
      // How to go on here.
      EXPECT_TRUE(dialog->findChild<QLabel*>(QStringLiteral("sessionRevokedHowTo"))
                      ->text()
                      .contains(QStringLiteral("e-mail")));
    }
    test::saveScreen(root.get(), QStringLiteral("session_revoked_") + language);
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(2, 2));  // not dismissible
    test::processEventsFor(10ms);
    // The click beside the button changed nothing: the home stays until the notice is confirmed.
    EXPECT_EQ(root->navigator()->routeNames(), QStringList({"OrdersScreen"}));
    QTest::mouseClick(confirm, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil(
        [&] { return root->navigator()->routeNames() == QStringList({"LoginScreen"}); }));
  }

  // Without a device name: title, text and button only.
  std::unique_ptr<CorvantaApp> root = makeRoot({.hasStaff = true, .hasToken = true});
  // The loop left the language on Arabic, which does no harm as no wording is checked from here
  // on.
  runTask(registry->staffProvider().set(Json{{"id", 5}}));
  registry->onStaffRevoked(Json::object(), 5);
  OverlayDialog* dialog = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    dialog = root->findChild<OverlayDialog*>(QStringLiteral("sessionRevokedDialog"));
    return dialog != nullptr;
  }));
  // With no name in the object the label is not made at all, rather than left empty.
  EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("sessionRevokedDevice")), nullptr);
}

// However a member leaves (a screen's button, idle, a session taken elsewhere, a closing), from
// deep in the stack, the sign-in is all that is left: no back arrow, and Esc stays on it.
TEST_F(RootTest, EveryWayOutLeavesTheSignInAlone) {
  SettingsRepository& settings = registry->settingsProvider.get();
  // The limit holds for all the cases, yet it ends just the idle one, because the clock stands
  // still in the others.
  runTask(settings.saveTerminalConfig(Json{{"settings", {{"idle_timeout_minutes", 1}}}}));
  runTask(registry->terminalConfigProvider().load());
  const ScreenRoutes& to = screenRoutes();
  using Open = std::function<Page*()>;
  // Searches the top page alone, since several pages in a stack can have a button of the same
  // name. A failed ASSERT leaves this lambda but not the test, which then fails at the wait for
  // the sign-in.
  const auto tap = [](CorvantaApp& root, const char* name) {
    auto* button = root.navigator()->top()->findChild<QAbstractButton*>(QLatin1String(name));
    ASSERT_NE(button, nullptr) << name;
    ASSERT_TRUE(test::waitUntil([&] { return button->isVisible() && button->isEnabled(); }));
    QTest::mouseClick(button, Qt::LeftButton);
  };
  // Dialogs are searched from the window, not from the top page. The lookup is repeated inside the
  // wait, and a button that never comes is reported without being clicked.
  const auto dialogButton = [](CorvantaApp& root, const char* dialog, const char* name) {
    QAbstractButton* button = nullptr;
    EXPECT_TRUE(test::waitUntil([&] {
      auto* d = root.findChild<OverlayDialog*>(QLatin1String(dialog));
      button = d && d->isVisible() ? d->findChild<QAbstractButton*>(QLatin1String(name)) : nullptr;
      return button != nullptr;
    })) << dialog;
    if (button) QTest::mouseClick(button, Qt::LeftButton);
  };
  struct Case {
    const char* name;
    // Factories rather than pages: a page belongs to the navigator it is put on, and each case
    // builds a new window. The first entry is the home, the last the screen the member leaves
    // from.
    std::vector<Open> stack;
    std::function<void(CorvantaApp&)> leave;
  };
  const std::vector<Case> cases{
      {"orders button", {to.tables, to.orders}, [&](CorvantaApp& r) { tap(r, "logoutButton"); }},
      {"journal button",
       {to.tables, to.orders, to.journal},
       [&](CorvantaApp& r) { tap(r, "journalLogoutButton"); }},
      {"till button", {to.orders, to.till}, [&](CorvantaApp& r) { tap(r, "logoutButton"); }},
      {"tables button", {to.orders, to.tables}, [&](CorvantaApp& r) { tap(r, "logoutButton"); }},
      {"idle", {to.tables, to.orders, to.settings}, [&](CorvantaApp&) { clock.advance(61); }},
      {"revoked",
       {to.tables, to.till},
       [&](CorvantaApp& r) {
         registry->onStaffRevoked(Json{{"name", "Caisse 2"}}, 1);
         dialogButton(r, "sessionRevokedDialog", "confirmButton");
       }},
      {"closing",
       {to.tables, to.orders, to.journal},
       [&](CorvantaApp& r) {
         // Three clicks in a fixed order, as the menu opens the closing dialog and that dialog
         // holds the confirmation.
         tap(r, "journalMenuButton");
         dialogButton(r, "journalMenu", "close_dayEntry");
         dialogButton(r, "closingDialog", "closingConfirm");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Id 1 is the one the revoked case names, and can_close_day is there for the closing case.
    const Json member{{"id", 1}, {"name", "Lina"}, {"role", "manager"}, {"can_close_day", true}};
    runTask(settings.setStaff(member));
    // Set again for each case, as the case before ended by signing the member out of both the
    // store and the live state.
    runTask(registry->staffProvider().set(member));
    std::unique_ptr<CorvantaApp> root = makeRoot({.hasStaff = true, .hasToken = true});
    Navigator* navigator = root->navigator();
    // The window has already opened a home of its own; this replaces it with the bottom of the
    // case's stack.
    navigator->resetTo(c.stack.front()());
    for (size_t i = 1; i < c.stack.size(); ++i) navigator->push(c.stack[i]());
    test::processEventsFor(50ms);
    ASSERT_EQ(navigator->depth(), int(c.stack.size()));
    c.leave(*root);
    ASSERT_TRUE(test::waitUntil([&] {
      return navigator->routeNames() == QStringList({"LoginScreen"});
    })) << navigator->routeNames().join(u',').toStdString();
    EXPECT_EQ(registry->staffProvider().state(), std::nullopt);
    // The button still exists on the sign-in page and is merely hidden, so the check is on
    // visibility.
    auto* back = navigator->top()->findChild<QWidget*>(QStringLiteral("backButton"));
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(back->isVisible());
    // Esc and a direct call to back() are both tried; back() returns false when there is nothing
    // beneath.
    QTest::keyClick(navigator->top(), Qt::Key_Escape);
    EXPECT_FALSE(navigator->back());
    test::processEventsFor(20ms);
    EXPECT_EQ(navigator->routeNames(), QStringList({"LoginScreen"}));
  }
}

TEST_F(RootTest, ClosingTheWindowUnderTheRevokedSessionDialogEndsItsWaitQuietly) {
  auto root = makeRoot({.hasStaff = true, .hasToken = true});
  runTask(registry->staffProvider().set(Json{{"id", 5}}));
  registry->onStaffRevoked(Json{{"name", "Caisse 2"}}, 5);
  ASSERT_TRUE(test::waitUntil([&] {
    auto* dialog = root->findChild<OverlayDialog*>(QStringLiteral("sessionRevokedDialog"));
    return dialog && dialog->isVisible();
  }));
  // Destroys the window while the dialog is waiting for its answer. The events handled afterwards
  // give whatever waited on it the chance to resume, and reaching the end without a crash is the
  // check.
  root.reset();
  test::processEventsFor(20ms);
}

TEST_F(RootTest, ArabicTurnsTheWholeWindowRightToLeft) {
  // A token without staff opens the sign-in, whose title is compared further down.
  std::unique_ptr<CorvantaApp> root = makeRoot({.hasToken = true});
  EXPECT_EQ(root->layoutDirection(), Qt::LeftToRight);
  EXPECT_EQ(root->updateGate()->labels().languageCode, QStringLiteral("fr"));
  EXPECT_EQ(root->windowTitle(), QStringLiteral("Lumivo"));
  // The change applies within the call, so the checks follow without a wait.
  registry->localeProvider.set(QStringLiteral("ar"));
  EXPECT_EQ(root->layoutDirection(), Qt::RightToLeft);
  EXPECT_EQ(root->navigator()->top()->layoutDirection(), Qt::RightToLeft);
  EXPECT_EQ(root->navigator()->top()->findChild<QLabel*>(QStringLiteral("pageTitle"))->text(),
            AppStrings::of(QStringLiteral("ar")).loginTitle());
  EXPECT_EQ(root->updateGate()->labels().languageCode, QStringLiteral("ar"));
  test::saveScreen(root.get(), QStringLiteral("root_login_ar"));
  registry->localeProvider.set(QStringLiteral("en"));
  EXPECT_EQ(root->layoutDirection(), Qt::LeftToRight);
  EXPECT_EQ(root->updateGate()->labels().languageCode, QStringLiteral("en"));
}

TEST_F(RootTest, TheUpdateGateHearsOfServerSettingsAndBusyness) {
  // Either count above zero makes the app busy: running activities or cart lines.
  EXPECT_FALSE(CorvantaApp::isBusy(0, 0));
  EXPECT_TRUE(CorvantaApp::isBusy(1, 0));
  EXPECT_TRUE(CorvantaApp::isBusy(0, 1));  // a cart with a line
  std::unique_ptr<CorvantaApp> root = makeRoot({.hasToken = true});
  UpdateGate* gate = root->updateGate();
  EXPECT_EQ(gate->serverUrl(), QStringLiteral("http://127.0.0.1:9"));
  EXPECT_FALSE(gate->busy());
  // The count goes up by one and down by one; a missing step down would leave the gate busy.
  registry->adjustActivity(1);
  EXPECT_TRUE(gate->busy());
  registry->adjustActivity(-1);
  EXPECT_FALSE(gate->busy());
  CartLineModel line;
  line.itemId = 101;
  line.name = QStringLiteral("Brushing");
  line.unitPriceCents = 12000;
  registry->cartProvider().addItem(line);
  EXPECT_TRUE(gate->busy());
  registry->cartProvider().clear();
  EXPECT_FALSE(gate->busy());
  runTask(registry->settingsProvider.get().saveTerminalConfig(
      Json{{"settings", {{"update_channel", "beta"}}}}));
  // The gate gets the new channel from the load, after the save has put it in the store.
  runTask(registry->terminalConfigProvider().load());
  EXPECT_EQ(gate->settings()["update_channel"], "beta");
}

}  // namespace
}  // namespace corvanta

namespace corvanta {
namespace {

// Critical messages go to the file and warnings do not. The checks look for text inside the log,
// so other lines may stand beside it.
TEST(UiErrorLog, ToolkitErrorsReachTheStartupLog) {
  installUiErrorLog();
  qCritical("a widget went wrong");
  qWarning("only a warning");
  QFile file(test::testDataDir() + QStringLiteral("/startup.log"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString log = QString::fromUtf8(file.readAll());
  EXPECT_TRUE(log.contains(QStringLiteral("Erreur Qt (critique) : a widget went wrong")));
  EXPECT_FALSE(log.contains(QStringLiteral("only a warning")));
}

}  // namespace
}  // namespace corvanta
