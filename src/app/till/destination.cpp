/*
 * Applies the answer of the destination dialog to the cart and keeps the cart on a menu that
 * exists. Destination works only through DestinationServices, which destinationServicesOf binds to
 * the registry's cart and database. The cart can change and the till can close during each
 * database wait, so checkMenu looks at both again before it changes anything. MenuCheckScheduler
 * gathers repeated requests into one deferred check.
 */
#include "app/till/destination.h"

#include <QPointer>
#include <QTimer>

#include "app/shell/detach.h"
#include "app/shell/service_registry.h"
#include "app/till/cart_controller.h"
#include "data/local/pos_database.h"

namespace corvanta {

namespace {

using Registry = QPointer<ServiceRegistry>;

QCoro::Task<std::optional<std::optional<int64_t>>> _tableMenu(Registry r, int64_t id) {
  // The QPointer turns null when the registry is destroyed. After this check the coroutine holds
  // the database by its own shared pointer, so the query does not need the registry any more.
  if (!r) co_return std::nullopt;
  std::shared_ptr<PosDatabase> db = r->databaseProvider.shared();
  const PosTablesTable& t = db->posTables;
  auto reading = db->getSingleOrNull(select(t).where(t.id == id).limit(1));
  const std::optional<PosTable> row = co_await reading;
  if (!row) co_return std::nullopt;
  co_return std::optional<std::optional<int64_t>>(row->menuId);
}

// A registry that has gone also answers false, as if the menu were missing; the selectMenu that
// may follow then does nothing, for the same reason.
QCoro::Task<bool> _menuExists(Registry r, int64_t id) {
  if (!r) co_return false;
  std::shared_ptr<PosDatabase> db = r->databaseProvider.shared();
  auto counting = db->count(db->menus, db->menus.id == id);
  const int64_t found = co_await counting;
  co_return found > 0;
}

QCoro::Task<std::optional<int64_t>> _firstMenu(Registry r) {
  if (!r) co_return std::nullopt;
  std::shared_ptr<PosDatabase> db = r->databaseProvider.shared();
  const MenusTable& m = db->menus;
  auto reading = db->getSingleOrNull(select(m).orderBy({m.id.asc()}).limit(1));
  const std::optional<MenusData> row = co_await reading;
  if (!row) co_return std::nullopt;
  co_return std::optional<int64_t>(row->id);
}

}  // namespace

DestinationServices destinationServicesOf(ServiceRegistry& registry) {
  Registry r(&registry);
  DestinationServices s;
  s.cart = [r]() -> CartStatePtr {
    // An empty sale, not a null pointer, because checkMenu dereferences the result without a test.
    if (!r) return std::make_shared<const CartState>();
    return r->cartProvider().state();
  };
  s.selectTable = [r](std::optional<int64_t> id) {
    if (r) r->cartProvider().selectTable(id);
  };
  s.selectMenu = [r](std::optional<int64_t> id) {
    if (r) r->cartProvider().selectMenu(id);
  };
  s.tableMenu = [r](int64_t id) { return _tableMenu(r, id); };
  s.menuExists = [r](int64_t id) { return _menuExists(r, id); };
  s.firstMenu = [r] { return _firstMenu(r); };
  return s;
}

QCoro::Task<DestinationStep> Destination::apply(DestinationServices services,
                                                std::optional<int64_t> answer) {
  if (!answer) co_return DestinationStep::none;
  // Both special answers are handled before the value is taken as a table id, so 0 and -1 can't
  // name a table. Delivery leaves the cart untouched.
  if (*answer == kDeliveryAnswer) co_return DestinationStep::delivery;
  if (*answer == kDirectSale) {
    services.selectTable(std::nullopt);
    co_return DestinationStep::direct;
  }
  // The table is set before the wait, so it stays chosen even if reading its menu throws. Answer 7
  // selects table 7, then menu 3 if that row holds 3; without a row or a menu, the cart's menu
  // stays as it was.
  services.selectTable(*answer);
  auto reading = services.tableMenu(*answer);
  const std::optional<std::optional<int64_t>> menu = co_await reading;
  if (menu && *menu) services.selectMenu(**menu);
  co_return DestinationStep::table;
}

QCoro::Task<> Destination::checkMenu(DestinationServices services,
                                     std::function<bool()> stillShown) {
  if (!stillShown()) co_return;
  if (const std::optional<int64_t> menu = services.cart()->menuId) {
    auto checking = services.menuExists(*menu);
    const bool exists = co_await checking;
    if (exists) co_return;
    if (!stillShown()) co_return;
    // Only when the cart still points at the missing menu.
    if (services.cart()->menuId == menu) services.selectMenu(std::nullopt);
  }
  // Reached with no menu at the start or after a missing one was dropped. It also stops here if
  // another menu was chosen during the first wait.
  if (services.cart()->menuId) co_return;
  auto reading = services.firstMenu();
  const std::optional<int64_t> first = co_await reading;
  // Asked again after the query, so a menu picked meanwhile wins over the default.
  if (first && stillShown() && !services.cart()->menuId) services.selectMenu(*first);
}

MenuCheckScheduler::MenuCheckScheduler(std::function<QCoro::Task<>()> check, QObject* parent)
    : QObject(parent), _check(std::move(check)) {}

void MenuCheckScheduler::request() {
  if (_scheduled) return;
  _scheduled = true;
  QTimer::singleShot(0, this, [this] {
    // Cleared before the check starts, so a request made while it runs schedules another one
    // instead of being lost. With `this` as the timer's context, nothing fires once the scheduler
    // is destroyed.
    _scheduled = false;
    detach(_check(), QStringLiteral("contrôle du menu"));
  });
}

}  // namespace corvanta
