// The hub receiving 20 concurrent pushes of 50 operations each, and one push of 10,000, each
// against raw SQLite storing the same rows in one transaction (the 20 pushes arrive together,
// so one group commit makes them all durable before any answer); the next query of the
// database while 30,000 beacons arrive, against the same query on a quiet network; the reader
// of a hub's answer refusing hostile heads, against the least look that shows them too long;
// and a new hub reached through a flood of new uuids (alone: --benchmark_filter=NewHub, about
// 9 minutes).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QUdpSocket>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <thread>

#include "bench_support.h"
#include "data/local/outbox_repository.h"
#include "data/p2p/hub_request_reader.h"
#include "data/p2p/p2p_discovery.h"
#include "data/p2p/p2p_node.h"
#include "data/p2p/p2p_seal.h"
#include "data/p2p/p2p_sync_service.h"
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

// A hub not proven yet (its first day on the shop's network) while a host floods the till with
// beacons of new uuids, from 128 addresses or from the hub's own, from a thread of its own on
// real sockets. The till relays every 10 s; counted: the relays that reach the hub. The floor is
// every relay after the hub's second beacon (3 s in): all of them.
class UuidFlood {
 public:
  UuidFlood(quint16 port, int perSecond, const std::vector<QByteArray>& from)
      : _perSecond(perSecond) {
    for (const QByteArray& address : from) {
      const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
      sockaddr_in at{};
      at.sin_family = AF_INET;
      ::inet_pton(AF_INET, address.constData(), &at.sin_addr);
      ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
      _sockets.push_back(fd);
    }
    _to.sin_family = AF_INET;
    _to.sin_port = htons(port);
    _to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    _thread = std::thread([this] { _run(); });
  }
  ~UuidFlood() {
    _stop = true;
    _thread.join();
    for (const int fd : _sockets) ::close(fd);
  }
  int64_t sent() const { return _sent; }

 private:
  void _run() {
    const auto start = std::chrono::steady_clock::now();
    int64_t n = 0;
    while (!_stop) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
      for (const int64_t due = _perSecond * elapsed / 1'000'000; n < due; ++n) {
        const std::string beacon = R"({"app":"lumivo","uuid":"F-)" + std::to_string(n) +
                                   R"(","name":"Caisse","role":"hub","port":9})";
        const int fd = _sockets[size_t(n) % _sockets.size()];
        if (::sendto(fd, beacon.data(), beacon.size(), 0, reinterpret_cast<const sockaddr*>(&_to),
                     sizeof _to) > 0) {
          ++_sent;
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  int64_t _perSecond;
  std::vector<int> _sockets;
  sockaddr_in _to{};
  std::atomic<bool> _stop{false};
  std::atomic<int64_t> _sent{0};
  std::thread _thread;
};

class MemoryStore : public SecureStore {
 public:
  QCoro::Task<std::optional<QString>> read(QString) override {
    co_return QString::fromLatin1(kSecret);
  }
  QCoro::Task<> write(QString, QString) override { co_return; }
  QCoro::Task<> remove(QString) override { co_return; }
};

quint16 freeUdpPort() {
  QUdpSocket probe;
  probe.bind(QHostAddress::LocalHost, 0);
  return probe.localPort();
}

struct Reach {
  int reached = 0;
  int relays = 0;
  int first = 0;  // the first relay that reached the hub, 0 for none
};
std::map<std::string, Reach>& reaches() {
  static std::map<std::string, Reach> r;
  return r;
}
constexpr int kRelays = 10;

