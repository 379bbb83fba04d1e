/*
 * Runs OrdersScreenModel, the logic behind the orders screen, against a real local database, while
 * its neighbours (server passes, printing, navigation, dialogs) are scripted. A test seeds rows
 * and settings, queues pass outcomes or dialog answers, runs one of the model's tasks to its end
 * and then reads back what is left: order rows, outbox events, messages, routes and printed
 * reports. Answers must be set before the call that asks for them, since the hooks hand them over
 * as soon as they are called. Later tests check that the closing reports, the confirmation shown
 * to the member and the journal agree on the same sales, also across closings made offline.
 */
#include <gtest/gtest.h>

#include "app/journal/journal_rules.h"
#include "app/orders/orders_screen_model.h"
#include "app/shell/detach.h"
#include "core/app_config.h"
#include "core/errors.h"
#include "core/money.h"
#include "data/local/shift_ledger.h"
#include "data/sync/pull_sync.h"
#include "i18n/fixed_texts.h"
#include "net/pos_api.h"
#include "orders_fixture.h"
#include "test_fixtures.h"

namespace corvanta {
namespace {

using test::runTask;

const QString kReminder3 = QStringLiteral("Rappel : 3 commande(s) à encaisser.");

// Adds the screen's dialogs to the orders fixture. The optional fields are the answers a test
// prepares; the counters and vectors record what the model asked for. An answer left empty mostly
// means that the member backed out of the dialog.
class OrdersModelTest : public test::OrdersFixture {
 protected:
  const AppStrings fr = AppStrings::of(QStringLiteral("fr"));
  std::optional<PaymentDetails> tender;
  int paySteps = 0;
  // Runs inside the payment step, after the request is recorded and before the tender is handed
  // back. A test uses it to change the database at the moment the model is waiting for the member.
  std::function<void()> whilePaying;
  // Left empty, it counts as an accepted preview, so tests that don't care about previews still
  // print.
  std::optional<bool> previewAnswer;
  // Three states: empty cancels the closing, while true and false both confirm it. The boolean
  // decides whether the printed report lists the items sold.
  std::optional<bool> closingAnswer;
  std::vector<closing::ClosingTotals> confirmed;
  std::optional<SplitRequest> splitAnswer;
  // Zero is an answer too: the merge goes ahead without a new table, and the target keeps the one
  // it had.
  std::optional<int64_t> tableAnswer;
  int salesOpened = 0;
  std::vector<SettleRequest> requests;

  // Makes the database itself refuse each UPDATE on orders, so the failure surfaces from inside
  // the model's own write. Inserts and reads still work, but the trigger stays for the rest of the
  // test, so orders must be in their starting state before this is called.
  void refuseOrderUpdates() {
    runTask(db->run([](Connection& c) {
      c.execute(
          "CREATE TRIGGER refuse BEFORE UPDATE ON orders BEGIN SELECT RAISE(ABORT, 'x'); END");
    }));
  }

