/*
 * Compares what this till took on an order with the payments, status and total the salon shows,
 * and builds the mark that describes a disagreement. Payments are first grouped by till, so that
 * one till's cash and card count as one payer; the payer that is this till is then set aside, and
 * whoever is left is another till. The functions work only on their arguments and write nothing,
 * so storing or clearing a mark is up to the caller. Where the result is optional, none means
 * there is nothing to mark.
 */
#include "data/local/order_conflicts.h"

#include <algorithm>

#include "core/money.h"

namespace corvanta::orders {

namespace {

// The salon's payments of an order by the till that took them, in the answer's order.
struct Payer {
  // The grouping key. Payments without a till UUID compare equal to each other, so they all fall
  // into one payer.
  std::optional<QString> terminalUuid;
  std::optional<QString> terminalName;
  int64_t cashCents = 0;
  int64_t cardCents = 0;
};

// Payers keep the order of their first payment, which decides the till that _firstNamed and
// otherPayerOf return.
std::vector<Payer> _payers(const std::vector<SalonPayment>& payments) {
  std::vector<Payer> out;
  for (const SalonPayment& p : payments) {
    auto it = std::find_if(out.begin(), out.end(),
                           [&p](const Payer& x) { return x.terminalUuid == p.terminalUuid; });
    // insert may reallocate the vector, so the iterator is taken from its result.
    if (it == out.end()) it = out.insert(out.end(), Payer{p.terminalUuid, p.terminalName});
    if (!it->terminalName) it->terminalName = p.terminalName;
    int64_t& part = p.card ? it->cardCents : it->cashCents;
    part = saturatingAdd(part, p.cents);
  }
  return out;
}

// Whether the salon's payment of a till is what this till took.
bool _sameMoney(const Payer& payer, const Order& here) {
  // An order paid with neither cash nor card recorded has no parts to compare, so the payer's sum
  // is held against the order's total: cash 1000 and card 1500 match a total of 2500.
  if (here.cashCents + here.cardCents == 0)
    return payer.cashCents + payer.cardCents == here.totalCents;
  return payer.cashCents == here.cashCents && payer.cardCents == here.cardCents;
}

std::optional<QString> _firstNamed(const std::vector<Payer>& payers) {
  for (const Payer& payer : payers) {
    if (payer.terminalName) return payer.terminalName;
  }
  return std::nullopt;
}

}  // namespace

std::optional<int64_t> bookedElsewhere(const std::vector<SalonPayment>& payments,
                                       const std::optional<QString>& ownTerminal) {
  int64_t booked = 0;
  for (const SalonPayment& p : payments) {
    // A payment without a till UUID never equals a known own till and counts as another's. With no
    // own till given, every payment counts.
    if (ownTerminal && p.terminalUuid == ownTerminal) continue;
    booked = saturatingAdd(booked, p.cents);
  }
  if (!isUsableCents(booked)) return std::nullopt;
  return booked;
}

std::optional<QString> otherPayerOf(const std::vector<SalonPayment>& payments,
                                    const std::optional<QString>& ownTerminal) {
  for (const Payer& x : _payers(payments)) {
    // An unnamed payer is passed over even when it is another till, so none does not prove that no
    // other till was paid.
    if (x.terminalName && !(ownTerminal && x.terminalUuid == ownTerminal)) return x.terminalName;
  }
  return std::nullopt;
}

std::optional<ServerConflict> paidHereConflict(const Order& here, const SalonOrder& salon,
                                               const TillEvents& events,
                                               const std::optional<QString>& ownTerminal) {
  const bool salonPaid = salon.paymentStatus == kPaid;
  const auto refused = events.paymentRefused.constFind(here.clientUuid);
  const bool isRefused = refused != events.paymentRefused.cend();
  // Also true for an order the events do not mention at all.
  const bool applied = !isRefused && !events.paymentUnsent.contains(here.clientUuid);

  std::vector<Payer> others = _payers(salon.payments);
  auto ours = others.end();
  // An empty own UUID counts as unknown, so it cannot claim a payment that carries an empty one.
  if (ownTerminal && !ownTerminal->isEmpty()) {
    ours = std::find_if(others.begin(), others.end(),
                        [&](const Payer& x) { return x.terminalUuid == ownTerminal; });
  }
  if (ours == others.end() && applied) {
    // A salon that names its tills otherwise: the one payment that is what this till took.
    const auto same = [&here](const Payer& x) { return _sameMoney(x, here); };
    // With two payers of the same amounts nothing tells which is this till, so neither is set
    // aside and both count as others.
    if (std::count_if(others.begin(), others.end(), same) == 1) {
      ours = std::find_if(others.begin(), others.end(), same);
    }
  }
  if (ours != others.end()) others.erase(ours);
  // Paid on the salon before it can hold this till's payment: another till's.
  const bool paidElsewhere = !others.empty() || (salonPaid && !applied && salon.payments.empty());

  ServerConflict c;
  c.status = salon.status;
  c.totalCents = salon.totalCents;
  c.amountCents = takenAmount(here);
  c.terminalName = _firstNamed(others);
  // The first case that fits decides, so a refusal hides another till's payment, and that hides a
  // merge, a cancellation or a changed total. A payment still unsent, on a live order the salon
  // shows unpaid with the same total and fee, reaches the end and gives no mark.
  if (isRefused) {
    c.kind = conflictKind::kRefused;
    if (!refused->isEmpty()) c.reason = *refused;
  } else if (paidElsewhere) {
    c.kind = conflictKind::kPaidElsewhere;
  } else if (applied && !salonPaid) {
    // The salon took the payment and does not show it.
    c.kind = conflictKind::kRefused;
  } else if (salon.status == kMerged) {
    c.kind = conflictKind::kMerged;
  } else if (salon.status == kCancelled) {
    c.kind = conflictKind::kCancelled;
  } else if (salon.totalCents != here.totalCents ||
             salon.deliveryFeeCents != here.deliveryFeeCents) {
    c.kind = conflictKind::kTotal;
  } else {
    return std::nullopt;
  }
  return c;
}

std::optional<ServerConflict> paidOffTotal(const SalonOrder& salon) {
  if (salon.paymentStatus != kPaid || salon.payments.empty()) return std::nullopt;
  const std::optional<int64_t> booked = bookedElsewhere(salon.payments, std::nullopt);
  // An empty sum, past the money limit, never equals a total and so goes on to be marked.
  if (booked == salon.totalCents) return std::nullopt;
  ServerConflict c;
  // For a total of 5000, payments of 7000 give kPaidElsewhere and payments of 3000 give kTotal.
  c.kind =
      !booked || *booked > salon.totalCents ? conflictKind::kPaidElsewhere : conflictKind::kTotal;
  c.status = salon.status;
  // Here the field carries what the payments add up to, not the salon's total.
  c.totalCents = booked;
  c.terminalName = _firstNamed(_payers(salon.payments));
  return c;
}

ServerConflict splitOffPaidElsewhere(const Order& split, const std::optional<QString>& payer) {
  ServerConflict c;
  c.kind = conflictKind::kSplit;
  c.terminalName = payer;
  c.status = split.status;
  c.amountCents = takenAmount(split);
  return c;
}

ServerConflict linesPaidHere(const SalonOrder& salon) {
  ServerConflict c;
  c.kind = conflictKind::kLinesPaidHere;
  c.status = salon.status;
  c.totalCents = salon.totalCents;
  return c;
}

ServerConflict appointmentPaidTwice(const Order& here, const std::optional<QString>& otherTill,
                                    std::optional<int64_t> otherCents) {
  ServerConflict c;
  c.kind = conflictKind::kAppointment;
  c.terminalName = otherTill;
  c.status = here.status;
  // The other sale's booked amount, while the status above is that of the order here.
  c.totalCents = otherCents;
  c.amountCents = takenAmount(here);
  return c;
}

ServerConflict takenElsewhere(const Order& o, const TakenElsewhereError& elsewhere,
                              int64_t takenCents) {
  // The values follow the field order of ServerConflict and leave the reason empty. The taken
  // amount comes from the caller because payOrderIn builds the mark before it writes the payment
  // to the order.
  return ServerConflict{elsewhere.kind, elsewhere.terminalName, o.status, o.totalCents, takenCents};
}

ServerConflict changedMeanwhile(const Order& o, int64_t takenCents) {
  // The new mark replaces the stored one, so a till already named there is carried over.
  const std::optional<ServerConflict> before = serverConflict(o);
  return ServerConflict{conflictKind::kTotal, before ? before->terminalName : std::nullopt,
                        o.status, o.totalCents, takenCents};
}

}  // namespace corvanta::orders
