/*
 * Follows a sale from the typed price or weight to the printed receipt. Item adding asks its
 * questions through scripted dialogs and yields a cart line; the cart state goes through a payment
 * step into a recorded order and its queued events; the step after checkout then prints, syncs and
 * flushes waiting receipts. The fixture joins the registry's services over a test database to a
 * recording printer, a settable clock and flags for the screen, so tests can check the order of
 * steps and what a refusal or failure leaves behind.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include "app/printing/printer_config_form.h"
#include "app/shell/service_registry.h"
#include "app/shell/staff_controller.h"
#include "app/till/cart_controller.h"
#include "app/till/item_adder.h"
#include "app/till/payment_calculator.h"
#include "app/till/sale_recorder.h"
#include "core/errors.h"
#include "data/local/pos_database.h"
#include "data/sqlite/query.h"
#include "data/sync/sync_worker.h"
#include "fake_printer.h"
#include "i18n/app_strings.h"
#include "platform/secure_store_file.h"
#include "print/escpos_renderer.h"
#include "print/ticket_builder.h"
#include "recording_printer.h"
#include "run_task.h"
#include "temp_data_dir.h"

namespace corvanta {
namespace {

using test::runTask;

TEST(AmountText, ReadsDecimalsAndRefusesTheRest) {
  struct Case {
    QString text;
    std::optional<double> amount;
    std::optional<int64_t> price;
    std::optional<double> weight;
  };
  // 1.005 gives 100 cents, not 101, because the nearest double lies just below it. Zero is a valid
  // price but no weight. The last amount is readable and usable as a weight, but in cents it is
  // 1234567890100, beyond what a price may be.
  const Case cases[] = {
      {"12,5", 12.5, 1250, 12.5},
      {" 9 ", 9, 900, 9},
      {"0", 0, 0, {}},
      {".5", 0.5, 50, 0.5},
      {"12.", 12, 1200, 12},
      {"1.005", 1.005, 100, 1.005},
      {"0.000", 0, 0, {}},
      {"", {}, {}, {}},
      {"1.2.", {}, {}, {}},
      {"1.2.3", {}, {}, {}},
      {"-1", {}, {}, {}},
      {"1e5", {}, {}, {}},
      {"inf", {}, {}, {}},
      {"1 000", {}, {}, {}},
      {"12345678901", 12345678901.0, {}, 12345678901.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(parseAmountText(c.text), c.amount);
    EXPECT_EQ(priceCentsFromText(c.text), c.price);
    EXPECT_EQ(weightFromText(c.text), c.weight);
  }
  EXPECT_EQ(priceFieldText(1250), QStringLiteral("12.50"));
  EXPECT_EQ(priceFieldText(5), QStringLiteral("0.05"));
  EXPECT_EQ(priceFieldText(std::nullopt), QString());
}

TEST(SaleWeight, ConvertsIntoTheItemsUnitAndRefusesWhatIsNoWeight) {
  struct Case {
    const char* itemUnit;
    bool enabled;
    bool ok;
    double reading;
    const char* readingUnit;
    std::optional<double> weight;
  };
  // A reading is converted into the item's unit: 0.5 kg is 500 g, and 1 lb is 16 oz. One without a
  // unit still passes, as in the second row. No weight results when weighing is off, the reading
  // is not ok or not above zero, or either unit is unknown; unit names are case-sensitive, so KG
  // is unknown too.
  const Case cases[] = {
      {"kg", true, true, 0.75, "kg", 0.75},  {"kg", true, true, 0.75, "", 0.75},
      {"g", true, true, 0.5, "kg", 500},     {"kg", true, true, 1, "lb", 0.453592},
      {"oz", true, true, 1, "lb", 16},       {"kg", false, true, 0.75, "kg", {}},
      {"kg", true, false, 0.75, "kg", {}},   {"kg", true, true, 0, "kg", {}},
      {"kg", true, true, -1, "kg", {}},      {"kg", true, true, 0.75, "st", {}},
      {"st", true, true, 0.75, "kg", {}},    {"KG", true, true, 0.75, "KG", {}},
      {"piece", true, true, 0.75, "kg", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.itemUnit) + " " + c.readingUnit);
    const auto w = saleWeight(QString::fromLatin1(c.itemUnit), c.enabled, c.ok, c.reading,
                              QString::fromLatin1(c.readingUnit));
    ASSERT_EQ(w.has_value(), c.weight.has_value());
    if (w) {
      EXPECT_NEAR(*w, *c.weight, 1e-6);
    }
  }
  EXPECT_TRUE(isWeighedUnit(QStringLiteral("lb")));
  EXPECT_FALSE(isWeighedUnit(QStringLiteral("Kg")));
}

TEST(SettingsSwitches, OnlyTheJsonTrueSwitchesOn) {
  // Settings that merely look true, such as 1 or "true", leave the switch off, and so does a
  // settings value that is no object.
  for (const Json& value : {Json("true"), Json(1), Json("1"), Json(nullptr), Json(false)}) {
    EXPECT_FALSE(manualPriceOn(Json{{"manual_price", value}})) << value.dump();
    EXPECT_FALSE(logoutAfterPaymentOn(Json{{"logout_after_payment", value}})) << value.dump();
  }
  EXPECT_TRUE(manualPriceOn(Json{{"manual_price", true}}));
  EXPECT_TRUE(logoutAfterPaymentOn(Json{{"logout_after_payment", true}}));
  EXPECT_FALSE(manualPriceOn(Json::array()));
}

ItemOption option(int64_t id, const char* name, int64_t delta) {
  ItemOption o;
  o.id = id;
  o.menuId = 1;
  o.name = QString::fromUtf8(name);
  o.priceDeltaCents = delta;
  o.isActive = true;
  return o;
}

// The defaults describe an item that needs no question: counted by the piece, with an empty option
// list. A null price makes the adder ask for one.
Item item(std::optional<int64_t> price, QString optionIds = QStringLiteral("[]"),
          QString unit = QStringLiteral("piece")) {
  Item i;
  i.id = 7;
  i.menuId = 2;
  i.name = QStringLiteral("Coupe homme");
  i.priceCents = price;
  i.optionIdsJson = std::move(optionIds);
  i.unit = std::move(unit);
  return i;
}

// Dialogs that answer as scripted and record what they were shown.
struct ScriptedDialogs {
  // An unset answer plays a cancelled dialog.
  std::optional<int64_t> price;
  std::optional<ChosenOptions> chosen;
  std::optional<double> weight;
  std::vector<ItemOption> active;
  bool shown = true;
  QList<std::optional<int64_t>> askedPrices;
  QStringList askedWeights;
  std::vector<std::vector<int64_t>> queried;
  int picks = 0;

  // The steps point back to this object, so it must outlive them.
  ItemAdderSteps steps() {
    ItemAdderSteps s;
    s.askWeight = [this](QString, QString unit) -> QCoro::Task<std::optional<double>> {
      askedWeights << unit;
      const std::optional<double> answer = weight;
      co_return answer;
    };
    s.askUnitPrice = [this](QString,
                            std::optional<int64_t> current) -> QCoro::Task<std::optional<int64_t>> {
      askedPrices << current;
      const std::optional<int64_t> answer = price;
      co_return answer;
    };
    s.pickOptions = [this](QString,
                           std::vector<ItemOption>) -> QCoro::Task<std::optional<ChosenOptions>> {
      ++picks;
      std::optional<ChosenOptions> answer = chosen;
      co_return answer;
    };
    s.activeOptions = [this](std::vector<int64_t> ids) -> QCoro::Task<std::vector<ItemOption>> {
      queried.push_back(ids);
      std::vector<ItemOption> rows = active;
      co_return rows;
    };
    s.stillShown = [this] { return shown; };
    return s;
  }
  std::optional<CartLineModel> add(const Item& i, bool manual = false,
                                   std::optional<double> weight = std::nullopt) {
    return runTask(ItemAdder::lineFor(i, weight, manual, steps()));
  }
};

TEST(ItemAdder, AsksThePriceWhenNoneOrManualAndStopsOnCancel) {
  ScriptedDialogs d;
  // No answer is scripted yet, so the price question counts as cancelled and no line is made.
  EXPECT_FALSE(d.add(item(std::nullopt)));
  // A typed 0 is an answer and gives a free line, unlike a cancel.
  d.price = 0;
  const auto free = d.add(item(std::nullopt));
  ASSERT_TRUE(free);
  EXPECT_EQ(free->unitPriceCents, 0);
  EXPECT_EQ(free->unit, QStringLiteral("piece"));
  d.price = 900;
  // Manual pricing asks even for a priced item and passes 1250 as the current value; the same item
  // without it asks nothing, which is why only three questions are recorded.
  EXPECT_EQ(d.add(item(1250), true)->unitPriceCents, 900);
  EXPECT_EQ(d.add(item(1250), false)->unitPriceCents, 1250);
  EXPECT_EQ(d.askedPrices, (QList<std::optional<int64_t>>{std::nullopt, std::nullopt, 1250}));
}

TEST(ItemAdder, OptionsAddTheirDeltasKeepTickingOrderAndListOrderLabels) {
  ScriptedDialogs d;
  d.active = {option(1, "A", 150), option(2, "B", -50)};
  // 1000 + 150 - 50 gives 1100. Id 99 was ticked but is not an active option, so it adds no price,
  // id or label. Ids keep the ticking order 2, 1, while labels follow the list order A, B.
  d.chosen = ChosenOptions{{2, 1, 99}, QStringLiteral("  court  ")};
  const auto line = d.add(item(1000, QStringLiteral("[1, 2, 3]")));
  ASSERT_TRUE(line);
  EXPECT_EQ(line->unitPriceCents, 1100);
  EXPECT_EQ(line->optionIds, (QList<int64_t>{2, 1}));
  EXPECT_EQ(line->optionLabels, (QStringList{"A", "B"}));
  EXPECT_EQ(line->comment, QStringLiteral("court"));
  EXPECT_EQ(d.queried.back(), (std::vector<int64_t>{1, 2, 3}));

  // A long comment with control characters is kept as typed.
  QString longComment = QString(9998, QLatin1Char('x'));
  longComment.insert(5000, QStringLiteral("\x01\n"));
  d.chosen = ChosenOptions{{1}, longComment};
  EXPECT_EQ(d.add(item(1000, QStringLiteral("[1]")))->comment, longComment);

  // A comment of spaces becomes unset, and confirming without any option still gives a line.
  // Resetting the answer below plays a cancel, which gives none.
  d.chosen = ChosenOptions{{}, QStringLiteral("   ")};
  EXPECT_EQ(d.add(item(1000, QStringLiteral("[1]")))->comment, std::nullopt);
  d.chosen.reset();
  EXPECT_FALSE(d.add(item(1000, QStringLiteral("[1]"))));
}

TEST(ItemAdder, NoActiveOptionsBadListsAndAGoneTillSkipThePicker) {
  ScriptedDialogs d;
  const auto plain = d.add(item(1000, QStringLiteral("[5]")));
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->optionIds.isEmpty());
  EXPECT_EQ(d.picks, 0);

  // An unreadable list counts as no options: the line is added and no second query is made.
  EXPECT_TRUE(d.add(item(1000, QStringLiteral("x"))));
  EXPECT_EQ(d.queried.size(), 1u);
  // Entries that are not whole numbers are skipped one by one, so id 1 is still asked for.
  d.add(item(1000, QStringLiteral("[1, \"a\", 2.5]")));
  EXPECT_EQ(d.queried.back(), (std::vector<int64_t>{1}));

  d.active = {option(1, "A", 150)};
  // With the till gone there is neither a picker nor a line, although an active option is on
  // offer.
  d.shown = false;
  EXPECT_FALSE(d.add(item(1000, QStringLiteral("[1]"))));
  EXPECT_EQ(d.picks, 0);
}

TEST(ItemAdder, AWeightStaysOnTheLine) {
  ScriptedDialogs d;
  // The weight passed in is used as it is, 2000 × 0.75 = 1500, and no dialog asks for it again.
  const auto line = d.add(item(2000, QStringLiteral("[]"), QStringLiteral("kg")), false, 0.75);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->weight, 0.75);
  EXPECT_EQ(line->lineTotalCents(), 1500);
  EXPECT_EQ(line->unit, QStringLiteral("kg"));
  EXPECT_TRUE(d.askedWeights.isEmpty());
}

// Without a reading a weighed item asks its weight in its own unit, before its price; a
// cancelled question adds nothing, and a counted item is never weighed.
TEST(ItemAdder, WithoutAReadingAWeighedItemAsksItsWeight) {
  ScriptedDialogs d;
  d.weight = 250;
  const auto grams = d.add(item(3, QStringLiteral("[]"), QStringLiteral("g")));
  ASSERT_TRUE(grams);
  EXPECT_EQ(grams->weight, 250);
  EXPECT_EQ(grams->lineTotalCents(), 750);
  d.price = 900;
  EXPECT_EQ(d.add(item(std::nullopt, QStringLiteral("[]"), QStringLiteral("kg")))->weight, 250);
  EXPECT_EQ(d.askedWeights, (QStringList{"g", "kg"}));
  // The first item had a price, so only the second led to a price question.
  EXPECT_EQ(d.askedPrices.size(), 1);

  d.weight.reset();
  d.askedPrices.clear();
  // Cancelling the weight ends the adding before the missing price is asked for.
  EXPECT_FALSE(d.add(item(std::nullopt, QStringLiteral("[]"), QStringLiteral("lb"))));
  EXPECT_TRUE(d.askedPrices.isEmpty());
  EXPECT_EQ(d.add(item(1000))->weight, std::nullopt);
  // Still g, kg and lb: the item sold by the piece added no question.
  EXPECT_EQ(d.askedWeights.size(), 3);
}

// A registry over an in-memory database, terminal "3f2a…", and a printer that records.
class SellingTest : public ::testing::Test {
 protected:
  // The registry borrows the database by pointer, and the printer notice reads its time from the
  // now member, which lets a test move the clock forward.
  void SetUp() override {
    RegistryStart start;
    start.database = &db;
    start.secureStore = std::make_shared<FileSecureStore>(test::testDataDir());
    start.config = AppConfig(QStringLiteral("http://127.0.0.1:9"));
    start.terminalUuid = QStringLiteral("3f2a9c1e-0000-4000-8000-000000000001");
    registry = std::make_unique<ServiceRegistry>(std::move(start));
    printer = std::make_shared<test::RecordingPrinter>(db, registry->settingsProvider.get());
    registry->printerNotice->setClock([this] { return now; });
  }
  // A cart made by the test reads its stored sale; that read ends before the database goes.
  void TearDown() override {
    EXPECT_TRUE(test::waitUntil([this] { return !cart().isRestoring(); }));
    test::processEventsFor(std::chrono::milliseconds(50));
  }
  CartController& cart() { return registry->cartProvider(); }
  // Starts from the registry's own services and swaps in the recording printer. Syncing reaches no
  // server here and is noted in the printer's call list, so one list shows the order of printing
  // and syncing.
  SaleServices services() {
    SaleServices s = saleServicesOf(*registry);
    s.printService = printer;
    s.syncOnce = [this]() -> QCoro::Task<SyncOutcome> {
      printer->calls << QStringLiteral("sync");
      co_return SyncOutcome{};
    };
    return s;
  }
  // Both callbacks refer to the fixture, so a test closes the screen by setting shown to false.
  SaleScreen screen() {
    return {[this] { return shown; }, [this](bool on) { busyChanges << on; }};
  }
  // Notes the total it was asked for, then answers at once; an unset outcome means the payment was
  // abandoned.
  PaymentStep pays(std::optional<PaymentOutcome> outcome) {
    return [this, outcome](int64_t total) -> QCoro::Task<std::optional<PaymentOutcome>> {
      asked << total;
      co_return outcome;
    };
  }
  // The same line added twice merges into one of quantity 2, for 2500 in all.
  void addLines() {
    CartLineModel line;
    line.itemId = 7;
    line.name = QStringLiteral("Coupe homme");
    line.unitPriceCents = 1250;
    line.unit = QStringLiteral("piece");
    cart().addItem(line);
    cart().addItem(line);
  }
  std::vector<Order> orders() { return runTask(db.get(select(db.orders))); }
  // The sale's own events: the day and session openings a sale queues when none is open are
  // the ledger's tests'.
  std::vector<OutboxData> events() {
    return runTask(db.get(select(db.outbox)
                              .where(db.outbox.type.isNotIn(
                                  {QStringLiteral("day.opened"), QStringLiteral("session.opened")}))
                              .orderBy({byRowid(db.outbox)})));
  }
  std::optional<QString> checkout(std::optional<PaymentOutcome> outcome, bool print = true) {
    return runTask(
        SaleRecorder::checkout(services(), cart().state(), print, pays(outcome), screen()));
  }

  // Declared before the registry and the printer, which both use it, so that it is destroyed after
  // them.
  PosDatabase db;
  std::unique_ptr<ServiceRegistry> registry;
  std::shared_ptr<test::RecordingPrinter> printer;
  QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
  bool shown = true;
  QList<bool> busyChanges;
  QList<int64_t> asked;
};

PaymentOutcome cash(int64_t cents) { return {PaymentMethod::cash, cents, 0, {}, {}, {}}; }

TEST_F(SellingTest, ACheckoutRecordsThePaidSaleAndClearsTheCart) {
  addLines();
  const auto uuid = checkout(cash(2500));
  ASSERT_TRUE(uuid);
  EXPECT_EQ(asked, (QList<int64_t>{2500}));
  EXPECT_EQ(busyChanges, (QList<bool>{true, false}));
  EXPECT_TRUE(cart().state()->isEmpty());

  const auto rows = orders();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].clientUuid, *uuid);
  EXPECT_EQ(rows[0].paymentStatus, QStringLiteral("paid"));
  EXPECT_EQ(rows[0].paymentMethod, QStringLiteral("cash"));
  EXPECT_EQ(rows[0].cashCents, 2500);
  EXPECT_EQ(rows[0].cardCents, 0);
  // T, the first four characters of the terminal's uuid in capitals, then 1 for the first sale.
  EXPECT_EQ(rows[0].localNumber, QStringLiteral("T3F2A-1"));
  const auto lines = runTask(db.get(select(db.orderItems)));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].quantity, 2);

  const auto queued = events();
  ASSERT_EQ(queued.size(), 1u);
  // Cents become decimal amounts in the event: 2500 is sent as 25.0 and 1250 as 12.5. The print
  // mode is direct because the checkout was asked to print.
  const Json payload = *parseJson(queued[0].payloadJson);
  EXPECT_EQ(payload["payments"], Json::parse(R"([{"method":"cash","amount":25.0}])"));
  EXPECT_EQ(payload["receipt_print_mode"], "direct");
  EXPECT_EQ(payload["items"][0]["unit"], "piece");
  EXPECT_EQ(payload["items"][0]["unit_price"], 12.5);
  EXPECT_EQ(payload["items"][0]["options"], Json::array());
}

TEST_F(SellingTest, NothingIsRecordedWithoutPaymentRightOrWhenTheStepIsLeft) {
  addLines();
  // Three ways to record nothing: the payment is abandoned, the screen is gone despite a completed
  // payment, or the staff member may not take payments. The last is checked before the payment
  // step, so no total is asked for. Busy is not raised in any of them, as it covers only the
  // recording.
  EXPECT_FALSE(checkout(std::nullopt));
  shown = false;
  EXPECT_FALSE(checkout(cash(2500)));
  shown = true;
  runTask(registry->staffProvider().set(Json{{"id", 3}, {"can_accept_payment", false}}));
  addLines();
  asked.clear();
  EXPECT_FALSE(checkout(cash(2500)));
  EXPECT_TRUE(asked.isEmpty());
  EXPECT_TRUE(orders().empty());
  EXPECT_FALSE(cart().state()->isEmpty());
  EXPECT_TRUE(busyChanges.isEmpty());
}

TEST_F(SellingTest, AFailedRecordingKeepsTheCartAndReleasesTheBusyState) {
  addLines();
  SaleServices s = services();
  // The co_return is never reached, but it makes the lambda a coroutine, so the exception surfaces
  // when the task is awaited and not at the call.
  s.record = [](NewOrder, std::optional<int64_t>) -> QCoro::Task<QString> {
    throw DatabaseException(13, QStringLiteral("disk full"));
    co_return QString();
  };
  EXPECT_THROW(runTask(SaleRecorder::checkout(s, cart().state(), true, pays(cash(2500)), screen())),
               DatabaseException);
  EXPECT_THROW(runTask(SaleRecorder::hold(s, cart().state(), screen())), DatabaseException);
  // One true and false pair for the failed checkout and one for the failed hold: busy is lowered
  // on the error path too.
  EXPECT_EQ(busyChanges, (QList<bool>{true, false, true, false}));
  EXPECT_EQ(cart().state()->itemCount(), 2);
}

TEST_F(SellingTest, AHoldRecordsAnOpenOrderWithTheDeliveryContact) {
  addLines();
  cart().selectDelivery(QStringLiteral("Rue 1"), QStringLiteral("Nora"), 3, QStringLiteral("k"),
                        QStringLiteral("Coursier"), QStringLiteral("0612"));
  // A paid order does not take its customer from the delivery contact. The unpaid hold below does:
  // the delivery name and phone end up in the order's customer fields.
  const NewOrder paid = SaleRecorder::orderOf(*cart().state(), 3, cash(2500), "direct");
  EXPECT_EQ(paid.customerName, std::nullopt);
  EXPECT_EQ(paid.customerPhone, std::nullopt);

  EXPECT_TRUE(runTask(SaleRecorder::hold(services(), cart().state(), screen())));
  const auto rows = orders();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].paymentStatus, QStringLiteral("unpaid"));
  EXPECT_EQ(rows[0].paymentMethod, std::nullopt);
  EXPECT_EQ(rows[0].customerName, QStringLiteral("Nora"));
  EXPECT_EQ(rows[0].customerPhone, QStringLiteral("0612"));
  const Json payload = *parseJson(events()[0].payloadJson);
  // An unpaid order leaves the payments key out, but keeps payment_method with null.
  EXPECT_EQ(payload.find("payments"), payload.end());
  EXPECT_EQ(payload["payment_method"], nullptr);
  EXPECT_TRUE(printer->calls.isEmpty());
}

TEST_F(SellingTest, AHomeDeliveryPaidInCashIsRecordedSentAndPrinted) {
  addLines();
  cart().selectDelivery(QStringLiteral("12 rue Ibn Batouta"), QStringLiteral("Nora"), 3,
                        QStringLiteral("home"), QStringLiteral("Livraison à domicile"),
                        QStringLiteral("0612345678"));
  const auto uuid = checkout(cash(2500));
  ASSERT_TRUE(uuid);
  // The total is what the cart showed: the till adds no fee.
  EXPECT_EQ(asked, (QList<int64_t>{2500}));
  const Order o = orders().at(0);
  EXPECT_EQ(o.totalCents, 2500);
  EXPECT_EQ(o.cashCents, 2500);
  EXPECT_EQ(o.deliveryFeeCents, 0);
  EXPECT_EQ(o.deliveryMethodId, 3);
  EXPECT_EQ(o.deliveryAddress, QStringLiteral("12 rue Ibn Batouta"));
  const Json payload = *parseJson(events().at(0).payloadJson);
  EXPECT_EQ(payload["delivery"],
            Json::parse(R"({"method_id":3,"method_key":"home","method_name":"Livraison à domicile",
                            "customer_name":"Nora","phone":"0612345678",
                            "address":"12 rue Ibn Batouta"})"));

  // The ticket is built from the stored order by its uuid, so it shows what was recorded and not
  // what the cart holds.
  TicketBuilder builder(db, registry->settingsProvider.get());
  const std::optional<Json> ticket = runTask(builder.buildTicket(*uuid));
  ASSERT_TRUE(ticket);
  const Json& order = (*ticket)["order"];
  EXPECT_EQ(order["mode"], "Livraison à domicile");
  EXPECT_EQ(order["is_delivery"], true);
  EXPECT_EQ(order["address"], "12 rue Ibn Batouta");
  // The printed bytes are searched as plain text: the accent of the method name is gone on paper,
  // while the ticket data kept it.
  const QByteArray printed = EscPosRenderer::render(*ticket, 576);
  for (const char* text :
       {"LIVRAISON", "Livraison a domicile", "Nora", "0612345678", "12 rue Ibn Batouta"}) {
    EXPECT_TRUE(printed.contains(text)) << text;
  }
}

// The process dies right after the sale's commit: the live cart is never cleared and nothing
// else is written. The next start must not offer the sold lines again.
TEST_F(SellingTest, ACrashRightAfterTheSaleLeavesNoCartToChargeAgain) {
  // Gives the cart a staff id, under which it is stored as active_cart.7.
  cart().followStaff(7);
  ASSERT_TRUE(test::waitUntil([this] { return !cart().isRestoring(); }));
  SaleServices crashing = services();
  // Doing nothing here leaves the live cart full, as a crash would. The stored copy must therefore
  // go with the recording itself.
  crashing.clearCart = [] {};
  for (const bool paid : {true, false}) {
    SCOPED_TRACE(paid ? "checkout" : "hold");
    addLines();
    const QString key = QStringLiteral("active_cart.7");
    // Proves a cart was stored before the sale; without it the empty restore at the end would show
    // nothing.
    ASSERT_FALSE(runTask(registry->appStateProvider.get().get(key)).value_or("").isEmpty());
    if (paid) {
      ASSERT_TRUE(runTask(
          SaleRecorder::checkout(crashing, cart().state(), false, pays(cash(2500)), screen())));
    } else {
      ASSERT_TRUE(runTask(SaleRecorder::hold(crashing, cart().state(), screen())));
    }
    EXPECT_EQ(cart().state()->itemCount(), 2) << "the live cart was never cleared";

    // A second controller over the same database plays the next start. Its signal is connected
    // before build, so the end of the restore cannot be missed.
    AppStateRepository store(db);
    CartController nextStart(store);
    int restored = 0;
    QObject::connect(&nextStart, &CartController::restoreFinished, [&restored] { ++restored; });
    nextStart.build(7);
    ASSERT_TRUE(test::waitUntil([&] { return restored == 1; }));
    EXPECT_TRUE(nextStart.state()->isEmpty());
    // Empties the live cart by hand, or the hold round would start from two items and end at four.
    cart().clear();
  }
  EXPECT_EQ(orders().size(), 2u);
}

TEST_F(SellingTest, OnlyActiveOptionsAreReadOneBoundIdEach) {
  std::vector<int64_t> ids;
  // Ids go in front, so the query gets them in descending order, with 2 repeated and 5000 without
  // a row. The result is the 600 even ids, from 2 up to 1200, with the repeated one counted once.
  for (int64_t id = 1; id <= 1200; ++id) {
    ItemOptionsCompanion o;
    o.id = id;
    o.menuId = 1;
    o.name = QStringLiteral("O%1").arg(id);
    o.isActive = id % 2 == 0;
    runTask(db.insert(db.itemOptions, o));
    ids.insert(ids.begin(), id);
  }
  ids.push_back(2);
  ids.push_back(5000);
  const auto rows = runTask(ItemAdder::activeOptions(db, ids));
  ASSERT_EQ(rows.size(), 600u);
  EXPECT_EQ(rows.front().id, 2);
  EXPECT_EQ(rows.back().id, 1200);
  EXPECT_TRUE(runTask(ItemAdder::activeOptions(db, {1, 3})).empty());
}

TEST_F(SellingTest, OptionsTickedInAnotherOrderMergeIntoTheFirstLine) {
  ScriptedDialogs d;
  d.active = {option(1, "A", 0), option(2, "B", 0)};
  d.chosen = ChosenOptions{{2, 1}, QStringLiteral("first")};
  cart().addItem(*d.add(item(1000, QStringLiteral("[1,2]"))));
  // Ticking order and comment do not keep the lines apart: both orders name the same options. The
  // first line's order and comment stay, and only its quantity grows.
  d.chosen = ChosenOptions{{1, 2}, QStringLiteral("second")};
  cart().addItem(*d.add(item(1000, QStringLiteral("[1,2]"))));
  ASSERT_EQ(cart().state()->lines.size(), 1);
  const CartLineModel& line = cart().state()->lines[0];
  EXPECT_EQ(line.quantity, 2);
  EXPECT_EQ(line.optionIds, (QList<int64_t>{2, 1}));
  EXPECT_EQ(line.comment, QStringLiteral("first"));
}

TEST_F(SellingTest, TheMenuComesFromTheFirstLineThatHasOne) {
  CartState state;
  CartLineModel line;
  line.name = QStringLiteral("x");
  state.lines = {line, line};
  EXPECT_EQ(SaleRecorder::orderOf(state, {}, {}, {}).menuId, std::nullopt);
  // The first line without a menu is passed over for the second line's 3, and a menu set on the
  // cart itself, 5, wins over both.
  state.lines[1].menuId = 3;
  EXPECT_EQ(SaleRecorder::orderOf(state, {}, {}, {}).menuId, 3);
  state.menuId = 5;
  EXPECT_EQ(SaleRecorder::orderOf(state, {}, {}, {}).menuId, 5);
}

TEST_F(SellingTest, ASaleFromAnAppointmentCompletesItInTheSameTransaction) {
  AppointmentsCompanion a;
  a.id = 42;
  a.reservedAt = QDateTime::currentDateTimeUtc();
  runTask(db.insert(db.appointments, a));
  CartLineModel line;
  line.name = QStringLiteral("Soin");
  line.unitPriceCents = 3000;
  cart().startAppointment(QStringLiteral("Lina"), QStringLiteral("0611"), {line}, 9, 42, {});

  // A hold marks nothing.
  EXPECT_TRUE(runTask(SaleRecorder::hold(services(), cart().state(), screen())));
  EXPECT_EQ(runTask(db.get(select(db.appointments)))[0].status, QStringLiteral("pending"));
  ASSERT_EQ(events().size(), 1u);
  cart().startAppointment(QStringLiteral("Lina"), QStringLiteral("0611"), {line}, 9, 42, {});

  ASSERT_TRUE(checkout(cash(3000), false));
  const auto appointment = runTask(db.get(select(db.appointments)));
  EXPECT_EQ(appointment[0].status, QStringLiteral("completed"));
  EXPECT_EQ(appointment[0].statusLabel, QStringLiteral("Terminée"));
  const auto queued = events();
  // The hold queued one event, and the checkout two: its order first, then the appointment's
  // completion.
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(queued[1].type, QStringLiteral("order.created"));
  EXPECT_EQ((*parseJson(queued[1].payloadJson))["receipt_print_mode"], "none");
  EXPECT_EQ(queued[2].type, QStringLiteral("appointment.completed"));
  EXPECT_EQ(*parseJson(queued[2].payloadJson), Json::parse(R"({"reservation_id":42})"));
}

TEST_F(SellingTest, TheWaiterIsTheStoredSessionsElseTheSignedInState) {
  struct Case {
    std::optional<Json> stored;
    std::optional<Json> state;
    std::optional<int64_t> id;
  };
  // The stored session wins, with the id at the top or under staff; 7.9 is cut to 7. An id in
  // quotes is not accepted, so that row falls back to the signed-in state. With neither, the sale
  // has no waiter id.
  const Case cases[] = {
      {Json{{"id", 7.9}}, Json{{"id", 3}}, 7},
      {Json{{"staff", Json{{"id", 5}}}}, Json{{"id", 3}}, 5},
      {Json{{"id", "8"}}, Json{{"id", 3}}, 3},
      {std::nullopt, Json{{"id", 3}}, 3},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SaleServices s;
    s.storedStaff = [c]() -> QCoro::Task<std::optional<Json>> { co_return c.stored; };
    s.staffState = [c] { return c.state; };
    EXPECT_EQ(runTask(SaleRecorder::currentStaffId(s)), c.id);
  }
}

TEST_F(SellingTest, TheBackgroundStepPrintsSyncsFlushesAndSpacesTheNotice) {
  const AppStrings fr = AppStrings::of(QStringLiteral("fr"));
  QStringList notices;
  auto notice = [&notices](const PrinterIssue& issue) {
    EXPECT_FALSE(issue.noPrinter);
    notices << issue.message;
  };
  // The print fails, so the printer is diagnosed for the notice. The sync still follows, and the
  // flush comes last.
  printer->prints = false;
  runTask(SaleRecorder::afterCheckout(services(), QStringLiteral("u1"), true, fr, notice));
  EXPECT_EQ(printer->calls, (QStringList{"print", "diagnose", "sync", "flush"}));
  EXPECT_EQ(printer->printed, QStringList{"u1"});
  ASSERT_EQ(notices.size(), 1);
  EXPECT_EQ(notices[0],
            QStringLiteral("Imprimante injoignable\nLe ticket est conservé et sera réimprimé "
                           "automatiquement.\nAucune adresse d’imprimante n’est configurée dans "
                           "les réglages."));

  // The spacing is the registry's: a later till opening shares it.
  now = now.addSecs(100);
  printer->calls.clear();
  // Only 100 seconds after the first notice, so a second failure is not shown and the printer is
  // not diagnosed.
  runTask(SaleRecorder::afterCheckout(services(), QStringLiteral("u2"), true, fr, notice));
  EXPECT_EQ(printer->calls, (QStringList{"print", "sync", "flush"}));
  // This makes 301 seconds since the first notice, enough for it to be shown again.
  now = now.addSecs(201);
  runTask(SaleRecorder::afterCheckout(services(), QStringLiteral("u3"), true, fr, notice));
  EXPECT_EQ(notices.size(), 2);

  printer->calls.clear();
  runTask(SaleRecorder::afterCheckout(services(), QStringLiteral("u4"), false, fr, notice));
  EXPECT_EQ(printer->calls, (QStringList{"sync", "flush"}));
}

// No printer ever set up: the sale says so, the receipt waits without attempts, and prints as
// soon as a printer is chosen.
// A pass already pushing when the sale is written ends without it: the sale's pass is asked
// again until that one is over, so the sale goes now rather than at the next timer.
TEST(SalePass, ASkippedPassRunsOnceThePassUnderWayIsOver) {
  int asked = 0;
  // The first two calls report a skipped pass and the third a real one, since the count is raised
  // before it is compared.
  const auto sync = [&asked]() -> QCoro::Task<SyncOutcome> {
    ++asked;
    co_return SyncOutcome{.ok = true, .skipped = asked < 3};
  };
  const SyncOutcome outcome = runTask(passIncludingNow(sync, std::chrono::milliseconds(1)));
  EXPECT_EQ(asked, 3);
  EXPECT_TRUE(outcome.ok);
  EXPECT_FALSE(outcome.skipped);
}

TEST_F(SellingTest, WithoutAnyPrinterTheSaleSaysSoAndTheReceiptWaitsForOne) {
  addLines();
  const std::optional<QString> uuid = checkout(cash(2500));
  ASSERT_TRUE(uuid);
  SaleServices s = saleServicesOf(*registry);  // the till's own print service
  s.syncOnce = []() -> QCoro::Task<SyncOutcome> { co_return SyncOutcome{}; };
  std::vector<PrinterIssue> issues;
  runTask(SaleRecorder::afterCheckout(s, *uuid, true, AppStrings::of(QStringLiteral("fr")),
                                      [&issues](const PrinterIssue& i) { issues.push_back(i); }));
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_TRUE(issues[0].noPrinter) << "the notice leads to the printer settings";
  EXPECT_EQ(issues[0].message,
            QStringLiteral("Aucune imprimante configurée\nLe ticket est conservé et s’imprimera "
                           "dès qu’une imprimante sera choisie."));
  const auto jobs = [this] { return runTask(db.get(select(db.printOutbox))); };
  // With no printer chosen a flush prints nothing and leaves the job pending. Attempts must stay
  // 0, because waiting for a printer is no failed try.
  for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(runTask(s.printService->flush()), 0);
  ASSERT_EQ(jobs().size(), 1u);
  EXPECT_EQ(jobs()[0].status, QStringLiteral("pending"));
  EXPECT_EQ(jobs()[0].attempts, 0) << "nothing was tried";
  EXPECT_EQ(jobs()[0].lastError, QStringLiteral("Aucune imprimante configurée."));

  test::FakePrinter printer;
  PrinterConfigForm form;
  form.connection = QStringLiteral("network");
  form.host = QStringLiteral("127.0.0.1");
  form.port = QString::number(printer.port());
  // Saving is enough: the same print service picks up the new printer on its next flush.
  runTask(form.save(registry->settingsProvider.get()));
  EXPECT_EQ(runTask(s.printService->flush()), 1);
  // The bytes arrive over a connection, which has to end before they are searched.
  ASSERT_TRUE(printer.waitForEnded(1));
  EXPECT_TRUE(printer.allBytes().contains("TOTAL"));
  EXPECT_EQ(jobs()[0].status, QStringLiteral("done"));
}

TEST(PrinterIssueMessage, FollowsTheConnectionAndTheNetwork) {
  const AppStrings fr = AppStrings::of(QStringLiteral("fr"));
  const QString head = fr.printerUnreachable() + "\n" + fr.printerTicketQueued() + "\n";
  PrinterDiagnostic usb;
  usb.connection = QStringLiteral("usb");
  EXPECT_EQ(printerIssueMessage(usb, fr), head + fr.printerUsbHint());
  PrinterDiagnostic bt;
  bt.connection = QStringLiteral("bluetooth");
  EXPECT_EQ(printerIssueMessage(bt, fr), head + fr.printerBluetoothHint());
  PrinterDiagnostic same;
  // For a network printer the hint depends on sameSubnet, which is true, false or unset for
  // unknown. The address lines list only what is known: without a terminal address there is no
  // Caisse line.
  same.host = QStringLiteral("192.168.1.50");
  same.hostIpv4 = QStringLiteral("192.168.1.50");
  same.terminalIp = QStringLiteral("192.168.1.20");
  same.sameSubnet = true;
  EXPECT_EQ(printerIssueMessage(same, fr),
            head + fr.printerSameNetwork() + "\nCaisse: 192.168.1.20\nImprimante: 192.168.1.50");
  PrinterDiagnostic named;
  named.host = QStringLiteral("printer.local");
  named.sameSubnet = false;
  EXPECT_EQ(printerIssueMessage(named, fr),
            head + fr.printerDifferentNetwork() + "\nImprimante: printer.local");
  named.sameSubnet.reset();
  EXPECT_EQ(printerIssueMessage(named, fr),
            head + fr.printerNetworkUnknown() + "\nImprimante: printer.local");
  // Nothing to send to is no unreachable printer, whatever the connection.
  for (const char* connection : {"usb", "bluetooth", "network"}) {
    PrinterDiagnostic none;
    none.connection = QString::fromLatin1(connection);
    none.configured = false;
    EXPECT_EQ(printerIssueMessage(none, fr),
              fr.printerNotConfigured() + "\n" + fr.printerNotConfiguredHint());
  }
}

TEST(ActivityGuard, RaisesOnceAndLowersOnce) {
  int count = 0;
  {
    // Raises at once and lowers on release. The destructor at the end of the block must not lower
    // a second time, or the count would be -1.
    ActivityGuard guard([&] { ++count; }, [&] { --count; });
    EXPECT_EQ(count, 1);
    guard.release();
    EXPECT_EQ(count, 0);
  }
  EXPECT_EQ(count, 0);
  {
    ActivityGuard guard([&] { ++count; }, [&] { --count; });
  }
  EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace corvanta
