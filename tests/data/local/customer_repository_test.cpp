/*
 * Feeds server JSON to CustomerRepository and checks the rows it leaves, then the reads built on
 * them. One call to applyCustomers takes a list of customers with their addresses nested inside;
 * each map replaces what was stored for that customer, and one bad member undoes the whole call.
 * The reads cover the address list, the free-text search and the look-up by phone. Phones are
 * compared in a normalised, digits-only form, so the tests give the same number in several
 * spellings. Fixtures hold one database handle and a repository on top of it.
 */
#include "data/local/customer_repository.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "run_task.h"

namespace corvanta {
namespace {

using test::runTask;
using Json = CustomerRepository::Json;

// Keeps the order of the rows, so comparing with a list of ids checks the sorting as well as the
// selection.
std::vector<int64_t> idsOf(const std::vector<Customer>& rows) {
  std::vector<int64_t> ids;
  for (const Customer& c : rows) ids.push_back(c.id);
  return ids;
}

QDateTime utc(int day, int hour = 10) {
  return QDateTime(QDate(2024, 5, day), QTime(hour, 0), Qt::UTC);
}

class CustomerRepositoryTest : public ::testing::Test {
 protected:
  // The text is parsed here first, so text that is not JSON would throw before the repository sees
  // it. Content errors come from the repository.
  void apply(const char* json) { runTask(customers.applyCustomers(Json::parse(json))); }
  Customer stored(int64_t id) {
    return runTask(db.getSingle(select(db.customers).where(db.customers.id == id)));
  }

  PosDatabase db;
  CustomerRepository customers{db};
};

TEST_F(CustomerRepositoryTest, StoresEveryColumnOfAServerMap) {
  apply(R"([{
    "id": 12.0, "phone": "06 12 34 56 78", "phone_raw": "06 12 34 56 78", "name": "Salma",
    "email": "salma@example.com", "marketing_consent": true, "preferences_note": "Gel",
    "orders_count": 4.9, "orders_total": 12.345,
    "first_order_at": "2024-05-01T10:00:00Z", "last_order_at": "2024-05-03T12:00:00+02:00",
    "favorite_items": [{"name": "Gel", "quantity": 2.0}], "favorite_options": {"a": 1},
    "updated_at": "2024-05-04T10:00:00.250Z"
  }])");
  // The id 12.0 finds the row as 12, and the count 4.9 is cut to 4, not rounded. The total is
  // rounded: 12.345 becomes 1235 cents. In the phone the leading 0 gives way to 212, while the raw
  // phone keeps its spaces.
  const Customer c = stored(12);
  EXPECT_EQ(c.phone, QStringLiteral("212612345678"));
  EXPECT_EQ(c.phoneRaw, QStringLiteral("06 12 34 56 78"));
  EXPECT_EQ(c.name, QStringLiteral("Salma"));
  EXPECT_EQ(c.email, QStringLiteral("salma@example.com"));
  EXPECT_TRUE(c.marketingConsent);
  EXPECT_EQ(c.preferencesNote, QStringLiteral("Gel"));
  EXPECT_EQ(c.ordersCount, 4);
  EXPECT_EQ(c.ordersTotalCents, 1235);
  EXPECT_EQ(c.firstOrderAt, utc(1));
  // 12:00 at +02:00 is 10:00 UTC, the default hour of utc().
  EXPECT_EQ(c.lastOrderAt, utc(3));
  // The favourites are kept as JSON text, with the number still written as 2.0.
  EXPECT_EQ(c.favoriteItemsJson, QStringLiteral(R"([{"name":"Gel","quantity":2.0}])"));
  EXPECT_EQ(c.favoriteOptionsJson, QStringLiteral(R"({"a":1})"));
  // The 250 ms sent are not in the stored time.
  EXPECT_EQ(c.updatedAt, utc(4));
}

