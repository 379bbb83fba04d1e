#include "app/till/cart_controller.h"

#include <gtest/gtest.h>

#include <QThread>
#include <stdexcept>

#include "core/errors.h"
#include "core/money.h"
#include "run_task.h"

namespace corvanta {
namespace {

using test::runTask;
using test::waitUntil;

const QString kAnonymous = QStringLiteral("active_cart");
const QString kStaff7 = QStringLiteral("active_cart.7");

CartLineModel item(int64_t id, int64_t price, QList<int64_t> options = {}) {
  CartLineModel line;
  line.itemId = id;
  line.name = QStringLiteral("Soin %1").arg(id);
  line.unitPriceCents = price;
  line.optionIds = std::move(options);
  return line;
}

CartLineModel weighedItem(int64_t id, int64_t price, double weight) {
  CartLineModel line = item(id, price);
  line.weight = weight;
  line.unit = QStringLiteral("kg");
  return line;
}

QString cartText(const CartState& state) { return jsonText(state.toJson()); }

class CartControllerTest : public ::testing::Test {
 protected:
  PosDatabase db;
  AppStateRepository appState{db};
  CartController cart{appState};
  int restores = 0;

  void SetUp() override {
    QObject::connect(&cart, &CartController::restoreFinished, [this] { ++restores; });
  }
  // The saves the cart queued without waiting finish before the database goes: their results
  // come back in order, ahead of this read's.
  void TearDown() override { stored(QStringLiteral("active_cart")); }

  // Every write queued before it has reached the store: the database runs its work in order.
  std::optional<QString> stored(const QString& key) { return runTask(appState.get(key)); }
  void store(const QString& key, const QString& text) { runTask(appState.put(key, text)); }
  void store(const QString& key, const CartState& state) { store(key, cartText(state)); }

  void waitForRestores(int count) {
    ASSERT_TRUE(waitUntil([&] { return restores >= count; })) << "restores: " << restores;
  }
  void switchTo(std::optional<int64_t> staffId) {
    const int before = restores;
    cart.followStaff(staffId);
    waitForRestores(before + 1);
  }
  const QList<CartLineModel>& lines() const { return cart.state()->lines; }
};

TEST_F(CartControllerTest, CountedLinesMergeOnItemPriceAndOptionMultiset) {
  cart.build(std::nullopt);
  waitForRestores(1);
  cart.addItem(item(1, 1500, {1, 2}));
  cart.addItem(item(1, 1500, {2, 1}));
  ASSERT_EQ(lines().size(), 1);
  EXPECT_EQ(lines()[0].quantity, 2);

  CartLineModel renamed = item(1, 1500, {1, 2});
  renamed.name = QStringLiteral("autre");
  renamed.comment = QStringLiteral("vite");
  cart.addItem(renamed);
  ASSERT_EQ(lines().size(), 1);
  EXPECT_EQ(lines()[0].quantity, 3);
  EXPECT_EQ(lines()[0].name, QStringLiteral("Soin 1"));  // the first line stays as it was
  EXPECT_FALSE(lines()[0].comment);

  cart.addItem(item(1, 1500, {1, 1, 2}));
  cart.addItem(item(1, 1600, {1, 2}));
  cart.addItem(item(1, 1500));
  CartLineModel noId = item(0, 1500, {1, 2});
  noId.itemId.reset();
  cart.addItem(noId);
  cart.addItem(noId);
  cart.addItem(weighedItem(2, 1999, 0.25));
  cart.addItem(weighedItem(2, 1999, 0.25));
  ASSERT_EQ(lines().size(), 7);
  EXPECT_EQ(lines()[4].quantity, 2);  // two absent ids count as equal
  EXPECT_EQ(lines()[5].weight, 0.25);
  EXPECT_EQ(lines()[6].weight, 0.25);
  EXPECT_EQ(cart.state()->totalCents(), 3 * 1500 + 1500 + 1600 + 1500 + 2 * 1500 + 2 * 500);
}

TEST_F(CartControllerTest, EveryChangeIsANewStateAndIsStored) {
  cart.build(std::nullopt);
  waitForRestores(1);
  std::vector<CartStatePtr> seen;
  QObject::connect(&cart, &CartController::stateChanged,
                   [&](const CartStatePtr& s) { seen.push_back(s); });
  const CartStatePtr before = cart.state();
  cart.clear();  // the same content, still a change
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0], before);
  EXPECT_EQ(seen[0], cart.state());
  EXPECT_EQ(stored(kAnonymous),
            R"({"lines":[],"table_id":null,"category_id":null,"menu_id":null,)"
            R"("reservation_id":null,"practitioner_id":null,"delivery":{"method_id":null,)"
            R"("method_key":null,"method_name":null,"customer_name":null,"phone":null,)"
            R"("address":null},"customer":{"id":null,"phone":null,"name":null,)"
            R"("marketing_consent":false}})");
  cart.addItem(item(1, 1500));
  EXPECT_EQ(stored(kAnonymous), cartText(*cart.state()));
}

