/*
 * Prints tickets on the till's printer and keeps those that did not come out in a database queue.
 * A receipt or report is built as JSON, written to the outbox as "printing", then sent through
 * _sendRecorded(), _send() and _runOnPrinter(), which renders it for the printer's width and hands
 * over the bytes. flush() and retryJob() claim stored rows and send them along the same path
 * through _sendPayload(). The status column is the state shared by all of them: a row is claimed
 * by setting it to "printing" before it is sent. _recoverOnce() must come before this instance's
 * first claim, because it resets every row with that status.
 */
#include "print/print_service.h"

#include <QLoggingCategory>
#include <QNetworkInterface>

#include "core/errors.h"
#include "core/json_read.h"
#include "data/local/pos_database.h"
#include "data/local/settings_repository.h"
#include "print/escpos_renderer.h"
#include "print/printer_bridge.h"
#include "print/ticket_builder.h"
#include "print/ticket_preview.h"

Q_LOGGING_CATEGORY(lcPrint, "corvanta.print")

namespace corvanta {

const QString PrintService::kUnreachable = QStringLiteral("Imprimante injoignable.");
const QString PrintService::kStoppedAfterMaxAttempts = QStringLiteral(
    "Ticket conservé : impression automatique arrêtée après 8 tentatives. Réessayez ou "
    "supprimez-le depuis la file d’impression.");
const QString PrintService::kMaxAttemptsReached =
    QStringLiteral("Nombre maximal de tentatives atteint.");
const QString PrintService::kNoPrinter = QStringLiteral("Aucune imprimante configurée.");
const QString PrintService::kUnreadable = QStringLiteral("Ticket illisible.");

namespace {

// The values stored in the outbox status column. A job goes from pending to printing, then to
// done, back to pending, or to failed once its attempts are used up. watchQueue() also spells
// 'done' inside its SQL, so the two must change together.
const QString kPending = QStringLiteral("pending");
const QString kPrinting = QStringLiteral("printing");
const QString kDone = QStringLiteral("done");
const QString kFailed = QStringLiteral("failed");
// The usual port for raw printing over TCP, used when no source gives a port in range.
constexpr int kDefaultPort = 9100;
constexpr int kQueueViewLimit = 200;
const char kNoSpoolerVariable[] = "CORVANTA_NO_SPOOLER";

// Rethrows the stored exception to reach its message. The pointer must not be null: callers pass
// std::current_exception() from inside a catch block, or a recordError they have tested.
void _logFailure(const char* what, const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    qCWarning(lcPrint) << what << "failed:" << e.what();
  } catch (...) {
    qCWarning(lcPrint) << what << "failed";
  }
}

// The settings maps are read member by member: a value of the wrong kind fails the resolution,
// naming the member.
std::optional<QString> _textOf(const JsonFields& map, const char* key) { return map.text(key); }

std::optional<int64_t> _intOf(const JsonFields& map, const char* key) { return map.truncated(key); }

// A port outside 1..65535 is no port, wherever it comes from.
std::optional<int64_t> _portValue(std::optional<int64_t> port) {
  if (port && *port >= 1 && *port <= 65535) return port;
  return std::nullopt;
}

// A blank text counts as missing, so "  " and " Caisse " give "Caisse". The result is trimmed and
// never empty, which lets callers test the optional alone.
std::optional<QString> _firstNonEmpty(const std::optional<QString>& a,
                                      const std::optional<QString>& b) {
  if (a && !a->trimmed().isEmpty()) return a->trimmed();
  if (b && !b->trimmed().isEmpty()) return b->trimmed();
  return std::nullopt;
}

// Members of a ticket or a target, read leniently: a queued payload must never fail on a kind.
QString _lenientText(const Json& map, const char* key) {
  const Json* v = presentMember(map, key);
  return v && v->is_string() ? fromUtf8(v->get<std::string>()) : QString();
}

std::optional<int64_t> _lenientInt(const Json& map, const char* key) {
  const Json* v = presentMember(map, key);
  return v ? lenientInteger(*v) : std::nullopt;
}

// Reads the printer a ticket carries with it. Without a usable host the result is empty and
// _send() turns to the configured printer instead. The other members have fallbacks: network, port
// 9100 when the port is missing or out of range, and 384 dots.
std::optional<PrinterTarget> _printerConfigFromTicket(const Json& ticket) {
  const Json* printer = presentMember(ticket, "printer");
  if (!printer || !printer->is_object()) return std::nullopt;
  const Json* host = presentMember(*printer, "host");
  if (!host || !host->is_string()) return std::nullopt;
  const QString trimmed = fromUtf8(host->get<std::string>()).trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  const Json* connection = presentMember(*printer, "connection");
  PrinterTarget target = Json::object();
  target["connection"] = connection && connection->is_string() ? *connection : Json("network");
  target["host"] = utf8(trimmed);
  target["port"] = _portValue(_lenientInt(*printer, "port")).value_or(kDefaultPort);
  target["dots"] = _lenientInt(*printer, "dots").value_or(384);
  return target;
}

// The reference a waiting receipt is recognised by: the order's reference as written in the
// payload, when it is not blank.
std::optional<QString> _ticketReference(const Json& ticket) {
  const Json* order = presentMember(ticket, "order");
  if (!order || !order->is_object()) return std::nullopt;
  const Json* reference = presentMember(*order, "reference");
  if (!reference || !reference->is_string()) return std::nullopt;
  const QString text = fromUtf8(reference->get<std::string>());
  if (text.trimmed().isEmpty()) return std::nullopt;
  // Returned untrimmed, because _print() compares it for exact equality with the text inside the
  // stored payloads.
  return text;
}

// Parses the text without any name lookup: a host given by name yields nothing, and so does an
// IPv6 address. diagnosePrinter() then makes no subnet comparison.
std::optional<QString> _ipv4(const std::optional<QString>& host) {
  if (!host || host->isEmpty()) return std::nullopt;
  QHostAddress address;
  if (!address.setAddress(*host) || address.protocol() != QAbstractSocket::IPv4Protocol) {
    return std::nullopt;
  }
  return address.toString();
}

// Drops the last of the four parts. A text with fewer than three dotted parts, such as an ordinary
// IPv6 address, comes back whole and so does not match an IPv4 prefix.
QString _subnet24(const QString& address) {
  const QStringList parts = address.split(QLatin1Char('.'));
  if (parts.size() < 3) return address;
  return parts.mid(0, 3).join(QLatin1Char('.'));
}

std::vector<QHostAddress> _systemAddresses() {
  std::vector<QHostAddress> out;
  for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
    if (a.isLoopback() || a.isLinkLocal()) continue;
    out.push_back(a);
  }
  return out;
}

