/*
 * Tests the customer look-up and the functions around it against a fake HTTP server and a database
 * made for each test. One group drives CustomerLookup, directly through find and through its
 * signals, and follows a text from the local rows to the server's answer, its storing and its
 * merging. Another checks the JSON maps made from local rows and how they are shown. The last
 * turns dialog input into selections, applies them to a CartController and reads the cart's state
 * back. Look-ups run as coroutines on the event loop, so a test must wait for them before its
 * locals go.
 */
#include "app/customers/customer_lookup.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include "app/customers/customer_maps.h"
#include "app/till/cart_controller.h"
#include "core/app_config.h"
#include "data/local/app_state_repository.h"
#include "data/local/customer_repository.h"
#include "fake_server.h"
#include "net/pos_api.h"
#include "run_task.h"

namespace corvanta {
namespace {

using test::FakeResponse;
using test::FakeServer;
using test::runTask;
using test::waitUntil;
using namespace std::chrono_literals;
using Variant = CustomerLookup::Variant;

const QString kSearch = QStringLiteral("/api/v1/pos/customers/search");

Json parse(const char* text) { return Json::parse(text); }

// The receive limit has to stay above the longest delay a test gives the fake server, 300 ms, or
// the slow answer would end as a failure instead of arriving late.
std::shared_ptr<PosApi> apiFor(const QString& url) {
  PosApiOptions options;
  options.connectTimeout = 1500ms;
  options.receiveTimeout = 2000ms;
  options.versionReader = [] { return QStringLiteral("1.0.0"); };
  return std::make_shared<PosApi>(
      AppConfig(url), []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
      options);
}

// A map without a name text adds an empty string instead of being skipped, so the list's length is
// also the number of maps.
QStringList namesOf(const std::vector<Json>& maps) {
  QStringList names;
  for (const Json& m : maps) names.append(jsonText(m, "name").value_or(QString()));
  return names;
}

class CustomerLookupTest : public ::testing::Test {
 protected:
  // A search no test has prepared gets an empty customer list, so the look-up ends normally with
  // what the database holds.
  void SetUp() override { server.setFallback(FakeResponse::json({{"customers", Json::array()}})); }

  void store(const char* json) { runTask(repository->applyCustomers(parse(json))); }
  // Reads api at each call, so a test that replaces api changes the look-ups made afterwards.
  CustomerLookupServices services() { return customerLookupServicesOf(repository, api); }
  // Counts the ended look-ups, so a test waits for a dropped one before it goes.
  CustomerLookupServices counted() {
    CustomerLookupServices s = services();
    // Storing the server's customers is a look-up's last wait.
    s.store = [inner = s.store, this](Json customers) -> QCoro::Task<> {
      auto storing = inner(std::move(customers));
      co_await storing;
      // Reached once the inner store has ended, for a dropped look-up as well. The applied signal
      // says nothing about those, so this count is the way to see that one has got this far.
      ++answered;
    };
    return s;
  }
  int answered = 0;
  CustomerLookupResult find(const QString& text) {
    return runTask(CustomerLookup::find(services(), text));
  }
  // Counts since the last server.clear(); a test that checks one look-up has to clear first.
  int searches() const { return server.requestsTo(kSearch).size(); }
  // Runs one look-up of the variant to its end: applied or cleared.
  void runLookup(CustomerLookup& lookup, const QString& text) {
    // The handlers are connected before lookUp because a text that stays under the gate may end
    // inside that call, before the wait begins.
    bool done = false;
    QObject::connect(&lookup, &CustomerLookup::applied, [&] { done = true; });
    QObject::connect(&lookup, &CustomerLookup::cleared, [&] { done = true; });
    lookup.lookUp(text);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // The handlers refer to the local done and must go before it does. This drops every connection
    // of the look-up, a caller's spy included: the spy keeps its count but records nothing more.
    lookup.disconnect();
  }