  // Builds on the plain view() and fills in the dialogs. The hooks capture this fixture and read
  // its fields when called, not when the view is built, so a test may change an answer between two
  // calls on the same model.
  OrdersScreenView actions() {
    OrdersScreenView v = view();
    // An ordinary function that returns a task, not a coroutine: its body runs in full at the
    // call, and the returned task carries a copy of the tender as it stood after whilePaying ran.
    v.pay = [this](SettleRequest r) -> QCoro::Task<std::optional<PaymentDetails>> {
      ++paySteps;
      requests.push_back(r);
      if (whilePaying) whilePaying();
      return _value(tender);
    };
    v.preview = [this](QString) -> QCoro::Task<bool> {
      return _value(previewAnswer.value_or(true));
    };
    v.confirmClosing = [this](ClosingKind, closing::ClosingTotals totals,
                              bool) -> QCoro::Task<std::optional<bool>> {
      // Recorded before the answer is given, so a cancelled closing leaves its totals here as
      // well.
      confirmed.push_back(totals);
      return _value(closingAnswer);
    };
    v.askSplit = [this](Order) { return _value(splitAnswer); };
    v.pickTable = [this]() { return _value(tableAnswer); };
    v.openSales = [this]() -> QCoro::Task<> {
      ++salesOpened;
      return _none();
    };
    return v;
  }
  // Wraps a ready value in a task. The value is taken by copy, so the coroutine owns it even if
  // the field it came from changes. Being static, it can also be called from lambdas that don't
  // capture the fixture.
  template <class T>
  static QCoro::Task<T> _value(T v) {
    co_return v;
  }
  static QCoro::Task<> _none() { co_return; }
};

// The open unpaid order matters here: after other failed passes it would raise the unpaid
// reminder, so the empty message list shows that a refused token leads straight to pairing without
// one.
TEST_F(OrdersModelTest, UnauthorizedPassClearsTheTokenAndGoesToPairing) {
  runTask(settings->setToken(QStringLiteral("tok")));
  addOpen(QStringLiteral("a"), 1);
  outcomes.push_back({.ok = false, .unauthorized = true});
  auto m = model();
  runTask(m->sync());
  EXPECT_EQ(runTask(settings->token()), std::nullopt);
  EXPECT_EQ(routes, std::vector<QString>{QStringLiteral("PairingScreen")});
  EXPECT_TRUE(messages.empty());
}

// Six orders are stored but three count: the cancelled, merged and paid ones are left out. The
// pass fails on purpose, which shows that the reminder doesn't depend on reaching the server.
TEST_F(OrdersModelTest, UnpaidReminderEveryMoreThanFiveMinutes) {
  addOpen(QStringLiteral("a"), 1);
  addOpen(QStringLiteral("b"), 1);
  addOpen(QStringLiteral("c"), 2);
  for (const char* status : {"cancelled", "merged"}) {
    OrdersCompanion o;
    o.clientUuid = QString::fromLatin1(status);
    o.status = QString::fromLatin1(status);
    addOrder(o);
  }
  OrdersCompanion paid;
  paid.clientUuid = QStringLiteral("paid");
  paid.paymentStatus = QStringLiteral("paid");
  addOrder(paid);

  outcomes.push_back({.ok = false, .message = QStringLiteral("offline")});
  auto m = model();
  runTask(m->sync());
  EXPECT_EQ(messages, std::vector<QString>{kReminder3});
  const QDateTime first = now;
  // The limit is strict. At exactly 300 seconds after the first reminder nothing is said; at 301
  // the second one appears. The clock is the fixture's, so no real time passes.
  now = first.addSecs(300);
  runTask(m->sync());
  EXPECT_EQ(messages.size(), 1u);
  now = first.addSecs(301);
  runTask(m->sync());
  EXPECT_EQ(messages, (std::vector<QString>{kReminder3, kReminder3}));
}

TEST_F(OrdersModelTest, OnlineFollowsPassesThatReachedTheServer) {
  int relays = 0;
  // Changes a copy of the services to count the relays to the hub, which is why the model is built
  // by hand here and not through model().
  OrdersServices s = services();
  s.relayToHub = [&relays]() -> QCoro::Task<int> {
    ++relays;
    return _value(2);
  };
  OrdersScreenModel m(s, view());
  outcomes.push_back({.ok = false, .message = QStringLiteral("down")});
  runTask(m.sync());
  EXPECT_FALSE(m.isOnline());
  // A failed pass falls back to the hub once and leaves the print queue alone; flushing is
  // expected only after the server has been reached.
  EXPECT_EQ(relays, 1);
  EXPECT_EQ(print->flushes, 0);
  outcomes.push_back({.ok = false, .message = QStringLiteral("down")});
  // This outcome is marked ok and skipped at once. Coming right after a failure, it would turn the
  // screen online if ok alone were looked at.
  outcomes.push_back({.ok = true, .skipped = true});
  runTask(m.sync());
  runTask(m.sync());
  EXPECT_FALSE(m.isOnline()) << "a skipped pass says nothing of the connection";
  outcomes.push_back({.ok = true});
  runTask(m.sync());
  EXPECT_TRUE(m.isOnline());
  // A lower bound, because the test fixes that a flush follows a successful pass, not how many
  // there are.
  EXPECT_GE(print->flushes, 1);
}

// Calling sync() already starts the pass, and holding its task without running it leaves it
// suspended halfway, which is the state the first tick must meet.
TEST_F(OrdersModelTest, ATickDuringThisScreensPassStartsNone) {
  auto m = model();
  auto first = m->sync();
  // The pass is still reading the database: the tick starts none.
  m->tick();
  runTask(std::move(first));
  // A tick starts its pass in the background, so the event loop gets a moment to run. Without it a
  // count of 1 could merely mean that a second pass had not begun yet.
  test::processEventsFor(std::chrono::milliseconds(20));
  EXPECT_EQ(passes, 1);
  // Once the first pass has ended a tick works again, so the guard is released and not left set.
  m->tick();
  test::processEventsFor(std::chrono::milliseconds(20));
  EXPECT_EQ(passes, 2);
}

// Member 7 has sessions 5 and 9 and member 8 has 11. The answer is 9: the highest id overall would
// be 11, but it belongs to someone else.
TEST_F(OrdersModelTest, SessionScopeIsTheHighestOpenSessionOfTheMember) {
  signIn({{"id", 7}, {"name", "Sara"}});
  addSession(5, 7, 12);
  addSession(9, 7, 3);
  addSession(11, 8, 1);
  auto m = model();
  runTask(m->refreshSessionScope());
  EXPECT_EQ(m->currentSession(), (orders::SessionRef{9, QStringLiteral("s-9")}));
  // The same member with the id stored as text matches no session. The scope is then emptied, not
  // left at the session 9 found before.
  signIn({{"id", "7"}});
  runTask(m->refreshSessionScope());
  EXPECT_TRUE(m->currentSession().isEmpty());
}

TEST_F(OrdersModelTest, ProfileRefreshMergesTheServerMapAndSurvivesJunk) {
  signIn({{"id", 3}, {"name", "Sara"}, {"role", "waiter"}});
  auto m = model();
  // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
  // exception therefore travels in the task and is raised where the model awaits it, as a failed
  // request would be, and not at the call.
  staffInfo = [](int64_t) -> QCoro::Task<Json> {
    throw ApiException(QStringLiteral("500"));
    co_return Json();
  };
  runTask(m->refreshStaffProfile());
  EXPECT_FALSE(m->profileRefreshed());
  // An array holds nothing to merge, yet the server did answer: the profile counts as refreshed,
  // and the stored member is left alone.
  staffInfo = [](int64_t) { return _value(Json::array()); };
  runTask(m->refreshStaffProfile());
  EXPECT_TRUE(m->profileRefreshed());
  // Not fetched by the next, unforced call. The two fetches counted are the one that threw and the
  // one that returned the array; the manager role arrives with the forced call further down.
  staffInfo = [](int64_t) { return _value(Json{{"role", "manager"}}); };
  runTask(m->refreshStaffProfile());
  EXPECT_EQ(staffFetches, 2) << "unforced calls stop after the first success";
  runTask(m->refreshStaffProfile(true));
  // The merge goes key by key: role is replaced by the server's value, while id and name, absent
  // from the answer, are kept.
  EXPECT_EQ(runTask(settings->staff()), (Json{{"id", 3}, {"name", "Sara"}, {"role", "manager"}}));
}

// A sign-out, or another member's sign-in, while the server answers is not undone by the answer.
TEST_F(OrdersModelTest, AProfileFetchedMeanwhileNeverSignsAMemberBackIn) {
  const Json sara{{"id", 3}, {"name", "Sara"}};
  struct Case {
    const char* name;
    std::optional<Json> meanwhile;
  };
  const std::vector<Case> cases{
      {"signed out", std::nullopt},
      {"another member signed in", Json{{"id", 8}, {"name", "Nour"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    signIn(sara);
    auto m = model();
    // The change of member happens inside the fetch, after the model has read who is signed in and
    // before it gets the answer. That is the gap in which a late answer could overwrite the newer
    // state.
    staffInfo = [&](int64_t) {
      if (c.meanwhile) {
        signIn(*c.meanwhile);
      } else {
        // The member lives in two places, the stored settings and the shared state in memory. Both
        // are cleared, and both are checked afterwards.
        runTask(settings->clearStaff());
        staffState.reset();
      }
      return _value(Json{{"role", "manager"}});
    };
    runTask(m->refreshStaffProfile());
    // For the second case this also proves that nothing was merged: Nour is stored exactly as
    // signed in, without the manager role from the answer meant for Sara.
    EXPECT_EQ(runTask(settings->staff()), c.meanwhile);
    EXPECT_EQ(staffState, c.meanwhile);
    EXPECT_FALSE(m->profileRefreshed());
  }

  // The screen gone before the answer: nothing is stored, even for the same member.
  signIn(sara);
  auto m = model();
  staffInfo = [&](int64_t) {
    m.reset();
    return _value(Json{{"role", "manager"}});
  };
  // The task is kept in its own variable because the fetch destroys the model: by the time the
  // task is run to its end, m is empty and can no longer be used to reach it.
  auto refreshing = m->refreshStaffProfile();
  runTask(std::move(refreshing));
  EXPECT_EQ(runTask(settings->staff()), sara);
}

// The closing hooks are shared by all screens, and the newer screen starts before the older one
// goes. Destroying the older must therefore leave the hooks filled, since they now belong to the
// newer; they empty when that one goes too.
TEST_F(OrdersModelTest, EachScreenClearsOnlyItsOwnHooks) {
  auto older = model();
  older->start();
  auto newer = model();
  newer->start();
  older.reset();
  EXPECT_TRUE(closeSessionHook().isFilled());
  EXPECT_TRUE(closeDayHook().isFilled());
  newer.reset();
  EXPECT_FALSE(closeSessionHook().isFilled());
  EXPECT_FALSE(closeDayHook().isFilled());
  // The starts' writes outlive their models: let them end before the database goes.
  EXPECT_TRUE(test::waitUntil([] { return OrdersScreenModel::backgroundWork() == 0; }));
  test::processEventsFor(std::chrono::milliseconds(100));
}

// The plain path from payment to pass. The order is ticked first so that the test can see the
// selection emptied at the end, along with the busy flag.
TEST_F(OrdersModelTest, SettleRecordsThePaymentPrintsAndSyncs) {
  signIn({{"id", 1}});
  const Order o = addOpen(QStringLiteral("a"), 1, 5000);
  tender = PaymentDetails{.paymentMethod = QStringLiteral("cash"), .cashCents = 5000};
  auto m = model(actions());
  m->toggleSelected(o.clientUuid);
  runTask(m->settle(o));
  const Order after = order(o.clientUuid);
  EXPECT_EQ(after.paymentStatus, QStringLiteral("paid"));
  EXPECT_EQ(after.paymentMethod, QStringLiteral("cash"));
  EXPECT_EQ(after.cashCents, 5000);
  const auto paid = events(QStringLiteral("order.paid"));
  ASSERT_EQ(paid.size(), 1u);
  const Json payload = *parseJson(paid[0].payloadJson);
  // Amounts are cents in the database but decimal units in events: 5000 becomes 50.0.
  EXPECT_EQ(payload["payments"], (Json::array({{{"method", "cash"}, {"amount", 50.0}}})));
  EXPECT_EQ(payload["receipt_print_mode"], "direct");
  ASSERT_EQ(print->receipts.size(), 1u);
  EXPECT_FALSE(print->receipts[0].forceLocal);
  EXPECT_EQ(passes, 1);
  EXPECT_FALSE(m->isBusy());
  EXPECT_TRUE(m->selected().isEmpty());
}

// The mode written in the event and the number of receipts are separate results. With printing off
// the event says none whatever the stored mode; a declined preview prints nothing, yet the event
// still says direct. In agent mode the receipt is still passed to the print service.
TEST_F(OrdersModelTest, SettleWithPrintingOffAgentModeOrDeclinedPreview) {
  struct Case {
    const char* name;
    bool printingOn;
    QString mode;
    bool preview;
    bool declined;
    QString eventMode;
    size_t receipts;
  };
  const std::vector<Case> cases{
      {"off", false, QStringLiteral("direct"), false, false, QStringLiteral("none"), 0},
      {"agent", true, QStringLiteral("agent"), false, false, QStringLiteral("agent"), 1},
      {"declined", true, QStringLiteral("direct"), true, true, QStringLiteral("direct"), 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runTask(settings->setReceiptPrintingEnabled(c.printingOn));
    runTask(settings->setReceiptPrintMode(c.mode));
    runTask(settings->setPrintPreviewEnabled(c.preview));
    previewAnswer = !c.declined;
    print->receipts.clear();
    passes = 0;
    config = Json{{"settings", {{"logout_after_payment", true}}}};
    // The cases share one database, so each needs its own order id. For the same reason the event
    // is read with back(): the earlier cases' events are still in the outbox.
    const Order o = addOpen(QStringLiteral("o%1").arg(n++), 1);
    tender = PaymentDetails{.paymentMethod = QStringLiteral("card"), .cardCents = 1000};
    routes.clear();
    auto m = model(actions());
    runTask(m->settle(o));
    const Json paid = *parseJson(events(QStringLiteral("order.paid")).back().payloadJson);
    EXPECT_EQ(paid["receipt_print_mode"], utf8(c.eventMode));
    EXPECT_EQ(print->receipts.size(), c.receipts);
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(routes, std::vector<QString>{QStringLiteral("LoginScreen")});
    EXPECT_FALSE(m->isBusy());
  }
}

// The setting holds the text "true", not the boolean. It doesn't count, so the member stays signed
// in after paying, unlike in the cases above where the boolean leads to the login screen.
TEST_F(OrdersModelTest, LogoutAfterPaymentOnlyForTheBooleanTrue) {
  config = Json{{"settings", {{"logout_after_payment", "true"}}}};
  const Order o = addOpen(QStringLiteral("a"), 1);
  tender = PaymentDetails{.paymentMethod = QStringLiteral("cash"), .cashCents = 1000};
  auto m = model(actions());
  runTask(m->settle(o));
  EXPECT_TRUE(routes.empty());
  EXPECT_EQ(signOuts, 0);
}

// Paid elsewhere while the payment step was open: the money taken here is recorded as taken, in
// conflict with the salon, never dropped behind a failure.
TEST_F(OrdersModelTest, SettleOfAnOrderPaidMeanwhileKeepsThePaymentTakenInConflict) {
  const Order o = addOpen(QStringLiteral("a"), 1);
  tender = PaymentDetails{.paymentMethod = QStringLiteral("cash"), .cashCents = 1000};
  whilePaying = [this, uuid = o.clientUuid] {
    // Only the payment status is written, with no amount. The 1000 cents of cash found on the
    // order afterwards can thus only come from this till's own payment.
    OrdersCompanion set;
    set.paymentStatus = QStringLiteral("paid");
    runTask(db->update(db->orders, db->orders.clientUuid == uuid, set));
  };
  auto m = model(actions());
  runTask(m->settle(o));
  EXPECT_EQ(events(QStringLiteral("order.paid")).size(), 1u);
  EXPECT_EQ(order(o.clientUuid).cashCents, 1000);
  ASSERT_TRUE(orders::serverConflict(order(o.clientUuid)));
  EXPECT_EQ(orders::serverConflict(order(o.clientUuid))->kind,
            orders::conflictKind::kPaidElsewhere);
  EXPECT_EQ(messages, std::vector<QString>{fr.paymentKeptInConflict()});
  EXPECT_FALSE(m->isBusy());
}

// Another till changed the sale while this one took the payment (a service added, a line split
// away), and the pull brought it in: the money tendered is recorded as taken, with the lines it
// was taken for, beside the salon's total; the payment step is never opened a second time.
TEST_F(OrdersModelTest, ATotalChangedDuringThePaymentIsRecordedAsTakenInConflict) {
  // The pull is applied from a payload written by hand, so the api is there to build PullSync and
  // is never asked for anything.
  PosApi api{AppConfig(test::kUnreachableServer),
             []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }};
  PullSync pulls{api, *db};
  signIn({{"id", 1}});
  // Both rounds of the loop write to the same outbox, so events are picked by the order they
  // belong to.
  const auto paidEvents = [this](const QString& uuid) {
    std::vector<Json> out;
    for (const OutboxData& e : events(QStringLiteral("order.paid"))) {
      const Json p = *parseJson(e.payloadJson);
      if (p["client_uuid"] == utf8(uuid)) out.push_back(p);
    }
    return out;
  };
  int n = 0;
  // One salon total above the 10.00 tendered and one below. With 15.0 the order keeps its 1000
  // cents as total and as card payment, and the conflict mark holds 1500 beside an amount of 1000;
  // with 4.0 the mark holds 400. Neither direction may change what was taken.
  for (const double salonTotal : {15.0, 4.0}) {
    SCOPED_TRACE(salonTotal);
    const Order o = addOpen(QStringLiteral("o%1").arg(n++), 1, 1000);
    // Item 5 is what the customer paid for, while the pulled payload replaces it with item 6. The
    // different ids let the final check tell which set of lines survived.
    addLine(o.clientUuid, 5, 1, 1000);
    paySteps = 0;
    requests.clear();
    messages.clear();
    tender = PaymentDetails{.paymentMethod = QStringLiteral("card"), .cardCents = 1000};
    whilePaying = [&, uuid = o.clientUuid] {
      runTask(pulls.applyPullPayload(Json{{"orders",
                                           {{{"client_uuid", utf8(uuid)},
                                             {"payment_status", "unpaid"},
                                             {"total", salonTotal},
                                             {"items",
                                              {{{"menu_item_id", 6},
                                                {"name", "Soin"},
                                                {"quantity", 1},
                                                {"unit_price", salonTotal},
                                                {"line_total", salonTotal}}}}}}}}));
    };
    auto m = model(actions());
    runTask(m->settle(o));
    // A single request means that the member was not sent back to the payment step after the total
    // moved.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(messages, std::vector<QString>{fr.paymentKeptInConflict()});
    const Order paid = order(o.clientUuid);
    EXPECT_EQ(paid.paymentStatus, QStringLiteral("paid"));
    EXPECT_EQ(paid.cardCents, 1000);
    EXPECT_EQ(paid.totalCents, 1000);
    const auto mark = orders::serverConflict(paid);
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->kind, orders::conflictKind::kTotal);
    EXPECT_EQ(mark->totalCents, toCents(salonTotal));
    EXPECT_EQ(mark->amountCents, 1000);
    const auto kept =
        runTask(db->get(select(db->orderItems).where(db->orderItems.orderUuid == o.clientUuid)));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].itemId, 5);
    ASSERT_EQ(paidEvents(o.clientUuid).size(), 1u);
    EXPECT_FALSE(m->isBusy());
  }
}

TEST_F(OrdersModelTest, AFailingPaymentOrSplitShowsTheFailureAndClearsBusy) {
  const Order o = addOpen(QStringLiteral("a"), 1, 2000);
  addLine(o.clientUuid, 5, 2, 1000);
  // Both currency settings have the wrong shape, a string and an object. The payment step must
  // still open, with empty lists and MAD as the currency.
  config = Json{{"currencies", "EUR"}, {"payment_currencies", Json::object()}};
  tender = PaymentDetails{.paymentMethod = QStringLiteral("cash"), .cashCents = 2000};
  CartLine moved;
  moved.itemId = 5;
  moved.name = QStringLiteral("Item 5");
  moved.quantity = 1;
  splitAnswer = SplitRequest{{moved}, std::nullopt};
  refuseOrderUpdates();
  auto m = model(actions());
  runTask(m->settle(o));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].currencies, Json::array());
  EXPECT_TRUE(requests[0].paymentCurrencies.isEmpty());
  EXPECT_EQ(requests[0].currency, QStringLiteral("MAD"));
  runTask(m->split(o));
  // One message for each of the two actions. Both fail on the same trigger, and the second can run
  // because the first cleared the busy flag.
  EXPECT_EQ(messages, (std::vector<QString>{fr.actionFailed(), fr.actionFailed()}));
  EXPECT_FALSE(m->isBusy());
  // A refused write leaves no event behind, so the server is never told of a payment or split that
  // the local order doesn't show. No pass is started either.
  EXPECT_TRUE(events(QStringLiteral("order.paid")).empty());
  EXPECT_TRUE(events(QStringLiteral("order.split")).empty());
  EXPECT_EQ(passes, 0);
}