Json _byteList(const QByteArray& bytes) {
  Json list = Json::array();
  list.get_ref<Json::array_t&>().reserve(static_cast<size_t>(bytes.size()));
  // The cast keeps each value within 0..255: where char is signed, byte 0xFF would otherwise enter
  // the list as -1.
  for (const char b : bytes) list.push_back(static_cast<unsigned char>(b));
  return list;
}

}  // namespace

PrintService::PrintService(PosDatabase& database, SettingsRepository& settings)
    : PrintService(database, settings, PrintServiceOptions{}) {}

// Fills in each option the caller left empty, one by one, so a test or another caller can replace
// a single ticket source or the clock and keep the rest. After this, the other methods call the
// options without testing them.
PrintService::PrintService(PosDatabase& database, SettingsRepository& settings,
                           PrintServiceOptions options)
    : _db(database), _settings(settings), _options(std::move(options)) {
  if (!_options.bridge) _options.bridge = std::make_shared<PrinterBridge>();
  if (!_options.spooler) _options.spooler = SpoolerAccess::system();
  if (!_options.terminalAddresses) _options.terminalAddresses = &_systemAddresses;
  if (!_options.clock) _options.clock = systemClock();
  // The till's own tickets and renderer, for whatever the caller did not put in their place.
  TicketSource& t = _options.tickets ? *_options.tickets : _options.tickets.emplace();
  // One builder is shared by the default sources. Each lambda holds its own reference to it, so
  // the builder lives as long as any lambda that uses it.
  auto builder = std::make_shared<TicketBuilder>(database, settings);
  if (!t.receipt) t.receipt = [builder](QString uuid) { return builder->buildTicket(uuid); };
  if (!t.dayReport) {
    t.dayReport = [builder](Json report) { return builder->buildDayReportTicket(report); };
  }
  if (!t.sessionReport) {
    t.sessionReport = [builder](Json report) { return builder->buildSessionReportTicket(report); };
  }
  if (!t.testTicket) t.testTicket = [builder] { return builder->testTicket(); };
  if (!t.render) {
    // Holds a copy of the clock chosen above, not a pointer to this service, so the renderer and
    // the queue rows take their time from the same source.
    t.render = [clock = _options.clock](Json ticket, int dots) {
      return EscPosRenderer::renderAsync(std::move(ticket), dots, clock);
    };
  }
}

PrintService::~PrintService() = default;

// --- Jobs -------------------------------------------------------------------------------------

QCoro::Task<bool> PrintService::printOrderReceipt(QString clientUuid, bool forceLocal) {
  try {
    // A forced local print skips the print mode. In the other case "agent" returns true with
    // nothing sent from here, so true means the receipt is taken care of, not that this till
    // printed it.
    if (!forceLocal) {
      auto reading = _settings.receiptPrintMode();
      const QString mode = co_await reading;
      // The server's print agent prints it.
      if (mode == QStringLiteral("agent")) co_return true;
    }
    auto building = _options.tickets->receipt(clientUuid);
    std::optional<Json> ticket = co_await building;
    if (!ticket) co_return false;
    // A reprint is no way to open the drawer without a sale.
    if (forceLocal) (*ticket)["open_drawer"] = false;
    const Json* drawer = presentMember(*ticket, "open_drawer");
    // Read after the reprint rule above has had its say, and only a boolean true counts. A
    // separate pulse is sent further down when the ticket that carried the request did not print.
    const bool pulse = drawer && drawer->is_boolean() && drawer->get<bool>();
    auto printing = _print(QStringLiteral("receipt"), *ticket);
    const bool printed = co_await printing;
    // The cash is in hand now, whether or not the receipt came out.
    if (!printed && pulse) {
      auto opening = openCashDrawer();
      co_await opening;
    }
    co_return printed;
  } catch (...) {
    _logFailure("receipt", std::current_exception());
  }
  co_return false;
}

// False means not printed now, not lost: _print() normally leaves the ticket waiting in the queue.
// An exception is logged and also ends as false. The session report below works the same way.
QCoro::Task<bool> PrintService::printDayReport(Json report) {
  try {
    auto building = _options.tickets->dayReport(std::move(report));
    const Json ticket = co_await building;
    auto printing = _print(QStringLiteral("day_report"), ticket);
    const bool printed = co_await printing;
    co_return printed;
  } catch (...) {
    _logFailure("day report", std::current_exception());
  }
  co_return false;
}

