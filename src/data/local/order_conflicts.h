#pragma once

#include <optional>
#include <vector>

#include <QString>

#include "data/local/order_rules.h"

// Where the salon's view of an order and what this till took disagree: which kind, which
// amount, and when the disagreement ends. Every mark the till writes (the pull, the push
// results, the payment) is decided here, from what this till took and what the salon shows.
namespace corvanta::orders {

// A payment of the salon's, with the till that took it when the salon says.
struct SalonPayment {
  bool card = false;
  int64_t cents = 0;
  std::optional<QString> terminalUuid;
  std::optional<QString> terminalName;
  // The session and day the salon files the payment in (the day by client UUID).
  std::optional<int64_t> sessionId;
  std::optional<QString> dayUuid;
  bool operator==(const SalonPayment&) const = default;
};

// The salon's state of one order, as a pull brings it.
struct SalonOrder {
  QString status;
  QString paymentStatus;
  int64_t totalCents = 0;
  int64_t deliveryFeeCents = 0;
  std::vector<SalonPayment> payments;
};

// What the tills other than this one booked on a sale: the sum of their payments; none where it
// lies past the money limit (each payment is within it, their sum need not be), an amount no
// mark or report may carry.
std::optional<int64_t> bookedElsewhere(const std::vector<SalonPayment>& payments,
                                       const std::optional<QString>& ownTerminal);

// The first till other than this one that the salon names as having taken a payment.
std::optional<QString> otherPayerOf(const std::vector<SalonPayment>& payments,
                                    const std::optional<QString>& ownTerminal);

// An order paid here against the salon's view: paid by another till too, this till's payment
// refused or not shown, merged, cancelled, another total. Nothing when they agree: the mark
// ends.
std::optional<ServerConflict> paidHereConflict(const Order& here, const SalonOrder& salon,
                                               const TillEvents& events,
                                               const std::optional<QString>& ownTerminal);
// A sale other tills were paid for beyond its total, or below it: the salon disagrees with
// itself. Payments that add up past the money limit are beyond it, by no amount shown.
std::optional<ServerConflict> paidOffTotal(const SalonOrder& salon);
// A sale this till split off one another till was paid for, and collected, where that till was
// paid for more than the salon's sale holds: the part's lines were paid there too.
ServerConflict splitOffPaidElsewhere(const Order& split, const std::optional<QString>& payer);
// A sale the salon holds owed with lines this till collected on another sale: its owed figure
// here leaves them out. The salon's status and total beside it.
ServerConflict linesPaidHere(const SalonOrder& salon);
// A sale of an appointment this till took, which the salon holds paid on another sale too (a
// salon that keeps a second checkout): the other sale's till and what it booked, when known.
ServerConflict appointmentPaidTwice(const Order& here, const std::optional<QString>& otherTill,
                                    std::optional<int64_t> otherCents);
// Money taken here on an order the till meanwhile learnt was taken elsewhere.
ServerConflict takenElsewhere(const Order& o, const TakenElsewhereError& elsewhere,
                              int64_t takenCents);
// Money taken here on an order whose total changed meanwhile (another till split a line away or
// added one): the payment stands for what it was tendered for; the salon's total beside it.
ServerConflict changedMeanwhile(const Order& o, int64_t takenCents);

}  // namespace corvanta::orders
