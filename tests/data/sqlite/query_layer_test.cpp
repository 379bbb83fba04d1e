/*
 * Exercises the query layer against a real database: selects, bound values, insert modes,
 * transactions, joins, batches, bulk inserts and shutdown. Each test makes its own TestDatabase,
 * hands work to it as tasks and lets runTask wait for the result or rethrow the error. Work that
 * needs several statements in one unit takes a Connection or a Batch inside a lambda, and an
 * exception that leaves the lambda rolls the unit back. The failure tests therefore check both the
 * exception type and the row counts afterwards.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <tuple>

#include "core/errors.h"
#include "run_task.h"
#include "test_schema.h"

namespace corvanta {
namespace {

using test::runTask;
using test::TestDatabase;

// The default value "first" lets a test see whether a second insert on the same key changed the
// stored row.
test::EntriesCompanion entry(const QString& key, const QString& value = QStringLiteral("first")) {
  test::EntriesCompanion row;
  row.key = key;
  row.value = value;
  row.updatedAt = QDateTime::currentDateTime();
  return row;
}

// Status, paid and note stay absent, so the column defaults fill them in.
test::VisitsCompanion visit(const QString& uuid, int64_t total) {
  test::VisitsCompanion row;
  row.uuid = uuid;
  row.totalCents = total;
  row.createdAt = QDateTime::currentDateTime();
  return row;
}

// The id stays absent and is numbered by the database, so later lines get higher ids and sorting
// by id gives the insertion order.
test::VisitLinesCompanion line(const QString& visitUuid, const QString& name, int64_t qty) {
  test::VisitLinesCompanion row;
  row.visitUuid = visitUuid;
  row.name = name;
  row.quantity = qty;
  return row;
}

TEST(QueryLayer, SelectFiltersOrdersAndLimits) {
  TestDatabase db;
  for (int i = 0; i < 5; ++i)
    runTask(db.insert(db.visits, visit(QStringLiteral("v%1").arg(i), i * 100)));
  // The totals are 0, 100, 200, 300 and 400. The filter drops 0, the descending order puts 400
  // first, and the limit keeps 400 and 300.
  const auto rows = runTask(db.get(select(db.visits)
                                       .where(db.visits.totalCents >= int64_t{100})
                                       .orderBy({db.visits.totalCents.desc()})
                                       .limit(2)));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].totalCents, 400);
  EXPECT_EQ(rows[1].totalCents, 300);
  // No match gives an empty optional here, while getSingle throws a StateError when, as below,
  // five rows match instead of one.
  EXPECT_FALSE(runTask(
      db.getSingleOrNull(select(db.visits).where(db.visits.uuid == QStringLiteral("none")))));
  EXPECT_THROW(runTask(db.getSingle(select(db.visits))), StateError);
  EXPECT_EQ(runTask(db.count(db.visits,
                             db.visits.uuid.isIn({QStringLiteral("v1"), QStringLiteral("v3")}))),
            2);
}

TEST(QueryLayer, ValuesAreBoundNeverSpliced) {
  TestDatabase db;
  // Pasted into the SQL text, the quote would end the literal and the rest would run as a
  // statement. As a bound value it is stored and found again unchanged.
  const QString hostile = QStringLiteral("x'); DROP TABLE visits; --");
  runTask(db.insert(db.visits, visit(hostile, 1)));
  runTask(db.insert(db.visits, visit(QStringLiteral("50%_off"), 2)));
  EXPECT_EQ(runTask(db.getSingle(select(db.visits).where(db.visits.uuid == hostile))).totalCents,
            1);
  // LIKE patterns keep their wildcards but stay parameters.
  EXPECT_EQ(runTask(db.count(db.visits, db.visits.uuid.like(QStringLiteral("%DROP%")))), 1);
  // The percent sign in the pattern is a wildcard, so this asks for values that start with 50 and
  // finds only the second row.
  EXPECT_EQ(runTask(db.count(db.visits, db.visits.uuid.like(QStringLiteral("50%")))), 1);
}

TEST(QueryLayer, InsertModesAndDelete) {
  TestDatabase db;
  runTask(db.insert(db.entries, entry(QStringLiteral("a"))));
  EXPECT_THROW(runTask(db.insert(db.entries, entry(QStringLiteral("a")))), DatabaseException);
  // An ignored insert reports 0 instead of throwing, and the value stays "first", as the next
  // check shows.
  EXPECT_EQ(runTask(db.insert(db.entries, entry(QStringLiteral("a"), QStringLiteral("x")),
                              InsertMode::insertOrIgnore)),
            0);
  EXPECT_EQ(runTask(db.getSingle(select(db.entries))).value, QStringLiteral("first"));
  runTask(db.insert(db.entries, entry(QStringLiteral("a"), QStringLiteral("y")),
                    InsertMode::insertOrReplace));
  EXPECT_EQ(runTask(db.getSingle(select(db.entries))).value, QStringLiteral("y"));
  runTask(db.insert(db.entries, entry(QStringLiteral("b"))));
  // Both removals return the number of rows they deleted: "a" by its condition, then "b" as the
  // only row left.
  EXPECT_EQ(runTask(db.remove(db.entries, db.entries.key == QStringLiteral("a"))), 1);
  EXPECT_EQ(runTask(db.removeAll(db.entries)), 1);
}

TEST(QueryLayer, ATransactionThatThrowsLeavesNothing) {
  TestDatabase db;
  EXPECT_THROW(runTask(db.transaction([&](Connection& c) {
                 c.insert(db.visits, visit(QStringLiteral("v1"), 100));
                 c.insert(db.visitLines, line(QStringLiteral("v1"), QStringLiteral("Cut"), 1));
                 throw std::runtime_error("card declined");
               })),
               std::runtime_error);
  EXPECT_EQ(runTask(db.count(db.visits)), 0);
  EXPECT_EQ(runTask(db.count(db.visitLines)), 0);

  // A failing statement inside the unit rolls back the statements before it too.
  EXPECT_THROW(runTask(db.transaction([&](Connection& c) {
                 c.insert(db.entries, entry(QStringLiteral("e1")));
                 // The repeated key makes this statement fail. Its exception leaves the lambda, so
                 // the first insert, which had succeeded, is undone as well.
                 c.insert(db.entries, entry(QStringLiteral("e1")));
               })),
               DatabaseException);
  EXPECT_EQ(runTask(db.count(db.entries)), 0);

  // What the lambda returns becomes the result of the task, so a unit can hand a value out once it
  // has committed.
  const QString uuid = runTask(db.transaction([&](Connection& c) {
    c.insert(db.visits, visit(QStringLiteral("v2"), 100));
    return QStringLiteral("v2");
  }));
  EXPECT_EQ(uuid, QStringLiteral("v2"));
  EXPECT_EQ(runTask(db.count(db.visits)), 1);
}

TEST(QueryLayer, NestedUnitsRollBackOnlyTheirOwnPart) {
  TestDatabase db;
  runTask(db.transaction([&](Connection& c) {
    c.insert(db.entries, entry(QStringLiteral("kept")));
    try {
      // The inner exception is caught inside the outer lambda, so only the inner insert is undone
      // and the outer unit commits. If it escaped the outer lambda, "kept" would be lost too.
      c.transaction([&](Connection& inner) {
        inner.insert(db.entries, entry(QStringLiteral("dropped")));
        throw std::runtime_error("inner");
      });
    } catch (const std::runtime_error&) {
    }
  }));
  const auto rows = runTask(db.get(select(db.entries)));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].key, QStringLiteral("kept"));
}

// A cache unit commits at synchronous NORMAL on a WAL file and gives the level back, also when
// it throws; inside a transaction or off WAL it is a plain unit at the file's level.
TEST(QueryLayer, ACacheUnitSkipsOnlyItsOwnSyncAndGivesTheLevelBack) {
  // Reads the level as a number: SQLite reports 1 for NORMAL and 2 for FULL.
  const auto level = [](Connection& c) {
    return std::get<int64_t>(c.query("PRAGMA synchronous").at(0).at(0));
  };
  const struct {
    const char* name;
    const char* journal;
    bool nested, throws;
    // The level expected within the unit. It is 1 only for a unit of its own on a WAL file; the
    // nested case and the rollback journal stay at 2.
    int64_t inside;
  } cases[] = {{"wal", "WAL", false, false, 1},
               {"wal, thrown", "WAL", false, true, 1},
               {"nested", "WAL", true, false, 2},
               {"rollback journal", "DELETE", false, false, 2}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    TestDatabase db;
    const auto [inside, after, kept] = runTask(db.run([&](Connection& c) {
      // The journal mode is set before any transaction begins, because SQLite can't move into or
      // out of WAL within one.
      c.execute(std::string("PRAGMA journal_mode=") + k.journal);
      c.execute("PRAGMA synchronous=FULL");
      // A row left by an earlier round would collide with the key "cached" and spoil the final
      // count.
      c.removeAll(db.entries);
      // No level reads as -1, so this value would show that the body of the unit never ran.
      int64_t seen = -1;
      const auto unit = [&](Connection& t) {
        // The same unit runs either straight on the connection or on the one an outer transaction
        // passes in, which is all that the nested case changes.
        t.cacheTransaction([&](Connection& u) {
          seen = level(u);
          u.insert(db.entries, entry(QStringLiteral("cached")));
          if (k.throws) throw std::runtime_error("lost");
        });
      };
      try {
        if (k.nested) {
          c.transaction(unit);
        } else {
          unit(c);
        }
      } catch (const std::runtime_error&) {
      }
      // The level belongs to the connection, so it is read on this one, after the unit has ended
      // and its exception has been caught.
      return std::tuple{seen, level(c), c.count(db.entries)};
    }));
    EXPECT_EQ(inside, k.inside);
    EXPECT_EQ(after, 2);
    EXPECT_EQ(kept, k.throws ? 0 : 1);
  }
}

TEST(QueryLayer, JoinsGroupAndCount) {
  TestDatabase db;
  runTask(db.insert(db.visits, visit(QStringLiteral("v1"), 100)));
  runTask(db.insert(db.visits, visit(QStringLiteral("v2"), 200)));
  // Both lines belong to v1. That leaves v2 without a match, which the left join must still
  // return.
  runTask(db.insert(db.visitLines, line(QStringLiteral("v1"), QStringLiteral("Cut"), 2)));
  runTask(db.insert(db.visitLines, line(QStringLiteral("v1"), QStringLiteral("Wash"), 3)));
  // The same two expressions are added to the join as columns and later passed to read() to fetch
  // their values.
  const auto lines = count(db.visitLines.id);
  const auto articles = sum(db.visitLines.quantity);
  const auto rows =
      runTask(db.get(selectJoin(db.visits)
                         .leftJoin(db.visitLines, db.visitLines.visitUuid == db.visits.uuid)
                         .addColumn(lines)
                         .addColumn(articles)
                         .groupBy({&db.visits.uuid})
                         .orderBy({db.visits.uuid.asc()})));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].readTable(db.visits).uuid, QStringLiteral("v1"));
  EXPECT_EQ(rows[0].read(lines), 2);
  EXPECT_EQ(rows[0].read(articles), std::optional<int64_t>(5));
  // The joined side of v2 is all NULL. COUNT skips NULL and gives 0, while SUM over no values is
  // NULL and reads as an empty optional; v1 has 2 lines and 2 + 3 = 5 articles.
  EXPECT_EQ(rows[1].read(lines), 0);
  EXPECT_EQ(rows[1].read(articles), std::nullopt);

  // Only v1 has a total of 100, so the row for each of its lines comes back. Ordered by id, "Cut"
  // is first and "Wash" second.
  const auto perLine =
      runTask(db.get(selectJoin(db.visitLines)
                         .innerJoin(db.visits, db.visits.uuid == db.visitLines.visitUuid)
                         .where(db.visits.totalCents == int64_t{100})
                         .orderBy({db.visitLines.id.asc()})));
  ASSERT_EQ(perLine.size(), 2u);
  EXPECT_EQ(perLine[1].readTable(db.visitLines).name, QStringLiteral("Wash"));
  EXPECT_EQ(perLine[1].readTable(db.visits).totalCents, 100);
}

TEST(QueryLayer, BatchRunsTogether) {
  TestDatabase db;
  runTask(db.insert(db.entries, entry(QStringLiteral("old"))));
  EXPECT_THROW(
      runTask(db.batch([&](Batch& b) {
        b.deleteAll(db.entries);
        b.insertAll(db.entries, {entry(QStringLiteral("n1")), entry(QStringLiteral("n1"))});
      })),
      DatabaseException);
  EXPECT_EQ(runTask(db.count(db.entries)), 1);  // the delete went back with the failed insert
  runTask(db.batch([&](Batch& b) {
    b.deleteAll(db.entries);
    b.insertAll(db.entries, {entry(QStringLiteral("n1")), entry(QStringLiteral("n2"))},
                InsertMode::insertOrReplace);
  }));
  EXPECT_EQ(runTask(db.count(db.entries)), 2);
}

// Bulk inserts group runs of rows with the same members into a few statements of several
// rows: every row lands, in order, with its own values, whatever the run lengths.
TEST(QueryLayer, InsertAllKeepsEveryRowAndItsOwnMembers) {
  TestDatabase db;
  // A fixed UTC time in whole seconds survives storage unchanged, so the times can be compared
  // exactly below.
  const QDateTime at = QDateTime::fromSecsSinceEpoch(1714554000, Qt::UTC);
  // The counts vary the run lengths. With 41 rows, row 0 has a note and rows 20 to 28 a status,
  // which gives runs of 1, 19, 9 and 12 rows; with 7 rows there are just runs of 1 and 6.
  for (const int count : {1, 7, 8, 41, 169, 300}) {
    std::vector<test::VisitsCompanion> rows;
    for (int i = 0; i < count; ++i) {
      test::VisitsCompanion row;
      row.uuid = QStringLiteral("v%1").arg(i);
      row.createdAt = at.addSecs(i);
      // Runs of other members: a note on every 50th, a status on 9 in a row from 20.
      if (i % 50 == 0) row.note = std::optional<QString>(QStringLiteral("note %1").arg(i));
      if (i >= 20 && i < 29) row.status = QStringLiteral("closed");
      // The total repeats the index, so sorting by it puts stored[i] beside input row i.
      row.totalCents = int64_t(i);
      rows.push_back(row);
    }
    runTask(db.transaction([&](Connection& c) {
      // Each round uses the uuids v0, v1 and so on again, so the rows of the round before must go
      // first.
      c.removeAll(db.visits);
      c.insertAll(db.visits, rows);
    }));
    const auto stored = runTask(db.get(select(db.visits).orderBy({db.visits.totalCents.asc()})));
    ASSERT_EQ(stored.size(), size_t(count));
    for (int i = 0; i < count; ++i) {
      const test::Visit& v = stored[size_t(i)];
      EXPECT_EQ(v.uuid, QStringLiteral("v%1").arg(i));
      EXPECT_EQ(v.createdAt, at.addSecs(i));
      EXPECT_EQ(v.note, i % 50 == 0 ? std::optional<QString>(QStringLiteral("note %1").arg(i))
                                    : std::nullopt);
      // Rows without a status must get the default "open", even beside a run that sets "closed".
      EXPECT_EQ(v.status, i >= 20 && i < 29 ? QStringLiteral("closed") : QStringLiteral("open"));
    }
  }
  // A later row of the same key replaces an earlier one, as one insert after another would.
  runTask(db.transaction([&](Connection& c) {
    c.insertAll(db.entries,
                std::vector{entry(QStringLiteral("k"), QStringLiteral("a")),
                            entry(QStringLiteral("k"), QStringLiteral("b"))},
                InsertMode::insertOrReplace);
  }));
  EXPECT_EQ(runTask(db.getSingle(select(db.entries))).value, QStringLiteral("b"));
}

// A bad row anywhere refuses the write before its statement runs, and a failing statement
// leaves nothing of the unit.
TEST(QueryLayer, InsertAllRefusesBadRowsWhole) {
  TestDatabase db;
  std::vector<test::VisitsCompanion> rows;
  for (int i = 0; i < 40; ++i) rows.push_back(visit(QStringLiteral("v%1").arg(i), i));
  // The bad row sits near the end, so the 37 good rows before it show whether anything was written
  // ahead of the refusal.
  rows[37].createdAt = QDateTime();  // a NOT NULL column present as NULL
  EXPECT_THROW(runTask(db.transaction([&](Connection& c) { c.insertAll(db.visits, rows); })),
               InvalidDataException);
  // This also gives row 37 a valid time again. Its key now equals that of row 3, which only the
  // database can notice, hence DatabaseException in place of InvalidDataException.
  rows[37] = visit(QStringLiteral("v3"), 3);  // a repeated key
  EXPECT_THROW(runTask(db.transaction([&](Connection& c) { c.insertAll(db.visits, rows); })),
               DatabaseException);
  EXPECT_EQ(runTask(db.count(db.visits)), 0);
}

// Work handed to a handle whose worker has stopped fails at once, with a clear error.
TEST(QueryLayer, WorkAfterShutdownFails) {
  TestDatabase db;
  // A write that succeeds first shows that the handle worked, so the later failure comes from the
  // shutdown.
  runTask(db.insert(db.entries, entry(QStringLiteral("a"))));
  db.shutdown();
  try {
    runTask(db.count(db.entries));
    FAIL() << "a stopped handle ran work";
  } catch (const DatabaseException& e) {
    // Only the word "closed" is required, so the rest of the message may change freely.
    EXPECT_NE(std::string(e.what()).find("closed"), std::string::npos) << e.what();
  }
  db.shutdown();  // twice is harmless
}

}  // namespace
}  // namespace corvanta
