#include "data/sync/pull_sync.h"

#include <QHash>
#include <QLoggingCategory>
#include <QSet>
#include <QThreadPool>
#include <algorithm>
#include <future>
#include <iterator>
#include <utility>

#include "core/errors.h"
#include "core/json_read.h"
#include "core/money.h"
#include "core/time_text.h"
#include "data/local/order_conflicts.h"
#include "data/local/order_rules.h"
#include "data/local/orders_repository.h"
#include "data/local/outbox_events.h"
#include "data/local/outbox_repository.h"
#include "data/local/settings_repository.h"
#include "data/local/shift_ledger.h"
#include "data/local/sync_state_keys.h"

namespace corvanta {

// The answer's orders: a parsed answer's list as it is, or an answer's text parsed a unit at a
// time, the next unit a unit ahead on another thread and the last one freed on another, so that
// neither lengthens the writes and at most two units are held parsed.
class PulledOrders {
 public:
  Json parsed;
  std::shared_ptr<const JsonListText> text;
  size_t perUnit = 1;

  size_t size() const { return text ? text->size() : parsed.size(); }
  // Read in order; valid until the next unit's first order is read.
  const Json& operator[](size_t i) {
    if (!text) return parsed[i];
    if (i < _from || i - _from >= _unit.size()) _take(i);
    return _unit[i - _from];
  }

 private:
  static Json::array_t _parse(const JsonListText& text, size_t from, size_t end) {
    Json::array_t out;
    out.reserve(end - from);
    for (size_t i = from; i < end; ++i) out.push_back(text.element(i));
    return out;
  }
  void _take(size_t i) {
    Json done = Json::array();
    done.get_ref<Json::array_t&>() = std::move(_unit);
    releaseInBackground(std::move(done));
    if (_ahead.valid() && _aheadFrom == i) {
      _unit = _ahead.get();
    } else {
      _unit = _parse(*text, i, std::min(size(), i + perUnit));
    }
    _from = i;
    const size_t next = i + _unit.size();
    if (next >= size()) return;
    _aheadFrom = next;
    _ahead =
        std::async(std::launch::async, [held = text, next, end = std::min(size(), next + perUnit)] {
          return _parse(*held, next, end);
        });
  }

