// A receipt printed at once, and a flush that prints one waiting receipt, each to the last byte
// at a printer on 127.0.0.1, against the floor: a plain connect, write and close of the same
// bytes, between the two commits the print queue makes durable (the job recorded before the
// send, so that a till that dies mid-print finds it again; then marked done).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QGuiApplication>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include "bench_support.h"
#include "data/local/settings_repository.h"
#include "fake_printer.h"
#include "platform/secure_store_file.h"
#include "print/escpos_renderer.h"
#include "print/print_service.h"
#include "print/ticket_builder.h"
#include "ratio_reporter.h"
#include "run_task.h"

using namespace corvanta;

namespace {

const QString kOrder = QStringLiteral("3f2a9c1e-0000-4000-8000-00000000b001");

// Runs the event loop until `done` holds, woken by events rather than by a polling tick.
template <class Pred>
void spinUntil(Pred done) {
  QTimer guard;
  guard.start(50);  // a wake-up now and then, should an event be missed
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

struct Till {
  QTemporaryDir dir;
  QString path = dir.path() + "/till.sqlite";
  PosDatabase db{LazyConnection{[p = path] { return p; }}};
  FileSecureStore store{dir.path()};
  SettingsRepository settings{db, store};
  test::FakePrinter printer;
  PrintService service{db, settings};

  Till() {
    test::runTask(settings.setPrinterConfig(Json::object(
        {{"connection", "network"}, {"host", "127.0.0.1"}, {"port", printer.port()}})));
    OrdersCompanion o;
    o.clientUuid = kOrder;
    o.localNumber = std::optional<QString>(QStringLiteral("T1-0007"));
    o.totalCents = 2500;
    o.paymentStatus = QStringLiteral("paid");
    o.paymentMethod = std::optional<QString>(QStringLiteral("cash"));
    o.createdAt = QDateTime::currentDateTimeUtc();
    test::runTask(db.insert(db.orders, o));
    for (int i = 0; i < 4; ++i) {
      OrderItemsCompanion l;
      l.orderUuid = kOrder;
      l.name = QStringLiteral("Brushing");
      l.quantity = 1;
      l.unitPriceCents = std::optional<int64_t>(625);
      l.lineTotalCents = std::optional<int64_t>(625);
      test::runTask(db.insert(db.orderItems, l));
    }
  }
  QByteArray receiptBytes() {
    TicketBuilder builder(db, settings);
    const std::optional<Json> ticket = test::runTask(builder.buildTicket(kOrder));
    return EscPosRenderer::render(*ticket, 576);
  }
  void waitForPrinted(size_t connections) {
    spinUntil([&] {
      size_t ended = 0;
      for (const auto& c : printer.connections()) ended += c->ended ? 1 : 0;
      return ended >= connections;
    });
  }
};

void BM_PrintOrderReceipt(benchmark::State& state) {
  Till till;
  size_t n = 0;
  for (auto _ : state) {
    if (!test::runTask(till.service.printOrderReceipt(kOrder, true))) {
      state.SkipWithError("not printed");
      break;
    }
    till.waitForPrinted(++n);
  }
}

void BM_FlushOneReceipt(benchmark::State& state) {
  Till till;
  TicketBuilder builder(till.db, till.settings);
  const QString payload = jsonText(*test::runTask(builder.buildTicket(kOrder)));
  size_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    PrintOutboxCompanion row;
    row.type = QStringLiteral("receipt");
    row.payloadJson = payload;
    row.createdAt = QDateTime::currentDateTimeUtc();
    test::runTask(till.db.insert(till.db.printOutbox, row));
    state.ResumeTiming();
    if (test::runTask(till.service.flush()) != 1) {
      state.SkipWithError("not printed");
      break;
    }
    till.waitForPrinted(++n);
  }
}

// The least a recorded print can do: the job's row committed, one connection that writes the
// bytes and closes, the row marked done; raw SQLite on the same file (WAL, synchronous FULL).
void BM_RawConnectWriteClose(benchmark::State& state) {
  Till till;
  const QByteArray bytes = till.receiptBytes();
  test::runTask(till.db.count(till.db.printOutbox));  // the file exists, with the till's schema
  sqlite3* raw = nullptr;
  sqlite3_open(till.path.toUtf8().constData(), &raw);
  sqlite3_exec(raw, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  if (!bench::keepOnlyTriggers(state, raw, {})) {
    sqlite3_close(raw);
    return;
  }
  sqlite3_stmt* record = nullptr;
  sqlite3_prepare_v2(raw,
                     "INSERT INTO print_outbox (type, payload_json, attempts, status, created_at) "
                     "VALUES ('receipt', ?, 0, 'printing', ?)",
                     -1, &record, nullptr);
  sqlite3_stmt* done = nullptr;
  sqlite3_prepare_v2(raw, "UPDATE print_outbox SET status = 'done', attempts = 1 WHERE id = ?", -1,
                     &done, nullptr);
  TicketBuilder builder(till.db, till.settings);
  const std::string payload = jsonText(*test::runTask(builder.buildTicket(kOrder))).toStdString();
  size_t n = 0;
  for (auto _ : state) {
    sqlite3_bind_text(record, 1, payload.data(), int(payload.size()), SQLITE_STATIC);
    sqlite3_bind_int64(record, 2, QDateTime::currentSecsSinceEpoch());
    sqlite3_step(record);
    sqlite3_reset(record);
    const int64_t id = sqlite3_last_insert_rowid(raw);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, till.printer.port());
    spinUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; });
    socket.write(bytes);
    socket.disconnectFromHost();
    till.waitForPrinted(++n);
    sqlite3_bind_int64(done, 1, id);
    sqlite3_step(done);
    sqlite3_reset(done);
  }
  sqlite3_finalize(record);
  sqlite3_finalize(done);
  sqlite3_close(raw);
}

BENCHMARK(BM_PrintOrderReceipt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlushOneReceipt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawConnectWriteClose)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  return corvanta::bench::runBenchmarks<QGuiApplication>(
      argc, argv, [](const corvanta::bench::RatioReporter& r) {
        r.printTime("BM_PrintOrderReceipt", "ms per receipt", 50);
        r.printTime("BM_FlushOneReceipt", "ms per flush", 50);
        r.printRatio("BM_PrintOrderReceipt", "BM_RawConnectWriteClose", 20.0);
        r.printRatio("BM_FlushOneReceipt", "BM_RawConnectWriteClose", 20.0);
      });
}
