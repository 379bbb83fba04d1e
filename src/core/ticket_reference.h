#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace corvanta {

// The one reference shown and printed for an order. The numbering mode ("local" or, for any
// other text, "server") says which number wins; each falls back to the other, and an order with
// neither gives "". The local number is trimmed.
QString ticketReference(const std::optional<QString>& localNumber, const QString& mode,
                        std::optional<int64_t> serverNumber);

// The reference a screen shows for an order: the one reference, and, when the server's number
// wins, the local number a receipt printed before it came beside it ("CMD-0007 (TB926-7)").
QString shownReference(const std::optional<QString>& localNumber, const QString& mode,
                       std::optional<int64_t> serverNumber);

// "CMD-" and at least four digits (7 gives "CMD-0007"); "" for none or a number below 1.
QString serverTicketNumber(std::optional<int64_t> serverNumber);

}  // namespace corvanta
