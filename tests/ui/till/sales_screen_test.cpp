/*
 * Runs the till screen against a local test server and a real database, from its opening and sync
 * passes to a sale that is paid, held or abandoned. SalesScreenTest feeds the database, opens the
 * till with short timings and reads bar, chips, cart and routes; SellingTillTest builds on it with
 * a recording printer and an item to sell, and places the till over the orders screen. The cart,
 * the staff and the busy count are shared through the registry, so they are checked apart from the
 * widgets. Settings, items and server answers are prepared before the till opens, unless the
 * change itself is under test. Outcomes that arrive through the event loop are polled.
 */
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QScrollBar>
#include <QScroller>
#include <QToolButton>

#include "app/shell/staff_controller.h"
#include "app/shell/terminal_config_controller.h"
#include "app/till/cart_controller.h"
#include "app/till/sale_recorder.h"
#include "core/errors.h"
#include "data/local/app_state_repository.h"
#include "data/local/local_image_cache.h"
#include "data/local/outbox_repository.h"
#include "data/local/settings_rows.h"
#include "data/p2p/p2p_sync_service.h"
#include "print/print_service.h"
#include "recording_printer.h"
#include "screen_fixture.h"
#include "temp_data_dir.h"
#include "test_fixtures.h"
#include "ui/orders/orders_list_model.h"
#include "ui/orders/orders_screen.h"
#include "ui/shell/app_bar.h"
#include "ui/shell/overlay_dialog.h"
#include "ui/shell/till_painting.h"
#include "ui/shell/touch_input.h"
#include "ui/till/cart_lines.h"
#include "ui/till/item_grid.h"
#include "ui/till/payment_screen.h"
#include "ui/till/picture_cache.h"
#include "ui/till/sales_screen.h"
#include "ui/widgets/controlled_line_edit.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using test::FakeResponse;
using test::runTask;

const QString kApi = QStringLiteral("/api/v1/pos");

// Gives till tests a paired server, helpers that fill the database, and the two knobs at the end,
// which options() and its drawer service read.
class SalesScreenTest : public test::PairedScreenFixture {
 protected:
  void SetUp() override {
    PairedScreenFixture::SetUp();
    answerPushes();
  }
  // Reports each pushed operation as applied under its own uuid. The parsed body is kept in a
  // local so that the array being walked lives as long as the loop.
  void answerPushes() {
    server->on("POST", kApi + QStringLiteral("/sync/push"), [](const test::RecordedRequest& r) {
      Json results = Json::array();
      const Json body = r.json();
      for (const Json& op : body["operations"]) {
        results.push_back({{"uuid", op["uuid"]}, {"status", "applied"}});
      }
      return FakeResponse::json({{"results", results}});
    });
  }
  // Copies syncInterval when called, so a test that wants another value sets it before opening the
  // till. The scale is asked every 50 ms, which lets the weight tests see a change quickly.
  SalesScreen::Options options() {
    SalesScreen::Options o;
    o.syncInterval = syncInterval;
    o.scaleInterval = 50ms;
    o.scaleLimit = 300ms;
    o.services = [this](ServiceRegistry& r) {
      TillServices s = tillServicesOf(r);
      // The drawer member is read when the drawer is opened, not when the services are built, so a
      // test can change the answer while the till is up. Without a value the call goes on to the
      // real service.
      s.openCashDrawer = [this, real = s.openCashDrawer]() -> QCoro::Task<bool> {
        if (drawer) co_return *drawer;
        auto opening = real();
        const bool opened = co_await opening;
        co_return opened;
      };
      return s;
    };
    return o;
  }
  SalesScreen* openTill() {
    auto* till = open(new SalesScreen(options()));
    // A till may leave for another page instead of starting, so a change of route also ends the
    // wait.
    EXPECT_TRUE(test::waitUntil(
        [&] { return till->isStarted() || routes() != QStringList{"SalesScreen"}; }));
    return till;
  }
  // Tries a label first, then a button. An unknown name fails the test and gives an empty string
  // rather than a crash.
  QString text(const char* name) {
    if (auto* label = find<QLabel>(name)) return label->text();
    if (auto* button = find<QAbstractButton>(name)) return button->text();
    ADD_FAILURE() << name;
    return {};
  }
  // Reads the visible chips and drops what stands before the first double space, so that "x
  // Session : 12" becomes "Session : 12".
  QStringList chips() {
    QStringList out;
    for (QLabel* chip : window->findChildren<QLabel*>(QStringLiteral("contextChip"))) {
      if (chip->isVisibleTo(window.get())) out << chip->text().section(QStringLiteral("  "), 1);
    }
    return out;
  }
  // Items get category 10 and sort by id. With ids running from 1 and nothing filtered out, row r
  // of the grid therefore shows item r + 1. A price of nullopt makes an item without one.
  void addItem(int64_t id, const QString& name, std::optional<int64_t> cents,
               std::optional<QString> url = std::nullopt, int64_t menu = 1) {
    ItemsCompanion row;
    row.id = id;
    row.menuId = menu;
    row.categoryId = std::optional<int64_t>(10);
    row.name = name;
    row.priceCents = cents;
    row.imageUrl = url;
    row.sortOrder = int64_t(id);
    runTask(db.insert(db.items, row));
  }
  void addTable(int64_t id, const QString& name, std::optional<int64_t> menu = std::nullopt) {
    PosTablesCompanion row;
    row.id = id;
    row.code = QStringLiteral("C-%1").arg(id);
    row.name = name;
    row.menuId = menu;
    runTask(db.insert(db.posTables, row));
  }
  void addMenu(int64_t id) {
    MenusCompanion row;
    row.id = id;
    row.name = QStringLiteral("Carte %1").arg(id);
    runTask(db.insert(db.menus, row));
  }
  // Saving changes just the stored copy; load() makes the controller take it over, so an open till
  // follows too.
  void useConfig(const Json& config) {
    runTask(settings().saveTerminalConfig(config));
    runTask(registry->terminalConfigProvider().load());
  }
  CartController& cart() { return registry->cartProvider(); }
  // The same item id and name each time, so adding two lines of equal price gives one line with
  // quantity 2.
  CartLineModel line(int64_t cents) {
    CartLineModel l;
    l.itemId = 1;
    l.name = QStringLiteral("Brushing");
    l.unitPriceCents = cents;
    return l;
  }
  std::optional<QString> resumeScreen() {
    return runTask(registry->appStateProvider.get().get(QStringLiteral("resume_screen")));
  }
  // The tests call this before the till opens. In "bridge" mode the address is polled, in "usb"
  // mode it is not.
  void scale(const QString& mode, const QString& url) {
    test::storeSetting(db, QStringLiteral("pos_scale_enabled"), QStringLiteral("1"));
    test::storeSetting(db, QStringLiteral("pos_scale_mode"), mode);
    test::storeSetting(db, QStringLiteral("pos_scale_bridge_url"), url);
  }

  // Long enough that a periodic pass does not fall into a test by chance.
  std::chrono::milliseconds syncInterval = 60s;
  std::optional<bool> drawer;
};

TEST_F(SalesScreenTest, AppBarActionsInOrder) {
  openTill();
  QStringList names;
  for (QToolButton* b : find<AppBar>("appBar")->findChildren<QToolButton*>()) {
    // The bar's back button is left out, as the list below is about the actions alone.
    if (b != find<AppBar>("appBar")->backButton()) names << b->objectName();
  }
  EXPECT_EQ(names,
            QStringList({"connectionChip", "syncButton", "drawerButton", "customerButton",
                         "destinationButton", "languageButton", "logoutButton", "tillMenu"}));
  EXPECT_EQ(text("connectionChip"), QStringLiteral("● En ligne"));

  // The menu: the print queue's dialog, then the settings.
  QMenu* menu = find<QToolButton>("tillMenu")->menu();
  ASSERT_EQ(menu->actions().size(), 2);
  menu->actions()[0]->trigger();
  // The dialog comes up through the event loop, and must be dismissed before the second entry
  // opens a page.
  ASSERT_TRUE(test::waitUntil([&] { return find<QWidget>("printQueueDialog") != nullptr; }));
  ASSERT_EQ(navigator->top()->openDialogs().size(), 1);
  navigator->top()->openDialogs().first()->dismiss();
  ASSERT_TRUE(test::waitUntil([&] { return navigator->top()->openDialogs().isEmpty(); }));
  menu->actions()[1]->trigger();
  ASSERT_TRUE(test::waitUntil([&] { return routes().size() == 2; }));
  EXPECT_EQ(routes(), QStringList({"SalesScreen", "SettingsScreen"}));
  navigator->back();
  EXPECT_EQ(routes(), QStringList{"SalesScreen"});
}

TEST_F(SalesScreenTest, AFirstPassRefusedLeavesForPairingAlone) {
  // The token also lies in a file; the refusal has to clear both that copy and the stored one.
  test::writeFile(test::testDataDir() + QStringLiteral("/token.txt"), "tok");
  server->on("POST", kApi + QStringLiteral("/heartbeat"),
             FakeResponse::json({{"message", "no"}}, 401));
  // Opened without openTill(), since this till is expected to be replaced by the pairing page
  // instead of starting.
  open(new SalesScreen(options()));
  ASSERT_TRUE(test::waitUntil([&] { return routes() == QStringList{"PairingScreen"}; }));
  EXPECT_EQ(runTask(settings().token()), std::nullopt);
  EXPECT_FALSE(QFile::exists(test::testDataDir() + QStringLiteral("/token.txt")));
  // Time for a pass that wrongly went on after the refusal to send its next request, which the
  // check below would then find.
  test::processEventsFor(100ms);
  EXPECT_TRUE(server->requestsTo(kApi + QStringLiteral("/bootstrap")).isEmpty());
}

