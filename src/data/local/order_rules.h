#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/errors.h"
#include "core/json_text.h"
#include "core/money.h"
#include "data/local/pos_database.h"

// How every reader of the system reads orders and their lines.
namespace corvanta::orders {

inline const QString kCancelled = QStringLiteral("cancelled");
inline const QString kMerged = QStringLiteral("merged");
inline const QString kPaid = QStringLiteral("paid");
inline const QString kUnpaid = QStringLiteral("unpaid");

// Live unless cancelled (split away whole) or merged into another order.
inline bool isLive(const Order& o) { return o.status != kCancelled && o.status != kMerged; }
inline bool isPaid(const Order& o) { return o.paymentStatus == kPaid; }
inline bool isOpenForPayment(const Order& o) { return isLive(o) && o.paymentStatus == kUnpaid; }

// The same rules as filters.
inline Expr liveFilter(const OrdersTable& t) { return t.status.isNotIn({kCancelled, kMerged}); }
inline Expr openForPaymentFilter(const OrdersTable& t) {
  return liveFilter(t) && t.paymentStatus == kUnpaid;
}

// A staff session as the till knows it: the server's row (its id, and its client UUID when it
// has one), or an opening still waiting in the outbox (its client UUID only).
struct SessionRef {
  std::optional<int64_t> id;
  std::optional<QString> clientUuid;
  bool isEmpty() const { return !id && !clientUuid; }
  bool operator==(const SessionRef&) const = default;
};
inline SessionRef sessionRefOf(const Session& row) {
  SessionRef ref{row.id, std::nullopt};
  if (row.clientUuid && !row.clientUuid->isEmpty()) ref.clientUuid = row.clientUuid;
  return ref;
}
// The orders of a session: stamped with its id, or with its client UUID while they carry no
// session id (an order the server put in another session is that one's). Nothing for no session.
Expr sessionFilter(const OrdersTable& t, const SessionRef& session);

// The stored total, or unit price × quantity when none was stored (a missing price is 0), held
// at the int64 range: a salon's price and quantity may multiply past any amount.
inline int64_t lineTotal(const OrderItem& line) {
  return line.lineTotalCents ? *line.lineTotalCents
                             : lineAmountCents(line.unitPriceCents, line.quantity, std::nullopt);
}

// What `moved` of a line's `quantity` take of its `amount`: amount × moved / quantity, halves away
// from zero; all of it from the whole quantity on, nothing for none. Whatever stays is amount
// minus that, so the parts of a split always add up to the line (a weighed line included).
int64_t shareOf(int64_t amount, int64_t quantity, int64_t moved);
inline int64_t movedShare(const OrderItem& line, int64_t moved) {
  return shareOf(lineTotal(line), line.quantity, moved);
}
// Sold by weight: the unit is exactly "kg", "g", "lb" or "oz".
// Grams per unit of each weighed unit; none for a unit sold by the piece.
std::optional<double> gramsPerUnit(const QString& unit);
bool isWeighedUnit(const QString& unit);

// The option ids of a line; anything that is not a JSON list gives none, and entries that
// are not integers (or do not fit 64 signed bits) are left out.
std::vector<int64_t> decodeOptionIds(const QString& optionIdsJson);
inline std::vector<int64_t> optionIds(const OrderItem& line) {
  return decodeOptionIds(line.optionIdsJson);
}
// "[3,7]"
QString encodeOptionIds(const std::vector<int64_t>& ids);

// Cash, card, online and unpaid sums of a set of orders, with their count (`ShiftLedger` sums).
struct OrderTotals {
  int64_t cardCents = 0;
  int64_t cashCents = 0;
  int64_t count = 0;
  int64_t onlineCents = 0;
  int64_t totalCents = 0;
  int64_t unpaidCents = 0;
  bool operator==(const OrderTotals&) const = default;
};

// One item summed over the lines of paid orders.
struct SoldItem {
  QString name;
  int64_t quantity = 0;
  int64_t totalCents = 0;
  bool operator==(const SoldItem&) const = default;
};
// Lines of one item (by item id, else by trimmed lower-case name) summed, the first name kept;
// sorted by total descending, then name.
std::vector<SoldItem> soldItems(const std::vector<OrderItem>& lines);
// {"name", "quantity", "total": cents / 100} per item.
Json soldItemsJson(const std::vector<SoldItem>& items);

// The salon's view of an order where it disagrees with what this till took, kept in
// `orders.server_conflict` apart from the till's own columns.
namespace conflictKind {
inline const QString kPaidElsewhere = QStringLiteral("paid_elsewhere");
inline const QString kMerged = QStringLiteral("merged");
// Paid here, split here off a sale another till was paid for: its lines were paid there too.
inline const QString kSplit = QStringLiteral("split");
inline const QString kCancelled = QStringLiteral("cancelled");
inline const QString kTotal = QStringLiteral("total");
inline const QString kRefused = QStringLiteral("refused");
// Paid here, a sale of an appointment another sale of which the salon holds paid too.
inline const QString kAppointment = QStringLiteral("appointment");
// Owed at the salon with lines this till collected on another of its sales.
inline const QString kLinesPaidHere = QStringLiteral("lines_paid_here");
}  // namespace conflictKind

struct ServerConflict {
  QString kind;
  // The till that took the salon's payment, when the salon named it.
  std::optional<QString> terminalName;
  // The salon's status and total of the order.
  std::optional<QString> status;
  std::optional<int64_t> totalCents;
  // What this till took on the order (cash + card), else its total.
  std::optional<int64_t> amountCents;
  // The salon's own words when it refused this till's event.
  std::optional<QString> reason;
  bool operator==(const ServerConflict&) const = default;
};
// Nothing for text that is not a JSON map; a map without "kind" (an older mark) reads as another
// total. An amount that is not a number, or lies past the money limit, reads as none. Never
// throws.
std::optional<ServerConflict> parseServerConflict(const QString& text);
inline std::optional<ServerConflict> serverConflict(const Order& o) {
  return o.serverConflict ? parseServerConflict(*o.serverConflict) : std::nullopt;
}
// {"kind", "terminal_name", "status", "total", "amount", "reason"}, the absent ones left out, and
// so is an amount past the money limit.
QString serverConflictJson(const ServerConflict& conflict);
// What this till took on an order: its cash and card, else its total.
inline int64_t takenAmount(const Order& o) {
  return o.cashCents + o.cardCents > 0 ? o.cashCents + o.cardCents : o.totalCents;
}

// What this till's own events say of some orders: each event is the till's word, newer than
// anything the server sent, until the server answers it.
struct TillEvents {
  // A payment taken here ("order.paid", or the "order.created" of a paid sale), whatever became
  // of it: the order's payment columns are this till's.
  QSet<QString> paidHere;
  // ... still waiting for the server's answer.
  QSet<QString> paymentUnsent;
  // ... refused by the server, with its reason.
  QHash<QString, QString> paymentRefused;
};
// Reads the payments of `uuids`, through the index of the orders the events name.
TillEvents tillEventsIn(Connection& c, const PosDatabase& db, const std::vector<QString>& uuids);

// Settling, splitting or merging an order that the salon, as the last pull showed it, already
// settled, merged, split away or cancelled: a specific refusal the screens name.
class TakenElsewhereError : public StateError {
 public:
  // `kind`: conflictKind::kPaidElsewhere, kMerged, kSplit or kCancelled.
  TakenElsewhereError(QString kind, std::optional<QString> terminalName)
      : StateError(QStringLiteral("The order was already %1 elsewhere").arg(kind)),
        kind(std::move(kind)),
        terminalName(std::move(terminalName)) {}
  QString kind;
  std::optional<QString> terminalName;
};
// A merge whose sales add up past the largest amount the till handles: nothing is queued, as no
// reader could take the merged total.
class MergePastLimitError : public StateError {
 public:
  MergePastLimitError()
      : StateError(QStringLiteral("The merged sale would pass the largest amount of money")) {}
};
// What the stored order says was done to it elsewhere, when it can no longer be settled, split
// or merged here: paid (not by this till), merged or cancelled. `paidHere` from tillEventsIn.
std::optional<QString> takenElsewhereKind(const Order& o, bool paidHere);
// Throws TakenElsewhereError for such an order, naming the till when a mark of it does.
void refuseTakenElsewhereIn(Connection& c, const PosDatabase& db, const Order& order);

}  // namespace corvanta::orders
