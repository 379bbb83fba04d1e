/*
 * Checks the board of tables: its room filter, the open sales on its cards, its column count, the
 * tap that opens the till, the connection badge and the actions in its bar. Tables and sales are
 * written to the local database, and the open board has to follow them without being told. Tests
 * wait for the cards, since they arrive after the page is shown, and sales may arrive later than
 * the tables they belong to. The fake server decides whether a refresh succeeds, and signing out
 * or leaving the till is read back from the stored resume screen.
 */
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QToolButton>

#include "app/shell/staff_controller.h"
#include "app/shell/terminal_config_controller.h"
#include "app/till/cart_controller.h"
#include "data/local/app_state_repository.h"
#include "data/local/outbox_repository.h"
#include "screen_fixture.h"
#include "ui/shell/app_bar.h"
#include "ui/shell/overlay_dialog.h"
#include "ui/tables/tables_screen.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using test::FakeResponse;
using test::runTask;

const QString kApi = QStringLiteral("/api/v1/pos");

// Rows go through the same database the board watches, so a helper may be called before or after
// the board opens.
class TablesScreenTest : public test::PairedScreenFixture {
 protected:
  void addTable(int64_t id, const QString& name, std::optional<QString> room,
                const QString& status = QStringLiteral("free")) {
    PosTablesCompanion row;
    row.id = id;
    row.code = QStringLiteral("C-%1").arg(id);
    row.name = name;
    row.roomName = room;
    row.status = status;
    runTask(db.insert(db.posTables, row));
  }
  // The local number is stored with a blank on both sides, while the cards are expected to show it
  // trimmed: " A-1 " appears as "A-1". The defaults make an open sale, unpaid and pending, without
  // a server number.
  void addSale(const QString& uuid, int64_t table, int64_t cents,
               std::optional<int64_t> server = std::nullopt,
               const QString& payment = QStringLiteral("unpaid"),
               const QString& status = QStringLiteral("pending")) {
    OrdersCompanion o;
    o.clientUuid = uuid;
    o.tableId = std::optional<int64_t>(table);
    o.localNumber = std::optional<QString>(QStringLiteral(" %1 ").arg(uuid));
    o.serverNumber = server;
    o.paymentStatus = payment;
    o.status = status;
    o.totalCents = cents;
    o.createdAt = QDateTime::currentDateTimeUtc();
    runTask(db.insert(db.orders, o));
  }
  // Handles events for 50 ms but does not wait for cards, as one test opens the board empty; the
  // others wait for what they need.
  TablesScreen* openBoard() {
    auto* board = open(new TablesScreen);
    test::processEventsFor(50ms);
    return board;
  }
  QStringList rooms() {
    QStringList out;
    auto* filter = find<QComboBox>("roomFilter");
    for (int i = 0; i < filter->count(); ++i) out << filter->itemText(i);
    return out;
  }
  // The cast holds as long as the grid uses a TableCardsModel. The result refers to the model's
  // own cards, which change as the database does, so tests call this again rather than keep an
  // element.
  const std::vector<BoardCard>& cards() {
    return static_cast<TableCardsModel*>(find<QListView>("tablesGrid")->model())->cards();
  }
  QString badge() { return find<QToolButton>("connectionChip")->text(); }
  std::optional<QString> resumeScreen() {
    return runTask(registry->appStateProvider.get().get(QStringLiteral("resume_screen")));
  }
};

TEST_F(TablesScreenTest, RoomsFilterAndTheEmptyBoard) {
  openBoard();
  EXPECT_TRUE(find<QLabel>("noTables")->isVisible());
  EXPECT_EQ(find<QLabel>("noTables")->text(), "Aucune cabine.");
  EXPECT_FALSE(find<QComboBox>("roomFilter")->isVisible());

  addTable(1, "Cabine 1", QStringLiteral("Salon"));
  // Blank and missing room names are no rooms: these two tables appear under "Toutes" but add no
  // entry. "Salon" is used twice and listed once.
  addTable(2, "Cabine 2", QStringLiteral(" "));
  addTable(3, "Cabine 3", std::nullopt);
  addTable(4, "Cabine 4", QStringLiteral("Espace bien-être"));
  addTable(5, "Cabine 5", QStringLiteral("Salon"));
  ASSERT_TRUE(test::waitUntil([&] { return cards().size() == 5; }));
  EXPECT_FALSE(find<QLabel>("noTables")->isVisible());
  EXPECT_TRUE(find<QComboBox>("roomFilter")->isVisible());
  EXPECT_EQ(rooms(), (QStringList{"Toutes", "Espace bien-être", "Salon"}));

  auto* filter = find<QComboBox>("roomFilter");
  // Setting the index in code does not emit activated, which Qt keeps for a choice made by the
  // user, so the test emits it itself. Index 2 is "Salon", which holds tables 1 and 5.
  filter->setCurrentIndex(2);
  Q_EMIT filter->activated(2);
  ASSERT_EQ(cards().size(), 2u);
  EXPECT_EQ(cards()[1].id, 5);

  // The chosen room leaves with a sync: all rooms again.
  runTask(db.remove(db.posTables, db.posTables.id.isIn({1, 5})));
  // Tables 2, 3 and 4 are left. Had the filter stayed on the vanished room, the board would show
  // none of them.
  ASSERT_TRUE(test::waitUntil([&] { return cards().size() == 3; }));
  EXPECT_EQ(filter->currentText(), "Toutes");
  EXPECT_EQ(rooms(), (QStringList{"Toutes", "Espace bien-être"}));

  runTask(db.removeAll(db.posTables));
  ASSERT_TRUE(test::waitUntil([&] { return find<QLabel>("noTables")->isVisible(); }));
  // With no tables left the room list keeps its last entries.
  EXPECT_EQ(rooms(), (QStringList{"Toutes", "Espace bien-être"}));
}

