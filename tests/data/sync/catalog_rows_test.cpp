/*
 * Checks how a JSON catalog from the server becomes table rows and how those rows are stored.
 * catalogRows and printerRows only convert: they fill in defaults, turn prices into cents, and
 * throw on a value of the wrong kind instead of dropping it. writeCatalogRows then puts the result
 * into the database. Lists that may be missing are optionals, because a missing key leaves the
 * stored table alone while an empty list clears it.
 */
#include "data/sync/catalog_rows.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "run_task.h"

namespace corvanta {
namespace {

using test::runTask;

// A fixed time, so a row that falls back to the current time can be compared exactly.
const QDateTime kNow(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC);

// Gives no image whatever it is passed, so the tests here depend on no image paths.
std::optional<QString> noImage(const std::optional<QString>&) { return std::nullopt; }

CatalogRows rowsOf(const char* payload) { return catalogRows(Json::parse(payload), noImage, kNow); }

TEST(CatalogRows, ItemPricesAndDefaults) {
  const CatalogRows rows = rowsOf(R"({"menus": [{"id": 1, "items": [
      {"id": 1, "price": 12.345}, {"id": 2, "price": 10}, {"id": 3, "price": null},
      {"id": 4, "unit": "g", "is_active": false, "option_ids": [3, 7], "menu_category_id": 9}],
      "categories": [{"id": 5}], "options": [{"id": 6}, {"id": 7, "price_delta": -1.5}]}]})");
  ASSERT_EQ(rows.items.size(), 4u);
  // 12.345 is 1234.5 cents, which rounds up to 1235. The first star reads the member of the
  // companion; the optional beneath it is the nullable value.
  EXPECT_EQ(*rows.items[0].priceCents, std::optional<int64_t>(1235));
  EXPECT_EQ(*rows.items[1].priceCents, std::optional<int64_t>(1000));
  // A null price stays empty and doesn't become 0, so an item without a price differs from a free
  // one.
  EXPECT_EQ(*rows.items[2].priceCents, std::nullopt);
  EXPECT_EQ(*rows.items[0].unit, QStringLiteral("piece"));
  EXPECT_TRUE(*rows.items[0].isActive);
  EXPECT_EQ(*rows.items[0].name, QString());
  EXPECT_EQ(*rows.items[0].namesJson, QStringLiteral("{}"));
  EXPECT_EQ(*rows.items[0].optionIdsJson, QStringLiteral("[]"));
  EXPECT_EQ(*rows.items[3].unit, QStringLiteral("g"));
  EXPECT_FALSE(*rows.items[3].isActive);
  EXPECT_EQ(*rows.items[3].optionIdsJson, QStringLiteral("[3,7]"));
  EXPECT_EQ(*rows.items[3].categoryId, std::optional<int64_t>(9));
  // The item itself names no menu; the id is that of the menu it is nested in.
  EXPECT_EQ(*rows.items[3].menuId, 1);
  EXPECT_EQ(*rows.categories[0].sortOrder, 0);
  // A missing price_delta counts as 0, unlike a missing price, while the next option shows that a
  // delta may be negative: -1.5 becomes -150.
  EXPECT_EQ(*rows.options[0].priceDeltaCents, 0);
  EXPECT_EQ(*rows.options[1].priceDeltaCents, -150);
  // The payload has neither key, so both optionals stay empty, which is not the same as an empty
  // list.
  EXPECT_FALSE(rows.appointments.has_value());
  EXPECT_FALSE(rows.products.has_value());
}

TEST(CatalogRows, TablesStaffAppointmentsAndProducts) {
  const CatalogRows rows = rowsOf(R"({
    "tables": [{"id": 7, "capacity": 4.9, "reservation": {"name": "Salma"}, "room_id": 2.0}],
    "staff": [{"id": 3, "role": "manager"}],
    "appointments": [
      {"id": 1, "reserved_at": "not a time", "practitioner": null, "table": {"id": 7.8, "name": "C7"},
       "price": "free", "treatments": [{"id": 2}]},
      {"id": 2, "reserved_at": "2024-05-02T09:00:00+02:00", "practitioner": {"id": 4, "name": "Nadia"},
       "price": 25.5}],
    "products": null})");
  // Here a fraction is cut off: a capacity of 4.9 becomes 4.
  EXPECT_EQ(*rows.tables[0].capacity, std::optional<int64_t>(4));
  EXPECT_EQ(*rows.tables[0].roomId, std::optional<int64_t>(2));
  EXPECT_EQ(*rows.tables[0].status, QStringLiteral("free"));
  EXPECT_EQ(*rows.tables[0].reservationJson, std::optional<QString>(R"({"name":"Salma"})"));
  EXPECT_FALSE(*rows.staff[0].canAcceptPayment);
  ASSERT_EQ(rows.appointments->size(), 2u);
  const AppointmentsCompanion& a = (*rows.appointments)[0];
  // Text that can't be read as a time falls back to the time passed in. A reserved_at that isn't
  // text at all makes the whole batch fail, as a later test shows.
  EXPECT_EQ(*a.reservedAt, kNow);
  EXPECT_EQ(*a.status, QStringLiteral("pending"));
  EXPECT_EQ(*a.practitionerId, std::nullopt);
  // The table is a nested object whose id and name are spread over two members. The id 7.8 is cut
  // to 7, although a menu id of 1.5 is refused.
  EXPECT_EQ(*a.tableId, std::optional<int64_t>(7));
  EXPECT_EQ(*a.cabinName, std::optional<QString>(QStringLiteral("C7")));
  // An appointment price that is no number is stored as none, while the same mistake in an item
  // price throws.
  EXPECT_EQ(*a.priceCents, std::nullopt);
  EXPECT_EQ(*a.treatmentsJson, QStringLiteral(R"([{"id":2}])"));
  const AppointmentsCompanion& b = (*rows.appointments)[1];
  // 09:00 at an offset of +02:00 is 07:00 UTC. Comparing seconds since 1970 leaves the time zone
  // of the parsed value out of it.
  EXPECT_EQ(b.reservedAt->toSecsSinceEpoch(),
            QDateTime(QDate(2024, 5, 2), QTime(7, 0), Qt::UTC).toSecsSinceEpoch());
  EXPECT_EQ(*b.practitionerName, std::optional<QString>(QStringLiteral("Nadia")));
  EXPECT_EQ(*b.priceCents, std::optional<int64_t>(2550));
  // A null list is still the key: the products are replaced by none.
  ASSERT_TRUE(rows.products.has_value());
  EXPECT_TRUE(rows.products->empty());
}

