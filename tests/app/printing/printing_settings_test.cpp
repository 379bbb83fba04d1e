/*
 * Checks the printing settings from end to end: the printer form, the ticket numbering choice, the
 * labels of the print queue and the polling of a scanner bridge. The fixture tests write through a
 * real settings repository and database, load a form or state, and compare both the result and the
 * raw stored rows. The queue view tests give rows and JSON straight to the formatting functions.
 * The scanner tests run a poller against servers on loopback and wait for its signals or for its
 * last code to change.
 */
#include <gtest/gtest.h>
#include <QElapsedTimer>

#include <QDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "app/printing/print_queue_view.h"
#include "app/printing/printer_config_form.h"
#include "app/printing/scanner_bridge.h"
#include "app/printing/ticket_numbering.h"
#include "core/errors.h"
#include "data/local/pos_database.h"
#include "data/local/settings_repository.h"
#include "fake_server.h"
#include "i18n/app_strings.h"
#include "platform/secure_store_file.h"
#include "print/print_service.h"
#include "run_task.h"
#include "temp_data_dir.h"
#include "test_fixtures.h"

namespace corvanta::test {
namespace {

// Owns one database, settings repository and print service per test. The helpers reach the
// key-value table directly, beside the repository, so a test can check exactly which keys were
// written and plant values of its own.
class PrintingSettingsTest : public ::testing::Test {
 protected:
  // The body runs after the member initialisers, so the database and repository that makeService
  // needs already exist.
  PrintingSettingsTest() { makeService(); }

  void makeService() {
    PrintServiceOptions options;
    // The list of installed printers is read when the spooler is asked, so a test may fill it
    // after the service is built. Sending a job to the spooler does nothing.
    options.spooler =
        SpoolerAccess{[this] { return installed; }, [](const QString&, const QByteArray&) {}};
    options.terminalAddresses = [] { return std::vector<QHostAddress>{}; };
    service = std::make_unique<PrintService>(*db, settings(), std::move(options));
  }
  SettingsRepository& settings() { return *_settings; }
  // The repository the test owns, shared without ownership.
  std::shared_ptr<SettingsRepository> sharedSettings() {
    // Aliasing an empty shared_ptr gives a non-null pointer with no control block, so nothing is
    // deleted through it. It is valid only while _settings lives, and reopen replaces that object,
    // so a pointer taken before must not be used after.
    return std::shared_ptr<SettingsRepository>(std::shared_ptr<void>(), _settings.get());
  }

  // Nullopt means the key has no row, which tells a value never written from one stored empty.
  std::optional<QString> stored(const QString& key) {
    const auto& t = db->syncStateEntries;
    auto row = runTask(db->getSingleOrNull(select(t).where(t.key == key)));
    if (!row) return std::nullopt;
    return row->value;
  }
  // Goes around the repository and replaces an existing row, which lets a test plant a value
  // whatever the repository's own setters would do with it.
  void store(const QString& key, const QString& value) {
    SyncStateEntriesCompanion row;
    row.key = key;
    row.value = value;
    runTask(db->insert(db->syncStateEntries, row, InsertMode::insertOrReplace));
  }
  void useTerminalSettings(Json s) {
    runTask(settings().saveTerminalConfig(Json::object({{"settings", std::move(s)}})));
  }
  PrinterConfigForm load() { return runTask(PrinterConfigForm::load(settings(), *service)); }
  // Plays a restart. The service and repository go before the database they were built from, and
  // whatever a later load finds must come from storage, since the old objects are gone.
  void reopen() {
    service.reset();
    _settings.reset();
    // The new database object is constructed before the assignment destroys the old one, so the
    // two exist together for a moment.
    db = std::make_unique<PosDatabase>();
    _settings = std::make_unique<SettingsRepository>(*db, secureStore);
    makeService();
  }

