#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPainter>
#include <QToolButton>
#include <QWindow>

#include "app/shell/detach.h"
#include "app/shell/staff_controller.h"
#include "data/local/settings_repository.h"
#include "screen_fixture.h"
#include "ui/journal/session_journal_list.h"
#include "ui/journal/session_journal_screen.h"
#include "ui/shell/overlay_dialog.h"

namespace corvanta {
namespace {

using test::processEventsFor;
using test::runTask;
using test::waitUntil;

// The helpers here share the database, window and registry of ScreenFixture. Sessions are named by
// their id from seed() in toggle() and in the searches below, not by their row or their number.
class SessionJournalScreenTest : public test::ScreenFixture {
 protected:
  // The record goes both to the stored settings and to the live provider, so that the two agree on
  // who is signed in.
  void signIn(Json staff) {
    runTask(settings().setStaff(staff));
    runTask(registry->staffProvider().set(staff));
  }
  // Sessions 1 (member 7) and 2 (member 9) are open; 3 (member 9, number 19) and 4 (member 7,
  // number 20) are closed. One business day is open, and session 3 has the one order, with one
  // product line.
  void seed() {
    // Taken once, so that all times below count from the same instant.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (auto [id, name, role] :
         {std::tuple{7, "Sara Benali", "manager"}, {9, "Yasmine El Idrissi", "cashier"}}) {
      StaffCompanion s;
      s.id = id;
      s.name = QString::fromUtf8(name);
      s.role = std::optional<QString>(QString::fromUtf8(role));
      runTask(db.insert(db.staff, s));
    }
    const auto session = [&](int64_t id, int64_t waiter, const char* status, int64_t number,
                             std::optional<int64_t> sales) {
      SessionsCompanion s;
      s.id = id;
      s.clientUuid = std::optional<QString>(QStringLiteral("s-%1").arg(id));
      s.waiterId = std::optional<int64_t>(waiter);
      s.number = std::optional<int64_t>(number);
      // A session opened as many hours ago as its id, and a closed one ended half that long ago.
      // Session 3 thus ran from three hours ago to one and a half hours ago.
      s.openedAt = std::optional<QDateTime>(now.addSecs(-3600 * id));
      if (QLatin1String(status) == QLatin1String("closed")) {
        s.closedAt = std::optional<QDateTime>(now.addSecs(-1800 * id));
      }
      s.status = QString::fromLatin1(status);
      s.ordersCount = std::optional<int64_t>(sales ? 4 : 0);
      // Stays empty for the open sessions, which also get no orders and zero amounts. The closed
      // ones have their sales split evenly: 84000 cents become 42000 in cash and 42000 by card.
      s.salesTotalCents = sales;
      s.cashTotalCents = std::optional<int64_t>(sales.value_or(0) / 2);
      s.cardTotalCents = std::optional<int64_t>(sales.value_or(0) / 2);
      s.onlineTotalCents = std::optional<int64_t>(0);
      s.unpaidTotalCents = std::optional<int64_t>(0);
      runTask(db.insert(db.sessions, s));
    };
    session(1, 7, "open", 21, std::nullopt);
    session(2, 9, "open", 22, std::nullopt);
    session(3, 9, "closed", 19, 84000);
    session(4, 7, "closed", 20, 125050);
    BusinessDaysCompanion d;
    d.id = 1;
    d.clientUuid = std::optional<QString>(QStringLiteral("d-1"));
    // The day is named by its local date, while the times are kept in UTC; near midnight the two
    // dates can differ.
    d.date = now.toLocalTime().date().toString(Qt::ISODate);
    d.status = QStringLiteral("open");
    runTask(db.insert(db.businessDays, d));
    OrdersCompanion o;
    o.clientUuid = QStringLiteral("o-1");
    o.staffSessionId = std::optional<int64_t>(3);
    // The order points to its day by the day's clientUuid, but to its session by the session's id.
    o.businessDayUuid = std::optional<QString>(QStringLiteral("d-1"));
    o.totalCents = 3000;
    o.paymentStatus = QStringLiteral("paid");
    // Taken here, in its session and day.
    o.paidSessionId = std::optional<int64_t>(3);
    o.paidBusinessDayUuid = std::optional<QString>(QStringLiteral("d-1"));
    o.createdAt = now;
    runTask(db.insert(db.orders, o));
    OrderItemsCompanion l;
    l.orderUuid = QStringLiteral("o-1");
    l.itemId = std::optional<int64_t>(5);
    // The markup is there on purpose for the sheet test, which expects to see it as plain
    // characters.
    l.name = QStringLiteral("Brushing <b>long</b>");
    l.quantity = 2;
    l.lineTotalCents = std::optional<int64_t>(3000);
    runTask(db.insert(db.orderItems, l));
  }
  // Waits until the model has loaded, then a little longer for the layout, so that callers can
  // measure rows and tap at once. EXPECT is used because a fatal assertion cannot stand in a
  // function that returns a value.
  SessionJournalScreen* openJournal() {
    auto* screen = open(new SessionJournalScreen);
    EXPECT_TRUE(waitUntil([screen] { return !screen->model()->loading(); }));
    processEventsFor(std::chrono::milliseconds(30));
    return screen;
  }
  // Waits for a visible dialog of this name. The result is null when none turned up in time, so
  // callers check it before use.
  OverlayDialog* dialog(const char* name) {
    OverlayDialog* d = nullptr;
    waitUntil([&] {
      d = window->findChild<OverlayDialog*>(QLatin1String(name));
      return d && d->isVisible();
    });
    return d;
  }
  // The stored products setting, none when nothing was stored.
  std::optional<QString> storedShowItems() {
    const auto& t = db.syncStateEntries;
    auto row = runTask(db.getSingleOrNull(
        select(t).where(t.key == QStringLiteral("pos_session_report_show_items"))));
    return row ? std::optional<QString>(row->value) : std::nullopt;
  }
  const AppStrings fr = AppStrings::of(QStringLiteral("fr"));
};

TEST_F(SessionJournalScreenTest, ListsTheSectionsInFrenchAndArabic) {
  seed();
  signIn(Json{{"id", 7}, {"name", "Sara Benali"}, {"role", "manager"}, {"can_close_day", true}});
  window->resize(1024, 600);
  SessionJournalScreen* screen = openJournal();
  JournalListModel* list = screen->listModel();
  ASSERT_EQ(list->rowCount(), 8);  // three headers, two open, one day, two closed
  // The rows in order: header and sessions at 0 to 2, header and day at 3 and 4, header and closed
  // sessions at 5 to 7.
  EXPECT_EQ(list->rowAt(0)->title, fr.openSessions());
  EXPECT_EQ(list->rowAt(3)->title, fr.day());
  EXPECT_EQ(list->rowAt(5)->title, fr.closedSessions());
  // A manager closes every open session and the open day.
  EXPECT_TRUE(list->rowAt(1)->canClose);
  EXPECT_TRUE(list->rowAt(2)->canClose);
  EXPECT_TRUE(list->rowAt(4)->canClose);
  EXPECT_TRUE(find<QWidget>("journalFilterBar")->isVisible());
  for (const char* name : {"journalRefreshButton", "journalSearchButton", "journalSelectAllButton",
                           "journalMenuButton", "employeeFilter", "journalSearch"}) {
    auto* w = find<QWidget>(name);
    ASSERT_NE(w, nullptr) << name;
    // Each control has to be at least 48 pixels high and reachable in a window of 1024 by 600.
    EXPECT_GE(w->height(), 48) << name;
    EXPECT_TRUE(test::reachable(w, window.get())) << name;
  }
  test::saveScreen(window.get(), QStringLiteral("journal_fr"));

  // Both selected sessions are closed, so they can be merged but not closed again.
  screen->model()->toggle(3);
  screen->model()->toggle(4);
  processEventsFor(std::chrono::milliseconds(20));
  EXPECT_TRUE(find<QWidget>("journalSelectionBar")->isVisible());
  EXPECT_TRUE(find<QToolButton>("mergeSelectionButton")->isEnabled());
  EXPECT_FALSE(find<QToolButton>("closeSelectionButton")->isEnabled());
  useLanguage(QStringLiteral("ar"));
  processEventsFor(std::chrono::milliseconds(50));
  // The title changes on the screen that is already open; no new screen is made for the new
  // language.
  EXPECT_EQ(find<QLabel>("pageTitle")->text(),
            AppStrings::of(QStringLiteral("ar")).sessionJournal());
  test::saveScreen(window.get(), QStringLiteral("journal_ar"));
}

// A session this till closed shows the report it printed; the salon books it otherwise since,
// and its line says so under the amounts, in both languages, the row grown to hold it.
TEST_F(SessionJournalScreenTest, AClosedSessionsLineShowsItsReportAndTheSalonsDifferences) {
  seed();
  // The report holds 5 orders and 1000.0, where the seeded session has 4 orders and 84000 cents.
  // The difference is 1 order and 160.0, as the report's conflicts also say. Reports use whole
  // units and the model cents, hence 100000 and 16000 below.
  ClosingReportsCompanion kept;
  kept.kind = QStringLiteral("session");
  kept.sessionId = std::optional<int64_t>(3);
  kept.sessionUuid = std::optional<QString>(QStringLiteral("s-3"));
  kept.reportJson =
      QStringLiteral(R"({"orders_count":5,"total":1000.0,"cash":600.0,"card":400.0,"unpaid":0.0,)"
                     R"("conflicts":{"count":1,"amount":160.0}})");
  kept.closedAt = QDateTime::currentDateTimeUtc();
  runTask(db.insert(db.closingReports, kept));
  signIn(Json{{"id", 7}, {"name", "Sara Benali"}, {"role", "manager"}});
  window->resize(1024, 600);
  SessionJournalScreen* screen = openJournal();
  // The entries are kept in a local copy, so the iterator found next stays valid while it is used.
  const auto closed = screen->model()->closedEntries();
  const auto it = std::find_if(closed.begin(), closed.end(),
                               [](const journal::SessionEntry& e) { return e.session.id == 3; });
  ASSERT_NE(it, closed.end());
  EXPECT_EQ(it->totals.totalCents, 100000);
  ASSERT_TRUE(it->differences);
  EXPECT_EQ(*it->differences, (journal::SalonDifferences{1, 16000}));
  JournalListModel* list = screen->listModel();
  // The row has to be searched for because headers and the day take rows too. The kind is checked
  // before the session is read, and -1 remains if nothing matches.
  int row = -1;
  for (int i = 0; i < list->rowCount(); ++i) {
    const auto* r = list->rowAt(i);
    if (r->kind == JournalListModel::RowKind::session && r->session.session.id == 3) row = i;
  }
  ASSERT_GE(row, 0);
  QListView* view = screen->listView();
  const int grown = view->visualRect(list->index(row)).height();
  // The line with the difference has to be higher than the other session lines. Headers, the day,
  // the session itself and the last row of a section are left out of the comparison.
  for (int i = 0; i < list->rowCount(); ++i) {
    const auto* r = list->rowAt(i);
    if (r->kind != JournalListModel::RowKind::session || r->session.session.id == 3 ||
        r->lastOfSection) {
      continue;
    }
    EXPECT_GT(grown, view->visualRect(list->index(i)).height());
  }
  view->scrollTo(list->index(row));
  processEventsFor(std::chrono::milliseconds(30));
  test::saveScreen(window.get(), QStringLiteral("journal_differences_fr"));
  useLanguage(QStringLiteral("ar"));
  processEventsFor(std::chrono::milliseconds(50));
  // The row is scrolled to again, since the change of language may have laid the list out anew.
  view->scrollTo(list->index(row));
  processEventsFor(std::chrono::milliseconds(30));
  test::saveScreen(window.get(), QStringLiteral("journal_differences_ar"));
}

// A mixed selection (open and closed sessions) can neither be closed nor merged: both buttons
// are drawn unlike the print button beside them, and a tap on either says why.
TEST_F(SessionJournalScreenTest, DisabledSelectionActionsLookDisabledAndSayWhy) {
  seed();
  signIn(Json{{"id", 7}, {"name", "Sara Benali"}, {"role", "manager"}, {"can_close_day", true}});
  window->resize(1024, 600);
  for (const QString& lang : {QStringLiteral("fr"), QStringLiteral("ar")}) {
    SCOPED_TRACE(lang.toStdString());
    useLanguage(lang);
    // A new screen for each language starts without a selection; on the old one the two toggles
    // would have taken the sessions out again.
    SessionJournalScreen* screen = openJournal();
    screen->model()->toggle(1);
    screen->model()->toggle(3);
    processEventsFor(std::chrono::milliseconds(20));
    // The enabled button serves as the pattern: the two disabled ones must not have its fill.
    auto* print = find<QToolButton>("printSelectionButton");
    ASSERT_TRUE(print->isEnabled());
    const AppStrings s = AppStrings::of(lang);
    for (const auto& [name, why] :
         {std::pair{"closeSelectionButton", s.closeSelectionOnlyOpen()},
          std::pair{"mergeSelectionButton", s.mergeSelectionOnlyClosed()}}) {
      SCOPED_TRACE(name);
      auto* button = find<QToolButton>(name);
      ASSERT_FALSE(button->isEnabled());
      // Its fill, a few pixels in from the corner, is not the print button's.
      EXPECT_NE(button->grab().toImage().pixel(8, button->height() / 2),
                print->grab().toImage().pixel(8, print->height() / 2));
      // A disabled widget ignores mouse presses by itself, so the message shows that the tap is
      // handled all the same.
      QTest::mouseClick(button, Qt::LeftButton);
      ASSERT_TRUE(waitUntil([&] { return barText() == why; })) << barText().toStdString();
      // The bar is put away before the next button is tapped, so that the next check cannot read
      // this message.
      MessageBarHost::of(window.get())->hideCurrent();
    }
    test::saveScreen(window.get(), QStringLiteral("journal_mixed_selection_") + lang);
  }
  // Without the right to print, the print button says so in the till's language.
  signIn(Json{{"id", 7},
              {"name", "Sara Benali"},
              {"role", "waiter"},
              {"can_view_session_journal", true},
              {"can_view_all_orders", true},
              {"can_close_other_sessions", true}});
  // Here the waiter may see the journal and all orders but has no right to print. A single
  // selected session is enough to show the refusal.
  for (const QString& lang : {QStringLiteral("fr"), QStringLiteral("ar")}) {
    SCOPED_TRACE(lang.toStdString());
    useLanguage(lang);
    SessionJournalScreen* screen = openJournal();
    screen->model()->toggle(3);
    processEventsFor(std::chrono::milliseconds(20));
    auto* print = find<QToolButton>("printSelectionButton");
    ASSERT_FALSE(print->isEnabled());
    QTest::mouseClick(print, Qt::LeftButton);
    const QString why = AppStrings::of(lang).printSessionsRefused();
    ASSERT_TRUE(waitUntil([&] { return barText() == why; })) << barText().toStdString();
    MessageBarHost::of(window.get())->hideCurrent();
  }
}

// On a touch-only till the search is typed on the screen's keyboard: a tap on the field shows
// the letters, a typed name finds its member's sessions, a drag of the list puts it away.
TEST_F(SessionJournalScreenTest, TheSearchTypesOnTheScreensKeyboardAndADragPutsItAway) {
  seed();
  signIn(Json{{"id", 7}, {"name", "Sara Benali"}, {"role", "manager"}});
  window->resize(1024, 600);
  for (const QString& lang : {QStringLiteral("fr"), QStringLiteral("ar")}) {
    SCOPED_TRACE(lang.toStdString());
    useLanguage(lang);
    SessionJournalScreen* screen = openJournal();
    auto* keyboard = screen->findChild<QWidget*>(QStringLiteral("fieldKeyboard"));
    ASSERT_NE(keyboard, nullptr);
    EXPECT_FALSE(keyboard->isVisible());
    QTest::mouseClick(find<QLineEdit>("journalSearch"), Qt::LeftButton);
    processEventsFor(std::chrono::milliseconds(30));
    ASSERT_TRUE(keyboard->isVisible());
    // The typed "yas" finds Yasmine whatever the case. Member 9 has one open and one closed
    // session, so two entries remain in all.
    for (const char* key : {"key_y", "key_a", "key_s"}) {
      auto* button = keyboard->findChild<QAbstractButton*>(QLatin1String(key));
      ASSERT_NE(button, nullptr) << key;
      QTest::mouseClick(button, Qt::LeftButton);
    }
    EXPECT_EQ(screen->model()->filters().search, QStringLiteral("yas"));
    const auto open = screen->model()->visibleOpenEntries();
    const auto closed = screen->model()->visibleClosedEntries();
    ASSERT_EQ(open.size() + closed.size(), 2u);
    for (const auto* list : {&open, &closed}) {
      for (const journal::SessionEntry& e : *list) EXPECT_EQ(e.session.waiterId, 9);
    }
    processEventsFor(std::chrono::milliseconds(30));
    // The list's place is worked out in window coordinates, the same as the keyboard's, so the two
    // can be compared: the list has to end above the keys.
    const QRect list(screen->listView()->mapTo(window.get(), QPoint(0, 0)),
                     screen->listView()->size());
    EXPECT_LE(list.bottom(), keyboard->mapTo(window.get(), QPoint(0, 0)).y());
    test::saveScreen(window.get(), QStringLiteral("journal_search_keyboard_") + lang);
    // The drag is sent to the native window and not to a widget, so Qt finds the widget under the
    // point itself, as it does for real input.
    QWindow* handle = window->windowHandle();
    const QPoint at = list.center();
    QTest::mousePress(handle, Qt::LeftButton, {}, at);
    // Eight moves of 6 pixels make a drag of 48 pixels upwards. The pauses spread it over time, as
    // a finger would.
    for (int step = 1; step <= 8; ++step) {
      processEventsFor(std::chrono::milliseconds(15));
      QTest::mouseMove(handle, at - QPoint(0, 6 * step));
    }
    QTest::mouseRelease(handle, Qt::LeftButton, {}, at - QPoint(0, 48));
    EXPECT_TRUE(waitUntil([&] { return !keyboard->isVisible(); }));
    // Putting the keyboard away does not clear the search.
    EXPECT_EQ(screen->model()->filters().search, QStringLiteral("yas"));
  }
}

// A colleague's session open on another till shows what the salon has for it, named as that
// till's, on its line and in its sheet.
TEST_F(SessionJournalScreenTest, AColleaguesOpenSessionReadsAsThatTills) {
  seed();
  // The salon's figures for session 2: 36000 in cash and 8000 by card make the 44000 cents that
  // its line has to show.
  SessionsCompanion figures;
  figures.ordersCount = std::optional<int64_t>(3);
  figures.salesTotalCents = std::optional<int64_t>(44000);
  figures.cashTotalCents = std::optional<int64_t>(36000);
  figures.cardTotalCents = std::optional<int64_t>(8000);
  runTask(db.update(db.sessions, db.sessions.id == 2, figures));
  // An order of that session, for the same 44000 cents. Its clientUuid ends the key of the entry
  // below, whose value is the name of the other till.
  OrdersCompanion there;
  there.clientUuid = QStringLiteral("o-2");
  there.staffSessionId = std::optional<int64_t>(2);
  there.totalCents = 44000;
  there.paymentStatus = QStringLiteral("paid");
  there.createdAt = QDateTime::currentDateTimeUtc();
  runTask(db.insert(db.orders, there));
  runTask(db.run([this](Connection& c) {
    SettingsRepository::writeEntry(c, db.syncStateEntries, QStringLiteral("order_paid_on:o-2"),
                                   QStringLiteral("Caisse 2"));
  }));
  signIn(Json{{"id", 7}, {"name", "Sara Benali"}, {"role", "manager"}});
  window->resize(1024, 600);
  for (const QString& lang : {QStringLiteral("fr"), QStringLiteral("ar")}) {
    SCOPED_TRACE(lang.toStdString());
    useLanguage(lang);
    SessionJournalScreen* screen = openJournal();
    const auto open = screen->model()->openEntries();
    const auto it = std::find_if(open.begin(), open.end(),
                                 [](const journal::SessionEntry& e) { return e.session.id == 2; });
    ASSERT_NE(it, open.end());
    EXPECT_TRUE(it->otherTill);
    EXPECT_EQ(it->totals.totalCents, 44000);
    test::saveScreen(window.get(), QStringLiteral("journal_other_till_") + lang);
    // Not waited for, because the test has to read and dismiss the sheet while it is open.
    detach(screen->openSheet(*it), QStringLiteral("sheet"));
    OverlayDialog* sheet = dialog("sessionDetailSheet");
    ASSERT_NE(sheet, nullptr);
    auto* till = sheet->findChild<QLabel*>(QStringLiteral("sheetTill"));
    ASSERT_NE(till, nullptr);
    EXPECT_EQ(till->text(), journal::tillLabel(*it, AppStrings::of(lang)));
    test::saveScreen(window.get(), QStringLiteral("journal_other_till_sheet_") + lang);
    // Dismissed before the next round, so that the search by name there does not meet this sheet.
    sheet->dismiss();
    processEventsFor(std::chrono::milliseconds(20));
  }
}

// Each row is laid out in its own direction, whatever the painter's: an Arabic row reads right
// to left, with its counts, amounts and times in place.
TEST_F(SessionJournalScreenTest, ArabicRowsArePaintedRightToLeft) {
  seed();
  signIn(Json{{"id", 7}, {"name", "Sara Benali"}, {"role", "manager"}, {"can_close_day", true}});
  useLanguage(QStringLiteral("ar"));
  window->resize(1024, 600);
  SessionJournalScreen* screen = openJournal();
  QListView* view = screen->listView();
  // Makes sure that the loop below has rows to compare; with an empty list it would pass without
  // painting anything.
  ASSERT_GT(view->model()->rowCount(), 0);
  // Paints one row into an image through the view's own delegate. The option says right to left
  // each time, and only the painter's direction changes between calls.
  const auto paint = [view](int row, Qt::LayoutDirection painterDirection) {
    const QModelIndex index = view->model()->index(row, 0);
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.font = view->font();
    option.direction = Qt::RightToLeft;
    option.rect = QRect(QPoint(0, 0), view->visualRect(index).size());
    QImage image(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
    // A fresh image holds undefined pixels, so it is filled first. Otherwise two equal paintings
    // could still differ where nothing was drawn.
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setLayoutDirection(painterDirection);
    view->itemDelegateForIndex(index)->paint(&painter, option, index);
    return image;
  };
  for (int row = 0; row < view->model()->rowCount(); ++row) {
    // Equal images mean that the row follows the option's direction and not the one the painter
    // happens to have.
    EXPECT_EQ(paint(row, Qt::LeftToRight), paint(row, Qt::RightToLeft)) << row;
  }
  test::saveScreen(window.get(), QStringLiteral("journal_rows_ar"));
}

TEST_F(SessionJournalScreenTest, PullingTheListDownRefreshesItAndItFitsAWideScreen) {
  seed();
  signIn(Json{{"id", 7}, {"name", "Sara Benali"}, {"role", "manager"}});
  window->resize(1920, 1080);
  SessionJournalScreen* screen = openJournal();
  int changes = 0;
  QObject::connect(screen->model(), &SessionJournalModel::changed, [&changes] { ++changes; });
  QWidget* viewport = screen->listView()->viewport();
  // A drag of 120 pixels downwards from near the top of the list, which is the gesture that
  // refreshes it.
  QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(400, 40));
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(400, 160));
  // Not loading is already true before the refresh starts, so the wait also asks for two change
  // signals since the screen was opened.
  ASSERT_TRUE(waitUntil([&] { return changes >= 2 && !screen->model()->loading(); }));
  EXPECT_TRUE(test::reachable(find<QWidget>("journalMenuButton"), window.get()));
  test::saveScreen(window.get(), QStringLiteral("journal_wide_fr"));
}