TEST_F(SalesScreenTest, OfflineThePendingEventsGoToTheHubThenOnline) {
  // A hub of the salon, on a database of its own, with the till's secret.
  const QString secret = runTask(registry->p2pSyncServiceProvider.get()._secret());
  // A separate file, so the rows counted later are those that travelled to the hub and not the
  // till's own.
  PosDatabase hubDb(LazyConnection{[] { return test::testDataDir() + "/hub.sqlite"; }});
  OutboxRepository hubOutbox(hubDb);
  P2POptions hubOptions;
  hubOptions.bindAddress = QHostAddress::LocalHost;
  // Port 0 lets the system pick a free port; start() returns the real one, which goes into the
  // peer row below.
  hubOptions.hubPort = 0;
  P2PNode hub(hubOutbox, QStringLiteral("hub-1"), QStringLiteral("Caisse"), QStringLiteral("hub"),
              hubOptions);
  const quint16 hubPort = runTask(hub.start(secret));
  PeersCompanion peer;
  peer.uuid = QStringLiteral("hub-1");
  peer.name = QStringLiteral("Caisse 2");
  peer.host = QStringLiteral("127.0.0.1");
  peer.port = int64_t(hubPort);
  peer.isHub = true;
  // A fresh time of last contact, so the till takes the hub for one that is present.
  peer.lastSeenAt = QDateTime::currentDateTimeUtc();
  runTask(db.insert(db.peers, peer));
  // Three events are waiting, which is the 3 shown by the chip once the till is offline.
  for (int i = 0; i < 3; ++i) {
    runTask(registry->outboxProvider.get().enqueue(
        QStringLiteral("order.created"), Json{{"client_uuid", "c-" + std::to_string(i)}}));
  }
  // The connection is dropped without an answer. The till takes that for being offline, unlike the
  // 401 that sends it to pairing.
  server->on("POST", kApi + QStringLiteral("/heartbeat"), FakeResponse::closing());
  // Must come before openTill(), which copies it. The chip can then turn online with the next
  // periodic pass, without a click.
  syncInterval = 300ms;
  openTill();
  EXPECT_EQ(text("connectionChip"), QStringLiteral("● Hors ligne • 3"));
  // The relay runs after the pass has reported.
  ASSERT_TRUE(test::waitUntil([&] { return runTask(hubDb.count(hubDb.outbox)) == 3; }));

  server->on("POST", kApi + QStringLiteral("/heartbeat"), FakeResponse::json(Json::object()));
  ASSERT_TRUE(
      test::waitUntil([&] { return text("connectionChip") == QStringLiteral("● En ligne"); }));
  ASSERT_TRUE(
      test::waitUntil([&] { return text("connectionChip") == QStringLiteral("● En ligne"); }));
}

// Strangers beaconing as hubs and answering after 9 s cannot hold the till busy: the sync on
// demand reports, and checkout is open while their relay is still being tried.
TEST_F(SalesScreenTest, ASyncOnDemandLeavesCheckoutOpenWhileSlowHubsAreTried) {
  std::vector<std::unique_ptr<test::FakeServer>> forged;
  for (int i = 0; i < 4; ++i) {
    forged.push_back(std::make_unique<test::FakeServer>());
    // The answer would come after 9 s, far beyond the 5 s this test allows the relay to take.
    forged.back()->setFallback(FakeResponse::json({{"message", "no"}}, 400).after(9s));
    PeersCompanion peer;
    peer.uuid = QStringLiteral("forged-%1").arg(i);
    peer.name = QStringLiteral("Caisse");
    peer.host = QStringLiteral("127.0.0.1");
    peer.port = int64_t(forged.back()->port());
    peer.isHub = true;
    peer.lastSeenAt = QDateTime::currentDateTimeUtc();
    runTask(db.insert(db.peers, peer));
  }
  // Gives the relay something to pass on.
  runTask(registry->outboxProvider.get().enqueue(QStringLiteral("order.created"),
                                                 Json{{"client_uuid", "c"}}));
  server->on("POST", kApi + QStringLiteral("/heartbeat"), FakeResponse::closing());
  openTill();
  cart().addItem(line(1250));
  const P2PSyncService& peers = registry->p2pSyncServiceProvider.get();
  click("syncButton");
  // The message must come while the peers are still being tried; the next lines check that the
  // relay is running and yet nothing counts as busy.
  ASSERT_TRUE(test::waitUntil([&] { return !barText().isEmpty(); }));
  EXPECT_TRUE(peers.isRelaying());
  EXPECT_TRUE(find("checkoutButton")->isEnabled());
  EXPECT_TRUE(find<QToolButton>("syncButton")->isEnabled());
  EXPECT_EQ(registry->appActivityProvider.value(), 0);
  // Given up at the peers' own limit, long before the strangers answer.
  ASSERT_TRUE(test::waitUntil([&] { return !peers.isRelaying(); }, 5s));
  // The peers saw the first ping at most: no event is sent to a peer that has not answered it.
  for (const auto& f : forged) {
    for (const test::RecordedRequest& r : f->requests())
      EXPECT_EQ(r.path, QStringLiteral("/p2p/ping"));
  }
}

TEST_F(SalesScreenTest, AManualSyncReportsAFailedRefreshAndFreesTheButtons) {
  openTill();
  // The delay keeps the refresh running long enough for the busy count and the disabled buttons to
  // be seen before it fails.
  server->on("GET", kApi + QStringLiteral("/bootstrap"),
             FakeResponse::json({{"message", "boom"}}, 500).after(150ms));
  click("syncButton");
  EXPECT_TRUE(test::waitUntil([&] { return registry->appActivityProvider.value() == 1; }, 1s));
  EXPECT_FALSE(find<QToolButton>("syncButton")->isEnabled());
  EXPECT_FALSE(find<QToolButton>("drawerButton")->isEnabled());
  ASSERT_TRUE(test::waitUntil([&] { return !barText().isEmpty(); }));
  EXPECT_EQ(barText(), registry->stringsProvider.get().syncFailed());
  // The failed path has to undo what the start of the sync did: the buttons work again and the
  // busy count is back at 0.
  EXPECT_TRUE(find<QToolButton>("syncButton")->isEnabled());
  EXPECT_TRUE(find<QToolButton>("destinationButton")->isEnabled());
  EXPECT_EQ(registry->appActivityProvider.value(), 0);

  // A blank stored token counts as none: no refresh, its own message.
  runTask(settings().setToken(QStringLiteral("   ")));
  // Forgets the requests of the first half, so that one refresh request found at the end would
  // belong to the second sync.
  server->clear();
  // The old message must go first, or the wait for a text would end at once on it.
  MessageBarHost::of(window.get())->hideCurrent();
  click("syncButton");
  ASSERT_TRUE(test::waitUntil([&] { return !barText().isEmpty(); }));
  EXPECT_EQ(barText(), registry->stringsProvider.get().noToken());
  EXPECT_TRUE(server->requestsTo(kApi + QStringLiteral("/bootstrap")).isEmpty());
}

TEST_F(SalesScreenTest, AManualSyncClosedMidwayLowersTheBusyCount) {
  openTill();
  server->on("GET", kApi + QStringLiteral("/bootstrap"), FakeResponse::json({}).after(200ms));
  click("syncButton");
  // Checked with no wait: the count goes up within the click itself.
  ASSERT_EQ(registry->appActivityProvider.value(), 1);
  // Removes the till while its request is still out for another 200 ms. The count must fall at
  // once, not when the answer comes.
  navigator->resetTo(new OrdersScreen);
  EXPECT_EQ(registry->appActivityProvider.value(), 0);
  // Waits past the late answer, which must not lower the count a second time.
  test::processEventsFor(400ms);
  EXPECT_EQ(registry->appActivityProvider.value(), 0);
}

TEST_F(SalesScreenTest, TheWeightBarFollowsTheBridge) {
  test::FakeServer bridge;
  // The weight arrives as text here and as a number in the next test; both are read as 1.5 and
  // shown with three decimals.
  bridge.on("GET", QStringLiteral("/weight"),
            FakeResponse::json({{"weight", "1.5"}, {"unit", "kg"}, {"status", "ok"}}));
  scale(QStringLiteral("bridge"), bridge.url());
  SalesScreen* till = openTill();
  ASSERT_TRUE(till->pollsScale());
  ASSERT_TRUE(test::waitUntil([&] { return text("weightBar") == "Poids : 1.500 kg (ok)"; }));
  EXPECT_DOUBLE_EQ(till->scaleWeight(), 1.5);
  // With no answer the bar says so, but scaleWeight() keeps the last 1.5. An answer without a
  // weight is another case: it counts as 0 with an empty unit and status.
  bridge.on("GET", QStringLiteral("/weight"), FakeResponse::closing());
  ASSERT_TRUE(test::waitUntil([&] { return text("weightBar") == "Poids : indisponible"; }));
  EXPECT_DOUBLE_EQ(till->scaleWeight(), 1.5);
  bridge.on("GET", QStringLiteral("/weight"), FakeResponse::json(Json::object()));
  ASSERT_TRUE(test::waitUntil([&] { return text("weightBar") == "Poids : 0.000  ()"; }));
  EXPECT_DOUBLE_EQ(till->scaleWeight(), 0);
  // Outside text stays text.
  EXPECT_EQ(find<QLabel>("weightBar")->textFormat(), Qt::PlainText);
}

