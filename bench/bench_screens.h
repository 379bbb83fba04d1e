#pragma once

// What the screen benchmarks share: a paired till over a fresh data folder whose server does not
// answer (its peers on the loopback), and a window with a page to push screens over.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QElapsedTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>

#include "app/shell/service_registry.h"
#include "data/local/pos_database.h"
#include "net/trust_store.h"
#include "platform/secure_store_file.h"
#include "ratio_reporter.h"
#include "run_task.h"
#include "ui/shell/navigator.h"
#include "ui/shell/page.h"

namespace corvanta::bench {

struct BenchTill {
  ScratchDir dir;
  std::unique_ptr<PosDatabase> db;
  std::unique_ptr<ServiceRegistry> registry;
};

// As the till's start-up does, the trust store is built off the event loop.
inline BenchTill* makeBenchTill() {
  warmServerSecurityContext();
  auto* till = new BenchTill;
  qputenv("CORVANTA_DATA_DIR", till->dir.path().toUtf8());
  till->db = std::make_unique<PosDatabase>();
  RegistryStart start;
  start.database = till->db.get();
  start.secureStore =
      std::make_shared<FileSecureStore>(till->dir.path() + QStringLiteral("/secure"));
  start.config = AppConfig(QStringLiteral("http://127.0.0.1:9"));
  start.p2p.bindAddress = QHostAddress::LocalHost;
  start.p2p.beaconPort = 0;
  start.p2p.beaconTarget = QHostAddress(QStringLiteral("127.255.255.255"));
  start.p2p.hubPort = 0;
  till->registry = std::make_unique<ServiceRegistry>(std::move(start));
  return till;
}

struct BenchWindow {
  QWidget widget;
  Navigator* navigator;
  explicit BenchWindow(BenchTill& t, QSize size = QSize(1280, 800)) {
    widget.resize(size);
    auto* layout = new QVBoxLayout(&widget);
    layout->setContentsMargins(0, 0, 0, 0);
    navigator = new Navigator(t.registry.get(), &widget);
    layout->addWidget(navigator);
    auto* home = new Page;
    home->setObjectName(QStringLiteral("home"));
    navigator->push(home);
    widget.show();
    test::processEventsFor(std::chrono::milliseconds(20));
  }
};

// Times a screen from its push over a fresh window to its first frame once `filled` says it
// shows what it should; `paint` draws that frame.
template <class Screen>
void timeFirstFrame(benchmark::State& state, BenchTill& till, const std::function<Screen*()>& make,
                    const std::function<bool(Screen*)>& filled,
                    const std::function<void(Screen*)>& paint, const char* notFilled) {
  for (auto _ : state) {
    BenchWindow window(till);
    QElapsedTimer clock;
    clock.start();
    Screen* screen = make();
    window.navigator->push(screen);
    const bool shown = test::waitUntil([&] { return screen->isVisible() && filled(screen); },
                                       std::chrono::seconds(10));
    paint(screen);
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    if (!shown) state.SkipWithError(notFilled);
    window.navigator->pop();
    test::processEventsFor(std::chrono::milliseconds(20));
  }
}

// The floor of a first frame: the rows of `sql` read with one prepared statement on the till's
// file.
inline void readRowsRaw(benchmark::State& state, const BenchTill& till, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open((till.dir.path() + QStringLiteral("/lumivo.sqlite")).toUtf8().constData(), &db);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  for (auto _ : state) {
    int rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(stmt, 1));
      ++rows;
    }
    sqlite3_reset(stmt);
    benchmark::DoNotOptimize(rows);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

}  // namespace corvanta::bench