TEST_F(OrdersModelTest, AFailingSessionRequestIsShownYetTheTillOpens) {
  signIn({{"id", 4}});
  // The request to open a session is an outbox row, so refusing inserts there makes exactly that
  // step fail. Selling must not depend on it: the failure is shown and the till still opens.
  runTask(db->run([](Connection& c) {
    c.execute("CREATE TRIGGER refuse BEFORE INSERT ON outbox BEGIN SELECT RAISE(ABORT, 'x'); END");
  }));
  auto m = model(actions());
  runTask(m->newOrder());
  EXPECT_EQ(messages, std::vector<QString>{fr.actionFailed()});
  EXPECT_EQ(salesOpened, 1);
  EXPECT_FALSE(m->isBusy());
}

// Uses the plain view, which has no payment hook. The model must notice that before writing
// anything, so the order stays unpaid.
TEST_F(OrdersModelTest, SettleWithoutAPaymentStepSaysSo) {
  const Order o = addOpen(QStringLiteral("a"), 1);
  auto m = model();
  runTask(m->settle(o));
  EXPECT_EQ(messages, std::vector<QString>{FixedTexts::paymentUnavailable()});
  EXPECT_EQ(order(o.clientUuid).paymentStatus, QStringLiteral("unpaid"));
}

TEST_F(OrdersModelTest, ReprintSaysWhetherItPrinted) {
  const Order o = addOpen(QStringLiteral("a"), 1);
  auto m = model(actions());
  runTask(m->printOrder(o));
  print->printed = false;
  runTask(m->printOrder(o));
  EXPECT_EQ(messages, (std::vector<QString>{fr.printSent(), fr.printFailed()}));
  ASSERT_EQ(print->receipts.size(), 2u);
  // A reprint is forced onto the local printer, whereas the receipt that settle prints is not.
  EXPECT_TRUE(print->receipts[0].forceLocal);
}