QCoro::Task<bool> PrintService::printSessionReport(Json report) {
  try {
    auto building = _options.tickets->sessionReport(std::move(report));
    const Json ticket = co_await building;
    auto printing = _print(QStringLiteral("session_report"), ticket);
    const bool printed = co_await printing;
    co_return printed;
  } catch (...) {
    _logFailure("session report", std::current_exception());
  }
  co_return false;
}

// Gives the same ticket the print methods would use, without sending or queueing it. Nothing is
// caught here, so a building error reaches the caller; the preview methods below behave likewise.
QCoro::Task<Json> PrintService::reportTicket(bool day, Json report) {
  auto building = day ? _options.tickets->dayReport(std::move(report))
                      : _options.tickets->sessionReport(std::move(report));
  const Json ticket = co_await building;
  co_return ticket;
}

// The strings are held by reference and read after the ticket has been awaited, so the caller must
// keep them alive until the task ends. An order without a ticket gives an empty result.
QCoro::Task<std::optional<QString>> PrintService::previewOrderReceipt(QString clientUuid,
                                                                      const AppStrings& strings) {
  auto building = _options.tickets->receipt(clientUuid);
  const std::optional<Json> ticket = co_await building;
  if (!ticket) co_return std::nullopt;
  co_return ticketPreviewHtml(*ticket, strings);
}

QCoro::Task<QString> PrintService::previewSessionReport(Json report, const AppStrings& strings) {
  auto building = _options.tickets->sessionReport(std::move(report));
  const Json ticket = co_await building;
  co_return ticketPreviewHtml(ticket, strings);
}

QCoro::Task<QString> PrintService::previewDayReport(Json report, const AppStrings& strings) {
  auto building = _options.tickets->dayReport(std::move(report));
  const Json ticket = co_await building;
  co_return ticketPreviewHtml(ticket, strings);
}

// Tries exactly the printer it is given. Its host is written into the ticket, where _send() finds
// it before looking at the configured printer. No queue row is made, so a failed test leaves
// nothing to retry.
QCoro::Task<bool> PrintService::testPrinter(Printer printer) {
  try {
    auto building = _options.tickets->testTicket();
    Json ticket = co_await building;
    const QString host = printer.host.value_or(QString()).trimmed();
    if (host.isEmpty()) co_return false;
    Json target = Json::object();
    target["connection"] = "network";
    target["host"] = utf8(host);
    target["port"] = _portValue(printer.port).value_or(kDefaultPort);
    target["dots"] = printer.dots.value_or(384);
    ticket["printer"] = std::move(target);
    auto sending = _send(std::move(ticket));
    const SendOutcome sent = co_await sending;
    co_return sent.sent == Sent::printed;
  } catch (...) {
    _logFailure("test page", std::current_exception());
  }
  co_return false;
}

// Sends the pulse to the configured printer, through the same transports as a ticket; the width in
// dots plays no part. It is not queued, so a pulse that fails is not sent later, when nobody is at
// the till.
QCoro::Task<bool> PrintService::openCashDrawer() {
  try {
    auto sending = _withPrinter(
        [](int) -> QCoro::Task<QByteArray> { co_return EscPosRenderer::drawerPulse(); });
    const SendOutcome sent = co_await sending;
    co_return sent.sent == Sent::printed;
  } catch (...) {
    _logFailure("cash drawer", std::current_exception());
  }
  co_return false;
}

QCoro::Task<QByteArray> PrintService::_render(Json ticket, int dots) {
  auto rendering = _options.tickets->render(std::move(ticket), dots);
  QByteArray bytes = co_await rendering;
  co_return bytes;
}

// Picks the printer and sends one ticket, without touching the queue. A printer named in the
// ticket goes first. If resolving the configured one throws, the result is failed rather than
// noPrinter, so for a queued job it uses up an attempt.
QCoro::Task<PrintService::SendOutcome> PrintService::_send(Json ticket, Acknowledged acknowledged) {
  std::optional<PrinterTarget> target = _printerConfigFromTicket(ticket);
  if (!target) {
    try {
      auto resolving = effectivePrinter();
      target = co_await resolving;
    } catch (...) {
      _logFailure("printer resolution", std::current_exception());
      co_return SendOutcome{Sent::failed, kUnreachable};
    }
  }
  auto running = _runOnPrinter(
      *target, [this, ticket](int dots) { return _render(ticket, dots); }, std::move(acknowledged));
  const SendOutcome sent = co_await running;
  co_return sent;
}

QCoro::Task<PrintService::SendOutcome> PrintService::_sendPayload(QString json,
                                                                  Acknowledged acknowledged) {
  // Reading a deeply nested value back would recurse until the stack runs out.
  std::optional<Json> ticket = parseBoundedJson(json.toUtf8());
  // An unreadable payload is reported as an ordinary failure: each pass adds an attempt until the
  // job is marked failed, so it cannot stay at the head of the queue for ever.
  if (!ticket || !ticket->is_object()) co_return SendOutcome{Sent::failed, kUnreadable};
  // The drawer opened at the sale; a queued ticket never opens it again (nor one stored by an
  // earlier version with its kick).
  (*ticket)["open_drawer"] = false;
  auto sending = _send(std::move(*ticket), std::move(acknowledged));
  const SendOutcome sent = co_await sending;
  co_return sent;
}

