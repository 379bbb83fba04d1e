/*
 * Checks how the print service picks its printer, which route a ticket takes to it, and what stays
 * in the queue when it does not print. The first two suites use stub tickets and recorders, and
 * compare exact bytes, jobs and rows. The last one runs the real ticket builder and renderer, and
 * reads the bytes back to count drawer pulses. A case sets the printer first and then calls the
 * service; where a fake network printer is involved, it waits for the connections to end before
 * looking at their bytes.
 */
#include <gtest/gtest.h>

#include "core/errors.h"
#include "escpos_reader.h"
#include "print_service_fixture.h"
#include "sale_fixture.h"

namespace corvanta {
namespace {

using test::FakePrinter;
using test::runTask;

class EffectivePrinter : public test::PrintServiceTest {};

// With no settings at all the target is still complete, filled from defaults, but it names no
// printer. Printing then answers false and leaves the receipt in the queue. The rest of the case
// checks that neither a flush nor a retry turns this waiting into failed attempts.
TEST_F(EffectivePrinter, NothingConfiguredGivesAUsbTargetWithNoPrinterAndNothingIsTried) {
  const PrinterTarget target = runTask(service->effectivePrinter());
  const Json expected = Json::parse(R"({"connection":"usb","host":null,"port":9100,
    "width_mm":80,"dots":576,"device":"/dev/usb/lp0","windows_printer":"",
    "bluetooth_address":null,"bluetooth_name":null,"usb_device_id":null,"usb_vendor_id":null,
    "usb_product_id":null,"usb_name":null})");
  EXPECT_EQ(target, Json(expected)) << target.dump();
  // The key order is the one the settings screen shows.
  std::vector<std::string> keys;
  for (const auto& [key, value] : target.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"connection", "host", "port", "width_mm", "dots",
                                            "device", "windows_printer", "bluetooth_address",
                                            "bluetooth_name", "usb_device_id", "usb_vendor_id",
                                            "usb_product_id", "usb_name"}));
  EXPECT_EQ(spooler->listings, 0) << "the suite runs without a spooler";
  addReceipt(QStringLiteral("u1"), QStringLiteral("CMD-0001"));
  EXPECT_FALSE(runTask(service->printOrderReceipt(QStringLiteral("u1"))));
  EXPECT_TRUE(renderedDots.empty()) << "nothing was rendered, nothing tried";
  EXPECT_TRUE(spooler->jobs.empty());
  // No printer is not a failing one: the receipt waits for one without counting attempts.
  EXPECT_FALSE(runTask(service->diagnosePrinter()).configured);
  // `flush` answers how many tickets went through, here none, though one is waiting.
  EXPECT_EQ(runTask(service->flush()), 0);
  // Even a retry asked for by hand leaves the attempts at 0 while there is no printer to try.
  const auto queued = runTask(service->retryJob(rows()[0].id));
  EXPECT_FALSE(queued);
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].status, QStringLiteral("pending"));
  EXPECT_EQ(rows()[0].attempts, 0);
  EXPECT_EQ(rows()[0].lastError, PrintService::kNoPrinter);
  EXPECT_TRUE(renderedDots.empty());
  // Configured means that a printer is named, not that it answers: nothing listens on this port.
  useNetworkPrinter(test::closedPort());
  EXPECT_TRUE(runTask(service->diagnosePrinter()).configured);
}