  // The order of the members matters: api is built from the server's address and repository from
  // db, and both are released before the objects they use.
  FakeServer server;
  PosDatabase db;
  std::shared_ptr<CustomerRepository> repository = std::make_shared<CustomerRepository>(db);
  std::shared_ptr<PosApi> api = apiFor(server.url());
};

// The customer gate opens at three characters after trimming: " 061 " runs, "06" does not, and
// letters count like digits. The delivery gate wants a whole phone number: the ten digits run,
// while "612345678" and "06 12" do not.
TEST_F(CustomerLookupTest, EachVariantLooksUpOnlyPastItsGate) {
  store(R"([{"id": 1, "phone": "0611111111", "name": "Abcdef"}])");
  struct Case {
    Variant variant;
    const char* text;
    bool runs;
  };
  const Case cases[] = {
      {Variant::customer, "06", false},        {Variant::customer, " 061 ", true},
      {Variant::customer, "abc", true},        {Variant::delivery, "0612345678", true},
      {Variant::delivery, "612345678", false}, {Variant::delivery, "06 12", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    server.clear();
    CustomerLookup lookup(c.variant, services(), {});
    lookup.clearSuggestions();
    QSignalSpy cleared(&lookup, &CustomerLookup::cleared);
    runLookup(lookup, QString::fromUtf8(c.text));
    // An open gate sends one request and never emits cleared; a closed one sends nothing and emits
    // cleared once.
    EXPECT_EQ(searches(), c.runs ? 1 : 0);
    EXPECT_EQ(cleared.size(), c.runs ? 0 : 1);
    EXPECT_FALSE(lookup.isLookingUp());
  }
  // Three letters search the local names and then the server with the same text.
  CustomerLookup lookup(Variant::customer, services(), {});
  server.clear();
  runLookup(lookup, QStringLiteral("abc"));
  // The server's fallback list is empty, so this name can only come from the database, where the
  // lower-case text matches it.
  EXPECT_EQ(namesOf(lookup.suggestions()), QStringList{QStringLiteral("Abcdef")});
  EXPECT_EQ(server.last().queryValue(QStringLiteral("q")), QStringLiteral("abc"));
  // Two characters afterwards forget the suggestions.
  runLookup(lookup, QStringLiteral("ab"));
  EXPECT_TRUE(lookup.suggestions().empty());
  EXPECT_FALSE(lookup.profile());
}

// The first find misses the empty database and takes its profile from the server. The second has
// to be answered from the database alone.
TEST_F(CustomerLookupTest, AServerCustomerIsTheProfileAtOnceAndIsStoredForNextTime) {
  server.on("GET", kSearch,
            FakeResponse::json(parse(R"({"customers": [{"id": 9, "phone": "0612345678",
                "name": "Nadia", "addresses": [{"id": 3, "address": "Rue 1", "is_default": true}]}]})")));
  const CustomerLookupResult first = find(QStringLiteral("06 12 34 56 78"));
  ASSERT_TRUE(first.profile);
  EXPECT_EQ(jsonInteger(*first.profile, "id"), 9);
  EXPECT_TRUE(first.suggestions.empty());
  // Phones are kept in one form: the spaces go and the leading 0 becomes 212, so "06 12 34 56 78"
  // and "0612345678" both lead to the row 212612345678.
  const std::optional<Customer> row = runTask(repository->lookup(QStringLiteral("212612345678")));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->phone, QStringLiteral("212612345678"));

  server.clear();
  const CustomerLookupResult second = find(QStringLiteral("0612345678"));
  ASSERT_TRUE(second.profile);
  EXPECT_EQ(jsonInteger(*second.profile, "id"), 9);
  // No request was made this time, so the address too was stored with the customer by the first
  // look-up.
  EXPECT_EQ(defaultAddress(*second.profile), QStringLiteral("Rue 1"));
  EXPECT_EQ(searches(), 0);
}

// The local rows give Amal and Amina. The server's 212611111112 is the same number as 0611111112,
// so "Amina S." takes Amina's place instead of being added; Amira has a new number and goes to the
// end. The entry without a phone, the 4 and the "x" are passed over.
TEST_F(CustomerLookupTest, LocalAndServerSuggestionsMergeByPhone) {
  store(
      R"([{"id": 1, "phone": "0611111111", "name": "Amal", "last_order_at": "2026-01-02T10:00:00Z"},
            {"id": 2, "phone": "0611111112", "name": "Amina", "last_order_at": "2026-01-01T10:00:00Z"}])");
  server.on("GET", kSearch, FakeResponse::json(parse(R"({"customers": [
      {"id": 5, "phone": "212611111112", "name": "Amina S."},
      {"id": 6, "phone": "0622222222", "name": "Amira"},
      {"id": 7, "name": "No phone"}, 4, "x"]})")));
  const CustomerLookupResult result = find(QStringLiteral("Am"));
  EXPECT_FALSE(result.profile);
  EXPECT_EQ(
      namesOf(result.suggestions),
      (QStringList{QStringLiteral("Amal"), QStringLiteral("Amina S."), QStringLiteral("Amira")}));
}

