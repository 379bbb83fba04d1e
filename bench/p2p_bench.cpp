// The hub receiving 20 concurrent pushes of 50 operations each, and one push of 10,000, each
// against raw SQLite storing the same rows in one transaction (the 20 pushes arrive together,
// so one group commit makes them all durable before any answer); and the next query
// of the database while 30,000 beacons arrive, against the same query on a quiet network.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <QUdpSocket>

#include "bench_support.h"
#include "data/local/outbox_repository.h"
#include "data/p2p/p2p_discovery.h"
#include "data/p2p/p2p_node.h"
#include "data/p2p/p2p_seal.h"
#include "net/crypto.h"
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

// A push sealed as a till seals it, with its nonce to open the answer.
struct Sealed {
  QByteArray request;
  QByteArray nonce;
};
Sealed sealedRequest(const QByteArray& body) {
  const P2PSeal seal(QString::fromLatin1(kSecret));
  const P2PSeal::Sealed s =
      seal.sealPush(QStringLiteral("HUB"), body, QDateTime::currentSecsSinceEpoch());
  return {
      "POST /p2p/push HTTP/1.1\r\nHost: 127.0.0.1\r\nX-P2P-Time: " + QByteArray::number(s.time) +
          "\r\nX-P2P-Nonce: " + P2PSeal::encode(s.nonce) + "\r\nX-P2P-Mac: " +
          P2PSeal::encode(seal.headMac(QStringLiteral("HUB"), s.time, s.nonce)) +
          "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
          QByteArray::number(s.bytes.size()) + "\r\n\r\n" + s.bytes,
      s.nonce};
}

Sealed pushRequest(int64_t round, int push) {
  Json ops = Json::array();
  for (int i = 0; i < kOperations; ++i) {
    ops.push_back(
        Json{{"uuid", opId(round, push, i)}, {"type", "order.created"}, {"payload", payload(i)}});
  }
  return sealedRequest(QByteArray::fromStdString(Json{{"operations", ops}}.dump()));
}

// The answer's status line says 200 and its sealed body opens to `expected`.
bool answered(const QByteArray& received, const QByteArray& nonce, const QByteArray& expected) {
  const qsizetype end = received.indexOf("\r\n\r\n");
  if (!received.startsWith("HTTP/1.1 200 ") || end < 0) return false;
  const auto header = [&](const QByteArray& name) {
    const qsizetype at = received.indexOf(name + ": ");
    if (at < 0 || at > end) return QByteArray();
    const qsizetype from = at + name.size() + 2;
    return received.mid(from, received.indexOf("\r\n", from) - from);
  };
  const auto time = P2PSeal::readTime(header("X-P2P-Time"));
  const auto answerNonce = P2PSeal::decode(header("X-P2P-Nonce"), crypto::kNonceBytes);
  if (!time || !answerNonce) return false;
  const auto body = P2PSeal(QString::fromLatin1(kSecret))
                        .openAnswer(QStringLiteral("HUB"), nonce, 200,
                                    {*time, *answerNonce, received.mid(end + 4)});
  return body == expected;
}

LazyConnection fileIn(const QTemporaryDir& dir) {
  const QString path = dir.path() + QStringLiteral("/lumivo.sqlite");
  return {[path] { return path; }};
}

// A hub on loopback over a fresh file, opened before any timing.
struct Hub {
  QTemporaryDir dir;
  PosDatabase db{fileIn(dir)};
  OutboxRepository outbox{db};
  P2PNode node{outbox, QStringLiteral("HUB"), QStringLiteral("Caisse"), QStringLiteral("hub"), [] {
                 P2POptions options;
                 options.bindAddress = QHostAddress::LocalHost;
                 options.hubPort = 0;
                 return options;
               }()};
  quint16 port = test::runTask(node.start(QString::fromLatin1(kSecret)));
  Hub() { test::runTask(db.count(db.outbox)); }
};

