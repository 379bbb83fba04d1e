/*
 * Holds the current cart as an immutable CartState snapshot and keeps a stored copy for each staff
 * member. Every change builds a modified copy and passes it to _commit, which publishes it through
 * stateChanged and then queues the write of the whole cart. build and followStaff go the other
 * way: they start from an empty cart and let _restore read the stored one asynchronously.
 * _generation ties the two paths together, so that a slow read can't replace a cart that has
 * changed since it began.
 */
#include "app/cart_controller.h"

#include <QPointer>
#include <stdexcept>

namespace corvanta {

namespace {

// The write runs on the database worker; its result and any failure are not observed: the
// next change writes the whole cart again.
QCoro::Task<> putQuietly(AppStateRepository& repository, QString key,
                         AppStateRepository::Value value) {
  // The key and value are parameters by value, so they live in the coroutine frame across the
  // suspension. The repository is only referenced and must outlive the write.
  try {
    auto write = repository.put(std::move(key), std::move(value));
    co_await write;
  } catch (...) {
  }
}

void checkIndex(qsizetype index, qsizetype size) {
  if (index < 0 || index >= size) {
    throw std::out_of_range("cart line " + std::to_string(index) + " of " + std::to_string(size));
  }
}

AppStateRepository::Value idValue(std::optional<int64_t> id) {
  if (id) return *id;
  return std::monostate{};
}

}  // namespace

// _state is never null, even before build, so the methods dereference it unchecked.
CartController::CartController(AppStateRepository& appState, QObject* parent)
    : QObject(parent), _appState(appState), _state(std::make_shared<const CartState>()) {}

// Returns the empty cart without emitting stateChanged; a stored cart arrives later through that
// signal.
CartStatePtr CartController::build(std::optional<int64_t> staffId) {
  _staffId = staffId;
  ++_generation;
  _state = std::make_shared<const CartState>();
  _restore();
  return _state;
}

void CartController::followStaff(std::optional<int64_t> staffId) {
  if (staffId == _staffId) return;
  _switchStaff(staffId);
}

void CartController::addItem(const CartLineModel& line) {
  QList<CartLineModel> lines = _state->lines;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (lines[i].mergesWith(line)) {
      // A merge adds one unit whatever quantity the passed line carries: 2 becomes 3.
      lines[i] = lines[i].copyWith(lines[i].quantity + 1);
      _commit(_state->copyWith({.lines = std::move(lines)}));
      return;
    }
  }
  lines.append(line);
  _commit(_state->copyWith({.lines = std::move(lines)}));
}

void CartController::increment(qsizetype index) {
  checkIndex(index, _state->lines.size());
  const CartLineModel& line = _state->lines[index];
  if (line.isWeighed()) return;
  // The list is a copy that detaches on its first write, so snapshots already handed out stay
  // unchanged and the reference to the old line stays valid until the commit.
  QList<CartLineModel> lines = _state->lines;
  lines[index] = line.copyWith(line.quantity + 1);
  _commit(_state->copyWith({.lines = std::move(lines)}));
}

void CartController::decrement(qsizetype index) {
  checkIndex(index, _state->lines.size());
  const CartLineModel& line = _state->lines[index];
  if (line.isWeighed()) return;
  QList<CartLineModel> lines = _state->lines;
  // A quantity of 2 drops to 1; at 1 the line itself goes.
  if (line.quantity > 1) {
    lines[index] = line.copyWith(line.quantity - 1);
  } else {
    lines.removeAt(index);
  }
  _commit(_state->copyWith({.lines = std::move(lines)}));
}

void CartController::updateUnitPrice(qsizetype index, int64_t cents) {
  // An index out of range is ignored here, whereas increment and decrement throw.
  if (index < 0 || index >= _state->lines.size()) return;
  QList<CartLineModel> lines = _state->lines;
  lines[index] = lines[index].copyWith(std::nullopt, cents);
  _commit(_state->copyWith({.lines = std::move(lines)}));
}

void CartController::clear() {
  CartState empty;
  // Only the menu survives; table, customer, delivery and appointment go with the lines.
  empty.menuId = _state->menuId;
  _commit(std::move(empty));
}

void CartController::selectMenu(std::optional<int64_t> menuId) {
  _commit(_state->copyWith({.categoryId = std::nullopt, .menuId = menuId}));
  _put(QStringLiteral("active_menu"), idValue(menuId));
}

void CartController::selectCategory(std::optional<int64_t> categoryId) {
  _commit(_state->copyWith({.categoryId = categoryId}));
  _put(QStringLiteral("active_category"), idValue(categoryId));
}

