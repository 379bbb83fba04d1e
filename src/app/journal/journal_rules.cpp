/*
 * Holds the rules of the journal of sessions and business days: who may see, print or close, which
 * rows pass the filters, what a report contains and how the lists are loaded. loadIn does the main
 * work: it reads the rows, the kept closing reports and the sessions of other tills, has the
 * ledger sum the rest, and gives each row its totals from the first source that applies. The
 * visible functions then filter those entries without touching the database. The report builders
 * return a kept report when there is one and build a map from the entry otherwise. Functions that
 * read or write the database work on the caller's connection.
 */
#include "app/journal/journal_rules.h"

#include <QDate>
#include <QSet>
#include <algorithm>

#include "app/orders/closing_reports.h"
#include "app/orders/order_list.h"
#include "app/shell/staff_permissions.h"
#include "core/errors.h"
#include "core/json_read.h"
#include "core/time_text.h"
#include "data/local/outbox_events.h"
#include "data/local/settings_repository.h"
#include "data/local/shift_ledger.h"
#include "data/local/sync_state_keys.h"
#include "i18n/bidi.h"

namespace corvanta::journal {

namespace {

const QString kManager = QStringLiteral("manager");
const QString kCashier = QStringLiteral("cashier");

// Points into `staff`, so the result is valid as long as that value lives. A key that holds a JSON
// null still gives a pointer; callers have to check the type.
const Json* _member(const std::optional<Json>& staff, const char* key) {
  if (!staff || !staff->is_object()) return nullptr;
  const auto it = staff->find(key);
  return it == staff->end() ? nullptr : &*it;
}

// Reports carry amounts in whole units: 12050 cents gives 120.5.
double _amount(int64_t cents) { return static_cast<double>(cents) / 100.0; }

QString _two(int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

QString _dayText(const QDate& d) {
  return _two(d.day()) + u'/' + _two(d.month()) + u'/' + QString::number(d.year());
}

std::vector<SessionEntry> _matching(const std::vector<SessionEntry>& entries, const Filters& f,
                                    const QHash<int64_t, std::optional<QString>>& roles) {
  std::vector<SessionEntry> out;
  for (const SessionEntry& e : entries) {
    if (matchesEntry(e, f, roles)) out.push_back(e);
  }
  return out;
}

}  // namespace

QString reference(const Session& s) {
  // Padded to four digits and not cut beyond them: 7 gives "S-0007", 12345 gives "S-12345".
  // Without a number the id is used unpadded, so the two forms can be told apart below 1000.
  if (s.number) return QStringLiteral("S-%1").arg(*s.number, 4, 10, QLatin1Char('0'));
  return QStringLiteral("S-") + QString::number(s.id);
}

QString formatDateTime(const std::optional<QDateTime>& time) {
  if (!time || !time->isValid()) return QStringLiteral("—");
  const QDateTime local = time->toLocalTime();
  return _dayText(local.date()) + u' ' + _two(local.time().hour()) + u':' +
         _two(local.time().minute());
}

// Day, month and year in that order with slashes. Ten characters that are no valid date go on to
// the date-time reading, and a text neither can read comes back unchanged.
QString formatDay(const QString& text) {
  // QDate would read the date part of a date-time and skip its zone.
  if (text.size() == 10) {
    const QDate date = QDate::fromString(text, Qt::ISODate);
    if (date.isValid()) return _dayText(date);
  }
  QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!time.isValid()) return text;
  // A zoned value is read in UTC, never in the till's zone; an unzoned one as written.
  if (time.timeSpec() != Qt::LocalTime) time = time.toUTC();
  // A value of half past midnight on the 6th at +01:00 is 23:30 on the 5th in UTC, so it shows the
  // 5th whatever the till's own zone.
  return _dayText(time.date());
}

QString roleLabel(const QString& role) {
  static const QHash<QString, QString> kLabels{
      {QStringLiteral("waiter"), QStringLiteral("Serveur")},
      {QStringLiteral("cashier"), QStringLiteral("Caissier")},
      {QStringLiteral("manager"), QStringLiteral("Responsable")},
      {QStringLiteral("preparer"), QStringLiteral("Préparateur")},
      {QStringLiteral("cook"), QStringLiteral("Cuisinier")},
      {QStringLiteral("cleaner"), QStringLiteral("Femme de ménage")},
      {QStringLiteral("driver"), QStringLiteral("Livreur")},
      {QStringLiteral("washer"), QStringLiteral("Laveur")},
  };
  // A role without a label shows as its own code.
  return kLabels.value(role, role);
}

bool canViewJournal(const std::optional<Json>& staff) { return orderlist::canOpenJournal(staff); }

bool canPrintSessions(const std::optional<Json>& staff) {
  return hasStaffPermission(staff, QStringLiteral("print_sessions"), {kCashier, kManager});
}

bool canCloseOtherSessions(const std::optional<Json>& staff) {
  return hasStaffPermission(staff, QStringLiteral("close_other_sessions"), {kManager});
}

bool canManageSessions(const std::optional<Json>& staff) { return staffRole(staff) == kManager; }

bool canSelectSessions(const std::optional<Json>& staff) {
  return canManageSessions(staff) || canCloseOtherSessions(staff) || canPrintSessions(staff);
}

bool canCloseSession(const std::optional<Json>& staff) {
  if (!staff || !staff->is_object()) return false;
  if (staffFlagIsTrue(staff, "can_close_session")) return true;
  // No answer and a false one are treated alike here: both go on to the role, so a cashier or
  // manager may close a session whatever the list says.
  if (staffListedPermission(staff, "close_session").value_or(false)) return true;
  const QString role = staffRole(staff);
  return role == kCashier || role == kManager;
}

// Unlike canCloseSession this has no fallback on the role: a manager needs the flag or the listed
// permission.
bool canCloseDay(const std::optional<Json>& staff) {
  if (!staff || !staff->is_object()) return false;
  if (staffFlagIsTrue(staff, "can_close_day")) return true;
  return staffListedPermission(staff, "close_day").value_or(false);
}

// A session that is not open is refused first, whatever the rights. Someone who may close others'
// sessions passes next; anyone else has to be the session's own waiter.
bool canCloseEntry(const std::optional<Json>& staff, const Session& session) {
  if (session.status != kOpen || !canCloseSession(staff)) return false;
  if (canCloseOtherSessions(staff)) return true;
  const std::optional<int64_t> me = staff ? staffIdOf(*staff) : std::nullopt;
  std::optional<int64_t> id = me;
  if (!id) {
    // The id may stand at the top of the stored map or in a nested "staff" map; the top one wins.
    const Json* nested = _member(staff, "staff");
    if (nested && nested->is_object()) id = staffIdOf(*nested);
  }
  // The test of `id` is needed because two empty optionals compare equal: a session without a
  // waiter would otherwise belong to a member without an id.
  return id && session.waiterId == id;
}

// Decides in loadIn whether the session lists hold everyone's sessions or just the member's own.
bool viewsAllSessions(const std::optional<Json>& stored) {
  if (!stored || !stored->is_object()) return false;
  if (staffFlagIsTrue(stored, "can_view_all_orders")) return true;
  const QString role = staffRole(stored);
  if (role == kCashier || role == kManager) return true;
  return staffListedPermission(stored, "view_all_orders").value_or(false);
}

bool matchesEntry(const SessionEntry& entry, const Filters& f,
                  const QHash<int64_t, std::optional<QString>>& roles) {
  const Session& s = entry.session;
  // An empty waiter differs from a chosen employee, so a session without a waiter drops out under
  // this filter.
  if (f.employee && s.waiterId != f.employee) return false;
  if (f.role) {
    if (!s.waiterId) return false;
    const auto it = roles.find(*s.waiterId);
    // A waiter missing from `roles` fails the role filter, as does one whose role is empty.
    if (it == roles.end() || it.value() != f.role) return false;
  }
  // A search of spaces counts as none. Otherwise the key may stand anywhere in the text: "42" and
  // "s-00" both find S-0042.
  const QString key = f.search.trimmed().toLower();
  if (key.isEmpty()) return true;
  if (reference(s).toLower().contains(key)) return true;
  if (entry.waiterName.toLower().contains(key)) return true;
  return s.number && QString::number(*s.number).contains(key);
}

std::vector<SessionEntry> visibleOpen(const std::vector<SessionEntry>& open, const Filters& f,
                                      const QHash<int64_t, std::optional<QString>>& roles) {
  // Each list holds one status, so the filter empties the list of the other one; with no status
  // chosen both lists stay.
  if (f.status == kClosed) return {};
  return _matching(open, f, roles);
}

std::vector<SessionEntry> visibleClosed(const std::vector<SessionEntry>& closed, const Filters& f,
                                        const QHash<int64_t, std::optional<QString>>& roles) {
  if (f.status == kOpen) return {};
  return _matching(closed, f, roles);
}

std::vector<DayEntry> visibleDays(const std::vector<DayEntry>& days, const Filters& f) {
  std::vector<DayEntry> out;
  // A day belongs to no single member, so a filter on employee or role leaves no days at all.
  if (f.employee || f.role) return out;
  const QString key = f.search.trimmed().toLower();
  for (const DayEntry& d : days) {
    if (f.status == kOpen && d.day.status != kOpen) continue;
    if (f.status == kClosed && d.day.status != kClosed) continue;
    // The search looks in the stored date and in the one shown, so both the year-first form and
    // "05/03" find a day.
    if (!key.isEmpty() && !d.day.date.toLower().contains(key) &&
        !formatDay(d.day.date).contains(key)) {
      continue;
    }
    out.push_back(d);
  }
  return out;
}

QString tillLabel(const SessionEntry& entry, const AppStrings& strings) {
  // An empty label means the session is not marked as another till's.
  if (!entry.otherTill) return {};
  if (!entry.otherTillName || entry.otherTillName->trimmed().isEmpty())
    return strings.sessionOnAnotherTill();
  const QString name = entry.otherTillName->trimmed();
  // In a right-to-left text the name is isolated, so that a Latin name does not disturb the order
  // of the words around it.
  return strings.sessionOnTill() + u' ' + (strings.isRtl() ? firstStrongIsolated(name) : name);
}

QStringList roleOptions(const std::vector<StaffData>& staff) {
  QStringList roles;
  for (const StaffData& s : staff) {
    if (s.role && !s.role->isEmpty() && !roles.contains(*s.role)) roles.push_back(*s.role);
  }
  // Sorted by role code, not by the label roleLabel would show.
  std::sort(roles.begin(), roles.end());
  return roles;
}

Json sessionReportMap(const SessionEntry& entry, const Json& items, bool includeItems) {
  const Session& s = entry.session;
  const orders::OrderTotals& t = entry.totals;
  Json map = Json::object();
  map["session"] = utf8(reference(s));
  map["waiter"] = utf8(entry.waiterName);
  map["opened_at"] = utf8(formatDateTime(s.openedAt));
  // An open session shows a dash even if a closing time is stored.
  map["closed_at"] = utf8(s.status == kOpen ? QStringLiteral("—") : formatDateTime(s.closedAt));
  map["orders_count"] = t.count;
  map["total"] = _amount(t.totalCents);
  map["cash"] = _amount(t.cashCents);
  map["card"] = _amount(t.cardCents);
  map["online"] = _amount(t.onlineCents);
  map["unpaid"] = _amount(t.unpaidCents);
  // Without includeItems the key is left out altogether; with it, anything that is not a list
  // becomes an empty one, so a reader finds either no items key or a list.
  if (includeItems) map["items"] = items.is_array() ? items : Json::array();
  return map;
}

Json dayReportMap(const DayEntry& entry, const Json& items, bool includeItems) {
  const orders::OrderTotals& t = entry.totals;
  Json map = Json::object();
  map["date"] = utf8(entry.day.date);
  // The journal knows no opening time of a day: its date stands in.
  map["opened_at"] = utf8(entry.day.date);
  map["closed_at"] = "";
  map["closed_by"] = "";
  map["orders_count"] = t.count;
  map["total"] = _amount(t.totalCents);
  map["cash"] = _amount(t.cashCents);
  map["card"] = _amount(t.cardCents);
  map["unpaid"] = _amount(t.unpaidCents);
  // The key is present just when the figures are limited to this till.
  if (entry.thisTillOnly) map["scope"] = "terminal";
  if (includeItems) map["items"] = items.is_array() ? items : Json::array();
  return map;
}

bool hasSalonFigures(const Session& s) {
  // Missing, zero and negative figures all count as none. One positive figure is enough, so a
  // session with orders but no sales total still has figures.
  return s.ordersCount.value_or(0) > 0 || s.salesTotalCents.value_or(0) > 0;
}

// The stored figures of an open session are not used by this rule. loadIn makes one exception, for
// sessions open on another till.
bool usesStoredTotals(const Session& s) { return s.status != kOpen && hasSalonFigures(s); }

// Missing figures become 0, which cannot be told from a real zero; ask hasSalonFigures first.
orders::OrderTotals storedTotals(const Session& s) {
  orders::OrderTotals t;
  t.count = s.ordersCount.value_or(0);
  t.totalCents = s.salesTotalCents.value_or(0);
  t.cashCents = s.cashTotalCents.value_or(0);
  t.cardCents = s.cardTotalCents.value_or(0);
  t.onlineCents = s.onlineTotalCents.value_or(0);
  t.unpaidCents = s.unpaidTotalCents.value_or(0);
  return t;
}

void purgeEmptyHistoryIn(Connection& c, const PosDatabase& db, const QDateTime& now) {
  // Once an hour: history grows old a day at a time, and a journal of a thousand days would
  // otherwise look into each of them at every load. A mark ahead of the clock is due.
  const SyncStateEntriesTable& e = db.syncStateEntries;
  const std::optional<QString> mark =
      SettingsRepository::readEntry(c, e, syncState::kJournalPurgedAt);
  // A missing or unreadable mark gives an invalid time, and the purge is then due.
  const QDateTime last = mark ? parseIsoTime(*mark).value_or(QDateTime()) : QDateTime();
  const QDateTime utcNow = now.toUTC();
  if (last.isValid() && last <= utcNow && last.secsTo(utcNow) < kPurgeEverySeconds) return;
  const QDateTime cutOff = now.addSecs(-604800);
  // The cut-off is seven days back (7 × 86400 seconds). Days are stored as text, and year-first
  // text sorts like the dates themselves, so a plain comparison of strings works. The cut-off day
  // itself is kept.
  const QString cutOffDay = cutOff.toLocalTime().date().toString(Qt::ISODate);
  const SessionsTable& s = db.sessions;
  const OrdersTable& o = db.orders;
  // Builds a test that no order's `column` equals the row's `key`. A NULL key equals nothing, so
  // the test then holds: a session without a UUID is judged by its id alone. The text is made of
  // column names and no values, hence the empty binds.
  const auto none = [&o](const ColumnRef& column, const ColumnRef& key) {
    return Expr{"NOT EXISTS (SELECT 1 FROM " + o.quotedName() + " WHERE " + column.qualified() +
                    " = " + key.qualified() + ")",
                {}};
  };
  // Each a statement that finds and deletes in one pass; the layer marks a table written (its
  // live queries read again) only when something goes. A session or day that only took the
  // payment of an order made elsewhere is not empty: that money counts in it. An order names its
  // session by id or, before the salon's id reached it, by UUID: the ledger counts both.
  const Expr emptySessions =
      s.status.isIn({kClosed, orders::kMerged}) && s.openedAt < cutOff &&
      Expr{"coalesce(" + s.ordersCount.qualified() + ", 0) <= 0 AND coalesce(" +
               s.salesTotalCents.qualified() + ", 0) <= 0",
           {}} &&
      none(o.staffSessionId, s.id) && none(o.paidSessionId, s.id) &&
      none(o.staffSessionUuid, s.clientUuid) && none(o.paidSessionUuid, s.clientUuid);
  c.remove(s, emptySessions);
  const BusinessDaysTable& d = db.businessDays;
  // Orders name a day by UUID alone, so a day without one is kept: with a NULL key both NOT EXISTS
  // tests would hold and a day with sales would pass as empty.
  const Expr emptyDays = d.status == kClosed && d.date < cutOffDay && d.clientUuid.isNotNull() &&
                         d.clientUuid != QString() && none(o.businessDayUuid, d.clientUuid) &&
                         none(o.paidBusinessDayUuid, d.clientUuid);
  c.remove(d, emptyDays);
  // Written after both deletions, so if one throws, this call has not moved the mark. It is in UTC
  // like the time it is compared with above.
  SettingsRepository::writeEntry(c, e, syncState::kJournalPurgedAt, utcIsoText(utcNow));
}

std::optional<Json> keptSessionReportIn(Connection& c, const PosDatabase& db,
                                        const Session& session) {
  return ShiftLedger(db).keptSessionReportIn(c, orders::sessionRefOf(session));
}

std::optional<Json> keptDayReportIn(Connection& c, const PosDatabase& db, const BusinessDay& day) {
  if (!day.clientUuid) return std::nullopt;
  return ShiftLedger(db).keptDayReportIn(c, *day.clientUuid);
}

Json itemsForBusinessDayIn(Connection& c, const PosDatabase& db, const BusinessDay& day) {
  // Without a UUID no order can be tied to the day, so its list of items is empty.
  if (!day.clientUuid || day.clientUuid->isEmpty()) return Json::array();
  return ShiftLedger(db).daySoldItemsIn(c, *day.clientUuid);
}

namespace {

// The key is left out when nothing is in conflict. Two sales of 1550 cents in all give a count of
// 2 and an amount of 15.5. _keptDifferences reads the same two keys, so a change of name has to be
// made in both.
void _putConflicts(Json& map, const LedgerFigures& f) {
  if (f.conflictCount <= 0) return;
  map["conflicts"] = Json{{"count", f.conflictCount}, {"amount", _amount(f.conflictCents)}};
}

}  // namespace

Json sessionReportIn(Connection& c, const PosDatabase& db, const SessionEntry& entry,
                     const std::optional<Json>& items, bool includeItems) {
  // A kept report is returned as it was stored: `items`, `includeItems` and the entry's totals
  // have no effect on it.
  if (auto kept = keptSessionReportIn(c, db, entry.session)) return std::move(*kept);
  const ShiftLedger ledger(db);
  const orders::SessionRef session = orders::sessionRefOf(entry.session);
  // The caller's items, when given, take the place of the ledger's; an empty list counts as given.
  Json map =
      sessionReportMap(entry, items ? *items : ledger.sessionSoldItemsIn(c, session), includeItems);
  _putConflicts(map, ledger.sessionFiguresIn(c, session));
  return map;
}

Json dayReportIn(Connection& c, const PosDatabase& db, const DayEntry& entry, bool includeItems) {
  if (auto kept = keptDayReportIn(c, db, entry.day)) return std::move(*kept);
  // The ledger finds a day by its UUID. Without one the report has the entry's totals, no items
  // and no conflicts.
  if (!entry.day.clientUuid || entry.day.clientUuid->isEmpty()) {
    return dayReportMap(entry, Json::array(), includeItems);
  }
  const ShiftLedger ledger(db);
  const QString& day = *entry.day.clientUuid;
  // The items are read from the ledger just when the report is to show them.
  Json map = dayReportMap(entry, includeItems ? ledger.daySoldItemsIn(c, day) : Json::array(),
                          includeItems);
  _putConflicts(map, ledger.dayFiguresIn(c, day));
  return map;
}

namespace {

// The totals a kept closing report printed.
orders::OrderTotals _keptTotals(const Json& report) {
  // A figure the report lacks counts as 0; dayReportMap, for one, writes no "online".
  const JsonFields f(report, "kept report");
  orders::OrderTotals t;
  t.count = f.lenientInteger("orders_count").value_or(0);
  t.totalCents = f.lenientCents("total").value_or(0);
  t.cashCents = f.lenientCents("cash").value_or(0);
  t.cardCents = f.lenientCents("card").value_or(0);
  t.onlineCents = f.lenientCents("online").value_or(0);
  t.unpaidCents = f.lenientCents("unpaid").value_or(0);
  return t;
}

std::optional<SalonDifferences> _keptDifferences(const Json& report) {
  // Gives the conflicts noted in the report itself. None, a malformed entry or a count of zero or
  // less gives no value, which lets loadIn go on to compare totals.
  const Json* conflicts = report.is_object() ? presentMember(report, "conflicts") : nullptr;
  if (!conflicts || !conflicts->is_object()) return std::nullopt;
  const JsonFields f(*conflicts, "conflicts");
  const int64_t count = f.lenientInteger("count").value_or(0);
  if (count <= 0) return std::nullopt;
  return SalonDifferences{count, f.lenientCents("amount").value_or(0)};
}

// The salon's figures differ from what this till printed: its sales in conflict now, else the
// gap itself.
SalonDifferences _differencesNow(const LedgerFigures& live, int64_t gapCents) {
  if (live.conflictCount > 0) return {live.conflictCount, live.conflictCents};
  // The gap counts as one difference and loses its sign: -3000 cents gives a count of 1 and 3000.
  return {1, gapCents < 0 ? -gapCents : gapCents};
}

// The first kept report of each listed closed session and day, in two reads.
struct KeptReports {
  // Sessions are keyed by their id here, days by their UUID.
  QHash<int64_t, Json> sessions;
  QHash<QString, Json> days;
};

KeptReports _keptReportsIn(Connection& c, const PosDatabase& db, const std::vector<Session>& closed,
                           const std::vector<BusinessDay>& days) {
  KeptReports out;
  const ClosingReportsTable& k = db.closingReports;
  // An unreadable report gives no value and is not inserted below, so a later readable one of the
  // same session or day can still take its place.
  const auto parsed = [](const ClosingReport& row) -> std::optional<Json> {
    auto json = parseJson(row.reportJson);
    if (!json || !json->is_object()) return std::nullopt;
    return json;
  };
  std::vector<int64_t> ids;
  std::vector<QString> uuids;
  QHash<QString, int64_t> idByUuid;
  for (const Session& s : closed) {
    ids.push_back(s.id);
    if (s.clientUuid && !s.clientUuid->isEmpty()) {
      uuids.push_back(*s.clientUuid);
      // Leads from a UUID back to the listed session's id, for reports that do not name that id.
      idByUuid.insert(*s.clientUuid, s.id);
    }
  }
  if (!ids.empty()) {
    // A report may name its session by id, by UUID or by both, so either match brings it in; the
    // kind is then required for both.
    Expr named = k.sessionId.isIn(ids);
    if (!uuids.empty()) named = std::move(named) || k.sessionUuid.isIn(uuids);
    for (const ClosingReport& row :
         c.get(select(k)
                   .where(k.kind == QString::fromLatin1(ShiftLedger::kSessionKind) && named)
                   .orderBy({k.id.asc()}))) {
      std::optional<int64_t> id = row.sessionId;
      // The report's own id counts just when it is a listed one; otherwise the UUID decides. A
      // report with the unlisted id 12 and the UUID of listed session 40 is filed under 40. The -1
      // stands for a UUID that is not listed.
      if (!id || std::find(ids.begin(), ids.end(), *id) == ids.end()) {
        id = row.sessionUuid ? std::optional<int64_t>(idByUuid.value(*row.sessionUuid, -1))
                             : std::nullopt;
      }
      // Rows come in order of id, so skipping a session already held keeps its first readable
      // report.
      if (!id || *id < 0 || out.sessions.contains(*id)) continue;
      if (auto json = parsed(row)) out.sessions.insert(*id, std::move(*json));
    }
  }
  std::vector<QString> closedDays;
  for (const BusinessDay& d : days) {
    // An open day is left out, so its row shows the ledger's running sums.
    if (d.status != kOpen && d.clientUuid && !d.clientUuid->isEmpty())
      closedDays.push_back(*d.clientUuid);
  }
  if (!closedDays.empty()) {
    for (const ClosingReport& row :
         c.get(select(k)
                   .where(k.kind == QString::fromLatin1(ShiftLedger::kDayKind) &&
                          k.dayUuid.isIn(closedDays))
                   .orderBy({k.id.asc()}))) {
      if (!row.dayUuid || out.days.contains(*row.dayUuid)) continue;
      if (auto json = parsed(row)) out.days.insert(*row.dayUuid, std::move(*json));
    }
  }
  return out;
}

// The open sessions that are another till's (none opened here, none this till took money in,
// none of the member signed in here), each with the tills the salon named for its payments.
QHash<int64_t, std::optional<QString>> _openElsewhereIn(Connection& c, const PosDatabase& db,
                                                        const std::vector<Session>& open,
                                                        const std::optional<int64_t>& me) {
  QHash<int64_t, std::optional<QString>> out;
  if (open.empty()) return out;
  // This till's openings, as queued and as the salon filed them (its id comes back on them).
  QSet<QString> openedUuids;
  QSet<int64_t> openedIds;
  const OutboxTable& q = db.outbox;
  // Pending or taken: a failed one opened nothing. One seek of the (status, type) index each.
  for (const OutboxData& row :
       c.get(select(q).where(q.status.isIn({outboxStatus::kPending, outboxStatus::kApplied}) &&
                             q.type == events::kSessionOpened))) {
    const std::optional<Json> payload = parseJson(row.payloadJson);
    if (!payload || !payload->is_object()) continue;
    // Caught for each opening, so one bad payload does not stop the others. The UUID is read first
    // and stays noted if the id then fails.
    try {
      const JsonFields f(*payload, "session opening");
      if (const auto uuid = f.text("client_uuid"); uuid && !uuid->isEmpty()) openedUuids << *uuid;
      if (const auto id = f.lenientInteger("subject_id")) openedIds << *id;
    } catch (const InvalidDataException&) {
      // An unreadable opening names no session of this till's.
    }
  }
  std::vector<const Session*> candidates;
  std::vector<int64_t> ids;
  std::vector<QString> uuids;
  for (const Session& s : open) {
    const bool hasUuid = s.clientUuid && !s.clientUuid->isEmpty();
    // Either name is enough: an opening still waiting may carry just the UUID, one already filed
    // may carry the id as well.
    if (openedIds.contains(s.id) || (hasUuid && openedUuids.contains(*s.clientUuid))) continue;
    // The test of `me` matters: without it a session with no waiter would equal a missing member
    // id and be dropped.
    if (me && s.waiterId == me) continue;
    // These point into `open`, which is not changed during this function.
    candidates.push_back(&s);
    ids.push_back(s.id);
    if (hasUuid) uuids.push_back(*s.clientUuid);
  }
  if (candidates.empty()) return out;
  // The sessions this till took money in: a read of each paid-in index, which holds them.
  const OrdersTable& o = db.orders;
  // `among` brings its own placeholders and values, which go into the query unchanged. It is the
  // one part with values, so their order needs no care.
  const auto paidIn = [&](const ColumnRef& column, const Expr& among) {
    return c.query(
        "SELECT DISTINCT " + column.qualified() + " FROM " + o.quotedName() + " WHERE " + among.sql,
        among.binds);
  };
  QSet<int64_t> paidIds;
  for (const ResultRow& row : paidIn(o.paidSessionId, o.paidSessionId.isIn(ids))) {
    // Values of another type, NULL among them, are skipped.
    if (const auto* id = std::get_if<int64_t>(&row.at(0))) paidIds << *id;
  }
  QSet<QString> paidUuids;
  if (!uuids.empty()) {
    for (const ResultRow& row : paidIn(o.paidSessionUuid, o.paidSessionUuid.isIn(uuids))) {
      if (const auto* uuid = std::get_if<QString>(&row.at(0))) paidUuids << *uuid;
    }
  }
  // The tills the salon named for payments of other tills' orders (a week of them at most,
  // purged with their orders), each with the session of its order.
  const SyncStateEntriesTable& e = db.syncStateEntries;
  const QString& prefix = syncState::kOrderPaidOnPrefix;
  // The part of the key after the prefix is the UUID of the order. substr counts from 1, so a
  // prefix of 10 characters makes the UUID start at 11.
  const std::string named = "SELECT " + o.staffSessionId.qualified() + ", " +
                            o.staffSessionUuid.qualified() + ", " + e.value.qualified() + " FROM " +
                            e.quotedName() + " JOIN " + o.quotedName() + " ON " +
                            o.clientUuid.qualified() + " = substr(" + e.key.qualified() + ", " +
                            std::to_string(prefix.size() + 1) + ") WHERE " + e.key.qualified() +
                            " >= ? AND " + e.key.qualified() + " < ?";
  QHash<int64_t, QStringList> namesById;
  QHash<QString, QStringList> namesByUuid;
  // The prefix with its last character raised by one, as "ab:" becomes "ab;". The keys from the
  // prefix up to but not including this are those that begin with it. The prefix must not be
  // empty, since its last character is read.
  const QString past = prefix.left(prefix.size() - 1) + QChar(prefix.back().unicode() + 1);
  for (const ResultRow& row : c.query(named, {SqlValue(prefix), SqlValue(past)})) {
    const auto* name = std::get_if<QString>(&row.at(2));
    if (!name || name->trimmed().isEmpty()) continue;
    // The name is noted under both the id and the UUID of the order's session, because an order
    // may have just one of them. A session can so collect the same name twice; the duplicates go
    // below.
    if (const auto* id = std::get_if<int64_t>(&row.at(0))) namesById[*id] << name->trimmed();
    if (const auto* uuid = std::get_if<QString>(&row.at(1))) namesByUuid[*uuid] << name->trimmed();
  }
  for (const Session* s : candidates) {
    const bool hasUuid = s->clientUuid && !s->clientUuid->isEmpty();
    // A session this till took money in is not treated as another till's, even if its opening is
    // unknown here.
    if (paidIds.contains(s->id) || (hasUuid && paidUuids.contains(*s->clientUuid))) continue;
    QStringList names = namesById.value(s->id);
    if (hasUuid) names << namesByUuid.value(*s->clientUuid);
    names.removeDuplicates();
    // Sorted so that the text does not depend on the order of the rows. With no name the session
    // is still listed, and tillLabel then uses its general text.
    names.sort();
    out.insert(s->id, names.isEmpty() ? std::nullopt
                                      : std::optional<QString>(names.join(QStringLiteral(", "))));
  }
  return out;
}

}  // namespace

LoadResult loadIn(Connection& c, const PosDatabase& db, const LoadInput& input) {
  LoadResult r;
  r.showItems = input.showItems;
  r.staff = c.get(select(db.staff));
  QHash<int64_t, QString> names;
  for (const StaffData& s : r.staff) names.insert(s.id, s.name);
  // Without an id in the stored member, `me` stays empty and a member limited to their own
  // sessions gets none.
  const std::optional<int64_t> me = input.stored ? staffIdOf(*input.stored) : std::nullopt;
  QString storedName;
  if (const Json* name = _member(input.stored, "name"); name && name->is_string()) {
    storedName = fromUtf8(name->get<std::string>());
  }
  const bool all = viewsAllSessions(input.stored);
  const SessionsTable& s = db.sessions;
  const auto listed = [&](const QString& status) {
    Expr filter = s.status == status;
    // Without the right, a member sees only their own sessions (none without an id).
    if (!all) filter = filter && (me ? Expr(s.waiterId == *me) : Expr{"0", {}});
    // The newest rows by id, with the limit applied to each status separately, so many closed
    // sessions cannot push out the open ones.
    return c.get(select(s).where(filter).orderBy({s.id.desc()}).limit(kSessionLimit));
  };
  const std::vector<Session> closedRows = listed(kClosed);
  const std::vector<Session> openRows = listed(kOpen);
  const BusinessDaysTable& d = db.businessDays;
  const auto dayRows = c.get(select(d).orderBy({d.id.desc()}).limit(kDayLimit));
  // What this till printed when it closed a session or day (or kept of one closed elsewhere):
  // its row shows that, not the salon's figures, which count other tills too.
  const KeptReports kept = _keptReportsIn(c, db, closedRows, dayRows);
  // Another till's open session reads as the salon has it: this till's ledger holds only what
  // this till took.
  const QHash<int64_t, std::optional<QString>> elsewhere = _openElsewhereIn(c, db, openRows, me);
  const auto salonFigures = [&elsewhere](const Session& row) {
    // Another till's open session needs figures as well; without them it falls to the ledger like
    // one of this till's.
    return usesStoredTotals(row) || (elsewhere.contains(row.id) && hasSalonFigures(row));
  };
  // The listed sessions the ledger sums: those without the salon's figures or a kept report.
  std::vector<orders::SessionRef> refs;
  for (const auto* rows : {&closedRows, &openRows}) {
    for (const Session& row : *rows) {
      // This condition has to mirror the choice in `entry` below. A session left out here that
      // still reached the ledger branch would show zeros, since its id would be missing from
      // `sums`.
      if (!salonFigures(row) && !kept.sessions.contains(row.id))
        refs.push_back(orders::sessionRefOf(row));
    }
  }
  // Every listed session's and day's sums are stored; only those whose orders (or session row)
  // changed since they were summed are summed again.
  const ShiftLedger ledger(db);
  const QHash<int64_t, orders::OrderTotals> sums = ledger.storedSessionTotalsIn(c, refs);
  std::vector<QString> listedDays;
  for (const BusinessDay& row : dayRows) {
    if (row.clientUuid) listedDays.push_back(*row.clientUuid);
  }
  // Builds the entry of a session. The totals come from the kept report first, then from the
  // salon's figures, then from the ledger's sums. The name stays empty when neither the staff
  // table nor the signed-in member supplies one.
  const auto entry = [&](const Session& row) {
    SessionEntry e{row, QString(), {}};
    if (row.waiterId) {
      const auto it = names.find(*row.waiterId);
      if (it != names.end()) {
        e.waiterName = it.value();
      } else if (row.waiterId == me) {
        // The signed-in member may be missing from the staff table, so the stored name fills in
        // for them.
        e.waiterName = storedName;
      }
    }
    if (const auto report = kept.sessions.constFind(row.id); report != kept.sessions.cend()) {
      e.totals = _keptTotals(*report);
      e.differences = _keptDifferences(*report);
      // The salon's figures hold every till's money of the session (a member who moved tills
      // shares it): they differ from what this till took only where they hold less of it.
      if (!e.differences && usesStoredTotals(row) &&
          storedTotals(row).totalCents < e.totals.totalCents) {
        // If the till printed 50000 and the salon holds 47000, the gap is -3000 and shows as one
        // difference of 3000 unless sales are in conflict. With 52000 at the salon this is not
        // reached.
        e.differences = _differencesNow(ledger.sessionFiguresIn(c, orders::sessionRefOf(row)),
                                        storedTotals(row).totalCents - e.totals.totalCents);
      }
    } else if (salonFigures(row)) {
      // Closed or open elsewhere: the salon's own figures, which count every till's sales.
      e.totals = storedTotals(row);
    } else {
      e.totals = sums.value(row.id);
    }
    // `elsewhere` was built from the open rows, and the open entries are the ones it marks.
    if (const auto other = elsewhere.constFind(row.id); other != elsewhere.cend()) {
      e.otherTill = true;
      e.otherTillName = *other;
    }
    return e;
  };
  for (const Session& row : closedRows) r.closed.push_back(entry(row));
  for (const Session& row : openRows) r.open.push_back(entry(row));
  const QHash<QString, orders::OrderTotals> totals = ledger.storedDayTotalsIn(c, listedDays);
  const bool thisTillOnly = closing::daysHoldThisTillOnlyIn(c, db);
  for (const BusinessDay& row : dayRows) {
    DayEntry e{row, {}, thisTillOnly, std::nullopt};
    // A day without a UUID keeps zero totals, since the ledger has nothing to find it by.
    if (row.clientUuid) e.totals = totals.value(*row.clientUuid);
    if (const auto report =
            row.clientUuid ? kept.days.constFind(*row.clientUuid) : kept.days.cend();
        report != kept.days.cend()) {
      // Holds the ledger's present totals before the printed ones replace them, because both are
      // needed for the comparison.
      const orders::OrderTotals now = e.totals;
      e.totals = _keptTotals(*report);
      e.differences = _keptDifferences(*report);
      // The comparison is with the ledger, not with the salon's figures as for sessions, so a gap
      // in either direction counts: printed 80000 and now 80500 gives one difference of 500 when
      // no sale is in conflict.
      if (!e.differences && now.totalCents != e.totals.totalCents) {
        e.differences = _differencesNow(ledger.dayFiguresIn(c, *row.clientUuid),
                                        now.totalCents - e.totals.totalCents);
      }
    }
    r.days.push_back(e);
  }
  return r;
}

}  // namespace corvanta::journal
