#pragma once

#include <QList>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "app/till/cart_line_model.h"
#include "core/json_text.h"

namespace corvanta {

// A field of a copy: left out (kept), given a value, or given as absent (std::nullopt).
template <typename T>
class Change {
 public:
  Change() = default;
  Change(std::nullopt_t) : _given(true) {}
  Change(T value) : _given(true), _value(std::move(value)) {}
  Change(std::optional<T> value) : _given(true), _value(std::move(value)) {}

  std::optional<T> applyTo(const std::optional<T>& current) const {
    return _given ? _value : current;
  }

 private:
  bool _given = false;
  std::optional<T> _value;
};

struct CartChanges;

// The open sale. Immutable once shared; it has no equality of its own: the screens compare
// states by identity (CartStatePtr), so every change notifies them.
struct CartState {
  QList<CartLineModel> lines;  // in the order they were added
  std::optional<int64_t> tableId;
  std::optional<int64_t> categoryId;
  std::optional<int64_t> menuId;
  std::optional<int64_t> deliveryMethodId;
  std::optional<QString> deliveryMethodKey;
  std::optional<QString> deliveryMethodName;
  std::optional<QString> deliveryCustomerName;
  std::optional<QString> deliveryPhone;
  std::optional<QString> deliveryAddress;
  std::optional<int64_t> customerId;
  std::optional<QString> customerPhone;
  std::optional<QString> customerName;
  bool marketingConsent = false;
  std::optional<int64_t> reservationId;   // appointment the sale was opened from
  std::optional<int64_t> practitionerId;  // that appointment's practitioner

  bool isEmpty() const { return lines.isEmpty(); }
  int64_t totalCents() const;
  // The lines' quantities; a weighed line counts 1.
  int64_t itemCount() const;
  // A phone or a customer id; a name alone does not count.
  bool hasCustomer() const;
  // Reservation and practitioner are always taken over.
  CartState copyWith(const CartChanges& changes) const;

  // The stored cart, keys in a fixed order.
  Json toJson() const;
  // Its compact text (what jsonText(toJson()) gives), written from the lines: the cart is
  // stored at every change.
  QString toJsonText() const;
  // Ids are read leniently (12 and "12" give 12, 3.5 gives absent); texts, flags and line fields
  // strictly: another type throws InvalidDataException.
  static CartState fromJson(const Json& root);
};

// What CartState::copyWith replaces; designated initialisers name the fields given:
// state.copyWith({.tableId = 3, .deliveryMethodId = std::nullopt}).
struct CartChanges {
  std::optional<QList<CartLineModel>> lines;
  Change<int64_t> tableId;
  Change<int64_t> categoryId;
  Change<int64_t> menuId;
  Change<int64_t> deliveryMethodId;
  Change<QString> deliveryMethodKey;
  Change<QString> deliveryMethodName;
  Change<QString> deliveryCustomerName;
  Change<QString> deliveryPhone;
  Change<QString> deliveryAddress;
  Change<int64_t> customerId;
  Change<QString> customerPhone;
  Change<QString> customerName;
  std::optional<bool> marketingConsent;
};

using CartStatePtr = std::shared_ptr<const CartState>;

}  // namespace corvanta
