/*
 * Holds the cart as an immutable snapshot and passes changes through one path: an edit computes
 * the next state, the amounts are checked, the result is shown, and its JSON is put in the store.
 * While a stored cart is being read, edits are shown but also queued as functions, and _restore()
 * replays them on what it read. The state, the generation counter, the restoring flag and the
 * queue change together when the staff member does. Writes are not awaited, so no caller learns
 * whether one succeeded.
 */
#include "app/till/cart_controller.h"

#include <QPointer>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "core/errors.h"
#include "core/money.h"

namespace corvanta {

namespace {

// The write runs on the database worker; its result and any failure are not observed: the
// next change writes the whole cart again.
QCoro::Task<> putQuietly(AppStateRepository& repository, QString key,
                         AppStateRepository::Value value) {
  try {
    // Key and value are parameters by value and live in the coroutine's frame until the write
    // ends; the caller does not wait and its own copies may be gone by then. The repository is
    // held by reference only.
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

CartController::CartController(AppStateRepository& appState, QObject* parent)
    : QObject(parent), _appState(appState), _state(std::make_shared<const CartState>()) {}

CartStatePtr CartController::build(std::optional<int64_t> staffId) {
  _staffId = staffId;
  ++_generation;
  _restoring = true;
  // A new list, not a cleared one: a read still under way shares the old list and has yet to
  // replay it for the previous staff member.
  _pending = std::make_shared<QList<Edit>>();
  _state = std::make_shared<const CartState>();
  // Not awaited. A QCoro task starts running when called, so the read is already under way when
  // the caller gets the state, and its outcome arrives through the signals.
  _restore();
  return _state;
}

void CartController::followStaff(std::optional<int64_t> staffId) {
  // Being told the same id again must not blank the cart and start another read.
  if (staffId == _staffId) return;
  _switchStaff(staffId);
}

void CartController::addItem(const CartLineModel& line) {
  // The line is captured by value because the edit may run a second time, after this call has
  // returned, when a restore ends. The search for a line to merge with is then repeated on the
  // restored cart.
  _edit([line](const CartState& state) {
    QList<CartLineModel> lines = state.lines;
    for (qsizetype i = 0; i < lines.size(); ++i) {
      if (lines[i].mergesWith(line)) {
        lines[i] = lines[i].copyWith(lines[i].quantity + 1);
        return state.copyWith({.lines = std::move(lines)});
      }
    }
    lines.append(line);
    return state.copyWith({.lines = std::move(lines)});
  });
}

void CartController::increment(qsizetype index) {
  checkIndex(index, _state->lines.size());
  // Quantity steps do not apply to a weighed line, so the call ends without an edit, a signal or a
  // write.
  if (_state->lines[index].isWeighed()) return;
  _editLine(index, [](const CartState& state, qsizetype at) {
    QList<CartLineModel> lines = state.lines;
    lines[at] = lines[at].copyWith(lines[at].quantity + 1);
    return state.copyWith({.lines = std::move(lines)});
  });
}

void CartController::decrement(qsizetype index) {
  checkIndex(index, _state->lines.size());
  if (_state->lines[index].isWeighed()) return;
  _editLine(index, [](const CartState& state, qsizetype at) {
    QList<CartLineModel> lines = state.lines;
    // From quantity 3 the line goes to 2; from 1 it is removed, so a quantity of 0 is never stored
    // by this step.
    if (lines[at].quantity > 1) {
      lines[at] = lines[at].copyWith(lines[at].quantity - 1);
    } else {
      lines.removeAt(at);
    }
    return state.copyWith({.lines = std::move(lines)});
  });
}

void CartController::updateUnitPrice(qsizetype index, int64_t cents) {
  if (index < 0 || index >= _state->lines.size()) return;
  _editLine(index, [cents](const CartState& state, qsizetype at) {
    QList<CartLineModel> lines = state.lines;
    lines[at] = lines[at].copyWith(std::nullopt, cents);
    return state.copyWith({.lines = std::move(lines)});
  });
}

void CartController::clear() {
  _edit([](const CartState& state) {
    CartState empty;
    // The menu comes from the state passed in, not from _state: replayed after a restore, this
    // keeps the menu of the stored cart.
    empty.menuId = state.menuId;
    return empty;
  });
}

StoredCart CartController::emptiedStore() const {
  CartState empty;
  // Only builds the key and text; neither the shown cart nor the store changes here.
  empty.menuId = _state->menuId;
  return {_cartKeyFor(_staffId), empty.toJsonText()};
}

void CartController::selectMenu(std::optional<int64_t> menuId) {
  _edit([menuId](const CartState& state) {
    return state.copyWith({.categoryId = std::nullopt, .menuId = menuId});
  });
  // Comes after the edit, so if the amount check throws, this separate key is not written either.
  _put(QStringLiteral("active_menu"), idValue(menuId));
}

void CartController::selectCategory(std::optional<int64_t> categoryId) {
  _edit(
      [categoryId](const CartState& state) { return state.copyWith({.categoryId = categoryId}); });
  _put(QStringLiteral("active_category"), idValue(categoryId));
}

void CartController::selectTable(std::optional<int64_t> tableId) {
  _edit([tableId](const CartState& state) {
    return state.copyWith({.tableId = tableId,
                           .deliveryMethodId = std::nullopt,
                           .deliveryMethodKey = std::nullopt,
                           .deliveryMethodName = std::nullopt,
                           .deliveryCustomerName = std::nullopt,
                           .deliveryPhone = std::nullopt,
                           .deliveryAddress = std::nullopt});
  });
  _put(QStringLiteral("active_table"), idValue(tableId));
}

void CartController::selectDelivery(std::optional<QString> address,
                                    std::optional<QString> customerName,
                                    std::optional<int64_t> methodId,
                                    std::optional<QString> methodKey,
                                    std::optional<QString> methodName,
                                    std::optional<QString> phone) {
  _edit([=](const CartState& state) {
    return state.copyWith({.tableId = std::nullopt,
                           .deliveryMethodId = methodId,
                           .deliveryMethodKey = methodKey,
                           .deliveryMethodName = methodName,
                           .deliveryCustomerName = customerName,
                           .deliveryPhone = phone,
                           .deliveryAddress = address});
  });
  _put(QStringLiteral("active_table"), QString());
}

void CartController::selectCustomer(std::optional<int64_t> id, bool marketingConsent,
                                    std::optional<QString> name, std::optional<QString> phone) {
  _edit([=](const CartState& state) {
    return state.copyWith({.customerId = id,
                           .customerPhone = phone,
                           .customerName = name,
                           .marketingConsent = marketingConsent});
  });
}

void CartController::clearCustomer() {
  _edit([](const CartState& state) {
    return state.copyWith({.customerId = std::nullopt,
                           .customerPhone = std::nullopt,
                           .customerName = std::nullopt,
                           .marketingConsent = false});
  });
}

void CartController::startAppointment(std::optional<QString> customerName,
                                      std::optional<QString> customerPhone,
                                      QList<CartLineModel> lines,
                                      std::optional<int64_t> practitionerId,
                                      std::optional<int64_t> reservationId,
                                      std::optional<int64_t> tableId) {
  CartState state;
  state.lines = std::move(lines);
  state.tableId = tableId;
  state.customerPhone = std::move(customerPhone);
  state.customerName = std::move(customerName);
  state.reservationId = reservationId;
  state.practitionerId = practitionerId;
  // The incoming state is ignored on purpose: made during a restore, this edit replaces whatever
  // was read, and edits queued after it land on the appointment's cart.
  _edit([state = std::move(state)](const CartState&) { return state; });
}

QCoro::Task<> CartController::_switchStaff(std::optional<int64_t> staffId) {
  _staffId = staffId;
  ++_generation;
  _restoring = true;
  _pending = std::make_shared<QList<Edit>>();
  // Comes after the four assignments above because the signal may run listeners at once. A change
  // made by one of them must already find the new member's id, the restoring flag and the new
  // queue.
  _show(CartState());
  auto restore = _restore();
  co_await restore;
}

QCoro::Task<> CartController::_restore() {
  // The controller may be destroyed while the read is awaited. The guard is tested before any
  // member is touched again.
  QPointer<CartController> self(this);
  // Generation, key and queue are copied before the await, since a staff switch meanwhile replaces
  // all three in the controller.
  const uint64_t generation = _generation;
  const QString key = _cartKeyFor(_staffId);
  const std::shared_ptr<QList<Edit>> pending = _pending;
  std::optional<QString> text;
  // Keeps a failed read apart from an empty store; text has no value in the first case and may
  // have none in the second.
  bool read = true;
  try {
    auto reading = _appState.get(key);
    text = co_await reading;
  } catch (...) {
    read = false;  // an unreadable store leaves the cart as it is
  }
  if (!self) co_return;
  const bool current = generation == _generation;
  // An outdated read must leave the flag alone, because it now belongs to the newer read.
  if (current) _restoring = false;
  const QList<Edit> edits = std::exchange(*pending, {});
  std::optional<CartState> restored;
  // Nested deeper than any cart: refused before it is parsed, as server answers are.
  if (text && !text->isEmpty()) {
    try {
      if (const std::optional<Json> json = parseBoundedJson(text->toUtf8())) {
        restored = CartState::fromJson(*json);
      }
    } catch (const std::exception&) {
      // A cart that cannot be read leaves the current one; the next change overwrites it.
    }
  }
  if (!current) {
    // A switch overtook the read: the taps made meanwhile belong to the member whose cart was
    // read, so they land on that stored cart (or on none), never in place of it.
    const bool storedNone = read && (!text || text->isEmpty());
    // If the read failed or its text could not be used, nothing is written, so the stored text is
    // not replaced by a cart holding only these edits.
    if (!edits.isEmpty() && (restored || storedNone)) {
      CartState replayed = _replay(restored.value_or(CartState()), edits);
      // Uses the key taken before the await and does not call _show(): the screen already belongs
      // to another staff member.
      _put(key, replayed.toJsonText());
    }
    Q_EMIT restoreFinished();
    co_return;
  }
  if (restored) {
    if (edits.isEmpty()) {
      // Shown without being written back, as the store already holds this cart.
      _show(std::move(*restored));
    } else {
      _commit(_replay(std::move(*restored), edits));
    }
  } else if (!edits.isEmpty()) {
    // Nothing stored to land on: what the screen shows is the cart.
    _put(key, _state->toJsonText());
  }
  // Emitted last, when the flag is down and the restored state is in place.
  Q_EMIT restoreFinished();
}

CartState CartController::_replay(CartState state, const QList<Edit>& edits) {
  for (const Edit& edit : edits) {
    CartState next = edit(state);
    try {
      // Each edit is measured against the result of the ones before it. If the second of three is
      // refused, the third is applied to the outcome of the first.
      _checkAmounts(state, next);
      state = std::move(next);
    } catch (const InvalidDataException&) {
      // On the stored cart this change would pass the largest amount: it is left out.
    }
  }
  return state;
}

QString CartController::_cartKeyFor(std::optional<int64_t> staffId) {
  if (!staffId) return QStringLiteral("active_cart");
  return QStringLiteral("active_cart.") + QString::number(*staffId);
}

void CartController::_checkAmounts(const CartState& before, const CartState& after) {
  for (const CartLineModel& line : after.lines) {
    if (!isUsableCents(line.lineTotalCents()) ||
        (line.unitPriceCents && !isUsableCents(*line.unitPriceCents))) {
      throw InvalidDataException(QStringLiteral("a cart line would pass the largest amount"));
    }
  }
  // A cart already past it (many large lines) may still shrink.
  const int64_t total = after.totalCents();
  // Magnitudes are compared because a total may be negative. With a limit of 1000, going from 1500
  // to 1200 passes, as does staying at 1500 while a customer is chosen, but going from 900 to 1200
  // throws.
  if (!isUsableCents(total) && std::abs(total) > std::abs(before.totalCents())) {
    throw InvalidDataException(QStringLiteral("the cart total would pass the largest amount"));
  }
}

void CartController::_edit(Edit edit) {
  CartState next = edit(*_state);
  // The check runs before the queue, the state or the store is touched, so a refused edit leaves
  // no trace.
  _checkAmounts(*_state, next);
  if (_restoring) {
    // Stored once the read has ended, on what it read.
    _pending->append(std::move(edit));
    _show(std::move(next));
    return;
  }
  _commit(std::move(next));
}

void CartController::_editLine(qsizetype index, LineEdit edit) {
  CartState next = edit(*_state, index);
  _checkAmounts(*_state, next);
  if (_restoring) {
    // On the restored cart the line is found again by what it is, not by its place.
    _pending->append([line = _state->lines[index], edit](const CartState& state) {
      for (qsizetype at = 0; at < state.lines.size(); ++at) {
        if (_sameLine(state.lines[at], line)) return edit(state, at);
      }
      return state;
    });
    _show(std::move(next));
    return;
  }
  _commit(std::move(next));
}

bool CartController::_sameLine(const CartLineModel& a, const CartLineModel& b) {
  // mergesWith() refuses weighed lines, so those are compared field by field below, with equal
  // weight and the options in the same order. Quantity is ignored in both cases, so a line is
  // still found after its count has changed.
  if (!a.isWeighed() && !b.isWeighed()) return a.mergesWith(b);
  return a.isWeighed() && b.isWeighed() && a.itemId == b.itemId && a.weight == b.weight &&
         a.unitPriceCents == b.unitPriceCents && a.optionIds == b.optionIds;
}

void CartController::_commit(CartState state) {
  _show(std::move(state));
  // The argument was moved away by _show(), so the text is taken from _state.
  _put(_cartKeyFor(_staffId), _state->toJsonText());
}

void CartController::_show(CartState state) {
  // A new object replaces the old one, so whoever still holds an earlier pointer keeps an
  // unchanged snapshot.
  _state = std::make_shared<const CartState>(std::move(state));
  Q_EMIT stateChanged(_state);
}

void CartController::_put(const QString& key, AppStateRepository::Value value) {
  putQuietly(_appState, key, std::move(value));
}

}  // namespace corvanta
