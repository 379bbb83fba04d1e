#include "data/local/orders_repository.h"

#include <QHash>
#include <QSet>
#include <QUuid>
#include <algorithm>

#include "core/errors.h"
#include "core/json_read.h"
#include "core/money.h"
#include "core/time_text.h"
#include "data/local/app_state_repository.h"
#include "data/local/order_conflicts.h"
#include "data/local/sale_state.h"
#include "data/local/settings_repository.h"
#include "data/local/shift_ledger.h"
#include "data/local/sync_state_keys.h"

namespace corvanta {

namespace {

const QString kOpen = QStringLiteral("open");
using outboxStatus::kApplied;
using outboxStatus::kPending;

bool _filled(const std::optional<QString>& s) { return s && !s->isEmpty(); }

// "payments" (cash first, then card, each only when above zero; the key only when either is),
// then the foreign currency of the payment.
void _putPayment(Json& p, const PaymentDetails& pay) {
  if (pay.cashCents > 0 || pay.cardCents > 0) {
    Json list = Json::array();
    if (pay.cashCents > 0)
      list.push_back(Json{{"method", "cash"}, {"amount", wireAmount(pay.cashCents)}});
    if (pay.cardCents > 0)
      list.push_back(Json{{"method", "card"}, {"amount", wireAmount(pay.cardCents)}});
    p["payments"] = std::move(list);
  }
  if (pay.paidCurrency) p["paid_currency"] = utf8(*pay.paidCurrency);
  if (pay.paidAmount) p["paid_amount"] = *pay.paidAmount;
  if (pay.exchangeRate) p["exchange_rate"] = *pay.exchangeRate;
}

// The delivery as the pull reads it back ("delivery" of an order): the keys that are set.
Json _deliveryJson(const OrderDelivery& d) {
  Json out = Json::object();
  if (d.methodId) out["method_id"] = *d.methodId;
  if (d.methodKey) out["method_key"] = utf8(*d.methodKey);
  if (d.methodName) out["method_name"] = utf8(*d.methodName);
  if (d.customerName) out["customer_name"] = utf8(*d.customerName);
  if (d.phone) out["phone"] = utf8(*d.phone);
  if (d.address) out["address"] = utf8(*d.address);
  return out;
}

std::vector<int64_t> _sorted(std::vector<int64_t> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The client UUID an event's payload names, when it is text.
std::optional<QString> _clientUuidOf(const Json& payload) {
  const auto it = payload.find("client_uuid");
  if (it == payload.end() || !it->is_string()) return std::nullopt;
  return fromUtf8(it->get<std::string>());
}

}  // namespace

OrdersRepository::OrdersRepository(PosDatabase& db, OutboxRepository& outbox, QString terminalUuid,
                                   std::function<QString()> newUuid)
    : _db(db),
      _outbox(outbox),
      _terminalUuid(std::move(terminalUuid)),
      _newUuid(std::move(newUuid)) {
  if (!_newUuid) _newUuid = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
}

QString OrdersRepository::_now() const { return utcIsoText(_outbox.now()); }

QDateTime OrdersRepository::now() const { return _outbox.now(); }

QString OrdersRepository::_nextLocalNumber(Connection& c) const {
  const QString key = QStringLiteral("local_sequence:") + _terminalUuid;
  bool ok = false;
  const int64_t stored = SettingsRepository::readEntry(c, _db.syncStateEntries, key)
                             .value_or(QString())
                             .toLongLong(&ok);
  const int64_t next = (ok ? stored : 0) + 1;
  SettingsRepository::writeEntry(c, _db.syncStateEntries, key, QString::number(next));
  return QStringLiteral("T") + _terminalUuid.left(4).toUpper() + QLatin1Char('-') +
         QString::number(next);
}

void OrdersRepository::_restoreTenderedLinesIn(Connection& c, const Order& order,
                                               const std::vector<OrderItem>& tendered,
                                               int64_t tenderedTotalCents) const {
  const OrderItemsTable& l = _db.orderItems;
  const auto sum = [](const std::vector<OrderItem>& lines) {
    int64_t total = 0;
    for (const OrderItem& line : lines) total += orders::lineTotal(line);
    return total;
  };
  // Only lines that are what was collected, over lines that are not.
  if (sum(tendered) != tenderedTotalCents) return;
  if (sum(c.get(select(l).where(l.orderUuid == order.clientUuid))) == tenderedTotalCents) return;
  c.remove(l, l.orderUuid == order.clientUuid);
  for (const OrderItem& line : tendered) {
    OrderItemsCompanion row;
    row.orderUuid = order.clientUuid;
    row.itemId = line.itemId;
    row.name = line.name;
    row.unitPriceCents = line.unitPriceCents;
    row.quantity = line.quantity;
    row.lineTotalCents = line.lineTotalCents;
    row.optionIdsJson = line.optionIdsJson;
    row.unit = line.unit;
    row.comment = line.comment;
    row.originUuid = line.originUuid;
    c.insert(l, row);
  }
}

void OrdersRepository::_insertLines(Connection& c, const QString& orderUuid,
                                    const std::vector<CartLine>& lines,
                                    const std::vector<int64_t>& amounts) const {
  for (size_t i = 0; i < lines.size(); ++i) {
    const CartLine& line = lines[i];
    OrderItemsCompanion row;
    row.orderUuid = orderUuid;
    row.itemId = line.itemId;
    row.name = line.name;
    row.unitPriceCents = line.unitPriceCents;
    row.quantity = line.quantity;
    row.lineTotalCents =
        std::optional<int64_t>(i < amounts.size() ? amounts[i] : line.lineTotalCents());
    row.optionIdsJson = orders::encodeOptionIds(line.optionIds);
    row.comment = line.comment;
    c.insert(_db.orderItems, row);
  }
}

QCoro::Task<QString> OrdersRepository::createOrder(NewOrder sale,
                                                   std::optional<int64_t> completedAppointment) {
  const QString clientUuid = _newUuid();
  auto work = _db.transaction([this, &sale, &clientUuid, completedAppointment](Connection& c) {
    createOrderIn(c, sale, clientUuid);
    if (completedAppointment) completeAppointmentIn(c, *completedAppointment);
  });
  co_await work;
  co_return clientUuid;
}

void OrdersRepository::createOrderIn(Connection& c, const NewOrder& sale,
                                     const QString& clientUuid) const {
  int64_t total = 0;
  for (const CartLine& line : sale.lines) total += line.lineTotalCents();
  std::optional<int64_t> menuId = sale.menuId;
  for (const CartLine& line : sale.lines) {
    if (menuId) break;
    menuId = line.menuId;
  }

  const QString localNumber = _nextLocalNumber(c);
  // The sale belongs to the day and session that are open, or being opened, when it is recorded,
  // whatever screen it comes from; without them (closed here or on another till, or never
  // opened) it opens the next ones rather than join closed ones or none.
  const Shift shift = _openShiftIn(c, sale.waiterId);
  const bool paid = sale.paymentStatus == orders::kPaid;
  if (sale.tableId) {
    PosTablesCompanion occupied;
    occupied.status = QStringLiteral("occupied");
    c.update(_db.posTables, _db.posTables.id == *sale.tableId, occupied);
  }

  OrdersCompanion row;
  row.clientUuid = clientUuid;
  row.localNumber = std::optional<QString>(localNumber);
  row.tableId = sale.tableId;
  row.waiterId = sale.waiterId;
  row.staffSessionId = shift.session.id;
  row.staffSessionUuid = shift.session.clientUuid;
  row.paymentStatus = sale.paymentStatus;
  row.paymentMethod = sale.payment.paymentMethod;
  row.note = std::optional<QString>();
  const OrderDelivery& delivery = sale.delivery;
  row.deliveryMethodId = delivery.methodId;
  row.deliveryMethodKey = delivery.methodKey;
  row.deliveryMethodName = delivery.methodName;
  row.deliveryCustomerName = delivery.customerName;
  row.deliveryPhone = delivery.phone;
  row.deliveryAddress = delivery.address;
  row.deliveryFeeCents = int64_t{0};
  row.totalCents = total;
  row.cashCents = sale.payment.cashCents;
  row.cardCents = sale.payment.cardCents;
  row.customerId = sale.customerId;
  row.customerPhone = sale.customerPhone;
  row.customerName = sale.customerName;
  row.marketingConsent = sale.marketingConsent;
  row.businessDayUuid = shift.dayUuid;
  if (paid) _stampPaidIn(row, shift);
  row.createdAt = _outbox.now();
  row.madeHere = true;
  c.insert(_db.orders, row);
  _insertLines(c, clientUuid, sale.lines);
  // The state the salon takes the sale in, as it is sent: what this till's later events on it
  // are replayed on until the salon shows its own.
  orders::SalonSale taken;
  taken.localReference = localNumber;
  taken.tableId = sale.tableId;
  taken.waiterId = sale.waiterId;
  taken.staffSessionId = shift.session.id;
  taken.paymentStatus = sale.paymentStatus;
  taken.paymentMethod = sale.payment.paymentMethod;
  taken.deliveryMethodId = delivery.methodId;
  taken.deliveryMethodKey = delivery.methodKey;
  taken.deliveryMethodName = delivery.methodName;
  taken.deliveryCustomerName = delivery.customerName;
  taken.deliveryPhone = delivery.phone;
  taken.deliveryAddress = delivery.address;
  taken.totalCents = total;
  taken.createdAt = _outbox.now();
  taken.reservationId = sale.reservationId;
  taken.linesListed = true;
  for (const CartLine& line : sale.lines) {
    orders::SaleLine l;
    l.itemId = line.itemId;
    l.name = line.name;
    l.unitPriceCents = line.unitPriceCents;
    l.quantity = line.quantity;
    l.lineTotalCents = line.lineTotalCents();
    l.optionIdsJson = orders::encodeOptionIds(line.optionIds);
    l.comment = line.comment;
    taken.lines.push_back(std::move(l));
  }
  orders::putSalonSalesIn(c, _db, {{clientUuid, std::move(taken)}});
  if (sale.emptiedCart) {
    AppStateRepository::putIn(c, _db, sale.emptiedCart->key, sale.emptiedCart->value,
                              _outbox.now());
  }

  Json p = Json::object();
  p["client_uuid"] = utf8(clientUuid);
  p["menu_id"] = jsonOrNull(menuId);
  p["table_id"] = jsonOrNull(sale.tableId);
  p["local_reference"] = utf8(localNumber);
  p["waiter_id"] = jsonOrNull(sale.waiterId);
  if (sale.reservationId) p["reservation_id"] = *sale.reservationId;
  p["note"] = nullptr;
  if (_filled(sale.customerPhone)) p["customer_phone"] = utf8(*sale.customerPhone);
  if (_filled(sale.customerName)) p["customer_name"] = utf8(*sale.customerName);
  if (sale.marketingConsent) p["marketing_consent"] = true;
  if (!delivery.isEmpty()) p["delivery"] = _deliveryJson(delivery);
  if (sale.receiptPrintMode) p["receipt_print_mode"] = utf8(*sale.receiptPrintMode);
  p["payment_status"] = utf8(sale.paymentStatus);
  p["payment_method"] = jsonOrNull(sale.payment.paymentMethod);
  _putPayment(p, sale.payment);
  // Where the salon files the sale, and its payment: the till's day and session, never a clock.
  _putMadeIn(p, shift);
  if (paid) _putPaidIn(p, shift);
  p["occurred_at"] = utf8(_now());
  Json items = Json::array();
  for (const CartLine& line : sale.lines) {
    Json item = Json::object();
    item["menu_item_id"] = jsonOrNull(line.itemId);
    item["quantity"] = line.quantity;
    if (line.weight) item["weight"] = *line.weight;
    if (line.unit) item["unit"] = utf8(*line.unit);
    if (line.unitPriceCents) item["unit_price"] = wireAmount(*line.unitPriceCents);
    if (line.practitionerId) item["waiter_id"] = *line.practitionerId;
    item["options"] = line.optionIds;
    // What the person typed for the line reaches the server and the other tills.
    if (_filled(line.comment)) item["comment"] = utf8(*line.comment);
    items.push_back(std::move(item));
  }
  p["items"] = std::move(items);
  _outbox.enqueueIn(c, events::kOrderCreated, p);
}

QCoro::Task<> OrdersRepository::completeAppointment(int64_t reservationId) {
  auto work = _db.transaction(
      [this, reservationId](Connection& c) { completeAppointmentIn(c, reservationId); });
  co_await work;
}

QCoro::Task<> OrdersRepository::checkInAppointment(int64_t id) {
  auto work = _db.transaction([this, id](Connection& c) {
    AppointmentsCompanion seated;
    seated.status = QStringLiteral("seated");
    seated.statusLabel = std::optional<QString>(QStringLiteral("Installée"));
    // An appointment that is gone tells the server nothing.
    if (c.update(_db.appointments, _db.appointments.id == id, seated) == 0) return;
    _outbox.enqueueIn(c, events::kAppointmentCheckedIn, Json{{"reservation_id", id}});
  });
  co_await work;
}

void OrdersRepository::completeAppointmentIn(Connection& c, int64_t reservationId) const {
  AppointmentsCompanion done;
  done.status = QStringLiteral("completed");
  done.statusLabel = std::optional<QString>(QStringLiteral("Terminée"));
  c.update(_db.appointments, _db.appointments.id == reservationId, done);
  _outbox.enqueueIn(c, events::kAppointmentCompleted, Json{{"reservation_id", reservationId}});
}

// Sessions and business days.

namespace {

struct PendingOpening {
  QString clientUuid;
  std::optional<int64_t> waiterId;
  bool closed = false;
};

// The openings and closings of days and sessions still waiting in the outbox, or taken by the
// server lately (an opening until its row has arrived), in queue order. A payload that cannot be
// read, or that names no client UUID, opens nothing.
struct PendingShifts {
  std::vector<PendingOpening> days;
  std::vector<PendingOpening> sessions;
  QSet<QString> closedDays;
  QSet<QString> closedSessionUuids;
  QSet<int64_t> closedSessionIds;
  // A day's closing waits: the server closes the day's open sessions with it.
  bool dayClosing = false;
};

struct ShiftEvent {
  QString type;
  bool accepted = false;
  Json payload;
  std::optional<QString> uuid;
};

// The client UUIDs among `uuids` that a row of `table` carries.
template <typename Table>
QSet<QString> _arrived(Connection& c, const Table& table, const std::vector<QString>& uuids) {
  QSet<QString> out;
  if (uuids.empty()) return out;
  for (const auto& row : c.get(select(table).where(table.clientUuid.isIn(uuids)))) {
    if (row.clientUuid) out.insert(*row.clientUuid);
  }
  return out;
}

PendingShifts _pendingShifts(Connection& c, const PosDatabase& db, const QDateTime& now) {
  PendingShifts out;
  const OutboxTable& o = db.outbox;
  const auto rows =
      c.get(select(o)
                .where(o.status.isIn({kPending, kApplied}) &&
                       o.type.isIn({events::kDayOpened, events::kDayClosed, events::kSessionOpened,
                                    events::kSessionClosed}) &&
                       (o.status == kPending ||
                        o.createdAt >= now.addSecs(-OrdersRepository::kAcceptedShiftSeconds)))
                .orderBy({byRowid(o)}));  // queue order: the clock may have been set back
  std::vector<ShiftEvent> shiftEvents;
  std::vector<QString> acceptedDays;
  std::vector<QString> acceptedSessions;
  for (const OutboxData& row : rows) {
    auto payload = parseJson(row.payloadJson);
    if (!payload || !payload->is_object()) continue;
    ShiftEvent e{row.type, row.status == kApplied, std::move(*payload), std::nullopt};
    e.uuid = _clientUuidOf(e.payload);
    if (e.accepted && _filled(e.uuid)) {
      if (e.type == events::kDayOpened) acceptedDays.push_back(*e.uuid);
      if (e.type == events::kSessionOpened) acceptedSessions.push_back(*e.uuid);
    }
    shiftEvents.push_back(std::move(e));
  }
  const QSet<QString> arrivedDays = _arrived(c, db.businessDays, acceptedDays);
  const QSet<QString> arrivedSessions = _arrived(c, db.sessions, acceptedSessions);

  for (const ShiftEvent& e : shiftEvents) {
    const Json& payload = e.payload;
    const std::optional<QString>& uuid = e.uuid;
    if (e.type == events::kDayOpened) {
      if (_filled(uuid) && !(e.accepted && arrivedDays.contains(*uuid))) {
        out.days.push_back({*uuid, std::nullopt});
      }
    } else if (e.type == events::kDayClosed) {
      if (_filled(uuid)) out.closedDays.insert(*uuid);
      // Once accepted, the sync has closed the day's session rows itself.
      if (!e.accepted) out.dayClosing = true;
      for (PendingOpening& session : out.sessions) session.closed = true;
    } else if (e.type == events::kSessionOpened) {
      const auto waiter = payload.find("waiter_id");
      if (_filled(uuid) && waiter != payload.end() &&
          !(e.accepted && arrivedSessions.contains(*uuid))) {
        out.sessions.push_back({*uuid, jsonInt64(*waiter)});
      }
    } else {
      if (_filled(uuid)) out.closedSessionUuids.insert(*uuid);
      if (const auto id = payload.find("session_id"); id != payload.end()) {
        if (const auto value = jsonInt64(*id)) out.closedSessionIds.insert(*value);
      }
    }
  }
  for (PendingOpening& day : out.days) day.closed = out.closedDays.contains(day.clientUuid);
  for (PendingOpening& session : out.sessions) {
    if (out.closedSessionUuids.contains(session.clientUuid)) session.closed = true;
  }
  return out;
}

// The pending events of `type` that name `from` name `to` instead.
void _renamePending(Connection& c, const OutboxTable& o, const QString& type, const QString& from,
                    const QString& to) {
  for (const OutboxData& row : c.get(select(o).where(o.status == kPending && o.type == type))) {
    auto payload = parseJson(row.payloadJson);
    if (!payload || !payload->is_object() || _clientUuidOf(*payload) != from) continue;
    (*payload)["client_uuid"] = utf8(to);
    OutboxCompanion set;
    set.payloadJson = jsonText(*payload);
    c.update(o, o.operationUuid == row.operationUuid, set);
  }
}

// The session's rows: by its id, or by its client UUID.
Expr _sessionRows(const SessionsTable& s, const orders::SessionRef& session) {
  if (session.id && _filled(session.clientUuid)) {
    return s.id == *session.id || s.clientUuid == *session.clientUuid;
  }
  if (session.id) return s.id == *session.id;
  if (_filled(session.clientUuid)) return s.clientUuid == *session.clientUuid;
  return Expr{"0", {}};
}

}  // namespace

void OrdersRepository::followDayIn(Connection& c, const PosDatabase& db, const QString& from,
                                   const QString& to) {
  if (from.isEmpty() || to.isEmpty() || from == to) return;
  OrdersCompanion set;
  set.businessDayUuid = std::optional<QString>(to);
  c.update(db.orders, db.orders.businessDayUuid == from, set);
  OrdersCompanion paidIn;
  paidIn.paidBusinessDayUuid = std::optional<QString>(to);
  c.update(db.orders, db.orders.paidBusinessDayUuid == from, paidIn);
  ClosingReportsCompanion kept;
  kept.dayUuid = std::optional<QString>(to);
  c.update(db.closingReports, db.closingReports.dayUuid == from, kept);
  _renamePending(c, db.outbox, events::kDayClosed, from, to);
}

void OrdersRepository::followAcceptedOpeningsIn(Connection& c, const PosDatabase& db,
                                                const QDateTime& now) {
  const OutboxTable& o = db.outbox;
  struct Opening {
    QString operationUuid;
    bool day = false;
    Json payload;
    QString uuid;
    int64_t subject = 0;
  };
  std::vector<Opening> openings;
  std::vector<int64_t> dayIds;
  std::vector<int64_t> sessionIds;
  for (const OutboxData& row : c.get(select(o).where(
           o.status == kApplied && o.type.isIn({events::kDayOpened, events::kSessionOpened}) &&
           o.createdAt >= now.addSecs(-kAcceptedShiftSeconds)))) {
    auto payload = parseJson(row.payloadJson);
    if (!payload || !payload->is_object()) continue;
    const std::optional<QString> uuid = _clientUuidOf(*payload);
    const auto subject = payload->find("subject_id");
    if (!_filled(uuid) || subject == payload->end()) continue;
    const std::optional<int64_t> id = jsonInt64(*subject);
    if (!id) continue;
    const bool day = row.type == events::kDayOpened;
    (day ? dayIds : sessionIds).push_back(*id);
    openings.push_back({row.operationUuid, day, std::move(*payload), *uuid, *id});
  }
  if (openings.empty()) return;
  QHash<int64_t, QString> dayUuids;
  if (!dayIds.empty()) {
    for (const BusinessDay& d :
         c.get(select(db.businessDays).where(db.businessDays.id.isIn(dayIds)))) {
      if (_filled(d.clientUuid)) dayUuids.insert(d.id, *d.clientUuid);
    }
  }
  QHash<int64_t, QString> sessionUuids;
  if (!sessionIds.empty()) {
    for (const Session& s : c.get(select(db.sessions).where(db.sessions.id.isIn(sessionIds)))) {
      if (_filled(s.clientUuid)) sessionUuids.insert(s.id, *s.clientUuid);
    }
  }
  for (Opening& opening : openings) {
    const QHash<int64_t, QString>& rows = opening.day ? dayUuids : sessionUuids;
    const auto to = rows.constFind(opening.subject);
    if (to == rows.constEnd() || *to == opening.uuid) continue;
    if (opening.day) {
      followDayIn(c, db, opening.uuid, *to);
    } else {
      OrdersCompanion set;
      set.staffSessionUuid = std::optional<QString>(*to);
      c.update(db.orders, db.orders.staffSessionUuid == opening.uuid, set);
      OrdersCompanion paidIn;
      paidIn.paidSessionUuid = std::optional<QString>(*to);
      c.update(db.orders, db.orders.paidSessionUuid == opening.uuid, paidIn);
      ClosingReportsCompanion kept;
      kept.sessionUuid = std::optional<QString>(*to);
      c.update(db.closingReports, db.closingReports.sessionUuid == opening.uuid, kept);
      _renamePending(c, o, events::kSessionClosed, opening.uuid, *to);
    }
    // The opening now names the row the server put it in: it has arrived.
    opening.payload["client_uuid"] = utf8(*to);
    OutboxCompanion set;
    set.payloadJson = jsonText(opening.payload);
    c.update(o, o.operationUuid == opening.operationUuid, set);
  }
}

QSet<QString> OrdersRepository::closedDaysIn(Connection& c, const PosDatabase& db,
                                             const std::vector<QString>& days,
                                             const QDateTime& now) {
  QSet<QString> out;
  if (days.empty()) return out;
  const BusinessDaysTable& d = db.businessDays;
  for (const BusinessDay& day :
       c.get(select(d).where(d.clientUuid.isIn(days) && d.status != kOpen))) {
    if (_filled(day.clientUuid)) out.insert(*day.clientUuid);
  }
  const QSet<QString> closing = _pendingShifts(c, db, now).closedDays;
  for (const QString& day : days) {
    if (closing.contains(day)) out.insert(day);
  }
  return out;
}

OrdersRepository::Shift OrdersRepository::_shiftIn(Connection& c,
                                                   std::optional<int64_t> waiterId) const {
  const PendingShifts pending = _pendingShifts(c, _db, _outbox.now());
  Shift out;
  // The newest open day that no closing waits for; one without a client UUID gives way to a
  // pending opening.
  const auto& d = _db.businessDays;
  for (const BusinessDay& day : c.get(select(d).where(d.status == kOpen).orderBy({d.id.desc()}))) {
    if (_filled(day.clientUuid) && pending.closedDays.contains(*day.clientUuid)) {
      out.dayClosed = true;
      continue;
    }
    out.hasDay = true;
    if (_filled(day.clientUuid)) out.dayUuid = day.clientUuid;
    break;
  }
  if (!out.dayUuid) {
    for (auto it = pending.days.rbegin(); it != pending.days.rend(); ++it) {
      if (it->closed) {
        out.dayClosed = true;
        continue;
      }
      out.hasDay = true;
      out.dayUuid = it->clientUuid;
      break;
    }
  }
  if (out.hasDay) out.dayClosed = false;
  if (!waiterId) return out;

  for (auto it = pending.sessions.rbegin(); it != pending.sessions.rend(); ++it) {
    if (it->waiterId != waiterId) continue;
    if (it->closed) {
      out.sessionClosed = true;
      continue;
    }
    out.pendingSession = it->clientUuid;
    break;
  }
  const auto& s = _db.sessions;
  for (const Session& row : c.get(
           select(s).where(s.status == kOpen && s.waiterId == *waiterId).orderBy({s.id.desc()}))) {
    if (pending.dayClosing || pending.closedSessionIds.contains(row.id) ||
        (_filled(row.clientUuid) && pending.closedSessionUuids.contains(*row.clientUuid))) {
      out.sessionClosed = true;
      continue;
    }
    out.session = orders::sessionRefOf(row);
    break;
  }
  if (out.session.isEmpty() && out.pendingSession) out.session.clientUuid = out.pendingSession;
  if (!out.session.isEmpty()) out.sessionClosed = false;
  return out;
}

QString OrdersRepository::_queueDayOpeningIn(Connection& c) const {
  const QString uuid = _newUuid();
  _outbox.enqueueIn(c, events::kDayOpened,
                    Json{{"client_uuid", utf8(uuid)}, {"occurred_at", utf8(_now())}});
  return uuid;
}

QString OrdersRepository::_queueSessionOpeningIn(Connection& c, int64_t waiterId) const {
  const QString uuid = _newUuid();
  _outbox.enqueueIn(
      c, events::kSessionOpened,
      Json{{"client_uuid", utf8(uuid)}, {"waiter_id", waiterId}, {"occurred_at", utf8(_now())}});
  return uuid;
}

QCoro::Task<> OrdersRepository::ensureShiftOpen(int64_t waiterId) {
  auto work = _db.transaction([this, waiterId](Connection& c) { ensureShiftOpenIn(c, waiterId); });
  co_await work;
}

void OrdersRepository::ensureShiftOpenIn(Connection& c, int64_t waiterId) const {
  _openShiftIn(c, waiterId);
}

OrdersRepository::Shift OrdersRepository::_openShiftIn(Connection& c,
                                                       std::optional<int64_t> waiterId) const {
  Shift shift = _shiftIn(c, waiterId);
  if (!shift.hasDay) {
    shift.dayUuid = _queueDayOpeningIn(c);
    shift.hasDay = true;
  }
  if (waiterId && shift.session.isEmpty()) {
    shift.session.clientUuid = _queueSessionOpeningIn(c, *waiterId);
  }
  return shift;
}

void OrdersRepository::_stampPaidIn(OrdersCompanion& row, const Shift& shift) {
  row.paidSessionId = shift.session.id;
  row.paidSessionUuid = shift.session.clientUuid;
  row.paidBusinessDayUuid = shift.dayUuid;
}

// Left out when the till has none: an optional member is never sent as null.
void OrdersRepository::_putMadeIn(Json& p, const Shift& shift) {
  if (shift.dayUuid) p["business_day_uuid"] = utf8(*shift.dayUuid);
  if (shift.session.clientUuid) p["staff_session_uuid"] = utf8(*shift.session.clientUuid);
}

void OrdersRepository::_putPaidIn(Json& p, const Shift& shift) const {
  if (shift.session.clientUuid) p["paid_session_uuid"] = utf8(*shift.session.clientUuid);
  if (!shift.session.clientUuid && shift.session.id) p["paid_session_id"] = *shift.session.id;
  if (shift.dayUuid) p["paid_business_day_uuid"] = utf8(*shift.dayUuid);
  // The salon names it back on the payment: the pull tells this till's payments from another's,
  // also when a hub relayed the event.
  p["terminal_uuid"] = utf8(_terminalUuid);
}

QCoro::Task<> OrdersRepository::closeShift(bool printReport, int64_t waiterId) {
  // One unit: two closings at once still queue one "session.closed".
  auto work = _db.transaction([this, printReport, waiterId](Connection& c) {
    const Shift shift = _shiftIn(c, waiterId);
    const QString clientUuid =
        shift.session.clientUuid.value_or(shift.pendingSession.value_or(QString()));
    if (clientUuid.isEmpty()) return;
    _outbox.enqueueIn(c, events::kSessionClosed,
                      Json{{"client_uuid", utf8(clientUuid)},
                           {"waiter_id", waiterId},
                           {"print_report", printReport},
                           {"occurred_at", utf8(_now())}});
  });
  co_await work;
}

QCoro::Task<bool> OrdersRepository::closeSessionById(int64_t waiterId, int64_t sessionId) {
  return closeSession(orders::SessionRef{sessionId, std::nullopt}, waiterId, false);
}

// Closed already: its row reads closed, or its closing (or its day's) waits in the outbox.
bool OrdersRepository::_sessionClosedIn(Connection& c, const orders::SessionRef& session) const {
  const PendingShifts pending = _pendingShifts(c, _db, _outbox.now());
  if (session.id && pending.closedSessionIds.contains(*session.id)) return true;
  if (_filled(session.clientUuid) && pending.closedSessionUuids.contains(*session.clientUuid)) {
    return true;
  }
  for (const PendingOpening& opening : pending.sessions) {
    if (opening.clientUuid == session.clientUuid && opening.closed) return true;
  }
  const auto& s = _db.sessions;
  for (const Session& row : c.get(select(s).where(_sessionRows(s, session)))) {
    if (row.status != kOpen || pending.dayClosing) return true;
    if (_filled(row.clientUuid) && pending.closedSessionUuids.contains(*row.clientUuid)) {
      return true;
    }
    if (pending.closedSessionIds.contains(row.id)) return true;
  }
  return false;
}

QCoro::Task<bool> OrdersRepository::closeSession(orders::SessionRef session, int64_t waiterId,
                                                 bool printReport, std::optional<KeptReport> kept) {
  if (session.isEmpty()) co_return false;
  auto work = _db.transaction([this, session, waiterId, printReport, &kept](Connection& c) {
    if (_sessionClosedIn(c, session)) return false;
    // The row as it stands now: a session summed while it was being opened has one since.
    orders::SessionRef named = session;
    const auto& s = _db.sessions;
    for (const Session& row : c.get(select(s).where(_sessionRows(s, session)))) {
      named.id = row.id;
      if (_filled(row.clientUuid)) named.clientUuid = row.clientUuid;
    }
    Json p = Json::object();
    if (_filled(named.clientUuid)) p["client_uuid"] = utf8(*named.clientUuid);
    if (named.id) p["session_id"] = *named.id;
    p["waiter_id"] = waiterId;
    p["print_report"] = printReport;
    p["occurred_at"] = utf8(_now());
    _outbox.enqueueIn(c, events::kSessionClosed, p);
    if (kept) keepReportIn(c, *kept, ShiftLedger::kSessionKind, std::nullopt, named);
    return true;
  });
  co_return co_await work;
}

int64_t OrdersRepository::keepReportIn(Connection& c, const KeptReport& kept, const char* kind,
                                       const std::optional<QString>& dayUuid,
                                       const orders::SessionRef& session) const {
  std::optional<int64_t> job;
  if (kept.printType && kept.printTicket) {
    // Waiting in the queue from the closing's commit on; the drawer is no part of a report.
    Json stored = *kept.printTicket;
    stored["open_drawer"] = false;
    PrintOutboxCompanion row;
    row.type = *kept.printType;
    row.payloadJson = jsonText(stored);
    row.attempts = int64_t{0};
    row.status = QStringLiteral("pending");
    row.lastError = std::optional<QString>();
    row.createdAt = _outbox.now();
    job = c.insert(_db.printOutbox, row);
  }
  ClosingReportsCompanion row;
  row.kind = QString::fromLatin1(kind);
  row.dayUuid = dayUuid;
  row.sessionUuid = session.clientUuid;
  row.sessionId = session.id;
  row.reportJson = jsonText(kept.report);
  row.printJobId = job;
  row.closedAt = _outbox.now();
  return c.insert(_db.closingReports, row);
}

std::optional<QString> OrdersRepository::openDayClientUuidIn(Connection& c) const {
  return _shiftIn(c, std::nullopt).dayUuid;
}

QCoro::Task<std::optional<QString>> OrdersRepository::openDayClientUuid() {
  return _db.run([this](Connection& c) { return openDayClientUuidIn(c); });
}

orders::SessionRef OrdersRepository::currentSessionIn(Connection& c, int64_t waiterId) const {
  return _shiftIn(c, waiterId).session;
}

QCoro::Task<orders::SessionRef> OrdersRepository::currentSession(int64_t waiterId) {
  return _db.run([this, waiterId](Connection& c) { return currentSessionIn(c, waiterId); });
}

bool OrdersRepository::_closeDayIn(Connection& c, const QString& clientUuid,
                                   bool printReport) const {
  if (clientUuid.isEmpty()) return false;
  // One "day.closed" per day, however often it is asked for; none for a day closed meanwhile,
  // nor for one this till no longer knows by that name (its opening went into the salon's day).
  const PendingShifts pending = _pendingShifts(c, _db, _outbox.now());
  if (pending.closedDays.contains(clientUuid)) return false;
  const auto& d = _db.businessDays;
  if (c.count(d, d.clientUuid == clientUuid && d.status != kOpen) > 0) return false;
  const bool known =
      c.count(d, d.clientUuid == clientUuid) > 0 ||
      std::any_of(pending.days.begin(), pending.days.end(),
                  [&](const PendingOpening& day) { return day.clientUuid == clientUuid; });
  if (!known) return false;
  Json payload = Json::object();
  payload["client_uuid"] = utf8(clientUuid);
  payload["print_report"] = printReport;
  payload["occurred_at"] = utf8(_now());
  _outbox.enqueueIn(c, events::kDayClosed, payload);
  return true;
}

QCoro::Task<> OrdersRepository::closeDay(bool printReport) {
  auto work = _db.transaction([this, printReport](Connection& c) {
    const std::optional<QString> uuid = openDayClientUuidIn(c);
    if (uuid) _closeDayIn(c, *uuid, printReport);
  });
  co_await work;
}

QCoro::Task<bool> OrdersRepository::closeDayByUuid(QString clientUuid, bool printReport,
                                                   std::optional<KeptReport> kept) {
  if (clientUuid.isEmpty()) co_return false;
  auto work = _db.transaction([this, clientUuid, printReport, &kept](Connection& c) {
    if (!_closeDayIn(c, clientUuid, printReport)) return false;
    if (kept) keepReportIn(c, *kept, ShiftLedger::kDayKind, clientUuid, orders::SessionRef{});
    return true;
  });
  co_return co_await work;
}

// Settling, splitting and merging.

QCoro::Task<> OrdersRepository::payOrder(OrderPayment payment) {
  auto work = _db.transaction([this, &payment](Connection& c) { payOrderIn(c, payment); });
  co_await work;
}

void OrdersRepository::payOrderIn(Connection& c, const OrderPayment& pay) const {
  const auto order =
      c.getSingleOrNull(select(_db.orders).where(_db.orders.clientUuid == pay.clientUuid));
  // Settling twice, or an order that no longer exists as such, would tell the server of a
  // payment that did not happen.
  if (!order) throw StateError(QStringLiteral("Unknown order"));
  // Taken already (the tender returned): recorded as taken here, the salon's view beside it.
  std::optional<orders::ServerConflict> conflict;
  try {
    orders::refuseTakenElsewhereIn(c, _db, *order);
  } catch (const orders::TakenElsewhereError& elsewhere) {
    if (!pay.keepIfTakenElsewhere) throw;
    conflict =
        orders::takenElsewhere(*order, elsewhere, pay.payment.cashCents + pay.payment.cardCents);
  }
  if (!conflict && !orders::isLive(*order))
    throw StateError(QStringLiteral("The order was cancelled or merged"));
  if (!conflict && orders::isPaid(*order))
    throw StateError(QStringLiteral("The order is already paid"));
  // A sale left without lines (they were collected here on another sale) has nothing to
  // collect: nothing taken for nothing is no payment.
  if (order->totalCents == 0 && pay.tenderedTotalCents == 0 &&
      pay.payment.cashCents + pay.payment.cardCents == 0 &&
      c.count(_db.orderItems, _db.orderItems.orderUuid == pay.clientUuid) == 0) {
    throw StateError(QStringLiteral("The order has no line to collect"));
  }
  // Another till or a pull changed the order while it was being paid: what was collected is
  // not what it is worth now. Before the money is taken that is a refusal; once taken, the
  // payment stands for what it was tendered for, beside the salon's total.
  if (!conflict && order->totalCents != pay.tenderedTotalCents) {
    if (!pay.keepIfTakenElsewhere)
      throw OrderChangedError(pay.tenderedTotalCents, order->totalCents);
    conflict = orders::changedMeanwhile(*order, pay.payment.cashCents + pay.payment.cardCents);
  }

  // The money counts in the day and session open now for the member taking it, opened first
  // when none is: a held sale settled after a closing is the next day's.
  const Shift shift = _openShiftIn(c, pay.waiterId ? pay.waiterId : order->waiterId);
  OrdersCompanion set;
  if (conflict) {
    set.serverConflict = std::optional<QString>(orders::serverConflictJson(*conflict));
    // The sale this till collected, at the total it collected.
    if (!orders::isLive(*order)) set.status = QStringLiteral("pending");
    set.totalCents = pay.tenderedTotalCents;
    if (pay.tenderedLines)
      _restoreTenderedLinesIn(c, *order, *pay.tenderedLines, pay.tenderedTotalCents);
  }
  set.paymentStatus = orders::kPaid;
  set.paymentMethod = pay.payment.paymentMethod;
  set.cashCents = pay.payment.cashCents;
  set.cardCents = pay.payment.cardCents;
  _stampPaidIn(set, shift);
  set.synced = false;
  c.update(_db.orders, _db.orders.clientUuid == pay.clientUuid, set);

  Json p = Json::object();
  p["client_uuid"] = utf8(pay.clientUuid);
  p["payment_method"] = jsonOrNull(pay.payment.paymentMethod);
  p["receipt_print_mode"] = utf8(pay.receiptPrintMode);
  _putPayment(p, pay.payment);
  _putPaidIn(p, shift);
  p["occurred_at"] = utf8(_now());
  _outbox.enqueueIn(c, events::kOrderPaid, p);
  // The lines paid here leave any other sale of this till that holds them too.
  orders::deriveSalesIn(c, _db, {pay.clientUuid}, {_outbox.now()});
}

void OrdersRepository::_requireOpenForPayment(const std::optional<Order>& order) {
  if (!order) throw StateError(QStringLiteral("Unknown order"));
  if (!orders::isLive(*order))
    throw StateError(QStringLiteral("The order was cancelled or merged"));
  if (!orders::isOpenForPayment(*order))
    throw StateError(QStringLiteral("The order is already paid"));
}

// Each moved line takes its quantity off the row it was chosen from: the first one with the same
// item, options, unit price and comment that still holds that much, counting what earlier moved
// lines already took; else the first row of the same item and options that does. A line that
// finds none fails the split. Amounts move, not prices: a row gives the share of its own total
// that the quantity taken is of its quantity, so the parts add up to the row. A weighed row (its
// item is sold by weight) moves whole, at its own total: its quantity counts no part of it.
// Nothing is written: the split's event moves them, replayed on the salon's state.
std::vector<OrdersRepository::MovedLine> OrdersRepository::_linesToMove(
    Connection& c, const QString& sourceClientUuid, const std::vector<CartLine>& lines) const {
  const auto& l = _db.orderItems;
  std::vector<OrderItem> rows =
      c.get(select(l).where(l.orderUuid == sourceClientUuid).orderBy({l.id.asc()}));
  std::vector<int64_t> itemIds;
  for (const OrderItem& row : rows) {
    if (row.itemId) itemIds.push_back(*row.itemId);
  }
  QSet<int64_t> weighedItems;
  if (!itemIds.empty()) {
    for (const Item& item : c.get(select(_db.items).where(_db.items.id.isIn(itemIds)))) {
      if (orders::isWeighedUnit(item.unit)) weighedItems.insert(item.id);
    }
  }
  const auto weighed = [&](size_t i) {
    return rows[i].itemId && weighedItems.contains(*rows[i].itemId);
  };
  std::vector<int64_t> taken(rows.size(), 0);
  std::vector<MovedLine> moved;
  moved.reserve(lines.size());
  for (const CartLine& line : lines) {
    const std::vector<int64_t> wanted = _sorted(line.optionIds);
    const auto holds = [&](size_t i) {
      // A quantity below one would give the source lines back instead of taking them.
      return line.quantity >= 1 && rows[i].itemId == line.itemId &&
             _sorted(orders::optionIds(rows[i])) == wanted &&
             (weighed(i) ? taken[i] == 0 : rows[i].quantity - taken[i] >= line.quantity);
    };
    const auto same = [&](size_t i) {
      return rows[i].unitPriceCents == line.unitPriceCents &&
             rows[i].comment.value_or(QString()) == line.comment.value_or(QString());
    };
    size_t match = rows.size();
    for (size_t i = 0; i < rows.size() && match == rows.size(); ++i) {
      if (holds(i) && same(i)) match = i;
    }
    for (size_t i = 0; i < rows.size() && match == rows.size(); ++i) {
      if (holds(i)) match = i;
    }
    if (match == rows.size()) {
      throw StateError(
          QStringLiteral("The line \"%1\" is not on the order in that quantity").arg(line.name));
    }
    const int64_t before = orders::movedShare(rows[match], taken[match]);
    const int64_t quantity = weighed(match) ? rows[match].quantity : line.quantity;
    taken[match] += quantity;
    moved.push_back({orders::movedShare(rows[match], taken[match]) - before,
                     rows[match].unitPriceCents, quantity, rows[match].comment});
  }
  return moved;
}

QCoro::Task<QString> OrdersRepository::splitOrder(std::vector<CartLine> lines,
                                                  QString sourceClientUuid,
                                                  std::optional<int64_t> tableId) {
  const QString newUuid = _newUuid();
  auto work = _db.transaction(
      [&, this](Connection& c) { splitOrderIn(c, lines, sourceClientUuid, tableId, newUuid); });
  co_await work;
  co_return newUuid;
}

void OrdersRepository::splitOrderIn(Connection& c, const std::vector<CartLine>& lines,
                                    const QString& sourceClientUuid, std::optional<int64_t> tableId,
                                    const QString& newUuid) const {
  const auto source =
      c.getSingleOrNull(select(_db.orders).where(_db.orders.clientUuid == sourceClientUuid));
  if (source) orders::refuseTakenElsewhereIn(c, _db, *source);
  _requireOpenForPayment(source);
  const std::vector<MovedLine> taken = _linesToMove(c, sourceClientUuid, lines);
  const QString localNumber = _nextLocalNumber(c);
  // The new lines are priced as the rows they come from.
  std::vector<CartLine> movedLines = lines;
  std::vector<int64_t> amounts;
  int64_t moved = 0;
  for (size_t i = 0; i < taken.size(); ++i) {
    movedLines[i].unitPriceCents = taken[i].unitPriceCents;
    movedLines[i].quantity = taken[i].quantity;
    movedLines[i].comment = taken[i].comment;
    amounts.push_back(taken[i].amountCents);
    moved = saturatingAdd(moved, taken[i].amountCents);
  }
  if (!isUsableCents(moved) || source->totalCents - source->deliveryFeeCents - moved < 0) {
    throw StateError(QStringLiteral("The order's lines here no longer add up to its total"));
  }

  // What this till records of the new sale itself; its lines, total and state are the split's,
  // derived below.
  OrdersCompanion row;
  row.clientUuid = newUuid;
  row.localNumber = std::optional<QString>(localNumber);
  row.tableId = tableId;
  row.waiterId = source->waiterId;
  // A new sale: in the day and session open now, never in its source's if they closed since.
  const Shift shift = _openShiftIn(c, source->waiterId);
  row.staffSessionId = shift.session.id;
  row.staffSessionUuid = shift.session.clientUuid;
  row.paymentStatus = orders::kUnpaid;
  orders::copyDelivery(row, *source);
  row.deliveryFeeCents = int64_t{0};
  row.totalCents = int64_t{0};
  row.splitFromUuid = std::optional<QString>(sourceClientUuid);
  row.customerId = source->customerId;
  row.customerPhone = source->customerPhone;
  row.customerName = source->customerName;
  row.marketingConsent = source->marketingConsent;
  row.businessDayUuid = shift.dayUuid;
  row.createdAt = _outbox.now();
  row.madeHere = true;
  c.insert(_db.orders, row);

  Json p = Json::object();
  p["source_client_uuid"] = utf8(sourceClientUuid);
  p["target_client_uuid"] = utf8(newUuid);
  p["local_reference"] = utf8(localNumber);
  if (tableId) p["table_id"] = *tableId;
  if (source->deliveryMethodId) p["delivery_method_id"] = *source->deliveryMethodId;
  if (source->deliveryCustomerName)
    p["delivery_customer_name"] = utf8(*source->deliveryCustomerName);
  if (source->deliveryPhone) p["delivery_phone"] = utf8(*source->deliveryPhone);
  if (source->deliveryAddress) p["delivery_address"] = utf8(*source->deliveryAddress);
  if (source->customerPhone) p["customer_phone"] = utf8(*source->customerPhone);
  if (source->customerName) p["customer_name"] = utf8(*source->customerName);
  if (source->marketingConsent) p["marketing_consent"] = true;
  Json moved_lines = Json::array();
  for (size_t i = 0; i < movedLines.size(); ++i) {
    const CartLine& line = movedLines[i];
    Json entry{{"menu_item_id", jsonOrNull(line.itemId)},
               {"quantity", line.quantity},
               {"options", line.optionIds}};
    // Which of the item's rows moved, for a server that prices the split by it.
    if (line.unitPriceCents) entry["unit_price"] = wireAmount(*line.unitPriceCents);
    // What it moves at: a weighed line's unit price is per kilo, not per line.
    entry["amount"] = wireAmount(amounts[i]);
    // Which of the rows of one price it is: the salon knows each line's comment.
    if (_filled(line.comment)) entry["comment"] = utf8(*line.comment);
    moved_lines.push_back(std::move(entry));
  }
  p["lines"] = std::move(moved_lines);
  // The new sale's own day and session, which may not be its source's.
  _putMadeIn(p, shift);
  p["occurred_at"] = utf8(_now());
  _outbox.enqueueIn(c, events::kOrderSplit, p);
  orders::deriveSalesIn(c, _db, {sourceClientUuid, newUuid}, {_outbox.now()});
}

QCoro::Task<> OrdersRepository::mergeOrders(std::vector<QString> sourceClientUuids,
                                            std::optional<int64_t> tableId,
                                            QString targetClientUuid) {
  std::vector<QString> sources;
  for (const QString& uuid : sourceClientUuids) {
    // Each source once: its lines and its fee move once.
    if (uuid != targetClientUuid &&
        std::find(sources.begin(), sources.end(), uuid) == sources.end())
      sources.push_back(uuid);
  }
  if (sources.empty()) co_return;
  auto work = _db.transaction(
      [&, this](Connection& c) { mergeOrdersIn(c, sources, tableId, targetClientUuid); });
  co_await work;
}

void OrdersRepository::mergeOrdersIn(Connection& c, const std::vector<QString>& sources,
                                     std::optional<int64_t> tableId, const QString& target) const {
  // Lines moved to an order that does not exist as such would be lost with their sale; a paid
  // order on either side would take money never collected, or drop money already taken.
  const auto targetRow =
      c.getSingleOrNull(select(_db.orders).where(_db.orders.clientUuid == target));
  if (targetRow) orders::refuseTakenElsewhereIn(c, _db, *targetRow);
  _requireOpenForPayment(targetRow);
  int64_t merged = targetRow->totalCents;
  for (const QString& uuid : sources) {
    const auto source = c.getSingleOrNull(select(_db.orders).where(_db.orders.clientUuid == uuid));
    if (source) orders::refuseTakenElsewhereIn(c, _db, *source);
    _requireOpenForPayment(source);
    merged = saturatingAdd(merged, source->totalCents);
  }
  if (!isUsableCents(merged)) throw orders::MergePastLimitError();

  Json list = Json::array();
  for (const QString& uuid : sources) list.push_back(utf8(uuid));
  Json p = Json::object();
  p["target_client_uuid"] = utf8(target);
  p["source_client_uuids"] = std::move(list);
  if (tableId) p["table_id"] = *tableId;
  p["occurred_at"] = utf8(_now());
  _outbox.enqueueIn(c, events::kOrderMerged, p);
  // The merge is what its event does to the salon's state; a refusal drops it from there.
  std::vector<QString> named = sources;
  named.push_back(target);
  orders::deriveSalesIn(c, _db, named, {_outbox.now()});
}

}  // namespace corvanta
