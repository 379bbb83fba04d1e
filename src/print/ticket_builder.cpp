/*
 * Turns an order, a report map or nothing but the settings into a JSON ticket. Each build copies
 * the terminal and printer configurations into a Config, whose readers mostly try the printer's
 * value first, then the terminal's, then a default. A receipt first gathers its order rows in one
 * database run and stops there if the order is unknown. Typed readers throw TicketBuildException
 * on a value of the wrong kind, which ends the build before a ticket is returned; some nested maps
 * and copied members are tolerated as they come.
 */
#include "print/ticket_builder.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "core/json_read.h"
#include "core/money.h"
#include "core/ticket_reference.h"
#include "data/local/order_rules.h"
#include "data/local/pos_database.h"
#include "data/local/settings_repository.h"
#include "i18n/app_strings.h"

namespace corvanta {

namespace {

// Lives as long as the program, so mapMember can return a reference to it when there is no map to
// refer to.
const Json kEmptyMap = Json::object();

// Absent and null are the same to every reader here.
const Json* present(const Json& map, const char* key) {
  // Lets callers pass any JSON value: one that is not a map simply has no members.
  if (!map.is_object()) return nullptr;
  return presentMember(map, key);
}

// A member of another kind counts as an empty map and does not throw. The reference points into
// the given map, so that map must outlive it.
const Json& mapMember(const Json& map, const char* key) {
  const Json* value = present(map, key);
  return value && value->is_object() ? *value : kEmptyMap;
}

// Does not return, so the readers below can take the value right after their kind test. The
// message reads, for instance: The terminal setting value "currency" is not a text.
[[noreturn]] void wrongKind(const char* where, const char* key, const char* kind) {
  throw TicketBuildException(
      QStringLiteral("The %1 value \"%2\" is not %3")
          .arg(QString::fromLatin1(where), QString::fromLatin1(key), QString::fromLatin1(kind)));
}

std::optional<std::string> textMember(const Json& map, const char* key, const char* where) {
  const Json* value = present(map, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) wrongKind(where, key, "a text");
  return value->get<std::string>();
}

// Accepts reals as well as integers: 14.9 gives 14 and -14.9 gives -14.
std::optional<int64_t> truncatedMember(const Json& map, const char* key, const char* where) {
  const Json* value = present(map, key);
  if (!value) return std::nullopt;
  if (!value->is_number()) wrongKind(where, key, "a number");
  // is_number_integer is also true for unsigned values, hence the second test: those take the path
  // through double, which holds whole numbers exactly up to 2^53.
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<int64_t>();
  // Reals (and unsigned beyond int64) are truncated toward zero and kept within range.
  const double limit = 9.2e18;
  // The limit lies just below the int64 maximum of about 9.223e18, because casting a double
  // outside the range is undefined. 1e30 becomes 9200000000000000000.
  return static_cast<int64_t>(std::clamp(std::trunc(value->get<double>()), -limit, limit));
}

std::optional<bool> flagMember(const Json& map, const char* key, const char* where) {
  const Json* value = present(map, key);
  if (!value) return std::nullopt;
  if (!value->is_boolean()) wrongKind(where, key, "true or false");
  return value->get<bool>();
}

// A copy of the member as found; "" when absent or null.
Json asFound(const Json& map, const char* key) {
  const Json* value = present(map, key);
  return value ? *value : Json("");
}

// Goes through QString so that Unicode spaces are stripped too, not just the ASCII ones.
std::string trimmed(const std::string& text) { return utf8(fromUtf8(text).trimmed()); }

// What every builder reads of the terminal and printer configuration.
struct Config {
  Json terminal;
  Json printer;
  // These three return references into this Config, or to the shared empty map, so they are valid
  // only while the Config lives unchanged.
  const Json& client() const { return mapMember(terminal, "client"); }
  const Json& settings() const { return mapMember(terminal, "settings"); }
  const Json& images() const { return mapMember(terminal, "images"); }