TEST_F(CartControllerTest, IncrementDecrementAndPrices) {
  cart.build(std::nullopt);
  waitForRestores(1);
  cart.addItem(item(1, 1500));
  cart.addItem(weighedItem(2, 1999, 0.25));
  cart.increment(0);
  EXPECT_EQ(lines()[0].quantity, 2);
  cart.decrement(0);
  EXPECT_EQ(lines()[0].quantity, 1);

  // A weighed line is left alone, and nothing is written.
  store(kAnonymous, QStringLiteral("marker"));
  const CartStatePtr before = cart.state();
  cart.increment(1);
  cart.decrement(1);
  EXPECT_EQ(cart.state(), before);
  EXPECT_EQ(stored(kAnonymous), QStringLiteral("marker"));

  // Outside the lines: a range error before anything changes; a price change does nothing.
  EXPECT_THROW(cart.increment(2), std::out_of_range);
  EXPECT_THROW(cart.decrement(-1), std::out_of_range);
  cart.updateUnitPrice(5, 100);
  EXPECT_EQ(cart.state(), before);
  EXPECT_EQ(stored(kAnonymous), QStringLiteral("marker"));

  cart.updateUnitPrice(1, 2000);
  EXPECT_EQ(lines()[1].unitPriceCents, 2000);
  EXPECT_EQ(lines()[1].lineTotalCents(), 500);
  cart.decrement(0);  // quantity 1: the line goes
  ASSERT_EQ(lines().size(), 1);
  EXPECT_TRUE(lines()[0].isWeighed());
}

TEST_F(CartControllerTest, ClearKeepsOnlyTheMenu) {
  cart.build(std::nullopt);
  waitForRestores(1);
  cart.selectMenu(4);
  cart.selectCategory(9);
  cart.selectTable(3);
  cart.selectCustomer(5, true, QStringLiteral("Salma"), QStringLiteral("212600000000"));
  cart.addItem(item(1, 1500));
  cart.clear();
  CartState want;
  want.menuId = 4;
  EXPECT_EQ(cartText(*cart.state()), cartText(want));
  EXPECT_EQ(stored(kAnonymous), cartText(want));
  EXPECT_EQ(stored("active_menu"), "4");
  EXPECT_EQ(stored("active_category"), "9");
}

TEST_F(CartControllerTest, TableAndDeliveryExcludeEachOther) {
  cart.build(std::nullopt);
  waitForRestores(1);
  cart.selectTable(3);
  EXPECT_EQ(stored("active_table"), "3");
  cart.selectDelivery(QStringLiteral("12 rue des Roses"), QStringLiteral("Salma"), 2,
                      QStringLiteral("home"), QStringLiteral("À domicile"),
                      QStringLiteral("0600000000"));
  const CartStatePtr delivery = cart.state();
  EXPECT_FALSE(delivery->tableId);
  EXPECT_EQ(delivery->deliveryMethodId, 2);
  EXPECT_EQ(delivery->deliveryAddress, QStringLiteral("12 rue des Roses"));
  EXPECT_EQ(stored("active_table"), QString());

  cart.selectCustomer(5, true, QStringLiteral("Salma"), QStringLiteral("212600000000"));
  cart.selectTable(3);
  const CartStatePtr table = cart.state();
  EXPECT_EQ(table->tableId, 3);
  for (const auto& field :
       {table->deliveryMethodKey, table->deliveryMethodName, table->deliveryCustomerName,
        table->deliveryPhone, table->deliveryAddress}) {
    EXPECT_FALSE(field);
  }
  EXPECT_FALSE(table->deliveryMethodId);
  EXPECT_EQ(table->customerId, 5);  // the customer is untouched
  cart.clearCustomer();
  EXPECT_FALSE(cart.state()->hasCustomer());
  EXPECT_FALSE(cart.state()->customerName);
  EXPECT_FALSE(cart.state()->marketingConsent);

  cart.selectCategory(9);
  cart.selectMenu(std::nullopt);
  EXPECT_FALSE(cart.state()->categoryId);
  EXPECT_EQ(stored("active_menu"), QString());
}

