/*
 * Checks which orders a staff member may list, how filters and searches narrow that list, and what
 * text an order card shows for its payment, conflict or refusal. Rights, filter counts, grouping
 * and card texts are tested on plain values, mostly through tables of cases. The list itself is
 * tested on a real database: a test inserts orders, builds a query from a FilterState, a Viewer
 * and the fixture's clock, runs it to the end and compares the client uuids. Rows pile up within
 * such a test, so later expectations count what earlier steps inserted, changed or removed.
 */
#include <gtest/gtest.h>

#include "app/orders/order_list.h"
#include "core/money.h"
#include "orders_fixture.h"

namespace corvanta {
namespace {

using namespace orderlist;
using test::runTask;

// Taking Json by value makes the nested braces at the call sites build a Json map first, which is
// then wrapped in the optional that staffIdIn and memberId receive.
std::optional<Json> staff(Json j) { return j; }

// The flag can_view_all_orders does not give a waiter the right, while can_manage_staff does. A
// permission counts when it stands in an array; the same word as a bare string gives nothing, and
// a role that is a number is no role.
TEST(OrderRights, WhoSeesEveryOrder) {
  const std::vector<std::pair<Json, bool>> cases{
      {{{"role", "waiter"}, {"can_view_all_orders", true}}, false},
      {{{"role", "waiter"}, {"can_manage_staff", true}}, true},
      {{{"role", "cook"}}, true},
      {{{"role", "x"}, {"permissions", {"view_all_orders"}}}, true},
      {{{"role", "x"}, {"permissions", "view_all_orders"}}, false},
      {{{"role", 7}}, false},
  };
  for (const auto& [map, all] : cases) EXPECT_EQ(canViewAllOrders(map), all) << map.dump();
  // No staff map at all means no right, not full access.
  EXPECT_FALSE(canViewAllOrders(std::nullopt));
}

// An explicit can_view_session_journal settles the answer ahead of the role: false refuses a
// manager, and the text "yes", not being a boolean, refuses a cashier. Next comes a permissions
// array, where an empty one takes the right from a manager and a filled one gives it to a waiter.
// A permissions value that is no array leaves the role to decide, so the last manager still gets
// in.
TEST(OrderRights, WhoOpensTheJournal) {
  const std::vector<std::pair<Json, bool>> cases{
      {{{"role", "manager"}, {"can_view_session_journal", false}}, false},
      {{{"role", "waiter"}, {"permissions", {"view_session_journal"}}}, true},
      {{{"role", "manager"}, {"permissions", Json::array()}}, false},
      {{{"role", "cashier"}}, true},
      {{{"role", "cashier"}, {"can_view_session_journal", "yes"}}, false},
      {{{"role", "manager"}, {"permissions", "view_session_journal"}}, true},
  };
  for (const auto& [map, yes] : cases) EXPECT_EQ(canOpenJournal(map), yes) << map.dump();
}

// An id counts only as a JSON number, so "7" is no id. When the top-level id is missing or
// unusable, the one nested under "staff" is used: id "x" with staff.id 4 gives 4. The first map
// given to memberId has no id here, so the 9 comes from the second.
TEST(OrderRights, MemberIdFromTheStoredSessionThenTheState) {
  EXPECT_EQ(staffIdIn(staff({{"id", 7}})), 7);
  EXPECT_EQ(staffIdIn(staff({{"id", "7"}})), std::nullopt);
  EXPECT_EQ(staffIdIn(staff({{"staff", {{"id", 4}}}})), 4);
  EXPECT_EQ(staffIdIn(staff({{"id", "x"}, {"staff", {{"id", 4}}}})), 4);
  EXPECT_EQ(memberId(staff({{"name", "A"}}), staff({{"id", 9}})), 9);
  EXPECT_EQ(memberId(std::nullopt, std::nullopt), std::nullopt);
}

TEST(OrderFilterState, CountAndClear) {
  FilterState f;
  // Showing one's own orders is a view, not a filter: it adds nothing to the count and must
  // survive clear().
  f.mineOnly = true;
  EXPECT_EQ(f.activeFilterCount(), 0);
  // A search of blanks counts as no search.
  f.search = QStringLiteral("   ");
  EXPECT_EQ(f.activeFilterCount(), 0);
  // Six values are set and each differs from its neutral state, so the count goes from 0 to 6.
  f.apply({QStringLiteral("paid"), QStringLiteral("delivery"), QStringLiteral("cash"),
           QStringLiteral("week"), 3, QStringLiteral("x")});
  EXPECT_EQ(f.activeFilterCount(), 6);
  f.clear();
  EXPECT_EQ(f.activeFilterCount(), 0);
  EXPECT_TRUE(f.mineOnly);
}

// The number may follow "cmd-" in either case or a single "#", and leading zeros drop out, so
// "cmd-0042" gives 42. One sign at most is removed: "##12" leaves "#12", which is no number, and
// the answer is then -1.
TEST(OrderFilterState, ServerNumberOfASearch) {
  EXPECT_EQ(searchedServerNumber(QStringLiteral("cmd-0042")), 42);
  EXPECT_EQ(searchedServerNumber(QStringLiteral("CMD-7")), 7);
  EXPECT_EQ(searchedServerNumber(QStringLiteral("#12")), 12);
  EXPECT_EQ(searchedServerNumber(QStringLiteral("##12")), -1);
  EXPECT_EQ(searchedServerNumber(QStringLiteral("Dupont")), -1);
}

// The name in the asked language comes first, but a blank one such as "  " falls back to "name".
// The key is used when "name" is absent; a "name" that is present but empty stays empty. A "names"
// that is no map is passed over, and a value that is no map at all gives an empty string.
TEST(OrderFilterState, MethodNames) {
  const Json m{{"key", "glovo"}, {"name", "Glovo"}, {"names", {{"ar", "غلوفو"}, {"en", "  "}}}};
  EXPECT_EQ(methodName(m, QStringLiteral("ar")), QStringLiteral("غلوفو"));
  EXPECT_EQ(methodName(m, QStringLiteral("en")), QStringLiteral("Glovo"));
  EXPECT_EQ(methodName(Json{{"key", "k"}, {"names", "x"}}, QStringLiteral("fr")),
            QStringLiteral("k"));
  EXPECT_EQ(methodName(Json{{"name", ""}, {"key", "k"}}, QStringLiteral("fr")), QString());
  EXPECT_EQ(methodName(Json::array(), QStringLiteral("fr")), QString());
}

// Adds to the order fixture a way to run the list query and a way to insert a searchable delivery
// order.
class OrderListQuery : public test::OrdersFixture {
 protected:
  // Returns the uuids in the order the query gave them, so comparing with a vector checks the
  // sorting as well as the hits.
  std::vector<QString> listed(const FilterState& f, const Viewer& v) {
    std::vector<QString> uuids;
    for (const Order& o : runTask(db->get(listQuery(*db, f, v, now))))
      uuids.push_back(o.clientUuid);
    return uuids;
  }
  // Method id 2 and key "glovo" mark the order as a delivery, which the mode filter "method:glovo"
  // relies on later. Waiter 1 is also the member id of the viewer below.
  Order delivery(const QString& uuid, const QString& name, const QString& phone) {
    OrdersCompanion o;
    o.clientUuid = uuid;
    o.waiterId = std::optional<int64_t>(1);
    o.deliveryMethodId = std::optional<int64_t>(2);
    o.deliveryMethodKey = std::optional<QString>(QStringLiteral("glovo"));
    o.deliveryCustomerName = std::optional<QString>(name);
    o.deliveryPhone = std::optional<QString>(phone);
    return addOrder(o);
  }
  // Member 1 with the right to see all orders; tests of restricted access build their own Viewer
  // with false.
  const Viewer all{1, true};
};

TEST_F(OrderListQuery, SearchByReferenceNumberAndDeliveryContact) {
  OrdersCompanion a;
  a.clientUuid = QStringLiteral("server42");
  a.serverNumber = std::optional<int64_t>(42);
  addOrder(a);
  OrdersCompanion b;
  b.clientUuid = QStringLiteral("local");
  b.localNumber = std::optional<QString>(QStringLiteral("T1-cmd-0042"));
  addOrder(b);
  OrdersCompanion c;
  c.clientUuid = QStringLiteral("server12");
  c.serverNumber = std::optional<int64_t>(12);
  addOrder(c);
  delivery(QStringLiteral("dupont"), QStringLiteral("Marie Dupont"), QStringLiteral("0612"));
  delivery(QStringLiteral("martin"), QStringLiteral("Paul Martin"), QStringLiteral("0699"));

  FilterState f;
  // This text must hit in two ways: as number 42 on the server's order, and as plain text inside
  // the local number "T1-cmd-0042". The blanks around it must not count.
  f.search = QStringLiteral(" cmd-0042 ");
  auto hits = listed(f, all);
  // Sorted because the two hits are compared as a set; their order in the list is not the point
  // here.
  std::sort(hits.begin(), hits.end());
  EXPECT_EQ(hits, (std::vector<QString>{QStringLiteral("local"), QStringLiteral("server42")}));
  f.search = QStringLiteral("#12");
  // The sign stays part of the searched text: the phone 0612 contains "12" but not "#12", so
  // Dupont's order is not a hit.
  EXPECT_EQ(listed(f, all), std::vector<QString>{QStringLiteral("server12")});
  f.search = QStringLiteral("Dupont");
  EXPECT_EQ(listed(f, all), std::vector<QString>{QStringLiteral("dupont")});
  // Bound, never spliced: quotes and pattern signs reach SQLite as a value.
  f.search = QString(10000 / 5, u'x').replace(u'x', QStringLiteral("%_'\"\\"));
  // The text is 2000 copies of five characters, 10000 in all. What it finds does not matter, only
  // that the query runs without throwing.
  EXPECT_NO_THROW(listed(f, all));
  f.search = QStringLiteral("'); DROP TABLE orders; --");
  EXPECT_TRUE(listed(f, all).empty());
  // Three orders inserted by hand and two deliveries are still there, so the table survived the
  // search text.
  EXPECT_EQ(runTask(db->count(db->orders)), 5);
}

TEST_F(OrderListQuery, TheSearchIndexFollowsEveryChange) {
  const auto found = [&](const QString& text) {
    FilterState f;
    f.search = text;
    return listed(f, all);
  };
  delivery(QStringLiteral("a"), QStringLiteral("Marie Dupont"), QStringLiteral("0612"));
  EXPECT_EQ(found(QStringLiteral("dupont")), std::vector<QString>{QStringLiteral("a")});
  // LIKE alone could answer the searches too, so the steps that follow prove something about the
  // index only if it is really there.
  ASSERT_TRUE(db->hasOrderSearch());
  OrdersCompanion rename;
  rename.deliveryCustomerName = std::optional<QString>(QStringLiteral("Paul Martin"));
  // An update of one column must drop the old words from the index and add the new ones; the two
  // searches below check both halves.
  runTask(db->update(db->orders, db->orders.clientUuid == QStringLiteral("a"), rename));
  EXPECT_TRUE(found(QStringLiteral("Dupont")).empty());
  EXPECT_EQ(found(QStringLiteral("Martin")).size(), 1u);
  // A replaced row keeps one entry under its new rowid.
  OrdersCompanion again;
  // The same uuid makes this insert replace the renamed row. The customer name is not set again,
  // so "Martin" must vanish along with the old row, while the new address becomes searchable.
  again.clientUuid = QStringLiteral("a");
  again.deliveryMethodId = std::optional<int64_t>(2);
  again.deliveryAddress = std::optional<QString>(QStringLiteral("12 rue des Lilas"));
  again.createdAt = now;
  runTask(db->insert(db->orders, again, InsertMode::insertOrReplace));
  EXPECT_TRUE(found(QStringLiteral("Martin")).empty());
  EXPECT_EQ(found(QStringLiteral("Lilas")).size(), 1u);
  // Inserting an unrelated order must neither add a second hit for "Lilas" nor take away the
  // first.
  addOpen(QStringLiteral("b"), 1);
  EXPECT_EQ(found(QStringLiteral("Lilas")).size(), 1u);
  runTask(db->remove(db->orders, db->orders.clientUuid == QStringLiteral("a")));
  EXPECT_TRUE(found(QStringLiteral("Lilas")).empty());
  // The index folds more than LIKE does; the list keeps LIKE's answer.
  delivery(QStringLiteral("c"), QStringLiteral("Élodie"), QStringLiteral("07"));
  // SQLite's LIKE ignores case for ASCII letters only, so "é" does not match "É" even where the
  // index would let it.
  EXPECT_TRUE(found(QStringLiteral("élodie")).empty());
  EXPECT_EQ(found(QStringLiteral("Élodie")).size(), 1u);
  // A pattern sign keeps its meaning on both paths.
  EXPECT_EQ(found(QStringLiteral("É_odie")).size(), 1u);
  // The % stands for "od" here, as the _ stood for "l" in the search before.
  EXPECT_EQ(found(QStringLiteral("Él%ie")).size(), 1u);
  // A quote is text, never the index's query syntax.
  delivery(QStringLiteral("d"), QStringLiteral("Paul \"Jo\" O'Neil"), QStringLiteral("08"));
  EXPECT_EQ(found(QStringLiteral("\"Jo\" O'N")), std::vector<QString>{QStringLiteral("d")});
  // These words and the star are operators in the index's query language. Taken as text they match
  // no order, and they must not raise a syntax error.
  EXPECT_EQ(found(QStringLiteral("AND OR NOT *")), std::vector<QString>{});
}

// A text too short for the index is looked for among the newest orders only, so its cost does
// not grow with the history; the searched number is still found on any order.
TEST_F(OrderListQuery, ShortSearchesReadTheNewestOrdersOnly) {
  const auto found = [&](const QString& text, const QString& status = QStringLiteral("all")) {
    FilterState f;
    f.search = text;
    f.status = status;
    auto uuids = listed(f, all);
    // Sorting makes the comparison independent of the list order, which follows age and not uuid.
    std::sort(uuids.begin(), uuids.end());
    return uuids;
  };
  std::vector<OrdersCompanion> rows;
  // The number in the uuid is the age in seconds: o0 is the newest. The loop makes
  // kShortSearchWindow + 11 orders, so the last 11, from o followed by kShortSearchWindow onwards,
  // lie outside the window.
  for (int64_t i = 0; i <= kShortSearchWindow + 10; ++i) {
    OrdersCompanion o;
    o.clientUuid = QStringLiteral("o%1").arg(i);
    o.createdAt = now.addSecs(-i);
    o.localNumber = std::optional<QString>(QStringLiteral("T1-%1").arg(i));
    rows.push_back(o);
  }
  // Gives an order a customer name to be found by, with a delivery method so that it is a
  // delivery.
  const auto name = [&](int64_t i, const QString& text) {
    rows[size_t(i)].deliveryMethodId = std::optional<int64_t>(1);
    rows[size_t(i)].deliveryCustomerName = std::optional<QString>(text);
  };
  name(3, QStringLiteral("Zq-neuve"));
  name(5, QStringLiteral("Zq-payée"));
  rows[5].paymentStatus = QStringLiteral("paid");
  // Five places past the edge of the window: a two-letter search must miss this one, a
  // three-letter search must find it.
  name(kShortSearchWindow + 5, QStringLiteral("Zq-ancienne"));
  rows[size_t(kShortSearchWindow + 8)].serverNumber = std::optional<int64_t>(7);
  runTask(db->transaction([&](Connection& c) { c.insertAll(db->orders, rows); }));

  // Lower-case "zq" finds "Zq-neuve" and "Zq-payée", both near the top, but not "Zq-ancienne".
  EXPECT_EQ(found(QStringLiteral("zq")), (std::vector<QString>{"o3", "o5"}));
  // o5 was marked paid above, which leaves o3: the status filter works together with the short
  // search.
  EXPECT_EQ(found(QStringLiteral("Zq"), QStringLiteral("unpaid")), std::vector<QString>{"o3"});
  // The hit comes from server number 7, on an order outside the window. The local number "T1-7" is
  // not hit, since the text keeps its "#".
  EXPECT_EQ(found(QStringLiteral("#7")),
            std::vector<QString>{QString("o%1").arg(kShortSearchWindow + 8)});
  // Three letters or more go through the index, over every order.
  EXPECT_EQ(found(QStringLiteral("zq-")).size(), 3u);
  // A short text that hits many orders lists the 300 newest.
  const auto many = listed(
      [] {
        FilterState f;
        // Each local number starts with "T1-", so "1" hits all the orders and the limit alone
        // decides the length.
        f.search = QStringLiteral("1");
        return f;
      }(),
      all);
  // A failed assert ends the test here, before front() could be called on an empty list.
  ASSERT_EQ(many.size(), size_t(kListLimit));
  EXPECT_EQ(many.front(), QStringLiteral("o0"));
}

// A search that hits many orders lists the newest 300 however they lie: among the newest
// kShortSearchWindow orders, or one there and the rest beyond them; other filters still apply;
// a text with few hits the same.
TEST_F(OrderListQuery, ASearchWithManyHitsListsTheNewestWhereverTheyLie) {
  std::vector<OrdersCompanion> rows;
  // 1200 orders lie beyond the window, more than enough to fill a list of 300 from old orders
  // alone.
  for (int64_t i = 0; i < kShortSearchWindow + 1200; ++i) {
    OrdersCompanion o;
    o.clientUuid = QStringLiteral("o%1").arg(i);
    o.createdAt = now.addSecs(-i);
    o.paymentStatus = i % 4 == 0 ? QStringLiteral("unpaid") : QStringLiteral("paid");
    // Even numbers below 3000 give 1500 hits for "dupont", five times the limit.
    const bool near = i % 2 == 0 && i < 3000;
    // One recent hit, o7, and then 1180 old ones starting 20 places past the window.
    const bool far = i == 7 || i >= kShortSearchWindow + 20;
    // Every thousandth order, from o1: too few hits to reach the limit.
    const bool few = i % 1000 == 1;
    if (near || far || few) {
      o.deliveryMethodId = std::optional<int64_t>(1);
      // The three groups are tried in this order, so an order that is both far and few is named
      // Lefort and does not count for "rare".
      o.deliveryCustomerName = std::optional<QString>(near  ? QStringLiteral("Marie Dupont")
                                                      : far ? QStringLiteral("Paul Lefort")
                                                            : QStringLiteral("Nadia Rare"));
    }
    rows.push_back(o);
  }
  runTask(db->transaction([&](Connection& c) { c.insertAll(db->orders, rows); }));
  // Builds the expected list: uuids(0, 2, 3) gives o0, o2, o4.
  const auto uuids = [](int64_t from, int64_t step, int64_t count) {
    std::vector<QString> out;
    for (int64_t k = 0; k < count; ++k) out.push_back(QStringLiteral("o%1").arg(from + k * step));
    return out;
  };
  FilterState f;
  f.search = QStringLiteral("dupont");
  EXPECT_EQ(listed(f, all), uuids(0, 2, 300));
  f.status = QStringLiteral("unpaid");
  // Unpaid orders are the multiples of 4, which are all even, so 750 of the 1500 Dupont orders
  // remain and the newest 300 run from o0 to o1196.
  EXPECT_EQ(listed(f, all), uuids(0, 4, 300));
  f.status = QStringLiteral("all");
  f.search = QStringLiteral("Lefort");
  std::vector<QString> lefort{QStringLiteral("o7")};
  // o7 takes one of the 300 places and the old orders fill the other 299. A search that stopped at
  // the window would return o7 alone.
  for (const QString& uuid : uuids(kShortSearchWindow + 20, 1, 299)) lefort.push_back(uuid);
  EXPECT_EQ(listed(f, all), lefort);
  f.search = QStringLiteral("rare");
  // The 21 hits are o1, o1001 and so on to o20001, spread over the whole history.
  EXPECT_EQ(listed(f, all), uuids(1, 1000, 21));
}

TEST_F(OrderListQuery, StatusAndLimit) {
  for (int i = 0; i < 350; ++i) {
    OrdersCompanion o;
    // Padding to three digits gives o000 to o349, newest first; the limit of 300 cuts the last 50.
    o.clientUuid = QStringLiteral("o%1").arg(i, 3, 10, QLatin1Char('0'));
    o.createdAt = now.addSecs(-i);
    o.paymentStatus = QStringLiteral("unpaid");
    addOrder(o);
  }
  FilterState f;
  const auto newest = listed(f, all);
  ASSERT_EQ(newest.size(), 300u);
  EXPECT_EQ(newest.front(), QStringLiteral("o000"));
  EXPECT_EQ(newest.back(), QStringLiteral("o299"));

  // Ten seconds ahead of the clock, these orders are newer than the 350 above.
  const auto paid = [&](const QString& uuid, const QString& status) {
    OrdersCompanion o;
    o.clientUuid = uuid;
    o.createdAt = now.addSecs(10);
    o.paymentStatus = QStringLiteral("paid");
    o.status = status;
    addOrder(o);
  };
  paid(QStringLiteral("p-cancelled"), QStringLiteral("cancelled"));
  paid(QStringLiteral("p-merged"), QStringLiteral("merged"));
  f.status = QStringLiteral("paid");
  // The filter looks at the payment status: paid orders stay listed even when their own status is
  // cancelled or merged.
  EXPECT_EQ(listed(f, all).size(), 2u);
  f.status = QStringLiteral("unpaid");
  EXPECT_EQ(listed(f, all).size(), 300u);
}

TEST_F(OrderListQuery, OwnOrdersModeAndPeriod) {
  addOpen(QStringLiteral("mine"), 1);
  addOpen(QStringLiteral("theirs"), 2);
  OrdersCompanion old;
  old.clientUuid = QStringLiteral("old");
  old.waiterId = std::optional<int64_t>(1);
  old.tableId = std::optional<int64_t>(4);
  // A week is 7 x 86400 = 604800 seconds, so this order is one second too old for it.
  old.createdAt = now.addSecs(-604801);
  addOrder(old);

  FilterState f;
  // Without the right to see all orders, member 1 gets "mine" and "old", both under waiter 1.
  EXPECT_EQ(listed(f, Viewer{1, false}).size(), 2u);
  // A viewer with neither an id nor the right sees nothing; a missing id must not lift the
  // restriction.
  EXPECT_TRUE(listed(f, Viewer{std::nullopt, false}).empty());
  f.mineOnly = true;
  f.waiterId = 2;
  // Filters add up: an order cannot belong to viewer 1 and to waiter 2 at once.
  EXPECT_TRUE(listed(f, all).empty());
  f.waiterId.reset();
  EXPECT_EQ(listed(f, all).size(), 2u);
  f.mineOnly = false;
  f.period = QStringLiteral("week");
  EXPECT_EQ(listed(f, all).size(), 2u);
  // The period goes back to all because "old", the one order with a table, is outside the week and
  // would be missed by the dine-in search.
  f.period = QStringLiteral("all");
  f.mode = QStringLiteral("dine_in");
  EXPECT_EQ(listed(f, all), std::vector<QString>{QStringLiteral("old")});
  f.mode = QStringLiteral("takeaway");
  // "mine" and "theirs" have neither a table nor a delivery method, which is what makes them
  // takeaway.
  EXPECT_EQ(listed(f, all).size(), 2u);
  delivery(QStringLiteral("d"), QStringLiteral("A"), QStringLiteral("1"));
  f.mode = QStringLiteral("method:glovo");
  EXPECT_EQ(listed(f, all), std::vector<QString>{QStringLiteral("d")});
}

TEST_F(OrderListQuery, TodayStartsAtLocalMidnight) {
  // The clock is turned into local time before its date is taken; the date in another time zone
  // could be the day before or after. Midnight itself belongs to today, and the second before it
  // does not.
  const QDateTime midnight = QDateTime(now.toLocalTime().date(), QTime(0, 0));
  OrdersCompanion a;
  a.clientUuid = QStringLiteral("today");
  a.createdAt = midnight;
  addOrder(a);
  OrdersCompanion b;
  b.clientUuid = QStringLiteral("yesterday");
  b.createdAt = midnight.addSecs(-1);
  addOrder(b);
  FilterState f;
  f.period = QStringLiteral("today");
  EXPECT_EQ(listed(f, all), std::vector<QString>{QStringLiteral("today")});
}

TEST(OrderGroups, KeysLabelsAndOrder) {
  const AppStrings fr = AppStrings::of(QStringLiteral("fr"));
  const auto make = [](const QString& uuid, std::optional<int64_t> table,
                       std::optional<int64_t> method, std::optional<QString> name,
                       std::optional<QString> key) {
    Order o;
    o.clientUuid = uuid;
    o.tableId = table;
    o.deliveryMethodId = method;
    o.deliveryMethodName = name;
    o.deliveryMethodKey = key;
    o.totalCents = 100;
    return o;
  };
  // The orders are mixed on purpose, takeaway first and table 1 in two places, so the result shows
  // both the gathering and the sorting: tables, then deliveries, then takeaway.
  const std::vector<Order> list{
      make("t", std::nullopt, std::nullopt, std::nullopt, std::nullopt),
      make("c1", 1, std::nullopt, std::nullopt, std::nullopt),
      make("d", std::nullopt, 5, std::nullopt, QStringLiteral("glovo")),
      make("c2", 2, std::nullopt, std::nullopt, std::nullopt),
      make("x", 99, std::nullopt, std::nullopt, std::nullopt),
      make("c1b", 1, std::nullopt, std::nullopt, std::nullopt),
  };
  // Two tables share one name and must stay two groups, so the label cannot serve as the key.
  // Table 99 has no name here and is shown by its number.
  const NamesById names{{1, QStringLiteral("Cabine")}, {2, QStringLiteral("Cabine")}};
  const auto groups = groupOrders(list, names, fr);
  std::vector<QString> labels;
  for (const auto& g : groups) labels.push_back(g.label);
  EXPECT_EQ(labels, (std::vector<QString>{QStringLiteral("Cabine"), QStringLiteral("Cabine"),
                                          fr.table() + QStringLiteral(" 99"),
                                          QStringLiteral("glovo"), fr.takeAway()}));
  // Orders c1 and c1b, both at table 1 and 100 cents each, make one group of 200.
  EXPECT_EQ(groups[0].orders.size(), 2u);
  EXPECT_EQ(groups[0].totalCents, 200);
  EXPECT_EQ(groups.back().kind, GroupKind::takeaway);
  // The place of a single delivery is the general word, whereas its group is labelled with the
  // method, "glovo".
  EXPECT_EQ(placeOf(list[2], names, fr), fr.delivery());
  EXPECT_EQ(placeOf(list[4], names, fr), fr.table() + QStringLiteral(" 99"));
}

// One card is one sale: its status in the singular, then how it was paid, by name.
TEST(OrderCard, StatusNamesTheMethod) {
  const AppStrings fr = AppStrings::of(QStringLiteral("fr"));
  // The conflict comes last and has a default, so cases without one can leave it out. The method
  // "voucher" has no translation and is shown as stored.
  struct Case {
    const char* payment;
    std::optional<QString> method;
    QString expected;
    std::optional<QString> conflict = std::nullopt;
  };
  const std::vector<Case> cases{
      {"paid", QStringLiteral("cash"), QStringLiteral("Payée · Espèces")},
      {"paid", QStringLiteral("card"), QStringLiteral("Payée · Carte")},
      {"paid", QStringLiteral("mixed"), QStringLiteral("Payée · Mixte")},
      {"paid", QStringLiteral("voucher"), QStringLiteral("Payée · voucher")},
      {"unpaid", std::nullopt, QStringLiteral("Impayée")},
      // Paid here while the server saw the order merged elsewhere: marked for a person.
      {"paid", QStringLiteral("cash"),
       QStringLiteral("Payée · Espèces · ⚠ Écart avec le salon : regroupée avec une autre vente "
                      "au salon"),
       QStringLiteral(R"({"status":"merged"})")},
      {"paid", QStringLiteral("card"),
       QStringLiteral("Payée · Carte · ⚠ Écart avec le salon : encaissée sur Caisse 2"),
       QStringLiteral(R"({"kind":"paid_elsewhere","terminal_name":"Caisse 2","total":200.0})")},
  };
  for (const Case& c : cases) {
    Order o;
    o.paymentStatus = QString::fromLatin1(c.payment);
    o.paymentMethod = c.method;
    o.serverConflict = c.conflict;
    // The last mark carries a total of 200.0 that the status does not show; amounts appear in
    // conflictText.
    EXPECT_EQ(statusText(o, fr), c.expected) << c.payment;
  }
}

// A stored mark is read on every paint of its sale and by every pull naming it: an amount in
// it that no screen could show (past the money limit, not a number, a text that is no JSON)
// reads as no amount, never as a failure; the rest of the mark still reads.
TEST(OrderCard, AMarksUnreadableAmountIsNoAmount) {
  const AppStrings fr = AppStrings::of(QStringLiteral("fr"));
  struct Case {
    const char* mark;
    std::optional<int64_t> total;
    std::optional<int64_t> amount;
    bool readable = true;  // a JSON map at all
  };
  // Amounts are stored in units and read in cents: 10.0 gives 1000, and 10000000000.0 is exactly
  // kMaxCents. One cent more, a text, a boolean or a list gives no amount while the mark stays
  // readable. 1e400 and NaN make the JSON itself unreadable, so there is no mark at all.
  const std::vector<Case> cases{
      {R"({"kind":"total","total":30000000000.0,"amount":10.0})", std::nullopt, 1000},
      {R"({"kind":"total","total":10000000000.0,"amount":-10000000000.0})", kMaxCents, -kMaxCents},
      {R"({"kind":"total","total":10000000000.01})", std::nullopt, std::nullopt},
      {R"({"kind":"paid_elsewhere","terminal_name":"Caisse 2","amount":"x","total":true})",
       std::nullopt, std::nullopt},
      {R"({"kind":"total","total":-1e300,"amount":18446744073709551615})", std::nullopt,
       std::nullopt},
      {R"({"kind":"total","total":99999999999999999999999,"amount":[1]})", std::nullopt,
       std::nullopt},
      {R"({"kind":"total","total":1e400})", std::nullopt, std::nullopt, false},
      {R"({"kind":"total","total":NaN})", std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mark);
    Order o;
    o.paymentStatus = QStringLiteral("paid");
    o.paidSessionUuid = QStringLiteral("s-1");  // taken here: what it took is shown
    o.serverConflict = QString::fromUtf8(c.mark);
    std::optional<orders::ServerConflict> read;
    ASSERT_NO_THROW(read = orders::serverConflict(o));
    ASSERT_EQ(read.has_value(), c.readable);
    QString status, details;
    ASSERT_NO_THROW(status = statusText(o, fr));
    ASSERT_NO_THROW(details = conflictText(o, fr, QStringLiteral("MAD")));
    // Checked before the unreadable marks are skipped: even those must tell the user of a conflict
    // with the salon.
    EXPECT_TRUE(status.contains(fr.conflictWithSalon())) << status.toStdString();
    EXPECT_TRUE(details.startsWith(fr.conflictWithSalon())) << details.toStdString();
    if (!read) continue;
    EXPECT_EQ(read->totalCents, c.total);
    EXPECT_EQ(read->amountCents, c.amount);
    // The amounts shown are those read.
    EXPECT_EQ(details.count(QStringLiteral("MAD")),
              int(c.total.has_value()) + int(c.amount.has_value()));
  }
}

// The writer never leaves an amount its readers would not take back.
TEST(OrderCard, AMarkIsWrittenAsItIsRead) {
  // Covers zero, a negative amount, both limits, one cent past each limit and the largest integer,
  // where a careless conversion would overflow.
  for (const int64_t cents : {int64_t(0), int64_t(-1250), kMaxCents, -kMaxCents, kMaxCents + 1,
                              -kMaxCents - 1, std::numeric_limits<int64_t>::max()}) {
    SCOPED_TRACE(cents);
    const orders::ServerConflict mark{.kind = orders::conflictKind::kPaidElsewhere,
                                      .terminalName = QStringLiteral("Caisse 2"),
                                      .totalCents = cents,
                                      .amountCents = cents};
    const QString written = orders::serverConflictJson(mark);
    const Json map = *parseJson(written);
    // An amount past the limit is left out of the JSON, not cut down to the limit.
    EXPECT_EQ(map.contains("total") && map.contains("amount"), isUsableCents(cents))
        << written.toStdString();
    const std::optional<orders::ServerConflict> back = orders::parseServerConflict(written);
    ASSERT_TRUE(back);
    orders::ServerConflict expected = mark;
    // Only the amounts are lost on the way; the kind and the terminal name must come back
    // unchanged.
    if (!isUsableCents(cents)) expected.totalCents = expected.amountCents = std::nullopt;
    EXPECT_EQ(*back, expected);
  }
}

// A mark says "aussi" and what was taken here only where this till took a payment of the sale:
// a sale collected once, on Caisse 1, whose merge here the salon refused, was not paid twice.
TEST(OrderCard, TheConflictSaysAlsoOnlyWhereThisTillCollected) {
  const AppStrings fr = AppStrings::of(QStringLiteral("fr"));
  const QString mad = QStringLiteral("MAD");
  // Amounts are written with no-break spaces, and end with one.
  const auto plain = [](QString t) {
    // Turns U+00A0 and U+202F into ordinary spaces and trims the end, so the expected texts can be
    // typed plainly. The string is taken by value because replace() changes it.
    return t.replace(QChar(0x00A0), u' ').replace(QChar(0x202F), u' ').trimmed().toStdString();
  };
  struct Case {
    const char* mark;
    bool here;
    QString expected;
  };
  // The first two marks hold the same amount, but "encaissé ici 350,00 MAD" appears only where the
  // payment was taken here. The "total" is the salon's figure and is shown either way. With no
  // terminal name the text says "une autre caisse", and a reason is added at the end as received.
  const Case cases[] = {
      {R"({"kind":"refused","terminal_name":"Caisse 1","amount":350.0,
           "reason":"Cette vente a déjà été encaissée sur Caisse 1."})",
       false,
       QStringLiteral("⚠ Écart avec le salon : refusée par le salon · encaissée sur Caisse 1 · "
                      "Cette vente a déjà été encaissée sur Caisse 1.")},
      {R"({"kind":"refused","terminal_name":"Caisse 1","amount":350.0})", true,
       QStringLiteral("⚠ Écart avec le salon : refusée par le salon · encaissée aussi sur "
                      "Caisse 1 · encaissé ici 350,00 MAD")},
      {R"({"kind":"paid_elsewhere","terminal_name":"Caisse 2","total":700.0})", false,
       QStringLiteral("⚠ Écart avec le salon : encaissée sur Caisse 2 · salon 700,00 MAD")},
      {R"({"kind":"paid_elsewhere","amount":350.0})", true,
       QStringLiteral("⚠ Écart avec le salon : encaissée aussi sur une autre caisse · encaissé "
                      "ici 350,00 MAD")},
      {R"({"kind":"appointment"})", false,
       QStringLiteral("⚠ Écart avec le salon : rendez-vous encaissé sur une autre caisse")},
  };
  for (const Case& c : cases) {
    Order o;
    o.paymentStatus = QStringLiteral("paid");
    o.serverConflict = QString::fromUtf8(c.mark);
    // The uuid of the session that took the payment is what tells the text that this till
    // collected the sale.
    if (c.here) o.paidSessionUuid = QStringLiteral("s-1");
    EXPECT_EQ(plain(conflictText(o, fr, mad)), c.expected.toStdString()) << c.mark;
  }
  // In Arabic too, the words of the till's language.
  Order once;
  // No paidSessionUuid is set, so the wording must be that of a sale collected once,
  // conflictCollectedOn, and not conflictPaidOn.
  once.serverConflict = QStringLiteral(R"({"kind":"refused","terminal_name":"Caisse 1"})");
  const QString ar = conflictText(once, AppStrings::of(QStringLiteral("ar")), mad);
  EXPECT_TRUE(ar.contains(AppStrings::of(QStringLiteral("ar")).conflictCollectedOn()))
      << ar.toStdString();
  EXPECT_FALSE(ar.contains(AppStrings::of(QStringLiteral("ar")).conflictPaidOn()))
      << ar.toStdString();
}

