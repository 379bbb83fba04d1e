/*
 * Turns the ledger's figures into the totals of a session or a day, and those totals into the JSON
 * maps a report is printed from. The functions that read take the caller's connection and open no
 * transaction themselves, so a caller that needs totals and items to agree runs them in one.
 * Amounts stay whole cents until a map is built. The map builders read no database: what the
 * totals leave unset is filled there with a dash, the stored name, an empty text or the closing
 * time.
 */
#include "app/orders/closing_reports.h"

#include <QTime>
#include <algorithm>

#include "core/time_text.h"
#include "data/local/order_rules.h"
#include "data/local/settings_repository.h"
#include "data/local/shift_ledger.h"
#include "data/local/sync_state_keys.h"
#include "i18n/bidi.h"

namespace corvanta::closing {

namespace {

// 8050 becomes 80.5. Sums are made in cents before this, so no rounding error adds up.
double _amount(int64_t cents) { return static_cast<double>(cents) / 100.0; }

// A date or a date-time, read as local time; a bare date is its local midnight.
std::optional<QDateTime> _dayStart(const QString& text) {
  const QString trimmed = text.trimmed();
  // Blank text gives no start, which lets dayTotalsIn fall back to the day's first order.
  if (trimmed.isEmpty()) return std::nullopt;
  const QDate date = QDate::fromString(trimmed, Qt::ISODate);
  if (date.isValid()) return QDateTime(date, QTime(0, 0));
  return parseIsoTime(trimmed);
}

// Both report maps take their amounts from here, so session and day keep the same keys. The counts
// stay whole numbers; the amounts are decimal.
void _putAmounts(Json& map, const ClosingTotals& t) {
  map["orders_count"] = t.count;
  map["total"] = _amount(t.totalCents);
  map["cash"] = _amount(t.cashCents);
  map["card"] = _amount(t.cardCents);
  map["unpaid"] = _amount(t.unpaidCents);
  if (t.conflictCount > 0) {
    map["conflicts"] = Json{{"count", t.conflictCount}, {"amount", _amount(t.conflictCents)}};
  }
}

}  // namespace

ClosingTotals closingTotalsOf(const LedgerFigures& f) {
  // What the paid orders brought in, the unpaid ones apart; online counts as cash here.
  ClosingTotals t;
  t.count = f.totals.count;
  t.totalCents = f.totals.totalCents;
  // With 5000 in cash and 3000 online this is 8000, and the report map has no separate online
  // amount.
  t.cashCents = f.totals.cashCents + f.totals.onlineCents;
  t.cardCents = f.totals.cardCents;
  t.unpaidCents = f.totals.unpaidCents;
  t.conflictCount = f.conflictCount;
  t.conflictCents = f.conflictCents;
  return t;
}

QString sessionAmountsText(const orders::OrderTotals& totals, const AppStrings& strings,
                           const std::function<QString(int64_t)>& money) {
  // In Arabic each amount is isolated, so "80,00 MAD" stays whole inside the sentence.
  const auto amount = [&](int64_t cents) { return amountInLine(money(cents), strings.isRtl()); };
  QString text = strings.sessionCollected() + QStringLiteral(" : ") + amount(totals.totalCents);
  // With nothing left to collect the second part is dropped, so a fully paid session reads as one
  // amount.
  if (totals.unpaidCents != 0) {
    text += QStringLiteral(" · ") + strings.sessionToCollect() + QStringLiteral(" : ") +
            amount(totals.unpaidCents);
  }
  return text;
}

QString localDateTimeText(const QDateTime& time) {
  // dayReportMap cuts this text at its space to get a date, so the date must stay first with one
  // space after it.
  return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

ClosingTotals sessionTotalsIn(Connection& c, const PosDatabase& db,
                              const orders::SessionRef& session,
                              const std::optional<QString>& waiterName) {
  ClosingTotals t = closingTotalsOf(ShiftLedger(db).sessionFiguresIn(c, session));
  t.waiterName = waiterName;
  // Without an id there is no row to look up: the figures still come from the reference, and the
  // report shows a dash for the number and an empty opening time.
  if (session.id) {
    const SessionsTable& s = db.sessions;
    if (auto row = c.getSingleOrNull(select(s).where(s.id == *session.id))) {
      if (row->number) t.sessionNumber = QString::number(*row->number);
      if (row->openedAt) t.openedAt = localDateTimeText(*row->openedAt);
    }
  }
  return t;
}

Json sessionItemsIn(Connection& c, const PosDatabase& db, const orders::SessionRef& session) {
  return ShiftLedger(db).sessionSoldItemsIn(c, session);
}

ClosingTotals dayTotalsIn(Connection& c, const PosDatabase& db,
                          const std::optional<QString>& dayUuid,
                          const std::optional<QString>& waiterName) {
  const ShiftLedger ledger(db);
  ClosingTotals t = closingTotalsOf(ledger.dayFiguresIn(c, dayUuid));
  t.waiterName = waiterName;
  if (dayUuid && !dayUuid->isEmpty()) {
    const BusinessDaysTable& d = db.businessDays;
    if (auto row = c.getSingleOrNull(select(d).where(d.clientUuid == *dayUuid).limit(1))) {
      if (auto start = _dayStart(row->date)) t.openedAt = localDateTimeText(*start);
      // Kept as stored, not reformatted; a blank date leaves dayDate unset, and the report then
      // uses the closing's date.
      if (!row->date.trimmed().isEmpty()) t.dayDate = row->date;
    }
  }
  // Reached without a uuid, without a matching row, or when the row's date cannot be read. A day
  // with no order either keeps no opening time.
  if (!t.openedAt) {
    if (auto first = ledger.dayFirstOrderIn(c, dayUuid)) t.openedAt = localDateTimeText(*first);
  }
  t.thisTillOnly = daysHoldThisTillOnlyIn(c, db);
  return t;
}

bool daysHoldThisTillOnlyIn(Connection& c, const PosDatabase& db) {
  // Any value but "1" narrows the scope to this till, so a day is not presented as the whole
  // salon's before the entry says so.
  return SettingsRepository::readEntry(c, db.syncStateEntries, syncState::kOrdersNameTheirDay) !=
         u"1";
}

Json dayItemsIn(Connection& c, const PosDatabase& db, const std::optional<QString>& dayUuid) {
  return ShiftLedger(db).daySoldItemsIn(c, dayUuid);
}

QString differencesText(int64_t count, int64_t cents, const AppStrings& strings,
                        const std::function<QString(int64_t)>& money) {
  return strings.salonDifferencesLine(count, amountInLine(money(cents), strings.isRtl()));
}

Json sessionReportMap(const ClosingTotals& t, const QString& storedName, const QDateTime& now,
                      const std::optional<Json>& items) {
  Json map = Json::object();
  map["session"] = utf8(t.sessionNumber.value_or(QStringLiteral("—")));
  map["waiter"] = utf8(t.waiterName.value_or(storedName));
  map["opened_at"] = utf8(t.openedAt.value_or(QString()));
  map["closed_at"] = utf8(localDateTimeText(now));
  _putAmounts(map, t);
  // An empty list is still written; the key is left out only when no items were passed.
  if (items) map["items"] = *items;
  return map;
}

Json dayReportMap(const ClosingTotals& t, const QString& storedName, const QDateTime& now,
                  const std::optional<Json>& items) {
  const QString closedAt = localDateTimeText(now);
  Json map = Json::object();
  // A day dated 2025-03-05 and closed at 00:40 on the 6th keeps 2025-03-05; without its own date
  // it would read 2025-03-06. closedAt is computed once, so this fallback and "closed_at" cannot
  // disagree.
  map["date"] = utf8(t.dayDate.value_or(closedAt.section(u' ', 0, 0)));
  map["opened_at"] = utf8(t.openedAt.value_or(QString()));
  map["closed_at"] = utf8(closedAt);
  map["closed_by"] = utf8(t.waiterName.value_or(storedName));
  _putAmounts(map, t);
  if (t.thisTillOnly) map["scope"] = "terminal";
  if (items) map["items"] = *items;
  return map;
}

}  // namespace corvanta::closing