TEST_F(CartControllerTest, AppointmentReplacesTheWholeCart) {
  cart.build(std::nullopt);
  waitForRestores(1);
  cart.selectMenu(4);
  cart.selectCustomer(5, true, QStringLiteral("Salma"), QStringLiteral("212600000000"));
  cart.startAppointment(QStringLiteral("Nadia"), QStringLiteral("0611111111"),
                        {item(1, 1500), item(2, 2500)}, 12, 30, 3);
  const CartStatePtr s = cart.state();
  EXPECT_EQ(s->lines.size(), 2);
  EXPECT_EQ(s->customerName, QStringLiteral("Nadia"));
  EXPECT_EQ(s->practitionerId, 12);
  EXPECT_EQ(s->reservationId, 30);
  EXPECT_EQ(s->tableId, 3);
  EXPECT_FALSE(s->menuId);
  EXPECT_FALSE(s->customerId);
  EXPECT_FALSE(s->marketingConsent);
  cart.selectTable(4);  // later changes keep the appointment
  EXPECT_EQ(cart.state()->reservationId, 30);
  EXPECT_EQ(stored(kAnonymous), cartText(*cart.state()));
}

TEST_F(CartControllerTest, EachStaffMemberFindsTheirOwnCart) {
  cart.build(std::nullopt);
  waitForRestores(1);
  cart.addItem(item(1, 1500));
  const QString anonymous = cartText(*cart.state());

  CartState mine;
  CartLineModel labelled = item(2, 2500, {3});
  labelled.optionLabels = {QStringLiteral("Long")};
  mine.lines = {labelled};
  mine.tableId = 3;
  store(kStaff7, mine);

  switchTo(7);
  EXPECT_EQ(cart.staffId(), 7);
  EXPECT_EQ(cartText(*cart.state()), cartText(mine));
  EXPECT_EQ(stored(kAnonymous), anonymous);
  cart.increment(0);
  EXPECT_EQ(stored(kStaff7), cartText(*cart.state()));
  EXPECT_EQ(stored(kAnonymous), anonymous);

  switchTo(std::nullopt);
  EXPECT_EQ(cartText(*cart.state()), anonymous);
  switchTo(7);  // the labels came back with the line and went out again with it
  EXPECT_EQ(lines()[0].optionLabels, QStringList{QStringLiteral("Long")});
  EXPECT_EQ(lines()[0].quantity, 2);

  // The same id again is no switch: no read, no reset.
  const CartStatePtr current = cart.state();
  cart.followStaff(7);
  EXPECT_EQ(cart.state(), current);
}

TEST_F(CartControllerTest, BuildRestoresTheSignedInStaffCart) {
  CartState mine;
  mine.lines = {item(2, 2500)};
  store(kStaff7, mine);
  const CartStatePtr first = cart.build(7);
  EXPECT_TRUE(first->isEmpty());
  waitForRestores(1);
  EXPECT_EQ(cartText(*cart.state()), cartText(mine));
}

