#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/till/cart_state.h"
#include "core/json_text.h"
#include "data/local/app_state_repository.h"
#include "data/local/orders_repository.h"

namespace corvanta {

// Owner of the open sale of the signed-in staff member. Every change replaces the state,
// notifies the screens and is written, without waiting, under that staff member's key
// ("active_cart" for nobody, "active_cart.7" for staff 7), so each finds their cart again.
class CartController : public QObject {
  Q_OBJECT

 public:
  // The repository is borrowed and must outlive the controller.
  explicit CartController(AppStateRepository& appState, QObject* parent = nullptr);

  // Takes the signed-in staff id, starts reading their stored cart and returns the empty cart,
  // which the stored one replaces once read.
  CartStatePtr build(std::optional<int64_t> staffId);
  // Follows the signed-in staff member: a different id shows the empty cart, then theirs.
  void followStaff(std::optional<int64_t> staffId);

  const CartStatePtr& state() const { return _state; }
  // The signed-in staff member's stored cart is still being read. Changes made meanwhile are
  // shown at once and applied again on it once read (a change to a line, on the same line
  // there); only then is the cart stored. A read overtaken by a staff switch still applies
  // them on the stored cart it read and stores that, under its own member's key.
  bool isRestoring() const { return _restoring; }
  std::optional<int64_t> staffId() const { return _staffId; }

  // Every change that would make a line, or the total, pass ±kMaxCents is refused with
  // InvalidDataException before anything changes.
  // Merges into the first line of the same counted item, price and options, else appends.
  void addItem(const CartLineModel& line);
  // Counted lines only; an index outside the lines throws std::out_of_range.
  void increment(qsizetype index);
  // Removes a counted line at quantity 1; an index outside the lines throws std::out_of_range.
  void decrement(qsizetype index);
  // An index outside the lines does nothing.
  void updateUnitPrice(qsizetype index, int64_t cents);
  // The empty cart, keeping the menu.
  void clear();
  // The signed-in member's stored cart as `clear` leaves it, for a sale to write in its own
  // transaction.
  StoredCart emptiedStore() const;
  void selectMenu(std::optional<int64_t> menuId);
  void selectCategory(std::optional<int64_t> categoryId);
  // Choosing a table drops the delivery.
  void selectTable(std::optional<int64_t> tableId);
  // Choosing a delivery drops the table.
  void selectDelivery(std::optional<QString> address, std::optional<QString> customerName,
                      std::optional<int64_t> methodId, std::optional<QString> methodKey,
                      std::optional<QString> methodName, std::optional<QString> phone);
  void selectCustomer(std::optional<int64_t> id, bool marketingConsent, std::optional<QString> name,
                      std::optional<QString> phone);
  void clearCustomer();
  // A new cart for an appointment: exactly these values, no consent.
  void startAppointment(std::optional<QString> customerName, std::optional<QString> customerPhone,
                        QList<CartLineModel> lines, std::optional<int64_t> practitionerId,
                        std::optional<int64_t> reservationId, std::optional<int64_t> tableId);

 Q_SIGNALS:
  void stateChanged(const corvanta::CartStatePtr& state);
  // A read of the stored cart has ended: applied, empty, unreadable or outdated.
  void restoreFinished();

 private:
  QCoro::Task<> _switchStaff(std::optional<int64_t> staffId);
  QCoro::Task<> _restore();
  static QString _cartKeyFor(std::optional<int64_t> staffId);
  using Edit = std::function<CartState(const CartState&)>;
  // Applies `edit` now and, while a restore runs, again on the restored cart.
  void _edit(Edit edit);
  // The edits in turn; one that would pass the largest amount is left out.
  static CartState _replay(CartState state, const QList<Edit>& edits);
  using LineEdit = std::function<CartState(const CartState&, qsizetype)>;
  void _editLine(qsizetype index, LineEdit edit);
  // Refuses (InvalidDataException) a change that makes a line, or a larger total, pass the
  // largest amount the till can write.
  static void _checkAmounts(const CartState& before, const CartState& after);
  static bool _sameLine(const CartLineModel& a, const CartLineModel& b);
  void _commit(CartState state);
  void _show(CartState state);
  void _put(const QString& key, AppStateRepository::Value value);

  AppStateRepository& _appState;
  CartStatePtr _state;
  std::optional<int64_t> _staffId;
  // Moves on every staff switch: a read started before is outdated and dropped.
  uint64_t _generation = 0;
  bool _restoring = false;
  // The changes made during the current read; each read keeps its own list.
  std::shared_ptr<QList<Edit>> _pending = std::make_shared<QList<Edit>>();
};

}  // namespace corvanta

Q_DECLARE_METATYPE(corvanta::CartStatePtr)
