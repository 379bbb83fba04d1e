// Recording a sale through the table layer and the orders repository, against raw SQLite
// doing the same statements on the same kind of file (WAL, synchronous NORMAL).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

#include "data/local/orders_repository.h"
#include "ratio_reporter.h"
#include "run_task.h"

using namespace corvanta;

namespace {

QString freshPath(QTemporaryDir& dir, const char* name) { return dir.path() + "/" + name; }

// Raw statements, prepared once, as a hand-written floor would keep them.
struct RawDb {
  sqlite3* db = nullptr;
  std::map<std::string, sqlite3_stmt*> stmts;
  explicit RawDb(const QString& path) {
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr,
                 nullptr);
  }
  ~RawDb() {
    for (auto& [k, s] : stmts) sqlite3_finalize(s);
    sqlite3_close(db);
  }
  sqlite3_stmt* prep(const std::string& sql) {
    auto& s = stmts[sql];
    if (!s) sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    return s;
  }
  void exec(const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
  static void text(sqlite3_stmt* s, int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  static void done(sqlite3_stmt* s) {
    while (sqlite3_step(s) == SQLITE_ROW) {
    }
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
};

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
  sqlite3_stmt* l = r.prep(
      "INSERT INTO \"order_items\" (\"order_uuid\", \"item_id\", \"name\", \"unit_price_cents\", "
      "\"quantity\", \"line_total_cents\", \"option_ids_json\") VALUES (?, ?, ?, ?, ?, ?, ?)");
  for (int i = 0; i < lines; ++i) {
    RawDb::text(l, 1, id);
    sqlite3_bind_int64(l, 2, 10 + i);
    RawDb::text(l, 3, "Brushing");
    sqlite3_bind_int64(l, 4, 500);
    sqlite3_bind_int64(l, 5, 1);
    sqlite3_bind_int64(l, 6, 500);
    RawDb::text(l, 7, "[]");
    RawDb::done(l);
  }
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
  c.execute("PRAGMA synchronous=NORMAL");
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
// table status, order, lines, event.

void BM_RecordSale_RawFloor(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = freshPath(dir, "raw5.sqlite");
  createSchema(path);
  RawDb r(path);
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
BENCHMARK(BM_RecordSale_RawFloor)->Unit(benchmark::kMicrosecond);

void BM_RecordSale_CreateOrder(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = freshPath(dir, "orders.sqlite");
  createSchema(path);
  PosDatabase db(LazyConnection{[path] { return path; }});
  OutboxRepository outbox(db);
  OrdersRepository orders(db, outbox, QStringLiteral("3f2a9c1e-0000-4000-8000-000000000001"));
  test::runTask(db.count(db.orders));
  NewOrder sale;
  sale.paymentStatus = QStringLiteral("paid");
  sale.paymentMethod = QStringLiteral("cash");
  sale.waiterId = 5;
  sale.tableId = 7;
  sale.cashCents = 2500;
  for (int i = 0; i < 5; ++i) {
    CartLine l;
    l.itemId = 10 + i;
    l.name = QStringLiteral("Brushing");
    l.unitPriceCents = 500;
    sale.lines.push_back(l);
  }
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    test::runTask(orders.createOrder(sale));
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros.empty() ? 0 : micros[micros.size() / 2];
}
BENCHMARK(BM_RecordSale_CreateOrder)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return corvanta::bench::runBenchmarks(argc, argv, [](corvanta::bench::RatioReporter& r) {
    r.printRatio("BM_SaleInserts_Layer", "BM_SaleInserts_Raw", 1.5);
    r.printRatio("BM_RecordSale_CreateOrder", "BM_RecordSale_RawFloor", 2.0);
  });
}
