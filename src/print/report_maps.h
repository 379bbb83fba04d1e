#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "core/json_text.h"
#include "data/local/order_rules.h"

namespace corvanta {

// What a session report shows; each screen writes its own texts (references, times).
struct SessionReportFields {
  QString session;
  QString waiter;
  QString openedAt;
  QString closedAt;
  orders::OrderTotals totals;
  // The journal's maps carry the online amount (also when 0); the orders screen's do not.
  bool withOnline = false;
  // Absent: the sold products are not printed.
  std::optional<std::vector<orders::SoldItem>> items;
};

struct DayReportFields {
  QString date;
  QString openedAt;
  QString closedAt;
  QString closedBy;
  orders::OrderTotals totals;
  std::optional<std::vector<orders::SoldItem>> items;
};

// The report maps handed to the print service, keys in ticket order, amounts as currency units
// and the count as an integer.
Json sessionReportMap(const SessionReportFields& fields);
Json dayReportMap(const DayReportFields& fields);

}  // namespace corvanta
