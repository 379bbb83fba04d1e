/*
 * Drives the printer settings screen over a real local database, with fakes for the printers it
 * can find and for the printer it sends to. Tests prepare stored settings and rows, call
 * openScreen(), which waits until the form is filled, then act through named widgets and compare
 * what the bar says with what was stored. The fixture shares its discovery object with the screen,
 * so a test can change search results while the screen is open. The last two tests cover typing on
 * the on-screen keyboard and how it gives way to taps and drags.
 */
#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include "app/shell/detach.h"
#include "data/sync/sync_worker.h"
#include "fake_printer.h"
#include "print/print_service.h"
#include "print/printer_discovery.h"
#include "screen_fixture.h"
#include "ui/printing/printer_settings_screen.h"
#include "ui/widgets/switch_row.h"

namespace corvanta::test {
namespace {

// A printer search that ends at once with whatever the test has put in its lists. Each call
// returns a copy, so changing a list later affects only the searches that follow.
class FoundPrinters : public PrinterDiscovery {
 public:
  QCoro::Task<std::vector<DiscoveredPrinter>> discover() override { co_return found; }
  QCoro::Task<std::vector<DiscoveredPrinter>> bluetoothPrinters() override { co_return paired; }
  std::vector<DiscoveredPrinter> found;
  std::vector<DiscoveredPrinter> paired;
};

class PrinterSettingsScreenTest : public ScreenFixture {
 protected:
  void SetUp() override {
    ScreenFixture::SetUp();
    window->resize(1024, 600);
  }
  // Opens the screen and returns it once its form has been read. The installed printers come from
  // the fixture's list at the moment the screen asks, so a test fills that list before calling
  // this.
  PrinterSettingsScreen* openScreen() {
    PrinterSettingsOptions options;
    options.listPrinters = [this]() -> QCoro::Task<QStringList> { co_return installed; };
    options.discovery = discovery;
    auto* screen = open(new PrinterSettingsScreen(options));
    EXPECT_TRUE(waitUntil([&] { return screen->isLoaded(); }));
    processEventsFor(std::chrono::milliseconds(30));
    return screen;
  }
  // Stores one printer as the server's catalog would supply it. The id sets the name and the
  // address: id 1 becomes "Imprimante 1" at 127.0.0.61.
  void addPrinter(int64_t id, bool preparation) {
    PrintersCompanion row;
    row.id = id;
    row.name = QStringLiteral("Imprimante %1").arg(id);
    row.usage = std::optional<QString>(QStringLiteral("receipt"));
    row.isPreparation = preparation;
    row.host = std::optional<QString>(QStringLiteral("127.0.0.%1").arg(60 + id));
    runTask(db.insert(db.printers, row));
  }
  // Looks up the common button base class, so the same helper reads both the segments and the
  // switches.
  bool checked(const char* name) { return find<QAbstractButton>(name)->isChecked(); }

