/*
 * Exercises the board of tables and the day's appointments, from plain functions up to writes in
 * the database. Tables and open sales are handed to a board, which answers with sorted, filtered
 * cards ready to show. An appointment goes the other way: its stored treatment text is decoded,
 * matched against the catalogue, turned into cart lines and opened as the current sale. Coroutines
 * are run to their end with runTask, so each expectation sees finished work. The tests on the
 * shared fixture use one registry, whose cart and database the appointment services also work on.
 */
#include <gtest/gtest.h>

#include "app/shell/service_registry.h"
#include "app/tables/appointments.h"
#include "app/tables/tables_board.h"
#include "app/till/cart_controller.h"
#include "app/till/catalog_display.h"
#include "app_fixture.h"
#include "data/local/settings_repository.h"
#include "platform/secure_store_file.h"
#include "run_task.h"
#include "temp_data_dir.h"

namespace corvanta {
namespace {

using test::runTask;

// The room is optional so that a test can tell a missing room from a blank one; fields not named
// here keep the zero or empty values of the braces.
PosTable table(int64_t id, QString name, std::optional<QString> room,
               QString status = QStringLiteral("free")) {
  PosTable t{};
  t.id = id;
  t.name = std::move(name);
  t.roomName = std::move(room);
  t.status = std::move(status);
  return t;
}

// Both references are optional because the text on a card depends on which of them a sale has.
Order sale(int64_t tableId, std::optional<QString> local, std::optional<int64_t> server,
           int64_t cents) {
  Order o{};
  o.tableId = tableId;
  o.localNumber = std::move(local);
  o.serverNumber = server;
  o.totalCents = cents;
  return o;
}

TEST(TablesBoard, RoomsAndTheirFilter) {
  TablesBoard board;
  EXPECT_TRUE(board.empty());
  // The result tells whether the offered rooms changed, not whether the tables did: an empty list
  // on a new board leaves the rooms empty, so it is false.
  EXPECT_FALSE(board.setTables({}));
  EXPECT_TRUE(board.rooms().isEmpty());

  // Room names are trimmed before they are compared, so " Salon " joins "Salon", while a blank or
  // missing room offers no filter. Five tables therefore give two rooms, in sorted order. Cards
  // are sorted by name too: "A" comes first although it was given second.
  EXPECT_TRUE(board.setTables({table(1, "B", QStringLiteral("Salon")),
                               table(2, "A", QStringLiteral(" ")), table(3, "C", std::nullopt),
                               table(4, "D", QStringLiteral("Espace bien-être")),
                               table(5, "E", QStringLiteral(" Salon "))}));
  EXPECT_EQ(board.rooms(), (QStringList{"Espace bien-être", "Salon"}));
  EXPECT_EQ(board.cards().size(), 5u);
  EXPECT_EQ(board.cards().front().name, "A");

  // The same rooms again: no change to show.
  EXPECT_FALSE(board.setTables(
      {table(1, "B", QStringLiteral("Salon")), table(4, "D", QStringLiteral("Espace bien-être"))}));
  board.chooseRoom(QStringLiteral("Salon"));
  ASSERT_EQ(board.cards().size(), 1u);
  EXPECT_EQ(board.cards().front().id, 1);
  // A room not offered is no filter.
  board.chooseRoom(QStringLiteral("Cave"));
  EXPECT_EQ(board.room(), std::nullopt);

  // Chosen again so that the next list removes a room while it is the active filter. The filter
  // must fall away with it, or the board would show no card although a table exists.
  board.chooseRoom(QStringLiteral("Salon"));
  EXPECT_TRUE(board.setTables({table(4, "D", QStringLiteral("Espace bien-être"))}));
  EXPECT_EQ(board.room(), std::nullopt);
  EXPECT_EQ(board.rooms(), (QStringList{"Espace bien-être"}));

  // Every table gone: only the empty text, the last rooms kept.
  EXPECT_FALSE(board.setTables({}));
  EXPECT_TRUE(board.empty());
  EXPECT_EQ(board.rooms(), (QStringList{"Espace bien-être"}));
}

TEST(TablesBoard, CardsShowOpenSalesWithTheirReferences) {
  TablesBoard board;
  board.setTables({table(1, "Cabine 1", std::nullopt, QStringLiteral("reserved")),
                   table(2, "Cabine 2", std::nullopt), table(3, "Cabine 3", std::nullopt)});
  // These sales cover each source of a reference. Server number 7 wins over the local one and is
  // padded to CMD-0007; server number 0 counts as none, so the local text is used, trimmed. With
  // neither, the reference is empty and just the two separating spaces precede the amount. The
  // last total does not fit in 32 bits.
  board.setOpenSales({sale(1, QStringLiteral("L1"), std::nullopt, 1250),
                      sale(1, QStringLiteral("L2"), std::nullopt, 800),
                      sale(3, QStringLiteral(" T3F2A-4 "), 7, 1250),
                      sale(3, QStringLiteral(" T3F2A-5 "), 0, 100),
                      sale(3, std::nullopt, std::nullopt, 1'000'000'000'000)});
  const auto cards = board.cards();
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(cards[0].status, TableStatus::reserved);
  EXPECT_EQ(tableStatusLook(cards[0].status).icon, TableIcon::clock);
  EXPECT_EQ(cards[0].saleLines, (QStringList{"L1  12.50", "L2  8.00"}));
  // The sum covers all sales of the table: 1250 + 800 = 2050 cents, shown as 20.50.
  EXPECT_EQ(cards[0].sum, "20.50");
  EXPECT_TRUE(cards[1].saleLines.isEmpty());
  EXPECT_EQ(cards[1].sum, "0.00");
  EXPECT_EQ(cards[2].saleLines,
            (QStringList{"CMD-0007  12.50", "T3F2A-5  1.00", "  10000000000.00"}));

  // In local mode the order of preference turns round: the first sale shows T3F2A-4 in spite of
  // its server number 7. The mode applies to sales already on the board, without setting them
  // again.
  board.setTicketNumberMode(ticketNumberModeOf(Json{{"ticket_number_mode", "local"}}));
  EXPECT_EQ(board.cards()[2].saleLines.front(), "T3F2A-4  12.50");
  EXPECT_EQ(board.cards()[2].saleLines[1], "T3F2A-5  1.00");
  // A mode that is not text, or a configuration that is not an object, falls back to "server"
  // instead of throwing.
  EXPECT_EQ(ticketNumberModeOf(Json{{"ticket_number_mode", 3}}), "server");
  EXPECT_EQ(ticketNumberModeOf(Json::array()), "server");
}

TEST(TablesBoard, StatusesAmountsAndColumns) {
  // The last row is a status the till does not know; it is treated as free.
  const std::pair<const char*, TableStatus> statuses[] = {{"occupied", TableStatus::occupied},
                                                          {"reserved", TableStatus::reserved},
                                                          {"free", TableStatus::free},
                                                          {"odd", TableStatus::free}};
  for (const auto& [text, status] : statuses) EXPECT_EQ(tableStatusOf(text), status) << text;
  EXPECT_EQ(tableStatusLook(TableStatus::occupied).argb, 0xFFD32F2Fu);
  EXPECT_EQ(tableStatusLook(TableStatus::free).icon, TableIcon::checkCircle);
  EXPECT_EQ(plainAmount(5), "0.05");
  EXPECT_EQ(plainAmount(-1250), "-12.50");
  // The smallest 64-bit value has no positive counterpart, so formatting by negating it first
  // would overflow. All its digits must still come out.
  EXPECT_EQ(plainAmount(INT64_MIN), "-92233720368547758.08");
  // A screen wider than it is high gets 8 columns, otherwise 3; a square one counts as upright.
  EXPECT_EQ(boardColumns(1280, 800), 8);
  EXPECT_EQ(boardColumns(800, 1280), 3);
  EXPECT_EQ(boardColumns(800, 800), 3);
  // Fewer when a card would be narrower than it needs, never none.
  const std::tuple<int, int, int, int, int> fitted[] = {
      {1024, 600, 1000, 120, 8}, {1024, 600, 1000, 160, 6}, {1024, 600, 1000, 2000, 1},
      {800, 1280, 780, 120, 3},  {800, 1280, 780, 300, 2},  {1024, 600, 0, 120, 1}};
  for (const auto& [w, h, grid, least, columns] : fitted) {
    EXPECT_EQ(boardColumns(w, h, grid, least), columns) << grid << " " << least;
  }
}

TEST(TablesBoard, RefreshReloadsThenSyncs) {
  struct Case {
    bool reloadFails;
    bool syncFails;
    bool ok;
    QStringList calls;
    bool online;
  };
  // The result is true only if both steps succeed. A sync that returns without ok and one that
  // throws both count as offline, and a failed reload ends the refresh before the sync is called.
  // No exception reaches the caller.
  const Case cases[] = {{false, false, true, {"reload", "sync"}, true},
                        {false, false, false, {"reload", "sync"}, false},
                        {true, false, true, {"reload"}, false},
                        {false, true, true, {"reload", "sync"}, false}};
  for (const Case& c : cases) {
    QStringList calls;
    // The captures of a coroutine lambda live in the lambda, not in the coroutine, so these
    // services and the locals they refer to must outlast the task. Waiting with runTask inside the
    // loop body ensures that.
    TillServices s;
    s.refreshCatalog = [&]() -> QCoro::Task<> {
      calls << "reload";
      if (c.reloadFails) throw std::runtime_error("500");
      co_return;
    };
    s.syncOnce = [&]() -> QCoro::Task<SyncOutcome> {
      calls << "sync";
      if (c.syncFails) throw std::runtime_error("503");
      SyncOutcome o;
      o.ok = c.ok;
      co_return o;
    };
    EXPECT_EQ(runTask(refreshBoard(s)), c.online);
    EXPECT_EQ(calls, c.calls);
  }
}

TEST(TablesBoard, OnlyUnpaidLiveSalesOnTablesAreRead) {
  PosDatabase db;
  const auto add = [&](QString uuid, std::optional<int64_t> tableId, QString payment,
                       QString status) {
    OrdersCompanion o;
    o.clientUuid = uuid;
    o.tableId = tableId;
    o.paymentStatus = payment;
    o.status = status;
    o.totalCents = 100;
    o.createdAt = QDateTime::currentDateTimeUtc();
    runTask(db.insert(db.orders, o));
  };
  // Each row after the first changes one thing: b is paid, c cancelled, d merged and e has no
  // table, so all four drop out. Row f shows that "sent" is still a live status and that the query
  // is not tied to one table.
  add("a", 1, "unpaid", "pending");
  add("b", 1, "paid", "pending");
  add("c", 1, "unpaid", "cancelled");
  add("d", 1, "unpaid", "merged");
  add("e", std::nullopt, "unpaid", "pending");
  add("f", 2, "unpaid", "sent");
  const auto rows = runTask(db.get(openTableSalesQuery(db)));
  QStringList uuids;
  for (const Order& o : rows) uuids << o.clientUuid;
  EXPECT_EQ(uuids, (QStringList{"a", "f"}));
}

TEST(Appointments, TheDayRunsFromMidnightToTheNextOne) {
  const QTimeZone paris("Europe/Paris");
  struct Case {
    QDateTime now;
    qint64 hours;
  };
  // Both clock changes are covered: the October day lasts 25 hours and the March day 23, so the
  // end has to be the next local midnight and not the start plus 24 hours. The third case starts
  // exactly at midnight and must get the day that begins, not the one that ends.
  const Case cases[] = {
      {QDateTime(QDate(2026, 10, 25), QTime(12, 0), paris), 25},
      {QDateTime(QDate(2026, 3, 29), QTime(12, 0), paris), 23},
      {QDateTime(QDate(2026, 6, 1), QTime(0, 0), paris), 24},
  };
  for (const Case& c : cases) {
    const DayWindow day = dayWindow(c.now, paris);
    EXPECT_EQ(day.start, QDateTime(c.now.date(), QTime(0, 0), paris));
    EXPECT_EQ(day.start.secsTo(day.end), c.hours * 3600) << c.now.toString().toStdString();
  }

  PosDatabase db;
  const auto add = [&](int64_t id, QDateTime at) {
    AppointmentsCompanion a;
    a.id = id;
    a.reservedAt = at;
    runTask(db.insert(db.appointments, a));
  };
  // The start belongs to the day and the end does not: 1 is in, 3 is out. Appointment 2 lies 24.5
  // hours after the start of the 25-hour day, so a fixed 24-hour window would lose it. Likewise,
  // such a window from 29 March would reach 01:00 on the 30th and wrongly take in 4. The last two
  // check that the range is closed on both sides.
  add(1, QDateTime(QDate(2026, 10, 25), QTime(0, 0), paris));
  add(2, QDateTime(QDate(2026, 10, 25), QTime(23, 30), paris));
  add(3, QDateTime(QDate(2026, 10, 26), QTime(0, 0), paris));
  add(4, QDateTime(QDate(2026, 3, 30), QTime(0, 30), paris));
  add(5, QDateTime(QDate(1970, 1, 2), QTime(0, 0), paris));
  add(6, QDateTime(QDate(2999, 1, 1), QTime(0, 0), paris));
  const auto ids = [&](const QDateTime& now) {
    QList<int64_t> out;
    for (const Appointment& a : runTask(db.get(dayAppointmentsQuery(db, dayWindow(now, paris)))))
      out << a.id;
    return out;
  };
  EXPECT_EQ(ids(QDateTime(QDate(2026, 10, 25), QTime(8, 0), paris)), (QList<int64_t>{1, 2}));
  EXPECT_EQ(ids(QDateTime(QDate(2026, 3, 29), QTime(8, 0), paris)), QList<int64_t>{});
}

TEST(Appointments, TreatmentsFromOutsideText) {
  // Broken text, an object instead of a list, and a list holding no objects all give an empty
  // result rather than an error.
  for (const char* text : {"x", "{}", "[1, \"a\"]", "[]", ""}) {
    EXPECT_TRUE(decodeTreatments(text).isEmpty()) << text;
  }
  // A bad field costs that field, not the whole treatment. The id "12" is text and is not
  // converted, 3.7 is cut to 3, and 1e300 is beyond a 64-bit integer, so it is absent. The bare 7
  // is no object and is skipped, which leaves three of the four entries.
  const QList<Treatment> t = decodeTreatments(
      R"([{"menu_item_id":"12","name":"A","price":"abc"},{"menu_item_id":3.7,"price":19.99},)"
      R"(7,{"menu_item_id":1e300,"name":5}])");
  ASSERT_EQ(t.size(), 3);
  EXPECT_EQ(t[0].menuItemId, std::nullopt);
  EXPECT_EQ(t[0].name, "A");
  EXPECT_EQ(t[0].price, std::nullopt);
  EXPECT_EQ(t[1].menuItemId, 3);
  EXPECT_EQ(t[1].price, 19.99);
  EXPECT_EQ(t[2].menuItemId, std::nullopt);
  EXPECT_EQ(t[2].name, std::nullopt);
}

TEST(Appointments, StatusesTimesAndDetails) {
  // Each row is status, colour and whether check-in is offered. An unknown status shares the
  // colour of a pending one but must not offer check-in.
  const std::tuple<const char*, uint32_t, bool> statuses[] = {
      {"pending", 0xFFEF6C00, true},    {"confirmed", 0xFFEF6C00, true},
      {"seated", 0xFF1976D2, false},    {"completed", 0xFF388E3C, false},
      {"cancelled", 0xFFD32F2F, false}, {"no_show", 0xFFD32F2F, false},
      {"other", 0xFFEF6C00, false}};
  for (const auto& [status, colour, checkIn] : statuses) {
    EXPECT_EQ(appointmentStatusColor(status), colour) << status;
    EXPECT_EQ(showsCheckIn(status), checkIn) << status;
  }
  const QTimeZone paris("Europe/Paris");
  EXPECT_EQ(timeText(QDateTime(QDate(2026, 5, 4), QTime(9, 5), paris), paris), "09:05");
  // The time is converted to the given zone before it is written: 08:00 UTC is 10:00 in Paris in
  // May.
  EXPECT_EQ(timeText(QDateTime(QDate(2026, 5, 4), QTime(8, 0), QTimeZone::utc()), paris), "10:00");

  Appointment a{};
  a.status = QStringLiteral("confirmed");
  // Without a label the raw status is shown; once there is one, it takes precedence.
  EXPECT_EQ(appointmentStatusText(a), "confirmed");
  a.statusLabel = QStringLiteral("Confirmé");
  EXPECT_EQ(appointmentStatusText(a), "Confirmé");
  EXPECT_EQ(appointmentDetails(a), "");
  a.practitionerName = QStringLiteral("Nora");
  a.roomName = QStringLiteral("Salon");
  EXPECT_EQ(appointmentDetails(a), "Nora · Salon");
}

TEST(Appointments, TicketLinesPreferTheCatalogue) {
  Item known{};
  known.id = 112;
  known.menuId = 4;
  known.name = QStringLiteral("Massage");
  known.priceCents = 4500;
  // The last two arguments are the menu for treatments the catalogue lacks and the practitioner
  // for every line. Item 112 takes name, price and menu from the catalogue, ignoring "X" and 1.
  // Item 999 keeps its own name and price, 19.99 becoming 1999 cents, and gets menu 2. A price of
  // 1e30 does not fit in cents and is left absent, while -0.005 is half a cent and rounds away
  // from zero to -1.
  const auto lines =
      ticketLines(decodeTreatments(R"([{"menu_item_id":112,"name":"X","price":1},)"
                                   R"({"menu_item_id":999,"name":"Soin","price":19.99},)"
                                   R"({"price":1e30},{"price":-0.005}])"),
                  {known}, 2, 3);
  ASSERT_EQ(lines.size(), 4);
  EXPECT_EQ(lines[0].name, "Massage");
  EXPECT_EQ(lines[0].unitPriceCents, 4500);
  EXPECT_EQ(lines[0].menuId, 4);
  EXPECT_EQ(lines[1].itemId, 999);
  EXPECT_EQ(lines[1].name, "Soin");
  EXPECT_EQ(lines[1].unitPriceCents, 1999);
  EXPECT_EQ(lines[1].menuId, 2);
  EXPECT_EQ(lines[2].unitPriceCents, std::nullopt);
  EXPECT_EQ(lines[2].name, "");
  EXPECT_EQ(lines[3].unitPriceCents, -1);
  for (const CartLineModel& l : lines) {
    EXPECT_EQ(l.quantity, 1);
    EXPECT_EQ(l.practitionerId, 3);
  }
}

class AppointmentsTest : public test::AppRegistryFixture {
 protected:
  void SetUp() override {
    // The base sets up the registry, which the next line dereferences. Replacing startSync
    // afterwards lets a test count the passes asked for.
    AppRegistryFixture::SetUp();
    services = appointmentServicesOf(*registry);
    services.startSync = [this] { ++syncs; };
  }
  // The cart's read of the stored sale ends before the registry goes.
  void TearDown() override {
    test::processEventsFor(std::chrono::milliseconds(100));
    AppRegistryFixture::TearDown();
  }
  Appointment add(int64_t id, QString treatments) {
    AppointmentsCompanion a;
    a.id = id;
    a.reservedAt = QDateTime::currentDateTimeUtc();
    a.status = QStringLiteral("confirmed");
    a.customerName = std::optional<QString>(QStringLiteral("Nora"));
    a.phone = std::optional<QString>(QStringLiteral("0612"));
    a.practitionerId = std::optional<int64_t>(3);
    a.tableId = std::optional<int64_t>(2);
    a.treatmentsJson = treatments;
    runTask(db.insert(db.appointments, a));
    // Reads the row back so that tests work on the appointment as stored, including columns not
    // set here.
    return *runTask(db.getSingleOrNull(select(db.appointments).where(db.appointments.id == id)));
  }
  CartController& cart() { return registry->cartProvider(); }