// Traced: the local phones end in 1 to 4, and the server's 212611111113 equals the third, giving
// L, L, S, L. The entry with the empty phone is skipped, "new1" takes the fifth and last place,
// and "new2" no longer fits.
TEST_F(CustomerLookupTest, MergeKeepsFirstPlacesAndFive) {
  std::vector<Json> local;
  for (int i = 1; i <= 4; ++i) {
    local.push_back({{"phone", QStringLiteral("061111111%1").arg(i).toStdString()}, {"name", "L"}});
  }
  const std::vector<Json> server{{{"phone", "212611111113"}, {"name", "S"}},
                                 {{"phone", ""}, {"name", "empty"}},
                                 {{"phone", "0633"}, {"name", "new1"}},
                                 {{"phone", "0644"}, {"name", "new2"}}};
  const std::vector<Json> merged = mergeSuggestions(local, server);
  EXPECT_EQ(namesOf(merged), (QStringList{"L", "L", "S", "L", "new1"}));
}

TEST_F(CustomerLookupTest, BadServerAnswersLeaveTheLocalSuggestions) {
  store(R"([{"id": 1, "phone": "0611111111", "name": "Amal"}])");
  // One bad row spoils the whole answer. In the third case the good row has Amal's phone and no
  // name, so merging it would have put an empty name in Amal's place; the unchanged name shows it
  // was not used.
  const char* answers[] = {
      R"({"customers": {"id": 9}})",
      R"({"customers": [{"id": 9, "phone": 12}]})",
      R"({"customers": [{"id": 9, "phone": "0611111111"}, {"id": 10, "phone": 12}]})",
      R"([1, 2])",
  };
  for (const char* answer : answers) {
    SCOPED_TRACE(answer);
    server.on("GET", kSearch, FakeResponse::json(parse(answer)));
    // Part of a phone number makes the local row a suggestion, never the profile.
    const CustomerLookupResult result = find(QStringLiteral("061111"));
    EXPECT_FALSE(result.profile);
    EXPECT_EQ(namesOf(result.suggestions), QStringList{QStringLiteral("Amal")});
  }
}

TEST_F(CustomerLookupTest, AServerThatCannotBeReachedLeavesTheLocalSuggestions) {
  store(R"([{"id": 1, "phone": "0611111111", "name": "Amal"}])");
  // The first half has no server to talk to; the second has one that answers with status 500. Both
  // must end as a normal result with the local rows, not as an exception out of find.
  api = apiFor(QStringLiteral("http://127.0.0.1:1"));
  const CustomerLookupResult result = find(QStringLiteral("Ama"));
  EXPECT_FALSE(result.profile);
  EXPECT_EQ(namesOf(result.suggestions), QStringList{QStringLiteral("Amal")});

  api = apiFor(server.url());
  server.on("GET", kSearch, FakeResponse::json({{"message", "no"}}, 500));
  EXPECT_EQ(namesOf(find(QStringLiteral("Ama")).suggestions), QStringList{QStringLiteral("Amal")});
}

TEST_F(CustomerLookupTest, OutsideTextReachesTheServerUnchangedAndTheDatabaseBound) {
  store(R"([{"id": 1, "phone": "0699887766", "name": "Amal"}])");
  // Each text could change its meaning on the way. In a query an unescaped "+" may be read as a
  // space and "&" ends the parameter; pasted into SQL, the quote would close the literal and "OR
  // 1=1" would match Amal. The other two are a very long number and control characters.
  const QString texts[] = {QStringLiteral("+212 6&1"), QStringLiteral("%' OR 1=1"),
                           QString(200, QLatin1Char('7')), QStringLiteral("a\x01\x1b[b")};
  for (const QString& text : texts) {
    SCOPED_TRACE(text.toStdString());
    const CustomerLookupResult result = find(text);
    EXPECT_FALSE(result.profile);
    EXPECT_TRUE(result.suggestions.empty());
    // Trimming is the one change allowed before the text is sent.
    EXPECT_EQ(server.last().queryValue(QStringLiteral("q")), text.trimmed());
  }
}

