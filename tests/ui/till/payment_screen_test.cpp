/*
 * Checks the payment screen and the small selling dialogs by pressing their keys and reading the
 * answer each question gives back. A question is a coroutine task: the test starts it, works the
 * widgets while it is suspended, then takes its value once a button has closed it.
 * PaymentScreenTest keeps that task in the fixture between pay() and outcome(), while
 * SellingDialogTest leaves it in a local of the test. Amounts go in and come out in cents, labels
 * show them with a comma and entry fields with a point.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QToolButton>

#include "core/money.h"
#include "i18n/app_strings.h"
#include "i18n/bidi.h"
#include "screen_fixture.h"
#include "ui/orders/orders_screen.h"
#include "ui/shell/overlay_dialog.h"
#include "ui/till/payment_screen.h"
#include "ui/till/selling_dialogs.h"
#include "ui/widgets/controlled_line_edit.h"
#include "ui/widgets/numeric_keypad.h"
#include "ui/widgets/text_controller.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;

// Written as an escape because a plain space would look the same in the expected amounts and yet
// compare unequal.
const QString kNbsp = QStringLiteral("\u00A0");

class PaymentScreenTest : public test::ScreenFixture {
 protected:
  // The payment screen pushed over a page, its outcome kept when it comes.
  PaymentScreen* pay(PaymentSetup setup) {
    open(new OrdersScreen);
    // The task has to outlive this call, since its answer comes when the screen closes. A later
    // pay() replaces it, so take the outcome first.
    task.emplace(PaymentScreen::ask(navigator, std::move(setup)));
    test::processEventsFor(30ms);
    return qobject_cast<PaymentScreen*>(navigator->top());
  }
  // Moves the task out, so call it once after each pay(). The wait runs the event loop, which lets
  // the closing screen finish its coroutine.
  std::optional<PaymentOutcome> outcome() {
    EXPECT_TRUE(test::waitUntil([&] { return task->isReady(); }));
    return test::runTask(std::move(*task));
  }
  // Presses one keypad button per character: "130" clicks key_1, key_3 and key_0.
  void type(const QString& keys) {
    for (QChar c : keys) click(("key_" + QString(c)).toLatin1().constData());
  }
  void close() {
    // Searched under the top page, because the page below may have a back button of the same name.
    QTest::mouseClick(navigator->top()->findChild<QToolButton*>(QStringLiteral("backButton")),
                      Qt::LeftButton);
  }
  // With the defaults there is no currency to choose and the sale is paid in the base one; 12500
  // stands for 125.00.
  static PaymentSetup setup(int64_t total, Json currencies = Json::array(),
                            QStringList paymentCurrencies = {}) {
    PaymentSetup s;
    s.totalCents = total;
    s.currencies = std::move(currencies);
    s.paymentCurrencies = std::move(paymentCurrencies);
    return s;
  }
  std::optional<QCoro::Task<std::optional<PaymentOutcome>>> task;
};

TEST_F(PaymentScreenTest, CashWithTheQuickAmountAndTheChange) {
  window->resize(800, 600);
  PaymentScreen* screen = pay(setup(12500));
  ASSERT_NE(screen, nullptr);
  EXPECT_FALSE(find("payConfirm")->isEnabled());
  type("130");
  // 130.00 given for 125.00 due leaves 5.00.
  EXPECT_EQ(find<QLabel>("payChange")->text(), QStringLiteral("5,00") + kNbsp + "MAD ");
  EXPECT_TRUE(find("payConfirm")->isEnabled());
  // The quick amount replaces the typed 130 by the exact sum due, so the outcome below carries
  // 12500 and not 13000.
  click("payQuick");
  EXPECT_EQ(find<ControlledLineEdit>("payAmount")->text(), QStringLiteral("125.00"));
  click("payConfirm");
  EXPECT_EQ(outcome(), (PaymentOutcome{PaymentMethod::cash, 12500, 0, {}, {}, {}}));
  EXPECT_EQ(routes(), QStringList{"OrdersScreen"});
}

TEST_F(PaymentScreenTest, TheCloseButtonGivesNothing) {
  pay(setup(12500));
  close();
  EXPECT_EQ(outcome(), std::nullopt);
}

TEST_F(PaymentScreenTest, MixedInAForeignCurrencyKeepsEachFieldsText) {
  window->resize(1024, 600);
  const Json rates =
      Json::array({Json{{"code", "MAD"}, {"rate", 1}}, Json{{"code", "EUR"}, {"rate", 10}}});
  pay(setup(25000, rates, {"EUR", "MAD"}));
  auto* picker = find<QComboBox>("payCurrency");
  ASSERT_TRUE(picker->isVisibleTo(window.get()));
  // Looked up by code, so the test does not depend on the order of the picker's entries.
  picker->setCurrentIndex(picker->findData(QStringLiteral("EUR")));
  // Cash gets "7" and mixed gets "10"; going back and forth must bring back each text and not
  // carry one over to the other.
  type("7");
  click("payMixed");
  EXPECT_EQ(find<ControlledLineEdit>("payAmount")->text(), QString());
  type("10");
  click("payCash");
  EXPECT_EQ(find<ControlledLineEdit>("payAmount")->text(), QStringLiteral("7"));
  click("payMixed");
  EXPECT_EQ(find<ControlledLineEdit>("payAmount")->text(), QStringLiteral("10"));
  // The header keeps the amount due in the base currency.
  EXPECT_EQ(find<QLabel>("payTotal")->text(), QStringLiteral("250,00") + kNbsp + "MAD ");
  click("payConfirm");
  // 10 EUR at rate 10 is 100.00 MAD, so 10000 cents are cash and the other 15000 of the 25000 due
  // go to the second part. The whole sum is 250 / 10 = 25 EUR.
  EXPECT_EQ(outcome(), (PaymentOutcome{PaymentMethod::mixed, 10000, 15000, "EUR", 25.0, 10.0}));
}

TEST_F(PaymentScreenTest, LayoutsFollowTheArea) {
  struct Case {
    QSize size;
    bool landscape;
    bool tight;
    int keyHeight;
  };
  // 699 and 800 fall on either side of the landscape limit. A low window alone is not tight: 699
  // by 500 is not, while 800 by 560 is.
  const Case cases[] = {
      {{800, 600}, true, false, 56}, {{699, 500}, false, false, 52}, {{800, 560}, true, true, 48}};
  const Json rates = Json::array(
      {Json{{"code", "MAD"}, {"rate", 1}}, Json{{"code", "EUR"}, {"rate", 10.9}, {"decimals", 3}}});
  for (const QString& language : {QStringLiteral("fr"), QStringLiteral("ar")}) {
    useLanguage(language);
    for (const Case& c : cases) {
      window->resize(c.size);
      PaymentScreen* screen = pay(setup(10000, rates, {"MAD", "EUR"}));
      test::processEventsFor(30ms);
      SCOPED_TRACE(c.size.width());
      EXPECT_EQ(screen->isLandscape(), c.landscape);
      EXPECT_EQ(screen->isTight(), c.tight);
      EXPECT_EQ(find<NumericKeypad>("payKeypad")->keyHeight(), c.keyHeight);
      for (const char* name : {"payConfirm", "payQuick", "payAmount", "payCash", "payMixed"}) {
        auto* w = find<QWidget>(name);
        ASSERT_NE(w, nullptr) << name;
        EXPECT_TRUE(w->isVisibleTo(window.get())) << name;
      }
      // Landscape puts the keypad beside the fields, whole in the window.
      const QRect keypad(find<QWidget>("payKeypad")->mapTo(window.get(), QPoint(0, 0)),
                         find<QWidget>("payKeypad")->size());
      const QRect amount(find<QWidget>("payAmount")->mapTo(window.get(), QPoint(0, 0)),
                         find<QWidget>("payAmount")->size());
      // The amount field is stretched into a column 10000 high from the top of the window, so this
      // compares horizontal positions alone: no overlap means side by side, an overlap means
      // stacked.
      EXPECT_EQ(keypad.intersects(QRect(amount.left(), 0, amount.width(), 10000)), !c.landscape);
      if (c.landscape) {
        EXPECT_TRUE(window->rect().contains(keypad));
      }
      const QString size = QStringLiteral("%1x%2").arg(c.size.width()).arg(c.size.height());
      test::saveScreen(window.get(), QStringLiteral("payment_%1_%2").arg(language, size));
      auto* picker = find<QComboBox>("payCurrency");
      picker->setCurrentIndex(picker->findData(QStringLiteral("EUR")));
      click("payQuick");
      // 100.00 MAD at 10.9 is 9.1743 EUR, cut to the three decimals the rates give that currency:
      // 9.174.
      EXPECT_EQ(find<QPushButton>("payQuick")->text(),
                amountInLine(QStringLiteral("9,174") + kNbsp + "EUR ", language == "ar"));
      EXPECT_EQ(find<ControlledLineEdit>("payAmount")->text(), QStringLiteral("9.174"));
      test::saveScreen(window.get(), QStringLiteral("payment_eur_%1_%2").arg(language, size));
      // Measured anew at each call, in window coordinates, so positions before and after the
      // change of method can be compared.
      const auto confirmAt = [&] {
        auto* confirm = find<QWidget>("payConfirm");
        return QRect(confirm->mapTo(window.get(), QPoint(0, 0)), confirm->size());
      };
      const QRect inCash = confirmAt();
      click("payCard");
      test::processEventsFor(10ms);
      EXPECT_FALSE(find<QWidget>("payKeypad")->isVisibleTo(window.get()));
      EXPECT_EQ(find<QWidget>("payCardHint")->isVisibleTo(window.get()), c.landscape);
      // "Valider" stays where the finger knows it from cash.
      EXPECT_EQ(confirmAt(), inCash);
      test::saveScreen(window.get(), QStringLiteral("payment_card_%1_%2").arg(language, size));
      // Ends the open question before the next round, whose pay() would otherwise replace a task
      // still waiting.
      close();
      EXPECT_EQ(outcome(), std::nullopt);
    }
  }
}

class SellingDialogTest : public test::ScreenFixture {
 protected:
  void SetUp() override {
    ScreenFixture::SetUp();
    // The dialogs open over the navigator's top page, so one has to be there first.
    open(new OrdersScreen);
  }
  // Gives a dialog just asked for the time to come up, and returns null if it has not.
  OverlayDialog* dialog(const char* name) {
    test::processEventsFor(20ms);
    return find<OverlayDialog>(name);
  }
  const AppStrings strings = AppStrings::of(QStringLiteral("fr"));
};

TEST_F(SellingDialogTest, ThePriceDialogReplacesTheSelectedPrice) {
  auto asking = askUnitPrice(navigator->top(), strings, QStringLiteral("Coupe homme"), 1250,
                             QStringLiteral("MAD"));
  OverlayDialog* d = dialog("unitPriceDialog");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->card()->width(), 340);
  auto* field = find<ControlledLineEdit>("unitPriceField");
  EXPECT_EQ(field->text(), QStringLiteral("12.50"));
  // The old price is wholly selected, so the first key replaces it: 9 gives "9", not "12.509", and
  // the answer is 900 cents.
  EXPECT_EQ(field->selectedText(), QStringLiteral("12.50"));
  click("key_9");
  EXPECT_EQ(field->text(), QStringLiteral("9"));
  test::saveScreen(window.get(), QStringLiteral("price_dialog_fr"));
  click("confirmButton");
  EXPECT_EQ(test::runTask(std::move(asking)), 900);

  auto empty = askUnitPrice(navigator->top(), strings, QStringLiteral("Soin"), std::nullopt, {});
  dialog("unitPriceDialog");
  EXPECT_FALSE(find("confirmButton")->isEnabled());
  // Types "1.2.", which is not a number, so confirming stays off although the field is no longer
  // empty.
  for (const char* key : {"key_1", "key_.", "key_2", "key_."}) click(key);
  EXPECT_FALSE(find("confirmButton")->isEnabled());
  click("cancelButton");
  EXPECT_EQ(test::runTask(std::move(empty)), std::nullopt);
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

TEST_F(SellingDialogTest, TheOptionPickerKeepsTickingOrderAndTheComment) {
  for (const QString& language : {QStringLiteral("fr"), QStringLiteral("ar")}) {
    useLanguage(language);
    const AppStrings text = AppStrings::of(language);
    auto money = [](int64_t cents) { return Money::format(cents, QStringLiteral("MAD")); };
    // The three options cover a surcharge, a reduction and no change of price, and the first name
    // holds markup.
    auto picking = pickOptions(
        navigator->top(), text, QStringLiteral("Brushing"),
        {option(1, "<b>Huile</b>", 150), option(2, "Masque", -50), option(3, "Sans frais", 0)},
        money);
    OverlayDialog* d = dialog("optionPickerDialog");
    ASSERT_NE(d, nullptr);
    // As wide as the comment keyboard needs for keys of a touch target.
    EXPECT_EQ(d->card()->width(), 620);
    // The sign inside the amount's isolate.
    const bool rtl = language == QLatin1String("ar");
    EXPECT_EQ(find<QLabel>("optionDelta_1")->text(),
              amountInLine(QStringLiteral("+1,50") + kNbsp + "MAD ", rtl));
    EXPECT_EQ(find<QLabel>("optionDelta_2")->text(),
              amountInLine(QStringLiteral("-0,50") + kNbsp + "MAD ", rtl));
    // A price change of zero gets no label at all, rather than one showing 0,00.
    EXPECT_EQ(find<QLabel>("optionDelta_3"), nullptr);
    // Ticked as 2 then 1, against the order of the list, so the ids below show that the answer
    // follows the ticks.
    click("option_2");
    click("option_1");
    click("commentToggle");
    click("builtInKeyboardButton");
    for (const char* key : {"key_c", "key_o", "key_u", "key_r", "key_t"}) click(key);
    test::processEventsFor(20ms);
    test::saveScreen(window.get(), QStringLiteral("option_picker_") + language);
    // Closing the comment area keeps what was typed: "court" is still in the answer.
    click("commentToggle");
    click("addButton");
    const std::optional<ChosenOptions> chosen = test::runTask(std::move(picking));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->ids, (QList<int64_t>{2, 1}));
    EXPECT_EQ(chosen->comment, QStringLiteral("court"));
  }
}

TEST_F(SellingDialogTest, HoldingAsksFirst) {
  auto asking = confirmHold(navigator->top(), strings);
  OverlayDialog* d = dialog("holdDialog");
  ASSERT_NE(d, nullptr);
  click("confirmButton");
  EXPECT_TRUE(test::runTask(std::move(asking)));
  auto again = confirmHold(navigator->top(), strings);
  dialog("holdDialog");
  click("cancelButton");
  EXPECT_FALSE(test::runTask(std::move(again)));
}

}  // namespace
}  // namespace corvanta
