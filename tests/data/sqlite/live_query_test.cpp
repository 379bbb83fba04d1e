/*
 * Checks when a live query runs again and says so: a commit that touched its table raises one
 * change, while a write to another table or a rolled-back unit raises none. Writes go through
 * runTask and the signals arrive while events are processed, so the tests pump the event loop
 * before they compare counts. Two more cases delete a query straight after it was made and watch a
 * database that can't be opened.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "run_task.h"
#include "test_schema.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using test::runTask;
using test::TestDatabase;

test::EntriesCompanion entry(const QString& key) {
  test::EntriesCompanion row;
  row.key = key;
  row.value = QStringLiteral("pending");
  row.updatedAt = QDateTime::currentDateTime();
  return row;
}

test::VisitsCompanion visit(const QString& uuid) {
  test::VisitsCompanion row;
  row.uuid = uuid;
  row.createdAt = QDateTime::currentDateTime();
  return row;
}

// Counts how often a live query yields.
struct Yields {
  int count = 0;
  explicit Yields(LiveQueryBase* q) {
    // The query is sender and context at once, so the connection ends with it. The lambda holds
    // this, so the counter must stay in place and outlive every delivery.
    QObject::connect(q, &LiveQueryBase::changed, q, [this] { ++count; });
  }
};

TEST(LiveQuery, YieldsOncePerCommittedWriteToItsTable) {
  TestDatabase db;
  auto* pending = db.watch(db.entries, where(db.entries.value == QStringLiteral("pending")));
  std::unique_ptr<LiveQueryBase> owner(pending);
  Yields yields(pending);
  // The first yield is the initial run over the empty table. Waiting for it here keeps it apart
  // from the run that the insert causes.
  ASSERT_TRUE(test::waitUntil([&] { return yields.count == 1; }));
  EXPECT_TRUE(pending->rows().empty());

  runTask(db.insert(db.entries, entry(QStringLiteral("e1"))));
  ASSERT_TRUE(test::waitUntil([&] { return yields.count == 2; }));
  EXPECT_EQ(pending->rows().size(), 1u);

  // Another table, and work that was rolled back: nothing.
  runTask(db.insert(db.visits, visit(QStringLiteral("v1"))));
  EXPECT_THROW(runTask(db.transaction([&](Connection& c) {
                 c.insert(db.entries, entry(QStringLiteral("e2")));
                 throw std::runtime_error("no");
               })),
               std::runtime_error);
  // A signal that must not come can't be waited for, so events run for a fixed time and the count
  // has to stay at 2.
  test::processEventsFor(50ms);
  EXPECT_EQ(yields.count, 2);

  // Three writes in one transaction, and a batch: one re-run each.
  runTask(db.transaction([&](Connection& c) {
    c.insert(db.entries, entry(QStringLiteral("e3")));
    c.insert(db.entries, entry(QStringLiteral("e4")));
    c.insert(db.visits, visit(QStringLiteral("v2")));
  }));
  ASSERT_TRUE(test::waitUntil([&] { return yields.count == 3; }));
  runTask(db.batch([&](Batch& b) {
    b.deleteAll(db.entries);
    b.insert(db.entries, entry(QStringLiteral("e5")));
  }));
  ASSERT_TRUE(test::waitUntil([&] { return yields.count == 4; }));
  // waitUntil stops as soon as the count is 4, so a second run for the same batch would only show
  // up during this extra pumping.
  test::processEventsFor(50ms);
  EXPECT_EQ(yields.count, 4);
  EXPECT_EQ(pending->rows().size(), 1u);
}

TEST(LiveQuery, DeletedMidRunIsNotTouched) {
  TestDatabase db;
  auto* live = db.watch(select(db.visits));
  // No event has been processed since the watch, so its first run may still be under way. Neither
  // that run nor the insert below may reach the deleted object.
  delete live;
  runTask(db.insert(db.visits, visit(QStringLiteral("v1"))));
  test::processEventsFor(30ms);
  SUCCEED();
}

TEST(LiveQuery, ReportsAFailedOpen) {
  // No directory can be created under /proc, so the open fails. The error comes as the failed
  // signal, not as an exception, and the query never turns ready.
  TestDatabase db(LazyConnection{[] { return QStringLiteral("/proc/no/such/place/x.sqlite"); }});
  std::unique_ptr<LiveQuery<std::vector<test::Visit>>> live(db.watch(select(db.visits)));
  QString error;
  QObject::connect(live.get(), &LiveQueryBase::failed, live.get(),
                   [&](const QString& e) { error = e; });
  ASSERT_TRUE(test::waitUntil([&] { return !error.isEmpty(); }));
  EXPECT_FALSE(live->isReady());
}

}  // namespace
}  // namespace corvanta