// Two look-ups start back to back and the first is answered last. The ids tell them apart: 1
// belongs to the slow text, 2 to the fast one.
TEST_F(CustomerLookupTest, OnlyTheNewestLookUpApplies) {
  struct Case {
    Variant variant;
    QString slow;
    QString fast;
  };
  const Case cases[] = {
      {Variant::customer, QStringLiteral("0611111111"), QStringLiteral("0622222222")},
      {Variant::delivery, QStringLiteral("0633333333"), QStringLiteral("0644444444")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slow.toStdString());
    const QString slowText = c.slow;
    // Captured by value because the handler stays with the fixture's server, which outlives this
    // loop and its cases.
    server.on("GET", kSearch, [slowText](const test::RecordedRequest& r) {
      const bool slow = r.queryValue(QStringLiteral("q")) == slowText;
      Json answer = {{"customers", Json::array({{{"id", slow ? 1 : 2},
                                                 {"phone", r.queryValue("q").toStdString()}}})}};
      return slow ? FakeResponse::json(answer).after(300ms) : FakeResponse::json(answer);
    });
    CustomerLookup lookup(c.variant, counted(), {});
    // The fixture's count carries over from the previous case, and the wait for 2 below would
    // otherwise end too early.
    answered = 0;
    QSignalSpy applied(&lookup, &CustomerLookup::applied);
    lookup.lookUp(c.slow);
    lookup.lookUp(c.fast);
    ASSERT_TRUE(waitUntil([&] { return applied.size() == 1; }));
    EXPECT_EQ(jsonInteger(*lookup.profile(), "id"), 2);
    // Already false although the slow request may still be running: the flag follows the newest
    // look-up, not the number of requests in flight.
    EXPECT_FALSE(lookup.isLookingUp());
    // The slow answer arrives later and is dropped.
    ASSERT_TRUE(waitUntil([&] { return answered == 2; }));
    // The count rises inside the store step, before the look-up itself goes on. The extra turn of
    // the event loop gives a wrong second applied the chance to show.
    QTest::qWait(20);
    EXPECT_EQ(applied.size(), 1);
    EXPECT_EQ(jsonInteger(*lookup.profile(), "id"), 2);
  }
}

// Nine digits fall under the delivery gate, so the second lookUp starts nothing, yet it must still
// cancel the first one. The flag is checked right after each call: both changes happen inside
// lookUp, without waiting for the event loop.
TEST_F(CustomerLookupTest, ShorteningThePhoneDropsTheRunningLookUp) {
  server.on("GET", kSearch,
            FakeResponse::json(parse(R"({"customers": [{"id": 9, "phone": "0612345678"}]})"))
                .after(200ms));
  CustomerLookup lookup(Variant::delivery, counted(), {});
  QSignalSpy applied(&lookup, &CustomerLookup::applied);
  lookup.lookUp(QStringLiteral("0612345678"));
  EXPECT_TRUE(lookup.isLookingUp());
  lookup.lookUp(QStringLiteral("061234567"));
  EXPECT_FALSE(lookup.isLookingUp());
  // Dropping a look-up does not stop its work: the answer still arrives and its customer is still
  // stored. Only the result is withheld from the dialog.
  ASSERT_TRUE(waitUntil([&] { return answered == 1; }));
  QTest::qWait(20);
  EXPECT_EQ(applied.size(), 0);
  EXPECT_FALSE(lookup.profile());
  EXPECT_TRUE(lookup.suggestions().empty());
}

TEST_F(CustomerLookupTest, TheDebounceRunsOneLookUpAfterTheLastKey) {
  QString field;
  CustomerLookup lookup(Variant::customer, services(), [&field] { return field; });
  EXPECT_EQ(CustomerLookup::debounceOf(Variant::customer), 350ms);
  // A longer wait than the dialog's keeps the test steady on a busy machine.
  lookup.setDebounce(800ms);
  QSignalSpy started(&lookup, &CustomerLookup::started);
  QSignalSpy applied(&lookup, &CustomerLookup::applied);
  QElapsedTimer clock;
  for (const char* text : {"061", "0612", "06123"}) {
    field = QString::fromUtf8(text);
    // Restarted with each key, so after the loop it measures from the last one. Had the first key
    // kept its own 800 ms timer, started would come at about 600 ms on this clock and fail the
    // check below.
    clock.start();
    lookup.textChanged(field);
    QTest::qWait(100);
  }
  ASSERT_TRUE(waitUntil([&] { return started.size() == 1; }));
  EXPECT_GE(clock.elapsed(), 800);
  // A second timer left running would show up as another started during this wait.
  QTest::qWait(450);
  EXPECT_EQ(started.size(), 1);
  // The customer variant reads the field when the timer fires.
  ASSERT_TRUE(waitUntil([&] { return !server.requestsTo(kSearch).isEmpty(); }));
  EXPECT_EQ(server.last().queryValue(QStringLiteral("q")), QStringLiteral("06123"));
  ASSERT_TRUE(waitUntil([&] { return applied.size() == 1; }));

  // The delivery variant looks up the text as it was when the timer started.
  server.clear();
  // The callback's "x" is a decoy: were it read when the timer fires, the text would fail the
  // delivery gate and applied would never come.
  CustomerLookup delivery(Variant::delivery, services(), [] { return QStringLiteral("x"); });
  delivery.setDebounce(50ms);
  QSignalSpy deliveryApplied(&delivery, &CustomerLookup::applied);
  delivery.textChanged(QStringLiteral("0612345678"));
  ASSERT_TRUE(waitUntil([&] { return deliveryApplied.size() == 1; }));
  EXPECT_EQ(server.last().queryValue(QStringLiteral("q")), QStringLiteral("0612345678"));
  EXPECT_EQ(CustomerLookup::debounceOf(Variant::delivery), 500ms);
}

