#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/till/cart_state.h"
#include "core/json_text.h"
#include "data/local/tables.h"

namespace corvanta {

class CartController;

// Customers travel between the look-up, the dialogs and the cart as the server's maps, whether
// they were read from the local directory or received from the server.

// Everything known of a local customer, with its addresses in the directory's order.
Json customerProfileFromLocal(const Customer& row,
                              const std::vector<CustomerAddressesData>& addresses);
// The short form of a local row offered as a suggestion: no addresses.
Json customerSummaryFromLocal(const Customer& row);
// The JSON list in the text; anything else is an empty list.
Json customerDecodeList(const QString& text);
// "dd/MM/yyyy HH:mm" in local time, "—" for no time.
QString customerShortDate(const Json& value);
// Two decimals and a point, no currency; anything not a number is 0.
QString customerMoney(const Json& value);

// The member when it is a text, else nothing.
std::optional<QString> jsonText(const Json& map, const char* key);
// The member when it is a non-empty text, else nothing.
std::optional<QString> jsonNonEmptyText(const Json& map, const char* key);
// A number truncated toward zero, else nothing.
std::optional<int64_t> jsonInteger(const Json& map, const char* key);
// The elements of a list member that are maps.
std::vector<Json> jsonMaps(const Json& map, const char* key);

// Local suggestions then server maps, one per normalised phone (the later map in the first
// one's place), maps without phone digits dropped, at most five.
std::vector<Json> mergeSuggestions(const std::vector<Json>& local, const std::vector<Json>& server);
// At most four of the profile's addresses whose address text holds the typed text, any case.
std::vector<Json> addressSuggestions(const std::optional<Json>& profile, const QString& typed);
// The default address, else the first, when it is not empty.
std::optional<QString> defaultAddress(const Json& profile);
// The phone a suggestion puts in the field: its raw phone, else its phone.
QString suggestionPhone(const Json& customer);
// The profile's name when it is a non-empty text.
std::optional<QString> profileName(const std::optional<Json>& profile);
// The profile's marketing consent when it is a boolean.
std::optional<bool> profileConsent(const std::optional<Json>& profile);
// The profile's id and consent belong to the typed phone only when both normalise alike.
bool profileMatchesPhone(const std::optional<Json>& profile, const QString& phone);

// The customer button of the till's bar.
enum class CustomerButtonIcon { person, personAdd };
QString customerButtonLabel(const CartState& cart);
CustomerButtonIcon customerButtonIcon(const CartState& cart);

// What the customer dialog starts with, from the cart read once.
struct CustomerDialogStart {
  std::optional<QString> phone;
  std::optional<QString> name;
  std::optional<QString> address;
  bool consent = false;
  bool canClear = false;
};
CustomerDialogStart customerDialogStart(const CartState& cart);

struct CustomerSelection {
  std::optional<int64_t> customerId;
  std::optional<QString> phone;  // normalised digits
  std::optional<QString> name;
  std::optional<QString> address;
  bool marketingConsent = false;
  bool clear = false;

  static CustomerSelection clearing();
};
// What saving the customer dialog returns; nothing when the phone has no digit. A profile
// gives its id and a boolean consent only for its own phone; otherwise the start consent.
std::optional<CustomerSelection> customerSelectionOf(const std::optional<Json>& profile,
                                                     bool startConsent, const QString& phone,
                                                     const QString& name, const QString& address);
// Writes the selection into the cart; a cart with a delivery method follows a non-empty address.
void applyCustomerSelection(CartController& cart, const CartState& snapshot,
                            const CustomerSelection& selection);

// The configuration's delivery methods, as maps.
std::vector<Json> deliveryMethods(const Json& terminalConfig);
// The name in that language when not blank, else `name`, else `key`, else "".
QString methodName(const Json& method, const QString& language);
// The cart's method when it is still configured, else the first one.
std::optional<int64_t> initialMethodId(const std::vector<Json>& methods,
                                       std::optional<int64_t> cartMethodId);

struct DeliveryDialogStart {
  std::optional<int64_t> methodId;
  std::optional<QString> customerName;
  std::optional<QString> phone;
  std::optional<QString> address;
};
DeliveryDialogStart deliveryDialogStart(const CartState& cart);

struct DeliverySelection {
  int64_t methodId = 0;
  QString methodKey;
  QString methodName;
  QString customerName;
  QString phone;  // trimmed, as typed
  QString address;
  std::optional<int64_t> customerId;
  bool marketingConsent = false;
};
// Nothing when no method is chosen, or the address is blank for a method other than "pickup".
std::optional<DeliverySelection> deliverySelectionOf(const std::vector<Json>& methods,
                                                     std::optional<int64_t> methodId,
                                                     const QString& language,
                                                     const std::optional<Json>& profile,
                                                     const QString& name, const QString& phone,
                                                     const QString& address);
// The delivery replaces any table; a phone also makes the sale's customer, keeping the cart's
// earlier id only for the same phone.
void applyDeliverySelection(CartController& cart, const CartState& snapshot,
                            const DeliverySelection& selection);

}  // namespace corvanta
