/*
 * Drives the ticket numbering and scanner settings screens, plus the settings menu where a failed
 * read is concerned. Choices are made through the widgets, then followed into the stored keys, the
 * terminal configuration held in memory, and the requests that reach a fake server. A numbering
 * choice is stored locally along with a pending mark, and the mark goes once the server has
 * accepted it. The scanner tests poll a second fake server and search a temporary folder for
 * ports.
 */
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include "app/shell/terminal_config_controller.h"
#include "screen_fixture.h"
#include "test_fixtures.h"
#include "ui/printing/scanner_settings_screen.h"
#include "ui/printing/ticket_settings_screen.h"
#include "ui/settings/settings_screen.h"
#include "ui/shell/placeholder_page.h"
#include "ui/widgets/switch_row.h"

namespace corvanta::test {
namespace {

// Shared by the answers the tests register and by the lookup of requests received, so both name
// the same address.
const QString kSettings = QStringLiteral("/api/v1/pos/settings");

class SettingsScreensTest : public ScreenFixture {
 protected:
  void SetUp() override {
    ScreenFixture::SetUp();
    window->resize(1024, 600);
  }
  // A template because isLoaded() is called on the page's own class; the caller also gets that
  // class back without a cast.
  template <class P>
  P* openLoaded(P* page) {
    open(page);
    EXPECT_TRUE(waitUntil([&] { return page->isLoaded(); }));
    processEventsFor(std::chrono::milliseconds(30));
    return page;
  }
};

TEST_F(SettingsScreensTest, numberingFollowsTheConfigurationAndAnOfflineChoiceWaits) {
  // Only the server's configuration names a mode here. No choice is stored on the terminal, so the
  // screen has to take its value from the configuration.
  runTask(
      settings().saveTerminalConfig(Json::parse(R"({"settings":{"ticket_number_mode":"local"}})")));
  auto* screen = openLoaded(new TicketSettingsScreen);
  EXPECT_TRUE(find("localChoice")->isChecked());
  EXPECT_FALSE(find<QLabel>("pendingNotice")->isVisible());
  // The choice already shown: nothing is stored or sent.
  click("localChoice");
  // Nothing should happen, so there is no condition to wait for. A stray write or request gets
  // this long to show.
  processEventsFor(std::chrono::milliseconds(50));
  EXPECT_EQ(stored(QStringLiteral("ticket_number_mode")), std::nullopt);

  // The server refuses: both keys hold the choice, and the notice shows.
  server->on("PUT", kSettings, FakeResponse::empty(503));
  click("serverChoice");
  // The end of saving alone could be seen before the saving has begun, so the wait asks for the
  // new mode as well.
  ASSERT_TRUE(
      waitUntil([&] { return !screen->isSaving() && screen->mode() == QStringLiteral("server"); }));
  EXPECT_TRUE(find<QLabel>("pendingNotice")->isVisible());
  EXPECT_EQ(stored(QStringLiteral("ticket_number_mode")), QStringLiteral("server"));
  EXPECT_EQ(stored(QStringLiteral("ticket_number_mode_pending")), QStringLiteral("server"));
  // The configuration in memory follows the choice at once, even though the server refused it.
  EXPECT_EQ(registry->terminalConfigProvider().settings()["ticket_number_mode"], "server");
  saveScreen(window.get(), QStringLiteral("ticket_numbering_fr"));

  // The server is back: a choice is sent and settled, and the notice goes.
  server->on("PUT", kSettings,
             FakeResponse::json(Json::parse(R"({"ticket_number_mode":"local"})")));
  click("localChoice");
  ASSERT_TRUE(
      waitUntil([&] { return !screen->isSaving() && screen->mode() == QStringLiteral("local"); }));
  // The request carries only the changed setting, not the whole configuration.
  EXPECT_EQ(server->last().json(), Json::parse(R"({"ticket_number_mode":"local"})"));
  EXPECT_FALSE(find<QLabel>("pendingNotice")->isVisible());
  // The pending mark is removed, not emptied, once the server has answered.
  EXPECT_EQ(stored(QStringLiteral("ticket_number_mode_pending")), std::nullopt);
}

// The page is left while the choice is on its way: the choice still runs whole, to the
// server's answer.
TEST_F(SettingsScreensTest, aNumberingChoiceRunsToItsEndWhenThePageIsLeft) {
  FakeResponse answer = FakeResponse::json(Json::parse(R"({"ticket_number_mode":"local"})"));
  // Holds the answer back for 200 milliseconds, so the page is replaced while the request is still
  // on its way.
  answer.delay = std::chrono::milliseconds(200);
  server->on("PUT", kSettings, answer);
  openLoaded(new TicketSettingsScreen);
  // This choice is sent, so with nothing stored the screen doesn't start on "local": choosing the
  // mode already shown would do nothing.
  click("localChoice");
  navigator->reset(new PlaceholderPage("OrdersScreen", "orders"));
  // The pending key is absent before the choice as well as after it is settled, so its absence
  // proves nothing alone. The single request tells the two moments apart.
  ASSERT_TRUE(waitUntil([&] {
    return server->requestsTo(kSettings).size() == 1 &&
           !stored(QStringLiteral("ticket_number_mode_pending"));
  }));
  EXPECT_EQ(server->last().json(), Json::parse(R"({"ticket_number_mode":"local"})"));
  EXPECT_EQ(stored(QStringLiteral("ticket_number_mode")), QStringLiteral("local"));
  EXPECT_EQ(registry->terminalConfigProvider().settings()["ticket_number_mode"], "local");
}

TEST_F(SettingsScreensTest, numberingInArabic) {
  useLanguage(QStringLiteral("ar"));
  // Sets up the state an unsent choice leaves behind, with both keys holding the same mode, so the
  // notice must show as soon as the page opens.
  runTask(settings().setPendingTicketNumberMode(QStringLiteral("local")));
  runTask(settings().setTicketNumberMode(QStringLiteral("local")));
  openLoaded(new TicketSettingsScreen);
  EXPECT_TRUE(find("localChoice")->isChecked());
  EXPECT_TRUE(find<QLabel>("pendingNotice")->isVisible());
  EXPECT_GE(find("localChoice")->height(), 48);
  saveScreen(window.get(), QStringLiteral("ticket_numbering_ar"));
}

TEST_F(SettingsScreensTest, scannerDefaultsAndTheBridgeCode) {
  auto* screen = openLoaded(new ScannerSettingsScreen);
  EXPECT_FALSE(find<SwitchRow>("scannerSwitch")->isChecked());
  EXPECT_EQ(find<QComboBox>("scannerBrand")->currentData().toString(),
            QStringLiteral("hid_generic"));
  EXPECT_EQ(find<QComboBox>("scannerMode")->currentData().toString(), QStringLiteral("usb"));
  EXPECT_EQ(find<QLineEdit>("scannerPort")->text(), QString());
  EXPECT_EQ(find<QLineEdit>("scannerBridgeUrl")->text(), QString());
  EXPECT_EQ(find<QLabel>("lastCode")->text(),
            QStringLiteral("Dernier code scanné (polling 1 s) : —"));
  saveScreen(window.get(), QStringLiteral("scanner_settings_fr"));

  // Switched on, in bridge mode, with an address typed with blanks: stored and polled trimmed.
  FakeServer bridge;
  // The code comes as a JSON number and must still be shown and kept as the text "1234".
  bridge.on("GET", QStringLiteral("/scan"), FakeResponse::json(Json::parse(R"({"code":1234})")));
  click("scannerSwitch");
  auto* mode = find<QComboBox>("scannerMode");
  // Changing the index from code doesn't send activated(), which Qt keeps for a choice made by the
  // user, so the signal is sent by hand on the next line. Index 2 is the bridge mode.
  mode->setCurrentIndex(2);
  Q_EMIT mode->activated(2);
  auto* address = find<QLineEdit>("scannerBridgeUrl");
  address->setFocus();
  QTest::keyClicks(address, QStringLiteral(" ") + bridge.url() + QStringLiteral(" "));
  // The screen polls once a second, so the wait is stretched to five seconds to leave room for
  // several rounds.
  ASSERT_TRUE(
      waitUntil([&] { return find<QLabel>("lastCode")->text().endsWith(QStringLiteral(": 1234")); },
                std::chrono::seconds(5)));
  // Only the base address was typed; the poller adds the path.
  EXPECT_EQ(bridge.last().path, QStringLiteral("/scan"));
  EXPECT_EQ(stored(QStringLiteral("pos_scanner_enabled")), QStringLiteral("1"));
  EXPECT_EQ(stored(QStringLiteral("pos_scanner_mode")), QStringLiteral("bridge"));
  EXPECT_EQ(stored(QStringLiteral("pos_scanner_bridge_url")), bridge.url());
  EXPECT_TRUE(screen->poller().lastCode() == QStringLiteral("1234"));
}

TEST_F(SettingsScreensTest, scannerPortSearchFillsAnEmptyFieldWithAnExistingPort) {
  QTemporaryDir folder;
  // Ordinary files stand in for the ports, since the search goes by what exists in the folder
  // handed to the screen.
  writeFile(folder.filePath(QStringLiteral("ttyUSB1")));
  writeFile(folder.filePath(QStringLiteral("ttyACM0")));
  useLanguage(QStringLiteral("ar"));
  openLoaded(new ScannerSettingsScreen(folder.path()));
  click("searchPortsButton");
  const QString usb1 = folder.filePath(QStringLiteral("ttyUSB1"));
  // Both ports exist and the field was empty, so it takes the first one tried, ttyUSB1. The bar
  // lists them in the order tried.
  EXPECT_EQ(find<QLineEdit>("scannerPort")->text(), usb1);
  EXPECT_EQ(barText(), QStringLiteral("Ports testés: ") + usb1 + QStringLiteral(", ") +
                           folder.filePath(QStringLiteral("ttyACM0")));
  // The field changes at once, but the value is written a little later, hence the wait.
  EXPECT_TRUE(waitUntil([&] { return stored(QStringLiteral("pos_scanner_port")) == usb1; }));
  saveScreen(window.get(), QStringLiteral("scanner_settings_ar"));
}

// A page whose stored values cannot be read shows the failure and reads again on request,
// instead of its progress text for ever; the settings menu does the same for its offline switch.
TEST_F(SettingsScreensTest, AFailedReadShowsARetry) {
  // Renaming the table makes each read of it fail, while its rows are kept for when the name is
  // put back.
  const auto settingsUnreadable = [this](bool unreadable) {
    runTask(db.run([unreadable](Connection& c) {
      c.execute(unreadable ? "ALTER TABLE sync_state_entries RENAME TO sync_state_away"
                           : "ALTER TABLE sync_state_away RENAME TO sync_state_entries");
    }));
  };
  // One page to try: how to make it, how to tell that it has loaded, and a widget that may show
  // only after a good read. The check casts the page to its own class, so make and loaded of one
  // entry must name the same class.
  struct Case {
    const char* name;
    std::function<Page*()> make;
    std::function<bool(Page*)> loaded;
    const char* content;
  };
  const Case cases[] = {
      {"numbering", [] { return new TicketSettingsScreen; },
       [](Page* p) { return static_cast<TicketSettingsScreen*>(p)->isLoaded(); }, "serverChoice"},
      {"scanner", [] { return new ScannerSettingsScreen; },
       [](Page* p) { return static_cast<ScannerSettingsScreen*>(p)->isLoaded(); }, "scannerSwitch"},
      {"settings", [] { return new SettingsScreen; },
       [](Page* p) { return static_cast<SettingsScreen*>(p)->isLoaded(); }, "offlineSwitch"},
  };
  for (const char* language : {"fr", "ar"}) {
    useLanguage(QString::fromLatin1(language));
    for (const Case& c : cases) {
      // Names the page and language in any failure message, as the same checks run six times, for
      // three pages in two languages.
      SCOPED_TRACE(std::string(c.name) + " " + language);
      settingsUnreadable(true);
      Page* page = open(c.make());
      ASSERT_TRUE(waitUntil([&] { return find<QWidget>("loadFailure")->isVisible(); }));
      EXPECT_TRUE(find<QLabel>("loadFailureText")
                      ->text()
                      .startsWith(registry->stringsProvider.get().actionFailed()));
      EXPECT_FALSE(find<QWidget>(c.content)->isVisible());
      saveScreen(window.get(), QStringLiteral("read_failed_%1_%2").arg(c.name, language));
      // The table must have its name back before the retry, or the second read would fail like the
      // first.
      settingsUnreadable(false);
      click("retryButton");
      // The retry works on the page that is already open, so the pointer from before still
      // applies.
      ASSERT_TRUE(waitUntil([&] { return c.loaded(page); }));
      EXPECT_FALSE(find<QWidget>("loadFailure")->isVisible());
      EXPECT_TRUE(find<QWidget>(c.content)->isVisible());
    }
  }
}

}  // namespace
}  // namespace corvanta::test
