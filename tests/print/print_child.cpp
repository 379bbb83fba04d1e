// A till that only prints, run as a child of the crash tests so that they can kill it mid-send:
//   print_child receipt <order uuid>   the receipt of a payment just taken, printed directly
//   print_child flush                  one pass of the print queue
//   print_child close-day <day uuid>   a day's closing as the orders screen makes it in direct
//                                      printing (its report's job written with it), then idle
//                                      until killed, as a till between the closing and the print
// It prints on the printer of the data folder's settings (CORVANTA_DATA_DIR) and writes
// "printed <n>" when it is done.
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

#include <QCoro/QCoroTimer>

#include "data/local/data_directory.h"
#include "data/local/orders_repository.h"
#include "data/local/outbox_repository.h"
#include "data/local/pos_database.h"
#include "data/local/settings_repository.h"
#include "platform/secure_store_file.h"
#include "print/print_service.h"

namespace {

using namespace corvanta;

QCoro::Task<int> closeDay(PosDatabase& db, PrintService& print, QString dayUuid) {
  OutboxRepository outbox(db);
  OrdersRepository orders(db, outbox, QStringLiteral("term-1"));
  KeptReport kept{Json{{"date", "2025-03-05"},
                       {"opened_at", "2025-03-05 08:00:00.000"},
                       {"closed_at", "2025-03-05 20:00:00.000"},
                       {"closed_by", "Sara"},
                       {"orders_count", 2},
                       {"total", 30.0},
                       {"cash", 20.0},
                       {"card", 10.0},
                       {"unpaid", 0.0}}};
  auto building = print.reportTicket(true, kept.report);
  kept.printTicket = co_await building;
  kept.printType = QStringLiteral("day_report");
  auto closing = orders.closeDayByUuid(dayUuid, false, std::move(kept));
  const bool closed = co_await closing;
  std::printf("closed %d\n", closed ? 1 : 0);
  std::fflush(stdout);
  // Signing out and leaving the screen come next: the test kills the till in between.
  auto idling = QCoro::sleepFor(std::chrono::minutes(1));
  co_await idling;
  co_return 0;
}

QCoro::Task<int> run(PosDatabase& db, PrintService& print, QStringList arguments) {
  if (arguments.value(1) == QLatin1String("close-day")) {
    auto closing = closeDay(db, print, arguments.value(2));
    co_return co_await closing;
  }
  if (arguments.value(1) == QLatin1String("receipt")) {
    auto printing = print.printOrderReceipt(arguments.value(2));
    const bool printed = co_await printing;
    co_return printed ? 1 : 0;
  }
  auto flushing = print.flush();
  const int printed = co_await flushing;
  co_return printed;
}

QCoro::Task<> runAndQuit(PosDatabase& db, PrintService& print, QStringList arguments) {
  int printed = -1;
  try {
    auto running = run(db, print, std::move(arguments));
    printed = co_await running;
  } catch (...) {
    QCoreApplication::exit(2);
    co_return;
  }
  std::printf("printed %d\n", printed);
  std::fflush(stdout);
  QCoreApplication::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList arguments = app.arguments();
  if (arguments.size() < 2) return 64;
  PosDatabase db;
  FileSecureStore store(dataDirectory());
  SettingsRepository settings(db, store);
  PrintService print(db, settings);
  QTimer::singleShot(0, &app, [&db, &print, arguments] { runAndQuit(db, print, arguments); });
  return app.exec();
}
