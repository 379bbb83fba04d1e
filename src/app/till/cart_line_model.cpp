/*
 * Implements one cart line: its total, its validity, its merging rule and its conversions. Changes
 * work on copies, so a line held in a shared cart state is not altered. toJson() and
 * appendJsonTo() write the same keys in the same order, one as a JSON tree and the other straight
 * into a string, and fromJson() reads them back. A new stored field therefore has to be added in
 * all three.
 */
#include "app/till/cart_line_model.h"

#include <algorithm>
#include <cmath>

#include "app/till/cart_json_fields.h"
#include "core/errors.h"
#include "core/money.h"

namespace corvanta {

namespace {

using cart_json::wrongType;

// Takes its list by value, so sorting leaves the line's own option order as it was.
QList<int64_t> sorted(QList<int64_t> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace

int64_t CartLineModel::lineTotalCents() const {
  return lineAmountCents(unitPriceCents, quantity, weight);
}

CartLineModel CartLineModel::copyWith(std::optional<int64_t> newQuantity,
                                      std::optional<int64_t> newUnitPriceCents) const {
  CartLineModel line = *this;
  // No value means "keep", so a price can be replaced here but not taken away.
  if (newQuantity) line.quantity = *newQuantity;
  if (newUnitPriceCents) line.unitPriceCents = newUnitPriceCents;
  return line;
}

bool CartLineModel::isSound() const {
  if (quantity < 1) return false;
  // The finite test is needed besides the comparison: NaN <= 0 is false, so NaN would otherwise
  // pass as a positive weight.
  if (weight && (!std::isfinite(*weight) || *weight <= 0)) return false;
  if (unitPriceCents && !isUsableCents(*unitPriceCents)) return false;
  return isUsableCents(lineTotalCents());
}

bool CartLineModel::mergesWith(const CartLineModel& other) const {
  // Each weighing stays a line of its own, even when item and price agree.
  if (weight || other.weight) return false;
  if (itemId != other.itemId || unitPriceCents != other.unitPriceCents) return false;
  if (optionIds.size() != other.optionIds.size()) return false;
  // Option order does not matter: [3, 5] merges with [5, 3], but [3, 3, 5] does not merge with [3,
  // 5, 5], as repeats count. Lists already in the same order are settled without the sorted
  // copies.
  return optionIds == other.optionIds || sorted(optionIds) == sorted(other.optionIds);
}

Json CartLineModel::toJson() const {
  // Appended in key order without looking keys up: the cart writes this for every line.
  Json j = objectWithRoom(11);
  Json::object_t& o = j.get_ref<Json::object_t&>();
  o.emplace_back("item_id", jsonOrNull(itemId));
  o.emplace_back("name", utf8(name));
  o.emplace_back("unit_price_cents", jsonOrNull(unitPriceCents));
  o.emplace_back("menu_id", jsonOrNull(menuId));
  o.emplace_back("quantity", quantity);
  if (weight) o.emplace_back("weight", *weight);
  if (unit) o.emplace_back("unit", utf8(*unit));
  Json::array_t ids;
  ids.reserve(static_cast<size_t>(optionIds.size()));
  for (const int64_t id : optionIds) ids.emplace_back(id);
  o.emplace_back("option_ids", std::move(ids));
  Json::array_t labels;
  labels.reserve(static_cast<size_t>(optionLabels.size()));
  for (const QString& label : optionLabels) labels.emplace_back(utf8(label));
  o.emplace_back("option_labels", std::move(labels));
  if (comment) o.emplace_back("comment", utf8(*comment));
  if (practitionerId) o.emplace_back("practitioner_id", *practitionerId);
  return j;
}

void CartLineModel::appendJsonTo(std::string& out) const {
  // The braces, commas and quoted keys are written by hand, so item_id must stay first without a
  // leading comma, and each later key brings its own. A line may read
  // {"item_id":4,"name":"Tea","unit_price_cents":250,"menu_id":1,"quantity":2,"option_ids":[3,5],"option_labels":["Hot","Large"]}.
  out += "{\"item_id\":";
  appendJsonInteger(out, itemId);
  out += ",\"name\":";
  appendJsonString(out, name);
  out += ",\"unit_price_cents\":";
  appendJsonInteger(out, unitPriceCents);
  out += ",\"menu_id\":";
  appendJsonInteger(out, menuId);
  out += ",\"quantity\":";
  appendJsonInteger(out, quantity);
  if (weight) {
    // Rare, and the number's shortest text is the library's to write.
    out += ",\"weight\":";
    out += Json(*weight).dump();
  }
  if (unit) {
    out += ",\"unit\":";
    appendJsonString(out, *unit);
  }
  out += ",\"option_ids\":[";
  for (qsizetype i = 0; i < optionIds.size(); ++i) {
    // The comma goes before every element but the first, so an empty list gives [].
    if (i) out.push_back(',');
    appendJsonInteger(out, optionIds[i]);
  }
  out += "],\"option_labels\":[";
  for (qsizetype i = 0; i < optionLabels.size(); ++i) {
    if (i) out.push_back(',');
    appendJsonString(out, optionLabels[i]);
  }
  out.push_back(']');
  if (comment) {
    out += ",\"comment\":";
    appendJsonString(out, *comment);
  }
  if (practitionerId) {
    out += ",\"practitioner_id\":";
    appendJsonInteger(out, *practitionerId);
  }
  out.push_back('}');
}

CartLineModel CartLineModel::fromJson(const Json& map) {
  if (!map.is_object()) {
    throw InvalidDataException(QStringLiteral("stored cart line is not an object"));
  }
  CartLineModel line;
  line.itemId = cart_json::integer(map, "item_id");
  line.name = cart_json::text(map, "name").value_or(QString());
  line.unitPriceCents = cart_json::integer(map, "unit_price_cents");
  line.menuId = cart_json::integer(map, "menu_id");
  // A line without a stored quantity counts as one. Only types are checked while reading: a
  // quantity of 0 or a negative weight gets through here and is caught by isSound().
  line.quantity = cart_json::integer(map, "quantity").value_or(1);
  if (const Json* w = presentMember(map, "weight")) {
    if (!w->is_number()) wrongType("weight");
    line.weight = w->get<double>();
  }
  line.unit = cart_json::text(map, "unit");
  if (const Json* ids = presentMember(map, "option_ids")) {
    if (!ids->is_array()) wrongType("option_ids");
    for (const Json& id : *ids) {
      // Fractions are refused, and so are integers above the signed 64-bit range, which the
      // conversion below could not hold.
      if (!cart_json::isInt64(id)) wrongType("option_ids");
      line.optionIds.append(id.get<int64_t>());
    }
  }
  if (const Json* labels = presentMember(map, "option_labels")) {
    if (!labels->is_array()) wrongType("option_labels");
    for (const Json& label : *labels) {
      if (!label.is_string()) wrongType("option_labels");
      line.optionLabels.append(fromUtf8(label.get<std::string>()));
    }
  }
  line.comment = cart_json::text(map, "comment");
  line.practitionerId = cart_json::integer(map, "practitioner_id");
  return line;
}

CartLine CartLineModel::toOrderLine() const {
  CartLine line;
  line.itemId = itemId;
  line.name = name;
  line.quantity = quantity;
  line.unitPriceCents = unitPriceCents;
  line.menuId = menuId;
  // Copied element by element from the QList. The option labels are the one field not handed over
  // to the order line.
  line.optionIds.assign(optionIds.cbegin(), optionIds.cend());
  line.weight = weight;
  line.unit = unit;
  line.comment = comment;
  line.practitionerId = practitionerId;
  return line;
}

}  // namespace corvanta
