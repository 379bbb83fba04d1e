#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <cstdint>
#include <optional>

#include "core/json_text.h"
#include "data/local/tables.h"

namespace corvanta {

class AppStrings;
class PosDatabase;
class SettingsRepository;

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
};

// The till's printing: receipts, reports, the cash drawer and the retry queue. One exists per
// application; it keeps no printer state, so a change of settings applies to the next job.
// Operations never throw: they answer false (or 0) and keep the ticket queued.
class PrintService {
 public:
  PrintService(PosDatabase& database, SettingsRepository& settings);
  virtual ~PrintService();
  PrintService(const PrintService&) = delete;
  PrintService& operator=(const PrintService&) = delete;

  // True when the receipt printed at once (or the server's print agent prints it); false
  // when it went to the retry queue or the order is unknown.
  virtual QCoro::Task<bool> printOrderReceipt(QString clientUuid, bool forceLocal = false);
  // `report` is the day or session report map the orders screen or the journal fills.
  virtual QCoro::Task<bool> printDayReport(Json report);
  virtual QCoro::Task<bool> printSessionReport(Json report);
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

 protected:
  PosDatabase& _db;
  SettingsRepository& _settings;
};

}  // namespace corvanta
