/*
 * Drives the pairing screen against a fake server through its three steps: a start that returns a
 * code and a link, polling of the status, and a claim that returns the token, which is stored
 * before the sign-in screen opens. The other tests cover the ways round this path: a token typed
 * by hand, a store that refuses to write, the proxy and diagnostics dialogs, and a screen that
 * goes away while work is pending. The server's status answer steers the flow, so tests hold it at
 * "pending" and switch it to "paired" when they want the claim.
 */
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "data/local/settings_rows.h"
#include "net/http_client_factory.h"
#include "net/pos_api.h"
#include "net/proxy_choice.h"
#include "screen_fixture.h"
#include "ui/settings/pairing_screen.h"
#include "ui/shell/overlay_dialog.h"
#include "ui/shell/placeholder_page.h"
#include "ui/widgets/qr_code_view.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using test::FakeResponse;
using test::runTask;

// The "u1" in the status and claim paths is the uuid of kStarted. The screen builds these paths
// from the start answer, so the values have to change together.
const QString kPair = QStringLiteral("/api/v1/pos/pair");
const QString kStatus = QStringLiteral("/api/v1/pos/pair/u1");
const QString kClaim = QStringLiteral("/api/v1/pos/pair/u1/claim");
const Json kStarted{{"uuid", "u1"}, {"code", "ABCD"}, {"pair_url", "https://127.0.0.1/p"}};

// What zbarimg reads in the window's picture.
QString readQrCode(QWidget* window) {
  // The directory and the picture in it are removed when the function returns, so the program has
  // to finish first; it gets 20 seconds. The whole window is grabbed, which means the code must be
  // readable among everything else on the screen.
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("screen.png"));
  window->grab().save(path);
  QProcess zbar;
  zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
  zbar.waitForFinished(20000);
  return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

class PairingScreenTest : public test::ScreenFixture {
 protected:
  // Opens the screen and waits until the start request has been answered. It does not suit a start
  // that hangs, so such tests open the screen themselves. The interval is set before the screen
  // opens, and its default of 3 s leaves short tests without a poll. EXPECT is used because ASSERT
  // cannot stand in a function that returns a value.
  PairingScreen* openPairing(std::chrono::milliseconds interval = 3s) {
    auto* screen = new PairingScreen;
    screen->setPollInterval(interval);
    open(screen);
    EXPECT_TRUE(test::waitUntil([&] { return !screen->isBusy(); }));
    return screen;
  }
  QString text(const char* name) const { return find<QLabel>(name)->text(); }
};

// The first screen only shows the code and must not poll early. A second one with a short interval
// goes through to the token, and is refused once on the way.
TEST_F(PairingScreenTest, ShowsTheCodeAndItsQrThenClaimsTheToken) {
  server->on("POST", kPair, FakeResponse::json(kStarted));
  server->on("GET", kStatus, FakeResponse::json({{"status", "pending"}}));
  PairingScreen* screen = openPairing();
  EXPECT_EQ(screen->pollInterval(), 3s);
  EXPECT_EQ(text("pairingCode"), QStringLiteral("ABCD"));
  EXPECT_EQ(server->requestsTo(kPair).last().body, QByteArray("{}"));
  auto* qr = find<QrCodeView>("qrCode");
  EXPECT_TRUE(qr->isVisible());
  EXPECT_EQ(qr->size(), QSize(220, 220));
  test::saveScreen(window.get(), QStringLiteral("pairing_waiting_fr"));
  // The picture is read back only where zbarimg is installed; elsewhere this step is skipped and
  // the test still passes.
  if (!QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty()) {
    EXPECT_EQ(readQrCode(window.get()), QStringLiteral("https://127.0.0.1/p"));
  }
  // No poll before the interval has passed.
  test::processEventsFor(200ms);
  EXPECT_TRUE(server->requestsTo(kStatus).isEmpty());

  useLanguage(QStringLiteral("ar"));
  server->on("GET", kStatus, FakeResponse::json({{"status", "paired"}}));
  // The first claim gets a 409 and the following ones the token. The refusal must not end the
  // pairing, hence at least two claims at the end.
  server->once("POST", kClaim, FakeResponse::empty(409));
  server->on("POST", kClaim, FakeResponse::json({{"token", "T"}}));
  screen = openPairing(30ms);
  test::saveScreen(window.get(), QStringLiteral("pairing_waiting_ar"));
  ASSERT_TRUE(test::waitUntil([&] { return routes() == QStringList{"LoginScreen"}; }));
  EXPECT_EQ(runTask(settings().token()), QStringLiteral("T"));
  EXPECT_GE(server->requestsTo(kClaim).size(), 2);
}

