/*
 * Puts values through an AppStateRepository, reads them back through the same object, and checks
 * the raw row for its time. The repository takes its clock as a callback, so the fixture can fix
 * the time and move it between two puts. Each call is a task that runTask drives to its end; one
 * test drops the task instead and reads the value through a new handle.
 */
#include "data/local/app_state_repository.h"

#include <gtest/gtest.h>

#include "run_task.h"

namespace corvanta {
namespace {

using test::runTask;

class AppStateRepositoryTest : public ::testing::Test {
 protected:
  PosDatabase db;
  QDateTime now = QDateTime(QDate(2024, 5, 1), QTime(10, 15, 30), Qt::UTC);
  // The callback reads `now` through this object, so a test that changes `now` changes the time of
  // the next put.
  AppStateRepository state{db, [this] { return now; }};

  AppStateEntry row(const QString& key) {
    return runTask(db.getSingle(select(db.appStateEntries).where(db.appStateEntries.key == key)));
  }
};

TEST_F(AppStateRepositoryTest, ValuesAreStoredAsText) {
  struct Case {
    const char* key;
    AppStateRepository::Value value;
    QString text;
  };
  const Case cases[] = {
      {"resume_screen", QStringLiteral("sales"), QStringLiteral("sales")},
      {"active_menu", int64_t{12}, QStringLiteral("12")},
      {"active_table", int64_t{-3}, QStringLiteral("-3")},
      {"active_category", std::monostate{}, QString()},
      {"active_cart.7", QStringLiteral(R"({"lines":[]})"), QStringLiteral(R"({"lines":[]})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const QString key = QString::fromLatin1(c.key);
    runTask(state.put(key, c.value));
    const std::optional<QString> got = runTask(state.get(key));
    ASSERT_TRUE(got.has_value());  // the empty text is a value, not nothing
    EXPECT_EQ(*got, c.text);
    EXPECT_EQ(row(key).updatedAt, now);
  }
}

TEST_F(AppStateRepositoryTest, ASecondPutReplacesValueAndTime) {
  runTask(state.put(QStringLiteral("resume_screen"), QStringLiteral("sales")));
  // 10:15:30 becomes 10:17:00, so a row that kept its first time would show.
  now = now.addSecs(90);
  runTask(state.put(QStringLiteral("resume_screen"), QStringLiteral("orders")));
  EXPECT_EQ(runTask(db.count(db.appStateEntries)), 1);
  const AppStateEntry entry = row(QStringLiteral("resume_screen"));
  EXPECT_EQ(entry.value, QStringLiteral("orders"));
  EXPECT_EQ(entry.updatedAt, now);
}

TEST_F(AppStateRepositoryTest, AnAbsentKeyGivesNothing) {
  EXPECT_EQ(runTask(state.get(QStringLiteral("resume_screen"))), std::nullopt);
}

TEST(AppStateRepository, StampsTheCurrentTimeByDefault) {
  PosDatabase db;
  AppStateRepository state(db);
  // One second of slack on both sides: a stored time cut to whole seconds can lie just before the
  // moment taken here.
  const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
  runTask(state.put(QStringLiteral("active_menu"), {}));
  const auto entry = runTask(db.getSingle(select(db.appStateEntries)));
  EXPECT_GE(entry.updatedAt, before);
  EXPECT_LE(entry.updatedAt, QDateTime::currentDateTimeUtc().addSecs(1));
}

// Writes are handed over without waiting (the cart does so on every change): one still queued
// when the handle goes runs to its end, before the tables it uses are gone.
TEST(AppStateRepository, AWriteQueuedWhenTheDatabaseGoesStillLands) {
  {
    PosDatabase db;
    AppStateRepository state(db);
    // Nothing waits for this task. Locals go in reverse order, so the task and the repository are
    // gone before the handle.
    auto write = state.put(QStringLiteral("active_cart"), QStringLiteral(R"({"lines":[]})"));
  }
  PosDatabase db;
  AppStateRepository state(db);
  EXPECT_EQ(runTask(state.get(QStringLiteral("active_cart"))), QStringLiteral(R"({"lines":[]})"));
}

}  // namespace
}  // namespace corvanta
