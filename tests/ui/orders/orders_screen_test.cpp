/*
 * Opens the orders screen over a test database and checks what it paints, what its chips, dialogs
 * and keyboard do, and where it navigates. Rows and settings are written first and the screen
 * opened after, since openScreen() waits for the four orders of seed(). Widgets fill in through
 * the event loop, so steps wait on a condition or let events run before they read them by object
 * name. Dialogs that wait for a tap run as detached or held tasks while the test plays the user.
 * Many steps are repeated in French and Arabic, with an image saved of each state.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QWindow>

#include "app/shell/detach.h"
#include "app/shell/staff_controller.h"
#include "app/shell/terminal_config_controller.h"
#include "core/money.h"
#include "data/local/settings_repository.h"
#include "i18n/bidi.h"
#include "screen_fixture.h"
#include "ui/orders/orders_dialogs.h"
#include "ui/orders/orders_list_model.h"
#include "ui/orders/orders_screen.h"
#include "ui/shell/overlay_dialog.h"

namespace corvanta {
namespace {

using test::processEventsFor;
using test::runTask;

// Holds the sample orders and the way to show them. A test with more orders, or with none, calls
// open() itself, because openScreen() would wait for a count of four that never comes.
class OrdersScreenTest : public test::ScreenFixture {
 protected:
  // Signs in cashier 3 and stores o0 to o3, numbered T1-1 to T1-4, each a minute older than the
  // one before. Their totals are 125.00, 135.00, 145.00 and 155.00, and only o3 is paid. o0 sits
  // at table 1, o2 is a delivery, o1 and o3 are neither. Tests below expect texts and counts made
  // from these values, so a change here reaches them.
  void seed() {
    runTask(registry->staffProvider().set(Json{{"id", 3}, {"name", "Sara"}, {"role", "cashier"}}));
    PosTablesCompanion t;
    t.id = 1;
    t.code = QStringLiteral("C1");
    t.name = QStringLiteral("Cabine Jasmin");
    runTask(db.insert(db.posTables, t));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 4; ++i) {
      OrdersCompanion o;
      o.clientUuid = QStringLiteral("o%1").arg(i);
      o.localNumber = std::optional<QString>(QStringLiteral("T1-%1").arg(i + 1));
      o.waiterId = std::optional<int64_t>(3);
      o.totalCents = 12500 + i * 1000;
      o.paymentStatus = i == 3 ? QStringLiteral("paid") : QStringLiteral("unpaid");
      if (i % 2 == 0) o.tableId = std::optional<int64_t>(1);
      // 2 is even, so the line above has just given this order the table; it is emptied again here
      // to leave a plain delivery.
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
    // A single line of quantity 2. The list is expected to count 2 items for o0, so it adds up
    // quantities and not lines.
    OrderItemsCompanion line;
    line.orderUuid = QStringLiteral("o0");
    line.name = QStringLiteral("Brushing");
    line.quantity = 2;
    runTask(db.insert(db.orderItems, line));
  }
  // Returns once the model holds the four seeded orders and the view has had 50 ms to lay them
  // out. A timeout is recorded as a failure but does not stop the test, which still gets the
  // screen.
  OrdersScreen* openScreen() {
    auto* screen = open(new OrdersScreen);
    EXPECT_TRUE(test::waitUntil([screen] { return screen->listModel()->orderCount() == 4; }));
    processEventsFor(std::chrono::milliseconds(50));
    return screen;
  }
};

// The texts are checked in French. The change to Arabic then happens with the screen open and is
// kept as an image.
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
  // Waited for on its own: openScreen() waits for the orders, not for the counts of their lines.
  ASSERT_TRUE(test::waitUntil(
      [screen] { return screen->listModel()->inputs().itemCounts.value("o0") == 2; }));
  // The first pass found no server: the badge counts what waits in the outbox.
  ASSERT_TRUE(test::waitUntil([this] { return find<QWidget>("offlineBanner")->isVisible(); }));
  // Counted in the outbox once the banner shows, so the badge is held to what is really queued and
  // not to a fixed number.
  const int64_t pending =
      runTask(db.count(db.outbox, db.outbox.status == QStringLiteral("pending")));
  EXPECT_EQ(
      find<QToolButton>("onlineBadge")->text(),
      QStringLiteral("● ") + AppStrings::of(QStringLiteral("fr")).connectionBadge(false, pending));
  // A paid order has no check box.
  for (int row = 0; row < screen->listModel()->rowCount(); ++row) {
    // Rows are matched by clientUuid, since a row's place depends on the grouping. A false
    // openRole is what denies the check box.
    const QModelIndex index = screen->listModel()->index(row);
    if (index.data(OrdersListModel::clientUuidRole).toString() == QLatin1String("o3")) {
      EXPECT_FALSE(index.data(OrdersListModel::openRole).toBool());
    }
  }
  test::saveScreen(window.get(), QStringLiteral("orders_fr"));
  useLanguage(QStringLiteral("ar"));
  processEventsFor(std::chrono::milliseconds(50));
  test::saveScreen(window.get(), QStringLiteral("orders_ar"));
  EXPECT_EQ(screen->objectName(), QStringLiteral("OrdersScreen"));
}

// The session has id 5 and number 12, two different values, so the chip is seen to show the number
// and not the id. Both orders belong to the session, but just one of them was paid in it, which is
// what splits the strip's total in two.
TEST_F(OrdersScreenTest, TheSessionStripFollowsTheCurrentSession) {
  seed();
  // This local hides the fixture's open() for the rest of the test; openScreen() still reaches it
  // from its own scope.
  SessionsCompanion open;
  open.id = 5;
  open.waiterId = std::optional<int64_t>(3);
  open.number = std::optional<int64_t>(12);
  open.status = QStringLiteral("open");
  runTask(db.insert(db.sessions, open));
  // One unpaid order (o0, 125.00) and one paid (o3, 155.00) in the session, both made here.
  OrdersCompanion set;
  set.staffSessionId = std::optional<int64_t>(5);
  set.madeHere = true;
  runTask(db.update(db.orders,
                    db.orders.clientUuid.isIn({QStringLiteral("o0"), QStringLiteral("o3")}), set));
  // o3 was paid here, in the session.
  OrdersCompanion paidHere;
  paidHere.paidSessionId = std::optional<int64_t>(5);
  // A separate update, because o0 is unpaid and must not get a paying session along with o3.
  runTask(db.update(db.orders, db.orders.clientUuid == QStringLiteral("o3"), paidHere));
  const AppStrings fr = AppStrings::of(QStringLiteral("fr"));
  openScreen();
  ASSERT_TRUE(
      test::waitUntil([&] { return find<QLabel>("sessionCount")->text() == fr.talonsCount(2); }));
  // o3 was seeded with 12500 + 3 * 1000 = 15500 cents and is paid, so it counts as taken. o0's
  // 12500 cents are still to be taken.
  EXPECT_EQ(find<QLabel>("sessionTotal")->text(),
            QStringLiteral("Encaissé : ") + Money::format(15500, QStringLiteral("MAD")) +
                QStringLiteral(" · À encaisser : ") + Money::format(12500, QStringLiteral("MAD")));
  EXPECT_EQ(find<QLabel>("sessionChip")->text(), fr.session() + QStringLiteral(" : 12"));
  test::saveScreen(window.get(), QStringLiteral("orders_session_strip_fr"));
  useLanguage(QStringLiteral("ar"));
  processEventsFor(std::chrono::milliseconds(50));
  test::saveScreen(window.get(), QStringLiteral("orders_session_strip_ar"));
}

// The orders are ticked through the model, not by taps. One order has nothing to merge with, so
// the bar stays hidden at one and appears at two, with the number of ticked orders in its button.
TEST_F(OrdersScreenTest, TickingTwoOrdersShowsTheMergeBar) {
  seed();
  OrdersScreen* screen = openScreen();
  screen->model()->toggleSelected(QStringLiteral("o0"));
  EXPECT_FALSE(find<QWidget>("mergeBar")->isVisible());
  screen->model()->toggleSelected(QStringLiteral("o1"));
  processEventsFor(std::chrono::milliseconds(20));
  EXPECT_TRUE(find<QWidget>("mergeBar")->isVisible());
  EXPECT_TRUE(find<QPushButton>("mergeButton")->text().endsWith(QStringLiteral(" (2)")));
  test::saveScreen(window.get(), QStringLiteral("orders_merge_fr"));
}

// A chip tapped sets a filter and "Effacer" appears: no chip moves, so a second tap at the same
// place lands on the same chip.
TEST_F(OrdersScreenTest, TheFilterChipsKeepTheirPlaceWhenClearAppears) {
  // Four rounds, two widths by two languages. Each opens a new screen, whose model starts without
  // a filter; one left over from the round before would show the clear button too early.
  seed();
  for (const int width : {1024, 1920}) {
    for (const QString& lang : {QStringLiteral("fr"), QStringLiteral("ar")}) {
      SCOPED_TRACE((lang + QString::number(width)).toStdString());
      window->resize(width, 600);
      useLanguage(lang);
      openScreen();
      const QStringList chips{"mySalesChip", "statusAllChip", "statusUnpaidChip", "statusPaidChip"};
      // Gives each chip's rectangle in window coordinates, so a shift of the bar around the chips
      // counts as well as a shift within it. A hidden chip gives an empty rectangle, so one that
      // appears or vanishes after the tap also makes the lists differ.
      const auto places = [&] {
        std::vector<QRect> out;
        for (const QString& name : chips) {
          auto* chip = find<QWidget>(name.toLatin1().constData());
          out.push_back(chip->isVisible()
                            ? QRect(chip->mapTo(window.get(), QPoint(0, 0)), chip->size())
                            : QRect());
        }
        return out;
      };
      // Measured once the screen has settled: a loaded machine lays it out late.
      std::vector<QRect> before = places();
      // Each try takes a new reading 100 ms after the last and stops when the two are equal. The
      // reading is stored even when they differ, so "before" ends as the latest one also if the
      // three seconds run out.
      test::waitUntil(
          [&] {
            processEventsFor(std::chrono::milliseconds(100));
            const std::vector<QRect> now = places();
            const bool settled = now == before;
            before = now;
            return settled;
          },
          std::chrono::seconds(3));
      // The comparison means something only if the clear button appears after the places were
      // measured.
      ASSERT_FALSE(find<QWidget>("clearFiltersButton")->isVisible());
      click("statusUnpaidChip");
      ASSERT_TRUE(
          test::waitUntil([&] { return find<QWidget>("clearFiltersButton")->isVisible(); }));
      processEventsFor(std::chrono::milliseconds(30));
      // Exact equality, position and size: a chip that merely grows wider fails too.
      EXPECT_EQ(places(), before);
      if (width == 1024)
        test::saveScreen(window.get(), QStringLiteral("orders_filter_set_") + lang);
    }
  }
}

// In Arabic the open day's date reads as written, its digits and dashes in one left-to-right
// isolate, as an amount's are.
TEST_F(OrdersScreenTest, TheDayChipsDateReadsAsWrittenInArabic) {
  seed();
  BusinessDaysCompanion d;
  d.id = 1;
  d.clientUuid = std::optional<QString>(QStringLiteral("d-1"));
  d.date = QStringLiteral("2026-12-25");
  d.status = QStringLiteral("open");
  runTask(db.insert(db.businessDays, d));
  window->resize(1024, 600);
  for (const QString& lang : {QStringLiteral("fr"), QStringLiteral("ar")}) {
    useLanguage(lang);
    openScreen();
    const AppStrings s = AppStrings::of(lang);
    // U+2066 opens a left-to-right isolate and U+2069 closes it. The Arabic text must hold both
    // around the date's ten characters, so a date that only looks right on the screen does not
    // pass. The French text has neither.
    const QString date = lang == QLatin1String("ar")
                             ? QChar(0x2066) + QStringLiteral("2026-12-25") + QChar(0x2069)
                             : QStringLiteral("2026-12-25");
    // The whole label is compared, prefix included. If it never matches, its last text is printed
    // with the failure.
    ASSERT_TRUE(test::waitUntil([&] {
      return find<QLabel>("dayChip")->text() == s.day() + QStringLiteral(" : ") + date;
    })) << find<QLabel>("dayChip")->text().toStdString();
    test::saveScreen(window.get(), QStringLiteral("orders_day_chip_") + lang);
  }
}

// Each round sets a search through the filters dialog, clears it again, then opens the day's
// closing and cancels it. The next language so starts with no filter set and no dialog open.
TEST_F(OrdersScreenTest, FilterAndClosingDialogs) {
  seed();
  window->resize(1024, 600);
  for (const QString& lang : {QStringLiteral("fr"), QStringLiteral("ar")}) {
    useLanguage(lang);
    OrdersScreen* screen = openScreen();
    click("filtersButton");
    ASSERT_TRUE(test::waitUntil([this] { return find<QWidget>("orderFiltersDialog"); }));
    processEventsFor(std::chrono::milliseconds(30));
    test::saveScreen(window.get(), QStringLiteral("orders_filters_") + lang);
    // Its search takes a finger too, and its keys leave "Appliquer" within reach.
    auto* filters = find<QWidget>("orderFiltersDialog");
    QTest::mouseClick(filters->findChild<QLineEdit*>(QStringLiteral("filterSearch")),
                      Qt::LeftButton);
    processEventsFor(std::chrono::milliseconds(30));
    // Looked up inside the dialog, because the orders screen has a keyboard with the same object
    // name.
    auto* keys = filters->findChild<QWidget*>(QStringLiteral("fieldKeyboard"));
    ASSERT_TRUE(keys && keys->isVisible());
    // The same two keys are tapped in both rounds, so the keyboard has to offer these letters in
    // Arabic too.
    for (const char* key : {"key_d", "key_u"}) {
      QTest::mouseClick(keys->findChild<QAbstractButton*>(QLatin1String(key)), Qt::LeftButton);
    }
    EXPECT_EQ(filters->findChild<QLineEdit*>(QStringLiteral("filterSearch"))->text(), "du");
    EXPECT_TRUE(test::reachable(find<QWidget>("applyFiltersButton"), window.get()));
    test::saveScreen(window.get(), QStringLiteral("orders_filters_keys_") + lang);
    click("applyFiltersButton");
    processEventsFor(std::chrono::milliseconds(30));
    EXPECT_EQ(screen->model()->filters().search, QStringLiteral("du"));
    QTest::mouseClick(find<QAbstractButton>("clearFiltersButton"), Qt::LeftButton);
    processEventsFor(std::chrono::milliseconds(30));
    // Detached, because the closing waits for the answer given further down; runTask() would hold
    // the test here before it could press anything.
    detach(screen->model()->closeDay(), QStringLiteral("test"));
    ASSERT_TRUE(test::waitUntil([this] { return find<QWidget>("closingDialog"); }));
    processEventsFor(std::chrono::milliseconds(30));
    test::saveScreen(window.get(), QStringLiteral("orders_close_day_") + lang);
    click("closingCancel");
    processEventsFor(std::chrono::milliseconds(30));
    // Cancelling pushes no page. As this holds in the second round too, open() does not stack a
    // new screen on the last one.
    EXPECT_EQ(routes(), QStringList{QStringLiteral("OrdersScreen")});
  }
}

// Runs without seed(), so a waiter meets an empty list and its notice. The salon's name then
// stands in the title, where the cashier's screen has the word for orders.
TEST_F(OrdersScreenTest, AMemberWhoSeesOwnOrdersGetsTheHintAndNoAllChip) {
  // The inner braces make delivery_methods an object, {"a": 1}, where a list is expected. The mode
  // filter below must then keep its four own entries and add nothing for it.
  runTask(settings().saveTerminalConfig(
      Json{{"client", {{"name", "Salon Lumière"}}}, {"delivery_methods", {{"a", 1}}}}));
  // The provider takes its values from the settings, so it is loaded after the save and before the
  // screen is built.
  runTask(registry->terminalConfigProvider().load());
  runTask(registry->staffProvider().set(Json{{"id", 5}, {"name", "Nour"}, {"role", "waiter"}}));
  open(new OrdersScreen);
  // There is no order to wait for here, so the screen gets a fixed 50 ms to settle.
  processEventsFor(std::chrono::milliseconds(50));
  EXPECT_EQ(find<QLabel>("pageTitle")->text(), QStringLiteral("Salon Lumière"));
  EXPECT_TRUE(find<QWidget>("myOrdersHint")->isVisible());
  EXPECT_FALSE(find<QWidget>("statusAllChip")->isVisible());
  EXPECT_FALSE(find<QWidget>("mySalesChip")->isVisible());
  EXPECT_TRUE(find<QWidget>("noOrders")->isVisible());
  test::saveScreen(window.get(), QStringLiteral("orders_own_fr"));
  click("filtersButton");
  ASSERT_TRUE(test::waitUntil([this] { return find<QWidget>("orderFiltersDialog"); }));
  // find() does return hidden widgets, as the checks above use it on some, so null means that the
  // dialog has no such field at all. A member limited to their own orders has no other member to
  // filter by.
  EXPECT_EQ(find<QComboBox>("filterWaiter"), nullptr);
  EXPECT_EQ(find<QComboBox>("filterMode")->count(), 4) << "a non-list of methods adds none";
}

TEST_F(OrdersScreenTest, TheMenuOffersTheJournalByRightAndOpensTheSettings) {
  // A manager with the journal right set to false: the role alone must not bring the entry into
  // the menu.
  runTask(registry->staffProvider().set(
      Json{{"id", 5}, {"role", "manager"}, {"can_view_session_journal", false}}));
  open(new OrdersScreen);
  click("menuButton");
  // The menu has to be there before the next check, as an entry missing from a menu not yet open
  // would prove nothing.
  ASSERT_TRUE(test::waitUntil([this] { return find<QWidget>("ordersMenu"); }));
  EXPECT_EQ(find("sessionJournalEntry"), nullptr);
  ASSERT_NE(find("printQueueEntry"), nullptr);
  test::saveScreen(window.get(), QStringLiteral("orders_menu_fr"));
  click("settingsEntry");
  ASSERT_TRUE(test::waitUntil([this] {
    return routes() == QStringList({"OrdersScreen", "SettingsScreen"});
  }));
  // The settings were pushed on top of the orders screen, so going back uncovers it.
  navigator->back();
  processEventsFor(std::chrono::milliseconds(30));
  EXPECT_EQ(routes(), QStringList{"OrdersScreen"});
}

TEST_F(OrdersScreenTest, AnUnauthorizedPassLeavesForPairing) {
  // The refusal is in place before the screen opens, so the first heartbeat it sends already gets
  // the 401.
  server->on("POST", QStringLiteral("/api/v1/pos/heartbeat"),
             test::FakeResponse::json({{"message", "Unauthenticated."}}, 401));
  runTask(settings().setToken(QStringLiteral("tok")));
  runTask(registry->staffProvider().set(Json{{"id", 3}, {"role", "cashier"}}));
  auto* page = new OrdersScreen;
  // The screen is deleted while the test still runs. The guard turns null then, whereas the plain
  // pointer would dangle, so it is not used after open().
  QPointer<OrdersScreen> screen(page);
  open(page);
  ASSERT_TRUE(test::waitUntil([this] { return routes() == QStringList{"PairingScreen"}; }));
  // Disposed with its timer: no further pass.
  EXPECT_TRUE(test::waitUntil([&] { return screen.isNull(); }));
  // The refused token is dropped from the settings, so the "tok" saved above reads back as absent,
  // and the session-closing hook is empty once the screen has gone.
  EXPECT_EQ(runTask(settings().token()), std::nullopt);
  EXPECT_FALSE(closeSessionHook().isFilled());
}

// In server numbering a sale's card and its details carry the local number its receipt may
// show beside the server's number, so the receipt a client brings is found at a glance.
TEST_F(OrdersScreenTest, ServerNumberedSalesShowTheReceiptsNumberToo) {
  seed();
  OrdersCompanion numbered;
  // Only o1 gets a server number. 7 is padded to four digits and followed by the local number
  // seeded for i = 1, which gives "CMD-0007 (T1-2)"; the other three show their local number
  // alone.
  numbered.serverNumber = std::optional<int64_t>(7);
  runTask(db.update(db.orders, db.orders.clientUuid == QStringLiteral("o1"), numbered));
  window->resize(1024, 600);
  OrdersScreen* screen = openScreen();
  QStringList shown;
  for (int row = 0; row < screen->listModel()->rowCount(); ++row) {
    // The text of each row is gathered, so the counts below cover the whole list and a failure can
    // print it.
    shown << screen->listModel()->index(row).data(Qt::DisplayRole).toString();
  }
  EXPECT_EQ(shown.filter(QStringLiteral("CMD-0007 (T1-2)")).size(), 1)
      << shown.join(u'|').toStdString();
  // filter() also matches part of a text. T1-1 is found once because the seeded numbers end at
  // T1-4; a T1-10 would be counted with it.
  EXPECT_EQ(shown.filter(QStringLiteral("T1-1")).size(), 1);
  test::saveScreen(window.get(), QStringLiteral("orders_server_numbers"));

  // Read again after the update, so that the order handed to the dialog carries the server number.
  // The row was seeded above, so the optional is filled.
  const Order order = *runTask(
      db.getSingleOrNull(select(db.orders).where(db.orders.clientUuid == QStringLiteral("o1"))));
  // The last argument chooses the numbering: "server" puts the server's number in the title, while
  // the other details tests pass "local".
  detach(showOrderDetailsDialog(screen, AppStrings::of(QStringLiteral("fr")), order, {}, {}, {},
                                QStringLiteral("MAD"), QStringLiteral("server")),
         QStringLiteral("test"));
  ASSERT_TRUE(test::waitUntil([this] { return find<QLabel>("dialogTitle") != nullptr; }));
  EXPECT_TRUE(find<QLabel>("dialogTitle")->text().endsWith(QStringLiteral(" · CMD-0007 (T1-2)")));
  test::saveScreen(window.get(), QStringLiteral("orders_details_server_number"));
  click("detailsClose");
}

// The closing's question sets its amounts as the strip does: in Arabic each one is isolated,
// so "80,00 MAD" reads whole, and the differences it closes show with it.
TEST_F(OrdersScreenTest, TheClosingTotalsReadWholeInEachLanguage) {
  for (const QString& lang : {QStringLiteral("fr"), QStringLiteral("ar")}) {
    useLanguage(lang);
    const AppStrings s = AppStrings::of(lang);
    // Filled by hand and given straight to the dialog, so no session or sale is needed. 8000 cents
    // are the 80,00 to be read whole, and the one conflict of 116000 cents is what makes the
    // differences appear.
    closing::ClosingTotals totals;
    totals.count = 2;
    totals.totalCents = 8000;
    totals.conflictCount = 1;
    totals.conflictCents = 116000;
    auto* host = open(new OrdersScreen);
    detach(showClosingDialog(host, s, ClosingKind::session, totals, false, QStringLiteral("MAD")),
           QStringLiteral("test"));
    processEventsFor(std::chrono::milliseconds(30));
    auto* box = find<QWidget>("closingTotals");
    ASSERT_NE(box, nullptr);
    QStringList texts;
    // contains() on the list compares whole entries, so one label must hold exactly the title, the
    // colon and the amount. Joined, the texts tell what was shown if none does.
    for (QLabel* label : box->findChildren<QLabel*>()) texts << label->text();
    const QString amount = Money::format(8000, QStringLiteral("MAD"));
    EXPECT_TRUE(texts.contains(s.sessionTotal() + QStringLiteral(" : ") +
                               amountInLine(amount, lang == QLatin1String("ar"))))
        << texts.join(u'|').toStdString();
    EXPECT_NE(find<QLabel>("closingDifferences"), nullptr);
    test::saveScreen(window.get(), QStringLiteral("orders_closing_confirm_") + lang);
    // Ends this language's dialog before the next one opens. The void() gives both branches the
    // same type and does nothing when the dialog is not there.
    find<OverlayDialog>("closingDialog") ? find<OverlayDialog>("closingDialog")->dismiss() : void();
    processEventsFor(std::chrono::milliseconds(30));
  }
}

// Takes one line of three units at 150.00 through tick, untick, a move of nothing, two presses of
// "+" and the real move. The order sits at table 42, while the list of tables given to the dialog
// is empty.
TEST_F(OrdersScreenTest, SplitDialogQuantities) {
  for (const QString& lang : {QStringLiteral("fr"), QStringLiteral("ar")}) {
    useLanguage(lang);
    Order order;
    order.clientUuid = QStringLiteral("o1");
    order.tableId = 42;
    OrderItem line;
    line.id = 7;
    line.name = QStringLiteral("Soin visage");
    line.quantity = 3;
    line.unitPriceCents = 15000;
    line.optionIdsJson = QStringLiteral("[1,2]");
    auto* host = open(new OrdersScreen);
    std::optional<SplitRequest> result;
    bool done = false;
    // The coroutine writes to the locals it captures by reference, and those captures live in this
    // lambda object. Both must outlive it, so the lambda has a name and the test waits for "done"
    // before the round ends.
    auto run = [&]() -> QCoro::Task<> {
      auto asking =
          showSplitDialog(host, AppStrings::of(lang), order, {line}, {}, QStringLiteral("MAD"));
      result = co_await asking;
      done = true;
    };
    detach(run(), QStringLiteral("test"));
    processEventsFor(std::chrono::milliseconds(30));
    auto* plus = find<QToolButton>("splitPlus");
    auto* minus = find<QToolButton>("splitMinus");
    auto* count = find<QLabel>("splitCount");
    ASSERT_TRUE(plus && minus && count);
    EXPECT_EQ(count->text(), QStringLiteral("0 / 3"));
    EXPECT_FALSE(minus->isEnabled());
    // The tick takes the whole line, 3 of 3, where "+" has nothing left to add. Ticked again it
    // gives all back, to 0 of 3.
    find<QCheckBox>("splitTick")->click();
    EXPECT_EQ(count->text(), QStringLiteral("3 / 3"));
    EXPECT_FALSE(plus->isEnabled());
    find<QCheckBox>("splitTick")->click();
    EXPECT_EQ(count->text(), QStringLiteral("0 / 3"));
    // A move with nothing taken is answered by a message in the bar. The dialog stays open, which
    // the still false "done" shows.
    click("splitMoveButton");
    EXPECT_EQ(barText(), AppStrings::of(lang).splitNeedOne());
    EXPECT_FALSE(done);
    auto* amount = find<QLabel>("splitAmount");
    ASSERT_TRUE(amount);
    // With nothing taken the label has one amount, the whole line: 3 * 15000 = 45000 cents.
    EXPECT_EQ(amount->text(), Money::format(45000, QStringLiteral("MAD")));
    // Each "+" finds the dialog as wide as before, and "+" where it was.
    auto* card = find<OverlayDialog>("splitDialog")->card();
    // Measured while the label still holds one amount. It is about to hold two, and the card must
    // have the room for both already, or "+" would slip from under the finger.
    const int width = card->width();
    const QPoint plusAt = plus->mapTo(window.get(), QPoint(0, 0));
    // Two taps take 2 of the 3 units, so the label goes to 2 * 15000 = 30000 of 45000 cents.
    for (int tap = 0; tap < 2; ++tap) {
      QTest::mouseClick(plus, Qt::LeftButton);
      // A new layout comes with the event loop, so a card that grows would show it only after
      // this.
      processEventsFor(std::chrono::milliseconds(20));
      EXPECT_EQ(card->width(), width) << tap;
      EXPECT_EQ(plus->mapTo(window.get(), QPoint(0, 0)), plusAt) << tap;
    }
    // What the two take of the line, as the split will move it.
    EXPECT_EQ(amount->text(), Money::format(30000, QStringLiteral("MAD")) + QStringLiteral(" / ") +
                                  Money::format(45000, QStringLiteral("MAD")));
    test::saveScreen(window.get(), QStringLiteral("orders_split_") + lang);
    click("splitMoveButton");
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->lines.size(), 1u);
    EXPECT_EQ(result->lines[0].quantity, 2);
    // The stored text "[1,2]" comes back as two numbers, in the same order, so the split line
    // keeps its options.
    EXPECT_EQ(result->lines[0].optionIds, (std::vector<int64_t>{1, 2}));
    // The cabin is gone from the list, yet the order keeps it unless another entry is chosen.
    EXPECT_EQ(result->tableId, 42);
  }
}

// At 1024 x 600 the split dialog grows with its lines' amounts before anything scrolls: after
// each "+", every line shows whole, its tick, amount and buttons uncut.
TEST_F(OrdersScreenTest, SplitLinesStayWholeAsTheirAmountsGrow) {
  window->resize(1024, 600);
  // A single line and three lines, in each language: the first tells whether the card widens
  // enough, the second whether it also has the height.
  for (const auto& [lang, count] :
       {std::pair{QStringLiteral("fr"), 1}, std::pair{QStringLiteral("fr"), 3},
        std::pair{QStringLiteral("ar"), 1}, std::pair{QStringLiteral("ar"), 3}}) {
    SCOPED_TRACE((lang + QString::number(count)).toStdString());
    useLanguage(lang);
    Order order;
    order.clientUuid = QStringLiteral("o1");
    std::vector<OrderItem> lines;
    for (int i = 0; i < count; ++i) {
      OrderItem line;
      line.id = 70 + i;
      // The middle of three lines gets a long name, which competes with the amount and the buttons
      // for the row's width.
      line.name = i == 1 ? QStringLiteral("Coloration racines et soin protecteur")
                         : QStringLiteral("Brushing");
      line.quantity = 3;
      line.unitPriceCents = 15000 + 1000 * i;
      lines.push_back(line);
    }
    auto* host = open(new OrdersScreen);
    // The task is kept, not detached, so the end of the test can ask whether it is ready. The
    // dialog opens without anything awaiting the task.
    auto splitting =
        showSplitDialog(host, AppStrings::of(lang), order, lines, {}, QStringLiteral("MAD"));
    ASSERT_TRUE(test::waitUntil([&] { return find<QWidget>("splitLine70") != nullptr; }));
    processEventsFor(std::chrono::milliseconds(30));
    auto* scroll = find<QScrollArea>("dialogScroll");
    ASSERT_NE(scroll, nullptr);
    // True if the widget lies entirely in the scroll area's visible part and in the window. The
    // first test catches a row cut off by scrolling, the second a dialog that has outgrown the
    // window.
    const auto whole = [&](QWidget* w) {
      const QRect seen(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
      const QRect inWindow(w->mapTo(window.get(), QPoint(0, 0)), w->size());
      return scroll->viewport()->rect().contains(seen) && window->rect().contains(inWindow);
    };
    // Round 0 checks the dialog as it opens. Rounds 1 to 3 each add a unit, up to the line's full
    // quantity of 3.
    for (int tap = 0; tap <= 3; ++tap) {
      SCOPED_TRACE(tap);
      if (tap > 0) {
        // Each row has a "splitPlus" of its own, so the button is looked up inside the first row.
        // Only that line's amount grows, yet all rows are checked after it.
        QTest::mouseClick(
            find<QWidget>("splitLine70")->findChild<QToolButton*>(QStringLiteral("splitPlus")),
            Qt::LeftButton);
        // The dialog grows at its next layout pass, which a slow (sanitized) run reaches late.
        test::waitUntil(
            [&] {
              // Ready when nothing scrolls and each row is whole. The rows are looked up again at
              // each try. The result of the wait is not used: after a timeout the checks below
              // name the line and the part that failed.
              if (scroll->verticalScrollBar()->maximum() != 0) return false;
              return std::all_of(lines.begin(), lines.end(), [&](const OrderItem& line) {
                auto* row = find<QWidget>(
                    QStringLiteral("splitLine%1").arg(line.id).toLatin1().constData());
                return row && whole(row);
              });
            },
            std::chrono::seconds(3));
      }
      for (const OrderItem& line : lines) {
        auto* row =
            find<QWidget>(QStringLiteral("splitLine%1").arg(line.id).toLatin1().constData());
        ASSERT_NE(row, nullptr);
        EXPECT_TRUE(whole(row)) << line.id;
        for (const char* part :
             {"splitTick", "splitAmount", "splitMinus", "splitCount", "splitPlus"}) {
          auto* w = row->findChild<QWidget*>(QLatin1String(part));
          ASSERT_NE(w, nullptr);
          EXPECT_TRUE(whole(w)) << line.id << " " << part;
          // A widget squeezed by its layout can lie wholly in view and still cut its text, which
          // whole() cannot see. Its width is therefore held to the least it asks for.
          EXPECT_GE(w->width(), w->minimumSizeHint().width()) << line.id << " " << part;
        }
      }
      // Nothing to scroll while the window has room.
      EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
    }
    test::saveScreen(window.get(), QStringLiteral("orders_split_grown_%1_%2").arg(lang).arg(count));
    click("splitCancel");
    // The dialog's task must have ended before the round's order and lines go out of scope.
    ASSERT_TRUE(test::waitUntil([&] { return splitting.isReady(); }));
  }
}

// Shows two dialogs one after the other on the same screen; the details are closed before the
// choice of a table opens.
TEST_F(OrdersScreenTest, DetailsAndTableChoiceDialogs) {
  for (const QString& lang : {QStringLiteral("fr"), QStringLiteral("ar")}) {
    useLanguage(lang);
    auto* host = open(new OrdersScreen);
    Order order;
    order.clientUuid = QStringLiteral("o1");
    order.localNumber = QStringLiteral("T1-12");
    order.status = QStringLiteral("pending");
    order.paymentStatus = QStringLiteral("unpaid");
    order.totalCents = 30000;
    // A name with markup in it, so the saved image shows how the details set it.
    order.customerName = QStringLiteral("<b>Marie</b>");
    OrderDetails details;
    OrderItem line;
    line.name = QStringLiteral("Brushing");
    line.quantity = 2;
    line.unitPriceCents = 15000;
    line.lineTotalCents = 30000;
    line.optionIdsJson = QStringLiteral("[9]");
    line.comment = QStringLiteral("cheveux longs");
    details.lines.push_back(line);
    // The line names its option by id only, as "[9]"; this map gives the text that belongs to it.
    details.optionNames.insert(9, QStringLiteral("Soin"));
    detach(showOrderDetailsDialog(host, AppStrings::of(lang), order, details, {}, {},
                                  QStringLiteral("MAD"), QStringLiteral("local")),
           QStringLiteral("test"));
    processEventsFor(std::chrono::milliseconds(30));
    test::saveScreen(window.get(), QStringLiteral("orders_details_") + lang);
    click("detailsClose");
    PosTable cabin;
    cabin.id = 4;
    cabin.name = QStringLiteral("Cabine Rose");
    std::optional<int64_t> table;
    // "table" is captured by reference and stays empty until an entry is tapped, so has_value()
    // tells that the dialog has answered. The lambda is named to live as long as its coroutine.
    auto run = [&]() -> QCoro::Task<> {
      auto asking = showTableChoice(host, AppStrings::of(lang), {cabin});
      table = co_await asking;
    };
    detach(run(), QStringLiteral("test"));
    processEventsFor(std::chrono::milliseconds(30));
    test::saveScreen(window.get(), QStringLiteral("orders_table_choice_") + lang);
    // The entry's name ends in the table's id, 4 for the cabin above, and the same 4 must come
    // back as the answer.
    click("tableEntry4");
    ASSERT_TRUE(test::waitUntil([&] { return table.has_value(); }));
    EXPECT_EQ(*table, 4);
  }
}

// A sale whose stored mark holds an amount no screen can show: its card paints, and its details
// show the salon's view without that amount.
TEST_F(OrdersScreenTest, AMarkWithAnUnreadableAmountIsPaintedWithoutIt) {
  const AppStrings fr = AppStrings::of(QStringLiteral("fr"));
  seed();
  OrdersCompanion marked;
  // The mark is written to the column as raw text, so it holds exactly these numbers. Its amount
  // of 155.0 is o3's own total of 15500 cents; its total of thirty billion is the one that must
  // not be painted.
  marked.serverConflict = std::optional<QString>(
      QStringLiteral(R"({"kind":"total","total":30000000000.0,"amount":155.0})"));
  marked.paidSessionUuid = std::optional<QString>(QStringLiteral("s-1"));  // taken here
  runTask(db.update(db.orders, db.orders.clientUuid == QStringLiteral("o3"), marked));
  OrdersScreen* screen = openScreen();
  test::saveScreen(window.get(), QStringLiteral("orders_unreadable_mark_fr"));
  const Order o3 =
      runTask(db.getSingle(select(db.orders).where(db.orders.clientUuid == QStringLiteral("o3"))));
  detach(showOrderDetailsDialog(screen, fr, o3, OrderDetails{}, {}, {}, QStringLiteral("MAD"),
                                QStringLiteral("local")),
         QStringLiteral("test"));
  processEventsFor(std::chrono::milliseconds(30));
  QString shown;
  // Keeps the text of a visible label that starts with the conflict heading. If there is none the
  // text stays empty, and the check for the amount taken here fails.
  for (const QLabel* label : window->findChildren<QLabel*>()) {
    if (label->isVisible() && label->text().startsWith(fr.conflictWithSalon()))
      shown = label->text();
  }
  // What this till took, and no total of the salon's.
  EXPECT_TRUE(shown.contains(fr.conflictTakenHere())) << shown.toStdString();
  // A formatted amount carries the currency once, so a single "MAD" means a single amount, the
  // 155.00.
  EXPECT_EQ(shown.count(QStringLiteral("MAD")), 1) << shown.toStdString();
  test::saveScreen(window.get(), QStringLiteral("orders_unreadable_mark_details_fr"));
  click("detailsClose");
}

// A merge the salon refused shows on the sales it named, in the list and in their details, in
// French and Arabic.
TEST_F(OrdersScreenTest, ARefusedMergeShowsOnItsSales) {
  seed();
  // The refusal is stored on o0 alone, as the JSON text of the event, the answer and the salon's
  // reason. No merge is run here; the test covers how a stored refusal is shown.
  OrdersCompanion refused;
  refused.refusal = std::optional<QString>(QStringLiteral(
      R"({"event":"order.merged","answer":"refused","reason":"Cette vente a déjà été encaissée sur Caisse 2."})"));
  runTask(db.update(db.orders, db.orders.clientUuid == QStringLiteral("o0"), refused));
  for (const char* language : {"fr", "ar"}) {
    SCOPED_TRACE(language);
    useLanguage(QString::fromLatin1(language));
    const AppStrings strings = AppStrings::of(QString::fromLatin1(language));
    OrdersScreen* screen = openScreen();
    test::saveScreen(window.get(), QStringLiteral("orders_refusal_%1").arg(language));
    // Read from the database after the update, so the order given to the dialog carries the
    // refusal.
    const Order o0 = runTask(
        db.getSingle(select(db.orders).where(db.orders.clientUuid == QStringLiteral("o0"))));
    detach(showOrderDetailsDialog(screen, strings, o0, OrderDetails{}, {}, {},
                                  QStringLiteral("MAD"), QStringLiteral("local")),
           QStringLiteral("test"));
    processEventsFor(std::chrono::milliseconds(30));
    const QLabel* note = window->findChild<QLabel*>(QStringLiteral("refusalNote"));
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->isVisible());
    // Only the start is compared: the heading is in the chosen language, while the stored reason
    // is French in both rounds.
    EXPECT_TRUE(note->text().startsWith(strings.refusedMerge())) << note->text().toStdString();
    test::saveScreen(window.get(), QStringLiteral("orders_refusal_details_%1").arg(language));
    click("detailsClose");
    // Lets the closed dialog go before the next round, which looks the note up by name from the
    // window.
    processEventsFor(std::chrono::milliseconds(30));
  }
}

// A finger dragged over the cards scrolls the list: no order opens and none is ticked, even
// where the finger lifts on the card it came down on.
TEST_F(OrdersScreenTest, DraggingTheListScrollsItAndOpensNothing) {
  seed();
  // Twenty more orders, o4 to o23, continue the seeded numbering and times and make 24, far more
  // than fit in a window 600 px high.
  for (int i = 4; i < 24; ++i) {
    OrdersCompanion o;
    o.clientUuid = QStringLiteral("o%1").arg(i);
    o.localNumber = std::optional<QString>(QStringLiteral("T1-%1").arg(i + 1));
    o.waiterId = std::optional<int64_t>(3);
    o.totalCents = 9000 + i;
    o.paymentStatus = QStringLiteral("unpaid");
    o.createdAt = QDateTime::currentDateTimeUtc().addSecs(-60 * i);
    runTask(db.insert(db.orders, o));
  }
  window->resize(1024, 600);
  // Opened directly, as openScreen() would wait for four orders and there are 24.
  OrdersScreen* screen = open(new OrdersScreen);
  ASSERT_TRUE(test::waitUntil([screen] { return screen->listModel()->orderCount() == 24; }));
  auto* list = find<QListView>("ordersList");
  // The range must leave room for the drag of 200 px below, or the list would stop at its end.
  ASSERT_TRUE(test::waitUntil([list] { return list->verticalScrollBar()->maximum() > 300; }));
  // The tick box leads the card (a 48 px square, 16 px in from the row's edge): one tap there
  // ticks it, a second unticks it. Found by place, not by tapping along the card, so a slow
  // machine cannot pair a late tick with the next tap.
  test::Finger finger(window.get());
  // The card in the middle of the view, so there is room above it for the finger to move. The tap
  // lands 40 px in from its edge: 16 px to the box and 24 to the middle of its 48. The point is
  // turned into window coordinates, which the finger uses.
  const QRect card = list->visualRect(list->indexAt(list->viewport()->rect().center()));
  const QPoint from =
      list->viewport()->mapTo(window.get(), QPoint(card.left() + 40, card.center().y()));
  finger.tap(from);
  ASSERT_TRUE(test::waitUntil([screen] { return !screen->model()->selected().isEmpty(); }))
      << "busy " << screen->model()->isBusy() << ", row "
      << list->indexAt(list->viewport()->mapFrom(window.get(), from)).row() << " of "
      << list->model()->rowCount() << ", card at y " << card.top() << ", scrolled "
      << list->verticalScrollBar()->value();
  // Unticked again, so that the selection is empty before the drag and a tick made by the drag
  // would show.
  finger.tap(from);
  ASSERT_TRUE(test::waitUntil([screen] { return screen->model()->selected().isEmpty(); }));
  finger.drag(from, from - QPoint(0, 200));
  // The finger travels 200 px up; 150 is enough to pass, so up to 50 px of its way may go without
  // scrolling.
  ASSERT_TRUE(test::waitUntil([list] { return list->verticalScrollBar()->value() >= 150; }));
  processEventsFor(std::chrono::milliseconds(50));
  EXPECT_EQ(routes(), QStringList{"OrdersScreen"});
  EXPECT_FALSE(find<QWidget>("mergeBar")->isVisible());
  // The merge bar needs two ticked orders to appear, so a single stray tick is caught here and not
  // by the line above.
  EXPECT_TRUE(screen->model()->selected().isEmpty());
  test::saveScreen(window.get(), QStringLiteral("orders_dragged"));
}

// On a touch-only till the search is typed on the screen's keyboard, in both languages: a tap
// on the field shows the letters ("Nouvelle vente" gives them the bottom edge), a typed name
// finds its sale, a drag of the list puts the keyboard away and brings the button back.
TEST_F(OrdersScreenTest, TheSearchTypesOnTheScreensKeyboardAndADragPutsItAway) {
  seed();
  window->resize(1024, 600);
  // Opened once for both languages: the second round changes the language under a screen that has
  // already been searched and dragged.
  OrdersScreen* screen = openScreen();
  for (const QString& lang : {QStringLiteral("fr"), QStringLiteral("ar")}) {
    SCOPED_TRACE(lang.toStdString());
    useLanguage(lang);
    processEventsFor(std::chrono::milliseconds(50));
    // Looked up again after each language change, within the screen, as dialogs can have a
    // keyboard of the same name.
    auto* keyboard = screen->findChild<QWidget*>(QStringLiteral("fieldKeyboard"));
    ASSERT_NE(keyboard, nullptr);
    auto* search = find<QLineEdit>("ordersSearch");
    auto* newOrder = find<QWidget>("newOrderButton");
    test::Finger finger(window.get());
    finger.tap(search->mapTo(window.get(), search->rect().center()));
    ASSERT_TRUE(test::waitUntil([&] { return keyboard->isVisible(); }));
    EXPECT_FALSE(newOrder->isVisible());
    // Typed in small letters, the word must still find "Marie Dupont", the delivery customer of
    // o2. No other seeded order has a customer, so exactly one stays in the list.
    for (const char* key : {"key_d", "key_u", "key_p", "key_o", "key_n", "key_t"}) {
      auto* button = keyboard->findChild<QAbstractButton*>(QLatin1String(key));
      ASSERT_NE(button, nullptr) << key;
      QTest::mouseClick(button, Qt::LeftButton);
    }
    EXPECT_EQ(search->text(), QStringLiteral("dupont"));
    ASSERT_TRUE(test::waitUntil([screen] { return screen->listModel()->orderCount() == 1; }));
    processEventsFor(std::chrono::milliseconds(50));
    auto* list = find<QListView>("ordersList");
    const QRect shown(list->mapTo(window.get(), QPoint(0, 0)), list->size());
    // The list has to end where the keyboard begins, so its last card is not hidden behind the
    // keys.
    EXPECT_LE(shown.bottom(), keyboard->mapTo(window.get(), QPoint(0, 0)).y());
    test::saveScreen(window.get(), QStringLiteral("orders_search_keyboard_") + lang);
    // As the window system hands on a finger's drag.
    QWindow* handle = window->windowHandle();
    // Away from the last round's press: two presses at one place read as a double click.
    const QPoint from = shown.center() + QPoint(lang == QLatin1String("ar") ? 80 : 0, 0);
    QTest::mousePress(handle, Qt::LeftButton, {}, from);
    // Eight steps of 8 px, 15 ms apart, make a slow drag of 64 px; the release comes at the point
    // of the last move.
    for (int step = 1; step <= 8; ++step) {
      processEventsFor(std::chrono::milliseconds(15));
      QTest::mouseMove(handle, from - QPoint(0, 8 * step));
    }
    QTest::mouseRelease(handle, Qt::LeftButton, {}, from - QPoint(0, 64));
    ASSERT_TRUE(test::waitUntil([&] { return !keyboard->isVisible(); }));
    EXPECT_TRUE(test::waitUntil([&] { return newOrder->isVisible(); }));
    // The drag puts only the keyboard away: the typed text and the filtered list stay as they
    // were.
    EXPECT_EQ(search->text(), QStringLiteral("dupont"));
    EXPECT_EQ(screen->listModel()->orderCount(), 1);
    // Clearing brings the four orders back, so the second round starts from the full list and an
    // empty field.
    QTest::mouseClick(find<QAbstractButton>("clearFiltersButton"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([screen] { return screen->listModel()->orderCount() == 4; }));
  }
}

// A language change lays the open screen out again: "New sale" moves to the reading side's end.
TEST_F(OrdersScreenTest, ALanguageChangeMovesNewSale) {
  seed();
  window->resize(1024, 600);
  openScreen();
  auto* button = find<QWidget>("newOrderButton");
  // Compares the button's left edge with the middle of the window, 512 of 1024 px. A side is
  // enough here, so the test does not depend on exact margins.
  const auto onTheRight = [&] { return button->x() > window->width() / 2; };
  EXPECT_TRUE(onTheRight());
  useLanguage(QStringLiteral("ar"));
  processEventsFor(std::chrono::milliseconds(50));
  EXPECT_FALSE(onTheRight());
  // A second change, back to a left-to-right language: the button has to return, so the layout
  // must follow each change and not just the first.
  useLanguage(QStringLiteral("en"));
  processEventsFor(std::chrono::milliseconds(50));
  EXPECT_TRUE(onTheRight());
  test::saveScreen(window.get(), QStringLiteral("orders_ar_then_en"));
}

}  // namespace
}  // namespace corvanta