  AppointmentServices services;
  int syncs = 0;
};

TEST_F(AppointmentsTest, ACheckInIsOneWriteThenAPass) {
  add(501, "[]");
  runTask(Appointments::checkIn(services, 501));
  const Appointment a =
      *runTask(db.getSingleOrNull(select(db.appointments).where(db.appointments.id == 501)));
  EXPECT_EQ(a.status, "seated");
  // The label changes together with the status, because the text on screen prefers the label and
  // would otherwise still show the old state.
  EXPECT_EQ(a.statusLabel, "Installée");
  const auto events = runTask(db.get(select(db.outbox)));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, "appointment.checked_in");
  EXPECT_EQ(events[0].payloadJson, R"({"reservation_id":501})");
  EXPECT_EQ(syncs, 1);

  // One that is gone: nothing queued.
  runTask(Appointments::checkIn(services, 777));
  EXPECT_EQ(runTask(db.count(db.outbox)), 1);
}

TEST_F(AppointmentsTest, AFailedCheckInWritesNothingAndStartsNoPass) {
  add(501, "[]");
  // The event cannot be queued: the status change goes back with it.
  runTask(db.run([](Connection& c) {
    // RAISE(ABORT) undoes just the statement that failed. The status returns to "confirmed" only
    // because check-in makes both writes in one transaction; written separately, the visit would
    // be seated with no event to send.
    c.execute(
        "CREATE TRIGGER no_events BEFORE INSERT ON outbox BEGIN SELECT RAISE(ABORT, 'x'); END");
  }));
  EXPECT_ANY_THROW(runTask(Appointments::checkIn(services, 501)));
  const Appointment a =
      *runTask(db.getSingleOrNull(select(db.appointments).where(db.appointments.id == 501)));
  EXPECT_EQ(a.status, "confirmed");
  EXPECT_EQ(syncs, 0);
}

TEST_F(AppointmentsTest, ATicketBecomesTheOpenSale) {
  MenusCompanion m;
  m.id = 9;
  m.name = QStringLiteral("Soins");
  runTask(db.insert(db.menus, m));
  m.id = 5;
  runTask(db.insert(db.menus, m));
  ItemsCompanion item;
  item.id = 112;
  item.menuId = 9;
  item.name = QStringLiteral("Massage");
  item.priceCents = std::optional<int64_t>(4500);
  runTask(db.insert(db.items, item));
  // Gives the cart a delivery choice beforehand, so the ticket does not merely open on an empty
  // cart.
  cart().selectDelivery(QStringLiteral("Rue 1"), QStringLiteral("X"), 3, QStringLiteral("k"),
                        QStringLiteral("Coursier"), QStringLiteral("0600"));

  // The first treatment has nothing but an id, so its name, price and menu must come from the
  // catalogue. The second is not in it and falls to menu 5, although menu 9 was inserted first.
  const Appointment a =
      add(501, R"([{"menu_item_id":112},{"menu_item_id":999,"name":"Soin","price":19.99}])");
  EXPECT_EQ(runTask(Appointments::openTicket(services, a)), TicketOpening::opened);
  const CartState& s = *cart().state();
  ASSERT_EQ(s.lines.size(), 2);
  EXPECT_EQ(s.lines[0].name, "Massage");
  EXPECT_EQ(s.lines[0].menuId, 9);
  EXPECT_EQ(s.lines[1].unitPriceCents, 1999);
  EXPECT_EQ(s.lines[1].menuId, 5);
  EXPECT_EQ(s.practitionerId, 3);
  EXPECT_EQ(s.reservationId, 501);
  EXPECT_EQ(s.tableId, 2);
  EXPECT_EQ(s.customerName, "Nora");
  EXPECT_EQ(s.customerPhone, "0612");
  EXPECT_EQ(s.menuId, std::nullopt);

  for (const char* none : {"[]", "x"}) {
    // Every change to the cart makes a new state object, so getting the same pointer afterwards
    // proves that nothing was touched. The text's length makes the ids 602 and 601, which keeps
    // the two rows apart.
    const CartStatePtr before = cart().state();
    EXPECT_EQ(runTask(Appointments::openTicket(services, add(600 + qstrlen(none), none))),
              TicketOpening::noTreatment);
    EXPECT_EQ(cart().state(), before);
  }
}

// A finished visit keeps its button, but a second ticket is only made once confirmed.
TEST_F(AppointmentsTest, ACashedVisitIsCashedAgainOnlyOnceConfirmed) {
  const QString soin = QStringLiteral(R"([{"name":"Soin","price":30}])");
  // This copy is taken before the visit is completed and goes on saying it is open, which the
  // stale case further down relies on.
  const Appointment done = add(501, soin);
  runTask(registry->ordersProvider.get().completeAppointment(501));
  const Appointment completed =
      *runTask(db.getSingleOrNull(select(db.appointments).where(db.appointments.id == 501)));
  // Marked as paid in this copy alone; the stored row is not updated. Opening it must still be
  // declined, so what the caller passes counts as well as what is stored.
  Appointment paid = add(502, soin);
  paid.paymentStatus = std::optional<QString>(QStringLiteral("paid"));
  EXPECT_FALSE(wasCashed(done));
  EXPECT_TRUE(wasCashed(completed));
  EXPECT_TRUE(wasCashed(paid));

  int asked = 0;
  bool answer = false;
  const auto confirm = [&asked, &answer]() -> QCoro::Task<bool> {
    ++asked;
    co_return answer;
  };
  for (const Appointment& a : {completed, paid}) {
    const CartStatePtr before = cart().state();
    EXPECT_EQ(runTask(Appointments::openTicket(services, a, confirm)), TicketOpening::declined);
    // With no way to ask, a cashed visit is declined outright. The counter therefore rises by one
    // per visit, not two.
    EXPECT_EQ(runTask(Appointments::openTicket(services, a)), TicketOpening::declined);
    EXPECT_EQ(cart().state(), before);
  }
  EXPECT_EQ(asked, 2);
  // Shown before it was completed (here, or on another till and brought by a reload): the stored
  // visit decides.
  EXPECT_EQ(runTask(Appointments::openTicket(services, done, confirm)), TicketOpening::declined);
  EXPECT_EQ(asked, 3);
  answer = true;
  EXPECT_EQ(runTask(Appointments::openTicket(services, completed, confirm)), TicketOpening::opened);
  EXPECT_EQ(cart().state()->reservationId, 501);
  // A visit not yet cashed asks nothing.
  EXPECT_EQ(runTask(Appointments::openTicket(services, add(503, soin), confirm)),
            TicketOpening::opened);
  // Two questions in the loop, one for the outdated copy and one for the accepted ticket; visit
  // 503 adds none.
  EXPECT_EQ(asked, 4);
}

using CatalogDisplayTest = AppointmentsTest;

TEST_F(CatalogDisplayTest, SwitchesAndMenu) {
  auto settings = registry->settingsProvider.shared();
  // Just one of the two switches is configured, so the other shows its default, which is on.
  runTask(settings->saveTerminalConfig(Json{{"settings", {{"show_product_images", false}}}}));
  CatalogSwitches s = runTask(CatalogDisplay::read(settings));
  EXPECT_FALSE(s.showProductImages);
  EXPECT_TRUE(s.showProductsWithoutImage);

  // A choice written on the till outranks the terminal configuration, which still says false for
  // images. The second write must leave the first in place.
  EXPECT_TRUE(runTask(CatalogDisplay::write(settings, CatalogSwitch::productImages, true)));
  EXPECT_TRUE(runTask(CatalogDisplay::write(settings, CatalogSwitch::productsWithoutImage, false)));
  s = runTask(CatalogDisplay::read(settings));
  EXPECT_TRUE(s.showProductImages);
  EXPECT_FALSE(s.showProductsWithoutImage);

  // A category is selected first so that changing the menu has one to clear.
  cart().selectCategory(12);
  CatalogDisplay::selectMenu(*registry, 5);
  EXPECT_EQ(cart().state()->menuId, 5);
  EXPECT_EQ(cart().state()->categoryId, std::nullopt);
}

}  // namespace
}  // namespace corvanta