// Clears the reason left by an earlier failure. Without a count, the stored attempts stay as they
// are: _print() passes 1 for its first send, while sends from the queue pass nothing.
QCoro::Task<> PrintService::_markDone(int64_t id, std::optional<int64_t> attempts) {
  PrintOutboxCompanion set;
  set.status = kDone;
  set.lastError = std::optional<QString>();
  if (attempts) set.attempts = *attempts;
  auto work = _db.update(_db.printOutbox, _db.printOutbox.id == id, set);
  co_await work;
}

// Wraps a send so that its row becomes done once, as early as possible. The callback covers a
// transport that reports the bytes as delivered; for one that does not, the row is marked after a
// printed outcome.
QCoro::Task<PrintService::SendOutcome> PrintService::_sendRecorded(
    int64_t id, std::optional<int64_t> attempts,
    std::function<QCoro::Task<SendOutcome>(Acknowledged)> send) {
  // The write starts the moment the printer holds every byte: a till that dies while the
  // connection lingers must not print the ticket again.
  auto early = std::make_shared<std::optional<QCoro::Task<>>>();
  Acknowledged acknowledged = [this, id, attempts, early] {
    // A QCoro task starts running when it is created, so storing it is enough to begin the write;
    // it is awaited below. The test keeps a second acknowledgement from starting another write.
    if (!*early) early->emplace(_markDone(id, attempts));
  };
  auto sending = send(acknowledged);
  SendOutcome sent = co_await sending;
  // A failed write is carried in recordError instead of being thrown, so the caller still learns
  // whether the paper came out. _flushOnce() rethrows it, while _print() and retryJob() log it.
  try {
    if (*early) {
      co_await **early;
    } else if (sent.sent == Sent::printed) {
      auto finishing = _markDone(id, attempts);
      co_await finishing;
    }
  } catch (...) {
    sent.recordError = std::current_exception();
  }
  co_return sent;
}

// Unlike _send(), lets an error in resolving the printer go through to the caller;
// openCashDrawer() catches it.
QCoro::Task<PrintService::SendOutcome> PrintService::_withPrinter(BytesFor bytes) {
  auto resolving = effectivePrinter();
  const PrinterTarget target = co_await resolving;
  auto running = _runOnPrinter(target, std::move(bytes));
  const SendOutcome sent = co_await running;
  co_return sent;
}

// Tells whether the target has the one member its connection needs. Any connection other than
// bluetooth or usb, a missing one included, is treated as network and needs a host.
// _runOnPrinter() branches the same way, so a new kind of connection has to be added in both.
bool PrintService::hasPrinterAddress(const PrinterTarget& target) {
  const QString connection = _lenientText(target, "connection");
  if (connection == QStringLiteral("bluetooth")) {
    return !_lenientText(target, "bluetooth_address").trimmed().isEmpty();
  }
  if (connection == QStringLiteral("usb")) {
    return !_lenientText(target, "windows_printer").trimmed().isEmpty();
  }
  return !_lenientText(target, "host").trimmed().isEmpty();
}

QCoro::Task<PrintService::SendOutcome> PrintService::_runOnPrinter(PrinterTarget target,
                                                                   BytesFor bytesFor,
                                                                   Acknowledged acknowledged) {
  // Nothing to send to: nothing is tried, and the job waits for a printer.
  if (!hasPrinterAddress(target)) co_return SendOutcome{Sent::noPrinter, kNoPrinter};
  try {
    // The width is fixed before rendering, since the bytes depend on it: a target without dots
    // gets 384.
    const int dots = static_cast<int>(_lenientInt(target, "dots").value_or(384));
    const QString connection = _lenientText(target, "connection");
    if (connection == QStringLiteral("bluetooth")) {
      const QString address = _lenientText(target, "bluetooth_address").trimmed();
      // In all three branches the bytes are complete before the transport is called, so a
      // rendering error puts nothing on the paper. It is reported as kUnreachable, like a
      // transport error; the log has the real cause.
      auto rendering = bytesFor(dots);
      const QByteArray bytes = co_await rendering;
      Json arguments = Json::object();
      arguments["address"] = utf8(address);
      arguments["bytes"] = _byteList(bytes);
      auto calling = _options.bridge->printBluetooth(std::move(arguments));
      co_await calling;
      co_return SendOutcome{Sent::printed, {}};
    }
    if (connection == QStringLiteral("usb")) {
      const QString name = _lenientText(target, "windows_printer").trimmed();
      auto rendering = bytesFor(dots);
      const QByteArray bytes = co_await rendering;
      auto spooling = printOnSpooler(*_options.spooler, name, bytes);
      co_await spooling;
      co_return SendOutcome{Sent::printed, {}};
    }
    const QString host = _lenientText(target, "host").trimmed();
    const int port =
        static_cast<int>(_portValue(_lenientInt(target, "port")).value_or(kDefaultPort));
    auto rendering = bytesFor(dots);
    const QByteArray bytes = co_await rendering;
    // Only this branch passes the acknowledgement on. For bluetooth and the spooler,
    // _sendRecorded() marks the row once the call has returned.
    auto sending = sendOverTcp(host, port, bytes, _options.timings, std::move(acknowledged));
    co_await sending;
    co_return SendOutcome{Sent::printed, {}};
  } catch (...) {
    _logFailure("print", std::current_exception());
  }
  co_return SendOutcome{Sent::failed, kUnreachable};
}

// --- The printer --------------------------------------------------------------------------------

