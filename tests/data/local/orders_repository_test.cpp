/*
 * Drives the orders repository through real database writes and checks three things after each
 * step: the order and line rows, the queued outbox events, and the settings, tables and carts
 * touched along the way. A test usually builds sales with createOrder, changes them by paying,
 * splitting, merging or closing a shift, then reads back rows and event payloads. The fixtures
 * share one database between the outbox and the repository, so a pending event can count as state
 * before any server row exists. Two rules recur: money is conserved when orders are split or
 * merged, and a refused or failed operation leaves rows, counter and queue as they were.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "core/errors.h"
#include "data/local/app_state_repository.h"
#include "data/local/orders_repository.h"
#include "ledger_reads.h"
#include "run_task.h"
#include "salon_state.h"
#include "settings_rows.h"

namespace corvanta {
namespace {

using test::runTask;

// The first four characters, upper-cased, end up in the local order numbers: 3f2a gives T3F2A-42.
// The whole value is also part of the key of the number counter, so changing it means changing the
// expected numbers too.
const QString kTerminal = QStringLiteral("3f2a9c1e-0000-4000-8000-000000000001");

// googletest constructs a new fixture for each test, so these members start afresh each time.
// Their declaration order matters: C++ initialises them top to bottom, and the outbox and the
// repository both take the database declared before them.
class OrdersTest : public ::testing::Test {
 protected:
  PosDatabase db;
  OutboxRepository outbox{db};
  OrdersRepository orders{db, outbox, kTerminal};

  // Raw SQL is needed for the triggers that make a chosen insert fail. The string is captured by
  // value, so the task does not depend on the caller's argument staying alive.
  void exec(const std::string& sql) {
    runTask(db.run([sql](Connection& c) { c.execute(sql); }));
  }
  // Reads the whole queue, oldest first. Events created at the same time are ordered by rowid,
  // which keeps them in the order they were inserted; tests that use events().back() as the event
  // just queued rely on that tie-break.
  std::vector<OutboxData> events() {
    return runTask(
        db.get(select(db.outbox).orderBy({db.outbox.createdAt.asc(), byRowid(db.outbox)})));
  }
  // The result of the parse is dereferenced without a check, so pass only events whose payload is
  // valid JSON.
  Json payload(const OutboxData& e) { return *parseJson(e.payloadJson); }
  // Meant for a uuid the test has already recorded, since it asks for a single row. Each call
  // reads again, so an Order kept in a variable does not follow later changes.
  Order order(const QString& uuid) {
    return runTask(db.getSingle(select(db.orders).where(db.orders.clientUuid == uuid)));
  }
  // Ordering by id makes the indexes predictable: rows come back in the order they were inserted,
  // so lines(uuid)[0] is the first line of a newly recorded sale.
  std::vector<OrderItem> lines(const QString& uuid) {
    return runTask(db.get(select(db.orderItems)
                              .where(db.orderItems.orderUuid == uuid)
                              .orderBy({db.orderItems.id.asc()})));
  }
  // Gives an empty string when no counter has been stored. The key ends in the terminal's uuid, so
  // the count is read for this terminal alone.
  QString counter() {
    return test::storedSetting(db, QStringLiteral("local_sequence:") + kTerminal)
        .value_or(QString());
  }
  // Takes text and not a number, which lets a test store a value that is no number at all.
  void setCounter(const QString& value) {
    test::storeSetting(db, QStringLiteral("local_sequence:") + kTerminal, value);
  }
  // The status is left to the table's default, which the rollback test reads back as "free".
  void addTable(int64_t id) {
    PosTablesCompanion t;
    t.id = id;
    t.code = QStringLiteral("C%1").arg(id);
    t.name = QStringLiteral("Cabin %1").arg(id);
    runTask(db.insert(db.posTables, t));
  }
  // Stands for a session row as the server would send it, with a numeric id. Without clientUuid
  // the session is known by its id only, which changes what a sale can put in its event.
  void addSession(int64_t id, int64_t waiter, const QString& status = QStringLiteral("open"),
                  std::optional<QString> clientUuid = {}) {
    SessionsCompanion s;
    s.id = id;
    s.waiterId = std::optional<int64_t>(waiter);
    s.status = status;
    s.clientUuid = clientUuid;
    runTask(db.insert(db.sessions, s));
  }
  // A held order with one line per (quantity, unit price, item), and a delivery fee in its total.
  QString held(const std::vector<CartLine>& ls, int64_t deliveryFee = 0) {
    const QString uuid =
        runTask(orders.createOrder({.lines = ls, .paymentStatus = QStringLiteral("unpaid")}));
    // A fee the salon adds comes back with the pull.
    if (deliveryFee) {
      // The fee goes into both the fee and the total, because the total is expected to include it.
      // Lines worth 19.00 with a 15.00 fee make an order of 34.00; raising only the fee would
      // break the sums checked after a split or merge.
      test::changeSalonState(db, uuid, [deliveryFee](orders::SalonSale& s) {
        s.confirmed = true;
        s.deliveryFeeCents = deliveryFee;
        s.totalCents += deliveryFee;
      });
    }
    return uuid;
  }
  // The totals of the live orders, summed: what the salon has to collect in all.
  int64_t liveTotal() {
    // A measure of conservation: splitting and merging may spread money differently over the live
    // orders, but this sum must stay the same before and after. A fee charged twice or a cent lost
    // in rounding shows up here even when single orders look plausible.
    int64_t sum = 0;
    for (const Order& o : runTask(db.get(select(db.orders).where(orders::liveFilter(db.orders)))))
      sum += o.totalCents;
    return sum;
  }
};

// Without an item id the line is a free one, named "Free". Without a price it has no unit price at
// all, which is not the same as a price of 0: the event then leaves unit_price out. Weight, unit,
// menu and comment are set by the caller afterwards.
CartLine cartLine(std::optional<int64_t> item, int64_t qty, std::optional<int64_t> price,
                  std::vector<int64_t> options = {}) {
  CartLine l;
  l.itemId = item;
  l.name = item ? QStringLiteral("Item %1").arg(*item) : QStringLiteral("Free");
  l.quantity = qty;
  l.unitPriceCents = price;
  l.optionIds = std::move(options);
  return l;
}

// Order and repeats are kept, so [3,7,3] stays three ids. Elements that are not signed 64-bit
// integers are dropped one by one while their neighbours survive, and text that is not a JSON list
// gives an empty result instead of an exception. 9223372036854775808 is one above INT64_MAX and so
// is dropped.
TEST(OrderRules, OptionIdsAreTheSignedIntegersOfAList) {
  const std::vector<std::pair<QString, std::vector<int64_t>>> cases{
      {QStringLiteral("[3,7,3]"), {3, 7, 3}},
      {QStringLiteral("[-2,0]"), {-2, 0}},
      {QStringLiteral("[9223372036854775807]"), {INT64_MAX}},
      // Above the signed range: left out, never read as another id (-1).
      {QStringLiteral("[18446744073709551615, 5]"), {5}},
      {QStringLiteral("[9223372036854775808]"), {}},
      {QStringLiteral(R"([1.5, "2", null, true, [3], 4])"), {4}},
      {QStringLiteral(R"({"a":1})"), {}},
      {QStringLiteral("not json"), {}},
  };
  for (const auto& [text, ids] : cases)
    EXPECT_EQ(orders::decodeOptionIds(text), ids) << text.toStdString();
}

TEST_F(OrdersTest, RecordingAPaidSale) {
  setCounter(QStringLiteral("41"));
  addTable(7);
  // This session has no client uuid, so the sale can refer to it only by the number 3. The waiter
  // of the sale below is 5 too, which is how the order comes to be stamped with this session.
  addSession(3, 5);
  CartLine weighed = cartLine(12, 2, 1250);
  // A weight changes how the line is priced: weight times unit price, with the quantity of 2 left
  // out of the sum.
  weighed.weight = 0.25;
  weighed.unit = QStringLiteral("kg");
  weighed.menuId = 4;
  weighed.practitionerId = 9;
  weighed.comment = QStringLiteral("no heat");
  CartLine plain = cartLine(13, 3, 1000, {7, 3});
  // The cash and card shares, 5.00 and 7.00, are recorded as given; they do not have to add up to
  // the 33.13 of the lines for the sale to be stored.
  const QString uuid = runTask(orders.createOrder(
      {.customerId = 11,
       .customerName = QStringLiteral("Salma"),
       .customerPhone = QStringLiteral(""),
       .lines = {weighed, plain},
       .marketingConsent = true,
       .paymentStatus = QStringLiteral("paid"),
       .reservationId = 88,
       .tableId = 7,
       .waiterId = 5,
       .payment = {.paymentMethod = QStringLiteral("mixed"), .cashCents = 500, .cardCents = 700},
       .receiptPrintMode = QStringLiteral("direct")}));
  const Order o = order(uuid);
  // The stored counter holds the last number used, so 41 gives this sale 42 and 42 is written
  // back.
  EXPECT_EQ(*o.localNumber, QStringLiteral("T3F2A-42"));
  EXPECT_EQ(counter(), QStringLiteral("42"));
  // The weighed line is 0.25 x 12.50 = 3.125, rounded up to 3.13, and the plain one is 3 x 10.00 =
  // 30.00. Counting the quantity of the weighed line as well would give 6.25 for it.
  EXPECT_EQ(o.totalCents, 313 + 3000);
  EXPECT_EQ(o.staffSessionId, std::optional<int64_t>(3));
  EXPECT_EQ(o.status, QStringLiteral("pending"));
  EXPECT_EQ(*o.customerPhone, QStringLiteral(""));  // stored as given
  EXPECT_FALSE(o.synced);
  EXPECT_EQ(runTask(db.getSingle(select(db.posTables))).status, QStringLiteral("occupied"));
  const auto ls = lines(uuid);
  ASSERT_EQ(ls.size(), 2u);
  EXPECT_EQ(ls[0].quantity, 2);
  EXPECT_EQ(*ls[0].lineTotalCents, 313);
  EXPECT_EQ(*ls[0].comment, QStringLiteral("no heat"));
  EXPECT_EQ(ls[1].optionIdsJson, QStringLiteral("[7,3]"));
  EXPECT_EQ(ls[1].unit, QStringLiteral("piece"));

  // No day was open: the sale opened one and counts its payment there and in the session.
  const auto queued = events();
  // The day's opening has to be queued ahead of the sale, since the sale's payload refers to that
  // day by the uuid the opening introduces. No session.opened is queued, because waiter 5 already
  // has one open.
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].type, QStringLiteral("day.opened"));
  EXPECT_EQ(queued[1].type, QStringLiteral("order.created"));
  const QString day = fromUtf8(payload(queued[0])["client_uuid"].get<std::string>());
  EXPECT_EQ(o.businessDayUuid, day);
  EXPECT_EQ(o.paidBusinessDayUuid, day);
  EXPECT_EQ(o.paidSessionId, std::optional<int64_t>(3));
  const Json p = payload(queued[1]);
  std::vector<std::string> keys;
  for (const auto& [k, v] : p.items()) keys.push_back(k);
  // Comparing a vector pins the order of the keys as well as their presence. The customer's id 11
  // is not among them, while the customer's name is.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "client_uuid", "menu_id", "table_id", "local_reference", "waiter_id",
                      "reservation_id", "note", "customer_name", "marketing_consent",
                      "receipt_print_mode", "payment_status", "payment_method", "payments",
                      "business_day_uuid", "paid_session_id", "paid_business_day_uuid",
                      "terminal_uuid", "occurred_at", "items"}));
  EXPECT_EQ(p["paid_business_day_uuid"], utf8(day));
  // The session is known by its id only: no uuid of it is sent, not even as null.
  EXPECT_EQ(p["paid_session_id"], 3);
  // Amounts are held in cents in the database and sent in currency units: 500 becomes 5.0 and 700
  // becomes 7.0. The "mixed" method is broken up into one entry per share.
  EXPECT_EQ(p["payments"].dump(),
            R"([{"method":"cash","amount":5.0},{"method":"card","amount":7.0}])");
  // The sale itself names no menu; 4 comes from the weighed line.
  EXPECT_EQ(p["menu_id"], 4);
  EXPECT_TRUE(p["note"].is_null());
  EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)"))
                  .match(QString::fromStdString(p["occurred_at"].get<std::string>()))
                  .hasMatch());
  // The line's practitioner is sent as waiter_id, separate from the waiter of the whole order.
  // Weight, unit, waiter and comment are left out of the second line because it has none, while
  // options is sent even when empty.
  EXPECT_EQ(
      p["items"].dump(),
      R"([{"menu_item_id":12,"quantity":2,"weight":0.25,"unit":"kg","unit_price":12.5,"waiter_id":9,"options":[],"comment":"no heat"},)"
      R"({"menu_item_id":13,"quantity":3,"unit_price":10.0,"options":[7,3]}])");
}

TEST_F(OrdersTest, RecordingEdgeCases) {
  // Empty sale, no payments: total 0, no lines, no payments key, menu as given.
  setCounter(QStringLiteral("abc"));
  // A counter that does not read as a number is treated as if nothing had been counted, so the
  // sale gets number 1 instead of failing.
  QString uuid = runTask(orders.createOrder({.paymentStatus = QStringLiteral("unpaid")}));
  EXPECT_EQ(*order(uuid).localNumber, QStringLiteral("T3F2A-1"));
  Json p = payload(events().back());
  EXPECT_TRUE(p["menu_id"].is_null());
  EXPECT_EQ(p["items"], Json::array());
  EXPECT_FALSE(p.contains("payments"));
  EXPECT_FALSE(p.contains("customer_phone"));
  EXPECT_FALSE(p.contains("reservation_id"));

  // The menu comes from the first line that names one; a line without price is worth 0.
  CartLine a = cartLine(1, 1, std::nullopt);
  CartLine b = cartLine(2, 1, 100);
  b.menuId = 4;
  CartLine c = cartLine(3, 1, 100);
  c.menuId = 9;
  uuid =
      runTask(orders.createOrder({.lines = {a, b, c}, .paymentStatus = QStringLiteral("unpaid")}));
  // Line a has no menu and is passed over, b gives 4, and the 9 of line c comes too late to
  // matter.
  p = payload(events().back());
  EXPECT_EQ(p["menu_id"], 4);
  EXPECT_FALSE(p["items"][0].contains("unit_price"));
  EXPECT_EQ(*lines(uuid)[0].lineTotalCents, 0);
  // No waiter is named, so there is no session to stamp the order with, and the sale is still
  // recorded.
  EXPECT_FALSE(order(uuid).staffSessionId);
  EXPECT_EQ(counter(), QStringLiteral("2"));
}

TEST_F(OrdersTest, ASaleBelongsToTheOpenDay) {
  // This queues an opening but stores no day row. The uuid read next therefore comes from the
  // outbox, and the sale has to be stamped with that same uuid so that the server can match the
  // two.
  runTask(orders.ensureShiftOpen(5));
  const auto pendingDay = runTask(orders.openDayClientUuid());
  ASSERT_TRUE(pendingDay);
  QString uuid = held({cartLine(1, 1, 100)});
  EXPECT_EQ(order(uuid).businessDayUuid, pendingDay);

  BusinessDaysCompanion day;
  day.id = int64_t{1};
  day.clientUuid = std::optional<QString>(QStringLiteral("day-1"));
  day.date = QStringLiteral("2024-05-01");
  runTask(db.insert(db.businessDays, day));
  // Now both a pending opening and an open day row exist, with different uuids. The row wins, so
  // later sales follow the day the salon knows.
  uuid = held({cartLine(1, 1, 100)});
  EXPECT_EQ(order(uuid).businessDayUuid, std::optional<QString>(QStringLiteral("day-1")));
}

TEST_F(OrdersTest, AFailureInsideTheSaleLeavesEverythingAsItWas) {
  setCounter(QStringLiteral("41"));
  addTable(7);
  AppStateRepository appState(db);
  runTask(appState.put(QStringLiteral("active_cart.5"), QStringLiteral(R"({"lines":[1]})")));
  // The trigger aborts the insert of the order's lines, a step in the middle of the sale. Whatever
  // was written before it in the same transaction must be undone, which a failure at the very
  // start would not prove.
  exec(
      "CREATE TRIGGER fail_lines BEFORE INSERT ON order_items BEGIN SELECT RAISE(ABORT, "
      "'injected'); END");
  // The sale is chosen to touch everything at once: a table to occupy, a day to open, a number to
  // draw and a stored cart to replace. The same value is used again after the trigger is dropped,
  // so the trigger is the one difference between failure and success.
  const NewOrder sale{.lines = {cartLine(1, 1, 100)},
                      .paymentStatus = QStringLiteral("paid"),
                      .tableId = 7,
                      .emptiedCart = StoredCart{QStringLiteral("active_cart.5"), "{}"}};
  EXPECT_THROW(runTask(orders.createOrder(sale)), DatabaseException);
  EXPECT_EQ(counter(), QStringLiteral("41"));
  EXPECT_EQ(runTask(db.getSingle(select(db.posTables))).status, QStringLiteral("free"));
  EXPECT_EQ(runTask(db.count(db.orders)), 0);
  // Zero events means that the opening of the day is undone as well. Were it left behind, the
  // server would open a day for a sale that never happened.
  EXPECT_EQ(runTask(db.count(db.outbox)), 0);
  // The cart is still there to be charged: the sale did not happen.
  EXPECT_EQ(runTask(appState.get(QStringLiteral("active_cart.5"))), R"({"lines":[1]})");

  // Recorded: the stored cart is emptied with it, in the same commit.
  exec("DROP TRIGGER fail_lines");
  runTask(orders.createOrder(sale));
  EXPECT_EQ(runTask(db.count(db.orders)), 1);
  EXPECT_EQ(runTask(appState.get(QStringLiteral("active_cart.5"))), QStringLiteral("{}"));
}

TEST_F(OrdersTest, TheDeliveryChosenAtTheTillIsRecordedAndSent) {
  const QString uuid = runTask(orders.createOrder(
      {.lines = {cartLine(1, 2, 1250)},
       .paymentStatus = QStringLiteral("paid"),
       .payment = {.paymentMethod = QStringLiteral("cash"), .cashCents = 2500},
       .delivery = {3, QStringLiteral("home"), QStringLiteral("Livraison à domicile"),
                    QStringLiteral("Nora"), QStringLiteral("0612345678"),
                    QStringLiteral("12 rue Ibn Batouta")}}));
  const Order o = order(uuid);
  EXPECT_EQ(o.deliveryMethodId, 3);
  EXPECT_EQ(o.deliveryMethodKey, QStringLiteral("home"));
  EXPECT_EQ(o.deliveryMethodName, QStringLiteral("Livraison à domicile"));
  EXPECT_EQ(o.deliveryCustomerName, QStringLiteral("Nora"));
  EXPECT_EQ(o.deliveryPhone, QStringLiteral("0612345678"));
  EXPECT_EQ(o.deliveryAddress, QStringLiteral("12 rue Ibn Batouta"));
  // The till adds no fee of its own: the total is the lines'.
  EXPECT_EQ(o.deliveryFeeCents, 0);
  // Two at 12.50, and nothing for the delivery itself.
  EXPECT_EQ(o.totalCents, 2500);
  const Json p = payload(events().back());
  EXPECT_EQ(p["delivery"].dump(),
            R"({"method_id":3,"method_key":"home","method_name":"Livraison à domicile",)"
            R"("customer_name":"Nora","phone":"0612345678","address":"12 rue Ibn Batouta"})");

  // A pickup names no address; a sale with no delivery sends none.
  const QString pickup = runTask(
      orders.createOrder({.paymentStatus = QStringLiteral("unpaid"),
                          .delivery = {.methodId = 2, .methodKey = QStringLiteral("pickup")}}));
  EXPECT_EQ(order(pickup).deliveryAddress, std::nullopt);
  // Fields that were not given are left out of the object, not sent as null. The name of the
  // method and the customer's details follow the same rule as the address.
  EXPECT_EQ(payload(events().back())["delivery"].dump(),
            R"({"method_id":2,"method_key":"pickup"})");
  runTask(orders.createOrder({.paymentStatus = QStringLiteral("unpaid")}));
  EXPECT_FALSE(payload(events().back()).contains("delivery"));
}

TEST_F(OrdersTest, CompletingAnAppointmentAndItsEventAreOneStep) {
  AppointmentsCompanion a;
  a.id = int64_t{88};
  a.reservedAt = QDateTime::currentDateTime();
  runTask(db.insert(db.appointments, a));
  // Here the outbox insert fails, not the change of status. If the two were separate commits, the
  // appointment would read "completed" on the till while the server never heard of it.
  exec(
      "CREATE TRIGGER fail_outbox BEFORE INSERT ON outbox BEGIN SELECT RAISE(ABORT, 'injected'); "
      "END");
  EXPECT_THROW(runTask(orders.completeAppointment(88)), DatabaseException);
  EXPECT_EQ(runTask(db.getSingle(select(db.appointments))).status, QStringLiteral("pending"));
  exec("DROP TRIGGER fail_outbox");
  // The event carries nothing but the reservation's id, so the comparison below covers the whole
  // payload.
  runTask(orders.completeAppointment(88));
  const Appointment done = runTask(db.getSingle(select(db.appointments)));
  EXPECT_EQ(done.status, QStringLiteral("completed"));
  EXPECT_EQ(*done.statusLabel, QStringLiteral("Terminée"));
  EXPECT_EQ(events().back().payloadJson, QStringLiteral(R"({"reservation_id":88})"));
}

TEST_F(OrdersTest, OpeningAShiftAsksOnceForDayAndSession) {
  runTask(orders.ensureShiftOpen(7));
  auto queued = events();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].type, QStringLiteral("day.opened"));  // before, within the same second
  EXPECT_EQ(queued[1].type, QStringLiteral("session.opened"));
  EXPECT_EQ(payload(queued[1])["waiter_id"], 7);
  // The pending openings from the first call count as open, so a repeated call finds nothing to
  // ask for. This matters offline, where no row arrives to show that the first request was made.
  runTask(orders.ensureShiftOpen(7));
  EXPECT_EQ(events().size(), 2u);

  // Member 9 gets a session of their own while 7's opening is pending.
  runTask(orders.ensureShiftOpen(9));
  queued = events();
  // Two events became three, not four: the day is shared by all members and is already pending, so
  // only a session is asked for.
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(payload(queued[2])["waiter_id"], 9);

  // Each member closes their own pending session, never another's.
  runTask(orders.closeShift(true, 9));
  const Json closed = payload(events().back());
  // The closing has to carry the uuid of 9's own opening, queued[2]. Member 7's session in
  // queued[1] is pending too and must not be picked up by mistake.
  EXPECT_EQ(closed["client_uuid"], payload(queued[2])["client_uuid"]);
  EXPECT_EQ(closed["waiter_id"], 9);
  EXPECT_EQ(closed["print_report"], true);
  const size_t before = events().size();
  // Member 12 never had a session, neither as a row nor as a pending opening, so the call queues
  // nothing and does not throw.
  runTask(orders.closeShift(false, 12));
  EXPECT_EQ(events().size(), before);
}

TEST_F(OrdersTest, ClosingSessionsAndDays) {
  // Both sessions belong to member 7. Closing the shift looks at the newest one, 6, and does not
  // fall back to the older 4 even though that one could be named.
  addSession(4, 7, QStringLiteral("open"), QStringLiteral("s-4"));
  addSession(6, 7, QStringLiteral("open"), QStringLiteral(""));
  // The newest open session has no client UUID and nothing is pending: nothing to close.
  runTask(orders.closeShift(false, 7));
  EXPECT_TRUE(events().empty());

  // The second argument is the session's id. The row of session 4 is looked up for its client
  // uuid, and both identifiers go into the event.
  runTask(orders.closeSessionById(2, 4));
  Json p = payload(events().back());
  EXPECT_EQ(p["client_uuid"], "s-4");
  std::vector<std::string> keys;
  for (const auto& [k, v] : p.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"client_uuid", "session_id", "waiter_id",
                                            "print_report", "occurred_at"}));
  EXPECT_EQ(p["print_report"], false);
  // No row exists for 99, so the numeric id is all there is to send. The closing is still queued,
  // unlike closing a day by a uuid the till does not know.
  runTask(orders.closeSessionById(2, 99));
  p = payload(events().back());
  EXPECT_FALSE(p.contains("client_uuid"));
  EXPECT_EQ(p["session_id"], 99);

  // An open day without client UUID: the pending opening's UUID stands in.
  BusinessDaysCompanion day;
  day.id = int64_t{1};
  day.clientUuid = std::optional<QString>(QStringLiteral(""));
  day.date = QStringLiteral("2024-05-01");
  runTask(db.insert(db.businessDays, day));
  // Enqueued directly, without ensureShiftOpen, so that the pending uuid has a known value to
  // compare with.
  runTask(
      outbox.enqueue(events::kDayOpened, Json{{"client_uuid", "d-pending"}, {"occurred_at", "x"}}));
  EXPECT_EQ(runTask(orders.openDayClientUuid()),
            std::optional<QString>(QStringLiteral("d-pending")));
  runTask(orders.closeDay(true));
  p = payload(events().back());
  EXPECT_EQ(p["client_uuid"], "d-pending");
  EXPECT_EQ(p["print_report"], true);

  const size_t before = events().size();
  runTask(orders.closeDayByUuid(QString()));
  EXPECT_EQ(events().size(), before);
  // A day the till holds no row or opening of (renamed by the salon meanwhile) closes nothing.
  EXPECT_FALSE(runTask(orders.closeDayByUuid(QStringLiteral("d-2"))));
  EXPECT_EQ(events().size(), before);
  day.id = int64_t{2};
  day.clientUuid = std::optional<QString>(QStringLiteral("d-2"));
  runTask(db.insert(db.businessDays, day));
  EXPECT_TRUE(runTask(orders.closeDayByUuid(QStringLiteral("d-2"))));
  EXPECT_EQ(payload(events().back())["print_report"], false);
}

TEST_F(OrdersTest, SessionTotalsAndSoldItems) {
  // Rows are inserted directly rather than through createOrder, so that combinations can be stored
  // which a normal sale might not produce, such as a paid order with no method.
  const auto add = [&](const QString& uuid, int64_t total, const QString& payment,
                       std::optional<QString> method, int64_t cash, int64_t card,
                       const QString& status = QStringLiteral("pending")) {
    OrdersCompanion o;
    o.clientUuid = uuid;
    o.staffSessionId = std::optional<int64_t>(1);
    o.totalCents = total;
    o.paymentStatus = payment;
    o.paymentMethod = method;
    o.cashCents = cash;
    o.cardCents = card;
    o.status = status;
    o.madeHere = true;
    // Taken here in the session; the cancelled and merged ones never were.
    if (payment == QStringLiteral("paid") && status == QStringLiteral("pending")) {
      // Takings are counted by the session the payment was taken in, which is a separate field
      // from the session the order belongs to. Leaving it unset for the cancelled and merged
      // orders keeps them out of the takings.
      o.paidSessionId = std::optional<int64_t>(1);
    }
    o.createdAt = QDateTime::currentDateTime();
    runTask(db.insert(db.orders, o));
  };
  const QString paid = QStringLiteral("paid"), unpaid = QStringLiteral("unpaid");
  add("split", 1000, paid, QStringLiteral("mixed"), 600, 400);
  add("card", 800, paid, QStringLiteral("card"), 0, 0);
  add("online", 800, paid, QStringLiteral("online"), 0, 0);
  add("mixed", 800, paid, QStringLiteral("mixed"), 0, 0);
  add("none", 800, paid, std::nullopt, 0, 0);
  add("held", 500, unpaid, std::nullopt, 0, 0);
  add("cancelled", 999, paid, QStringLiteral("cash"), 0, 0, QStringLiteral("cancelled"));
  add("merged", 999, paid, QStringLiteral("cash"), 0, 0, QStringLiteral("merged"));
  // Explicit shares win: "split" gives 6.00 cash and 4.00 card. With no shares, the method decides
  // where the whole 8.00 goes, and "mixed" or no method counts as cash. That makes cash 22.00,
  // card 12.00 and online 8.00, together the total of 42.00. The unpaid 5.00 is in the count of 6
  // but not in the total.
  EXPECT_EQ(test::sessionTotals(db, 1), (orders::OrderTotals{.cardCents = 400 + 800,
                                                             .cashCents = 600 + 800 + 800,
                                                             .count = 6,
                                                             .onlineCents = 800,
                                                             .totalCents = 4200,
                                                             .unpaidCents = 500}));

  const auto line = [&](const QString& order, std::optional<int64_t> item, const QString& name,
                        int64_t qty, std::optional<int64_t> total,
                        std::optional<int64_t> price = {}) {
    OrderItemsCompanion l;
    l.orderUuid = order;
    l.itemId = item;
    l.name = name;
    l.quantity = qty;
    l.lineTotalCents = total;
    l.unitPriceCents = price;
    runTask(db.insert(db.orderItems, l));
  };
  // The two lines of item 12 have different names and must still become one entry, because the
  // item's id groups them. Lines without an id can only be grouped by name.
  line("split", 12, "Brushing", 2, 500);
  line("card", 12, "Brushing (old name)", 1, 250);
  line("card", std::nullopt, " Tea ", 1, 300);
  line("online", std::nullopt, "tea", 1, 300);
  line("mixed", std::nullopt, "b", 1, 100);
  line("mixed", std::nullopt, "A", 1, 100);
  line("none", 30, "Nulls", 2, std::nullopt, 300);
  line("held", 12, "Brushing", 9, 9000);       // unpaid: not sold
  line("cancelled", 12, "Brushing", 9, 9000);  // cancelled: not counted
  // Item 12 adds up to 2 + 1 pieces and 5.00 + 2.50. " Tea " and "tea" are one entry, as case and
  // outer spaces are ignored when names are compared, and the label is the name as first written.
  // "Nulls" has no stored total and falls back to 2 x 3.00. "A" comes before "b" although it was
  // inserted after it.
  EXPECT_EQ(
      test::sessionItems(db, 1).dump(),
      R"([{"name":"Brushing","quantity":3,"total":7.5},{"name":" Tea ","quantity":2,"total":6.0},)"
      R"({"name":"Nulls","quantity":2,"total":6.0},{"name":"A","quantity":1,"total":1.0},)"
      R"({"name":"b","quantity":1,"total":1.0}])");
  EXPECT_EQ(test::sessionItems(db, 2), Json::array());
}

// Offline, nothing the server would answer arrives: the till's own openings and closings decide.
class ShiftsTest : public OrdersTest {
 protected:
  // The cash tendered equals the price of the one line, so the session's takings grow by exactly
  // this amount.
  QString sale(int64_t waiter, int64_t cents) {
    return runTask(orders.createOrder(
        {.lines = {cartLine(1, 1, cents)},
         .paymentStatus = QStringLiteral("paid"),
         .waiterId = waiter,
         .payment = {.paymentMethod = QStringLiteral("cash"), .cashCents = cents}}));
  }
  std::vector<QString> types() {
    std::vector<QString> out;
    for (const OutboxData& e : events()) out.push_back(e.type);
    return out;
  }
  QString uuidOf(const OutboxData& e) {
    return QString::fromStdString(payload(e)["client_uuid"].get<std::string>());
  }
  std::vector<OutboxData> ofType(const QString& type) {
    std::vector<OutboxData> out;
    for (const OutboxData& e : events()) {
      if (e.type == type) out.push_back(e);
    }
    return out;
  }
  // Goes through currentSession, so it shows what the member would see now. After a closing there
  // is no current session and the result is 0, even though the earlier sales are still stored.
  int64_t sessionTotal(int64_t waiter) {
    const orders::SessionRef current = runTask(orders.currentSession(waiter));
    return test::sessionTotals(db, current).totalCents;
  }
};

TEST_F(ShiftsTest, AClosingNotYetSentCountsAsClosed) {
  runTask(orders.ensureShiftOpen(7));
  const QString firstSale = sale(7, 1000);
  const QString day1 = uuidOf(ofType(events::kDayOpened)[0]);
  const QString session1 = uuidOf(ofType(events::kSessionOpened)[0]);
  EXPECT_EQ(order(firstSale).businessDayUuid, day1);
  EXPECT_EQ(sessionTotal(7), 1000);

  // Asked twice, each closing is queued once.
  runTask(orders.closeShift(false, 7));
  runTask(orders.closeShift(false, 7));
  runTask(orders.closeDay(false));
  runTask(orders.closeDay(false));
  // A third request for the same day, this time by uuid. It must also see the queued closing, or
  // day 1 would be closed twice.
  runTask(orders.closeDayByUuid(day1));
  EXPECT_EQ(ofType(events::kSessionClosed).size(), 1u);
  EXPECT_EQ(uuidOf(ofType(events::kSessionClosed)[0]), session1);
  EXPECT_EQ(ofType(events::kDayClosed).size(), 1u);
  EXPECT_EQ(runTask(orders.openDayClientUuid()), std::nullopt);
  EXPECT_TRUE(runTask(orders.currentSession(7)).isEmpty());
  EXPECT_EQ(sessionTotal(7), 0);

  // The next sale opens the next day and session, queued after the closings.
  const QString secondSale = sale(7, 500);
  const QString created = QStringLiteral("order.created");
  // The order of the whole queue is the point: the server replays it in sequence, so the old
  // session and day must be closed before the new ones are opened, and the sale comes after both
  // openings.
  EXPECT_EQ(types(), (std::vector<QString>{events::kDayOpened, events::kSessionOpened, created,
                                           events::kSessionClosed, events::kDayClosed,
                                           events::kDayOpened, events::kSessionOpened, created}));
  const QString day2 = uuidOf(ofType(events::kDayOpened)[1]);
  const QString session2 = uuidOf(ofType(events::kSessionOpened)[1]);
  // A new day needs a uuid of its own. Reusing day 1's would attach the new sales to a day whose
  // closing is already queued.
  EXPECT_NE(day2, day1);
  EXPECT_EQ(order(secondSale).businessDayUuid, day2);
  EXPECT_EQ(order(secondSale).staffSessionUuid, session2);
  EXPECT_EQ(sessionTotal(7), 500);
  // The second session is left open on purpose. The count of three openings at the end shows that
  // closing the day ended it too, without a session.closed event.
  runTask(orders.closeDay(false));
  ASSERT_EQ(ofType(events::kDayClosed).size(), 2u);
  EXPECT_EQ(uuidOf(ofType(events::kDayClosed)[1]), day2);

  // Opening the orders screen after a closing asks for new ones too.
  runTask(orders.ensureShiftOpen(7));
  EXPECT_EQ(ofType(events::kDayOpened).size(), 3u);
  EXPECT_EQ(ofType(events::kSessionOpened).size(), 3u);
}

TEST_F(ShiftsTest, ADaysClosingClosesTheSessionsOpenedBeforeIt) {
  // Member 9's session exists as a row and member 7's only as a pending opening, so the day's
  // closing is checked against both kinds.
  addSession(4, 9, QStringLiteral("open"), QStringLiteral("s-4"));
  runTask(orders.ensureShiftOpen(7));
  EXPECT_EQ(runTask(orders.currentSession(9)), (orders::SessionRef{4, QStringLiteral("s-4")}));
  runTask(orders.closeDay(false));
  EXPECT_TRUE(runTask(orders.currentSession(9)).isEmpty());
  EXPECT_TRUE(runTask(orders.currentSession(7)).isEmpty());
  // Nothing of theirs to close any more; a sale starts their next session.
  runTask(orders.closeShift(false, 9));
  EXPECT_TRUE(ofType(events::kSessionClosed).empty());
  const QString next = sale(9, 300);
  // The row of session 4 is still in the database with status "open". Stamping the sale with its
  // id would put the money into a session that the day's closing has ended.
  EXPECT_EQ(order(next).staffSessionId, std::nullopt);
  EXPECT_EQ(order(next).staffSessionUuid, uuidOf(ofType(events::kSessionOpened).back()));
  EXPECT_EQ(payload(ofType(events::kSessionOpened).back())["waiter_id"], 9);
  // So does a member who had none, whatever screen the sale comes from.
  const QString other = sale(12, 100);
  EXPECT_EQ(order(other).staffSessionUuid, uuidOf(ofType(events::kSessionOpened).back()));
  EXPECT_EQ(payload(ofType(events::kSessionOpened).back())["waiter_id"], 12);
}

TEST_F(ShiftsTest, AnOfflineShiftsSalesAreStampedWithItsPendingOpening) {
  runTask(orders.ensureShiftOpen(7));
  const QString session1 = uuidOf(ofType(events::kSessionOpened)[0]);
  const QString first = sale(7, 1000);
  EXPECT_EQ(order(first).staffSessionId, std::nullopt);
  EXPECT_EQ(order(first).staffSessionUuid, session1);
  EXPECT_EQ(runTask(orders.currentSession(7)), (orders::SessionRef{std::nullopt, session1}));
  EXPECT_EQ(sessionTotal(7), 1000);

  // The opening reaches the server and its row comes back: the same sales count under it.
  runTask(outbox.markApplied(ofType(events::kSessionOpened)[0].operationUuid));
  addSession(3, 7, QStringLiteral("open"), session1);
  EXPECT_EQ(runTask(orders.currentSession(7)), (orders::SessionRef{3, session1}));
  const QString second = sale(7, 250);
  EXPECT_EQ(order(second).staffSessionId, 3);
  // 10.00 from the sale stamped with the uuid alone plus 2.50 from the one that also has id 3.
  // Matching by id only would lose the first sale as soon as the row arrives.
  EXPECT_EQ(sessionTotal(7), 1250);
  EXPECT_EQ(test::sessionItems(db, orders::SessionRef{3, session1}).dump(),
            R"([{"name":"Item 1","quantity":2,"total":12.5}])");
}

TEST_F(OrdersTest, SettlingAHeldOrder) {
  const QString uuid = held({cartLine(1, 2, 500)});
  // The tendered total, 2 x 5.00, is what is checked against the order. No cash share is given, so
  // the event names the method but has no payments list.
  runTask(orders.payOrder({.clientUuid = uuid,
                           .payment = {.paymentMethod = QStringLiteral("cash")},
                           .receiptPrintMode = QStringLiteral("none"),
                           .tenderedTotalCents = 1000}));
  const Order o = order(uuid);
  EXPECT_EQ(o.paymentStatus, QStringLiteral("paid"));
  EXPECT_EQ(*o.paymentMethod, QStringLiteral("cash"));
  EXPECT_EQ(o.totalCents, 1000);
  const Json p = payload(events().back());
  EXPECT_EQ(p["receipt_print_mode"], "none");
  EXPECT_FALSE(p.contains("payments"));

  // Settling what cannot be settled throws and queues nothing.
  const QString merged = held({cartLine(1, 1, 100)});
  const QString target = held({cartLine(1, 1, 100)});
  runTask(orders.mergeOrders({merged}, std::nullopt, target));
  const size_t before = events().size();
  // Three different reasons to refuse: the order does not exist, it is already paid, and it has
  // been merged away, so its lines now belong to another order.
  for (const QString& bad : {QStringLiteral("unknown"), uuid, merged}) {
    EXPECT_THROW(
        runTask(orders.payOrder(
            {.clientUuid = bad, .payment = {.cashCents = 100}, .receiptPrintMode = "none"})),
        StateError)
        << bad.toStdString();
  }
  EXPECT_EQ(events().size(), before);
  // The refused attempt on the paid order carried 1.00 in cash; none of it may reach the row.
  EXPECT_EQ(order(uuid).cashCents, 0);
}

// The payment is recorded for the total it was tendered for, and only once.
TEST_F(OrdersTest, SettlingIsForTheTotalTenderedAndHappensOnce) {
  const QString uuid = held({cartLine(1, 2, 500)});
  const auto pay = [&](int64_t tendered) {
    runTask(orders.payOrder(
        {.clientUuid = uuid,
         .payment = {.paymentMethod = QStringLiteral("cash"), .cashCents = tendered},
         .receiptPrintMode = QStringLiteral("none"),
         .tenderedTotalCents = tendered}));
  };
  // Another service was added on another till while this one took 8.00 or 12.00.
  for (const int64_t tendered : {800, 1200}) {
    SCOPED_TRACE(tendered);
    EXPECT_THROW(pay(tendered), OrderChangedError);
    EXPECT_EQ(order(uuid).paymentStatus, QStringLiteral("unpaid"));
    EXPECT_EQ(order(uuid).cashCents, 0);
  }
  EXPECT_EQ(events().size(), 2u);  // the sale and the day it opened only

  pay(1000);
  // Its order.paid still waits for the server: a second settling is refused, nothing written.
  EXPECT_THROW(pay(1000), StateError);
  // Adding the comparison counts 1 for each matching event.
  size_t paid = 0;
  for (const OutboxData& e : events()) paid += e.type == events::kOrderPaid;
  EXPECT_EQ(paid, 1u);
  EXPECT_EQ(order(uuid).cashCents, 1000);
}

TEST_F(OrdersTest, SplittingAnOrder) {
  addTable(3);
  // Worth 5 x 3.00 + 4.00 = 19.00, or 34.00 with the fee.
  const QString source = held({cartLine(5, 5, 300), cartLine(6, 1, 400, {3, 7})}, 1500);
  // The options are given as {7, 3} while the order holds {3, 7}: they are matched without regard
  // to order. The event repeats them in the order that was asked for.
  const QString moved =
      runTask(orders.splitOrder({cartLine(5, 2, 300), cartLine(6, 1, 400, {7, 3})}, source, 3));
  const auto rest = lines(source);
  // The row of item 6 moved completely and is deleted, not kept with a quantity of 0.
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].quantity, 3);
  EXPECT_EQ(*rest[0].lineTotalCents, 900);
  EXPECT_EQ(order(source).totalCents, 900);
  EXPECT_EQ(order(source).deliveryFeeCents, 0);  // the fee went with the new order
  const Order fresh = order(moved);
  EXPECT_EQ(fresh.totalCents, 1500 + 600 + 400);
  EXPECT_EQ(fresh.deliveryFeeCents, 1500);
  EXPECT_EQ(fresh.paymentStatus, QStringLiteral("unpaid"));
  EXPECT_EQ(*fresh.splitFromUuid, source);
  EXPECT_EQ(fresh.tableId, std::optional<int64_t>(3));
  const Json p = payload(events().back());
  EXPECT_EQ(
      p["lines"].dump(),
      R"([{"menu_item_id":5,"quantity":2,"options":[],"unit_price":3.0,"amount":6.0},{"menu_item_id":6,"quantity":1,"options":[7,3],"unit_price":4.0,"amount":4.0}])");
  EXPECT_EQ(p["table_id"], 3);

  // Moving what remains cancels the source.
  const QString all = runTask(orders.splitOrder({cartLine(5, 3, 300)}, source, std::nullopt));
  EXPECT_EQ(order(source).status, QStringLiteral("cancelled"));
  EXPECT_EQ(order(source).totalCents, 0);
  EXPECT_FALSE(payload(events().back()).contains("table_id"));
  EXPECT_FALSE(order(all).tableId);
}

TEST_F(OrdersTest, ASplitThatDoesNotFitTheOrderWritesNothing) {
  // Option 7 is there twice. One refused case below asks for {3, 3, 7}, which has the same
  // distinct ids and the same length and still must not match.
  const QString source = held({cartLine(5, 2, 300), cartLine(6, 1, 400, {3, 7, 7})});
  const QString counterBefore = counter();
  const size_t eventsBefore = events().size();
  const std::vector<std::vector<CartLine>> refused{
      {cartLine(99, 1, 300)},                      // no such line
      {cartLine(5, 3, 300)},                       // more than it holds
      {cartLine(6, 1, 400, {3, 3, 7})},            // repeated ids count
      {cartLine(5, 2, 300), cartLine(5, 1, 300)},  // the first took all there was
      {cartLine(5, 0, 300)},                       // moves nothing
      {cartLine(5, -1, 300)},                      // would give the source a line back
  };
  for (const auto& ls : refused) {
    EXPECT_THROW(runTask(orders.splitOrder(ls, source, std::nullopt)), StateError);
  }
  EXPECT_THROW(
      runTask(orders.splitOrder({cartLine(5, 1, 300)}, QStringLiteral("unknown"), std::nullopt)),
      StateError);
  // A new order needs a number, so an unchanged counter shows that no number was used up by the
  // refused splits.
  EXPECT_EQ(counter(), counterBefore);
  EXPECT_EQ(events().size(), eventsBefore);
  EXPECT_EQ(runTask(db.count(db.orders)), 1);
  EXPECT_EQ(lines(source).size(), 2u);
}

TEST_F(OrdersTest, SplitMatchesAgainstWhatRemainsOfRepeatedLines) {
  // Two rows of the same item, as a merge leaves them.
  const QString a = held({cartLine(5, 3, 300)});
  const QString b = held({cartLine(5, 2, 300)});
  runTask(orders.mergeOrders({b}, std::nullopt, a));
  // The first line uses up the row of 3, so the second has to look at what is left and find the
  // row of 2. Comparing both with the rows as they were at the start would pick the first row
  // twice and refuse the split.
  runTask(orders.splitOrder({cartLine(5, 3, 300), cartLine(5, 2, 300)}, a, std::nullopt));
  EXPECT_TRUE(lines(a).empty());
  EXPECT_EQ(order(a).status, QStringLiteral("cancelled"));
}

// Open-price lines of one item are separate rows: the split moves the row the person chose, and
// only a line that matches no row exactly falls back to the first row of its item and options.
TEST_F(OrdersTest, SplitMovesTheChosenRowOfAnItemSoldAtSeveralPrices) {
  const auto withComment = [](CartLine l, const char* comment) {
    l.comment = QString::fromUtf8(comment);
    return l;
  };
  // One row of the table below; the source is rebuilt for each case, so no case sees the effects
  // of another.
  struct Case {
    const char* name;
    CartLine chosen;
    int64_t moved;       // the new order's total
    int64_t movedPrice;  // the unit price of its line and of the event's line
    bool firstRowStays;  // the 10.00 row is still on the source
  };
  const std::vector<Case> cases{
      {"the 5.00 line", cartLine(5, 1, 500), 500, 500, true},
      {"the 5.00 line with its comment", withComment(cartLine(5, 1, 500), "sans parfum"), 500, 500,
       true},
      {"a price no row has", cartLine(5, 1, 700), 1000, 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Three rows of the same item: 10.00, 5.00, and 5.00 with a comment. Price alone cannot tell
    // the last two apart, so the comment has to take part in the match.
    const QString source = held({cartLine(5, 1, 1000), cartLine(5, 1, 500),
                                 withComment(cartLine(5, 1, 500), "sans parfum")});
    ASSERT_EQ(order(source).totalCents, 2000);
    const QString moved = runTask(orders.splitOrder({c.chosen}, source, std::nullopt));
    EXPECT_EQ(order(moved).totalCents, c.moved);
    EXPECT_EQ(order(source).totalCents, 2000 - c.moved);
    ASSERT_EQ(lines(moved).size(), 1u);
    // In the third case 7.00 was asked for and the row moved at its own 10.00. The stored price
    // decides, not the one in the request.
    EXPECT_EQ(lines(moved)[0].unitPriceCents, c.movedPrice);
    EXPECT_EQ(lines(moved)[0].comment, c.chosen.comment);
    const auto rest = lines(source);
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].unitPriceCents, c.firstRowStays ? 1000 : 500);
    // With the commented row gone, the second remaining row has to be the plain 5.00 one.
    if (c.chosen.comment) {
      EXPECT_FALSE(rest[1].comment);
    }
    EXPECT_EQ(payload(events().back())["lines"][0]["unit_price"], c.movedPrice / 100.0);
  }
}

// The share is amount x moved / quantity, rounded to the nearest cent: 1000 x 2 / 3 = 666.67 gives
// 667. Moving as much as the row holds or more gives the whole amount, and so does a quantity of
// 0, which avoids a division by zero. What stays behind has to be found by subtraction: two halves
// of 1001 would both round to 501.
TEST(OrderRules, ASplitSharesTheLinesAmountAndThePartsAddUp) {
  struct Case {
    int64_t amount, quantity, moved, share;
  };
  const std::vector<Case> cases{
      {1000, 3, 1, 333},   {1000, 3, 2, 667},  {1001, 2, 1, 501},  // halves away from zero
      {-1001, 2, 1, -501}, {1000, 3, 0, 0},    {1000, 3, 3, 1000},
      {1000, 3, 5, 1000},  {1000, 0, 1, 1000}, {kMaxCents, 7, 3, 428'571'428'571},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(orders::shareOf(c.amount, c.quantity, c.moved), c.share)
        << c.amount << " " << c.quantity << " " << c.moved;
  }
}

// Amounts move, not prices: a weighed line is worth its weight, whatever quantity it counts.
TEST_F(OrdersTest, SplittingMovesEachRowsOwnAmount) {
  CartLine weighed = cartLine(4, 1, 2000);
  weighed.weight = 0.5;  // 0.5 kg at 20.00 a kilo
  weighed.unit = QStringLiteral("kg");
  const QString source = held({weighed, cartLine(5, 2, 500)});
  // Half a kilo at 20.00 is 10.00, and 2 x 5.00 is another 10.00. Moving the unit price of the
  // weighed line instead of its amount would take 20.00 and leave nothing for the other row.
  ASSERT_EQ(order(source).totalCents, 2000);

  const QString moved = runTask(orders.splitOrder({cartLine(4, 1, 2000)}, source, std::nullopt));
  EXPECT_EQ(order(moved).totalCents, 1000);
  ASSERT_EQ(lines(moved).size(), 1u);
  EXPECT_EQ(*lines(moved)[0].lineTotalCents, 1000);
  EXPECT_EQ(order(source).totalCents, 1000);
  EXPECT_EQ(liveTotal(), 2000);

  // A row whose amount does not divide by its quantity: the parts still add up to the row.
  const QString thirds = held({cartLine(6, 3, 333)});
  // Three pieces at 3.33 make 9.99, so the row is set to 10.00 to get an amount that its unit
  // price does not explain.
  test::changeSalonState(db, thirds, [](orders::SalonSale& s) {
    s.confirmed = true;
    s.lines[0].lineTotalCents = 1000;
    s.totalCents = 1000;
  });
  // The first split takes 1000 x 1 / 3 = 333 and leaves 667 for two pieces. The second takes 667 x
  // 1 / 2 = 333.5, rounded to 334, and leaves 333. The three parts make 10.00 again because each
  // split works on what is left.
  const QString first = runTask(orders.splitOrder({cartLine(6, 1, 333)}, thirds, std::nullopt));
  const QString second = runTask(orders.splitOrder({cartLine(6, 1, 333)}, thirds, std::nullopt));
  EXPECT_EQ(order(first).totalCents, 333);
  EXPECT_EQ(order(second).totalCents, 334);
  EXPECT_EQ(order(thirds).totalCents, 333);
  EXPECT_EQ(*lines(thirds)[0].lineTotalCents, 333);
  EXPECT_EQ(liveTotal(), 2000 + 1000);

  // An item sold by the kilo: its row moves whole at its own total, whatever quantity it
  // counts and the dialog asks for, and the event says what it moved at.
  ItemsCompanion soap;
  soap.id = 4;
  soap.menuId = 1;
  soap.name = QStringLiteral("Savon noir");
  soap.unit = QStringLiteral("kg");
  // The item's own unit is what marks it as sold by the kilo, so the row has to be stored before
  // the next split.
  runTask(db.insert(db.items, soap));
  CartLine counted = weighed;
  counted.quantity = 2;
  const QString kilo = held({counted});
  // One is asked for and the row counts 2. Sharing by quantity would move 5.00; the row goes as a
  // whole, with its quantity of 2 and its 10.00, and leaves the source empty.
  const QString whole = runTask(orders.splitOrder({cartLine(4, 1, 2000)}, kilo, std::nullopt));
  EXPECT_EQ(order(whole).totalCents, 1000);
  ASSERT_EQ(lines(whole).size(), 1u);
  EXPECT_EQ(lines(whole)[0].quantity, 2);
  EXPECT_EQ(order(kilo).status, QStringLiteral("cancelled"));
  EXPECT_EQ(payload(events().back())["lines"][0]["amount"], 10.0);
  EXPECT_EQ(liveTotal(), 2000 + 1000 + 1000);
}

// The delivery fee goes with exactly one order, however often the order is split or merged.
TEST_F(OrdersTest, TheDeliveryFeeIsChargedOnce) {
  // Lines of 15.00 and a fee of 10.00. The first split carries the fee away, so the second has
  // none left to take.
  const QString a = held({cartLine(1, 3, 500)}, 1000);
  ASSERT_EQ(liveTotal(), 2500);
  const QString b = runTask(orders.splitOrder({cartLine(1, 1, 500)}, a, std::nullopt));
  const QString c = runTask(orders.splitOrder({cartLine(1, 1, 500)}, a, std::nullopt));
  EXPECT_EQ(order(b).totalCents, 1500);
  EXPECT_EQ(order(b).deliveryFeeCents, 1000);
  EXPECT_EQ(order(c).totalCents, 500);
  EXPECT_EQ(order(c).deliveryFeeCents, 0);
  EXPECT_EQ(order(a).totalCents, 500);
  EXPECT_EQ(order(a).deliveryFeeCents, 0);
  EXPECT_EQ(liveTotal(), 2500);

  // Into an order with a fee of its own (5.00 + 10.00): it keeps it.
  runTask(orders.mergeOrders({c}, std::nullopt, b));
  EXPECT_EQ(order(b).totalCents, 2000);
  EXPECT_EQ(order(b).deliveryFeeCents, 1000);
  // Both rows are of item 1 at 5.00, yet the merge keeps them apart and does not add up their
  // quantities.
  EXPECT_EQ(lines(b).size(), 2u);
  EXPECT_EQ(liveTotal(), 2500);
  // From an order with a fee: the target takes it, also when the source is named twice.
  runTask(orders.mergeOrders({b, b}, std::nullopt, a));
  EXPECT_EQ(order(a).totalCents, 2500);
  EXPECT_EQ(order(a).deliveryFeeCents, 1000);
  EXPECT_EQ(liveTotal(), 2500);
}

TEST_F(OrdersTest, MergingOrders) {
  addTable(8);
  const QString target = held({cartLine(1, 2, 500)});
  const QString source = held({cartLine(2, 1, 500)}, 300);
  OrderItemsCompanion nullTotal;
  nullTotal.lineTotalCents = std::optional<int64_t>();
  // A line without a stored total is valued at quantity x unit price when it is merged, here 1 x
  // 5.00. Taking it as 0 would lose the money from the target's total.
  runTask(db.update(db.orderItems, db.orderItems.orderUuid == source, nullTotal));  // counts as 500
  const size_t before = events().size();
  // An order merged into itself leaves no source, so nothing is done. Table 8 is not set either,
  // as the check of tableId further down confirms.
  runTask(orders.mergeOrders({target}, 8, target));
  EXPECT_EQ(events().size(), before);

  // The target is listed among its own sources and is skipped, so its lines are not moved or
  // counted twice. The event names the real source alone.
  runTask(orders.mergeOrders({target, source}, std::nullopt, target));
  EXPECT_EQ(order(target).totalCents, 1500 + 300);  // the source's fee comes along
  EXPECT_EQ(order(target).deliveryFeeCents, 300);
  EXPECT_FALSE(order(target).tableId);
  EXPECT_EQ(order(source).status, QStringLiteral("merged"));
  EXPECT_EQ(*order(source).mergedIntoUuid, target);
  EXPECT_TRUE(lines(source).empty());
  EXPECT_EQ(lines(target).size(), 2u);
  const Json p = payload(events().back());
  EXPECT_EQ(p["source_client_uuids"].dump(), "[\"" + source.toStdString() + "\"]");
  EXPECT_FALSE(p.contains("table_id"));
  // These orders have no session. An absent session must not be read as session 0.
  EXPECT_EQ(test::sessionTotals(db, 0).count, 0);
}

// The sale's lines must not move to an order that does not exist as such.
TEST_F(OrdersTest, MergingIntoWhatIsNotALiveOrderWritesNothing) {
  const QString cancelled = held({cartLine(1, 1, 100)});
  // Splitting off the only line is a way to get a cancelled order through the repository itself.
  runTask(orders.splitOrder({cartLine(1, 1, 100)}, cancelled, std::nullopt));
  const QString merged = held({cartLine(2, 1, 100)});
  const QString live = held({cartLine(3, 1, 100)});
  runTask(orders.mergeOrders({merged}, std::nullopt, live));
  const QString source = held({cartLine(4, 2, 250)});
  const size_t eventsBefore = events().size();

  for (const QString& target : {QStringLiteral("unknown"), cancelled, merged}) {
    SCOPED_TRACE(target.toStdString());
    // A table is passed as well, so the checks can show that a refused merge does not seat the
    // target at it.
    EXPECT_THROW(runTask(orders.mergeOrders({source}, 8, target)), StateError);
    EXPECT_EQ(order(source).status, QStringLiteral("pending"));
    EXPECT_FALSE(order(source).mergedIntoUuid);
    // The lines must still hang on the source. Were they moved before the target is checked, and
    // kept, the sale would belong to an order nobody collects.
    ASSERT_EQ(lines(source).size(), 1u);
    EXPECT_EQ(lines(source)[0].quantity, 2);
  }
  EXPECT_EQ(events().size(), eventsBefore);
  EXPECT_EQ(order(cancelled).totalCents, 0);
  EXPECT_FALSE(order(merged).tableId);
}

}  // namespace
}  // namespace corvanta

namespace corvanta {
namespace {

// A paid order's lines moved or split into an unpaid one would be collected twice, or its
// cash would leave the totals.
TEST_F(OrdersTest, SplittingOrMergingAPaidOrderWritesNothing) {
  // Paid in full, 10.00 for 2 x 5.00, so a piece moved into an unpaid order would be charged a
  // second time.
  const QString paid = runTask(orders.createOrder(
      {.lines = {cartLine(1, 2, 500)},
       .paymentStatus = QStringLiteral("paid"),
       .payment = {.paymentMethod = QStringLiteral("cash"), .cashCents = 1000}}));
  const QString unpaid = held({cartLine(2, 1, 300)});
  const QString counterBefore = counter();
  const size_t eventsBefore = events().size();

  // Each attempt is kept as a function and runs inside the loop's own check, so one case that
  // fails to throw does not hide the others.
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  // The lambdas capture by reference, which works because they run while the orders' uuids are
  // still in scope. A merge is tried in both directions: the rule covers a paid source as well as
  // a paid target.
  const std::vector<Case> cases{
      {"paid source", [&] { runTask(orders.mergeOrders({paid}, std::nullopt, unpaid)); }},
      {"paid target", [&] { runTask(orders.mergeOrders({unpaid}, std::nullopt, paid)); }},
      {"unknown source",
       [&] { runTask(orders.mergeOrders({QStringLiteral("nope")}, std::nullopt, unpaid)); }},
      {"split of a paid order",
       [&] { runTask(orders.splitOrder({cartLine(1, 1, 500)}, paid, std::nullopt)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(c.run(), StateError);
  }
  EXPECT_EQ(events().size(), eventsBefore);
  EXPECT_EQ(counter(), counterBefore);
  // The two orders from the set-up and no third: the refused split did not leave a new order
  // behind.
  EXPECT_EQ(runTask(db.count(db.orders)), 2);
  EXPECT_EQ(order(paid).status, QStringLiteral("pending"));
  EXPECT_EQ(order(paid).cashCents, 1000);
  EXPECT_EQ(order(unpaid).totalCents, 300);
  ASSERT_EQ(lines(paid).size(), 1u);
  EXPECT_EQ(lines(paid)[0].quantity, 2);
  EXPECT_EQ(lines(unpaid).size(), 1u);
}

}  // namespace
}  // namespace corvanta