void CartController::selectTable(std::optional<int64_t> tableId) {
  // A table and a delivery exclude each other, so even passing no table clears the delivery
  // fields. selectDelivery clears the table in turn.
  _commit(_state->copyWith({.tableId = tableId,
                            .deliveryMethodId = std::nullopt,
                            .deliveryMethodKey = std::nullopt,
                            .deliveryMethodName = std::nullopt,
                            .deliveryCustomerName = std::nullopt,
                            .deliveryPhone = std::nullopt,
                            .deliveryAddress = std::nullopt}));
  _put(QStringLiteral("active_table"), idValue(tableId));
}

void CartController::selectDelivery(std::optional<QString> address,
                                    std::optional<QString> customerName,
                                    std::optional<int64_t> methodId,
                                    std::optional<QString> methodKey,
                                    std::optional<QString> methodName,
                                    std::optional<QString> phone) {
  _commit(_state->copyWith({.tableId = std::nullopt,
                            .deliveryMethodId = methodId,
                            .deliveryMethodKey = std::move(methodKey),
                            .deliveryMethodName = std::move(methodName),
                            .deliveryCustomerName = std::move(customerName),
                            .deliveryPhone = std::move(phone),
                            .deliveryAddress = std::move(address)}));
  _put(QStringLiteral("active_table"), QString());
}

void CartController::selectCustomer(std::optional<int64_t> id, bool marketingConsent,
                                    std::optional<QString> name, std::optional<QString> phone) {
  _commit(_state->copyWith({.customerId = id,
                            .customerPhone = std::move(phone),
                            .customerName = std::move(name),
                            .marketingConsent = marketingConsent}));
}

void CartController::clearCustomer() {
  _commit(_state->copyWith({.customerId = std::nullopt,
                            .customerPhone = std::nullopt,
                            .customerName = std::nullopt,
                            .marketingConsent = false}));
}

void CartController::startAppointment(std::optional<QString> customerName,
                                      std::optional<QString> customerPhone,
                                      QList<CartLineModel> lines,
                                      std::optional<int64_t> practitionerId,
                                      std::optional<int64_t> reservationId,
                                      std::optional<int64_t> tableId) {
  // Starts from a blank state, not a copy, so nothing of the previous cart carries over, not even
  // the menu that clear keeps.
  CartState state;
  state.lines = std::move(lines);
  state.tableId = tableId;
  state.customerPhone = std::move(customerPhone);
  state.customerName = std::move(customerName);
  state.reservationId = reservationId;
  state.practitionerId = practitionerId;
  _commit(std::move(state));
}

QCoro::Task<> CartController::_switchStaff(std::optional<int64_t> staffId) {
  _staffId = staffId;
  ++_generation;
  // Shown, not committed: a commit would write this empty cart over the stored one that _restore
  // is about to read. _staffId is set first because the key depends on it.
  _show(CartState());
  auto restore = _restore();
  co_await restore;
}

QCoro::Task<> CartController::_restore() {
  QPointer<CartController> self(this);
  // Taken before the read suspends. If it is 4 here and an item is added meanwhile, _commit makes
  // it 5 and the text read is dropped.
  const uint64_t generation = _generation;
  std::optional<QString> text;
  try {
    auto read = _appState.get(_cartKeyFor(_staffId));
    text = co_await read;
  } catch (...) {
    text.reset();  // an unreadable store leaves the cart as it is
  }
  // The controller may have been destroyed during the read, so no member may be touched before
  // this check.
  if (!self) co_return;
  // A staff switch or a change since the read began wins: the stored text is outdated.
  if (generation == _generation && text && !text->isEmpty()) {
    try {
      const std::optional<Json> json = parseJson(*text);
      if (json) _show(CartState::fromJson(*json));
    } catch (const std::exception&) {
      // A cart that cannot be read leaves the current one; the next change overwrites it.
    }
  }
  // Emitted also when nothing was restored, whether the read failed, was outdated or found no
  // cart.
  Q_EMIT restoreFinished();
}

QString CartController::_cartKeyFor(std::optional<int64_t> staffId) {
  if (!staffId) return QStringLiteral("active_cart");
  return QStringLiteral("active_cart.") + QString::number(*staffId);
}

void CartController::_commit(CartState state) {
  ++_generation;
  _show(std::move(state));
  // The parameter has been moved from, so the text comes from _state.
  _put(_cartKeyFor(_staffId), jsonText(_state->toJson()));
}

void CartController::_show(CartState state) {
  _state = std::make_shared<const CartState>(std::move(state));
  Q_EMIT stateChanged(_state);
}

void CartController::_put(const QString& key, AppStateRepository::Value value) {
  putQuietly(_appState, key, std::move(value));
}

}  // namespace corvanta