  // Here the terminal configuration itself comes before its settings, and the printer
  // configuration is not asked. The first text present is taken as it stands, without trimming.
  std::string currency() const {
    if (auto c = textMember(terminal, "currency", "terminal configuration")) return *c;
    if (auto c = textMember(settings(), "currency", "terminal setting")) return *c;
    return "MAD";
  }

  // Each source is tried only when the one before lacks the value; a value of the wrong kind
  // throws and does not fall through to the next.
  int64_t arabicFontSize() const {
    if (auto s = truncatedMember(printer, "arabic_font_size", "printer configuration")) return *s;
    if (auto s = truncatedMember(settings(), "receipt_arabic_font_size", "terminal setting")) {
      return *s;
    }
    return 36;
  }

  // Empty means the printer configuration names no language; each caller then picks its own
  // default.
  std::optional<std::string> printLanguage() const {
    auto language = textMember(printer, "print_language", "printer configuration");
    if (language) return trimmed(*language);
    return std::nullopt;
  }

  // The printer configuration's text when it is not blank, else the terminal setting's; trimmed.
  std::string customization(const char* key) const {
    if (auto text = textMember(printer, key, "printer configuration")) {
      // A text of spaces alone counts as not set, so the terminal's text is used. "  Merci " comes
      // back as "Merci".
      if (std::string t = trimmed(*text); !t.empty()) return t;
    }
    if (auto text = textMember(settings(), key, "terminal setting")) return trimmed(*text);
    return "";
  }

  Json header() const {
    Json out = objectWithRoom(2);
    out["header"] = customization("receipt_header");
    out["footer"] = customization("receipt_footer");
    return out;
  }