// The maps the dialogs show.

Customer localRow() {
  Customer c{};
  c.id = 4;
  c.phone = QStringLiteral("212612345678");
  c.phoneRaw = QStringLiteral("06 12 34 56 78");
  c.name = QStringLiteral("Salma");
  c.marketingConsent = true;
  c.ordersCount = 3;
  c.ordersTotalCents = 12050;
  c.favoriteItemsJson = QStringLiteral(R"({"a": 1})");
  c.favoriteOptionsJson = QStringLiteral(R"([{"name": "Gel", "quantity": 2}])");
  return c;
}

TEST(CustomerMaps, ProfileAndSummaryOfALocalRow) {
  CustomerAddressesData home{};
  home.id = 1;
  home.address = QStringLiteral("Rue 1");
  home.isDefault = false;
  CustomerAddressesData work{};
  work.id = 2;
  work.label = QStringLiteral("Travail");
  work.address = QStringLiteral("Rue 2");
  work.isDefault = true;
  // The default address is deliberately the second one, so picking the first would be noticed. The
  // total goes from cents to a decimal amount, 12050 to 120.5, and the object in the favourite
  // items becomes an empty list.
  const Json profile = customerProfileFromLocal(localRow(), {home, work});
  EXPECT_EQ(profile["orders_total"], 120.5);
  EXPECT_TRUE(profile["last_order_at"].is_null());
  EXPECT_EQ(customerShortDate(profile["last_order_at"]), QStringLiteral("—"));
  EXPECT_EQ(profile["favorite_items"], Json::array());
  EXPECT_EQ(profile["favorite_options"].size(), 1u);
  EXPECT_EQ(profile["addresses"][1]["label"], "Travail");
  EXPECT_EQ(defaultAddress(profile), QStringLiteral("Rue 2"));
  const Json summary = customerSummaryFromLocal(localRow());
  // Compared as text, so the order of the keys counts, and any added key breaks the test.
  EXPECT_EQ(summary.dump(),
            R"({"id":4,"phone":"212612345678","phone_raw":"06 12 34 56 78","name":"Salma",)"
            R"("marketing_consent":true,"addresses":[]})");
  // The phone as typed is preferred to the stored form when both are present.
  EXPECT_EQ(suggestionPhone(summary), QStringLiteral("06 12 34 56 78"));
}

TEST(CustomerMaps, DatesMoneyAndLists) {
  // Built in the machine's own time zone, so the test holds in any zone. A text without a zone is
  // taken as local time; the UTC text has to be converted back to the same 18:40.
  const QDateTime local(QDate(2026, 3, 3), QTime(18, 40), Qt::LocalTime);
  EXPECT_EQ(customerShortDate(Json("2026-03-03T18:40:00")), QStringLiteral("03/03/2026 18:40"));
  EXPECT_EQ(customerShortDate(Json(local.toUTC().toString(Qt::ISODate).toStdString())),
            QStringLiteral("03/03/2026 18:40"));
  for (const Json& junk : {Json(), Json("junk"), Json(5)}) {
    EXPECT_EQ(customerShortDate(junk), QStringLiteral("—"));
  }
  struct Money {
    Json value;
    const char* text;
  };
  // Numbers and texts that hold a number are shown with two decimals, 12.345 rounded to 12.35.
  // Anything else counts as zero, true included, which must not turn into 1.00.
  for (const Money& m :
       {Money{Json(), "0.00"}, Money{Json(120), "120.00"}, Money{Json(12.345), "12.35"},
        Money{Json("7.5"), "7.50"}, Money{Json("abc"), "0.00"}, Money{Json::object(), "0.00"},
        Money{Json(true), "0.00"}}) {
    EXPECT_EQ(customerMoney(m.value), QString::fromUtf8(m.text)) << m.value.dump();
  }
  // Valid JSON is not enough: anything but a list gives an empty list, as does text that cannot be
  // parsed.
  EXPECT_EQ(customerDecodeList(QStringLiteral("[1]")), Json::array({1}));
  EXPECT_EQ(customerDecodeList(QStringLiteral("{\"a\":1}")), Json::array());
  EXPECT_EQ(customerDecodeList(QStringLiteral("not json")), Json::array());
}

