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
#include "data/local/sale_state.h"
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

// What a pull refused: the elements it skipped and the sums past the money limit it took as no
// amount, the first one named.
struct Refusals {
  int count = 0;
  QString first;
  void add(const QString& what, int n = 1) {
    if (n > 0 && count == 0) first = what;
    count += n;
  }
};

// One pulled order, read whole before anything is written, so that a bad member skips the order
// and nothing of it.
struct PulledOrder {
  QString uuid;
  // A sum of its amounts, each within the money limit, that is not: no mark carries it.
  std::optional<QString> pastTheLimit;
  orders::SalonSale sale;
  // The business day the order names, by client UUID or by id; and its payments' days by id.
  std::optional<QString> dayUuid;
  std::optional<int64_t> dayId;
  std::vector<std::optional<int64_t>> paymentDayIds;
};

// The days of the answer, known before its orders are written: an order may name a day that
// arrives further down.
struct AnswerDays {
  QHash<int64_t, QString> uuidById;
  QSet<QString> uuids;
  // The day each session of the answer belongs to, by the day's id.
  QHash<int64_t, int64_t> dayOfSession;
  // The day of a session found from this till's sales in it (none: no such sale), looked up
  // once a pull: the look-up reads every sale of the session, which a large pull repeats.
  mutable QHash<int64_t, std::optional<QString>> tillSaleDayOfSession;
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
  const Json* sessions = presentMember(answer, "sessions");
  for (const Json& session : sessions && sessions->is_array() ? *sessions : Json::array()) {
    if (!session.is_object()) continue;
    const Json* id = presentMember(session, "id");
    const Json* day = presentMember(session, "business_day_id");
    const std::optional<int64_t> sessionId = id ? jsonInt64(*id) : std::nullopt;
    const std::optional<int64_t> dayId = day ? jsonInt64(*day) : std::nullopt;
    if (sessionId && dayId) out.dayOfSession.insert(*sessionId, *dayId);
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
  orders::SalonSale& s = out.sale;
  s.confirmed = true;
  const JsonFields delivery = o.object("delivery", "delivery");
  s.serverId = o.lenientInteger("id");
  s.serverNumber = o.lenientInteger("number");
  s.localReference = o.text("local_reference");
  s.tableId = o.lenientInteger("table_id");
  s.waiterId = o.lenientInteger("waiter_id");
  s.staffSessionId = o.lenientInteger("staff_session_id");
  s.status = o.text("status").value_or(QStringLiteral("pending"));
  s.paymentStatus = o.text("payment_status").value_or(orders::kUnpaid);
  s.paymentMethod = o.text("payment_method");
  s.deliveryMethodId = delivery.lenientInteger("method_id");
  s.deliveryMethodKey = delivery.text("method_key");
  s.deliveryMethodName = delivery.text("method_name");
  s.deliveryCustomerName = delivery.text("customer_name");
  s.deliveryPhone = delivery.text("phone");
  s.deliveryAddress = delivery.text("address");
  s.deliveryFeeCents = delivery.lenientCents("fee").value_or(0);
  s.totalCents = o.lenientCents("total").value_or(0);
  s.createdAt = o.time("created_at").value_or(now);
  s.reservationId = o.lenientInteger("reservation_id");
  const std::optional<QString> splitFrom = o.text("split_from");
  if (splitFrom && !splitFrom->isEmpty()) s.splitFrom = splitFrom;
  if (const Json* items = o.list("items")) {
    s.linesListed = true;
    for (size_t j = 0; j < items->size(); ++j) {
      const JsonFields line((*items)[j], "line", static_cast<int64_t>(j), &o);
      if (!line.isObject()) line.fail("items", "a list of maps");
      orders::SaleLine l;
      l.itemId = line.lenientInteger("menu_item_id");
      l.name = line.text("name").value_or(QString());
      l.unitPriceCents = line.lenientCents("unit_price");
      l.quantity = line.lenientInteger("quantity").value_or(1);
      l.lineTotalCents = line.lenientCents("line_total");
      l.optionIdsJson = line.jsonText("option_ids", "[]");
      // The sale a line merged in came from, when the salon says.
      const std::optional<QString> from = line.text("merged_from");
      if (from && !from->isEmpty()) l.origin = from;
      s.lines.push_back(std::move(l));
    }
  }
  if (const Json* payments = o.list("payments")) {
    for (size_t i = 0; i < payments->size(); ++i) {
      const JsonFields payment((*payments)[i], "payment", static_cast<int64_t>(i), &o);
      s.payments.push_back({payment.text("method") == QStringLiteral("card"),
                            payment.lenientCents("amount").value_or(0),
                            payment.text("terminal_uuid"), payment.text("terminal_name"),
                            payment.lenientInteger("staff_session_id"), std::nullopt});
      out.paymentDayIds.push_back(payment.lenientInteger("business_day_id"));
    }
  }
  int64_t lines = 0;
  for (const orders::SaleLine& l : s.lines) lines = saturatingAdd(lines, orders::lineTotal(l));
  if (!s.payments.empty() && !orders::bookedElsewhere(s.payments, std::nullopt)) {
    out.pastTheLimit = QStringLiteral("its payments add up past the money limit");
  } else if (!isUsableCents(lines)) {
    out.pastTheLimit = QStringLiteral("its lines add up past the money limit");
  }
  out.dayUuid = o.text("business_day_uuid");
  if (out.dayUuid && out.dayUuid->isEmpty()) out.dayUuid.reset();
  out.dayId = o.lenientInteger("business_day_id");
  return out;
}

// Day ids as the answer or the till names them, by client UUID.
class DayNames {
 public:
  DayNames(Connection& c, const PosDatabase& db, const AnswerDays& answer)
      : _c(c), _db(db), _answer(answer) {}
  std::optional<QString> of(std::optional<int64_t> id) {
    if (!id) return std::nullopt;
    if (const auto it = _answer.uuidById.constFind(*id); it != _answer.uuidById.cend()) return *it;
    if (const auto it = _local.constFind(*id); it != _local.cend()) return *it;
    const auto day = _c.getSingleOrNull(select(_db.businessDays).where(_db.businessDays.id == *id));
    std::optional<QString> uuid;
    if (day && day->clientUuid && !day->clientUuid->isEmpty()) uuid = day->clientUuid;
    _local.insert(*id, uuid);
    return uuid;
  }