  // The order of these members matters: the repository is built from the database and the secure
  // store, and the service, declared after them, is destroyed before them.
  std::unique_ptr<PosDatabase> db = std::make_unique<PosDatabase>();
  FileSecureStore secureStore{testDataDir()};
  std::unique_ptr<SettingsRepository> _settings =
      std::make_unique<SettingsRepository>(*db, secureStore);
  QStringList installed;
  std::unique_ptr<PrintService> service;
  const AppStrings fr = AppStrings::of(QStringLiteral("fr"));
};

TEST_F(PrintingSettingsTest, nothingStoredOpensWithTheDefaultsAndSaveWritesEveryKey) {
  PrinterConfigForm form = load();
  EXPECT_EQ(form.connection, QStringLiteral("usb"));
  EXPECT_EQ(form.host, QString());
  EXPECT_EQ(form.port, QStringLiteral("9100"));
  EXPECT_EQ(form.widthMm, 80);
  EXPECT_TRUE(form.openDrawer);
  EXPECT_EQ(form.printLanguage, QStringLiteral("fr"));
  EXPECT_EQ(form.arabicFontSize, 36);
  runTask(form.save(settings()));
  // The comparison is on the whole text, so a renamed, added or reordered key fails here. The port
  // is text in the form but a number once stored, and the 80 mm width brings its 576 dots with it.
  EXPECT_EQ(
      stored(QStringLiteral("printer_config")),
      QStringLiteral(
          R"({"connection":"usb","host":"","port":9100,"width_mm":80,"dots":576,"device":"/dev/usb/lp0","windows_printer":"","bluetooth_address":"","bluetooth_name":"","open_drawer":true,"receipt_header":"","receipt_footer":"","print_language":"fr","arabic_font_size":36})"));
  // Saving also writes these four keys outside the printer config, with switches stored as 1 or 0,
  // even though the form was not touched.
  EXPECT_EQ(stored(QStringLiteral("receipt_print_mode")), QStringLiteral("direct"));
  EXPECT_EQ(stored(QStringLiteral("receipt_printing_enabled")), QStringLiteral("1"));
  EXPECT_EQ(stored(QStringLiteral("print_preview_enabled")), QStringLiteral("0"));
  EXPECT_EQ(stored(QStringLiteral("pos_use_server_layout")), QStringLiteral("0"));
}

// The form looks in the printer config first, then in the terminal settings, and then uses its own
// defaults. Nothing is stored in the printer config here, so the terminal's values show.
TEST_F(PrintingSettingsTest, terminalSettingsFillWhatThePrinterConfigLacks) {
  useTerminalSettings(Json::parse(
      R"({"printer_width_mm":72,"receipt_header":"Salon Nour","printer_device":"/dev/usb/lp1",
          "printer_open_drawer":false,"receipt_arabic_font_size":40})"));
  PrinterConfigForm form = load();
  EXPECT_EQ(form.widthMm, 72);
  EXPECT_EQ(form.header, QStringLiteral("Salon Nour"));
  EXPECT_EQ(form.device, QStringLiteral("/dev/usb/lp1"));
  EXPECT_FALSE(form.openDrawer);
  EXPECT_EQ(form.arabicFontSize, 40);
  const Json config = form.toPrinterConfig();
  EXPECT_EQ(config["width_mm"], 72);
  // Dots do not scale with the width: 72 mm gives 384 where 80 mm gives 576.
  EXPECT_EQ(config["dots"], 384);

  // A cleared header is stored empty, and the terminal's header shows again next time.
  form.header = QStringLiteral("   ");
  runTask(form.save(settings()));
  EXPECT_EQ(runTask(settings().printerConfig())["receipt_header"], "");
  EXPECT_EQ(load().header, QStringLiteral("Salon Nour"));
}

// Each value falls back on its own, so one bad entry does not discard the rest. "x" is no port and
// gives 9100, "yes" is no boolean and gives true, a blank language gives fr, and 58.9 is cut to
// 58, not rounded to 59.
TEST_F(PrintingSettingsTest, storedValuesOfTheWrongKindFallBack) {
  runTask(settings().setPrinterConfig(Json::parse(
      R"({"connection":"bluetooth","port":"x","open_drawer":"yes","width_mm":58.9,
          "print_language":" ","receipt_footer":"Merci"})")));
  PrinterConfigForm form = load();
  EXPECT_EQ(form.connection, QStringLiteral("bluetooth"));
  EXPECT_EQ(form.port, QStringLiteral("9100"));
  EXPECT_TRUE(form.openDrawer);
  EXPECT_EQ(form.widthMm, 58);
  EXPECT_EQ(form.printLanguage, QStringLiteral("fr"));
  EXPECT_EQ(form.footer, QStringLiteral("Merci"));
  EXPECT_EQ(form.toPrinterConfig()["connection"], "bluetooth");
  // A long header is cut to what the field takes.
  form.header = QString(700, QLatin1Char('a'));
  // The letters are ASCII, so bytes and characters count the same: 700 go in and 500 come out.
  EXPECT_EQ(form.toPrinterConfig()["receipt_header"].get<std::string>().size(), 500u);
}

// Bad text in the port field never raises an error; it turns into 9100. The accepted range runs
// from 1 to 65535, both ends included, and spaces around the digits are ignored, so " 9101 " is
// 9101.
TEST_F(PrintingSettingsTest, portFieldIsRangeChecked) {
  const std::pair<const char*, int> cases[] = {{"", 9100},       {"abc", 9100}, {"70000", 9100},
                                               {"0", 9100},      {"-5", 9100},  {" 9101 ", 9101},
                                               {"65535", 65535}, {"1", 1}};
  for (const auto& [field, port] : cases) {
    EXPECT_EQ(PrinterConfigForm::portOf(QString::fromUtf8(field)), port) << field;
  }
}

// The form carries USB identifiers it was loaded with and adds none of its own. An empty name
// counts as not stored, so its key is left out of the config.
TEST_F(PrintingSettingsTest, usbIdsSurviveOnlyWhenStored) {
  runTask(settings().setPrinterConfig(Json::parse(
      R"({"usb_device_id":3,"usb_vendor_id":1208,"usb_product_id":514,"usb_name":""})")));
  Json config = load().toPrinterConfig();
  EXPECT_EQ(config["usb_device_id"], 3);
  EXPECT_EQ(config["usb_vendor_id"], 1208);
  EXPECT_EQ(config["usb_product_id"], 514);
  EXPECT_FALSE(config.contains("usb_name"));
  // Setting the config replaces the whole of it. The three ids from the first config are therefore
  // gone, and a merge would make the next check fail.
  runTask(settings().setPrinterConfig(Json::parse(R"({"usb_name":"Caisse 1"})")));
  config = load().toPrinterConfig();
  EXPECT_FALSE(config.contains("usb_device_id"));
  EXPECT_EQ(config["usb_name"], "Caisse 1");
}

// A saved printer name that is not installed goes to the head of the list, so the current choice
// can still be shown. One that is installed keeps its place without a duplicate, and a blank name
// adds nothing.
TEST_F(PrintingSettingsTest, pickListsAndChoices) {
  EXPECT_EQ(
      windowsPrinterEntries(QStringLiteral("Old"), {QStringLiteral("A"), QStringLiteral("B")}),
      QStringList({QStringLiteral("Old"), QStringLiteral("A"), QStringLiteral("B")}));
  EXPECT_EQ(windowsPrinterEntries(QStringLiteral("B"), {QStringLiteral("A"), QStringLiteral("B")}),
            QStringList({QStringLiteral("A"), QStringLiteral("B")}));
  EXPECT_EQ(windowsPrinterEntries(QStringLiteral(" "), {QStringLiteral("A")}),
            QStringList({QStringLiteral("A")}));

  PrinterConfigForm form;
  const DiscoveredPrinter network{QStringLiteral("network"),
                                  QStringLiteral("127.0.0.23"),
                                  QStringLiteral("127.0.0.23"),
                                  9100,
                                  std::nullopt,
                                  QStringLiteral("scan")};
  const DiscoveredPrinter paired{
      QStringLiteral("bluetooth"), QStringLiteral("P1"),    std::nullopt, std::nullopt,
      QStringLiteral("AA:BB"),     QStringLiteral("paired")};
  EXPECT_EQ(discoveredPrinterLabel(network), QStringLiteral("127.0.0.23 :9100"));
  // A paired printer has no port of its own, so the label falls back to 9100.
  EXPECT_EQ(discoveredPrinterLabel(paired), QStringLiteral("P1 :9100"));
  // choose ignores a Bluetooth printer and leaves the connection at its default, usb. The
  // Bluetooth name and address are filled in by chooseBluetooth alone.
  form.choose(paired);
  EXPECT_EQ(form.connection, QStringLiteral("usb"));
  form.choose(network);
  EXPECT_EQ(form.connection, QStringLiteral("network"));
  EXPECT_EQ(form.host, QStringLiteral("127.0.0.23"));
  EXPECT_EQ(form.port, QStringLiteral("9100"));
  form.chooseBluetooth(paired);
  EXPECT_EQ(form.toPrinterConfig()["bluetooth_name"], "P1");
  EXPECT_EQ(form.toPrinterConfig()["bluetooth_address"], "AA:BB");
}

TEST_F(PrintingSettingsTest, importedPrintersListTheReceiptOnesWithTheirLine) {
  // Rows get the usage "receipt" whatever their role, so only isPreparation can keep a printer out
  // of the list. Printer 2 alone receives a category list.
  auto add = [this](int64_t id, bool preparation, std::optional<QString> host) {
    PrintersCompanion row;
    row.id = id;
    row.name = QStringLiteral("P%1").arg(id);
    row.usage = std::optional<QString>(QStringLiteral("receipt"));
    row.isPreparation = preparation;
    row.host = host;
    if (id == 2) row.categoryIdsJson = QStringLiteral("[4]");
    runTask(db->insert(db->printers, row));
  };
  add(1, false, QStringLiteral("127.0.0.9"));
  add(2, false, std::nullopt);
  add(3, true, std::nullopt);
  const std::vector<Printer> rows = runTask(receiptPrinters(*db));
  // Printer 3 is for preparation and drops out, leaving two of the three.
  ASSERT_EQ(rows.size(), 2u);
  // The last part of the line is the host when there is one; printer 2 has no host but has
  // categories, so it shows that word instead.
  EXPECT_EQ(serverPrinterLine(rows[0]), QStringLiteral("receipt · server · 127.0.0.9"));
  EXPECT_EQ(serverPrinterLine(rows[1]), QStringLiteral("receipt · server · catégories"));
}

// The counts must come from the whole table. The 250 failed rows are the oldest, behind 203 newer
// ones, so counting within a limited page of recent rows would fall short.
TEST_F(PrintingSettingsTest, countsCoverTheWholeQueue) {
  auto insert = [this](const QString& status, int64_t when, int n) {
    for (int i = 0; i < n; ++i) {
      PrintOutboxCompanion row;
      row.type = QStringLiteral("receipt");
      row.payloadJson = QStringLiteral("{}");
      row.status = status;
      // Rows of one batch lie a second apart, so the failed ones run from 1000 to 1249 and stay
      // older than the done ones, which start at 100000.
      row.createdAt = QDateTime::fromSecsSinceEpoch(when + i, Qt::UTC);
      runTask(db->insert(db->printOutbox, row));
    }
  };
  insert(QStringLiteral("failed"), 1000, 250);
  insert(QStringLiteral("done"), 100000, 200);
  insert(QStringLiteral("pending"), 200000, 2);
  insert(QStringLiteral("printing"), 200000, 1);
  const PrintQueueCounts counts = runTask(service->queueCounts());
  EXPECT_EQ(counts.failed, 250);
  EXPECT_EQ(counts.pending + counts.printing, 3);
}

TEST(PrintQueueView, targetLabels) {
  const AppStrings fr = AppStrings::of(QStringLiteral("fr"));
  // Each kind of connection has its own order of fallbacks. A network target shows its trimmed
  // host with port 9100 unless another is given. A USB target tries usb_name, then
  // windows_printer, skipping blanks. A serial one shows its device, or the word "serial" without
  // one.
  const std::pair<const char*, QString> cases[] = {
      {R"({"connection":"network","host":"127.0.0.40"})", QStringLiteral("127.0.0.40:9100")},
      {R"({"connection":"network","host":" 127.0.0.40 ","port":9101})",
       QStringLiteral("127.0.0.40:9101")},
      {R"({"connection":"network","host":null})", fr.printerNoHost()},
      {R"({"connection":"bluetooth"})", fr.printerNotConfigured()},
      {R"({"connection":"bluetooth","bluetooth_address":"AA:BB"})", QStringLiteral("AA:BB")},
      {R"({"connection":"usb","usb_name":"Caisse 1"})", QStringLiteral("Caisse 1")},
      {R"({"connection":"usb","usb_name":" ","windows_printer":"EPSON"})", QStringLiteral("EPSON")},
      // Nothing set up: no spooler printer, whatever the device says.
      {R"({"connection":"usb","windows_printer":"","device":"/dev/usb/lp0"})",
       fr.printerNotConfigured()},
      {R"({})", fr.printerNotConfigured()},
      {R"({"connection":"serial","device":"/dev/ttyS0"})", QStringLiteral("/dev/ttyS0")},
      {R"({"connection":"serial"})", QStringLiteral("serial")},
  };
  for (const auto& [target, label] : cases) {
    EXPECT_EQ(printerTargetLabel(Json::parse(target), fr), label) << target;
  }
  // The line joins the print mode, whether receipts are on, and the target label, in that order.
  EXPECT_EQ(queueDiagnostics(QStringLiteral("agent"), false,
                             Json::parse(R"({"connection":"network","host":"127.0.0.40"})"), fr),
            QStringLiteral("Mode d’impression : Agent d’impression · Reçus : désactivés · "
                           "127.0.0.40:9100"));
  // In Arabic the address keeps its order inside the right-to-left line.
  const AppStrings ar = AppStrings::of(QStringLiteral("ar"));
  // U+2066 and U+2069 open and close a left-to-right isolate. Without them the bidirectional
  // layout could move the slashes of the path around inside Arabic text.
  EXPECT_TRUE(queueDiagnostics(QStringLiteral("direct"), true,
                               Json::parse(R"({"connection":"serial","device":"/dev/ttyS0"})"), ar)
                  .endsWith(QChar(0x2066) + QStringLiteral("/dev/ttyS0") + QChar(0x2069)));
}

TEST(PrintQueueView, localRows) {
  const AppStrings fr = AppStrings::of(QStringLiteral("fr"));
  PrintOutboxData row;
  row.type = QStringLiteral("receipt");
  row.payloadJson = QStringLiteral(R"({"order":{"reference":" T-12 "}})");
  row.attempts = 2;
  // Built in local time, so the subtitle reads 09:05 in whatever zone the test runs.
  row.createdAt = QDateTime(QDate(2025, 3, 14), QTime(9, 5), Qt::LocalTime);
  EXPECT_EQ(localRowTitle(row, fr), QStringLiteral("Ticket de caisse · T-12"));
  EXPECT_EQ(localRowSubtitle(row, fr), QStringLiteral("Créé 14/03 09:05 · Tentatives : 2"));
  // Text that is not JSON, a list, an order that is no object and a blank reference all give no
  // reference instead of an error, so a damaged payload can still be listed.
  for (const char* payload :
       {"not json", "[]", R"({"order":"x"})", R"({"order":{"reference":" "}})"}) {
    row.payloadJson = QString::fromUtf8(payload);
    EXPECT_EQ(queuedReference(row.payloadJson), std::nullopt) << payload;
  }
  row.payloadJson = QStringLiteral(R"({"order":{"reference":42}})");
  EXPECT_EQ(queuedReference(row.payloadJson), QStringLiteral("42"));
  // An unknown type is shown as its own text, while an unknown status reads as pending.
  // "processing" and "printed" are other words for printing and done.
  EXPECT_EQ(queueTypeLabel(QStringLiteral("test"), fr), QStringLiteral("test"));
  EXPECT_EQ(queueTypeLabel(QStringLiteral("day_report"), fr), fr.printDay());
  EXPECT_EQ(queueStatusLabel(QStringLiteral("processing"), fr), fr.printQueuePrinting());
  EXPECT_EQ(queueStatusLabel(QStringLiteral("printed"), fr), fr.printQueueDone());
  EXPECT_EQ(queueStatusLabel(QStringLiteral("odd"), fr), fr.printQueuePending());
}

TEST(PrintQueueView, serverAnswers) {
  const AppStrings fr = AppStrings::of(QStringLiteral("fr"));
  // Entries of the job list that are not objects are skipped, so the 1 and the "x" vanish and two
  // jobs remain out of four entries.
  const ServerQueue queue = readServerQueue(Json::parse(
      R"({"jobs":[{"type":"test","reference":" R1 ","printer":"Bar","created_at":"2025-03-14T09:05:00"},
                  1, "x", {"status":"failed","error":"paper","created_at":"junk"}],
          "counts":{"pending":3}})"));
  ASSERT_EQ(queue.jobs.size(), 2u);
  EXPECT_EQ(serverJobTitle(queue.jobs[0], fr), QStringLiteral("test · R1 · Bar"));
  // A job without a status reads as pending.
  EXPECT_EQ(queue.jobs[0].status, QStringLiteral("pending"));
  EXPECT_FALSE(serverJobSubtitle(queue.jobs[0], fr).isEmpty());
  // A date that can't be parsed leaves the subtitle empty; the job itself is kept along with its
  // error.
  EXPECT_EQ(serverJobSubtitle(queue.jobs[1], fr), QString());
  EXPECT_EQ(queue.jobs[1].error, QStringLiteral("paper"));
  EXPECT_TRUE(queue.hasCounts());
  // A count missing from the counts object is 0, so failed is 0 beside pending 3. With no counts
  // object at all, hasCounts is false, which tells "none given" from "all zero".
  EXPECT_EQ(queue.pending, 3);
  EXPECT_EQ(queue.failed, 0);
  EXPECT_FALSE(readServerQueue(Json::parse(R"({"jobs":[]})")).hasCounts());
  // A wrong outer shape is an error, unlike a wrong entry inside the list: the answer must be an
  // object, and jobs must be a list.
  for (const char* bad : {"[]", "\"<html>\"", R"({"jobs":{}})", R"({"jobs":"x"})"}) {
    EXPECT_THROW(readServerQueue(Json::parse(bad)), InvalidDataException) << bad;
  }
}

TEST_F(PrintingSettingsTest, numberingFollowsTheConfigurationUntilAChoiceIsStored) {
  runTask(
      settings().saveTerminalConfig(Json::parse(R"({"settings":{"ticket_number_mode":"local"}})")));
  auto state = runTask(TicketNumberingChoice::load(settings()));
  EXPECT_EQ(state.mode, QStringLiteral("local"));
  // A mode that comes from the configuration is not a choice made here, so nothing waits to be
  // sent.
  EXPECT_FALSE(state.pending);
}

TEST_F(PrintingSettingsTest, numberingChoiceOfflineWaitsAndSurvivesARestart) {
  int reloads = 0;
  TicketNumberingChoice::Services services{sharedSettings(),
                                           [](QString) -> QCoro::Task<QString> {
                                             throw std::runtime_error("offline");
                                             // Never reached, but it makes the lambda a coroutine.
                                             // Without it the exception would leave the call
                                             // itself instead of being carried by the task that is
                                             // awaited.
                                             co_return QString();
                                           },
                                           [&reloads]() -> QCoro::Task<> {
                                             ++reloads;
                                             co_return;
                                           }};
  // The failed send is not an error for the caller: choose answers true, and the reload still runs
  // once. The mode is in force at once, while the pending mark remembers that the server has not
  // confirmed it.
  EXPECT_TRUE(runTask(TicketNumberingChoice::choose(services, QStringLiteral("local"))));
  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(stored(QStringLiteral("ticket_number_mode")), QStringLiteral("local"));
  EXPECT_EQ(stored(QStringLiteral("ticket_number_mode_pending")), QStringLiteral("local"));
  reopen();
  auto state = runTask(TicketNumberingChoice::load(settings()));
  EXPECT_EQ(state.mode, QStringLiteral("local"));
  EXPECT_TRUE(state.pending);
}

// The mode and its pending mark are one write: a failure stores neither, and nothing is sent.
TEST_F(PrintingSettingsTest, numberingChoiceIsStoredWholeOrNotAtAll) {
  // The trigger is temporary and refuses only the pending mark, so the mode's own row would be
  // accepted. Finding no mode afterwards shows that the failed mark left none behind, whichever of
  // the two is written first.
  runTask(db->run([](Connection& c) {
    c.execute(
        "CREATE TEMP TRIGGER refuse_mark BEFORE INSERT ON sync_state_entries "
        "WHEN NEW.key = 'ticket_number_mode_pending' BEGIN SELECT RAISE(ABORT, 'full'); END");
  }));
  int sends = 0;
  TicketNumberingChoice::Services services{sharedSettings(),
                                           [&sends](QString m) -> QCoro::Task<QString> {
                                             ++sends;
                                             co_return m;
                                           },
                                           []() -> QCoro::Task<> { co_return; }};
  EXPECT_THROW(runTask(TicketNumberingChoice::choose(services, QStringLiteral("local"))),
               DatabaseException);
  EXPECT_EQ(stored(QStringLiteral("ticket_number_mode")), std::nullopt);
  EXPECT_EQ(stored(QStringLiteral("ticket_number_mode_pending")), std::nullopt);
  // Storing comes before sending, so a choice that could not be kept never reaches the server.
  EXPECT_EQ(sends, 0);
}

TEST_F(PrintingSettingsTest, numberingAnswerNeverOverwritesANewerChoice) {
  // The server keeps another mode than the one sent: its answer is stored.
  TicketNumberingChoice::Services services{
      sharedSettings(), [](QString) -> QCoro::Task<QString> { co_return QStringLiteral("server"); },
      []() -> QCoro::Task<> { co_return; }};
  // False, because the mode now in force is the server's and not the one asked for. The answer
  // settles the matter, so the pending mark goes too.
  EXPECT_FALSE(runTask(TicketNumberingChoice::choose(services, QStringLiteral("local"))));
  EXPECT_EQ(stored(QStringLiteral("ticket_number_mode")), QStringLiteral("server"));
  EXPECT_EQ(stored(QStringLiteral("ticket_number_mode_pending")), std::nullopt);

  // "local" is on its way when "server" is picked: the late answer changes nothing.
  services.send = [this](QString mode) -> QCoro::Task<QString> {
    auto picking = settings().setPendingTicketNumberMode(QStringLiteral("server"));
    co_await picking;
    auto storing = settings().setTicketNumberMode(QStringLiteral("server"));
    co_await storing;
    co_return mode;
  };
  // The answer speaks for "local" while the mark says "server", so it is dropped. The mark stays,
  // since the newer choice has not been confirmed.
  EXPECT_TRUE(runTask(TicketNumberingChoice::choose(services, QStringLiteral("local"))));
  EXPECT_EQ(stored(QStringLiteral("ticket_number_mode")), QStringLiteral("server"));
  EXPECT_EQ(stored(QStringLiteral("ticket_number_mode_pending")), QStringLiteral("server"));
  // Settling works only while the mode it speaks for is still the pending one. "local" no longer
  // matches and changes nothing; "server" matches and clears the mark.
  EXPECT_FALSE(
      runTask(settings().settleTicketNumberMode(QStringLiteral("local"), QStringLiteral("local"))));
  EXPECT_TRUE(runTask(
      settings().settleTicketNumberMode(QStringLiteral("server"), QStringLiteral("server"))));
  EXPECT_EQ(stored(QStringLiteral("ticket_number_mode_pending")), std::nullopt);
}

TEST_F(PrintingSettingsTest, scannerDefaultsAndStoredForms) {
  ScannerSettings s = runTask(ScannerSettings::load(settings()));
  EXPECT_FALSE(s.enabled);
  EXPECT_EQ(s.brand, QStringLiteral("hid_generic"));
  EXPECT_EQ(s.mode, QStringLiteral("usb"));
  EXPECT_EQ(s.port, QString());
  EXPECT_EQ(s.bridgeUrl, QString());
  // Planted directly because "serial" is not a mode the loader keeps; it reads back as usb.
  store(QStringLiteral("pos_scanner_mode"), QStringLiteral("serial"));
  runTask(settings().setScannerBridgeUrl(QStringLiteral(" http://127.0.0.1:8099 ")));
  s = runTask(ScannerSettings::load(settings()));
  EXPECT_EQ(s.mode, QStringLiteral("usb"));
  EXPECT_EQ(s.bridgeUrl, QStringLiteral("http://127.0.0.1:8099"));
}

TEST(ScannerBridge, onlyABridgeInUseWithAnHttpAddressIsAsked) {
  const QString url = QStringLiteral(" http://127.0.0.1:8099 ");
  EXPECT_EQ(ScannerBridgePoller::scanAddress(true, QStringLiteral("bridge"), url),
            QStringLiteral("http://127.0.0.1:8099/scan"));
  EXPECT_EQ(ScannerBridgePoller::scanAddress(false, QStringLiteral("bridge"), url), std::nullopt);
  EXPECT_EQ(ScannerBridgePoller::scanAddress(true, QStringLiteral("usb"), url), std::nullopt);
  EXPECT_EQ(ScannerBridgePoller::scanAddress(true, QStringLiteral("bluetooth"), url), std::nullopt);
  for (const char* address :
       {"", "  ", "file:///etc/hostname", "qrc:/x", "ftp://127.0.0.1", "127.0.0.1:8099"}) {
    EXPECT_EQ(ScannerBridgePoller::scanAddress(true, QStringLiteral("bridge"),
                                               QString::fromUtf8(address)),
              std::nullopt)
        << address;
  }
  EXPECT_EQ(ScannerBridgePoller::codeOf(R"({"code":1234})"), QStringLiteral("1234"));
  EXPECT_EQ(ScannerBridgePoller::codeOf(R"({"code":"A-1"})"), QStringLiteral("A-1"));
  // These answers carry no code and give nullopt. That is a different result from kUnavailable,
  // because a bridge with nothing scanned is still working.
  for (const char* answer : {R"({"code":""})", R"({"code":null})", "{}", "[1]", "junk", ""}) {
    EXPECT_EQ(ScannerBridgePoller::codeOf(answer), std::nullopt) << answer;
  }
  // A listed code is shown as its text while it stays shallow; a deep one is refused.
  EXPECT_EQ(ScannerBridgePoller::codeOf(R"({"code":[1,["a"]]})"), QStringLiteral(R"([1,["a"]])"));
  // The text around the brackets takes 9 bytes, so subtracting 10 before halving keeps the whole
  // body below the size limit. The refusal can then come only from the nesting.
  const int depth = (ScannerBridgePoller::kMaxAnswerBytes - 10) / 2;
  const QByteArray deep = "{\"code\":" + QByteArray(depth, '[') + QByteArray(depth, ']') + "}";
  EXPECT_EQ(ScannerBridgePoller::codeOf(deep), ScannerBridgePoller::kUnavailable);
}

// A bridge on loopback that announces a body and sends it one byte at a time, without end.
class TricklingBridge {
 public:
  explicit TricklingBridge(std::chrono::milliseconds every) {
    // Port 0 lets the system pick a free port, which url reads back.
    EXPECT_TRUE(_server.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this, every] {
      while (QTcpSocket* socket = _server.nextPendingConnection()) {
        // No length is given, so the body ends only when the connection closes, and the opening
        // brace starts JSON that is never completed.
        socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{");
        // The timer is a child of the socket, so deleting the socket on disconnect also ends the
        // drip.
        auto* drip = new QTimer(socket);
        QObject::connect(drip, &QTimer::timeout, socket, [socket] { socket->write(" "); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        drip->start(every);
      }
    });
  }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort()); }

