// What the money path costs as the history and the unsent queue grow. Recording a paid sale
// (`createOrder`) and settling a held one (`payOrder`) with 0 and 10,000 unsent events, against
// one transaction that writes the same rows (the order, its line and its event; the payment and
// its event). A closing's report (the day's figures and sold items) on a day of 2,000 orders
// among CORVANTA_BENCH_LEDGER_ORDERS (100,000) orders, against raw SQLite reading the same
// columns of the same orders and lines.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "bench_support.h"
#include "data/local/orders_repository.h"
#include "data/local/outbox_repository.h"
#include "data/local/shift_ledger.h"
#include "run_task.h"

using namespace corvanta;
using bench::RawDb;

namespace {

const int kOrders = bench::sizeFromEnvironment("CORVANTA_BENCH_LEDGER_ORDERS", 100000);
constexpr int kDayOrders = 2000;

// A till with an open day and session for member 2, and `unsent` sales waiting in the outbox.
struct Till {
  explicit Till(int unsent) : path(dir.path() + QStringLiteral("/ledger.sqlite")) {
    {
      PosDatabase made(LazyConnection{[p = path] { return p; }});
      test::runTask(made.run([](Connection&) {}));
    }
    bench::addStrayTriggerIfAsked(path);
    RawDb r(path);
    r.exec("BEGIN");
    r.exec(
        "INSERT INTO business_days (id, client_uuid, date, status) VALUES (1, 'day-1', "
        "'2025-03-05', 'open')");
    r.exec(
        "INSERT INTO sessions (id, client_uuid, waiter_id, status) VALUES (3, 's-3', 2, 'open')");
    sqlite3_stmt* e = r.prep(
        "INSERT INTO outbox (operation_uuid, type, payload_json, created_at) VALUES (?, "
        "'order.created', '{\"client_uuid\":\"x\",\"items\":[]}', 1741180000)");
    for (int i = 0; i < unsent; ++i) {
      RawDb::text(e, 1, "op-" + std::to_string(i));
      RawDb::done(e);
    }
    r.exec("COMMIT");
    db = std::make_unique<PosDatabase>(LazyConnection{[p = path] { return p; }});
    outbox = std::make_unique<OutboxRepository>(*db);
    orders = std::make_unique<OrdersRepository>(*db, *outbox, QStringLiteral("term-1"));
  }
  NewOrder sale(bool paid) const {
    CartLine line;
    line.itemId = 1;
    line.name = QStringLiteral("Coupe");
    line.unitPriceCents = 1001;
    NewOrder s{.lines = {line}, .paymentStatus = paid ? "paid" : "unpaid", .waiterId = 2};
    if (paid) s.payment = {.paymentMethod = QStringLiteral("cash"), .cashCents = 1001};
    return s;
  }
  // Where its payments are taken.
  static inline const bench::PaidIn kPaidIn{3, QStringLiteral("s-3"), QStringLiteral("day-1")};
  QTemporaryDir dir;
  QString path;
  std::unique_ptr<PosDatabase> db;
  std::unique_ptr<OutboxRepository> outbox;
  std::unique_ptr<OrdersRepository> orders;
};

void BM_CreateOrder(benchmark::State& state) {
  Till t(int(state.range(0)));
  for (auto _ : state) test::runTask(t.orders->createOrder(t.sale(true)));
}
BENCHMARK(BM_CreateOrder)->Arg(0)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_PayOrder(benchmark::State& state) {
  Till t(int(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    const QString held = test::runTask(t.orders->createOrder(t.sale(false)));
    state.ResumeTiming();
    test::runTask(
        t.orders->payOrder({.clientUuid = held,
                            .payment = {.paymentMethod = QStringLiteral("cash"), .cashCents = 1001},
                            .receiptPrintMode = QStringLiteral("none"),
                            .tenderedTotalCents = 1001,
                            .waiterId = 2}));
  }
}
BENCHMARK(BM_PayOrder)->Arg(0)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(200);

// The same durable rows in one transaction each, through the same handle, with no trigger but
// the search index's.
void BM_CreateOrderFloor(benchmark::State& state) {
  Till t(0);
  if (!bench::keepOnlyTriggers(state, *t.db, bench::kSearchTriggers)) return;
  for (auto _ : state) bench::writeSaleRows(*t.db, QStringLiteral("Coupe"), Till::kPaidIn);
}
BENCHMARK(BM_CreateOrderFloor)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_PayOrderFloor(benchmark::State& state) {
  Till t(0);
  if (!bench::keepOnlyTriggers(state, *t.db, bench::kSearchTriggers)) return;
  PosDatabase& db = *t.db;
  for (auto _ : state) {
    state.PauseTiming();
    const QString held = test::runTask(t.orders->createOrder(t.sale(false)));
    state.ResumeTiming();
    test::runTask(db.transaction([&db, held](Connection& c) {
      OrdersCompanion set;
      set.paymentStatus = QStringLiteral("paid");
      set.cashCents = int64_t(1001);
      bench::stampPaidIn(set, Till::kPaidIn);
      c.update(db.orders, db.orders.clientUuid == held, set);
      bench::queueEvent(c, db, QStringLiteral("order.paid"));
    }));
  }
}
BENCHMARK(BM_PayOrderFloor)->Unit(benchmark::kMillisecond)->Iterations(200);

// kOrders orders over one older day each, the newest day's 2,000 half paid here (some in a
// later day than made) and half made there, each with one line.
QString& reportFile() {
  static QTemporaryDir dir;
  static QString path =
      bench::keptOrMade(dir.path() + QStringLiteral("/report.sqlite"), [](const QString& p) {
        {
          PosDatabase made(LazyConnection{[p] { return p; }});
          test::runTask(made.run([](Connection&) {}));
        }
        RawDb r(p);
        r.exec("BEGIN");
        sqlite3_stmt* o = r.prep(
            "INSERT INTO orders (client_uuid, staff_session_id, business_day_uuid, "
            "paid_business_day_uuid, paid_session_id, payment_status, payment_method, total_cents, "
            "cash_cents, created_at) VALUES (?,?,?,?,?,?,?,?,?,?)");
        sqlite3_stmt* l = r.prep(
            "INSERT INTO order_items (order_uuid, name, unit_price_cents, quantity, "
            "line_total_cents) "
            "VALUES (?, 'Coupe', 1000, 1, 1000)");
        for (int i = 0; i < kOrders; ++i) {
          const bool today = i < kDayOrders;
          const bool paidHere = i % 2 == 0;
          const std::string uuid = "order-" + std::to_string(i);
          RawDb::text(o, 1, uuid);
          sqlite3_bind_int64(o, 2, today ? 3 : 1);
          RawDb::text(o, 3,
                      today ? (i % 10 ? "day-today" : "day-before") : "day-" + std::to_string(i));
          if (paidHere) {
            RawDb::text(o, 4, today ? "day-today" : "day-" + std::to_string(i));
            sqlite3_bind_int64(o, 5, today ? 3 : 1);
          }
          RawDb::text(o, 6, paidHere || i % 3 ? "paid" : "unpaid");
          RawDb::text(o, 7, "cash");
          sqlite3_bind_int64(o, 8, 1000);
          sqlite3_bind_int64(o, 9, paidHere ? 1000 : 0);
          sqlite3_bind_int64(o, 10, 1741180000 + i);
          RawDb::done(o);
          RawDb::text(l, 1, uuid);
          RawDb::done(l);
        }
        r.exec("COMMIT");
        return p;
      });
  return path;
}

void BM_ClosingDayReport(benchmark::State& state) {
  const QString path = reportFile();
  PosDatabase db(LazyConnection{[path] { return path; }});
  const ShiftLedger ledger(db);
  const QString day = QStringLiteral("day-today");
  for (auto _ : state) {
    const auto [figures, items] = test::runTask(db.run([&ledger, day](Connection& c) {
      return std::pair{ledger.dayFiguresIn(c, day), ledger.daySoldItemsIn(c, day)};
    }));
    benchmark::DoNotOptimize(figures.totals.totalCents);
    benchmark::DoNotOptimize(items.size());
  }
}
BENCHMARK(BM_ClosingDayReport)->Unit(benchmark::kMillisecond);

// The least reading raw: the money columns of the orders paid here in the day and of those
// made in it and not paid here, each by its index; then the name, quantity and amount of the
// lines of the paid ones, joined by their order.
void BM_ClosingDayReport_Raw(benchmark::State& state) {
  RawDb r(reportFile());
  const char* const madeThere =
      "business_day_uuid = ?1 AND paid_business_day_uuid IS NULL AND paid_session_id IS NULL AND "
      "paid_session_uuid IS NULL AND status NOT IN ('cancelled', 'merged')";
  sqlite3_stmt* figures = r.prep(
      std::string("SELECT payment_status, payment_method, total_cents, cash_cents, card_cents, "
                  "server_conflict IS NOT NULL FROM orders WHERE paid_business_day_uuid = ?1 "
                  "UNION ALL SELECT payment_status, payment_method, total_cents, cash_cents, "
                  "card_cents, server_conflict IS NOT NULL FROM orders WHERE ") +
      madeThere);
  const std::string lines =
      "SELECT l.id, l.item_id, l.name, l.quantity, l.unit_price_cents, l.line_total_cents FROM "
      "orders JOIN order_items AS l ON l.order_uuid = orders.client_uuid WHERE ";
  sqlite3_stmt* sold = r.prep(lines + "paid_business_day_uuid = ?1 UNION ALL " + lines + madeThere +
                              " AND +payment_status = 'paid' ORDER BY 1");
  for (auto _ : state) {
    RawDb::text(figures, 1, "day-today");
    bench::readAllColumns(figures);
    RawDb::text(sold, 1, "day-today");
    bench::readAllColumns(sold);
  }
}
BENCHMARK(BM_ClosingDayReport_Raw)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::runBenchmarks<QCoreApplication>(argc, argv, [](const bench::RatioReporter& r) {
    r.printRatio("BM_CreateOrder/0", "BM_CreateOrderFloor", 2.0);
    r.printRatio("BM_CreateOrder/10000", "BM_CreateOrderFloor", 2.0);
    r.printRatio("BM_PayOrder/0", "BM_PayOrderFloor", 2.0);
    r.printRatio("BM_PayOrder/10000", "BM_PayOrderFloor", 2.0);
    std::printf("%d orders, %d on the day reported\n", kOrders, kDayOrders);
    r.printTime("BM_ClosingDayReport", "ms per closing's report", 16);
    r.printRatio("BM_ClosingDayReport", "BM_ClosingDayReport_Raw", 3.0);
  });
}
