// The full catalogue load and the pull, each against raw SQLite doing the same writes in one
// transaction (the pull's search index filled by one statement, as a bulk write would), and end
// to end through HTTP while the event loop's longest stall is measured by a 1 ms timer; the
// full load's end to end against the same writes after a bare socket's fetch and a parse. The
// pull's end to end also reports its peak resident growth. The pull's size is
// CORVANTA_BENCH_PULL_ORDERS (5,000 by default).
#include <QCoreApplication>
#include <QMetaObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <cstdio>
#include <functional>

#include "bench_support.h"
#include "core/app_config.h"
#include "data/local/settings_repository.h"
#include "data/sync/catalog_rows.h"
#include "data/sync/catalog_sync.h"
#include "data/sync/pull_sync.h"
#include "fake_server.h"
#include "platform/secure_store_file.h"
#include "run_task.h"
#include "server_thread.h"

using namespace corvanta;
using bench::PeakMemory;
using bench::RatioReporter;
using bench::RawDb;
using bench::StallMeter;

namespace {

// The category, item and option totals are shared out by integer division over the menus, so they
// should stay multiples of this: 200 / 5 gives 40 categories, 5000 / 5 gives 1,000 items and 500 /
// 5 gives 100 options a menu. A remainder would be dropped and the catalogue come out smaller than
// its constant says.
constexpr int kMenus = 5;
constexpr int kCategories = 200;
constexpr int kItems = 5000;
constexpr int kOptions = 500;
constexpr int kTables = 100;
constexpr int kStaff = 30;
// Read from the environment when the program starts, hence `const` and not `constexpr`. It is at
// least 1 whatever the variable holds, which the divisions by it below rely on.
const int kOrders = bench::sizeFromEnvironment("CORVANTA_BENCH_PULL_ORDERS", 5000);
constexpr int kLinesPerOrder = 3;

// Fixed, and equal to the payloads' `server_time`, so the rows made do not depend on the day of
// the run.
const QDateTime kNow(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC);
// Worst stall in ms under the benchmark's name, filled as the benchmarks end and printed by main's
// report. One that was filtered out leaves no entry.
std::map<std::string, double> gStalls;
// Negative until the end-to-end pull has run, which tells main there is no growth to print.
double gPullGrowthMib = -1;

// Ids are spaced by menu so that none repeats across menus: the menu at m = 2 has id 3, categories
// 2000 to 2039, items 200000 to 200999 and options 20000 to 20099. The steps of 1000, 100000 and
// 10000 must stay larger than the counts per menu, or rows would share a key and replace one
// another when written.
Json catalogPayload() {
  Json menus = Json::array();
  for (int m = 0; m < kMenus; ++m) {
    Json categories = Json::array();
    Json items = Json::array();
    Json options = Json::array();
    for (int c = 0; c < kCategories / kMenus; ++c) {
      const int id = m * 1000 + c;
      categories.push_back({{"id", id},
                            {"name", "Catégorie " + std::to_string(id)},
                            {"names", {{"fr", "Catégorie"}, {"ar", "فئة"}}},
                            {"image_url", nullptr},
                            {"sort_order", c}});
    }
    for (int i = 0; i < kItems / kMenus; ++i) {
      // `i % 40` deals the items round the menu's 40 categories, 25 to each: item 41 of the menu
      // at m = 1 has id 100041 and falls in category 1001. The same remainder spreads the prices
      // from 12.50 to 51.50.
      const int id = m * 100000 + i;
      items.push_back({{"id", id},
                       {"menu_category_id", m * 1000 + i % (kCategories / kMenus)},
                       {"name", "Prestation " + std::to_string(id)},
                       {"names", {{"fr", "Prestation"}, {"ar", "خدمة"}}},
                       {"image_url", nullptr},
                       {"price", 12.5 + i % 40},
                       {"sort_order", i},
                       {"is_active", true},
                       {"option_ids", {1, 2, 3}},
                       {"unit", "piece"}});
    }
    for (int o = 0; o < kOptions / kMenus; ++o) {
      options.push_back({{"id", m * 10000 + o},
                         {"name", "Option " + std::to_string(o)},
                         {"names", {{"fr", "Option"}}},
                         {"price_delta", 2.5},
                         {"is_active", true}});
    }
    menus.push_back({{"id", m + 1},
                     {"name", "Carte " + std::to_string(m)},
                     {"names", {{"fr", "Carte"}}},
                     {"categories", std::move(categories)},
                     {"items", std::move(items)},
                     {"options", std::move(options)}});
  }
  Json tables = Json::array();
  for (int t = 0; t < kTables; ++t) {
    tables.push_back({{"id", t + 1},
                      {"code", "C" + std::to_string(t + 1)},
                      {"name", "Cabine " + std::to_string(t + 1)},
                      {"menu_id", 1},
                      {"capacity", 2},
                      {"room_id", 1},
                      {"room_name", "Salle"},
                      {"status", "free"}});
  }
  Json staff = Json::array();
  for (int s = 0; s < kStaff; ++s) {
    staff.push_back({{"id", s + 1},
                     {"name", "Employée " + std::to_string(s)},
                     {"role", "stylist"},
                     {"can_accept_payment", s % 2 == 0}});
  }
  Json payload = Json::object();
  payload["revision"] = "r1";
  payload["server_time"] = "2024-05-01T10:00:00Z";
  payload["currency"] = "MAD";
  payload["settings"] = {{"manual_price", false}};
  payload["menus"] = std::move(menus);
  payload["tables"] = std::move(tables);
  payload["staff"] = std::move(staff);
  return payload;
}

std::string orderUuid(int i) {
  // The sum has 12 digits, as the last group of a UUID must: i = 42 gives
  // 00000000-0000-4000-8000-100000000042. The literal is too large for an `int`, so the addition
  // is done in 64 bits.
  return "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
}

// BM_Pull_RawFloor writes these same orders with values bound by hand, so a field changed here
// must be changed there too, or the two sides of the ratio no longer write the same rows. Three
// lines at 5.00 make the total of 15.00 that the floor binds as 1500 cents.
Json pullPayload() {
  Json orders = Json::array();
  for (int i = 0; i < kOrders; ++i) {
    Json items = Json::array();
    for (int l = 0; l < kLinesPerOrder; ++l) {
      items.push_back({{"menu_item_id", 10 + l},
                       {"name", "Brushing"},
                       {"unit_price", 5.0},
                       {"quantity", 1},
                       {"line_total", 5.0},
                       {"option_ids", Json::array()}});
    }
    orders.push_back({{"client_uuid", orderUuid(i)},
                      {"id", i + 1},
                      {"number", i + 1},
                      {"local_reference", "T3F2A-" + std::to_string(i)},
                      {"table_id", 7},
                      {"waiter_id", 5},
                      {"staff_session_id", 3},
                      {"status", "served"},
                      {"payment_status", "paid"},
                      {"payment_method", "cash"},
                      {"total", 15.0},
                      {"created_at", "2024-05-01T09:00:00Z"},
                      {"items", std::move(items)}});
  }
  Json payload = Json::object();
  payload["orders"] = std::move(orders);
  payload["server_time"] = "2024-05-01T10:00:00Z";
  return payload;
}

// Passed to `catalogRows` as its image lookup: whatever it is given, the answer is no image, so
// image files play no part in the rows.
std::optional<QString> noImage(const std::optional<QString>&) { return std::nullopt; }

// A database file at the current schema, closed again.
void createSchema(const QString& path) {
  PosDatabase db(LazyConnection{[path] { return path; }});
  // The count's result is not wanted. Waiting for one query makes sure the file has been opened
  // and its tables exist before the handle goes, since the raw connections that open the file next
  // create no tables themselves.
  test::runTask(db.count(db.items));
  bench::addStrayTriggerIfAsked(db);
}

// The server answering one GET with `body`.
bench::ServerThread serving(const QString& path, const Json& body) {
  // Serialised once, so the requests are answered from ready bytes. The set-up lambda refers to
  // `path` and `bytes` by reference, and both end with this function: it must have run by the time
  // the constructor returns.
  const QByteArray bytes = QByteArray::fromStdString(body.dump());
  return bench::ServerThread([&](test::FakeServer& server) {
    server.on("GET", path, test::FakeResponse{200, {{"Content-Type", "application/json"}}, bytes});
  });
}

PosApi::TokenReader tokenReader() {
  // The lambda captures nothing, so the coroutine's frame depends on no object that could be gone
  // when it resumes. `fetchBody` sends the same token.
  return []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("bench-token"); };
}

