/*
 * Checks the list of the day's appointments: which visits it shows, checking a visitor in, opening
 * the till on a visit, reloading, and moving on at midnight. Rows go straight into the local
 * database and the open page follows them. The page gets its clock and time zone from the test, so
 * "today" is fixed at 25 October 2026 in Paris. Taps are sent to points the page reports for its
 * buttons, and results are read from the database, the cart, the routes and the message bar.
 * Failures are provoked in the database or by the fake server's answers.
 */
#include <QLabel>
#include <QListView>
#include <QToolButton>

#include "app/till/cart_controller.h"
#include "screen_fixture.h"
#include "ui/orders/orders_screen.h"
#include "ui/tables/appointments_screen.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using test::FakeResponse;
using test::runTask;

const QString kApi = QStringLiteral("/api/v1/pos");

// The helpers share one day and one zone, so a row added with at(25, ...) is on the page's own
// day.
class AppointmentsScreenTest : public test::PairedScreenFixture {
 protected:
  // 25 October 2026 is the last Sunday of the month, when Paris leaves summer time. The day lasts
  // 25 hours: 00:00 lies at UTC+2 and 23:30 at UTC+1, so a day end computed as start plus 24 hours
  // would fall at 23:00.
  QDateTime at(int day, int hour, int minute) const {
    return QDateTime(QDate(2026, 10, day), QTime(hour, minute), paris);
  }
  // The visit lasts 55 minutes. The tags in the customer's name would show in the screenshots as
  // bold type if the name were drawn as rich text. The price of 450.00 differs from the
  // treatment's 19.99, so a ticket shows which of the two it took.
  void add(int64_t id, QDateTime start, const QString& status, const QString& treatments,
           std::optional<QString> label = std::nullopt) {
    AppointmentsCompanion a;
    a.id = id;
    a.reservedAt = start;
    a.endsAt = std::optional<QDateTime>(start.addSecs(55 * 60));
    a.status = status;
    a.statusLabel = label;
    a.customerName = std::optional<QString>(QStringLiteral("Nora <b>Alami</b>"));
    a.phone = std::optional<QString>(QStringLiteral("0612345678"));
    a.practitionerId = std::optional<int64_t>(3);
    a.practitionerName = std::optional<QString>(QStringLiteral("Salma"));
    a.cabinName = std::optional<QString>(QStringLiteral("Cabine 2"));
    a.roomName = std::optional<QString>(QStringLiteral("Salon"));
    a.tableId = std::optional<int64_t>(2);
    a.treatmentsJson = treatments;
    a.priceCents = std::optional<int64_t>(45000);
    runTask(db.insert(db.appointments, a));
  }
  // Opens the page at 10:00 on the 25th and returns once either the list or the empty notice is
  // visible, so a test can read the cards directly if it added rows first.
  AppointmentsScreen* openList() {
    AppointmentsScreen::Options o;
    o.now = [this] { return at(25, 10, 0); };
    o.zone = paris;
    auto* page = open(new AppointmentsScreen(o));
    EXPECT_TRUE(test::waitUntil([&] { return page->list()->isVisible() || emptyShown(); }));
    return page;
  }
  bool emptyShown() { return find<QLabel>("noAppointments")->isVisible(); }
  // The buttons are not looked up as widgets: the click goes to the list's viewport at the point
  // the page gives. A null point means the row does not offer that button.
  void tap(AppointmentsScreen* page, int row, AppointmentButton which) {
    const QPoint p = page->buttonCentre(row, which);
    ASSERT_FALSE(p.isNull());
    QTest::mouseClick(page->list()->viewport(), Qt::LeftButton, {}, p);
  }
  // The row must exist, as the optional is dereferenced without a check.
  Appointment row(int64_t id) {
    return *runTask(db.getSingleOrNull(select(db.appointments).where(db.appointments.id == id)));
  }

  const QTimeZone paris{"Europe/Paris"};
  const QString soins = QStringLiteral(R"([{"menu_item_id":999,"name":"Soin","price":19.99}])");
};