TEST_F(CartControllerTest, UnreadableStoredCartsRestoreAsEmpty) {
  const struct {
    QString text;
    std::optional<int64_t> tableId;
    qsizetype lines;
  } cases[] = {
      {QStringLiteral("not json"), std::nullopt, 0},
      {QStringLiteral("[1,2]"), std::nullopt, 0},
      {QStringLiteral("\"text\""), std::nullopt, 0},
      {QStringLiteral(R"({"table_id":3,"lines":[{"item_id":"12"}]})"), std::nullopt, 0},
      {QStringLiteral(R"({"table_id":3,"customer":{"phone":600}})"), std::nullopt, 0},
      {QStringLiteral(R"({"table_id":3,"delivery":"home"})"), std::nullopt, 0},
      {QStringLiteral(R"({"table_id":"12"})"), 12, 0},
      {QStringLiteral(R"({"table_id":3.5,"lines":[{"item_id":12}]})"), std::nullopt, 1},
  };
  int64_t staff = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    store(QStringLiteral("active_cart.%1").arg(++staff), c.text);
    switchTo(staff);
    EXPECT_EQ(cart.state()->tableId, c.tableId);
    EXPECT_EQ(lines().size(), c.lines);
    // The bad text stays until the next change overwrites it.
    EXPECT_EQ(stored(QStringLiteral("active_cart.%1").arg(staff)), c.text);
  }
}

TEST_F(CartControllerTest, AnEmptyStoredTextLeavesTheCartAsItIs) {
  store(kStaff7, QString());
  cart.build(std::nullopt);
  cart.addItem(item(1, 1500));
  switchTo(7);
  EXPECT_TRUE(cart.state()->isEmpty());  // the switch itself shows the empty cart
  EXPECT_EQ(stored(kStaff7), QString());
}

// A read started for one staff member must not land on another's cart: staff 7 signs in and
// out before their cart is read; the anonymous cart is empty in the store.
TEST_F(CartControllerTest, AStaleRestoreNeverWinsAfterSigningOut) {
  CartState mine;
  mine.lines = {item(2, 2500)};
  store(kStaff7, mine);
  cart.build(std::nullopt);
  waitForRestores(1);

  cart.followStaff(7);
  cart.followStaff(std::nullopt);  // before staff 7's cart has been read
  waitForRestores(3);
  EXPECT_TRUE(cart.state()->isEmpty());
  cart.addItem(item(1, 1500));
  EXPECT_EQ(lines().size(), 1);
  EXPECT_EQ(stored(kStaff7), cartText(mine));
  EXPECT_EQ(stored(kAnonymous), cartText(*cart.state()));
}

// The anonymous cart, read late, must not be shown to staff 7 and then written over theirs.
TEST_F(CartControllerTest, TheAnonymousCartIsNeverWrittenOverAStaffCart) {
  CartState anonymous;
  anonymous.lines = {item(1, 1500)};
  store(kAnonymous, anonymous);
  cart.build(std::nullopt);
  cart.followStaff(7);  // before the anonymous cart has been read; staff 7 has none stored
  waitForRestores(2);
  EXPECT_TRUE(cart.state()->isEmpty());
  cart.addItem(item(3, 900));
  EXPECT_EQ(lines().size(), 1);
  EXPECT_EQ(stored(kStaff7), cartText(*cart.state()));
  EXPECT_EQ(stored(kAnonymous), cartText(anonymous));
}

// A tap landing while the stored cart is read is applied on it, never in place of it: the
// store ends equal to the screen.
TEST_F(CartControllerTest, AChangeDuringARestoreLandsOnTheStoredCart) {
  CartState mine;
  mine.lines = {item(2, 2500), item(4, 100), item(5, 300)};
  store(kStaff7, mine);
  cart.build(std::nullopt);
  waitForRestores(1);
  // The worker is busy for 200 ms: the read of staff 7's cart waits behind it.
  auto busy = db.run([](Connection&) { QThread::msleep(200); });
  cart.followStaff(7);
  EXPECT_TRUE(cart.isRestoring());
  test::processEventsFor(std::chrono::milliseconds(50));
  cart.addItem(item(3, 900));
  cart.increment(0);  // line 0 now is the new line, which is line 3 once restored
  EXPECT_EQ(lines().size(), 1);
  waitForRestores(2);
  EXPECT_FALSE(cart.isRestoring());
  ASSERT_EQ(lines().size(), 4);
  EXPECT_EQ(lines()[0].itemId, 2);
  EXPECT_EQ(lines()[0].quantity, 1);
  EXPECT_EQ(lines()[3].itemId, 3);
  EXPECT_EQ(lines()[3].quantity, 2);
  EXPECT_EQ(stored(kStaff7), cartText(*cart.state()));
  runTask(std::move(busy));

  // A tap merging into a stored line raises it.
  cart.followStaff(std::nullopt);
  waitForRestores(3);
  auto busyAgain = db.run([](Connection&) { QThread::msleep(100); });
  cart.followStaff(7);
  cart.addItem(item(2, 2500));
  waitForRestores(4);
  ASSERT_EQ(lines().size(), 4);
  EXPECT_EQ(lines()[0].quantity, 2);
  EXPECT_EQ(stored(kStaff7), cartText(*cart.state()));
  runTask(std::move(busyAgain));
}