// Each case fills up to three sources: the saved printer config, an imported printer and the
// terminal's settings. A blank or out-of-range value does not stop the search; the next source is
// asked, and a default such as port 9100 closes the list.
TEST_F(EffectivePrinter, SourcesAreTakenInTheirOrder) {
  struct Case {
    const char* name;
    const char* config;
    const char* terminal;
    std::optional<int64_t> importedPort;
    std::optional<int64_t> importedDots;
    const char* expected;  // the members that must match
  };
  // Width and dots are kept consistent. A configured width of 58 gives 384 dots even when 576 is
  // stored beside it, and imported dots of 384 give a width of 58 even when the terminal says 80.
  const Case cases[] = {
      {"a known width decides the dots",
       R"({"width_mm":58,"dots":576})",
       "{}",
       {},
       {},
       R"({"width_mm":58,"dots":384})"},
      {"imported dots replace the terminal's width",
       "{}",
       R"({"printer_width_mm":80})",
       {},
       384,
       R"({"width_mm":58,"dots":384})"},
      {"an imported port goes before the terminal's",
       "{}",
       R"({"printer_port":9101})",
       9200,
       {},
       R"({"port":9200})"},
      {"a blank host falls through, trimmed",
       R"({"host":"  "})",
       R"({"printer_host":" 127.0.0.9 "})",
       {},
       {},
       R"({"host":"127.0.0.9","connection":"network"})"},
      {"a real port is truncated", R"({"port":9100.7})", "{}", {}, {}, R"({"port":9100})"},
      {"a port beyond 65535 is none",
       R"({"port":70000})",
       R"({"printer_port":9101})",
       {},
       {},
       R"({"port":9101})"},
      {"a negative port is none", R"({"port":-1})", "{}", {}, {}, R"({"port":9100})"},
      {"an imported port of 0 is none",
       "{}",
       R"({"printer_port":9101})",
       0,
       {},
       R"({"port":9101})"},
      {"another connection is kept as found",
       R"({"connection":"serial","host":"h"})",
       "{}",
       {},
       {},
       R"({"connection":"serial"})"},
      {"the terminal's names",
       "{}",
       R"({"printer_windows_name":" EPSON ","printer_bluetooth_address":"AA:BB",
           "usb_vendor_id":1208.0,"printer_device":"/dev/usb/lp1"})",
       {},
       {},
       R"({"windows_printer":"EPSON","bluetooth_address":"AA:BB","usb_vendor_id":1208,
           "device":"/dev/usb/lp1"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Printer rows would otherwise stay from one case to the next, and each import uses the same
    // id 1.
    runTask(db.removeAll(db.printers));
    usePrinterConfig(Json::parse(c.config));
    useTerminalSettings(Json::parse(c.terminal));
    // This asks whether a value is present, not whether it is zero. The case with an imported port
    // of 0 must import its printer to show that 0 is passed over for the terminal's 9101.
    if (c.importedPort || c.importedDots) {
      importPrinter(QStringLiteral("10.0.0.3"), c.importedPort, c.importedDots);
    }
    const PrinterTarget target = runTask(service->effectivePrinter());
    const Json expected = Json::parse(c.expected);
    for (const auto& [key, value] : expected.items()) {
      EXPECT_EQ(target[key], Json(value)) << key << " in " << target.dump();
    }
  }
}

// Two printers have the receipt usage, and the one for preparation must not be chosen. The chosen
// row gives its trimmed host, its port and, through 576 dots, a width of 80; members it has no
// value for keep their defaults.
TEST_F(EffectivePrinter, TheImportedPrinterIsTheFirstReceiptPrinterAndFillsOnlyItsMembers) {
  importPrinter(QStringLiteral(" 10.0.0.7 "), 9300, 576, 2);
  PrintersCompanion prep;
  prep.id = int64_t{3};
  prep.name = QStringLiteral("Cuisine");
  prep.usage = std::optional<QString>(QStringLiteral("receipt"));
  prep.isPreparation = true;
  // Sorts the kitchen printer ahead, so the case would fail if order alone decided.
  prep.sortOrder = int64_t{-1};
  prep.host = std::optional<QString>(QStringLiteral("10.0.0.99"));
  runTask(db.insert(db.printers, prep));
  const PrinterTarget target = runTask(service->effectivePrinter());
  EXPECT_EQ(target["host"], "10.0.0.7");
  EXPECT_EQ(target["port"], 9300);
  EXPECT_EQ(target["width_mm"], 80);
  EXPECT_EQ(target["connection"], "network");
  EXPECT_EQ(target["windows_printer"], "");
}

