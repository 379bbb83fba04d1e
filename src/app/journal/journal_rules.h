#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/json_text.h"
#include "data/local/order_rules.h"
#include "data/local/pos_database.h"
#include "i18n/app_strings.h"

// What the session journal shows and who may do what on it, without widgets.
namespace corvanta::journal {

// Where the salon's figures of a closed session or day disagree with this till's report of it:
// the sales in conflict (at least one) and their amount.
struct SalonDifferences {
  int64_t count = 0;
  int64_t cents = 0;
  bool operator==(const SalonDifferences&) const = default;
};

// One session line: the row, its owner's name (possibly empty) and its totals. A session this
// till closed (or kept a report of) shows what its report says this till took.
struct SessionEntry {
  Session session;
  QString waiterName;
  orders::OrderTotals totals;
  std::optional<SalonDifferences> differences;
  // Open on another till: this till neither opened it nor took money in it, and its member is
  // not the one signed in here. It shows the salon's figures for it when the pull has them, as
  // that till's; the till is named when the salon said which one took its payments.
  bool otherTill = false;
  std::optional<QString> otherTillName;
};

// One business-day line.
struct DayEntry {
  BusinessDay day;
  orders::OrderTotals totals;
  // Only this till's sales: the server does not say which day the other tills' sales are in.
  bool thisTillOnly = false;
  std::optional<SalonDifferences> differences;
};

inline const QString kOpen = QStringLiteral("open");
inline const QString kClosed = QStringLiteral("closed");
inline const QString kAll = QStringLiteral("all");

// "S-0007", "S-12345"; the id, unpadded, when the session has no number.
QString reference(const Session& session);
// "03/05/2025 09:07" in local time; "—" for none.
QString formatDateTime(const std::optional<QDateTime>& time);
// "14/03/2025" from an ISO date or date-time (a zoned one in UTC); anything else unchanged.
QString formatDay(const QString& text);
// The French label of a known role; any other role as it is.
QString roleLabel(const QString& role);
// "Sur Caisse 2" (or "Sur une autre caisse") for a session open on another till; "" otherwise.
QString tillLabel(const SessionEntry& entry, const AppStrings& strings);

// Rights, read from the signed-in member's map at each call.
bool canViewJournal(const std::optional<Json>& staff);
bool canPrintSessions(const std::optional<Json>& staff);
bool canCloseOtherSessions(const std::optional<Json>& staff);
bool canManageSessions(const std::optional<Json>& staff);
bool canSelectSessions(const std::optional<Json>& staff);
bool canCloseSession(const std::optional<Json>& staff);
bool canCloseDay(const std::optional<Json>& staff);
// The close button of a session line or of its sheet.
bool canCloseEntry(const std::optional<Json>& staff, const Session& session);
// Whether the member sees every member's sessions (else only their own).
bool viewsAllSessions(const std::optional<Json>& stored);

// The filters of the bar and the search.
struct Filters {
  std::optional<int64_t> employee;
  std::optional<QString> role;
  QString status = kAll;
  QString search;  // as typed
  // Employee, role or search set; the status alone is no filter here.
  bool narrows() const { return employee || role || !search.trimmed().isEmpty(); }
};

bool matchesEntry(const SessionEntry& entry, const Filters& filters,
                  const QHash<int64_t, std::optional<QString>>& roles);
std::vector<SessionEntry> visibleOpen(const std::vector<SessionEntry>& open, const Filters& f,
                                      const QHash<int64_t, std::optional<QString>>& roles);
std::vector<SessionEntry> visibleClosed(const std::vector<SessionEntry>& closed, const Filters& f,
                                        const QHash<int64_t, std::optional<QString>>& roles);
std::vector<DayEntry> visibleDays(const std::vector<DayEntry>& days, const Filters& f);
// The staff's roles, without blanks or repeats, sorted.
QStringList roleOptions(const std::vector<StaffData>& staff);

// The report maps the journal hands to the print service.
Json sessionReportMap(const SessionEntry& entry, const Json& items, bool includeItems);
Json dayReportMap(const DayEntry& entry, const Json& items, bool includeItems);

// The salon sent figures for the session: its count or its sales are above 0.
bool hasSalonFigures(const Session& session);
// A closed session's stored totals serve unless both its count and sales are 0 or NULL.
bool usesStoredTotals(const Session& session);
orders::OrderTotals storedTotals(const Session& session);

// Deletes closed or merged sessions and closed days older than seven days that have no order,
// one statement each; at most once every `kPurgeEverySeconds`.
inline constexpr int64_t kPurgeEverySeconds = 3600;
void purgeEmptyHistoryIn(Connection& c, const PosDatabase& db, const QDateTime& now);
// The report a closing made here kept for the session or day: what its reprint prints.
std::optional<Json> keptSessionReportIn(Connection& c, const PosDatabase& db,
                                        const Session& session);
std::optional<Json> keptDayReportIn(Connection& c, const PosDatabase& db, const BusinessDay& day);
// The sold items the ledger counts in a day.
Json itemsForBusinessDayIn(Connection& c, const PosDatabase& db, const BusinessDay& day);
// The report a reprint prints: the one kept at its closing here, else one made now, with the
// differences with the salon the ledger counts there. `items`: the lines already read, if any.
Json sessionReportIn(Connection& c, const PosDatabase& db, const SessionEntry& entry,
                     const std::optional<Json>& items, bool includeItems);
Json dayReportIn(Connection& c, const PosDatabase& db, const DayEntry& entry, bool includeItems);

// What one load reads, before the entries are made.
struct LoadInput {
  std::optional<Json> stored;
  bool showItems = true;
};
struct LoadResult {
  std::vector<SessionEntry> closed;
  std::vector<SessionEntry> open;
  std::vector<DayEntry> days;
  std::vector<StaffData> staff;
  bool showItems = true;
};
inline constexpr int64_t kSessionLimit = 200;
inline constexpr int64_t kDayLimit = 100;
// The lists of one load (after the purge), in one pass over the database.
LoadResult loadIn(Connection& c, const PosDatabase& db, const LoadInput& input);

}  // namespace corvanta::journal
