#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/json_text.h"
#include "data/local/order_rules.h"
#include "data/local/pos_database.h"
#include "data/local/shift_ledger.h"
#include "i18n/app_strings.h"

// The totals and report maps of the orders screen's session and day closings.
namespace corvanta::closing {

// One type for the session and the day: `totalCents` is what the paid orders brought in, the
// unpaid ones are apart in `unpaidCents`. An order paid "online" counts as cash here.
struct ClosingTotals {
  int64_t cardCents = 0;
  int64_t cashCents = 0;
  int64_t count = 0;
  std::optional<QString> openedAt;
  std::optional<QString> sessionNumber;
  int64_t totalCents = 0;
  int64_t unpaidCents = 0;
  std::optional<QString> waiterName;
  // The day's own date as the server keeps it: a day closed after midnight is still reported
  // under it.
  std::optional<QString> dayDate;
  // A day's totals hold only this till's sales: the server does not say which day the other
  // tills' sales belong to.
  bool thisTillOnly = false;
  // The counted orders the salon sees otherwise, and what this till took on them.
  int64_t conflictCount = 0;
  int64_t conflictCents = 0;
  bool operator==(const ClosingTotals&) const = default;
};

// The ledger's figures as a closing reports them (online counts as cash); the times and names
// are the caller's.
ClosingTotals closingTotalsOf(const LedgerFigures& figures);

// A session's amounts as the orders screen's strip and the journal's lines show them, labelled
// with what they count: what its paid orders brought in ("Encaissé : 80,00 MAD"), then, when
// its unpaid orders still owe something, that apart (" · À encaisser : 955,15 MAD").
QString sessionAmountsText(const orders::OrderTotals& totals, const AppStrings& strings,
                           const std::function<QString(int64_t)>& money);

// "2025-03-05 14:07:00.000" in local time; three more digits only for non-zero microseconds
// (a QDateTime holds milliseconds, so never).
QString localDateTimeText(const QDateTime& time);

// The session's totals from the orders the ledger counts in it, its number and opening time (a
// session still being opened has none).
ClosingTotals sessionTotalsIn(Connection& c, const PosDatabase& db,
                              const orders::SessionRef& session,
                              const std::optional<QString>& waiterName);
// The sold items of the same orders, paid ones only.
Json sessionItemsIn(Connection& c, const PosDatabase& db, const orders::SessionRef& session);
// The day's totals: the orders the ledger counts in the open day, else in the open sessions.
ClosingTotals dayTotalsIn(Connection& c, const PosDatabase& db,
                          const std::optional<QString>& dayUuid,
                          const std::optional<QString>& waiterName);
// The pulls have not said which day the other tills' sales belong to: a day's totals hold this
// till's own sales only.
bool daysHoldThisTillOnlyIn(Connection& c, const PosDatabase& db);
// The sold items of the same orders as the day totals, paid ones only.
Json dayItemsIn(Connection& c, const PosDatabase& db, const std::optional<QString>& dayUuid);

// "Écarts avec le salon : 1 · 200,00 MAD": the differences with the salon, shown and printed
// only when there are any.
QString differencesText(int64_t count, int64_t cents, const AppStrings& strings,
                        const std::function<QString(int64_t)>& money);

// The maps handed to the print service; `items` only when the report lists the products. The
// differences with the salon go in as "conflicts" when there are any.
Json sessionReportMap(const ClosingTotals& totals, const QString& storedName, const QDateTime& now,
                      const std::optional<Json>& items);
Json dayReportMap(const ClosingTotals& totals, const QString& storedName, const QDateTime& now,
                  const std::optional<Json>& items);

}  // namespace corvanta::closing