// The uuid arrives as a number where text is expected. This counts as a connection problem for the
// user, while the detail line names the field. The same screen then recovers through its retry
// button.
TEST_F(PairingScreenTest, AStartAnswerOfTheWrongShapeShowsTheError) {
  server->once("POST", kPair, FakeResponse::json({{"uuid", 5}}));
  openPairing();
  EXPECT_EQ(text("pairingError"),
            QStringLiteral("Connexion au serveur impossible. Vérifiez le réseau puis réessayez."));
  EXPECT_TRUE(text("pairingErrorDetail").contains(QStringLiteral("uuid")));
  EXPECT_EQ(text("pairingServer"), QStringLiteral("Serveur : ") + server->url());
  EXPECT_FALSE(find<QrCodeView>("qrCode")->isVisible());
  test::saveScreen(window.get(), QStringLiteral("pairing_error_fr"));
  // A change of language writes the error again.
  useLanguage(QStringLiteral("ar"));
  EXPECT_EQ(text("pairingError"), AppStrings::of(QStringLiteral("ar")).connectionProblem());
  useLanguage(QStringLiteral("fr"));

  // A pair URL no QR code can hold: the code alone, to be typed.
  const std::string longUrl = "https://127.0.0.1/" + std::string(4096, 'a');
  // The link has 18 + 4096 = 4114 characters, above the 2953 bytes that the largest QR code takes.
  // The view has to hide itself while the code to type still appears.
  server->on("POST", kPair,
             FakeResponse::json({{"uuid", "u1"}, {"code", "WXYZ"}, {"pair_url", longUrl}}));
  click("retryButton");
  ASSERT_TRUE(test::waitUntil([&] { return text("pairingCode") == QLatin1String("WXYZ"); }));
  EXPECT_FALSE(find<QrCodeView>("qrCode")->isVisible());
  EXPECT_FALSE(find<QLabel>("pairingError")->isVisible());
}

// The start request never gets an answer, so this also shows that a token can be typed while the
// screen is still busy. The stored token fills the field, masked, and the spaces around the new
// one are removed before it is saved.
TEST_F(PairingScreenTest, AManualTokenIsHiddenTrimmedAndStored) {
  server->on("POST", kPair, FakeResponse::hanging());
  runTask(settings().setToken(QStringLiteral("old-token")));
  auto* screen = new PairingScreen;
  open(screen);
  click("useTokenButton");
  ASSERT_TRUE(test::waitUntil([&] { return find<OverlayDialog>("manualTokenDialog"); }));
  auto* field = find<OverlayDialog>("manualTokenDialog")->findChild<QLineEdit*>();
  EXPECT_EQ(field->echoMode(), QLineEdit::Password);
  EXPECT_EQ(field->text(), QStringLiteral("old-token"));
  test::saveScreen(window.get(), QStringLiteral("pairing_token_dialog_fr"));
  field->setText(QStringLiteral("  new-token "));
  click("saveButton");
  ASSERT_TRUE(test::waitUntil([&] { return routes() == QStringList{"LoginScreen"}; }));
  EXPECT_EQ(runTask(settings().token()), QStringLiteral("new-token"));
}