TEST_F(SalesScreenTest, ATappedTileSellsTheWeightOnlyWhileTheBridgeAnswers) {
  test::FakeServer bridge;
  bridge.on("GET", QStringLiteral("/weight"),
            FakeResponse::json({{"weight", 1.5}, {"unit", "kg"}}));
  scale(QStringLiteral("bridge"), bridge.url());
  // Filled by hand, since addItem() sets no unit and the unit is what makes this item a weighed
  // one.
  ItemsCompanion weighed;
  weighed.id = 1;
  weighed.menuId = 1;
  weighed.name = QStringLiteral("Henné au poids");
  weighed.priceCents = std::optional<int64_t>(4000);
  weighed.unit = QStringLiteral("kg");
  runTask(db.insert(db.items, weighed));
  SalesScreen* till = openTill();
  ASSERT_TRUE(test::waitUntil([&] { return text("weightBar") == "Poids : 1.500 kg ()"; }));
  ItemGridView* grid = till->itemGrid();
  const auto tap = [grid] {
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->visualRect(grid->model()->index(0, 0)).center());
  };
  tap();
  ASSERT_EQ(cart().state()->lines.size(), 1);
  EXPECT_EQ(cart().state()->lines[0].weight, 1.5);
  // 1.5 kg at 40.00 a kilo: 1.5 x 4000 = 6000 cents.
  EXPECT_EQ(cart().state()->lines[0].lineTotalCents(), 6000);

  // The bridge is gone: the last weight is kept on screen but never sold; the weight is asked.
  bridge.on("GET", QStringLiteral("/weight"), FakeResponse::closing());
  ASSERT_TRUE(test::waitUntil([&] { return text("weightBar") == "Poids : indisponible"; }));
  tap();
  test::processEventsFor(20ms);
  ASSERT_NE(find<QWidget>("weightDialog"), nullptr);
  EXPECT_EQ(find<QLabel>("weightSuffix")->text(), QStringLiteral("kg"));
  // Types 0.5, so the second line costs 0.5 x 4000 = 2000 cents. It stands beside the first line
  // instead of adding to its quantity.
  for (const char* key : {"key_0", "key_.", "key_5"}) click(key);
  click("confirmButton");
  ASSERT_TRUE(test::waitUntil([&] { return cart().state()->lines.size() == 2; }));
  EXPECT_EQ(cart().state()->lines[1].weight, 0.5);
  EXPECT_EQ(cart().state()->lines[1].lineTotalCents(), 2000);
}

// Two sales ticked for merging bring the merge bar: "+ Nouvelle vente" stays where it was, clear
// of the bar, and a tap there opens a new sale.
TEST_F(SalesScreenTest, TheMergeBarLeavesNewSaleInItsPlace) {
  // The same id as the waiter of the two orders, so they belong to the person signed in.
  runTask(registry->staffProvider().set(Json{{"id", 7}, {"name", "Lina"}}));
  for (int i = 0; i < 2; ++i) {
    OrdersCompanion o;
    o.clientUuid = QStringLiteral("m%1").arg(i);
    o.localNumber = std::optional<QString>(QStringLiteral("T1-%1").arg(i + 1));
    o.waiterId = std::optional<int64_t>(7);
    o.totalCents = 9000;
    o.paymentStatus = QStringLiteral("unpaid");
    // One minute apart, so the two orders do not share a time of creation.
    o.createdAt = QDateTime::currentDateTimeUtc().addSecs(-60 * i);
    runTask(db.insert(db.orders, o));
  }
  window->resize(1024, 600);
  const auto rectOf = [&](const char* name) {
    QWidget* w = find<QWidget>(name);
    return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size());
  };
  for (const QString& lang : {QStringLiteral("ar"), QStringLiteral("fr")}) {
    SCOPED_TRACE(lang.toStdString());
    useLanguage(lang);
    auto* screen = open(new OrdersScreen);
    ASSERT_TRUE(test::waitUntil([&] { return screen->listModel()->orderCount() == 2; }));
    test::processEventsFor(30ms);
    // Taken before anything is ticked, as the position that the merge bar must leave untouched.
    const QRect place = rectOf("newOrderButton");
    screen->model()->toggleSelected(QStringLiteral("m0"));
    screen->model()->toggleSelected(QStringLiteral("m1"));
    ASSERT_TRUE(test::waitUntil([&] { return find<QWidget>("mergeBar")->isVisible(); }));
    test::processEventsFor(30ms);
    EXPECT_EQ(rectOf("newOrderButton"), place);
    EXPECT_FALSE(rectOf("mergeButton").intersects(place));
    EXPECT_TRUE(window->rect().contains(rectOf("mergeButton")));
    // The reminder of the unpaid sales covers neither.
    showDismissibleSnackBar(MessageBarHost::of(window.get()), QStringLiteral("Fermer"),
                            QStringLiteral("Rappel : 2 commande(s) à encaisser."));
    test::processEventsFor(30ms);
    // Compared with the place measured earlier as well, so the message may cover neither the merge
    // button nor the spot where a new sale starts.
    const QRect bar = MessageBarHost::of(window.get())->geometry();
    EXPECT_FALSE(bar.intersects(rectOf("mergeButton")));
    EXPECT_FALSE(bar.intersects(place));
    test::saveScreen(window.get(), QStringLiteral("orders_merge_bar_") + lang);
  }
  test::Finger finger(window.get());
  // A touch at window coordinates goes to whatever lies on top there, so it opens the sale only if
  // nothing covers the button.
  finger.tap(rectOf("newOrderButton").center());
  ASSERT_TRUE(test::waitUntil([&] { return routes().size() == 2; }));
  EXPECT_EQ(routes(), QStringList({"OrdersScreen", "SalesScreen"}));
  // The cast holds because the routes were just checked. Waiting for the start keeps the test from
  // ending in the middle of it.
  ASSERT_TRUE(
      test::waitUntil([&] { return static_cast<SalesScreen*>(navigator->top())->isStarted(); }));
}

TEST_F(SalesScreenTest, AScaleOnUsbIsNotPolled) {
  test::FakeServer bridge;
  scale(QStringLiteral("usb"), bridge.url());
  SalesScreen* till = openTill();
  EXPECT_TRUE(find<QLabel>("weightBar")->isVisible());
  EXPECT_EQ(text("weightBar"), QStringLiteral("Poids : —"));
  // Four times the polling interval of 50 ms, so a till that polled by mistake would have reached
  // the bridge by now.
  test::processEventsFor(200ms);
  EXPECT_FALSE(till->pollsScale());
  EXPECT_TRUE(bridge.requests().isEmpty());
}

TEST_F(SalesScreenTest, TheOrdersScreenOpensTheTill) {
  runTask(registry->staffProvider().set(Json{{"id", 7}, {"name", "Lina"}}));
  open(new OrdersScreen);
  click("newOrderButton");
  ASSERT_TRUE(test::waitUntil([&] { return routes().size() == 2; }));
  ASSERT_EQ(routes(), QStringList({"OrdersScreen", "SalesScreen"}));
  auto* till = static_cast<SalesScreen*>(navigator->top());
  ASSERT_TRUE(test::waitUntil([&] { return till->isStarted(); }));
  // The orders screen and the till each hold a run of the peers; the till's ends with it.
  EXPECT_EQ(registry->p2pSyncServiceProvider.get().runs(), 2);
  ASSERT_TRUE(navigator->back());
  // The till's run ends some time after the page has gone, so this is polled and not read at once.
  ASSERT_TRUE(test::waitUntil([&] { return registry->p2pSyncServiceProvider.get().runs() == 1; }));
}

TEST_F(SalesScreenTest, AFailedQueryLeavesItsBlockEmpty) {
  addItem(1, QStringLiteral("Brushing"), 100);
  SalesScreen* till = openTill();
  ASSERT_TRUE(test::waitUntil([&] { return till->itemGrid()->model()->rowCount() == 1; }));
  // Breaks later reads of the items while the row already read stays in the grid. The item is in
  // category 10, the one selected next, so a working query would still show it and an empty grid
  // means the failure.
  runTask(db.run([](Connection& c) { c.execute("DROP TABLE items"); }));
  // A new category makes a new query, which fails.
  cart().selectCategory(10);
  ASSERT_TRUE(test::waitUntil([&] { return till->itemGrid()->model()->rowCount() == 0; }));
  EXPECT_TRUE(find<QLabel>("catalogEmpty")->isVisible());
}

TEST_F(SalesScreenTest, TheDrawerAndLeavingTheTill) {
  open(new OrdersScreen);
  auto* till = new SalesScreen(options());
  // Pushed by hand over the orders screen, because openTill() makes the till the sole page and
  // there would be nothing to go back to.
  navigator->push(till);
  ASSERT_TRUE(test::waitUntil([&] { return till->isStarted(); }));
  EXPECT_EQ(resumeScreen(), QStringLiteral("sales"));
  const AppStrings& fr = registry->stringsProvider.get();
  for (const bool opened : {true, false}) {
    drawer = opened;
    // Removes the previous message, so that the text found next comes from this click.
    MessageBarHost::of(window.get())->hideCurrent();
    click("drawerButton");
    ASSERT_TRUE(test::waitUntil([&] { return !barText().isEmpty(); }));
    EXPECT_EQ(barText(), opened ? fr.drawerOpened() : fr.drawerFailed());
  }
  // The stand-in print service has no printer.
  drawer.reset();
  navigator->pop();
  navigator->push(till = new SalesScreen(options()));
  ASSERT_TRUE(test::waitUntil([&] { return till->isStarted(); }));
  MessageBarHost::of(window.get())->hideCurrent();
  click("drawerButton");
  ASSERT_TRUE(test::waitUntil([&] { return !barText().isEmpty(); }));
  EXPECT_EQ(barText(), fr.drawerFailed());

  ASSERT_TRUE(navigator->back());
  EXPECT_EQ(routes(), QStringList{"OrdersScreen"});
  // The stored screen changes after back() has returned, hence the wait.
  ASSERT_TRUE(test::waitUntil([&] { return resumeScreen() == QStringLiteral("orders"); }));
}

