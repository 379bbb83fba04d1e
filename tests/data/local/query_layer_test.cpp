/*
 * Exercises the typed query layer against a fresh PosDatabase per test, going from plain selects,
 * binding and insert modes through transactions, joins and batches to live queries. Each database
 * call yields a task that runTask drives to its end, so a failure inside the task surfaces as an
 * exception at the call. Live queries work differently: they report through Qt signals, so those
 * tests must run the event loop until a signal arrives or a grace period ends. The three row
 * builders fill in just the columns they are given plus a timestamp.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/errors.h"
#include "data/local/pos_database.h"
#include "run_task.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using test::runTask;

// Status is left unset and takes the default "pending", which the live query test relies on when
// it filters on that value. The uuid is what makes two events collide, so passing the same one
// twice provokes a conflict.
OutboxCompanion event(const QString& uuid, const QString& type = QStringLiteral("order.created")) {
  OutboxCompanion row;
  row.operationUuid = uuid;
  row.type = type;
  row.payloadJson = QStringLiteral("{}");
  row.createdAt = QDateTime::currentDateTime();
  return row;
}

OrdersCompanion order(const QString& uuid, int64_t total,
                      const QString& payment = QStringLiteral("unpaid")) {
  OrdersCompanion row;
  row.clientUuid = uuid;
  row.totalCents = total;
  row.paymentStatus = payment;
  row.createdAt = QDateTime::currentDateTime();
  return row;
}

// The id is left to the database. Lines inserted one after another can then be read back in that
// order by sorting on id, as the join test does.
OrderItemsCompanion line(const QString& order, const QString& name, int64_t qty) {
  OrderItemsCompanion row;
  row.orderUuid = order;
  row.name = name;
  row.quantity = qty;
  return row;
}

TEST(QueryLayer, SelectFiltersOrdersAndLimits) {
  PosDatabase db;
  for (int i = 0; i < 5; ++i)
    runTask(db.insert(db.orders, order(QStringLiteral("o%1").arg(i), i * 100)));
  // The totals are 0, 100, 200, 300 and 400. The filter drops 0, the descending sort puts 400 and
  // 300 first, and the limit cuts off 200 and 100, so the limit has to apply after the sort.
  const auto rows = runTask(db.get(select(db.orders)
                                       .where(db.orders.totalCents >= int64_t{100})
                                       .orderBy({db.orders.totalCents.desc()})
                                       .limit(2)));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].totalCents, 400);
  EXPECT_EQ(rows[1].totalCents, 300);
  // No match gives an empty optional here, whereas getSingle below throws because five rows match.
  EXPECT_FALSE(runTask(
      db.getSingleOrNull(select(db.orders).where(db.orders.clientUuid == QStringLiteral("none")))));
  EXPECT_THROW(runTask(db.getSingle(select(db.orders))), StateError);
  EXPECT_EQ(runTask(db.count(db.orders, db.orders.clientUuid.isIn(
                                            {QStringLiteral("o1"), QStringLiteral("o3")}))),
            2);
}

TEST(QueryLayer, ValuesAreBoundNeverSpliced) {
  PosDatabase db;
  // The quote would end a text literal if the value were pasted into the SQL. Finding the row
  // again by the same string shows that it was stored and compared as plain data.
  const QString hostile = QStringLiteral("x'); DROP TABLE orders; --");
  runTask(db.insert(db.orders, order(hostile, 1)));
  runTask(db.insert(db.orders, order(QStringLiteral("50%_off"), 2)));
  EXPECT_EQ(
      runTask(db.getSingle(select(db.orders).where(db.orders.clientUuid == hostile))).totalCents,
      1);
  // LIKE patterns keep their wildcards but stay parameters.
  EXPECT_EQ(runTask(db.count(db.orders, db.orders.clientUuid.like(QStringLiteral("%DROP%")))), 1);
  // Matches "50%_off" alone, since the hostile uuid starts with "x".
  EXPECT_EQ(runTask(db.count(db.orders, db.orders.clientUuid.like(QStringLiteral("50%")))), 1);
}

TEST(QueryLayer, InsertModesAndDelete) {
  PosDatabase db;
  runTask(db.insert(db.outbox, event(QStringLiteral("a"))));
  // Without a mode, a duplicate uuid is an error.
  EXPECT_THROW(runTask(db.insert(db.outbox, event(QStringLiteral("a")))), DatabaseException);
  // An ignored duplicate returns 0 and leaves the stored row as it was, so the type "x" never
  // arrives.
  EXPECT_EQ(runTask(db.insert(db.outbox, event(QStringLiteral("a"), QStringLiteral("x")),
                              InsertMode::insertOrIgnore)),
            0);
  EXPECT_EQ(runTask(db.getSingle(select(db.outbox))).type, QStringLiteral("order.created"));
  runTask(db.insert(db.outbox, event(QStringLiteral("a"), QStringLiteral("y")),
                    InsertMode::insertOrReplace));
  EXPECT_EQ(runTask(db.getSingle(select(db.outbox))).type, QStringLiteral("y"));
  runTask(db.insert(db.outbox, event(QStringLiteral("b"))));
  EXPECT_EQ(runTask(db.remove(db.outbox, db.outbox.operationUuid == QStringLiteral("a"))), 1);
  EXPECT_EQ(runTask(db.removeAll(db.outbox)), 1);
}

TEST(QueryLayer, ATransactionThatThrowsLeavesNothing) {
  PosDatabase db;
  // The callback's own exception type comes out of the task after the rollback; it isn't wrapped
  // in a DatabaseException.
  EXPECT_THROW(runTask(db.transaction([&](Connection& c) {
                 c.insert(db.orders, order(QStringLiteral("o1"), 100));
                 c.insert(db.orderItems, line(QStringLiteral("o1"), QStringLiteral("Cut"), 1));
                 throw std::runtime_error("card declined");
               })),
               std::runtime_error);
  EXPECT_EQ(runTask(db.count(db.orders)), 0);
  EXPECT_EQ(runTask(db.count(db.orderItems)), 0);

  // A failing statement inside the unit rolls back the statements before it too.
  EXPECT_THROW(runTask(db.transaction([&](Connection& c) {
                 c.insert(db.outbox, event(QStringLiteral("e1")));
                 c.insert(db.outbox, event(QStringLiteral("e1")));
               })),
               DatabaseException);
  EXPECT_EQ(runTask(db.count(db.outbox)), 0);

  // Whatever the callback returns becomes the result of the task once the transaction has gone
  // through.
  const QString uuid = runTask(db.transaction([&](Connection& c) {
    c.insert(db.orders, order(QStringLiteral("o2"), 100));
    return QStringLiteral("o2");
  }));
  EXPECT_EQ(uuid, QStringLiteral("o2"));
  EXPECT_EQ(runTask(db.count(db.orders)), 1);
}

TEST(QueryLayer, NestedUnitsRollBackOnlyTheirOwnPart) {
  PosDatabase db;
  runTask(db.transaction([&](Connection& c) {
    c.insert(db.outbox, event(QStringLiteral("kept")));
    // The exception must be caught inside the outer callback. If it escaped, the outer transaction
    // would roll back as well and "kept" would be lost.
    try {
      c.transaction([&](Connection& inner) {
        inner.insert(db.outbox, event(QStringLiteral("dropped")));
        throw std::runtime_error("inner");
      });
    } catch (const std::runtime_error&) {
    }
  }));
  const auto rows = runTask(db.get(select(db.outbox)));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].operationUuid, QStringLiteral("kept"));
}

TEST(QueryLayer, JoinsGroupAndCount) {
  PosDatabase db;
  runTask(db.insert(db.orders, order(QStringLiteral("o1"), 100)));
  runTask(db.insert(db.orders, order(QStringLiteral("o2"), 200)));
  runTask(db.insert(db.orderItems, line(QStringLiteral("o1"), QStringLiteral("Cut"), 2)));
  runTask(db.insert(db.orderItems, line(QStringLiteral("o1"), QStringLiteral("Wash"), 3)));
  // These expressions are kept in variables because they serve twice: to add the column to the
  // query and later to read its value from a row.
  const auto lines = count(db.orderItems.id);
  const auto articles = sum(db.orderItems.quantity);
  // The left join keeps o2 although it has no lines. Counting the item id skips the NULL that the
  // join supplies, giving 0, while a sum over no values is NULL and reads as nullopt. For o1 the
  // results are 2 lines and 2 + 3 = 5 articles.
  const auto rows =
      runTask(db.get(selectJoin(db.orders)
                         .leftJoin(db.orderItems, db.orderItems.orderUuid == db.orders.clientUuid)
                         .addColumn(lines)
                         .addColumn(articles)
                         .groupBy({&db.orders.clientUuid})
                         .orderBy({db.orders.clientUuid.asc()})));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].readTable(db.orders).clientUuid, QStringLiteral("o1"));
  EXPECT_EQ(rows[0].read(lines), 2);
  EXPECT_EQ(rows[0].read(articles), std::optional<int64_t>(5));
  EXPECT_EQ(rows[1].read(lines), 0);
  EXPECT_EQ(rows[1].read(articles), std::nullopt);

  // Without grouping there is one row per line, so the order o1 is repeated beside both "Cut" and
  // "Wash".
  const auto perLine =
      runTask(db.get(selectJoin(db.orderItems)
                         .innerJoin(db.orders, db.orders.clientUuid == db.orderItems.orderUuid)
                         .where(db.orders.totalCents == int64_t{100})
                         .orderBy({db.orderItems.id.asc()})));
  ASSERT_EQ(perLine.size(), 2u);
  EXPECT_EQ(perLine[1].readTable(db.orderItems).name, QStringLiteral("Wash"));
  EXPECT_EQ(perLine[1].readTable(db.orders).totalCents, 100);
}

TEST(QueryLayer, BatchRunsTogether) {
  PosDatabase db;
  runTask(db.insert(db.outbox, event(QStringLiteral("old"))));
  // The second "n1" collides with the first after the delete has already run, so this checks that
  // the whole batch is undone.
  EXPECT_THROW(runTask(db.batch([&](Batch& b) {
                 b.deleteAll(db.outbox);
                 b.insertAll(db.outbox, {event(QStringLiteral("n1")), event(QStringLiteral("n1"))});
               })),
               DatabaseException);
  EXPECT_EQ(runTask(db.count(db.outbox)), 1);  // the delete went back with the failed insert
  runTask(db.batch([&](Batch& b) {
    b.deleteAll(db.outbox);
    b.insertAll(db.outbox, {event(QStringLiteral("n1")), event(QStringLiteral("n2"))},
                InsertMode::insertOrReplace);
  }));
  EXPECT_EQ(runTask(db.count(db.outbox)), 2);
}

// Counts how often a live query yields.
struct Yields {
  int count = 0;
  // The query is also the context object, so the connection ends with it. The lambda holds this,
  // so a Yields must stay at its address while the query can still emit.
  explicit Yields(LiveQueryBase* q) {
    QObject::connect(q, &LiveQueryBase::changed, q, [this] { ++count; });
  }
};

TEST(QueryLayer, LiveQueryYieldsOncePerCommittedWriteToItsTable) {
  PosDatabase db;
  auto* pending = db.watch(db.outbox, where(db.outbox.status == QStringLiteral("pending")));
  std::unique_ptr<LiveQueryBase> owner(pending);
  Yields yields(pending);
  // The first yield is the initial result, here an empty table. Later counts are therefore one
  // higher than the number of commits that touched the outbox.
  ASSERT_TRUE(test::waitUntil([&] { return yields.count == 1; }));
  EXPECT_TRUE(pending->rows().empty());

  runTask(db.insert(db.outbox, event(QStringLiteral("e1"))));
  ASSERT_TRUE(test::waitUntil([&] { return yields.count == 2; }));
  EXPECT_EQ(pending->rows().size(), 1u);

  // Another table, and work that was rolled back: nothing.
  runTask(db.insert(db.orders, order(QStringLiteral("o1"), 1)));
  EXPECT_THROW(runTask(db.transaction([&](Connection& c) {
                 c.insert(db.outbox, event(QStringLiteral("e2")));
                 throw std::runtime_error("no");
               })),
               std::runtime_error);
  // An absent signal can't be waited for, so the loop runs for a while to give a stray re-run the
  // chance to show up.
  test::processEventsFor(50ms);
  EXPECT_EQ(yields.count, 2);

  // Three writes in one transaction, and a batch: one re-run each.
  runTask(db.transaction([&](Connection& c) {
    c.insert(db.outbox, event(QStringLiteral("e3")));
    c.insert(db.outbox, event(QStringLiteral("e4")));
    c.insert(db.orders, order(QStringLiteral("o2"), 1));
  }));
  ASSERT_TRUE(test::waitUntil([&] { return yields.count == 3; }));
  runTask(db.batch([&](Batch& b) {
    b.deleteAll(db.outbox);
    b.insert(db.outbox, event(QStringLiteral("e5")));
  }));
  ASSERT_TRUE(test::waitUntil([&] { return yields.count == 4; }));
  // waitUntil stops as soon as the count reaches 4. Running the loop further would expose a second
  // yield from the same batch, one for the delete and one for the insert.
  test::processEventsFor(50ms);
  EXPECT_EQ(yields.count, 4);
  // The batch removed e1, e3 and e4, leaving e5.
  EXPECT_EQ(pending->rows().size(), 1u);
}

TEST(QueryLayer, LiveQueryDeletedMidRunIsNotTouched) {
  PosDatabase db;
  auto* live = db.watch(select(db.orders));
  // Deleted before the test has run the event loop for its first result. The insert that follows
  // changes the watched table, so a leftover registration would also be exercised.
  delete live;
  runTask(db.insert(db.orders, order(QStringLiteral("o1"), 1)));
  test::processEventsFor(30ms);
  // Nothing is left to compare; getting this far without a crash is the result.
  SUCCEED();
}

TEST(QueryLayer, LiveQueryReportsAFailedOpen) {
  // The path comes from a callback and can't be opened or created under /proc. Neither the
  // constructor nor watch is expected to throw; the error has to arrive through the failed signal.
  PosDatabase db(LazyConnection{[] { return QStringLiteral("/proc/no/such/place/x.sqlite"); }});
  std::unique_ptr<LiveQuery<std::vector<Order>>> live(db.watch(select(db.orders)));
  QString error;
  QObject::connect(live.get(), &LiveQueryBase::failed, live.get(),
                   [&](const QString& e) { error = e; });
  ASSERT_TRUE(test::waitUntil([&] { return !error.isEmpty(); }));
  // A failed open delivers no rows, so the query must not pass for one that has loaded an empty
  // result.
  EXPECT_FALSE(live->isReady());
}

}  // namespace
}  // namespace corvanta
