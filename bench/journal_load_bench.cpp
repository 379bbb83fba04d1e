// One load of the session journal (purge, stored staff, staff names, sessions with their
// totals, days with their totals, the entries set) on 100 listed days, 400 sessions (half open
// or without stored totals) and a day of 2,000 orders, over a history of
// CORVANTA_BENCH_HISTORY_ORDERS orders (one per older day by default) on
// CORVANTA_BENCH_HISTORY_DAYS days (100); against raw SQLite reading the same lists and the
// listed sessions' and days' sums from tables of them made once (their sums change only with
// their orders), and against raw SQLite that stores nothing. Each sum counts an order paid here
// in the session and day it was paid in, any other where it was made.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "app/journal/session_journal_model.h"
#include "bench_support.h"
#include "data/local/outbox_repository.h"
#include "data/local/settings_repository.h"
#include "platform/secure_store_file.h"
#include "run_task.h"

using namespace corvanta;
using bench::RawDb;

namespace {

const int kDays = bench::sizeFromEnvironment("CORVANTA_BENCH_HISTORY_DAYS", 100);
const int kHistory = bench::sizeFromEnvironment("CORVANTA_BENCH_HISTORY_ORDERS", kDays - 1);
constexpr int kListedDays = 100;
constexpr int kSessions = 400;
constexpr int kDayOrders = 2000;
const QDateTime kNow = QDateTime::currentDateTimeUtc();

// Sessions 1-200 closed (the odd ones with stored totals), 201-400 open; the newest day's
// 2,000 orders spread over the open sessions and the closed ones without stored totals; the
// history's orders spread over the older days, in a closed session with stored totals.
QString makeFile(const QString& path) {
  {
    PosDatabase db(LazyConnection{[path] { return path; }});
    test::runTask(db.run([](Connection&) {}));
  }
  RawDb r(path);
  r.exec("BEGIN");
  sqlite3_stmt* st = r.prep("INSERT INTO staff (id, name, role) VALUES (?,?,?)");
  for (int i = 1; i <= 12; ++i) {
    sqlite3_bind_int64(st, 1, i);
    RawDb::text(st, 2, "Membre " + std::to_string(i));
    RawDb::text(st, 3, i % 3 ? "cashier" : "waiter");
    RawDb::done(st);
  }
  const int64_t now = kNow.toSecsSinceEpoch();
  sqlite3_stmt* d =
      r.prep("INSERT INTO business_days (id, client_uuid, date, status) VALUES (?,?,?,?)");
  for (int i = 1; i <= kDays; ++i) {
    sqlite3_bind_int64(d, 1, i);
    RawDb::text(d, 2, "day-" + std::to_string(i));
    RawDb::text(d, 3,
                kNow.addDays(i - kDays).toLocalTime().date().toString(Qt::ISODate).toStdString());
    RawDb::text(d, 4, i == kDays ? "open" : "closed");
    RawDb::done(d);
  }
  sqlite3_stmt* s = r.prep(
      "INSERT INTO sessions (id, client_uuid, number, waiter_id, opened_at, closed_at, "
      "orders_count, sales_total_cents, cash_total_cents, card_total_cents, online_total_cents, "
      "unpaid_total_cents, status) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)");
  for (int i = 1; i <= kSessions; ++i) {
    const bool closed = i <= kSessions / 2;
    sqlite3_bind_int64(s, 1, i);
    RawDb::text(s, 2, "session-" + std::to_string(i));
    sqlite3_bind_int64(s, 3, i);
    sqlite3_bind_int64(s, 4, 1 + i % 12);
    sqlite3_bind_int64(s, 5, now - 3600);
    if (closed) sqlite3_bind_int64(s, 6, now - 60);
    if (closed && i % 2) {
      for (int col = 7; col <= 12; ++col) sqlite3_bind_int64(s, col, col == 7 ? 10 : 10000);
    }
    RawDb::text(s, 13, closed ? "closed" : "open");
    RawDb::done(s);
  }
  // Half of the paid ones were paid here: they carry the session and day they were paid in.
  sqlite3_stmt* o = r.prep(
      "INSERT INTO orders (client_uuid, staff_session_id, business_day_uuid, payment_status, "
      "payment_method, total_cents, cash_cents, card_cents, created_at, paid_session_id, "
      "paid_business_day_uuid) VALUES (?,?,?,?,?,?,?,?,?,?,?)");
  for (int i = 0; i < kDayOrders; ++i) {
    // Local totals are needed by the even closed sessions and every open one.
    const int session = i % 3 == 0 ? 2 + 2 * (i % 100) : 201 + i % 200;
    RawDb::text(o, 1, "order-" + std::to_string(i));
    sqlite3_bind_int64(o, 2, session);
    RawDb::text(o, 3, "day-" + std::to_string(kDays));
    RawDb::text(o, 4, i % 10 ? "paid" : "unpaid");
    RawDb::text(o, 5, i % 2 ? "cash" : "card");
    sqlite3_bind_int64(o, 6, 1500);
    sqlite3_bind_int64(o, 7, 0);
    sqlite3_bind_int64(o, 8, 0);
    sqlite3_bind_int64(o, 9, now - i);
    if (i % 10 && i % 4 == 1) {
      sqlite3_bind_int64(o, 10, session);
      RawDb::text(o, 11, "day-" + std::to_string(kDays));
    }
    RawDb::done(o);
  }
  // At least one order on each older day, so the purge keeps them all.
  for (int i = 0; i < kHistory; ++i) {
    const int day = 1 + i % (kDays - 1);
    RawDb::text(o, 1, "older-" + std::to_string(i));
    sqlite3_bind_int64(o, 2, 1);
    RawDb::text(o, 3, "day-" + std::to_string(day));
    RawDb::text(o, 4, "paid");
    RawDb::text(o, 5, i % 2 ? "cash" : "card");
    sqlite3_bind_int64(o, 6, 1000);
    sqlite3_bind_int64(o, 7, i % 2 ? 1000 : 0);
    sqlite3_bind_int64(o, 8, i % 2 ? 0 : 1000);
    sqlite3_bind_int64(o, 9, now - 86400 * (kDays - day) - i % 3600);
    if (i % 2) {
      sqlite3_bind_int64(o, 10, 1);
      RawDb::text(o, 11, "day-" + std::to_string(day));
    }
    RawDb::done(o);
  }
  r.exec("COMMIT");
  return path;
}

QString& filePath() {
  static QTemporaryDir dir;
  static QString path = bench::keptOrMade(dir.path() + QStringLiteral("/journal.sqlite"), makeFile);
  return path;
}

// The sale a cashier makes before opening the journal: paid in cash here, in open session 201
// on the newest day. `n` keeps each one's UUID its own; the sales go at the benchmark's end.
constexpr int64_t kSaleSession = 201;
const std::string kSalePrefix = "bench-sale-";
std::string saleDay() { return "day-" + std::to_string(kDays); }

void removeSales(const QString& path) {
  RawDb r(path);
  r.exec(("DELETE FROM orders WHERE client_uuid LIKE '" + kSalePrefix + "%'").c_str());
}

void BM_JournalLoad(benchmark::State& state, bool afterSale) {
  const QString path = filePath();
  QTemporaryDir secure;
  auto db = std::make_shared<PosDatabase>(LazyConnection{[path] { return path; }});
  FileSecureStore store(secure.path());
  auto settings = std::make_shared<SettingsRepository>(*db, store);
  OutboxRepository outbox(*db);
  auto orders = std::make_shared<OrdersRepository>(*db, outbox, QStringLiteral("term-1"));
  const Json manager{{"id", 1}, {"name", "Membre 1"}, {"role", "manager"}};
  test::runTask(settings->setStaff(manager));
  JournalServices s;
  s.core.database = db;
  s.core.settings = settings;
  s.core.orders = orders;
  s.core.staffState = [manager] { return std::optional<Json>(manager); };
  SessionJournalModel model(s, JournalView{});
  int n = 0;
  for (auto _ : state) {
    if (afterSale) {
      state.PauseTiming();
      OrdersCompanion sale;
      sale.clientUuid = QString::fromStdString(kSalePrefix + std::to_string(n++));
      sale.staffSessionId = std::optional<int64_t>(kSaleSession);
      sale.businessDayUuid = std::optional<QString>(QString::fromStdString(saleDay()));
      sale.paymentStatus = QStringLiteral("paid");
      sale.paymentMethod = std::optional<QString>(QStringLiteral("cash"));
      sale.totalCents = int64_t(1500);
      sale.cashCents = int64_t(1500);
      sale.createdAt = kNow;
      bench::stampPaidIn(
          sale, {kSaleSession, QStringLiteral("session-201"), QString::fromStdString(saleDay())});
      test::runTask(db->insert(db->orders, sale));
      state.ResumeTiming();
    }
    test::runTask(model.load());
    benchmark::DoNotOptimize(model.openEntries().size());
  }
  state.counters["sessions"] = double(model.openEntries().size() + model.closedEntries().size());
  state.counters["days"] = double(model.days().size());
  if (afterSale) removeSales(path);
}

// An order's part of the sums by the journal's rule, as SQL over `o`: made here and not paid
// here (paid as the salon says), or paid here. Unpaid orders stay out of the total; the split
// amounts when there are, else the method; a day counts online as cash.
struct Parts {
  std::string made, paid;
};
Parts _parts(bool day) {
  const std::string online = day ? "'card'" : "'card', 'online'";
  const auto sums = [&](const std::string& paid) {
    std::string s = ", count(*), sum(CASE WHEN " + paid +
                    " THEN total_cents ELSE 0 END), sum(CASE WHEN NOT " + paid +
                    " THEN 0 WHEN cash_cents > 0 OR card_cents > 0 THEN cash_cents WHEN "
                    "payment_method IN (" +
                    online + ") THEN 0 ELSE total_cents END), sum(CASE WHEN NOT " + paid +
                    " THEN 0 WHEN cash_cents > 0 OR card_cents > 0 THEN card_cents WHEN "
                    "payment_method = 'card' THEN total_cents ELSE 0 END)";
    if (!day) {
      s += ", sum(CASE WHEN " + paid +
           " AND cash_cents <= 0 AND card_cents <= 0 AND payment_method = 'online' THEN "
           "total_cents ELSE 0 END)";
    }
    return s + ", sum(CASE WHEN " + paid + " THEN 0 ELSE total_cents END)";
  };
  return {sums("(payment_status = 'paid')"), sums("1")};
}

const char* const kNotPaidHere =
    " paid_business_day_uuid IS NULL AND paid_session_id IS NULL AND paid_session_uuid IS NULL "
    "AND status NOT IN ('cancelled', 'merged')";

// The same answers with the least reading: the mark of the last purge (an hour ago at most),
// the settings, the staff, the two session lists, the days, and the sums of the listed sessions
// and days from tables of their sums made once (their sums change only with their orders).
// `storingNothing`: the purge's two reads of what it would delete, then the totals of the listed
// sessions in one read and of the listed days in another, each of the orders made there and not
// paid here and of those paid here there, by their indexes (an order without a session id
// counts by the session's UUID): the cost of a load that stores nothing.
// `afterSale`: each load follows a sale (untimed) that changed one session's and one day's
// sums, which the load sums again by their indexes and stores in place of the old ones.
void _rawLoad(benchmark::State& state, bool storingNothing, bool afterSale = false) {
  const QString path = filePath();
  RawDb r(path);
  const int64_t cutOff = kNow.toSecsSinceEpoch() - 604800;
  const std::string cutOffDay =
      kNow.addSecs(-604800).toLocalTime().date().toString(Qt::ISODate).toStdString();
  sqlite3_stmt* purgeSessions = r.prep(
      "SELECT id FROM sessions WHERE status IN ('closed','merged') AND opened_at < ? AND "
      "coalesce(orders_count, 0) <= 0 AND coalesce(sales_total_cents, 0) <= 0 AND NOT EXISTS "
      "(SELECT 1 FROM orders WHERE staff_session_id = sessions.id)");
  sqlite3_stmt* purgeDays = r.prep(
      "SELECT id FROM business_days WHERE status = 'closed' AND date < ? AND client_uuid <> '' "
      "AND NOT EXISTS (SELECT 1 FROM orders WHERE business_day_uuid = business_days.client_uuid)");
  sqlite3_stmt* setting = r.prep("SELECT * FROM sync_state_entries WHERE key = ?");
  sqlite3_stmt* staff = r.prep("SELECT * FROM staff");
  sqlite3_stmt* sessions =
      r.prep("SELECT * FROM sessions WHERE status = ? ORDER BY id DESC LIMIT 200");
  sqlite3_stmt* days = r.prep("SELECT * FROM business_days ORDER BY id DESC LIMIT 100");
  const Parts session = _parts(false), day = _parts(true);
  // The listed sessions without stored totals: the closed ones with none, and the open ones.
  const std::string sessionSums =
      " SELECT listed.id" + session.made +
      " FROM listed JOIN orders ON staff_session_id = listed.id WHERE" + kNotPaidHere +
      " GROUP BY listed.id UNION ALL SELECT listed.id" + session.made +
      " FROM listed JOIN orders ON staff_session_uuid = listed.client_uuid AND +staff_session_id "
      "IS NULL WHERE" +
      kNotPaidHere + " GROUP BY listed.id UNION ALL SELECT listed.id" + session.paid +
      " FROM listed JOIN orders ON paid_session_id = listed.id GROUP BY listed.id UNION ALL "
      "SELECT listed.id" +
      session.paid +
      " FROM listed JOIN orders ON paid_session_uuid = listed.client_uuid AND paid_session_id IS "
      "NULL GROUP BY listed.id";
  sqlite3_stmt* sessionTotals = r.prep(
      "WITH listed AS (SELECT id, client_uuid FROM (SELECT id, client_uuid, orders_count, "
      "sales_total_cents FROM sessions WHERE status = 'closed' ORDER BY id DESC LIMIT 200) WHERE "
      "coalesce(orders_count, 0) <= 0 AND coalesce(sales_total_cents, 0) <= 0 UNION ALL SELECT "
      "id, client_uuid FROM (SELECT id, client_uuid FROM sessions WHERE status = 'open' ORDER BY "
      "id DESC LIMIT 200))" +
      sessionSums);
  const auto daySums = [&](const std::string& which) {
    const std::string listed =
        " IN (SELECT client_uuid FROM (SELECT client_uuid, status FROM business_days ORDER BY id "
        "DESC LIMIT 100) WHERE " +
        which + ")";
    return "SELECT business_day_uuid" + day.made + " FROM orders WHERE business_day_uuid" + listed +
           " AND" + kNotPaidHere +
           " GROUP BY business_day_uuid UNION ALL SELECT paid_business_day_uuid" + day.paid +
           " FROM orders WHERE paid_business_day_uuid" + listed +
           " GROUP BY paid_business_day_uuid";
  };
  sqlite3_stmt* dayTotals = r.prep(daySums("1"));
  r.exec(
      "CREATE TEMP TABLE IF NOT EXISTS floor_day_sums (day_uuid TEXT PRIMARY KEY, n, total, "
      "cash, card, unpaid) WITHOUT ROWID");
  r.exec("DELETE FROM floor_day_sums");
  r.exec(("INSERT INTO floor_day_sums WITH sums(day, n, t, c, k, u) AS (" + daySums("1") +
          ") SELECT day, sum(n), sum(t), sum(c), sum(k), sum(u) FROM sums GROUP BY day")
             .c_str());
  r.exec(
      "CREATE TEMP TABLE IF NOT EXISTS floor_session_sums (session_id INTEGER PRIMARY KEY, n, "
      "cash, card, online, unpaid)");
  r.exec("DELETE FROM floor_session_sums");
  r.exec(("INSERT INTO floor_session_sums WITH sums(id, n, t, c, k, o, u) AS (" +
          std::string(sqlite3_sql(sessionTotals)) +
          ") SELECT id, sum(n), sum(c), sum(k), sum(o), sum(u) FROM sums GROUP BY id")
             .c_str());
  sqlite3_stmt* storedDays = r.prep(
      "SELECT s.* FROM (SELECT client_uuid FROM business_days ORDER BY id DESC LIMIT 100) AS d "
      "JOIN floor_day_sums AS s ON s.day_uuid = d.client_uuid");
  sqlite3_stmt* storedSessions = r.prep(
      "SELECT s.* FROM (SELECT id FROM (SELECT id, orders_count, sales_total_cents FROM sessions "
      "WHERE status = 'closed' ORDER BY id DESC LIMIT 200) WHERE coalesce(orders_count, 0) <= 0 "
      "AND coalesce(sales_total_cents, 0) <= 0 UNION ALL SELECT id FROM (SELECT id FROM sessions "
      "WHERE status = 'open' ORDER BY id DESC LIMIT 200)) AS l JOIN floor_session_sums AS s ON "
      "s.session_id = l.id");
  sqlite3_stmt* resumDay =
      r.prep("INSERT OR REPLACE INTO floor_day_sums WITH sums(day, n, t, c, k, u) AS (" +
             daySums("client_uuid = '" + saleDay() + "'") +
             ") SELECT day, sum(n), sum(t), sum(c), sum(k), sum(u) FROM sums GROUP BY day");
  sqlite3_stmt* resumSession = r.prep(
      "INSERT OR REPLACE INTO floor_session_sums WITH listed AS (SELECT id, client_uuid FROM "
      "sessions WHERE id = " +
      std::to_string(kSaleSession) + "), sums(id, n, t, c, k, o, u) AS (" + sessionSums +
      ") SELECT id, sum(n), sum(c), sum(k), sum(o), sum(u) FROM sums GROUP BY id");
  sqlite3_stmt* sale = r.prep(
      "INSERT INTO orders (client_uuid, staff_session_id, business_day_uuid, payment_status, "
      "payment_method, total_cents, cash_cents, created_at, paid_session_id, paid_session_uuid, "
      "paid_business_day_uuid) VALUES (?, ?, ?, 'paid', 'cash', 1500, 1500, ?, ?, ?, ?)");
  int n = 0;
  for (auto _ : state) {
    if (afterSale) {
      state.PauseTiming();
      RawDb::text(sale, 1, kSalePrefix + std::to_string(n++));
      sqlite3_bind_int64(sale, 2, kSaleSession);
      RawDb::text(sale, 3, saleDay());
      sqlite3_bind_int64(sale, 4, kNow.toSecsSinceEpoch());
      sqlite3_bind_int64(sale, 5, kSaleSession);
      RawDb::text(sale, 6, "session-201");
      RawDb::text(sale, 7, saleDay());
      RawDb::done(sale);
      state.ResumeTiming();
      RawDb::done(resumSession);
      RawDb::done(resumDay);
    }
    if (storingNothing) {
      sqlite3_bind_int64(purgeSessions, 1, cutOff);
      bench::readAllColumns(purgeSessions);
      RawDb::text(purgeDays, 1, cutOffDay);
      bench::readAllColumns(purgeDays);
    }
    for (const char* key : {"journal_purged_at", "staff_session", "pos_session_report_show_items",
                            "terminal_config"}) {
      RawDb::text(setting, 1, key);
      bench::readAllColumns(setting);
    }
    for (sqlite3_stmt* s : {staff, days}) bench::readAllColumns(s);
    for (const char* status : {"closed", "open"}) {
      RawDb::text(sessions, 1, status);
      bench::readAllColumns(sessions);
    }
    if (storingNothing) {
      bench::readAllColumns(sessionTotals);
      bench::readAllColumns(dayTotals);
    } else {
      bench::readAllColumns(storedSessions);
      bench::readAllColumns(storedDays);
    }
  }
}

void BM_JournalLoad_Raw(benchmark::State& state) { _rawLoad(state, false); }
void BM_JournalLoad_RawStoringNothing(benchmark::State& state) { _rawLoad(state, true); }
void BM_JournalLoad_AfterSaleRaw(benchmark::State& state) {
  _rawLoad(state, false, true);
  removeSales(filePath());
}

BENCHMARK_CAPTURE(BM_JournalLoad, plain, false)
    ->Name("BM_JournalLoad")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JournalLoad_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JournalLoad_RawStoringNothing)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JournalLoad, after_sale, true)
    ->Name("BM_JournalLoad_AfterSale")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JournalLoad_AfterSaleRaw)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::runBenchmarks<QCoreApplication>(argc, argv, [](const bench::RatioReporter& r) {
    std::printf("%d listed days, %d sessions, %d orders on the newest day, %d on %d older days\n",
                kListedDays, kSessions, kDayOrders, kHistory, kDays - 1);
    r.printTime("BM_JournalLoad", "ms per load", 10);
    r.printRatio("BM_JournalLoad", "BM_JournalLoad_Raw", 3.0);
    r.printTime("BM_JournalLoad_AfterSale", "ms per load after a sale", 10);
    r.printRatio("BM_JournalLoad_AfterSale", "BM_JournalLoad_AfterSaleRaw", 3.0);
  });
}