TEST(CustomerMaps, AddressSuggestionsMatchTheAddressOnly) {
  const Json profile = parse(R"({"addresses": [
      {"id": 1, "address": "Rue 1", "label": "ANFA home"}, 7,
      {"id": 2, "address": "25 boulevard d'Anfa, Casablanca"},
      {"id": 3, "address": "Rue 3"}, {"id": 4, "address": "Rue 4"}, {"id": 5, "address": "Rue 5"}]})");
  // The profile has five usable addresses and a stray 7. The 7 is skipped and the list stops at
  // four, so "Rue 5" is left out. The maps have no names; namesOf serves only to count them.
  EXPECT_EQ(namesOf(addressSuggestions(profile, QString())).size(), 4);
  QStringList all;
  for (const Json& a : addressSuggestions(profile, QStringLiteral("  "))) {
    all.append(jsonText(a, "address").value_or(QString()));
  }
  EXPECT_EQ(all, (QStringList{"Rue 1", "25 boulevard d'Anfa, Casablanca", "Rue 3", "Rue 4"}));
  // The text is trimmed and compared without regard to case. The first address has ANFA in its
  // label alone and must not match.
  const std::vector<Json> anfa = addressSuggestions(profile, QStringLiteral(" ANFA "));
  ASSERT_EQ(anfa.size(), 1u);
  EXPECT_EQ(jsonInteger(anfa[0], "id"), 2);
  EXPECT_TRUE(addressSuggestions(std::nullopt, QString()).empty());
  EXPECT_TRUE(addressSuggestions(parse(R"({"addresses": "x"})"), QString()).empty());
}

class CustomerSelectionTest : public ::testing::Test {
 protected:
  // The cart's writes finish before the database goes.
  void TearDown() override { runTask(appState.get(QStringLiteral("active_cart"))); }
  // Each member uses the one above it, so they are declared in this order and destroyed in the
  // reverse one.
  PosDatabase db;
  AppStateRepository appState{db};
  CartController cart{appState};
  const CartState& now() const { return *cart.state(); }
};

TEST_F(CustomerSelectionTest, SavingTheCustomerDialog) {
  // A text that yields no phone number gives no selection at all, so there is nothing to apply to
  // the cart.
  EXPECT_FALSE(customerSelectionOf(std::nullopt, false, QStringLiteral("abc"), {}, {}));
  const auto plain = customerSelectionOf(std::nullopt, true, QStringLiteral("06 12 34 56 78"),
                                         QStringLiteral("  "), QStringLiteral(" Rue 1 "));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->phone, QStringLiteral("212612345678"));
  EXPECT_FALSE(plain->customerId);
  // A blank name counts as no name, while the address is kept without its outer spaces. With no
  // profile, the consent passed in is used as it is.
  EXPECT_FALSE(plain->name);
  EXPECT_EQ(plain->address, QStringLiteral("Rue 1"));
  EXPECT_TRUE(plain->marketingConsent);

  struct Consent {
    Json consent;
    bool start;
    bool expected;
  };
  // A true or false in the profile wins over the dialog's starting consent. The text "yes" is not
  // a boolean, so the starting value stands, whichever it is.
  for (const Consent& c : {Consent{true, false, true}, Consent{false, true, false},
                           Consent{"yes", true, true}, Consent{"yes", false, false}}) {
    SCOPED_TRACE(c.consent.dump());
    const Json profile = {{"id", 3.7}, {"phone", "0612345678"}, {"marketing_consent", c.consent}};
    const auto s = customerSelectionOf(profile, c.start, QStringLiteral("0612345678"), {}, {});
    // A fractional id is cut to its whole part, 3.7 to 3.
    EXPECT_EQ(s->customerId, 3);
    EXPECT_EQ(s->marketingConsent, c.expected);
  }
  // A profile found for another number gives neither its id nor its consent.
  const auto other =
      customerSelectionOf(parse(R"({"id": 3, "phone": "0611111111", "marketing_consent": true})"),
                          false, QStringLiteral("0612345678"), {}, {});
  EXPECT_FALSE(other->customerId);
  EXPECT_FALSE(other->marketingConsent);
}

