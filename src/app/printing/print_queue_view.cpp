/*
 * Turns raw print queue data into the titles, subtitles, labels and tones to display, for two
 * sources: ticket rows stored locally and a server's JSON answer. The sources use different status
 * words, and both are mapped onto one set of tones and labels. Server data goes through
 * readServerQueue first, and the resulting ServerJob values are then formatted, while a local row
 * is formatted directly from its fields and payload text. The functions share no state, so they
 * need no order beyond that. Missing or wrongly typed members mostly become fallback values, and
 * readServerQueue throws when the outer shape of the answer is wrong.
 */
#include "app/printing/print_queue_view.h"

#include "core/errors.h"
#include "core/json_read.h"
#include "core/time_text.h"
#include "i18n/app_strings.h"
#include "i18n/bidi.h"

namespace corvanta {

namespace {

// Any JSON value as text, trimmed: a text as it is, anything else in its JSON form.
QString _anyText(const Json& object, const char* key) {
  const Json* v = presentMember(object, key);
  if (!v || v->is_null()) return {};
  // A string must not go through dump(), which would keep its JSON quotes; a reference sent as the
  // number 12 does, and gives "12".
  if (v->is_string()) return fromUtf8(v->get<std::string>()).trimmed();
  return fromUtf8(v->dump()).trimmed();
}

std::optional<QString> _textOrNone(const Json& object, const char* key) {
  const Json* v = presentMember(object, key);
  // A number or null gives none rather than an empty text, so the caller's value_or fallback
  // applies. The text is returned untrimmed, so callers trim it where blanks matter.
  if (!v || !v->is_string()) return std::nullopt;
  return fromUtf8(v->get<std::string>());
}

}  // namespace

QueueTone localTone(const QString& status) {
  if (status == QLatin1String("failed")) return QueueTone::failed;
  if (status == QLatin1String("printing")) return QueueTone::printing;
  if (status == QLatin1String("done")) return QueueTone::done;
  // Pending and unknown words both end here, so a new status shows as waiting until it is given a
  // case of its own.
  return QueueTone::waiting;
}

QueueTone serverTone(const QString& status) {
  if (status == QLatin1String("failed")) return QueueTone::failed;
  // The server says "processing" and "printed" where the local rows say "printing" and "done". The
  // two functions are not interchangeable: a server job passed to localTone would show as waiting
  // while it prints.
  if (status == QLatin1String("processing")) return QueueTone::printing;
  if (status == QLatin1String("printed")) return QueueTone::done;
  return QueueTone::waiting;
}

QString queueStatusLabel(const QString& status, const AppStrings& s) {
  // Accepts the words of both sources, so it must stay in step with localTone and serverTone. A
  // word added only there would get its tone but still be labelled as pending here.
  if (status == QLatin1String("printing") || status == QLatin1String("processing")) {
    return s.printQueuePrinting();
  }
  if (status == QLatin1String("failed")) return s.printQueueFailed();
  if (status == QLatin1String("done") || status == QLatin1String("printed")) {
    return s.printQueueDone();
  }
  return s.printQueuePending();
}

QString queueTypeLabel(const QString& type, const AppStrings& s) {
  if (type == QLatin1String("receipt")) return s.receiptTicket();
  if (type == QLatin1String("session_report")) return s.printSession();
  if (type == QLatin1String("day_report")) return s.printDay();
  return type;
}

bool isReportType(const QString& type) {
  return type == QLatin1String("session_report") || type == QLatin1String("day_report");
}

QString queueTimeText(const QDateTime& time) {
  return time.toLocalTime().toString(QStringLiteral("dd/MM HH:mm"));
}

std::optional<QString> queuedReference(const QString& payloadJson) {
  // The last argument turns parse exceptions off: broken text gives a discarded value, which is
  // not an object, so the test below covers it too.
  const Json payload = Json::parse(utf8(payloadJson), nullptr, false);
  if (!payload.is_object()) return std::nullopt;
  const Json* order = presentMember(payload, "order");
  if (!order || !order->is_object()) return std::nullopt;
  const QString reference = _anyText(*order, "reference");
  if (reference.isEmpty()) return std::nullopt;
  return reference;
}

QString localRowTitle(const PrintOutboxData& row, const AppStrings& s) {
  QString title = queueTypeLabel(row.type, s);
  // Without a reference the title is the type label alone, with no trailing separator.
  if (auto reference = queuedReference(row.payloadJson))
    title += QStringLiteral(" · ") + *reference;
  return title;
}

QString localRowSubtitle(const PrintOutboxData& row, const AppStrings& s) {
  return s.printQueueQueuedAt() + QLatin1Char(' ') + queueTimeText(row.createdAt) +
         QStringLiteral(" · ") + s.printQueueAttempts() + QStringLiteral(" : ") +
         QString::number(row.attempts);
}

QString printerTargetLabel(const Json& target, const AppStrings& s) {
  // A target without a text connection counts as USB, so an empty object ends as "not configured"
  // further down.
  const QString connection = _textOrNone(target, "connection").value_or(QStringLiteral("usb"));
  const QString usbName = _textOrNone(target, "usb_name").value_or(QString()).trimmed();
  // A USB target without a name is not finished here: it passes the network and Bluetooth cases
  // and may still be named by its Windows printer.
  if (connection == QLatin1String("usb") && !usbName.isEmpty()) return usbName;
  if (connection == QLatin1String("network")) {
    const QString host = _textOrNone(target, "host").value_or(QString()).trimmed();
    const Json* portValue = presentMember(target, "port");
    // A missing or unreadable port becomes 9100, so a host "till" without a port gives
    // "till:9100".
    const int64_t port = (portValue ? lenientInteger(*portValue) : std::nullopt).value_or(9100);
    if (host.isEmpty()) return s.printerNoHost();
    return host + QLatin1Char(':') + QString::number(port);
  }
  if (connection == QLatin1String("bluetooth")) {
    const QString address = _textOrNone(target, "bluetooth_address").value_or(QString()).trimmed();
    return address.isEmpty() ? s.printerNotConfigured() : address;
  }
  // Reached by USB targets without a name and by connection words not handled above. The order
  // matters: the USB exit has to come before the device is read, or a USB target would show a
  // device path. An unknown connection "serial" shows its device if it has one, otherwise the word
  // "serial" itself.
  const QString windows = _textOrNone(target, "windows_printer").value_or(QString()).trimmed();
  if (!windows.isEmpty()) return windows;
  // The device path is never printed to: without a spooler printer there is none.
  if (connection == QLatin1String("usb")) return s.printerNotConfigured();
  const QString device = _textOrNone(target, "device").value_or(QString()).trimmed();
  if (!device.isEmpty()) return device;
  return connection;
}

QString queueDiagnostics(const QString& printMode, bool receiptsEnabled, const Json& target,
                         const AppStrings& s) {
  // Any mode other than "agent" reads as direct, the same rule PrinterConfigForm::load applies.
  const QString mode =
      printMode == QLatin1String("agent") ? s.printQueueModeAgent() : s.printQueueModeDirect();
  const QString receipts = receiptsEnabled ? s.printQueueReceiptsOn() : s.printQueueReceiptsOff();
  return s.printQueueMode() + QStringLiteral(" : ") + mode + QStringLiteral(" · ") +
         s.printQueueReceipts() + QStringLiteral(" : ") + receipts + QStringLiteral(" · ") +
         // An address or a device path keeps its own order inside a right-to-left line.
         (s.isRtl() ? leftToRightIsolated(printerTargetLabel(target, s))
                    : printerTargetLabel(target, s));
}

ServerQueue readServerQueue(const Json& answer) {
  if (!answer.is_object()) {
    throw InvalidDataException(QStringLiteral("The print jobs answer is not an object."));
  }
  ServerQueue out;
  // An absent or null "jobs" is an empty queue and not an error: {"jobs": null} gives no jobs,
  // while {"jobs": {}} throws.
  if (const Json* jobs = presentMember(answer, "jobs"); jobs && !jobs->is_null()) {
    if (!jobs->is_array()) {
      throw InvalidDataException(QStringLiteral("The print jobs answer has no list of jobs."));
    }
    for (const Json& item : *jobs) {
      if (!item.is_object()) continue;
      ServerJob job;
      job.status = _textOrNone(item, "status").value_or(QStringLiteral("pending"));
      job.type = _textOrNone(item, "type").value_or(QString());
      // These three go through _anyText because a number is acceptable as well. Absent and null
      // both become empty, which serverJobTitle relies on to leave a part out.
      job.reference = _anyText(item, "reference");
      job.printer = _anyText(item, "printer");
      job.error = _anyText(item, "error");
      if (auto created = _textOrNone(item, "created_at")) {
        job.createdAt = parseIsoTime(*created);
      }
      out.jobs.push_back(std::move(job));
    }
  }
  // Counts of the wrong kind are ignored, not thrown on, so the jobs already read are still
  // returned.
  if (const Json* counts = presentMember(answer, "counts"); counts && counts->is_object()) {
    auto count = [counts](const char* key) -> int64_t {
      const Json* v = presentMember(*counts, key);
      // A missing or unreadable count is zero, so both counts are set whenever the object exists.
      // ServerQueue::hasCounts depends on that, as it looks at pending alone.
      return (v ? lenientInteger(*v) : std::nullopt).value_or(0);
    };
    out.pending = count("pending");
    out.failed = count("failed");
  }
  return out;
}

QString serverJobTitle(const ServerJob& job, const AppStrings& s) {
  QString title = queueTypeLabel(job.type, s);
  // Empty parts are skipped together with their separator: a receipt with reference "T-12" and no
  // printer gives the type label, " · " and "T-12".
  if (!job.reference.isEmpty()) title += QStringLiteral(" · ") + job.reference;
  if (!job.printer.isEmpty()) title += QStringLiteral(" · ") + job.printer;
  return title;
}

QString serverJobSubtitle(const ServerJob& job, const AppStrings& s) {
  if (!job.createdAt) return {};
  return s.printQueueQueuedAt() + QLatin1Char(' ') + queueTimeText(*job.createdAt);
}

}  // namespace corvanta