// Three pieces at 10.00, two of them moved: one stays, so the source's total drops from 3000 to
// 1000.
TEST_F(OrdersModelTest, SplitMovesTheChosenQuantities) {
  const Order o = addOpen(QStringLiteral("a"), 1, 3000);
  addLine(o.clientUuid, 5, 3, 1000);
  CartLine moved;
  moved.itemId = 5;
  moved.name = QStringLiteral("Item 5");
  moved.quantity = 2;
  moved.unitPriceCents = 1000;
  splitAnswer = SplitRequest{{moved}, std::nullopt};
  auto m = model(actions());
  runTask(m->split(o));
  EXPECT_EQ(messages.back(), fr.splitCreated());
  EXPECT_EQ(order(o.clientUuid).totalCents, 1000);
  EXPECT_EQ(events(QStringLiteral("order.split")).size(), 1u);
  EXPECT_EQ(passes, 1);

  // Moving everything that is left cancels the source.
  moved.quantity = 1;
  // The request holds its own copy of the line, so the changed quantity counts only once the
  // request is built again.
  splitAnswer = SplitRequest{{moved}, std::nullopt};
  runTask(m->split(o));
  EXPECT_EQ(order(o.clientUuid).status, QStringLiteral("cancelled"));
  // The source is no longer open: refused before the repository.
  runTask(m->split(order(o.clientUuid)));
  EXPECT_EQ(messages.back(), fr.actionFailed());
  EXPECT_FALSE(m->isBusy());
}