TEST_F(PairingScreenTest, AManualTokenThatCannotBeStoredIsShownAsAFailure) {
  server->on("POST", kPair, FakeResponse::hanging());
  open(new PairingScreen);
  // Refused only from here on, after the screen has opened, so that saving the token is what
  // fails.
  store->refuseWrites = true;
  click("useTokenButton");
  ASSERT_TRUE(test::waitUntil([&] { return find<OverlayDialog>("manualTokenDialog"); }));
  find<OverlayDialog>("manualTokenDialog")
      ->findChild<QLineEdit*>()
      ->setText(QStringLiteral("secret-token"));
  click("saveButton");
  ASSERT_TRUE(test::waitUntil([&] { return !barText().isEmpty(); }));
  EXPECT_TRUE(barText().startsWith(AppStrings::of(QStringLiteral("fr")).actionFailed()));
  EXPECT_TRUE(barText().contains(QStringLiteral("the keyring is locked")));
  // The failure text carries the store's reason but must not repeat the token, because the bar is
  // visible to anyone near the till.
  EXPECT_FALSE(barText().contains(QStringLiteral("secret-token")));
  EXPECT_EQ(routes(), QStringList{"PairingScreen"});
  EXPECT_EQ(runTask(settings().token()), std::nullopt);
}

// The token is lost when it cannot be stored, since a second claim gets 404. Polling therefore has
// to stop, and the retry button must start a new pairing instead of claiming the old one again.
TEST_F(PairingScreenTest, AClaimedTokenThatCannotBeStoredShowsTheErrorAndRetryPairsAgain) {
  server->on("POST", kPair, FakeResponse::json(kStarted));
  server->on("GET", kStatus, FakeResponse::json({{"status", "paired"}}));
  server->once("POST", kClaim, FakeResponse::json({{"token", "first"}}));
  // The demo server hands a token out once.
  server->on("POST", kClaim, FakeResponse::empty(404));
  store->refuseWrites = true;
  openPairing(30ms);
  ASSERT_TRUE(test::waitUntil([&] { return find<QWidget>("retryButton")->isVisible(); }));
  EXPECT_EQ(text("pairingError"), AppStrings::of(QStringLiteral("fr")).actionFailed());
  EXPECT_TRUE(text("pairingErrorDetail").contains(QLatin1String("the keyring is locked")));
  EXPECT_FALSE(text("pairingErrorDetail").contains(QLatin1String("first")));
  // Five intervals of 30 ms, enough for a second claim to show up if the polling had gone on.
  test::processEventsFor(150ms);
  EXPECT_EQ(server->requestsTo(kClaim).size(), 1);  // no more polling

  store->refuseWrites = false;
  server->on("POST", kClaim, FakeResponse::json({{"token", "second"}}));
  click("retryButton");
  ASSERT_TRUE(test::waitUntil([&] { return routes() == QStringList{"LoginScreen"}; }));
  // One start for the first pairing and one for the retry.
  EXPECT_EQ(server->requestsTo(kPair).size(), 2);
  EXPECT_EQ(runTask(settings().token()), QStringLiteral("second"));
}

// Covers the waiting state in both languages, then the error state, whose retry button is not
// there while a code is shown.
TEST_F(PairingScreenTest, EveryControlCanBeReachedAt1024x600) {
  server->on("POST", kPair, FakeResponse::json(kStarted));
  server->on("GET", kStatus, FakeResponse::json({{"status", "pending"}}));
  window->resize(1024, 600);
  for (const QString& language : {QStringLiteral("fr"), QStringLiteral("ar")}) {
    SCOPED_TRACE(language.toStdString());
    useLanguage(language);
    openPairing();
    EXPECT_EQ(window->size(), QSize(1024, 600));
    for (const char* name :
         {"qrCode", "pairingCode", "diagnosticsButton", "proxyButton", "useTokenButton"}) {
      EXPECT_TRUE(test::reachable(find<QWidget>(name), window.get())) << name;
    }
    test::saveScreen(window.get(), QStringLiteral("pairing_1024x600_") + language);
  }
  // The error block too.
  server->on("POST", kPair, FakeResponse::empty(500));
  // The language is still Arabic from the last pass of the loop.
  openPairing();
  EXPECT_TRUE(test::reachable(find<QWidget>("retryButton"), window.get()));
}

