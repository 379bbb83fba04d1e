/*
 * Converts customers and delivery methods between table rows, JSON maps, dialog values and the
 * cart. The JSON readers treat a missing or null member as absent, so callers choose their own
 * fallback. Rows from the local directory are turned into maps with the keys these readers use,
 * which lets the same functions serve local and server customers. Both dialogs follow one path:
 * start values are read from the cart, the input becomes a selection if it is complete enough, and
 * an apply function writes that selection to the cart with the help of a snapshot of it.
 */
#include "app/customers/customer_maps.h"

#include <QHash>
#include <cmath>

#include "app/till/cart_controller.h"
#include "core/json_read.h"
#include "core/phone.h"
#include "core/time_text.h"
#include "i18n/fixed_texts.h"

namespace corvanta {

namespace {

// The pointer leads into `map` and is valid only while that map lives unchanged. A value that is
// not an object gives null too, so callers need not check it first.
const Json* _member(const Json& map, const char* key) {
  if (!map.is_object()) return nullptr;
  const auto it = map.find(key);
  if (it == map.end() || it->is_null()) return nullptr;
  return &*it;
}

// An absent text becomes a JSON null, so the key is still present in the map.
Json _textOrNull(const std::optional<QString>& text) {
  return text ? Json(text->toStdString()) : Json();
}

// Pads with a zero to two characters: 7 gives "07", 12 stays "12".
QString _two(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

std::optional<QString> _nonBlank(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

}  // namespace

std::optional<QString> jsonText(const Json& map, const char* key) {
  const Json* value = _member(map, key);
  if (!value || !value->is_string()) return std::nullopt;
  return QString::fromStdString(value->get<std::string>());
}

std::optional<QString> jsonNonEmptyText(const Json& map, const char* key) {
  std::optional<QString> text = jsonText(map, key);
  // Nothing is trimmed here, so a text of one space counts as non-empty.
  if (text && text->isEmpty()) return std::nullopt;
  return text;
}

std::optional<int64_t> jsonInteger(const Json& map, const char* key) {
  const Json* value = _member(map, key);
  return value ? lenientInteger(*value) : std::nullopt;
}

// The elements are copied, so the result stays valid after `map` is gone. A missing member or one
// that is not a list gives an empty vector.
std::vector<Json> jsonMaps(const Json& map, const char* key) {
  std::vector<Json> maps;
  const Json* list = _member(map, key);
  if (!list || !list->is_array()) return maps;
  for (const Json& element : *list) {
    if (element.is_object()) maps.push_back(element);
  }
  return maps;
}

Json customerProfileFromLocal(const Customer& row,
                              const std::vector<CustomerAddressesData>& addresses) {
  Json profile = Json::object();
  profile["id"] = row.id;
  profile["phone"] = row.phone.toStdString();
  profile["phone_raw"] = _textOrNull(row.phoneRaw);
  profile["name"] = _textOrNull(row.name);
  profile["email"] = _textOrNull(row.email);
  profile["marketing_consent"] = row.marketingConsent;
  profile["preferences_note"] = _textOrNull(row.preferencesNote);
  profile["orders_count"] = row.ordersCount;
  // The directory counts cents and the map holds whole units: 1250 becomes 12.5.
  profile["orders_total"] = static_cast<double>(row.ordersTotalCents) / 100.0;
  profile["last_order_at"] =
      row.lastOrderAt ? Json(utcIsoText(*row.lastOrderAt).toStdString()) : Json();
  profile["favorite_items"] = customerDecodeList(row.favoriteItemsJson);
  profile["favorite_options"] = customerDecodeList(row.favoriteOptionsJson);
  Json list = Json::array();
  for (const CustomerAddressesData& a : addresses) {
    // Each inner pair begins with a text, which makes the JSON library build an object from the
    // braces and not a list of lists.
    list.push_back({{"id", a.id},
                    {"label", _textOrNull(a.label)},
                    {"address", a.address.toStdString()},
                    {"is_default", a.isDefault},
                    {"used_count", a.usedCount}});
  }
  profile["addresses"] = std::move(list);
  return profile;
}

// The keys match those of the full profile, so suggestionPhone, profileName and profileConsent can
// read a suggestion the same way.
Json customerSummaryFromLocal(const Customer& row) {
  return Json{{"id", row.id},
              {"phone", row.phone.toStdString()},
              {"phone_raw", _textOrNull(row.phoneRaw)},
              {"name", _textOrNull(row.name)},
              {"marketing_consent", row.marketingConsent},
              {"addresses", Json::array()}};
}

Json customerDecodeList(const QString& text) {
  // With exceptions turned off, broken text gives a discarded value; that is not an array, so it
  // ends as the empty list like any other wrong type.
  Json decoded = Json::parse(text.toStdString(), nullptr, false);
  return decoded.is_array() ? decoded : Json::array();
}

QString customerShortDate(const Json& value) {
  const QString text =
      value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
  const std::optional<QDateTime> time = parseIsoTime(text);
  if (!time) return QStringLiteral("—");
  // The day is taken after the conversion and can differ from the stored one: 23:30 UTC shows as
  // 01:30 of the next day where local time is two hours ahead.
  const QDateTime local = time->toLocalTime();
  const QDate d = local.date();
  const QTime t = local.time();
  return _two(d.day()) + QLatin1Char('/') + _two(d.month()) + QLatin1Char('/') +
         QString::number(d.year()) + QLatin1Char(' ') + _two(t.hour()) + QLatin1Char(':') +
         _two(t.minute());
}

QString customerMoney(const Json& value) {
  double amount = 0;
  if (value.is_number()) {
    amount = value.get<double>();
  } else if (!value.is_null()) {
    // A number may arrive as a text: " 12.5 " gives "12.50". The parse follows the C locale, so
    // "12,5" is not a number and gives "0.00", as does a boolean, whose dump is "true".
    const QString text = value.is_string() ? QString::fromStdString(value.get<std::string>())
                                           : QString::fromStdString(value.dump());
    bool ok = false;
    const double parsed = text.trimmed().toDouble(&ok);
    if (ok) amount = parsed;
  }
  // Infinity and NaN can come out of a successful text parse, so they are caught after both
  // branches.
  if (!std::isfinite(amount)) amount = 0;
  return QString::number(amount, 'f', 2);
}

std::vector<Json> mergeSuggestions(const std::vector<Json>& local,
                                   const std::vector<Json>& server) {
  std::vector<Json> merged;
  // Maps each normalised phone to its index in `merged`. Entries are replaced in place and never
  // removed while merging, so the indexes stay right.
  QHash<QString, size_t> positions;
  const auto take = [&](const Json& entry) {
    const QString key = normalizePhone(jsonText(entry, "phone").value_or(QString()));
    if (key.isEmpty()) return;
    const auto found = positions.constFind(key);
    if (found != positions.constEnd()) {
      // The later map takes over the place of the earlier one: local A, B and server B, C give A,
      // the server's B, then C.
      merged[*found] = entry;
      return;
    }
    positions.insert(key, merged.size());
    merged.push_back(entry);
  };
  for (const Json& entry : local) take(entry);
  for (const Json& entry : server) take(entry);
  // The cut comes after the merge, so a server map can still replace one of the first five. With
  // five different local phones, a new server phone is dropped.
  if (merged.size() > 5) merged.resize(5);
  return merged;
}

std::vector<Json> addressSuggestions(const std::optional<Json>& profile, const QString& typed) {
  std::vector<Json> found;
  if (!profile) return found;
  const QString q = typed.trimmed().toLower();
  // jsonMaps returns copies, so moving an address out of the loop leaves the profile intact.
  for (Json& address : jsonMaps(*profile, "addresses")) {
    if (found.size() == 4) break;
    // An empty typed text skips the filter, which gives the first four addresses.
    if (!q.isEmpty() && !jsonText(address, "address").value_or(QString()).toLower().contains(q)) {
      continue;
    }
    found.push_back(std::move(address));
  }
  return found;
}

std::optional<QString> defaultAddress(const Json& profile) {
  const std::vector<Json> addresses = jsonMaps(profile, "addresses");
  if (addresses.empty()) return std::nullopt;
  const Json* chosen = &addresses.front();
  for (const Json& a : addresses) {
    // Only a true boolean marks the default; a 1 does not. The first marked address wins.
    if (const Json* flag = _member(a, "is_default");
        flag && flag->is_boolean() && flag->get<bool>()) {
      chosen = &a;
      break;
    }
  }
  // The choice is final: when the chosen address is empty the result is nothing, even if another
  // entry has a text.
  return jsonNonEmptyText(*chosen, "address");
}

QString suggestionPhone(const Json& customer) {
  if (std::optional<QString> raw = jsonNonEmptyText(customer, "phone_raw")) return *raw;
  return jsonText(customer, "phone").value_or(QString());
}

std::optional<QString> profileName(const std::optional<Json>& profile) {
  if (!profile) return std::nullopt;
  return jsonNonEmptyText(*profile, "name");
}

std::optional<bool> profileConsent(const std::optional<Json>& profile) {
  const Json* consent = profile ? _member(*profile, "marketing_consent") : nullptr;
  if (!consent || !consent->is_boolean()) return std::nullopt;
  return consent->get<bool>();
}

bool profileMatchesPhone(const std::optional<Json>& profile, const QString& phone) {
  if (!profile) return false;
  const QString digits = normalizePhone(phone);
  // The check for empty digits keeps a phone without digits from matching a profile that has none
  // either.
  return !digits.isEmpty() &&
         normalizePhone(jsonText(*profile, "phone").value_or(QString())) == digits;
}

QString customerButtonLabel(const CartState& cart) {
  // An empty name or phone falls through to the next choice as an absent one does.
  if (cart.customerName && !cart.customerName->isEmpty()) return *cart.customerName;
  if (cart.customerPhone && !cart.customerPhone->isEmpty()) return *cart.customerPhone;
  return FixedTexts::customer();
}

CustomerButtonIcon customerButtonIcon(const CartState& cart) {
  return cart.hasCustomer() ? CustomerButtonIcon::person : CustomerButtonIcon::personAdd;
}

CustomerDialogStart customerDialogStart(const CartState& cart) {
  CustomerDialogStart start;
  // The customer's own values come first and the delivery's fill the gaps; deliveryDialogStart
  // uses the reverse order. The test is for presence, so a phone that is set but empty still wins.
  start.phone = cart.customerPhone ? cart.customerPhone : cart.deliveryPhone;
  start.name = cart.customerName ? cart.customerName : cart.deliveryCustomerName;
  start.address = cart.deliveryAddress;
  start.consent = cart.marketingConsent;
  start.canClear = cart.hasCustomer();
  return start;
}

CustomerSelection CustomerSelection::clearing() {
  CustomerSelection selection;
  // The other fields can keep their defaults, because applyCustomerSelection returns before
  // reading them when `clear` is set.
  selection.clear = true;
  return selection;
}

std::optional<CustomerSelection> customerSelectionOf(const std::optional<Json>& profile,
                                                     bool startConsent, const QString& phone,
                                                     const QString& name, const QString& address) {
  const QString digits = normalizePhone(phone);
  if (digits.isEmpty()) return std::nullopt;
  CustomerSelection selection;
  selection.phone = digits;
  selection.name = _nonBlank(name);
  selection.address = _nonBlank(address);
  selection.marketingConsent = startConsent;
  // The digits are normalised a second time inside this call, so the match relies on
  // normalizePhone leaving its own output unchanged.
  if (profileMatchesPhone(profile, digits)) {
    selection.customerId = jsonInteger(*profile, "id");
    // The start consent set above remains when the profile has no boolean: a start of true with a
    // profile of false gives false, with a missing member it stays true.
    selection.marketingConsent = profileConsent(profile).value_or(selection.marketingConsent);
  }
  return selection;
}

void applyCustomerSelection(CartController& cart, const CartState& snapshot,
                            const CustomerSelection& selection) {
  if (selection.clear) {
    cart.clearCustomer();
    return;
  }
  cart.selectCustomer(selection.customerId, selection.marketingConsent, selection.name,
                      selection.phone);
  // The method is passed on as the snapshot holds it, while address, name and phone come from the
  // selection. With no method or no address, the delivery call is left out.
  if (snapshot.deliveryMethodId && selection.address && !selection.address->isEmpty()) {
    cart.selectDelivery(selection.address, selection.name, snapshot.deliveryMethodId,
                        snapshot.deliveryMethodKey.value_or(QString()),
                        snapshot.deliveryMethodName.value_or(QString()), selection.phone);
  }
}

std::vector<Json> deliveryMethods(const Json& terminalConfig) {
  return jsonMaps(terminalConfig, "delivery_methods");
}

QString methodName(const Json& method, const QString& language) {
  if (const Json* names = _member(method, "names"); names && names->is_object()) {
    // The temporary UTF-8 bytes live until the full expression ends, so the pointer is valid
    // during the call. The text is trimmed only for the test and returned as it stands.
    if (std::optional<QString> named = jsonText(*names, language.toUtf8().constData());
        named && !named->trimmed().isEmpty()) {
      return *named;
    }
  }
  // A `name` that is a text is taken even when empty; the key serves only when `name` is missing
  // or of another type.
  if (std::optional<QString> name = jsonText(method, "name")) return *name;
  return jsonText(method, "key").value_or(QString());
}

std::optional<int64_t> initialMethodId(const std::vector<Json>& methods,
                                       std::optional<int64_t> cartMethodId) {
  if (cartMethodId) {
    for (const Json& m : methods) {
      // The cart's id is known to be set here, so a method without a readable id cannot compare
      // equal to it.
      if (jsonInteger(m, "id") == cartMethodId) return cartMethodId;
    }
  }
  for (const Json& m : methods) {
    // Methods without a readable id are passed over, so the result may belong to a later entry
    // than the first.
    if (std::optional<int64_t> id = jsonInteger(m, "id")) return id;
  }
  return std::nullopt;
}

DeliveryDialogStart deliveryDialogStart(const CartState& cart) {
  DeliveryDialogStart start;
  start.methodId = cart.deliveryMethodId;
  start.customerName = cart.deliveryCustomerName ? cart.deliveryCustomerName : cart.customerName;
  start.phone = cart.deliveryPhone ? cart.deliveryPhone : cart.customerPhone;
  start.address = cart.deliveryAddress;
  return start;
}

std::optional<DeliverySelection> deliverySelectionOf(const std::vector<Json>& methods,
                                                     std::optional<int64_t> methodId,
                                                     const QString& language,
                                                     const std::optional<Json>& profile,
                                                     const QString& name, const QString& phone,
                                                     const QString& address) {
  if (!methodId) return std::nullopt;
  // Points into `methods`, which outlives this call. The first method with the id is used, and an
  // id no longer in the list gives no selection.
  const Json* chosen = nullptr;
  for (const Json& m : methods) {
    if (jsonInteger(m, "id") == methodId) {
      chosen = &m;
      break;
    }
  }
  if (!chosen) return std::nullopt;
  DeliverySelection selection;
  selection.methodKey = jsonText(*chosen, "key").value_or(QString());
  selection.address = address.trimmed();
  // The address is already trimmed, so one of spaces only is refused like an empty one, except for
  // the key "pickup".
  if (selection.address.isEmpty() && selection.methodKey != QStringLiteral("pickup")) {
    return std::nullopt;
  }
  selection.methodId = *methodId;
  selection.methodName = methodName(*chosen, language);
  selection.customerName = name.trimmed();
  selection.phone = phone.trimmed();
  // The phone stays as typed, since the comparison normalises both sides. Without a match the id
  // stays unset and the consent false.
  if (profileMatchesPhone(profile, selection.phone)) {
    selection.customerId = jsonInteger(*profile, "id");
    selection.marketingConsent = profileConsent(profile).value_or(selection.marketingConsent);
  }
  return selection;
}

void applyDeliverySelection(CartController& cart, const CartState& snapshot,
                            const DeliverySelection& selection) {
  cart.selectDelivery(selection.address, selection.customerName, selection.methodId,
                      selection.methodKey, selection.methodName, selection.phone);
  // Without a phone only the delivery is written, and selectCustomer is not called.
  if (selection.phone.isEmpty()) return;
  std::optional<int64_t> id = selection.customerId;
  // The profile's id comes first. The snapshot's id is used only if its phone normalises like the
  // selected one, so a new phone does not inherit the earlier customer's id.
  if (!id && snapshot.customerId &&
      normalizePhone(snapshot.customerPhone.value_or(QString())) ==
          normalizePhone(selection.phone)) {
    id = snapshot.customerId;
  }
  // Consent on either side is enough: a snapshot of true with a selection of false is written as
  // true.
  const bool consent = selection.marketingConsent || snapshot.marketingConsent;
  cart.selectCustomer(id, consent, selection.customerName, selection.phone);
}

}  // namespace corvanta
