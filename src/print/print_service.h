#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QString>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/clock.h"
#include "core/json_text.h"
#include "data/local/tables.h"
#include "data/sqlite/live_query.h"
#include "data/sqlite/query.h"
#include "print/printer_delivery.h"
#include "print/single_flight.h"

namespace corvanta {

class AppStrings;
class PosDatabase;
class PrinterBridge;
class SettingsRepository;

// The printer a job goes to: the 13 keys connection, host, port, width_mm, dots, device,
// windows_printer, bluetooth_address, bluetooth_name, usb_device_id, usb_vendor_id,
// usb_product_id, usb_name, in this order (absent values null).
using PrinterTarget = Json;

// Where tickets and their printer bytes come from.
struct TicketSource {
  // The receipt of an order; nothing when the order is unknown.
  std::function<QCoro::Task<std::optional<Json>>(QString clientUuid)> receipt;
  std::function<QCoro::Task<Json>(Json report)> dayReport;
  std::function<QCoro::Task<Json>(Json report)> sessionReport;
  std::function<QCoro::Task<Json>()> testTicket;
  // The ESC/POS bytes of a ticket for a printer of `dots` dots a line.
  std::function<QCoro::Task<QByteArray>(Json ticket, int dots)> render;
};

// What the service reaches outside the database; each has a working default.
struct PrintServiceOptions {
  std::shared_ptr<PrinterBridge> bridge;  // none: the built-in channel without a handler
  std::optional<SpoolerAccess> spooler;   // none: the machine's spooler
  // This terminal's addresses without loopback and link-local ones, in the system's order.
  std::function<std::vector<QHostAddress>()> terminalAddresses;
  DeliveryTimings timings;
  std::optional<TicketSource> tickets;
  Clock clock;
};

// Rows of the print queue by status, over the whole table, for badges.
struct PrintQueueCounts {
  int pending = 0;
  int printing = 0;
  int failed = 0;
  int done = 0;
};

// Where the effective printer stands against this terminal, for the network diagnostics.
struct PrinterDiagnostic {
  QString connection = QStringLiteral("network");
  std::optional<QString> host;
  std::optional<QString> hostIpv4;
  std::optional<QString> terminalIp;
  std::optional<bool> sameSubnet;
  // False when the effective printer names nothing to send to (no host, no spooler printer, no
  // Bluetooth address): no printer has been set up.
  bool configured = true;
};

// The till's printing: receipts, reports, the cash drawer and the retry queue. One exists per
// application; it keeps no printer state, so a change of settings applies to the next job.
// Print operations never throw: they answer false (or 0) and keep a built ticket queued.
// Previews and the queue's edits (delete, clear, pause) let their errors reach the caller.
class PrintService {
 public:
  PrintService(PosDatabase& database, SettingsRepository& settings);
  PrintService(PosDatabase& database, SettingsRepository& settings, PrintServiceOptions options);
  virtual ~PrintService();
  PrintService(const PrintService&) = delete;
  PrintService& operator=(const PrintService&) = delete;

  // True when the receipt printed at once (or the server's print agent prints it); false
  // when it went to the retry queue or the order is unknown. Without `forceLocal` this is the
  // receipt of a payment just taken: the cash drawer opens now, with the receipt or on its own
  // when the receipt does not print. `forceLocal` (a reprint) prints here whatever the mode and
  // never opens the drawer; nor does a queued receipt when it finally prints.
  virtual QCoro::Task<bool> printOrderReceipt(QString clientUuid, bool forceLocal = false);
  // `report` is the day or session report map the orders screen or the journal fills.
  virtual QCoro::Task<bool> printDayReport(Json report);
  virtual QCoro::Task<bool> printSessionReport(Json report);
  // The ticket of a day's or a session's report, for a caller that queues it itself (a closing
  // writes its report's job in its own transaction).
  virtual QCoro::Task<Json> reportTicket(bool day, Json report);
  // HTML previews; none for an unknown order.
  virtual QCoro::Task<std::optional<QString>> previewOrderReceipt(QString clientUuid,
                                                                  const AppStrings& strings);
  virtual QCoro::Task<QString> previewSessionReport(Json report, const AppStrings& strings);
  virtual QCoro::Task<QString> previewDayReport(Json report, const AppStrings& strings);
  // The test ticket on one imported printer, over the network; never queued.
  virtual QCoro::Task<bool> testPrinter(Printer printer);
  virtual QCoro::Task<bool> openCashDrawer();
  virtual QCoro::Task<PrinterDiagnostic> diagnosePrinter();

