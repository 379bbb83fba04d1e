/*
 * Computes the totals of a sale, makes changed copies of it, and turns it into stored JSON and
 * back. toJson and toJsonText write the same keys in the same order, one as an object and one
 * straight as text, so a field added to one has to go into the other and be read in fromJson.
 * Reading is uneven on purpose: a malformed id becomes absent, a wrongly typed text or section
 * fails the whole load, and an unsound line is skipped while the rest is kept.
 */
#include "app/till/cart_state.h"

#include <charconv>

#include "app/till/cart_json_fields.h"
#include "core/errors.h"
#include "core/money.h"

namespace corvanta {

namespace {

// Static, because objectField hands out a reference to it that must outlive the call.
const Json& emptyObject() {
  static const Json empty = Json::object();
  return empty;
}

// An object member, the empty object when absent.
const Json& objectField(const Json& map, const char* key) {
  const Json* v = presentMember(map, key);
  if (!v) return emptyObject();
  // A present value of another type throws instead of passing for absent, which would silently
  // drop the customer or delivery data. The returned reference points into `map`, so it lasts only
  // as long as `map` does.
  if (!v->is_object()) {
    throw InvalidDataException(
        QStringLiteral("stored cart: \"%1\" is not an object").arg(QLatin1String(key)));
  }
  return *v;
}

// The value's text read as a decimal integer; anything else is absent.
std::optional<int64_t> lenientId(const Json& map, const char* key) {
  const Json* v = presentMember(map, key);
  // A list or an object is no id, and is never written out (deep ones overflow the stack).
  if (!v || v->is_structured()) return std::nullopt;
  // A string gives its own characters, anything else its JSON text, so 12 and "12" both reach the
  // parser as 12, and true as a word that fails there.
  const std::string text = v->is_string() ? v->get<std::string>() : v->dump();
  int64_t id = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, id);
  // The parse must use up the whole text: 3.5 stops at the point and " 12" fails at the blank, so
  // both are absent. A number too large for int64_t sets `ec` and is absent too.
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return id;
}

}  // namespace

// Adds in line order from 0 through saturatingAdd, the same way fromJson adds up the lines it
// admits, so both reach the same figure for a cart just loaded.
int64_t CartState::totalCents() const {
  int64_t total = 0;
  for (const CartLineModel& line : lines) total = saturatingAdd(total, line.lineTotalCents());
  return total;
}

int64_t CartState::itemCount() const {
  int64_t count = 0;
  // Lines of 3 and 2 pieces plus one weighed at 0.4 give 3 + 2 + 1 = 6.
  for (const CartLineModel& line : lines) count += line.isWeighed() ? 1 : line.quantity;
  return count;
}

// An empty phone string counts as no phone, while a customer id counts whatever its value.
bool CartState::hasCustomer() const {
  return (customerPhone && !customerPhone->isEmpty()) || customerId.has_value();
}

// Starts from a full copy, so fields that CartChanges does not have, the reservation and the
// practitioner, carry over by themselves. With table 3 set, a change left out keeps 3, a change of
// 5 gives 5, and std::nullopt clears it.
CartState CartState::copyWith(const CartChanges& c) const {
  CartState s = *this;
  // The lines and the consent flag can't be absent, so a plain optional is enough for them: not
  // given means kept, and an empty list given empties the sale.
  if (c.lines) s.lines = *c.lines;
  s.tableId = c.tableId.applyTo(tableId);
  s.categoryId = c.categoryId.applyTo(categoryId);
  s.menuId = c.menuId.applyTo(menuId);
  s.deliveryMethodId = c.deliveryMethodId.applyTo(deliveryMethodId);
  s.deliveryMethodKey = c.deliveryMethodKey.applyTo(deliveryMethodKey);
  s.deliveryMethodName = c.deliveryMethodName.applyTo(deliveryMethodName);
  s.deliveryCustomerName = c.deliveryCustomerName.applyTo(deliveryCustomerName);
  s.deliveryPhone = c.deliveryPhone.applyTo(deliveryPhone);
  s.deliveryAddress = c.deliveryAddress.applyTo(deliveryAddress);
  s.customerId = c.customerId.applyTo(customerId);
  s.customerPhone = c.customerPhone.applyTo(customerPhone);
  s.customerName = c.customerName.applyTo(customerName);
  if (c.marketingConsent) s.marketingConsent = *c.marketingConsent;
  return s;
}

Json CartState::toJson() const {
  // Room for the eight top-level keys written below; keep the number in step when adding one.
  Json j = objectWithRoom(8);
  // The lines are filled in before any other key is added, so the reference into `j` is not used
  // after an insertion that could move the array.
  Json& lineArray = j["lines"] = Json::array();
  lineArray.get_ref<Json::array_t&>().reserve(static_cast<size_t>(lines.size()));
  for (const CartLineModel& line : lines) lineArray.push_back(line.toJson());
  j["table_id"] = jsonOrNull(tableId);
  j["category_id"] = jsonOrNull(categoryId);
  j["menu_id"] = jsonOrNull(menuId);
  j["reservation_id"] = jsonOrNull(reservationId);
  j["practitioner_id"] = jsonOrNull(practitionerId);
  j["delivery"] = Json{{"method_id", jsonOrNull(deliveryMethodId)},
                       {"method_key", jsonOrNull(deliveryMethodKey)},
                       {"method_name", jsonOrNull(deliveryMethodName)},
                       {"customer_name", jsonOrNull(deliveryCustomerName)},
                       {"phone", jsonOrNull(deliveryPhone)},
                       {"address", jsonOrNull(deliveryAddress)}};
  j["customer"] = Json{{"id", jsonOrNull(customerId)},
                       {"phone", jsonOrNull(customerPhone)},
                       {"name", jsonOrNull(customerName)},
                       {"marketing_consent", marketingConsent}};
  return j;
}

