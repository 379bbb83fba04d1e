#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/json_text.h"
#include "data/local/tables.h"
#include "print/printer_discovery.h"

namespace corvanta {

class SettingsRepository;
class PrintService;
class PosDatabase;

// The values of the printer settings page between opening and Save. Nothing is stored while
// they change; `save` writes them all.
struct PrinterConfigForm {
  bool receiptPrinting = true;
  bool preview = false;
  bool serverLayout = false;
  QString receiptMode = QStringLiteral("direct");
  QString connection = QStringLiteral("usb");
  QString host;
  QString port = QStringLiteral("9100");
  int widthMm = 80;
  QString device = QStringLiteral("/dev/usb/lp0");
  QString windowsPrinter;
  QString bluetoothAddress;
  QString bluetoothName;  // the Bluetooth printer last picked during this visit
  std::optional<int64_t> usbDeviceId;
  std::optional<int64_t> usbVendorId;
  std::optional<int64_t> usbProductId;
  QString usbName;
  bool openDrawer = true;
  QString printLanguage = QStringLiteral("fr");
  int arabicFontSize = 36;
  QString header;
  QString footer;

  static constexpr int kMaxNoteLength = 500;

  // The page's values from what is stored: `printerConfig` first, then the terminal settings
  // map, then the effective printer, then the defaults. A value of the wrong kind counts as
  // absent.
  static PrinterConfigForm fromStored(const Json& printerConfig, const Json& terminalSettings,
                                      const Json& effectivePrinter);
  // Reads everything the page opens with. A stored value that cannot be read falls back as
  // above; the effective printer is left out when it cannot be worked out. Stops, with the
  // defaults, as soon as `stillShown` (when given) says the page has gone.
  static QCoro::Task<PrinterConfigForm> load(SettingsRepository& settings, PrintService& print,
                                             std::function<bool()> stillShown = {});

  // The port as saved: 9100 unless the trimmed field is a whole number in 1..65535.
  static int portOf(const QString& field);
  // The stored `printer_config`: its keys in their fixed order, the USB ids only when they were
  // stored, the USB name only when not empty.
  Json toPrinterConfig() const;
  // `printer_config` and the four plain settings in one transaction: on a failure (thrown)
  // nothing changes.
  QCoro::Task<> save(SettingsRepository& settings) const;
  // Saves, then lets the receipts that waited for a printer print now, not at the next sync
  // pass; that flush runs on whether or not the page stays.
  QCoro::Task<> saveAndFlush(std::shared_ptr<SettingsRepository> settings,
                             std::shared_ptr<PrintService> print) const;

  // A printer picked from a search: only one with a host changes anything.
  void choose(const DiscoveredPrinter& printer);
  // A Bluetooth printer picked from the found list.
  void chooseBluetooth(const DiscoveredPrinter& printer);
};

// The entries of the Windows printer pick list: the current name first when it is set and no
// longer installed, then the installed printers.
QStringList windowsPrinterEntries(const QString& current, const QStringList& installed);
// How a found printer is listed in the choice dialog: its name, " :" and its port.
QString discoveredPrinterLabel(const DiscoveredPrinter& printer);
// The second line of an imported printer's row: usage, mode, host, what it is limited to.
QString serverPrinterLine(const Printer& printer);
// The imported printers that are not preparation printers, in the table's order.
QCoro::Task<std::vector<Printer>> receiptPrinters(PosDatabase& db);

}  // namespace corvanta
