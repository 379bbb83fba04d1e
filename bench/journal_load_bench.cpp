// One load of the session journal (purge, stored staff, staff names, sessions with their
// totals, days with their totals, the entries set) on 100 days, 400 sessions (half open or
// without stored totals) and a day of 2,000 orders; against raw SQLite running the same
// queries back to back without making entries.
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

constexpr int kDays = 100;
constexpr int kSessions = 400;
constexpr int kDayOrders = 2000;
const QDateTime kNow = QDateTime::currentDateTimeUtc();

// Sessions 1-200 closed (the odd ones with stored totals), 201-400 open; the newest day's
// 2,000 orders spread over the open sessions and the closed ones without stored totals; one
// order on each older day.
QString makeFile(QTemporaryDir& dir) {
  const QString path = dir.path() + QStringLiteral("/journal.sqlite");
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
  sqlite3_stmt* o = r.prep(
      "INSERT INTO orders (client_uuid, staff_session_id, business_day_uuid, payment_status, "
      "payment_method, total_cents, cash_cents, card_cents, created_at) VALUES "
      "(?,?,?,?,?,?,?,?,?)");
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
    RawDb::done(o);
  }
  // One order on each older day, so the purge keeps all 100.
  for (int day = 1; day < kDays; ++day) {
    RawDb::text(o, 1, "older-" + std::to_string(day));
    sqlite3_bind_int64(o, 2, 1);
    RawDb::text(o, 3, "day-" + std::to_string(day));
    RawDb::text(o, 4, "paid");
    RawDb::text(o, 5, "cash");
    sqlite3_bind_int64(o, 6, 1000);
    sqlite3_bind_int64(o, 7, 1000);
    sqlite3_bind_int64(o, 8, 0);
    sqlite3_bind_int64(o, 9, now - 86400 * (kDays - day));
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

void BM_JournalLoad(benchmark::State& state) {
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
  for (auto _ : state) {
    test::runTask(model.load());
    benchmark::DoNotOptimize(model.openEntries().size());
  }
  state.counters["sessions"] = double(model.openEntries().size() + model.closedEntries().size());
  state.counters["days"] = double(model.days().size());
}

void _readAll(sqlite3_stmt* s) {
  while (sqlite3_step(s) == SQLITE_ROW) {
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

// The load's statements: the purge's two candidate reads, the settings, the staff, the two
// session lists, one order read per session without stored totals, the days and the day scan.
void BM_JournalLoad_Raw(benchmark::State& state) {
  const QString path = filePath();
  RawDb r(path);
  const int64_t cutOff = kNow.toSecsSinceEpoch() - 604800;
  const std::string cutOffDay =
      kNow.addSecs(-604800).toLocalTime().date().toString(Qt::ISODate).toStdString();
  sqlite3_stmt* purgeSessions =
      r.prep("SELECT * FROM sessions WHERE status IN ('closed','merged') AND opened_at < ?");
  sqlite3_stmt* purgeDays =
      r.prep("SELECT * FROM business_days WHERE status = 'closed' AND date < ?");
  sqlite3_stmt* setting = r.prep("SELECT * FROM sync_state_entries WHERE key = ?");
  sqlite3_stmt* staff = r.prep("SELECT * FROM staff");
  sqlite3_stmt* sessions =
      r.prep("SELECT * FROM sessions WHERE status = ? ORDER BY id DESC LIMIT 200");
  sqlite3_stmt* sessionOrders = r.prep(
      "SELECT * FROM orders WHERE staff_session_id = ? AND status NOT IN ('cancelled','merged')");
  sqlite3_stmt* days = r.prep("SELECT * FROM business_days ORDER BY id DESC LIMIT 100");
  sqlite3_stmt* dayOrders = r.prep(
      "SELECT * FROM orders WHERE status NOT IN ('cancelled','merged') AND business_day_uuid IS "
      "NOT NULL");
  for (auto _ : state) {
    sqlite3_bind_int64(purgeSessions, 1, cutOff);
    _readAll(purgeSessions);
    RawDb::text(purgeDays, 1, cutOffDay);
    _readAll(purgeDays);
    for (const char* key : {"staff_session", "pos_session_report_show_items", "terminal_config"}) {
      RawDb::text(setting, 1, key);
      _readAll(setting);
    }
    _readAll(staff);
    for (int id = 1; id <= kSessions; ++id) {
      const bool stored = id <= kSessions / 2 && id % 2;
      if (stored) continue;
      sqlite3_bind_int64(sessionOrders, 1, id);
      _readAll(sessionOrders);
    }
    for (const char* status : {"closed", "open"}) {
      RawDb::text(sessions, 1, status);
      _readAll(sessions);
    }
    _readAll(days);
    _readAll(dayOrders);
  }
}

BENCHMARK(BM_JournalLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JournalLoad_Raw)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::runBenchmarks<QCoreApplication>(argc, argv, [](const bench::RatioReporter& r) {
    r.printTime("BM_JournalLoad", "ms per load", 100);
    r.printRatio("BM_JournalLoad", "BM_JournalLoad_Raw", 3.0);
  });
}
