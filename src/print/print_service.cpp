#include "print/print_service.h"

namespace corvanta {

PrintService::PrintService(PosDatabase& database, SettingsRepository& settings)
    : _db(database), _settings(settings) {}

PrintService::~PrintService() = default;

// Until delivery exists the till answers as one with no printer configured.
QCoro::Task<bool> PrintService::printOrderReceipt(QString, bool) { co_return false; }

QCoro::Task<bool> PrintService::printDayReport(Json) { co_return false; }

QCoro::Task<bool> PrintService::printSessionReport(Json) { co_return false; }

QCoro::Task<std::optional<QString>> PrintService::previewOrderReceipt(QString, const AppStrings&) {
  co_return std::nullopt;
}

QCoro::Task<QString> PrintService::previewSessionReport(Json, const AppStrings&) {
  co_return QString();
}

QCoro::Task<QString> PrintService::previewDayReport(Json, const AppStrings&) {
  co_return QString();
}

QCoro::Task<bool> PrintService::testPrinter(Printer) { co_return false; }

QCoro::Task<bool> PrintService::openCashDrawer() { co_return false; }

QCoro::Task<PrinterDiagnostic> PrintService::diagnosePrinter() { co_return PrinterDiagnostic{}; }

QCoro::Task<int> PrintService::flush(bool) { co_return 0; }

QCoro::Task<int> PrintService::retryAll() { co_return 0; }

QCoro::Task<bool> PrintService::retryJob(int64_t) { co_return false; }

QCoro::Task<> PrintService::deleteJob(int64_t) { co_return; }

QCoro::Task<> PrintService::clearQueue() { co_return; }

QCoro::Task<bool> PrintService::printPaused() { co_return false; }

QCoro::Task<> PrintService::setPrintPaused(bool) { co_return; }

QCoro::Task<PrintQueueCounts> PrintService::queueCounts() { co_return PrintQueueCounts{}; }

}  // namespace corvanta