TEST_F(TablesScreenTest, CardsFollowTheOpenSales) {
  addTable(1, "Cabine 1", std::nullopt, QStringLiteral("reserved"));
  addTable(2, "Cabine <i>x</i>", std::nullopt);
  addSale("A-1", 1, 1250);
  addSale("A-2", 1, 800);
  // Paid, cancelled and merged sales are closed, so these three must stay off the card and out of
  // its sum.
  addSale("A-3", 1, 500, std::nullopt, QStringLiteral("paid"));
  addSale("A-4", 1, 500, std::nullopt, QStringLiteral("unpaid"), QStringLiteral("cancelled"));
  addSale("A-5", 1, 500, std::nullopt, QStringLiteral("unpaid"), QStringLiteral("merged"));
  openBoard();
  ASSERT_TRUE(test::waitUntil([&] { return cards().size() == 2; }));
  // A separate wait, because the cards can be there before their sales are.
  ASSERT_TRUE(test::waitUntil([&] { return cards()[0].saleLines.size() == 2; }));
  EXPECT_EQ(cards()[0].saleLines, (QStringList{"A-1  12.50", "A-2  8.00"}));
  // 1250 and 800 cents make 2050, shown as 20.50.
  EXPECT_EQ(cards()[0].sum, "20.50");
  // The status is the table's own: two open sales do not turn reserved into occupied.
  EXPECT_EQ(cards()[0].status, TableStatus::reserved);
  // The tags stay in the name as plain text.
  EXPECT_EQ(cards()[1].name, "Cabine <i>x</i>");
  EXPECT_EQ(cards()[1].sum, "0.00");

  // A sale recorded later shows on its card; the server's number wins unless the mode is local.
  addSale("B-1", 2, 1250, 7);
  ASSERT_TRUE(test::waitUntil([&] { return cards()[1].saleLines.size() == 1; }));
  EXPECT_EQ(cards()[1].saleLines.front(), "CMD-0007  12.50");
  runTask(settings().saveTerminalConfig(Json{{"settings", {{"ticket_number_mode", "local"}}}}));
  runTask(registry->terminalConfigProvider().load());
  // No sale changed here, so the card has to be rebuilt because of the new configuration.
  ASSERT_TRUE(test::waitUntil([&] { return cards()[1].saleLines.front() == "B-1  12.50"; }));
}

// One table is enough: the column count comes from the window's shape and not from the number of
// cards. The wide window gives eight columns, the same window on its side three.
TEST_F(TablesScreenTest, ColumnsFollowTheShape) {
  addTable(1, "Cabine 1", std::nullopt);
  TablesScreen* board = openBoard();
  window->resize(1280, 800);
  test::processEventsFor(30ms);
  EXPECT_EQ(board->columns(), 8);
  window->resize(800, 1280);
  test::processEventsFor(30ms);
  EXPECT_EQ(board->columns(), 3);
}

// At 1024 x 600 a card is wide enough for each open sale's number and amount: the board takes
// fewer columns rather than cut them.
TEST_F(TablesScreenTest, ACardNeverCutsAnOpenSalesAmount) {
  for (int i = 1; i <= 8; ++i) addTable(i, "Cabine", std::nullopt);
  // 1500000 cents and server number 6 give the line "CMD-0006  15000.00", long enough to need more
  // width than eight columns leave.
  addSale("A-1", 1, 1500000, 6);
  addSale("A-2", 2, 1250);
  window->resize(1024, 600);
  TablesScreen* board = openBoard();
  ASSERT_TRUE(
      test::waitUntil([&] { return cards().size() == 8 && !cards()[0].saleLines.isEmpty(); }));
  test::processEventsFor(50ms);
  auto* grid = find<QListView>("tablesGrid");
  ASSERT_NE(grid, nullptr);
  QFont small = grid->font();
  // Has to match the size the cards use for their sale lines, or the measured width says nothing
  // about them.
  small.setPixelSize(13);
  const int line = QFontMetrics(small).horizontalAdvance(cards()[0].saleLines.front());
  EXPECT_EQ(cards()[0].saleLines.front(), "CMD-0006  15000.00");
  EXPECT_LT(board->columns(), 8);
  // The card's text column (inside its gap, border and padding) holds the whole line.
  EXPECT_GE(grid->gridSize().width() - 10 - 18, line);
  test::saveScreen(window.get(), QStringLiteral("tables_wide_amounts"));
}