// A is ticked first and so becomes the target. It ends with 1200, B's 500 plus C's 700, and each
// source is closed as merged and points to A.
TEST_F(OrdersModelTest, MergeIntoTheFirstTickedOpenOrder) {
  OrdersCompanion a;
  a.clientUuid = QStringLiteral("A");
  a.tableId = std::optional<int64_t>(4);
  addOrder(a);
  addOpen(QStringLiteral("B"), 1, 500);
  addOpen(QStringLiteral("C"), 1, 700);
  addLine(QStringLiteral("B"), 1, 1, 500);
  addLine(QStringLiteral("C"), 2, 1, 700);
  auto m = model(actions());
  m->toggleSelected(QStringLiteral("A"));
  runTask(m->merge());
  // With a single order ticked the merge stops with a message but keeps the selection, so ticking
  // B and C next adds them behind A.
  EXPECT_EQ(messages, std::vector<QString>{fr.mergeNeedTwo()});
  m->toggleSelected(QStringLiteral("B"));
  m->toggleSelected(QStringLiteral("C"));
  tableAnswer = 0;
  runTask(m->merge());
  EXPECT_EQ(order(QStringLiteral("B")).status, QStringLiteral("merged"));
  EXPECT_EQ(order(QStringLiteral("C")).mergedIntoUuid, QStringLiteral("A"));
  EXPECT_EQ(order(QStringLiteral("A")).tableId, 4);
  EXPECT_EQ(order(QStringLiteral("A")).totalCents, 1200);
  const Json payload = *parseJson(events(QStringLiteral("order.merged")).back().payloadJson);
  // No table was chosen, so the event leaves the key out and A stays at table 4.
  EXPECT_FALSE(payload.contains("table_id"));
  EXPECT_TRUE(m->selected().isEmpty());
}

// A ticked order the last pull shows paid elsewhere: the merge is refused, saying why.
TEST_F(OrdersModelTest, MergeOfAnOrderPaidElsewhereIsRefusedAndSaysWhy) {
  addOpen(QStringLiteral("A"), 1);
  addOpen(QStringLiteral("B"), 1);
  OrdersCompanion c;
  c.clientUuid = QStringLiteral("C");
  c.paymentStatus = QStringLiteral("paid");
  addOrder(c);
  auto m = model(actions());
  // A and B alone could be merged. Ticking the paid C along with them shows that the merge is all
  // or nothing: B must not be merged by itself.
  for (const char* uuid : {"A", "B", "C"}) m->toggleSelected(QString::fromLatin1(uuid));
  tableAnswer = 7;
  runTask(m->merge());
  EXPECT_TRUE(events(QStringLiteral("order.merged")).empty());
  EXPECT_EQ(messages, std::vector<QString>{fr.saleTakenElsewhere()});
  EXPECT_EQ(order(QStringLiteral("C")).status, QStringLiteral("pending"));
  EXPECT_EQ(order(QStringLiteral("B")).status, QStringLiteral("pending"));
  EXPECT_FALSE(m->isBusy());
}

TEST_F(OrdersModelTest, FailingMergeShowsTheFailureAndClearsBusy) {
  addOpen(QStringLiteral("A"), 1);
  addOpen(QStringLiteral("B"), 1);
  OrdersScreenView v = actions();
  auto m = model(v);
  m->toggleSelected(QStringLiteral("A"));
  m->toggleSelected(QStringLiteral("B"));
  tableAnswer = 0;
  runTask(db->run([](Connection& c) {
    c.execute(
        "CREATE TRIGGER no_merge BEFORE UPDATE ON orders BEGIN SELECT RAISE(ABORT, 'x'); END");
  }));
  runTask(m->merge());
  EXPECT_EQ(messages, std::vector<QString>{fr.actionFailed()});
  EXPECT_FALSE(m->isBusy());
  // Unlike after a successful merge, the ticks stay, so the member can try again without choosing
  // the orders a second time.
  EXPECT_EQ(m->selected().size(), 2);
}

TEST_F(OrdersModelTest, NewOrderNeedsAMemberAndResumesOrdersAfterTheTill) {
  auto m = model(actions());
  runTask(m->newOrder());
  EXPECT_EQ(messages, std::vector<QString>{FixedTexts::newOrderNeedsStaff()});
  EXPECT_EQ(salesOpened, 0);

  signIn({{"id", 4}});
  messages.clear();
  // Stands for a till that noted itself as the screen to come back to. After it closes, the model
  // must write orders over this value.
  runTask(appState->put(QStringLiteral("resume_screen"), QStringLiteral("sales")));
  runTask(m->newOrder());
  // One of the two passes runs in the background and may still be pending when newOrder returns,
  // so it is given time before passes is counted.
  test::processEventsFor(std::chrono::milliseconds(20));
  EXPECT_EQ(salesOpened, 1);
  EXPECT_EQ(runTask(appState->get(QStringLiteral("resume_screen"))), QStringLiteral("orders"));
  EXPECT_EQ(passes, 2) << "the background pass and the one after the till closed";
  EXPECT_EQ(events(QStringLiteral("session.opened")).size(), 1u);
  EXPECT_FALSE(m->isBusy());
}

TEST_F(OrdersModelTest, NewOrderWhileBusyDoesNothing) {
  signIn({{"id", 4}});
  const Order o = addOpen(QStringLiteral("a"), 4);
  addLine(o.clientUuid, 5, 2, 100);
  CartLine moved;
  moved.itemId = 5;
  moved.name = QStringLiteral("Item 5");
  moved.quantity = 1;
  moved.unitPriceCents = 100;
  splitAnswer = SplitRequest{{moved}, std::nullopt};
  auto m = model(actions());
  OrdersScreenModel* self = m.get();
  bool tried = false;
  // While the split holds the busy flag, a new order starts nothing.
  QObject::connect(self, &OrdersScreenModel::changed, self, [&] {
    if (!self->isBusy() || tried) return;
    tried = true;
    detach(self->newOrder(), QStringLiteral("test"));
  });
  runTask(m->split(o));
  // Without this check the test would also pass if the busy state had never been signalled and no
  // new order had been tried.
  EXPECT_TRUE(tried);
  EXPECT_EQ(salesOpened, 0);
  EXPECT_EQ(messages.back(), fr.splitCreated());
  EXPECT_EQ(std::count(messages.begin(), messages.end(), FixedTexts::newOrderNeedsStaff()), 0);
}