  Json::array_t _unit;
  size_t _from = 0;
  std::future<Json::array_t> _ahead;
  size_t _aheadFrom = 0;
};

namespace {

Q_LOGGING_CATEGORY(lcPull, "corvanta.sync.pull")

using syncState::kLastPullAt;
using syncState::kOrdersNameTheirDay;

// The answer's list under `key`: nothing when missing or null, an error when not a list.
const Json* _list(const Json& answer, const char* key) {
  return JsonFields(answer, "pull answer").list(key);
}

// What an order's lines come to: each its own total, else its price × quantity.
int64_t _sumOfLines(const std::vector<OrderItemsCompanion>& lines) {
  int64_t sum = 0;
  for (const OrderItemsCompanion& l : lines) {
    const std::optional<int64_t> total =
        l.lineTotalCents.present() ? l.lineTotalCents.value() : std::optional<int64_t>();
    sum += total ? *total : l.unitPriceCents.value().value_or(0) * l.quantity.value();
  }
  return sum;
}

// The server's columns of an order, the same for a new and a known one.
void _serverColumns(OrdersCompanion& row, const JsonFields& o) {
  const JsonFields delivery = o.object("delivery", "delivery");
  row.serverId = o.lenientInteger("id");
  row.serverNumber = o.lenientInteger("number");
  row.tableId = o.lenientInteger("table_id");
  row.waiterId = o.lenientInteger("waiter_id");
  row.staffSessionId = o.lenientInteger("staff_session_id");
  row.status = o.text("status").value_or(QStringLiteral("pending"));
  row.paymentStatus = o.text("payment_status").value_or(orders::kUnpaid);
  row.paymentMethod = o.text("payment_method");
  row.deliveryMethodId = delivery.lenientInteger("method_id");
  row.deliveryMethodKey = delivery.text("method_key");
  row.deliveryMethodName = delivery.text("method_name");
  row.deliveryCustomerName = delivery.text("customer_name");
  row.deliveryPhone = delivery.text("phone");
  row.deliveryAddress = delivery.text("address");
  row.deliveryFeeCents = delivery.lenientCents("fee").value_or(0);
  row.totalCents = o.lenientCents("total").value_or(0);
  // The cash and card parts of a payment the server holds, so a sale paid on another till
  // counts in the reports as it was taken; an answer without them leaves the till's own.
  const Json* payments = o.list("payments");
  // Payments beyond the sale's total (a salon that keeps a second one beside the first) count up
  // to the total, the first ones first: the rest is a disagreement the pull marks.
  if (row.paymentStatus.value() == orders::kPaid && payments && !payments->empty()) {
    int64_t cash = 0;
    int64_t card = 0;
    int64_t left = std::max<int64_t>(row.totalCents.value(), 0);
    for (size_t i = 0; i < payments->size(); ++i) {
      const JsonFields payment((*payments)[i], "payment", static_cast<int64_t>(i), &o);
      const int64_t amount = std::min(payment.lenientCents("amount").value_or(0), left);
      left -= amount;
      (payment.text("method") == QStringLiteral("card") ? card : cash) += amount;
    }
    row.cashCents = cash;
    row.cardCents = card;
  }
  row.synced = true;
}

std::vector<OrderItemsCompanion> _lines(const JsonFields& o, const QString& uuid) {
  std::vector<OrderItemsCompanion> lines;
  const Json* items = o.list("items");
  if (!items) return lines;
  for (size_t j = 0; j < items->size(); ++j) {
    const JsonFields line((*items)[j], "line", static_cast<int64_t>(j), &o);
    if (!line.isObject()) line.fail("items", "a list of maps");
    OrderItemsCompanion row;
    row.orderUuid = uuid;
    row.itemId = line.lenientInteger("menu_item_id");
    row.name = line.text("name").value_or(QString());
    row.unitPriceCents = line.lenientCents("unit_price");
    row.quantity = line.lenientInteger("quantity").value_or(1);
    row.lineTotalCents = line.lenientCents("line_total");
    row.optionIdsJson = line.jsonText("option_ids", "[]");
    lines.push_back(std::move(row));
  }
  return lines;
}

// One pulled order as it will be written: read whole before anything is written, so that a
// bad member skips the order and nothing of it.
struct PulledOrder {
  QString uuid;
  std::vector<orders::SalonPayment> payments;
  OrdersCompanion row;
  std::vector<OrderItemsCompanion> lines;
  // Whether the order came with its list of lines, empty or not: a sale another till emptied
  // (merged away, split whole) comes with none.
  bool listsLines = false;
  // The business day the server names, by client UUID or by id.
  std::optional<QString> dayUuid;
  std::optional<int64_t> dayId;
  // The appointment the sale was checked out from, and whether it is a part split off a sale.
  std::optional<int64_t> reservationId;
  bool splitPart = false;
};

// The days of the answer, known before its orders are written: an order may name a day that
// arrives further down.
struct AnswerDays {
  QHash<int64_t, QString> uuidById;
  QSet<QString> uuids;
};

AnswerDays _answerDays(const Json& answer) {
  AnswerDays out;
  const Json* days = answer.is_object() ? presentMember(answer, "days") : nullptr;
  if (!days || !days->is_array()) return out;
  for (const Json& day : *days) {
    if (!day.is_object()) continue;
    const Json* id = presentMember(day, "id");
    const Json* uuid = presentMember(day, "client_uuid");
    if (!uuid || !uuid->is_string() || uuid->get<std::string>().empty()) continue;
    const QString text = fromUtf8(uuid->get<std::string>());
    out.uuids.insert(text);
    if (const std::optional<int64_t> n = id ? jsonInt64(*id) : std::nullopt) {
      out.uuidById.insert(*n, text);
    }
  }
  return out;
}

std::optional<PulledOrder> _readOrder(const Json& element, size_t index, const QDateTime& now) {
  const JsonFields o(element, "order", static_cast<int64_t>(index));
  if (!o.isObject()) {
    throw InvalidDataException(QStringLiteral("order %1 is not a map").arg(index));
  }
  const std::optional<QString> uuid = o.text("client_uuid");
  if (!uuid || uuid->isEmpty()) return std::nullopt;
  PulledOrder out;
  out.uuid = *uuid;
  _serverColumns(out.row, o);
  out.row.localNumber = o.text("local_reference");
  out.row.createdAt = o.time("created_at").value_or(now);
  out.lines = _lines(o, *uuid);
  if (const Json* payments = o.list("payments")) {
    for (size_t i = 0; i < payments->size(); ++i) {
      const JsonFields payment((*payments)[i], "payment", static_cast<int64_t>(i), &o);
      out.payments.push_back({payment.text("method") == QStringLiteral("card"),
                              payment.lenientCents("amount").value_or(0),
                              payment.text("terminal_uuid"), payment.text("terminal_name")});
    }
  }
  out.listsLines = o.list("items") != nullptr;
  out.dayUuid = o.text("business_day_uuid");
  if (out.dayUuid && out.dayUuid->isEmpty()) out.dayUuid.reset();
  out.dayId = o.lenientInteger("business_day_id");
  out.reservationId = o.lenientInteger("reservation_id");
  const std::optional<QString> splitFrom = o.text("split_from");
  out.splitPart = splitFrom && !splitFrom->isEmpty();
  return out;
}

// The client UUID of the day a pulled order names, when the answer or the till has that day.
std::optional<QString> _dayOf(Connection& c, const PosDatabase& db, const AnswerDays& answerDays,
                              const PulledOrder& p) {
  if (p.dayUuid) return p.dayUuid;
  if (!p.dayId) return std::nullopt;
  if (const auto it = answerDays.uuidById.constFind(*p.dayId); it != answerDays.uuidById.cend()) {
    return *it;
  }
  const auto day = c.getSingleOrNull(select(db.businessDays).where(db.businessDays.id == *p.dayId));
  if (day && day->clientUuid && !day->clientUuid->isEmpty()) return day->clientUuid;
  return std::nullopt;
}

// The salon's state of a pulled order, read before the row is trimmed for writing.
orders::SalonOrder _salonOf(const PulledOrder& p) {
  return {p.row.status.value(), p.row.paymentStatus.value(), p.row.totalCents.value(),
          p.row.deliveryFeeCents.value(), p.payments};
}

// An order paid here keeps what this till took: its payment, and the total and lines it was
// paid for; a status the salon gave it elsewhere (merged, cancelled) goes to the conflict.
void _keepPayment(OrdersCompanion& row, const QString& uuid, const orders::TillEvents& events) {
  row.paymentStatus = Value<QString>::absent();
  row.paymentMethod = Value<std::optional<QString>>::absent();
  row.cashCents = Value<int64_t>::absent();
  row.cardCents = Value<int64_t>::absent();
  row.totalCents = Value<int64_t>::absent();
  row.deliveryFeeCents = Value<int64_t>::absent();
  const bool answered = !events.paymentUnsent.contains(uuid);
  // Until the salon answers the payment its state is the till's.
  if (!answered || row.status.value() == orders::kMerged ||
      row.status.value() == orders::kCancelled) {
    row.status = Value<QString>::absent();
  }
  if (!answered || events.paymentRefused.contains(uuid)) row.synced = Value<bool>::absent();
}

// A sale this till split off one that another till was paid for, and then collected: the
// lines it took were paid on the other till too. Marked once the pull shows both, whichever comes
// last; a later pull keeps the mark.
void _markSplitsOffPaidElsewhere(Connection& tx, const PosDatabase& db,
                                 const QHash<QString, std::optional<QString>>& paidElsewhere,
                                 const std::vector<QString>& pulled) {
  const OrdersTable& t = db.orders;
  const std::vector<QString> sources(paidElsewhere.keyBegin(), paidElsewhere.keyEnd());
  Expr named = t.clientUuid.isIn(pulled) && t.splitFromUuid.isNotNull();
  if (!sources.empty()) named = t.splitFromUuid.isIn(sources) || std::move(named);
  for (const Order& split : tx.get(select(t).where(std::move(named)))) {
    if (!ShiftLedger::paidHere(split) || split.serverConflict || !split.splitFromUuid) continue;
    const QString& from = *split.splitFromUuid;
    std::optional<QString> payer;
    if (const auto it = paidElsewhere.constFind(from); it != paidElsewhere.cend()) {
      payer = *it;
    } else {
      const auto source = tx.getSingleOrNull(select(t).where(t.clientUuid == from));
      if (!source || source->paymentStatus != orders::kPaid) continue;
      const std::optional<orders::ServerConflict> mark = orders::serverConflict(*source);
      const bool elsewhere = !ShiftLedger::paidHere(*source) ||
                             (mark && (mark->kind == orders::conflictKind::kRefused ||
                                       mark->kind == orders::conflictKind::kPaidElsewhere));
      if (!elsewhere) continue;
      if (mark) payer = mark->terminalName;
      if (!payer) {
        payer = SettingsRepository::readEntry(tx, db.syncStateEntries,
                                              syncState::kOrderPaidOnPrefix + from);
      }
    }
    const orders::ServerConflict c = orders::splitOffPaidElsewhere(split, payer);
    qCWarning(lcPull).nospace() << "order " << split.clientUuid
                                << " was split off a sale paid on another till";
    OrdersCompanion row;
    row.serverConflict = std::optional<QString>(orders::serverConflictJson(c));
    tx.update(t, t.clientUuid == split.clientUuid, row);
  }
}

// A sale of an appointment as the pull shows it.
struct AppointmentSale {
  QString uuid;
  int64_t reservationId = 0;
  bool paid = false;
  bool livePaid = false;
  // The till that took it, when the salon names another than this one.
  std::optional<QString> payer;
  int64_t paidCents = 0;
};

AppointmentSale _appointmentSale(const PulledOrder& p, const std::optional<QString>& ownTerminal) {
  AppointmentSale sale{p.uuid, p.reservationId.value_or(0)};
  const QString& status = p.row.status.value();
  sale.paid = p.row.paymentStatus.value() == orders::kPaid;
  sale.livePaid = sale.paid && status != orders::kMerged && status != orders::kCancelled;
  sale.payer = orders::otherPayerOf(p.payments, ownTerminal);
  for (const orders::SalonPayment& payment : p.payments) sale.paidCents += payment.cents;
  if (p.payments.empty()) sale.paidCents = p.row.totalCents.value();
  return sale;
}

// One appointment checked out on two tills before either heard of the other, at a salon that
// kept both: the sale this till took carries the mark, whichever of the two the pull brings,
// until the salon holds the other one no more. A mark of another kind stands.
void _markAppointmentsPaidTwice(Connection& tx, const PosDatabase& db,
                                const std::vector<AppointmentSale>& sales) {
  if (sales.empty()) return;
  QHash<int64_t, std::vector<const AppointmentSale*>> byReservation;
  for (const AppointmentSale& sale : sales) byReservation[sale.reservationId].push_back(&sale);
  // This till's sales of those appointments: its own events name them, and the pulled ones.
  const OutboxTable& o = db.outbox;
  std::string in;
  std::vector<SqlValue> binds;
  for (auto it = byReservation.cbegin(); it != byReservation.cend(); ++it) {
    in += in.empty() ? "?" : ",?";
    binds.emplace_back(it.key());
  }
  const Expr names{"json_valid(" + o.payloadJson.qualified() + ") AND json_extract(" +
                       o.payloadJson.qualified() + ", '$.reservation_id') IN (" + in + ")",
                   std::move(binds)};
  QHash<QString, int64_t> reservationOf;
  for (const AppointmentSale& sale : sales) reservationOf.insert(sale.uuid, sale.reservationId);
  for (const OutboxData& row : tx.get(select(o).where(o.type == events::kOrderCreated && names))) {
    const std::optional<Json> payload = parseJson(row.payloadJson);
    if (!payload || !payload->is_object()) continue;
    const Json* uuid = presentMember(*payload, "client_uuid");
    const Json* reservation = presentMember(*payload, "reservation_id");
    const std::optional<int64_t> id = reservation ? jsonInt64(*reservation) : std::nullopt;
    if (uuid && uuid->is_string() && id)
      reservationOf.insert(fromUtf8(uuid->get<std::string>()), *id);
  }
  const OrdersTable& t = db.orders;
  const std::vector<QString> candidates(reservationOf.keyBegin(), reservationOf.keyEnd());
  for (const Order& here : tx.get(select(t).where(t.clientUuid.isIn(candidates)))) {
    if (!ShiftLedger::paidHere(here) || here.splitFromUuid) continue;
    const std::optional<orders::ServerConflict> before = orders::serverConflict(here);
    if (before && before->kind != orders::conflictKind::kAppointment) continue;
    const AppointmentSale* other = nullptr;
    bool otherGone = false;
    for (const AppointmentSale* sale : byReservation.value(reservationOf.value(here.clientUuid))) {
      if (sale->uuid == here.clientUuid) continue;
      const auto theirs = tx.getSingleOrNull(select(t).where(t.clientUuid == sale->uuid));
      if (theirs && ShiftLedger::paidHere(*theirs)) continue;  // both taken here: no other till
      if (sale->livePaid && !other) other = sale;
      // Cancelled or merged away at the salon; a sale of it still held was never the other one.
      if (sale->paid && !sale->livePaid) otherGone = true;
    }
    std::optional<orders::ServerConflict> mark = before;
    if (other) {
      mark = orders::appointmentPaidTwice(here, other->payer, other->paidCents);
    } else if (otherGone) {
      mark.reset();
    }
    if (mark == before) continue;
    if (mark) {
      qCWarning(lcPull).noquote() << "order" << here.clientUuid << "is a sale of appointment"
                                  << reservationOf.value(here.clientUuid)
                                  << "which the salon holds paid on"
                                  << mark->terminalName.value_or(QStringLiteral("?")) << "too";
    }
    OrdersCompanion row;
    row.serverConflict =
        mark ? std::optional<QString>(orders::serverConflictJson(*mark)) : std::optional<QString>();
    tx.update(t, t.clientUuid == here.clientUuid, row);
  }
}

void _logConflict(const Order& here, const std::optional<orders::ServerConflict>& conflict) {
  const std::optional<orders::ServerConflict> before = orders::serverConflict(here);
  if (before == conflict) return;
  if (!conflict) {
    qCInfo(lcPull).noquote() << "order" << here.clientUuid << "agrees with the salon again";
    return;
  }
  const auto amount = [](std::optional<int64_t> cents) {
    return QString::number(wireAmount(cents.value_or(0)), 'f', 2);
  };
  qCWarning(lcPull).noquote() << "order" << here.clientUuid
                              << "differs from the salon:" << conflict->kind << "- the salon has it"
                              << conflict->status.value_or(QString()) << "at"
                              << amount(conflict->totalCents) << "paid on"
                              << conflict->terminalName.value_or(QStringLiteral("?"))
                              << conflict->reason.value_or(QString()) << "- this till took"
                              << amount(conflict->amountCents);
}

// Orders [from, from + count) of the answer in one transaction; returns where the next unit
// starts. A bad element is logged and skipped; a database failure rolls the unit back.
size_t _applyOrders(Connection& c, const PosDatabase& db, PulledOrders& orderList,
                    const AnswerDays& answerDays, size_t from, size_t count, const QDateTime& now,
                    int& skipped, bool& namedADay) {
  const OrdersTable& t = db.orders;
  const size_t end = std::min(orderList.size(), from + count);
  std::vector<PulledOrder> pulled;
  pulled.reserve(end - from);
  for (size_t i = from; i < end; ++i) {
    try {
      if (std::optional<PulledOrder> one = _readOrder(orderList[i], i, now)) {
        pulled.push_back(std::move(*one));
      }
    } catch (const InvalidDataException& error) {
      qCWarning(lcPull) << "pulled order skipped:" << error.message();
      ++skipped;
    }
  }
  if (pulled.empty()) return end;
  c.transaction([&](Connection& tx) {
    // The unit's known orders in one query.
    std::vector<QString> uuids;
    uuids.reserve(pulled.size());
    for (const PulledOrder& p : pulled) uuids.push_back(p.uuid);
    QHash<QString, std::optional<QString>> known;
    QHash<QString, QString> knownDays;
    QHash<QString, Order> heldByUuid;
    const std::vector<Order> held = tx.get(select(t).where(t.clientUuid.isIn(uuids)));
    for (const Order& o : held) {
      known.insert(o.clientUuid, o.localNumber);
      heldByUuid.insert(o.clientUuid, o);
      if (o.businessDayUuid) knownDays.insert(o.clientUuid, *o.businessDayUuid);
    }
    // Only orders the till already holds can carry events of its own.
    std::vector<QString> heldUuids;
    for (const Order& o : held) heldUuids.push_back(o.clientUuid);
    const orders::TillEvents events =
        heldUuids.empty() ? orders::TillEvents{} : orders::tillEventsIn(tx, db, heldUuids);
    const std::optional<QString> ownTerminal =
        SettingsRepository::readEntry(tx, db.syncStateEntries, syncState::kTerminalUuid);
    // The tills that took the payments of orders paid elsewhere, kept for a refusal to name.
    std::vector<SyncStateEntriesCompanion> paidOn;
    const auto notePaidOn = [&](const PulledOrder& p) {
      if (p.row.paymentStatus.value() != orders::kPaid) return;
      if (const std::optional<QString> payer = orders::otherPayerOf(p.payments, ownTerminal)) {
        SyncStateEntriesCompanion entry;
        entry.key = syncState::kOrderPaidOnPrefix + p.uuid;
        entry.value = *payer;
        paidOn.push_back(std::move(entry));
      }
    };
    // Orders of this unit another till was paid for, with its name when the salon gave it.
    QHash<QString, std::optional<QString>> paidElsewhere;
    const QSet<QString> ownDays(knownDays.cbegin(), knownDays.cend());
    const QSet<QString> closedDays = OrdersRepository::closedDaysIn(
        tx, db, std::vector<QString>(ownDays.begin(), ownDays.end()), now);
    // New orders are written together: a few statements for the unit, not one per row (each
    // statement that touches the search index pays for a flush of it).
    std::vector<OrdersCompanion> fresh;
    std::vector<OrderItemsCompanion> freshLines;
    const auto writeFresh = [&] {
      tx.insertAll(t, fresh);
      tx.insertAll(db.orderItems, freshLines);
      fresh.clear();
      freshLines.clear();
    };
    std::vector<AppointmentSale> appointmentSales;
    for (PulledOrder& p : pulled) {
      const orders::SalonOrder salon = _salonOf(p);
      // A part split off the appointment's sale is that sale's, not a second checkout of it.
      if (p.reservationId && !p.splitPart)
        appointmentSales.push_back(_appointmentSale(p, ownTerminal));
      OrdersCompanion& row = p.row;
      const std::optional<QString> day = _dayOf(tx, db, answerDays, p);
      if (p.dayUuid || p.dayId) namedADay = true;
      if (day) row.businessDayUuid = day;
      const auto stored = known.constFind(p.uuid);
      // Held before this unit, or written just now by an earlier element of the same answer.
      const auto heldHere = heldByUuid.constFind(p.uuid);
      const bool wasHeld = heldHere != heldByUuid.cend();
      const bool paidHere =
          wasHeld && (ShiftLedger::paidHere(*heldHere) || events.paidHere.contains(p.uuid));
      if (!paidHere) notePaidOn(p);

      if (stored == known.constEnd()) {
        row.clientUuid = p.uuid;
        // A repeat of the uuid further down the answer updates what was just written.
        known.insert(p.uuid, row.localNumber.value());
        fresh.push_back(std::move(row));
        std::move(p.lines.begin(), p.lines.end(), std::back_inserter(freshLines));
        continue;
      }
      if (!fresh.empty()) writeFresh();
      // A sale of this till that the server counts in another day than the one it opened: that
      // opening went into the server's day, and the till's other sales of it follow.
      const QString ownDay = knownDays.value(p.uuid);
      // Counted as owed there, and collected since on another till: that money is the day's the
      // salon files it in, and the closed day's report keeps what it said.
      const bool owedThere = wasHeld && !orders::isPaid(*heldHere) && !paidHere &&
                             salon.paymentStatus == orders::kPaid;
      if (closedDays.contains(ownDay) && !owedThere) {
        // Counted in a closing here: moved, it would be counted again in the next day's.
        row.businessDayUuid = Value<std::optional<QString>>::absent();
      } else if (day && !ownDay.isEmpty() && ownDay != *day && !answerDays.uuids.contains(ownDay) &&
                 tx.count(db.businessDays, db.businessDays.clientUuid == ownDay) == 0) {
        OrdersRepository::followDayIn(tx, db, ownDay, *day);
      }
      // A known order keeps its creation time, and its lines unless they changed elsewhere.
      row.createdAt = Value<QDateTime>::absent();
      if (*stored) row.localNumber = *stored;
      const bool reshapeUnsent = events.reshapeUnsent.contains(p.uuid);
      std::optional<orders::ServerConflict> conflict;
      if (paidHere) {
        conflict = orders::paidHereConflict(*heldHere, salon, events, ownTerminal);
        // Collected here with the lines of a merge or split the salon refused: it holds the
        // sale otherwise.
        if (const auto refused = events.reshapeRefused.constFind(p.uuid);
            !conflict && refused != events.reshapeRefused.cend()) {
          conflict = orders::refusedReshape(salon, *refused);
          conflict->amountCents = orders::takenAmount(*heldHere);
        }
        _keepPayment(row, p.uuid, events);
      } else if (const auto refused = events.reshapeRefused.constFind(p.uuid);
                 refused != events.reshapeRefused.cend()) {
        // A refusal is the salon's answer: its state stands, and the refusal stays in sight.
        conflict = orders::refusedReshape(salon, *refused);
        if (row.status.value() != orders::kMerged) {
          row.mergedIntoUuid = std::optional<QString>();
        }
      } else {
        conflict = orders::paidOffTotal(salon);
      }
      if (reshapeUnsent) {
        // A split or merge the server has not seen yet: its totals, fee and state are the till's.
        row.status = Value<QString>::absent();
        row.deliveryFeeCents = Value<int64_t>::absent();
        row.totalCents = Value<int64_t>::absent();
        row.synced = Value<bool>::absent();
      }
      // Split off a sale another till was paid for, or a sale of an appointment another till
      // was paid for too: that stays so (the latter until a pull shows that other sale gone).
      if (!conflict && paidHere && wasHeld) {
        const std::optional<orders::ServerConflict> before = orders::serverConflict(*heldHere);
        if (before && (before->kind == orders::conflictKind::kSplit ||
                       before->kind == orders::conflictKind::kAppointment)) {
          conflict = before;
        }
      }
      if (wasHeld) _logConflict(*heldHere, conflict);
      // Paid on another till: this till's payment, if it took one, the salon refused.
      if (salon.paymentStatus == orders::kPaid &&
          (!paidHere || (conflict && (conflict->kind == orders::conflictKind::kRefused ||
                                      conflict->kind == orders::conflictKind::kPaidElsewhere)))) {
        const std::optional<QString> payer = orders::otherPayerOf(p.payments, ownTerminal);
        paidElsewhere.insert(p.uuid, payer);
      }
      row.serverConflict = conflict ? std::optional<QString>(orders::serverConflictJson(*conflict))
                                    : std::optional<QString>();
      tx.update(t, t.clientUuid == p.uuid, row);
      // Lines another till changed come to another amount than the till's: the server's replace
      // them, so that a report lists what its total counts. Not while a change of the till's own
      // to the order is unsent, nor on an order paid here: it keeps the lines it was paid for.
      if (p.listsLines && !reshapeUnsent && !paidHere) {
        const OrderItemsTable& l = db.orderItems;
        int64_t sum = 0;
        for (const OrderItem& line : tx.get(select(l).where(l.orderUuid == p.uuid))) {
          sum += orders::lineTotal(line);
        }
        if (sum != _sumOfLines(p.lines)) {
          tx.remove(l, l.orderUuid == p.uuid);
          tx.insertAll(l, p.lines);
        }
      }
    }
    writeFresh();
    tx.insertAll(db.syncStateEntries, paidOn, InsertMode::insertOrReplace);
    _markSplitsOffPaidElsewhere(tx, db, paidElsewhere, uuids);
    _markAppointmentsPaidTwice(tx, db, appointmentSales);
  });
  return end;
}

BusinessDaysCompanion _day(const JsonFields& d) {
  BusinessDaysCompanion row;
  row.id = d.integer("id");
  row.clientUuid = d.text("client_uuid");
  row.date = d.text("date").value_or(QString());
  row.status = d.text("status").value_or(QStringLiteral("open"));
  return row;
}

SessionsCompanion _session(const JsonFields& s) {
  SessionsCompanion row;
  row.id = s.integer("id");
  row.clientUuid = s.text("client_uuid");
  row.number = s.integerOrNull("number");
  row.waiterId = s.truncated("waiter_id");
  row.openedAt = s.time("opened_at");
  row.closedAt = s.time("closed_at");
  row.ordersCount = s.lenientInteger("orders_count");
  row.salesTotalCents = s.lenientCents("sales_total");
  row.cashTotalCents = s.lenientCents("cash_total");
  row.cardTotalCents = s.lenientCents("card_total");
  row.onlineTotalCents = s.lenientCents("online_total");
  row.unpaidTotalCents = s.lenientCents("unpaid_total");
  row.status = s.text("status").value_or(QStringLiteral("open"));
  return row;
}

}  // namespace

PullSync::PullSync(PosApi& api, PosDatabase& db, PullSyncOptions options)
    : _api(api), _db(db), _customers(db), _options(std::move(options)) {
  _options.ordersPerUnit = std::max(1, _options.ordersPerUnit);
}

PullSync::~PullSync() { *_alive = false; }

QCoro::Task<> PullSync::pull() {
  const std::shared_ptr<bool> alive = _alive;
  const PosDatabase& db = _db;
  auto read = _db.run([&db](Connection& c) {
    return SettingsRepository::readEntry(c, db.syncStateEntries, kLastPullAt);
  });
  const std::optional<QString> since = co_await read;
  if (!*alive) co_return;
  auto fetch = _api.pullText(since);
  std::shared_ptr<JsonListText> text = co_await fetch;
  if (!*alive) co_return;
  Json rest = text->takeRest();
  auto orders = std::make_shared<PulledOrders>();
  orders->text = std::move(text);
  orders->perUnit = static_cast<size_t>(_options.ordersPerUnit);
  auto apply = _apply(std::move(rest), std::move(orders));
  co_await apply;
}

QCoro::Task<> PullSync::applyPullPayload(Json answer) {
  auto orders = std::make_shared<PulledOrders>();
  if (answer.is_object()) {
    if (const auto it = answer.find("orders"); it != answer.end() && it->is_array()) {
      orders->parsed = std::exchange(*it, Json::array());
    }
  }
  return _apply(std::move(answer), std::move(orders));
}

QCoro::Task<> PullSync::_apply(Json answer, std::shared_ptr<PulledOrders> orders) {
  const std::shared_ptr<bool> alive = _alive;
  const PosDatabase& db = _db;
  // Shared by the units of work; the last one frees it on the worker.
  const auto payload = std::make_shared<Json>(std::move(answer));
  const auto skipped = std::make_shared<int>(0);
  const size_t perUnit = static_cast<size_t>(_options.ordersPerUnit);
  const auto answerDays = std::make_shared<AnswerDays>(_answerDays(*payload));
  const auto namedADay = std::make_shared<bool>(false);

  for (size_t next = 0;;) {
    const QDateTime now = _options.clock();
    auto unit = _db.run([&db, payload, orders, answerDays, namedADay, skipped, next, perUnit,
                         now](Connection& c) -> std::optional<size_t> {
      // Checked here still: an "orders" that is no list fails the pull before anything is written.
      if (!_list(*payload, "orders") || next >= orders->size()) return std::nullopt;
      return _applyOrders(c, db, *orders, *answerDays, next, perUnit, now, *skipped, *namedADay);
    });
    const std::optional<size_t> done = co_await unit;
    if (!*alive) co_return;
    if (!done) break;
    next = *done;
  }
  const bool broughtOrders = orders->size() > 0;
  // Freeing the answer's text takes milliseconds: not on the event loop.
  QThreadPool::globalInstance()->start([held = std::move(orders)]() mutable { held.reset(); });

  Json customers;
  if (const auto it = payload->find("customers"); it != payload->end()) {
    customers = std::move(*it);
  }
  auto applyCustomers = _customers.applyCustomersSkippingBad(std::move(customers));
  *skipped += co_await applyCustomers;
  if (!*alive) co_return;

  const QDateTime now = _options.clock();
  auto rest =
      _db.transaction([&db, payload, skipped, namedADay, broughtOrders, now](Connection& c) {
        Json owned = std::move(*payload);
        // Read first: an answer whose cursor cannot be read moves nothing.
        const std::optional<QString> serverTime =
            JsonFields(owned, "pull answer").text("server_time");
        const Json* days = _list(owned, "days");
        const Json* sessions = _list(owned, "sessions");
        const auto each = [&](const Json* list, const char* kind, const auto& write) {
          for (size_t i = 0; list && i < list->size(); ++i) {
            try {
              write(JsonFields((*list)[i], kind, static_cast<int64_t>(i)));
            } catch (const InvalidDataException& error) {
              qCWarning(lcPull) << "pulled" << kind << "skipped:" << error.message();
              ++*skipped;
            }
          }
        };
        each(days, "day", [&](const JsonFields& d) {
          c.insert(db.businessDays, _day(d), InsertMode::insertOrReplace);
        });
        each(sessions, "session", [&](const JsonFields& s) {
          c.insert(db.sessions, _session(s), InsertMode::insertOrReplace);
        });
        // The rows the server put this till's openings in may just have arrived.
        OrdersRepository::followAcceptedOpeningsIn(c, db, now);
        // The orders themselves went unit by unit: only whether the answer brought any is left.
        if (broughtOrders) {
          SettingsRepository::writeEntry(c, db.syncStateEntries, kOrdersNameTheirDay,
                                         *namedADay ? QStringLiteral("1") : QStringLiteral("0"));
        }
        // The cursor moves only once everything above is stored.
        const QString cursor = serverTime ? *serverTime : utcIsoText(now);
        if (!cursor.isEmpty()) {
          SettingsRepository::writeEntry(c, db.syncStateEntries, kLastPullAt, cursor);
        }
        releaseInBackground(std::move(owned));
      });
  co_await rest;
  if (*alive && *skipped > 0) qCWarning(lcPull) << *skipped << "pulled elements skipped";
}

}  // namespace corvanta