TEST_F(TablesScreenTest, ATapOpensTheTillForThatTable) {
  addTable(4, "Cabine 4", std::nullopt);
  // The cart starts as a delivery, so the tap has to clear the delivery's method, address and
  // customer as well as set the table.
  registry->cartProvider().selectDelivery(QStringLiteral("Rue 1"), QStringLiteral("Nora"), 3,
                                          QStringLiteral("k"), QStringLiteral("Coursier"),
                                          QStringLiteral("0612"));
  openBoard();
  ASSERT_TRUE(test::waitUntil([&] { return cards().size() == 1; }));
  auto* grid = find<QListView>("tablesGrid");
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                    grid->visualRect(grid->model()->index(0, 0)).center());
  ASSERT_TRUE(test::waitUntil([&] { return routes().size() == 2; }));
  EXPECT_EQ(routes(), (QStringList{"TablesScreen", "SalesScreen"}));
  const CartState& cart = *registry->cartProvider().state();
  EXPECT_EQ(cart.tableId, 4);
  EXPECT_FALSE(cart.deliveryMethodId || cart.deliveryAddress || cart.deliveryCustomerName);
  // Lets anything stored on opening the till finish first. The "sales" written next then stands
  // until the way back, so the change to "orders" comes from leaving the till.
  test::processEventsFor(100ms);
  runTask(registry->appStateProvider.get().put(QStringLiteral("resume_screen"),
                                               QStringLiteral("sales")));
  ASSERT_TRUE(navigator->back());
  ASSERT_TRUE(test::waitUntil([&] { return resumeScreen() == QStringLiteral("orders"); }));
}

TEST_F(TablesScreenTest, ARefreshThatFailsShowsOfflineWithThePendingCount) {
  auto& outbox = registry->outboxProvider.get();
  // Two waiting events, which the badge counts while offline; online it shows no number.
  runTask(outbox.enqueue(QStringLiteral("order.created"), Json{{"n", 1}}));
  runTask(outbox.enqueue(QStringLiteral("order.created"), Json{{"n", 2}}));
  TablesScreen* board = openBoard();
  EXPECT_EQ(badge(), "● En ligne");

  // The delay leaves time to see the refresh running and its button disabled.
  server->on("GET", kApi + QStringLiteral("/bootstrap"),
             FakeResponse::json({{"message", "boom"}}, 500).after(150ms));
  click("refreshButton");
  EXPECT_TRUE(board->isRefreshing());
  EXPECT_FALSE(find<QToolButton>("refreshButton")->isEnabled());
  ASSERT_TRUE(test::waitUntil([&] { return !board->isRefreshing(); }));
  EXPECT_EQ(badge(), "● Hors ligne • 2");
  EXPECT_TRUE(find<QToolButton>("refreshButton")->isEnabled());
  // The heartbeat comes after a good bootstrap, so this failure ends the refresh before it.
  EXPECT_TRUE(server->requestsTo(kApi + QStringLiteral("/heartbeat")).isEmpty());
  // The badge alone tells of the failure; no message is shown.
  EXPECT_TRUE(barText().isEmpty());

  server->on("GET", kApi + QStringLiteral("/bootstrap"), FakeResponse::json(Json::object()));
  // Now the bootstrap succeeds and the heartbeat fails. That still counts as offline, and both
  // events are still waiting.
  server->on("POST", kApi + QStringLiteral("/heartbeat"), FakeResponse::json({}, 503));
  click("refreshButton");
  ASSERT_TRUE(test::waitUntil([&] { return !board->isRefreshing(); }));
  EXPECT_FALSE(server->requestsTo(kApi + QStringLiteral("/heartbeat")).isEmpty());
  EXPECT_EQ(badge(), "● Hors ligne • 2");
}

