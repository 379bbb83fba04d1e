/*
 * Checks the way from C++ rows and update sets to SQL and back: column definitions, the checks
 * made before a write, defaults, date-times, text and JSON forms, and the mapping of result rows.
 * A companion's member is absent or present, and a present one may still hold null; the insert,
 * update and toColumns tests turn on that difference. Tests that need tables build a PosDatabase
 * of their own and expect to find only the rows they wrote.
 */
#include <gtest/gtest.h>

#include <QTimeZone>

#include "core/errors.h"
#include "data/local/pos_database.h"
#include "run_task.h"

namespace corvanta {
namespace {

using test::runTask;

TEST(TableLayer, ColumnDefinitionsFollowTheRules) {
  PosDatabase db;
  EXPECT_EQ(db.orderItems.columnDefinition(db.orderItems.primaryKeySpec()),
            R"("id" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT)");
  EXPECT_EQ(db.orders.columnDefinition(*db.orders.findColumn("status")),
            R"("status" TEXT NOT NULL DEFAULT 'pending')");
  // A bool is stored as an integer, so its definition carries a CHECK that lets in only 0 and 1.
  EXPECT_EQ(db.items.columnDefinition(*db.items.findColumn("is_active")),
            R"("is_active" INTEGER NOT NULL DEFAULT 1 CHECK ("is_active" IN (0, 1)))");
  EXPECT_EQ(db.sessions.addColumnStatement(*db.sessions.findColumn("closed_at")),
            R"(ALTER TABLE "sessions" ADD COLUMN "closed_at" INTEGER NULL;)");
}

TEST(TableLayer, IntegrityCheckNamesEachFailingColumn) {
  PosDatabase db;
  BusinessDaysCompanion day;
  // The id is set so that the message shows both forms, Value(3) and Value.absent(). clientUuid
  // and status are absent as well but are not listed as failures: an absent member is refused only
  // where the column requires a value.
  day.id = int64_t{3};
  try {
    runTask(db.insert(db.businessDays, day));
    FAIL() << "insert without a date must fail";
  } catch (const InvalidDataException& e) {
    EXPECT_EQ(
        e.dataMessage(),
        QStringLiteral("Sorry, BusinessDaysCompanion(id: Value(3), clientUuid: Value.absent(), "
                       "date: Value.absent(), status: Value.absent()) cannot be used for that "
                       "because: \n• date: This value was required, but isn't present\n"));
    EXPECT_TRUE(
        QString::fromUtf8(e.what()).startsWith(QStringLiteral("InvalidDataException: Sorry, ")));
  }
  EXPECT_EQ(runTask(db.count(db.businessDays)), 0);

  try {
    runTask(db.insert(db.orders, OrdersCompanion{}));
    FAIL() << "insert without key and time must fail";
  } catch (const InvalidDataException& e) {
    // Both missing columns are named in one exception, so the check does not stop at the first.
    // Only the end is compared, as the text before it lists the set's members.
    EXPECT_TRUE(e.dataMessage().endsWith(
        QStringLiteral("because: \n• clientUuid: This value was required, but isn't present\n"
                       "• createdAt: This value was required, but isn't present\n")));
  }
}

// A date-time that is no time at all is the one way to give NULL to a NOT NULL column here:
// the update sets' types rule out the others.
TEST(TableLayer, PresentNullInANotNullColumnIsRefused) {
  PosDatabase db;
  AppStateEntriesCompanion set;
  set.key = QStringLiteral("k");
  set.value = QStringLiteral("v");
  set.updatedAt = QDateTime();
  const QString expected = QStringLiteral(
      "• updatedAt: This column is not nullable and doesn't have a default value. Null fields thus "
      "can't be inserted.\n");
  try {
    runTask(db.insert(db.appStateEntries, set));
    FAIL();
  } catch (const InvalidDataException& e) {
    EXPECT_TRUE(e.dataMessage().endsWith(expected)) << e.what();
  }
  try {
    // The insert was refused, so no row has the key k. The update throws all the same: the set is
    // checked whether or not a row matches.
    runTask(db.update(db.appStateEntries, db.appStateEntries.key == QStringLiteral("k"), set));
    FAIL();
  } catch (const InvalidDataException& e) {
    EXPECT_TRUE(e.dataMessage().endsWith(expected)) << e.what();
  }
  SessionsCompanion nullable;
  nullable.clientUuid = std::nullopt;  // a nullable column takes a present null
  EXPECT_NO_THROW(runTask(db.insert(db.sessions, nullable)));
  EXPECT_FALSE(runTask(db.getSingle(select(db.sessions))).clientUuid.has_value());
}

TEST(TableLayer, InsertDefaultsAndReadBack) {
  PosDatabase db;
  OrdersCompanion order;
  order.clientUuid = QStringLiteral("o-1");
  order.createdAt = QDateTime::fromMSecsSinceEpoch(1714558530750, Qt::UTC);  // 10:15:30.750
  runTask(db.insert(db.orders, order));
  const Order read = runTask(db.getSingle(select(db.orders)));
  EXPECT_EQ(read.status, QStringLiteral("pending"));
  EXPECT_EQ(read.paymentStatus, QStringLiteral("unpaid"));
  EXPECT_EQ(read.deliveryFeeCents, 0);
  EXPECT_EQ(read.totalCents, 0);
  EXPECT_EQ(read.cashCents, 0);
  EXPECT_FALSE(read.marketingConsent);
  EXPECT_FALSE(read.synced);
  EXPECT_FALSE(read.serverId.has_value());
  EXPECT_FALSE(read.businessDayUuid.has_value());
  // Date-times are stored in whole seconds: 1714558530750 loses its 750 ms. The value went in as
  // UTC and comes out as local time, but milliseconds since the epoch name the same instant in
  // both, so this holds in any time zone.
  EXPECT_EQ(read.createdAt.toMSecsSinceEpoch(), 1714558530000);
  EXPECT_EQ(read.createdAt.timeSpec(), Qt::LocalTime);

  OrderItemsCompanion line;
  line.orderUuid = QStringLiteral("o-1");
  line.name = QStringLiteral("Brushing");
  const int64_t id = runTask(db.insert(db.orderItems, line));
  const OrderItem item = runTask(db.getSingle(select(db.orderItems).where(db.orderItems.id == id)));
  EXPECT_GT(item.id, 0);
  EXPECT_EQ(item.quantity, 1);
  EXPECT_EQ(item.optionIdsJson, QStringLiteral("[]"));
  EXPECT_EQ(item.unit, QStringLiteral("piece"));
  EXPECT_FALSE(item.lineTotalCents.has_value());
  EXPECT_FALSE(item.comment.has_value());

  // No required column: a row of defaults with a numbered id.
  EXPECT_GT(runTask(db.insert(db.sessions, SessionsCompanion{})), 0);
  EXPECT_EQ(runTask(db.getSingle(select(db.sessions))).status, QStringLiteral("open"));
  // An update set with nothing present writes nothing.
  EXPECT_EQ(runTask(db.update(db.sessions, db.sessions.id > int64_t{0}, SessionsCompanion{})), 0);
}

TEST(TableLayer, DateTimesBeforeNineteenSeventyMoveTowardIt) {
  PosDatabase db;
  OutboxCompanion row;
  row.operationUuid = QStringLiteral("old");
  row.type = QStringLiteral("t");
  row.payloadJson = QStringLiteral("{}");
  row.createdAt = QDateTime::fromMSecsSinceEpoch(-1500, Qt::UTC);
  runTask(db.insert(db.outbox, row));
  // The cut to whole seconds goes toward zero: -1500 ms is kept as -1 s and reads back as -1000.
  // Rounding down would give -2000.
  EXPECT_EQ(runTask(db.getSingle(select(db.outbox))).createdAt.toMSecsSinceEpoch(), -1000);
}

TEST(TableLayer, TextAndJsonForms) {
  BusinessDay day{3, std::nullopt, QStringLiteral("2024-05-01"), QStringLiteral("open")};
  EXPECT_EQ(toString(day),
            QStringLiteral("BusinessDay(id: 3, clientUuid: null, date: 2024-05-01, status: open)"));

  SyncStateEntriesCompanion set;
  set.key = QStringLiteral("k");
  EXPECT_EQ(toString(set),
            QStringLiteral("SyncStateEntriesCompanion(key: Value(k), value: Value.absent(), "
                           "rowid: Value.absent())"));

  Peer peer{QStringLiteral("u"),
            QStringLiteral("n"),
            QStringLiteral("h"),
            8765,
            true,
            QDateTime::fromMSecsSinceEpoch(1714558530000)};
  // In JSON the date-time is in milliseconds, not the whole seconds of the database, and the bool
  // is true, not 1. The text is compared as dumped, so the order of the keys counts too.
  EXPECT_EQ(
      toJson(peer).dump(),
      R"({"uuid":"u","name":"n","host":"h","port":8765,"isHub":true,"lastSeenAt":1714558530000})");
  EXPECT_EQ(toJson(day).dump(),
            R"({"id":3,"clientUuid":null,"date":"2024-05-01","status":"open"})");

  Peer same = peer;
  EXPECT_EQ(same, peer);
  // Equal rows must hash alike, or a hashed container would miss them. Nothing is asked of the
  // hash once isHub differs, as unequal rows may share one.
  EXPECT_EQ(std::hash<Peer>{}(same), std::hash<Peer>{}(peer));
  same.isHub = false;
  EXPECT_NE(same, peer);
}

TEST(TableLayer, ToColumnsGivesOnlyPresentMembersUnderSqlNames) {
  OrdersCompanion set;
  set.totalCents = int64_t{500};
  set.clientUuid = QStringLiteral("x");
  // Assigning nullopt makes note present with a null, unlike a member left untouched, so it counts
  // among the three columns below.
  set.note = std::nullopt;
  const auto cols = toColumns(set);
  ASSERT_EQ(cols.size(), 3u);
  EXPECT_EQ(cols[0].spec->sqlName, "client_uuid");
  EXPECT_EQ(cols[1].spec->sqlName, "note");
  EXPECT_TRUE(isNull(cols[1].value));
  EXPECT_EQ(cols[2].spec->sqlName, "total_cents");
}

TEST(TableLayer, MapReadsUnderTheTablePrefixWhenGiven) {
  PosDatabase db;
  auto names = std::make_shared<ResultRow::Names>();
  std::vector<SqlValue> values;
  for (const ColumnSpec& c : db.businessDays.columnSpecs()) {
    names->names.push_back("business_days." + std::string(c.sqlName));
    // values.size() is read before this column's value is added, so it is the index that value
    // will have: 0 for the first column, 1 for the next. Names and values must stay in step.
    names->index.emplace(names->names.back(), static_cast<int>(values.size()));
    values.push_back(c.sqlName == "id" ? SqlValue{int64_t{7}} : SqlValue{QStringLiteral("v")});
  }
  const ResultRow row(names, values);
  EXPECT_EQ(db.businessDays.map(row, "business_days").id, 7);
  // The row knows its id only as business_days.id, so a lookup without the prefix does not find
  // it.
  EXPECT_THROW(db.businessDays.map(row), InvalidDataException);

  auto plain = std::make_shared<ResultRow::Names>();
  plain->names = {"id", "client_uuid", "date", "status"};
  for (int i = 0; i < 4; ++i) plain->index.emplace(plain->names[i], i);
  // client_uuid is null here too, but that column is nullable; the null date is what makes the
  // mapping throw.
  const ResultRow nullDate(
      plain, {int64_t{1}, std::monostate{}, std::monostate{}, QStringLiteral("open")});
  EXPECT_THROW(db.businessDays.map(nullDate), InvalidDataException);  // NULL in a NOT NULL column
}

}  // namespace
}  // namespace corvanta