QCoro::Task<std::optional<Printer>> PrintService::_importedReceiptPrinter() {
  const auto& t = _db.printers;
  // The id settles equal sort orders, so the same printer is chosen each time. The limit matters
  // because a single row is asked for and several may match.
  auto reading = _db.getSingleOrNull(
      select(t)
          .where(t.usage == QStringLiteral("receipt") && t.isPreparation == false)
          .orderBy({t.sortOrder.asc(), t.id.asc()})
          .limit(1));
  std::optional<Printer> row = co_await reading;
  co_return row;
}

// Merges three sources into one target: this till's printer configuration, the terminal settings
// and the imported receipt printer. Their order differs by member, as the numbered steps show. A
// member of the wrong kind in the two settings maps throws, while a failure to read the imported
// printer is logged and that source is left out.
QCoro::Task<PrinterTarget> PrintService::effectivePrinter() {
  auto readingTerminal = _settings.terminalConfig();
  const Json terminal = co_await readingTerminal;
  auto readingPrinter = _settings.printerConfig();
  const Json config = co_await readingPrinter;
  std::optional<Printer> imported;
  try {
    auto readingImported = _importedReceiptPrinter();
    imported = co_await readingImported;
  } catch (...) {
    _logFailure("imported printer", std::current_exception());
  }
  const Json* settingsMember = presentMember(terminal, "settings");
  // Settings that are absent or not an object become an empty map, so every lookup in it finds
  // nothing and the next source is used.
  const Json settingsMap =
      settingsMember && settingsMember->is_object() ? *settingsMember : Json::object();
  const JsonFields pc(config, "printer configuration");
  const JsonFields ts(settingsMap, "terminal settings");

  // 1. Host: this terminal's settings, then the imported printer.
  std::optional<QString> host = _firstNonEmpty(_textOf(pc, "host"), _textOf(ts, "printer_host"));
  if (!host && imported && imported->host && !imported->host->trimmed().isEmpty()) {
    host = imported->host->trimmed();
  }
  // 2. Port: an imported port goes before the terminal settings' one.
  std::optional<int64_t> port = _portValue(_intOf(pc, "port"));
  if (!port && imported) port = _portValue(imported->port);
  if (!port) port = _portValue(_intOf(ts, "printer_port"));
  // 3. Width and dots.
  std::optional<int64_t> width = _intOf(pc, "width_mm");
  if (!width) width = _intOf(ts, "printer_width_mm");
  std::optional<int64_t> dots = _intOf(pc, "dots");
  if (!dots) dots = _intOf(ts, "printer_dots");
  // The imported dots replace those of the terminal settings, but give way as soon as the till's
  // own configuration has a width or dots. The width is set with them because it decides the dots
  // below: 384 dots give 58 mm, 576 give 80 mm.
  if (imported && !pc.find("width_mm") && !pc.find("dots") && imported->dots) {
    dots = imported->dots;
    width = *dots < 500 ? 58 : 80;
  }
  // 4. Connection, as found.
  std::optional<QString> connection = _textOf(pc, "connection");
  if (!connection) connection = _textOf(ts, "printer_connection");
  // With nothing configured, a known host means network; without one the spooler is assumed, whose
  // printer can be found by listing.
  if (!connection) connection = host ? QStringLiteral("network") : QStringLiteral("usb");
  // 5, 6. A known width always decides the dots.
  const int64_t effectiveDots = width ? (*width < 70 ? 384 : 576) : dots.value_or(576);
  const int64_t effectiveWidth = width.value_or(effectiveDots < 500 ? 58 : 80);
  // 7. The spooler printer: configured, else the first installed one.
  QString windowsPrinter =
      _firstNonEmpty(_textOf(pc, "windows_printer"), _textOf(ts, "printer_windows_name"))
          .value_or(QString());
  // The system is asked only when no name is configured, whatever the connection is. Setting the
  // environment variable to exactly "true" turns the listing off; another value has no effect.
  if (windowsPrinter.isEmpty() && qgetenv(kNoSpoolerVariable) != "true") {
    auto listing = listSpoolerPrinters(*_options.spooler);
    const QStringList installed = co_await listing;
    if (!installed.isEmpty()) windowsPrinter = installed.first();
  }
  // 8. Device.
  std::optional<QString> device = _textOf(pc, "device");
  if (!device) device = _textOf(ts, "printer_device");

  PrinterTarget target = Json::object();
  target["connection"] = utf8(*connection);
  // An unknown host is stored as null, which _lenientText() reads as empty, so hasPrinterAddress()
  // reports a network target without one as having no address.
  target["host"] = host ? Json(utf8(*host)) : Json();
  target["port"] = port.value_or(kDefaultPort);
  target["width_mm"] = effectiveWidth;
  target["dots"] = effectiveDots;
  target["device"] = utf8(device.value_or(QStringLiteral("/dev/usb/lp0")));
  target["windows_printer"] = utf8(windowsPrinter);
  const auto textOrNull = [](const std::optional<QString>& v) {
    return v ? Json(utf8(*v)) : Json();
  };
  // 9, 10. Carried for the settings screen and the queue dialog only.
  target["bluetooth_address"] = textOrNull(
      _firstNonEmpty(_textOf(pc, "bluetooth_address"), _textOf(ts, "printer_bluetooth_address")));
  target["bluetooth_name"] = textOrNull(
      _firstNonEmpty(_textOf(pc, "bluetooth_name"), _textOf(ts, "printer_bluetooth_name")));
  for (const char* key : {"usb_device_id", "usb_vendor_id", "usb_product_id"}) {
    std::optional<int64_t> v = _intOf(pc, key);
    if (!v) v = _intOf(ts, key);
    target[key] = jsonOrNull(v);
  }
  target["usb_name"] = textOrNull(_firstNonEmpty(_textOf(pc, "usb_name"), _textOf(ts, "usb_name")));
  co_return target;
}

