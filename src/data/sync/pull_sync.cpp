#include "data/sync/pull_sync.h"

#include <QSet>

#include "core/errors.h"
#include "core/json_read.h"
#include "core/time_text.h"
#include "data/local/order_rules.h"
#include "data/local/outbox_events.h"
#include "data/local/settings_repository.h"

namespace corvanta {

namespace {

const QString kLastPullAt = QStringLiteral("last_pull_at");
const QString kPending = QStringLiteral("pending");
const QString kFailed = QStringLiteral("failed");

// The answer's list under `key`: nothing when missing or null, an error when not a list.
const Json* _list(const Json& answer, const char* key) {
  return JsonFields(answer, "pull answer").list(key);
}

// Orders whose settling still waits in the outbox ("order.paid", or the "order.created" of a
// paid sale): the till's payment is newer than anything the server can have sent.
QSet<QString> _unsentSettlements(Connection& c, const PosDatabase& db) {
  const OutboxTable& o = db.outbox;
  QSet<QString> uuids;
  for (const OutboxData& row :
       c.get(select(o).where(o.status.isIn({kPending, kFailed}) &&
                             o.type.isIn({events::kOrderPaid, events::kOrderCreated})))) {
    const std::optional<Json> payload = parseJson(row.payloadJson);
    if (!payload || !payload->is_object()) continue;
    const auto uuid = payload->find("client_uuid");
    if (uuid == payload->end() || !uuid->is_string()) continue;
    if (row.type == events::kOrderCreated) {
      const auto status = payload->find("payment_status");
      if (status == payload->end() || *status != "paid") continue;
    }
    uuids.insert(QString::fromStdString(uuid->get<std::string>()));
  }
  return uuids;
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

// Orders [from, from + count) of the answer; returns where the next unit starts.
size_t _applyOrders(Connection& c, const PosDatabase& db, const Json& orderList, size_t from,
                    size_t count, const QDateTime& now) {
  const QSet<QString> unsent = _unsentSettlements(c, db);
  const OrdersTable& t = db.orders;
  const size_t end = std::min(orderList.size(), from + count);
  for (size_t i = from; i < end; ++i) {
    const JsonFields o(orderList[i], "order", static_cast<int64_t>(i));
    if (!o.isObject()) {
      throw InvalidDataException(QStringLiteral("order %1 is not a map").arg(i));
    }
    const std::optional<QString> uuid = o.text("client_uuid");
    if (!uuid || uuid->isEmpty()) continue;

    OrdersCompanion row;
    _serverColumns(row, o);
    const std::optional<Order> stored = c.getSingleOrNull(select(t).where(t.clientUuid == *uuid));
    if (!stored) {
      row.clientUuid = *uuid;
      row.localNumber = o.text("local_reference");
      row.createdAt = o.time("created_at").value_or(now);
      const std::vector<OrderItemsCompanion> lines = _lines(o, *uuid);
      c.transaction([&](Connection& tx) {
        tx.insert(t, row);
        for (const OrderItemsCompanion& line : lines) tx.insert(db.orderItems, line);
      });
      continue;
    }
    row.localNumber = stored->localNumber ? stored->localNumber : o.text("local_reference");
    if (*row.paymentStatus == orders::kUnpaid && unsent.contains(*uuid)) {
      // Leaves the local payment, and its pending state, until the server has it.
      row.paymentStatus = Value<QString>::absent();
      row.paymentMethod = Value<std::optional<QString>>::absent();
      row.synced = Value<bool>::absent();
    }
    c.update(t, t.clientUuid == *uuid, row);
  }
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
  auto fetch = _api.pull(since);
  Json answer = co_await fetch;
  if (!*alive) co_return;
  auto apply = applyPullPayload(std::move(answer));
  co_await apply;
}

QCoro::Task<> PullSync::applyPullPayload(Json answer) {
  const std::shared_ptr<bool> alive = _alive;
  const PosDatabase& db = _db;
  // Shared by the units of work; the last one frees it on the worker.
  const auto payload = std::make_shared<Json>(std::move(answer));
  const size_t perUnit = static_cast<size_t>(_options.ordersPerUnit);

  for (size_t next = 0;;) {
    const QDateTime now = _options.clock();
    auto unit = _db.run([&db, payload, next, perUnit, now](Connection& c) -> std::optional<size_t> {
      const Json* orderList = _list(*payload, "orders");
      if (!orderList || next >= orderList->size()) return std::nullopt;
      return _applyOrders(c, db, *orderList, next, perUnit, now);
    });
    const std::optional<size_t> done = co_await unit;
    if (!*alive) co_return;
    if (!done) break;
    next = *done;
  }

  Json customers;
  if (const auto it = payload->find("customers"); it != payload->end()) {
    customers = std::move(*it);
  }
  auto applyCustomers = _customers.applyCustomers(std::move(customers));
  co_await applyCustomers;
  if (!*alive) co_return;

  const QDateTime now = _options.clock();
  auto rest = _db.run([&db, payload, now](Connection& c) {
    const Json owned = std::move(*payload);  // freed here, on the worker
    const Json* days = _list(owned, "days");
    for (size_t i = 0; days && i < days->size(); ++i) {
      const JsonFields d((*days)[i], "day", static_cast<int64_t>(i));
      c.insert(db.businessDays, _day(d), InsertMode::insertOrReplace);
    }
    const Json* sessions = _list(owned, "sessions");
    for (size_t i = 0; sessions && i < sessions->size(); ++i) {
      const JsonFields s((*sessions)[i], "session", static_cast<int64_t>(i));
      c.insert(db.sessions, _session(s), InsertMode::insertOrReplace);
    }
    // The cursor moves only once everything above is stored.
    const std::optional<QString> serverTime = JsonFields(owned, "pull answer").text("server_time");
    const QString cursor = serverTime ? *serverTime : utcIsoText(now);
    if (!cursor.isEmpty()) {
      SettingsRepository::writeEntry(c, db.syncStateEntries, kLastPullAt, cursor);
    }
  });
  co_await rest;
}

}  // namespace corvanta