// Must stay equal to the compact text of toJson, key for key and in the same order. The
// punctuation is part of the literals, so moving a field means moving its comma and braces with
// it.
QString CartState::toJsonText() const {
  std::string out;
  // Only a size estimate to save reallocations: 10 lines reserve 10 × 160 + 320 = 1920 bytes, and
  // a longer text still grows as needed.
  out.reserve(static_cast<size_t>(lines.size()) * 160 + 320);
  out += "{\"lines\":[";
  for (qsizetype i = 0; i < lines.size(); ++i) {
    // The comma goes before each line but the first, so an empty sale gives an empty array.
    if (i) out.push_back(',');
    lines[i].appendJsonTo(out);
  }
  out += "],\"table_id\":";
  appendJsonInteger(out, tableId);
  out += ",\"category_id\":";
  appendJsonInteger(out, categoryId);
  out += ",\"menu_id\":";
  appendJsonInteger(out, menuId);
  out += ",\"reservation_id\":";
  appendJsonInteger(out, reservationId);
  out += ",\"practitioner_id\":";
  appendJsonInteger(out, practitionerId);
  out += ",\"delivery\":{\"method_id\":";
  appendJsonInteger(out, deliveryMethodId);
  out += ",\"method_key\":";
  appendJsonString(out, deliveryMethodKey);
  out += ",\"method_name\":";
  appendJsonString(out, deliveryMethodName);
  out += ",\"customer_name\":";
  appendJsonString(out, deliveryCustomerName);
  out += ",\"phone\":";
  appendJsonString(out, deliveryPhone);
  out += ",\"address\":";
  appendJsonString(out, deliveryAddress);
  out += "},\"customer\":{\"id\":";
  appendJsonInteger(out, customerId);
  out += ",\"phone\":";
  appendJsonString(out, customerPhone);
  out += ",\"name\":";
  appendJsonString(out, customerName);
  // The two closing braces end the customer object and then the cart itself.
  out += marketingConsent ? ",\"marketing_consent\":true}}" : ",\"marketing_consent\":false}}";
  return QString::fromStdString(out);
}

// Fills a local state, so a throw at any point leaves the caller with no half-read sale. A missing
// "lines" key gives a sale without lines.
CartState CartState::fromJson(const Json& root) {
  if (!root.is_object()) throw InvalidDataException(QStringLiteral("stored cart is not an object"));
  CartState s;
  if (const Json* lines = presentMember(root, "lines")) {
    if (!lines->is_array()) {
      throw InvalidDataException(QStringLiteral("stored cart: \"lines\" is not a list"));
    }
    int64_t total = 0;
    for (const Json& line : *lines) {
      // A line with a wrongly typed field throws here and fails the whole cart; only lines that
      // can be read but are not sound are skipped.
      CartLineModel read = CartLineModel::fromJson(line);
      // A line no till could have made, or one past the amounts the till can write, goes.
      if (!read.isSound()) continue;
      // Checks the total as it would be with this line. If the limit were 1000, lines of 600, 500
      // and 300 would keep 600, skip 500 (1100) and still take 300, ending at 900.
      const int64_t next = saturatingAdd(total, read.lineTotalCents());
      if (!isUsableCents(next)) continue;
      // Moves on only for a line that is kept, so a skipped one does not use up room for those
      // after it.
      total = next;
      s.lines.append(std::move(read));
    }
  }
  // For an absent section this is the shared empty object, so the lookups in it below find nothing
  // and need no check of their own.
  const Json& delivery = objectField(root, "delivery");
  const Json& customer = objectField(root, "customer");
  s.tableId = lenientId(root, "table_id");
  s.categoryId = lenientId(root, "category_id");
  s.menuId = lenientId(root, "menu_id");
  s.reservationId = lenientId(root, "reservation_id");
  s.practitionerId = lenientId(root, "practitioner_id");
  s.deliveryMethodId = lenientId(delivery, "method_id");
  s.deliveryMethodKey = cart_json::text(delivery, "method_key");
  s.deliveryMethodName = cart_json::text(delivery, "method_name");
  s.deliveryCustomerName = cart_json::text(delivery, "customer_name");
  s.deliveryPhone = cart_json::text(delivery, "phone");
  s.deliveryAddress = cart_json::text(delivery, "address");
  s.customerId = lenientId(customer, "id");
  s.customerPhone = cart_json::text(customer, "phone");
  s.customerName = cart_json::text(customer, "name");
  if (const Json* consent = presentMember(customer, "marketing_consent")) {
    // Consent is not guessed: 1 or "true" throws, and a missing key leaves the default, false.
    if (!consent->is_boolean()) {
      throw InvalidDataException(
          QStringLiteral("stored cart: \"marketing_consent\" is not true or false"));
    }
    s.marketingConsent = consent->get<bool>();
  }
  return s;
}

}  // namespace corvanta
