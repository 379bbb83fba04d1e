// Selling on the till: a tile tap to the line painted in the cart panel with 5,000 items, and
// Valider on the payment screen to "Vente enregistrée" shown with 100,000 orders
// (CORVANTA_BENCH_ORDERS) stored, the durable commit included. Floors: the cart change and repaint
// alone, and one transaction that writes an order, its line and its event.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <QVBoxLayout>
#include <chrono>
#include <cstdio>

#include "app/shell/service_registry.h"
#include "app/till/cart_controller.h"
#include "bench_support.h"
#include "data/local/pos_database.h"
#include "data/local/settings_repository.h"
#include "platform/secure_store_file.h"
#include "ratio_reporter.h"
#include "run_task.h"
#include "ui/orders/orders_screen.h"
#include "ui/shell/message_bar.h"
#include "ui/shell/navigator.h"
#include "ui/till/item_grid.h"
#include "ui/till/sales_screen.h"

using namespace corvanta;
using namespace std::chrono_literals;

namespace {

constexpr int kItems = 5000;
// Read during static initialisation, before main runs, so the variable has to be set in the
// environment that starts the process. Both the fill and the printed report use this value.
const int kOrders = bench::sizeFromEnvironment("CORVANTA_BENCH_ORDERS", 100000);

// The order of the members matters: the registry holds a bare pointer to the database, and the
// window's navigator holds one to the registry, so each must outlive what follows it. The
// navigator is a plain pointer because the window is its Qt parent and owns it.
struct Till {
  bench::ScratchDir dir;
  std::unique_ptr<PosDatabase> db;
  std::unique_ptr<ServiceRegistry> registry;
  std::unique_ptr<QWidget> window;
  Navigator* navigator = nullptr;
};

// A till on a file database with 5,000 items and 100,000 orders; its server does not answer.
Till& till() {
  // Filled once, by whichever benchmark asks first and outside its timed loop. Later benchmarks
  // share the same database, cart and window, so each has to put the cart in the state it needs.
  static Till* t = [] {
    auto* till = new Till;
    // Set before the database is made, since PosDatabase is given no path here.
    qputenv("CORVANTA_DATA_DIR", till->dir.path().toUtf8());
    till->db = std::make_unique<PosDatabase>();
    PosDatabase& db = *till->db;
    // One transaction for all rows: at the default size that is 1 + 5,000 + 100,000 inserts with a
    // single commit.
    test::runTask(db.transaction([&db](Connection& c) {
      MenusCompanion menu;
      menu.id = 1;
      menu.name = QStringLiteral("Carte");
      c.insert(db.menus, menu);
      for (int i = 1; i <= kItems; ++i) {
        ItemsCompanion item;
        item.id = i;
        item.menuId = 1;
        item.name = QStringLiteral("Prestation %1").arg(i);
        // Item 1 costs 1001 cents, the price the hand-made cart lines below repeat.
        item.priceCents = std::optional<int64_t>(1000 + i);
        item.sortOrder = int64_t(i);
        c.insert(db.items, item);
      }
      for (int i = 0; i < kOrders; ++i) {
        OrdersCompanion order;
        order.clientUuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        order.status = QStringLiteral("completed");
        order.paymentStatus = QStringLiteral("paid");
        order.totalCents = int64_t(2500);
        // Each order is a second older than the one before, so 100,000 of them reach back about
        // 27.8 hours.
        order.createdAt = QDateTime::currentDateTimeUtc().addSecs(-i);
        c.insert(db.orders, order);
      }
    }));
    RegistryStart start;
    start.database = till->db.get();
    start.secureStore =
        std::make_shared<FileSecureStore>(till->dir.path() + QStringLiteral("/secure"));
    start.config = AppConfig(QStringLiteral("http://127.0.0.1:9"));
    till->registry = std::make_unique<ServiceRegistry>(std::move(start));
    test::runTask(till->registry->settingsProvider.get().setReceiptPrintingEnabled(false));
    till->window = std::make_unique<QWidget>();
    till->window->resize(1280, 800);
    auto* layout = new QVBoxLayout(till->window.get());
    till->navigator = new Navigator(till->registry.get(), till->window.get());
    layout->addWidget(till->navigator);
    till->window->show();
    return till;
  }();
  return *t;
}

// Returns once the grid has rows: the tap benchmark needs a tile at row 0, and an empty model
// would give it an empty rectangle to click.
SalesScreen* openTill(Till& t) {
  t.navigator->reset(new OrdersScreen);
  auto* screen = new SalesScreen;
  t.navigator->push(screen);
  test::waitUntil([&] { return screen->isStarted(); }, 10s);
  test::waitUntil([&] { return screen->itemGrid()->model()->rowCount() > 0; }, 10s);
  return screen;
}

void BM_Selling_TapToLine(benchmark::State& state) {
  Till& t = till();
  SalesScreen* screen = openTill(t);
  ItemGridView* grid = screen->itemGrid();
  QListView* lines = screen->cartList();
  for (auto _ : state) {
    state.PauseTiming();
    // Without an empty cart the wait for exactly one row could be met before the tap had any
    // effect.
    t.registry->cartProvider().clear();
    test::processEventsFor(5ms);
    const QRect tile = grid->visualRect(grid->model()->index(0, 0));
    state.ResumeTiming();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, tile.center());
    test::waitUntil([&] { return lines->model()->rowCount() == 1; }, 5s);
    // repaint() paints before it returns, whereas update() would only queue the work and leave it
    // outside the measured time.
    lines->viewport()->repaint();
  }
}
// The fixed count becomes part of the run's name ("/iterations:50"); RatioReporter also files the
// time under the bare name, which main looks up.
BENCHMARK(BM_Selling_TapToLine)->Unit(benchmark::kMillisecond)->Iterations(50);

