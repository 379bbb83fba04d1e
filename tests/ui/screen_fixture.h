#pragma once

#include <QApplication>
#include <QCoro/QCoroTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

#include "app/orders/orders_screen_model.h"
#include "app/shell/service_registry.h"
#include "data/local/pos_database.h"
#include "data/local/settings_repository.h"
#include "fake_server.h"
#include "platform/secure_store_file.h"
#include "ui/shell/message_bar.h"
#include "ui/shell/navigator.h"
#include "ui/shell/page.h"
#include "ui/shell/theme.h"
#include "ui_fixture.h"

namespace corvanta::test {

// A file store that can be made to refuse writes (a locked keyring, a full disk).
class RefusableStore : public SecureStore {
 public:
  explicit RefusableStore(QString folder) : _file(std::move(folder)) {}
  QCoro::Task<std::optional<QString>> read(QString name) override {
    if (readDelay.count() > 0) {
      QTimer timer;
      timer.setSingleShot(true);
      timer.start(readDelay);
      co_await timer;
    }
    auto reading = _file.read(name);
    const std::optional<QString> value = co_await reading;
    co_return value;
  }
  QCoro::Task<> write(QString name, QString value) override {
    if (refuseWrites) throw SecureStoreException(QStringLiteral("the keyring is locked"));
    return _file.write(name, value);
  }
  QCoro::Task<> remove(QString name) override { return _file.remove(name); }
  bool refuseWrites = false;
  std::chrono::milliseconds readDelay{0};

 private:
  FileSecureStore _file;
};

// A window with the navigator over a registry whose server is the fake server.
class ScreenFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    store = std::make_shared<RefusableStore>(testDataDir() + QStringLiteral("/secure"));
    startTill(db);
  }
  // The registry over `database` and the store, and the window with its navigator: at set-up,
  // and again for a till switched off and on.
  void startTill(PosDatabase& database, QSize size = QSize(1024, 900)) {
    RegistryStart start;
    start.database = &database;
    start.secureStore = store;
    start.config = AppConfig(server->url());
    start.p2p = loopbackPeers();
    registry = std::make_unique<ServiceRegistry>(std::move(start));
    window = std::make_unique<QWidget>();
    window->resize(size);
    theme::apply(window.get());
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    navigator = new Navigator(registry.get(), window.get());
    layout->addWidget(navigator);
    window->show();
  }
  void TearDown() override {
    window.reset();
    // An orders screen's passes outlive it until the server answers; they use the database.
    waitUntil([] { return OrdersScreenModel::backgroundWork() == 0; });
    registry.reset();
  }

  SettingsRepository& settings() { return registry->settingsProvider.get(); }
  // The text stored under a settings key, as it is in the table.
  std::optional<QString> stored(const QString& key) {
    const auto& t = db.syncStateEntries;
    auto row = runTask(db.getSingleOrNull(select(t).where(t.key == key)));
    if (!row) return std::nullopt;
    return row->value;
  }
  // French, or Arabic laid out right to left.
  void useLanguage(const QString& code) {
    registry->localeProvider.set(code);
    window->setLayoutDirection(code == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight);
  }
  // Opens `page` as the only screen and lets its first frame run.
  template <class P>
  P* open(P* page) {
    navigator->reset(page);
    processEventsFor(std::chrono::milliseconds(30));
    return page;
  }
  template <class W = QPushButton>
  W* find(const char* name) const {
    // Pages under the top one keep their controls: the shown page's come first.
    if (navigator && navigator->top()) {
      if (W* shown = navigator->top()->findChild<W*>(QLatin1String(name))) return shown;
    }
    return window->findChild<W*>(QLatin1String(name));
  }
  void click(const char* name) {
    auto* button = find<QAbstractButton>(name);
    ASSERT_NE(button, nullptr) << name;
    QTest::mouseClick(button, Qt::LeftButton);
  }
  // The text of the message bar shown now, or an empty text.
  QString barText() const {
    QFrame* bar = MessageBarHost::of(window.get())->current();
    if (!bar) return {};
    return bar->findChild<QLabel*>(QStringLiteral("messageText"))->text();
  }
  QStringList routes() const { return navigator->routeNames(); }
  // Until the fake server has heard nothing new for two rounds: no pass, reload or poll may
  // outlive the database.
  void waitForQuietServer() {
    for (int quiet = 0, seen = -1, round = 0; quiet < 2 && round < 30; ++round) {
      processEventsFor(std::chrono::milliseconds(100));
      const int now = int(server->requests().size());
      quiet = now == seen ? quiet + 1 : 0;
      seen = now;
    }
  }

  std::unique_ptr<FakeServer> server = std::make_unique<FakeServer>();
  std::shared_ptr<RefusableStore> store;
  // Never freed, as in the application: work a screen left running (a pass waiting for the
  // server) may still reach it after the test.
  PosDatabase& db = *new PosDatabase;
  std::unique_ptr<ServiceRegistry> registry;
  std::unique_ptr<QWidget> window;
  Navigator* navigator = nullptr;
};

// A paired till whose server answers every call with {} unless told otherwise; nothing the
// screens started may outlive the test's database.
class PairedScreenFixture : public ScreenFixture {
 protected:
  void SetUp() override {
    ScreenFixture::SetUp();
    server->setFallback(FakeResponse::json(Json::object()));
    runTask(settings().setToken(QStringLiteral("tok")));
  }
  void TearDown() override {
    waitForQuietServer();
    ScreenFixture::TearDown();
  }
};

}  // namespace corvanta::test
