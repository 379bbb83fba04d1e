/*
 * Carries printer settings from storage to editable form values and back to a stored JSON object.
 * Loading awaits the stored settings, the terminal settings and the effective printer in turn,
 * then merges them key by key in fromStored. Edits and picked printers change only the form's own
 * fields, and toPrinterConfig trims and normalises them when saving. The port stays free text in
 * between, so portOf checks its range only on the way out. The remaining functions build texts and
 * lists for showing installed, discovered and imported printers.
 */
#include "app/printing/printer_config_form.h"
#include "app/shell/detach.h"

#include "core/json_read.h"
#include "data/local/pos_database.h"
#include "data/local/settings_repository.h"
#include "print/print_service.h"

namespace corvanta {

namespace {

std::optional<QString> _string(const Json& map, const char* key) {
  // The object test comes first, so a settings value of another kind, such as a list, simply lacks
  // every key.
  const Json* v = map.is_object() ? presentMember(map, key) : nullptr;
  if (!v || !v->is_string()) return std::nullopt;
  return fromUtf8(v->get<std::string>());
}

std::optional<int64_t> _number(const Json& map, const char* key) {
  const Json* v = map.is_object() ? presentMember(map, key) : nullptr;
  if (!v) return std::nullopt;
  return lenientInteger(*v);
}

std::optional<bool> _bool(const Json& map, const char* key) {
  const Json* v = map.is_object() ? presentMember(map, key) : nullptr;
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

// A blank text counts as absent.
std::optional<QString> _filled(std::optional<QString> text) {
  // Only the test trims: a text that is not blank is returned with its outer spaces.
  if (text && text->trimmed().isEmpty()) return std::nullopt;
  return text;
}

int _clampInt(int64_t v) {
  // Stored numbers are 64-bit and a plain cast could turn a huge one into an unrelated value. With
  // a 32-bit int, 5000000000 becomes 2147483647.
  return static_cast<int>(
      std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

PrinterConfigForm PrinterConfigForm::fromStored(const Json& pc, const Json& ts,
                                                const Json& effective) {
  PrinterConfigForm f;
  f.connection = _string(pc, "connection")
                     .value_or(_string(effective, "connection").value_or(QStringLiteral("usb")));
  // An empty host that was stored counts as present and hides the effective one, since _filled is
  // not applied here.
  f.host = _string(pc, "host").value_or(_string(effective, "host").value_or(QString()));
  // No range check happens here: a stored 70000 is shown as "70000" and becomes 9100 when
  // toPrinterConfig runs.
  f.port = QString::number(_number(pc, "port").value_or(_number(effective, "port").value_or(9100)));
  f.widthMm =
      _clampInt(_number(pc, "width_mm").value_or(_number(effective, "width_mm").value_or(80)));
  // From here on the second source is the terminal settings, under their own longer key names, and
  // not the effective printer.
  f.device = _string(pc, "device")
                 .value_or(_string(ts, "printer_device").value_or(QStringLiteral("/dev/usb/lp0")));
  f.windowsPrinter = _string(pc, "windows_printer")
                         .value_or(_string(ts, "printer_windows_name").value_or(QString()));
  f.bluetoothAddress = _string(pc, "bluetooth_address")
                           .value_or(_string(ts, "printer_bluetooth_address").value_or(QString()));
  // The USB ids have no fallback, so an id that was never stored stays unset and toPrinterConfig
  // leaves its key out.
  f.usbDeviceId = _number(pc, "usb_device_id");
  f.usbVendorId = _number(pc, "usb_vendor_id");
  f.usbProductId = _number(pc, "usb_product_id");
  f.usbName = _string(pc, "usb_name").value_or(QString());
  f.openDrawer = _bool(pc, "open_drawer").value_or(_bool(ts, "printer_open_drawer").value_or(true));
  // Blank notes count as absent, so a header saved empty lets the terminal's header show on the
  // next load.
  f.header = _filled(_string(pc, "receipt_header"))
                 .value_or(_string(ts, "receipt_header").value_or(QString()));
  f.footer = _filled(_string(pc, "receipt_footer"))
                 .value_or(_string(ts, "receipt_footer").value_or(QString()));
  f.printLanguage = _filled(_string(pc, "print_language")).value_or(QStringLiteral("fr"));
  f.arabicFontSize = _clampInt(_number(pc, "arabic_font_size")
                                   .value_or(_number(ts, "receipt_arabic_font_size").value_or(36)));
  return f;
}

QCoro::Task<PrinterConfigForm> PrinterConfigForm::load(SettingsRepository& settings,
                                                       PrintService& print,
                                                       std::function<bool()> stillShown) {
  // An empty stillShown means the caller does not track the page, and loading then runs to its
  // end.
  const auto gone = [&stillShown] { return stillShown && !stillShown(); };
  auto readingStored = settings.printerSettings();
  // Held as a local of the coroutine because the references taken below point into it and are used
  // after later awaits.
  const SettingsRepository::PrinterSettings stored = co_await readingStored;
  if (gone()) co_return PrinterConfigForm{};
  const Json& config = stored.printerConfig;
  const QString& mode = stored.receiptPrintMode;
  const bool printing = stored.receiptPrinting;
  const bool preview = stored.preview;
  const bool layout = stored.serverLayout;
  // Begins as an empty object so that a failed read leaves a map without keys, and fromStored
  // moves on to its next source.
  Json terminalSettings = Json::object();
  try {
    auto readingTerminal = settings.terminalConfig();
    const Json terminal = co_await readingTerminal;
    terminalSettings = SettingsRepository::configSettings(terminal);
  } catch (const InvalidDataException&) {
    // A settings member of the wrong kind: as if there were none.
  }
  if (gone()) co_return PrinterConfigForm{};
  Json effective = Json::object();
  try {
    auto readingEffective = print.effectivePrinter();
    effective = co_await readingEffective;
  } catch (const InvalidDataException&) {
    // A stored value of the wrong kind: the page's own fallbacks, and Save mends it.
  }
  PrinterConfigForm form = fromStored(config, terminalSettings, effective);
  // These four values are stored apart from the printer_config object, so fromStored cannot fill
  // them. Any mode other than "agent" is normalised to "direct".
  form.receiptMode =
      mode == QLatin1String("agent") ? QStringLiteral("agent") : QStringLiteral("direct");
  form.receiptPrinting = printing;
  form.preview = preview;
  form.serverLayout = layout;
  co_return form;
}

int PrinterConfigForm::portOf(const QString& field) {
  bool ok = false;
  const int port = field.trimmed().toInt(&ok, 10);
  // " 9101 " gives 9101, while "0", "70000", "abc" and an empty field all give 9100.
  return ok && port >= 1 && port <= 65535 ? port : 9100;
}

Json PrinterConfigForm::toPrinterConfig() const {
  Json out = Json::object();
  out["connection"] = utf8(connection);
  out["host"] = utf8(host.trimmed());
  out["port"] = portOf(port);
  out["width_mm"] = widthMm;
  // The dot count follows from the width and is not a form field: 80 gives 576 and any other
  // width, such as 58, gives 384.
  out["dots"] = widthMm == 80 ? 576 : 384;
  out["device"] = utf8(device.trimmed());
  out["windows_printer"] = utf8(windowsPrinter.trimmed());
  out["bluetooth_address"] = utf8(bluetoothAddress.trimmed());
  out["bluetooth_name"] = utf8(bluetoothName);
  if (usbDeviceId) out["usb_device_id"] = *usbDeviceId;
  if (usbVendorId) out["usb_vendor_id"] = *usbVendorId;
  if (usbProductId) out["usb_product_id"] = *usbProductId;
  if (!usbName.isEmpty()) out["usb_name"] = utf8(usbName);
  out["open_drawer"] = openDrawer;
  // Trimming comes before the cut, so leading blanks do not use up the 500 characters.
  out["receipt_header"] = utf8(header.trimmed().left(kMaxNoteLength));
  out["receipt_footer"] = utf8(footer.trimmed().left(kMaxNoteLength));
  out["print_language"] = utf8(printLanguage);
  out["arabic_font_size"] = arabicFontSize;
  return out;
}

QCoro::Task<> PrinterConfigForm::save(SettingsRepository& settings) const {
  // Copies first: the page may go while the write runs.
  const Json config = toPrinterConfig();
  auto writing =
      settings.savePrinterSettings(config, receiptMode, receiptPrinting, preview, serverLayout);
  co_await writing;
}

QCoro::Task<> PrinterConfigForm::saveAndFlush(std::shared_ptr<SettingsRepository> settings,
                                              std::shared_ptr<PrintService> print) const {
  // The parameters are shared pointers held by value, so both objects stay alive while the write
  // is awaited. The flush must wait for it to finish so that it sees the new settings, and a
  // failed save throws before any flush starts.
  auto saving = save(*settings);
  co_await saving;
  detach(print->flush(false), QStringLiteral("file d'impression"));
}

void PrinterConfigForm::choose(const DiscoveredPrinter& printer) {
  // Checked before any field is written, so a printer without a host leaves the form exactly as it
  // was.
  if (!printer.host) return;
  connection = QStringLiteral("network");
  host = *printer.host;
  port = QString::number(printer.port.value_or(9100));
}

// Unlike choose, this leaves the connection type alone and sets only the address and name.
void PrinterConfigForm::chooseBluetooth(const DiscoveredPrinter& printer) {
  if (!printer.address) return;
  bluetoothAddress = *printer.address;
  bluetoothName = printer.name;
}

QStringList windowsPrinterEntries(const QString& current, const QStringList& installed) {
  QStringList out;
  // The comparison is exact, so a current name that differs only in case or outer spaces is listed
  // as an extra entry.
  if (!current.trimmed().isEmpty() && !installed.contains(current)) out.append(current);
  out.append(installed);
  return out;
}

QString discoveredPrinterLabel(const DiscoveredPrinter& printer) {
  return printer.name + QStringLiteral(" :") + QString::number(printer.port.value_or(9100));
}

QString serverPrinterLine(const Printer& p) {
  QString line;
  // The label wins over the raw usage, but a blank label counts as missing.
  if (p.usageLabel && !p.usageLabel->trimmed().isEmpty()) {
    line = *p.usageLabel;
  } else if (p.usage) {
    line = *p.usage;
  }
  line += QStringLiteral(" · ") + p.mode.value_or(QStringLiteral("server"));
  if (p.host && !p.host->trimmed().isEmpty()) line += QStringLiteral(" · ") + *p.host;
  // The lists are compared as text with "[]", so anything else stored there is shown as a limit.
  // Only the presence of a limit is shown, not its ids.
  if (p.categoryIdsJson != QLatin1String("[]")) line += QStringLiteral(" · catégories");
  if (p.itemIdsJson != QLatin1String("[]")) line += QStringLiteral(" · articles");
  return line;
}

QCoro::Task<std::vector<Printer>> receiptPrinters(PosDatabase& db) {
  const auto& t = db.printers;
  // The filter is part of the query, so preparation printers are not among the rows that arrive.
  auto reading = db.get(select(t).where(t.isPreparation == false));
  std::vector<Printer> rows = co_await reading;
  co_return rows;
}

}  // namespace corvanta