// Adds the same item straight to the cart, leaving out the mouse event, the tile lookup and the
// wait.
void BM_Selling_LineFloor(benchmark::State& state) {
  Till& t = till();
  SalesScreen* screen = openTill(t);
  QListView* lines = screen->cartList();
  CartLineModel line;
  line.itemId = 1;
  line.name = QStringLiteral("Prestation 1");
  line.unitPriceCents = 1001;
  line.unit = QStringLiteral("piece");
  for (auto _ : state) {
    state.PauseTiming();
    t.registry->cartProvider().clear();
    test::processEventsFor(5ms);
    state.ResumeTiming();
    t.registry->cartProvider().addItem(line);
    lines->viewport()->repaint();
  }
}
BENCHMARK(BM_Selling_LineFloor)->Unit(benchmark::kMillisecond)->Iterations(50);

// Every pass records a sale in the shared database, so with the default size and no repetitions
// the 20th starts with 100,019 orders. Opening the screens and reaching the payment step stay
// outside the time.
void BM_Selling_ValiderToMessage(benchmark::State& state) {
  Till& t = till();
  const QString recorded = t.registry->stringsProvider.get().saleRecorded();
  for (auto _ : state) {
    state.PauseTiming();
    SalesScreen* screen = openTill(t);
    CartLineModel line;
    line.itemId = 1;
    line.name = QStringLiteral("Prestation 1");
    line.unitPriceCents = 1001;
    t.registry->cartProvider().addItem(line);
    test::processEventsFor(5ms);
    screen->findChild<QPushButton*>(QStringLiteral("checkoutButton"))->click();
    test::waitUntil([&] { return t.window->findChild<QPushButton*>(QStringLiteral("payQuick")); });
    t.window->findChild<QPushButton*>(QStringLiteral("payQuick"))->click();
    auto* confirm = t.window->findChild<QPushButton*>(QStringLiteral("payConfirm"));
    // The previous pass left the same text on show; unless it is hidden first, the wait below
    // could end at once on the old message.
    MessageBarHost::of(t.window.get())->hideCurrent();
    state.ResumeTiming();
    confirm->click();
    test::waitUntil(
        [&] {
          QFrame* bar = MessageBarHost::of(t.window.get())->current();
          auto* text = bar ? bar->findChild<QLabel*>(QStringLiteral("messageText")) : nullptr;
          return text && text->text().startsWith(recorded) && bar->isVisible();
        },
        10s);
  }
}
BENCHMARK(BM_Selling_ValiderToMessage)->Unit(benchmark::kMillisecond)->Iterations(20);

// A copy of the till's file for the floor, which keeps no trigger but the search index's: the
// screens' own file keeps every trigger whose upkeep they pay.
PosDatabase& floorFile(Till& t) {
  static PosDatabase* db = [&t] {
    const QString path = t.dir.path() + QStringLiteral("/floor.sqlite");
    // VACUUM cannot run inside a transaction, hence run() here. It also refuses a target that
    // already holds data, so the copy is made only once per process.
    test::runTask(t.db->run([path](Connection& c) { c.query("VACUUM INTO ?", {SqlValue(path)}); }));
    return new PosDatabase(LazyConnection{[path] { return path; }});
  }();
  return *db;
}

void BM_Selling_CommitFloor(benchmark::State& state) {
  PosDatabase& db = floorFile(till());
  // Triggers are dropped from the copy alone. When this answers false the benchmark ends before
  // its loop, so no time is taken with the wrong triggers in place.
  if (!bench::keepOnlyTriggers(state, db, bench::kSearchTriggers)) return;
  for (auto _ : state) bench::writeSaleRows(db, QStringLiteral("Prestation 1"));
}
BENCHMARK(BM_Selling_CommitFloor)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  return bench::runBenchmarks<QApplication>(argc, argv, [](const bench::RatioReporter& r) {
    // printTime marks a time equal to its goal as over it: 16.0 ms is already too slow. The mark
    // leaves the exit status alone, which only a failed run changes here.
    r.printTime("BM_Selling_TapToLine", "ms tap to line, 5,000 items", 16);
    const std::string valider = "ms Valider to message, " + std::to_string(kOrders) + " orders";
    r.printTime("BM_Selling_ValiderToMessage", valider.c_str(), 50);
    // Prints no goal, and stays silent when either run failed or was filtered out. A 6 ms layer
    // over a 2 ms floor gives "3.00x its floor".
    const auto ratio = [&r](const char* what, const char* layer, const char* floor) {
      const auto a = r.timeOf(layer), b = r.timeOf(floor);
      if (a && b && *b > 0) std::printf("%-40s %.2fx its floor\n", what, *a / *b);
    };
    ratio("tap to line", "BM_Selling_TapToLine", "BM_Selling_LineFloor");
    ratio("Valider to message", "BM_Selling_ValiderToMessage", "BM_Selling_CommitFloor");
  });
}