// A port of the wrong kind is treated differently from one out of range. 70000 is skipped for the
// next source, while "abc" makes the resolution throw. The public print calls turn that exception
// into false.
TEST_F(EffectivePrinter, AValueOfTheWrongKindFailsTheResolutionAndTheTicketWaits) {
  for (const char* config :
       {R"({"port":"abc","host":"127.0.0.1"})", R"({"dots":"wide","host":"127.0.0.1"})"}) {
    SCOPED_TRACE(config);
    usePrinterConfig(Json::parse(config));
    EXPECT_THROW(runTask(service->effectivePrinter()), InvalidDataException);
    EXPECT_FALSE(runTask(service->openCashDrawer()));
  }
  addReceipt(QStringLiteral("u1"), QStringLiteral("CMD-0001"));
  // The config with unreadable dots is still in place from the loop, so the ticket is built but no
  // target can be found for it.
  EXPECT_FALSE(runTask(service->printOrderReceipt(QStringLiteral("u1"))));
  ASSERT_EQ(rows().size(), 1u) << "a ticket that was built is never dropped";
  EXPECT_EQ(rows()[0].status, QStringLiteral("pending"));
}

TEST_F(EffectivePrinter, TheFirstInstalledSpoolerPrinterIsTakenWhenTheSpoolerIsThere) {
  spooler->installed = {QStringLiteral("alpha"), QStringLiteral("Beta")};
  // The suite runs with this variable set, which keeps the service from listing printers. It is
  // removed for one resolution and put back at once, so the last check gets an empty name again
  // although two printers are installed.
  qunsetenv("CORVANTA_NO_SPOOLER");
  const PrinterTarget listed = runTask(service->effectivePrinter());
  qputenv("CORVANTA_NO_SPOOLER", "true");
  EXPECT_EQ(listed["windows_printer"], "alpha");
  EXPECT_EQ(spooler->listings, 1);
  EXPECT_EQ(runTask(service->effectivePrinter())["windows_printer"], "");
}

class PrintRoutes : public test::PrintServiceTest {};

// In agent mode the call answers true without a queue row or a connection, because printing is not
// this terminal's work. The second argument forces the print here.
TEST_F(PrintRoutes, TheAgentModePrintsNothingHereUnlessForced) {
  FakePrinter printer;
  useNetworkPrinter(printer.port());
  addReceipt(QStringLiteral("u1"), QStringLiteral("CMD-0001"));
  runTask(settings.setReceiptPrintMode(QStringLiteral("agent")));
  EXPECT_TRUE(runTask(service->printOrderReceipt(QStringLiteral("u1"))));
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(printer.connections().empty());
  EXPECT_TRUE(runTask(service->printOrderReceipt(QStringLiteral("u1"), true)));
  ASSERT_TRUE(printer.waitForEnded(1));
  // A forced print is sent in its queued form, with `open_drawer` set to false, so the expected
  // bytes include that member.
  EXPECT_EQ(printer.allBytes(),
            test::testBytesOf(test::queuedTicket(receipts[QStringLiteral("u1")])));
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].status, QStringLiteral("done"));
  EXPECT_EQ(rows()[0].attempts, 1);
  // An order that is not found gives false and no row: there is no ticket to keep.
  EXPECT_FALSE(runTask(service->printOrderReceipt(QStringLiteral("unknown"), true)));
  EXPECT_EQ(rows().size(), 1u);
}