// Gathers what can be learnt about the printer without sending it anything. Each source is caught
// separately, so a failure in one leaves its fields at their defaults and the others are still
// filled in.
QCoro::Task<PrinterDiagnostic> PrintService::diagnosePrinter() {
  PrinterDiagnostic out;
  try {
    auto resolving = effectivePrinter();
    const PrinterTarget target = co_await resolving;
    const QString connection = _lenientText(target, "connection");
    out.connection = connection.isEmpty() ? QStringLiteral("network") : connection;
    const QString host = _lenientText(target, "host").trimmed();
    if (!host.isEmpty()) out.host = host;
    out.configured = hasPrinterAddress(target);
  } catch (...) {
    _logFailure("printer diagnosis", std::current_exception());
  }
  std::vector<QHostAddress> addresses;
  try {
    addresses = _options.terminalAddresses();
  } catch (...) {
    _logFailure("network interfaces", std::current_exception());
  }
  // An IPv4 address first: the printer is compared by its first three parts.
  const auto pick = [&](bool ipv4Only) -> std::optional<QString> {
    for (const QHostAddress& a : addresses) {
      const QString text = a.toString();
      // Checked here as well because the address source can be replaced through the options, and
      // only the default one leaves out link-local addresses.
      if (text.startsWith(QStringLiteral("169.254."))) continue;
      if (ipv4Only && a.protocol() != QAbstractSocket::IPv4Protocol) continue;
      return text;
    }
    return std::nullopt;
  };
  // Three tries, from best to last resort: an IPv4 address, any address that is not in the 169.254
  // range, then the first of the list even if it is.
  out.terminalIp = pick(true);
  if (!out.terminalIp) out.terminalIp = pick(false);
  if (!out.terminalIp && !addresses.empty()) out.terminalIp = addresses.front().toString();
  out.hostIpv4 = _ipv4(out.host);
  // Compared only when both addresses are known. Otherwise sameSubnet keeps its initial value, so
  // an unknown address is not reported as a mismatch found here.
  if (out.hostIpv4 && out.terminalIp) {
    out.sameSubnet = _subnet24(*out.hostIpv4) == _subnet24(*out.terminalIp);
  }
  co_return out;
}

// --- The queue ----------------------------------------------------------------------------------

QCoro::Task<bool> PrintService::_print(QString kind, Json ticket) {
  const auto& t = _db.printOutbox;
  // Rows a run that ended while printing left behind go back first: this run's own row must
  // not be taken for one of them.
  try {
    auto recovering = _recoverOnce();
    co_await recovering;
  } catch (...) {
    _logFailure("print queue recovery", std::current_exception());
  }
  // The stored job never opens the drawer: the kick belongs to this moment only.
  Json stored = ticket;
  stored["open_drawer"] = false;
  // Written before the send: a till that dies while the printer has not yet taken the bytes
  // finds the job again at its next start.
  PrintOutboxCompanion row;
  row.type = kind;
  row.payloadJson = jsonText(stored);
  row.attempts = int64_t{0};
  // Inserted as "printing", not "pending", so that a flush running at the same time cannot claim
  // the row and print the ticket twice.
  row.status = kPrinting;
  row.lastError = std::optional<QString>();
  row.createdAt = _options.clock();
  std::optional<int64_t> id;
  try {
    auto inserting = _db.insert(t, row);
    id = co_await inserting;
  } catch (...) {
    // The ticket still prints; it just cannot wait in the queue.
    _logFailure("print queue record", std::current_exception());
  }
  SendOutcome outcome;
  if (id) {
    // Sends the original ticket, not the stored copy, so a drawer request is still in it.
    auto sending =
        _sendRecorded(*id, 1, [this, ticket](Acknowledged a) { return _send(ticket, a); });
    outcome = co_await sending;
    if (outcome.recordError) _logFailure("print queue record", outcome.recordError);
  } else {
    auto sending = _send(ticket);
    outcome = co_await sending;
  }
  // A printed row has already been marked done by _sendRecorded(). Without a row there is nothing
  // to put back in the queue, so the outcome is simply returned.
  if (outcome.sent == Sent::printed || !id) co_return outcome.sent == Sent::printed;

  // Only receipts are matched against waiting jobs. A report, or a receipt without a reference,
  // gets none and so always stays in the queue.
  const std::optional<QString> reference =
      kind == QStringLiteral("receipt") ? _ticketReference(ticket) : std::nullopt;
  // The count and the change that depends on it run in one transaction, so no other write can come
  // between them.
  auto recording = _db.transaction([this, kind, id = *id, reference, outcome](Connection& c) {
    const auto& t = _db.printOutbox;
    if (reference) {
      // The same order already waits: exact equality on the stored reference, never a pattern.
      const Expr sameReference{"(CASE WHEN json_valid(" + t.payloadJson.qualified() +
                                   ") THEN json_extract(" + t.payloadJson.qualified() +
                                   ", '$.order.reference') END) = ?",
                               {*reference}};
      // Leaves out this row, which is itself still "printing". Payloads that are not valid JSON
      // give NULL in the expression above and match nothing, instead of making json_extract fail
      // the whole query.
      const int64_t waiting = c.count(
          t, t.id != id && t.type == kind && t.status.isIn({kPending, kPrinting}) && sameReference);
      if (waiting > 0) {
        // The older job stays with its own payload and its place in the queue; the new row goes,
        // so the order prints once when the printer is back.
        c.remove(t, t.id == id);
        return;
      }
    }
    // Waiting, with why it did not print.
    PrintOutboxCompanion set;
    set.status = kPending;
    // The immediate send is not held against the job: it enters the queue with all its attempts
    // ahead of it.
    set.attempts = int64_t{0};
    set.lastError = std::optional<QString>(outcome.reason);
    c.update(t, t.id == id, set);
  });
  // If this write fails, the row remains "printing" and no flush of this run takes it. The
  // recovery at the next start makes it pending again.
  try {
    co_await recording;
  } catch (...) {
    _logFailure("print queue record", std::current_exception());
  }
  co_return false;
}

