/*
 * Checks how text rows of the settings table become flags, texts, choices and JSON objects, and
 * what the setters write back. Raw rows are planted and read beside the repository, so a test can
 * store a text that a setter would have changed, or see exactly what a setter stored. Repository
 * calls return coroutine tasks, which runTask drives to their result. Within one test the rows
 * stay in place between steps, so later expectations depend on earlier writes and their order
 * matters.
 */
#include "data/local/settings_repository.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/errors.h"
#include "platform/secure_store_file.h"
#include "run_task.h"
#include "settings_rows.h"
#include "temp_data_dir.h"

namespace corvanta {
namespace {

using test::runTask;
using Map = SettingsRepository::Map;

// Google Test builds a new fixture object for each test, so the members below are not shared
// between tests.
class SettingsRepositoryTest : public ::testing::Test {
 protected:
  void store(const QString& key, const QString& value) { test::storeSetting(db, key, value); }
  std::optional<QString> stored(const QString& key) { return test::storedSetting(db, key); }

  // The order of these members matters: settings is constructed from db and secureStore, so both
  // must be declared before it, and they are then destroyed after it.
  PosDatabase db;
  FileSecureStore secureStore{test::testDataDir()};
  SettingsRepository settings{db, secureStore};
};

// One row of the flag table. The two functions hold pointers to repository methods and take the
// repository as their first argument, so a single loop can drive each flag.
struct FlagCase {
  const char* key;
  bool byDefault;
  std::function<QCoro::Task<bool>(SettingsRepository&)> read;
  std::function<QCoro::Task<>(SettingsRepository&, bool)> write;  // empty for the scale
};

// byDefault is the value expected both without a row and with a text that is not recognised. A new
// flag needs just one more entry here to go through the same checks.
const FlagCase kFlags[] = {
    {"pos_offline_mode", false, &SettingsRepository::offlineMode,
     &SettingsRepository::setOfflineMode},
    {"receipt_printing_enabled", true, &SettingsRepository::receiptPrintingEnabled,
     &SettingsRepository::setReceiptPrintingEnabled},
    {"print_preview_enabled", false, &SettingsRepository::printPreviewEnabled,
     &SettingsRepository::setPrintPreviewEnabled},
    {"print_queue_paused", false, &SettingsRepository::printPaused,
     &SettingsRepository::setPrintPaused},
    {"pos_use_server_layout", false, &SettingsRepository::useServerLayout,
     &SettingsRepository::setUseServerLayout},
    {"pos_show_products_without_image", true, &SettingsRepository::showProductsWithoutImage,
     &SettingsRepository::setShowProductsWithoutImage},
    {"pos_scanner_enabled", false, &SettingsRepository::scannerEnabled,
     &SettingsRepository::setScannerEnabled},
    {"pos_scale_enabled", false, &SettingsRepository::scaleEnabled, {}},
    // With a row present these two read like any default-on flag.
    {"pos_show_product_images", true, &SettingsRepository::showProductImages,
     &SettingsRepository::setShowProductImages},
    {"pos_session_report_show_items", true, &SettingsRepository::sessionReportShowItems,
     &SettingsRepository::setSessionReportShowItems},
};

TEST_F(SettingsRepositoryTest, EachFlagDepartsFromItsDefaultOnlyOnItsOneText) {
  for (const FlagCase& flag : kFlags) {
    SCOPED_TRACE(flag.key);
    const QString key = QString::fromLatin1(flag.key);
    // For the two display flags this also relies on no terminal configuration being stored in this
    // test, since without a row they look there before settling on true.
    runTask(db.remove(db.syncStateEntries, db.syncStateEntries.key == key));
    EXPECT_EQ(runTask(flag.read(settings)), flag.byDefault) << "no row";
    // Only "1" turns a default-off flag on, only "0" turns a default-on flag off.
    for (const char* text : {"true", "false", "", " 1", "yes", "01"}) {
      // A default-off flag such as pos_scanner_enabled must stay false on "true", and a default-on
      // one such as receipt_printing_enabled must stay true on "false". Blanks are not trimmed
      // either: " 1" is not "1".
      store(key, QString::fromLatin1(text));
      EXPECT_EQ(runTask(flag.read(settings)), flag.byDefault) << '"' << text << '"';
    }
    // The one text that flips the flag depends on its default: "0" for receipt_printing_enabled,
    // giving false, and "1" for pos_offline_mode, giving true.
    store(key, flag.byDefault ? QStringLiteral("0") : QStringLiteral("1"));
    EXPECT_EQ(runTask(flag.read(settings)), !flag.byDefault);

    // An empty std::function tests as false, and calling it would throw, so the flag without a
    // setter stops here. For the others both values are written as explicit texts, even the one
    // that equals the default, rather than by dropping the row.
    if (flag.write) {
      runTask(flag.write(settings, true));
      EXPECT_EQ(stored(key), QStringLiteral("1"));
      EXPECT_TRUE(runTask(flag.read(settings)));
      runTask(flag.write(settings, false));
      EXPECT_EQ(stored(key), QStringLiteral("0"));
      EXPECT_FALSE(runTask(flag.read(settings)));
    }
  }
}

// Texts get three treatments: the base URL is kept as given, the proxy is trimmed by its setter,
// and the scanner texts are trimmed on both sides. A missing row differs too: the first three
// readers give no value, the port and bridge readers an empty string, and the brand reader a
// default.
TEST_F(SettingsRepositoryTest, TextSettingsTrimWhereTheyShould) {
  EXPECT_EQ(runTask(settings.baseUrl()), std::nullopt);
  EXPECT_EQ(runTask(settings.networkProxy()), std::nullopt);
  EXPECT_EQ(runTask(settings.locale()), std::nullopt);

  // The outer blanks must survive both the write and the read, so a caller that needs a bare
  // address has to trim it.
  runTask(settings.setBaseUrl(QStringLiteral("  https://127.0.0.1/ ")));
  EXPECT_EQ(stored(QStringLiteral("api_base_url")), QStringLiteral("  https://127.0.0.1/ "));
  EXPECT_EQ(runTask(settings.baseUrl()), QStringLiteral("  https://127.0.0.1/ "));

  // The row itself is checked, which shows that the setter does the trimming and not a later read.
  runTask(settings.setNetworkProxy(QStringLiteral("  proxy.local:3128\t")));
  EXPECT_EQ(stored(QStringLiteral("network_proxy")), QStringLiteral("proxy.local:3128"));

  runTask(settings.setLocale(QStringLiteral("ar")));
  EXPECT_EQ(runTask(settings.locale()), QStringLiteral("ar"));

  // Scanner texts are trimmed when written and again when read.
  EXPECT_EQ(runTask(settings.scannerPort()), QString());
  EXPECT_EQ(runTask(settings.scannerBridgeUrl()), QString());
  EXPECT_EQ(runTask(settings.scaleBridgeUrl()), QString());
  runTask(settings.setScannerPort(QStringLiteral(" COM3 ")));
  EXPECT_EQ(stored(QStringLiteral("pos_scanner_port")), QStringLiteral("COM3"));
  runTask(settings.setScannerBridgeUrl(QStringLiteral(" http://127.0.0.1:9000 ")));
  EXPECT_EQ(stored(QStringLiteral("pos_scanner_bridge_url")),
            QStringLiteral("http://127.0.0.1:9000"));
  // These rows bypass the setters, so the blanks really are in the table and only the readers can
  // remove them: "  COM4 " comes out as "COM4".
  store(QStringLiteral("pos_scanner_port"), QStringLiteral("  COM4 "));
  store(QStringLiteral("pos_scale_bridge_url"), QStringLiteral(" http://127.0.0.1:8099 "));
  EXPECT_EQ(runTask(settings.scannerPort()), QStringLiteral("COM4"));
  EXPECT_EQ(runTask(settings.scaleBridgeUrl()), QStringLiteral("http://127.0.0.1:8099"));

  EXPECT_EQ(runTask(settings.scannerBrand()), QStringLiteral("hid_generic"));
  // Three blanks trim to an empty text, which is stored as such. The reader then treats it like a
  // missing row and gives hid_generic, so a caller does not get an empty brand.
  runTask(settings.setScannerBrand(QStringLiteral("   ")));
  EXPECT_EQ(stored(QStringLiteral("pos_scanner_brand")), QString());
  EXPECT_EQ(runTask(settings.scannerBrand()), QStringLiteral("hid_generic"));
  store(QStringLiteral("pos_scanner_brand"), QStringLiteral(" honeywell "));
  EXPECT_EQ(runTask(settings.scannerBrand()), QStringLiteral("honeywell"));
}

// The printer page and the scanner page read their keys in one query: each value must come
// out as its own reader gives it, stored, odd or missing.
TEST_F(SettingsRepositoryTest, FormReadersAgreeWithEachSingleReader) {
  // The states are: nothing stored, valid values that differ from the defaults, values close to
  // valid ones, and unreadable ones. With the second, a key left out of the joint query would show
  // up as its default, for example printing enabled although "0" is stored.
  const std::vector<std::vector<std::pair<const char*, const char*>>> states = {
      {},
      {{"printer_config", "{\"host\":\"127.0.0.1\",\"port\":9100}"},
       {"receipt_print_mode", "agent"},
       {"receipt_printing_enabled", "0"},
       {"print_preview_enabled", "1"},
       {"pos_use_server_layout", "1"},
       {"pos_scanner_enabled", "1"},
       {"pos_scanner_mode", "bridge"},
       {"pos_scanner_port", " COM4 "},
       {"pos_scanner_bridge_url", " http://127.0.0.1:9000 "},
       {"pos_scanner_brand", " honeywell "}},
      {{"printer_config", "[1, 2]"},
       {"receipt_print_mode", "Agent"},
       {"receipt_printing_enabled", "no"},
       {"print_preview_enabled", "true"},
       {"pos_scanner_enabled", "yes"},
       {"pos_scanner_mode", "serial "},
       {"pos_scanner_brand", "   "}},
      {{"printer_config", "not json"}, {"pos_scanner_mode", "bluetooth"}},
  };
  SettingsRepository& repository = settings;
  for (const auto& state : states) {
    // Rows of the previous state must go first. The last state stores no print mode, for example,
    // and would otherwise still be tested with the "Agent" of the one before it.
    runTask(db.run([](Connection& c) { c.execute("DELETE FROM sync_state_entries"); }));
    for (const auto& [key, value] : state) store(QString::fromUtf8(key), QString::fromUtf8(value));
    // Labels a failure with the state's first value. The empty state needs its own label, as
    // front() on an empty vector is undefined.
    const std::string what = state.empty() ? "nothing stored" : state.front().second;
    // No expected values are written here: the single readers are the reference, and the other
    // tests fix what those return.
    const SettingsRepository::PrinterSettings printer = runTask(repository.printerSettings());
    EXPECT_EQ(printer.printerConfig, runTask(repository.printerConfig())) << what;
    EXPECT_EQ(printer.receiptPrintMode, runTask(repository.receiptPrintMode())) << what;
    EXPECT_EQ(printer.receiptPrinting, runTask(repository.receiptPrintingEnabled())) << what;
    EXPECT_EQ(printer.preview, runTask(repository.printPreviewEnabled())) << what;
    EXPECT_EQ(printer.serverLayout, runTask(repository.useServerLayout())) << what;
    const SettingsRepository::ScannerSettings scanner = runTask(repository.scannerSettings());
    EXPECT_EQ(scanner.enabled, runTask(repository.scannerEnabled())) << what;
    EXPECT_EQ(scanner.mode, runTask(repository.scannerMode())) << what;
    EXPECT_EQ(scanner.port, runTask(repository.scannerPort())) << what;
    EXPECT_EQ(scanner.bridgeUrl, runTask(repository.scannerBridgeUrl())) << what;
    EXPECT_EQ(scanner.brand, runTask(repository.scannerBrand())) << what;
  }
}

// Members are compared exactly, case and blanks included. A setter given anything else does not
// fail or skip the write but stores the default, so a wrong argument replaces an earlier choice.
TEST_F(SettingsRepositoryTest, ChoiceWritersStoreOnlyExactMembers) {
  EXPECT_EQ(runTask(settings.receiptPrintMode()), QStringLiteral("direct"));
  runTask(settings.setReceiptPrintMode(QStringLiteral("AGENT")));
  EXPECT_EQ(stored(QStringLiteral("receipt_print_mode")), QStringLiteral("direct"));
  runTask(settings.setReceiptPrintMode(QStringLiteral("agent")));
  EXPECT_EQ(runTask(settings.receiptPrintMode()), QStringLiteral("agent"));
  // A planted "agent " is not trimmed as the scanner texts are; it is no member, so the reader
  // falls back to "direct".
  store(QStringLiteral("receipt_print_mode"), QStringLiteral("agent "));
  EXPECT_EQ(runTask(settings.receiptPrintMode()), QStringLiteral("direct"));

  EXPECT_EQ(runTask(settings.scannerMode()), QStringLiteral("usb"));
  runTask(settings.setScannerMode(QStringLiteral("USB")));
  EXPECT_EQ(stored(QStringLiteral("pos_scanner_mode")), QStringLiteral("usb"));
  // "Bridge" differs from the member "bridge" only in case and still ends up as the default "usb".
  runTask(settings.setScannerMode(QStringLiteral("Bridge")));
  EXPECT_EQ(stored(QStringLiteral("pos_scanner_mode")), QStringLiteral("usb"));
  runTask(settings.setScannerMode(QStringLiteral("bluetooth")));
  EXPECT_EQ(runTask(settings.scannerMode()), QStringLiteral("bluetooth"));
  store(QStringLiteral("pos_scanner_mode"), QStringLiteral(" bridge"));
  EXPECT_EQ(runTask(settings.scannerMode()), QStringLiteral("usb"));

  EXPECT_EQ(runTask(settings.scaleMode()), QStringLiteral("usb"));
  store(QStringLiteral("pos_scale_mode"), QStringLiteral("bridge"));
  EXPECT_EQ(runTask(settings.scaleMode()), QStringLiteral("bridge"));

  runTask(settings.setTicketNumberMode(QStringLiteral("LOCAL")));
  EXPECT_EQ(stored(QStringLiteral("ticket_number_mode")), QStringLiteral("server"));
  // Writer and reader of the pending mode treat an odd text differently. The writer turns it into
  // "server", which then counts as a pending choice, while the reader takes an odd row such as
  // "Local" below for no choice at all.
  runTask(settings.setPendingTicketNumberMode(QStringLiteral("anything")));
  EXPECT_EQ(stored(QStringLiteral("ticket_number_mode_pending")), QStringLiteral("server"));
  runTask(settings.setPendingTicketNumberMode(QStringLiteral("local")));
  EXPECT_EQ(runTask(settings.pendingTicketNumberMode()), QStringLiteral("local"));
  store(QStringLiteral("ticket_number_mode_pending"), QStringLiteral("Local"));
  EXPECT_EQ(runTask(settings.pendingTicketNumberMode()), std::nullopt);
}

// Absence is reported in two ways: a missing staff session gives no value, while the two
// configurations give an empty object, so their callers can look up members without a check for
// presence.
TEST_F(SettingsRepositoryTest, StructuredValuesRoundTripAsCompactObjects) {
  EXPECT_EQ(runTask(settings.staff()), std::nullopt);
  EXPECT_EQ(runTask(settings.terminalConfig()), Map::object());
  EXPECT_EQ(runTask(settings.printerConfig()), Map::object());

  const Map staff = {{"id", 7}, {"name", "Salma"}, {"rate", 5.0}, {"role", "cashier"}};
  runTask(settings.setStaff(staff));
  // Key order and the real 5.0 are kept.
  EXPECT_EQ(stored(QStringLiteral("staff_session")),
            QStringLiteral(R"({"id":7,"name":"Salma","rate":5.0,"role":"cashier"})"));
  EXPECT_EQ(runTask(settings.staff()), staff);
  runTask(settings.clearStaff());
  EXPECT_EQ(stored(QStringLiteral("staff_session")), std::nullopt);
  runTask(settings.clearStaff());  // no row: no error

  const Map printers = {{"printer_layout", {{"width", 48}}}};
  runTask(settings.setPrinterConfig(printers));
  EXPECT_EQ(runTask(settings.printerConfig()), printers);
  // Each doubled pair of braces makes an object with one member, as the stored text below
  // confirms.
  runTask(settings.saveTerminalConfig({{"settings", {{"ticket_number_mode", "local"}}}}));
  EXPECT_EQ(stored(QStringLiteral("terminal_config")),
            QStringLiteral(R"({"settings":{"ticket_number_mode":"local"}})"));

  // A non-object would read back as empty; it is refused and the old value stays.
  EXPECT_THROW(runTask(settings.setStaff(Map::array())), InvalidDataException);
  EXPECT_THROW(runTask(settings.setPrinterConfig(Map("x"))), InvalidDataException);
  // The refused write must happen before the row is touched, so the value stored earlier is still
  // there in full.
  EXPECT_EQ(runTask(settings.printerConfig()), printers);
}

// Broken JSON and valid JSON that is not an object are handled alike, and without an exception:
// "[]" and "42" give the same result as "not json". A damaged staff row therefore reads as nobody
// signed in, not as an empty staff object.
TEST_F(SettingsRepositoryTest, UnreadableStructuredValuesReadAsEmpty) {
  for (const char* text : {"[]", "not json", "", "{\"a\":", "42", "null"}) {
    SCOPED_TRACE(text);
    store(QStringLiteral("terminal_config"), QString::fromLatin1(text));
    store(QStringLiteral("printer_config"), QString::fromLatin1(text));
    store(QStringLiteral("staff_session"), QString::fromLatin1(text));
    EXPECT_EQ(runTask(settings.terminalConfig()), Map::object());
    EXPECT_EQ(runTask(settings.printerConfig()), Map::object());
    EXPECT_EQ(runTask(settings.staff()), std::nullopt);
  }
}

// Two levels of tolerance are fixed here. A missing or null settings member, or a mode that is not
// exactly "local", gives "server"; a settings member of another type, such as an array or a
// string, throws.
TEST(SettingsTicketNumbering, ModeFromConfiguration) {
  struct Case {
    const char* config;
    const char* mode;
  };
  // The list type has to be named, because a range-for cannot deduce one from nested braces.
  for (const Case& c : std::initializer_list<Case>{
           {R"({})", "server"},
           {R"({"settings":null})", "server"},
           {R"({"settings":{}})", "server"},
           {R"({"settings":{"ticket_number_mode":"local"}})", "local"},
           {R"({"settings":{"ticket_number_mode":"LOCAL"}})", "server"},
           {R"({"settings":{"ticket_number_mode":" local"}})", "server"},
           {R"({"settings":{"ticket_number_mode":true}})", "server"},
       }) {
    SCOPED_TRACE(c.config);
    EXPECT_EQ(SettingsRepository::ticketNumberModeFromConfig(Map::parse(c.config)),
              QString::fromLatin1(c.mode));
  }
  EXPECT_THROW(SettingsRepository::ticketNumberModeFromConfig(Map::parse(R"({"settings":[]})")),
               InvalidDataException);
  EXPECT_THROW(
      SettingsRepository::ticketNumberModeFromConfig(Map::parse(R"({"settings":"local"})")),
      InvalidDataException);
}

// The mode is looked for in order: a stored row if it is an exact member, then the terminal
// configuration, then "server". Each step below changes one of these sources and checks which one
// wins.
TEST_F(SettingsRepositoryTest, TicketNumberModeFallsBackToTheConfiguration) {
  EXPECT_EQ(runTask(settings.ticketNumberMode()), QStringLiteral("server"));
  runTask(settings.saveTerminalConfig({{"settings", {{"ticket_number_mode", "LOCAL"}}}}));
  EXPECT_EQ(runTask(settings.ticketNumberMode()), QStringLiteral("server"));
  runTask(settings.saveTerminalConfig({{"settings", {{"ticket_number_mode", "local"}}}}));
  EXPECT_EQ(runTask(settings.ticketNumberMode()), QStringLiteral("local"));
  store(QStringLiteral("ticket_number_mode"), QStringLiteral("Server"));  // not a member
  EXPECT_EQ(runTask(settings.ticketNumberMode()), QStringLiteral("local"));
  // The configuration still says "local" here, so reading "server" proves that the stored row
  // comes first.
  runTask(settings.setTicketNumberMode(QStringLiteral("server")));
  EXPECT_EQ(runTask(settings.ticketNumberMode()), QStringLiteral("server"));

  // The stored mode needs no configuration; the fallback fails on a malformed one.
  store(QStringLiteral("terminal_config"), QStringLiteral(R"({"settings":[1]})"));
  EXPECT_EQ(runTask(settings.ticketNumberMode()), QStringLiteral("server"));
  // With the row gone the reader has to look at the configuration, whose settings member is an
  // array. The same configuration did no harm one step earlier, when the row answered.
  runTask(db.remove(db.syncStateEntries,
                    db.syncStateEntries.key == QStringLiteral("ticket_number_mode")));
  EXPECT_THROW(runTask(settings.ticketNumberMode()), InvalidDataException);
}

TEST_F(SettingsRepositoryTest, DisplayFlagsWithoutARowFollowTheConfiguration) {
  using Reader = QCoro::Task<bool> (SettingsRepository::*)();
  // Both readers have the same signature, so pointers to them can share one array and run through
  // the same cases.
  const std::pair<Reader, const char*> readers[] = {
      {&SettingsRepository::showProductImages, "show_product_images"},
      {&SettingsRepository::sessionReportShowItems, "session_report_show_items"},
  };
  struct Case {
    const char* value;  // JSON of the member; nullptr: no such member
    bool expected;
  };
  // Only the JSON boolean false hides the item. The string "false", the number 0 and null leave it
  // shown, unlike a stored row, where the text "0" switches it off.
  const Case cases[] = {{nullptr, true}, {"null", true}, {"\"false\"", true},
                        {"0", true},     {"true", true}, {"false", false}};
  for (const auto& [read, member] : readers) {
    SCOPED_TRACE(member);
    // The previous reader's round ends with a malformed configuration in the table; without this
    // step the first read of the next round would throw.
    runTask(db.removeAll(db.syncStateEntries));
    EXPECT_TRUE(runTask((settings.*read)())) << "no configuration";
    for (const Case& c : cases) {
      SCOPED_TRACE(c.value ? c.value : "missing");
      Map config = {{"settings", Map::object()}};
      // Parsing keeps the JSON type: "\"false\"" becomes a string and "false" a boolean, which is
      // the difference under test.
      if (c.value) config["settings"][member] = Map::parse(c.value);
      runTask(settings.saveTerminalConfig(config));
      EXPECT_EQ(runTask((settings.*read)()), c.expected);
    }
    // Saving succeeds because the outer value is an object; the wrong type inside it is noticed
    // only on reading. The parentheses around settings.*read are needed, as a call binds more
    // tightly than the member pointer operator.
    runTask(settings.saveTerminalConfig({{"settings", 3}}));
    EXPECT_THROW(runTask((settings.*read)()), InvalidDataException);
  }

  // A row wins over the configuration.
  runTask(settings.saveTerminalConfig({{"settings", {{"show_product_images", false}}}}));
  // Reading false first shows that the configuration is in effect, so the true that follows can
  // only come from the new row.
  EXPECT_FALSE(runTask(settings.showProductImages()));
  runTask(settings.setShowProductImages(true));
  EXPECT_TRUE(runTask(settings.showProductImages()));
}

// Any pending choice holds back the server's mode, even one equal to the current mode, as here
// with "server" for both. The held-back call is ignored without an error, and its value is not
// kept for later.
TEST_F(SettingsRepositoryTest, ServerTicketNumberModeWaitsForAPendingChoice) {
  runTask(settings.setTicketNumberMode(QStringLiteral("server")));
  runTask(settings.setPendingTicketNumberMode(QStringLiteral("server")));
  runTask(settings.adoptServerTicketNumberMode(QStringLiteral("local")));
  EXPECT_EQ(stored(QStringLiteral("ticket_number_mode")), QStringLiteral("server"));

  runTask(settings.clearPendingTicketNumberMode());
  EXPECT_EQ(stored(QStringLiteral("ticket_number_mode_pending")), std::nullopt);
  runTask(settings.clearPendingTicketNumberMode());  // no row: no error
  // The same call as before now takes effect, since nothing is pending any more: the stored mode
  // goes from "server" to "local".
  runTask(settings.adoptServerTicketNumberMode(QStringLiteral("local")));
  EXPECT_EQ(stored(QStringLiteral("ticket_number_mode")), QStringLiteral("local"));
}

// The static forms work on the connection they are handed and start no task of their own, so a
// caller can combine several of them with its own steps in one unit of work.
TEST_F(SettingsRepositoryTest, InnerFormsWorkInsideAnotherTransaction) {
  const QString key = QStringLiteral("local_sequence:abcd");
  // Read, increment and write share one transaction, so no other write can come between them and
  // hand out the same number twice. Without a row the sequence starts at 1; a stored "1" would
  // give 2.
  const auto next = runTask(db.transaction([&](Connection& c) {
    const auto current = SettingsRepository::readEntry(c, db.syncStateEntries, key);
    const int64_t value = current ? current->toLongLong() + 1 : 1;
    SettingsRepository::writeEntry(c, db.syncStateEntries, key, QString::number(value));
    return value;
  }));
  EXPECT_EQ(next, 1);
  EXPECT_EQ(stored(key), QStringLiteral("1"));
  // The write must be visible to the read that follows on the same connection. The value is taken
  // before the row is deleted, so "2" is returned although the row is gone by the end.
  const auto readBack = runTask(db.run([&](Connection& c) {
    SettingsRepository::writeEntry(c, db.syncStateEntries, key, QStringLiteral("2"));
    const auto value = SettingsRepository::readEntry(c, db.syncStateEntries, key);
    SettingsRepository::deleteEntry(c, db.syncStateEntries, key);
    SettingsRepository::deleteEntry(c, db.syncStateEntries, key);  // no row: no error
    return value;
  }));
  EXPECT_EQ(readBack, QStringLiteral("2"));
  EXPECT_EQ(stored(key), std::nullopt);
  // An empty table shows that the second write replaced the row for this key and did not add
  // another one.
  EXPECT_EQ(runTask(db.count(db.syncStateEntries)), 0);
}

}  // namespace
}  // namespace corvanta
