#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/staff_controller.h"
#include "data/local/settings_repository.h"
#include "data/sync/sync_worker.h"
#include "ui/corvanta_app.h"
#include "ui/item_grid.h"
#include "ui/page.h"
#include "ui/picture_cache.h"
#include "ui/sales_screen.h"
#include "ui/tables_screen.h"
#include "ui_fixture.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using test::runTask;

// What `scripts/run` shows a newcomer: a fresh till pairs with the demo salon by itself, then a
// demo PIN opens the staff member's home screen.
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

  PosDatabase db;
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
  test::saveScreen(&root, QStringLiteral("demo_orders_fr"));

  // Until the orders list exists, its new-order button opens the till, with the demo's
  // catalogue and pictures.
  QTest::mouseClick(root.navigator()->top()->findChild<QPushButton*>(QStringLiteral("newOrder")),
                    Qt::LeftButton);
  ASSERT_EQ(root.navigator()->routeNames(), QStringList({"OrdersScreen", "SalesScreen"}));
  auto* till = static_cast<SalesScreen*>(root.navigator()->top());
  ASSERT_TRUE(test::waitUntil(
      [&] {
        return till->isStarted() && till->itemGrid()->model()->rowCount() > 20 &&
               till->pictures()->decodedCount() > 0;
      },
      20s));
  test::processEventsFor(300ms);
  test::saveScreen(&root, QStringLiteral("demo_till_fr"));

  // The staff member of the cabins gets the board of the salon's four cabins.
  QTest::mouseClick(till->findChild<QToolButton*>(QStringLiteral("logoutButton")), Qt::LeftButton);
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
  root.navigator()->pop();
  for (int i = 0; i < 100; ++i) {
    if (!runTask(registry.syncWorkerProvider.get().syncOnce()).skipped) break;
    test::processEventsFor(50ms);
  }
  server.kill();
  server.waitForFinished();
}

}  // namespace
}  // namespace corvanta
