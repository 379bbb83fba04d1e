#include "salon_book.h"

#include <QUuid>
#include <algorithm>
#include <vector>

#include "core/time_text.h"
#include "salon_json.h"

namespace corvanta::demo {
namespace {

bool isLive(const Json& order) {
  const std::string status = order.value("status", "");
  return status != "cancelled" && status != "merged";
}

bool isPaid(const Json& order) { return order.value("payment_status", "") == "paid"; }

QDateTime timeOf(const Json& value) {
  return value.is_string() ? QDateTime::fromString(str(value), Qt::ISODateWithMs) : QDateTime();
}

Json subjectOf(const Json& row, bool withNumber = false) {
  Json subject = {{"subject_id", row["id"]}};
  if (withNumber) subject["number"] = row["number"];
  return subject;
}

void retotal(Json& order) {
  qint64 total = 0;
  for (const Json& line : order["items"]) total += centsOf(line, "line_total");
  order["total"] = wireAmount(total);
}

// The newest row (of the waiter's, when one is named) opened by `at` and, when `covering`,
// not closed before it; rows without their opening time never match.
const Json* openAt(const Json& rows, const Json& at, const Json* waiter, bool covering) {
  const QDateTime when = timeOf(at);
  if (!when.isValid()) return nullptr;
  const Json* found = nullptr;
  for (const Json& row : rows) {
    if (waiter && row.value("waiter_id", Json()) != *waiter) continue;
    const Json opened = row.value("opened_at", Json());
    if (!opened.is_string() || timeOf(opened) > when) continue;
    const Json closed = row.value("closed_at", Json());
    if (covering && row.value("status", "") != "open" &&
        (!closed.is_string() || timeOf(closed) < when)) {
      continue;
    }
    found = &row;
  }
  return found;
}

// Money already taken, a sale merged away or emptied by a split: what a change of the sale made
// by a till that had not heard of it would undo. Refused for good: nothing sent later changes it.
void refuseUnlessOpen(const Json& order, bool refusePaid) {
  const std::string status = order.value("status", "");
  if (status == "merged") {
    throw Refused{QStringLiteral("Cette vente a déjà été fusionnée dans une autre."), true};
  }
  if (status == "cancelled") throw Refused{QStringLiteral("Cette vente a déjà été annulée."), true};
  if (!refusePaid || !isPaid(order)) return;
  for (const Json& payment : order.value("payments", Json::array())) {
    const QString till = textOf(payment, "terminal_name");
    if (!till.isEmpty()) {
      throw Refused{QStringLiteral("Cette vente a déjà été encaissée sur %1.").arg(till), true};
    }
  }
  throw Refused{QStringLiteral("Cette vente a déjà été encaissée sur une autre caisse."), true};
}

}  // namespace

SalonBook::SalonBook(Json menu, Clock clock, Options options)
    : _menu(std::move(menu)), _clock(std::move(clock)), _options(options) {
  _state = {{"days", Json::array()},
            {"sessions", Json::array()},
            {"orders", Json::array()},
            // The till's own uuid of a day or session it opened while the salon had one open:
            // its events name that one.
            {"aliases", {{"days", Json::object()}, {"sessions", Json::object()}}},
            {"next", {{"day", 1}, {"session", 1}, {"order", 1}, {"number", 1}}}};
}

SalonBook::SalonBook(Json menu, Clock clock)
    : SalonBook(std::move(menu), std::move(clock), Options()) {}

void SalonBook::restore(const Json& saved) {
  if (!saved.is_object()) return;
  for (auto& [key, value] : _state.items()) {
    const auto it = saved.find(key);
    if (it != saved.end() && it->type() == value.type()) value = *it;
  }
}

bool SalonBook::takes(const QString& type) {
  static const QStringList kTypes = {
      QStringLiteral("day.opened"),     QStringLiteral("day.closed"),
      QStringLiteral("session.opened"), QStringLiteral("session.closed"),
      QStringLiteral("order.created"),  QStringLiteral("order.paid"),
      QStringLiteral("order.split"),    QStringLiteral("order.merged")};
  return kTypes.contains(type);
}

qint64 SalonBook::_next(const char* sequence) {
  const Json& next = _state["next"][sequence];
  const qint64 value = next.is_number_integer() ? next.get<qint64>() : 1;
  _state["next"][sequence] = value + 1;
  return value;
}

Json* SalonBook::_order(const QString& clientUuid) {
  return findBy(_state["orders"], "client_uuid", utf8(clientUuid));
}

// The day or session whose uuid `payload` gives under `key`, the salon's own or one it stands
// for; none when the payload names none.
Json* SalonBook::_named(const char* list, const Json& payload, const char* key) {
  const QString uuid = textOf(payload, key);
  if (uuid.isEmpty()) return nullptr;
  Json& rows = _state[list];
  if (Json* row = findBy(rows, "client_uuid", utf8(uuid))) return row;
  const Json& aliases = _state["aliases"][list];
  const auto alias = aliases.find(utf8(uuid));
  return alias == aliases.end() ? nullptr : findBy(rows, "id", *alias);
}

// One appointment is paid once: a sale of it paid while another live sale of it is paid already
// (checked out on two tills before either heard of the other) is refused for good. `sale` is the
// sale or the event that records it: both name "client_uuid" and "reservation_id".
void SalonBook::_refuseSecondPaidSale(const Json& sale) const {
  const Json reservation = sale.value("reservation_id", Json());
  // A part split off the appointment's sale is that sale's, not a second checkout of it.
  if (reservation.is_null() || sale.contains("split_from")) return;
  for (const Json& other : _state["orders"]) {
    if (other.value("client_uuid", Json()) == sale.value("client_uuid", Json()) ||
        other.value("reservation_id", Json()) != reservation || other.contains("split_from") ||
        !isLive(other) || !isPaid(other)) {
      continue;
    }
    for (const Json& payment : other.value("payments", Json::array())) {
      const QString till = textOf(payment, "terminal_name");
      if (!till.isEmpty()) {
        throw Refused{QStringLiteral("Rendez-vous déjà encaissé sur %1 : vente refusée.").arg(till),
                      true};
      }
    }
    throw Refused{QStringLiteral("Rendez-vous déjà encaissé : vente refusée."), true};
  }
}

Json* SalonBook::_openSession(const Json& waiterId) {
  for (Json& s : _state["sessions"]) {
    if (s["status"] == "open" && s["waiter_id"] == waiterId) return &s;
  }
  return nullptr;
}

// One order line, priced from the till's unit price, else from the catalogue.
Json SalonBook::_line(const Json& item) const {
  if (!item.is_object()) throw Refused{QStringLiteral("Ligne invalide.")};
  const Json id = item.value("menu_item_id", Json());
  static const Json kNone = Json::array();
  const auto list = [this](const char* key) -> const Json& {
    const auto it = _menu.find(key);
    return it != _menu.end() && it->is_array() ? *it : kNone;
  };
  const Json* catalogued = nullptr;
  for (const Json& row : list("items")) {
    if (row.value("id", Json()) == id) catalogued = &row;
  }
  const Json options = item.value("options", Json::array());
  qint64 unit = 0;
  if (const auto given = numberOf(item, "unit_price")) {
    unit = toCents(*given);
  } else if (catalogued) {
    unit = centsOf(*catalogued, "price");
    for (const Json& option : list("options")) {
      for (const Json& chosen : options) {
        if (option.value("id", Json()) == chosen) unit += centsOf(option, "price_delta");
      }
    }
  }
  const qint64 quantity = intOf(item, "quantity").value_or(1);
  const auto weight = numberOf(item, "weight");
  Json line = {{"menu_item_id", id},
               {"name", catalogued ? catalogued->value("name", Json("Article")) : Json("Article")},
               {"unit_price", wireAmount(unit)},
               {"quantity", quantity},
               {"line_total", wireAmount(weight ? weighedCents(unit, *weight) : unit * quantity)},
               {"option_ids", options}};
  if (weight) line["weight"] = *weight;
  if (item.contains("unit")) line["unit"] = item["unit"];
  return line;
}

// The payments an event brings, each with the till that took it, booked in the session and day
// the till took it in; an event that names neither books it in the sale's own.
Json SalonBook::_payments(const Json& p, const Json& order, const Terminal& terminal,
                          const Json& at) {
  const Json* session = _named("sessions", p, "paid_session_uuid");
  // A session the till knows by the salon's id only.
  if (!session && p.contains("paid_session_id") && p["paid_session_id"].is_number_integer())
    session = findBy(_state["sessions"], "id", p["paid_session_id"]);
  const Json* day = _named("days", p, "paid_business_day_uuid");
  const Json base = {
      {"terminal_uuid", utf8(terminal.uuid)},
      {"terminal_name", utf8(terminal.name)},
      {"staff_session_id", session ? (*session)["id"] : order.value("staff_session_id", Json())},
      {"business_day_id", day ? (*day)["id"] : order.value("business_day_id", Json())},
      {"paid_at", at}};
  Json out = Json::array();
  for (const Json& part : p.value("payments", Json::array())) {
    if (!part.is_object() || centsOf(part, "amount") <= 0) continue;
    Json payment = {{"method", part.value("method", "cash")},
                    {"amount", wireAmount(centsOf(part, "amount"))}};
    payment.update(base);
    out.push_back(payment);
  }
  if (out.empty()) {
    // Settled without its parts: the whole total, by the method named.
    const Json method = p.value("payment_method", Json());
    Json payment = {{"method", method.is_string() ? method : Json("cash")},
                    {"amount", wireAmount(centsOf(order, "total"))}};
    payment.update(base);
    out.push_back(payment);
  }
  return out;
}

Json SalonBook::apply(const QString& type, const Json& p, const Terminal& from) {
  // A payment names the till that took it, also when a hub relays it.
  Terminal terminal = from;
  if (p.contains("terminal_uuid") && p["terminal_uuid"].is_string() &&
      !p["terminal_uuid"].get<std::string>().empty()) {
    terminal.uuid = fromUtf8(p["terminal_uuid"].get<std::string>());
  }
  const std::string now = utf8(utcIsoText(_clock()));
  const Json at =
      p.contains("occurred_at") && p["occurred_at"].is_string() ? p["occurred_at"] : Json(now);
  Json& days = _state["days"];
  Json& sessions = _state["sessions"];

  if (type == QLatin1String("day.opened")) {
    const QString uuid = requiredText(p, "client_uuid");
    if (Json* day = _named("days", p, "client_uuid")) return subjectOf(*day);
    // One open day for the salon: a till opening its own while one is open works in that one.
    if (Json* open = findBy(days, "status", "open")) {
      _state["aliases"]["days"][utf8(uuid)] = (*open)["id"];
      return subjectOf(*open);
    }
    const QString date = timeOf(at).toLocalTime().date().toString(Qt::ISODate);
    days.push_back({{"id", _next("day")},
                    {"client_uuid", utf8(uuid)},
                    {"date", utf8(date)},
                    {"status", "open"},
                    {"opened_at", at},
                    {"closed_at", nullptr},
                    {"updated_at", now}});
    _state["next"]["number"] = 1;  // ticket numbers start again each day
    return subjectOf(days.back());
  }
  if (type == QLatin1String("day.closed")) {
    requiredText(p, "client_uuid");
    Json* day = _named("days", p, "client_uuid");
    if (!day) throw Refused{QStringLiteral("Journée inconnue.")};
    // A late till's closing of a day closed already leaves the sessions open since alone.
    if ((*day)["status"] != "open") return subjectOf(*day);
    for (Json& s : sessions) {
      if (s["status"] == "open")
        s.update({{"status", "closed"}, {"closed_at", at}, {"updated_at", now}});
    }
    day->update({{"status", "closed"}, {"closed_at", at}, {"updated_at", now}});
    return subjectOf(*day);
  }
  if (type == QLatin1String("session.opened")) {
    const QString uuid = requiredText(p, "client_uuid");
    const auto waiter = intOf(p, "waiter_id");
    if (!waiter) throw Refused{QStringLiteral("« waiter_id » manque.")};
    if (Json* s = _named("sessions", p, "client_uuid")) return subjectOf(*s);
    if (Json* s = _openSession(*waiter)) {
      _state["aliases"]["sessions"][utf8(uuid)] = (*s)["id"];
      return subjectOf(*s);
    }
    const qint64 id = _next("session");
    // A session belongs to the day open when it opened (the till's clock), else the one open now.
    const Json* day = openAt(days, at, nullptr, true);
    if (!day) day = findBy(days, "status", "open");
    if (!day) day = openAt(days, at, nullptr, false);
    sessions.push_back({{"id", id},
                        {"client_uuid", utf8(uuid)},
                        {"number", id},
                        {"waiter_id", *waiter},
                        {"business_day_id", day ? (*day)["id"] : Json()},
                        {"opened_at", at},
                        {"closed_at", nullptr},
                        {"status", "open"},
                        {"updated_at", now}});
    return subjectOf(sessions.back());
  }
  if (type == QLatin1String("session.closed")) {
    Json* s = nullptr;
    if (const auto id = intOf(p, "session_id")) s = findBy(sessions, "id", *id);
    if (!s) s = _named("sessions", p, "client_uuid");
    if (!s) throw Refused{QStringLiteral("Session inconnue.")};
    if ((*s)["status"] == "open")
      s->update({{"status", "closed"}, {"closed_at", at}, {"updated_at", now}});
    return subjectOf(*s);
  }
  if (type == QLatin1String("order.created")) return _created(p, terminal, at);
  if (type == QLatin1String("order.paid")) return _paid(p, terminal, at);
  if (type == QLatin1String("order.split")) return _split(p);
  if (type == QLatin1String("order.merged")) return _merged(p);
  throw Refused{QStringLiteral("Type d'opération inconnu : %1.").arg(type)};
}

Json SalonBook::_created(const Json& p, const Terminal& terminal, const Json& at) {
  const QString uuid = requiredText(p, "client_uuid");
  if (Json* order = _order(uuid)) return subjectOf(*order, true);
  // Before anything is numbered: a refused sale changes nothing.
  if (!_options.lenient && isPaid(p)) _refuseSecondPaidSale(p);
  Json lines = Json::array();
  for (const Json& item : p.value("items", Json::array())) lines.push_back(_line(item));
  const Json waiter = p.value("waiter_id", Json());
  const Json& sessions = _state["sessions"];
  const Json& days = _state["days"];
  // Filed in the session and day the till made it in. A till that names neither is placed by
  // the time it gives: a sale sent late belongs to what was open when it was made, one made
  // after its session or day closed, before the next opened, to that one.
  const Json* session = _named("sessions", p, "staff_session_uuid");
  if (!session) session = openAt(sessions, at, &waiter, true);
  if (!session) session = _openSession(waiter);
  if (!session) session = openAt(sessions, at, &waiter, false);
  const Json* day = _named("days", p, "business_day_uuid");
  if (!day) day = openAt(days, at, nullptr, true);
  if (!day) day = openAt(days, at, nullptr, false);
  if (!day) day = findBy(days, "status", "open");
  Json order = {{"id", _next("order")},
                {"client_uuid", utf8(uuid)},
                {"number", _next("number")},
                {"local_reference", p.value("local_reference", Json())},
                {"table_id", p.value("table_id", Json())},
                {"waiter_id", waiter},
                {"staff_session_id", session ? (*session)["id"] : Json()},
                {"business_day_id", day ? (*day)["id"] : Json()},
                {"status", "pending"},
                {"payment_status", p.value("payment_status", "unpaid")},
                {"payment_method", p.value("payment_method", Json())},
                {"payments", Json::array()},
                {"reservation_id", p.value("reservation_id", Json())},
                {"customer_name", p.value("customer_name", Json())},
                {"customer_phone", p.value("customer_phone", Json())},
                {"delivery", p.value("delivery", Json())},
                {"created_at", at},
                {"items", lines},
                {"updated_at", utf8(utcIsoText(_clock()))}};
  retotal(order);
  if (isPaid(order)) order["payments"] = _payments(p, order, terminal, at);
  _state["orders"].push_back(order);
  return subjectOf(order, true);
}

Json SalonBook::_paid(const Json& p, const Terminal& terminal, const Json& at) {
  Json* order = _order(requiredText(p, "client_uuid"));
  if (!order) throw Refused{QStringLiteral("Commande inconnue.")};
  if (!_options.lenient) {
    refuseUnlessOpen(*order, true);
    _refuseSecondPaidSale(*order);
  }
  Json taken = _payments(p, *order, terminal, at);
  if (!_options.lenient) {
    // Paid for what the sale held on the till that took the money, which had not heard of a
    // merge into it or a split out of it made on another till meanwhile: the lines merged in
    // go back to their unpaid sales, the lines split away come back from theirs.
    qint64 paid = 0;
    for (const Json& payment : taken) paid += centsOf(payment, "amount");
    const std::string now = utf8(utcIsoText(_clock()));
    const qint64 total = centsOf(*order, "total");
    if (paid < total) _giveBackMerged(*order, total - paid, now);
    if (paid > total) _takeBackSplit(*order, paid - total, now);
  }
  Json& payments = (*order)["payments"];
  if (!payments.is_array()) payments = Json::array();
  for (Json& payment : taken) payments.push_back(std::move(payment));
  // A second payment, kept beside the first, leaves the sale as the first made it.
  if (!isPaid(*order)) {
    order->update(
        {{"payment_status", "paid"}, {"payment_method", p.value("payment_method", Json())}});
  }
  (*order)["updated_at"] = utf8(utcIsoText(_clock()));
  return subjectOf(*order, true);
}

// Moves the named lines to a new order, each at the amount the till gives it (else its share of
// the row at the row's unit price); a weighed row moves whole. A source left without lines is
// cancelled.
Json SalonBook::_split(const Json& p) {
  Json* source = _order(requiredText(p, "source_client_uuid"));
  if (!source) throw Refused{QStringLiteral("Commande source inconnue.")};
  const QString target = requiredText(p, "target_client_uuid");
  if (Json* existing = _order(target)) return subjectOf(*existing, true);
  if (!_options.lenient) refuseUnlessOpen(*source, true);
  const std::string now = utf8(utcIsoText(_clock()));
  Json& remaining = (*source)["items"];
  // Every line is read before the source changes, so a refused split changes nothing.
  const Json sent = p.value("lines", Json::array());
  std::vector<Json> wanted;
  for (const Json& item : sent) wanted.push_back(_line(item));
  Json moved = Json::array();
  for (size_t i = 0; i < wanted.size(); ++i) {
    const Json& line = wanted[i];
    // The row the till names by its unit price, else the first of the item and options.
    const bool priced = sent[i].contains("unit_price");
    const auto fits = [&](const Json& row, bool samePrice) {
      return row["menu_item_id"] == line["menu_item_id"] &&
             row["option_ids"] == line["option_ids"] && row["quantity"].get<qint64>() > 0 &&
             (!samePrice || centsOf(row, "unit_price") == centsOf(line, "unit_price"));
    };
    Json* from = nullptr;
    for (Json& row : remaining) {
      if (!from && priced && fits(row, true)) from = &row;
    }
    for (Json& row : remaining) {
      if (!from && fits(row, false)) from = &row;
    }
    // A line found on no row moves nothing.
    if (!from) continue;
    Json& row = *from;
    const qint64 held = row["quantity"].get<qint64>();
    const qint64 rowTotal = centsOf(row, "line_total");
    // A weighed row's quantity counts no part of what it holds.
    const bool weighed = row.contains("weight");
    const qint64 taken = weighed ? held : std::min(held, line["quantity"].get<qint64>());
    qint64 amount = taken == held ? rowTotal : centsOf(row, "unit_price") * taken;
    if (const auto given = numberOf(sent[i], "amount")) amount = toCents(*given);
    amount = std::clamp<qint64>(amount, 0, rowTotal);
    Json out = row;
    out["quantity"] = taken;
    out["line_total"] = wireAmount(amount);
    moved.push_back(out);
    row["quantity"] = held - taken;
    row["line_total"] = wireAmount(rowTotal - amount);
  }
  Json kept = Json::array();
  for (const Json& row : remaining) {
    if (row["quantity"].get<qint64>() > 0) kept.push_back(row);
  }
  remaining = kept;
  retotal(*source);
  if (remaining.empty()) (*source)["status"] = "cancelled";
  (*source)["updated_at"] = now;
  Json order = *source;
  // A new sale: filed in the day and session the till made it in, else its source's.
  if (const Json* session = _named("sessions", p, "staff_session_uuid"))
    order["staff_session_id"] = (*session)["id"];
  if (const Json* day = _named("days", p, "business_day_uuid"))
    order["business_day_id"] = (*day)["id"];
  order.update({{"id", _next("order")},
                {"client_uuid", utf8(target)},
                {"number", _next("number")},
                {"local_reference", p.value("local_reference", Json())},
                {"table_id", p.value("table_id", Json())},
                {"status", moved.empty() ? "cancelled" : "pending"},
                {"split_from", (*source)["client_uuid"]},
                {"payment_status", "unpaid"},
                {"payment_method", nullptr},
                {"payments", Json::array()},
                {"created_at", p.value("occurred_at", Json(now))},
                {"items", moved},
                {"updated_at", now}});
  retotal(order);
  _state["orders"].push_back(order);
  return subjectOf(order, true);
}

Json SalonBook::_merged(const Json& p) {
  Json* target = _order(requiredText(p, "target_client_uuid"));
  if (!target) throw Refused{QStringLiteral("Commande cible inconnue.")};
  std::vector<Json*> sources;
  for (const Json& source : p.value("source_client_uuids", Json::array())) {
    Json* order = source.is_string() ? _order(str(source)) : nullptr;
    if (order && order != target &&
        std::find(sources.begin(), sources.end(), order) == sources.end())
      sources.push_back(order);
  }
  // All or nothing: a merge refused changes no sale.
  if (!_options.lenient) {
    refuseUnlessOpen(*target, true);
    for (const Json* order : sources) refuseUnlessOpen(*order, true);
  }
  const std::string now = utf8(utcIsoText(_clock()));
  for (Json* order : sources) {
    if (!isLive(*order)) continue;
    for (Json line : (*order)["items"]) {
      line["merged_from"] = (*order)["client_uuid"];
      (*target)["items"].push_back(std::move(line));
    }
    order->update({{"items", Json::array()}, {"status", "merged"}, {"updated_at", now}});
    retotal(*order);
  }
  if (const auto table = intOf(p, "table_id")) (*target)["table_id"] = *table;
  (*target)["updated_at"] = now;
  retotal(*target);
  return subjectOf(*target, true);
}

// The latest lines merged in first, each whole, while what was not paid for covers it; only
// into a sale still unpaid, which is a sale to collect again.
void SalonBook::_giveBackMerged(Json& order, qint64 over, const std::string& now) {
  Json kept = Json::array();
  const Json lines = order["items"];
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const qint64 amount = centsOf(*it, "line_total");
    Json* from = nullptr;
    if (amount > 0 && amount <= over && it->value("merged_from", Json()).is_string()) {
      from = _order(str((*it)["merged_from"]));
    }
    if (!from || isPaid(*from)) {
      kept.push_back(*it);
      continue;
    }
    Json back = *it;
    back.erase("merged_from");
    (*from)["items"].push_back(back);
    if ((*from)["status"] == "merged") (*from)["status"] = "pending";
    (*from)["updated_at"] = now;
    retotal(*from);
    over -= amount;
  }
  std::reverse(kept.begin(), kept.end());
  order["items"] = kept;
  order["updated_at"] = now;
  retotal(order);
}