TEST_F(AppointmentsScreenTest, TheDayOnlyAndAnEmptyDay) {
  AppointmentsScreen* page = openList();
  EXPECT_TRUE(emptyShown());
  EXPECT_EQ(find<QLabel>("noAppointments")->text(), "Aucun rendez-vous aujourd’hui.");

  // Added while the page is open, so it has to follow the database. Midnight at the start of the
  // 25th belongs to the day; midnight of the 26th and 23:59 of the 24th do not. The order is by
  // start time, so id 2 comes before id 1.
  add(1, at(25, 23, 30), "seated", "[]");
  add(2, at(25, 0, 0), "confirmed", soins);
  add(3, at(26, 0, 0), "pending", "[]");
  add(4, at(24, 23, 59), "pending", "[]");
  ASSERT_TRUE(test::waitUntil([&] { return page->model()->cards().size() == 2; }));
  EXPECT_EQ(page->model()->cards()[0].appointment.id, 2);
  EXPECT_EQ(page->model()->cards()[1].appointment.id, 1);
  EXPECT_FALSE(page->buttonCentre(0, AppointmentButton::checkIn).isNull());
  // A seated visitor cannot be checked in again but can still get a ticket.
  EXPECT_TRUE(page->buttonCentre(1, AppointmentButton::checkIn).isNull());
  EXPECT_FALSE(page->buttonCentre(1, AppointmentButton::ticket).isNull());
}

TEST_F(AppointmentsScreenTest, ACheckInIsStoredQueuedAndSent) {
  add(501, at(25, 9, 5), "confirmed", soins);
  AppointmentsScreen* page = openList();
  ASSERT_EQ(page->model()->cards().size(), 1u);
  tap(page, 0, AppointmentButton::checkIn);
  ASSERT_TRUE(test::waitUntil([&] { return row(501).status == "seated"; }));
  EXPECT_EQ(row(501).statusLabel, "Installée");
  // One tap leaves exactly one event, stored together with the new status and label.
  const auto events = runTask(db.get(select(db.outbox)));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, "appointment.checked_in");
  EXPECT_EQ(events[0].payloadJson, R"({"reservation_id":501})");
  // The heartbeat follows from the tap, with no further action by the test.
  ASSERT_TRUE(test::waitUntil(
      [&] { return !server->requestsTo(kApi + QStringLiteral("/heartbeat")).isEmpty(); }));
  ASSERT_TRUE(
      test::waitUntil([&] { return page->buttonCentre(0, AppointmentButton::checkIn).isNull(); }));
  EXPECT_FALSE(page->isBusy());
}

TEST_F(AppointmentsScreenTest, AFailedCheckInSaysSoAndFreesTheButtons) {
  add(501, at(25, 9, 5), "pending", soins);
  AppointmentsScreen* page = openList();
  // The trigger aborts each insert into the outbox, so the check-in fails at the point where its
  // event is stored.
  runTask(db.run([](Connection& c) {
    c.execute(
        "CREATE TRIGGER no_events BEFORE INSERT ON outbox BEGIN SELECT RAISE(ABORT, 'x'); END");
  }));
  tap(page, 0, AppointmentButton::checkIn);
  ASSERT_TRUE(test::waitUntil([&] { return !barText().isEmpty(); }));
  EXPECT_TRUE(barText().startsWith(registry->stringsProvider.get().actionFailed()));
  EXPECT_FALSE(page->isBusy());
  EXPECT_TRUE(find<QToolButton>("syncButton")->isEnabled());
  // The status must not change without its event, or the check-in would show here and not be sent.
  EXPECT_EQ(row(501).status, "pending");
  // Back at zero, since an activity left open would count as running work.
  EXPECT_EQ(registry->appActivityProvider.value(), 0);
}

