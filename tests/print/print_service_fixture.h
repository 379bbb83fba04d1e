/*
 * Stands in for the printing surroundings of the print service, so that a test can see where a
 * ticket went without real hardware. The fixture builds the service over a real database and
 * settings, and hands it a recording Bluetooth bridge, a recording spooler and ticket builders
 * that return small JSON objects. A test first fills `receipts`, the settings or `addresses`, then
 * calls the service, then reads the recorded calls, jobs and dots or the queue rows. The lambdas
 * given to the service look at this shared state when they run, so it can change between two
 * calls.
 */
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QHostAddress>
#include <QStringList>
#include <map>
#include <memory>
#include <vector>

#include "fake_printer.h"
#include "print/print_service.h"
#include "print/printer_bridge.h"
#include "print_settings_fixture.h"
#include "run_task.h"
#include "test_fixtures.h"

namespace corvanta::test {

// The host channel as a recorder: every Bluetooth print is taken.
class RecordingBridge : public PrinterBridge {
 public:
  QCoro::Task<> printBluetooth(Json arguments) override {
    calls.push_back(std::move(arguments));
    co_return;
  }
  std::vector<Json> calls;
};

// A spooler that records its jobs; `refuse` makes every job fail as a spooler would.
struct FakeSpooler {
  QStringList installed;
  std::vector<std::pair<QString, QByteArray>> jobs;
  bool refuse = false;
  int listings = 0;
};

// Bytes that name the ticket, so that a test can tell which job reached the printer.
// A ticket's "pad" member adds that many bytes, for printers that only misbehave on big tickets.
inline QByteArray testBytesOf(const Json& ticket) {
  // The padding follows the newline: `{"pad":3}` gives `TICKET {"pad":3}`, a line end and then
  // `xxx`.
  QByteArray bytes = QByteArray("TICKET ") + jsonText(ticket).toUtf8() + "\n";
  if (ticket.contains("pad")) bytes += QByteArray(ticket["pad"].get<int>(), 'x');
  return bytes;
}

// A ticket as the queue keeps and prints it: the drawer opened at the sale, never again.
inline Json queuedTicket(Json ticket) {
  // Works on its own copy, so the entry in `receipts` that a test passes stays as it was.
  ticket["open_drawer"] = false;
  return ticket;
}

class PrintServiceTest : public PrintSettingsTest {
 protected:
  PrintServiceTest() {
    PrintServiceOptions options;
    options.bridge = bridge;
    // The two lambdas share ownership of the spooler instead of reaching it through the fixture.
    auto fake = spooler;
    options.spooler =
        SpoolerAccess{[fake] {
                        ++fake->listings;
                        return fake->installed;
                      },
                      [fake](const QString& name, const QByteArray& bytes) {
                        // A refused job throws before it is recorded, so `jobs` holds what was
                        // accepted.
                        if (fake->refuse) {
                          throw std::runtime_error("StartDocPrinterW failed (error 5).");
                        }
                        fake->jobs.emplace_back(name, bytes);
                      }};
    // Read at the moment of the call: a test may set `addresses` after the service exists.
    options.terminalAddresses = [this] { return addresses; };
    TicketSource tickets;
    // An unknown uuid gives no ticket at all, which is how a test reaches the path of an order
    // that is not there.
    tickets.receipt = [this](QString uuid) -> QCoro::Task<std::optional<Json>> {
      const auto it = receipts.find(uuid);
      if (it == receipts.end()) co_return std::nullopt;
      co_return std::optional<Json>(it->second);
    };
    tickets.dayReport = [](Json report) -> QCoro::Task<Json> {
      Json t = Json::object();
      t["type"] = "day_report";
      t["report"] = std::move(report);
      co_return t;
    };
    tickets.sessionReport = [](Json report) -> QCoro::Task<Json> {
      Json t = Json::object();
      t["type"] = "session_report";
      t["report"] = std::move(report);
      co_return t;
    };
    tickets.testTicket = []() -> QCoro::Task<Json> {
      Json t = Json::object();
      t["type"] = "test";
      co_return t;
    };
    tickets.render = [this](Json ticket, int dots) -> QCoro::Task<QByteArray> {
      // Recorded before the hook runs, so a hook already sees the dots of its own job.
      renderedDots.push_back(dots);
      // An empty `std::function` throws when called, hence the test; most cases set no hook.
      if (onRender) onRender();
      co_return testBytesOf(ticket);
    };
    options.tickets = tickets;
    options.timings.base = std::chrono::milliseconds(1000);
    options.timings.perChunk = std::chrono::milliseconds(200);
    service = std::make_unique<PrintService>(db, settings, std::move(options));
  }

  // A receipt of an order whose reference is `reference`.
  void addReceipt(const QString& uuid, const QString& reference) {
    Json t = Json::object();
    t["type"] = "receipt";
    t["order"] = Json::object({{"reference", utf8(reference)}, {"client_uuid", utf8(uuid)}});
    // A second call with the same uuid replaces the first receipt.
    receipts[uuid] = t;
  }

  void usePrinterConfig(Json config) { runTask(settings.setPrinterConfig(std::move(config))); }
  // The terminal's values are stored under a "settings" member, so the caller passes just what
  // goes inside it.
  void useTerminalSettings(Json s) {
    runTask(settings.saveTerminalConfig(Json::object({{"settings", std::move(s)}})));
  }
  void importPrinter(std::optional<QString> host, std::optional<int64_t> port,
                     std::optional<int64_t> dots, int64_t id = 1) {
    PrintersCompanion row;
    // The id is 1 unless given, so a test that imports again clears the table or passes another
    // one.
    row.id = id;
    row.name = QStringLiteral("Caisse");
    row.usage = std::optional<QString>(QStringLiteral("receipt"));
    row.isPreparation = false;
    row.host = host;
    row.port = port;
    row.dots = dots;
    runTask(db.insert(db.printers, row));
  }

  // Writes to the queue table without going through the service, so a test can start from a
  // status, an attempt count or a payload of its choice. `createdAt` is in seconds, UTC.
  int64_t insertRow(const QString& status, int64_t attempts, const QString& payload,
                    int64_t createdAt = 1700000000,
                    const QString& type = QStringLiteral("receipt")) {
    PrintOutboxCompanion row;
    row.type = type;
    row.payloadJson = payload;
    row.attempts = attempts;
    row.status = status;
    row.createdAt = QDateTime::fromSecsSinceEpoch(createdAt, Qt::UTC);
    return runTask(db.insert(db.printOutbox, row));
  }
  QString receiptPayload(const QString& reference) {
    Json t = Json::object();
    t["type"] = "receipt";
    t["order"] = Json::object({{"reference", utf8(reference)}});
    return jsonText(t);
  }

  std::shared_ptr<RecordingBridge> bridge = std::make_shared<RecordingBridge>();
  std::shared_ptr<FakeSpooler> spooler = std::make_shared<FakeSpooler>();
  std::vector<QHostAddress> addresses;
  std::map<QString, Json> receipts;
  std::vector<int> renderedDots;
  std::function<void()> onRender;  // runs as each job is rendered, inside a send
  // Declared last so that it is destroyed first: its callbacks use the members above through
  // `this`.
  std::unique_ptr<PrintService> service;
};

}  // namespace corvanta::test
