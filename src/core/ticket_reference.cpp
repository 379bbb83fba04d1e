/*
 * Picks which of an order's two numbers to show, by numbering mode, and falls back to the other
 * when the preferred one is missing. shownReference builds on that choice and adds the trimmed
 * local number in brackets when it lost.
 */
#include "core/ticket_reference.h"

namespace corvanta {

QString serverTicketNumber(std::optional<int64_t> serverNumber) {
  if (!serverNumber || *serverNumber < 1) return {};
  return QStringLiteral("CMD-%1").arg(*serverNumber, 4, 10, QLatin1Char('0'));
}

QString ticketReference(const std::optional<QString>& localNumber, const QString& mode,
                        std::optional<int64_t> serverNumber) {
  const QString local = localNumber ? localNumber->trimmed() : QString();
  if (mode == QLatin1String("local")) {
    return local.isEmpty() ? serverTicketNumber(serverNumber) : local;
  }
  const QString server = serverTicketNumber(serverNumber);
  return server.isEmpty() ? local : server;
}

QString shownReference(const std::optional<QString>& localNumber, const QString& mode,
                       std::optional<int64_t> serverNumber) {
  const QString reference = ticketReference(localNumber, mode, serverNumber);
  const QString local = localNumber ? localNumber->trimmed() : QString();
  // Equality means the local number won, so repeating it in brackets is skipped.
  if (local.isEmpty() || reference == local) return reference;
  return reference + QStringLiteral(" (") + local + u')';
}

}  // namespace corvanta