TEST_F(CustomerSelectionTest, ApplyingAndRemovingTheCustomer) {
  cart.selectDelivery(QStringLiteral("Old"), QStringLiteral("Old name"), 2, QStringLiteral("home"),
                      QStringLiteral("Livraison"), QStringLiteral("0600"));
  // The cart has no customer yet, so the dialog is filled from the delivery's phone and name.
  // Clearing is offered only once a customer is set, as checked further down.
  CustomerDialogStart start = customerDialogStart(now());
  EXPECT_EQ(start.phone, QStringLiteral("0600"));
  EXPECT_EQ(start.name, QStringLiteral("Old name"));
  EXPECT_FALSE(start.canClear);

  // The apply functions take the state as it was before the change, so a new snapshot is read
  // ahead of each call.
  auto snapshot = cart.state();
  applyCustomerSelection(cart, *snapshot,
                         *customerSelectionOf(std::nullopt, false, QStringLiteral("0612345678"),
                                              QStringLiteral("Nadia"), QString()));
  EXPECT_EQ(now().customerPhone, QStringLiteral("212612345678"));
  EXPECT_EQ(now().deliveryAddress, QStringLiteral("Old"));  // no address: the delivery stays
  EXPECT_EQ(customerButtonLabel(now()), QStringLiteral("Nadia"));
  EXPECT_EQ(customerButtonIcon(now()), CustomerButtonIcon::person);

  snapshot = cart.state();
  applyCustomerSelection(cart, *snapshot,
                         *customerSelectionOf(std::nullopt, false, QStringLiteral("0612345678"),
                                              QStringLiteral("Nadia"), QStringLiteral("Rue 1")));
  EXPECT_EQ(now().deliveryAddress, QStringLiteral("Rue 1"));
  EXPECT_EQ(now().deliveryCustomerName, QStringLiteral("Nadia"));
  EXPECT_EQ(now().deliveryPhone, QStringLiteral("212612345678"));
  // An address replaces the delivery's address, name and phone, but the chosen method and its name
  // have to survive.
  EXPECT_EQ(now().deliveryMethodId, 2);
  EXPECT_EQ(now().deliveryMethodName, QStringLiteral("Livraison"));

  EXPECT_TRUE(customerDialogStart(now()).canClear);
  snapshot = cart.state();
  applyCustomerSelection(cart, *snapshot, CustomerSelection::clearing());
  EXPECT_FALSE(now().customerId);
  EXPECT_FALSE(now().customerPhone);
  EXPECT_FALSE(now().customerName);
  EXPECT_FALSE(now().marketingConsent);
  EXPECT_EQ(customerButtonLabel(now()), QStringLiteral("Client"));
  EXPECT_EQ(customerButtonIcon(now()), CustomerButtonIcon::personAdd);
}

// A method's name is looked up in three steps: the requested language, then "name", then "key".
// Blank texts count as missing, so the " " for "fr" gives "Livraison", and the second method, with
// nothing usable before its key, shows "pickup". The entry "bad" is not an object and is dropped.
TEST_F(CustomerSelectionTest, MethodsAndTheirNames) {
  const Json config = parse(R"({"delivery_methods": [
      {"id": 1, "key": "home", "name": "Livraison", "names": {"ar": "توصيل", "fr": " "}},
      {"id": 2, "key": "pickup", "name": null, "names": {"ar": " "}}, "bad"]})");
  const std::vector<Json> methods = deliveryMethods(config);
  ASSERT_EQ(methods.size(), 2u);
  EXPECT_EQ(methodName(methods[0], QStringLiteral("ar")), QStringLiteral("توصيل"));
  EXPECT_EQ(methodName(methods[0], QStringLiteral("fr")), QStringLiteral("Livraison"));
  EXPECT_EQ(methodName(methods[1], QStringLiteral("ar")), QStringLiteral("pickup"));
  // The wanted id is used if it is in the list; an unknown or absent one falls back to the first
  // method, and an empty list gives none.
  EXPECT_EQ(initialMethodId(methods, 2), 2);
  EXPECT_EQ(initialMethodId(methods, 9), 1);
  EXPECT_EQ(initialMethodId(methods, std::nullopt), 1);
  EXPECT_FALSE(initialMethodId({}, 1));
  EXPECT_TRUE(deliveryMethods(Json::object()).empty());
}