TEST_F(SalesScreenTest, AWindowClosedOnTheTillReopensIt) {
  open(new OrdersScreen);
  auto* till = new SalesScreen(options());
  navigator->push(till);
  ASSERT_TRUE(test::waitUntil([&] { return till->isStarted(); }));
  // Destroys the window with the till still on it. Unlike going back, this must not store
  // "orders", or the next start would not return to the till.
  window.reset();
  test::processEventsFor(50ms);
  EXPECT_EQ(resumeScreen(), QStringLiteral("sales"));
}

TEST_F(SalesScreenTest, SigningOutLeavesOnlyTheSignIn) {
  runTask(registry->staffProvider().set(Json{{"id", 7}, {"name", "Lina"}}));
  open(new OrdersScreen);
  auto* till = new SalesScreen(options());
  navigator->push(till);
  ASSERT_TRUE(test::waitUntil([&] { return till->isStarted(); }));
  click("logoutButton");
  // The sign-in replaces the whole stack; a till or an orders screen left below it could be
  // reached by going back.
  ASSERT_TRUE(test::waitUntil([&] { return routes() == QStringList{"LoginScreen"}; }));
  EXPECT_EQ(registry->staffProvider().state(), std::nullopt);
  EXPECT_EQ(resumeScreen(), QStringLiteral("orders"));
}

TEST_F(SalesScreenTest, TheLayoutFollowsTheWidth) {
  SalesScreen* till = openTill();
  // Window width, wide layout or not, width of the category rail, width of the cart panel. 899 and
  // 900 lie on either side of the wide layout, and at 1280 the rail grows from 180 to 260 while
  // the cart shrinks from 340 to 260. The narrow case does not check its 0.
  for (const auto& [width, wide, rail, cartWidth] :
       {std::tuple{899, false, 180, 0}, std::tuple{900, true, 180, 340},
        std::tuple{1280, true, 260, 260}}) {
    SCOPED_TRACE(width);
    window->resize(width, 700);
    test::processEventsFor(30ms);
    EXPECT_EQ(till->layoutNow().wide, wide);
    EXPECT_EQ(find<QWidget>("categoryRail")->width(), rail);
    if (wide) {
      EXPECT_EQ(find<QWidget>("cartPanel")->width(), cartWidth);
    }
    const int gridWidth = till->itemGrid()->viewport()->width();
    // Columns follow the room left for the tiles, not the window, as the rail and the cart take
    // their share first.
    EXPECT_EQ(till->itemGrid()->columns(), TillLayout::gridColumns(gridWidth));
  }
}

TEST_F(SalesScreenTest, ContextChipsAndTheCartPanel) {
  // Zero decimals for the currency: 1200 cents show as 12, and as 12,00 once the setting is taken
  // away.
  useConfig(Json{{"currencies", {{{"code", "MAD"}, {"decimals", 0}}}}});
  addItem(1, QStringLiteral("Brushing"), 1200);
  addItem(2, QStringLiteral("Sans prix"), std::nullopt);
  runTask(registry->staffProvider().set(Json{{"name", "Lina"}, {"id", 7}}));
  SessionsCompanion session;
  session.id = int64_t(1);
  session.number = int64_t(12);
  // The session is tied to staff id 7. When the id goes from the staff entry further down, the
  // session chip falls back to a dash.
  session.waiterId = int64_t(7);
  runTask(db.insert(db.sessions, session));
  SalesScreen* till = openTill();
  // The session is read from the database after the till has started, so the chips are compared
  // once it is there.
  ASSERT_TRUE(test::waitUntil([&] { return chips().value(2) == "Session : 12"; }));
  // Three chips are checked by their text. The fourth is taken from the row itself, so its wording
  // is left open, but the comparison still fails unless there are exactly four.
  EXPECT_EQ(chips(), QStringList({"Cabine : Vente directe", "Praticienne : Lina #7", "Session : 12",
                                  "Journée : Aucune journée ouverte"})
                             .mid(0, 3) +
                         QStringList{chips().value(3)});
  EXPECT_EQ(till->itemGrid()->model()->index(0, 0).data(ItemGridModel::PriceRole).toString(),
            QStringLiteral("12\u00A0MAD "));
  // A missing price is shown as 0 instead of an empty label.
  EXPECT_EQ(till->itemGrid()->model()->index(1, 0).data(ItemGridModel::PriceRole).toString(),
            QStringLiteral("0\u00A0MAD "));
  // The open till formats its prices anew as soon as the configuration is loaded, without a fresh
  // query or a new page.
  useConfig(Json::object());
  EXPECT_EQ(till->itemGrid()->model()->index(0, 0).data(ItemGridModel::PriceRole).toString(),
            QStringLiteral("12,00\u00A0MAD "));

  runTask(registry->staffProvider().set(Json{{"name", "Lina"}}));
  EXPECT_EQ(chips().value(1), QStringLiteral("Praticienne : Lina"));
  EXPECT_EQ(chips().value(2), QStringLiteral("Session : —"));
  runTask(registry->staffProvider().clear());
  EXPECT_EQ(chips().value(1), QStringLiteral("Praticienne : —"));

  // Empty: nothing to hold, clear or check out.
  EXPECT_FALSE(find("holdButton")->isEnabled());
  EXPECT_FALSE(find("clearButton")->isEnabled());
  EXPECT_FALSE(find("checkoutButton")->isEnabled());
  cart().addItem(line(1250));
  // The equal line joins the first one: one row, a count of 2 and 2 x 12.50 = 25.00.
  cart().addItem(line(1250));
  EXPECT_EQ(text("cartHeading"), QStringLiteral("Panier (2)"));
  EXPECT_EQ(text("checkoutButton"), QStringLiteral("✓ Encaisser • 25,00\u00A0MAD "));
  EXPECT_EQ(text("totalValue"), QStringLiteral("25,00\u00A0MAD "));
  EXPECT_TRUE(till->controls().hold && till->controls().checkout && till->controls().clear);
  EXPECT_TRUE(find("clearButton")->isEnabled());
  EXPECT_TRUE(find("holdButton")->isEnabled());
  EXPECT_TRUE(find("checkoutButton")->isEnabled());

  // The plus and minus of a line.
  QListView* lines = till->cartList();
  // The buttons of a line are painted by the delegate and are not widgets, so the clicks go to
  // rectangles computed from the row. The quantity goes from 2 to 3 and back.
  const QRect row = lines->visualRect(lines->model()->index(0, 0));
  QTest::mouseClick(lines->viewport(), Qt::LeftButton, {},
                    CartLineDelegate::plusRect(row, Qt::LeftToRight).center());
  EXPECT_EQ(cart().state()->lines.front().quantity, 3);
  QTest::mouseClick(lines->viewport(), Qt::LeftButton, {},
                    CartLineDelegate::minusRect(row, Qt::LeftToRight).center());
  EXPECT_EQ(cart().state()->lines.front().quantity, 2);

  // No payment right: the checkout and the drawer are off, holding stays.
  runTask(registry->staffProvider().set(Json{{"id", 7}, {"can_accept_payment", false}}));
  // The cart is not empty, so the missing right alone can account for checkout being off.
  cart().addItem(line(100));
  EXPECT_FALSE(till->controls().checkout);
  EXPECT_TRUE(till->controls().hold);
  EXPECT_FALSE(find<QToolButton>("drawerButton")->isEnabled());
}

TEST_F(SalesScreenTest, BusyKeepsOnlyClearing) {
  SalesScreen* till = openTill();
  cart().addItem(line(500));
  // Holds the till busy for 300 ms, long enough for the checks between the click and the final
  // wait.
  server->on("GET", kApi + QStringLiteral("/bootstrap"), FakeResponse::json({}).after(300ms));
  click("syncButton");
  // The till is busy as soon as the click returns, which leaves no moment for a second action to
  // slip in.
  ASSERT_TRUE(till->isBusy());
  EXPECT_TRUE(find("clearButton")->isEnabled());
  EXPECT_FALSE(till->controls().hold || till->controls().checkout);
  EXPECT_FALSE(find<QToolButton>("destinationButton")->isEnabled());
  ASSERT_TRUE(test::waitUntil([&] { return !till->isBusy(); }));
}