QCoro::Task<> PrintService::_recoverOnce() {
  // The flag is set after the update has succeeded, so a recovery that threw is tried again by the
  // next caller. Once it is set, the reset must not run again: it would also match rows this run
  // is sending.
  if (_recovered) co_return;
  auto recovering = _recovery.run([this]() -> QCoro::Task<bool> {
    // Rows left "printing" by a run that ended while sending them.
    PrintOutboxCompanion set;
    set.status = kPending;
    auto work = _db.update(_db.printOutbox, _db.printOutbox.status == kPrinting, set);
    co_await work;
    _recovered = true;
    co_return true;
  });
  co_await recovering;
}

// Returns how many tickets this pass printed. An error is logged and gives 0, even if some tickets
// came out before it.
QCoro::Task<int> PrintService::flush(bool force) {
  try {
    auto running = _flight.run([this, force] { return _flushOnce(force); });
    const int printed = co_await running;
    co_return printed;
  } catch (...) {
    _logFailure("print queue flush", std::current_exception());
  }
  co_return 0;
}

// A forced flush: it ignores the pause and gives jobs that had stopped a new set of attempts.
QCoro::Task<int> PrintService::retryAll() {
  auto flushing = flush(true);
  const int printed = co_await flushing;
  co_return printed;
}

// One pass over the queue: recover, apply the pause or reopen failed jobs, then claim and send
// each pending row in turn. A database error leaves the loop, and the rows not reached stay
// pending for the next pass.
QCoro::Task<int> PrintService::_flushOnce(bool force) {
  auto recovering = _recoverOnce();
  co_await recovering;
  const auto& t = _db.printOutbox;
  if (!force) {
    auto reading = _settings.printPaused();
    if (co_await reading) co_return 0;
  } else {
    // The attempts must go back to 0 along with the status: with the old count, the check in the
    // loop would mark the job failed again without sending it.
    PrintOutboxCompanion set;
    set.status = kPending;
    set.attempts = int64_t{0};
    auto reopening = _db.update(t, t.status == kFailed, set);
    co_await reopening;
  }
  // Oldest first, so tickets come out in the order they were made. The list is read once; a job
  // added during the pass waits for the next one.
  auto listing =
      _db.get(select(t).where(t.status == kPending).orderBy({t.createdAt.asc(), t.id.asc()}));
  const std::vector<PrintOutboxData> rows = co_await listing;
  int printed = 0;
  for (const PrintOutboxData& row : rows) {
    if (!force) {
      // Read again before each ticket, so a pause set during a long pass takes effect at the next
      // ticket.
      auto reading = _settings.printPaused();
      if (co_await reading) break;
    }
    PrintOutboxCompanion claim;
    claim.status = kPrinting;
    // The status is part of the condition, so the update is both test and claim. Zero rows means
    // the job was deleted or taken by retryJob() since the list was read, and it is skipped.
    auto claiming = _db.update(t, t.id == row.id && t.status == kPending, claim);
    if (co_await claiming == 0) continue;
    // Covers a pending row whose attempts are already used up. It is closed without sending, and
    // the claim just made is replaced by the failed status.
    if (row.attempts >= kMaxAttempts) {
      PrintOutboxCompanion set;
      set.status = kFailed;
      set.lastError = std::optional<QString>(kMaxAttemptsReached);
      auto failing = _db.update(t, t.id == row.id, set);
      co_await failing;
      continue;
    }
    const QString payload = row.payloadJson;
    // No attempt count is passed, so a success leaves the stored number of earlier failures as it
    // is.
    auto sending = _sendRecorded(
        row.id, std::nullopt, [this, payload](Acknowledged a) { return _sendPayload(payload, a); });
    const SendOutcome outcome = co_await sending;
    // A database error ends the pass, as any other.
    if (outcome.recordError) std::rethrow_exception(outcome.recordError);
    if (outcome.sent == Sent::printed) {
      ++printed;
    } else {
      auto failing = _afterFailedSend(row.id, row.attempts, outcome);
      co_await failing;
    }
  }
  co_return printed;
}

// Ends the claim after a send that did not print. Having no printer costs nothing, so a till can
// wait for one indefinitely; any other failure counts as an attempt.
QCoro::Task<> PrintService::_afterFailedSend(int64_t id, int64_t attemptsBefore,
                                             SendOutcome outcome) {
  if (outcome.sent == Sent::noPrinter) {
    // Nothing was tried: the job waits for a printer with its attempts as they were.
    PrintOutboxCompanion set;
    set.status = kPending;
    set.attempts = attemptsBefore;
    set.lastError = std::optional<QString>(outcome.reason);
    auto work = _db.update(_db.printOutbox, _db.printOutbox.id == id, set);
    co_await work;
    co_return;
  }
  auto failing = _markFailed(id, attemptsBefore, outcome.reason);
  co_await failing;
}