// The connection decides the route. With Bluetooth chosen and no address, the drawer call fails
// instead of falling back to the spooler printer that is also named.
TEST_F(PrintRoutes, BluetoothGoesThroughTheChannelOnlyWithAnAddress) {
  usePrinterConfig(Json::object({{"connection", "bluetooth"}, {"windows_printer", "EPSON"}}));
  EXPECT_FALSE(runTask(service->openCashDrawer()));
  EXPECT_TRUE(bridge->calls.empty());
  usePrinterConfig(Json::object({{"connection", "bluetooth"},
                                 {"bluetooth_address", " 00:11:22:33:44:55 "},
                                 {"windows_printer", "EPSON"}}));
  EXPECT_TRUE(runTask(service->openCashDrawer()));
  ASSERT_EQ(bridge->calls.size(), 1u);
  // The address arrives trimmed. The numbers are the same seven bytes as the hexadecimal pulse in
  // the network drawer test: 27 is 1b, 25 is 19 and 250 is fa.
  EXPECT_EQ(bridge->calls[0], Json::parse(R"({"address":"00:11:22:33:44:55",
                                             "bytes":[27,64,27,112,0,25,250]})"));
  EXPECT_TRUE(spooler->jobs.empty());
}

TEST_F(PrintRoutes, TheBuiltInChannelFailsSoBluetoothTicketsWait) {
  // No bridge is passed here, so the service has to use its own channel, which cannot print; the
  // address alone is not enough.
  PrintService plain(db, settings,
                     PrintServiceOptions{nullptr, std::nullopt, {}, {}, std::nullopt, {}});
  usePrinterConfig(Json::object({{"connection", "bluetooth"}, {"bluetooth_address", "AA"}}));
  EXPECT_FALSE(runTask(plain.openCashDrawer()));
}

TEST_F(PrintRoutes, ASpoolerPrinterGetsTheBytesAsOneJob) {
  usePrinterConfig(Json::object({{"connection", "usb"}, {"windows_printer", " EPSON TM "}}));
  addReceipt(QStringLiteral("u1"), QStringLiteral("CMD-0001"));
  EXPECT_TRUE(runTask(service->printOrderReceipt(QStringLiteral("u1"))));
  ASSERT_EQ(spooler->jobs.size(), 1u);
  EXPECT_EQ(spooler->jobs[0].first, QStringLiteral("EPSON TM"));
  // A first print sends the ticket as it was built. The `open_drawer` member set to false belongs
  // to the queued copy, so it is not expected here.
  EXPECT_EQ(spooler->jobs[0].second, test::testBytesOf(receipts[QStringLiteral("u1")]));
  // The spooler's exception must not reach the caller: the answer is false and the ticket stays
  // pending.
  spooler->refuse = true;
  EXPECT_FALSE(runTask(service->printOrderReceipt(QStringLiteral("u1"))));
  // Rows come in id order, so the last one is the receipt that was just refused.
  EXPECT_EQ(rows().back().status, QStringLiteral("pending"));
}

// A "printer" member in the ticket replaces the configured target. It names a host and no
// connection, and goes over the network although the settings say USB.
TEST_F(PrintRoutes, ATicketsOwnPrinterGoesBeforeTheEffectiveOne) {
  FakePrinter printer;
  usePrinterConfig(Json::object({{"connection", "usb"}, {"windows_printer", "EPSON"}}));
  addReceipt(QStringLiteral("u1"), QStringLiteral("CMD-0001"));
  receipts[QStringLiteral("u1")]["printer"] =
      Json::object({{"host", " 127.0.0.1 "}, {"port", printer.port()}, {"dots", 576}});
  EXPECT_TRUE(runTask(service->printOrderReceipt(QStringLiteral("u1"))));
  ASSERT_TRUE(printer.waitForEnded(1));
  EXPECT_EQ(printer.connections().size(), 1u);
  EXPECT_TRUE(spooler->jobs.empty());
  // The dots come from the ticket's printer too, since they decide how the ticket is rendered.
  EXPECT_EQ(renderedDots, std::vector<int>{576});
  // A ticket printer on the spooler names no spooler printer: it cannot print.
  receipts[QStringLiteral("u1")]["printer"] =
      Json::object({{"host", "127.0.0.1"}, {"connection", "usb"}});
  // The spooler printer of the settings is not borrowed to fill the gap, so this fails although
  // "EPSON" is configured.
  EXPECT_FALSE(runTask(service->printOrderReceipt(QStringLiteral("u1"))));
}

