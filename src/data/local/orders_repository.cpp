#include "data/local/orders_repository.h"

#include <QUuid>
#include <algorithm>

#include "core/errors.h"
#include "core/money.h"
#include "core/time_text.h"
#include "data/local/settings_repository.h"

namespace corvanta {

namespace {

const QString kOpen = QStringLiteral("open");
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

std::vector<int64_t> _sorted(std::vector<int64_t> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The client UUID in a pending opening's payload, when it is text.
std::optional<QString> _clientUuidOf(const OutboxData& row) {
  const auto payload = parseJson(row.payloadJson);
  if (!payload || !payload->is_object()) return std::nullopt;
  const auto it = payload->find("client_uuid");
  if (it == payload->end() || !it->is_string()) return std::nullopt;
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
  std::optional<int64_t> staffSession;
  if (sale.waiterId) {
    const auto& s = _db.sessions;
    const auto rows = c.get(select(s)
                                .where(s.status == kOpen && s.waiterId == *sale.waiterId)
                                .orderBy({s.id.desc()})
                                .limit(1));
    if (!rows.empty()) staffSession = rows.front().id;
  }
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
  row.staffSessionId = staffSession;
  row.paymentStatus = sale.paymentStatus;
  row.paymentMethod = sale.payment.paymentMethod;
  row.note = std::optional<QString>();
  row.deliveryMethodId = std::optional<int64_t>();
  row.deliveryMethodKey = std::optional<QString>();
  row.deliveryMethodName = std::optional<QString>();
  row.deliveryCustomerName = std::optional<QString>();
  row.deliveryPhone = std::optional<QString>();
  row.deliveryAddress = std::optional<QString>();
  row.deliveryFeeCents = int64_t{0};
  row.totalCents = total;
  row.cashCents = sale.payment.cashCents;
  row.cardCents = sale.payment.cardCents;
  row.customerId = sale.customerId;
  row.customerPhone = sale.customerPhone;
  row.customerName = sale.customerName;
  row.marketingConsent = sale.marketingConsent;
  // The sale belongs to the day that is open (or being opened) when it is recorded.
  row.businessDayUuid = openDayClientUuidIn(c);
  row.createdAt = _outbox.now();
  c.insert(_db.orders, row);
  _insertLines(c, clientUuid, sale.lines);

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
  if (sale.receiptPrintMode) p["receipt_print_mode"] = utf8(*sale.receiptPrintMode);
  p["payment_status"] = utf8(sale.paymentStatus);
  p["payment_method"] = jsonOrNull(sale.payment.paymentMethod);
  _putPayment(p, sale.payment);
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

std::vector<OutboxData> OrdersRepository::_pendingOfKind(Connection& c, const QString& kind) const {
  const auto& o = _db.outbox;
  return c.get(select(o)
                   .where(o.type == kind && o.status == kPending)
                   .orderBy({o.createdAt.desc(), byRowid(o, true)}));
}

bool OrdersRepository::_hasPending(Connection& c, const QString& kind) const {
  const auto& o = _db.outbox;
  return c.count(o, o.type == kind && o.status == kPending) > 0;
}

// The newest pending opening of this member's session: another member's never counts.
std::optional<QString> OrdersRepository::_pendingSessionOpening(Connection& c,
                                                                int64_t waiterId) const {
  for (const OutboxData& row : _pendingOfKind(c, events::kSessionOpened)) {
    const auto payload = parseJson(row.payloadJson);
    if (!payload || !payload->is_object()) continue;
    const auto waiter = payload->find("waiter_id");
    if (waiter == payload->end() || jsonInt64(*waiter) != waiterId) continue;
    return _clientUuidOf(row).value_or(QString());
  }
  return std::nullopt;
}

QCoro::Task<> OrdersRepository::ensureShiftOpen(int64_t waiterId) {
  auto work = _db.transaction([this, waiterId](Connection& c) { ensureShiftOpenIn(c, waiterId); });
  co_await work;
}

void OrdersRepository::ensureShiftOpenIn(Connection& c, int64_t waiterId) const {
  if (c.count(_db.businessDays, _db.businessDays.status == kOpen) == 0 &&
      !_hasPending(c, events::kDayOpened)) {
    _outbox.enqueueIn(c, events::kDayOpened,
                      Json{{"client_uuid", utf8(_newUuid())}, {"occurred_at", utf8(_now())}});
  }
  const auto& s = _db.sessions;
  if (c.count(s, s.status == kOpen && s.waiterId == waiterId) == 0 &&
      !_pendingSessionOpening(c, waiterId)) {
    _outbox.enqueueIn(c, events::kSessionOpened,
                      Json{{"client_uuid", utf8(_newUuid())},
                           {"waiter_id", waiterId},
                           {"occurred_at", utf8(_now())}});
  }
}

QCoro::Task<> OrdersRepository::closeShift(bool printReport, int64_t waiterId) {
  auto work = _db.run([this, printReport, waiterId](Connection& c) {
    const auto& s = _db.sessions;
    const auto rows = c.get(select(s)
                                .where(s.status == kOpen && s.waiterId == waiterId)
                                .orderBy({s.id.desc()})
                                .limit(1));
    QString clientUuid = rows.empty() ? QString() : rows.front().clientUuid.value_or(QString());
    if (clientUuid.isEmpty()) clientUuid = _pendingSessionOpening(c, waiterId).value_or(QString());
    if (clientUuid.isEmpty()) return;
    _outbox.enqueueIn(c, events::kSessionClosed,
                      Json{{"client_uuid", utf8(clientUuid)},
                           {"waiter_id", waiterId},
                           {"print_report", printReport},
                           {"occurred_at", utf8(_now())}});
  });
  co_await work;
}

QCoro::Task<> OrdersRepository::closeSessionById(int64_t waiterId, int64_t sessionId) {
  auto work = _db.run([this, waiterId, sessionId](Connection& c) {
    const auto row = c.getSingleOrNull(select(_db.sessions).where(_db.sessions.id == sessionId));
    Json p = Json::object();
    if (row && _filled(row->clientUuid)) p["client_uuid"] = utf8(*row->clientUuid);
    p["session_id"] = sessionId;
    p["waiter_id"] = waiterId;
    p["print_report"] = false;
    p["occurred_at"] = utf8(_now());
    _outbox.enqueueIn(c, events::kSessionClosed, p);
  });
  co_await work;
}

std::optional<QString> OrdersRepository::openDayClientUuidIn(Connection& c) const {
  const auto& d = _db.businessDays;
  const auto days = c.get(select(d).where(d.status == kOpen).orderBy({d.id.desc()}).limit(1));
  if (!days.empty() && _filled(days.front().clientUuid)) return days.front().clientUuid;
  const auto pending = _pendingOfKind(c, events::kDayOpened);
  if (pending.empty()) return std::nullopt;
  return _clientUuidOf(pending.front());
}

QCoro::Task<std::optional<QString>> OrdersRepository::openDayClientUuid() {
  return _db.run([this](Connection& c) { return openDayClientUuidIn(c); });
}

QCoro::Task<> OrdersRepository::closeDay(bool printReport) {
  auto find = openDayClientUuid();
  const std::optional<QString> uuid = co_await find;
  if (!_filled(uuid)) co_return;
  auto work = closeDayByUuid(*uuid, printReport);
  co_await work;
}

QCoro::Task<> OrdersRepository::closeDayByUuid(QString clientUuid, bool printReport) {
  if (clientUuid.isEmpty()) co_return;
  Json payload = Json::object();
  payload["client_uuid"] = utf8(clientUuid);
  payload["print_report"] = printReport;
  payload["occurred_at"] = utf8(_now());
  auto work = _outbox.enqueue(events::kDayClosed, payload);
  co_await work;
}

std::vector<Order> OrdersRepository::ordersForSessionIn(Connection& c, int64_t sessionId) const {
  const auto& o = _db.orders;
  return c.get(select(o).where(o.staffSessionId == sessionId && orders::liveFilter(o)));
}

QCoro::Task<std::vector<Order>> OrdersRepository::ordersForSession(int64_t sessionId) {
  return _db.run([this, sessionId](Connection& c) { return ordersForSessionIn(c, sessionId); });
}

QCoro::Task<orders::OrderTotals> OrdersRepository::totalsForSession(int64_t sessionId) {
  auto work = ordersForSession(sessionId);
  const std::vector<Order> list = co_await work;
  co_return orders::totalsOf(list);
}

QCoro::Task<Json> OrdersRepository::itemsForSession(int64_t sessionId) {
  auto work = _db.run([this, sessionId](Connection& c) {
    std::vector<QString> paid;
    for (const Order& o : ordersForSessionIn(c, sessionId)) {
      if (orders::isPaid(o)) paid.push_back(o.clientUuid);
    }
    if (paid.empty()) return std::vector<orders::SoldItem>{};
    const auto& l = _db.orderItems;
    return orders::soldItems(c.get(select(l).where(l.orderUuid.isIn(paid)).orderBy({l.id.asc()})));
  });
  const auto items = co_await work;
  co_return orders::soldItemsJson(items);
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
  if (!orders::isLive(*order))
    throw StateError(QStringLiteral("The order was cancelled or merged"));
  if (orders::isPaid(*order)) throw StateError(QStringLiteral("The order is already paid"));
  // Another till or a pull changed the order while it was being paid: what was collected is
  // not what it is worth now.
  if (order->totalCents != pay.tenderedTotalCents) {
    throw OrderChangedError(pay.tenderedTotalCents, order->totalCents);
  }

  OrdersCompanion set;
  set.paymentStatus = orders::kPaid;
  set.paymentMethod = pay.payment.paymentMethod;
  set.cashCents = pay.payment.cashCents;
  set.cardCents = pay.payment.cardCents;
  set.synced = false;
  c.update(_db.orders, _db.orders.clientUuid == pay.clientUuid, set);

  Json p = Json::object();
  p["client_uuid"] = utf8(pay.clientUuid);
  p["payment_method"] = jsonOrNull(pay.payment.paymentMethod);
  p["receipt_print_mode"] = utf8(pay.receiptPrintMode);
  _putPayment(p, pay.payment);
  p["occurred_at"] = utf8(_now());
  _outbox.enqueueIn(c, events::kOrderPaid, p);
}

void OrdersRepository::_requireOpenForPayment(const std::optional<Order>& order) {
  if (!order) throw StateError(QStringLiteral("Unknown order"));
  if (!orders::isLive(*order))
    throw StateError(QStringLiteral("The order was cancelled or merged"));
  if (!orders::isOpenForPayment(*order))
    throw StateError(QStringLiteral("The order is already paid"));
}

int64_t OrdersRepository::_sumOfLines(Connection& c, const QString& orderUuid) const {
  int64_t total = 0;
  for (const OrderItem& line :
       c.get(select(_db.orderItems).where(_db.orderItems.orderUuid == orderUuid))) {
    total += orders::lineTotal(line);
  }
  return total;
}

// Each moved line takes its quantity off the first matching row that still holds that much,
// counting what earlier moved lines already took; a line that finds none fails the split.
// Amounts move, not prices: a row gives the share of its own total that the quantity taken is
// of its quantity, so a weighed row moves what it costs and the parts add up to the row.
std::vector<int64_t> OrdersRepository::_removeLinesFromSource(
    Connection& c, const QString& sourceClientUuid, const std::vector<CartLine>& lines) const {
  const auto& l = _db.orderItems;
  std::vector<OrderItem> rows =
      c.get(select(l).where(l.orderUuid == sourceClientUuid).orderBy({l.id.asc()}));
  std::vector<int64_t> taken(rows.size(), 0);
  std::vector<int64_t> amounts;
  amounts.reserve(lines.size());
  for (const CartLine& line : lines) {
    const std::vector<int64_t> wanted = _sorted(line.optionIds);
    size_t match = rows.size();
    for (size_t i = 0; i < rows.size(); ++i) {
      // A quantity below one would give the source lines back instead of taking them.
      if (line.quantity >= 1 && rows[i].itemId == line.itemId &&
          _sorted(orders::optionIds(rows[i])) == wanted &&
          rows[i].quantity - taken[i] >= line.quantity) {
        match = i;
        break;
      }
    }
    if (match == rows.size()) {
      throw StateError(
          QStringLiteral("The line \"%1\" is not on the order in that quantity").arg(line.name));
    }
    const int64_t before = orders::movedShare(rows[match], taken[match]);
    taken[match] += line.quantity;
    amounts.push_back(orders::movedShare(rows[match], taken[match]) - before);
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    if (taken[i] == 0) continue;
    if (taken[i] >= rows[i].quantity) {
      c.remove(l, l.id == rows[i].id);
    } else {
      OrderItemsCompanion set;
      set.quantity = rows[i].quantity - taken[i];
      set.lineTotalCents = std::optional<int64_t>(orders::lineTotal(rows[i]) -
                                                  orders::movedShare(rows[i], taken[i]));
      c.update(l, l.id == rows[i].id, set);
    }
  }
  return amounts;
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
  _requireOpenForPayment(source);
  const std::vector<int64_t> amounts = _removeLinesFromSource(c, sourceClientUuid, lines);
  const QString localNumber = _nextLocalNumber(c);
  int64_t moved = 0;
  for (const int64_t amount : amounts) moved += amount;

  OrdersCompanion row;
  row.clientUuid = newUuid;
  row.localNumber = std::optional<QString>(localNumber);
  row.tableId = tableId;
  row.waiterId = source->waiterId;
  row.staffSessionId = source->staffSessionId;
  row.paymentStatus = orders::kUnpaid;
  row.deliveryMethodId = source->deliveryMethodId;
  row.deliveryMethodKey = source->deliveryMethodKey;
  row.deliveryMethodName = source->deliveryMethodName;
  row.deliveryCustomerName = source->deliveryCustomerName;
  row.deliveryPhone = source->deliveryPhone;
  row.deliveryAddress = source->deliveryAddress;
  // The fee goes with the new order, once: a second split of the source charges none again.
  row.deliveryFeeCents = source->deliveryFeeCents;
  row.totalCents = source->deliveryFeeCents + moved;
  row.splitFromUuid = std::optional<QString>(sourceClientUuid);
  row.customerId = source->customerId;
  row.customerPhone = source->customerPhone;
  row.customerName = source->customerName;
  row.marketingConsent = source->marketingConsent;
  row.businessDayUuid = source->businessDayUuid;
  row.createdAt = _outbox.now();
  c.insert(_db.orders, row);
  _insertLines(c, newUuid, lines, amounts);

  OrdersCompanion rest;
  rest.deliveryFeeCents = int64_t{0};
  rest.totalCents = _sumOfLines(c, sourceClientUuid);
  if (c.count(_db.orderItems, _db.orderItems.orderUuid == sourceClientUuid) == 0) {
    rest.status = orders::kCancelled;
  }
  rest.synced = false;
  c.update(_db.orders, _db.orders.clientUuid == sourceClientUuid, rest);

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
  for (const CartLine& line : lines) {
    moved_lines.push_back(Json{{"menu_item_id", jsonOrNull(line.itemId)},
                               {"quantity", line.quantity},
                               {"options", line.optionIds}});
  }
  p["lines"] = std::move(moved_lines);
  p["occurred_at"] = utf8(_now());
  _outbox.enqueueIn(c, events::kOrderSplit, p);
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
  _requireOpenForPayment(targetRow);
  // The target keeps its fee and takes those of the orders merged into it.
  int64_t fee = targetRow->deliveryFeeCents;
  for (const QString& uuid : sources) {
    const auto source = c.getSingleOrNull(select(_db.orders).where(_db.orders.clientUuid == uuid));
    _requireOpenForPayment(source);
    fee += source->deliveryFeeCents;
  }

  OrderItemsCompanion moveLines;
  moveLines.orderUuid = target;
  c.update(_db.orderItems, _db.orderItems.orderUuid.isIn(sources), moveLines);
  OrdersCompanion merged;
  merged.status = orders::kMerged;
  merged.mergedIntoUuid = std::optional<QString>(target);
  c.update(_db.orders, _db.orders.clientUuid.isIn(sources), merged);
  OrdersCompanion targetSet;
  targetSet.deliveryFeeCents = fee;
  targetSet.totalCents = _sumOfLines(c, target) + fee;
  if (tableId) targetSet.tableId = tableId;
  c.update(_db.orders, _db.orders.clientUuid == target, targetSet);

  Json list = Json::array();
  for (const QString& uuid : sources) list.push_back(utf8(uuid));
  Json p = Json::object();
  p["target_client_uuid"] = utf8(target);
  p["source_client_uuids"] = std::move(list);
  if (tableId) p["table_id"] = *tableId;
  p["occurred_at"] = utf8(_now());
  _outbox.enqueueIn(c, events::kOrderMerged, p);
}

}  // namespace corvanta