// From the sales split off it that are still unpaid, the latest first, up to what was paid for
// beyond what it holds; a weighed line comes back whole or not at all.
void SalonBook::_takeBackSplit(Json& order, qint64 missing, const std::string& now) {
  Json& orders = _state["orders"];
  for (auto child = orders.rbegin(); child != orders.rend() && missing > 0; ++child) {
    if (child->value("split_from", Json()) != order["client_uuid"] || isPaid(*child) ||
        !isLive(*child)) {
      continue;
    }
    Json& lines = (*child)["items"];
    for (auto it = lines.rbegin(); it != lines.rend() && missing > 0; ++it) {
      Json& line = *it;
      const qint64 held = line["quantity"].get<qint64>();
      const qint64 amount = centsOf(line, "line_total");
      const qint64 unit = centsOf(line, "unit_price");
      qint64 count = held;
      if (amount > missing) count = line.contains("weight") || unit <= 0 ? 0 : missing / unit;
      if (count <= 0) continue;
      const qint64 moved = count == held ? amount : unit * count;
      Json back = line;
      back["quantity"] = count;
      back["line_total"] = wireAmount(moved);
      order["items"].push_back(back);
      line["quantity"] = held - count;
      line["line_total"] = wireAmount(amount - moved);
      missing -= moved;
    }
    Json kept = Json::array();
    for (const Json& line : lines) {
      if (line["quantity"].get<qint64>() > 0) kept.push_back(line);
    }
    lines = kept;
    if (kept.empty()) (*child)["status"] = "cancelled";
    (*child)["updated_at"] = now;
    retotal(*child);
  }
  order["updated_at"] = now;
  retotal(order);
}