TEST_F(PrintRoutes, TheTestPageGoesToTheImportedPrinterAndIsNeverQueued) {
  FakePrinter printer;
  // This row is never stored. The test page goes to the printer it is handed, whatever the
  // settings hold.
  Printer row;
  row.host = QStringLiteral(" 127.0.0.1 ");
  row.port = printer.port();
  EXPECT_TRUE(runTask(service->testPrinter(row)));
  ASSERT_TRUE(printer.waitForEnded(1));
  // Only the start is compared, as the port inside the printer member changes with each run.
  EXPECT_TRUE(printer.allBytes().startsWith("TICKET {\"type\":\"test\",\"printer\":"));
  // A row without dots is rendered at 384, not at the 576 of an unconfigured target.
  EXPECT_EQ(renderedDots, std::vector<int>{384});
  // A host of blanks is no host, so no connection is tried; the count at the end of the case stays
  // at 1.
  row.host = QStringLiteral("  ");
  EXPECT_FALSE(runTask(service->testPrinter(row)));
  row.host = QStringLiteral("127.0.0.1");
  row.port = test::closedPort();
  EXPECT_FALSE(runTask(service->testPrinter(row)));
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(printer.connections().size(), 1u);
}

TEST_F(PrintRoutes, TheDrawerPulseIsExactlyItsBytes) {
  FakePrinter printer;
  useNetworkPrinter(printer.port());
  EXPECT_TRUE(runTask(service->openCashDrawer()));
  ASSERT_TRUE(printer.waitForEnded(1));
  // Equality, not a prefix: anything sent beside the pulse would fail here. The pulse leaves no
  // queue row either, since a drawer opened later would serve nobody.
  EXPECT_EQ(printer.allBytes(), QByteArray::fromHex("1b401b700019fa"));
  EXPECT_TRUE(rows().empty());
}

TEST_F(PrintRoutes, DiagnosisComparesThePrinterWithThisTerminal) {
  // The optional members tell "unknown" from "no": `sameSubnet` is empty when there is nothing to
  // compare and false when the two addresses differ.
  struct Case {
    const char* name;
    const char* host;
    std::vector<QHostAddress> terminal;
    std::optional<QString> hostIpv4;
    std::optional<QString> terminalIp;
    std::optional<bool> sameSubnet;
  };
  const Case cases[] = {
      {"same /24",
       "127.0.1.50",
       {QHostAddress(QStringLiteral("127.0.1.20"))},
       QStringLiteral("127.0.1.50"),
       QStringLiteral("127.0.1.20"),
       true},
      {"another /24",
       "127.0.1.50",
       {QHostAddress(QStringLiteral("127.0.2.5"))},
       QStringLiteral("127.0.1.50"),
       QStringLiteral("127.0.2.5"),
       false},
      {"IPv6 only",
       "127.0.1.50",
       {QHostAddress(QStringLiteral("fd00::5"))},
       QStringLiteral("127.0.1.50"),
       QStringLiteral("fd00::5"),
       false},
      {"IPv4 preferred",
       "127.0.1.50",
       {QHostAddress(QStringLiteral("fd00::5")), QHostAddress(QStringLiteral("169.254.3.3")),
        QHostAddress(QStringLiteral("127.0.1.9"))},
       QStringLiteral("127.0.1.50"),
       QStringLiteral("127.0.1.9"),
       true},
      {"a host name",
       "printer.local",
       {QHostAddress(QStringLiteral("127.0.1.20"))},
       {},
       QStringLiteral("127.0.1.20"),
       {}},
      {"no address", "127.0.1.50", {}, QStringLiteral("127.0.1.50"), {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The host alone is enough for the connection to come out as "network".
    usePrinterConfig(Json::object({{"host", c.host}}));
    addresses = c.terminal;
    const PrinterDiagnostic d = runTask(service->diagnosePrinter());
    EXPECT_EQ(d.connection, QStringLiteral("network"));
    EXPECT_EQ(d.host, QString::fromLatin1(c.host));
    EXPECT_EQ(d.hostIpv4, c.hostIpv4);
    EXPECT_EQ(d.terminalIp, c.terminalIp);
    EXPECT_EQ(d.sameSubnet, c.sameSubnet);
  }
}

}  // namespace
}  // namespace corvanta

