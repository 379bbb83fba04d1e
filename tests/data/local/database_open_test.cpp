/*
 * Opens database files in different states and checks what the first query leaves on disk. A
 * PosDatabase opens its file only when a query needs it, so the tests prepare a file first, run
 * some query to trigger the open with its upgrade, and then often look at the result through a
 * plain Connection. Prepared files come from test::writeFixture, which writes the schema of a
 * given version with a little data. The cases cover the fresh schema, upgrades, indexes and query
 * plans, file permissions and failed opens.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <set>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/errors.h"
#include "core/json_text.h"
#include "data/local/outbox_repository.h"
#include "data/local/pos_database.h"
#include "data/local/shift_ledger.h"
#include "run_task.h"
#include "schema_fixtures.h"
#include "temp_data_dir.h"

namespace corvanta {
namespace {

using test::runTask;

// The file that a PosDatabase made without a connection argument opens in the test's data folder.
QString dbPath() { return test::testDataDir() + QStringLiteral("/lumivo.sqlite"); }

// Some tests call this only for its side effect: it is the query that makes the handle open,
// create or upgrade its file.
int64_t countOrders(PosDatabase& db) { return runTask(db.count(db.orders)); }

// Gives the permission bits alone, without the file type that st_mode also carries, or -1 when the
// path cannot be read, which equals no expected mode.
int modeOf(const QString& path) {
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return -1;
  return static_cast<int>(info.st_mode & 0777);
}

// A permissive umask for the length of a test.
struct OpenUmask {
  // umask() sets the new mask and returns the old one, so this one line both clears the mask and
  // saves what the destructor puts back.
  mode_t saved = ::umask(0);
  ~OpenUmask() { ::umask(saved); }
};

// Writes, where a count would only read, so that the write-ahead log is used. The operation id is
// fixed; with insertOrReplace the helper can be called again on the same file.
void writeOneEvent(PosDatabase& db) {
  OutboxCompanion row;
  row.operationUuid = QStringLiteral("op");
  row.type = QStringLiteral("order.created");
  row.payloadJson = QStringLiteral("{}");
  row.createdAt = QDateTime::fromSecsSinceEpoch(1714558530);
  runTask(db.insert(db.outbox, row, InsertMode::insertOrReplace));
}

TEST(DatabaseOpen, HandleTouchesNoFileUntilTheFirstQuery) {
  PosDatabase db;
  EXPECT_FALSE(QFileInfo::exists(dbPath()));
  EXPECT_EQ(countOrders(db), 0);
  EXPECT_TRUE(QFileInfo::exists(dbPath()));
}

TEST(DatabaseOpen, FreshFileHasTheWholeSchema) {
  PosDatabase db;
  countOrders(db);
  Connection c;
  c.open(dbPath());
  // The expected names come from the handle's own table list. The tables made at open are not in
  // that list, so each is checked and then taken out of the actual set before the comparison.
  std::set<std::string> expectedTables;
  for (const TableBase* t : db.allTables()) expectedTables.insert(t->aliasedName());
  EXPECT_EQ(expectedTables.size(), 22u);
  std::set<std::string> tables = test::tablesOf(c);
  // The orders list's search index, made at open with its own tables.
  EXPECT_EQ(tables.count(PosDatabase::kOrderSearchTable), 1u);
  EXPECT_TRUE(db.hasOrderSearch());
  // The journal's stored day and session totals, made at open with their triggers.
  EXPECT_EQ(tables.erase(PosDatabase::kDayTotalsTable), 1u);
  EXPECT_TRUE(db.hasDayTotals());
  EXPECT_EQ(tables.erase(PosDatabase::kSessionTotalsTable), 1u);
  EXPECT_TRUE(db.hasSessionTotals());
  // The search index brings further tables whose names start with its own; rfind(name, 0) == 0 is
  // a test for that start.
  std::erase_if(tables, [](const std::string& name) {
    return name.rfind(PosDatabase::kOrderSearchTable, 0) == 0;
  });
  EXPECT_EQ(tables, expectedTables);
  // These names are written out by hand, so an index dropped from the schema's own list by mistake
  // is noticed. Only the ones made at open are taken from the handle.
  std::set<std::string> expectedIndexes{"items_category",   "order_items_order",
                                        "outbox_status",    "print_outbox_status",
                                        "customers_phone",  "customer_addresses_customer",
                                        "appointments_day", "salon_orders_reservation"};
  for (const IndexSpec* i : db.openIndexes()) expectedIndexes.insert(std::string(i->name));
  expectedIndexes.insert(PosDatabase::kSessionTotalsUuidIndex);
  EXPECT_EQ(test::indexesOf(c), expectedIndexes);
  EXPECT_EQ(c.userVersion(), PosDatabase::schemaVersion);
  // WAL mode is stored in the file, so this second connection sees it without having set it.
  EXPECT_EQ(std::get<QString>(c.query("PRAGMA journal_mode").front().at(0)), QStringLiteral("wal"));

  // SQLite keeps the creation text without IF NOT EXISTS and the final semicolon.
  const auto storedSql = [&](const std::string& name) {
    return std::get<QString>(c.query("SELECT sql FROM sqlite_master WHERE name = ?",
                                     {QString::fromStdString(name)})
                                 .front()
                                 .at(0))
        .toStdString();
  };
  // A few statements are spelled out in full. The loop further down compares the file with the
  // code that generated it, so a changed default or column order would pass there and fail only
  // here.
  EXPECT_EQ(storedSql("business_days"),
            R"(CREATE TABLE "business_days" ("id" INTEGER NOT NULL, "client_uuid" TEXT NULL, )"
            R"("date" TEXT NOT NULL, "status" TEXT NOT NULL DEFAULT 'open', PRIMARY KEY ("id")))");
  EXPECT_EQ(
      storedSql("sessions"),
      R"(CREATE TABLE "sessions" ("id" INTEGER NOT NULL, "client_uuid" TEXT NULL, )"
      R"("number" INTEGER NULL, "waiter_id" INTEGER NULL, "opened_at" INTEGER NULL, )"
      R"("closed_at" INTEGER NULL, "orders_count" INTEGER NULL, "sales_total_cents" INTEGER NULL, )"
      R"("cash_total_cents" INTEGER NULL, "card_total_cents" INTEGER NULL, )"
      R"("online_total_cents" INTEGER NULL, "unpaid_total_cents" INTEGER NULL, )"
      R"("status" TEXT NOT NULL DEFAULT 'open', "business_day_uuid" TEXT NULL, PRIMARY KEY ("id")))");
  EXPECT_EQ(
      storedSql("print_outbox"),
      R"(CREATE TABLE "print_outbox" ("id" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, )"
      R"("type" TEXT NOT NULL, "payload_json" TEXT NOT NULL, "attempts" INTEGER NOT NULL DEFAULT 0, )"
      R"("status" TEXT NOT NULL DEFAULT 'pending', "last_error" TEXT NULL, )"
      R"("created_at" INTEGER NOT NULL))");
  EXPECT_EQ(
      storedSql("staff"),
      R"(CREATE TABLE "staff" ("id" INTEGER NOT NULL, "name" TEXT NOT NULL, "role" TEXT NULL, )"
      R"("can_accept_payment" INTEGER NOT NULL DEFAULT 0 CHECK ("can_accept_payment" IN (0, 1)), )"
      R"("updated_at" INTEGER NULL, PRIMARY KEY ("id")))");
  for (const TableBase* t : db.allTables()) {
    std::string expected = t->createStatement();
    // Turns the generated statement into the form SQLite stores: the opening words lose IF NOT
    // EXISTS, and pop_back() takes off the final semicolon.
    expected.replace(0, std::string("CREATE TABLE IF NOT EXISTS").size(), "CREATE TABLE");
    expected.pop_back();
    EXPECT_EQ(storedSql(t->aliasedName()), expected);
  }
  EXPECT_EQ(storedSql("items_category"),
            "CREATE INDEX items_category ON items (category_id, is_active)");
  for (const IndexSpec* i : db.allIndexes())
    EXPECT_EQ(storedSql(std::string(i->name)), i->createStatement(false));
}

TEST(DatabaseOpen, ReopeningACurrentFileChangesNothing) {
  {
    PosDatabase db;
    countOrders(db);
  }
  PosDatabase again;
  EXPECT_EQ(countOrders(again), 0);
  Connection c;
  c.open(dbPath());
  EXPECT_EQ(c.userVersion(), PosDatabase::schemaVersion);
  // A column added a second time would show here as a failed open or as another count.
  EXPECT_EQ(test::columnsOf(c, "pos_tables").size(), 10u);
}

// A current file made before the paid-in columns had their covering indexes: the plain ones go
// at the next open and the ones the ledger reads are made, its payments kept.
TEST(DatabaseOpen, RetiredIndexesAreReplacedAtOpen) {
  // The index names a healthy file has, collected while a handle is at hand and compared with the
  // file at the end.
  std::set<std::string> current;
  {
    // This handle must be closed before the next block changes the indexes behind its back.
    PosDatabase db;
    OrdersCompanion paid;
    paid.clientUuid = QStringLiteral("o-1");
    paid.totalCents = int64_t(900);
    // The row has to name a paid-in session, or the count after the reopening would have nothing
    // to find.
    paid.paidSessionId = std::optional<int64_t>(3);
    paid.createdAt = QDateTime::fromSecsSinceEpoch(1714558530);
    runTask(db.insert(db.orders, paid));
    for (const IndexSpec* i : db.allIndexes()) current.insert(std::string(i->name));
    for (const IndexSpec* i : db.openIndexes()) current.insert(std::string(i->name));
    current.insert(PosDatabase::kSessionTotalsUuidIndex);
  }
  {
    Connection c;
    c.open(dbPath());
    // The retired names all get the same single column; the names alone decide the comparison at
    // the end.
    for (const std::string_view name : PosDatabase::kRetiredIndexes)
      c.execute("CREATE INDEX " + std::string(name) + " ON orders (paid_session_id)");
    // Without this index the file looks like one from before it existed, so the open has something
    // to make.
    c.execute("DROP INDEX orders_paid_in_session");
  }
  PosDatabase again;
  // Opens the file, which swaps the indexes, and shows that the payment is still found by its
  // session.
  EXPECT_EQ(runTask(again.count(again.orders, again.orders.paidSessionId == int64_t{3})), 1);
  Connection c;
  c.open(dbPath());
  // Equal sets prove both halves: no retired name is left and the dropped index is back.
  EXPECT_EQ(test::indexesOf(c), current);
}

// Every older version ends with every current column, its data kept, and the indexes that
// its history gives.
TEST(DatabaseOpen, EveryOlderVersionUpgradesToTheCurrentSchema) {
  for (int version = 1; version < PosDatabase::schemaVersion; ++version) {
    SCOPED_TRACE(version);
    // One file for each version, since all rounds share the test's data folder.
    const QString path = test::testDataDir() + QStringLiteral("/v%1.sqlite").arg(version);
    test::writeFixture(path, version);
    {
      // The first query upgrades the file; the block then closes the handle before the file is
      // inspected.
      PosDatabase db(LazyConnection{[path] { return path; }});
      const auto orders = runTask(db.get(select(db.orders)));
      ASSERT_EQ(orders.size(), 1u);
      EXPECT_EQ(orders[0].totalCents, 1250);
      EXPECT_EQ(runTask(db.count(db.outbox)), 1);
    }
    Connection c;
    c.open(path);
    EXPECT_EQ(c.userVersion(), PosDatabase::schemaVersion);
    // Serves only for its lists of tables and indexes. No query runs on it, so its connection is
    // not opened.
    const PosDatabase schema(LazyConnection{[] { return QString(); }});
    for (const TableBase* t : schema.allTables()) {
      std::set<std::string> expected;
      for (const ColumnSpec& col : t->columnSpecs()) expected.insert(std::string(col.sqlName));
      const auto actual = test::columnsOf(c, t->aliasedName());
      // Compared as sets, because the position of an added column depends on the version the file
      // started from.
      EXPECT_EQ(std::set<std::string>(actual.begin(), actual.end()), expected) << t->aliasedName();
    }
    std::set<std::string> indexes{"items_category", "order_items_order", "outbox_status",
                                  "print_outbox_status"};
    // Files that already had these tables keep the indexes made with them. A file of version 13
    // gets the customer tables in the upgrade but is expected without their two indexes; one of
    // version 14 has both.
    if (version >= 14) {
      indexes.insert("customers_phone");
      indexes.insert("customer_addresses_customer");
    }
    // The same rule one version later: 14 ends without this index and 15 with it.
    if (version >= 15) indexes.insert("appointments_day");
    indexes.insert("salon_orders_reservation");
    for (const IndexSpec* i : schema.openIndexes()) indexes.insert(std::string(i->name));
    indexes.insert(PosDatabase::kSessionTotalsUuidIndex);
    EXPECT_EQ(test::indexesOf(c), indexes);
  }
}

// Files of the schemas before the paid-in columns: the orders this till was paid for (a payment
// it queued, or its own numbers where no event is left to tell) count in their own session and
// day; a sale it made unpaid, held or split off, and holds no payment of was collected on another
// till and stays without, as do orders paid elsewhere and held ones; the day sums stored by the
// old rule are made again.
TEST(DatabaseOpen, AnOlderFileStampsOnlyTheOrdersPaidHereWithTheirSessionAndDay) {
  // One order as the old file holds it, and whether the upgrade should fill in its paid-in
  // columns.
  struct Row {
    const char* uuid;
    const char* number;
    const char* payment;
    // This till's events of the order: type and payment status ("" for none).
    std::vector<std::pair<const char*, const char*>> events;
    bool stamped;
  };
  // The terminal id set below starts with 3f2a, so T3F2A-1 is this till's own number and T77AB-4
  // another's. The number decides only for an order without events: "own-paid" counts by it, while
  // "held-here-paid-elsewhere" has the same kind of number but an event that says unpaid.
  // "settled-here" is the reverse, a foreign number with a payment queued here.
  const std::vector<Row> rows = {
      {"own-paid", "T3F2A-1", "paid", {}, true},  // its events purged long ago
      {"own-held", "T3F2A-2", "unpaid", {}, false},
      {"elsewhere", "T77AB-4", "paid", {}, false},
      {"settled-here", "T77AB-5", "paid", {{"order.paid", ""}}, true},
      {"held-here-paid-elsewhere", "T3F2A-3", "paid", {{"order.created", "unpaid"}}, false},
      {"split-here-paid-elsewhere", "T3F2A-4", "paid", {{"order.split", ""}}, false},
      {"held-and-paid-here",
       "T3F2A-5",
       "paid",
       {{"order.created", "unpaid"}, {"order.paid", ""}},
       true},
      {"sold-paid-here", "T3F2A-6", "paid", {{"order.created", "paid"}}, true},
  };
  // 14 has no session uuid on its orders, and 18 already stores day sums, so the two take
  // different paths through the upgrade.
  for (const int version : {14, 18}) {
    SCOPED_TRACE(version);
    const QString path = test::testDataDir() + QStringLiteral("/v%1-paid-in.sqlite").arg(version);
    test::writeFixture(path, version);
    {
      Connection c;
      c.open(path);
      c.query("INSERT INTO sync_state_entries (key, value) VALUES ('terminal_uuid', ?)",
              {QStringLiteral("3f2a9c00-0000-4000-8000-000000000001")});
      // Version 14 names the session by its id only.
      const std::string sessionUuid = version >= 16 ? "staff_session_uuid, " : "";
      int op = 0;
      // Every order is put in session 3 and day-1, paid or not, so those columns alone cannot tell
      // which ones to stamp.
      for (const Row& r : rows) {
        c.query("INSERT INTO orders (client_uuid, local_number, staff_session_id, " + sessionUuid +
                    "business_day_uuid, payment_status, total_cents, created_at) VALUES (?, ?, "
                    "3, " +
                    (version >= 16 ? "'s-3', " : "") + "'day-1', ?, 500, 1714558530)",
                {QString::fromLatin1(r.uuid), QString::fromLatin1(r.number),
                 QString::fromLatin1(r.payment)});
        for (const auto& [type, status] : r.events) {
          Json payload = Json::object();
          // A split event names two orders. The row under test is the target, the part split off,
          // so its id is not under client_uuid as in the other events.
          if (std::string(type) == "order.split") {
            payload["source_client_uuid"] = "some-sale";
            payload["target_client_uuid"] = r.uuid;
          } else {
            payload["client_uuid"] = r.uuid;
          }
          // An empty status leaves the member out of the payload altogether.
          if (*status) payload["payment_status"] = status;
          c.query(
              "INSERT INTO outbox (operation_uuid, type, payload_json, created_at, status) "
              "VALUES (?, ?, ?, 1714558530, 'applied')",
              {QStringLiteral("op-e%1").arg(++op), QString::fromLatin1(type), jsonText(payload)});
        }
      }
      // Builds the sums as the older rule left them: a row of nines that fits no order in the
      // file, and triggers that do nothing. If the open kept either, stale figures would remain.
      if (version == 18) {
        c.execute(
            "CREATE TABLE day_totals (day_uuid TEXT PRIMARY KEY NOT NULL, orders_count INTEGER "
            "NOT NULL, total_cents INTEGER NOT NULL, cash_cents INTEGER NOT NULL, card_cents "
            "INTEGER NOT NULL, unpaid_cents INTEGER NOT NULL) WITHOUT ROWID");
        c.execute("INSERT INTO day_totals VALUES ('day-1', 9, 9, 9, 9, 9)");
        c.execute("CREATE TRIGGER day_totals_insert BEFORE INSERT ON orders BEGIN SELECT 1; END");
        c.execute("CREATE TRIGGER day_totals_update AFTER UPDATE ON orders BEGIN SELECT 1; END");
        c.execute("CREATE TRIGGER day_totals_delete AFTER DELETE ON orders BEGIN SELECT 1; END");
      }
    }
    PosDatabase db(LazyConnection{[path] { return path; }});
    std::map<QString, Order> byUuid;
    // Runs the upgrade as the first query, then files the orders by id so that each row can be
    // looked up.
    for (const Order& o : runTask(db.get(select(db.orders)))) byUuid.emplace(o.clientUuid, o);
    for (const Row& r : rows) {
      SCOPED_TRACE(r.uuid);
      const Order& o = byUuid.at(QString::fromLatin1(r.uuid));
      if (r.stamped) {
        EXPECT_EQ(o.paidSessionId, std::optional<int64_t>(3));
        // Version 14 had no session uuid to copy, so only the id is filled in and the uuid stays
        // null.
        EXPECT_EQ(o.paidSessionUuid,
                  version >= 16 ? std::optional<QString>(QStringLiteral("s-3")) : std::nullopt);
        EXPECT_EQ(o.paidBusinessDayUuid, QStringLiteral("day-1"));
      } else {
        EXPECT_FALSE(o.paidSessionId || o.paidSessionUuid || o.paidBusinessDayUuid);
      }
    }
    // This order comes from writeFixture, not from the rows above. It must stay without stamps
    // too; at() throws if it is missing.
    const Order& unsent = byUuid.at(QStringLiteral("unsent-sale"));
    EXPECT_FALSE(unsent.paidSessionId || unsent.paidSessionUuid || unsent.paidBusinessDayUuid);
    EXPECT_TRUE(db.hasDayTotals());
    // The row of nines is gone, while the table is still there, or the query would throw.
    EXPECT_TRUE(
        runTask(db.run([](Connection& c) { return c.query("SELECT * FROM day_totals"); })).empty());
  }
}

// The screens' queries on a growing file go through an index, whatever the file's history.
TEST(DatabaseOpen, TheScreensQueriesUseAnIndex) {
  const QString path = test::testDataDir() + QStringLiteral("/v6.sqlite");
  // An old file is used on purpose: its tables were made long before most of these indexes, which
  // have to arrive with the open.
  test::writeFixture(path, 6);
  PosDatabase db(LazyConnection{[path] { return path; }});
  const auto& o = db.orders;
  const auto& s = db.sessions;
  // Asks SQLite how it would run a query, with the same SQL and bound values as the real one, and
  // joins the steps into one text, a line for each.
  const auto plan = [&](const auto& query) {
    return runTask(db.run([query](Connection& c) {
      QString text;
      for (const ResultRow& r : c.query("EXPLAIN QUERY PLAN " + query.sql(), query.binds()))
        text += std::get<QString>(*r.find("detail")) + QLatin1Char('\n');
      return text;
    }));
  };
  // Each query is paired with an index its plan must name. The ledger's day and session filters
  // appear twice, since each joins two conditions and both halves need an index of their own.
  const std::vector<std::pair<Select<OrdersTable>, QString>> orderQueries{
      {select(o).where(o.staffSessionId == int64_t{3} && o.status.isNotIn({QStringLiteral("x")})),
       QStringLiteral("orders_staff_session")},
      {select(o).where(o.paymentStatus == QStringLiteral("unpaid") && o.tableId == int64_t{4}),
       QStringLiteral("orders_open")},
      {select(o).where(o.paymentStatus == QStringLiteral("unpaid")),
       QStringLiteral("orders_payment_created")},
      {select(o).where(o.businessDayUuid == QStringLiteral("day")),
       QStringLiteral("orders_business_day")},
      // What a day and a session took: the orders paid in them, then those made in them.
      {select(o).where(ShiftLedger(db).dayFilter(QStringLiteral("day"))),
       QStringLiteral("orders_paid_in_day_figures")},
      {select(o).where(ShiftLedger(db).dayFilter(QStringLiteral("day"))),
       QStringLiteral("orders_business_day")},
      {select(o).where(ShiftLedger(db).sessionFilter(orders::SessionRef{3, std::nullopt})),
       QStringLiteral("orders_paid_in_session")},
      {select(o).where(ShiftLedger(db).sessionFilter(orders::SessionRef{3, std::nullopt})),
       QStringLiteral("orders_made_here_in_session")},
  };
  for (const auto& [query, index] : orderQueries) {
    const QString text = plan(query);
    EXPECT_TRUE(text.contains(QStringLiteral("USING INDEX ") + index)) << text.toStdString();
  }
  // The newest unpaid orders come in index order: none of them is sorted.
  const QString unpaidPlan = plan(select(o)
                                      .where(o.paymentStatus == QStringLiteral("unpaid") &&
                                             o.status.isNotIn({QStringLiteral("merged")}))
                                      .orderBy({o.createdAt.desc()})
                                      .limit(300));
  // TEMP B-TREE is what SQLite writes when it has to sort. Without it the limit of 300 stops the
  // reading early; with it every unpaid order would be read first.
  EXPECT_TRUE(unpaidPlan.contains(QStringLiteral("orders_payment_created")) &&
              !unpaidPlan.contains(QStringLiteral("TEMP B-TREE")))
      << unpaidPlan.toStdString();
  const QString sessionPlan =
      plan(select(s)
               .where(s.status == QStringLiteral("open") && s.waiterId == int64_t{5})
               .orderBy({s.id.desc()})
               .limit(1));
  EXPECT_TRUE(sessionPlan.contains(QStringLiteral("sessions_open"))) << sessionPlan.toStdString();
  // A member's newest orders, without a walk of everyone's.
  const QString memberPlan =
      plan(select(o).where(o.waiterId == int64_t{5}).orderBy({o.createdAt.desc()}).limit(300));
  EXPECT_TRUE(memberPlan.contains(QStringLiteral("orders_waiter_created")) &&
              !memberPlan.contains(QStringLiteral("TEMP B-TREE")))
      << memberPlan.toStdString();
  // The openings and closings among the unsent (or lately sent) events, read by kind.
  const auto& e = db.outbox;
  const std::vector<QString> kinds{QStringLiteral("day.opened"), QStringLiteral("session.closed")};
  // The query is tried for the unsent events alone and for unsent and applied together, as a wider
  // status condition could make SQLite choose another plan. Only the index is required here; a
  // sort by time is allowed.
  for (const Expr& status :
       {Expr(e.status == QStringLiteral("pending")),
        Expr(e.status.isIn({QStringLiteral("pending"), QStringLiteral("applied")}))}) {
    const QString shiftPlan =
        plan(select(e).where(status && e.type.isIn(kinds)).orderBy({e.createdAt.asc()}));
    EXPECT_TRUE(shiftPlan.contains(QStringLiteral("USING INDEX outbox_status_type")))
        << shiftPlan.toStdString();
  }
  // A push's due page comes in queue order: the unsent rows behind it are neither read nor
  // sorted.
  const QString duePlan = plan(OutboxRepository(db).dueQuery());
  EXPECT_TRUE(duePlan.contains(QStringLiteral("USING INDEX outbox_queue")) &&
              !duePlan.contains(QStringLiteral("TEMP B-TREE")))
      << duePlan.toStdString();
}

// The file holds the staff maps and PIN verifiers: other local users read none of it.
TEST(DatabaseOpen, TheFolderAndTheFilesAreForThisUserOnly) {
  // With a mask of 0 nothing is taken away from the modes asked for. Under a usual mask a file
  // made with loose permissions could look tighter than the code made it.
  const OpenUmask umask;
  const QString folder = test::testDataDir() + QStringLiteral("/till/data");
  // The folder does not exist yet, so the open has to create it and its mode is the one given at
  // creation.
  qputenv("CORVANTA_DATA_DIR", folder.toUtf8());
  const QString file = folder + QStringLiteral("/lumivo.sqlite");
  {
    PosDatabase db;
    // The log and its shared-memory file exist only once the database is in use, hence a write
    // before the modes are read.
    writeOneEvent(db);
    EXPECT_EQ(modeOf(folder), 0700);
    // Checked while the handle is open: SQLite normally removes both side files when the last
    // connection closes.
    for (const QString& path : {file, file + QStringLiteral("-wal"), file + QStringLiteral("-shm")})
      EXPECT_EQ(modeOf(path), 0600) << path.toStdString();
  }

  // What an older version left readable is tightened at the next open.
  ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
  // The side files went with the first handle, so they are made again, empty and readable by
  // others. An empty log holds no changes, so the data stays as it was.
  for (const char* side : {"-wal", "-shm"}) {
    QFile f(file + QLatin1String(side));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    ASSERT_EQ(::chmod(QFile::encodeName(f.fileName()).constData(), 0644), 0);
  }
  PosDatabase db;
  // The open tightens what it finds, and the write makes sure that both side files are in use when
  // their modes are read.
  writeOneEvent(db);
  EXPECT_EQ(modeOf(folder), 0700);
  for (const QString& path : {file, file + QStringLiteral("-wal"), file + QStringLiteral("-shm")})
    EXPECT_EQ(modeOf(path), 0600) << path.toStdString();
}

// The screens' indexes only speed reads up: a file that cannot take one still opens.
TEST(DatabaseOpen, AFileThatCannotTakeTheScreensIndexesStillOpens) {
  const QString path = test::testDataDir() + QStringLiteral("/odd.sqlite");
  test::writeFixture(path, 6);  // orders without staff_session_id
  {
    Connection c;
    c.open(path);
    // Marks the old tables as current, so the open runs no upgrade step and the missing column
    // stays missing. Making the index on it must then fail.
    c.setUserVersion(PosDatabase::schemaVersion);
  }
  PosDatabase db(LazyConnection{[path] { return path; }});
  EXPECT_EQ(runTask(db.count(db.orders)), 1);
  Connection c;
  c.open(path);
  // One index could not be made and another could: a failure does not stop the ones that are
  // possible.
  EXPECT_EQ(test::indexesOf(c).count("orders_staff_session"), 0u);
  EXPECT_EQ(test::indexesOf(c).count("orders_business_day"), 1u);
}

// A commit that returned must survive a power cut, not only a crash.
TEST(DatabaseOpen, CommitsAreSynchronousFull) {
  PosDatabase db;
  // This setting belongs to a connection and is not stored in the file, so it must be read inside
  // the handle's own connection; a new one would show its own default.
  const auto level = runTask(db.run([](Connection& c) {
    return std::get<int64_t>(c.query("PRAGMA synchronous").front().at(0));
  }));
  EXPECT_EQ(level, 2);  // FULL
}

// ALTER TABLE adds a column at the end, so a table's column order tells which columns it had
// before the upgrade. Code that reads by position would depend on it.
TEST(DatabaseOpen, AddedColumnsFollowTheirTablesOlderColumns) {
  // Upgrades a file of the given version and returns the table's columns in their order. The path
  // depends on the version alone, so each version is used once in this test.
  const auto upgraded = [](int version, const std::string& table) {
    const QString path = test::testDataDir() + QStringLiteral("/o%1.sqlite").arg(version);
    test::writeFixture(path, version);
    PosDatabase db(LazyConnection{[path] { return path; }});
    // The count does not matter; the query makes the handle open and upgrade the file.
    runTask(db.count(db.orders));
    Connection c;
    c.open(path);
    return test::columnsOf(c, table);
  };
  const std::vector<std::string> freshSessions{"id",
                                               "client_uuid",
                                               "number",
                                               "waiter_id",
                                               "opened_at",
                                               "closed_at",
                                               "orders_count",
                                               "sales_total_cents",
                                               "cash_total_cents",
                                               "card_total_cents",
                                               "online_total_cents",
                                               "unpaid_total_cents",
                                               "status",
                                               "business_day_uuid"};
  // From version 1 the table ends in the same order as in a fresh file.
  EXPECT_EQ(upgraded(1, "sessions"), freshSessions);
  // Here status was already the fourth column, so the waiter, the times and the totals follow it.
  const std::vector<std::string> fromFour{"id",
                                          "client_uuid",
                                          "number",
                                          "status",
                                          "waiter_id",
                                          "opened_at",
                                          "closed_at",
                                          "orders_count",
                                          "sales_total_cents",
                                          "cash_total_cents",
                                          "card_total_cents",
                                          "online_total_cents",
                                          "unpaid_total_cents",
                                          "business_day_uuid"};
  for (int v : {2, 3, 4}) EXPECT_EQ(upgraded(v, "sessions"), fromFour) << v;
  // In version 7 the waiter and the opening time stood before status; the closing time and the
  // totals were added behind it.
  const std::vector<std::string> fromSeven{"id",
                                           "client_uuid",
                                           "number",
                                           "waiter_id",
                                           "opened_at",
                                           "status",
                                           "closed_at",
                                           "orders_count",
                                           "sales_total_cents",
                                           "cash_total_cents",
                                           "card_total_cents",
                                           "online_total_cents",
                                           "unpaid_total_cents",
                                           "business_day_uuid"};
  EXPECT_EQ(upgraded(7, "sessions"), fromSeven);

  const auto printersFromEight = upgraded(8, "printers");
  EXPECT_EQ(printersFromEight[4], "is_preparation");  // created whole, in its fresh order
  const auto printersFromNine = upgraded(9, "printers");
  // From version 9 the same column sits among the last five, added to an existing table instead of
  // created with it.
  EXPECT_EQ(std::vector<std::string>(printersFromNine.end() - 5, printersFromNine.end()),
            (std::vector<std::string>{"is_preparation", "mode", "host", "port", "dots"}));
}

TEST(DatabaseOpen, AFileAboveTheCurrentVersionIsOnlyMarkedCurrent) {
  const QString path = test::testDataDir() + QStringLiteral("/future.sqlite");
  // The tables are already in their current form and only the number is changed, so an upgrade
  // step run on them would fail.
  test::writeFixture(path, PosDatabase::schemaVersion);
  {
    Connection c;
    c.open(path);
    c.setUserVersion(21);
  }
  PosDatabase db(LazyConnection{[path] { return path; }});
  EXPECT_EQ(runTask(db.count(db.orders)), 1);
  Connection c;
  c.open(path);
  EXPECT_EQ(c.userVersion(), PosDatabase::schemaVersion);
}

TEST(DatabaseOpen, AFailingStepLeavesTheFileAtItsOldVersionAndTheErrorSticks) {
  const QString path = test::testDataDir() + QStringLiteral("/broken.sqlite");
  // From version 5 several steps run before the one that fails, so the test can see whether their
  // changes are taken back.
  test::writeFixture(path, 5);
  {
    Connection c;
    c.open(path);
    // The step to version 11 will try to add this column again.
    c.execute("ALTER TABLE items ADD COLUMN unit TEXT NOT NULL DEFAULT 'piece'");
  }
  PosDatabase db(LazyConnection{[path] { return path; }});
  std::string first;
  try {
    runTask(db.count(db.orders));
    // Reached only if the open succeeds; without it a missing error would let the test go on.
    FAIL() << "the open should fail";
  } catch (const DatabaseException& e) {
    first = e.what();
  }
  // SQLite's own words reach the caller, which shows that the intended step failed and not some
  // other one.
  EXPECT_NE(first.find("duplicate column"), std::string::npos) << first;
  try {
    runTask(db.get(select(db.outbox)));
    FAIL() << "the failure should stick";
  } catch (const DatabaseException& e) {
    // Another table and another kind of query, yet the same text: the failed open answers for
    // every later query here.
    EXPECT_EQ(e.what(), first);
  }
  Connection c;
  c.open(path);
  // The version did not move even to that of the steps that had succeeded.
  EXPECT_EQ(c.userVersion(), 5);
  const auto orderColumns = test::columnsOf(c, "orders");
  // This column and the printers table come with the upgrade. Their absence shows that the steps
  // before the failing one were undone as well, while the old order is still there.
  EXPECT_EQ(std::count(orderColumns.begin(), orderColumns.end(), "delivery_method_id"), 0);
  EXPECT_EQ(test::tablesOf(c).count("printers"), 0u);
  EXPECT_EQ(c.query("SELECT client_uuid FROM orders").size(), 1u);
}

TEST(DatabaseOpen, ANonDatabaseFileIsAClearErrorAndStaysUntouched) {
  QFile f(dbPath());
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // The phrase is 27 bytes, so the file has 5400. That is more than SQLite's 100-byte header, so
  // it reads a header and refuses it; an empty file would be taken as a new database.
  const QByteArray garbage = QByteArray("not a database, just bytes ").repeated(200);
  f.write(garbage);
  f.close();
  PosDatabase db;
  EXPECT_THROW(runTask(db.count(db.orders)), DatabaseException);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // The same bytes as before: the open gave up before it wrote anything.
  EXPECT_EQ(f.readAll(), garbage);
}

TEST(DatabaseOpen, AnUnusableDataFolderReachesTheCaller) {
  const QString blocker = test::testDataDir() + QStringLiteral("/file");
  QFile f(blocker);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  // The variable has to be set before the first query, since the handle looks for its folder only
  // then.
  qputenv("CORVANTA_DATA_DIR", (blocker + QStringLiteral("/data")).toUtf8());
  // Making the handle does not throw; the error belongs to the query that needs the file.
  PosDatabase db;
  EXPECT_THROW(runTask(db.count(db.orders)), FileSystemException);
  // A second query gets the same type of error, the folder's and not a general database one.
  EXPECT_THROW(runTask(db.count(db.outbox)), FileSystemException);
}

}  // namespace
}  // namespace corvanta