TEST_F(CustomerSelectionTest, SavingTheDeliveryDialog) {
  const std::vector<Json> methods = deliveryMethods(parse(R"({"delivery_methods": [
      {"id": 1, "key": "home", "name": "Livraison"}, {"id": 2, "key": "pickup", "name": "Retrait"}]})"));
  // A blank address is accepted for the pickup method and refused for home delivery. Without a
  // method, or with an id that is not in the list, even a full address gives no selection.
  EXPECT_TRUE(deliverySelectionOf(methods, 2, "fr", std::nullopt, {}, {}, QStringLiteral(" ")));
  EXPECT_FALSE(deliverySelectionOf(methods, 1, "fr", std::nullopt, {}, {}, QStringLiteral(" ")));
  EXPECT_FALSE(deliverySelectionOf(methods, std::nullopt, "fr", std::nullopt, {}, {}, "Rue 1"));
  EXPECT_FALSE(deliverySelectionOf(methods, 7, "fr", std::nullopt, {}, {}, "Rue 1"));

  cart.selectCustomer(5, false, QStringLiteral("Earlier"), QStringLiteral("212612345678"));
  auto snapshot = cart.state();
  // No phone: the delivery, the customer untouched.
  applyDeliverySelection(
      cart, *snapshot,
      *deliverySelectionOf(methods, 1, "fr", std::nullopt, " Nadia ", "", " Rue 1 "));
  EXPECT_EQ(now().deliveryAddress, QStringLiteral("Rue 1"));
  EXPECT_EQ(now().deliveryCustomerName, QStringLiteral("Nadia"));
  EXPECT_EQ(now().deliveryMethodName, QStringLiteral("Livraison"));
  EXPECT_EQ(now().customerName, QStringLiteral("Earlier"));
  EXPECT_EQ(now().customerId, 5);

  // The same phone keeps the earlier id; the phone stays as typed.
  snapshot = cart.state();
  applyDeliverySelection(
      cart, *snapshot,
      *deliverySelectionOf(methods, 1, "fr", std::nullopt, "Nadia", " 06 12 34 56 78 ", "Rue 1"));
  // Phones are compared in their stored form: "06 12 34 56 78" equals the earlier 212612345678, so
  // id 5 stays. The cart still receives the typed text, with only its outer spaces removed.
  EXPECT_EQ(now().customerId, 5);
  EXPECT_EQ(now().customerPhone, QStringLiteral("06 12 34 56 78"));
  EXPECT_EQ(now().deliveryPhone, QStringLiteral("06 12 34 56 78"));

  // Another phone drops it; a profile of another phone gives no id and no consent.
  snapshot = cart.state();
  const Json stranger = parse(R"({"id": 8, "phone": "0699999999", "marketing_consent": true})");
  // "0612" matches neither the earlier customer nor the stranger's profile, so the id is dropped
  // and none takes its place. The short number itself is still kept for the customer and the
  // delivery.
  applyDeliverySelection(cart, *snapshot,
                         *deliverySelectionOf(methods, 1, "fr", stranger, "", " 0612 ", "Rue 1"));
  EXPECT_FALSE(now().customerId);
  EXPECT_EQ(now().customerPhone, QStringLiteral("0612"));
  EXPECT_EQ(now().deliveryPhone, QStringLiteral("0612"));
  EXPECT_FALSE(now().marketingConsent);

  // A profile of that phone gives its id and raises the consent.
  snapshot = cart.state();
  const Json found = parse(R"({"id": 8, "phone": "0699999999", "marketing_consent": true})");
  applyDeliverySelection(cart, *snapshot,
                         *deliverySelectionOf(methods, 1, "fr", found, "", "0699999999", "Rue 1"));
  EXPECT_EQ(now().customerId, 8);
  EXPECT_TRUE(now().marketingConsent);

  cart.clearCustomer();
  // With the customer cleared, the phone can only come from the delivery. Method 9 is not in the
  // list, so the dialog opens on the first method, id 1.
  cart.selectDelivery({}, {}, 9, {}, {}, QStringLiteral("0611"));
  DeliveryDialogStart start = deliveryDialogStart(now());
  EXPECT_EQ(start.phone, QStringLiteral("0611"));
  EXPECT_EQ(initialMethodId(methods, start.methodId), 1);
}

}  // namespace
}  // namespace corvanta
