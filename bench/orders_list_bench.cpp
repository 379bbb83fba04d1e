// One refresh of the orders screen's list (the query, the grouping and the list model) on a
// file of 100,000 orders (CORVANTA_BENCH_ORDERS), for each filter and for a search that hits or
// misses; against raw SQLite running the same statement and reading the same rows, or, for the
// searches whose least work is another plan than the till's, that plan.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QTemporaryDir>
#include <cstdio>

#include "app/orders/order_list.h"
#include "bench_support.h"
#include "run_task.h"
#include "ui/orders/orders_list_model.h"

using namespace corvanta;
using bench::RawDb;

namespace {

const int kOrders = bench::sizeFromEnvironment("CORVANTA_BENCH_ORDERS", 100'000);
const QDateTime kNow = QDateTime(QDate(2025, 3, 5), QTime(14, 0)).toUTC();

struct Case {
  const char* name;
  orderlist::FilterState filters;
  orderlist::Viewer viewer{5, true};
  // The floor's own statement, its one value the search pattern; else the till's statement.
  std::string floorSql;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  const auto with = [&](const char* name, auto set) {
    Case c{name, {}};
    set(c);
    out.push_back(c);
  };
  with("all", [](Case&) {});
  with("unpaid", [](Case& c) { c.filters.status = QStringLiteral("unpaid"); });
  with("paid", [](Case& c) { c.filters.status = QStringLiteral("paid"); });
  with("delivery", [](Case& c) { c.filters.mode = QStringLiteral("delivery"); });
  with("takeaway", [](Case& c) { c.filters.mode = QStringLiteral("takeaway"); });
  with("card", [](Case& c) { c.filters.payment = QStringLiteral("card"); });
  with("today", [](Case& c) { c.filters.period = QStringLiteral("today"); });
  with("week", [](Case& c) { c.filters.period = QStringLiteral("week"); });
  with("waiter", [](Case& c) { c.filters.waiterId = 3; });
  with("own", [](Case& c) { c.viewer.seesAll = false; });
  // A member who has sold nothing yet: no order to find, none to walk.
  with("own_none", [](Case& c) { c.viewer = {99, false}; });
  // The least work for the newest 300 matches: the time index newest-first, each order's texts
  // tested, stopping at the 300th; no search index at all.
  with("search_hit", [](Case& c) {
    c.filters.search = QStringLiteral("Dupont");
    c.floorSql =
        "SELECT * FROM orders WHERE local_number LIKE ?1 OR delivery_customer_name LIKE ?1 OR "
        "delivery_phone LIKE ?1 OR delivery_address LIKE ?1 ORDER BY created_at DESC LIMIT 300";
  });
  with("search_miss", [](Case& c) { c.filters.search = QStringLiteral("Zzyzx"); });
  with("search_number", [](Case& c) { c.filters.search = QStringLiteral("CMD-0042"); });
  // Under three letters the trigram index cannot answer: the till looks through the newest
  // kShortSearchWindow orders only. The least work for the same answer reads those orders'
  // searched texts along the time index, and whole rows only for the matches.
  with("search_short_miss", [](Case& c) {
    c.filters.search = QStringLiteral("Zq");
    c.floorSql =
        "SELECT * FROM orders WHERE rowid IN (SELECT rowid FROM (SELECT rowid, local_number n, "
        "delivery_customer_name m, delivery_phone p, delivery_address a FROM orders ORDER BY "
        "created_at DESC LIMIT " +
        std::to_string(orderlist::kShortSearchWindow) +
        ") WHERE n LIKE ?1 OR m LIKE ?1 OR p LIKE ?1 OR a LIKE ?1) ORDER BY created_at DESC "
        "LIMIT 300";
  });
  return out;
}

// 100,000 orders, about a thousand a day, a tenth of them delivered to "Client <n>" (every 50th a
// Dupont), the rest at one of 8 cabins or taken away; one in a hundred still unpaid.
QString makeFile(QTemporaryDir& dir) {
  const QString path = dir.path() + QStringLiteral("/orders.sqlite");
  {
    PosDatabase db(LazyConnection{[path] { return path; }});
    test::runTask(db.run([&db](Connection& c) {
      for (int i = 1; i <= 8; ++i) {
        PosTablesCompanion t;
        t.id = int64_t(i);
        t.code = QStringLiteral("C%1").arg(i);
        t.name = QStringLiteral("Cabine %1").arg(i);
        c.insert(db.posTables, t);
      }
    }));
  }
  RawDb r(path);
  r.exec("BEGIN");
  sqlite3_stmt* o = r.prep(
      "INSERT INTO orders (client_uuid, local_number, server_number, table_id, waiter_id, "
      "payment_status, payment_method, delivery_method_id, delivery_method_name, "
      "delivery_customer_name, delivery_phone, delivery_address, total_cents, created_at) "
      "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
  const int64_t now = kNow.toSecsSinceEpoch();
  for (int i = 0; i < kOrders; ++i) {
    RawDb::text(o, 1, "uuid-" + std::to_string(i));
    RawDb::text(o, 2, "T1-" + std::to_string(i));
    sqlite3_bind_int64(o, 3, i + 1);
    const bool delivery = i % 10 == 0;
    if (!delivery && i % 3 != 0) sqlite3_bind_int64(o, 4, 1 + i % 8);
    sqlite3_bind_int64(o, 5, 1 + i % 6);
    RawDb::text(o, 6, i % 100 == 0 ? "unpaid" : "paid");
    if (i % 100 != 0) RawDb::text(o, 7, i % 2 ? "cash" : "card");
    if (delivery) {
      sqlite3_bind_int64(o, 8, 1);
      RawDb::text(o, 9, "Glovo");
      RawDb::text(o, 10, i % 50 == 0 ? "Marie Dupont" : "Client " + std::to_string(i));
      RawDb::text(o, 11, "06" + std::to_string(10000000 + i));
      RawDb::text(o, 12, std::to_string(i % 200) + " rue des Fleurs");
    }
    sqlite3_bind_int64(o, 13, 1000 + i % 5000);
    sqlite3_bind_int64(o, 14, now - int64_t(i) * 86);
    RawDb::done(o);
  }
  r.exec("COMMIT");
  return path;
}

QString& filePath() {
  static QTemporaryDir dir;
  static QString path = makeFile(dir);
  return path;
}

void BM_OrdersRefresh(benchmark::State& state, Case c) {
  const QString path = filePath();
  PosDatabase db(LazyConnection{[path] { return path; }});
  const AppStrings strings = AppStrings::of(QStringLiteral("fr"));
  OrdersListModel model;
  orderlist::NamesById tables;
  for (int i = 1; i <= 8; ++i) tables.insert(i, QStringLiteral("Cabine %1").arg(i));
  size_t rows = 0;
  for (auto _ : state) {
    auto work = db.get(orderlist::listQuery(db, c.filters, c.viewer, kNow));
    OrdersListModel::Inputs in;
    in.orders = test::runTask(std::move(work));
    in.tableNames = tables;
    in.currency = QStringLiteral("MAD");
    rows = in.orders.size();
    model.setInputs(std::move(in), strings);
    benchmark::DoNotOptimize(model.rowCount());
  }
  state.counters["rows"] = double(rows);
}

// The same statement with its values, stepped and read in raw SQLite.
void BM_OrdersRefresh_Raw(benchmark::State& state, Case c) {
  const QString path = filePath();
  PosDatabase schema(LazyConnection{[path] { return path; }});
  // Opened, so the statement is the one the till runs (with the search index).
  test::runTask(schema.count(schema.orders));
  const Select<OrdersTable> q = orderlist::listQuery(schema, c.filters, c.viewer, kNow);
  RawDb r(path);
  sqlite3_stmt* s = r.prep(c.floorSql.empty() ? q.sql() : c.floorSql);
  std::vector<SqlValue> binds = q.binds();
  if (!c.floorSql.empty()) binds = {u'%' + c.filters.search + u'%'};
  size_t rows = 0;
  for (auto _ : state) {
    int i = 1;
    for (const SqlValue& v : binds) {
      if (const auto* n = std::get_if<int64_t>(&v)) sqlite3_bind_int64(s, i, *n);
      if (const auto* t = std::get_if<QString>(&v)) RawDb::text(s, i, t->toStdString());
      ++i;
    }
    rows = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      ++rows;
      for (int col = 0; col < sqlite3_column_count(s); ++col) {
        if (sqlite3_column_type(s, col) == SQLITE_TEXT) {
          benchmark::DoNotOptimize(sqlite3_column_text16(s, col));
        } else {
          benchmark::DoNotOptimize(sqlite3_column_int64(s, col));
        }
      }
    }
    sqlite3_reset(s);
  }
  state.counters["rows"] = double(rows);
}

const bool kRegistered = [] {
  for (const Case& c : cases()) {
    benchmark::RegisterBenchmark((std::string("BM_OrdersRefresh/") + c.name).c_str(),
                                 BM_OrdersRefresh, c)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("BM_OrdersRefresh_Raw/") + c.name).c_str(),
                                 BM_OrdersRefresh_Raw, c)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

int main(int argc, char** argv) {
  return bench::runBenchmarks<QApplication>(argc, argv, [](const bench::RatioReporter& r) {
    std::printf("%d orders\n", kOrders);
    for (const Case& c : cases()) {
      const std::string layer = std::string("BM_OrdersRefresh/") + c.name;
      r.printTime(layer, "ms per refresh", 16);
      r.printRatio(layer, std::string("BM_OrdersRefresh_Raw/") + c.name, 3.0);
    }
  });
}