// A session's totals: its sales and what is left to pay on them, and the money booked in it,
// whichever sale it was taken on.
void SalonBook::_totals(Json& session) const {
  qint64 count = 0, cash = 0, card = 0, online = 0, unpaid = 0;
  const auto book = [&](const Json& method, qint64 amount) {
    (method == "card" ? card : method == "online" ? online : cash) += amount;
  };
  for (const Json& order : _state["orders"]) {
    const bool here = order.value("staff_session_id", Json()) == session["id"];
    if (here && isLive(order)) {
      ++count;
      if (!isPaid(order)) unpaid += centsOf(order, "total");
    }
    const Json payments = order.value("payments", Json::array());
    // Paid before payments were kept one by one: the whole total, by its method.
    if (here && isPaid(order) && payments.empty()) {
      book(order.value("payment_method", Json()), centsOf(order, "total"));
    }
    for (const Json& payment : payments) {
      if (payment.value("staff_session_id", Json()) == session["id"]) {
        book(payment.value("method", Json()), centsOf(payment, "amount"));
      }
    }
  }
  session["orders_count"] = count;
  session["sales_total"] = wireAmount(cash + card + online);
  session["cash_total"] = wireAmount(cash);
  session["card_total"] = wireAmount(card);
  session["online_total"] = wireAmount(online);
  session["unpaid_total"] = wireAmount(unpaid);
}