void newHubUnderFlood(benchmark::State& state, const char* name, int perSecond,
                      bool fromHubsAddress) {
  P2POptions base;
  base.bindAddress = QHostAddress::LocalHost;
  QNetworkAddressEntry loopback;
  loopback.setIp(QHostAddress(QStringLiteral("127.0.0.1")));
  loopback.setPrefixLength(8);
  base.localNetworks = [loopback] { return QList<QNetworkAddressEntry>{loopback}; };
  base.connectTimeout = std::chrono::milliseconds(1000);
  base.requestTimeout = std::chrono::milliseconds(3000);
  base.relayDeadline = std::chrono::milliseconds(5000);
  const quint16 tillPort = freeUdpPort();

  Hub hub;
  P2POptions hubBeacons = base;
  hubBeacons.beaconPort = 0;
  hubBeacons.beaconTarget = QHostAddress::LocalHost;
  hubBeacons.beaconTargetPort = tillPort;
  P2PDiscovery hubDiscovery(hub.db, QStringLiteral("HUB"), QStringLiteral("Caisse"),
                            QStringLiteral("hub"), hub.port, hubBeacons);

  QTemporaryDir tillDir;
  PosDatabase tillDb(fileIn(tillDir));
  OutboxRepository outbox(tillDb);
  MemoryStore store;
  P2POptions tillOptions = base;
  tillOptions.beaconPort = tillPort;
  tillOptions.beaconTarget = QHostAddress::LocalHost;
  tillOptions.beaconTargetPort = 9;
  P2PSyncService till(tillDb, outbox, store, QStringLiteral("TILL"), QStringLiteral("Caisse"),
                      QStringLiteral("client"), tillOptions);
  test::runTask(till.start(false));
  test::runTask(outbox.enqueue(QStringLiteral("order.paid"), Json{{"client_uuid", "c-1"}}));

  std::vector<QByteArray> from;
  if (fromHubsAddress) {
    from.push_back("127.0.0.1");
  } else {
    for (int i = 0; i < 128; ++i) from.push_back("127.0.1." + QByteArray::number(i + 1));
  }
  Reach reach;
  for (auto _ : state) {
    UuidFlood flood(tillPort, perSecond, from);
    test::processEventsFor(std::chrono::milliseconds(500));
    test::runTask(hubDiscovery.start());
    for (int relay = 1; relay <= kRelays; ++relay) {
      test::processEventsFor(std::chrono::seconds(10));
      test::runTask(till.relayToHub(), std::chrono::seconds(10));
      ++reach.relays;
      if (test::runTask(hub.db.count(hub.db.outbox)) > 0) {
        ++reach.reached;
        if (reach.first == 0) reach.first = relay;
        test::runTask(hub.db.removeAll(hub.db.outbox));
      }
    }
    state.counters["sent_per_s"] = double(flood.sent()) / (0.5 + 10.0 * kRelays);
    test::runTask(hubDiscovery.stop());
  }
  test::runTask(till.stop());
  state.counters["reached"] = reach.reached;
  state.counters["relays"] = reach.relays;
  reaches()[name] = reach;
}

// The harness's own check: with no flood the hub is reached at every relay.
void BM_NewHub_QuietNetwork(benchmark::State& s) { newHubUnderFlood(s, "no flood", 0, false); }
void BM_NewHub_30000PerSecond_From128(benchmark::State& s) {
  newHubUnderFlood(s, "30,000 new uuids/s from 128 addresses", 30000, false);
}
void BM_NewHub_30000PerSecond_FromItsAddress(benchmark::State& s) {
  newHubUnderFlood(s, "30,000 new uuids/s from the hub's address", 30000, true);
}
void BM_NewHub_60000PerSecond_From128(benchmark::State& s) {
  newHubUnderFlood(s, "60,000 new uuids/s from 128 addresses", 60000, false);
}
void BM_NewHub_60000PerSecond_FromItsAddress(benchmark::State& s) {
  newHubUnderFlood(s, "60,000 new uuids/s from the hub's address", 60000, true);
}
BENCHMARK(BM_NewHub_QuietNetwork)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_NewHub_30000PerSecond_From128)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_NewHub_30000PerSecond_FromItsAddress)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_NewHub_60000PerSecond_From128)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_NewHub_60000PerSecond_FromItsAddress)->Iterations(1)->Unit(benchmark::kSecond);

