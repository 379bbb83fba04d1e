// The till screen: from the push to the first frame with its grid filled, on a file with
// 100,000 orders (CORVANTA_BENCH_ORDERS) and 5,000 items, against the floor of reading those items
// with raw SQLite; every frame of a scroll through 500 pictured tiles (cached 1000-pixel PNGs); one
// grid reload per 5,000-item commit; a commit's way to the connection chip.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/shell/service_registry.h"
#include "app/till/cart_controller.h"
#include "bench_screens.h"
#include "bench_support.h"
#include "data/local/local_image_cache.h"
#include "data/local/outbox_repository.h"
#include "data/local/pos_database.h"
#include "platform/secure_store_file.h"
#include "ratio_reporter.h"
#include "run_task.h"
#include "ui/shell/navigator.h"
#include "ui/till/item_grid.h"
#include "ui/till/picture_cache.h"
#include "ui/till/sales_screen.h"

using namespace corvanta;
using namespace std::chrono_literals;

namespace {

// Measures the till screen over one large shared database: its first frame, the frames of a scroll
// through pictures, and how commits reach the grid and the connection chip. till() seeds the data
// once, with 5,000 plain items on menu 1; cachePictures() adds 500 pictured ones on menu 2, which
// leaves the row count of menu 1 as it was. The screens are filled through the event loop, so the
// code waits for a known row count before it scrolls or counts reloads. The selected menu belongs
// to the shared till, so the scroll benchmark has to put it back.
const int kOrders = bench::sizeFromEnvironment("CORVANTA_BENCH_ORDERS", 100000);
constexpr int kItems = 5000;
constexpr int kPictured = 500;

using Till = bench::BenchTill;
using Window = bench::BenchWindow;

// A paired till whose server does not answer, its peers on the loopback.
Till& till() {
  // Seeded on the first call, and by far the slowest step here with 100,000 orders. The pointer is
  // static, so later benchmarks work on the same rows, with whatever earlier ones wrote to them.
  static Till* t = [] {
    Till* till = bench::makeBenchTill();
    PosDatabase& db = *till->db;
    test::runTask(db.transaction([&db](Connection& c) {
      const QDateTime now = QDateTime::currentDateTimeUtc();
      for (int i = 0; i < kOrders; ++i) {
        OrdersCompanion o;
        o.clientUuid = QStringLiteral("order-%1").arg(i);
        // Orders lie one second apart, so 100,000 of them reach back nearly 28 hours from now.
        o.createdAt = now.addSecs(-i);
        // Totals run from 1000 to 5999 and then repeat: order 5000 has the same total as order 0.
        o.totalCents = int64_t(1000 + i % 5000);
        o.paymentStatus = QStringLiteral("paid");
        c.insert(db.orders, o);
      }
      // Menu 2 stays empty here; cachePictures() fills it.
      for (const int64_t id : {1, 2}) {
        MenusCompanion menu;
        menu.id = id;
        menu.name = QStringLiteral("Carte %1").arg(id);
        c.insert(db.menus, menu);
      }
      CategoriesCompanion category;
      category.id = 1;
      category.menuId = 1;
      category.name = QStringLiteral("Soins");
      c.insert(db.categories, category);
      for (int i = 1; i <= kItems; ++i) {
        ItemsCompanion item;
        item.id = i;
        item.menuId = 1;
        item.categoryId = std::optional<int64_t>(1);
        item.name = QStringLiteral("Prestation %1").arg(i);
        item.priceCents = std::optional<int64_t>(1000 + i);
        // The sort order follows the id, so the items have one definite order and no ties.
        item.sortOrder = int64_t(i);
        c.insert(db.items, item);
      }
    }));
    return till;
  }();
  return *t;
}

SalesScreen::Options quietOptions() {
  SalesScreen::Options o;
  // An hour between syncs keeps the periodic one out of a run of ordinary length, where it would
  // disturb the timings.
  o.syncInterval = 3600s;
  return o;
}

// The grid painted once with what it holds now.
void paintGrid(ItemGridView* grid) { grid->viewport()->repaint(); }

void BM_Till_FirstFrame(benchmark::State& state) {
  // Ready means exactly 5,000 rows, which holds only while menu 1 is shown. With menu 2 selected
  // the grid would have 500 at most and the test would not pass.
  bench::timeFirstFrame<SalesScreen>(
      state, till(), [] { return new SalesScreen(quietOptions()); },
      [](SalesScreen* screen) { return screen->itemGrid()->model()->rowCount() == kItems; },
      [](SalesScreen* screen) { paintGrid(screen->itemGrid()); }, "the grid was not filled");
}
BENCHMARK(BM_Till_FirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The floor: the grid's rows read with one prepared statement.
void BM_Till_FirstFrameFloor(benchmark::State& state) {
  // The left join keeps items that have no category, and the id as last sort key settles ties.
  // SQLite does the filtering and sorting, so the floor pays for them too.
  bench::readRowsRaw(state, till(),
                     "SELECT items.id, items.name, items.price_cents, items.image_url FROM items "
                     "LEFT JOIN categories ON categories.id = items.category_id WHERE "
                     "items.is_active = 1 AND items.menu_id = 1 ORDER BY categories.sort_order, "
                     "items.sort_order, items.id");
}
BENCHMARK(BM_Till_FirstFrameFloor)->Unit(benchmark::kMillisecond);

// 500 items whose pictures are cached 1000-pixel PNGs, on their own menu.
void cachePictures(Till& t) {
  // The flag holds for the whole process: a second call would insert the same item ids again. It
  // does not look at which till it is given, which is enough because till() returns a single one.
  static bool done = false;
  if (done) return;
  done = true;
  std::vector<QByteArray> variants;
  // Five pictures are encoded and reused, as painting and compressing 500 images of a million
  // pixels would make the setup far longer. The hues start at 0, 60, up to 240 and end 30 higher,
  // so they stay below the limit of 359.
  for (int v = 0; v < 5; ++v) {
    QImage image(1000, 1000, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 1000, 1000);
    gradient.setColorAt(0, QColor::fromHsv(v * 60, 80, 240));
    gradient.setColorAt(1, QColor::fromHsv(v * 60 + 30, 160, 160));
    painter.fillRect(image.rect(), gradient);
    // The painter has to let go of the image before it is saved.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    variants.push_back(bytes);
  }
  const QString folder = LocalImageCache::directory();
  PosDatabase& db = *t.db;
  test::runTask(db.transaction([&db, &variants, folder](Connection& c) {
    for (int i = 1; i <= kPictured; ++i) {
      const QString url = QStringLiteral("http://127.0.0.1:9/pictures/%1.png").arg(i);
      // The file is named by the SHA-256 of its URL in hex. This has to agree with the name the
      // image cache works out for that URL, or the picture would count as not cached.
      const QString name =
          QString::fromLatin1(
              QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex()) +
          QStringLiteral(".png");
      QFile file(folder + QLatin1Char('/') + name);
      file.open(QIODevice::WriteOnly);
      // Picture 1 takes variant 1 and picture 5 takes variant 0. Tiles five apart have equal
      // bytes, yet each has its own URL and file.
      file.write(variants[size_t(i) % variants.size()]);
      ItemsCompanion item;
      // Gives ids 100001 to 100500, well clear of the plain items at 1 to 5000.
      item.id = 100000 + i;
      item.menuId = 2;
      item.name = QStringLiteral("Soin illustré %1").arg(i);
      item.priceCents = std::optional<int64_t>(2500);
      item.imageUrl = std::optional<QString>(url);
      item.sortOrder = int64_t(i);
      c.insert(db.items, item);
    }
  }));
}

void BM_Till_ScrollPictures(benchmark::State& state) {
  Till& t = till();
  cachePictures(t);
  std::vector<double> frames;
  for (auto _ : state) {
    state.PauseTiming();
    Window window(t);
    auto* screen = new SalesScreen(quietOptions());
    window.navigator->push(screen);
    t.registry->cartProvider().selectMenu(2);
    ItemGridView* grid = screen->itemGrid();
    // The menu change reaches the grid through the event loop, so the row count is awaited, and
    // then 50 ms more of events run before the scroll starts.
    test::waitUntil([&] { return grid->model()->rowCount() == kPictured; }, 10s);
    test::processEventsFor(50ms);
    QScrollBar* bar = grid->verticalScrollBar();
    state.ResumeTiming();
    // Steps of 60 on the bar's scale: a maximum of 6000 gives 101 frames. A last stretch shorter
    // than 60 is not visited, so 6030 gives 101 as well.
    for (int value = 0; value <= bar->maximum(); value += 60) {
      bar->setValue(value);
      QElapsedTimer frame;
      // Started after setValue(), so a frame's time is its painting and leaves out the work of
      // moving the bar.
      frame.start();
      paintGrid(grid);
      frames.push_back(double(frame.nsecsElapsed()) / 1e6);

      // Decoded pictures arrive between frames, as they would at 60 frames a second.
      QCoreApplication::processEvents(QEventLoop::AllEvents, 16);
    }
    state.PauseTiming();
    // The selection outlives this screen. Left on menu 2, it would keep a later benchmark from
    // seeing the 5,000 rows it waits for.
    t.registry->cartProvider().selectMenu(1);
    window.navigator->pop();
    test::processEventsFor(20ms);
    state.ResumeTiming();
  }
  // Sorting puts the worst frame last and the median in the middle; for an even count the upper of
  // the two middle values is taken.
  std::sort(frames.begin(), frames.end());
  if (!frames.empty()) {
    state.counters["frames"] = double(frames.size());
    state.counters["median_ms"] = frames[frames.size() / 2];
    state.counters["worst_ms"] = frames.back();
    state.counters["gui_decodes"] = PictureCache::decodesOnEventLoop();
  }
}
BENCHMARK(BM_Till_ScrollPictures)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Till_ReloadAndChip(benchmark::State& state) {
  Till& t = till();
  Window window(t);
  auto* screen = new SalesScreen(quietOptions());
  window.navigator->push(screen);
  ItemGridView* grid = screen->itemGrid();
  test::waitUntil([&] { return grid->model()->rowCount() == kItems && screen->isStarted(); }, 10s);
  test::processEventsFor(100ms);
  int resets = 0;
  // Connected only after the first fill and the 100 ms of events above, so the screen's own
  // loading is not counted as a reload.
  QObject::connect(grid->model(), &QAbstractItemModel::modelReset, [&resets] { ++resets; });
  auto* chip = window.widget.findChild<QToolButton*>(QStringLiteral("connectionChip"));
  PosDatabase& db = *t.db;
  OutboxRepository& outbox = t.registry->outboxProvider.get();
  std::vector<double> chipTimes;
  int reloads = 0;
  int commits = 0;
  for (auto _ : state) {
    // A catalogue refresh rewriting every item in one commit: one reload of the grid.
    const int before = resets;
    // Only the price is set, so the other columns keep their values. From the second iteration on,
    // the price is already 2000 + i, and the reload then depends on the write itself, not on a new
    // value.
    test::runTask(db.transaction([&db](Connection& c) {
      for (int i = 1; i <= kItems; ++i) {
        ItemsCompanion set;
        set.priceCents = std::optional<int64_t>(2000 + i);
        c.update(db.items, db.items.id == int64_t(i), set);
      }
    }));
    test::waitUntil([&] { return resets > before; }, 5s);
    // The wait above ends at the first reset. These 100 ms give a second reset for the same commit
    // time to arrive and be counted.
    test::processEventsFor(100ms);
    reloads += resets - before;
    ++commits;

    // From the commit's return to the chip showing the new count.
    const QString shown = chip->text();
    QElapsedTimer clock;
    // The coroutine takes what it needs as parameters and captures nothing. It starts the clock
    // itself right after the enqueue, so time spent returning from runTask is counted. The outbox
    // and the clock must outlive it, which they do because runTask waits for the end.
    auto writing = [](OutboxRepository& o, int n, QElapsedTimer& c) -> QCoro::Task<> {
      auto enqueue = o.enqueue(QStringLiteral("order.created"), Json{{"n", n}});
      co_await enqueue;
      c.start();
    };
    test::runTask(writing(outbox, commits, clock));
    test::waitUntil([&] { return chip->text() != shown; }, 5s);
    chipTimes.push_back(double(clock.nsecsElapsed()) / 1e6);
  }
  std::sort(chipTimes.begin(), chipTimes.end());
  // Five resets over five commits give 1, ten would give 2. The max keeps the division valid if no
  // iteration ran.
  state.counters["grid_reloads_per_commit"] = double(reloads) / std::max(1, commits);
  if (!chipTimes.empty()) {
    state.counters["chip_median_ms"] = chipTimes[chipTimes.size() / 2];
    state.counters["chip_worst_ms"] = chipTimes.back();
  }
}
BENCHMARK(BM_Till_ReloadAndChip)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  // Set before the application object exists, since Qt reads it while building that object.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  return bench::runBenchmarks<QApplication>(argc, argv, [](const bench::RatioReporter& r) {
    const auto frame = r.timeOf("BM_Till_FirstFrame/manual_time");
    const auto floor = r.timeOf("BM_Till_FirstFrameFloor");
    if (frame && floor) {
      std::printf(
          "till first frame with %d items over %d orders: %.1f ms (goal < 300 ms); "
          "%.1fx reading the items raw\n",
          kItems, kOrders, *frame, *frame / *floor);
    }
  });
}