// In Arabic a count or an amount is isolated from the words beside it.
TEST(OrderCard, ArabicPartsAreIsolated) {
  const AppStrings ar = AppStrings::of(QStringLiteral("ar"));
  const AppStrings fr = AppStrings::of(QStringLiteral("fr"));
  const QStringList parts{QStringLiteral("1 x"), QStringLiteral("200,00 MAD")};
  EXPECT_EQ(joinParts(parts, fr), QStringLiteral("1 x · 200,00 MAD"));
  // U+2068 opens an isolate and U+2069 closes it. Each part gets its own pair and the separator
  // stays outside, so digits and Latin letters keep their order within a right-to-left line.
  EXPECT_EQ(joinParts(parts, ar), QStringLiteral("\u20681 x\u2069 · \u2068200,00 MAD\u2069"));
}

// A split or merge the salon refused, or that no longer applies to its state, says so on the
// sales it named, with the salon's words, in the till's language; a sale owed with lines paid
// here says that instead of another total.
TEST(OrderCard, ARefusalAndLinesPaidHereSayWhatHappened) {
  const AppStrings fr = AppStrings::of(QStringLiteral("fr"));
  const AppStrings ar = AppStrings::of(QStringLiteral("ar"));
  struct Case {
    const char* refusal;
    QString french;
  };
  // The event chooses between merge and split, the answer between refused and stale. A reason
  // follows after " : ", and a stored text that is no JSON gives an empty string.
  const Case cases[] = {
      {R"({"event":"order.merged","answer":"refused","reason":"Vente déjà encaissée."})",
       fr.refusedMerge() + QStringLiteral(" : Vente déjà encaissée.")},
      {R"({"event":"order.split","answer":"refused"})", fr.refusedSplit()},
      {R"({"event":"order.split","answer":"stale"})", fr.staleSplit()},
      {R"({"event":"order.merged","answer":"stale"})", fr.staleMerge()},
      {"not json", QString()},
  };
  for (const Case& c : cases) {
    Order o;
    o.refusal = QString::fromUtf8(c.refusal);
    EXPECT_EQ(refusalText(o, fr), c.french) << c.refusal;
  }
  Order o;
  o.refusal = QStringLiteral(R"({"event":"order.merged","answer":"refused","reason":"Non."})");
  EXPECT_TRUE(refusalText(o, ar).startsWith(ar.refusedMerge()));
  // The refusal must show in the card's status as well, not just in its own text.
  EXPECT_TRUE(statusText(o, fr).contains(fr.refusedMerge()));

  Order owed;
  // The mark carries a total of 25.0, yet the line must speak of the lines paid here and leave out
  // the wording for a differing total.
  owed.serverConflict = QStringLiteral(R"({"kind":"lines_paid_here","total":25.0})");
  const QString line = conflictText(owed, fr, QStringLiteral("MAD"));
  EXPECT_TRUE(line.contains(fr.conflictLinesPaidHere())) << line.toStdString();
  EXPECT_FALSE(line.contains(fr.conflictTotal())) << line.toStdString();
}

}  // namespace
}  // namespace corvanta
