/*
 * Checks what the table definitions turn into: column SQL, the integrity check before a write,
 * defaults, stored times, text and JSON forms, and the mapping from result rows back to structs. A
 * companion is the set of values to write, where a member is absent, present or, if its type
 * allows it, present as null; several tests turn on that difference. Those about storage write
 * through a TestDatabase and read back, while those about text, JSON and column lists work on
 * plain values.
 */
#include <gtest/gtest.h>

#include "core/errors.h"
#include "run_task.h"
#include "test_schema.h"

namespace corvanta {
namespace {

using test::runTask;
using test::TestDatabase;

TEST(TableLayer, ColumnDefinitionsFollowTheRules) {
  TestDatabase db;
  EXPECT_EQ(db.visitLines.columnDefinition(db.visitLines.primaryKeySpec()),
            R"("id" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT)");
  EXPECT_EQ(db.visits.columnDefinition(*db.visits.findColumn("status")),
            R"("status" TEXT NOT NULL DEFAULT 'open')");
  // SQLite has no boolean type, so the default false is written as 0 and the CHECK holds the
  // integer to 0 or 1.
  EXPECT_EQ(db.visits.columnDefinition(*db.visits.findColumn("paid")),
            R"("paid" INTEGER NOT NULL DEFAULT 0 CHECK ("paid" IN (0, 1)))");
  // The added column may be NULL and has no default, so rows that already exist can stay as they
  // are and read NULL for it.
  EXPECT_EQ(db.days.addColumnStatement(*db.days.findColumn("closed_at")),
            R"(ALTER TABLE "days" ADD COLUMN "closed_at" INTEGER NULL;)");
}

TEST(TableLayer, IntegrityCheckNamesEachFailingColumn) {
  TestDatabase db;
  test::DaysCompanion day;
  // Of the members left absent, clientUuid and closedAt may be NULL and status has a default. Only
  // date is required, so it alone is named in the message.
  day.id = int64_t{3};
  try {
    runTask(db.insert(db.days, day));
    FAIL() << "insert without a date must fail";
  } catch (const InvalidDataException& e) {
    // The whole text is compared, so a change to the text form of a companion breaks this check
    // just as a change to the error wording does.
    EXPECT_EQ(e.dataMessage(),
              QStringLiteral("Sorry, DaysCompanion(id: Value(3), clientUuid: Value.absent(), "
                             "date: Value.absent(), status: Value.absent(), closedAt: "
                             "Value.absent()) cannot be used for that because: \n• date: This "
                             "value was required, but isn't present\n"));
    EXPECT_TRUE(
        QString::fromUtf8(e.what()).startsWith(QStringLiteral("InvalidDataException: Sorry, ")));
  }
  EXPECT_EQ(runTask(db.count(db.days)), 0);

  try {
    runTask(db.insert(db.visits, test::VisitsCompanion{}));
    FAIL() << "insert without key and time must fail";
  } catch (const InvalidDataException& e) {
    // One bullet per failing column, in column order. Total, status and paid have defaults and
    // note may be NULL, so none of them is listed.
    EXPECT_TRUE(e.dataMessage().endsWith(
        QStringLiteral("because: \n• uuid: This value was required, but isn't present\n"
                       "• createdAt: This value was required, but isn't present\n")));
  }
}

// A date-time that is no time at all is the one way to give NULL to a NOT NULL column here:
// the update sets' types rule out the others.
TEST(TableLayer, PresentNullInANotNullColumnIsRefused) {
  TestDatabase db;
  test::EntriesCompanion set;
  set.key = QStringLiteral("k");
  set.value = QStringLiteral("v");
  // An invalid QDateTime still counts as present, so the message below differs from the one for a
  // missing value.
  set.updatedAt = QDateTime();
  const QString expected = QStringLiteral(
      "• updatedAt: This column is not nullable and doesn't have a default value. Null fields thus "
      "can't be inserted.\n");
  try {
    runTask(db.insert(db.entries, set));
    FAIL();
  } catch (const InvalidDataException& e) {
    EXPECT_TRUE(e.dataMessage().endsWith(expected)) << e.what();
  }
  try {
    // The refused insert left no row with this key, yet the update throws too: the values are
    // checked whether or not a row would match.
    runTask(db.update(db.entries, db.entries.key == QStringLiteral("k"), set));
    FAIL();
  } catch (const InvalidDataException& e) {
    EXPECT_TRUE(e.dataMessage().endsWith(expected)) << e.what();
  }
  test::CountersCompanion nullable;
  nullable.label = std::nullopt;  // a nullable column takes a present null
  EXPECT_NO_THROW(runTask(db.insert(db.counters, nullable)));
  EXPECT_FALSE(runTask(db.getSingle(select(db.counters))).label.has_value());
}

TEST(TableLayer, InsertDefaultsAndReadBack) {
  TestDatabase db;
  test::VisitsCompanion visit;
  visit.uuid = QStringLiteral("v-1");
  visit.createdAt = QDateTime::fromMSecsSinceEpoch(1714558530750, Qt::UTC);  // 10:15:30.750
  runTask(db.insert(db.visits, visit));
  const test::Visit read = runTask(db.getSingle(select(db.visits)));
  EXPECT_EQ(read.status, QStringLiteral("open"));
  EXPECT_EQ(read.totalCents, 0);
  EXPECT_FALSE(read.paid);
  EXPECT_FALSE(read.note.has_value());
  // Times are kept in whole seconds. 1714558530750 ms comes back as 1714558530000: the 750 ms are
  // cut off, where rounding would have given the next second.
  EXPECT_EQ(read.createdAt.toMSecsSinceEpoch(), 1714558530000);
  EXPECT_EQ(read.createdAt.timeSpec(), Qt::UTC);

  test::VisitLinesCompanion line;
  line.visitUuid = QStringLiteral("v-1");
  line.name = QStringLiteral("Brushing");
  // For this table the insert returns the id that the database gave the row, so the row can be
  // fetched by it.
  const int64_t id = runTask(db.insert(db.visitLines, line));
  const test::VisitLine item =
      runTask(db.getSingle(select(db.visitLines).where(db.visitLines.id == id)));
  EXPECT_GT(item.id, 0);
  EXPECT_EQ(item.quantity, 1);
  EXPECT_EQ(item.tagsJson, QStringLiteral("[]"));
  EXPECT_FALSE(item.amountCents.has_value());
  EXPECT_FALSE(item.comment.has_value());

  // No required column: a row of defaults with a numbered id.
  EXPECT_GT(runTask(db.insert(db.counters, test::CountersCompanion{})), 0);
  EXPECT_EQ(runTask(db.getSingle(select(db.counters))).count, 0);
  // An update set with nothing present writes nothing.
  EXPECT_EQ(runTask(db.update(db.counters, db.counters.id > int64_t{0}, test::CountersCompanion{})),
            0);
}

TEST(TableLayer, DateTimesBeforeNineteenSeventyMoveTowardIt) {
  TestDatabase db;
  test::EntriesCompanion row;
  row.key = QStringLiteral("old");
  row.value = QStringLiteral("v");
  // This is 1.5 seconds before 1970. Cutting toward zero stores -1 second, which reads back as
  // -1000 ms; rounding down would give -2000.
  row.updatedAt = QDateTime::fromMSecsSinceEpoch(-1500, Qt::UTC);
  runTask(db.insert(db.entries, row));
  EXPECT_EQ(runTask(db.getSingle(select(db.entries))).updatedAt.toMSecsSinceEpoch(), -1000);
}

TEST(TableLayer, TextAndJsonForms) {
  test::Day day{3, std::nullopt, QStringLiteral("2024-05-01"), QStringLiteral("open"),
                std::nullopt};
  EXPECT_EQ(toString(day), QStringLiteral("Day(id: 3, clientUuid: null, date: 2024-05-01, "
                                          "status: open, closedAt: null)"));

  test::EntriesCompanion set;
  set.key = QStringLiteral("k");
  // The text form ends with a rowid that the column list of the table doesn't contain.
  // DaysCompanion, whose table is declared without that flag, prints none.
  EXPECT_EQ(toString(set), QStringLiteral("EntriesCompanion(key: Value(k), value: Value.absent(), "
                                          "updatedAt: Value.absent(), rowid: Value.absent())"));

  test::Visit visit{QStringLiteral("u"),    8765,
                    QStringLiteral("open"), true,
                    std::nullopt,           QDateTime::fromMSecsSinceEpoch(1714558530000)};
  // The JSON keys are the member names, such as totalCents, not the SQL names. Times are written
  // as milliseconds since 1970 and an empty optional as null.
  EXPECT_EQ(
      toJson(visit).dump(),
      R"({"uuid":"u","totalCents":8765,"status":"open","paid":true,"note":null,"createdAt":1714558530000})");
  EXPECT_EQ(toJson(day).dump(),
            R"({"id":3,"clientUuid":null,"date":"2024-05-01","status":"open","closedAt":null})");

  test::Visit same = visit;
  EXPECT_EQ(same, visit);
  // Equal rows must have equal hashes, or hash containers would miss them. Nothing is asked of the
  // hashes of unequal rows.
  EXPECT_EQ(std::hash<test::Visit>{}(same), std::hash<test::Visit>{}(visit));
  same.paid = false;
  EXPECT_NE(same, visit);
}

TEST(TableLayer, ToColumnsGivesOnlyPresentMembersUnderSqlNames) {
  test::VisitsCompanion set;
  // Set to null, the note is present and must be listed. The members are set here in reverse,
  // while the result follows the column order: uuid, total_cents, note.
  set.note = std::nullopt;
  set.totalCents = int64_t{500};
  set.uuid = QStringLiteral("x");
  const auto cols = toColumns(set);
  ASSERT_EQ(cols.size(), 3u);
  EXPECT_EQ(cols[0].spec->sqlName, "uuid");
  EXPECT_EQ(cols[1].spec->sqlName, "total_cents");
  EXPECT_EQ(cols[2].spec->sqlName, "note");
  EXPECT_TRUE(isNull(cols[2].value));
}

TEST(TableLayer, MapReadsUnderTheTablePrefixWhenGiven) {
  TestDatabase db;
  // The name list and the index must agree, since the index gives the position in values for each
  // name. Each name is added just before its value, so values.size() is that position.
  auto names = std::make_shared<ResultRow::Names>();
  std::vector<SqlValue> values;
  for (const ColumnSpec& c : db.days.columnSpecs()) {
    names->names.push_back("days." + std::string(c.sqlName));
    names->index.emplace(names->names.back(), static_cast<int>(values.size()));
    // The id has to be an integer, and closed_at is a nullable time, so NULL fits it. The other
    // columns are text and take any string.
    values.push_back(c.sqlName == "id"          ? SqlValue{int64_t{7}}
                     : c.sqlName == "closed_at" ? SqlValue{std::monostate{}}
                                                : SqlValue{QStringLiteral("v")});
  }
  const ResultRow row(names, values);
  EXPECT_EQ(db.days.map(row, "days").id, 7);
  // Without the prefix the mapping looks for "id", but the row only knows "days.id", so it throws.
  EXPECT_THROW(db.days.map(row), InvalidDataException);

  auto plain = std::make_shared<ResultRow::Names>();
  plain->names = {"id", "client_uuid", "date", "status", "closed_at"};
  for (int i = 0; i < 5; ++i) plain->index.emplace(plain->names[i], i);
  // Both client_uuid and date are NULL here. Only date is declared NOT NULL, so it alone makes the
  // mapping fail.
  const ResultRow nullDate(plain, {int64_t{1}, std::monostate{}, std::monostate{},
                                   QStringLiteral("open"), std::monostate{}});
  EXPECT_THROW(db.days.map(nullDate), InvalidDataException);  // NULL in a NOT NULL column
}

}  // namespace
}  // namespace corvanta