void bindText(sqlite3_stmt* s, int i, const QString& v) {
  // SQLite wants the length in bytes while QString counts UTF-16 units of two bytes: the three
  // letters of "فئة" are 6 bytes. SQLITE_TRANSIENT has SQLite copy the text, so `v` need not
  // outlive the call.
  sqlite3_bind_text16(s, i, v.utf16(), static_cast<int>(v.size() * 2), SQLITE_TRANSIENT);
}
void bindText(sqlite3_stmt* s, int i, const std::optional<QString>& v) {
  if (v) {
    bindText(s, i, *v);
  } else {
    sqlite3_bind_null(s, i);
  }
}
// A plain integer converts to the optional, so columns with and without nulls can both be bound
// through here.
void bindInt(sqlite3_stmt* s, int i, const std::optional<int64_t>& v) {
  if (v) {
    sqlite3_bind_int64(s, i, *v);
  } else {
    sqlite3_bind_null(s, i);
  }
}

// The meter on an idle loop: what the machine itself adds to the measured stalls.
void BM_IdleLoop_Stall(benchmark::State& state) {
  // Outside the loop, as the meter keeps its worst over all its starts: the figure reported is the
  // worst of the five runs, not their mean.
  StallMeter meter;
  for (auto _ : state) {
    meter.start();
    // The meter's timer fires only while events are processed, so the wait has to run the loop and
    // not sleep.
    test::processEventsFor(std::chrono::milliseconds(100));
    meter.stop();
  }
  state.counters["worst_stall_ms"] = meter.worstMs();
  gStalls["BM_IdleLoop_Stall"] = meter.worstMs();
}
BENCHMARK(BM_IdleLoop_Stall)->Unit(benchmark::kMillisecond)->Iterations(5);

