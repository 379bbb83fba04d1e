#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/till/cart_state.h"

namespace corvanta {

class ServiceRegistry;

// What choosing a destination and checking the menu use: the cart's operations and two reads.
struct DestinationServices {
  std::function<CartStatePtr()> cart;
  std::function<void(std::optional<int64_t>)> selectTable;
  std::function<void(std::optional<int64_t>)> selectMenu;
  // The `menu_id` of that `pos_tables` row: none without the row, an empty inner value for a
  // row without a menu.
  std::function<QCoro::Task<std::optional<std::optional<int64_t>>>(int64_t)> tableMenu;
  std::function<QCoro::Task<bool>(int64_t)> menuExists;
  // The smallest `menus.id`.
  std::function<QCoro::Task<std::optional<int64_t>>()> firstMenu;
};

// The registry's cart and database; calls after the registry has gone do nothing.
DestinationServices destinationServicesOf(ServiceRegistry& registry);

// The destination dialog's answers besides a table id.
inline constexpr int64_t kDirectSale = 0;
inline constexpr int64_t kDeliveryAnswer = -1;

enum class DestinationStep {
  none,      // cancelled: nothing changed
  delivery,  // the delivery dialog is the caller's to open
  direct,    // neither table nor delivery any more
  table,     // the table chosen (and its menu, when it has one)
};

class Destination {
 public:
  Destination() = delete;

  // Applies the dialog's answer: 0 a direct sale, -1 delivery, any other value a table id,
  // whose menu becomes the cart's when it has one.
  static QCoro::Task<DestinationStep> apply(DestinationServices services,
                                            std::optional<int64_t> answer);
  // Keeps the cart on a menu that exists: a missing one is dropped, and a cart without a menu
  // takes the smallest id. `stillShown` is asked before each change.
  static QCoro::Task<> checkMenu(DestinationServices services, std::function<bool()> stillShown);
};

// At most one menu check waits at a time, run after the current frame: a burst of redraws
// asks for it many times and runs it once.
class MenuCheckScheduler : public QObject {
  Q_OBJECT

 public:
  explicit MenuCheckScheduler(std::function<QCoro::Task<>()> check, QObject* parent = nullptr);

  void request();
  bool isScheduled() const { return _scheduled; }

 private:
  std::function<QCoro::Task<>()> _check;
  bool _scheduled = false;
};

}  // namespace corvanta