 private:
  Connection& _c;
  const PosDatabase& _db;
  const AnswerDays& _answer;
  QHash<int64_t, std::optional<QString>> _local;
};

// The day of each session the unit's orders are filed in, for a salon that names no day of an
// order: a payment of the answer filed in both, the day the salon names of the session, else a
// sale of this till's in it.
QHash<int64_t, QString> _sessionDays(Connection& c, const PosDatabase& db, const AnswerDays& answer,
                                     DayNames& dayNames, const std::vector<PulledOrder>& pulled) {
  QHash<int64_t, QString> out;
  QSet<int64_t> wanted;
  for (const PulledOrder& p : pulled) {
    for (const orders::SalonPayment& payment : p.sale.payments) {
      if (payment.sessionId && payment.dayUuid) out.insert(*payment.sessionId, *payment.dayUuid);
    }
    if (p.sale.staffSessionId) wanted.insert(*p.sale.staffSessionId);
  }
  std::vector<int64_t> unknown;
  for (const int64_t session : wanted) {
    if (out.contains(session)) continue;
    // The day the salon names of the session, in this answer or an earlier one.
    if (const auto it = answer.dayOfSession.constFind(session); it != answer.dayOfSession.cend()) {
      if (const std::optional<QString> day = dayNames.of(*it)) {
        out.insert(session, *day);
        continue;
      }
    }
    unknown.push_back(session);
  }
  if (!unknown.empty()) {
    const SessionsTable& s = db.sessions;
    for (const Session& row :
         c.get(select(s).where(s.id.isIn(unknown) && s.businessDayUuid.isNotNull()))) {
      out.insert(row.id, *row.businessDayUuid);
    }
  }
  const OrdersTable& t = db.orders;
  for (const int64_t session : unknown) {
    if (out.contains(session)) continue;
    auto found = answer.tillSaleDayOfSession.constFind(session);
    if (found == answer.tillSaleDayOfSession.cend()) {
      const auto known = c.get(select(t)
                                   .where(t.staffSessionId == session && t.madeHere == true &&
                                          t.businessDayUuid.isNotNull())
                                   .limit(1));
      found = answer.tillSaleDayOfSession.insert(
          session, known.empty() ? std::nullopt : known.front().businessDayUuid);
    }
    if (*found) out.insert(session, **found);
  }
  return out;
}

// The lines a pull brings keep what the till shows of the same lines (names in its language,
// comments, units, where each came from): the salon's word is the item, quantity and amount.
bool _sameItem(const OrderItem& s, const orders::SaleLine& line) {
  return s.itemId == line.itemId && s.unitPriceCents == line.unitPriceCents &&
         orders::decodeOptionIds(s.optionIdsJson) == orders::decodeOptionIds(line.optionIdsJson);
}

// Answers which pulled lines are lines the till showed on the same sale.
std::vector<bool> _keepLineTexts(std::vector<orders::SaleLine>& pulled,
                                 const std::vector<OrderItem>& shown) {
  std::vector<bool> used(shown.size(), false);
  std::vector<bool> kept(pulled.size(), false);
  for (size_t j = 0; j < pulled.size(); ++j) {
    orders::SaleLine& line = pulled[j];
    for (size_t i = 0; i < shown.size(); ++i) {
      const OrderItem& s = shown[i];
      if (used[i] || !_sameItem(s, line)) continue;
      used[i] = kept[j] = true;
      if (!s.name.isEmpty()) line.name = s.name;
      line.comment = s.comment;
      line.unit = s.unit;
      if (!line.origin) line.origin = s.originUuid;
      break;
    }
  }
  return kept;
}

// A line that moved between two sales the unit brings keeps the sale it first came from: merged
// in from a sale that showed it with an origin of its own, or given to a sale as another of the
// unit gave it up (a salon that gives merged lines back names no source). A payment here of it
// then finds the sale that holds it.
void _traceMovedLines(std::vector<std::vector<orders::SaleLine>*>& unit,
                      const std::vector<QString>& uuids, const std::vector<std::vector<bool>>& kept,
                      const QHash<QString, std::vector<OrderItem>>& shown) {
  struct Given {
    const OrderItem* line;
    QString from;
    bool taken = false;
  };
  std::vector<Given> given;
  static const std::vector<OrderItem> kNone;
  for (size_t k = 0; k < unit.size(); ++k) {
    // Held by reference, not copied: `given` points into these lines past this loop.
    const auto found = shown.constFind(uuids[k]);
    const std::vector<OrderItem>& before = found == shown.cend() ? kNone : *found;
    std::vector<bool> still(before.size(), false);
    for (const orders::SaleLine& line : *unit[k]) {
      for (size_t i = 0; i < before.size(); ++i) {
        if (still[i] || !_sameItem(before[i], line)) continue;
        still[i] = true;
        break;
      }
    }
    for (size_t i = 0; i < before.size(); ++i) {
      if (!still[i]) given.push_back({&before[i], uuids[k]});
    }
  }
  for (size_t k = 0; k < unit.size(); ++k) {
    for (size_t j = 0; j < unit[k]->size(); ++j) {
      orders::SaleLine& line = (*unit[k])[j];
      if (line.origin) {
        for (const OrderItem& was : shown.value(*line.origin)) {
          if (_sameItem(was, line) && was.originUuid && *was.originUuid != uuids[k]) {
            line.origin = was.originUuid;
            break;
          }
        }
        continue;
      }
      if (kept[k][j]) continue;
      for (Given& g : given) {
        if (g.taken || g.from == uuids[k] || !_sameItem(*g.line, line)) continue;
        g.taken = true;
        line.origin = g.line->originUuid.value_or(g.from);
        if (line.origin == uuids[k]) line.origin.reset();
        break;
      }
    }
  }
}

// Orders [from, from + count) of the answer in one transaction; returns where the next unit
// starts. A bad element is logged and skipped; a database failure rolls the unit back.
size_t _applyOrders(Connection& c, const PosDatabase& db, PulledOrders& orderList,
                    const AnswerDays& answerDays, size_t from, size_t count, const QDateTime& now,
                    Refusals& refused, bool& namedADay) {
  const OrdersTable& t = db.orders;
  const size_t end = std::min(orderList.size(), from + count);
  std::vector<PulledOrder> pulled;
  pulled.reserve(end - from);
  for (size_t i = from; i < end; ++i) {
    try {
      if (std::optional<PulledOrder> one = _readOrder(orderList[i], i, now)) {
        if (one->pastTheLimit) {
          const QString what = QStringLiteral("order %1: %2").arg(one->uuid, *one->pastTheLimit);
          qCWarning(lcPull).noquote()
              << "pulled" << what << "(each within it); the sum is taken as no amount";
          refused.add(what);
        }
        pulled.push_back(std::move(*one));
      }
    } catch (const InvalidDataException& error) {
      qCWarning(lcPull) << "pulled order skipped:" << error.message();
      refused.add(error.dataMessage());
    }
  }
  if (pulled.empty()) return end;
  c.transaction([&](Connection& tx) {
    std::vector<QString> uuids;
    uuids.reserve(pulled.size());
    for (const PulledOrder& p : pulled) uuids.push_back(p.uuid);
    QHash<QString, Order> held;
    for (Order& o : tx.get(select(t).where(t.clientUuid.isIn(uuids))))
      held.insert(o.clientUuid, std::move(o));
    QHash<QString, std::vector<OrderItem>> shownLines;
    if (!held.isEmpty()) {
      const std::vector<QString> known(held.keyBegin(), held.keyEnd());
      const OrderItemsTable& l = db.orderItems;
      for (OrderItem& line :
           tx.get(select(l).where(l.orderUuid.isIn(known)).orderBy({l.id.asc()}))) {
        const QString order = line.orderUuid;
        shownLines[order].push_back(std::move(line));
      }
    }
    const QHash<QString, orders::SalonSale> before =
        orders::salonSalesIn(tx, db, std::vector<QString>(uuids));
    const std::optional<QString> ownTerminal =
        SettingsRepository::readEntry(tx, db.syncStateEntries, syncState::kTerminalUuid);
    DayNames dayNames(tx, db, answerDays);
    for (PulledOrder& p : pulled) {
      for (size_t i = 0; i < p.sale.payments.size(); ++i) {
        p.sale.payments[i].dayUuid = dayNames.of(p.paymentDayIds[i]);
        if (p.sale.payments[i].dayUuid) namedADay = true;
      }
    }
    const QHash<int64_t, QString> sessionDays = _sessionDays(tx, db, answerDays, dayNames, pulled);
    // The tills that took the payments of orders paid elsewhere, kept for a refusal to name.
    std::vector<SyncStateEntriesCompanion> paidOn;
    std::vector<std::vector<orders::SaleLine>*> tracedLines;
    std::vector<QString> tracedUuids;
    std::vector<std::vector<bool>> keptLines;
    std::vector<std::pair<QString, orders::SalonSale>> states;
    QHash<QString, orders::SalonSale> written;
    for (PulledOrder& p : pulled) {
      orders::SalonSale& sale = p.sale;
      const auto row = held.constFind(p.uuid);
      const bool wasHeld = row != held.cend();
      // The day the salon files it in: its own, else its session's.
      std::optional<QString> day = p.dayUuid ? p.dayUuid : dayNames.of(p.dayId);
      if (p.dayUuid || p.dayId) namedADay = true;
      if (!day && sale.staffSessionId) {
        if (const auto it = sessionDays.constFind(*sale.staffSessionId); it != sessionDays.cend()) {
          day = *it;
          // Another till's sale the till can file in a day: the days hold the salon's sales.
          if (!(wasHeld && row->madeHere)) namedADay = true;
        }
      }
      sale.dayUuid = day;
      // A sale of this till that the salon counts in another day than the one it opened: that
      // opening went into the salon's day, and the till's other sales of it follow.
      if (wasHeld && (p.dayUuid || p.dayId) && day && row->madeHere && row->businessDayUuid &&
          *row->businessDayUuid != *day && !answerDays.uuids.contains(*row->businessDayUuid) &&
          tx.count(db.businessDays, db.businessDays.clientUuid == *row->businessDayUuid) == 0) {
        OrdersRepository::followDayIn(tx, db, *row->businessDayUuid, *day);
      }
      // An order that comes without its list of lines keeps the ones the salon gave before.
      if (!sale.linesListed) {
        if (const auto b = before.constFind(p.uuid); b != before.cend()) {
          sale.lines = b->lines;
          sale.linesListed = b->linesListed;
        } else if (wasHeld) {
          for (const OrderItem& line : shownLines.value(p.uuid))
            sale.lines.push_back(orders::saleLineOf(line));
          sale.linesListed = true;
        }
      } else if (wasHeld) {
        keptLines.push_back(_keepLineTexts(sale.lines, shownLines.value(p.uuid)));
        tracedLines.push_back(&sale.lines);
        tracedUuids.push_back(p.uuid);
      }
      // Merged elsewhere: the salon names no target, the till keeps the one it knew.
      if (sale.status == orders::kMerged) {
        if (const auto b = before.constFind(p.uuid); b != before.cend() && b->mergedInto) {
          sale.mergedInto = b->mergedInto;
        } else if (wasHeld) {
          sale.mergedInto = row->mergedIntoUuid;
        }
      }
      if (sale.paymentStatus == orders::kPaid && !(wasHeld && ShiftLedger::paidHere(*row))) {
        if (const std::optional<QString> payer = orders::otherPayerOf(sale.payments, ownTerminal)) {
          SyncStateEntriesCompanion entry;
          entry.key = syncState::kOrderPaidOnPrefix + p.uuid;
          entry.value = *payer;
          paidOn.push_back(std::move(entry));
        }
      }
    }
    _traceMovedLines(tracedLines, tracedUuids, keptLines, shownLines);
    QHash<QString, size_t> at;
    states.reserve(pulled.size());
    for (PulledOrder& p : pulled) {
      // A repeat further down the answer updates what was just written: a stored local number
      // stays.
      if (const auto earlier = at.constFind(p.uuid);
          earlier != at.cend() && !p.sale.localReference) {
        p.sale.localReference = states[*earlier].second.localReference;
      }
      at.insert(p.uuid, states.size());
      states.emplace_back(p.uuid, std::move(p.sale));
    }
    orders::putSalonSalesIn(tx, db, states);
    written.reserve(at.size());
    for (auto it = at.cbegin(); it != at.cend(); ++it)
      written.insert(it.key(), std::move(states[*it].second));
    tx.insertAll(db.syncStateEntries, paidOn, InsertMode::insertOrReplace);
    // Each sale is the salon's state with this till's unanswered events on it.
    orders::deriveSalesIn(tx, db, uuids, {now, &written});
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

SessionsCompanion _session(const JsonFields& s, DayNames& days) {
  SessionsCompanion row;
  row.businessDayUuid = days.of(s.lenientInteger("business_day_id"));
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
  _options.ordersPerCommit = std::max(_options.ordersPerUnit, _options.ordersPerCommit);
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
  const auto refused = std::make_shared<Refusals>();
  const size_t perUnit = static_cast<size_t>(_options.ordersPerUnit);
  const size_t perCommit = static_cast<size_t>(_options.ordersPerCommit);
  const auto answerDays = std::make_shared<AnswerDays>(_answerDays(*payload));
  const auto namedADay = std::make_shared<bool>(false);

  for (size_t next = 0;;) {
    const QDateTime now = _options.clock();
    auto unit = _db.run([&db, payload, orders, answerDays, namedADay, refused, next, perUnit,
                         perCommit, now](Connection& c) -> std::optional<size_t> {
      // Checked here still: an "orders" that is no list fails the pull before anything is written.
      if (!_list(*payload, "orders") || next >= orders->size()) return std::nullopt;
      // Steps of a unit share one commit, until other work waits: each commit writes the same
      // index pages again, and a sale waits for no more than the step running and that commit.
      return c.transaction([&](Connection& tx) {
        size_t at = next;
        do {
          at = _applyOrders(tx, db, *orders, *answerDays, at, perUnit, now, *refused, *namedADay);
        } while (at < orders->size() && at - next < perCommit && !db.workWaiting());
        return at;
      });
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
  refused->add(QStringLiteral("a customer"), co_await applyCustomers);
  if (!*alive) co_return;

  const QDateTime now = _options.clock();
  auto rest = _db.transaction([&db, payload, refused, namedADay, broughtOrders, now,
                               answerDays](Connection& c) {
    Json owned = std::move(*payload);
    // Read first: an answer whose cursor cannot be read moves nothing.
    const std::optional<QString> serverTime = JsonFields(owned, "pull answer").text("server_time");
    const Json* days = _list(owned, "days");
    const Json* sessions = _list(owned, "sessions");
    const auto each = [&](const Json* list, const char* kind, const auto& write) {
      for (size_t i = 0; list && i < list->size(); ++i) {
        try {
          write(JsonFields((*list)[i], kind, static_cast<int64_t>(i)));
        } catch (const InvalidDataException& error) {
          qCWarning(lcPull) << "pulled" << kind << "skipped:" << error.message();
          refused->add(error.dataMessage());
        }
      }
    };
    each(days, "day", [&](const JsonFields& d) {
      c.insert(db.businessDays, _day(d), InsertMode::insertOrReplace);
    });
    DayNames dayNames(c, db, *answerDays);
    each(sessions, "session", [&](const JsonFields& s) {
      c.insert(db.sessions, _session(s, dayNames), InsertMode::insertOrReplace);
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
  if (!*alive || refused->count == 0) co_return;
  qCWarning(lcPull) << refused->count << "pulled elements skipped or refused";
  throw RefusedElementsError(refused->count, refused->first);
}

}  // namespace corvanta
