/*
 * Copies the fields of a session or day report into a JSON map, turning cent amounts into wire
 * amounts as it goes.
 */
#include "print/report_maps.h"

#include "core/money.h"

namespace corvanta {

Json sessionReportMap(const SessionReportFields& f) {
  Json out = objectWithRoom(11);
  out["session"] = utf8(f.session);
  out["waiter"] = utf8(f.waiter);
  out["opened_at"] = utf8(f.openedAt);
  out["closed_at"] = utf8(f.closedAt);
  out["orders_count"] = f.totals.count;
  out["total"] = wireAmount(f.totals.totalCents);
  out["cash"] = wireAmount(f.totals.cashCents);
  out["card"] = wireAmount(f.totals.cardCents);
  // Left out entirely when not wanted, so a reader can tell a report without online payments from
  // one whose online amount is 0.
  if (f.withOnline) out["online"] = wireAmount(f.totals.onlineCents);
  out["unpaid"] = wireAmount(f.totals.unpaidCents);
  if (f.items) out["items"] = orders::soldItemsJson(*f.items);
  return out;
}

Json dayReportMap(const DayReportFields& f) {
  Json out = objectWithRoom(10);
  out["date"] = utf8(f.date);
  out["opened_at"] = utf8(f.openedAt);
  out["closed_at"] = utf8(f.closedAt);
  out["closed_by"] = utf8(f.closedBy);
  out["orders_count"] = f.totals.count;
  out["total"] = wireAmount(f.totals.totalCents);
  out["cash"] = wireAmount(f.totals.cashCents);
  out["card"] = wireAmount(f.totals.cardCents);
  out["unpaid"] = wireAmount(f.totals.unpaidCents);
  // Tests presence, not content: an empty list of sold products still writes the key.
  if (f.items) out["items"] = orders::soldItemsJson(*f.items);
  return out;
}

}  // namespace corvanta
