#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/money.h"

namespace corvanta {

// One line of a sale as handed to the orders repository.
struct CartLine {
  std::optional<int64_t> itemId;
  QString name;
  int64_t quantity = 1;
  std::optional<int64_t> unitPriceCents;
  std::optional<int64_t> menuId;
  std::vector<int64_t> optionIds;
  std::optional<double> weight;
  std::optional<QString> unit;
  std::optional<QString> comment;
  std::optional<int64_t> practitionerId;

  // Unit price × quantity, or × weight to the nearest cent for a weighed line.
  int64_t lineTotalCents() const { return lineAmountCents(unitPriceCents, quantity, weight); }
};

}  // namespace corvanta
