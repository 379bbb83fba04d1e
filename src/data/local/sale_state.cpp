#include "data/local/sale_state.h"

#include <QLoggingCategory>
#include <QSet>
#include <algorithm>
#include <map>

#include "core/json_read.h"
#include "core/money.h"
#include "data/local/orders_repository.h"
#include "data/local/outbox_events.h"
#include "data/local/outbox_repository.h"
#include "data/local/settings_repository.h"
#include "data/local/shift_ledger.h"
#include "data/local/sync_state_keys.h"

namespace corvanta::orders {

namespace {

Q_LOGGING_CATEGORY(lcSale, "corvanta.sale")

using outboxStatus::kApplied;
using outboxStatus::kFailed;
using outboxStatus::kPending;

bool _filled(const std::optional<QString>& s) { return s && !s->isEmpty(); }

int64_t _clampCents(int64_t cents) { return std::clamp<int64_t>(cents, -kMaxCents, kMaxCents); }

// a - b held at the int64 range: the salon's quantities are any integers.
int64_t _minus(int64_t a, int64_t b) {
  int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? INT64_MAX : INT64_MIN;
  return out;
}

std::optional<QString> _text(const Json& o, const char* key) {
  const Json* v = presentMember(o, key);
  if (!v || !v->is_string()) return std::nullopt;
  return fromUtf8(v->get<std::string>());
}
std::optional<int64_t> _integer(const Json& o, const char* key) {
  const Json* v = presentMember(o, key);
  return v ? jsonInt64(*v) : std::nullopt;
}
// Stored cents that a bad file cannot make past the money limit.
std::optional<int64_t> _cents(const Json& o, const char* key) {
  const std::optional<int64_t> v = _integer(o, key);
  if (!v || !isUsableCents(*v)) return std::nullopt;
  return v;
}
bool _flag(const Json& o, const char* key) {
  const Json* v = presentMember(o, key);
  return v && v->is_boolean() && v->get<bool>();
}

SaleLine _lineOf(const Json& j) {
  SaleLine l;
  l.itemId = _integer(j, "item_id");
  l.name = _text(j, "name").value_or(QString());
  l.unitPriceCents = _cents(j, "unit_price");
  l.quantity = _integer(j, "quantity").value_or(1);
  l.lineTotalCents = _cents(j, "line_total");
  l.optionIdsJson = _text(j, "option_ids").value_or(QStringLiteral("[]"));
  l.unit = _text(j, "unit").value_or(QStringLiteral("piece"));
  l.comment = _text(j, "comment");
  l.origin = _text(j, "origin");
  return l;
}

OrderItemsCompanion _itemRow(const QString& order, const SaleLine& l) {
  OrderItemsCompanion row;
  row.orderUuid = order;
  row.itemId = l.itemId;
  row.name = l.name;
  row.unitPriceCents = l.unitPriceCents;
  row.quantity = l.quantity;
  row.lineTotalCents = l.lineTotalCents;
  row.optionIdsJson = l.optionIdsJson;
  row.unit = l.unit;
  row.comment = l.comment;
  row.originUuid = l.origin;
  return row;
}

// The lines' amounts added up, and what else is given, held at the int64 range: the caller
// decides what a sum past the money limit means.
int64_t _sum(const std::vector<SaleLine>& lines, int64_t besides = 0) {
  int64_t total = besides;
  for (const SaleLine& l : lines) total = saturatingAdd(total, lineTotal(l));
  return total;
}

std::vector<int64_t> _sortedIds(const QString& optionIdsJson) {
  std::vector<int64_t> ids = decodeOptionIds(optionIdsJson);
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool _isLive(const SalonSale& s) { return s.status != kCancelled && s.status != kMerged; }

}  // namespace

SaleLine saleLineOf(const OrderItem& row) {
  return {row.itemId,        row.name, row.unitPriceCents, row.quantity,  row.lineTotalCents,
          row.optionIdsJson, row.unit, row.comment,        row.originUuid};
}

int64_t lineTotal(const SaleLine& line) {
  return line.lineTotalCents ? *line.lineTotalCents
                             : lineAmountCents(line.unitPriceCents, line.quantity, std::nullopt);
}

SalonOrder SalonSale::conflictView() const {
  return {status, paymentStatus, totalCents, deliveryFeeCents, payments};
}

// JSON members written straight, as jsonText would write the tree: a pull stores a state for
// every order.
namespace {
struct Members {
  std::string& out;
  bool first = true;
  explicit Members(std::string& text) : out(text) { out.push_back('{'); }
  void key(const char* name) {
    if (!first) out.push_back(',');
    first = false;
    out.push_back('"');
    out += name;
    out += "\":";
  }
  void text(const char* name, const QString& v) {
    key(name);
    appendJsonString(out, v);
  }
  void text(const char* name, const std::optional<QString>& v) {
    if (v) text(name, *v);
  }
  void integer(const char* name, int64_t v) {
    key(name);
    appendJsonInteger(out, v);
  }
  void integer(const char* name, const std::optional<int64_t>& v) {
    if (v) integer(name, *v);
  }
  void flag(const char* name, bool v) {
    key(name);
    out += v ? "true" : "false";
  }
  void close() { out.push_back('}'); }
  // A list of objects, each written by `each(members, item)`.
  template <typename T, typename Each>
  void list(const char* name, const std::vector<T>& items, Each each) {
    key(name);
    out.push_back('[');
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out.push_back(',');
      Members one(out);
      each(one, items[i]);
      one.close();
    }
    out.push_back(']');
  }
};
}  // namespace

QString salonSaleJson(const SalonSale& s) {
  std::string out;
  out.reserve(512 + 160 * s.lines.size() + 128 * s.payments.size());
  Members m(out);
  m.flag("confirmed", s.confirmed);
  m.integer("server_id", s.serverId);
  m.integer("number", s.serverNumber);
  m.text("local_reference", s.localReference);
  m.integer("table_id", s.tableId);
  m.integer("waiter_id", s.waiterId);
  m.integer("staff_session_id", s.staffSessionId);
  m.text("status", s.status);
  m.text("payment_status", s.paymentStatus);
  m.text("payment_method", s.paymentMethod);
  m.integer("delivery_method_id", s.deliveryMethodId);
  m.text("delivery_method_key", s.deliveryMethodKey);
  m.text("delivery_method_name", s.deliveryMethodName);
  m.text("delivery_customer_name", s.deliveryCustomerName);
  m.text("delivery_phone", s.deliveryPhone);
  m.text("delivery_address", s.deliveryAddress);
  m.integer("fee", s.deliveryFeeCents);
  m.integer("total", s.totalCents);
  if (s.createdAt && s.createdAt->isValid())
    m.integer("created_at", s.createdAt->toSecsSinceEpoch());
  m.text("day", s.dayUuid);
  m.text("split_from", s.splitFrom);
  m.text("merged_into", s.mergedInto);
  m.integer("reservation_id", s.reservationId);
  m.flag("lines_listed", s.linesListed);
  m.list("lines", s.lines, [](Members& line, const SaleLine& l) {
    line.integer("item_id", l.itemId);
    line.text("name", l.name);
    line.integer("unit_price", l.unitPriceCents);
    line.integer("quantity", l.quantity);
    line.integer("line_total", l.lineTotalCents);
    line.text("option_ids", l.optionIdsJson);
    line.text("unit", l.unit);
    line.text("comment", l.comment);
    line.text("origin", l.origin);
  });
  m.list("payments", s.payments, [](Members& one, const SalonPayment& p) {
    one.flag("card", p.card);
    one.integer("cents", p.cents);
    one.text("terminal_uuid", p.terminalUuid);
    one.text("terminal_name", p.terminalName);
    one.integer("session_id", p.sessionId);
    one.text("day", p.dayUuid);
  });
  m.close();
  return QString::fromStdString(out);
}

std::optional<SalonSale> parseSalonSale(const QString& text) {
  const std::optional<Json> parsed = parseJson(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& j = *parsed;
  SalonSale s;
  s.confirmed = _flag(j, "confirmed");
  s.serverId = _integer(j, "server_id");
  s.serverNumber = _integer(j, "number");
  s.localReference = _text(j, "local_reference");
  s.tableId = _integer(j, "table_id");
  s.waiterId = _integer(j, "waiter_id");
  s.staffSessionId = _integer(j, "staff_session_id");
  s.status = _text(j, "status").value_or(QStringLiteral("pending"));
  s.paymentStatus = _text(j, "payment_status").value_or(kUnpaid);
  s.paymentMethod = _text(j, "payment_method");
  s.deliveryMethodId = _integer(j, "delivery_method_id");
  s.deliveryMethodKey = _text(j, "delivery_method_key");
  s.deliveryMethodName = _text(j, "delivery_method_name");
  s.deliveryCustomerName = _text(j, "delivery_customer_name");
  s.deliveryPhone = _text(j, "delivery_phone");
  s.deliveryAddress = _text(j, "delivery_address");
  s.deliveryFeeCents = _cents(j, "fee").value_or(0);
  s.totalCents = _cents(j, "total").value_or(0);
  if (const std::optional<int64_t> at = _integer(j, "created_at"))
    s.createdAt = QDateTime::fromSecsSinceEpoch(*at, Qt::UTC);
  s.dayUuid = _text(j, "day");
  s.splitFrom = _text(j, "split_from");
  s.mergedInto = _text(j, "merged_into");
  s.reservationId = _integer(j, "reservation_id");
  s.linesListed = _flag(j, "lines_listed");
  if (const Json* lines = presentMember(j, "lines"); lines && lines->is_array()) {
    for (const Json& l : *lines) {
      if (l.is_object()) s.lines.push_back(_lineOf(l));
    }
  }
  if (const Json* payments = presentMember(j, "payments"); payments && payments->is_array()) {
    for (const Json& p : *payments) {
      if (!p.is_object()) continue;
      s.payments.push_back({_flag(p, "card"), _cents(p, "cents").value_or(0),
                            _text(p, "terminal_uuid"), _text(p, "terminal_name"),
                            _integer(p, "session_id"), _text(p, "day")});
    }
  }
  return s;
}

SalonSale salonSaleOf(const Order& row, const std::vector<OrderItem>& lines) {
  SalonSale s;
  s.serverId = row.serverId;
  s.serverNumber = row.serverNumber;
  s.localReference = row.localNumber;
  s.tableId = row.tableId;
  s.waiterId = row.waiterId;
  s.staffSessionId = row.staffSessionId;
  s.status = row.status;
  s.paymentStatus = row.paymentStatus;
  s.paymentMethod = row.paymentMethod;
  copyDelivery(s, row);
  s.deliveryFeeCents = row.deliveryFeeCents;
  s.totalCents = row.totalCents;
  s.createdAt = row.createdAt;
  s.splitFrom = row.splitFromUuid;
  s.mergedInto = row.mergedIntoUuid;
  s.linesListed = true;
  for (const OrderItem& l : lines) s.lines.push_back(saleLineOf(l));
  return s;
}

QHash<QString, SalonSale> salonSalesIn(Connection& c, const PosDatabase& db,
                                       const std::vector<QString>& uuids) {
  QHash<QString, SalonSale> out;
  if (uuids.empty()) return out;
  const SalonOrdersTable& t = db.salonOrders;
  for (const SalonOrderRow& row : c.get(select(t).where(t.clientUuid.isIn(uuids)))) {
    if (std::optional<SalonSale> sale = parseSalonSale(row.stateJson)) {
      out.insert(row.clientUuid, std::move(*sale));
    } else {
      qCWarning(lcSale).noquote() << "the salon's state of order" << row.clientUuid
                                  << "cannot be read; its row stands for it";
    }
  }
  return out;
}

void putSalonSalesIn(Connection& c, const PosDatabase& db,
                     const std::vector<std::pair<QString, SalonSale>>& sales) {
  std::vector<SalonOrdersCompanion> rows;
  rows.reserve(sales.size());
  for (const auto& [uuid, sale] : sales) {
    SalonOrdersCompanion row;
    row.clientUuid = uuid;
    row.reservationId = sale.reservationId;
    row.stateJson = salonSaleJson(sale);
    rows.push_back(std::move(row));
  }
  c.insertAll(db.salonOrders, rows, InsertMode::insertOrReplace);
}

std::optional<int64_t> derivedEventsFromIn(Connection& c, const PosDatabase& db) {
  const std::optional<QString> stored =
      SettingsRepository::readEntry(c, db.syncStateEntries, syncState::kDerivedEventsFrom);
  if (!stored) return std::nullopt;
  bool ok = false;
  const int64_t rowid = stored->toLongLong(&ok);
  return ok ? std::optional<int64_t>(rowid) : std::nullopt;
}

namespace {

// This till's events on orders, as the derivation reads them.
enum class Answer { unsent, applied, refused };

struct TillEvent {
  int64_t rowid = 0;
  QString operationUuid;
  QString type;
  Json payload;
  Answer answer = Answer::unsent;
  QString reason;
  // Queued before sales were derived: its effect is in the state the upgrade kept.
  bool legacy = false;
};

Answer _answerOf(const QString& status, int64_t attempts) {
  if (status == kApplied) return Answer::applied;
  // A row the server never answered counts no attempt; one it refused carries its words.
  if (status == kPending && attempts == 0) return Answer::unsent;
  return Answer::refused;
}

std::vector<TillEvent> _eventsOf(Connection& c, const std::string& sql,
                                 const std::vector<SqlValue>& binds,
                                 const std::optional<int64_t>& legacyTo) {
  std::vector<TillEvent> out;
  for (const ResultRow& r : c.query(sql, binds)) {
    const auto text = [&r](int i) {
      const SqlValue& v = r.at(i);
      return std::holds_alternative<QString>(v) ? std::get<QString>(v) : QString();
    };
    const auto integer = [&r](int i) {
      const SqlValue& v = r.at(i);
      return std::holds_alternative<int64_t>(v) ? std::get<int64_t>(v) : int64_t{0};
    };
    std::optional<Json> payload = parseJson(text(3));
    if (!payload || !payload->is_object()) continue;
    TillEvent e;
    e.rowid = integer(0);
    e.operationUuid = text(1);
    e.type = text(2);
    e.payload = std::move(*payload);
    e.answer = _answerOf(text(4), integer(5));
    e.reason = text(6);
    e.legacy = legacyTo && e.rowid <= *legacyTo;
    out.push_back(std::move(e));
  }
  return out;
}

constexpr const char* kEventColumns =
    "SELECT rowid, operation_uuid, type, payload_json, status, attempts, "
    "coalesce(last_error, '') FROM outbox WHERE ";

// Every split and merge the salon has not taken: the unanswered ones are replayed, the refused
// ones show. Few: an answered one is folded into the salon's state.
std::vector<TillEvent> _reshapesIn(Connection& c, const std::optional<int64_t>& legacyTo) {
  return _eventsOf(c,
                   std::string(kEventColumns) +
                       "status IN ('pending', 'failed') AND type IN ('order.split', "
                       "'order.merged') ORDER BY rowid",
                   {}, legacyTo);
}

// The sales and payments this till queued for `uuids`, whatever became of them, through the
// index of the orders they name.
std::vector<TillEvent> _paymentsIn(Connection& c, const std::vector<QString>& uuids,
                                   const std::optional<int64_t>& legacyTo) {
  if (uuids.empty()) return {};
  std::string in;
  std::vector<SqlValue> binds;
  binds.reserve(uuids.size());
  for (const QString& uuid : uuids) {
    in += in.empty() ? "?" : ",?";
    binds.emplace_back(uuid);
  }
  return _eventsOf(c,
                   std::string(kEventColumns) + PosDatabase::kOrderEventKey + " IN (" + in +
                       ") AND type IN ('order.created', 'order.paid') ORDER BY rowid",
                   binds, legacyTo);
}

bool _paidEvent(const TillEvent& e) {
  if (e.type == events::kOrderPaid) return true;
  return e.type == events::kOrderCreated && _text(e.payload, "payment_status") == kPaid;
}

// The weighed items among the lines of `sales`: such a line moves whole.
QSet<int64_t> _weighedItemsIn(Connection& c, const PosDatabase& db,
                              const QHash<QString, SalonSale>& sales) {
  std::vector<int64_t> ids;
  for (const SalonSale& s : sales) {
    for (const SaleLine& l : s.lines) {
      if (l.itemId) ids.push_back(*l.itemId);
    }
  }
  QSet<int64_t> out;
  if (ids.empty()) return out;
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  for (const Item& item : c.get(select(db.items).where(db.items.id.isIn(ids)))) {
    if (isWeighedUnit(item.unit)) out.insert(item.id);
  }
  return out;
}

// A line's origin: the sale it came from, else the one its sale was split off, else its sale.
QString _originOf(const SaleLine& l, const QString& sale, const std::optional<QString>& splitFrom) {
  if (_filled(l.origin)) return *l.origin;
  return _filled(splitFrom) ? *splitFrom : sale;
}

// What a sale's total holds beyond its lines and fee: lines the salon counted and did not list.
int64_t _unlisted(const SalonSale& s) {
  return _clampCents(s.totalCents - _clampCents(_sum(s.lines)) - s.deliveryFeeCents);
}

bool _openForReshape(const SalonSale& s) { return _isLive(s) && s.paymentStatus == kUnpaid; }

// A split replayed on `sales`: the lines it names leave the source (each from the first row of
// the same item, options, unit price and comment that still holds that much, else the first of
// the item and options), the new sale takes them at the amounts the event names, and the fee
// with them. Nothing changes and false is answered when it no longer applies.
bool _applySplit(QHash<QString, SalonSale>& sales, const Json& payload,
                 const QSet<int64_t>& weighedItems, QString& why) {
  const std::optional<QString> sourceUuid = _text(payload, "source_client_uuid");
  const std::optional<QString> newUuid = _text(payload, "target_client_uuid");
  if (!_filled(sourceUuid) || !_filled(newUuid)) {
    why = QStringLiteral("unreadable");
    return false;
  }
  const auto source = sales.find(*sourceUuid);
  if (source == sales.end() || !_openForReshape(*source)) {
    why = QStringLiteral("source no longer open");
    return false;
  }
  const Json* wanted = presentMember(payload, "lines");
  if (!wanted || !wanted->is_array() || wanted->empty()) {
    why = QStringLiteral("no lines");
    return false;
  }
  std::vector<SaleLine>& rows = source->lines;
  const auto weighed = [&](size_t i) {
    return rows[i].itemId && weighedItems.contains(*rows[i].itemId);
  };
  std::vector<int64_t> taken(rows.size(), 0);
  std::vector<int64_t> takenAmount(rows.size(), 0);
  std::vector<SaleLine> moved;
  for (const Json& line : *wanted) {
    if (!line.is_object()) return false;
    const std::optional<int64_t> itemId = _integer(line, "menu_item_id");
    const int64_t quantity = _integer(line, "quantity").value_or(0);
    std::vector<int64_t> options;
    if (const Json* o = presentMember(line, "options"); o && o->is_array()) {
      for (const Json& id : *o) {
        if (const std::optional<int64_t> n = jsonInt64(id)) options.push_back(*n);
      }
    }
    std::sort(options.begin(), options.end());
    const Json* price = presentMember(line, "unit_price");
    const std::optional<int64_t> unitPrice =
        price && price->is_number() ? lenientCents(*price) : std::nullopt;
    const auto holds = [&](size_t i) {
      return quantity >= 1 && rows[i].itemId == itemId &&
             _sortedIds(rows[i].optionIdsJson) == options &&
             (weighed(i) ? taken[i] == 0 : rows[i].quantity - taken[i] >= quantity);
    };
    const QString comment = _text(line, "comment").value_or(QString());
    size_t match = rows.size();
    for (size_t i = 0; i < rows.size() && match == rows.size(); ++i) {
      if (holds(i) && (!unitPrice || rows[i].unitPriceCents == unitPrice) &&
          rows[i].comment.value_or(QString()) == comment)
        match = i;
    }
    for (size_t i = 0; i < rows.size() && match == rows.size(); ++i) {
      if (holds(i) && (!unitPrice || rows[i].unitPriceCents == unitPrice)) match = i;
    }
    for (size_t i = 0; i < rows.size() && match == rows.size(); ++i) {
      if (holds(i)) match = i;
    }
    if (match == rows.size()) {
      why = QStringLiteral("lines gone");
      return false;
    }
    const SaleLine& row = rows[match];
    const int64_t before = shareOf(lineTotal(row), row.quantity, taken[match]);
    const int64_t count = weighed(match) ? row.quantity : quantity;
    taken[match] += count;
    const int64_t share = shareOf(lineTotal(row), row.quantity, taken[match]) - before;
    // What the till sent it at, within what the row still holds.
    const Json* given = presentMember(line, "amount");
    const std::optional<int64_t> sent =
        given && given->is_number() ? lenientCents(*given) : std::nullopt;
    const int64_t left = lineTotal(row) - takenAmount[match];
    const int64_t amount = std::clamp<int64_t>(sent.value_or(share), 0, std::max<int64_t>(left, 0));
    takenAmount[match] += amount;
    SaleLine part = row;
    part.quantity = count;
    part.lineTotalCents = amount;
    part.origin = _originOf(row, *sourceUuid, source->splitFrom);
    moved.push_back(std::move(part));
  }
  std::vector<SaleLine> kept;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (taken[i] >= rows[i].quantity && taken[i] > 0) continue;
    SaleLine rest = rows[i];
    if (taken[i] > 0) {
      rest.quantity -= taken[i];
      rest.lineTotalCents = lineTotal(rows[i]) - takenAmount[i];
    }
    kept.push_back(std::move(rest));
  }
  // What the salon's total holds beyond its lines and fee (lines it did not list) stays with the
  // source: only lines move.
  const int64_t unlisted = _unlisted(*source);
  const int64_t madeTotal = _sum(moved, source->deliveryFeeCents);
  const int64_t keptTotal = _sum(kept, unlisted);
  // Neither sale may come to an amount no reader can take (the salon's lines add up past it).
  if (!isUsableCents(madeTotal) || !isUsableCents(keptTotal)) {
    why = QStringLiteral("its totals would pass the money limit");
    return false;
  }
  SalonSale made;
  const auto existing = sales.constFind(*newUuid);
  if (existing != sales.cend()) made = *existing;
  made.status = QStringLiteral("pending");
  made.paymentStatus = kUnpaid;
  made.paymentMethod.reset();
  made.payments.clear();
  made.splitFrom = sourceUuid;
  made.mergedInto.reset();
  made.tableId = _integer(payload, "table_id");
  made.waiterId = source->waiterId;
  made.localReference = _text(payload, "local_reference");
  copyDelivery(made, *source);
  // The fee goes with the new sale, once: a second split of the source charges none again.
  made.deliveryFeeCents = source->deliveryFeeCents;
  made.linesListed = true;
  made.lines = std::move(moved);
  made.totalCents = madeTotal;
  source->deliveryFeeCents = 0;
  source->lines = std::move(kept);
  source->totalCents = std::max<int64_t>(keptTotal, 0);
  if (source->lines.empty() && source->totalCents == 0) source->status = kCancelled;
  sales.insert(*newUuid, std::move(made));
  return true;
}

// A merge replayed on `sales`: every source's lines and fee go to the target, the sources are
// merged into it. All or nothing: a target or a source that is not open any more drops it.
bool _applyMerge(QHash<QString, SalonSale>& sales, const Json& payload, QString& why) {
  const std::optional<QString> target = _text(payload, "target_client_uuid");
  const auto into = target ? sales.find(*target) : sales.end();
  if (into == sales.end() || !_openForReshape(*into)) {
    why = QStringLiteral("target no longer open");
    return false;
  }
  std::vector<QString> sources;
  if (const Json* list = presentMember(payload, "source_client_uuids"); list && list->is_array()) {
    for (const Json& v : *list) {
      if (!v.is_string()) continue;
      const QString uuid = fromUtf8(v.get<std::string>());
      if (uuid != *target && std::find(sources.begin(), sources.end(), uuid) == sources.end())
        sources.push_back(uuid);
    }
  }
  for (const QString& uuid : sources) {
    const auto source = sales.constFind(uuid);
    if (source == sales.cend() || !_openForReshape(*source)) {
      why = QStringLiteral("source no longer open");
      return false;
    }
  }
  if (sources.empty()) {
    why = QStringLiteral("no source");
    return false;
  }
  // Sales that add up past the money limit stay apart: no reader could take the merged total.
  int64_t fee = sales[*target].deliveryFeeCents;
  int64_t merged = _sum(sales[*target].lines, _unlisted(sales[*target]));
  for (const QString& uuid : sources) {
    const SalonSale& source = sales[uuid];
    fee = saturatingAdd(fee, source.deliveryFeeCents);
    merged = _sum(source.lines, saturatingAdd(merged, _unlisted(source)));
  }
  merged = saturatingAdd(merged, fee);
  if (!isUsableCents(merged) || !isUsableCents(fee)) {
    why = QStringLiteral("its total would pass the money limit");
    return false;
  }
  for (const QString& uuid : sources) {
    SalonSale& source = sales[uuid];
    SalonSale& t = sales[*target];
    for (SaleLine& line : source.lines) {
      line.origin = _originOf(line, uuid, source.splitFrom);
      t.lines.push_back(std::move(line));
    }
    source.lines.clear();
    source.deliveryFeeCents = 0;
    source.totalCents = 0;
    source.status = kMerged;
    source.mergedInto = target;
  }
  SalonSale& t = sales[*target];
  t.linesListed = true;
  t.deliveryFeeCents = fee;
  t.totalCents = std::max<int64_t>(merged, 0);
  if (const std::optional<int64_t> table = _integer(payload, "table_id")) t.tableId = table;
  return true;
}

// A line's key among lines of one origin: what tells one item sold from another.
struct LineKey {
  QString origin;
  std::optional<int64_t> itemId;
  std::vector<int64_t> options;
  std::optional<int64_t> unitPrice;
  bool operator<(const LineKey& o) const {
    return std::tie(origin, itemId, options, unitPrice) <
           std::tie(o.origin, o.itemId, o.options, o.unitPrice);
  }
};
LineKey _keyOf(const SaleLine& l, const QString& origin) {
  return {origin, l.itemId, _sortedIds(l.optionIdsJson), l.unitPriceCents};
}

// Whether a split of this till's made the sale, whatever its answer: such a sale stands on that
// split, never on its row.
bool _madeBySplitIn(Connection& c, const QString& uuid) {
  return !c.query(
               "SELECT 1 FROM outbox WHERE type = 'order.split' AND json_valid(payload_json) "
               "AND json_extract(payload_json, '$.target_client_uuid') = ? LIMIT 1",
               {SqlValue(uuid)})
              .empty();
}

// What an unanswered split or merge did is in the salon's state already (a pull showed it before
// the answer reached this till): replayed again, it would find its lines gone.
bool _alreadyHeld(const QHash<QString, SalonSale>& view, const TillEvent& e) {
  if (e.type == events::kOrderSplit) {
    const std::optional<QString> made = _text(e.payload, "target_client_uuid");
    const auto it = made ? view.constFind(*made) : view.cend();
    return it != view.cend() && it->confirmed;
  }
  const std::optional<QString> target = _text(e.payload, "target_client_uuid");
  const Json* list = presentMember(e.payload, "source_client_uuids");
  if (!target || !list || !list->is_array() || list->empty()) return false;
  for (const Json& v : *list) {
    if (!v.is_string()) return false;
    const auto it = view.constFind(fromUtf8(v.get<std::string>()));
    if (it == view.cend() || it->status != kMerged || it->mergedInto != target) return false;
  }
  return true;
}

// What is held of each key, quantity and amount.
struct Held {
  int64_t quantity = 0;
  int64_t cents = 0;
};

// One sale as the derivation builds it.
struct Working {
  std::optional<Order> row;
  std::vector<OrderItem> rowLines;
  std::optional<SalonSale> base;
  // This till took a payment on it, queued at `paidAt` (0: before every event kept).
  bool paidHere = false;
  int64_t paidAt = 0;
  // The latest payment's answer.
  std::optional<Answer> payment;
  QString paymentReason;
  // Made by a split of this till's that no longer applies.
  bool dropped = false;
  std::optional<QString> refusal;
  bool unsent = false;
  bool linesRemoved = false;
  // Paid here for lines its state (the salon's, with this till's events) does not hold.
  bool holdsBeyond = false;
};

// {"event", "answer": "refused" (the salon's word) | "stale" (no longer applies), "reason"}.
Json _refusalJson(const TillEvent& e, bool refused, const QString& reason) {
  Json out = Json::object();
  out["event"] = utf8(e.type);
  out["answer"] = refused ? "refused" : "stale";
  if (!reason.isEmpty()) out["reason"] = utf8(reason);
  return out;
}

// The day a sale paid elsewhere counts in: where the salon files its payment.
std::optional<QString> _paymentDay(const SalonSale& s) {
  for (const SalonPayment& p : s.payments) {
    if (_filled(p.dayUuid)) return p.dayUuid;
  }
  return std::nullopt;
}

}  // namespace

void deriveSalesIn(Connection& c, const PosDatabase& db, const std::vector<QString>& uuids,
                   const DeriveOptions& options) {
  if (uuids.empty()) return;
  const OrdersTable& t = db.orders;
  const OrderItemsTable& l = db.orderItems;
  const std::optional<int64_t> legacyTo = derivedEventsFromIn(c, db);
  const std::optional<QString> ownTerminal =
      SettingsRepository::readEntry(c, db.syncStateEntries, syncState::kTerminalUuid);

  // The sales involved: those named, those this till's splits and merges tie to them, those
  // whose lines were paid here on another, and the other sales of the same appointments.
  const std::vector<TillEvent> reshapes = _reshapesIn(c, legacyTo);
  QSet<QString> involved(uuids.begin(), uuids.end());
  std::map<QString, Working> sales;
  for (int round = 0; round < 4; ++round) {
    for (bool grew = true; grew;) {
      grew = false;
      for (const TillEvent& e : reshapes) {
        const std::vector<QString> named = OutboxRepository::namedOrders(e.payload);
        if (std::none_of(named.begin(), named.end(),
                         [&](const QString& u) { return involved.contains(u); })) {
          continue;
        }
        for (const QString& u : named) {
          if (involved.contains(u)) continue;
          involved.insert(u);
          grew = true;
        }
      }
    }
    std::vector<QString> fresh;
    for (const QString& u : involved) {
      if (!sales.count(u)) fresh.push_back(u);
    }
    if (fresh.empty()) break;
    std::sort(fresh.begin(), fresh.end());
    for (const QString& u : fresh) sales[u];
    for (const Order& o : c.get(select(t).where(t.clientUuid.isIn(fresh)))) {
      sales[o.clientUuid].row = o;
    }
    for (OrderItem& line : c.get(select(l).where(l.orderUuid.isIn(fresh)).orderBy({l.id.asc()}))) {
      const QString order = line.orderUuid;
      sales[order].rowLines.push_back(std::move(line));
    }
    std::vector<QString> unread;
    for (const QString& u : fresh) {
      const auto given =
          options.known ? options.known->find(u) : QHash<QString, SalonSale>::iterator();
      if (options.known && given != options.known->end()) {
        sales[u].base = std::move(*given);
        options.known->erase(given);
      } else {
        unread.push_back(u);
      }
    }
    const QHash<QString, SalonSale> read = salonSalesIn(c, db, unread);
    for (auto it = read.cbegin(); it != read.cend(); ++it) sales[it.key()].base = it.value();
    // What ties a sale to a payment here: a line sold on another sale, a part split off or
    // merged away from a sale, another sale of the same appointment.
    std::vector<QString> origins;
    std::vector<int64_t> reservations;
    for (const QString& u : fresh) {
      Working& w = sales[u];
      w.paidHere = w.row && ShiftLedger::paidHere(*w.row);
      origins.push_back(u);
      for (const OrderItem& line : w.rowLines) {
        if (line.originUuid) origins.push_back(*line.originUuid);
      }
      if (w.row && w.row->splitFromUuid) origins.push_back(*w.row->splitFromUuid);
      if (w.base) {
        for (const SaleLine& line : w.base->lines) {
          if (line.origin) origins.push_back(*line.origin);
        }
        if (w.base->splitFrom) origins.push_back(*w.base->splitFrom);
        if (w.base->reservationId) reservations.push_back(*w.base->reservationId);
      }
    }
    std::sort(origins.begin(), origins.end());
    origins.erase(std::unique(origins.begin(), origins.end()), origins.end());
    for (const QString& o : origins) involved.insert(o);
    for (const OrderItem& line : c.get(select(l).where(l.originUuid.isIn(origins)))) {
      involved.insert(line.orderUuid);
    }
    for (const Order& o : c.get(select(t).where(t.splitFromUuid.isIn(origins)))) {
      involved.insert(o.clientUuid);
    }
    if (!reservations.empty()) {
      const SalonOrdersTable& so = db.salonOrders;
      for (const SalonOrderRow& r : c.get(select(so).where(so.reservationId.isIn(reservations)))) {
        involved.insert(r.clientUuid);
      }
    }
  }

  // What this till queued on them, in queue order.
  std::vector<QString> all;
  all.reserve(sales.size());
  for (const auto& [uuid, w] : sales) all.push_back(uuid);
  const std::vector<TillEvent> payments = _paymentsIn(c, all, legacyTo);
  for (const TillEvent& e : payments) {
    const std::optional<QString> uuid = _text(e.payload, "client_uuid");
    if (!uuid) continue;
    const auto it = sales.find(*uuid);
    if (it == sales.end()) continue;
    Working& w = it->second;
    if (!_paidEvent(e)) {
      if (e.answer == Answer::unsent) w.unsent = true;
      continue;
    }
    w.payment = e.answer;
    w.paymentReason = e.reason;
    // Money taken here is a fact, whatever became of its event.
    if (!w.paidHere && w.row && isPaid(*w.row)) w.paidHere = true;
    if (w.paidHere && w.paidAt == 0) w.paidAt = e.rowid;
  }

  // The salon's state of each, a sale the salon holds no state of standing on its row unless an
  // event of this till's makes it (a split's new sale).
  QSet<QString> madeBySplit;
  for (const TillEvent& e : reshapes) {
    if (e.type != events::kOrderSplit) continue;
    if (const std::optional<QString> target = _text(e.payload, "target_client_uuid"))
      madeBySplit.insert(*target);
  }
  QHash<QString, SalonSale> view;
  std::vector<std::pair<QString, SalonSale>> seeded;
  for (auto& [uuid, w] : sales) {
    if (w.base) {
      view.insert(uuid, *w.base);
    } else if (w.row && !madeBySplit.contains(uuid) && !_madeBySplitIn(c, uuid)) {
      // Kept as it stands: what is replayed on it from now on is replayed on this.
      w.base = salonSaleOf(*w.row, w.rowLines);
      view.insert(uuid, *w.base);
      seeded.emplace_back(uuid, *w.base);
    }
  }
  putSalonSalesIn(c, db, seeded);
  const QSet<int64_t> weighed = _weighedItemsIn(c, db, view);

  // This till's unanswered splits and merges, replayed in their order; a payment here closes
  // its sale to those queued after it.
  std::vector<const TillEvent*> replay;
  for (const TillEvent& e : reshapes) {
    const std::vector<QString> named = OutboxRepository::namedOrders(e.payload);
    if (std::none_of(named.begin(), named.end(), [&](const QString& u) { return sales.count(u); }))
      continue;
    replay.push_back(&e);
  }
  for (const TillEvent* e : replay) {
    const std::vector<QString> named = OutboxRepository::namedOrders(e->payload);
    bool refused = false;
    if (e->answer == Answer::unsent && !e->legacy) {
      if (_alreadyHeld(view, *e)) continue;
      // Paid here before it was queued: the money was taken on what it held then.
      QHash<QString, SalonSale> trial = view;
      for (const QString& u : named) {
        const auto w = sales.find(u);
        if (w != sales.end() && w->second.paidHere && w->second.paidAt < e->rowid) {
          const auto v = trial.find(u);
          if (v != trial.end()) v->paymentStatus = kPaid;
        }
      }
      QString reason;
      const bool applied = e->type == events::kOrderSplit
                               ? _applySplit(trial, e->payload, weighed, reason)
                               : _applyMerge(trial, e->payload, reason);
      if (applied) {
        for (const QString& u : named) {
          const auto v = trial.constFind(u);
          if (v == trial.cend()) continue;
          SalonSale next = *v;
          // The payment status tried above was only the check's.
          if (const auto before = view.constFind(u); before != view.cend())
            next.paymentStatus = before->paymentStatus;
          else
            next.paymentStatus = kUnpaid;
          view.insert(u, std::move(next));
        }
        for (const QString& u : named) {
          const auto w = sales.find(u);
          if (w != sales.end()) w->second.refusal.reset();
        }
        continue;
      }
      qCInfo(lcSale).noquote() << e->type << e->operationUuid
                               << "no longer applies to the salon's state:" << reason;
    } else if (e->answer == Answer::refused) {
      refused = true;
    } else {
      continue;
    }
    for (const QString& u : named) {
      const auto w = sales.find(u);
      if (w == sales.end()) continue;
      w->second.refusal = jsonText(_refusalJson(*e, refused, refused ? e->reason : QString()));
    }
  }
  for (auto& [uuid, w] : sales) {
    if (madeBySplit.contains(uuid) && !w.base && !view.contains(uuid)) w.dropped = true;
  }

  // A line paid here is owed on no other sale here: what a sale paid here holds beyond its state
  // (the salon's with this till's events on it) is still on a sale of its lineage there (split
  // off it or from the same sale, merged in or away, at any remove), and leaves that sale here.
  QHash<QString, QSet<QString>> lineage;
  const auto tie = [&lineage](const QString& a, const std::optional<QString>& b) {
    if (!_filled(b) || a == *b) return;
    lineage[a].insert(*b);
    lineage[*b].insert(a);
  };
  for (const auto& [uuid, w] : sales) {
    if (w.row) tie(uuid, w.row->splitFromUuid);
    for (const OrderItem& row : w.rowLines) tie(uuid, row.originUuid);
    if (const auto v = view.constFind(uuid); v != view.cend()) {
      tie(uuid, v->splitFrom);
      for (const SaleLine& line : v->lines) tie(uuid, line.origin);
    }
  }
  for (auto& [uuid, w] : sales) {
    if (!w.paidHere || !w.row) continue;
    std::map<LineKey, Held> beyond;
    for (const OrderItem& row : w.rowLines) {
      Held& h = beyond[_keyOf(saleLineOf(row), QString())];
      h.quantity = saturatingAdd(h.quantity, row.quantity);
    }
    const auto shown = view.constFind(uuid);
    if (shown != view.cend() && shown->linesListed && _isLive(*shown)) {
      for (const SaleLine& line : shown->lines) {
        const auto it = beyond.find(_keyOf(line, QString()));
        if (it != beyond.end()) it->second.quantity = _minus(it->second.quantity, line.quantity);
      }
    }
    std::erase_if(beyond, [](const auto& entry) { return entry.second.quantity <= 0; });
    if (beyond.empty()) continue;
    w.holdsBeyond = true;
    // Its lineage, nearest first, in a fixed order.
    std::vector<QString> family;
    QSet<QString> seen{uuid};
    for (std::vector<QString> ring{uuid}; !ring.empty();) {
      std::vector<QString> next;
      for (const QString& at : ring) {
        std::vector<QString> near(lineage.value(at).cbegin(), lineage.value(at).cend());
        std::sort(near.begin(), near.end());
        for (const QString& n : near) {
          if (seen.contains(n)) continue;
          seen.insert(n);
          next.push_back(n);
          family.push_back(n);
        }
      }
      ring = std::move(next);
    }
    for (const QString& other : family) {
      const auto o = sales.find(other);
      const auto v = view.find(other);
      if (o == sales.end() || o->second.paidHere || v == view.end() || !_openForReshape(*v))
        continue;
      std::vector<SaleLine> kept;
      bool removed = false;
      for (const SaleLine& line : v->lines) {
        const auto found = beyond.find(_keyOf(line, QString()));
        if (found == beyond.end() || found->second.quantity <= 0 || line.quantity <= 0) {
          kept.push_back(line);
          continue;
        }
        const int64_t gone = std::min(found->second.quantity, line.quantity);
        found->second.quantity -= gone;
        removed = true;
        if (gone < line.quantity) {
          SaleLine rest = line;
          rest.quantity = line.quantity - gone;
          rest.lineTotalCents = lineTotal(line) - shareOf(lineTotal(line), line.quantity, gone);
          kept.push_back(std::move(rest));
        }
      }
      if (!removed) continue;
      o->second.linesRemoved = true;
      const int64_t unlisted = _unlisted(*v);
      v->lines = std::move(kept);
      v->totalCents = std::max<int64_t>(
          _clampCents(_sum(v->lines, saturatingAdd(v->deliveryFeeCents, unlisted))), 0);
      qCWarning(lcSale).noquote() << "order" << other
                                  << "holds lines this till collected on another sale";
    }
  }

  // The days this till closed, which keep what they counted.
  std::vector<QString> days;
  for (const auto& [uuid, w] : sales) {
    if (w.row && w.row->businessDayUuid) days.push_back(*w.row->businessDayUuid);
  }
  const QSet<QString> closedDays = OrdersRepository::closedDaysIn(c, db, days, options.now);

  // Each sale's view, written where it changed.
  std::vector<OrdersCompanion> inserts;
  std::vector<OrderItemsCompanion> newLines;
  inserts.reserve(sales.size());
  size_t lineCount = 0;
  for (const auto& entry : view) lineCount += entry.lines.size();
  newLines.reserve(lineCount);
  std::vector<QString> linesGone;
  for (auto& [uuid, w] : sales) {
    const auto v = view.constFind(uuid);
    const bool present = v != view.cend();
    if (!present && !(w.dropped && w.row)) continue;
    if (!w.row && !present) continue;
    Order out = w.row.value_or(Order{});
    out.clientUuid = uuid;
    const SalonSale* s = present ? &*v : nullptr;
    std::vector<SaleLine> lines;
    if (w.paidHere) {
      for (const OrderItem& row : w.rowLines) lines.push_back(saleLineOf(row));
    } else if (s) {
      lines = s->lines;
    }
    if (s) {
      if (s->serverId) out.serverId = s->serverId;
      if (s->serverNumber) out.serverNumber = s->serverNumber;
      if (!out.localNumber) out.localNumber = s->localReference;
      out.tableId = s->tableId;
      out.waiterId = s->waiterId;
      // Until the salon shows it, a sale made here stays in the session it was recorded in.
      if (s->confirmed || s->staffSessionId) out.staffSessionId = s->staffSessionId;
      copyDelivery(out, *s);
      out.mergedIntoUuid = s->mergedInto;
      if (s->splitFrom) out.splitFromUuid = s->splitFrom;
      if (!w.row && s->createdAt) out.createdAt = *s->createdAt;
      if (!w.row && !s->createdAt) out.createdAt = options.now;
    }
    if (w.paidHere) {
      // What was collected here, at the total and lines it was collected for; a status the
      // salon gave it elsewhere goes to the mark.
      // Until the salon answers the payment, the sale's state is the till's.
      if (s && !_isLive(*s)) out.status = QStringLiteral("pending");
      if (s && _isLive(*s) && w.payment != Answer::unsent) out.status = s->status;
      out.paymentStatus = kPaid;
    } else if (s) {
      out.status = s->status;
      out.paymentStatus = s->paymentStatus;
      out.paymentMethod = s->paymentMethod;
      out.deliveryFeeCents = s->deliveryFeeCents;
      out.totalCents = s->totalCents;
      if (s->paymentStatus == kPaid && !s->payments.empty()) {
        // The other tills' cash and card, up to the total: the rest is a disagreement marked. A
        // sale the salon merged or cancelled since holds what was booked on it, counted where
        // the salon files it.
        // Payments that add up past the money limit are no amount: the salon's total stands.
        if (!_isLive(*s)) {
          out.totalCents = bookedElsewhere(s->payments, std::nullopt).value_or(s->totalCents);
        }
        int64_t cash = 0;
        int64_t card = 0;
        int64_t left = std::max<int64_t>(out.totalCents, 0);
        for (const SalonPayment& p : s->payments) {
          const int64_t amount = std::clamp<int64_t>(p.cents, 0, left);
          left -= amount;
          (p.card ? card : cash) += amount;
        }
        out.cashCents = cash;
        out.cardCents = card;
      }
    } else {
      // Made by a split of this till's the salon never took: nothing of it is sold here.
      out.status = kCancelled;
      out.paymentStatus = kUnpaid;
      out.totalCents = 0;
      out.deliveryFeeCents = 0;
      out.tableId.reset();
    }
    // The day a sale not paid here counts in: where the salon files its payment, else its own
    // (a sale made here keeps the one it was made in; one counted in a day closed here stays).
    if (s && s->confirmed) {
      const std::optional<QString> day = out.businessDayUuid;
      const bool closedHere = day && closedDays.contains(*day);
      if (!w.paidHere && s->paymentStatus == kPaid) {
        // Another till's money counts where the salon files it, a day closed here included.
        const std::optional<QString> filed = _paymentDay(*s) ? _paymentDay(*s) : s->dayUuid;
        if (filed) out.businessDayUuid = filed;
      } else if (!out.madeHere && s->dayUuid && !closedHere) {
        out.businessDayUuid = s->dayUuid;
      }
    }

    // The mark: where the salon disagrees with what this till holds.
    std::optional<ServerConflict> mark;
    const bool known = w.base && w.base->confirmed;
    TillEvents answers;
    if (w.payment == Answer::unsent) answers.paymentUnsent.insert(uuid);
    if (w.payment == Answer::refused) answers.paymentRefused.insert(uuid, w.paymentReason);
    if (w.paidHere) {
      answers.paidHere.insert(uuid);
      if (known) {
        mark = paidHereConflict(out, w.base->conflictView(), answers, ownTerminal);
      } else if (w.payment == Answer::refused) {
        ServerConflict refused;
        refused.kind = conflictKind::kRefused;
        if (!w.paymentReason.isEmpty()) refused.reason = w.paymentReason;
        refused.amountCents = takenAmount(out);
        mark = refused;
      } else if (w.row) {
        mark = serverConflict(*w.row);
      }
      // Collected here for lines the salon holds elsewhere (a merge or split into it it
      // refused): the salon holds the sale otherwise, whatever its total.
      if (!mark && known && w.holdsBeyond) {
        ServerConflict otherwise;
        otherwise.kind = conflictKind::kTotal;
        if (const std::optional<Json> note = w.refusal ? parseJson(*w.refusal) : std::nullopt) {
          otherwise.kind = conflictKind::kRefused;
          otherwise.reason = _text(*note, "reason");
        }
        otherwise.status = w.base->status;
        otherwise.totalCents = w.base->totalCents;
        otherwise.amountCents = takenAmount(out);
        mark = otherwise;
      }
      // Split off a sale another till was paid for beyond what the salon's sale holds: the
      // part's lines were paid there too.
      const std::optional<QString> from = out.splitFromUuid;
      if (!mark && from) {
        const auto source = sales.find(*from);
        const SalonSale* salon =
            source != sales.end() && source->second.base ? &*source->second.base : nullptr;
        const std::optional<int64_t> booked =
            salon ? bookedElsewhere(salon->payments, ownTerminal) : std::nullopt;
        if (salon && salon->confirmed && salon->paymentStatus == kPaid &&
            (!booked || *booked > salon->totalCents)) {
          mark = splitOffPaidElsewhere(out, otherPayerOf(salon->payments, ownTerminal));
        }
      }
      // One appointment collected on two tills, at a salon that kept both.
      const std::optional<int64_t> reservation =
          w.base ? w.base->reservationId : std::optional<int64_t>();
      if (!mark && reservation && !out.splitFromUuid) {
        for (const auto& [other, o] : sales) {
          if (other == uuid || o.paidHere || !o.base || !o.base->confirmed) continue;
          const SalonSale& theirs = *o.base;
          if (theirs.reservationId != reservation || theirs.splitFrom || !_isLive(theirs) ||
              theirs.paymentStatus != kPaid) {
            continue;
          }
          const std::optional<int64_t> cents = theirs.payments.empty()
                                                   ? theirs.totalCents
                                                   : bookedElsewhere(theirs.payments, std::nullopt);
          mark = appointmentPaidTwice(out, otherPayerOf(theirs.payments, ownTerminal), cents);
          break;
        }
      }
    } else if (s && (_isLive(*s) || s->paymentStatus == kPaid)) {
      if (w.linesRemoved && w.base) {
        mark = linesPaidHere(w.base->conflictView());
      } else if (w.linesRemoved) {
        ServerConflict own;
        own.kind = conflictKind::kLinesPaidHere;
        mark = own;
      } else if (known) {
        mark = paidOffTotal(w.base->conflictView());
      }
    }
    out.serverConflict =
        mark ? std::optional<QString>(serverConflictJson(*mark)) : std::optional<QString>();
    // A refusal shows while the sale is still to collect, or on the sale it never made.
    const bool toCollect = !w.paidHere && s && _openForReshape(*s);
    out.refusal = (toCollect || w.dropped) ? w.refusal : std::optional<QString>();
    // In step with the salon: nothing of this till's on it waits for its answer.
    // A sale the salon shows it holds is sent, whatever answer its recording still waits for.
    // Named, not captured: clang before 16 cannot capture a structured binding.
    const QString& saleUuid = uuid;
    out.synced = known && !(w.unsent && !w.base) && w.payment != Answer::refused &&
                 w.payment != Answer::unsent &&
                 !std::any_of(replay.begin(), replay.end(), [&](const TillEvent* e) {
                   if (e->answer != Answer::unsent) return false;
                   const std::vector<QString> n = OutboxRepository::namedOrders(e->payload);
                   return std::find(n.begin(), n.end(), saleUuid) != n.end();
                 });

    if (w.row && w.row->serverConflict != out.serverConflict) {
      if (mark) {
        qCWarning(lcSale).noquote() << "order" << uuid << "differs from the salon:" << mark->kind
                                    << mark->reason.value_or(QString());
      } else {
        qCInfo(lcSale).noquote() << "order" << uuid << "agrees with the salon again";
      }
    }

    // The lines, when they changed; a sale paid here keeps those it was paid for.
    bool linesChanged = false;
    if (!w.paidHere) {
      if (lines.size() != w.rowLines.size()) {
        linesChanged = true;
      } else {
        for (size_t i = 0; i < lines.size() && !linesChanged; ++i)
          linesChanged = !(lines[i] == saleLineOf(w.rowLines[i]));
      }
      if (!w.row && lines.empty()) linesChanged = false;
    }
    if (linesChanged) {
      if (w.row) linesGone.push_back(uuid);
      for (const SaleLine& line : lines) newLines.push_back(_itemRow(uuid, line));
    }
    if (!w.row) {
      inserts.push_back(wholeRow<OrdersCompanion>(out));
      continue;
    }
    // Only the members that changed: each write of a summed column costs the stored sums.
    if (const std::optional<OrdersCompanion> set = changedMembers<OrdersCompanion>(*w.row, out))
      c.update(t, t.clientUuid == uuid, *set);
  }
  if (!linesGone.empty()) c.remove(l, l.orderUuid.isIn(linesGone));
  c.insertAll(t, inserts);
  c.insertAll(l, newLines);
}

void foldAnsweredIn(Connection& c, const PosDatabase& db, const OutboxData& row,
                    const Json& payload, const Json& result) {
  const std::optional<int64_t> legacyTo = derivedEventsFromIn(c, db);
  if (legacyTo) {
    const std::vector<ResultRow> at =
        c.query("SELECT rowid FROM outbox WHERE operation_uuid = ?", {SqlValue(row.operationUuid)});
    if (!at.empty() && std::holds_alternative<int64_t>(at.front().at(0)) &&
        std::get<int64_t>(at.front().at(0)) <= *legacyTo) {
      return;
    }
  }
  const std::vector<QString> named = OutboxRepository::namedOrders(payload);
  QHash<QString, SalonSale> sales = salonSalesIn(c, db, named);
  const std::optional<int64_t> subject = _integer(result, "subject_id");
  const std::optional<int64_t> number = _integer(result, "number");
  std::vector<std::pair<QString, SalonSale>> changed;
  const auto keep = [&](const QString& uuid) {
    const auto it = sales.constFind(uuid);
    if (it != sales.cend()) changed.emplace_back(uuid, *it);
  };
  if (row.type == events::kOrderCreated) {
    const std::optional<QString> uuid = _text(payload, "client_uuid");
    const auto it = uuid ? sales.find(*uuid) : sales.end();
    if (it == sales.end()) return;
    it->confirmed = true;
    if (presentMember(result, "subject_id")) it->serverId = subject;
    if (presentMember(result, "number")) it->serverNumber = number;
    keep(*uuid);
  } else if (row.type == events::kOrderPaid) {
    const std::optional<QString> uuid = _text(payload, "client_uuid");
    const auto it = uuid ? sales.find(*uuid) : sales.end();
    if (it == sales.end() || it->paymentStatus == kPaid) return;
    it->paymentStatus = kPaid;
    it->paymentMethod = _text(payload, "payment_method");
    const std::optional<QString> terminal = _text(payload, "terminal_uuid");
    if (const Json* parts = presentMember(payload, "payments"); parts && parts->is_array()) {
      for (const Json& part : *parts) {
        if (!part.is_object()) continue;
        const Json* amount = presentMember(part, "amount");
        const std::optional<int64_t> cents = amount ? lenientCents(*amount) : std::nullopt;
        if (!cents) continue;
        it->payments.push_back({_text(part, "method") == QStringLiteral("card"), *cents, terminal,
                                std::nullopt, _integer(payload, "paid_session_id"),
                                _text(payload, "paid_business_day_uuid")});
      }
    }
    keep(*uuid);
  } else if (row.type == events::kOrderSplit || row.type == events::kOrderMerged) {
    // Already in the salon's state (a pull brought it, or this is a duplicate): nothing to do.
    if (row.type == events::kOrderSplit) {
      const std::optional<QString> made = _text(payload, "target_client_uuid");
      if (!made || sales.contains(*made)) return;
    }
    QSet<int64_t> weighed = _weighedItemsIn(c, db, sales);
    QString why;
    const bool applied = row.type == events::kOrderSplit ? _applySplit(sales, payload, weighed, why)
                                                         : _applyMerge(sales, payload, why);
    if (!applied) {
      qCInfo(lcSale).noquote() << row.type << row.operationUuid
                               << "taken by the salon does not apply to the state held here:" << why
                               << "- the next pull brings it";
      // What the salon made of the new sale is not known here: it holds nothing here until a
      // pull shows it, so no line stands on it and its source both.
      if (row.type == events::kOrderSplit) {
        if (const std::optional<QString> made = _text(payload, "target_client_uuid")) {
          SalonSale unknown;
          unknown.status = kCancelled;
          unknown.splitFrom = _text(payload, "source_client_uuid");
          unknown.linesListed = true;
          putSalonSalesIn(c, db, {{*made, unknown}});
        }
      }
      return;
    }
    if (row.type == events::kOrderSplit) {
      if (const std::optional<QString> made = _text(payload, "target_client_uuid")) {
        SalonSale& n = sales[*made];
        n.confirmed = true;
        if (presentMember(result, "subject_id")) n.serverId = subject;
        if (presentMember(result, "number")) n.serverNumber = number;
      }
    }
    for (const QString& uuid : named) keep(uuid);
  }
  putSalonSalesIn(c, db, changed);
}

}  // namespace corvanta::orders