TEST_F(SessionJournalScreenTest, AMemberWithoutTheRightSeesOnlyTheRefusal) {
  seed();
  // This waiter has none of the can_ rights, unlike the one in the selection test, who may open
  // the journal. The refusal takes the place of the list.
  signIn(Json{{"id", 9}, {"name", "Zed"}, {"role", "waiter"}});
  window->resize(1024, 600);
  openJournal();
  EXPECT_TRUE(find<QLabel>("journalAccessDenied")->isVisible());
  EXPECT_EQ(find<QLabel>("journalAccessDenied")->text(), fr.accessDenied());
  EXPECT_FALSE(find<QWidget>("journalList")->isVisible());
}

TEST_F(SessionJournalScreenTest, TheSheetPrintsWithItsSwitch) {
  seed();
  runTask(settings().setReceiptPrintMode(QStringLiteral("direct")));
  signIn(Json{{"id", 9}, {"name", "Yasmine"}, {"role", "cashier"}});
  window->resize(1024, 600);
  SessionJournalScreen* screen = openJournal();
  const auto closed = screen->model()->closedEntries();
  // A cashier sees the closed sessions of both members. The one numbered 20 comes first, so index
  // 1 is number 19, the session that has the order.
  ASSERT_EQ(closed.size(), 2u);
  const journal::SessionEntry entry = closed[1];  // S-0019, with a sold item
  detach(screen->openSheet(entry), QStringLiteral("sheet"));
  OverlayDialog* sheet = dialog("sessionDetailSheet");
  ASSERT_NE(sheet, nullptr);
  // The seeded online total is 0, and the sheet builds no line for it.
  EXPECT_EQ(sheet->findChild<QWidget*>(QStringLiteral("sheetOnline")), nullptr);
  auto* items = sheet->findChild<QListWidget*>(QStringLiteral("sheetProductsList"));
  ASSERT_NE(items, nullptr);
  ASSERT_EQ(items->count(), 1);
  auto* product = items->itemWidget(items->item(0));
  const auto labels = product->findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 2);
  // The quantity and the name as stored. The tags are visible as characters because the label
  // takes its text as plain.
  EXPECT_EQ(labels[0]->text(), "2x Brushing <b>long</b>");
  EXPECT_EQ(labels[0]->textFormat(), Qt::PlainText);
  EXPECT_TRUE(test::reachable(sheet->findChild<QWidget*>(QStringLiteral("sheetPrintButton")),
                              window.get()));
  // A cashier viewing another member's closed session: no close button.
  EXPECT_EQ(sheet->findChild<QWidget*>(QStringLiteral("sheetCloseSessionButton")), nullptr);
  test::saveScreen(window.get(), QStringLiteral("journal_sheet_fr"));

  auto* products = sheet->findChild<QCheckBox*>(QStringLiteral("sheetProductsSwitch"));
  products->setChecked(false);
  processEventsFor(std::chrono::milliseconds(20));
  EXPECT_FALSE(items->isVisible());
  // Moving the switch stores nothing.
  EXPECT_FALSE(storedShowItems());
  QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("sheetPrintButton")),
                    Qt::LeftButton);
  // Printing is what stores the choice: the switch was turned off, so the value is "0". It arrives
  // a little later, hence the wait.
  ASSERT_TRUE(waitUntil(
      [this] { return storedShowItems() == std::optional<QString>(QStringLiteral("0")); }));
  sheet->dismiss();
  processEventsFor(std::chrono::milliseconds(20));

  useLanguage(QStringLiteral("ar"));
  const journal::SessionEntry open = screen->model()->openEntries()[0];
  detach(screen->openSheet(open), QStringLiteral("sheet"));
  // The first sheet was dismissed but may still exist under the same name, and dialog() takes the
  // first match. The search here passes over sheets that are finished or hidden.
  OverlayDialog* second = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    for (auto* d : window->findChildren<OverlayDialog*>(QStringLiteral("sessionDetailSheet"))) {
      if (d->isVisible() && !d->isFinished()) second = d;
    }
    return second != nullptr;
  }));
  // An open session has no closing time, so a dash stands in its place.
  EXPECT_EQ(second->findChild<QLabel*>(QStringLiteral("sheetClosedValue"))->text(), "—");
  processEventsFor(std::chrono::milliseconds(30));
  test::saveScreen(window.get(), QStringLiteral("journal_sheet_ar"));
  second->dismiss();
}

