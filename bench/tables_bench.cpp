// The tables board with 60 tables and 500 open sales: from the push to the first painted frame,
// against reading those sales raw; one sale's way from its commit to its card. The ticket of an
// appointment over 5,000 items, built and the till pushed.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListView>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "app/shell/service_registry.h"
#include "app/tables/appointments.h"
#include "bench_screens.h"
#include "data/local/pos_database.h"
#include "platform/secure_store_file.h"
#include "ratio_reporter.h"
#include "run_task.h"
#include "ui/shell/navigator.h"
#include "ui/tables/tables_screen.h"
#include "ui/till/sales_screen.h"

using namespace corvanta;
using namespace std::chrono_literals;

namespace {

// Times the tables board and the opening of an appointment's ticket over one database, seeded once
// by salon() and shared by the benchmarks here. The board benchmarks push a real screen and wait
// until its cards hold the expected number of sale lines; a raw read of the open sales gives the
// floor. That count is also the test of readiness, so the benchmark that adds sales has to remove
// them before it ends. main prints the times it finds beside their goals.
constexpr int kTables = 60;
constexpr int kOpenSales = 500;
// Item ids run from 1 to this count. The appointment below asks for items 112 and 4321, so a value
// under 4321 would leave one of them without a row.
constexpr int kItems = 5000;

using Salon = bench::BenchTill;
using Window = bench::BenchWindow;

// A paired till whose server does not answer.
Salon& salon() {
  // Built on the first call and kept until the process ends, so the seeding is paid once and later
  // benchmarks meet the same rows.
  static Salon* s = [] {
    Salon* salon = bench::makeBenchTill();
    PosDatabase& db = *salon->db;
    // The whole seed, 5,561 rows, goes in as one transaction and so costs one commit.
    test::runTask(db.transaction([&db](Connection& c) {
      const QDateTime now = QDateTime::currentDateTimeUtc();
      for (int i = 1; i <= kTables; ++i) {
        PosTablesCompanion t;
        t.id = int64_t(i);
        t.code = QStringLiteral("C%1").arg(i);
        // The number is padded to two digits, so table 1 reads "Cabine 01" and the names sort in
        // the order of the ids.
        t.name = QStringLiteral("Cabine %1").arg(i, 2, 10, QLatin1Char('0'));
        t.roomName =
            std::optional<QString>(i % 2 ? QStringLiteral("Salon") : QStringLiteral("Spa"));
        c.insert(db.posTables, t);
      }
      for (int i = 0; i < kOpenSales; ++i) {
        OrdersCompanion o;
        o.clientUuid = QStringLiteral("open-%1").arg(i);
        // Each sale is a second older than the one before it: open-0 is the newest, open-499 is
        // 499 seconds old.
        o.createdAt = now.addSecs(-i);
        // Deals the sales round the tables: sales 0 and 60 both go to table 1. As 500 is 8 x 60 +
        // 20, tables 1 to 20 hold nine sales and the others eight.
        o.tableId = std::optional<int64_t>(1 + i % kTables);
        o.localNumber = std::optional<QString>(QStringLiteral("T1-%1").arg(i));
        o.totalCents = int64_t(1000 + i);
        c.insert(db.orders, o);
      }
      MenusCompanion m;
      m.id = 1;
      m.name = QStringLiteral("Soins");
      c.insert(db.menus, m);
      for (int i = 1; i <= kItems; ++i) {
        ItemsCompanion item;
        item.id = int64_t(i);
        item.menuId = 1;
        item.name = QStringLiteral("Soin %1").arg(i);
        item.priceCents = std::optional<int64_t>(1000 + i);
        c.insert(db.items, item);
      }
    }));
    return salon;
  }();
  return *s;
}

// Sums the sale lines over the cards, so it gives 0 while the board has no cards and reaches
// kOpenSales only when each seeded sale is shown.
int openSalesOn(const TablesScreen* board) {
  int lines = 0;
  for (const BoardCard& card : board->board().cards()) lines += int(card.saleLines.size());
  return lines;
}

void BM_Board_FirstFrame(benchmark::State& state) {
  // The readiness test asks for exactly 500 sales: a half-loaded board fails it, and so would one
  // showing sales left behind by another benchmark.
  bench::timeFirstFrame<TablesScreen>(
      state, salon(), [] { return new TablesScreen; },
      [](TablesScreen* board) { return openSalesOn(board) == kOpenSales; },
      [](TablesScreen* board) {
        // repaint() paints before it returns, where update() would only schedule a paint and leave
        // it out of the measured time.
        board->findChild<QListView*>(QStringLiteral("tablesGrid"))->viewport()->repaint();
      },
      "the board was not filled");
}
BENCHMARK(BM_Board_FirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The floor: the open sales read with one prepared statement.
void BM_Board_FirstFrameFloor(benchmark::State& state) {
  // Reads four columns of the orders alone, with no join to the tables and no grouping into cards,
  // which the board has to do on top.
  bench::readRowsRaw(state, salon(),
                     "SELECT table_id, local_number, server_number, total_cents FROM orders "
                     "WHERE table_id IS NOT NULL AND payment_status = 'unpaid' AND status NOT "
                     "IN ('cancelled', 'merged')");
}
BENCHMARK(BM_Board_FirstFrameFloor)->Unit(benchmark::kMillisecond);

// One sale recorded on table 1, measured from the start of its write to its card painted with
// it: the moment the board's model takes the new cards, not the next poll of a timer.
void BM_Board_SaleToCard(benchmark::State& state) {
  Salon& s = salon();
  Window window(s);
  auto* board = new TablesScreen;
  window.navigator->push(board);
  // The board must be full before the first write; otherwise its initial load could be mistaken
  // for the new sale's arrival.
  test::waitUntil([&] { return openSalesOn(board) == kOpenSales; }, 10s);
  auto* grid = board->findChild<QListView*>(QStringLiteral("tablesGrid"));
  PosDatabase& db = *s.db;
  int n = 0;
  double committed = 0;
  double painted = 0;
  double modelSum = 0;
  for (auto _ : state) {
    const int before = openSalesOn(board);
    OrdersCompanion o;
    o.clientUuid = QStringLiteral("new-%1").arg(n++);
    o.createdAt = QDateTime::currentDateTimeUtc();
    o.tableId = std::optional<int64_t>(1);
    o.totalCents = 1250;
    QElapsedTimer clock;
    QEventLoop loop;
    // Doubles as the flag for "not painted yet" while it is 0. It is in seconds, as
    // SetIterationTime expects; the sums for the counters are in milliseconds.
    double shownAt = 0;
    // Connected before the write starts, because the reset can already come while runTask is
    // turning the event loop.
    const QMetaObject::Connection reset =
        QObject::connect(grid->model(), &QAbstractItemModel::modelReset, &loop, [&] {
          // Lets pass a reset that does not bring exactly one more sale, so an unrelated reload
          // does not stop the clock.
          if (openSalesOn(board) != before + 1) return;
          const double modelAt = double(clock.nsecsElapsed()) / 1e6;
          grid->viewport()->repaint();
          shownAt = double(clock.nsecsElapsed()) / 1e9;
          // The paint's share alone: with the model reset at 6 ms and shownAt at 0.0075 s, it adds
          // 1.5 ms.
          painted += shownAt * 1e3 - modelAt;
          modelSum += modelAt;
          loop.quit();
        });
    // Bounds the wait below at five seconds. The timer is tied to loop, so one still pending when
    // the iteration ends goes with it.
    QTimer::singleShot(5s, &loop, &QEventLoop::quit);
    clock.start();
    auto writing = db.insert(db.orders, o);
    test::runTask(std::move(writing));
    committed += double(clock.nsecsElapsed()) / 1e6;
    // If the card was painted during runTask, quit() found no running loop to end, and exec()
    // would then wait for the timer.
    if (shownAt == 0) loop.exec();
    QObject::disconnect(reset);
    state.SetIterationTime(shownAt);
    if (shownAt == 0) state.SkipWithError("the sale did not reach its card");
  }
  // The write alone, to its durable commit.
  state.counters["commit_ms"] = committed / double(state.iterations());
  state.counters["paint_ms"] = painted / double(state.iterations());
  state.counters["model_ms"] = modelSum / double(state.iterations());
  // Takes out new-0 to new-(n-1), which brings the board back to the 500 sales that the readiness
  // tests count.
  test::runTask(db.remove(db.orders, db.orders.clientUuid.isIn([&] {
    std::vector<QString> ids;
    for (int i = 0; i < n; ++i) ids.push_back(QStringLiteral("new-%1").arg(i));
    return ids;
  }())));
}
BENCHMARK(BM_Board_SaleToCard)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// An appointment's ticket over 5,000 items: its lines built, the cart replaced, the till pushed.
void BM_Appointment_Ticket(benchmark::State& state) {
  Salon& s = salon();
  Window window(s);
  const AppointmentServices services = appointmentServicesOf(*s.registry);
  Appointment a{};
  a.id = 501;
  a.practitionerId = 3;
  // Two treatments point to items by id and the third has only a name and a price, so both kinds
  // are put to openTicket.
  a.treatmentsJson =
      QStringLiteral(R"([{"menu_item_id":112},{"menu_item_id":4321},{"name":"Soin","price":9}])");
  double built = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    auto opening = Appointments::openTicket(services, a);
    const bool opened = test::runTask(std::move(opening)) == TicketOpening::opened;
    // The clock keeps running into the push: with 3 ms here and 8 ms for the iteration, the screen
    // took 5 ms.
    built += double(clock.nsecsElapsed()) / 1e6;
    window.navigator->push(new SalesScreen);
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    if (!opened) state.SkipWithError("no ticket");
    // The time is already set, so closing the screen and letting pending events run are not part
    // of it.
    window.navigator->pop();
    test::processEventsFor(20ms);
  }
  // The ticket alone, without the till's construction.
  state.counters["ticket_ms"] = built / double(state.iterations());
}
BENCHMARK(BM_Appointment_Ticket)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  // Qt chooses its platform plugin when the application object is built, so this has to come
  // before runBenchmarks. The offscreen plugin needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  return bench::runBenchmarks<QApplication>(argc, argv, [](const bench::RatioReporter& r) {
    // Each result is tested before use, so a benchmark without a time leaves its line out.
    const auto frame = r.timeOf("BM_Board_FirstFrame");
    const auto floor = r.timeOf("BM_Board_FirstFrameFloor");
    if (frame && floor) {
      std::printf(
          "board first frame, %d tables, %d open sales: %.1f ms (goal < 100 ms); %.1fx "
          "reading the sales raw\n",
          kTables, kOpenSales, *frame, *frame / *floor);
    }
    if (const auto sale = r.timeOf("BM_Board_SaleToCard")) {
      std::printf("a sale from its commit to its card: %.2f ms (goal < 16 ms)\n", *sale);
    }
    if (const auto ticket = r.timeOf("BM_Appointment_Ticket")) {
      std::printf("an appointment's ticket and the till pushed, %d items: %.2f ms (goal < 10 ms)\n",
                  kItems, *ticket);
    }
  });
}