// Counts the attempt and decides whether the job goes on. With attemptsBefore at kMaxAttempts - 1
// the new count reaches the limit: the job becomes failed and its reason is replaced by the notice
// that printing has stopped. Below the limit it returns to pending for the next flush.
QCoro::Task<> PrintService::_markFailed(int64_t id, int64_t attemptsBefore, QString reason) {
  const int64_t attempts = attemptsBefore + 1;
  PrintOutboxCompanion set;
  set.attempts = attempts;
  set.status = attempts >= kMaxAttempts ? kFailed : kPending;
  set.lastError = std::optional<QString>(attempts >= kMaxAttempts ? kStoppedAfterMaxAttempts
                                         : reason.isEmpty()       ? kUnreachable
                                                                  : reason);
  auto work = _db.update(_db.printOutbox, _db.printOutbox.id == id, set);
  co_await work;
}

// Sends one job at once, whether or not printing is paused. False covers several cases: the job is
// gone, it is being sent already, or the send failed.
QCoro::Task<bool> PrintService::retryJob(int64_t id) {
  try {
    auto recovering = _recoverOnce();
    co_await recovering;
    const auto& t = _db.printOutbox;
    PrintOutboxCompanion claim;
    claim.attempts = int64_t{0};
    claim.status = kPrinting;
    claim.lastError = std::optional<QString>();
    // Any status but "printing" can be claimed, so a failed job starts afresh and a done one
    // prints again. A job already being sent is left alone.
    auto claiming = _db.update(t, t.id == id && t.status != kPrinting, claim);
    if (co_await claiming == 0) co_return false;
    // Read after the claim, so the row already has 0 attempts: a failed retry then stores 1,
    // whatever the count was before.
    auto reading = _db.getSingleOrNull(select(t).where(t.id == id));
    const std::optional<PrintOutboxData> row = co_await reading;
    if (!row) co_return false;
    const QString payload = row->payloadJson;
    auto sending = _sendRecorded(
        id, std::nullopt, [this, payload](Acknowledged a) { return _sendPayload(payload, a); });
    const SendOutcome outcome = co_await sending;
    if (outcome.recordError) _logFailure("print queue record", outcome.recordError);
    if (outcome.sent == Sent::printed) co_return true;
    auto failing = _afterFailedSend(id, row->attempts, outcome);
    co_await failing;
  } catch (...) {
    _logFailure("print queue retry", std::current_exception());
  }
  co_return false;
}

// Removes the job in any state. A send under way is not stopped, but its later status updates then
// match no row, so the job does not come back.
QCoro::Task<> PrintService::deleteJob(int64_t id) {
  auto work = _db.remove(_db.printOutbox, _db.printOutbox.id == id);
  co_await work;
}

// Empties the whole table, done jobs and jobs being sent included, not just those waiting.
QCoro::Task<> PrintService::clearQueue() {
  auto work = _db.removeAll(_db.printOutbox);
  co_await work;
}

QCoro::Task<bool> PrintService::printPaused() {
  auto reading = _settings.printPaused();
  const bool paused = co_await reading;
  co_return paused;
}

QCoro::Task<> PrintService::setPrintPaused(bool paused) {
  auto writing = _settings.setPrintPaused(paused);
  co_await writing;
}

namespace {
// Gives one row per status with its count. The one-time read and the live query both use it, so
// countsOf() can read the rows of either.
JoinSelect _countsByStatus(const PrintOutboxTable& t) {
  return selectJoin(t)
      .addColumn(TypedExpr<QString>{{t.status.qualified(), {}}})
      .addColumn(countAll())
      .onlyAddedColumns()
      .groupBy({&t.status});
}
}  // namespace

// A status with no jobs has no row in the result, so its count keeps the initial value. A status
// that matches none of the four names is ignored.
PrintQueueCounts PrintService::countsOf(const std::vector<JoinedRow>& rows) {
  PrintQueueCounts counts;
  for (const JoinedRow& row : rows) {
    // Has to name the same column as _countsByStatus() selects, since the value is looked up by
    // expression and not by position.
    const QString status = row.read(TypedExpr<QString>{{"\"print_outbox\".\"status\"", {}}});
    const int n = static_cast<int>(row.read(countAll()));
    if (status == kPending) counts.pending = n;
    if (status == kPrinting) counts.printing = n;
    if (status == kFailed) counts.failed = n;
    if (status == kDone) counts.done = n;
  }
  return counts;
}

QCoro::Task<PrintQueueCounts> PrintService::queueCounts() {
  auto counting = _db.get(_countsByStatus(_db.printOutbox));
  const std::vector<JoinedRow> rows = co_await counting;
  co_return countsOf(rows);
}

LiveQuery<std::vector<JoinedRow>>* PrintService::watchQueueCounts(QObject* parent) {
  return _db.watch(_countsByStatus(_db.printOutbox), parent);
}

LiveQuery<std::vector<PrintOutboxData>>* PrintService::watchQueue(QObject* parent) {
  const auto& t = _db.printOutbox;
  // A waiting ticket is never pushed out of the view by done ones.
  const OrderTerm waitingFirst{"CASE WHEN " + t.status.qualified() + " = 'done' THEN 1 ELSE 0 END"};
  // Within each group the newest come first. With 30 jobs not done and 250 done, the limit of 200
  // shows all 30 and the 170 newest done ones. Failed jobs count as waiting here.
  return _db.watch(
      select(t).orderBy({waitingFirst, t.createdAt.desc(), t.id.desc()}).limit(kQueueViewLimit),
      parent);
}

}  // namespace corvanta
