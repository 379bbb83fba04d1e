// A sync pass that pushes 50 events and marks them, with 50, 2,000 and 10,000 unsent, against the
// floor: one raw read of the due page, its body written by concatenating the stored payloads, the
// same two HTTP exchanges made with a bare client, plus the same row updates in one raw SQLite
// transaction (only the search index's triggers kept). And a sale recorded while passes run with
// 10,000 unsent, against the same sale with nothing unsent and no pass.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QCoro/QCoroNetworkReply>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench_support.h"
#include "data/sync/sync_worker.h"
#include "fake_server.h"
#include "platform/secure_store_file.h"
#include "ratio_reporter.h"
#include "run_task.h"
#include "server_thread.h"

using namespace corvanta;

namespace {

constexpr int kPushed = 50;
const QString kApi = QStringLiteral("/api/v1/pos");

// Heartbeat accepted, every operation applied with its numbers.
void answerAtOnce(test::FakeServer& server) {
  server.on("POST", kApi + "/heartbeat", test::FakeResponse::json(Json::object()));
  server.on("POST", kApi + "/sync/push", [](const test::RecordedRequest& request) {
    const Json body = request.json();
    Json results = Json::array();
    int64_t n = 0;
    for (const Json& op : body["operations"]) {
      ++n;
      results.push_back(
          {{"uuid", op["uuid"]}, {"status", "applied"}, {"subject_id", 500 + n}, {"number", n}});
    }
    return test::FakeResponse::json({{"results", results}});
  });
}

NewOrder oneLineSale() {
  NewOrder sale;
  sale.paymentStatus = QStringLiteral("paid");
  CartLine line;
  line.itemId = 10;
  line.name = QStringLiteral("Brushing");
  line.unitPriceCents = 500;
  sale.lines = {line};
  return sale;
}

// A terminal with `unsent` unsent sales, each order with its event, as the till records them.
struct Till {
  explicit Till(int unsent) {
    bench::addStrayTriggerIfAsked(db);
    const NewOrder sale = oneLineSale();
    test::runTask(db.transaction([this, &sale, unsent](Connection& c) {
      for (int i = 0; i < unsent; ++i)
        orders.createOrderIn(c, sale, QUuid::createUuid().toString(QUuid::WithoutBraces));
    }));
    // Purged just now: the pass only checks the mark, as in most passes.
    test::runTask(db.run([this](Connection& c) {
      SettingsRepository::writeEntry(c, db.syncStateEntries, QStringLiteral("last_purge_at"),
                                     utcIsoText(QDateTime::currentDateTimeUtc()));
    }));
  }
  // The rows a pass took back in the queue: the next pass pushes the same page again.
  void requeue() {
    test::runTask(db.run([this](Connection& c) {
      OutboxCompanion set;
      set.status = QStringLiteral("pending");
      set.lastError = std::nullopt;
      c.update(db.outbox, db.outbox.status == QStringLiteral("applied"), set);
    }));
  }

  QTemporaryDir dir;
  QString path = dir.path() + "/till.sqlite";
  PosDatabase db{LazyConnection{[p = path] { return p; }}};
  FileSecureStore store{dir.path()};
  SettingsRepository settings{db, store};
  OutboxRepository outbox{db};
  OrdersRepository orders{db, outbox, QStringLiteral("3f2a9c1e-0000-4000-8000-000000000001")};
};

PosApi::TokenReader tokenReader() {
  return []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("tok"); };
}

// Argument: the unsent events.
void BM_SyncPass_Push50(benchmark::State& state) {
  bench::ServerThread server(answerAtOnce);
  Till till(int(state.range(0)));
  PosApi api(AppConfig(server.url()), tokenReader());
  SyncWorker worker(api, till.db, till.outbox, till.settings, till.orders);
  for (auto _ : state) {
    state.PauseTiming();
    till.requeue();
    state.ResumeTiming();
    const SyncOutcome outcome = test::runTask(worker.syncOnce());
    if (!outcome.ok) state.SkipWithError("the pass failed");
  }
  const auto applied = test::runTask(
      till.db.count(till.db.outbox, till.db.outbox.status == QStringLiteral("applied")));
  if (applied != kPushed) state.SkipWithError("the pass did not push a whole page");
}
BENCHMARK(BM_SyncPass_Push50)->Arg(50)->Arg(2000)->Arg(10000)->Unit(benchmark::kMicrosecond);

QCoro::Task<Json> post(QNetworkAccessManager& client, QUrl url, QByteArray body) {
  QNetworkRequest request(url);
  request.setRawHeader("Authorization", "Bearer tok");
  if (!body.isEmpty()) request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  QNetworkReply* reply = client.post(request, body);
  co_await reply;
  const QByteArray answer = reply->readAll();
  reply->deleteLater();  // resumed inside its finished signal
  co_return Json::parse(answer.constBegin(), answer.constEnd());
}

QCoro::Task<Json> exchanges(QNetworkAccessManager& client, QString base, QByteArray pushBody) {
  auto beat = post(client, QUrl(base + "/heartbeat"), QByteArray());
  co_await beat;
  auto push = post(client, QUrl(base + "/sync/push"), pushBody);
  const Json answer = co_await push;
  co_return answer;
}