// Customer 1 leaves the members out and customer 2 sends them as null: both must read the same.
// The phone falls back to empty text, but the raw phone and the name stay null.
TEST_F(CustomerRepositoryTest, MissingOrNullMembersTakeTheirDefaults) {
  apply(R"([{"id": 1}, {"id": 2, "phone": null, "phone_raw": null, "name": null,
    "marketing_consent": null, "orders_count": null, "orders_total": null,
    "favorite_items": null, "last_order_at": null, "addresses": null}])");
  for (int64_t id : {1, 2}) {
    SCOPED_TRACE(id);
    const Customer c = stored(id);
    EXPECT_EQ(c.phone, QString());
    EXPECT_EQ(c.phoneRaw, std::nullopt);
    EXPECT_EQ(c.name, std::nullopt);
    EXPECT_FALSE(c.marketingConsent);
    EXPECT_EQ(c.ordersCount, 0);
    EXPECT_EQ(c.ordersTotalCents, 0);
    EXPECT_EQ(c.lastOrderAt, std::nullopt);
    // Both favourites columns default to an empty list, even the options, which the server may
    // send as an object.
    EXPECT_EQ(c.favoriteItemsJson, QStringLiteral("[]"));
    EXPECT_EQ(c.favoriteOptionsJson, QStringLiteral("[]"));
  }
}

TEST_F(CustomerRepositoryTest, AmountsAndTimesAreReadAsTheServerMeansThem) {
  struct Case {
    const char* total;
    int64_t cents;
  };
  // The product is taken in double precision, then rounded half away from zero.
  const Case totals[] = {{"12.345", 1235}, {"0.005", 1},   {"1.005", 100},
                         {"-0.005", -1},   {"250", 25000}, {"99.99", 9999}};
  // 1.005 * 100 is 100.49999999999999 in double precision, hence 100; 0.005 * 100 is 0.5 and goes
  // to 1, and -0.005 goes to -1. Each round overwrites customer 1.
  for (const Case& c : totals) {
    SCOPED_TRACE(c.total);
    apply((std::string(R"([{"id": 1, "orders_total": )") + c.total + "}]").c_str());
    EXPECT_EQ(stored(1).ordersTotalCents, c.cents);
  }

  struct TimeCase {
    const char* text;
    std::optional<QDateTime> time;
  };
  // A time without an offset is taken as local time, and a space may replace the T. Text that is
  // no time leaves the column null and does not fail the call, unlike a number in the same place.
  const TimeCase times[] = {
      {"2024-05-02T10:00:00Z", utc(2)},
      {"2024-05-02T12:00:00+02:00", utc(2)},
      {"2024-05-02T10:00:00.123456Z", utc(2).addMSecs(123)},
      {"2024-05-02 10:00:00Z", utc(2)},
      {"2024-05-02T10:00:00", QDateTime(QDate(2024, 5, 2), QTime(10, 0), Qt::LocalTime)},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const TimeCase& c : times) {
    SCOPED_TRACE(c.text);
    apply((std::string(R"([{"id": 1, "last_order_at": ")") + c.text + "\"}]").c_str());
    const std::optional<QDateTime> got = stored(1).lastOrderAt;
    if (!c.time) {
      EXPECT_EQ(got, std::nullopt);
    } else {
      ASSERT_TRUE(got.has_value());
      // Whole seconds are stored.
      EXPECT_EQ(got->toSecsSinceEpoch(), c.time->toSecsSinceEpoch());
    }
  }
}

