#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/shell/staff_controller.h"
#include "data/local/pos_database.h"
#include "data/local/settings_repository.h"
#include "data/sync/sync_worker.h"
#include "ui/root/corvanta_app.h"
#include "ui/shell/page.h"
#include "ui/tables/tables_screen.h"
#include "ui/till/item_grid.h"
#include "ui/till/picture_cache.h"
#include "ui/till/sales_screen.h"
#include "ui_fixture.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using test::runTask;

// What `scripts/run` shows a newcomer: a fresh till pairs with the demo salon by itself, a demo
// PIN opens the staff member's home screen, and a cash sale comes back with a server number.
TEST(DemoRun, AFreshTillPairsWithTheDemoSalonAndSignsInWithAPin) {
  QProcess server;
  server.start(QStringLiteral(CORVANTA_DEMO_SERVER),
               {QStringLiteral("--port"), QStringLiteral("0")});
  ASSERT_TRUE(server.waitForStarted());
  QString url;
  ASSERT_TRUE(test::waitUntil([&] {
    const QString line = QString::fromUtf8(server.readLine()).trimmed();
    if (line.startsWith(QLatin1String("listening on "))) url = line.mid(13);
    return !url.isEmpty();
  }));

  // Never freed, as in the application: the till's background work may outlive the test.
  PosDatabase& db = *new PosDatabase;
  RegistryStart start;
  start.database = &db;
  start.secureStore = std::make_shared<FileSecureStore>(test::testDataDir());
  start.config = AppConfig(url);
  start.p2p = test::loopbackPeers();
  ServiceRegistry registry(std::move(start));
  CorvantaApp root(registry, RootStart{});
  root.show();
  ASSERT_EQ(root.navigator()->routeNames(), QStringList({"PairingScreen"}));
  ASSERT_TRUE(test::waitUntil(
      [&] { return root.navigator()->routeNames() == QStringList({"LoginScreen"}); }, 20s));
  EXPECT_FALSE(runTask(registry.settingsProvider.get().token()).value_or(QString()).isEmpty());
  test::saveScreen(&root, QStringLiteral("demo_login_fr"));

  Page* login = root.navigator()->top();
  // The PIN is typed on the screen's keypad.
  const auto type = [&login](const QString& pin) {
    QTest::mouseClick(login->findChild<QPushButton*>(QStringLiteral("key_C")), Qt::LeftButton);
    for (const QChar digit : pin) {
      QTest::mouseClick(login->findChild<QPushButton*>(QStringLiteral("key_") + digit),
                        Qt::LeftButton);
    }
  };
  type(QStringLiteral("9999"));
  QTest::mouseClick(login->findChild<QPushButton*>(QStringLiteral("signInButton")), Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([login] {
    return !login->findChild<QLabel*>(QStringLiteral("loginMessage"))->text().isEmpty();
  }));
  EXPECT_EQ(root.navigator()->routeNames(), QStringList({"LoginScreen"}));
  type(QStringLiteral("1234"));
  QTest::mouseClick(login->findChild<QPushButton*>(QStringLiteral("signInButton")), Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil(
      [&] { return root.navigator()->routeNames() == QStringList({"OrdersScreen"}); }));
  EXPECT_EQ(registry.staffProvider().staffId(), 1);
  // The orders screen's start-up (catalogue, shift, first pass) ends while the salon answers.
  EXPECT_TRUE(test::waitUntil([] { return OrdersScreenModel::backgroundWork() == 0; }, 20s));
  test::saveScreen(&root, QStringLiteral("demo_orders_fr"));

  // A new order opens the till, with the demo's catalogue and pictures.
  QTest::mouseClick(
      root.navigator()->top()->findChild<QPushButton*>(QStringLiteral("newOrderButton")),
      Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] {
    return root.navigator()->routeNames() == QStringList({"OrdersScreen", "SalesScreen"});
  }));
  auto* till = static_cast<SalesScreen*>(root.navigator()->top());
  ASSERT_TRUE(test::waitUntil(
      [&] {
        return till->isStarted() && till->itemGrid()->model()->rowCount() > 20 &&
               till->pictures()->decodedCount() > 0;
      },
      20s));
  test::processEventsFor(300ms);
  test::saveScreen(&root, QStringLiteral("demo_till_fr"));

  // A sale: one "Coupe homme", cash with the quick amount; the till closes.
  ItemGridView* grid = till->itemGrid();
  std::optional<int> row;
  for (int r = 0; r < grid->model()->rowCount(); ++r) {
    if (grid->model()->index(r, 0).data().toString() == QLatin1String("Coupe homme")) row = r;
  }
  ASSERT_TRUE(row);
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                    grid->visualRect(grid->model()->index(*row, 0)).center());
  const auto button = [&](const char* name) {
    return root.findChild<QPushButton*>(QLatin1String(name));
  };
  ASSERT_TRUE(test::waitUntil([&] { return button("checkoutButton")->isEnabled(); }));
  QTest::mouseClick(button("checkoutButton"), Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] { return button("payQuick") != nullptr; }));
  QTest::mouseClick(button("payQuick"), Qt::LeftButton);
  QTest::mouseClick(button("payConfirm"), Qt::LeftButton);
  std::vector<Order> orders;
  ASSERT_TRUE(test::waitUntil(
      [&] {
        orders = runTask(db.get(select(db.orders)));
        return orders.size() == 1 && orders[0].serverNumber.has_value();
      },
      20s));
  EXPECT_EQ(orders[0].paymentStatus, QStringLiteral("paid"));
  EXPECT_EQ(orders[0].totalCents, 8000);
  EXPECT_EQ(orders[0].paymentMethod, QStringLiteral("cash"));
  EXPECT_EQ(root.navigator()->routeNames(), QStringList({"OrdersScreen"}));

  // The staff member of the cabins gets the board of the salon's four cabins.
  QTest::mouseClick(
      root.navigator()->top()->findChild<QToolButton*>(QStringLiteral("logoutButton")),
      Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil(
      [&] { return root.navigator()->routeNames() == QStringList({"LoginScreen"}); }));
  login = root.navigator()->top();
  type(QStringLiteral("2222"));
  QTest::mouseClick(login->findChild<QPushButton*>(QStringLiteral("signInButton")), Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil(
      [&] { return root.navigator()->routeNames() == QStringList({"TablesScreen"}); }));
  auto* board = static_cast<TablesScreen*>(root.navigator()->top());
  ASSERT_TRUE(test::waitUntil([&] { return board->board().cards().size() == 4; }));
  EXPECT_EQ(board->board().rooms(), QStringList({"Espace bien-être", "Salon"}));
  test::processEventsFor(100ms);
  test::saveScreen(&root, QStringLiteral("demo_tables_fr"));

  // No pass may outlive the database: one that runs alone means none was left running.
  for (int i = 0; i < 100; ++i) {
    if (!runTask(registry.syncWorkerProvider.get().syncOnce()).skipped) break;
    test::processEventsFor(50ms);
  }
  server.kill();
  server.waitForFinished();
}

}  // namespace
}  // namespace corvanta