TEST_F(SessionJournalScreenTest, DialogsInFrenchAndArabic) {
  seed();
  signIn(Json{{"id", 7}, {"name", "Sara Benali"}, {"role", "manager"}, {"can_close_day", true}});
  window->resize(1024, 600);
  SessionJournalScreen* screen = openJournal();
  // Both rounds use the same screen, so each dialog is dismissed rather than accepted, and the
  // selection and the search are put back before the second round.
  for (const QString& language : {QStringLiteral("fr"), QStringLiteral("ar")}) {
    useLanguage(language);
    processEventsFor(std::chrono::milliseconds(30));
    detach(screen->model()->confirmCloseOne(screen->model()->openEntries()[0]),
           QStringLiteral("close"));
    OverlayDialog* confirm = dialog("journalConfirmDialog");
    ASSERT_NE(confirm, nullptr);
    test::saveScreen(window.get(), QStringLiteral("journal_confirm_") + language);
    confirm->dismiss();
    processEventsFor(std::chrono::milliseconds(20));

    screen->model()->toggle(3);
    screen->model()->toggle(4);
    detach(screen->model()->mergeSelected(), QStringLiteral("merge"));
    OverlayDialog* merge = dialog("mergeSessionsDialog");
    ASSERT_NE(merge, nullptr);
    EXPECT_NE(merge->findChild<QCheckBox*>(QStringLiteral("keepSessionOpenSwitch")), nullptr);
    test::saveScreen(window.get(), QStringLiteral("journal_merge_") + language);
    merge->dismiss();
    processEventsFor(std::chrono::milliseconds(20));
    // The next round toggles sessions 3 and 4 again, so neither may stay selected here, or the
    // toggles would take them out instead.
    screen->model()->toggleAll();
    screen->model()->toggleAll();

    click("journalSearchButton");
    OverlayDialog* search = dialog("journalSearchDialog");
    ASSERT_NE(search, nullptr);
    test::saveScreen(window.get(), QStringLiteral("journal_search_") + language);
    auto* field = search->findChild<QLineEdit*>(QStringLiteral("journalSearchField"));
    // A tap on its field brings the dialog's own keys; what they type is the search.
    QTest::mouseClick(field, Qt::LeftButton);
    processEventsFor(std::chrono::milliseconds(30));
    auto* keys = search->findChild<QWidget*>(QStringLiteral("fieldKeyboard"));
    ASSERT_TRUE(keys && keys->isVisible());
    // The digits are reached through the symbols key, which has to be tapped first.
    for (const char* key : {"symbolsKey", "key_0", "key_0", "key_1", "key_9"}) {
      auto* button = keys->findChild<QAbstractButton*>(QLatin1String(key));
      ASSERT_NE(button, nullptr) << key;
      QTest::mouseClick(button, Qt::LeftButton);
    }
    EXPECT_EQ(field->text(), QStringLiteral("0019"));
    EXPECT_TRUE(
        test::reachable(search->findChild<QWidget*>(QStringLiteral("searchAccept")), window.get()));
    test::saveScreen(window.get(), QStringLiteral("journal_search_keys_") + language);
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([screen] { return screen->model()->filters().search == "0019"; }));
    // The accepted search also shows in the field of the filter bar, so the two fields do not
    // disagree.
    EXPECT_EQ(find<QLineEdit>("journalSearch")->text(), "0019");
    // Numbers are searched as they are shown, padded to four digits: 0019 finds session number 19
    // and nothing else.
    EXPECT_EQ(screen->model()->allEntries().size(), 1u);
    // Left in place, the search would still filter the screen in the second round.
    find<QLineEdit>("journalSearch")->clear();

    click("journalMenuButton");
    OverlayDialog* menu = dialog("journalMenu");
    ASSERT_NE(menu, nullptr);
    // Opened with no orders screen alive: only the print queue.
    EXPECT_NE(menu->findChild<QPushButton*>(QStringLiteral("print_queueEntry")), nullptr);
    EXPECT_EQ(menu->findChild<QPushButton*>(QStringLiteral("close_sessionEntry")), nullptr);
    EXPECT_EQ(menu->findChild<QPushButton*>(QStringLiteral("close_dayEntry")), nullptr);
    test::saveScreen(window.get(), QStringLiteral("journal_menu_") + language);
    menu->dismiss();
    processEventsFor(std::chrono::milliseconds(20));
  }
}