TEST_F(OrdersModelTest, CloseSessionWithoutOpenSessionDirect) {
  signIn({{"id", 2}, {"name", "Sara"}});
  closingAnswer = true;
  auto m = model(actions());
  // Asked for, not yet opened by the server.
  runTask(m->ensureShiftOpen());
  runTask(m->closeSession());
  ASSERT_EQ(confirmed.size(), 1u);
  EXPECT_EQ(confirmed[0].count, 0);
  EXPECT_EQ(confirmed[0].totalCents, 0);
  test::processEventsFor(std::chrono::milliseconds(20));
  ASSERT_EQ(print->sessionReports.size(), 1u);
  const Json report = print->sessionReports[0];
  // Compared as text, because Json holds 0 and 0.0 to be equal while their written forms differ:
  // the count must be a whole number and the amounts decimals. The dash and the empty opening time
  // stand for a session that the server hasn't confirmed yet.
  EXPECT_EQ(report.dump(), Json({{"session", "—"},
                                 {"waiter", "Sara"},
                                 {"opened_at", ""},
                                 {"closed_at", "2025-03-05 14:07:00.000"},
                                 {"orders_count", 0},
                                 {"total", 0.0},
                                 {"cash", 0.0},
                                 {"card", 0.0},
                                 {"unpaid", 0.0},
                                 {"items", Json::array()}})
                               .dump());
  EXPECT_EQ(routes, std::vector<QString>{QStringLiteral("LoginScreen")});
  EXPECT_EQ(runTask(settings->staff()), std::nullopt);
  EXPECT_EQ(passes, 1);
  const auto closed = events(QStringLiteral("session.closed"));
  ASSERT_EQ(closed.size(), 1u);
  // In direct mode the report has just been printed from here, so the event tells the server side
  // not to print it as well. The agent mode test expects the opposite pair: no local report and
  // true in the event.
  EXPECT_EQ((*parseJson(closed[0].payloadJson))["print_report"], false);
  EXPECT_EQ(runTask(appState->get(QStringLiteral("resume_screen"))), QStringLiteral("orders"));
}

TEST_F(OrdersModelTest, CloseSessionAgentModeCancelAndConfirm) {
  signIn({{"id", 2}});
  addSession(3, 2, 8, now.addSecs(-3600));
  runTask(settings->setReceiptPrintMode(QStringLiteral("agent")));
  runTask(settings->setSessionReportShowItems(false));
  auto m = model(actions());
  runTask(m->refreshSessionScope());
  // An empty answer cancels: no event is written and the stored choice about items is untouched.
  // The same model then closes for real with false, which shows that a cancelled attempt leaves
  // nothing that blocks the next.
  closingAnswer.reset();
  runTask(m->closeSession());
  EXPECT_FALSE(runTask(settings->sessionReportShowItems()));
  EXPECT_TRUE(events(QStringLiteral("session.closed")).empty());
  closingAnswer = false;
  runTask(m->closeSession());
  test::processEventsFor(std::chrono::milliseconds(20));
  EXPECT_TRUE(print->sessionReports.empty());
  const auto closed = events(QStringLiteral("session.closed"));
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ((*parseJson(closed[0].payloadJson))["print_report"], true);
  EXPECT_EQ(test::storedSetting(*db, QStringLiteral("pos_session_report_show_items")),
            QStringLiteral("0"));
}

// The closing event has to be stored before anything else follows from the closing. When that
// write fails the member stays signed in, no report is printed and no pass starts, so the closing
// can be repeated.
TEST_F(OrdersModelTest, AFailingCloseStaysSignedInAndPrintsNothing) {
  signIn({{"id", 2}});
  addSession(3, 2, 1);
  closingAnswer = true;
  runTask(db->run([](Connection& c) {
    c.execute(
        "CREATE TRIGGER no_close BEFORE INSERT ON outbox BEGIN SELECT RAISE(ABORT, 'x'); END");
  }));
  auto m = model(actions());
  runTask(m->refreshSessionScope());
  runTask(m->closeSession());
  test::processEventsFor(std::chrono::milliseconds(20));
  EXPECT_EQ(messages, std::vector<QString>{fr.actionFailed()});
  EXPECT_TRUE(routes.empty());
  EXPECT_TRUE(runTask(settings->staff()).has_value());
  EXPECT_TRUE(print->sessionReports.empty());
  EXPECT_EQ(passes, 0);
}

// No business day exists, so the day is made up from the open sessions. Session 3 is open and
// brings two orders; the sale of session 99, which isn't open, stays out.
TEST_F(OrdersModelTest, DayTotalsWithoutOpenDayTakeTheOpenSessions) {
  signIn({{"id", 2}, {"name", "Sara"}});
  addSession(3, 2, 1);
  const auto add = [&](const QString& uuid, std::optional<int64_t> session, const QString& pay,
                       std::optional<QString> method, int64_t total, QDateTime at) {
    OrdersCompanion o;
    o.clientUuid = uuid;
    o.staffSessionId = session;
    o.paymentStatus = pay;
    o.paymentMethod = method;
    o.totalCents = total;
    o.createdAt = at;
    addOrder(o);
    addLine(uuid, 1, 1, total);
  };
  add("s1", 3, "paid", QStringLiteral("online"), 1000, now.addSecs(-60));
  add("s2", 3, "unpaid", std::nullopt, 500, now.addSecs(-120));
  add("other", 99, "paid", QStringLiteral("card"), 700, now.addSecs(-30));
  closingAnswer = true;
  auto m = model(actions());
  runTask(m->closeDay());
  test::processEventsFor(std::chrono::milliseconds(20));
  ASSERT_EQ(print->dayReports.size(), 1u);
  const Json r = print->dayReports[0];
  EXPECT_EQ(r["date"], "2025-03-05");
  // The earliest order of the day gives the opening time: the clock stands at 14:07:00 and s2 was
  // created 120 seconds before, hence 14:05:00.
  EXPECT_EQ(r["opened_at"], "2025-03-05 14:05:00.000");
  EXPECT_EQ(r["closed_by"], "Sara");
  // The unpaid order is counted here, though its 5.00 appears under unpaid and not in the total,
  // and its line is missing from the items below.
  EXPECT_EQ(r["orders_count"], 2);
  EXPECT_EQ(r["total"], 10.0) << "what the paid orders brought in";
  EXPECT_EQ(r["cash"], 10.0) << "online counts as cash here";
  EXPECT_EQ(r["unpaid"], 5.0);
  // The same orders as the totals: the other session's sale is not the day's.
  EXPECT_EQ(r["items"], Json::array({{{"name", "Item 1"}, {"quantity", 1}, {"total", 10.0}}}));
  EXPECT_FALSE(r.contains("online"));
}

// Offline all along: nothing the server would answer arrives between the closings.
class OfflineClosingTest : public OrdersModelTest {
 protected:
  // Sells through the orders repository, as the till would. No session or day is passed, so which
  // closing counts the sale is left to the code under test.
  void sell(int64_t cents) {
    CartLine line;
    line.itemId = 1;
    line.name = QStringLiteral("Coupe");
    line.unitPriceCents = cents;
    runTask(orders->createOrder(
        {.lines = {line},
         .paymentStatus = QStringLiteral("paid"),
         .waiterId = 2,
         .payment = {.paymentMethod = QStringLiteral("cash"), .cashCents = cents}}));
  }
  // Needed after each closing, because closing signs the member out. Signing in comes first, since
  // the session and day are asked for in that member's name; the scope is refreshed last so that
  // it can pick up what was just opened.
  void reopen(std::unique_ptr<OrdersScreenModel>& m) {
    signIn({{"id", 2}, {"name", "Sara"}});
    m = model(actions());
    runTask(m->ensureShiftOpen());
    runTask(m->refreshSessionScope());
  }
  // The client ids named in the events of one type, in order. Comparing the list of openings with
  // that of closings shows that each closing refers to its own opening.
  std::vector<QString> uuids(const QString& type) {
    std::vector<QString> out;
    for (const OutboxData& e : events(type)) {
      out.push_back(
          QString::fromStdString((*parseJson(e.payloadJson))["client_uuid"].get<std::string>()));
    }
    return out;
  }
};