TEST_F(SalesScreenTest, FulfilmentLineAndDestinationChip) {
  // The list holds a bare number beside a proper entry, so the till also has to open with an entry
  // that is not an object.
  useConfig(Json{{"delivery_methods", {7, {{"id", 4}, {"is_delivery", false}}}}});
  openTill();
  cart().addItem(line(100));
  cart().selectCustomer(std::nullopt, false, QStringLiteral("Sara"),
                        QStringLiteral("212612345678"));
  EXPECT_EQ(text("fulfilmentText"), QStringLiteral("Service sur place · Sara · 212612345678"));
  cart().clearCustomer();
  cart().selectTable(5);
  EXPECT_FALSE(find<QWidget>("fulfilment")->isVisible());
  // No table 5 is stored, so the chip makes its name from the id.
  ASSERT_TRUE(test::waitUntil([&] { return chips().value(0) == "Cabine : Cabine 5"; }));
  cart().selectDelivery(QStringLiteral("Rue 1"), std::nullopt, 4, QStringLiteral("k"),
                        QStringLiteral("Coursier"), std::nullopt);
  // Choosing a delivery takes over from the table chosen before: the line is back with the
  // delivery icon and ends in the address, and the button carries the method's name.
  EXPECT_EQ(text("fulfilmentIcon"), tillGlyph(TillIcon::delivery));
  EXPECT_TRUE(text("fulfilmentText").endsWith(QStringLiteral(" · Rue 1")));
  EXPECT_EQ(text("destinationButton"), tillGlyph(TillIcon::delivery) + "  Coursier");
}

TEST_F(SalesScreenTest, ThePictureSettingsShapeTheGrid) {
  test::storeSetting(db, QStringLiteral("pos_show_product_images"), QStringLiteral("0"));
  test::storeSetting(db, QStringLiteral("pos_show_products_without_image"), QStringLiteral("0"));
  addItem(1, QStringLiteral("Sans image"), 100);
  addItem(2, QStringLiteral("<b>x</b>"), 200, QStringLiteral("http://127.0.0.1:1/a.png"));
  addItem(3, QStringLiteral("Lu"), 300, QStringLiteral("file:///etc/passwd"));
  addItem(4, QStringLiteral("Blanc"), 300, QStringLiteral("   "));
  SalesScreen* till = openTill();
  // Of the four items the one without an address and the one with a blank address are left out.
  // The file address still counts as having a picture here, though it is refused further down.
  ASSERT_TRUE(test::waitUntil([&] { return till->itemGrid()->model()->rowCount() == 2; }));
  EXPECT_EQ(till->itemGrid()->model()->index(0, 0).data().toString(), QStringLiteral("<b>x</b>"));
  const QSize tile = till->itemGrid()->tileSize();
  // With pictures off a tile is about twice as wide as it is high; the margin allows for whole
  // pixels.
  EXPECT_NEAR(double(tile.width()) / tile.height(), 2.0, 0.05);
  // Only web addresses are ever fetched or read.
  for (const char* url : {"file:///etc/passwd", "data:image/png;base64,AAAA", "", "/a.png"}) {
    EXPECT_EQ(till->pictures()->picture(QString::fromLatin1(url), 240), std::nullopt) << url;
    // Failed at once, with no turn of the event loop, and the sum below stays 0: the address is
    // turned down before a load is queued.
    EXPECT_TRUE(till->pictures()->hasFailed(QString::fromLatin1(url), 240)) << url;
  }
  EXPECT_EQ(till->pictures()->pendingCount() + till->pictures()->decodedCount(), 0);
}

TEST_F(SalesScreenTest, APageServedAsAPictureIsNotKeptAndItsTileShowsThePlaceholder) {
  // More than 64 KiB long, so the body is not turned down for being tiny.
  const QByteArray page = "<!DOCTYPE html><html>" + QByteArray(64 * 1024, ' ') + "</html>";
  server->on("GET", QStringLiteral("/img/page.png"),
             FakeResponse{200, {{"Content-Type", "text/html"}}, page});
  // The same page announced as a picture. It must be refused as well, so the announced type is not
  // enough to accept a body.
  server->on("GET", QStringLiteral("/img/typed.png"),
             FakeResponse{200, {{"Content-Type", "image/png"}}, page});
  const QStringList urls = {server->url() + QStringLiteral("/img/page.png"),
                            server->url() + QStringLiteral("/img/typed.png")};
  addItem(1, QStringLiteral("Page"), 100, urls[0]);
  addItem(2, QStringLiteral("Typée"), 100, urls[1]);
  SalesScreen* till = openTill();
  ASSERT_TRUE(test::waitUntil([&] { return till->itemGrid()->model()->rowCount() == 2; }));
  constexpr int width = ItemTileDelegate::kPictureWidth;
  for (const QString& url : urls) {
    (void)till->pictures()->picture(url, width);
    // The failure is recorded for an address together with a width, so it is asked with the same
    // width the picture was requested in.
    ASSERT_TRUE(test::waitUntil([&] { return till->pictures()->hasFailed(url, width); }));
    // The refused body is not on disk either, where a later start could take it for a picture.
    EXPECT_EQ(LocalImageCache::localPath(url), std::nullopt);
  }
  EXPECT_EQ(till->pictures()->decodedCount(), 0);
}

TEST_F(SalesScreenTest, TheDestinationDialogAndTheMenuCheck) {
  addMenu(3);
  addMenu(5);
  addTable(2, QStringLiteral("Jasmin"), 5);
  addTable(1, QStringLiteral("Argan"));
  // No menu 99 is stored, so the till has to move to one that exists. It takes 3, which has no
  // items and therefore shows the notice for an empty catalog.
  cart().selectMenu(99);
  openTill();
  ASSERT_TRUE(test::waitUntil([&] { return cart().state()->menuId == 3; }));
  EXPECT_TRUE(find<QLabel>("catalogEmpty")->isVisible());
  EXPECT_EQ(text("catalogEmpty"), registry->stringsProvider.get().catalogEmpty());
  click("destinationButton");
  auto* list = find<QListWidget>("destinationList");
  ASSERT_NE(list, nullptr);
  // Two fixed rows, with delivery second, then the two tables. They come as 1 then 2, though they
  // were inserted the other way round.
  ASSERT_TRUE(test::waitUntil([&] { return list->count() == 4; }));
  EXPECT_TRUE(list->item(1)->text().contains(registry->stringsProvider.get().delivery()));
  EXPECT_TRUE(list->item(2)->text().contains(QStringLiteral("Argan")));
  EXPECT_TRUE(list->item(3)->text().contains(QStringLiteral("C-2")));
  // Shared by both languages. The cancel button is the one checked, as it must stay within reach
  // even at the smallest size.
  const auto saveSizes = [this](const QString& language) {
    for (const QSize size : {QSize(1024, 600), QSize(1280, 800), QSize(1920, 1080)}) {
      window->resize(size);
      test::processEventsFor(30ms);
      EXPECT_TRUE(test::reachable(find<QWidget>("cancelButton"), window.get())) << size.width();
      test::saveScreen(window.get(), QStringLiteral("till_destination_%1_%2x%3")
                                         .arg(language)
                                         .arg(size.width())
                                         .arg(size.height()));
    }
  };
  saveSizes(QStringLiteral("fr"));
  // Row 3 is table 2, which has menu 5 of its own, so one choice sets the table and also moves the
  // cart from menu 3 to 5.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualItemRect(list->item(3)).center());
  ASSERT_TRUE(test::waitUntil([&] { return cart().state()->menuId == 5; }));
  EXPECT_EQ(cart().state()->tableId, 2);
  EXPECT_EQ(text("destinationButton"), tillGlyph(TillIcon::table) + "  Cabine");

  // In Arabic, right to left.
  useLanguage(QStringLiteral("ar"));
  click("destinationButton");
  ASSERT_TRUE(test::waitUntil([&] { return find<QListWidget>("destinationList") != nullptr; }));
  saveSizes(QStringLiteral("ar"));
  click("cancelButton");
}

// The till with a cart, in both languages and at the three sizes, for a look.
TEST_F(SalesScreenTest, Screenshots) {
  addMenu(1);
  CategoriesCompanion category;
  category.id = 10;
  category.menuId = 1;
  category.name = QStringLiteral("Coiffure");
  runTask(db.insert(db.categories, category));
  const QStringList names{"Shampoing et brushing",
                          "Coupe femme",
                          "Coloration racines",
                          "Soin hydratant à l'argan",
                          "Manucure classique",
                          "Pédicure spa",
                          "Hammam traditionnel au savon noir",
                          "Épilation des sourcils au fil"};
  for (int i = 0; i < names.size(); ++i) addItem(i + 1, names[i], 12000 + 1000 * i);
  runTask(registry->staffProvider().set(Json{{"name", "Lina"}, {"id", 7}}));
  SalesScreen* till = openTill();
  // Two equal lines and one with options, so the pictures show a quantity of 2 as well as option
  // labels under a name.
  cart().addItem(line(12000));
  cart().addItem(line(12000));
  CartLineModel other = line(35000);
  other.itemId = 2;
  other.name = QStringLiteral("Soin hydratant à l'argan");
  other.optionLabels = {QStringLiteral("Huile d'argan"), QStringLiteral("Massage")};
  cart().addItem(other);
  for (const QString& language : {QStringLiteral("fr"), QStringLiteral("ar")}) {
    useLanguage(language);
    // 899 is the widest window with the narrow layout, so the pictures cover both arrangements.
    for (const QSize size :
         {QSize(1024, 600), QSize(1280, 800), QSize(1920, 1080), QSize(899, 700)}) {
      window->resize(size);
      test::processEventsFor(40ms);
      // Every action of the bar and of the cart is on the screen.
      for (const char* name : {"tillMenu", "destinationButton", "checkoutButton", "clearButton"}) {
        auto* w = find<QWidget>(name);
        EXPECT_TRUE(test::reachable(w, window.get())) << name << " " << size.width();
        EXPECT_GE(w->height(), 48) << name;
      }
      test::saveScreen(
          window.get(),
          QStringLiteral("till_%1_%2x%3").arg(language).arg(size.width()).arg(size.height()));
    }
  }
  // The loop ended in Arabic, so the open till must have turned to right to left without being
  // opened again.
  EXPECT_TRUE(till->isRightToLeft());
}