TEST_F(AppointmentsScreenTest, TheTicketOpensTheTillOnTheVisit) {
  add(501, at(25, 9, 5), "seated", soins);
  // Cancelled, and its treatments are not valid JSON. At 11:00 it sorts below the 9:05 visit and
  // becomes row 1.
  add(502, at(25, 11, 0), "cancelled", "x");
  open(new OrdersScreen);
  click("appointmentsButton");
  ASSERT_EQ(routes(), (QStringList{"OrdersScreen", "AppointmentsScreen"}));
  // The screen from the orders placeholder runs on the real clock: reopen it on the test day.
  navigator->pop();
  AppointmentsScreen::Options o;
  o.now = [this] { return at(25, 10, 0); };
  o.zone = paris;
  auto* page = new AppointmentsScreen(o);
  navigator->push(page);
  ASSERT_TRUE(test::waitUntil([&] { return page->model()->cards().size() == 2; }));

  // Holds the state itself, so a later match means the cart was not replaced.
  const CartStatePtr before = registry->cartProvider().state();
  tap(page, 1, AppointmentButton::ticket);
  ASSERT_TRUE(test::waitUntil([&] { return !barText().isEmpty(); }));
  EXPECT_EQ(barText(), "Aucun rendez-vous aujourd’hui.");
  EXPECT_EQ(registry->cartProvider().state(), before);
  EXPECT_FALSE(page->isBusy());

  tap(page, 0, AppointmentButton::ticket);
  ASSERT_TRUE(test::waitUntil([&] { return routes().size() == 3; }));
  EXPECT_EQ(routes(), (QStringList{"OrdersScreen", "AppointmentsScreen", "SalesScreen"}));
  const CartState& cart = *registry->cartProvider().state();
  ASSERT_EQ(cart.lines.size(), 1);
  EXPECT_EQ(cart.lines[0].name, "Soin");
  // The treatment's 19.99 became 1999 cents; the visit's own price of 45000 was not used.
  EXPECT_EQ(cart.lines[0].unitPriceCents, 1999);
  EXPECT_EQ(cart.reservationId, 501);
  EXPECT_EQ(cart.tableId, 2);
  EXPECT_EQ(cart.practitionerId, 3);
  EXPECT_EQ(cart.customerPhone, "0612345678");
}

// "Encaisser" stays on a finished visit; a second ticket is made only once the question is
// answered yes.
TEST_F(AppointmentsScreenTest, ACashedVisitAsksBeforeASecondTicket) {
  add(501, at(25, 9, 5), "completed", soins, QStringLiteral("Terminée"));
  // Arabic comes first so that the loop ends in French, the language in which the question is
  // compared below.
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("fr")}) {
    useLanguage(language);
    AppointmentsScreen* page = openList();
    const CartStatePtr before = registry->cartProvider().state();
    tap(page, 0, AppointmentButton::ticket);
    ASSERT_TRUE(test::waitUntil([&] { return find<QWidget>("checkoutAgainDialog"); }));
    test::processEventsFor(30ms);
    test::saveScreen(window.get(), QStringLiteral("appointments_checkout_again_") + language);
    click("cancelButton");
    // Answering no must do both: close the question and free the page for the next tap.
    ASSERT_TRUE(
        test::waitUntil([&] { return !page->isBusy() && !find<QWidget>("checkoutAgainDialog"); }));
    EXPECT_EQ(registry->cartProvider().state(), before);
    EXPECT_EQ(routes(), QStringList{"AppointmentsScreen"});
  }
  // The page pointer lived inside the loop, so the page still open is taken from the navigator.
  tap(qobject_cast<AppointmentsScreen*>(navigator->top()), 0, AppointmentButton::ticket);
  ASSERT_TRUE(test::waitUntil([&] { return find<QWidget>("checkoutAgainDialog"); }));
  EXPECT_EQ(find<QLabel>("checkoutAgainText")->text(),
            QStringLiteral("Déjà encaissé : encaisser à nouveau ?"));
  click("confirmButton");
  ASSERT_TRUE(test::waitUntil([&] { return routes().size() == 2; }));
  EXPECT_EQ(routes(), (QStringList{"AppointmentsScreen", "SalesScreen"}));
  EXPECT_EQ(registry->cartProvider().state()->reservationId, 501);
}

TEST_F(AppointmentsScreenTest, AFailedTicketSaysSoAndLeavesTheCart) {
  // The treatment gives an id and neither name nor price, so the ticket has to look in the items
  // table, which is dropped below once the page is open.
  add(501, at(25, 9, 5), "confirmed", R"([{"menu_item_id":112}])");
  AppointmentsScreen* page = openList();
  const CartStatePtr before = registry->cartProvider().state();
  runTask(db.run([](Connection& c) { c.execute("DROP TABLE items"); }));
  tap(page, 0, AppointmentButton::ticket);
  ASSERT_TRUE(test::waitUntil([&] { return !barText().isEmpty(); }));
  EXPECT_TRUE(barText().startsWith(registry->stringsProvider.get().actionFailed()));
  EXPECT_FALSE(page->isBusy());
  EXPECT_EQ(registry->cartProvider().state(), before);
  EXPECT_EQ(routes(), QStringList{"AppointmentsScreen"});
}

