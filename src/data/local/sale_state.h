#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/json_text.h"
#include "data/local/order_conflicts.h"
#include "data/local/order_rules.h"
#include "data/local/pos_database.h"

// How a sale's state is made. The till keeps the salon's last state of every sale it holds
// (`salon_orders`: what a pull gave, or what the salon's answer to one of this till's events made
// of it), and what the screens, the reports and the payment step read (`orders`, `order_items`)
// is that state with this till's own unanswered events replayed on it, in their order. When the
// salon answers an event or a pull brings a sale, the sales it touches are derived again: a
// refused event simply drops out, an event that no longer applies drops out with its refusal
// shown; nothing is undone by arithmetic. Money taken here is the one fact no derivation moves:
// an order this till took a payment on keeps the payment, total, fee and lines it was tendered
// for, and a line paid here is owed on no other sale of this till.
namespace corvanta::orders {

// One line of a sale, in the salon's state or the till's view. `origin` names the sale the line
// was sold on when that is another one (merged in, or split off it).
struct SaleLine {
  std::optional<int64_t> itemId;
  QString name;
  std::optional<int64_t> unitPriceCents;
  int64_t quantity = 1;
  std::optional<int64_t> lineTotalCents;
  QString optionIdsJson = QStringLiteral("[]");
  QString unit = QStringLiteral("piece");
  std::optional<QString> comment;
  std::optional<QString> origin;
  bool operator==(const SaleLine&) const = default;
};
SaleLine saleLineOf(const OrderItem& row);
int64_t lineTotal(const SaleLine& line);

// The salon's state of one sale.
struct SalonSale {
  // Shown by the salon (a pull, or its answer to an event): false for this till's own record of
  // a sale the salon has not shown yet.
  bool confirmed = false;
  std::optional<int64_t> serverId;
  std::optional<int64_t> serverNumber;
  std::optional<QString> localReference;
  std::optional<int64_t> tableId;
  std::optional<int64_t> waiterId;
  std::optional<int64_t> staffSessionId;
  QString status = QStringLiteral("pending");
  QString paymentStatus = kUnpaid;
  std::optional<QString> paymentMethod;
  std::optional<int64_t> deliveryMethodId;
  std::optional<QString> deliveryMethodKey;
  std::optional<QString> deliveryMethodName;
  std::optional<QString> deliveryCustomerName;
  std::optional<QString> deliveryPhone;
  std::optional<QString> deliveryAddress;
  int64_t deliveryFeeCents = 0;
  int64_t totalCents = 0;
  std::optional<QDateTime> createdAt;
  // The business day the salon files the sale in (its own, else its session's), as this till
  // names days: by client UUID.
  std::optional<QString> dayUuid;
  std::optional<QString> splitFrom;
  std::optional<QString> mergedInto;
  std::optional<int64_t> reservationId;
  // Whether the salon listed the lines (an empty list included).
  bool linesListed = false;
  std::vector<SaleLine> lines;
  std::vector<SalonPayment> payments;

  SalonOrder conflictView() const;
  bool operator==(const SalonSale&) const = default;
};
// The six delivery members, from one record of a sale to another.
template <typename To, typename From>
void copyDelivery(To& to, const From& from) {
  to.deliveryMethodId = from.deliveryMethodId;
  to.deliveryMethodKey = from.deliveryMethodKey;
  to.deliveryMethodName = from.deliveryMethodName;
  to.deliveryCustomerName = from.deliveryCustomerName;
  to.deliveryPhone = from.deliveryPhone;
  to.deliveryAddress = from.deliveryAddress;
}

// The stored form, and the state read back from it (nothing for text that is not one).
QString salonSaleJson(const SalonSale& sale);
std::optional<SalonSale> parseSalonSale(const QString& text);
// The state a sale recorded here is taken in by the salon, as this till sent it.
SalonSale salonSaleOf(const Order& row, const std::vector<OrderItem>& lines);

// The stored states of `uuids`.
QHash<QString, SalonSale> salonSalesIn(Connection& c, const PosDatabase& db,
                                       const std::vector<QString>& uuids);
void putSalonSalesIn(Connection& c, const PosDatabase& db,
                     const std::vector<std::pair<QString, SalonSale>>& sales);

// What deriving needs besides the database.
struct DeriveOptions {
  QDateTime now;
  // States just written by the caller, taken from here instead of read from the database (the
  // derivation moves out those it uses).
  QHash<QString, SalonSale>* known = nullptr;
};

// Derives again the sales named, and those this till's events, payments or appointments tie to
// them, and writes what changed of each one's view. A sale the derivation knows nothing of (no
// state of the salon's, no event of this till's that makes it) keeps its row as it is, and its
// row then stands for the salon's state.
void deriveSalesIn(Connection& c, const PosDatabase& db, const std::vector<QString>& uuids,
                   const DeriveOptions& options);

// The salon took `row` (applied, or a duplicate of one it holds): its state now holds what the
// event did, as this till would apply it; the next pull brings the salon's own word.
// `result` is the push's result for it ("subject_id", "number").
void foldAnsweredIn(Connection& c, const PosDatabase& db, const OutboxData& row,
                    const Json& payload, const Json& result);

// The outbox rows up to this one came before sales were derived; they are never replayed.
std::optional<int64_t> derivedEventsFromIn(Connection& c, const PosDatabase& db);

}  // namespace corvanta::orders
