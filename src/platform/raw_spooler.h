#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <stdexcept>

namespace corvanta {

// A refused spooler call; the message names the call and the system's error code.
class SpoolerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The system print spooler, for printers it drives (USB or any port it knows): the installed
// printers' names, and raw printer bytes sent as one document. The Windows spooler on Windows,
// CUPS elsewhere. Both calls block until the spooler has answered: run them off the event loop.
class RawSpooler {
 public:
  // Sorted by their lower-case forms, empty names dropped; empty when the spooler refuses.
  static QStringList listPrinters();
  // One RAW document named "Corvanta"; throws SpoolerError naming the failing call.
  static void printRaw(const QString& printerName, const QByteArray& bytes);

  // The order listPrinters gives to what the spooler reported.
  static QStringList sortedNames(QStringList names);

 private:
  static QStringList _systemPrinterNames();
};

}  // namespace corvanta