// --- Full catalogue load -------------------------------------------------------------------

// The catalogue's rows written in one transaction with statements prepared once.
void rawWriteCatalog(RawDb& r, const CatalogRows& rows) {
  {
    // Takes the write lock at once, and the whole load then pays for one commit instead of one for
    // each statement.
    r.exec("BEGIN IMMEDIATE");
    // The same seven tables that BM_FullLoad_MapAndWrite empties; keep the two lists in step.
    // `printers` is emptied although no rows are written to it here. Emptying is part of the timed
    // work, so from the second run on a load also pays for removing the rows of the one before.
    for (const char* table :
         {"items", "categories", "item_options", "menus", "pos_tables", "staff", "printers"}) {
      r.exec((std::string("DELETE FROM \"") + table + "\"").c_str());
    }
    // `prep` keeps statements by their text, so later runs get the compiled one back. `s` is
    // pointed at the next statement without finalizing this one: `RawDb` owns them and finalizes
    // them in its destructor.
    sqlite3_stmt* s = r.prep(
        "INSERT OR REPLACE INTO \"menus\" (\"id\", \"name\", \"names_json\") VALUES (?, ?, ?)");
    for (const auto& m : rows.menus) {
      // The `*` takes the value out of the row's field, so each field read here must have been set
      // by `catalogRows`. The parameter numbers follow the column list above: a column added there
      // shifts the ones after it.
      sqlite3_bind_int64(s, 1, *m.id);
      bindText(s, 2, *m.name);
      bindText(s, 3, *m.namesJson);
      // Resets the statement and clears its bindings, so a value from one row cannot carry over
      // into the next.
      RawDb::done(s);
    }
    s = r.prep(
        "INSERT OR REPLACE INTO \"categories\" (\"id\", \"menu_id\", \"name\", \"names_json\", "
        "\"image_url\", \"sort_order\") VALUES (?, ?, ?, ?, ?, ?)");
    for (const auto& c : rows.categories) {
      sqlite3_bind_int64(s, 1, *c.id);
      sqlite3_bind_int64(s, 2, *c.menuId);
      bindText(s, 3, *c.name);
      bindText(s, 4, *c.namesJson);
      bindText(s, 5, *c.imageUrl);
      sqlite3_bind_int64(s, 6, *c.sortOrder);
      RawDb::done(s);
    }
    s = r.prep(
        "INSERT OR REPLACE INTO \"items\" (\"id\", \"menu_id\", \"category_id\", \"name\", "
        "\"names_json\", \"image_url\", \"price_cents\", \"sort_order\", \"is_active\", "
        "\"option_ids_json\", \"unit\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // The bulk of the load: 5,000 of the rows, with eleven columns each. Category and price go
    // through `bindInt` because they may be null.
    for (const auto& i : rows.items) {
      sqlite3_bind_int64(s, 1, *i.id);
      sqlite3_bind_int64(s, 2, *i.menuId);
      bindInt(s, 3, *i.categoryId);
      bindText(s, 4, *i.name);
      bindText(s, 5, *i.namesJson);
      bindText(s, 6, *i.imageUrl);
      bindInt(s, 7, *i.priceCents);
      sqlite3_bind_int64(s, 8, *i.sortOrder);
      // SQLite has no boolean type; the flag is stored as 1 or 0.
      sqlite3_bind_int64(s, 9, *i.isActive ? 1 : 0);
      bindText(s, 10, *i.optionIdsJson);
      bindText(s, 11, *i.unit);
      RawDb::done(s);
    }
    s = r.prep(
        "INSERT OR REPLACE INTO \"item_options\" (\"id\", \"menu_id\", \"name\", \"names_json\", "
        "\"price_delta_cents\", \"is_active\") VALUES (?, ?, ?, ?, ?, ?)");
    for (const auto& o : rows.options) {
      sqlite3_bind_int64(s, 1, *o.id);
      sqlite3_bind_int64(s, 2, *o.menuId);
      bindText(s, 3, *o.name);
      bindText(s, 4, *o.namesJson);
      sqlite3_bind_int64(s, 5, *o.priceDeltaCents);
      sqlite3_bind_int64(s, 6, *o.isActive ? 1 : 0);
      RawDb::done(s);
    }
    s = r.prep(
        "INSERT OR REPLACE INTO \"pos_tables\" (\"id\", \"code\", \"name\", \"menu_id\", "
        "\"capacity\", \"room_id\", \"room_name\", \"status\", \"reservation_json\") VALUES (?, ?, "
        "?, ?, ?, ?, ?, ?, ?)");
    for (const auto& t : rows.tables) {
      sqlite3_bind_int64(s, 1, *t.id);
      bindText(s, 2, *t.code);
      bindText(s, 3, *t.name);
      // Menu, capacity and room may each be missing from a table and are then stored as null, not
      // as 0.
      bindInt(s, 4, *t.menuId);
      bindInt(s, 5, *t.capacity);
      bindInt(s, 6, *t.roomId);
      bindText(s, 7, *t.roomName);
      bindText(s, 8, *t.status);
      bindText(s, 9, *t.reservationJson);
      RawDb::done(s);
    }
    s = r.prep(
        "INSERT OR REPLACE INTO \"staff\" (\"id\", \"name\", \"role\", \"can_accept_payment\") "
        "VALUES (?, ?, ?, ?)");
    for (const auto& m : rows.staff) {
      sqlite3_bind_int64(s, 1, *m.id);
      bindText(s, 2, *m.name);
      bindText(s, 3, *m.role);
      sqlite3_bind_int64(s, 4, *m.canAcceptPayment ? 1 : 0);
      RawDb::done(s);
    }
    r.exec("COMMIT");
  }
}

void BM_FullLoad_RawFloor(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/raw.sqlite";
  createSchema(path);
  RawDb r(path);
  // The rows are made beforehand: the floor only writes.
  const CatalogRows rows = catalogRows(catalogPayload(), noImage, kNow);
  for (auto _ : state) rawWriteCatalog(r, rows);
}
BENCHMARK(BM_FullLoad_RawFloor)->Unit(benchmark::kMillisecond);

// The rows made from the parsed answer and written through the table layer, on one connection.
void BM_FullLoad_MapAndWrite(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/layer.sqlite";
  createSchema(path);
  // Used for its table descriptions alone. The statements run on `c`, on this thread, so handing
  // work to another thread and back is not part of the time.
  PosDatabase schema(LazyConnection{[] { return QString(); }});
  Connection c;
  c.open(path);
  // The journal mode and sync level that `RawDb` sets by default, so a commit costs both sides the
  // same.
  c.execute("PRAGMA journal_mode=WAL");
  c.execute("PRAGMA synchronous=FULL");
  const Json payload = catalogPayload();
  for (auto _ : state) {
    // Made inside the timed loop, unlike in the raw floor: the ratio between the two therefore
    // includes the cost of mapping the answer to rows.
    const CatalogRows rows = catalogRows(payload, noImage, kNow);
    c.transaction([&](Connection& tx) {
      for (const TableBase* t : std::initializer_list<const TableBase*>{
               &schema.items, &schema.categories, &schema.itemOptions, &schema.menus,
               &schema.posTables, &schema.staff, &schema.printers}) {
        tx.removeAll(*t);
      }
      writeCatalogRows(tx, schema, rows);
    });
  }
}
BENCHMARK(BM_FullLoad_MapAndWrite)->Unit(benchmark::kMillisecond);

// The answer's text parsed, as the client does before the rows are made.
void BM_FullLoad_Parse(benchmark::State& state) {
  // Written out once before the loop, so that the time is parsing alone.
  const std::string text = catalogPayload().dump();
  for (auto _ : state) {
    Json parsed = Json::parse(text);
    benchmark::DoNotOptimize(parsed);
  }
  // The size of the text parsed, to read the time against.
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_FullLoad_Parse)->Unit(benchmark::kMillisecond);

// refreshCatalog: request, answer, parse, rows, transaction, customers, configuration, cursors.
void BM_FullLoad_EndToEnd(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/e2e.sqlite";
  bench::ServerThread server = serving(QStringLiteral("/api/v1/pos/bootstrap"), catalogPayload());
  PosDatabase db(LazyConnection{[path] { return path; }});
  FileSecureStore store(dir.path());
  SettingsRepository settings(db, store);
  PosApi api(AppConfig(server.url()), tokenReader());
  // Declared after the objects it is built from, so it is destroyed before them. Keep that order
  // when adding one.
  CatalogSync sync(api, db, settings);
  // Opens the file and brings up its schema before the loop; otherwise the first load would be
  // charged for it, in its time and in its stall.
  test::runTask(db.count(db.items));
  StallMeter meter;
  for (auto _ : state) {
    meter.start();
    test::runTask(sync.refreshCatalog());
    meter.stop();
  }
  state.counters["worst_stall_ms"] = meter.worstMs();
  gStalls["BM_FullLoad_EndToEnd"] = meter.worstMs();
}
// Eight runs, as for BM_FullLoad_EndToEndFloor, so both sides of the ratio average over as many
// loads.
BENCHMARK(BM_FullLoad_EndToEnd)->Unit(benchmark::kMillisecond)->Iterations(8);

// The answer's body over a bare socket (HTTP/1.1, the connection closed after it).
std::string fetchBody(const QString& base, const char* path) {
  const QUrl url(base);
  QTcpSocket socket;
  // `base` must name its port: `QUrl::port()` gives -1 when there is none.
  socket.connectToHost(url.host(), quint16(url.port()));
  // An empty body does not parse as JSON, so the caller reports the failed fetch.
  if (!socket.waitForConnected(5000)) return {};
  socket.write(QByteArray("GET ") + path + " HTTP/1.1\r\nHost: " + url.host().toLatin1() +
               "\r\nAuthorization: Bearer bench-token\r\nConnection: close\r\n\r\n");
  QByteArray answer;
  // -1 until the blank line after the headers has been seen; from then on, where the body starts
  // in `answer`. `length` is read only once `body` is set.
  qsizetype body = -1;
  qsizetype length = -1;
  // Ends on the byte count and does not wait for the server to close. With the blank line at 120
  // and a Content-Length of 1000, `body` is 124 and the loop stops at 1,124 bytes.
  while (body < 0 || answer.size() < body + length) {
    // False after 5 s without data or when the connection closes. What has come so far is
    // returned, and a body cut short then fails to parse in the caller.
    if (!socket.waitForReadyRead(5000)) break;
    answer += socket.readAll();
    // Searched in the whole answer, since the blank line may be split between two reads. While it
    // is not found the assignment leaves `body` at -1 and the loop reads on.
    if (body < 0 && (body = answer.indexOf("\r\n\r\n")) >= 0) {
      // Lower-cased because header names may come in any case.
      const QByteArray head = answer.left(body).toLower();
      const qsizetype at = head.indexOf("content-length:");
      // 15 is the length of "content-length:", so the slice runs from there to the end of the
      // line. `head` stops before the blank line: if this is the last header no '\r' follows, the
      // computed length is negative and `mid` takes the rest. Without the header the length counts
      // as 0 and the body is whatever has already arrived.
      length =
          at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
      // Steps over the four bytes of the blank line to the body's first byte.
      body += 4;
    }
  }
  return body < 0 ? std::string() : answer.mid(body).toStdString();
}

// The fair floor of the end to end: fetched over a bare socket, parsed, the same rows written.
void BM_FullLoad_EndToEndFloor(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/e2e-raw.sqlite";
  bench::ServerThread server = serving(QStringLiteral("/api/v1/pos/bootstrap"), catalogPayload());
  createSchema(path);
  RawDb r(path);
  // Made once beforehand: the floor pays for fetch, parse and writes, but not for turning the
  // parsed answer into rows.
  const CatalogRows rows = catalogRows(catalogPayload(), noImage, kNow);
  for (auto _ : state) {
    const std::string body = fetchBody(server.url(), "/api/v1/pos/bootstrap");
    // With exceptions turned off, bad or empty text gives a discarded value, which is not an
    // object and fails the check below.
    Json parsed = Json::parse(body, nullptr, false);
    if (!parsed.is_object()) state.SkipWithError("no catalogue fetched");
    benchmark::DoNotOptimize(parsed);
    rawWriteCatalog(r, rows);
  }
}
BENCHMARK(BM_FullLoad_EndToEndFloor)->Unit(benchmark::kMillisecond)->Iterations(8);

// --- Pull of 5,000 orders x 3 lines ----------------------------------------------------------

// The floor: the same rows, the outbox read once, everything in one transaction; the search
// index filled by one statement over the new rows (its insert trigger set aside meanwhile), as
// a bulk write of the same rows and index would; no other trigger kept. The salon's state of
// each order is kept too, as the answer's own text of it: what a later derivation reads.
void BM_Pull_RawFloor(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/raw-pull.sqlite";
  createSchema(path);
  RawDb r(path);
  // Goes before anything else is prepared or timed. The search triggers for update and delete stay
  // in force throughout; the one for insert is taken out and put back within each run.
  if (!bench::keepOnlyTriggers(state, r.db, bench::kSearchTriggers)) return;
  std::string trigger;
  {
    // The trigger's own text is taken from the schema so that what is restored after each run is
    // exactly what was dropped. It is copied into `trigger` before the reset, which would
    // invalidate SQLite's pointer.
    sqlite3_stmt* t = r.prep(
        "SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = 'orders_search_insert'");
    if (sqlite3_step(t) == SQLITE_ROW)
      trigger = reinterpret_cast<const char*>(sqlite3_column_text(t, 0));
    sqlite3_reset(t);
  }
  // A benchmark skipped before its loop does not enter it, so the DROP below is not reached
  // without a text to restore.
  if (trigger.empty()) state.SkipWithError("no search index");
  std::vector<std::string> given;
  const Json answer = pullPayload();
  // Dumped before the timing. `given[i]` belongs to `orderUuid(i)` because the payload lists its
  // orders in that order.
  for (const Json& o : answer["orders"]) given.push_back(o.dump());
  for (auto _ : state) {
    state.PauseTiming();
    // Untimed. The delete trigger on `orders` is still there and takes the old rows out of the
    // search index, so the index also starts empty.
    r.exec("DELETE FROM \"order_items\"; DELETE FROM \"orders\"; DELETE FROM \"salon_orders\";");
    state.ResumeTiming();
    r.exec("BEGIN IMMEDIATE");
    // Left in place, the trigger would index each order as it is inserted and `fillOrderSearch`
    // would then add it a second time. SQLite's schema changes belong to the transaction, so the
    // drop is committed together with the restore below. The kept statements are recompiled by
    // SQLite itself when the schema has changed.
    r.exec("DROP TRIGGER orders_search_insert");
    int64_t firstRowid = 1;
    // 1 on an empty table, or one past the last row: after rows 1 to 5000 it would be 5001. Read
    // before the inserts, it marks where the new orders begin.
    sqlite3_stmt* last = r.prep("SELECT coalesce(max(rowid), 0) + 1 FROM orders");
    if (sqlite3_step(last) == SQLITE_ROW) firstRowid = sqlite3_column_int64(last, 0);
    sqlite3_reset(last);
    sqlite3_stmt* pending =
        r.prep("SELECT * FROM \"outbox\" WHERE \"status\" IN (?, ?) AND \"type\" IN (?, ?)");
    RawDb::text(pending, 1, "pending");
    RawDb::text(pending, 2, "failed");
    RawDb::text(pending, 3, "order.paid");
    RawDb::text(pending, 4, "order.created");
    RawDb::done(pending);
    for (int i = 0; i < kOrders; ++i) {
      const std::string uuid = orderUuid(i);
      // Asked for inside the loop, but compiled on first use: after that `prep` is a lookup by
      // text, which the floor pays for each order.
      sqlite3_stmt* o = r.prep(
          "INSERT INTO \"orders\" (\"client_uuid\", \"server_id\", \"server_number\", "
          "\"local_number\", \"table_id\", \"waiter_id\", \"staff_session_id\", \"status\", "
          "\"payment_status\", \"payment_method\", \"delivery_method_id\", "
          "\"delivery_method_key\", \"delivery_method_name\", \"delivery_customer_name\", "
          "\"delivery_phone\", \"delivery_address\", \"delivery_fee_cents\", \"total_cents\", "
          "\"created_at\", \"synced\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
          "?, ?, ?)");
      RawDb::text(o, 1, uuid);
      sqlite3_bind_int64(o, 2, i + 1);
      sqlite3_bind_int64(o, 3, i + 1);
      RawDb::text(o, 4, "T3F2A-" + std::to_string(i));
      sqlite3_bind_int64(o, 5, 7);
      sqlite3_bind_int64(o, 6, 5);
      sqlite3_bind_int64(o, 7, 3);
      RawDb::text(o, 8, "served");
      RawDb::text(o, 9, "paid");
      RawDb::text(o, 10, "cash");
      // The six delivery columns, method id to address: these orders are not deliveries.
      for (int k = 11; k <= 16; ++k) sqlite3_bind_null(o, k);
      sqlite3_bind_int64(o, 17, 0);
      sqlite3_bind_int64(o, 18, 1500);
      // The payload's `created_at`, 2024-05-01T09:00:00Z, in seconds since 1970; the 1500 above is
      // its total of 15.00 in cents.
      sqlite3_bind_int64(o, 19, 1714554000);
      sqlite3_bind_int64(o, 20, 1);
      RawDb::done(o);
      sqlite3_stmt* salon = r.prep(
          "INSERT INTO \"salon_orders\" (\"client_uuid\", \"reservation_id\", \"state_json\") "
          "VALUES (?, NULL, ?)");
      RawDb::text(salon, 1, uuid);
      RawDb::text(salon, 2, given[i]);
      RawDb::done(salon);
      bench::rawBrushingLines(r, uuid, kLinesPerOrder);
    }
    // After the last order, as it reads the rows back from `orders`.
    bench::fillOrderSearch(r, firstRowid);
    // Before the commit, so the committed file has its trigger again, and the next run's DROP
    // finds one to drop.
    r.exec(trigger.c_str());
    sqlite3_stmt* cursor =
        r.prep("INSERT OR REPLACE INTO \"sync_state_entries\" (\"key\", \"value\") VALUES (?, ?)");
    RawDb::text(cursor, 1, "last_pull_at");
    RawDb::text(cursor, 2, "2024-05-01T10:00:00Z");
    RawDb::done(cursor);
    r.exec("COMMIT");
  }
}
BENCHMARK(BM_Pull_RawFloor)->Unit(benchmark::kMillisecond);

void clearOrders(PosDatabase& db) {
  test::runTask(db.run([&db](Connection& c) {
    c.removeAll(db.orderItems);
    c.removeAll(db.orders);
    c.removeAll(db.salonOrders);
    // The cursor goes with the orders, so a run does not start from where the one before it ended.
    c.remove(db.syncStateEntries, db.syncStateEntries.key == QStringLiteral("last_pull_at"));
  }));
}

// applyPullPayload from the parsed answer: mapping and writes on the worker.
void BM_Pull_Apply(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/pull.sqlite";
  PosDatabase db(LazyConnection{[path] { return path; }});
  bench::addStrayTriggerIfAsked(db);
  PosApi api(AppConfig(QStringLiteral("http://127.0.0.1:9")), tokenReader());
  PullSync pulls(api, db);
  const Json payload = pullPayload();
  for (auto _ : state) {
    state.PauseTiming();
    clearOrders(db);
    // `applyPullPayload` is given the answer by move, so each run needs a copy of its own; copying
    // 5,000 orders is kept out of the time.
    Json copy = payload;
    state.ResumeTiming();
    test::runTask(pulls.applyPullPayload(std::move(copy)));
  }
}
BENCHMARK(BM_Pull_Apply)->Unit(benchmark::kMillisecond);

void BM_Pull_EndToEnd(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/pull-e2e.sqlite";
  bench::ServerThread server = serving(QStringLiteral("/api/v1/pos/sync/pull"), pullPayload());
  PosDatabase db(LazyConnection{[path] { return path; }});
  bench::addStrayTriggerIfAsked(db);
  PosApi api(AppConfig(server.url()), tokenReader());
  PullSync pulls(api, db);
  StallMeter meter;
  PeakMemory memory;
  for (auto _ : state) {
    state.PauseTiming();
    // Before the meters start, so neither the stall nor the memory baseline includes the clearing.
    clearOrders(db);
    state.ResumeTiming();
    meter.start();
    // Takes a new baseline for this run; the growth kept is the largest over the runs.
    memory.start();
    test::runTask(pulls.pull());
    memory.stop();
    meter.stop();
  }
  // Nothing is cleared after the last run, so the table must hold exactly the orders served. A
  // pull that failed or dropped some would otherwise pass as a fast one.
  if (test::runTask(db.count(db.orders)) != kOrders) state.SkipWithError("not every order kept");
  state.counters["worst_stall_ms"] = meter.worstMs();
  // KiB over orders: a growth of 10 MiB is 10240 / 5000, about 2 KiB an order.
  state.counters["peak_kib_per_order"] = memory.peakGrowthKib() / kOrders;
  state.counters["peak_growth_mib"] = memory.peakGrowthKib() / 1024;
  gStalls["BM_Pull_EndToEnd"] = meter.worstMs();
  gPullGrowthMib = memory.peakGrowthKib() / 1024;
}
BENCHMARK(BM_Pull_EndToEnd)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  return bench::runBenchmarks(argc, argv, [](const RatioReporter& reporter) {
    reporter.printRatio("BM_FullLoad_MapAndWrite", "BM_FullLoad_RawFloor", 1.5);
    reporter.printRatio("BM_FullLoad_EndToEnd", "BM_FullLoad_EndToEndFloor", 2.0);
    reporter.printRatio("BM_Pull_Apply", "BM_Pull_RawFloor", 1.5);
    // Set against the floor that only writes: fetching and parsing the answer have to fit within
    // the factor of 2, whereas the full load's floor above does both itself.
    reporter.printRatio("BM_Pull_EndToEnd", "BM_Pull_RawFloor", 2.0);
    reporter.printTime("BM_FullLoad_EndToEnd", "ms per full load", 300);
    std::printf("pull of %d orders x %d lines\n", kOrders, kLinesPerOrder);
    // The goal grows with the size asked for: 500 ms for 5,000 orders, 2,000 ms for 20,000.
    reporter.printTime("BM_Pull_EndToEnd", "ms per pull", 500.0 * kOrders / 5000);
    if (gPullGrowthMib >= 0) {
      // Bounded by a unit of orders, not by the answer: the same goal at every size.
      std::printf("BM_Pull_EndToEnd           peak memory growth %.1f MiB (goal < 64 MiB)\n",
                  gPullGrowthMib);
    }
    // In order of name, as the map keeps them. The idle loop's figure is among them and shows how
    // much of the others is the machine's own.
    for (const auto& [name, ms] : gStalls) {
      std::printf("%-26s worst event-loop stall %.2f ms (goal < 16 ms)\n", name.c_str(), ms);
    }
  });
}