TEST_F(SessionJournalScreenTest, MergeAsksTheServerAndTellsItsAnswer) {
  seed();
  signIn(Json{{"id", 7}, {"name", "Sara Benali"}, {"role", "manager"}});
  window->resize(1024, 600);
  SessionJournalScreen* screen = openJournal();
  const QString path = QStringLiteral("/api/v1/pos/sessions/merge");
  const QString failed = fr.mergeFailed();
  // Three answers and what the user is told: a merge names the resulting session, a refusal shows
  // the server's message, and a refusal without readable JSON shows the till's own text. Both
  // refusals keep the selection, so the merge can be tried again.
  const struct {
    test::FakeResponse answer;
    QString said;
    bool keepsSelection;
  } cases[] = {
      {test::FakeResponse::json({{"session", {{"reference", "S-0020"}}}}),
       "Sessions fusionnées dans S-0020", false},
      {test::FakeResponse::json({{"message", "<b>X</b>"}}, 422), "<b>X</b>", true},
      {[] {
         test::FakeResponse r;
         r.status = 422;
         r.body = "<html><body>refused</body></html>";
         return r;
       }(),
       failed, true},
  };
  for (const auto& c : cases) {
    // Each round sets its own answer for a single request, so an answer cannot serve the next
    // round.
    server->once("POST", path, c.answer);
    // After a refusal the sessions are still selected, and toggling them again would take them
    // out. They are picked only when the selection is empty.
    if (screen->model()->selectedIds().empty()) {
      screen->model()->toggle(3);
      screen->model()->toggle(4);
    }
    detach(screen->model()->mergeSelected(), QStringLiteral("merge"));
    OverlayDialog* merge = dialog("mergeSessionsDialog");
    ASSERT_NE(merge, nullptr);
    merge->findChild<QCheckBox*>(QStringLiteral("keepSessionOpenSwitch"))->setChecked(true);
    QTest::mouseClick(merge->findChild<QPushButton*>(QStringLiteral("mergeAccept")),
                      Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return barText() == c.said; }, std::chrono::seconds(10)))
        << barText().toStdString();
    // Shown as it came, never read as rich text.
    auto* label = MessageBarHost::of(window.get())
                      ->current()
                      ->findChild<QLabel*>(QStringLiteral("messageText"));
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // The selection is emptied by a successful merge alone.
    EXPECT_EQ(screen->model()->selectedIds().empty(), !c.keepsSelection);
  }
  const auto sent = server->requestsTo(path);
  // One request for each round: a refused merge is not sent again by itself.
  ASSERT_EQ(sent.size(), 3);
  // The whole body is compared as text, so the order of its keys counts as well. The sessions go
  // out as 4, 3 although 3 was toggled first, and keep_open carries the state of the switch.
  EXPECT_EQ(sent[0].body, R"({"waiter_id":7,"session_ids":[4,3],"keep_open":true})");
}