  QStringList installed;
  // Held jointly by the fixture and the options handed to the screen, which is how a test changes
  // the results of a screen that is already open.
  std::shared_ptr<FoundPrinters> discovery = std::make_shared<FoundPrinters>();
};

TEST_F(PrinterSettingsScreenTest, opensWithTheDefaultsAndSavesEveryKey) {
  PrinterSettingsScreen* screen = openScreen();
  EXPECT_TRUE(checked("usbSegment"));
  EXPECT_FALSE(checked("networkSegment"));
  EXPECT_TRUE(checked("width80Segment"));
  EXPECT_TRUE(checked("openDrawerSwitch"));
  EXPECT_TRUE(checked("receiptPrintingSwitch"));
  EXPECT_FALSE(checked("previewSwitch"));
  // The item's data is the language code that gets stored; its visible text is only a label.
  EXPECT_EQ(find<QComboBox>("printLanguageChoice")->currentData().toString(), QStringLiteral("fr"));
  // No installed printer: the name is typed, with the hint.
  EXPECT_TRUE(find<QLineEdit>("windowsPrinterField")->isVisible());
  EXPECT_TRUE(find<QLabel>("noPrintersHint")->isVisible());
  EXPECT_TRUE(find<QLabel>("noServerPrinters")->isVisible());
  saveScreen(window.get(), QStringLiteral("printer_settings_fr"));
  click("saveButton");
  // The success message has the same wording as the save button, so this text in the bar means the
  // save went through.
  ASSERT_TRUE(waitUntil([&] { return barText() == QStringLiteral("Enregistrer"); }));
  EXPECT_FALSE(screen->isBusy());
  // The whole text is compared, key order included, so adding, renaming or moving a key in the
  // configuration means changing this line. Untouched fields are written too, with their defaults.
  EXPECT_EQ(
      stored(QStringLiteral("printer_config")),
      QStringLiteral(
          R"({"connection":"usb","host":"","port":9100,"width_mm":80,"dots":576,"device":"/dev/usb/lp0","windows_printer":"","bluetooth_address":"","bluetooth_name":"","open_drawer":true,"receipt_header":"","receipt_footer":"","print_language":"fr","arabic_font_size":36})"));
  // The print mode and the layout choice are kept under their own keys, outside the configuration
  // text. Switches are stored as "0" or "1".
  EXPECT_EQ(stored(QStringLiteral("receipt_print_mode")), QStringLiteral("direct"));
  EXPECT_EQ(stored(QStringLiteral("pos_use_server_layout")), QStringLiteral("0"));
}

// The last of the five values cannot be written: the failure shows and the four before it
// stay as they were, so no mixed configuration is left behind.
TEST_F(PrinterSettingsScreenTest, aFailedSaveSaysSoAndChangesNothing) {
  // These values differ from both the defaults and what the form will try to save, so a partial
  // write can't pass for the old state.
  runTask(settings().setPrinterConfig(Json{{"connection", "network"}, {"host", "127.0.0.9"}}));
  runTask(settings().setReceiptPrintMode(QStringLiteral("agent")));
  runTask(settings().setReceiptPrintingEnabled(false));
  const QStringList keys{"printer_config", "receipt_print_mode", "receipt_printing_enabled",
                         "print_preview_enabled", "pos_use_server_layout"};
  // Optional, so a key that was never written compares as absent and not as an empty text.
  std::vector<std::optional<QString>> before;
  for (const QString& key : keys) before.push_back(stored(key));
  // SQLite's ABORT undoes only the statement that raised it and leaves earlier ones of the same
  // transaction in place. The four other values therefore stay as they were only if the save
  // treats its five writes as one unit and rolls all of them back. A TEMP trigger exists only on
  // the connection that created it, so the save has to go through that same connection to meet it.
  runTask(db.run([](Connection& c) {
    c.execute(
        "CREATE TEMP TRIGGER refuse_layout BEFORE INSERT ON sync_state_entries "
        "WHEN NEW.key = 'pos_use_server_layout' BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  }));
  PrinterSettingsScreen* screen = openScreen();
  // Two edits that would change two different keys, the configuration and the receipt switch, if
  // any part of the save were kept.
  click("usbSegment");
  click("receiptPrintingSwitch");
  click("saveButton");
  ASSERT_TRUE(waitUntil([&] { return !barText().isEmpty(); }));
  // Only the start is compared, which leaves room for details after the sentence.
  EXPECT_TRUE(barText().startsWith(QStringLiteral("L’opération n’a pas abouti. Réessayez.")));
  EXPECT_FALSE(screen->isBusy());
  // The form is usable again, so the save can be tried once more.
  EXPECT_TRUE(find<QPushButton>("saveButton")->isEnabled());
  // Compares each key with its value from before, including those that were absent.
  for (qsizetype i = 0; i < keys.size(); ++i)
    EXPECT_EQ(stored(keys[i]), before[i]) << keys[i].toStdString();
}

TEST_F(PrinterSettingsScreenTest, aReceiptWaitingForAPrinterPrintsOnceOneIsSaved) {
  // A ticket marked as held back for want of a printer. No status is given, so the row takes the
  // table's default.
  PrintOutboxCompanion waiting;
  waiting.type = QStringLiteral("receipt");
  waiting.payloadJson = QStringLiteral(R"({"type":"receipt","order":{"reference":"T-0001"}})");
  waiting.lastError = std::optional<QString>(PrintService::kNoPrinter);
  waiting.createdAt = QDateTime::currentDateTimeUtc();
  runTask(db.insert(db.printOutbox, waiting));
  FakePrinter printer;
  openScreen();
  // Nothing in this test asks for a retry: saving a configuration that names a printer is what
  // sends the waiting ticket.
  click("networkSegment");
  QTest::keyClicks(find<QLineEdit>("hostField"), QStringLiteral("127.0.0.1"));
  click("portToggle");
  auto* port = find<QLineEdit>("portField");
  // The field already holds a port. With its text selected, the typed digits replace it instead of
  // being added to it.
  port->selectAll();
  QTest::keyClicks(port, QString::number(printer.port()));
  click("saveButton");
  ASSERT_TRUE(printer.waitForEnded(1));
  // The reference can be read as plain text among the printer commands, which shows that it was
  // this ticket that was printed.
  EXPECT_TRUE(printer.allBytes().contains("T-0001"));
  // The printer has its bytes before the row is marked, so the status needs a wait of its own.
  EXPECT_TRUE(waitUntil(
      [&] { return runTask(db.get(select(db.printOutbox)))[0].status == QStringLiteral("done"); }));
}

TEST_F(PrinterSettingsScreenTest, aStoredBluetoothPrinterHasNoSegmentAndNoWayBack) {
  runTask(settings().setPrinterConfig(
      Json::parse(R"({"connection":"bluetooth","bluetooth_address":"00:11:22:33:44:55"})")));
  // Has the same address as the stored configuration, so the search finds the printer already in
  // use and can put a name to it.
  discovery->paired = {DiscoveredPrinter{
      QStringLiteral("bluetooth"), QStringLiteral("Ticket BT"), std::nullopt, std::nullopt,
      QStringLiteral("00:11:22:33:44:55"), QStringLiteral("paired")}};
  PrinterSettingsScreen* screen = openScreen();
  // The stored connection is neither USB nor network, so neither segment may claim it. The
  // Bluetooth list shows instead.
  EXPECT_FALSE(checked("usbSegment"));
  EXPECT_FALSE(checked("networkSegment"));
  EXPECT_TRUE(find<QComboBox>("bluetoothPick")->isVisible());
  click("bluetoothSearch");
  ASSERT_TRUE(waitUntil([&] { return find<QComboBox>("bluetoothPick")->count() == 1; }));
  EXPECT_EQ(find<QComboBox>("bluetoothPick")->currentText(), QStringLiteral("Ticket BT"));
  click("usbSegment");
  // The form changes at once, before anything is saved.
  EXPECT_EQ(screen->form().connection, QStringLiteral("usb"));
  EXPECT_FALSE(find<QComboBox>("bluetoothPick")->isVisible());
  // The group holds only the USB and network buttons, so once one of them is chosen no segment
  // leads back to Bluetooth.
  EXPECT_EQ(find<QAbstractButton>("usbSegment")->group()->buttons().size(), 2);
}

TEST_F(PrinterSettingsScreenTest, aNetworkSearchChoiceFillsTheTarget) {
  discovery->found = {DiscoveredPrinter{QStringLiteral("network"), QStringLiteral("127.0.0.23"),
                                        QStringLiteral("127.0.0.23"), 9100, std::nullopt,
                                        QStringLiteral("scan")}};
  // A placeholder host, so the address seen later can only have come from the search.
  runTask(settings().setPrinterConfig(Json::parse(R"({"connection":"network","host":"x"})")));
  PrinterSettingsScreen* screen = openScreen();
  click("networkSearch");
  ASSERT_TRUE(waitUntil([&] { return find<QPushButton>("printerChoice") != nullptr; }));
  // The choice shows the address and the port. The name found is the address itself here, and it
  // isn't repeated.
  EXPECT_EQ(find<QPushButton>("printerChoice")->text(), QStringLiteral("127.0.0.23 :9100"));
  saveScreen(window.get(), QStringLiteral("printer_search_fr"));
  click("printerChoice");
  ASSERT_TRUE(waitUntil(
      [&] { return find<QLineEdit>("hostField")->text() == QStringLiteral("127.0.0.23"); }));
  EXPECT_EQ(screen->form().connection, QStringLiteral("network"));
  // The form keeps the port as text, as typed in its field, while the search result gives it as a
  // number.
  EXPECT_EQ(screen->form().port, QStringLiteral("9100"));
  EXPECT_TRUE(checked("networkSegment"));

  // Nothing found: the message asks for the address, nothing changed.
  discovery->found.clear();
  click("networkSearch");
  EXPECT_TRUE(waitUntil([&] {
    return barText() ==
           QStringLiteral("Aucune imprimante trouvée sur le réseau. Saisissez son adresse.");
  }));
  // An empty search leaves the host chosen earlier in the form.
  EXPECT_EQ(screen->form().host, QStringLiteral("127.0.0.23"));
}

TEST_F(PrinterSettingsScreenTest, importedPrintersTheBadgeAndTheWindowsPickList) {
  // The stored printer "Old" is not among the installed ones, which is the case the pick list must
  // handle.
  installed = {QStringLiteral("EPSON"), QStringLiteral("Star")};
  runTask(settings().setPrinterConfig(Json::parse(R"({"windows_printer":"Old"})")));
  runTask(db.batch([&](Batch& b) {
    // The badge counts pending and printing tickets, 2 + 1 = 3. The seven finished ones are there
    // to show that they are left out.
    const std::pair<const char*, int> statuses[] = {{"pending", 2}, {"printing", 1}, {"done", 7}};
    for (const auto& [status, n] : statuses) {
      for (int i = 0; i < n; ++i) {
        PrintOutboxCompanion row;
        row.type = QStringLiteral("receipt");
        row.payloadJson = QStringLiteral("{}");
        row.status = QString::fromLatin1(status);
        row.createdAt = QDateTime::currentDateTimeUtc();
        b.insert(db.printOutbox, row);
      }
    }
  }));
  // Replaces the catalog refresh with one that writes three printers straight to the table, so the
  // import runs without a server. The third is a preparation printer.
  registry->syncWorkerProvider.get().setRefreshCatalogStep([this]() -> QCoro::Task<> {
    addPrinter(1, false);
    addPrinter(2, false);
    addPrinter(3, true);
    co_return;
  });
  openScreen();
  auto* pick = find<QComboBox>("windowsPrinterPick");
  ASSERT_TRUE(pick->isVisible());
  // Two installed printers plus the stored one make 3. Without the extra entry the stored name
  // could not be shown as the current choice.
  EXPECT_EQ(pick->count(), 3);
  EXPECT_EQ(pick->currentText(), QStringLiteral("Old"));
  EXPECT_TRUE(waitUntil([&] { return find<QLabel>("queueBadge")->text() == QStringLiteral("3"); }));
  // Asks whether the badge would show within the window, whatever the state of the window itself.
  EXPECT_TRUE(find<QLabel>("queueBadge")->isVisibleTo(window.get()));

  click("importPrintersButton");
  // Three printers were written but the message says 2: the preparation printer isn't counted, nor
  // does it get a row below.
  ASSERT_TRUE(waitUntil(
      [&] { return barText() == QStringLiteral("2 imprimante(s) importée(s) du serveur."); }));
  EXPECT_EQ(window->findChildren<QFrame*>(QStringLiteral("serverPrinterRow")).size(), 2);

  // A test print on a printer nobody answers on.
  click("testPrintButton");
  EXPECT_TRUE(waitUntil([&] { return barText() == QStringLiteral("Imprimante injoignable."); }));
}

TEST_F(PrinterSettingsScreenTest, arabicAtTheSmallestSize) {
  useLanguage(QStringLiteral("ar"));
  // Stored before the screen opens, so its first read already finds a printer to list.
  addPrinter(1, false);
  openScreen();
  // The server's printers are read after the form: the import button moves down once they show.
  ASSERT_TRUE(waitUntil([&] {
    return window->findChildren<QFrame*>(QStringLiteral("serverPrinterRow")).size() == 1;
  }));
  // Both buttons must be within reach at this size, although the form is longer in height than the
  // window may show at once.
  EXPECT_TRUE(reachable(find("saveButton"), window.get()));
  EXPECT_TRUE(reachable(find("importPrintersButton"), window.get()));
  EXPECT_GE(find("saveButton")->height(), 48);
  saveScreen(window.get(), QStringLiteral("printer_settings_ar"));
}

// A touch-only till types the printer's address on the screen: a tap on a field shows the
// keyboard under the form (digits for the port), the field stays in view above it, what is
// typed is saved, and Return puts the keyboard away.
TEST_F(PrinterSettingsScreenTest, theFieldsTypeOnTheScreensKeyboard) {
  window->resize(1024, 600);
  openScreen();
  click("networkSegment");
  processEventsFor(std::chrono::milliseconds(30));
  // The keyboard exists from the start but stays hidden until a field is tapped.
  auto* keyboard = find<QWidget>("fieldKeyboard");
  ASSERT_NE(keyboard, nullptr);
  EXPECT_FALSE(keyboard->isVisible());
  // Taps with the mouse instead of setting the focus from code, then leaves time for the keyboard
  // to appear and the page to move.
  const auto tapField = [&](const char* name) {
    auto* field = find<QLineEdit>(name);
    QTest::mouseClick(field, Qt::LeftButton);
    processEventsFor(std::chrono::milliseconds(30));
    return field;
  };
  // Presses keys by object name. A failed ASSERT inside a lambda leaves only the lambda, so the
  // test itself goes on to its next check.
  const auto type = [&](const QStringList& keys) {
    for (const QString& key : keys) {
      auto* button = keyboard->findChild<QAbstractButton*>(key);
      ASSERT_NE(button, nullptr) << key.toStdString();
      QTest::mouseClick(button, Qt::LeftButton);
    }
  };
  QLineEdit* host = tapField("hostField");
  ASSERT_TRUE(keyboard->isVisible());
  type({"symbolsKey", "key_1", "key_0", "key_.", "key_0", "key_.", "key_0", "key_.", "key_7"});
  EXPECT_EQ(host->text(), QStringLiteral("10.0.0.7"));
  // Tapping keys must not take the focus from the field, or the next key would have nowhere to
  // write.
  EXPECT_TRUE(host->hasFocus());
  // Above the keyboard, inside the window.
  processEventsFor(std::chrono::milliseconds(30));
  // The field and the keyboard have different parents, so both are mapped to window coordinates
  // before they are compared.
  const QRect field(host->mapTo(window.get(), QPoint(0, 0)), host->size());
  EXPECT_LE(field.bottom(), keyboard->mapTo(window.get(), QPoint(0, 0)).y());
  EXPECT_GE(field.top(), 0);
  saveScreen(window.get(), QStringLiteral("printer_host_keyboard"));

  QLineEdit* port = tapField("portField");
  ASSERT_TRUE(keyboard->isVisible());
  // The port field gets digits straight away, with no symbols key. Four backspaces clear the
  // default 9100, then 9101 is typed.
  type({"backspaceKey", "backspaceKey", "backspaceKey", "backspaceKey", "key_9", "key_1", "key_0",
        "key_1"});
  EXPECT_EQ(port->text(), QStringLiteral("9101"));
  type({"returnKey"});
  EXPECT_FALSE(keyboard->isVisible());
  click("saveButton");
  ASSERT_TRUE(waitUntil([&] { return barText() == QStringLiteral("Enregistrer"); }));
  const std::optional<QString> config = stored(QStringLiteral("printer_config"));
  ASSERT_TRUE(config);
  // Host and port are looked for as one piece of text, which relies on their being neighbours in
  // the stored configuration. The port is a number there, without quotes.
  EXPECT_TRUE(config->contains(QStringLiteral(R"("host":"10.0.0.7","port":9101)")))
      << config->toStdString();
}

// With the port typed on the number pad and the page brought to "Enregistrer" above the pad, a
// finger's tap on the button saves: the pad stays until the finger lifts, then goes, as it does
// on its own close key and on a drag of the page.
TEST_F(PrinterSettingsScreenTest, SaveIsTappedWhileTheNumberPadShows) {
  window->resize(1024, 600);
  openScreen();
  click("networkSegment");
  processEventsFor(std::chrono::milliseconds(30));
  auto* keyboard = find<QWidget>("fieldKeyboard");
  ASSERT_NE(keyboard, nullptr);
  QLineEdit* port = find<QLineEdit>("portField");
  QScrollArea* page = nullptr;
  // Walks up from the port field to the nearest scroll area, which is the page that has to move.
  for (QWidget* w = port->parentWidget(); w && !page; w = w->parentWidget()) {
    page = qobject_cast<QScrollArea*>(w);
  }
  ASSERT_NE(page, nullptr);
  // Brings the pad up from any scroll position and tells whether it shows. It is used three times,
  // as each way of closing the pad needs it open first.
  const auto showPad = [&] {
    // The tap lands where the field is on the screen.
    page->ensureWidgetVisible(port);
    processEventsFor(std::chrono::milliseconds(30));
    QTest::mouseClick(port, Qt::LeftButton);
    processEventsFor(std::chrono::milliseconds(30));
    return keyboard->isVisible();
  };
  ASSERT_TRUE(showPad());
  for (const char* key : {"backspaceKey", "backspaceKey", "backspaceKey", "backspaceKey", "key_9",
                          "key_1", "key_0", "key_1"}) {
    auto* button = keyboard->findChild<QAbstractButton*>(QLatin1String(key));
    ASSERT_NE(button, nullptr) << key;
    QTest::mouseClick(button, Qt::LeftButton);
  }
  EXPECT_EQ(port->text(), QStringLiteral("9101"));
  auto* save = find<QPushButton>("saveButton");
  // As the wheel brings it: the page at its end, the button above the pad.
  page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
  processEventsFor(std::chrono::milliseconds(30));
  // Worked out once, after the page has moved, and used for both press and release. Those events
  // go to the window and not to the button, so Qt looks for whatever lies at that point each time;
  // a button that moved in between would miss the release.
  const QRect button(save->mapTo(window.get(), QPoint(0, 0)), save->size());
  // If the pad covered the button, the tap would land on a key, so the test stops here.
  ASSERT_LE(button.bottom(), keyboard->mapTo(window.get(), QPoint(0, 0)).y());
  saveScreen(window.get(), QStringLiteral("printer_port_pad_save"));
  // As the window system hands on a finger: the press and all it sets off run before the
  // release comes, so the button must still be under the finger then.
  QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, button.center());
  processEventsFor(std::chrono::milliseconds(50));
  QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, button.center());
  ASSERT_TRUE(waitUntil([&] { return barText() == QStringLiteral("Enregistrer"); }));
  const std::optional<QString> config = stored(QStringLiteral("printer_config"));
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->contains(QStringLiteral(R"("port":9101)"))) << config->toStdString();
  // The pad goes only after the tap has done its work, hence the wait.
  EXPECT_TRUE(waitUntil([&] { return !keyboard->isVisible(); }));

  // The page was left at its end, so showPad() scrolls back to the port field before tapping it.
  ASSERT_TRUE(showPad());
  auto* close = keyboard->findChild<QAbstractButton*>(QStringLiteral("fieldKeyboardClose"));
  ASSERT_NE(close, nullptr);
  EXPECT_GE(close->height(), 48);
  QTest::mouseClick(close, Qt::LeftButton);
  EXPECT_FALSE(keyboard->isVisible());

  ASSERT_TRUE(showPad());
  // A drag of the page, which the page's scroller takes from the widgets under the finger.
  QWindow* screen = window->windowHandle();
  // The drag starts at the middle of the visible page, given in window coordinates because the
  // events are sent to the window.
  const QPoint inPage = page->viewport()->mapTo(window.get(), page->viewport()->rect().center());
  QTest::mousePress(screen, Qt::LeftButton, {}, inPage);
  // Ten moves of 12 pixels, 15 milliseconds apart, make a drag of 120 pixels over about 150
  // milliseconds. The steps let the scroller see a finger travelling, not a single jump, and the
  // release comes where the last move ended.
  for (int step = 1; step <= 10; ++step) {
    processEventsFor(std::chrono::milliseconds(15));
    QTest::mouseMove(screen, inPage - QPoint(0, 12 * step));
  }
  QTest::mouseRelease(screen, Qt::LeftButton, {}, inPage - QPoint(0, 120));
  EXPECT_TRUE(waitUntil([&] { return !keyboard->isVisible(); }));
}

}  // namespace
}  // namespace corvanta::test