Json SalonBook::changedSince(const QDateTime& cursor) const {
  // Rows changed at the cursor's millisecond are sent again: a repeat is harmless, a gap is not.
  const auto changed = [&](const Json& list) {
    Json out = Json::array();
    for (const Json& row : list) {
      if (!cursor.isValid() || timeOf(row.value("updated_at", Json())) >= cursor)
        out.push_back(row);
    }
    return out;
  };
  Json orders = changed(_state["orders"]);
  // A sale stays in the session it was made in, with no day of its own, as a salon sends it: its
  // session names its day, and each payment the session and day it was taken in.
  for (Json& order : orders) order.erase("business_day_id");
  Json sessions = changed(_state["sessions"]);
  // A session's totals change with its sales and the money booked in it.
  const auto resend = [&](const Json& id) {
    const Json* session = findBy(_state["sessions"], "id", id);
    if (session && !findBy(sessions, "id", id)) sessions.push_back(*session);
  };
  for (const Json& order : orders) {
    resend(order.value("staff_session_id", Json()));
    for (const Json& payment : order.value("payments", Json::array())) {
      resend(payment.value("staff_session_id", Json()));
    }
  }
  for (Json& session : sessions) _totals(session);
  return {{"orders", orders}, {"days", changed(_state["days"])}, {"sessions", sessions}};
}

