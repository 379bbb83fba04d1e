/*
 * Holds the rules shared by the code that reads, splits, sums and settles orders: which orders
 * belong to a session, how a line's amount is divided, how sold lines add up, and how a conflict
 * mark is stored and read back. It also replays this till's payment events from the outbox to tell
 * whether a payment is unsent, refused or accepted. refuseTakenElsewhereIn joins these parts: it
 * uses the order's columns, the events and the stored mark to decide whether an order was taken
 * elsewhere, and throws if so. The database functions run on the caller's connection, so they see
 * what its transaction has already written.
 */
#include "data/local/order_rules.h"

#include <algorithm>
#include <unordered_map>

#include "core/json_read.h"
#include "core/money.h"
#include "data/local/outbox_events.h"
#include "data/local/outbox_repository.h"
#include "data/local/shift_ledger.h"
#include "data/local/sync_state_keys.h"

namespace corvanta::orders {

Expr sessionFilter(const OrdersTable& t, const SessionRef& session) {
  const bool byUuid = session.clientUuid && !session.clientUuid->isEmpty();
  if (session.id && byUuid) {
    // The UUID only counts while the order has no session id; otherwise an order the server moved
    // to another session would be counted in both.
    return t.staffSessionId == *session.id ||
           (t.staffSessionId.isNull() && t.staffSessionUuid == *session.clientUuid);
  }
  if (session.id) return t.staffSessionId == *session.id;
  if (byUuid) return t.staffSessionUuid == *session.clientUuid;
  // A constant false condition, so a session with neither id nor UUID matches no order instead of
  // all of them.
  return Expr{"0", {}};
}

std::vector<int64_t> decodeOptionIds(const QString& optionIdsJson) {
  std::vector<int64_t> ids;
  const auto parsed = parseJson(optionIdsJson);
  if (!parsed || !parsed->is_array()) return ids;
  for (const Json& v : *parsed) {
    if (const auto id = jsonInt64(v)) ids.push_back(*id);
  }
  return ids;
}

// Callers that take a line in several steps should subtract cumulative shares, as _linesToMove
// does. For 1000 over a quantity of 3 the shares of 1, 2 and 3 are 333, 667 and 1000, so the steps
// give 333, 334 and 333 and lose no cent.
int64_t shareOf(int64_t amount, int64_t quantity, int64_t moved) {
  if (moved <= 0) return 0;
  // Past this line quantity is at least 2, so the division below never meets a zero or negative
  // divisor.
  if (moved >= quantity) return amount;
  // amount × moved / quantity, rounded half away from zero, the product in 128 bits: a salon's
  // quantity may be any integer. The share is at most the amount, so it fits back.
  __extension__ using Wide = unsigned __int128;
  // Negated as unsigned, because the lowest int64 has no positive counterpart.
  const uint64_t magnitude = amount < 0 ? 0 - static_cast<uint64_t>(amount) : amount;
  const auto q = static_cast<Wide>(quantity);
  const Wide product = static_cast<Wide>(magnitude) * static_cast<uint64_t>(moved);
  // Adding q before dividing by 2q rounds a half up on the magnitude: 5 shared 1 of 2 is (10 + 2)
  // / 4 = 3, and -5 gives -3. Both factors are at most 2^63, so the doubled product still fits 128
  // bits.
  const auto share = static_cast<uint64_t>((2 * product + q) / (2 * q));
  return static_cast<int64_t>(amount < 0 ? 0 - share : share);
}

std::optional<double> gramsPerUnit(const QString& unit) {
  if (unit == QLatin1String("kg")) return 1000.0;
  if (unit == QLatin1String("g")) return 1.0;
  if (unit == QLatin1String("lb")) return 453.59237;
  // One sixteenth of the pound above.
  if (unit == QLatin1String("oz")) return 28.349523125;
  return std::nullopt;
}

bool isWeighedUnit(const QString& unit) { return gramsPerUnit(unit).has_value(); }

QString encodeOptionIds(const std::vector<int64_t>& ids) { return jsonText(Json(ids)); }

std::vector<SoldItem> soldItems(const std::vector<OrderItem>& lines) {
  std::vector<SoldItem> items;
  // Holds positions, not pointers, since items may reallocate as it grows.
  std::unordered_map<QString, size_t> byKey;
  for (const OrderItem& line : lines) {
    // The prefixes keep an item's id apart from a line without an id whose name is the same
    // digits.
    const QString key = line.itemId ? QStringLiteral("item:") + QString::number(*line.itemId)
                                    : QStringLiteral("name:") + line.name.trimmed().toLower();
    // The size before the push is the index the new entry will get, so a fresh key must be pushed
    // straight away.
    const auto [it, fresh] = byKey.try_emplace(key, items.size());
    if (fresh) items.push_back({line.name, 0, 0});
    SoldItem& item = items[it->second];
    item.quantity += line.quantity;
    item.totalCents += lineTotal(line);
  }
  // Entries equal in total and name, such as two items sharing a name, stay in the order they were
  // first met.
  std::stable_sort(items.begin(), items.end(), [](const SoldItem& a, const SoldItem& b) {
    if (a.totalCents != b.totalCents) return a.totalCents > b.totalCents;
    return a.name < b.name;  // character-code order
  });
  return items;
}

Json soldItemsJson(const std::vector<SoldItem>& items) {
  Json out = Json::array();
  for (const SoldItem& item : items) {
    Json entry = Json::object();
    entry["name"] = utf8(item.name);
    entry["quantity"] = item.quantity;
    entry["total"] = wireAmount(item.totalCents);
    out.push_back(std::move(entry));
  }
  return out;
}

std::optional<ServerConflict> parseServerConflict(const QString& text) {
  const std::optional<Json> parsed = parseJson(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto textOf = [&](const char* key) -> std::optional<QString> {
    const Json* v = presentMember(*parsed, key);
    if (!v || !v->is_string()) return std::nullopt;
    return fromUtf8(v->get<std::string>());
  };
  // An amount no screen could show (unreadable, past the limit) is no amount: a mark is
  // read on every paint of its sale and by every pull naming it.
  const auto centsOf = [&](const char* key) -> std::optional<int64_t> {
    const Json* v = presentMember(*parsed, key);
    return v ? lenientCents(*v) : std::nullopt;
  };
  ServerConflict out;
  out.status = textOf("status");
  // An older mark names no kind: the salon's status, else another total.
  const QString older =
      out.status == kMerged || out.status == kCancelled ? *out.status : conflictKind::kTotal;
  // A mark of only {"status": "merged"} reads as kMerged, and one with any status other than
  // merged or cancelled as kTotal. A kind that is present is taken as it stands, without a check
  // against the known ones.
  out.kind = textOf("kind").value_or(older);
  out.terminalName = textOf("terminal_name");
  out.totalCents = centsOf("total");
  out.amountCents = centsOf("amount");
  out.reason = textOf("reason");
  return out;
}

QString serverConflictJson(const ServerConflict& conflict) {
  Json out = Json::object();
  out["kind"] = utf8(conflict.kind);
  if (conflict.terminalName) out["terminal_name"] = utf8(*conflict.terminalName);
  if (conflict.status) out["status"] = utf8(*conflict.status);
  // Only what the reader takes back: an amount past the limit is left out.
  if (conflict.totalCents && isUsableCents(*conflict.totalCents)) {
    out["total"] = wireAmount(*conflict.totalCents);
  }
  if (conflict.amountCents && isUsableCents(*conflict.amountCents)) {
    out["amount"] = wireAmount(*conflict.amountCents);
  }
  if (conflict.reason) out["reason"] = utf8(*conflict.reason);
  return jsonText(out);
}

TillEvents tillEventsIn(Connection& c, const PosDatabase&, const std::vector<QString>& uuids) {
  TillEvents out;
  // Without this the query would be built with an empty IN list.
  if (uuids.empty()) return out;
  std::string in;
  std::vector<SqlValue> binds;
  // One placeholder and one bind per UUID, in step: three UUIDs give "?,?,?".
  for (const QString& uuid : uuids) {
    in += in.empty() ? "?" : ",?";
    binds.emplace_back(uuid);
  }
  // Only the rows of these orders, in queue order: a payment stays this till's long after it
  // was sent, and the latest event of an order decides.
  for (const ResultRow& row : c.query(
           std::string("SELECT type, payload_json, status, attempts, coalesce(last_error, '') FROM "
                       "outbox WHERE ") +
               PosDatabase::kOrderEventKey + " IN (" + in +
               ") AND type IN ('order.created', 'order.paid') ORDER BY rowid",
           binds)) {
    const auto text = [&row](int i) {
      return std::holds_alternative<QString>(row.at(i)) ? std::get<QString>(row.at(i)) : QString();
    };
    const std::optional<Json> payload = parseJson(text(1));
    // A payload that cannot be read is skipped whole, so it leaves the verdict of earlier events
    // standing.
    if (!payload || !payload->is_object()) continue;
    // Creating an order is a payment only when the sale was already paid at that moment.
    if (text(0) == events::kOrderCreated) {
      const Json* status = presentMember(*payload, "payment_status");
      if (!status || *status != "paid") continue;
    }
    const Json* uuid = presentMember(*payload, "client_uuid");
    if (!uuid || !uuid->is_string()) continue;
    const QString order = fromUtf8(uuid->get<std::string>());
    out.paidHere.insert(order);
    // Each later event clears the verdict of the one before it, while paidHere stays set. A
    // refused "order.created" followed by a new "order.paid" therefore ends as unsent only.
    out.paymentUnsent.remove(order);
    out.paymentRefused.remove(order);
    const int64_t attempts =
        std::holds_alternative<int64_t>(row.at(3)) ? std::get<int64_t>(row.at(3)) : 0;
    const QString status = text(2);
    // A row the server never answered counts no attempt; one it refused carries its words.
    if (status == outboxStatus::kPending && attempts == 0) {
      out.paymentUnsent.insert(order);
    } else if (status != outboxStatus::kApplied) {
      // Reached also by a row still pending after one or more attempts. An applied row enters
      // neither set, which is how paidHereConflict recognises an accepted payment. The reason is
      // empty when the row stored no error.
      out.paymentRefused.insert(order, text(4));
    }
  }
  return out;
}

std::optional<QString> takenElsewhereKind(const Order& o, bool paidHere) {
  // Merged and cancelled are tested before the payment, so they are reported even for an order
  // paid here.
  if (o.status == kMerged) return conflictKind::kMerged;
  if (o.status == kCancelled) return conflictKind::kCancelled;
  if (isPaid(o) && !paidHere) return conflictKind::kPaidElsewhere;
  return std::nullopt;
}

namespace {

// Whether a split or merge of this till's own took the order away (its event still kept).
bool _reshapedHere(Connection& c, const PosDatabase& db, const QString& uuid) {
  const OutboxTable& o = db.outbox;
  // A coarse filter: the quoted UUID may stand anywhere in the payload, for instance as the
  // target. The keys read below decide whether the order was a source.
  const Expr names{o.payloadJson.qualified() + " LIKE ?", {QStringLiteral("%\"") + uuid + "\"%"}};
  for (const OutboxData& row :
       c.get(select(o).where(o.type.isIn({events::kOrderSplit, events::kOrderMerged}) && names))) {
    const std::optional<Json> payload = parseJson(row.payloadJson);
    if (!payload || !payload->is_object()) continue;
    for (const char* key : {"source_client_uuid", "source_client_uuids"}) {
      const Json* v = presentMember(*payload, key);
      if (!v) continue;
      const std::string wanted = utf8(uuid);
      // The source may be a single text, as a split writes it, or a list, as a merge does; both
      // forms are accepted under either key.
      if (*v == wanted || (v->is_array() && std::find(v->begin(), v->end(), wanted) != v->end()))
        return true;
    }
  }
  return false;
}

}  // namespace

void refuseTakenElsewhereIn(Connection& c, const PosDatabase& db, const Order& order) {
  if (isOpenForPayment(order)) return;
  // An order this till split or merged away itself was not taken elsewhere. Returning here is no
  // permission to go on: callers still check that the order is live and unpaid, and refuse it with
  // their own message.
  if (!isLive(order) && _reshapedHere(c, db, order.clientUuid)) return;
  // The outbox is only searched for a paid order that the ledger does not already recognise as
  // paid here.
  const bool paidHere =
      isPaid(order) &&
      (ShiftLedger::paidHere(order) ||
       tillEventsIn(c, db, {order.clientUuid}).paidHere.contains(order.clientUuid));
  if (const std::optional<QString> kind = takenElsewhereKind(order, paidHere)) {
    const std::optional<ServerConflict> mark = serverConflict(order);
    std::optional<QString> terminal = mark ? mark->terminalName : std::nullopt;
    // Without a name in the mark, the till may still be known from the sync state entry kept for
    // this order. It is looked up only for a payment, and when there is none the error goes out
    // without a till.
    if (!terminal && *kind == conflictKind::kPaidElsewhere) {
      const SyncStateEntriesTable& e = db.syncStateEntries;
      const auto entry = c.getSingleOrNull(
          select(e).where(e.key == syncState::kOrderPaidOnPrefix + order.clientUuid));
      if (entry) terminal = entry->value;
    }
    throw TakenElsewhereError(*kind, terminal);
  }
}

}  // namespace corvanta::orders
