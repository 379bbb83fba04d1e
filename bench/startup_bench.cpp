// Start-up with a database of 100,000 orders (CORVANTA_BENCH_ORDERS): from the database handle
// to the full-screen window shown with its first screen (offscreen), against a raw floor that
// opens the file, reads the same start values and shows an empty window over the same screen;
// each start's teardown is left out of its time. And the registry's first handles, against
// making them directly.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QUuid>
#include <chrono>
#include <cstdio>

#include "app/orders/orders_screen_model.h"
#include "app/shell/service_registry.h"
#include "app/shell/startup.h"
#include "bench_support.h"
#include "data/local/data_directory.h"
#include "data/local/orders_repository.h"
#include "data/local/outbox_repository.h"
#include "data/local/settings_repository.h"
#include "data/sync/catalog_sync.h"
#include "data/sync/pull_sync.h"
#include "data/sync/sync_worker.h"
#include "net/pos_api.h"
#include "platform/secure_store_file.h"
#include "platform/secure_store_scoped.h"
#include "ratio_reporter.h"
#include "run_task.h"
#include "ui/root/corvanta_app.h"
#include "ui/shell/navigator.h"
#include "ui/shell/page.h"
#include "ui/shell/till_window.h"

using namespace corvanta;

namespace {

const int kOrders = bench::sizeFromEnvironment("CORVANTA_BENCH_ORDERS", 100000);

struct Salon {
  bench::ScratchDir dir;
  QString path() const { return dir.path() + QStringLiteral("/lumivo.sqlite"); }
  QString secureFolder() const { return dir.path() + QStringLiteral("/secure"); }
};

// Its server: a closed port of this machine, which issued the till's token, so the start goes
// to the orders screen and its sync attempts are refused at once.
const QString kServer = QStringLiteral("http://127.0.0.1:9");

// A paired till with a signed-in cashier and 100,000 orders of one line each.
Salon& salon() {
  static Salon* s = [] {
    auto* made = new Salon;
    qputenv("CORVANTA_DATA_DIR", made->dir.path().toUtf8());
    {
      PosDatabase db;
      // Named as start-up names the entries of a data folder of its own.
      const auto store = scopedSecureStore(std::make_shared<FileSecureStore>(made->secureFolder()),
                                           dataDirectoryStoreScope());
      SettingsRepository settings(db, *store);
      test::runTask(settings.setBaseUrl(kServer));
      test::runTask(settings.setToken(QStringLiteral("bench-token"), kServer));
      test::runTask(settings.setStaff(Json{{"id", 5}, {"work_mode", "counter"}}));
    }
    sqlite3* db = nullptr;
    sqlite3_open(made->path().toUtf8().constData(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* order = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO orders (client_uuid, local_number, payment_status, "
                       "total_cents, cash_cents, created_at) VALUES (?, ?, 'paid', 1500, 1500, ?)",
                       -1, &order, nullptr);
    sqlite3_stmt* line = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO order_items (order_uuid, item_id, name, unit_price_cents, "
                       "quantity, line_total_cents, option_ids_json) VALUES (?, 10, 'Brushing', "
                       "1500, 1, 1500, '[]')",
                       -1, &line, nullptr);
    for (int i = 0; i < kOrders; ++i) {
      const QByteArray id = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
      const QByteArray number = "T1-" + QByteArray::number(i);
      sqlite3_bind_text(order, 1, id.constData(), id.size(), SQLITE_TRANSIENT);
      sqlite3_bind_text(order, 2, number.constData(), number.size(), SQLITE_TRANSIENT);
      sqlite3_bind_int64(order, 3, 1714558530 + i);
      sqlite3_step(order);
      sqlite3_reset(order);
      sqlite3_bind_text(line, 1, id.constData(), id.size(), SQLITE_TRANSIENT);
      sqlite3_step(line);
      sqlite3_reset(line);
    }
    sqlite3_finalize(order);
    sqlite3_finalize(line);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return made;
  }();
  return *s;
}

StartupOptions benchOptions() {
  StartupOptions options;
  const QString folder = salon().secureFolder();
  options.secureStore = [folder]() -> QCoro::Task<std::shared_ptr<SecureStore>> {
    co_return std::make_shared<FileSecureStore>(folder);
  };
  return options;
}

void BM_Startup_FirstScreen(benchmark::State& state) {
  salon();
  double worstMs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto db = std::make_unique<PosDatabase>();
    std::unique_ptr<ServiceRegistry> registry;
    auto window = std::make_unique<TillWindow>(TillWindow::Mode::FullScreen);
    CorvantaApp* root = nullptr;
    bool failed = false;
    startApplication(
        *db, benchOptions(),
        [&](StartupResult result) {
          registry = std::move(result.registry);
          auto made = std::make_unique<CorvantaApp>(*registry, result.root);
          root = made.get();
          window->present(std::move(made));
        },
        [&](QString) { failed = true; });
    test::waitUntil([&] { return failed || window->isVisible(); }, std::chrono::seconds(30));
    QApplication::processEvents();  // the first frame
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(ms / 1000.0);
    worstMs = std::max(worstMs, ms);
    if (failed || root->navigator()->routeNames() != QStringList{QStringLiteral("OrdersScreen")}) {
      const QString reached =
          failed ? QStringLiteral("a start-up failure") : root->navigator()->routeNames().join('/');
      std::fprintf(stderr, "start-up reached %s\n", qPrintable(reached));
      state.SkipWithError("start-up did not reach the orders screen");
      break;
    }
    window.reset();
    // What the screens left running ends with the closed handle's error while the registry it
    // uses still exists; only then do the registry and the handle go.
    db->shutdown();
    test::waitUntil(
        [&] { return db->resultsOnTheirWay() == 0 && OrdersScreenModel::backgroundWork() == 0; });
    registry.reset();
    db.reset();
  }
  state.counters["worst_ms"] = worstMs;
}
BENCHMARK(BM_Startup_FirstScreen)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();

// Opens the same file, reads the start values with prepared statements, shows a window.
void BM_Startup_RawFloor(benchmark::State& state) {
  salon();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    sqlite3* db = nullptr;
    sqlite3_open(salon().path().toUtf8().constData(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA user_version;", nullptr, nullptr, nullptr);
    sqlite3_stmt* read = nullptr;
    sqlite3_prepare_v2(db, "SELECT value FROM sync_state_entries WHERE key = ?", -1, &read,
                       nullptr);
    for (const char* key : {"terminal_uuid", "p2p_is_hub", "api_base_url", "terminal_locale",
                            "staff_session", "network_proxy"}) {
      sqlite3_bind_text(read, 1, key, -1, SQLITE_STATIC);
      sqlite3_step(read);
      sqlite3_reset(read);
    }
    sqlite3_finalize(read);
    sqlite3_exec(db, "SELECT value FROM app_state_entries WHERE key = 'resume_screen'", nullptr,
                 nullptr, nullptr);
    sqlite3_close(db);
    QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window.setGeometry(QGuiApplication::primaryScreen()->geometry());
    window.show();
    QApplication::processEvents();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(BM_Startup_RawFloor)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();

// The first database, API, orders and sync worker handles of a fresh registry.
void BM_Registry_FirstHandles(benchmark::State& state) {
  salon();
  PosDatabase db;
  auto store = std::make_shared<FileSecureStore>(salon().secureFolder());
  for (auto _ : state) {
    RegistryStart start;
    start.database = &db;
    start.secureStore = store;
    start.config = AppConfig(kServer);
    ServiceRegistry registry(std::move(start));
    benchmark::DoNotOptimize(&registry.databaseProvider.get());
    benchmark::DoNotOptimize(&registry.apiProvider.get());
    benchmark::DoNotOptimize(&registry.ordersProvider.get());
    benchmark::DoNotOptimize(&registry.syncWorkerProvider.get());
  }
}
BENCHMARK(BM_Registry_FirstHandles)->Unit(benchmark::kMicrosecond);

void BM_Registry_DirectFloor(benchmark::State& state) {
  salon();
  PosDatabase db;
  FileSecureStore store(salon().secureFolder());
  for (auto _ : state) {
    SettingsRepository settings(db, store);
    PosApi api(AppConfig(kServer), [&settings] { return settings.token(); });
    OutboxRepository outbox(db);
    OrdersRepository orders(db, outbox, QStringLiteral("local"));
    CatalogSync catalog(api, db, settings);
    PullSync pull(api, db);
    SyncWorker worker(api, db, outbox, settings, orders);
    benchmark::DoNotOptimize(&worker);
    benchmark::DoNotOptimize(&catalog);
    benchmark::DoNotOptimize(&pull);
  }
}
BENCHMARK(BM_Registry_DirectFloor)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::runBenchmarks<QApplication>(argc, argv, [](const bench::RatioReporter& r) {
    // Both goals are absolute times; the floors show what the layers add.
    const auto startup = r.timeOf("BM_Startup_FirstScreen");
    const auto floor = r.timeOf("BM_Startup_RawFloor");
    if (startup && floor) {
      std::printf(
          "full-screen window with its first screen after %.1f ms with %d orders (goal < 500 ms); "
          "%.1fx the raw floor\n",
          *startup, kOrders, *startup / *floor);
    } else {
      std::printf("full-screen window with its first screen: not measured\n");
    }
    const auto handles = r.timeOf("BM_Registry_FirstHandles");
    const auto direct = r.timeOf("BM_Registry_DirectFloor");
    if (handles && direct) {
      std::printf("registry's first handles in %.3f ms (goal < 5 ms); %.1fx making them directly\n",
                  *handles / 1000.0, *handles / *direct);
    } else {
      std::printf("registry's first handles: not measured\n");
    }
    return startup && floor && handles && direct ? 0 : 1;
  });
}