TEST_F(TablesScreenTest, TheBarAndSigningOut) {
  runTask(registry->staffProvider().set(Json{{"id", 7}, {"name", "Lina"}}));
  addTable(1, "Cabine 1", QStringLiteral("Salon"));
  openBoard();
  QStringList order;
  // Goes through the bar's child list, so the order compared is that of the children and not their
  // position on screen.
  for (QWidget* w :
       find<AppBar>("appBar")->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (!w->objectName().isEmpty() && w->isVisible()) order << w->objectName();
  }
  const QStringList expected{"roomFilter",     "connectionChip", "ordersButton", "refreshButton",
                             "languageButton", "logoutButton",   "tablesMenu"};
  QStringList actions;
  // Other named children of the bar are skipped without disturbing the order of the seven expected
  // ones.
  for (const QString& name : order) {
    if (expected.contains(name)) actions << name;
  }
  EXPECT_EQ(actions, expected);

  click("ordersButton");
  EXPECT_EQ(routes(), (QStringList{"TablesScreen", "OrdersScreen"}));
  ASSERT_TRUE(navigator->back());
  click("logoutButton");
  ASSERT_TRUE(test::waitUntil([&] { return routes() == QStringList{"LoginScreen"}; }));
  EXPECT_EQ(registry->staffProvider().state(), std::nullopt);
  // The next member starts from the orders, as after an idle sign-out.
  EXPECT_EQ(resumeScreen(), QStringLiteral("orders"));
}

TEST_F(TablesScreenTest, TheMenuOpensThePrintQueueWithTheReceiptThatWaits) {
  // A receipt that has failed once and still waits, with its error stored beside it.
  PrintOutboxCompanion waiting;
  waiting.type = QStringLiteral("receipt");
  waiting.payloadJson = QStringLiteral(R"({"type":"receipt","order":{"reference":"T1-0001"}})");
  waiting.lastError = std::optional<QString>(QStringLiteral("Imprimante injoignable."));
  waiting.createdAt = QDateTime::currentDateTimeUtc();
  runTask(db.insert(db.printOutbox, waiting));
  openBoard();
  QMenu* menu = find<QToolButton>("tablesMenu")->menu();
  ASSERT_EQ(menu->actions().size(), 2);
  // Triggered directly, so the menu does not have to be opened on screen.
  menu->actions()[0]->trigger();
  ASSERT_TRUE(test::waitUntil([&] { return find<QWidget>("printQueueDialog") != nullptr; }));
  auto* list = find<QListView>("localQueueList");
  ASSERT_TRUE(test::waitUntil([&] { return list->model()->rowCount() == 1; }));
  // Asks whether the list would be seen inside the dialog, whatever the state of the window around
  // it.
  EXPECT_TRUE(list->isVisibleTo(find<QWidget>("printQueueDialog")));
  ASSERT_EQ(navigator->top()->openDialogs().size(), 1);
  // Dismissed through the page's own list of dialogs, which must be empty again afterwards.
  navigator->top()->openDialogs().first()->dismiss();
  ASSERT_TRUE(test::waitUntil([&] { return navigator->top()->openDialogs().isEmpty(); }));
}

TEST_F(TablesScreenTest, Screenshots) {
  const char* statuses[] = {"free", "reserved", "occupied"};
  for (int i = 1; i <= 12; ++i) {
    // The remainder runs 1, 2, 0, so the statuses go reserved, occupied, free and repeat. Numbers
    // are padded to two digits, as in "Cabine 01".
    addTable(i, QStringLiteral("Cabine %1").arg(i, 2, 10, QLatin1Char('0')),
             i % 2 ? QStringLiteral("Salon") : QStringLiteral("Espace bien-être"), statuses[i % 3]);
  }
  addSale("T3F2A-1", 2, 1250);
  addSale("T3F2A-2", 2, 800, 7);
  addSale("T3F2A-3", 3, 45000);
  // An extreme amount, 10000000000.00, to show how a card copes with a very long line.
  addSale("T3F2A-4", 5, 1'000'000'000'000);
  openBoard();
  for (const QString& language : {QStringLiteral("fr"), QStringLiteral("ar")}) {
    useLanguage(language);
    // Two wide windows and an upright one, which the board lays out with a different number of
    // columns.
    for (const QSize size : {QSize(1024, 600), QSize(1920, 1080), QSize(600, 1024)}) {
      window->resize(size);
      test::processEventsFor(60ms);
      for (const char* name : {"tablesMenu", "refreshButton", "logoutButton", "roomFilter"}) {
        auto* w = find<QWidget>(name);
        EXPECT_TRUE(test::reachable(w, window.get())) << name << " " << size.width();
        // The four controls must be within reach and at least 40 pixels high at each size, in both
        // languages.
        EXPECT_GE(w->height(), 40) << name;
      }
      test::saveScreen(
          window.get(),
          QStringLiteral("tables_%1_%2x%3").arg(language).arg(size.width()).arg(size.height()));
    }
  }
}

}  // namespace
}  // namespace corvanta
