#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "core/json_text.h"
#include "data/local/cart_line.h"

namespace corvanta {

// One line of the open sale. A value: a change makes a new line (the option lists are shared).
struct CartLineModel {
  std::optional<int64_t> itemId;
  QString name;
  std::optional<int64_t> unitPriceCents;  // per unit of weight on a weighed line
  std::optional<int64_t> menuId;
  int64_t quantity = 1;  // stays 1 on a weighed line
  std::optional<double> weight;
  std::optional<QString> unit;
  QList<int64_t> optionIds;
  QStringList optionLabels;
  std::optional<QString> comment;
  std::optional<int64_t> practitionerId;

  bool isWeighed() const { return weight.has_value(); }
  // A quantity of at least 1, a weight above 0 and finite, a price and a total the till can
  // write (within ±kMaxCents).
  bool isSound() const;
  // Price × quantity, or price × weight to the nearest cent; no price counts as 0.
  int64_t lineTotalCents() const;
  // A copy with the quantity and/or unit price given; neither can be made absent this way.
  CartLineModel copyWith(std::optional<int64_t> quantity = {},
                         std::optional<int64_t> unitPriceCents = {}) const;
  // The same counted item, price and options (as multisets): a new line merges into this one.
  bool mergesWith(const CartLineModel& other) const;

  // The line object of the stored cart; optional keys only when set.
  Json toJson() const;
  // The same object's compact text, appended without building it.
  void appendJsonTo(std::string& out) const;
  // Strict: a field of another type throws InvalidDataException.
  static CartLineModel fromJson(const Json& map);

  // The line as the orders repository records it.
  CartLine toOrderLine() const;
};

}  // namespace corvanta
