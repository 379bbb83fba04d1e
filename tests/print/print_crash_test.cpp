#include <gtest/gtest.h>

#include <QProcess>
#include <QRandomGenerator>
#include <memory>

#include "escpos_reader.h"
#include "fake_printer.h"
#include "print/print_service.h"
#include "sale_fixture.h"

namespace corvanta {
namespace {

using test::FakePrinter;
using test::runTask;
using test::waitUntil;
using Behaviour = FakePrinter::Behaviour;

// A till that only prints, in a process of its own, on the test's data folder.
class Child {
 public:
  explicit Child(QStringList arguments) {
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _process.start(QStringLiteral(CORVANTA_PRINT_CHILD), arguments);
  }
  // Until it ended by itself; false when it did not end well.
  bool finishes() {
    if (!waitUntil([this] { return _process.state() == QProcess::NotRunning; },
                   std::chrono::seconds(60))) {
      _process.kill();
      return false;
    }
    return _process.exitStatus() == QProcess::NormalExit && _process.exitCode() == 0;
  }
  bool running() const { return _process.state() != QProcess::NotRunning; }
  void killHard() {
    _process.kill();  // SIGKILL
    waitUntil([this] { return _process.state() == QProcess::NotRunning; });
  }

 private:
  QProcess _process;
};

// What one connection printed: the ticket's reference when it is legible, and whether the
// ticket came out whole (read to its cut).
struct Copy {
  std::string reference;
  bool whole = false;
};

Copy copyOf(const QByteArray& bytes) {
  Copy copy;
  try {
    const test::Printout p = test::readEscPos(bytes);
    if (const test::PrintedLine* line = p.lineStarting("Reference")) {
      const std::string& text = line->text;
      copy.reference = text.substr(text.find_last_of(' ') + 1);
    }
    copy.whole = p.cuts == 1 && p.hasLineStarting("Merci de votre visite");
  } catch (const test::EscPosError&) {
    // Cut inside a command: a part of a ticket.
  }
  return copy;
}

// A logo of `rows` raster rows as the terminal configuration carries it, so that a ticket is
// as large as a test needs.
std::string logoOf(int rows) {
  QByteArray image("\x1d\x76\x30\x00", 4);
  image.append(char(72)).append(char(0)).append(char(rows % 256)).append(char(rows / 256));
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < 72; ++x) image.append(char((x + y) % 7 == 0 ? 0xF0 : 0x00));
  }
  return image.toBase64().toStdString();
}

class PrintCrash : public test::SaleTest {
 protected:
  void SetUp() override { useLogo(1400); }

  void useLogo(int rows) {
    Json config = Json::parse(R"({"client":{"name":"Salon A"},"currency":"MAD"})");
    config["images"] = Json::object({{"logo", logoOf(rows)}});
    runTask(settings.saveTerminalConfig(config));
  }
  // A receipt already waiting in the queue, built as the till builds it.
  void queueSale(const QString& reference, int lines) {
    const QString uuid = addSale(reference, lines);
    PrintService print(db, settings);
    // No printer yet: the receipt waits.
    runTask(settings.setPrinterConfig(Json::object({{"connection", "usb"}})));
    EXPECT_FALSE(runTask(print.printOrderReceipt(uuid)));
  }
  // Until every connection the printer took has ended.
  static bool allEnded(FakePrinter& printer) {
    return printer.waitForEnded(printer.connections().size(), std::chrono::seconds(30));
  }
};

TEST_F(PrintCrash, AReceiptCutShortByACrashPrintsOnceAtTheNextStart) {
  // Too large for what the system takes in while the printer reads nothing.
  useLogo(8000);
  const QString uuid = addSale(QStringLiteral("R-1"), 3);
  FakePrinter printer(Behaviour::reads, std::chrono::milliseconds(3000));
  printer.behaveOnce(Behaviour::readsLate);
  useNetworkPrinter(printer.port());

  Child sale({QStringLiteral("receipt"), uuid});
  ASSERT_TRUE(waitUntil([&] { return !printer.connections().empty(); }));
  test::processEventsFor(std::chrono::milliseconds(300));
  sale.killHard();
  ASSERT_EQ(rows().size(), 1u) << "the job was written before the send";
  EXPECT_EQ(rows()[0].status, QStringLiteral("printing"));

  Child restart({QStringLiteral("flush")});
  ASSERT_TRUE(restart.finishes());
  ASSERT_TRUE(allEnded(printer));
  ASSERT_EQ(printer.connections().size(), 2u);
  EXPECT_FALSE(copyOf(printer.connections()[0]->bytes).whole) << "the crash cut the first copy";
  const Copy second = copyOf(printer.connections()[1]->bytes);
  EXPECT_TRUE(second.whole);
  EXPECT_EQ(second.reference, "R-1");
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].status, QStringLiteral("done"));
  EXPECT_EQ(test::readEscPos(printer.connections()[1]->bytes).kicks, 0)
      << "the drawer opened at the sale, not at the reprint";
}