// Till tests that complete sales: printing is replaced by a printer that records its calls, and
// one item priced 12.50 is ready in row 0.
class SellingTillTest : public SalesScreenTest {
 protected:
  void SetUp() override {
    SalesScreenTest::SetUp();
    printer = std::make_shared<test::RecordingPrinter>(db, settings());
    addMenu(1);
    addItem(1, QStringLiteral("Coupe homme"), 1250);
  }
  // The till over the orders screen, as the app opens it.
  SalesScreen* pushTill() {
    // Starts from a single page again, so a test can call this once per sale without stacking
    // tills.
    navigator->reset(new OrdersScreen);
    SalesScreen::Options o = options();
    // Just the printing is replaced; recording and syncing a sale stay the real ones.
    o.saleServices = [this](ServiceRegistry& r) {
      SaleServices s = saleServicesOf(r);
      s.printService = printer;
      return s;
    };
    auto* till = new SalesScreen(o);
    navigator->push(till);
    EXPECT_TRUE(test::waitUntil([&] { return till->isStarted(); }));
    // The orders screen's first pass has ended: a sale's own pass then runs, never skipped.
    EXPECT_TRUE(test::waitUntil([] { return OrdersScreenModel::backgroundWork() == 0; }));
    return till;
  }
  // Waits for the row, as the items arrive after the till has started, then clicks and gives a
  // dialog time to open. A failed ASSERT leaves this helper alone, not the test that called it.
  void tapTile(SalesScreen* till, int row) {
    QListView* grid = reinterpret_cast<QListView*>(till->itemGrid());
    ASSERT_TRUE(test::waitUntil([&] { return grid->model()->rowCount() > row; }));
    const QRect rect = grid->visualRect(grid->model()->index(row, 0));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
    test::processEventsFor(20ms);
  }
  // Reads the table directly, so a test sees what was stored and not what a screen shows.
  std::vector<Order> orders() { return runTask(db.get(select(db.orders))); }
  // The action button of the message bar now shown.
  QPushButton* barAction() {
    return MessageBarHost::of(window.get())
        ->current()
        ->findChild<QPushButton*>(QStringLiteral("messageAction"));
  }
  // Pays cash with the quick amount on the payment screen now shown.
  void payCash() {
    // The payment screen opens through the event loop after the click on checkout, so its buttons
    // cannot be used straight away.
    ASSERT_TRUE(test::waitUntil([&] { return find<PaymentScreen>("PaymentScreen"); }));
    click("payQuick");
    click("payConfirm");
  }

  std::shared_ptr<test::RecordingPrinter> printer;
};

TEST_F(SellingTillTest, ATapAsksThePriceWhenTheItemHasNone) {
  addItem(2, QStringLiteral("Soin"), std::nullopt);
  SalesScreen* till = pushTill();
  tapTile(till, 1);
  ASSERT_NE(find<QWidget>("unitPriceDialog"), nullptr);
  // Zero is a price like another: it can be confirmed, and the line costs 0. A missing price, in
  // contrast, makes the till ask.
  click("key_0");
  click("confirmButton");
  ASSERT_TRUE(test::waitUntil([&] { return cart().state()->lines.size() == 1; }));
  EXPECT_EQ(cart().state()->lines[0].unitPriceCents, 0);
  tapTile(till, 0);
  // An item with a price is added without a question, and its second tap raises the quantity
  // instead of making a third line.
  tapTile(till, 0);
  ASSERT_EQ(cart().state()->lines.size(), 2);
  EXPECT_EQ(cart().state()->lines[1].quantity, 2);
}

TEST_F(SellingTillTest, WithManualPricesALinesPriceIsAskedAgain) {
  useConfig(Json{{"currency", "MAD"}, {"settings", Json{{"manual_price", true}}}});
  SalesScreen* till = pushTill();
  tapTile(till, 0);
  ASSERT_NE(find<QWidget>("unitPriceDialog"), nullptr);
  // With manual prices the question comes even for a priced item, with the 12.50 selected so that
  // it can be confirmed as it is or typed over.
  EXPECT_EQ(find<ControlledLineEdit>("unitPriceField")->selectedText(), QStringLiteral("12.50"));
  click("confirmButton");
  ASSERT_TRUE(test::waitUntil([&] { return cart().state()->lines.size() == 1; }));
  auto* delegate = qobject_cast<CartLineDelegate*>(till->cartList()->itemDelegate());
  ASSERT_NE(delegate, nullptr);
  // Sends the delegate's signal directly for row 0, which leaves out where the price is drawn in
  // the line.
  Q_EMIT delegate->unitPriceRequested(0);
  test::processEventsFor(20ms);
  ASSERT_NE(find<QWidget>("unitPriceDialog"), nullptr);
  click("key_9");
  click("confirmButton");
  ASSERT_TRUE(
      test::waitUntil([&] { return cart().state()->lines[0].unitPriceCents == int64_t(900); }));
}

TEST_F(SellingTillTest, ACheckoutRecordsPrintsSyncsAndClosesTheTill) {
  SalesScreen* till = pushTill();
  tapTile(till, 0);
  tapTile(till, 0);
  click("checkoutButton");
  payCash();
  // Flushing is the last of the recorded printer calls, so the order, the receipt and the calls
  // can be compared once it is seen.
  ASSERT_TRUE(test::waitUntil([&] { return printer->calls.contains("flush"); }));
  const auto rows = orders();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].paymentStatus, QStringLiteral("paid"));
  // Two taps at 12.50: the quick amount pays exactly 2500 cents.
  EXPECT_EQ(rows[0].cashCents, 2500);
  // What was printed is the stored order itself, matched by its client uuid.
  EXPECT_EQ(printer->printed, QStringList{rows[0].clientUuid});
  EXPECT_EQ(printer->calls, (QStringList{"print", "flush"}));
  EXPECT_EQ(barText(), QStringLiteral("Vente enregistrée · vente en file d’attente"));
  EXPECT_EQ(routes(), QStringList{"OrdersScreen"});
  EXPECT_TRUE(cart().state()->isEmpty());
  EXPECT_EQ(registry->appActivityProvider.value(), 0);
  EXPECT_FALSE(server->requestsTo(kApi + QStringLiteral("/sync/push")).isEmpty());
}

TEST_F(SellingTillTest, LeavingThePaymentRecordsNothing) {
  SalesScreen* till = pushTill();
  tapTile(till, 0);
  click("checkoutButton");
  ASSERT_TRUE(test::waitUntil([&] { return find<PaymentScreen>("PaymentScreen"); }));
  QTest::mouseClick(find<PaymentScreen>("PaymentScreen")->findChild<QToolButton*>("backButton"),
                    Qt::LeftButton);
  test::processEventsFor(30ms);
  // Leaving the payment gives no outcome, so nothing is stored, the cart keeps its item and the
  // till is free for another try.
  EXPECT_TRUE(orders().empty());
  EXPECT_EQ(cart().state()->itemCount(), 1);
  EXPECT_EQ(registry->appActivityProvider.value(), 0);
  EXPECT_FALSE(till->isBusy());
  EXPECT_EQ(routes(), (QStringList{"OrdersScreen", "SalesScreen"}));
}

TEST_F(SellingTillTest, AHoldKeepsTheTillOpenAndPrintsNothing) {
  SalesScreen* till = pushTill();
  tapTile(till, 0);
  click("holdButton");
  ASSERT_NE(find<QWidget>("holdDialog"), nullptr);
  click("confirmButton");
  // The order is stored before the cart is emptied, so the two are waited for one after the other.
  ASSERT_TRUE(test::waitUntil([&] { return !orders().empty(); }));
  EXPECT_EQ(orders()[0].paymentStatus, QStringLiteral("unpaid"));
  ASSERT_TRUE(test::waitUntil([&] { return cart().state()->isEmpty(); }));
  EXPECT_EQ(barText(), registry->stringsProvider.get().orderHeld());
  EXPECT_EQ(routes(), (QStringList{"OrdersScreen", "SalesScreen"}));
  // Not even a flush is expected: a held sale does not touch the printer.
  EXPECT_TRUE(printer->calls.isEmpty());
  EXPECT_FALSE(till->isBusy());
}

TEST_F(SellingTillTest, AReceiptThatDidNotPrintShowsTheNoticeOnce) {
  printer->prints = false;
  for (int sale = 0; sale < 2; ++sale) {
    SalesScreen* till = pushTill();
    tapTile(till, 0);
    click("checkoutButton");
    payCash();
    // The same printer serves both sales, so its number of flushes tells the end of this one from
    // the end of the one before.
    ASSERT_TRUE(test::waitUntil([&] { return printer->calls.count("flush") == sale + 1; }));
    if (sale == 0) {
      EXPECT_EQ(barText(), QStringLiteral("Imprimante injoignable\nLe ticket est conservé et sera "
                                          "réimprimé automatiquement.\nAucune adresse d’imprimante "
                                          "n’est configurée dans les réglages."));
      QPushButton* action = barAction();
      ASSERT_NE(action, nullptr);
      EXPECT_EQ(action->text(), QStringLiteral("Paramètres"));
    }
  }
  // The next opening of the till within 300 seconds shows nothing more.
  EXPECT_EQ(printer->calls.count("diagnose"), 1);
  // The second sale fails to print as well, yet it ends with the ordinary message, as the notice
  // was already given for the first.
  EXPECT_EQ(barText(), QStringLiteral("Vente enregistrée · vente en file d’attente"));
}

