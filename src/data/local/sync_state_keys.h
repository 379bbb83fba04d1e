#pragma once

#include <QString>

// The keys of the sync cursors and marks in `sync_state_entries`.
namespace corvanta::syncState {

inline const QString kLastPullAt = QStringLiteral("last_pull_at");
inline const QString kOrdersResetAt = QStringLiteral("orders_reset_at");
// The till's own time of the last heartbeat whose answer carried the stored reset mark.
inline const QString kResetMarkSeenAt = QStringLiteral("orders_reset_seen_at");
// "1" when the last pull that brought orders named the business day of any of them, "0" when it
// named none: the till's day reports then hold only its own sales.
inline const QString kOrdersNameTheirDay = QStringLiteral("orders_name_their_day");
inline const QString kLastPurgeAt = QStringLiteral("last_purge_at");
// The till's UTC time when the journal last deleted empty old sessions and days.
inline const QString kJournalPurgedAt = QStringLiteral("journal_purged_at");
inline const QString kCatalogSince = QStringLiteral("catalog_since");
// This till's own id, made once at its first start; the salon names the till of each payment by
// it.
inline const QString kTerminalUuid = QStringLiteral("terminal_uuid");
// Followed by an order's client UUID: the name of the other till the salon says took its
// payment, for a refusal to name it.
inline const QString kOrderPaidOnPrefix = QStringLiteral("order_paid_on:");
// The outbox rowid up to which events were queued before sales were derived: the upgrade kept
// their effect in the salon's state it seeded, so they are never replayed nor folded.
inline const QString kDerivedEventsFrom = QStringLiteral("derived_events_from");
inline const QString kCatalogRevision = QStringLiteral("catalog_revision");

}  // namespace corvanta::syncState