namespace corvanta {
namespace {

// The service with the till's own ticket builder and renderer.
class RealTickets : public test::SaleTest {
 protected:
  // The drawer pulses each connection of `printer` carried.
  static std::vector<int> kicksOf(const FakePrinter& printer) {
    // The result follows the order of the connections, so a test can tell the first print from its
    // reprints. A connection that broke off gives -1, which cannot be taken for a ticket with no
    // pulse.
    std::vector<int> kicks;
    for (const auto& c : printer.connections()) {
      try {
        kicks.push_back(test::readEscPos(c->bytes).kicks);
      } catch (const test::EscPosError&) {
        kicks.push_back(-1);  // not a whole ticket
      }
    }
    return kicks;
  }

  // Uses the database and settings of the base fixture, which are built before it and destroyed
  // after it.
  PrintService service{db, settings};
};

TEST_F(RealTickets, TheTestPageEndsWithItsCutAndIsNeverQueued) {
  FakePrinter printer;
  Printer row;
  row.host = QStringLiteral("127.0.0.1");
  row.port = printer.port();
  EXPECT_TRUE(runTask(service.testPrinter(row)));
  ASSERT_TRUE(printer.waitForEnded(1));
  const QByteArray bytes = printer.allBytes();
  EXPECT_TRUE(bytes.contains("Test d'impression"));
  // The page has to end with exactly these seven bytes, three line feeds and the cut, so that
  // nothing is printed after the cut. On a failure the last seven bytes are shown.
  EXPECT_TRUE(bytes.endsWith(QByteArray::fromHex("0a0a0a1d564200")))
      << bytes.right(7).toHex().data();
  EXPECT_EQ(runTask(db.count(db.printOutbox)), 0);
}

TEST_F(RealTickets, AReceiptPrintsAndATicketThatCannotBeBuiltQueuesNothing) {
  FakePrinter printer;
  runTask(
      settings.setPrinterConfig(Json::object({{"host", "127.0.0.1"}, {"port", printer.port()}})));
  const QString sale = addSale(QStringLiteral("T1-0007"));
  EXPECT_TRUE(runTask(service.printOrderReceipt(sale)));
  ASSERT_TRUE(printer.waitForEnded(1));
  EXPECT_TRUE(printer.allBytes().startsWith("\x1b@"));
  EXPECT_EQ(runTask(db.count(db.printOutbox)), 1);
  // A text where the drawer setting needs true or false makes the ticket impossible to build.
  // Unlike a bad printer config, which leaves a finished ticket waiting, this leaves nothing to
  // queue: the row and connection counts stay at 1.
  runTask(
      settings.saveTerminalConfig(Json::parse(R"({"settings":{"printer_open_drawer":"yes"}})")));
  EXPECT_FALSE(runTask(service.printOrderReceipt(sale)));
  EXPECT_EQ(runTask(db.count(db.printOutbox)), 1);
  EXPECT_EQ(printer.connections().size(), 1u);
}

// The pulse belongs to the moment of a cash sale. The case prints the same receipt in four ways on
// one printer, then a card sale, and reads the pulses of each connection in order.
TEST_F(RealTickets, TheDrawerOpensAtTheCashSaleOnly) {
  FakePrinter printer;
  useNetworkPrinter(printer.port());
  const QString sale = addSale(QStringLiteral("R-1"));
  EXPECT_TRUE(runTask(service.printOrderReceipt(sale)));
  ASSERT_TRUE(printer.waitForEnded(1));
  EXPECT_EQ(kicksOf(printer), std::vector<int>({1})) << "with the receipt";
  ASSERT_EQ(rows().size(), 1u);
  // The bytes that were sent carried the pulse, but the stored copy says false, so no later print
  // of this row can open the drawer.
  EXPECT_EQ(parseJson(rows()[0].payloadJson)->at("open_drawer"), false);

  // A reprint, and a retry of the done receipt: no drawer for an old sale.
  EXPECT_TRUE(runTask(service.printOrderReceipt(sale, true)));
  EXPECT_TRUE(runTask(service.retryJob(rows()[0].id)));
  // A receipt an earlier version queued with its kick.
  Json old = *parseJson(rows()[0].payloadJson);
  // The stored payload asks for the drawer, and the flush still has to print it without a pulse.
  old["open_drawer"] = true;
  // Status and attempts are left to the table's defaults, with which the flush picks the row up.
  PrintOutboxCompanion stored;
  stored.type = QStringLiteral("receipt");
  stored.payloadJson = jsonText(old);
  stored.createdAt = QDateTime::currentDateTimeUtc();
  runTask(db.insert(db.printOutbox, stored));
  // One ticket, the row just inserted: the earlier ones are done and are not sent again.
  EXPECT_EQ(runTask(service.flush()), 1);
  ASSERT_TRUE(printer.waitForEnded(4));
  // In order: the sale, the forced reprint, the retry and the flushed row. The first alone opens
  // the drawer.
  EXPECT_EQ(kicksOf(printer), std::vector<int>({1, 0, 0, 0}));

  // A card sale keeps the drawer shut.
  EXPECT_TRUE(runTask(
      service.printOrderReceipt(addSale(QStringLiteral("R-2"), 1, QStringLiteral("card")))));
  ASSERT_TRUE(printer.waitForEnded(5));
  EXPECT_EQ(kicksOf(printer).back(), 0);
}

// When the receipt of a cash sale fails, the cashier still needs the drawer, so the pulse is sent
// by itself. Connection 0 is the broken receipt, 1 the pulse and 2 the receipt printed later by
// the flush.
TEST_F(RealTickets, ACashSaleWhoseReceiptFailsOpensTheDrawerThenAndNotWhenItPrints) {
  FakePrinter printer;
  // Applies to one connection, so the pulse that follows gets through.
  printer.behaveOnce(FakePrinter::Behaviour::closesAtOnce);  // the receipt does not go through
  useNetworkPrinter(printer.port());
  const QString sale = addSale(QStringLiteral("R-1"));
  EXPECT_FALSE(runTask(service.printOrderReceipt(sale)));
  ASSERT_TRUE(printer.waitForEnded(2));
  ASSERT_EQ(printer.connections().size(), 2u);
  const test::Printout pulse = test::readEscPos(printer.connections()[1]->bytes);
  EXPECT_EQ(pulse.kicks, 1) << "the pulse came at the sale";
  // No text lines: the second connection was the pulse alone, not another try at the receipt.
  EXPECT_TRUE(pulse.lines.empty());
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].status, QStringLiteral("pending"));

  // The printer is back hours later: the receipt, and no drawer.
  EXPECT_EQ(runTask(service.flush()), 1);
  ASSERT_TRUE(printer.waitForEnded(3));
  const test::Printout receipt = test::readEscPos(printer.connections()[2]->bytes);
  EXPECT_TRUE(receipt.hasLineStarting("Reference"));
  // The drawer was already opened at the sale, so the late receipt must not open it again.
  EXPECT_EQ(receipt.kicks, 0);
}

}  // namespace
}  // namespace corvanta