TEST_F(SellingTillTest, WithoutAnyPrinterTheNoticeSaysSoAndLeadsToThePrinterSettings) {
  printer->prints = false;
  // With no printer set up the notice has another text and another button than for a printer that
  // does not answer.
  printer->diagnostic.configured = false;
  SalesScreen* till = pushTill();
  tapTile(till, 0);
  click("checkoutButton");
  payCash();
  ASSERT_TRUE(test::waitUntil([&] { return printer->calls.count("flush") == 1; }));
  EXPECT_EQ(barText(), QStringLiteral("Aucune imprimante configurée\nLe ticket est conservé et "
                                      "s’imprimera dès qu’une imprimante sera choisie."));
  QPushButton* action = barAction();
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->text(), QStringLiteral("Choisir une imprimante"));
  QTest::mouseClick(action, Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] { return routes().size() == 2; }));
  // The settings page lies on the orders screen, because the till closed with the sale; going back
  // does not return to it.
  EXPECT_EQ(routes(), (QStringList{"OrdersScreen", "PrinterSettingsScreen"}));
}

TEST_F(SellingTillTest, AFailedRecordingSaysSoAndKeepsTheCart) {
  // Built here and not with pushTill(), which leaves the recording as it is.
  navigator->reset(new OrdersScreen);
  SalesScreen::Options o = options();
  o.saleServices = [this](ServiceRegistry& r) {
    SaleServices s = saleServicesOf(r);
    s.printService = printer;
    // The co_return after the throw makes this lambda a coroutine. The exception then travels in
    // the task and comes out where the till awaits it, not at the call.
    s.record = [](NewOrder, std::optional<int64_t>) -> QCoro::Task<QString> {
      throw DatabaseException(13, QStringLiteral("database or disk is full"));
      co_return QString();
    };
    return s;
  };
  auto* till = new SalesScreen(o);
  navigator->push(till);
  ASSERT_TRUE(test::waitUntil([&] { return till->isStarted(); }));
  tapTile(till, 0);
  click("checkoutButton");
  payCash();
  ASSERT_TRUE(test::waitUntil([&] { return !barText().isEmpty(); }));
  EXPECT_TRUE(barText().startsWith(registry->stringsProvider.get().actionFailed()))
      << barText().toStdString();
  // The payment was given but nothing was stored, so the item must stay in the cart for another
  // try, and no receipt may exist for it.
  EXPECT_EQ(cart().state()->itemCount(), 1);
  EXPECT_FALSE(till->isBusy());
  EXPECT_EQ(registry->appActivityProvider.value(), 0);
  EXPECT_EQ(routes(), (QStringList{"OrdersScreen", "SalesScreen"}));
  EXPECT_TRUE(printer->calls.isEmpty());
}

TEST_F(SellingTillTest, SigningOutAfterPaymentLeavesTheSignInAlone) {
  // Loaded before the till opens, so the setting is in force when the sale ends.
  useConfig(Json{{"settings", Json{{"logout_after_payment", true}}}});
  SalesScreen* till = pushTill();
  tapTile(till, 0);
  click("checkoutButton");
  payCash();
  // The sign-in stands alone: the usual return to the orders screen after a sale must not put a
  // page above or below it.
  ASSERT_TRUE(test::waitUntil([&] { return routes() == QStringList{"LoginScreen"}; }));
  EXPECT_EQ(resumeScreen(), QStringLiteral("orders"));
}

