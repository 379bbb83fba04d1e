// The print queue on 10,000 print_outbox rows: the counts after a change (against one grouped
// count on a bare SQLite handle), and the queue dialog from its opening to a drawn frame of its
// 200 rows.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QListView>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <chrono>
#include <cstdio>

#include "app/shell/detach.h"
#include "app/shell/service_registry.h"
#include "data/local/pos_database.h"
#include "platform/secure_store_file.h"
#include "print/print_service.h"
#include "ratio_reporter.h"
#include "run_task.h"
#include "ui/printing/print_queue_dialog.h"
#include "ui/shell/navigator.h"
#include "ui/shell/page.h"

using namespace corvanta;

namespace {

// One till is shared by the benchmarks here, so status changes made by one are seen by those that
// run later. The registry works on db through a plain pointer and db keeps its file in dir, so the
// members are declared in order of dependence.
struct Till {
  bench::ScratchDir dir;
  QString path;
  std::unique_ptr<PosDatabase> db;
  std::unique_ptr<ServiceRegistry> registry;
};

// 10,000 rows: mostly printed ones, some waiting and failed.
Till& till() {
  // Filled on the first call and reused afterwards. The object is never deleted, so references to
  // it stay valid until the process ends.
  static Till* t = [] {
    auto* till = new Till;
    till->path = till->dir.path() + QStringLiteral("/till.sqlite");
    till->db = std::make_unique<PosDatabase>(LazyConnection{[p = till->path] { return p; }});
    test::runTask(till->db->batch([&](Batch& b) {
      for (int i = 0; i < 10000; ++i) {
        PrintOutboxCompanion row;
        row.type = QStringLiteral("receipt");
        row.payloadJson =
            QStringLiteral(R"({"type":"receipt","order":{"reference":"T-%1"}})").arg(i);
        // The test for 50 comes first, so a row such as i = 100, which fits both, counts as
        // failed. That gives 200 failed, 400 pending and 9,400 done.
        row.status = i % 50 == 0   ? QStringLiteral("failed")
                     : i % 20 == 0 ? QStringLiteral("pending")
                                   : QStringLiteral("done");
        // Rows are one second apart, so no two share a creation time and their order by time is
        // their order of insertion.
        row.createdAt = QDateTime::fromSecsSinceEpoch(1700000000 + i, Qt::UTC);
        b.insert(till->db->printOutbox, row);
      }
    }));
    RegistryStart start;
    // Till keeps ownership of the database; the registry is given only the pointer.
    start.database = till->db.get();
    start.secureStore =
        std::make_shared<FileSecureStore>(till->dir.path() + QStringLiteral("/secure"));
    // A loopback address keeps requests to this base URL on the machine.
    start.config = AppConfig(QStringLiteral("http://127.0.0.1:9"));
    till->registry = std::make_unique<ServiceRegistry>(std::move(start));
    return till;
  }();
  return *t;
}

// One row changes status, then the counts are read.
void BM_QueueCountsAfterChange(benchmark::State& state) {
  // Fetched before the loop, so filling the table is never part of the measured time.
  Till& t = till();
  PrintService& print = t.registry->printServiceProvider.get();
  const auto& o = t.db->printOutbox;
  int64_t id = 1;
  for (auto _ : state) {
    // The update runs with the clock stopped; only reading the counts is timed.
    state.PauseTiming();
    PrintOutboxCompanion set;
    // Odd ids become pending and even ones done, so the counts drift as the loop runs; a full pass
    // leaves 5,000 of each.
    set.status = id % 2 ? QStringLiteral("pending") : QStringLiteral("done");
    test::runTask(t.db->update(o, o.id == id, set));
    // Steps through ids 1 to 10,000 and wraps: 9,999 leads to 10,000, and 10,000 leads back to 1.
    id = id % 10000 + 1;
    state.ResumeTiming();
    benchmark::DoNotOptimize(test::runTask(print.queueCounts()));
  }
}
BENCHMARK(BM_QueueCountsAfterChange)->Unit(benchmark::kMillisecond);

void BM_QueueCountsFloor(benchmark::State& state) {
  Till& t = till();
  sqlite3* raw = nullptr;
  // A second handle on the same file; till() has already created and filled the table.
  sqlite3_open(t.path.toUtf8().constData(), &raw);
  sqlite3_stmt* count = nullptr;
  // Prepared once, so parsing and planning the query stay out of the loop.
  sqlite3_prepare_v2(raw, "SELECT status, count(*) FROM print_outbox GROUP BY status", -1, &count,
                     nullptr);
  for (auto _ : state) {
    int64_t total = 0;
    while (sqlite3_step(count) == SQLITE_ROW) total += sqlite3_column_int64(count, 1);
    // Rewinds the statement so that the next iteration runs the query again.
    sqlite3_reset(count);
    benchmark::DoNotOptimize(total);
  }
  // The statement goes first, because sqlite3_close() refuses to close a handle that still has
  // one.
  sqlite3_finalize(count);
  sqlite3_close(raw);
}
BENCHMARK(BM_QueueCountsFloor)->Unit(benchmark::kMillisecond);

// From the call to the first frame drawn with the 200 rows of the view.
void BM_QueueDialogFirstFrame(benchmark::State& state) {
  Till& t = till();
  for (auto _ : state) {
    state.PauseTiming();
    QWidget window;
    window.resize(1024, 600);
    auto* layout = new QVBoxLayout(&window);
    auto* navigator = new Navigator(t.registry.get(), &window);
    layout->addWidget(navigator);
    window.show();
    auto* page = new Page;
    navigator->reset(page);
    // Lets the window and page settle before the clock starts.
    test::processEventsFor(std::chrono::milliseconds(20));
    state.ResumeTiming();
    // The task is detached, not run to its end, because the loop has to watch the dialog while it
    // is open.
    detach(showPrintQueueDialog(page), QStringLiteral("bench"));
    PrintQueueDialog* dialog = nullptr;
    const bool shown = test::waitUntil(
        [&] {
          // Looked up again on each check, since the dialog may not exist yet at the first ones.
          dialog = window.findChild<PrintQueueDialog*>();
          return dialog && dialog->localList()->model()->rowCount() == 200;
        },
        std::chrono::seconds(5));
    // repaint() draws at once, where update() would only queue the drawing, so the frame falls
    // inside the timed part.
    if (shown) window.repaint();
    state.PauseTiming();
    if (!shown) state.SkipWithError("the dialog did not show its rows");
    // Tested apart from shown: the dialog may have opened without its rows arriving in five
    // seconds, and it still has to be closed.
    if (dialog) dialog->dismiss();
    test::processEventsFor(std::chrono::milliseconds(10));
    state.ResumeTiming();
  }
}
// A fixed count stops the library from adding iterations to reach its minimum time; each one also
// spends about 30 ms in untimed waits.
BENCHMARK(BM_QueueDialogFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

// Widgets need a QApplication; a QGuiApplication is not enough for the dialog.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  return bench::runBenchmarks<QApplication>(argc, argv, [](const bench::RatioReporter& r) {
    r.printTime("BM_QueueCountsAfterChange", "ms per change", 2);
    r.printRatio("BM_QueueCountsAfterChange", "BM_QueueCountsFloor", 10);
    r.printTime("BM_QueueDialogFirstFrame", "ms to the first frame of 200 rows", 50);
  });
}
