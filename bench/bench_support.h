#pragma once

// What the benchmarks share: raw SQLite as the floor and the stall meter.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "data/local/pos_database.h"
#include "ratio_reporter.h"
#include "run_task.h"

namespace corvanta::bench {

// A size the run may change, so growth can be measured again (CORVANTA_BENCH_ORDERS=1000000);
// anything but a positive number keeps the default.
inline int sizeFromEnvironment(const char* name, int fallback) {
  bool ok = false;
  const int n = qEnvironmentVariableIntValue(name, &ok);
  return ok && n > 0 ? n : fallback;
}

// The file a benchmark reads, made by `make` at `path`; with CORVANTA_BENCH_FILE set, made at
// that path once and read again by later runs (a large history takes minutes to write), so it
// must be removed when the sizes change.
template <typename Make>
QString keptOrMade(const QString& path, Make make) {
  const QString kept = qEnvironmentVariable("CORVANTA_BENCH_FILE");
  if (kept.isEmpty()) return make(path);
  return QFileInfo::exists(kept) ? kept : make(kept);
}

// The search index's upkeep, which the orders list reads: the triggers a floor that writes
// orders names as needed.
inline const std::vector<std::string> kSearchTriggers{
    "orders_search_insert", "orders_search_update", "orders_search_delete"};

// A write floor keeps the rows and the indexes a read needs, and of the triggers only those it
// names (`needed`): every other trigger of the file goes, whatever its name, so the derived sums'
// upkeep and any trigger added since stay the layer's cost, measured against the floor, never
// hidden in it. Empty when done, else why the floor cannot stand (a trigger it needs is gone).
inline std::string keepOnlyTriggers(sqlite3* db, const std::vector<std::string>& needed) {
  std::vector<std::string> names;
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'trigger'", -1, &s, nullptr);
  while (sqlite3_step(s) == SQLITE_ROW)
    names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
  sqlite3_finalize(s);
  for (const std::string& name : needed) {
    if (std::find(names.begin(), names.end(), name) == names.end())
      return "the floor keeps the trigger " + name + ", which the schema no longer has";
  }
  for (const std::string& name : names) {
    if (std::find(needed.begin(), needed.end(), name) != needed.end()) continue;
    std::string quoted;
    for (const char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    const std::string sql = "DROP TRIGGER \"" + quoted + "\"";
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      return "the trigger " + name + " could not be dropped: " + sqlite3_errmsg(db);
  }
  return {};
}

// The same on a handle's own connection (the derived sums' triggers are made again at each
// open).
inline std::string keepOnlyTriggers(PosDatabase& db, const std::vector<std::string>& needed) {
  return test::runTask(
      db.run([&needed](Connection& c) { return keepOnlyTriggers(c.handle(), needed); }));
}

// In a benchmark: false, with the run failed and the reason given, when the floor cannot stand.
template <class Db>
bool keepOnlyTriggers(benchmark::State& state, Db&& db, const std::vector<std::string>& needed) {
  const std::string why = keepOnlyTriggers(db, needed);
  if (!why.empty()) state.SkipWithError(why.c_str());
  return why.empty();
}

// With CORVANTA_BENCH_STRAY_TRIGGER=1, each till file a write benchmark makes, its floors' as
// well as its layer's, gets triggers on `orders` that no floor names, under a new name and with a
// slow body (a scan of the orders, as an upkeep that reads the history would): a floor must not
// pay them, so the ratios of the writes they slow turn red (bench/check_stray_trigger).
inline bool strayTriggerAsked() {
  return qEnvironmentVariableIntValue("CORVANTA_BENCH_STRAY_TRIGGER") == 1;
}

inline void addStrayTriggerIfAsked(sqlite3* db) {
  if (!strayTriggerAsked()) return;
  for (const char* event : {"INSERT", "UPDATE"}) {
    const std::string name = std::string("orders_extra_") + (event[0] == 'I' ? "insert" : "update");
    const std::string sql = "CREATE TRIGGER IF NOT EXISTS " + name + " AFTER " + event +
                            " ON orders BEGIN SELECT count(*) FROM orders WHERE total_cents = "
                            "new.total_cents + 1; END";
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
}

inline void addStrayTriggerIfAsked(PosDatabase& db) {
  if (!strayTriggerAsked()) return;
  test::runTask(db.run([](Connection& c) { addStrayTriggerIfAsked(c.handle()); }));
}

// The same on a closed file.
inline void addStrayTriggerIfAsked(const QString& path) {
  if (!strayTriggerAsked()) return;
  sqlite3* db = nullptr;
  sqlite3_open(path.toUtf8().constData(), &db);
  addStrayTriggerIfAsked(db);
  sqlite3_close(db);
}

// Raw statements, prepared once, as a hand-written floor would keep them.
struct RawDb {
  sqlite3* db = nullptr;
  std::map<std::string, sqlite3_stmt*> stmts;
  // `synchronous`: 1 NORMAL, 2 FULL (the till's setting).
  explicit RawDb(const QString& path, int synchronous = 2) {
    sqlite3_open(path.toUtf8().constData(), &db);
    exec("PRAGMA journal_mode=WAL");
    exec(("PRAGMA synchronous=" + std::to_string(synchronous)).c_str());
    // The till's page cache.
    exec("PRAGMA cache_size=-16384");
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

// The orders list's search index filled by one statement over the orders from `firstRowid` on,
// as a bulk write of the same rows and index would.
inline void fillOrderSearch(RawDb& r, int64_t firstRowid) {
  sqlite3_stmt* search = r.prep(
      "INSERT INTO orders_search (rowid, haystack) SELECT rowid, coalesce(local_number, '') || "
      "char(10) || coalesce(delivery_customer_name, '') || char(10) || "
      "coalesce(delivery_phone, '') || char(10) || coalesce(delivery_address, '') FROM orders "
      "WHERE rowid >= ?");
  sqlite3_bind_int64(search, 1, firstRowid);
  RawDb::done(search);
}

// Steps `s` to its end reading every column (texts as the file keeps them), then resets it;
// `row` sees each row first.
template <class Row = void (*)(sqlite3_stmt*)>
void readAllColumns(
    sqlite3_stmt* s, const Row& row = [](sqlite3_stmt*) {}) {
  while (sqlite3_step(s) == SQLITE_ROW) {
    row(s);
    for (int col = 0; col < sqlite3_column_count(s); ++col) {
      if (sqlite3_column_type(s, col) == SQLITE_TEXT) {
        benchmark::DoNotOptimize(sqlite3_column_text(s, col));
        benchmark::DoNotOptimize(sqlite3_column_bytes(s, col));
      } else {
        benchmark::DoNotOptimize(sqlite3_column_int64(s, col));
      }
    }
  }
  sqlite3_reset(s);
}

// An event for the salon, queued as a sale queues it: the durable row of a floor.
inline void queueEvent(Connection& c, const PosDatabase& db, const QString& type) {
  OutboxCompanion event;
  event.operationUuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
  event.type = type;
  event.payloadJson = QStringLiteral("{}");
  event.createdAt = QDateTime::currentDateTimeUtc();
  c.insert(db.outbox, event);
}

// The session and day a payment on this till is taken in, as it stamps the order.
struct PaidIn {
  int64_t sessionId;
  QString sessionUuid, dayUuid;
};

inline void stampPaidIn(OrdersCompanion& order, const PaidIn& in) {
  order.paidSessionId = std::optional<int64_t>(in.sessionId);
  order.paidSessionUuid = std::optional<QString>(in.sessionUuid);
  order.paidBusinessDayUuid = std::optional<QString>(in.dayUuid);
}

// The floor of recording a paid sale: its order (stamped with where it was paid, when the
// sale is), its line and its event in one transaction.
inline void writeSaleRows(PosDatabase& db, const QString& itemName,
                          const std::optional<PaidIn>& paidIn = std::nullopt) {
  const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
  test::runTask(db.transaction([&db, &itemName, &paidIn, uuid](Connection& c) {
    OrdersCompanion order;
    order.clientUuid = uuid;
    order.paymentStatus = QStringLiteral("paid");
    order.totalCents = int64_t(1001);
    order.createdAt = QDateTime::currentDateTimeUtc();
    if (paidIn) stampPaidIn(order, *paidIn);
    c.insert(db.orders, order);
    OrderItemsCompanion item;
    item.orderUuid = uuid;
    item.name = itemName;
    item.quantity = int64_t(1);
    c.insert(db.orderItems, item);
    queueEvent(c, db, QStringLiteral("order.created"));
  }));
}

// `count` lines of a 5.00 "Brushing" for one order, as a sale or a pull writes them.
inline void rawBrushingLines(RawDb& r, const std::string& orderUuid, int count) {
  sqlite3_stmt* l = r.prep(
      "INSERT INTO \"order_items\" (\"order_uuid\", \"item_id\", \"name\", \"unit_price_cents\", "
      "\"quantity\", \"line_total_cents\", \"option_ids_json\") VALUES (?, ?, ?, ?, ?, ?, ?)");
  for (int i = 0; i < count; ++i) {
    RawDb::text(l, 1, orderUuid);
    sqlite3_bind_int64(l, 2, 10 + i);
    RawDb::text(l, 3, "Brushing");
    sqlite3_bind_int64(l, 4, 500);
    sqlite3_bind_int64(l, 5, 1);
    sqlite3_bind_int64(l, 6, 500);
    RawDb::text(l, 7, "[]");
    RawDb::done(l);
  }
}

// The process's resident memory at its highest while it runs, above what it was at the start,
// sampled every millisecond on a thread of its own (the loop may be busy).
class PeakMemory {
 public:
  ~PeakMemory() { stop(); }
  void start() {
    stop();
    _base = _resident();
    _peak = _base;
    _running = true;
    _sampler = std::thread([this] {
      while (_running) {
        _peak = std::max(_peak.load(), _resident());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  void stop() {
    _running = false;
    if (_sampler.joinable()) _sampler.join();
    _growth = std::max(_growth, _peak.load() - _base);
  }
  // The largest growth over every run since it was made.
  double peakGrowthKib() const { return double(_growth) / 1024.0; }

 private:
  static int64_t _resident() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
      std::fclose(f);
    }
    return int64_t(resident) * 4096;
  }
  std::thread _sampler;
  std::atomic<bool> _running{false};
  std::atomic<int64_t> _peak{0};
  int64_t _base = 0;
  int64_t _growth = 0;
};

// The event loop's longest stall while it runs: how late a 1 ms timer fired at worst.
class StallMeter {
 public:
  StallMeter() {
    _timer.setTimerType(Qt::PreciseTimer);
    _timer.setInterval(1);
    QObject::connect(&_timer, &QTimer::timeout, [this] {
      const qint64 now = _clock.nsecsElapsed();
      _worstNs = std::max(_worstNs, now - _last - 1'000'000);
      _last = now;
    });
  }
  void start() {
    _clock.start();
    _last = 0;
    _timer.start();
  }
  void stop() { _timer.stop(); }
  // Over every run since it was made.
  double worstMs() const { return static_cast<double>(_worstNs) / 1e6; }

 private:
  QTimer _timer;
  QElapsedTimer _clock;
  qint64 _last = 0;
  qint64 _worstNs = 0;
};

}  // namespace corvanta::bench