TEST_F(OfflineClosingTest, ADayClosedOfflineIsNotCountedAgain) {
  closingAnswer = true;
  std::unique_ptr<OrdersScreenModel> m;
  reopen(m);
  sell(1000);
  runTask(m->closeDay());
  // The closing goes on in the background after the task ends. It has to finish before the member
  // signs back in, or its late steps could mix with the next shift.
  ASSERT_TRUE(test::waitUntil([] { return OrdersScreenModel::backgroundWork() == 0; }));
  // Signed out by the closing; back in, a sale of 5.00, then the next closing.
  reopen(m);
  sell(500);
  runTask(m->closeDay());
  ASSERT_TRUE(test::waitUntil([] { return OrdersScreenModel::backgroundWork() == 0; }));
  ASSERT_EQ(print->dayReports.size(), 2u);
  EXPECT_EQ(print->dayReports[0]["total"], 10.0);
  // 5.0 and not 15.0: the first day's sale must not come back, even though no server has confirmed
  // that closing.
  EXPECT_EQ(print->dayReports[1]["total"], 5.0);
  EXPECT_EQ(print->dayReports[1]["orders_count"], 1);
  EXPECT_EQ(print->dayReports[1]["items"],
            Json::array({{{"name", "Coupe"}, {"quantity", 1}, {"total", 5.0}}}));
  // One closing per day, and the second day was asked for after the first one's closing.
  const std::vector<QString> opened = uuids(QStringLiteral("day.opened"));
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(uuids(QStringLiteral("day.closed")), opened);
  QStringList days;
  // Rows may carry the same creation time, so the row id breaks the tie and keeps the order in
  // which they were written.
  for (const OutboxData& e : runTask(db->get(
           select(db->outbox).orderBy({db->outbox.createdAt.asc(), byRowid(db->outbox)})))) {
    if (e.type.startsWith(QStringLiteral("day."))) days << e.type;
  }
  EXPECT_EQ(days, (QStringList{"day.opened", "day.closed", "day.opened", "day.closed"}));
}

// The first shift sells 10.00 and 2.50, so both the confirmation and the report must say 12.50 for
// two sales. The second shift must show its own 5.00 and nothing of the first.
TEST_F(OfflineClosingTest, AnOfflineShiftsReportCountsItsSalesOnce) {
  closingAnswer = true;
  std::unique_ptr<OrdersScreenModel> m;
  reopen(m);
  sell(1000);
  sell(250);
  runTask(m->closeSession());
  ASSERT_EQ(confirmed.size(), 1u);
  EXPECT_EQ(confirmed[0].count, 2);
  EXPECT_EQ(confirmed[0].totalCents, 1250);
  reopen(m);
  sell(500);
  runTask(m->closeSession());
  ASSERT_TRUE(test::waitUntil([] { return OrdersScreenModel::backgroundWork() == 0; }));
  ASSERT_EQ(print->sessionReports.size(), 2u);
  EXPECT_EQ(print->sessionReports[0]["total"], 12.5);
  EXPECT_EQ(print->sessionReports[0]["cash"], 12.5);
  EXPECT_EQ(print->sessionReports[1]["total"], 5.0);
  EXPECT_EQ(print->sessionReports[1]["items"],
            Json::array({{{"name", "Coupe"}, {"quantity", 1}, {"total", 5.0}}}));
  const std::vector<QString> opened = uuids(QStringLiteral("session.opened"));
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(uuids(QStringLiteral("session.closed")), opened);
}

TEST_F(OrdersModelTest, ADayClosedAfterMidnightIsReportedUnderItsOwnDate) {
  signIn({{"id", 2}, {"name", "Sara"}});
  BusinessDaysCompanion d;
  d.id = 1;
  d.clientUuid = std::optional<QString>(QStringLiteral("day-1"));
  d.date = QStringLiteral("2025-03-05");
  d.status = QStringLiteral("open");
  runTask(db->insert(db->businessDays, d));
  OrdersCompanion paid;
  paid.clientUuid = QStringLiteral("p");
  paid.businessDayUuid = std::optional<QString>(QStringLiteral("day-1"));
  paid.paymentStatus = QStringLiteral("paid");
  paid.paymentMethod = std::optional<QString>(QStringLiteral("card"));
  paid.totalCents = 4500;
  addOrder(paid);
  addOpen(QStringLiteral("u"), 2, 1500);
  OrdersCompanion inDay;
  inDay.businessDayUuid = std::optional<QString>(QStringLiteral("day-1"));
  // addOpen takes no day, so the unpaid order is tied to day-1 afterwards by an update that sets
  // this one column.
  runTask(db->update(db->orders, db->orders.clientUuid == QStringLiteral("u"), inDay));
  // Half past midnight local time on the next date. The report must keep the day's own date, 5
  // March, while its closing time says 6 March.
  now = QDateTime(QDate(2025, 3, 6), QTime(0, 30)).toUTC();
  closingAnswer = false;
  auto m = model(actions());
  runTask(m->closeDay());
  ASSERT_TRUE(test::waitUntil([] { return OrdersScreenModel::backgroundWork() == 0; }));
  ASSERT_EQ(print->dayReports.size(), 1u);
  const Json& screen = print->dayReports[0];
  EXPECT_EQ(screen["date"], "2025-03-05");
  EXPECT_EQ(screen["closed_at"], "2025-03-06 00:30:00.000");

  // The journal's report of the same day says the same.
  const auto days = runTask(db->get(select(db->businessDays)));
  // Totals worked out again from the stored orders, without the model, so the comparison below
  // sets the screen's report against a separate reading of the same rows.
  const auto totals = runTask(
      db->run([this](Connection& c) { return ShiftLedger(*db).dayTotalsIn(c, {"day-1"}); }));
  const Json journal = journal::dayReportMap({days.at(0), totals.value(QStringLiteral("day-1"))},
                                             Json::array(), false);
  for (const char* key : {"date", "orders_count", "total", "cash", "card", "unpaid"}) {
    EXPECT_EQ(journal[key], screen[key]) << key;
  }
}