 private:
  QTcpServer _server;
};

// Each of three bridges breaks a different limit: nesting within the allowed size, a body without
// end, and a body too slow to finish. All must end the poll with the same code and with bounded
// memory growth.
TEST(ScannerBridge, aHostileBridgeGetsUnavailableWithinTheLimitsAndNoMore) {
  constexpr qint64 kBound = residentGrowthBound(32, 160);
  FakeServer nested;
  const int depth = (ScannerBridgePoller::kMaxAnswerBytes - 10) / 2;
  FakeResponse deep;
  deep.body = "{\"code\":" + QByteArray(depth, '[') + QByteArray(depth, ']') + "}";
  nested.on("GET", QStringLiteral("/scan"), deep);
  EndlessAnswer endless("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
  TricklingBridge trickling(std::chrono::milliseconds(100));
  const QString endlessUrl = QStringLiteral("http://127.0.0.1:%1").arg(endless.port());
  for (const QString& url : {nested.url(), endlessUrl, trickling.url()}) {
    SCOPED_TRACE(url.toStdString());
    ScannerBridgePoller poller;
    poller.setEnabled(true);
    poller.setMode(QStringLiteral("bridge"));
    poller.setBridgeUrl(url);
    // The trickle would go on for minutes, each byte in time for an inactivity limit.
    poller.setRequestLimit(std::chrono::milliseconds(600));
    bool ended = false;
    QObject::connect(&poller, &ScannerBridgePoller::pollEnded, [&] { ended = true; });
    // Measured after the poller is set up, so the difference covers the poll and not the
    // preparation.
    const qint64 before = residentBytes();
    poller.pollOnce();
    // Waits for the end of the poll, not for a code, so the checks below read a final result.
    // Going on without that end would make them meaningless.
    ASSERT_TRUE(waitUntil([&] { return ended; }));
    EXPECT_EQ(poller.lastCode(), ScannerBridgePoller::kUnavailable);
    EXPECT_LT(residentBytes() - before, kBound);
  }
}

TEST(ScannerBridge, pollsTheBridgeOneRequestAtATime) {
  FakeServer bridge;
  bridge.on("GET", QStringLiteral("/scan"), FakeResponse::json(Json::parse(R"({"code":1234})")));
  ScannerBridgePoller poller;
  poller.setInterval(std::chrono::milliseconds(20));
  poller.setEnabled(true);
  poller.setMode(QStringLiteral("bridge"));
  poller.setBridgeUrl(QStringLiteral(" ") + bridge.url() + QStringLiteral(" "));
  poller.start();
  ASSERT_TRUE(waitUntil([&] { return poller.lastCode() == QStringLiteral("1234"); }));
  EXPECT_EQ(bridge.last().path, QStringLiteral("/scan"));

  // Answers that say nothing leave the code; a bridge that stops, or answers without end, is
  // unavailable.
  for (const char* answer : {R"({"code":""})", "[1]", "{}"}) {
    bridge.on("GET", QStringLiteral("/scan"), FakeResponse::json(Json::parse(answer)));
    const qsizetype before = bridge.requests().size();
    // Two further requests are needed, not one. Requests never overlap, so the second starts only
    // after the first answer has been dealt with, and the code checked next has been through it.
    ASSERT_TRUE(waitUntil([&] { return bridge.requests().size() > before + 1; }));
    EXPECT_EQ(poller.lastCode(), QStringLiteral("1234")) << answer;
  }
  FakeResponse huge;
  // Blank text is not a code and alone would leave "1234" in place, so the change to unavailable
  // must come from the size of the body.
  huge.body = QByteArray(10 * 1024 * 1024, ' ');
  bridge.on("GET", QStringLiteral("/scan"), huge);
  EXPECT_TRUE(waitUntil([&] { return poller.lastCode() == ScannerBridgePoller::kUnavailable; }));
}

TEST(ScannerBridge, aHangingBridgeHoldsOneRequestAndIsUnavailableAfterTheLimit) {
  FakeServer bridge;
  bridge.on("GET", QStringLiteral("/scan"), FakeResponse::hanging());
  ScannerBridgePoller poller;
  // Far shorter than the request limit: about forty intervals pass during 2 s, and none of them
  // may start another request while one is held.
  poller.setInterval(std::chrono::milliseconds(50));
  poller.setEnabled(true);
  poller.setMode(QStringLiteral("bridge"));
  poller.setBridgeUrl(bridge.url());
  // What the bridge had seen when the code first changed: the one held request, for the limit.
  QStringList codes;
  qsizetype requestsAtChange = -1;
  QElapsedTimer clock;
  qint64 changedAfterMs = -1;
  QObject::connect(&poller, &ScannerBridgePoller::lastCodeChanged, [&](const QString& code) {
    // Only the first change is measured; later polls hang as well and would overwrite the count
    // and the time.
    if (codes.isEmpty()) {
      requestsAtChange = bridge.requests().size();
      changedAfterMs = clock.elapsed();
    }
    codes.append(code);
  });
  clock.start();
  poller.start();
  EXPECT_TRUE(waitUntil([&] { return !codes.isEmpty(); }, std::chrono::seconds(20)));
  // Stops here when no change came, since first() on an empty list is not allowed.
  ASSERT_FALSE(codes.isEmpty());
  EXPECT_EQ(codes.first(), ScannerBridgePoller::kUnavailable);
  EXPECT_EQ(requestsAtChange, 1);
  EXPECT_GE(changedAfterMs, 1800);  // the 2 s limit, less a coarse timer's slack

  // A port where nothing listens fails at once instead of hanging, and leads to the same code. A
  // single pollOnce is enough, without starting the timer.
  ScannerBridgePoller stopped;
  stopped.setEnabled(true);
  stopped.setMode(QStringLiteral("bridge"));
  stopped.setBridgeUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
  stopped.pollOnce();
  EXPECT_TRUE(waitUntil([&] { return stopped.lastCode() == ScannerBridgePoller::kUnavailable; }));
}

TEST(ScannerBridge, portSearchReportsThePortsThatExist) {
  QTemporaryDir folder;
  EXPECT_EQ(scannerPortCandidates(folder.path()).size(), 20);
  EXPECT_EQ(scannerPortsMessage(existingScannerPorts(folder.path())),
            QStringLiteral("Ports testés: aucun"));
  // Ordinary files are enough, as the search looks at which paths exist.
  writeFile(folder.filePath(QStringLiteral("ttyACM0")));
  writeFile(folder.filePath(QStringLiteral("ttyUSB1")));
  const QStringList existing = existingScannerPorts(folder.path());
  // The result follows the order of the candidates: ttyUSB1 comes first although ttyACM0 was
  // created earlier and sorts before it.
  EXPECT_EQ(existing, QStringList({folder.filePath(QStringLiteral("ttyUSB1")),
                                   folder.filePath(QStringLiteral("ttyACM0"))}));
  EXPECT_EQ(scannerPortsMessage(existing),
            QStringLiteral("Ports testés: ") + existing.join(QStringLiteral(", ")));
  // The message names at most four ports; the fifth is left out without a sign.
  EXPECT_EQ(scannerPortsMessage({"a", "b", "c", "d", "e"}),
            QStringLiteral("Ports testés: a, b, c, d"));
}

}  // namespace
}  // namespace corvanta::test