// Staff 7 taps while their stored cart is read, then staff 8 takes the till before the read
// ends: the tap is 7's and lands on 7's stored cart, which keeps its line.
TEST_F(CartControllerTest, ARestoreOvertakenByASwitchKeepsTheStoredCartAndTheTap) {
  cart.build(std::nullopt);
  waitForRestores(1);
  // The read of `staff`'s cart waits behind a busy worker; a tap, then staff 8 signs in.
  const auto tapThenSwitch = [&](int64_t staff, const CartLineModel& tap) {
    auto busy = db.run([](Connection&) { QThread::msleep(150); });
    const int before = restores;
    cart.followStaff(staff);
    cart.addItem(tap);
    cart.followStaff(8);
    waitForRestores(before + 2);
    runTask(std::move(busy));
  };
  CartState mine;
  mine.lines = {item(2, 2500)};
  store(kStaff7, mine);
  tapThenSwitch(7, item(3, 900));
  CartState expected = mine;
  expected.lines.append(item(3, 900));
  EXPECT_EQ(stored(kStaff7), cartText(expected));
  EXPECT_EQ(stored(QStringLiteral("active_cart.8")), std::nullopt);
  EXPECT_TRUE(cart.state()->isEmpty());
  switchTo(7);
  EXPECT_EQ(cartText(*cart.state()), cartText(expected));

  // With nothing stored yet, the tap alone is that member's cart.
  tapThenSwitch(9, item(4, 100));
  CartState tapped;
  tapped.lines = {item(4, 100)};
  EXPECT_EQ(stored(QStringLiteral("active_cart.9")), cartText(tapped));
  EXPECT_EQ(stored(QStringLiteral("active_cart.8")), std::nullopt);
}

TEST_F(CartControllerTest, ADeeplyNestedStoredCartRestoresAsEmpty) {
  // 100 000 levels under "table_id": read at every start, it must never overflow the stack.
  const QString deep = QStringLiteral("{\"lines\":[{\"item_id\":1}],\"table_id\":") +
                       QString(100000, QLatin1Char('[')) + QString(100000, QLatin1Char(']')) +
                       QLatin1Char('}');
  store(kStaff7, deep);
  cart.build(7);
  waitForRestores(1);
  EXPECT_TRUE(cart.state()->isEmpty());
  cart.addItem(item(1, 100));
  EXPECT_EQ(stored(kStaff7), cartText(*cart.state()));
}

TEST_F(CartControllerTest, AChangePastTheLargestAmountIsRefused) {
  cart.build(std::nullopt);
  waitForRestores(1);
  cart.addItem(item(1, kMaxCents));
  EXPECT_EQ(cart.state()->totalCents(), kMaxCents);
  const CartStatePtr before = cart.state();
  EXPECT_THROW(cart.addItem(item(2, 1)), InvalidDataException);
  EXPECT_THROW(cart.addItem(item(1, kMaxCents)), InvalidDataException);  // would merge: 2×
  EXPECT_THROW(cart.increment(0), InvalidDataException);
  EXPECT_THROW(cart.updateUnitPrice(0, kMaxCents + 1), InvalidDataException);
  EXPECT_EQ(cart.state(), before);
  EXPECT_EQ(stored(kAnonymous), cartText(*before));
  cart.updateUnitPrice(0, 5);
  EXPECT_EQ(cart.state()->totalCents(), 5);
}

}  // namespace
}  // namespace corvanta