// Argument: the unsent events.
void BM_SyncPass_Floor(benchmark::State& state) {
  bench::ServerThread server(answerAtOnce);
  Till till(int(state.range(0)));
  const std::vector<OutboxData> rows = test::runTask(till.outbox.pending());
  std::vector<std::string> events, sales;
  for (const OutboxData& row : rows) {
    events.push_back(utf8(row.operationUuid));
    sales.push_back(parseJson(row.payloadJson)->at("client_uuid").get<std::string>());
  }
  QNetworkAccessManager client;
  const QString base = server.url() + kApi;

  bench::RawDb r(till.path);
  if (!bench::keepOnlyTriggers(state, r.db, bench::kSearchTriggers)) return;
  // The due page in queue order is read by an index of the status, in row order: 50 rows
  // whatever waits behind them.
  r.exec("CREATE INDEX IF NOT EXISTS outbox_queue ON outbox (status)");
  sqlite3_stmt* due = r.prep(
      "SELECT operation_uuid, type, payload_json FROM outbox WHERE status = 'pending' AND "
      "(next_attempt_at IS NULL OR next_attempt_at <= ?) ORDER BY rowid LIMIT 50");
  sqlite3_stmt* mark = r.prep(
      "UPDATE outbox SET status = 'applied', last_error = NULL WHERE operation_uuid = ? AND "
      "status = 'pending'");
  sqlite3_stmt* reconcile = r.prep(
      "UPDATE orders SET server_id = ?, server_number = ?, synced = 1 WHERE client_uuid = ?");
  const auto text = [](sqlite3_stmt* st, int column) {
    return QByteArrayView(reinterpret_cast<const char*>(sqlite3_column_text(st, column)),
                          sqlite3_column_bytes(st, column));
  };
  for (auto _ : state) {
    state.PauseTiming();
    r.exec("UPDATE outbox SET status = 'pending' WHERE status = 'applied'");
    state.ResumeTiming();
    // The body from the stored texts as they are: the least a push can do to send them.
    QByteArray pushBody = "{\"operations\":[";
    bool first = true;
    sqlite3_bind_int64(due, 1, QDateTime::currentSecsSinceEpoch());
    while (sqlite3_step(due) == SQLITE_ROW) {
      if (!first) pushBody += ',';
      first = false;
      pushBody += "{\"uuid\":\"";
      pushBody += text(due, 0);
      pushBody += "\",\"type\":\"";
      pushBody += text(due, 1);
      pushBody += "\",\"payload\":";
      pushBody += text(due, 2);
      pushBody += '}';
    }
    sqlite3_reset(due);
    pushBody += "]}";
    const Json answer = test::runTask(exchanges(client, base, pushBody));
    benchmark::DoNotOptimize(answer);
    r.exec("BEGIN IMMEDIATE");
    for (size_t i = 0; i < events.size(); ++i) {
      bench::RawDb::text(mark, 1, events[i]);
      bench::RawDb::done(mark);
      sqlite3_bind_int64(reconcile, 1, 501 + static_cast<int64_t>(i));
      sqlite3_bind_int64(reconcile, 2, 1 + static_cast<int64_t>(i));
      bench::RawDb::text(reconcile, 3, sales[i]);
      bench::RawDb::done(reconcile);
    }
    r.exec("COMMIT");
  }
}
BENCHMARK(BM_SyncPass_Floor)->Arg(50)->Arg(2000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// One pass left to run on its own; `running` is cleared when it ends.
QCoro::Task<> passInBackground(SyncWorker& worker, std::shared_ptr<bool> running) {
  auto pass = worker.syncOnce();
  co_await pass;
  *running = false;
}

// A sale recorded on the event loop (createOrder, from the call to its commit seen there), one
// after another; with `passes`, passes run meanwhile, each started when the last one ends. Its
// time is the sale's; the worst is its counter.
void recordSales(benchmark::State& state, bool passes) {
  bench::ServerThread server(answerAtOnce);
  Till till(int(state.range(0)));
  PosApi api(AppConfig(server.url()), tokenReader());
  SyncWorker worker(api, till.db, till.outbox, till.settings, till.orders);
  const NewOrder sale = oneLineSale();
  auto running = std::make_shared<bool>(false);
  int64_t passesRun = 0;
  double worst = 0;
  for (auto _ : state) {
    if (passes && !*running) {
      till.requeue();  // awaited before the sale: it never overlaps one
      *running = true;
      ++passesRun;
      passInBackground(worker, running);
    }
    QElapsedTimer clock;
    clock.start();
    test::runTask(till.orders.createOrder(sale));
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    state.SetIterationTime(seconds);
    worst = std::max(worst, seconds);
  }
  test::waitUntil([&] { return !*running; });
  state.counters["worst_ms"] = worst * 1e3;
  state.counters["passes"] = double(passesRun);
}

// Argument: the unsent events.
void BM_SaleDuringPasses(benchmark::State& state) { recordSales(state, true); }
BENCHMARK(BM_SaleDuringPasses)
    ->Arg(10000)
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_SaleAlone(benchmark::State& state) { recordSales(state, false); }
BENCHMARK(BM_SaleAlone)->Arg(0)->Iterations(300)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::runBenchmarks(argc, argv, [](const bench::RatioReporter& r) {
    for (const char* unsent : {"50", "2000", "10000"}) {
      r.printRatio(std::string("BM_SyncPass_Push50/") + unsent,
                   std::string("BM_SyncPass_Floor/") + unsent, 1.5);
    }
    r.printRatio("BM_SyncPass_Push50/10000", "BM_SyncPass_Push50/50", 1.3, "with 50 unsent");
    r.printTime("BM_SaleDuringPasses/10000", "ms a sale during passes, 10,000 unsent", 50);
    r.printRatio("BM_SaleDuringPasses/10000", "BM_SaleAlone/0", 2.0,
                 "the same sale, nothing unsent, no pass");
    r.printCounter("BM_SaleDuringPasses/10000", "worst_ms", "ms at worst", 50);
  });
}