// What a host on the link can make the reader of a hub's answer (or of a till's request) go
// through before it refuses: a head of thousands of short lines, and trailers that never end,
// fed as the sockets read them (16 KiB a turn on the till, 64 KiB on the hub). The floor is the
// least look that shows such a head is too long: its line ends up to the first past the limit.
// Lines of four bytes up to just under the limit of a head: about 8,000 of them.
QByteArray manyLines(const QByteArray& startLine) {
  QByteArray head = startLine;
  while (head.size() < HubRequestReader::kMaxHeaderBytes - 8) head += "a:\r\n";
  return head + "\r\n";
}

QByteArray endlessTrailers(qsizetype bytes) {
  QByteArray answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n";
  while (answer.size() < bytes) answer += "T: v\r\n";
  return answer;
}

void readUntilRefused(benchmark::State& state, const QByteArray& bytes, qsizetype piece,
                      HubRequestReader::Kind kind) {
  int64_t refused = 0;
  for (auto _ : state) {
    HubRequestReader reader(64 * 1024, kind);
    HubRequestReader::State s = HubRequestReader::State::incomplete;
    for (qsizetype at = 0; at < bytes.size() && s == HubRequestReader::State::incomplete;
         at += piece) {
      s = reader.feed(bytes.mid(at, piece));
    }
    refused += s == HubRequestReader::State::malformed;
    benchmark::DoNotOptimize(s);
  }
  state.counters["refused"] = double(refused) / double(state.iterations());
}

const QByteArray& answerOfManyLines() {
  static const QByteArray b = manyLines("HTTP/1.1 200 OK\r\n");
  return b;
}
const QByteArray& requestOfManyLines() {
  static const QByteArray b = manyLines("POST /p2p/push HTTP/1.1\r\n");
  return b;
}
const QByteArray& answerOfEndlessTrailers() {
  static const QByteArray b = endlessTrailers(256 * 1024);
  return b;
}

void BM_Reader_AnswerOf8000HeaderLines(benchmark::State& state) {
  readUntilRefused(state, answerOfManyLines(), 16 * 1024, HubRequestReader::Kind::answer);
}
BENCHMARK(BM_Reader_AnswerOf8000HeaderLines)->Unit(benchmark::kMicrosecond);

void BM_Reader_RequestOf8000HeaderLines(benchmark::State& state) {
  readUntilRefused(state, requestOfManyLines(), 64 * 1024, HubRequestReader::Kind::request);
}
BENCHMARK(BM_Reader_RequestOf8000HeaderLines)->Unit(benchmark::kMicrosecond);

void BM_Reader_EndlessTrailers256KiB(benchmark::State& state) {
  readUntilRefused(state, answerOfEndlessTrailers(), 16 * 1024, HubRequestReader::Kind::answer);
}
BENCHMARK(BM_Reader_EndlessTrailers256KiB)->Unit(benchmark::kMicrosecond);

// The floor: the least look that shows a head too long, its line ends up to the first past the
// limit of lines.
void BM_Reader_LinesUpToTheLimit(benchmark::State& state) {
  const QByteArray& bytes = answerOfManyLines();
  for (auto _ : state) {
    const char* at = bytes.constData();
    const char* end = at + bytes.size();
    qsizetype lines = 0;
    while (lines <= HubRequestReader::kMaxHeaderLines + 1) {
      at = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
      if (!at++) break;
      ++lines;
    }
    benchmark::DoNotOptimize(lines);
  }
}
BENCHMARK(BM_Reader_LinesUpToTheLimit)->Unit(benchmark::kMicrosecond);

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
    for (const char* name :
         {"BM_Reader_AnswerOf8000HeaderLines", "BM_Reader_RequestOf8000HeaderLines",
          "BM_Reader_EndlessTrailers256KiB"}) {
      r.printTime(name, "us of the loop to refuse", 1000);
      r.printRatio(name, "BM_Reader_LinesUpToTheLimit", 10.0);
    }
    for (const auto& [name, reach] : reaches()) {
      std::printf("%-44s reached at %d of %d relays, first at relay %d (floor: %d of %d, at 1)\n",
                  name.c_str(), reach.reached, reach.relays, reach.first, reach.relays,
                  reach.relays);
    }
  });
}
