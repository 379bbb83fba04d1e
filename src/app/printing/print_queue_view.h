#pragma once

#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

#include "core/json_text.h"
#include "data/local/tables.h"

namespace corvanta {

class AppStrings;

// How the print queue dialog reads the local tickets, the server's jobs and the printer.
enum class QueueTone { waiting, printing, done, failed };

QueueTone localTone(const QString& status);
QueueTone serverTone(const QString& status);
// "En cours", "En échec", "Imprimé" or "En attente", for both tabs.
QString queueStatusLabel(const QString& status, const AppStrings& strings);
// The three known kinds by name; any other kind as it was sent.
QString queueTypeLabel(const QString& type, const AppStrings& strings);
bool isReportType(const QString& type);
// Day/month hour:minute in local time: "14/03 09:05".
QString queueTimeText(const QDateTime& time);

// The reference of a queued ticket: its payload's order reference, trimmed; none when the
// payload is not an object or has no such text.
std::optional<QString> queuedReference(const QString& payloadJson);
// "Ticket de caisse · T-12"
QString localRowTitle(const PrintOutboxData& row, const AppStrings& strings);
// "Créé 14/03 09:05 · Tentatives : 2"
QString localRowSubtitle(const PrintOutboxData& row, const AppStrings& strings);

// Where the effective printer sends: a USB name, host:port, a Bluetooth address, then the
// Windows printer or the device; "no printer configured" when a USB or Bluetooth target names
// nothing to send to.
QString printerTargetLabel(const Json& target, const AppStrings& strings);
// "Mode d’impression : Direct (imprimante locale) · Reçus : activés · 127.0.0.40:9100"
QString queueDiagnostics(const QString& printMode, bool receiptsEnabled, const Json& target,
                         const AppStrings& strings);

struct ServerJob {
  QString status = QStringLiteral("pending");
  QString type;
  QString reference;
  QString printer;
  QString error;
  std::optional<QDateTime> createdAt;
};

struct ServerQueue {
  std::vector<ServerJob> jobs;
  // None when the answer had no counts object.
  std::optional<int64_t> pending;
  std::optional<int64_t> failed;
  bool hasCounts() const { return pending.has_value(); }
};

// The answer of GET /print-jobs. Anything but an object whose "jobs", when present, is a list
// throws InvalidDataException; jobs that are not objects are skipped.
ServerQueue readServerQueue(const Json& answer);
QString serverJobTitle(const ServerJob& job, const AppStrings& strings);
// The creation line, or empty when the job has no readable time.
QString serverJobSubtitle(const ServerJob& job, const AppStrings& strings);

}  // namespace corvanta