  // The retry queue. `flush` answers the number printed; one flush runs at a time.
  virtual QCoro::Task<int> flush(bool force = false);
  virtual QCoro::Task<int> retryAll();
  virtual QCoro::Task<bool> retryJob(int64_t id);
  virtual QCoro::Task<> deleteJob(int64_t id);
  virtual QCoro::Task<> clearQueue();
  virtual QCoro::Task<bool> printPaused();
  virtual QCoro::Task<> setPrintPaused(bool paused);
  virtual QCoro::Task<PrintQueueCounts> queueCounts();

  // The printer this terminal uses; settings, imported printer and spooler are read each time.
  // Throws InvalidDataException on a setting of the wrong kind.
  QCoro::Task<PrinterTarget> effectivePrinter();
  // The queue as the queue dialog shows it: waiting, printing and failed rows before done ones,
  // newest first within each, at most 200; again after every change. Owned by `parent`.
  LiveQuery<std::vector<PrintOutboxData>>* watchQueue(QObject* parent = nullptr);
  // The counts of queueCounts() as a live query, for badges: read them with countsOf().
  LiveQuery<std::vector<JoinedRow>>* watchQueueCounts(QObject* parent = nullptr);
  static PrintQueueCounts countsOf(const std::vector<JoinedRow>& rows);
  // Whether a target names something to send to for its connection: a Bluetooth address, a
  // spooler printer ("usb"), else a host.
  static bool hasPrinterAddress(const PrinterTarget& target);

  static constexpr int kMaxAttempts = 8;
  static const QString kUnreachable;
  static const QString kStoppedAfterMaxAttempts;
  static const QString kMaxAttemptsReached;
  // A job that waits, without attempts, until a printer is set up.
  static const QString kNoPrinter;
  // A stored ticket that cannot be read (not a JSON object, or nested too deep to be read).
  static const QString kUnreadable;

 protected:
  PosDatabase& _db;
  SettingsRepository& _settings;

 private:
  // How one send ended; a failure carries the reason the queue shows.
  enum class Sent { printed, failed, noPrinter };
  struct SendOutcome {
    Sent sent = Sent::failed;
    QString reason;
    // The row's "done" could not be written (the send's own outcome stands).
    std::exception_ptr recordError;
  };
  using Acknowledged = std::function<void()>;
  using BytesFor = std::function<QCoro::Task<QByteArray>(int)>;

  QCoro::Task<bool> _print(QString kind, Json ticket);
  QCoro::Task<SendOutcome> _send(Json ticket, Acknowledged acknowledged = {});
  QCoro::Task<SendOutcome> _sendPayload(QString json, Acknowledged acknowledged = {});
  // Sends with `send` and writes row `id` as done as soon as the printer holds every byte
  // (`attempts` too when given), else once the send completed. A failed write is kept in the
  // outcome, never thrown.
  QCoro::Task<SendOutcome> _sendRecorded(
      int64_t id, std::optional<int64_t> attempts,
      std::function<QCoro::Task<SendOutcome>(Acknowledged)> send);
  QCoro::Task<> _markDone(int64_t id, std::optional<int64_t> attempts);
  QCoro::Task<SendOutcome> _runOnPrinter(PrinterTarget target, BytesFor bytes,
                                         Acknowledged acknowledged = {});
  QCoro::Task<SendOutcome> _withPrinter(BytesFor bytes);
  QCoro::Task<int> _flushOnce(bool force);
  // After a send that did not print: a failed attempt, or a wait for a printer without one.
  QCoro::Task<> _afterFailedSend(int64_t id, int64_t attemptsBefore, SendOutcome outcome);
  QCoro::Task<> _markFailed(int64_t id, int64_t attemptsBefore, QString reason);
  QCoro::Task<> _recoverOnce();
  QCoro::Task<std::optional<Printer>> _importedReceiptPrinter();
  QCoro::Task<QByteArray> _render(Json ticket, int dots);

  PrintServiceOptions _options;
  SingleFlight<int> _flight;
  SingleFlight<bool> _recovery;
  bool _recovered = false;
};

}  // namespace corvanta