// Entries that are not objects, or whose id is missing or null, are passed over without an error,
// and the rest of the list is still stored. The same holds for addresses: of the three sent for
// customer 5, only 9 has an id.
TEST_F(CustomerRepositoryTest, SkipsWhatCannotBeACustomer) {
  apply(R"([3, "x", null, {"name": "no id"}, {"id": null, "name": "null id"},
           {"id": 5, "addresses": [7, {"address": "no id"}, {"id": 9}]}])");
  EXPECT_EQ(runTask(db.count(db.customers)), 1);
  const auto addresses = runTask(customers.addresses(5));
  ASSERT_EQ(addresses.size(), 1u);
  EXPECT_EQ(addresses[0].id, 9);
  EXPECT_EQ(addresses[0].address, QString());
  EXPECT_EQ(addresses[0].label, std::nullopt);
  EXPECT_FALSE(addresses[0].isDefault);
  EXPECT_EQ(addresses[0].usedCount, 0);
  EXPECT_EQ(addresses[0].deliveryZoneId, std::nullopt);

  // Null and an empty list change nothing. An object, or a string that merely contains "[]", is
  // refused, since the call wants a list.
  runTask(customers.applyCustomers(nullptr));
  runTask(customers.applyCustomers(Json::array()));
  EXPECT_EQ(runTask(db.count(db.customers)), 1);
  EXPECT_THROW(runTask(customers.applyCustomers(Json::object())), InvalidDataException);
  EXPECT_THROW(runTask(customers.applyCustomers(Json("[]"))), InvalidDataException);
}

// A missing id is skipped, but a member of the wrong JSON type fails the call. The table covers
// both levels, customer and address.
TEST_F(CustomerRepositoryTest, AMemberOfTheWrongTypeStoresNothingOfTheCall) {
  apply(R"([{"id": 1, "name": "Before", "addresses": [{"id": 10, "address": "Old"}]}])");
  // No conversion is tried: "3" is not a count and 1 is not a boolean. 1e30 is a number but does
  // not fit a 64-bit id.
  const char* bad[] = {
      R"({"id": "2"})",
      R"({"id": true})",
      R"({"id": 2, "phone": 612345678})",
      R"({"id": 2, "phone_raw": 1})",
      R"({"id": 2, "name": ["Salma"]})",
      R"({"id": 2, "email": false})",
      R"({"id": 2, "marketing_consent": 1})",
      R"({"id": 2, "marketing_consent": "true"})",
      R"({"id": 2, "orders_count": "3"})",
      R"({"id": 2, "orders_total": "12.50"})",
      R"({"id": 2, "last_order_at": 1714558530})",
      R"({"id": 1e30})",
      R"({"id": 2, "addresses": {"id": 3}})",
      R"({"id": 2, "addresses": [{"id": "3"}]})",
      R"({"id": 2, "addresses": [{"id": 3, "address": 12}]})",
      R"({"id": 2, "addresses": [{"id": 3, "is_default": 1}]})",
      R"({"id": 2, "addresses": [{"id": 3, "delivery_zone_id": "4"}]})",
  };
  for (const char* customer : bad) {
    SCOPED_TRACE(customer);
    // A good customer and an update of the stored one come first: both must go back.
    const std::string list =
        std::string(R"([{"id": 3}, {"id": 1, "name": "After"}, )") + customer + "]";
    EXPECT_THROW(apply(list.c_str()), InvalidDataException);
    // Customer 3 was valid and came before the bad one; had it stayed, the count would be 2.
    EXPECT_EQ(runTask(db.count(db.customers)), 1);
    EXPECT_EQ(stored(1).name, QStringLiteral("Before"));
    EXPECT_EQ(runTask(customers.addresses(1)).size(), 1u);
  }
}

TEST_F(CustomerRepositoryTest, AddressesAreReplacedByExactlyTheOnesSent) {
  apply(R"([
    {"id": 1, "addresses": [{"id": 10, "address": "A"}, {"id": 11, "address": "B"}]},
    {"id": 2, "addresses": [{"id": 20, "address": "C"}]}
  ])");
  // Customer 1 sent twice: the later map wins, with its addresses; customer 2 is untouched.
  apply(R"([
    {"id": 1, "name": "First", "addresses": [{"id": 12, "address": "D"}]},
    {"id": 1, "name": "Second", "addresses": [{"id": 13, "address": "E"}]}
  ])");
  // Address 12 came with the first map and must go when the second one is applied, although both
  // are in one call.
  EXPECT_EQ(stored(1).name, QStringLiteral("Second"));
  auto one = runTask(customers.addresses(1));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].id, 13);
  EXPECT_EQ(runTask(customers.addresses(2)).size(), 1u);

  // A map without an address list empties the customer's addresses. The customer row itself stays,
  // so the count is still 2.
  apply(R"([{"id": 1}])");
  EXPECT_TRUE(runTask(customers.addresses(1)).empty());
  EXPECT_EQ(runTask(db.count(db.customers)), 2);
}

