/*
 * Declares five small tables and a database handle that owns them and creates them when it opens.
 * Each column list is a macro that CORVANTA_DEFINE_TABLE expands into a table class, a row struct
 * and a companion for writes, so the three can't drift apart. The tests reach the tables as
 * members of TestDatabase and build their queries from the columns.
 */
#pragma once

#include "data/sqlite/database.h"
#include "data/sqlite/table_macros.h"
#include "temp_data_dir.h"

// A small schema of the SQL layer's own, so that its tests need nothing of the till: a text key
// with a row id, an autoincrement key, integer keys (one table without a required column),
// and a column a later version added.
namespace corvanta::test {

// Each entry gives the member, the SQL name, the type, whether NULL is allowed, the default and
// the version the column belongs to. The order matters: brace-initialised rows, toColumns, the
// text form and the JSON all follow it.
#define TEST_VISITS(C)                                             \
  C(uuid, "uuid", Text, NotNull, noDefault(), 1)                   \
  C(totalCents, "total_cents", Integer, NotNull, defaultInt(0), 1) \
  C(status, "status", Text, NotNull, defaultText("open"), 1)       \
  C(paid, "paid", Boolean, NotNull, defaultBool(false), 1)         \
  C(note, "note", Text, Nullable, noDefault(), 1)                  \
  C(createdAt, "created_at", DateTime, NotNull, noDefault(), 1)
// The two flags after the key column choose a numbered AUTOINCREMENT key, as for visit_lines, and
// an extra rowid member in the companion, as for tables with a text key.
CORVANTA_DEFINE_TABLE(VisitsTable, Visit, VisitsCompanion, "visits", TEST_VISITS, "uuid", false,
                      true, 1)

#define TEST_VISIT_LINES(C)                                         \
  C(id, "id", Integer, NotNull, noDefault(), 1)                     \
  C(visitUuid, "visit_uuid", Text, NotNull, noDefault(), 1)         \
  C(name, "name", Text, NotNull, noDefault(), 1)                    \
  C(quantity, "quantity", Integer, NotNull, defaultInt(1), 1)       \
  C(amountCents, "amount_cents", Integer, Nullable, noDefault(), 1) \
  C(tagsJson, "tags_json", Text, NotNull, defaultText("[]"), 1)     \
  C(comment, "comment", Text, Nullable, noDefault(), 2)
CORVANTA_DEFINE_TABLE(VisitLinesTable, VisitLine, VisitLinesCompanion, "visit_lines",
                      TEST_VISIT_LINES, "id", true, false, 1)

#define TEST_DAYS(C)                                           \
  C(id, "id", Integer, NotNull, noDefault(), 1)                \
  C(clientUuid, "client_uuid", Text, Nullable, noDefault(), 1) \
  C(date, "date", Text, NotNull, noDefault(), 1)               \
  C(status, "status", Text, NotNull, defaultText("open"), 1)   \
  C(closedAt, "closed_at", DateTime, Nullable, noDefault(), 2)
CORVANTA_DEFINE_TABLE(DaysTable, Day, DaysCompanion, "days", TEST_DAYS, "id", false, false, 1)

#define TEST_ENTRIES(C)                            \
  C(key, "key", Text, NotNull, noDefault(), 1)     \
  C(value, "value", Text, NotNull, noDefault(), 1) \
  C(updatedAt, "updated_at", DateTime, NotNull, noDefault(), 1)
CORVANTA_DEFINE_TABLE(EntriesTable, Entry, EntriesCompanion, "entries", TEST_ENTRIES, "key", false,
                      true, 1)

#define TEST_COUNTERS(C)                                \
  C(id, "id", Integer, NotNull, noDefault(), 1)         \
  C(count, "count", Integer, NotNull, defaultInt(0), 1) \
  C(label, "label", Text, Nullable, noDefault(), 1)
CORVANTA_DEFINE_TABLE(CountersTable, Counter, CountersCompanion, "counters", TEST_COUNTERS, "id",
                      false, false, 1)

// A handle on "test.sqlite" in the test's data folder (or `path`), its tables made at the open.
class TestDatabase : public Database {
 public:
  // The path comes from a callable, so testDataDir() is asked when the connection calls it. A test
  // can pass another callable, for instance one whose path can't be opened.
  explicit TestDatabase(LazyConnection connection = {[] {
                          return testDataDir() + QStringLiteral("/test.sqlite");
                        }})
      : Database(std::move(connection), [this](Connection& c) {
          // The base gets this lambda before the table members below are built, so it may only run
          // once they exist: tables() takes their addresses and createStatement() reads them.
          for (const TableBase* t : tables()) c.execute(t->createStatement());
        }) {}
  // Shutting down here stops the work while the table members are still alive; by the time the
  // base destructor runs, they are gone. A test may have called shutdown() already, which does no
  // harm.
  ~TestDatabase() override { shutdown(); }

  // Each table is given the address of this handle, so the handle must not move while its tables
  // are in use.
  VisitsTable visits{this};
  VisitLinesTable visitLines{this};
  DaysTable days{this};
  EntriesTable entries{this};
  CountersTable counters{this};

  // The open callback creates just the tables listed here, so a new table member must be added to
  // this list as well.
  std::vector<const TableBase*> tables() const {
    return {&visits, &visitLines, &days, &entries, &counters};
  }
};

}  // namespace corvanta::test