// A quick double tap on the button that closes the hold dialog or the payment acts once: the
// second press, at the same place, reaches neither the tile under it nor the next screen.
TEST_F(SellingTillTest, ADoubleTapOnAClosingButtonActsOnce) {
  // Enough tiles to reach under the closing buttons; over an empty part of the grid a stray second
  // tap would go unnoticed.
  for (int i = 2; i <= 24; ++i) addItem(i, QStringLiteral("Soin %1").arg(i), 1000 + i);
  struct Case {
    const char* name;
    QSize size;
    std::function<void()> reach;  // up to the closing button
    const char* button;
    QString paymentStatus;
    QStringList routesAfter;
  };
  const Case cases[] = {
      {"hold",
       QSize(1024, 600),
       [this] { click("holdButton"); },
       "confirmButton",
       QStringLiteral("unpaid"),
       {"OrdersScreen", "SalesScreen"}},
      {"payment",
       QSize(1280, 800),
       [this] {
         click("checkoutButton");
         ASSERT_TRUE(test::waitUntil([&] { return find<PaymentScreen>("PaymentScreen"); }));
         click("payQuick");
       },
       "payConfirm",
       QStringLiteral("paid"),
       {"OrdersScreen"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An order left from the first case would satisfy the wait for one order before the second
    // case had stored its own.
    runTask(db.run([](Connection& conn) { conn.execute("DELETE FROM orders"); }));
    window->resize(c.size);
    SalesScreen* till = pushTill();
    tapTile(till, 0);
    QWidget* grid = till->itemGrid()->viewport();
    const QRect tiles(grid->mapTo(window.get(), QPoint(0, 0)), grid->size());
    c.reach();
    auto* closing = find<QPushButton>(c.button);
    ASSERT_NE(closing, nullptr);
    // Kept as a point of the window, because the button is gone when the second tap comes down at
    // the same place.
    const QPoint at = closing->mapTo(window.get(), closing->rect().center());
    // The button lies over the tiles of the till.
    ASSERT_TRUE(tiles.contains(at));
    test::Finger finger(window.get());
    finger.tap(at);
    test::processEventsFor(60ms);
    // The second tap arrives as a double click, 60 ms after the first.
    finger.tap(at, true);
    ASSERT_TRUE(test::waitUntil([&] { return orders().size() == 1; }));
    // Time for a second sale or a late dialog to appear, so the checks after it can tell one
    // action from two.
    test::processEventsFor(300ms);
    ASSERT_EQ(orders().size(), 1u);
    EXPECT_EQ(orders()[0].paymentStatus, c.paymentStatus);
    EXPECT_TRUE(cart().state()->isEmpty());
    EXPECT_EQ(find<QWidget>("optionPickerDialog"), nullptr);
    EXPECT_EQ(routes(), c.routesAfter);
    test::saveScreen(window.get(), QStringLiteral("double_tap_%1").arg(QLatin1String(c.name)));
  }
}

// Two taps 150, 250 and 400 ms apart on a tile whose options dialog shows an option under the
// finger: the second tap ticks nothing, and "Ajouter" adds the item at its own price.
TEST_F(SellingTillTest, TheSecondTapOfADoubleTapNeverTicksAnOption) {
  // An extra of 150.00, large enough that a tick by mistake would show in the price of the line.
  ItemOptionsCompanion olaplex;
  olaplex.id = 301;
  olaplex.menuId = 1;
  olaplex.name = QStringLiteral("Soin protecteur Olaplex");
  olaplex.priceDeltaCents = 15000;
  runTask(db.insert(db.itemOptions, olaplex));
  // Tiles all over the grid, each with the option.
  for (int64_t id = 2; id <= 40; ++id) {
    addItem(id, QStringLiteral("Coloration racines %1").arg(id), 45000);
  }
  ItemsCompanion withOption;
  withOption.optionIdsJson = QStringLiteral("[301]");
  // Sets just the option list of the rows with id 1 and above, so their names and prices stay,
  // including the item added in SetUp.
  runTask(db.update(db.items, db.items.id >= int64_t(1), withOption));
  window->resize(1024, 600);
  SalesScreen* till = pushTill();
  test::ManualClock clock;
  // The till's touch handling and the finger read the same hand-moved clock, so the gaps below are
  // exact and do not depend on how fast the test runs.
  touch::setClock(clock.steady());
  test::Finger finger(window.get(), clock.steady());
  const auto dialogShown = [&] {
    auto* dialog = find<OverlayDialog>("optionPickerDialog");
    return dialog && dialog->isVisible() && !dialog->isFinished();
  };
  // This first opening just finds where the option lies in the window. The dialog is then
  // cancelled and the tile under that point looked up, which is the one tapped from here on.
  tapTile(till, 1);
  ASSERT_TRUE(test::waitUntil(dialogShown));
  auto* shown = find<QWidget>("option_301");
  const QPoint at = shown->mapTo(window.get(), shown->rect().center());
  click("cancelButton");
  ASSERT_TRUE(test::waitUntil([&] { return !find<QWidget>("optionPickerDialog"); }));
  ItemGridView* grid = till->itemGrid();
  const QModelIndex tile = grid->indexAt(grid->viewport()->mapFrom(window.get(), at));
  ASSERT_TRUE(tile.isValid());

  for (const int gap : {150, 250, 400}) {
    SCOPED_TRACE(gap);
    // Taps of a finger held 60 ms.
    finger.press(at);
    clock.advanceMs(60);
    finger.release(at);
    ASSERT_TRUE(test::waitUntil(dialogShown));
    // The gap counts from press to press. For 150 the finger is down for 60 ms and 90 more pass
    // before it comes down again.
    clock.advanceMs(gap - 60);
    finger.press(at, true);
    clock.advanceMs(60);
    finger.release(at);
    test::processEventsFor(20ms);
    ASSERT_TRUE(dialogShown());
    auto* option = find<QAbstractButton>("option_301");
    ASSERT_NE(option, nullptr);
    EXPECT_FALSE(option->isChecked());
    if (gap == 150) test::saveScreen(window.get(), QStringLiteral("options_after_double_tap"));
    // Moves well past the double tap, so that the click on the add button is taken as an action of
    // its own.
    clock.advanceMs(1000);
    click("addButton");
    ASSERT_TRUE(test::waitUntil([&] { return cart().state()->lines.size() == 1; }));
    const CartLineModel line = cart().state()->lines[0];
    EXPECT_TRUE(line.optionIds.empty());
    // Row 0 is the item from SetUp at 1250, the others cost 45000. With the option ticked it would
    // be 15000 more.
    EXPECT_EQ(line.unitPriceCents, tile.row() == 0 ? 1250 : 45000);
    // An empty cart lets the next gap expect a single line again.
    cart().clear();
    test::processEventsFor(20ms);
  }
  // The clock belongs to this test, so touch handling must stop reading it before the test ends.
  touch::setClock([] { return std::chrono::milliseconds(0); });
}

// Taps 100 ms apart on one tile, the second arriving as a double click: each adds one.
TEST_F(SellingTillTest, EveryQuickTapOnATileAddsOne) {
  SalesScreen* till = pushTill();
  ItemGridView* grid = till->itemGrid();
  const QPoint at =
      grid->viewport()->mapTo(window.get(), grid->visualRect(grid->model()->index(0, 0)).center());
  test::Finger finger(window.get());
  // The flag marks the middle tap as a double click. It has to count like the other two, which
  // gives a quantity of 3 on one line.
  for (const bool second : {false, true, false}) {
    finger.tap(at, second);
    test::processEventsFor(100ms);
  }
  ASSERT_EQ(cart().state()->lines.size(), 1);
  EXPECT_EQ(cart().state()->lines[0].quantity, 3);
  test::saveScreen(window.get(), QStringLiteral("three_taps"));
}

// A finger dragged over the tiles scrolls the grid and adds nothing, even where it lifts on the
// tile it came down on.
TEST_F(SellingTillTest, ADragScrollsTheGridAndAddsNothing) {
  for (int i = 2; i <= 40; ++i) addItem(i, QStringLiteral("Soin %1").arg(i), 1000 + i);
  window->resize(1024, 600);
  SalesScreen* till = pushTill();
  ItemGridView* grid = till->itemGrid();
  // The range must exceed the drag of 160, or the grid could stop at its end and hide how far it
  // moved.
  ASSERT_TRUE(test::waitUntil([&] { return grid->verticalScrollBar()->maximum() > 200; }));
  const QPoint from =
      grid->viewport()->mapTo(window.get(), grid->visualRect(grid->model()->index(8, 0)).center());
  test::Finger finger(window.get());
  finger.drag(from, from - QPoint(0, 160));
  ASSERT_TRUE(test::waitUntil([&] { return grid->verticalScrollBar()->value() >= 100; }));
  test::processEventsFor(50ms);
  EXPECT_TRUE(cart().state()->isEmpty());
  test::saveScreen(window.get(), QStringLiteral("grid_dragged"));
  // Once the flick has come to rest a tap adds again.
  ASSERT_TRUE(test::waitUntil(
      [&] { return QScroller::scroller(grid->viewport())->state() == QScroller::Inactive; }));
  QModelIndex shown;
  // Looks for the first tile lying wholly inside the view, so that the centre tapped below is not
  // cut off at an edge.
  for (int row = 0; row < grid->model()->rowCount() && !shown.isValid(); ++row) {
    const QModelIndex index = grid->model()->index(row, 0);
    if (grid->viewport()->rect().contains(grid->visualRect(index))) shown = index;
  }
  ASSERT_TRUE(shown.isValid());
  // Row 0 no longer fits in the view, which confirms that the grid stayed scrolled after the
  // finger was lifted.
  EXPECT_GT(shown.row(), 0);
  finger.tap(grid->viewport()->mapTo(window.get(), grid->visualRect(shown).center()));
  ASSERT_TRUE(test::waitUntil([&] { return cart().state()->lines.size() == 1; }));
  // Ids and sort order both run from 1, so row r holds item r + 1.
  EXPECT_EQ(cart().state()->lines[0].itemId, shown.row() + 1);
}

// Without a scale a weighed item asks its weight on the keypad, in its unit; the line carries
// what was typed, and a cancelled question adds nothing.
TEST_F(SellingTillTest, AWeighedItemWithoutAScaleAsksItsWeight) {
  ItemsCompanion bulk;
  bulk.id = 2;
  bulk.menuId = 1;
  bulk.categoryId = std::optional<int64_t>(10);
  bulk.name = QStringLiteral("Ghassoul en vrac (au gramme)");
  // 3 cents a gram, so the 250 typed below makes 250 x 3 = 750 cents.
  bulk.priceCents = std::optional<int64_t>(3);
  bulk.unit = QStringLiteral("g");
  bulk.sortOrder = int64_t(2);
  runTask(db.insert(db.items, bulk));
  SalesScreen* till = pushTill();
  tapTile(till, 1);
  ASSERT_NE(find<QWidget>("weightDialog"), nullptr);
  EXPECT_EQ(find<QLabel>("weightSuffix")->text(), QStringLiteral("g"));
  // Nothing is typed yet, and an empty weight cannot be confirmed.
  EXPECT_FALSE(find<QPushButton>("confirmButton")->isEnabled());
  click("cancelButton");
  test::processEventsFor(30ms);
  EXPECT_TRUE(cart().state()->isEmpty());

  tapTile(till, 1);
  ASSERT_NE(find<QWidget>("weightDialog"), nullptr);
  for (const char* key : {"key_2", "key_5", "key_0"}) click(key);
  test::saveScreen(window.get(), QStringLiteral("weight_asked"));
  click("confirmButton");
  ASSERT_TRUE(test::waitUntil([&] { return cart().state()->lines.size() == 1; }));
  EXPECT_EQ(cart().state()->lines[0].weight, 250);
  EXPECT_EQ(cart().state()->lines[0].unit, QStringLiteral("g"));
  EXPECT_EQ(cart().state()->lines[0].lineTotalCents(), 750);
  // The cart shows what was weighed.
  test::processEventsFor(20ms);
  // Read from the model's role for the unit price, whose text also names the weight.
  const QString price =
      till->cartList()->model()->index(0, 0).data(CartLinesModel::UnitPriceRole).toString();
  EXPECT_TRUE(price.contains(QStringLiteral("250 g"))) << price.toStdString();
  test::saveScreen(window.get(), QStringLiteral("weight_on_the_line"));
}

// The message bars make way for the main actions: the till's cart buttons after a hold, its app
// bar while a dialog is open, and "Nouvelle vente" after a checkout, which stays where it was.
TEST_F(SellingTillTest, TheBarsMakeWayForTheMainActions) {
  window->resize(1024, 600);
  MessageBarHost* bars = MessageBarHost::of(window.get());
  const auto rect = [this](QWidget* w) {
    return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size());
  };
  // A hidden bar is in nobody's way and counts as clear, while a widget that cannot be found
  // counts as covered and fails the check.
  const auto clearOf = [&](const char* name) {
    QWidget* w = find<QWidget>(name);
    return w && !(bars->isVisible() && bars->geometry().intersects(rect(w)));
  };
  SalesScreen* till = pushTill();
  tapTile(till, 0);
  click("holdButton");
  click("confirmButton");
  ASSERT_TRUE(
      test::waitUntil([&] { return barText() == registry->stringsProvider.get().orderHeld(); }));
  ASSERT_TRUE(bars->isVisible());
  for (const char* name : {"checkoutButton", "holdButton", "clearButton"}) {
    EXPECT_TRUE(clearOf(name)) << name;
  }
  test::saveScreen(window.get(), QStringLiteral("bar_beside_the_cart"));

  click("destinationButton");
  ASSERT_TRUE(test::waitUntil([&] { return find<OverlayDialog>("destinationDialog"); }));
  // Put up by hand while the dialog is open, with an action button like the real printer notice,
  // as the bar has to find another place than beside the cart.
  showDismissibleSnackBar(bars, QStringLiteral("Fermer"), QStringLiteral("Imprimante injoignable"),
                          MessageBarAction{QStringLiteral("Paramètres"), [] {}});
  test::processEventsFor(30ms);
  for (const char* name : {"backButton", "syncButton", "customerButton"}) {
    EXPECT_TRUE(clearOf(name)) << name;
  }
  test::saveScreen(window.get(), QStringLiteral("bar_with_a_dialog"));
  // The dialog and its bar are cleared away so that they do not interfere with the tile, the
  // checkout or the message that follow.
  find<OverlayDialog>("destinationDialog")->dismiss();
  bars->hideCurrent();

  tapTile(till, 0);
  click("checkoutButton");
  payCash();
  ASSERT_TRUE(test::waitUntil([&] { return routes() == QStringList{"OrdersScreen"}; }));
  ASSERT_TRUE(test::waitUntil([&] { return !barText().isEmpty() && bars->isVisible(); }));
  QWidget* newSale = find<QWidget>("newOrderButton");
  // Measured while the bar is up and compared again after it is hidden: the button must not jump
  // under a finger already on its way.
  const QRect withBar = rect(newSale);
  EXPECT_TRUE(clearOf("newOrderButton"));
  test::saveScreen(window.get(), QStringLiteral("bar_beside_new_sale"));
  bars->hideCurrent();
  test::processEventsFor(30ms);
  EXPECT_EQ(rect(newSale), withBar);
}

}  // namespace
}  // namespace corvanta
