/*
 * Drives the customer, delivery and phone directory dialogs in a window, with canned server
 * answers. SetUp opens a page to host a dialog; openCustomer and openDelivery start one in the
 * background and hand back a shared record that fills in when the dialog ends. A test then taps
 * and types, waits for answers that arrive later, and reads the fields, the requests the server
 * recorded and that record. Cart contents and delivery methods have to be in place before a dialog
 * opens, because its start values are taken at that moment.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "app/customers/customer_lookup.h"
#include "app/shell/detach.h"
#include "app/shell/terminal_config_controller.h"
#include "app/till/cart_controller.h"
#include "data/local/customer_repository.h"
#include "screen_fixture.h"
#include "ui/customers/customer_dialog.h"
#include "ui/customers/customer_fields.h"
#include "ui/customers/delivery_dialog.h"
#include "ui/customers/phone_directory_dialog.h"
#include "ui/till/sales_screen.h"
#include "ui/widgets/controlled_line_edit.h"
#include "ui/widgets/mini_keyboard.h"

namespace corvanta {
namespace {

using test::FakeResponse;
using test::runTask;
using test::waitUntil;
using namespace std::chrono_literals;
using Field = CustomerFields::Field;

const QString kApi = QStringLiteral("/api/v1/pos");
const QString kSearch = kApi + QStringLiteral("/customers/search");
const QString kRecent = kApi + QStringLiteral("/phone-numbers/recent");

Json parse(const char* text) { return Json::parse(text); }

// Three entries of falling completeness: a full one, a bare number, and one whose name holds
// markup. Only the first has number_raw, so picking it fills the field with the spaced form, while
// picking the second fills it with number itself. has_more false ends the paging.
const char* kThreeNumbers = R"({"numbers": [
    {"number": "212612345678", "number_raw": "06 12 34 56 78", "type": "missed", "call_count": 3,
     "last_call_at": "2026-03-03T18:40:00", "customer": {"name": "Nadia Benali"},
     "addresses": [{"address": "25 boulevard d'Anfa, Casablanca"}],
     "orders": [{"reference": "R1", "total": 120, "currency": "MAD"}]},
    {"number": "212622222222", "type": "outgoing"},
    {"number": "212633333333", "customer": {"name": "<b>Salma</b>"}}], "has_more": false})";

// An array, not an object, so that it serves twice: storeCustomers takes it as it is, and a search
// answer wraps it under "customers". The phone is in local form, the note holds markup, and the
// first address is the default one.
const char* kProfile = R"([{"id": 9, "phone": "0612345678", "name": "Nadia Benali",
    "marketing_consent": true, "orders_count": 4, "orders_total": 480.5,
    "last_order_at": "2026-03-03T18:40:00",
    "favorite_items": [{"name": "Brushing", "quantity": 3}, {"name": "Soin à l'argan", "quantity": 1}],
    "favorite_options": [{"name": "Long", "quantity": 2}],
    "preferences_note": "Préfère le <i>matin</i>",
    "addresses": [{"id": 1, "label": "Maison", "address": "25 boulevard d'Anfa, Casablanca", "is_default": true},
                  {"id": 2, "label": "Travail", "address": "12 rue Ibn Battouta, Rabat"}]}])";

// Both dialogs name their fields widget "customerFields", so the field helpers here serve either
// one. They look the widget up at each call, as a dialog opened later has widgets of its own.
class CustomerDialogsTest : public test::ScreenFixture {
 protected:
  // The base set-up comes first because the server, the window and the registry used here come
  // from it. Routes that a test does not set answer with an empty object, and a test replaces an
  // answer by setting the same route again.
  void SetUp() override {
    ScreenFixture::SetUp();
    server->setFallback(FakeResponse::json(Json::object()));
    server->on("GET", kRecent, FakeResponse::json(parse(kThreeNumbers)));
    server->on("GET", kSearch, FakeResponse::json({{"customers", Json::array()}}));
    window->resize(1024, 600);
    page = open(new Page);
  }
  CartController& cart() { return registry->cartProvider(); }
  void storeCustomers(const char* json) {
    runTask(registry->customerRepositoryProvider.get().applyCustomers(parse(json)));
  }
  // Saving alone is not enough: the load afterwards brings the stored methods into the provider's
  // state, which openDelivery reads. Call it before openDelivery.
  void useMethods(const char* methods) {
    Json config = {{"delivery_methods", parse(methods)}};
    runTask(settings().saveTerminalConfig(config));
    runTask(registry->terminalConfigProvider().load());
  }
  template <class Selection>
  struct Opened {
    // Kept apart from selection, because a cancelled dialog also ends, with an empty selection.
    // Without it a test could not tell "cancelled" from "still open".
    bool done = false;
    std::optional<Selection> selection;
  };
  // Starts the dialog without waiting for its end, so the test can act on it, and returns once its
  // content exists. The record is shared between the test and the coroutine, so it lives as long
  // as either needs it.
  std::shared_ptr<Opened<CustomerSelection>> openCustomer(CustomerDialogStart start) {
    auto opened = std::make_shared<Opened<CustomerSelection>>();
    // The coroutine takes its values as parameters and captures nothing. Parameters are copied
    // into the coroutine's frame, whereas captures would stay in this local lambda, which is gone
    // once openCustomer returns and the dialog is still open.
    auto run = [](QWidget* host, ServiceRegistry* r, CustomerDialogStart s,
                  std::shared_ptr<Opened<CustomerSelection>> out) -> QCoro::Task<> {
      auto opening = CustomerDialog::open(host, *r, s);
      // Set before done, so that a test that has seen done can read the selection.
      out->selection = co_await opening;
      out->done = true;
    };
    detach(run(page, registry.get(), std::move(start), opened), QStringLiteral("test"));
    // EXPECT rather than ASSERT, since a fatal assertion returns nothing and cannot stand in a
    // function that returns a value.
    EXPECT_TRUE(waitUntil([&] { return find<QWidget>("customerDialogContent") != nullptr; }));
    return opened;
  }
  // Works as openCustomer does, but also hands over the delivery methods, read from the terminal
  // configuration when the coroutine runs. Methods loaded later do not reach a dialog that is
  // already open through this argument.
  std::shared_ptr<Opened<DeliverySelection>> openDelivery(DeliveryDialogStart start) {
    auto opened = std::make_shared<Opened<DeliverySelection>>();
    auto run = [](QWidget* host, ServiceRegistry* r, DeliveryDialogStart s,
                  std::shared_ptr<Opened<DeliverySelection>> out) -> QCoro::Task<> {
      auto opening =
          DeliveryDialog::open(host, *r, deliveryMethods(r->terminalConfigProvider().state()), s);
      out->selection = co_await opening;
      out->done = true;
    };
    detach(run(page, registry.get(), std::move(start), opened), QStringLiteral("test"));
    EXPECT_TRUE(waitUntil([&] { return find<QWidget>("deliveryDialogContent") != nullptr; }));
    return opened;
  }
  CustomerFields* fields() { return find<CustomerFields>("customerFields"); }
  QString fieldText(Field f) { return fields()->text(f); }
  // False for a widget that does not exist as well as for a hidden one. isVisibleTo asks about the
  // widgets between this one and the window, so the answer does not depend on the window itself
  // being on screen.
  bool shown(const char* name) {
    auto* w = find<QWidget>(name);
    return w && w->isVisibleTo(window.get());
  }
  void tapField(const char* name) {
    auto* edit = find<ControlledLineEdit>(name);
    ASSERT_NE(edit, nullptr);
    QTest::mouseClick(edit, Qt::LeftButton);
  }
  // Types on the built-in keyboard, one key after the other.
  void typeKeys(const QString& keys) {
    // The keys are searched again for every character, so a key that appears after the previous
    // tap is found too. Hidden keys are passed over; a character with no visible key fails the
    // test and is named in the message.
    for (const QChar c : keys) {
      QPushButton* key = nullptr;
      for (QPushButton* b : find<MiniKeyboard>("mini-keyboard")->findChildren<QPushButton*>()) {
        if (b->text() == QString(c) && b->isVisibleTo(window.get())) key = b;
      }
      ASSERT_NE(key, nullptr) << QString(c).toStdString();
      QTest::mouseClick(key, Qt::LeftButton);
    }
  }
  void shot(const QString& name) {
    // Lets pending layout and painting finish first, or the picture could show the state before
    // the last tap.
    test::processEventsFor(60ms);
    test::saveScreen(window.get(), name);
  }

  // The host of the dialogs that the open helpers start. A test that resets the navigator has to
  // set it again before opening another dialog.
  Page* page = nullptr;
};

// What the cart already holds goes before what the look-up finds: the profile fills in what the
// cart lacks, here the customer's id and the consent.
TEST_F(CustomerDialogsTest, ACartWithADeliveryPhoneOpensWithItAndLooksItUp) {
  server->on("GET", kSearch, FakeResponse::json({{"customers", parse(kProfile)}}));
  cart().selectDelivery(QStringLiteral("Rue 1"), QStringLiteral("Nadia"), 1, QStringLiteral("home"),
                        QStringLiteral("Livraison"), QStringLiteral("0612345678"));
  auto opened = openCustomer(customerDialogStart(*cart().state()));
  ASSERT_TRUE(waitUntil([&] { return fields()->text(Field::phone) == "0612345678"; }));
  ASSERT_TRUE(waitUntil([&] { return shown("customerProfileSummary"); }));
  // The search sends the phone as the cart holds it, in local form. The form starting with 212
  // appears only in the saved selection.
  EXPECT_EQ(server->requestsTo(kSearch).last().queryValue("q"), QStringLiteral("0612345678"));
  EXPECT_TRUE(shown("foundCheck"));
  EXPECT_FALSE(shown("recentNumbers"));                        // the phone is not blank
  EXPECT_EQ(fieldText(Field::name), QStringLiteral("Nadia"));  // a name typed is kept
  // The profile's default address is another one, on boulevard d'Anfa, so this shows that the
  // cart's address was not overwritten.
  EXPECT_EQ(fieldText(Field::address), QStringLiteral("Rue 1"));
  // Outside text is plain.
  for (QLabel* label : window->findChildren<QLabel*>()) {
    if (label->text().contains(QStringLiteral("<i>"))) {
      EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
  }
  for (QLabel* chip : window->findChildren<QLabel*>(QStringLiteral("favouriteChip"))) {
    EXPECT_EQ(chip->textFormat(), Qt::PlainText);
  }
  // Two favourite items and one favourite option make three chips.
  EXPECT_EQ(window->findChildren<QLabel*>(QStringLiteral("favouriteChip")).size(), 3);
  shot(QStringLiteral("customer_dialog_profile_fr"));
  click("saveCustomerButton");
  ASSERT_TRUE(waitUntil([&] { return opened->done; }));
  ASSERT_TRUE(opened->selection);
  EXPECT_EQ(opened->selection->customerId, 9);
  // The dialog returns the phone in international form: 0612345678 loses its leading 0 and gains
  // 212, which gives 212612345678.
  EXPECT_EQ(opened->selection->phone, QStringLiteral("212612345678"));
  EXPECT_TRUE(opened->selection->marketingConsent);
}

TEST_F(CustomerDialogsTest, TypingSavingAndTheMessage) {
  auto opened = openCustomer({});
  ASSERT_TRUE(waitUntil([&] { return find<QListWidget>("recentNumberList")->count() == 3; }));
  EXPECT_TRUE(shown("recentNumbers"));
  shot(QStringLiteral("customer_dialog_empty_fr"));
  tapField("phoneField");
  EXPECT_TRUE(shown("mini-keyboard"));
  EXPECT_TRUE(find<ControlledLineEdit>("phoneField")->isKeypadOnly());
  EXPECT_TRUE(find<ControlledLineEdit>("phoneField")->property("activeField").toBool());
  typeKeys(QStringLiteral("06"));
  // Gives a search the time to go out, so that the empty request list below means that none was
  // started and not that it was still to come.
  QTest::qWait(450);
  EXPECT_TRUE(server->requestsTo(kSearch).isEmpty());  // two characters search nothing
  EXPECT_FALSE(shown("recentNumbers"));
  typeKeys(QStringLiteral("12345678"));
  // Eight more taps end in one request that carries the full number, not in one request per digit.
  ASSERT_TRUE(waitUntil([&] { return server->requestsTo(kSearch).size() == 1; }));
  EXPECT_EQ(server->requestsTo(kSearch).last().queryValue("q"), QStringLiteral("0612345678"));

  // The keyboard switch: the system keyboard, then back.
  click("keyboardModeButton");
  EXPECT_FALSE(shown("mini-keyboard"));
  EXPECT_FALSE(find<ControlledLineEdit>("phoneField")->isKeypadOnly());
  EXPECT_EQ(find<QToolButton>("keyboardModeButton")->text().contains("Clavier intégré"), true);
  click("keyboardModeButton");
  EXPECT_TRUE(shown("mini-keyboard"));

  // Text without a digit is refused on saving: the message appears and the dialog stays open, so
  // the same dialog can then be saved with a good number.
  fields()->setText(Field::phone, QStringLiteral("abc"));
  click("saveCustomerButton");
  EXPECT_EQ(find<QLabel>("customerError")->text(),
            QStringLiteral("Saisissez un numéro de téléphone."));
  EXPECT_FALSE(opened->done);
  fields()->setText(Field::phone, QStringLiteral("06 12 34 56 78"));
  click("saveCustomerButton");
  ASSERT_TRUE(waitUntil([&] { return opened->done; }));
  EXPECT_EQ(opened->selection->phone, QStringLiteral("212612345678"));
  // The search answers with no customers, so the number is saved without an id. An unknown
  // customer is still a valid selection.
  EXPECT_FALSE(opened->selection->customerId);
}

TEST_F(CustomerDialogsTest, ARecentNumberFillsThePhone) {
  server->on("GET", kSearch, FakeResponse::json({{"customers", parse(kProfile)}}));
  auto opened = openCustomer({});
  auto* list = find<QListWidget>("recentNumberList");
  ASSERT_TRUE(waitUntil([&] { return list->count() == 3; }));
  // Brings the keyboard up first, so that the check below shows that choosing a number puts it
  // away.
  tapField("nameField");
  EXPECT_TRUE(shown("mini-keyboard"));
  EXPECT_EQ(window->findChildren<QPushButton*>(QStringLiteral("chooseRecentNumber")).size(), 3);
  QTest::mouseClick(window->findChildren<QPushButton*>(QStringLiteral("chooseRecentNumber"))[0],
                    Qt::LeftButton);
  // The first entry's number_raw, with its spaces, and not its number 212612345678.
  EXPECT_EQ(fieldText(Field::phone), QStringLiteral("06 12 34 56 78"));
  EXPECT_FALSE(shown("recentNumbers"));
  EXPECT_FALSE(shown("mini-keyboard"));
  ASSERT_TRUE(waitUntil([&] { return shown("customerProfileSummary"); }));
  // No name had been typed, so the profile's name fills the empty field. In the test with a
  // delivery phone the field already held "Nadia" and kept it.
  EXPECT_EQ(fieldText(Field::name), QStringLiteral("Nadia Benali"));
  EXPECT_TRUE(shown("addressSuggestions"));
  useLanguage(QStringLiteral("ar"));
  shot(QStringLiteral("customer_dialog_profile_ar"));
  click("cancelButton");
  ASSERT_TRUE(waitUntil([&] { return opened->done; }));
  // Cancelling ends the dialog with no selection at all, unlike the remove button, which gives a
  // selection with clear set.
  EXPECT_FALSE(opened->selection);
}

TEST_F(CustomerDialogsTest, SuggestionsAndTheRemoveButton) {
  // The two phones differ only in their last digit, so typing 0611 matches both. The server's
  // search answers with nothing in this test, so the suggestions come from these stored customers.
  storeCustomers(R"([{"id": 1, "phone": "0611111111", "name": "Amal"},
                     {"id": 2, "phone": "0611111112", "name": "Amina"}])");
  cart().selectCustomer(2, true, QStringLiteral("Amina"), QStringLiteral("212611111112"));
  auto opened = openCustomer(customerDialogStart(*cart().state()));
  ASSERT_TRUE(waitUntil([&] { return fieldText(Field::phone) == "212611111112"; }));
  // Emptied first, because the cart's number fills the field and the keys would add to it.
  fields()->setText(Field::phone, QString());
  tapField("phoneField");
  typeKeys(QStringLiteral("0611"));
  ASSERT_TRUE(waitUntil([&] { return find<QListWidget>("customerSuggestions")->count() == 2; }));
  useLanguage(QStringLiteral("ar"));
  shot(QStringLiteral("customer_dialog_suggestions_ar"));
  useLanguage(QStringLiteral("fr"));
  shot(QStringLiteral("customer_dialog_suggestions_fr"));
  click("removeCustomerButton");
  ASSERT_TRUE(waitUntil([&] { return opened->done; }));
  ASSERT_TRUE(opened->selection);
  EXPECT_TRUE(opened->selection->clear);
}

TEST_F(CustomerDialogsTest, TheDirectoryPicksAndReloadsTheRecentNumbers) {
  auto opened = openCustomer({});
  // The count of requests tells who asked: the first comes from the customer dialog, the second
  // from the directory, and the third from the customer dialog again once the directory is closed.
  ASSERT_TRUE(waitUntil([&] { return server->requestsTo(kRecent).size() == 1; }));
  click("allNumbersButton");
  auto* list = find<QListView>("directoryList");
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(waitUntil([&] { return list->model()->rowCount() == 3; }));
  QTest::qWait(100);
  EXPECT_EQ(server->requestsTo(kRecent).size(), 2);  // has_more false: no further page
  EXPECT_EQ(list->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  shot(QStringLiteral("phone_directory_fr"));
  useLanguage(QStringLiteral("ar"));
  shot(QStringLiteral("phone_directory_ar"));
  useLanguage(QStringLiteral("fr"));
  click("closeButton");
  ASSERT_TRUE(waitUntil([&] { return server->requestsTo(kRecent).size() == 3; }));

  click("allNumbersButton");
  // The old pointer belongs to the directory just closed. The wait looks the list up again until
  // the new one is visible with its three rows.
  list = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    list = find<QListView>("directoryList");
    return list && list->model()->rowCount() == 3 && list->isVisible();
  }));
  // The rows are painted by the view and are no widgets, so the tap goes to the viewport at the
  // middle of row 1, the second number.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualRect(list->model()->index(1, 0)).center());
  ASSERT_TRUE(waitUntil([&] { return fieldText(Field::phone) == "212622222222"; }));
  // Choosing a number ends the directory alone; the customer dialog stays open with the phone
  // filled in.
  EXPECT_FALSE(opened->done);
}

TEST_F(CustomerDialogsTest, TheDirectoryFillsItsListAndShowsItsStates) {
  // Serves pages of five numbers made from the offset: offset 5 gives 21265 to 21269, offset 10
  // gives 212610 to 212614. has_more turns false at offset 15, so there are at most 20 numbers.
  server->on("GET", kRecent, [](const test::RecordedRequest& r) {
    const int offset = r.queryValue("offset").toInt();
    Json numbers = Json::array();
    for (int i = 0; i < 5; ++i)
      numbers.push_back({{"number", "2126" + std::to_string(offset + i)}});
    return FakeResponse::json({{"numbers", numbers}, {"has_more", offset < 15}});
  });
  auto opened = openCustomer({});
  click("allNumbersButton");
  auto* list = find<QListView>("directoryList");
  // Pages load until the list can scroll; each is listed once.
  ASSERT_TRUE(waitUntil([&] { return list->verticalScrollBar()->maximum() > 0; }));
  QTest::qWait(100);
  const int rows = list->model()->rowCount();
  EXPECT_GE(rows, 10);
  // A multiple of five means that whole pages were added, with none cut short or partly repeated.
  EXPECT_EQ(rows % 5, 0);
  click("refreshButton");
  ASSERT_TRUE(waitUntil([&] { return list->model()->rowCount() >= 10; }));
  QTest::qWait(100);
  QStringList numbers;
  for (int i = 0; i < list->model()->rowCount(); ++i) {
    numbers << list->model()->index(i, 0).data().toString();
  }
  // removeDuplicates returns how many entries it took out, so 0 means that the refresh did not
  // list a number twice.
  EXPECT_EQ(numbers.removeDuplicates(), 0);
  click("closeButton");

  // The server's own message "x" is not shown; the directory puts up its own text with a retry
  // button. The retry then gets an empty list, which has a state apart from the failure.
  server->on("GET", kRecent, FakeResponse::json({{"message", "x"}}, 500));
  click("allNumbersButton");
  ASSERT_TRUE(waitUntil([&] { return shown("directoryFailed"); }));
  EXPECT_EQ(find<QLabel>("directoryError")->text(),
            QStringLiteral("Impossible de charger les numéros."));
  EXPECT_TRUE(shown("retryButton"));
  server->on("GET", kRecent, FakeResponse::json(parse(R"({"numbers": []})")));
  click("retryButton");
  ASSERT_TRUE(waitUntil([&] { return shown("directoryEmpty"); }));
  click("closeButton");
}

TEST_F(CustomerDialogsTest, DeliveryWithoutMethodsOnlyCancels) {
  auto opened = openDelivery({});
  EXPECT_TRUE(shown("noDeliveryMethods"));
  // With no method there is nothing to save, so the button is not built at all and only cancelling
  // is left.
  EXPECT_EQ(find<QPushButton>("saveDeliveryButton"), nullptr);
  click("cancelButton");
  ASSERT_TRUE(waitUntil([&] { return opened->done; }));
  EXPECT_FALSE(opened->selection);
}

TEST_F(CustomerDialogsTest, DeliveryFillsFromAKnownPhone) {
  // The second method's Arabic name is a single space. A blank translation counts as none, so the
  // list falls back to "Retrait".
  useMethods(R"([{"id": 1, "key": "home", "name": "Livraison", "names": {"ar": "توصيل"}},
                 {"id": 2, "key": "pickup", "name": "Retrait", "names": {"ar": " "}}])");
  storeCustomers(kProfile);
  useLanguage(QStringLiteral("ar"));
  // No method has the id 7, so the dialog selects the first one, and the selection saved at the
  // end has methodId 1.
  auto opened = openDelivery({.methodId = 7});
  auto* method = find<QComboBox>("deliveryMethod");
  EXPECT_EQ(method->currentIndex(), 0);
  EXPECT_EQ(method->itemText(0), QStringLiteral("توصيل"));
  EXPECT_EQ(method->itemText(1), QStringLiteral("Retrait"));
  shot(QStringLiteral("delivery_dialog_empty_ar"));
  tapField("nameField");
  typeKeys(QStringLiteral("lina"));
  tapField("phoneField");
  // One digit short of the stored number. Nothing may be looked up yet, neither here nor on the
  // server; the tenth digit completes 0612345678 and brings the match.
  typeKeys(QStringLiteral("061234567"));
  QTest::qWait(600);
  EXPECT_TRUE(server->requestsTo(kSearch).isEmpty());
  EXPECT_FALSE(shown("foundCheck"));
  typeKeys(QStringLiteral("8"));
  ASSERT_TRUE(waitUntil([&] { return shown("foundCheck"); }));
  EXPECT_EQ(fieldText(Field::name), QStringLiteral("lina"));
  EXPECT_EQ(fieldText(Field::address), QStringLiteral("25 boulevard d'Anfa, Casablanca"));
  EXPECT_FALSE(shown("mini-keyboard"));
  EXPECT_TRUE(server->requestsTo(kSearch).isEmpty());  // found locally
  shot(QStringLiteral("delivery_dialog_profile_ar"));
  auto* keyboardSwitch = find<QToolButton>("keyboardModeButton");
  // The parent's rect and the button's geometry are both in the parent's coordinates, so their
  // centres can be compared directly.
  const QRect card = keyboardSwitch->parentWidget()->rect();
  EXPECT_GT(keyboardSwitch->geometry().center().x(), card.center().x());  // right in Arabic too
  useLanguage(QStringLiteral("fr"));
  shot(QStringLiteral("delivery_dialog_profile_fr"));
  click("saveDeliveryButton");
  ASSERT_TRUE(waitUntil([&] { return opened->done; }));
  // The delivery dialog returns the phone as it was typed, where the customer dialog turns it into
  // the form starting with 212.
  EXPECT_EQ(opened->selection->phone, QStringLiteral("0612345678"));
  EXPECT_EQ(opened->selection->customerId, 9);
  EXPECT_EQ(opened->selection->methodId, 1);
}

TEST_F(CustomerDialogsTest, DeliveryNeedsAnAddressExceptForPickup) {
  useMethods(R"([{"id": 1, "key": "home", "name": "Livraison"},
                 {"id": 2, "key": "pickup", "name": "Retrait"}])");
  // Neither answer has the number typed below, so they are offered as suggestions and no profile
  // is filled in. The address therefore stays empty, which the refusal further down needs.
  server->on("GET", kSearch, FakeResponse::json(parse(R"({"customers": [
      {"id": 5, "phone": "0611111112", "name": "Amina"}, {"id": 6, "phone": "0622222222"}]})")));
  auto opened = openDelivery({.methodId = 1});
  tapField("phoneField");
  typeKeys(QStringLiteral("0699999999"));
  ASSERT_TRUE(waitUntil([&] { return find<QListWidget>("customerSuggestions")->count() == 2; }));
  shot(QStringLiteral("delivery_dialog_suggestions_fr"));
  click("saveDeliveryButton");
  EXPECT_EQ(find<QLabel>("customerError")->text(),
            registry->stringsProvider.get().deliveryMissing());
  EXPECT_FALSE(opened->done);
  auto* method = find<QComboBox>("deliveryMethod");
  // Only the method changes between the two attempts: the empty address refused for home delivery
  // is accepted for pickup.
  method->setCurrentIndex(1);
  click("saveDeliveryButton");
  ASSERT_TRUE(waitUntil([&] { return opened->done; }));
  EXPECT_EQ(opened->selection->methodKey, QStringLiteral("pickup"));
  EXPECT_EQ(opened->selection->address, QString());
}

TEST_F(CustomerDialogsTest, TheTillsCustomerButtonAndDelivery) {
  useMethods(R"([{"id": 1, "key": "home", "name": "Livraison"}])");
  runTask(settings().setToken(QStringLiteral("tok")));
  server->on("POST", kApi + QStringLiteral("/sync/push"),
             FakeResponse::json({{"results", Json::array()}}));
  auto* till = open(new SalesScreen);
  ASSERT_TRUE(waitUntil([&] { return till->isStarted(); }));
  auto* button = find<QToolButton>("customerButton");
  ASSERT_TRUE(button->isVisibleTo(window.get()));
  EXPECT_TRUE(button->text().contains(QStringLiteral("Client")));
  EXPECT_EQ(button->property("customerIcon").toString(), QStringLiteral("personAdd"));
  click("customerButton");
  ASSERT_TRUE(waitUntil([&] { return find<QWidget>("customerDialogContent") != nullptr; }));
  fields()->setText(Field::phone, QStringLiteral("06 12 34 56 78"));
  click("saveCustomerButton");
  ASSERT_TRUE(waitUntil([&] { return cart().state()->customerPhone == "212612345678"; }));
  EXPECT_EQ(button->property("customerIcon").toString(), QStringLiteral("person"));
  EXPECT_TRUE(button->text().contains(QStringLiteral("212612345678")));

  click("customerButton");
  // This button is there because the cart now has a customer. Waiting for it also makes sure that
  // the second dialog is open before the tap.
  ASSERT_TRUE(waitUntil([&] { return find<QPushButton>("removeCustomerButton") != nullptr; }));
  click("removeCustomerButton");
  ASSERT_TRUE(waitUntil([&] { return !cart().state()->customerPhone; }));
  EXPECT_FALSE(cart().state()->marketingConsent);
  EXPECT_TRUE(button->text().contains(QStringLiteral("Client")));
  EXPECT_EQ(button->property("customerIcon").toString(), QStringLiteral("personAdd"));

  click("destinationButton");
  auto* list = find<QListWidget>("destinationList");
  // Row 1 is the one that opens the delivery dialog, so the list needs at least two rows before
  // the tap.
  ASSERT_TRUE(waitUntil([&] { return list && list->count() >= 2; }));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualItemRect(list->item(1)).center());
  ASSERT_TRUE(waitUntil([&] { return find<QWidget>("deliveryDialogContent") != nullptr; }));
  fields()->setText(Field::address, QStringLiteral("Rue 1"));
  click("saveDeliveryButton");
  ASSERT_TRUE(waitUntil([&] { return cart().state()->deliveryMethodId == 1; }));
  EXPECT_EQ(cart().state()->deliveryAddress, QStringLiteral("Rue 1"));
}

TEST_F(CustomerDialogsTest, ThePageMayGoWhileTheDialogsWait) {
  // Both answers are held back for 200 ms, so they arrive after the page that hosts the dialog has
  // gone. The 400 ms waits below outlast them, which lets the late answers meet the closed
  // dialogs.
  server->on("GET", kSearch,
             FakeResponse::json(parse(R"({"customers": [{"id": 9, "phone": "0612345678"}]})"))
                 .after(200ms));
  server->on("GET", kRecent, FakeResponse::json(parse(kThreeNumbers)).after(200ms));
  // The customer dialog with its look-up and recent numbers under way.
  auto customer = openCustomer({.phone = QStringLiteral("0612345678")});
  ASSERT_TRUE(waitUntil([&] { return fields()->text(Field::phone) == "0612345678"; }));
  navigator->reset(new Page);
  QTest::qWait(400);
  EXPECT_EQ(find<QWidget>("customerDialogContent"), nullptr);

  // The delivery dialog with the phone directory open over it.
  page = open(new Page);
  useMethods(R"([{"id": 1, "key": "home", "name": "Livraison"}])");
  auto delivery = openDelivery({.phone = QStringLiteral("0612345678")});
  click("phoneDirectoryButton");
  ASSERT_TRUE(waitUntil([&] { return find<QWidget>("phoneDirectoryDialog") != nullptr; }));
  // Replacing the page has to take away both layers, the directory on top and the delivery dialog
  // that opened it.
  navigator->reset(new Page);
  QTest::qWait(400);
  EXPECT_EQ(find<QWidget>("phoneDirectoryContent"), nullptr);
  EXPECT_EQ(find<QWidget>("deliveryDialogContent"), nullptr);
}

}  // namespace
}  // namespace corvanta