void BM_HubPush_20x50(benchmark::State& state) {
  Hub hub;
  PosDatabase& db = hub.db;
  const quint16 port = hub.port;

  int64_t round = 0;
  int accepted = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Sealed> requests;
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
      QObject::connect(s, &QTcpSocket::connected,
                       [s, &requests, p] { s->write(requests[p].request); });
      QObject::connect(s, &QTcpSocket::readyRead, [s, received] { *received += s->readAll(); });
      QObject::connect(s, &QTcpSocket::disconnected, [&, received, p] {
        if (answered(*received, requests[p].nonce, "{\"accepted\":50}")) ++accepted;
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

// The floor: raw SQLite, every push of the round in one transaction; each is answered once it
// is durable, which one commit gives them all.
void rawPushes(bench::RawDb& r, int64_t round, int pushes, int operations) {
  r.exec("BEGIN IMMEDIATE");
  for (int p = 0; p < pushes; ++p) {
    sqlite3_stmt* s = r.prep(
        "INSERT OR IGNORE INTO \"outbox\" (\"operation_uuid\", \"type\", \"payload_json\", "
        "\"created_at\") VALUES (?, ?, ?, ?)");
    for (int i = 0; i < operations; ++i) {
      bench::RawDb::text(s, 1, opId(round, p, i));
      bench::RawDb::text(s, 2, "order.created");
      bench::RawDb::text(s, 3, payload(i).dump());
      sqlite3_bind_int64(s, 4, 1714554000);
      bench::RawDb::done(s);
    }
  }
  r.exec("COMMIT");
}

void BM_DirectInserts_20x50(benchmark::State& state) {
  QTemporaryDir dir;
  {
    PosDatabase db(fileIn(dir));
    test::runTask(db.count(db.outbox));  // the schema
  }
  bench::RawDb r(dir.path() + QStringLiteral("/lumivo.sqlite"));
  if (!bench::keepOnlyTriggers(state, r.db, {})) return;
  int64_t round = 0;
  for (auto _ : state) rawPushes(r, round++, kPushes, kOperations);
}
BENCHMARK(BM_DirectInserts_20x50)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int kLargePush = 10000;

// One push of 10,000 operations (about 1 MiB less a little): sent, stored, answered.
void BM_HubPush_10000(benchmark::State& state) {
  Hub hub;
  PosDatabase& db = hub.db;
  const quint16 port = hub.port;
  int64_t round = 0;
  bool all = true;
  for (auto _ : state) {
    state.PauseTiming();
    Json ops = Json::array();
    for (int i = 0; i < kLargePush; ++i) {
      ops.push_back(Json{{"uuid", opId(round, 0, i)},
                         {"type", "order.paid"},
                         {"payload", {{"client_uuid", "c-" + std::to_string(i)}}}});
    }
    ++round;
    const Sealed request =
        sealedRequest(QByteArray::fromStdString(Json{{"operations", ops}}.dump()));
    state.ResumeTiming();
    QEventLoop loop;
    QTcpSocket socket;
    QByteArray received;
    QObject::connect(&socket, &QTcpSocket::connected, [&] { socket.write(request.request); });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    socket.connectToHost(QHostAddress::LocalHost, port);
    loop.exec();
    all = all && answered(received, request.nonce, "{\"accepted\":10000}");
  }
  if (!all || test::runTask(db.count(db.outbox)) != round * kLargePush) {
    state.SkipWithError("the push was not stored whole");
  }
}
BENCHMARK(BM_HubPush_10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_DirectInserts_10000(benchmark::State& state) {
  QTemporaryDir dir;
  {
    PosDatabase db(fileIn(dir));
    test::runTask(db.count(db.outbox));
  }
  bench::RawDb r(dir.path() + QStringLiteral("/lumivo.sqlite"));
  if (!bench::keepOnlyTriggers(state, r.db, {})) return;
  int64_t round = 0;
  for (auto _ : state) rawPushes(r, round++, 1, kLargePush);
}
BENCHMARK(BM_DirectInserts_10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The database's next query while a flood of beacons arrives from 30,000 "terminals", against
// the same query with no flood.
void beaconFlood(benchmark::State& state, int beacons) {
  QTemporaryDir dir;
  PosDatabase db(fileIn(dir));
  QUdpSocket probe;
  probe.bind(QHostAddress::LocalHost, 0);
  const quint16 port = probe.localPort();
  probe.close();
  P2POptions options;
  options.bindAddress = QHostAddress::LocalHost;
  options.beaconPort = port;
  options.beaconTarget = QHostAddress::LocalHost;
  options.beaconTargetPort = port;
  // Several writes land during the flood.
  options.peerWriteInterval = std::chrono::milliseconds(100);
  P2PDiscovery discovery(db, QStringLiteral("SELF"), QStringLiteral("Caisse"),
                         QStringLiteral("client"), 8765, options);
  test::runTask(discovery.start());
  test::runTask(db.count(db.peers));
  QUdpSocket sender;
  sender.bind(QHostAddress::LocalHost, 0);
  int64_t round = 0;
  for (auto _ : state) {
    for (int i = 0; i < beacons; ++i) {
      const QByteArray beacon = R"({"app":"lumivo","uuid":"F)" + QByteArray::number(round) + "-" +
                                QByteArray::number(i) + R"(","role":"hub","port":8765})";
      sender.writeDatagram(beacon, QHostAddress::LocalHost, port);
      // The sender's buffer is small: the discovery reads as they come.
      if (i % 100 == 0) QCoreApplication::processEvents();
    }
    ++round;
    // Only the query is timed, asked while the last beacons still wait to be read.
    QElapsedTimer query;
    query.start();
    test::runTask(db.count(db.peers));
    state.SetIterationTime(static_cast<double>(query.nsecsElapsed()) / 1e9);
  }
  test::processEventsFor(std::chrono::milliseconds(300));
  state.counters["peers"] = static_cast<double>(test::runTask(db.count(db.peers)));
}

void BM_BeaconFlood_NextQuery(benchmark::State& state) { beaconFlood(state, 30000); }
BENCHMARK(BM_BeaconFlood_NextQuery)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_QuietNetwork_NextQuery(benchmark::State& state) { beaconFlood(state, 0); }
BENCHMARK(BM_QuietNetwork_NextQuery)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  return corvanta::bench::runBenchmarks(argc, argv, [](const corvanta::bench::RatioReporter& r) {
    if (const auto all = r.timeOf("BM_HubPush_20x50/real_time")) {
      std::printf("%-28s %.2f ms per push\n", "BM_HubPush_20x50", *all / kPushes);
    }
    r.printRatio("BM_HubPush_20x50/real_time", "BM_DirectInserts_20x50/real_time", 3.0);
    r.printRatio("BM_HubPush_10000/real_time", "BM_DirectInserts_10000/real_time", 3.0);
    r.printTime("BM_HubPush_10000", "ms per push of 10,000 operations", 2000);
    r.printTime("BM_BeaconFlood_NextQuery", "ms to the next query after 30,000 beacons", 100);
    r.printTime("BM_QuietNetwork_NextQuery", "ms to the same query, no beacons", 100);
  });
}