TEST_F(CustomerRepositoryTest, AddressesComeDefaultFirstThenMostRecentlyUsed) {
  apply(R"([{"id": 1, "addresses": [
    {"id": 1, "address": "never used"},
    {"id": 2, "address": "old", "last_used_at": "2024-01-01T10:00:00Z", "used_count": 3},
    {"id": 3, "address": "default", "is_default": true, "label": "Maison",
     "delivery_zone_id": 4.0},
    {"id": 4, "address": "recent", "last_used_at": "2024-05-01T10:00:00Z"}
  ]}, {"id": 2, "addresses": [{"id": 5, "address": "someone else's"}]}])");
  const auto rows = runTask(customers.addresses(1));
  std::vector<int64_t> ids;
  for (const auto& a : rows) ids.push_back(a.id);
  // 3 has no time of use, so its default flag must count before the time. Then 4 (May) precedes 2
  // (January), and 1, without a time, comes last. Address 5 belongs to customer 2 and must not
  // appear.
  EXPECT_EQ(ids, (std::vector<int64_t>{3, 4, 2, 1}));
  EXPECT_EQ(rows[0].label, QStringLiteral("Maison"));
  EXPECT_EQ(rows[0].deliveryZoneId, 4);
  EXPECT_EQ(rows[2].usedCount, 3);
  EXPECT_TRUE(runTask(customers.addresses(99)).empty());
}

// Adds seven customers whose last orders give the order 1, 2, 3, 7, 5, 6, with 4 last because it
// has none. Customer 4 also lacks a name and a raw phone, and 7 lacks a phone, so matches on null
// or empty columns are covered.
class CustomerDirectoryTest : public CustomerRepositoryTest {
 protected:
  void SetUp() override {
    apply(R"([
      {"id": 1, "name": "Salma Bennani", "phone": "0612345678", "phone_raw": "0612345678",
       "last_order_at": "2024-05-06T10:00:00Z"},
      {"id": 2, "name": "Yasmine 50%", "phone": "+212 600 000 001",
       "phone_raw": "+212 600 000 001", "last_order_at": "2024-05-05T10:00:00Z"},
      {"id": 3, "name": "Omar_K", "phone": "0033612345678", "phone_raw": "0033612345678",
       "last_order_at": "2024-05-04T10:00:00Z"},
      {"id": 4, "phone": "0655555555"},
      {"id": 5, "name": "salma el idrissi", "phone": "06 77 77 77 77",
       "phone_raw": "06 77 77 77 77", "last_order_at": "2024-05-02T10:00:00Z"},
      {"id": 6, "name": "Nadia", "phone": "0688888888", "phone_raw": "0688888888",
       "last_order_at": "2024-05-01T10:00:00Z"},
      {"id": 7, "name": "O'Brien", "last_order_at": "2024-05-03T10:00:00Z"}
    ])");
  }
};

