// A sync pass that pushes 50 events and marks them, against the floor: one raw read of the due
// rows, their body written by concatenating the stored payloads, the same two HTTP exchanges made
// with a bare client, plus the same row updates in one raw SQLite transaction (no derived sums
// kept).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "bench_support.h"
#include "data/sync/sync_worker.h"
#include "fake_server.h"
#include "platform/secure_store_file.h"
#include "ratio_reporter.h"
#include "run_task.h"

using namespace corvanta;

namespace {

constexpr int kEvents = 50;
const QString kApi = QStringLiteral("/api/v1/pos");

// The in-process server: heartbeat accepted, every operation applied with its numbers.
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

// A terminal with 50 unsent sales.
struct Till {
  QTemporaryDir dir;
  QString path = dir.path() + "/till.sqlite";
  PosDatabase db{LazyConnection{[p = path] { return p; }}};
  FileSecureStore store{dir.path()};
  SettingsRepository settings{db, store};
  OutboxRepository outbox{db};
  OrdersRepository orders{db, outbox, QStringLiteral("3f2a9c1e-0000-4000-8000-000000000001")};

  Till() {
    NewOrder sale;
    sale.paymentStatus = QStringLiteral("paid");
    CartLine line;
    line.itemId = 10;
    line.name = QStringLiteral("Brushing");
    line.unitPriceCents = 500;
    sale.lines = {line};
    for (int i = 0; i < kEvents; ++i) test::runTask(orders.createOrder(sale));
    // Purged just now: the pass only checks the mark, as in most passes.
    test::runTask(db.run([this](Connection& c) {
      SettingsRepository::writeEntry(c, db.syncStateEntries, QStringLiteral("last_purge_at"),
                                     utcIsoText(QDateTime::currentDateTimeUtc()));
    }));
  }
  void requeue() {
    test::runTask(db.run([this](Connection& c) {
      OutboxCompanion set;
      set.status = QStringLiteral("pending");
      c.updateAll(db.outbox, set);
    }));
  }
};

void BM_SyncPass_Push50(benchmark::State& state) {
  test::FakeServer server;
  answerAtOnce(server);
  Till till;
  PosApi api(AppConfig(server.url()),
             []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("tok"); });
  SyncWorker worker(api, till.db, till.outbox, till.settings, till.orders);
  for (auto _ : state) {
    state.PauseTiming();
    till.requeue();
    state.ResumeTiming();
    const SyncOutcome outcome = test::runTask(worker.syncOnce());
    if (!outcome.ok) state.SkipWithError("the pass failed");
  }
}
BENCHMARK(BM_SyncPass_Push50)->Unit(benchmark::kMicrosecond);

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

void BM_SyncPass_Floor(benchmark::State& state) {
  test::FakeServer server;
  answerAtOnce(server);
  Till till;
  const std::vector<OutboxData> rows = test::runTask(till.outbox.pending());
  std::vector<std::string> events, sales;
  for (const OutboxData& row : rows) {
    events.push_back(utf8(row.operationUuid));
    sales.push_back(parseJson(row.payloadJson)->at("client_uuid").get<std::string>());
  }
  QNetworkAccessManager client;
  const QString base = server.url() + kApi;

  sqlite3* raw = nullptr;
  sqlite3_open(till.path.toUtf8().constData(), &raw);
  bench::dropDerivedSums(raw);
  sqlite3_exec(raw, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  sqlite3_stmt* due = nullptr;
  sqlite3_stmt* mark = nullptr;
  sqlite3_stmt* reconcile = nullptr;
  sqlite3_prepare_v2(raw,
                     "SELECT operation_uuid, type, payload_json FROM outbox "
                     "WHERE status = 'pending' ORDER BY created_at, rowid LIMIT 50",
                     -1, &due, nullptr);
  sqlite3_prepare_v2(raw,
                     "UPDATE outbox SET status = 'applied', last_error = NULL "
                     "WHERE operation_uuid = ?",
                     -1, &mark, nullptr);
  sqlite3_prepare_v2(raw,
                     "UPDATE orders SET server_id = ?, server_number = ?, synced = 1 "
                     "WHERE client_uuid = ?",
                     -1, &reconcile, nullptr);
  const auto text = [](sqlite3_stmt* st, int column) {
    return QByteArrayView(reinterpret_cast<const char*>(sqlite3_column_text(st, column)),
                          sqlite3_column_bytes(st, column));
  };
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3_exec(raw, "UPDATE outbox SET status = 'pending'", nullptr, nullptr, nullptr);
    state.ResumeTiming();
    // The body from the stored texts as they are: the least a push can do to send them.
    QByteArray pushBody = "{\"operations\":[";
    bool first = true;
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
    sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (size_t i = 0; i < events.size(); ++i) {
      sqlite3_bind_text(mark, 1, events[i].data(), static_cast<int>(events[i].size()),
                        SQLITE_STATIC);
      sqlite3_step(mark);
      sqlite3_reset(mark);
      sqlite3_bind_int64(reconcile, 1, 501 + static_cast<int64_t>(i));
      sqlite3_bind_int64(reconcile, 2, 1 + static_cast<int64_t>(i));
      sqlite3_bind_text(reconcile, 3, sales[i].data(), static_cast<int>(sales[i].size()),
                        SQLITE_STATIC);
      sqlite3_step(reconcile);
      sqlite3_reset(reconcile);
    }
    sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(due);
  sqlite3_finalize(mark);
  sqlite3_finalize(reconcile);
  sqlite3_close(raw);
}
BENCHMARK(BM_SyncPass_Floor)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return corvanta::bench::runBenchmarks(argc, argv, [](const corvanta::bench::RatioReporter& r) {
    r.printRatio("BM_SyncPass_Push50", "BM_SyncPass_Floor", 2.0);
  });
}