// The reload a person asked for comes back either way, and says when it failed.
TEST_F(AppointmentsScreenTest, TheSyncButtonOnlyReloadsAndShowsItsFailure) {
  AppointmentsScreen* page = openList();
  // The answer is held back for 150 ms so that the busy state can be seen right after the click.
  server->on("GET", kApi + QStringLiteral("/bootstrap"),
             FakeResponse::json({{"message", "boom"}}, 500).after(150ms));
  click("syncButton");
  EXPECT_TRUE(page->isBusy());
  EXPECT_FALSE(find<QToolButton>("syncButton")->isEnabled());
  ASSERT_TRUE(test::waitUntil([&] { return !page->isBusy(); }));
  EXPECT_TRUE(find<QToolButton>("syncButton")->isEnabled());
  EXPECT_EQ(barText(), registry->stringsProvider.get().syncFailed());
  // A failed reload must not go on to a heartbeat.
  EXPECT_TRUE(server->requestsTo(kApi + QStringLiteral("/heartbeat")).isEmpty());

  // A reload that succeeds says nothing.
  MessageBarHost::of(window.get())->hideCurrent();
  server->on("GET", kApi + QStringLiteral("/bootstrap"), FakeResponse::json(Json::object()));
  click("syncButton");
  ASSERT_TRUE(test::waitUntil([&] { return !page->isBusy(); }));
  EXPECT_TRUE(barText().isEmpty());
}

// Left open over midnight, the screen moves to the new day by itself.
TEST_F(AppointmentsScreenTest, MovesToTheNewDayAtMidnight) {
  add(1, at(25, 9, 0), "confirmed", soins);
  add(2, at(26, 9, 0), "confirmed", soins);
  // The page's clock starts 200 ms before midnight, so a wait worked out from it is short in real
  // time. The time is shared between test and page, and the test can move it while the page is
  // open.
  auto now = std::make_shared<QDateTime>(at(25, 23, 59).addSecs(59).addMSecs(800));
  AppointmentsScreen::Options o;
  o.now = [now] { return *now; };
  o.zone = paris;
  auto* page = open(new AppointmentsScreen(o));
  ASSERT_TRUE(test::waitUntil([&] { return page->model()->cards().size() == 1; }));
  EXPECT_EQ(page->model()->cards()[0].appointment.id, 1);
  *now = at(26, 0, 0).addSecs(1);
  // Nothing is tapped or stored here: after the clock has moved to 00:00:01, the page itself must
  // drop visit 1 and show visit 2.
  ASSERT_TRUE(test::waitUntil([&] {
    return page->model()->cards().size() == 1 && page->model()->cards()[0].appointment.id == 2;
  }));
}

TEST_F(AppointmentsScreenTest, Screenshots) {
  // Four statuses, with and without a stored label, and between none and three treatments.
  add(1, at(25, 9, 5), "confirmed", soins);
  add(2, at(25, 10, 30), "seated",
      R"([{"name":"Hammam"},{"name":"Gommage au savon noir"},{"name":"Massage"}])",
      QStringLiteral("Installée"));
  add(3, at(25, 14, 0), "completed", "[]", QStringLiteral("Terminée"));
  add(4, at(25, 16, 0), "no_show", soins);
  AppointmentsScreen* page = openList();
  for (const QString& language : {QStringLiteral("fr"), QStringLiteral("ar")}) {
    useLanguage(language);
    for (const QSize size : {QSize(1024, 600), QSize(1920, 1080)}) {
      window->resize(size);
      test::processEventsFor(60ms);
      EXPECT_TRUE(test::reachable(find<QWidget>("syncButton"), window.get()));
      // The first card must stay at least 200 pixels high at both window sizes and in both
      // languages.
      EXPECT_GE(page->list()->visualRect(page->model()->index(0, 0)).height(), 200);
      test::saveScreen(window.get(), QStringLiteral("appointments_%1_%2x%3")
                                         .arg(language)
                                         .arg(size.width())
                                         .arg(size.height()));
    }
  }
}

}  // namespace
}  // namespace corvanta
