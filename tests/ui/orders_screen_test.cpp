/*
 * Drives the orders screen through a real window against a seeded database and checks what its
 * widgets show. Each test calls seed() first and openScreen() after it, because openScreen() waits
 * for exactly the four orders that seed() inserts. The tests then act through the widgets or the
 * screen's model, let the event loop run so the view catches up, and save screenshots along the
 * way.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QListView>

#include "app/detach.h"
#include "app/staff_controller.h"
#include "data/local/settings_repository.h"
#include "screen_fixture.h"
#include "ui/orders_list_model.h"
#include "ui/orders_screen.h"

namespace corvanta {
namespace {

using test::processEventsFor;
using test::runTask;

class OrdersScreenTest : public test::ScreenFixture {
 protected:
  void seed() {
    // Staff id 3 is repeated as waiterId on the orders below and shows up in the "Sara #3" chip
    // text, so these must change together.
    runTask(registry->staffProvider().set(Json{{"id", 3}, {"name", "Sara"}, {"role", "cashier"}}));
    PosTablesCompanion t;
    t.id = 1;
    t.code = QStringLiteral("C1");
    t.name = QStringLiteral("Cabine Jasmin");
    runTask(db.insert(db.posTables, t));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Order i totals 12500 + i * 1000 cents and is i minutes old, so o0 is the newest at 12500 and
    // o3 the oldest at 15500, and the only paid one.
    for (int i = 0; i < 4; ++i) {
      OrdersCompanion o;
      o.clientUuid = QStringLiteral("o%1").arg(i);
      o.localNumber = std::optional<QString>(QStringLiteral("T1-%1").arg(i + 1));
      o.waiterId = std::optional<int64_t>(3);
      o.totalCents = 12500 + i * 1000;
      o.paymentStatus = i == 3 ? QStringLiteral("paid") : QStringLiteral("unpaid");
      if (i % 2 == 0) o.tableId = std::optional<int64_t>(1);
      // Order 2 is even, so it has just been given table 1; the table is cleared again to make it
      // a pure delivery. The result is o0 at the table, o2 a delivery, o1 and o3 neither.
      if (i == 2) {
        o.tableId = std::optional<int64_t>();
        o.deliveryMethodId = std::optional<int64_t>(4);
        o.deliveryMethodName = std::optional<QString>(QStringLiteral("Glovo"));
        o.deliveryCustomerName = std::optional<QString>(QStringLiteral("Marie Dupont"));
        o.deliveryPhone = std::optional<QString>(QStringLiteral("0612345678"));
      }
      o.createdAt = now.addSecs(-60 * i);
      runTask(db.insert(db.orders, o));
    }
  }
  OrdersScreen* openScreen() {
    auto* screen = open(new OrdersScreen);
    // A timeout here is recorded as a failure but does not stop the test, so the screen is still
    // returned.
    EXPECT_TRUE(test::waitUntil([screen] { return screen->listModel()->orderCount() == 4; }));
    processEventsFor(std::chrono::milliseconds(50));
    return screen;
  }
};

TEST_F(OrdersScreenTest, ShowsTheGroupedListInFrenchAndArabic) {
  seed();
  window->resize(1024, 600);
  OrdersScreen* screen = openScreen();
  EXPECT_EQ(find<QLabel>("pageTitle")->text(), AppStrings::of(QStringLiteral("fr")).orders());
  EXPECT_EQ(find<QLabel>("memberChip")->text(),
            AppStrings::of(QStringLiteral("fr")).waiter() + QStringLiteral(" : Sara #3"));
  // A cashier sees every order: no hint band.
  EXPECT_FALSE(find<QWidget>("myOrdersHint")->isVisible());
  EXPECT_TRUE(find<QWidget>("statusAllChip")->isVisible());
  EXPECT_GE(find<QWidget>("newOrderButton")->height(), 48);
  test::saveScreen(window.get(), QStringLiteral("orders_fr"));
  // The language changes while the screen is open; it is not reopened.
  useLanguage(QStringLiteral("ar"));
  processEventsFor(std::chrono::milliseconds(50));
  test::saveScreen(window.get(), QStringLiteral("orders_ar"));
  EXPECT_EQ(screen->objectName(), QStringLiteral("OrdersScreen"));
}

TEST_F(OrdersScreenTest, TickingTwoOrdersShowsTheMergeBar) {
  seed();
  OrdersScreen* screen = openScreen();
  screen->model()->toggleSelected(QStringLiteral("o0"));
  EXPECT_FALSE(find<QWidget>("mergeBar")->isVisible());
  // One ticked order is not enough for the bar; the second brings it up, with the count as the
  // button's suffix.
  screen->model()->toggleSelected(QStringLiteral("o1"));
  processEventsFor(std::chrono::milliseconds(20));
  EXPECT_TRUE(find<QWidget>("mergeBar")->isVisible());
  EXPECT_TRUE(find<QPushButton>("mergeButton")->text().endsWith(QStringLiteral(" (2)")));
  test::saveScreen(window.get(), QStringLiteral("orders_merge_fr"));
}

TEST_F(OrdersScreenTest, FilterAndClosingDialogs) {
  seed();
  // Seeding stays outside the loop: a second round would break the count of four.
  for (const QString& lang : {QStringLiteral("fr"), QStringLiteral("ar")}) {
    useLanguage(lang);
    OrdersScreen* screen = openScreen();
    click("filtersButton");
    ASSERT_TRUE(test::waitUntil([this] { return find<QWidget>("orderFiltersDialog"); }));
    processEventsFor(std::chrono::milliseconds(30));
    test::saveScreen(window.get(), QStringLiteral("orders_filters_") + lang);
    click("applyFiltersButton");
    processEventsFor(std::chrono::milliseconds(30));
    // Started without waiting for its result, so the test can go on to find the dialog and cancel
    // it.
    detach(screen->model()->closeDay(), QStringLiteral("test"));
    ASSERT_TRUE(test::waitUntil([this] { return find<QWidget>("closingDialog"); }));
    processEventsFor(std::chrono::milliseconds(30));
    test::saveScreen(window.get(), QStringLiteral("orders_close_day_") + lang);
    click("closingCancel");
    processEventsFor(std::chrono::milliseconds(30));
    EXPECT_EQ(routes(), QStringList{QStringLiteral("OrdersScreen")});
  }
}

}  // namespace
}  // namespace corvanta