TEST_F(CustomerDirectoryTest, SearchMatchesPhonesNamesAndRawPhones) {
  struct Case {
    const char* text;
    std::vector<int64_t> ids;
  };
  // The expected lists follow the last order, newest first, and stop at five: the empty text
  // leaves out 6 and 4, which would come next. For "0", customer 4 also matches by the prefix 212
  // but would be the sixth.
  const Case cases[] = {
      {"", {1, 2, 3, 7, 5}},
      {"   ", {1, 2, 3, 7, 5}},
      {"SALMA", {1, 5}},       // names only, ASCII case ignored
      {" bennani ", {1}},      // trimmed
      {"0612", {1}},           // "212612" in the phone, "0612" in the raw phone
      {"612345678", {1, 3}},   // any phone that contains the digits
      {"+212 600", {2}},       // as typed in the raw phone
      {"0", {1, 2, 3, 5, 6}},  // the country prefix, or a "0" in a raw phone
      {"%", {1, 2, 3, 7, 5}},  // a typed "%" is a wildcard; customer 4 has no name
      {"_mar", {3}},           // so is "_"
      {"50%", {2}},
      {"O'Brien", {7}},
      {"x'); DROP TABLE customers; --", {}},
      {"nobody", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(idsOf(runTask(customers.search(QString::fromUtf8(c.text)))), c.ids);
  }
  // The text with a DROP TABLE was matched as plain text: the table and its seven rows are still
  // there.
  EXPECT_EQ(runTask(db.count(db.customers)), 7);
}

TEST_F(CustomerDirectoryTest, LookupFindsTheNormalisedPhone) {
  // Sends customer 1 again, now with two addresses and the default one second, so that their order
  // can be checked below.
  apply(R"([{"id": 1, "phone": "0612345678", "addresses": [{"id": 11, "address": "Rue 1"},
           {"id": 12, "address": "Rue 2", "is_default": true}]}])");
  struct Case {
    const char* phone;
    std::optional<int64_t> id;
  };
  // A leading 0 stands for 212, and both "+" and "00" before a country code fall away. So
  // 0612345678 and 00212612345678 both become 212612345678, and 0033612345678 becomes 33612345678,
  // another customer.
  const Case cases[] = {
      {"0612345678", 1},    {"+212 6 12 34 56 78", 1}, {"00212612345678", 1},
      {"0033612345678", 3}, {"33612345678", 3},        {"0699999999", std::nullopt},
      {"", std::nullopt},   {"salma", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phone);
    const auto found = runTask(customers.lookup(QString::fromUtf8(c.phone)));
    EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.id);
    // The same match with its addresses, in their order, from one job.
    const auto match = runTask(customers.lookupWithAddresses(QString::fromUtf8(c.phone)));
    // Asserted, because the code below reads the match and the expected id together.
    ASSERT_EQ(match ? std::optional(match->customer.id) : std::nullopt, c.id);
    if (match) {
      std::vector<int64_t> ids, expected;
      for (const auto& a : match->addresses) ids.push_back(a.id);
      for (const auto& a : runTask(customers.addresses(*c.id))) expected.push_back(a.id);
      EXPECT_EQ(ids, expected);
      if (*c.id == 1) EXPECT_EQ(ids, (std::vector<int64_t>{12, 11}));
    }
  }

  // The table allows two customers on one phone; the look-up refuses to pick one.
  apply(R"([{"id": 8, "phone": "+212688888888"}])");
  EXPECT_THROW(runTask(customers.lookup(QStringLiteral("0688888888"))), StateError);
  EXPECT_THROW(runTask(customers.lookupWithAddresses(QStringLiteral("0688888888"))), StateError);
}

TEST(CustomerLookup, ATextWithoutDigitsRunsNoQuery) {
  // Every query on this handle fails: the file cannot be opened.
  PosDatabase broken(LazyConnection{[] { return QStringLiteral("/nonexistent/dir/x.sqlite"); }});
  CustomerRepository customers(broken);
  EXPECT_EQ(runTask(customers.lookup(QStringLiteral("no digits"))), std::nullopt);
  // A text with digits does reach the database and fails, which proves that the empty result above
  // came without a query.
  EXPECT_THROW(runTask(customers.lookup(QStringLiteral("0612345678"))), std::exception);
}

}  // namespace
}  // namespace corvanta