TEST_F(SessionJournalScreenTest, TheMenuLeavesThenRunsTheOrdersScreensClosing) {
  seed();
  signIn(Json{{"id", 7}, {"name", "Sara Benali"}, {"role", "manager"}});
  window->resize(1024, 600);
  // Gives the journal a page to go back to, since the menu entry leaves the journal before the
  // closing runs.
  auto* base = open(new Page);
  base->setObjectName(QStringLiteral("BaseScreen"));
  auto* journal = new SessionJournalScreen;
  navigator->push(journal);
  ASSERT_TRUE(waitUntil([journal] { return !journal->model()->loading(); }));
  QObject owner;
  bool ran = false;
  bool journalGoneFirst = false;
  // Turns null when the screen is deleted, so the hook below can tell whether the journal was
  // already gone when it ran.
  QPointer<SessionJournalScreen> watched(journal);
  // Stands in for the orders screen, which is not open here. Filling this hook is what makes the
  // menu offer to close the session; the day's hook is left unfilled, so its entry is missing.
  closeSessionHook().fill(&owner, [&]() -> QCoro::Task<> {
    ran = true;
    journalGoneFirst = !watched;
    co_return;
  });
  click("journalMenuButton");
  OverlayDialog* menu = dialog("journalMenu");
  ASSERT_NE(menu, nullptr);
  ASSERT_NE(menu->findChild<QPushButton*>(QStringLiteral("close_sessionEntry")), nullptr);
  EXPECT_EQ(menu->findChild<QPushButton*>(QStringLiteral("close_dayEntry")), nullptr);
  QTest::mouseClick(menu->findChild<QPushButton*>(QStringLiteral("close_sessionEntry")),
                    Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return ran; }));
  EXPECT_TRUE(journalGoneFirst);
  // The hook is reached from outside this test and refers to local variables here, so it has to be
  // emptied before they go. It is cleared with the same owner that filled it.
  closeSessionHook().clear(&owner);
}

}  // namespace
}  // namespace corvanta
