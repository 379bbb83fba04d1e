#pragma once

#include <QStringList>

#include "print/print_service.h"

namespace corvanta::test {

// A print service that records what it was asked and prints as told, without a printer.
class RecordingPrinter : public PrintService {
 public:
  using PrintService::PrintService;
  QCoro::Task<bool> printOrderReceipt(QString clientUuid, bool) override {
    calls << QStringLiteral("print");
    printed << clientUuid;
    co_return prints;
  }
  QCoro::Task<PrinterDiagnostic> diagnosePrinter() override {
    calls << QStringLiteral("diagnose");
    co_return PrinterDiagnostic(diagnostic);
  }
  QCoro::Task<int> flush(bool) override {
    calls << QStringLiteral("flush");
    co_return 0;
  }

  bool prints = true;
  PrinterDiagnostic diagnostic;
  QStringList calls;
  QStringList printed;
};

}  // namespace corvanta::test