// A day closed in direct printing, the till killed before it printed anything: the next start
// prints the day's report once, from the queue it was written to with the closing.
TEST_F(PrintCrash, ADaysReportSurvivesAKillRightAfterItsClosing) {
  BusinessDaysCompanion day;
  day.id = 1;
  day.clientUuid = std::optional<QString>(QStringLiteral("day-1"));
  day.date = QStringLiteral("2025-03-05");
  runTask(db.insert(db.businessDays, day));
  {
    Child closing({QStringLiteral("close-day"), QStringLiteral("day-1")});
    ASSERT_TRUE(waitUntil([&] {
      return runTask(db.count(db.outbox, db.outbox.type == QStringLiteral("day.closed"))) == 1;
    }));
    closing.killHard();
  }
  ASSERT_EQ(rows().size(), 1u) << "the report waits in the queue";
  EXPECT_EQ(rows()[0].type, QStringLiteral("day_report"));
  EXPECT_EQ(rows()[0].status, QStringLiteral("pending"));
  ASSERT_EQ(runTask(db.count(db.closingReports)), 1);

  FakePrinter printer(Behaviour::reads);
  useNetworkPrinter(printer.port());
  for (int start = 0; start < 2; ++start) {
    Child restart({QStringLiteral("flush")});
    ASSERT_TRUE(restart.finishes());
  }
  ASSERT_TRUE(allEnded(printer));
  ASSERT_EQ(printer.connections().size(), 1u) << "printed once";
  const test::Printout printed = test::readEscPos(printer.connections()[0]->bytes);
  EXPECT_TRUE(printed.hasLineStarting("Rapport de journee"));
  EXPECT_EQ(printed.kicks, 0);
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].status, QStringLiteral("done"));
}

// Each round: queued receipts, a flush to a slow printer killed at a random point, then a
// start against the printer reading normally.
TEST_F(PrintCrash, AFlushKilledAtAnyPointLosesNothingAndRepeatsOnlyAWholeTicket) {
  QRandomGenerator random(35);
  int repeats = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    runTask(db.removeAll(db.printOutbox));
    std::vector<std::string> references;
    for (int i = 0; i < 4; ++i) {
      const QString reference = QStringLiteral("R-%1-%2").arg(round).arg(i);
      references.push_back(reference.toStdString());
      queueSale(reference, 1 + 40 * i);
    }
    FakePrinter printer(Behaviour::statusThenSlow);
    printer.setSlowPace(8192, std::chrono::milliseconds(2));
    useNetworkPrinter(printer.port());
    // Each ticket is over 100 KB: somewhere within the four of them.
    const qsizetype killAt = 1 + random.bounded(4 * 100 * 1024);
    const auto received = [&printer] {
      qsizetype n = 0;
      for (const auto& c : printer.connections()) n += c->bytes.size();
      return n;
    };
    {
      Child flush({QStringLiteral("flush")});
      waitUntil([&] { return received() >= killAt || !flush.running(); }, std::chrono::seconds(20));
      flush.killHard();
    }
    const size_t killed = printer.connections().size();
    printer.setBehaviour(Behaviour::reads);
    Child restart({QStringLiteral("flush")});
    ASSERT_TRUE(restart.finishes());
    ASSERT_TRUE(allEnded(printer));

    std::map<std::string, std::vector<size_t>> whole;  // ticket → connections that printed it
    for (size_t i = 0; i < printer.connections().size(); ++i) {
      const Copy copy = copyOf(printer.connections()[i]->bytes);
      if (copy.whole) {
        whole[copy.reference].push_back(i);
      } else {
        EXPECT_EQ(i + 1, killed) << "only the ticket being sent at the kill may be cut";
      }
    }
    for (const std::string& reference : references) {
      SCOPED_TRACE(reference);
      const std::vector<size_t>& copies = whole[reference];
      ASSERT_GE(copies.size(), 1u) << "every ticket printed";
      ASSERT_LE(copies.size(), 2u);
      if (copies.size() == 2) {
        // Whole, then again after the start: the kill fell after the printer had it all.
        EXPECT_EQ(copies[0] + 1, killed);
        EXPECT_GE(copies[1], killed);
        ++repeats;
      }
    }
    for (const PrintOutboxData& row : rows()) EXPECT_EQ(row.status, QStringLiteral("done"));
  }
  // Only a kill between the printer's acknowledgement of the last byte and its record repeats
  // a ticket; recording only once the printer closed repeated one in every round. How many
  // kills land in that window depends on the machine's load (1 to 4 here when quiet, up to 13
  // under the sanitizers on a busy machine), so only "every round" is a failure.
  EXPECT_LT(repeats, 20);
}

}  // namespace
}  // namespace corvanta