TEST(CatalogRows, ABrokenValueFailsTheWholeBatch) {
  // Each payload holds a single fault: a wrong type, a fraction where a whole number is needed, a
  // missing id, or an object where a list belongs. Together they show that one bad value anywhere
  // stops the conversion.
  const char* broken[] = {
      R"({"menus": [{"id": 1, "items": [{"id": 1, "price": "abc"}]}]})",
      R"({"menus": [{"id": 1.5}]})",
      R"({"menus": [{"id": "1"}]})",
      R"({"menus": [{"id": 1, "categories": [{"id": 2, "sort_order": 1.5}]}]})",
      R"({"menus": [{"id": 1, "items": [{"id": 2, "is_active": 1}]}]})",
      R"({"menus": [{"id": 1, "items": {"id": 2}}]})",
      R"({"menus": ["x"]})",
      R"({"menus": {"id": 1}})",
      R"({"tables": [{"id": 1, "capacity": "4"}]})",
      R"({"tables": [{"name": "no id"}]})",
      R"({"staff": [{"id": 1, "name": 5}]})",
      R"({"appointments": [{"id": 1, "reserved_at": 5}]})",
      R"({"products": [{"id": 1, "unit": false}]})",
  };
  for (const char* payload : broken) {
    EXPECT_THROW(rowsOf(payload), InvalidDataException) << payload;
  }
}

TEST(CatalogRows, PrintersSkipPreparationOnesAndRefuseRepeatedIds) {
  // Of the four entries, printer 1 is skipped as a preparation printer and "x" because it is no
  // object. That leaves 2 and 3.7, whose id is cut to 3.
  const auto rows = printerRows(Json::parse(
      R"([{"id": 1, "is_preparation": true}, {"id": 2}, "x", {"id": 3.7, "usage_label": "Caisse",
          "category_ids": [4], "is_preparation": false}])"));
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2u);
  const PrintersCompanion& p = (*rows)[0];
  EXPECT_EQ(*p.id, 2);
  EXPECT_FALSE(*p.isPreparation);
  EXPECT_EQ(*p.categoryIdsJson, QStringLiteral("[]"));
  // The category list is kept in two members, and both read as an empty JSON list when the server
  // sends none.
  EXPECT_EQ(*p.categoryIds, std::optional<QString>(QStringLiteral("[]")));
  EXPECT_EQ(*p.sortOrder, 0);
  EXPECT_EQ(*(*rows)[1].id, 3);
  EXPECT_EQ(*(*rows)[1].usageLabelFr, std::optional<QString>(QStringLiteral("Caisse")));
  EXPECT_EQ(*(*rows)[1].categoryIds, std::optional<QString>(QStringLiteral("[4]")));

  // An answer that isn't a list gives no value at all, so a caller can tell it from a list without
  // printers.
  EXPECT_FALSE(printerRows(Json::object()).has_value());
  EXPECT_FALSE(printerRows(Json()).has_value());
  // 2 and 2.0 are the same id once read as whole numbers. The repeat is refused, where a category
  // sent twice is settled by the later row.
  EXPECT_THROW(printerRows(Json::parse(R"([{"id": 2}, {"id": 2.0}])")), InvalidDataException);
  EXPECT_THROW(printerRows(Json::parse(R"([{"id": 2, "port": "9100"}])")), InvalidDataException);
}

TEST(CatalogRows, RowsAreWrittenByIdTheLaterWinning) {
  PosDatabase db;
  const CatalogRows rows = rowsOf(R"({"menus": [
      {"id": 1, "categories": [{"id": 5, "name": "first"}]},
      {"id": 2, "categories": [{"id": 5, "name": "second"}]}],
      "appointments": [{"id": 1, "reserved_at": "2024-05-01T10:00:00Z"}]})");
  // Both menus send category 5. The second write replaces the first, so one row is left, with the
  // name and the menu id of the second.
  runTask(db.run([&](Connection& c) { writeCatalogRows(c, db, rows); }));
  const auto categories = runTask(db.get(select(db.categories)));
  ASSERT_EQ(categories.size(), 1u);
  EXPECT_EQ(categories[0].name, QStringLiteral("second"));
  EXPECT_EQ(categories[0].menuId, 2);
  EXPECT_EQ(runTask(db.count(db.appointments)), 1);

  // An empty list replaces the appointments by none; no key leaves them alone.
  runTask(db.run([&](Connection& c) { writeCatalogRows(c, db, rowsOf(R"({"menus": []})")); }));
  // This payload has no appointments key, so the appointment written before must still be there.
  EXPECT_EQ(runTask(db.count(db.appointments)), 1);
  runTask(
      db.run([&](Connection& c) { writeCatalogRows(c, db, rowsOf(R"({"appointments": []})")); }));
  EXPECT_EQ(runTask(db.count(db.appointments)), 0);
}

}  // namespace
}  // namespace corvanta