// Like its counterpart for the sign-in screen: each case leaves something pending or a dialog
// open, then another page takes over. A case that does not set startHangs gets an ordinary start
// answer.
TEST_F(PairingScreenTest, TheScreenMayGoWhileAnyOfItsActionsWaits) {
  struct Case {
    const char* what;
    std::function<void()> start;
    bool startHangs = false;
  };
  const std::vector<Case> cases{
      {"the start, while the server answers", [] {}, true},
      {"the manual token, while the stored one is read",
       [this] {
         store->readDelay = 100ms;
         click("useTokenButton");
       }},
      {"the manual token dialog, open",
       [this] {
         click("useTokenButton");
         ASSERT_TRUE(test::waitUntil([&] { return find<OverlayDialog>("manualTokenDialog"); }));
       }},
      {"the proxy dialog, open",
       [this] {
         click("proxyButton");
         ASSERT_TRUE(test::waitUntil([&] { return find<OverlayDialog>("proxyDialog"); }));
       }},
      {"the diagnostics, running",
       [this] {
         click("diagnosticsButton");
         ASSERT_TRUE(test::waitUntil([&] { return find<OverlayDialog>("diagnosticsDialog"); }));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture is shared by all cases, so the delay and the answers changed by one case are put
    // back before the next screen opens.
    store->readDelay = 0ms;
    server->on("POST", kPair,
               c.startHangs ? FakeResponse::hanging() : FakeResponse::json(kStarted));
    server->on("GET", kStatus, FakeResponse::json({{"status", "pending"}}));
    auto* screen = new PairingScreen;
    screen->setPollInterval(30ms);
    open(screen);
    c.start();
    QPointer<PairingScreen> gone(screen);
    navigator->resetTo(new PlaceholderPage("OrdersScreen", "settings"));
    // Outlasts the 100 ms read of the stored token and several polls at 30 ms, so late results
    // arrive after the screen has gone.
    test::processEventsFor(200ms);
    EXPECT_TRUE(gone.isNull());
    EXPECT_TRUE(window->findChildren<OverlayDialog*>().isEmpty());
    EXPECT_EQ(routes(), QStringList{"OrdersScreen"});
    // The page that takes over must accept input, even when a dialog was open over the old one.
    EXPECT_TRUE(navigator->isEnabled());
  }
}

// The status stays at "pending" until the dialog is open and filled in, and only then does the
// claim go ahead. The text typed in the dialog must not reach the settings.
TEST_F(PairingScreenTest, AClaimTakesTheManualTokenDialogAwayWithTheScreen) {
  server->on("POST", kPair, FakeResponse::json(kStarted));
  server->on("GET", kStatus, FakeResponse::json({{"status", "pending"}}));
  server->on("POST", kClaim, FakeResponse::json({{"token", "claimed"}}));
  openPairing(50ms);
  click("useTokenButton");
  ASSERT_TRUE(test::waitUntil([&] { return find<OverlayDialog>("manualTokenDialog"); }));
  // Guarded pointers, because both objects are expected to be deleted during the test and are
  // looked at afterwards.
  QPointer<OverlayDialog> dialog = find<OverlayDialog>("manualTokenDialog");
  QPointer<QPushButton> save = dialog->findChild<QPushButton*>(QStringLiteral("saveButton"));
  dialog->findChild<QLineEdit*>()->setText(QStringLiteral("typed"));
  server->on("GET", kStatus, FakeResponse::json({{"status", "paired"}}));
  ASSERT_TRUE(test::waitUntil([&] { return routes() == QStringList{"LoginScreen"}; }));
  test::processEventsFor(30ms);
  // Gone with its page: nothing left over the sign-in screen to replace the claimed token.
  EXPECT_TRUE(dialog.isNull());
  EXPECT_TRUE(save.isNull());
  EXPECT_EQ(runTask(settings().token()), QStringLiteral("claimed"));
}

// Saves a proxy, then an empty text, which is valid and means no proxy of one's own. Each save has
// to store the text as typed and replace the API object, so that requests made later use the new
// choice.
TEST_F(PairingScreenTest, TheProxyDialogStoresAndInstallsTheProxy) {
  server->on("POST", kPair, FakeResponse::json(kStarted));
  openPairing();
  for (const char* typed : {"http://127.0.0.1:3128", ""}) {
    SCOPED_TRACE(typed);
    // Holding the old object keeps its address taken. Were it freed, the new one could land at the
    // same address and the comparison below would fail for no reason.
    const std::shared_ptr<PosApi> before = registry->apiProvider.shared();
    click("proxyButton");
    ASSERT_TRUE(test::waitUntil([&] { return find<OverlayDialog>("proxyDialog"); }));
    auto* dialog = find<OverlayDialog>("proxyDialog");
    if (*typed) test::saveScreen(window.get(), QStringLiteral("pairing_proxy_dialog_fr"));
    dialog->findChild<QLineEdit*>()->setText(QString::fromLatin1(typed));
    click("saveButton");
    ASSERT_TRUE(test::waitUntil([&] { return !barText().isEmpty(); }));
    EXPECT_EQ(barText(),
              QStringLiteral("Proxy enregistré. Relancez la caisse, puis réessayez l’appairage."));
    EXPECT_NE(registry->apiProvider.shared(), before);
    EXPECT_EQ(test::storedSetting(db, QStringLiteral("network_proxy")), QString::fromLatin1(typed));
    // Both passes show the same message. Without hiding it, the wait in the second pass would end
    // on the text of the first.
    MessageBarHost::of(window.get())->hideCurrent();
    test::processEventsFor(20ms);
  }
  // Saved empty: the system proxy (none here) is in use from now on.
  EXPECT_EQ(httpClientFactory().proxy(), std::nullopt);
  // A restart reads the stored text the way the dialog does.
  EXPECT_EQ(parseProxyServer(QStringLiteral("http://127.0.0.1:3128")),
            QStringLiteral("127.0.0.1:3128"));
  // The HTTP factory is reached without the fixture, so its setting would outlast this test; it is
  // left without a proxy for the tests that follow.
  installHttpOverrides(std::nullopt);
}

TEST_F(PairingScreenTest, DiagnosticsShowTheRunThenItsReport) {
  server->on("POST", kPair, FakeResponse::json(kStarted));
  openPairing();
  click("diagnosticsButton");
  ASSERT_TRUE(test::waitUntil([&] { return find<OverlayDialog>("diagnosticsDialog"); }));
  EXPECT_TRUE(find<QWidget>("diagnosticsRunning")->isVisible());
  test::saveScreen(window.get(), QStringLiteral("pairing_diagnostics_running_fr"));
  // The diagnostics really run here, so this wait gets 30 seconds. The report takes the place of
  // the running sign in the same dialog.
  ASSERT_TRUE(
      test::waitUntil([&] { return !find<QWidget>("diagnosticsRunning")->isVisible(); }, 30s));
  EXPECT_TRUE(find<QLabel>("diagnosticsReport")->isVisible());
  EXPECT_FALSE(text("diagnosticsReport").isEmpty());
  test::saveScreen(window.get(), QStringLiteral("pairing_diagnostics_fr"));
  click("closeButton");
}

// The start fails with 503 so that the error block is rendered too. The dialogs open one at a
// time, and each must take its direction from the language.
TEST_F(PairingScreenTest, RenderedInArabic) {
  useLanguage(QStringLiteral("ar"));
  server->on("POST", kPair, FakeResponse::empty(503));
  openPairing();
  EXPECT_TRUE(find<QLabel>("pairingError")->isVisible());
  test::saveScreen(window.get(), QStringLiteral("pairing_error_ar"));
  for (const auto& [button, dialog] : std::vector<std::pair<const char*, const char*>>{
           {"useTokenButton", "manualTokenDialog"},
           {"proxyButton", "proxyDialog"},
           {"diagnosticsButton", "diagnosticsDialog"}}) {
    click(button);
    ASSERT_TRUE(test::waitUntil([&] { return find<OverlayDialog>(dialog); })) << dialog;
    EXPECT_TRUE(find<OverlayDialog>(dialog)->isRightToLeft());
    test::saveScreen(window.get(), QStringLiteral("pairing_%1_ar").arg(QLatin1String(dialog)));
    // Dismissed and given time to go, so that the next button is clicked with no dialog over it.
    find<OverlayDialog>(dialog)->dismiss();
    test::processEventsFor(20ms);
  }
}

}  // namespace
}  // namespace corvanta
