#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include "app/staff_controller.h"
#include "data/local/settings_repository.h"
#include "ui/corvanta_app.h"
#include "ui/page.h"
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
  const auto type = [login](const QString& pin) {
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
  server.kill();
  server.waitForFinished();
}

}  // namespace
}  // namespace corvanta
