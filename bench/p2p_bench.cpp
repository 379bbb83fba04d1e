// The hub receiving 20 concurrent pushes of 50 operations each, against the same 1,000
// inserts made directly through the outbox (20 streams of 50, as the hub stores them).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "data/local/outbox_repository.h"
#include "data/p2p/p2p_node.h"
#include "ratio_reporter.h"
#include "run_task.h"

using namespace corvanta;

namespace {

constexpr int kPushes = 20;
constexpr int kOperations = 50;
const QByteArray kSecret = "bench-secret";

Json payload(int n) {
  return Json{
      {"client_uuid", "c-" + std::to_string(n)},
      {"local_number", "T3F2A-" + std::to_string(n)},
      {"payment_status", "paid"},
      {"total", 150.0},
      {"items",
       Json::array(
           {Json{{"item_id", 10}, {"name", "Brushing"}, {"quantity", 1}, {"unit_price", 150.0}}})}};
}

std::string opId(int64_t round, int push, int op) {
  return "op-" + std::to_string(round) + "-" + std::to_string(push) + "-" + std::to_string(op);
}

QByteArray pushRequest(int64_t round, int push) {
  Json ops = Json::array();
  for (int i = 0; i < kOperations; ++i) {
    ops.push_back(
        Json{{"uuid", opId(round, push, i)}, {"type", "order.created"}, {"payload", payload(i)}});
  }
  const QByteArray body = QByteArray::fromStdString(Json{{"operations", ops}}.dump());
  return "POST /p2p/push HTTP/1.1\r\nHost: 127.0.0.1\r\nX-P2P-Secret: " + kSecret +
         "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
         QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

LazyConnection fileIn(const QTemporaryDir& dir) {
  const QString path = dir.path() + QStringLiteral("/lumivo.sqlite");
  return {[path] { return path; }};
}

void BM_HubPush_20x50(benchmark::State& state) {
  QTemporaryDir dir;
  PosDatabase db(fileIn(dir));
  OutboxRepository outbox(db);
  P2POptions options;
  options.bindAddress = QHostAddress::LocalHost;
  options.hubPort = 0;
  P2PNode node(outbox, QStringLiteral("HUB"), QStringLiteral("Caisse"), QStringLiteral("hub"),
               options);
  const quint16 port = test::runTask(node.start(QString::fromLatin1(kSecret)));
  test::runTask(db.count(db.outbox));  // open the file before timing

  int64_t round = 0;
  int accepted = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<QByteArray> requests;
    for (int p = 0; p < kPushes; ++p) requests.push_back(pushRequest(round, p));
    ++round;
    state.ResumeTiming();

    QEventLoop loop;
    int finished = 0;
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int p = 0; p < kPushes; ++p) {
      auto socket = std::make_unique<QTcpSocket>();
      QTcpSocket* s = socket.get();
      auto received = std::make_shared<QByteArray>();
      QObject::connect(s, &QTcpSocket::connected, [s, &requests, p] { s->write(requests[p]); });
      QObject::connect(s, &QTcpSocket::readyRead, [s, received] { *received += s->readAll(); });
      QObject::connect(s, &QTcpSocket::disconnected, [&, received] {
        if (received->endsWith("{\"accepted\":50}")) ++accepted;
        if (++finished == kPushes) loop.quit();
      });
      s->connectToHost(QHostAddress::LocalHost, port);
      sockets.push_back(std::move(socket));
    }
    loop.exec();
  }
  const int64_t stored = test::runTask(db.count(db.outbox));
  if (stored != round * kPushes * kOperations || accepted != round * kPushes) {
    state.SkipWithError("not every operation was stored once");
  }
  state.counters["per_push"] = benchmark::Counter(
      static_cast<double>(kPushes),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HubPush_20x50)->Unit(benchmark::kMillisecond)->UseRealTime();

QCoro::Task<> storeStream(OutboxRepository& outbox, int64_t round, int push, int* done,
                          QEventLoop* loop) {
  for (int i = 0; i < kOperations; ++i) {
    const Json p = payload(i);
    auto store = outbox.enqueueRaw(QString::fromStdString(opId(round, push, i)),
                                   QStringLiteral("order.created"), p);
    co_await store;
  }
  if (++*done == kPushes) loop->quit();
}

void BM_DirectInserts_20x50(benchmark::State& state) {
  QTemporaryDir dir;
  PosDatabase db(fileIn(dir));
  OutboxRepository outbox(db);
  test::runTask(db.count(db.outbox));
  int64_t round = 0;
  for (auto _ : state) {
    QEventLoop loop;
    int done = 0;
    std::vector<QCoro::Task<>> streams;
    for (int p = 0; p < kPushes; ++p)
      streams.push_back(storeStream(outbox, round, p, &done, &loop));
    if (done < kPushes) loop.exec();
    ++round;
  }
  if (test::runTask(db.count(db.outbox)) != round * kPushes * kOperations) {
    state.SkipWithError("not every operation was stored once");
  }
}
BENCHMARK(BM_DirectInserts_20x50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return corvanta::bench::runBenchmarks(argc, argv, [](const corvanta::bench::RatioReporter& r) {
    if (const auto all = r.timeOf("BM_HubPush_20x50/real_time")) {
      std::printf("%-28s %.2f ms per push\n", "BM_HubPush_20x50", *all / kPushes);
    }
    r.printRatio("BM_HubPush_20x50/real_time", "BM_DirectInserts_20x50/real_time", 3.0);
  });
}
