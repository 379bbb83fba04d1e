// The till screen open while beacons of 64 KB and 6,500 keys each come at 20 a second from
// anyone on the network: the longest the event loop is held, against the same screen on a quiet
// network (what the screen itself holds it). The goal is a stall under one frame (16 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/shell/service_registry.h"
#include "bench_screens.h"
#include "data/p2p/p2p_discovery.h"
#include "data/p2p/p2p_sync_service.h"
#include "ratio_reporter.h"
#include "run_task.h"
#include "ui/till/sales_screen.h"

using namespace corvanta;
using namespace std::chrono_literals;

namespace {

constexpr int kKeys = 6500;
// One run of this long: its time is the worst stall seen in it.
constexpr auto kWatched = 5s;

bench::BenchTill& till() {
  static bench::BenchTill* t = bench::makeBenchTill();
  return *t;
}

// A beacon of a forged hub carrying `kKeys` extra keys: 65 KB, as large as a datagram goes.
QByteArray heavyBeacon(int n) {
  QByteArray beacon = R"({"app":"lumivo","uuid":"FORGED-)" + QByteArray::number(n) +
                      R"(","role":"hub","port":8765)";
  for (int i = 0; i < kKeys; ++i)
    beacon += ",\"k" + QByteArray::number(i).rightJustified(4, '0') + "\":1";
  return beacon + "}";
}

void worstStall(benchmark::State& state, bool flood) {
  bench::BenchTill& t = till();
  bench::BenchWindow window(t);
  SalesScreen::Options options;
  options.syncInterval = 3600s;
  auto* screen = new SalesScreen(options);
  window.navigator->push(screen);
  P2PDiscovery* discovery = nullptr;
  const bool listening = test::waitUntil([&] {
    if (!t.registry->p2pSyncServiceProvider.isMade()) return false;
    discovery = t.registry->p2pSyncServiceProvider.get().discovery();
    return screen->isVisible() && discovery && discovery->isRunning();
  });
  if (!listening) {
    state.SkipWithError("the till screen did not start its discovery");
    return;
  }
  const quint16 port = discovery->boundPort();
  // The screen's first frames are behind it before anything is timed.
  test::processEventsFor(500ms);

  std::vector<QByteArray> beacons;
  for (int i = 0; i < 8; ++i) beacons.push_back(heavyBeacon(i));
  QUdpSocket sender;
  sender.bind(QHostAddress::LocalHost, 0);
  size_t sent = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 worst = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1ms);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed();
      worst = std::max(worst, now - last);
      last = now;
    });
    QTimer send;
    send.setTimerType(Qt::PreciseTimer);
    send.setInterval(50ms);
    QObject::connect(&send, &QTimer::timeout, [&] {
      if (sender.writeDatagram(beacons[sent % beacons.size()], QHostAddress::LocalHost, port) > 0)
        ++sent;
    });
    tick.start();
    if (flood) send.start();
    QEventLoop loop;
    QTimer::singleShot(kWatched, &loop, &QEventLoop::quit);
    loop.exec();
    // The tick's own millisecond is no stall.
    state.SetIterationTime(static_cast<double>(std::max<qint64>(0, worst - 1'000'000)) / 1e9);
  }
  state.counters["beacons"] = static_cast<double>(sent);
}

void BM_TillStall_HeavyBeacons(benchmark::State& state) { worstStall(state, true); }
BENCHMARK(BM_TillStall_HeavyBeacons)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TillStall_QuietNetwork(benchmark::State& state) { worstStall(state, false); }
BENCHMARK(BM_TillStall_QuietNetwork)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return bench::runBenchmarks<QApplication>(argc, argv, [](const bench::RatioReporter& r) {
    r.printTime("BM_TillStall_HeavyBeacons", "ms worst event-loop stall, 20 heavy beacons/s", 16);
    r.printTime("BM_TillStall_QuietNetwork", "ms worst event-loop stall, quiet network", 16);
  });
}
