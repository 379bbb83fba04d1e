// Recording a sale through the table layer and the orders repository, many orders written in one
// transaction, and a live query's refresh after a write on a file of 100,000 orders, each against
// raw SQLite doing the same statements on the same kind of file (WAL, synchronous FULL, as the
// till opens it), keeping no trigger but those it names.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <cstdio>
#include <map>

#include "bench_support.h"
#include "data/local/order_rules.h"
#include "data/local/orders_repository.h"
#include "run_task.h"

using namespace corvanta;
using bench::RawDb;

namespace {

QString freshPath(QTemporaryDir& dir, const char* name) { return dir.path() + "/" + name; }

std::string uuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

// A terminal in the middle of a day: the day and the cashier's session are open.
void createSchema(const QString& path) {
  PosDatabase db(LazyConnection{[path] { return path; }});
  test::runTask(db.run([&db](Connection& c) {
    BusinessDaysCompanion day;
    day.id = int64_t{1};
    day.clientUuid = std::optional<QString>(QStringLiteral("day-1"));
    day.date = QStringLiteral("2024-05-01");
    c.insert(db.businessDays, day);
    SessionsCompanion session;
    session.id = int64_t{3};
    session.waiterId = std::optional<int64_t>(5);
    c.insert(db.sessions, session);
    PosTablesCompanion table;
    table.id = int64_t{7};
    table.code = QStringLiteral("C7");
    table.name = QStringLiteral("Cabin 7");
    c.insert(db.posTables, table);
  }));
  bench::addStrayTriggerIfAsked(db);
}

void rawOrder(RawDb& r, const std::string& id, int lines, int64_t now) {
  sqlite3_stmt* o = r.prep(
      "INSERT INTO \"orders\" (\"client_uuid\", \"local_number\", \"payment_status\", "
      "\"total_cents\", "
      "\"cash_cents\", \"created_at\") VALUES (?, ?, ?, ?, ?, ?)");
  RawDb::text(o, 1, id);
  RawDb::text(o, 2, "T3F2A-1");
  RawDb::text(o, 3, "paid");
  sqlite3_bind_int64(o, 4, 1500);
  sqlite3_bind_int64(o, 5, 1500);
  sqlite3_bind_int64(o, 6, now);
  RawDb::done(o);
  bench::rawBrushingLines(r, id, lines);
  sqlite3_stmt* e = r.prep(
      "INSERT INTO \"outbox\" (\"operation_uuid\", \"type\", \"payload_json\", \"created_at\") "
      "VALUES (?, ?, ?, ?)");
  RawDb::text(e, 1, uuid());
  RawDb::text(e, 2, "order.created");
  RawDb::text(e, 3, R"({"client_uuid":"x","items":[]})");
  sqlite3_bind_int64(e, 4, now);
  RawDb::done(e);
}

// --- A 3-line sale's inserts in one transaction ---------------------------------------

void BM_SaleInserts_Raw(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = freshPath(dir, "raw.sqlite");
  createSchema(path);
  RawDb r(path);
  if (!bench::keepOnlyTriggers(state, r.db, bench::kSearchTriggers)) return;
  for (auto _ : state) {
    sqlite3_step(r.prep("BEGIN IMMEDIATE"));
    sqlite3_reset(r.prep("BEGIN IMMEDIATE"));
    rawOrder(r, uuid(), 3, 1714558530);
    sqlite3_step(r.prep("COMMIT"));
    sqlite3_reset(r.prep("COMMIT"));
  }
}
BENCHMARK(BM_SaleInserts_Raw)->Unit(benchmark::kMicrosecond);

void BM_SaleInserts_Layer(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = freshPath(dir, "layer.sqlite");
  createSchema(path);
  PosDatabase schema(LazyConnection{[] { return QString(); }});
  Connection c;
  c.open(path);
  c.execute("PRAGMA journal_mode=WAL");
  c.execute("PRAGMA synchronous=FULL");
  const QDateTime now = QDateTime::fromSecsSinceEpoch(1714558530);
  for (auto _ : state) {
    c.transaction([&](Connection& tx) {
      const QString id = QString::fromStdString(uuid());
      OrdersCompanion o;
      o.clientUuid = id;
      o.localNumber = std::optional<QString>(QStringLiteral("T3F2A-1"));
      o.paymentStatus = QStringLiteral("paid");
      o.totalCents = int64_t{1500};
      o.cashCents = int64_t{1500};
      o.createdAt = now;
      tx.insert(schema.orders, o);
      for (int i = 0; i < 3; ++i) {
        OrderItemsCompanion l;
        l.orderUuid = id;
        l.itemId = std::optional<int64_t>(10 + i);
        l.name = QStringLiteral("Brushing");
        l.unitPriceCents = std::optional<int64_t>(500);
        l.quantity = int64_t{1};
        l.lineTotalCents = std::optional<int64_t>(500);
        l.optionIdsJson = QStringLiteral("[]");
        tx.insert(schema.orderItems, l);
      }
      OutboxCompanion e;
      e.operationUuid = QString::fromStdString(uuid());
      e.type = QStringLiteral("order.created");
      e.payloadJson = QStringLiteral(R"({"client_uuid":"x","items":[]})");
      e.createdAt = now;
      tx.insert(schema.outbox, e);
    });
  }
}
BENCHMARK(BM_SaleInserts_Layer)->Unit(benchmark::kMicrosecond);

// --- Recording a 5-line sale end to end ------------------------------------------------
// The floor does what createOrder's transaction does: counter, open session, open day,
// table status, order, lines, event (no trigger kept but the search index's).

// A till that has been offline: `count` unsent sales in the queue, older than any sale timed.
void addPendingSales(const QString& path, int64_t count) {
  RawDb r(path);
  r.exec("BEGIN");
  sqlite3_stmt* e = r.prep(
      "INSERT INTO \"outbox\" (\"operation_uuid\", \"type\", \"payload_json\", \"created_at\") "
      "VALUES (?, ?, ?, ?)");
  for (int64_t i = 0; i < count; ++i) {
    RawDb::text(e, 1, uuid());
    RawDb::text(e, 2, "order.created");
    RawDb::text(e, 3, R"({"client_uuid":")" + uuid() + R"(","items":[]})");
    sqlite3_bind_int64(e, 4, 1714500000 + i);
    RawDb::done(e);
  }
  r.exec("COMMIT");
}

// Each repetition starts from its own file with the stated number of unsent events and records
// kTimedSales sales, so the queue stays within that many of the number.
constexpr int kTimedSales = 300;

// Arguments: the synchronous level (2 FULL, the till's; 1 NORMAL, to show what FULL costs) and
// the unsent events already queued.
void BM_RecordSale_RawFloor(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = freshPath(dir, "raw5.sqlite");
  createSchema(path);
  addPendingSales(path, state.range(1));
  RawDb r(path, static_cast<int>(state.range(0)));
  if (!bench::keepOnlyTriggers(state, r.db, bench::kSearchTriggers)) return;
  for (auto _ : state) {
    r.exec("BEGIN IMMEDIATE");
    sqlite3_stmt* get = r.prep("SELECT \"value\" FROM \"sync_state_entries\" WHERE \"key\" = ?");
    RawDb::text(get, 1, "local_sequence:3f2a");
    int64_t n = 0;
    if (sqlite3_step(get) == SQLITE_ROW) n = sqlite3_column_int64(get, 0);
    sqlite3_reset(get);
    sqlite3_stmt* put =
        r.prep("INSERT OR REPLACE INTO \"sync_state_entries\" (\"key\", \"value\") VALUES (?, ?)");
    RawDb::text(put, 1, "local_sequence:3f2a");
    RawDb::text(put, 2, std::to_string(n + 1));
    RawDb::done(put);
    sqlite3_stmt* ses = r.prep(
        "SELECT \"id\" FROM \"sessions\" WHERE \"status\" = ? AND \"waiter_id\" = ? ORDER BY "
        "\"id\" DESC LIMIT 1");
    RawDb::text(ses, 1, "open");
    sqlite3_bind_int64(ses, 2, 5);
    RawDb::done(ses);
    sqlite3_stmt* day = r.prep(
        "SELECT \"id\", \"client_uuid\", \"date\", \"status\" FROM \"business_days\" WHERE "
        "\"status\" = ? ORDER BY \"id\" DESC LIMIT 1");
    RawDb::text(day, 1, "open");
    RawDb::done(day);
    sqlite3_stmt* tbl = r.prep("UPDATE \"pos_tables\" SET \"status\" = ? WHERE \"id\" = ?");
    RawDb::text(tbl, 1, "occupied");
    sqlite3_bind_int64(tbl, 2, 7);
    RawDb::done(tbl);
    rawOrder(r, uuid(), 5, QDateTime::currentSecsSinceEpoch());
    r.exec("COMMIT");
  }
}
// Repetitions: the mean carries SQLite's automatic checkpoints, the median shows a plain sale.
BENCHMARK(BM_RecordSale_RawFloor)
    ->Args({2, 0})
    ->Args({1, 0})
    ->Args({2, 1000})
    ->Args({2, 10000})
    ->Iterations(kTimedSales)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

// Argument: the unsent events already queued.
void BM_RecordSale_CreateOrder(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = freshPath(dir, "orders.sqlite");
  createSchema(path);
  addPendingSales(path, state.range(0));
  PosDatabase db(LazyConnection{[path] { return path; }});
  OutboxRepository outbox(db);
  OrdersRepository orders(db, outbox, QStringLiteral("3f2a9c1e-0000-4000-8000-000000000001"));
  test::runTask(db.count(db.orders));
  NewOrder sale;
  sale.paymentStatus = QStringLiteral("paid");
  sale.payment.paymentMethod = QStringLiteral("cash");
  sale.waiterId = 5;
  sale.tableId = 7;
  sale.payment.cashCents = 2500;
  for (int i = 0; i < 5; ++i) {
    CartLine l;
    l.itemId = 10 + i;
    l.name = QStringLiteral("Brushing");
    l.unitPriceCents = 500;
    sale.lines.push_back(l);
  }
  for (auto _ : state) test::runTask(orders.createOrder(sale));
}
BENCHMARK(BM_RecordSale_CreateOrder)
    ->Arg(0)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(kTimedSales)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

// --- Many orders in one transaction: the per-insert upkeep that one FULL commit hides -------
// The layer writes the orders through its multi-row inserts on the till's schema, every trigger
// kept (the derived sums' and the search index's); the floor writes the same rows without any
// trigger and fills the search index with one statement over them: the same durable rows and
// index.

const int kBulkOrders = bench::sizeFromEnvironment("CORVANTA_BENCH_BULK_ORDERS", 5000);

// Orders as a pull brings them: 50 sessions, a day per 500 orders, half of them paid here, a
// tenth delivered.
struct BulkOrder {
  std::string uuid, local, day, session, name, phone;
  int64_t sessionId;
  bool paidHere, delivered;
};

std::vector<BulkOrder> bulkOrders() {
  std::vector<BulkOrder> out;
  for (int i = 0; i < kBulkOrders; ++i) {
    out.push_back({"bulk-" + std::to_string(i), "T3F2A-" + std::to_string(i + 1),
                   "day-" + std::to_string(i / 500), "session-" + std::to_string(i % 50),
                   "Nadia " + std::to_string(i), "0612" + std::to_string(100000 + i), 10 + i % 50,
                   i % 2 == 0, i % 10 == 0});
  }
  return out;
}

constexpr int64_t kBulkCreatedAt = 1714554000;

void BM_BulkOrders_Layer(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = freshPath(dir, "bulk.sqlite");
  createSchema(path);
  PosDatabase db(LazyConnection{[path] { return path; }});
  std::vector<OrdersCompanion> rows;
  const auto text = [](const std::string& v) { return QString::fromStdString(v); };
  const auto optText = [&text](bool on, const std::string& v) {
    return on ? std::optional<QString>(text(v)) : std::optional<QString>();
  };
  for (const BulkOrder& o : bulkOrders()) {
    OrdersCompanion row;
    row.clientUuid = text(o.uuid);
    row.localNumber = std::optional<QString>(text(o.local));
    row.tableId = std::optional<int64_t>(7);
    row.waiterId = std::optional<int64_t>(5);
    row.staffSessionId = std::optional<int64_t>(o.sessionId);
    row.staffSessionUuid = std::optional<QString>(text(o.session));
    row.status = QStringLiteral("served");
    row.paymentStatus = QStringLiteral("paid");
    row.paymentMethod = std::optional<QString>(QStringLiteral("cash"));
    row.deliveryCustomerName = optText(o.delivered, o.name);
    row.deliveryPhone = optText(o.delivered, o.phone);
    row.totalCents = int64_t{1500};
    row.cashCents = int64_t{o.paidHere ? 1500 : 0};
    row.businessDayUuid = std::optional<QString>(text(o.day));
    row.createdAt = QDateTime::fromSecsSinceEpoch(kBulkCreatedAt, Qt::UTC);
    row.synced = true;
    row.paidSessionUuid = optText(o.paidHere, o.session);
    row.paidSessionId = o.paidHere ? std::optional<int64_t>(o.sessionId) : std::nullopt;
    row.paidBusinessDayUuid = optText(o.paidHere, o.day);
    rows.push_back(std::move(row));
  }
  for (auto _ : state) {
    state.PauseTiming();
    test::runTask(db.run([&db](Connection& c) { c.removeAll(db.orders); }));
    state.ResumeTiming();
    test::runTask(db.transaction([&db, &rows](Connection& c) { c.insertAll(db.orders, rows); }));
  }
  if (test::runTask(db.count(db.orders)) != kBulkOrders) state.SkipWithError("orders missing");
}
BENCHMARK(BM_BulkOrders_Layer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BulkOrders_Floor(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = freshPath(dir, "bulk-raw.sqlite");
  createSchema(path);
  RawDb r(path);
  if (!bench::keepOnlyTriggers(state, r.db, {})) return;
  const std::vector<BulkOrder> orders = bulkOrders();
  sqlite3_stmt* o = r.prep(
      "INSERT INTO orders (client_uuid, local_number, table_id, waiter_id, staff_session_id, "
      "staff_session_uuid, status, payment_status, payment_method, delivery_customer_name, "
      "delivery_phone, total_cents, cash_cents, business_day_uuid, created_at, synced, "
      "paid_session_uuid, paid_session_id, paid_business_day_uuid) VALUES (?, ?, 7, 5, ?, ?, "
      "'served', 'paid', 'cash', ?, ?, 1500, ?, ?, ?, 1, ?, ?, ?)");
  const auto optional = [](sqlite3_stmt* s, int i, bool on, const std::string& v) {
    if (on) {
      RawDb::text(s, i, v);
    } else {
      sqlite3_bind_null(s, i);
    }
  };
  for (auto _ : state) {
    state.PauseTiming();
    r.exec("DELETE FROM orders; DELETE FROM orders_search;");
    state.ResumeTiming();
    r.exec("BEGIN IMMEDIATE");
    for (const BulkOrder& b : orders) {
      RawDb::text(o, 1, b.uuid);
      RawDb::text(o, 2, b.local);
      sqlite3_bind_int64(o, 3, b.sessionId);
      RawDb::text(o, 4, b.session);
      optional(o, 5, b.delivered, b.name);
      optional(o, 6, b.delivered, b.phone);
      sqlite3_bind_int64(o, 7, b.paidHere ? 1500 : 0);
      RawDb::text(o, 8, b.day);
      sqlite3_bind_int64(o, 9, kBulkCreatedAt);
      optional(o, 10, b.paidHere, b.session);
      if (b.paidHere) {
        sqlite3_bind_int64(o, 11, b.sessionId);
      } else {
        sqlite3_bind_null(o, 11);
      }
      optional(o, 12, b.paidHere, b.day);
      RawDb::done(o);
    }
    bench::fillOrderSearch(r, 1);
    r.exec("COMMIT");
  }
}
BENCHMARK(BM_BulkOrders_Floor)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- A live query of one session's orders, refreshed after a write, at 100,000 orders -------

constexpr int kOrders = 100000;
constexpr int kSessions = 500;  // 200 orders each
constexpr int64_t kWatchedSession = 250;
constexpr int kRefreshes = 200;  // the same count for both, so both end on the same rows

void _fill(const QString& path);

// A till after many days: the schema (and the indexes every open makes), then the orders. Made
// once per run; each repetition works on its own copy.
void fillOrders(const QString& path) {
  static QTemporaryDir base;
  const QString filled = base.path() + QStringLiteral("/filled.sqlite");
  if (!QFileInfo::exists(filled)) _fill(filled);
  QFile::remove(path);
  QFile::copy(filled, path);
}

void _fill(const QString& path) {
  createSchema(path);
  RawDb r(path);
  r.exec("BEGIN");
  sqlite3_stmt* o = r.prep(
      "INSERT INTO \"orders\" (\"client_uuid\", \"local_number\", \"staff_session_id\", "
      "\"payment_status\", \"total_cents\", \"business_day_uuid\", \"created_at\") "
      "VALUES (?, ?, ?, ?, ?, ?, ?)");
  for (int i = 0; i < kOrders; ++i) {
    RawDb::text(o, 1, uuid());
    RawDb::text(o, 2, "T3F2A-" + std::to_string(i + 1));
    sqlite3_bind_int64(o, 3, i % kSessions);
    RawDb::text(o, 4, i % 7 ? "paid" : "unpaid");
    sqlite3_bind_int64(o, 5, 1500);
    RawDb::text(o, 6, "day-" + std::to_string(i / 400));
    sqlite3_bind_int64(o, 7, 1700000000 + i * 60);
    RawDb::done(o);
  }
  r.exec("COMMIT");
}

OrdersCompanion watchedOrder() {
  OrdersCompanion row;
  row.clientUuid = QString::fromStdString(uuid());
  row.staffSessionId = std::optional<int64_t>(kWatchedSession);
  row.paymentStatus = QStringLiteral("unpaid");
  row.totalCents = int64_t{1500};
  row.createdAt = QDateTime::currentDateTime();
  return row;
}

Select<OrdersTable> sessionOrders(const PosDatabase& db) {
  const auto& o = db.orders;
  return select(o).where(o.staffSessionId == kWatchedSession && orders::liveFilter(o));
}

// From the write to the screen's new rows: the insert commits, the live query runs again and
// its rows arrive on the event loop. Goal: within a frame (16 ms).
void BM_LiveRefresh_Layer(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = freshPath(dir, "live.sqlite");
  fillOrders(path);
  PosDatabase db(LazyConnection{[path] { return path; }});
  std::unique_ptr<LiveQuery<std::vector<Order>>> live(db.watch(sessionOrders(db)));
  test::waitUntil([&] { return live->isReady(); });
  for (auto _ : state) {
    QEventLoop loop;
    QObject::connect(live.get(), &LiveQueryBase::changed, &loop, &QEventLoop::quit);
    auto write = db.insert(db.orders, watchedOrder());
    loop.exec();
    test::runTask(std::move(write));
  }
  state.counters["rows"] = static_cast<double>(live->rows().size());
}
BENCHMARK(BM_LiveRefresh_Layer)
    ->Iterations(kRefreshes)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// The same insert and the same select (its very text and values), read column by column.
void BM_LiveRefresh_RawFloor(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = freshPath(dir, "live-raw.sqlite");
  fillOrders(path);
  const PosDatabase schema(LazyConnection{[] { return QString(); }});  // never opened
  const Select<OrdersTable> query = sessionOrders(schema);
  RawDb r(path);
  sqlite3_stmt* ins = r.prep(
      "INSERT INTO \"orders\" (\"client_uuid\", \"staff_session_id\", \"payment_status\", "
      "\"total_cents\", \"created_at\") VALUES (?, ?, ?, ?, ?)");
  sqlite3_stmt* sel = r.prep(query.sql());
  size_t rows = 0;
  for (auto _ : state) {
    RawDb::text(ins, 1, uuid());
    sqlite3_bind_int64(ins, 2, kWatchedSession);
    RawDb::text(ins, 3, "unpaid");
    sqlite3_bind_int64(ins, 4, 1500);
    sqlite3_bind_int64(ins, 5, QDateTime::currentSecsSinceEpoch());
    RawDb::done(ins);
    for (size_t i = 0; i < query.binds().size(); ++i) {
      const SqlValue& v = query.binds()[i];
      if (const auto* n = std::get_if<int64_t>(&v)) {
        sqlite3_bind_int64(sel, static_cast<int>(i) + 1, *n);
      } else {
        RawDb::text(sel, static_cast<int>(i) + 1, std::get<QString>(v).toStdString());
      }
    }
    rows = 0;
    while (sqlite3_step(sel) == SQLITE_ROW) {
      ++rows;
      for (int c = 0; c < sqlite3_column_count(sel); ++c) {
        if (sqlite3_column_type(sel, c) == SQLITE_TEXT) {
          benchmark::DoNotOptimize(sqlite3_column_text16(sel, c));
        } else {
          benchmark::DoNotOptimize(sqlite3_column_int64(sel, c));
        }
      }
    }
    sqlite3_reset(sel);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_LiveRefresh_RawFloor)
    ->Iterations(kRefreshes)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::runBenchmarks(argc, argv, [](const bench::RatioReporter& r) {
    r.printRatio("BM_SaleInserts_Layer", "BM_SaleInserts_Raw", 1.5);
    r.printRatio("BM_BulkOrders_Layer", "BM_BulkOrders_Floor", 1.5);
    const auto bulk = r.timeOf("BM_BulkOrders_Layer"), bulkFloor = r.timeOf("BM_BulkOrders_Floor");
    if (bulk && bulkFloor) {
      std::printf("%-40s %.1f us per order above the floor, %d orders\n", "BM_BulkOrders_Layer",
                  (*bulk - *bulkFloor) * 1000 / kBulkOrders, kBulkOrders);
    }
    for (const std::string stat : {"_mean", "_median"}) {
      for (const char* pending : {"0", "1000", "10000"}) {
        r.printRatio("BM_RecordSale_CreateOrder/" + std::string(pending) + stat,
                     "BM_RecordSale_RawFloor/2/" + std::string(pending) + stat, 2.0);
      }
      const auto empty = r.timeOf("BM_RecordSale_CreateOrder/0" + stat);
      const auto queued = r.timeOf("BM_RecordSale_CreateOrder/10000" + stat);
      if (empty && queued) {
        std::printf("%-40s %.2fx with no unsent event (goal: flat)\n",
                    ("BM_RecordSale_CreateOrder/10000" + stat).c_str(), *queued / *empty);
      }
      const auto full = r.timeOf("BM_RecordSale_RawFloor/2/0" + stat);
      const auto normal = r.timeOf("BM_RecordSale_RawFloor/1/0" + stat);
      if (full && normal) {
        std::printf("%-40s %.2fx synchronous NORMAL (the cost of FULL)\n",
                    ("BM_RecordSale_RawFloor/2/0" + stat).c_str(), *full / *normal);
      }
      r.printRatio("BM_LiveRefresh_Layer" + stat, "BM_LiveRefresh_RawFloor" + stat, 2.0);
      r.printTime("BM_LiveRefresh_Layer" + stat, "ms from the write to the new rows", 16);
    }
  });
}