  // name, [description,] address, phone [, currency].
  Json restaurant(bool description, bool currency) const {
    // Only the currency can fail the build here. The other members are copied whatever their kind,
    // and a missing client map gives empty texts.
    Json out = objectWithRoom(5);
    const Json& c = client();
    out["name"] = asFound(c, "name");
    if (description) out["description"] = asFound(c, "description");
    out["address"] = asFound(c, "address");
    out["phone"] = asFound(c, "phone");
    if (currency) out["currency"] = this->currency();
    return out;
  }
};

// Copies both configurations up front, so the rest of a build reads the same values even when it
// waits again later.
QCoro::Task<Config> readConfig(SettingsRepository& settings) {
  Config config;
  auto readingTerminal = settings.terminalConfig();
  config.terminal = co_await readingTerminal;
  auto readingPrinter = settings.printerConfig();
  config.printer = co_await readingPrinter;
  co_return config;
}

// What one unit of work reads of the database for a receipt.
struct OrderRows {
  Order order;
  std::vector<OrderItem> items;
  std::optional<QString> table;
  std::optional<QString> waiter;
  std::map<int64_t, QString> optionNames;
};

// Runs all its queries on the one connection it is given. An unknown uuid returns before the other
// tables are read.
std::optional<OrderRows> readOrder(Connection& c, const PosDatabase& db, const QString& uuid) {
  auto order = c.getSingleOrNull(select(db.orders).where(db.orders.clientUuid == uuid));
  if (!order) return std::nullopt;
  OrderRows rows{std::move(*order), {}, {}, {}, {}};
  const auto& l = db.orderItems;
  // Ordered by id, so the lines of a receipt come out in the same order at each print.
  rows.items = c.get(select(l).where(l.orderUuid == uuid).orderBy({l.id.asc()}));
  if (rows.order.tableId) {
    const auto& t = db.posTables;
    // The order may point to a table whose row is gone. The name then stays empty and the ticket
    // carries null; the waiter is handled the same way.
    if (auto table = c.getSingleOrNull(select(t).where(t.id == *rows.order.tableId))) {
      rows.table = table->name;
    }
  }
  if (rows.order.waiterId) {
    const auto& s = db.staff;
    if (auto member = c.getSingleOrNull(select(s).where(s.id == *rows.order.waiterId))) {
      rows.waiter = member->name;
    }
  }
  // Gathers the option ids of all lines first, so one query fetches the names. Lines with options
  // 3, 5 and 5, 8 ask for 3, 5 and 8; without options no query is made.
  std::set<int64_t> ids;
  for (const OrderItem& item : rows.items) {
    for (const int64_t id : orders::optionIds(item)) ids.insert(id);
  }
  if (!ids.empty()) {
    const auto& o = db.itemOptions;
    const std::vector<int64_t> list(ids.begin(), ids.end());
    for (const ItemOption& option : c.get(select(o).where(o.id.isIn(list)))) {
      rows.optionNames[option.id] = option.name;
    }
  }
  return rows;
}

Json orNull(const std::optional<QString>& text) { return jsonOrNull(text); }

Json itemMap(const OrderItem& item, const std::map<int64_t, QString>& optionNames) {
  Json options = Json::array();
  for (const int64_t id : orders::optionIds(item)) {
    // An option whose row no longer exists is left off the line, and the item still prints.
    if (const auto it = optionNames.find(id); it != optionNames.end()) {
      options.push_back(utf8(it->second));
    }
  }
  // The line's comment travels as the last entry of the options, trimmed, and is dropped when
  // blank.
  if (item.comment) {
    if (const QString comment = item.comment->trimmed(); !comment.isEmpty()) {
      options.push_back(utf8(comment));
    }
  }
  Json out = objectWithRoom(4);
  out["name"] = utf8(item.name);
  out["quantity"] = item.quantity;
  // An unknown line total is written as null, so it is not mistaken for a line that costs 0.
  out["line_total"] = item.lineTotalCents ? Json(wireAmount(*item.lineTotalCents)) : Json(nullptr);
  out["options"] = std::move(options);
  return out;
}

// A value that is not a list, or an entry that is not a map, throws. An entry whose key or flag
// has the wrong kind just does not match. The search stops at the first match, so entries after it
// are not checked.
bool listedAsDelivery(const Json& methods, const QString& key) {
  if (!methods.is_array()) wrongKind("terminal configuration", "delivery_methods", "a list");
  for (const Json& method : methods) {
    if (!method.is_object())
      wrongKind("terminal configuration", "delivery_methods", "a list of maps");
    const Json* k = present(method, "key");
    const Json* delivery = present(method, "is_delivery");
    if (k && k->is_string() && fromUtf8(k->get<std::string>()) == key && delivery &&
        delivery->is_boolean() && delivery->get<bool>()) {
      return true;
    }
  }
  return false;
}

// The drawer opens for cash in hand (cash or mixed). The printer settings' switch decides
// first; else the terminal setting can turn it off.
bool opensDrawer(const Config& config, const std::optional<QString>& method) {
  // An order without a payment method counts as no cash, so its receipt leaves the drawer shut.
  const bool cash = method && (*method == u"cash" || *method == u"mixed");
  // When present, this switch settles the matter: on with a card payment stays shut, on with cash
  // opens, off with cash stays shut. The terminal setting is then not read.
  if (auto on = flagMember(config.printer, "open_drawer", "printer configuration")) {
    return *on && cash;
  }
  if (auto on = flagMember(config.settings(), "printer_open_drawer", "terminal setting")) {
    // Off is the only value that matters here; on leaves the decision to the payment method, just
    // as an absent setting does.
    if (!*on) return false;
  }
  return cash;
}

// The differences with the salon as two labelled lines in the print language, the count and
// the amount apart: on paper folded to ASCII, "1 · 1 350,00" in one line would read as one
// amount. The reports print Latin text, so an Arabic till prints them in French.
void putDifferences(Json& report, const Config& config) {
  const Json* conflicts = present(report, "conflicts");
  if (!conflicts || !conflicts->is_object()) return;
  const Json* count = present(*conflicts, "count");
  const Json* amount = present(*conflicts, "amount");
  // Without a positive whole count there is nothing to report, and the report stays as it came.
  if (!count || !count->is_number_integer() || count->get<int64_t>() <= 0) return;
  // A kept report prints again as written: an amount the till cannot read prints as it stands
  // (the renderer shows what it can of it) rather than failing the print.
  const std::optional<int64_t> cents = amount ? lenientCents(*amount) : int64_t(0);
  std::string language = config.printLanguage().value_or("fr");
  // Anything but English, a blank language included, becomes French.
  if (language != "en") language = "fr";
  const AppStrings strings = AppStrings::of(fromUtf8(language));
  Json differences = objectWithRoom(4);
  differences["label"] = utf8(strings.salonDifferences());
  differences["count"] = count->get<int64_t>();
  differences["amount_label"] = utf8(strings.salonDifferencesAmount());
  differences["amount"] = cents ? Json(wireAmount(*cents)) : *amount;
  // Done last: count and amount point into the report, and adding a member may move what they
  // point to.
  report["differences"] = std::move(differences);
}

// Shared by both report kinds, which differ only in their type. The differences go in before the
// report is moved into the ticket, and a report does not open the drawer.
Json reportTicket(const char* type, const Config& config, Json report) {
  putDifferences(report, config);
  Json out = objectWithRoom(4);
  out["type"] = type;
  out["restaurant"] = config.restaurant(false, true);
  out["report"] = std::move(report);
  out["open_drawer"] = false;
  return out;
}

}  // namespace

TicketBuilder::TicketBuilder(PosDatabase& database, SettingsRepository& settings)
    : _db(database), _settings(settings) {}

QCoro::Task<std::optional<Json>> TicketBuilder::buildTicket(QString clientUuid) {
  // The uuid is captured by copy, so the database work holds its own text.
  auto reading =
      _db.run([this, clientUuid](Connection& c) { return readOrder(c, _db, clientUuid); });
  std::optional<OrderRows> rows = co_await reading;
  // An unknown order ends here, before the configuration is read, so faulty settings cannot make
  // this case throw.
  if (!rows) co_return std::nullopt;
  auto readingConfig = readConfig(_settings);
  const Config config = co_await readingConfig;
  const Order& o = rows->order;

  // Serves to find the picture of the order's mode. A delivery method comes first, even when a
  // table is set; without one, a table means dine_in and no table means takeaway.
  const QString modeKey = o.deliveryMethodKey ? *o.deliveryMethodKey
                          : o.tableId         ? QStringLiteral("dine_in")
                                              : QStringLiteral("takeaway");
  bool delivery = false;
  // Without a delivery method the order is no delivery, even if it carries an address. With one,
  // either the configured flag or a non-empty address is enough; the list is examined first, so a
  // malformed one throws in both cases.
  if (o.deliveryMethodKey) {
    const Json* methods = present(config.terminal, "delivery_methods");
    delivery = (methods && listedAsDelivery(*methods, *o.deliveryMethodKey)) ||
               (o.deliveryAddress && !o.deliveryAddress->isEmpty());
  }
  const Json header = config.header();
  const std::optional<std::string> language = config.printLanguage();
  const int64_t arabicSize = config.arabicFontSize();
  Json restaurant = config.restaurant(true, true);
  const std::string modeKeyText = utf8(modeKey);
  // This pointer and the logo's point into config, which stays in the coroutine's frame across the
  // wait below.
  const Json* modePicture = present(mapMember(config.images(), "modes"), modeKeyText.c_str());
  const Json* logo = present(config.images(), "logo");

  auto readingMode = _settings.ticketNumberMode();
  const QString numbering = co_await readingMode;

  Json items = Json::array();
  items.get_ref<Json::array_t&>().reserve(rows->items.size());
  for (const OrderItem& item : rows->items) items.push_back(itemMap(item, rows->optionNames));

  Json order = objectWithRoom(15);
  order["reference"] = utf8(ticketReference(o.localNumber, numbering, o.serverNumber));
  order["table"] = orNull(rows->table);
  order["waiter"] = orNull(rows->waiter);
  order["mode"] = orNull(o.deliveryMethodName);
  order["is_delivery"] = delivery;
  // Neither delivered nor tied to a table. An order at a table without delivery therefore has both
  // flags false.
  order["is_pickup"] = !delivery && !o.tableId;
  // The contact given for the delivery takes precedence over the order's own customer, for the
  // name here and the phone below.
  order["customer_name"] = orNull(o.deliveryCustomerName ? o.deliveryCustomerName : o.customerName);
  order["phone"] = orNull(o.deliveryPhone ? o.deliveryPhone : o.customerPhone);
  order["address"] = orNull(o.deliveryAddress);
  // Written in the till's local time without an offset. The zeros are literal text, so
  // 12:30:45.678 is written as 12:30:45.000.
  order["created_at"] =
      utf8(o.createdAt.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.000")));
  order["items"] = std::move(items);
  order["total"] = wireAmount(o.totalCents);
  order["paid"] = orders::isPaid(o);
  order["payment_method"] = orNull(o.paymentMethod);
  order["note"] = orNull(o.note);

  Json ticket = objectWithRoom(10);
  ticket["type"] = "receipt";
  // A missing picture is written as null, not left out, so the ticket has the same members in each
  // case.
  ticket["logo"] = logo ? *logo : Json(nullptr);
  ticket["mode"] = modePicture ? *modePicture : Json(nullptr);
  ticket["header"] = header["header"];
  ticket["footer"] = header["footer"];
  ticket["language"] = language.value_or("fr");
  ticket["arabic_font_size"] = arabicSize;
  ticket["restaurant"] = std::move(restaurant);
  ticket["order"] = std::move(order);
  ticket["open_drawer"] = opensDrawer(config, o.paymentMethod);
  co_return ticket;
}

QCoro::Task<Json> TicketBuilder::buildDayReportTicket(Json report) {
  auto reading = readConfig(_settings);
  const Config config = co_await reading;
  co_return reportTicket("day_report", config, std::move(report));
}

QCoro::Task<Json> TicketBuilder::buildSessionReportTicket(Json report) {
  auto reading = readConfig(_settings);
  const Config config = co_await reading;
  co_return reportTicket("session_report", config, std::move(report));
}

// Needs no order: the page shows the restaurant, the texts and the font size the settings yield
// now, so it fails on the same unusable values.
QCoro::Task<Json> TicketBuilder::testTicket() {
  auto reading = readConfig(_settings);
  const Config config = co_await reading;
  auto readingLayout = _settings.useServerLayout();
  const bool serverLayout = co_await readingLayout;

  const Json header = config.header();
  std::string language = config.printLanguage().value_or("fr");
  // Arabic is kept here, unlike in the report differences; any other language, or a blank one,
  // falls back to French.
  if (language != "fr" && language != "ar" && language != "en") language = "fr";
  const int64_t arabicSize = config.arabicFontSize();
  const AppStrings strings = AppStrings::of(fromUtf8(language));

  Json ticket = objectWithRoom(9);
  ticket["type"] = "test";
  ticket["language"] = language;
  ticket["arabic_font_size"] = arabicSize;
  ticket["restaurant"] = config.restaurant(true, false);
  ticket["header"] = header["header"];
  ticket["footer"] = header["footer"];
  ticket["message"] = utf8(strings.testPrint());
  ticket["open_drawer"] = false;
  if (serverLayout) {
    const Json* layout = present(config.printer, "printer_layout");
    // The terminal's layout is tried only when the printer configuration has none. A printer
    // layout that is not a map does not fall back to it: the ticket then goes without a layout.
    if (!layout) layout = present(config.settings(), "printer_layout");
    if (layout && layout->is_object()) ticket["layout"] = *layout;
  }
  co_return ticket;
}

QCoro::Task<Json> TicketBuilder::receiptCustomization() {
  auto reading = readConfig(_settings);
  const Config config = co_await reading;
  // Uses the same reader as the receipt and the test page, so the texts match what a ticket built
  // from the same settings carries, and a value of the wrong kind throws here too.
  co_return config.header();
}

}  // namespace corvanta