bool SalonBook::tableBusy(const Json& tableId) const {
  for (const Json& order : _state["orders"]) {
    if (order.value("table_id", Json()) == tableId && isLive(order) && !isPaid(order)) return true;
  }
  return false;
}

Json SalonBook::mergeSessions(qint64 waiterId, const Json& sessionIds, bool keepOpen) {
  std::vector<Json*> sources;
  for (const Json& id : sessionIds) {
    Json* s = findBy(_state["sessions"], "id", id);
    if (!s) throw Refused{QStringLiteral("Session inconnue : %1.").arg(fromUtf8(id.dump()))};
    sources.push_back(s);
  }
  const std::string now = utf8(utcIsoText(_clock()));
  const qint64 id = _next("session");
  Json merged = {{"id", id},
                 {"client_uuid", utf8(QUuid::createUuid().toString(QUuid::WithoutBraces))},
                 {"number", id},
                 {"waiter_id", waiterId},
                 {"business_day_id", (*sources.front()).value("business_day_id", Json())},
                 {"opened_at", (*sources.front())["opened_at"]},
                 {"closed_at", keepOpen ? Json() : Json(now)},
                 {"status", keepOpen ? "open" : "closed"},
                 {"updated_at", now}};
  for (Json* s : sources) {
    const Json from = (*s)["id"];
    for (Json& order : _state["orders"]) {
      bool touched = order["staff_session_id"] == from;
      if (touched) order["staff_session_id"] = id;
      for (Json& payment : order["payments"]) {
        if (payment.value("staff_session_id", Json()) != from) continue;
        payment["staff_session_id"] = id;
        touched = true;
      }
      if (touched) order["updated_at"] = now;
    }
    s->update({{"status", "merged"}, {"updated_at", now}});
  }
  _state["sessions"].push_back(merged);
  _totals(merged);
  return merged;
}

}  // namespace corvanta::demo