// One session, one total: the confirmation, the closing's report and the journal's report of a
// paid 10.00 and a held 5.00 all count 10.00 taken and 5.00 still owed; the day's alike.
TEST_F(OrdersModelTest, TheClosingsAndTheJournalReportTheSameTotalAndUnpaid) {
  signIn({{"id", 2}, {"name", "Sara"}, {"role", "cashier"}});
  addSession(3, 2, 1);
  BusinessDaysCompanion d;
  d.id = 1;
  d.clientUuid = std::optional<QString>(QStringLiteral("day-1"));
  d.date = QStringLiteral("2025-03-05");
  runTask(db->insert(db->businessDays, d));
  for (const auto& [uuid, paid, cents] :
       {std::tuple{"paid", true, 1000}, std::tuple{"held", false, 500}}) {
    OrdersCompanion o;
    o.clientUuid = QString::fromLatin1(uuid);
    o.staffSessionId = std::optional<int64_t>(3);
    o.businessDayUuid = std::optional<QString>(QStringLiteral("day-1"));
    o.paymentStatus = paid ? QStringLiteral("paid") : QStringLiteral("unpaid");
    o.paymentMethod = paid ? std::optional<QString>(QStringLiteral("cash")) : std::nullopt;
    o.cashCents = int64_t(paid ? cents : 0);
    o.totalCents = int64_t(cents);
    // The paid order also names the session and day in which it was paid, apart from those it was
    // created in. The held order has no such fields, as no money has come in for it.
    if (paid) {
      o.paidSessionId = std::optional<int64_t>(3);
      o.paidBusinessDayUuid = std::optional<QString>(QStringLiteral("day-1"));
    }
    addOrder(o);
  }
  closingAnswer = false;
  auto m = model(actions());
  runTask(m->refreshSessionScope());
  runTask(m->closeSession());
  ASSERT_TRUE(test::waitUntil([] { return OrdersScreenModel::backgroundWork() == 0; }));
  // Closing the session signed the member out, so the day's closing needs a new sign-in and a new
  // model.
  signIn({{"id", 2}, {"name", "Sara"}, {"role", "cashier"}});
  m = model(actions());
  runTask(m->closeDay());
  ASSERT_TRUE(test::waitUntil([] { return OrdersScreenModel::backgroundWork() == 0; }));
  // The session's confirmation comes first and the day's second. Both cover the same two orders,
  // so both must show 1000 taken and 500 owed.
  ASSERT_EQ(confirmed.size(), 2u);
  for (const closing::ClosingTotals& shown : confirmed) {
    EXPECT_EQ(shown.totalCents, 1000);
    EXPECT_EQ(shown.unpaidCents, 500);
  }
  ASSERT_EQ(print->sessionReports.size(), 1u);
  ASSERT_EQ(print->dayReports.size(), 1u);

  const journal::LoadResult loaded = runTask(db->run([this](Connection& c) {
    return journal::loadIn(c, *db, {Json{{"id", 2}, {"role", "cashier"}}, true});
  }));
  // The session closed above is still found under open here, so the journal's view of it can be
  // set beside the printed report.
  ASSERT_EQ(loaded.open.size(), 1u);
  ASSERT_EQ(loaded.days.size(), 1u);
  const Json session = journal::sessionReportMap(loaded.open[0], Json::array(), false);
  const Json day = journal::dayReportMap(loaded.days[0], Json::array(), false);
  for (const char* key : {"orders_count", "total", "cash", "card", "unpaid"}) {
    EXPECT_EQ(print->sessionReports[0][key], session[key]) << key;
    EXPECT_EQ(print->dayReports[0][key], day[key]) << key;
  }
  EXPECT_EQ(session["total"], 10.0);
  EXPECT_EQ(session["unpaid"], 5.0);
}

// The paid 80.00 and the unpaid 955.15 belong to the same session. The text built from the
// screen's own query and the one from the journal's totals must be identical, which fails as soon
// as one side counts an order the other leaves out.
TEST_F(OrdersModelTest, TheStripAndTheJournalCountASessionAlike) {
  signIn({{"id", 2}, {"name", "Sara"}, {"role", "cashier"}});
  addSession(3, 2, 1);
  OrdersCompanion paid;
  paid.clientUuid = QStringLiteral("p");
  paid.staffSessionId = std::optional<int64_t>(3);
  paid.paymentStatus = QStringLiteral("paid");
  paid.paymentMethod = std::optional<QString>(QStringLiteral("cash"));
  paid.cashCents = 8000;
  paid.totalCents = 8000;
  paid.paidSessionId = std::optional<int64_t>(3);
  addOrder(paid);
  addOpen(QStringLiteral("u"), 2, 95515);
  OrdersCompanion inSession;
  inSession.staffSessionId = std::optional<int64_t>(3);
  runTask(db->update(db->orders, db->orders.clientUuid == QStringLiteral("u"), inSession));
  auto m = model();
  runTask(m->refreshSessionScope());
  const auto money = [](int64_t cents) { return Money::format(cents, QStringLiteral("MAD")); };
  const std::vector<Order> strip = runTask(db->get(m->currentSessionOrdersQuery()));
  const QString stripText = closing::sessionAmountsText(ShiftLedger::totalsOf(strip), fr, money);
  EXPECT_EQ(stripText, QStringLiteral("Encaissé : ") + money(8000) +
                           QStringLiteral(" · À encaisser : ") + money(95515));

  const journal::LoadResult loaded = runTask(db->run([this](Connection& c) {
    return journal::loadIn(c, *db, {Json{{"id", 2}, {"role", "cashier"}}, true});
  }));
  ASSERT_EQ(loaded.open.size(), 1u);
  EXPECT_EQ(closing::sessionAmountsText(loaded.open[0].totals, fr, money), stripText);
  // Nothing owed: only what was collected. In Arabic each amount is isolated from the sentence.
  EXPECT_EQ(closing::sessionAmountsText({.totalCents = 8000}, fr, money),
            QStringLiteral("Encaissé : ") + money(8000));
  // U+2066 opens a left-to-right isolate and U+2069 closes it, so the amount keeps its own reading
  // order inside the right-to-left sentence.
  EXPECT_TRUE(
      closing::sessionAmountsText({.totalCents = 8000}, AppStrings::of(QStringLiteral("ar")), money)
          .endsWith(QChar(0x2066) + money(8000) + QChar(0x2069)));
}

TEST_F(OrdersModelTest, DayOpenedAtFromTheDayDateElseTheEarliestOrder) {
  signIn({{"id", 2}});
  BusinessDaysCompanion d;
  d.id = 1;
  d.clientUuid = std::optional<QString>(QStringLiteral("day-1"));
  // A date of blanks is no date, and this day has no orders to take a time from either. The
  // opening time therefore ends up empty, and the closing must still go through under the day's
  // own client id.
  d.date = QStringLiteral("  ");
  d.status = QStringLiteral("open");
  runTask(db->insert(db->businessDays, d));
  closingAnswer = false;
  auto m = model(actions());
  runTask(m->closeDay());
  test::processEventsFor(std::chrono::milliseconds(20));
  ASSERT_EQ(print->dayReports.size(), 1u);
  EXPECT_EQ(print->dayReports[0]["opened_at"], "");
  // The closing was confirmed with false, so the items key is absent altogether, not present with
  // an empty list.
  EXPECT_FALSE(print->dayReports[0].contains("items"));
  EXPECT_EQ((*parseJson(events(QStringLiteral("day.closed")).back().payloadJson))["client_uuid"],
            "day-1");
}

}  // namespace
}  // namespace corvanta
