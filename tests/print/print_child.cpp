// A till that only prints, run as a child of the crash tests so that they can kill it mid-send:
//   print_child receipt <order uuid>   the receipt of a payment just taken, printed directly
//   print_child flush                  one pass of the print queue
// It prints on the printer of the data folder's settings (CORVANTA_DATA_DIR) and writes
// "printed <n>" when it is done.
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

#include "data/local/data_directory.h"
#include "data/local/pos_database.h"
#include "data/local/settings_repository.h"
#include "platform/secure_store_file.h"
#include "print/print_service.h"

namespace {

using namespace corvanta;

QCoro::Task<int> run(PrintService& print, QStringList arguments) {
  if (arguments.value(1) == QLatin1String("receipt")) {
    auto printing = print.printOrderReceipt(arguments.value(2));
    const bool printed = co_await printing;
    co_return printed ? 1 : 0;
  }
  auto flushing = print.flush();
  const int printed = co_await flushing;
  co_return printed;
}

QCoro::Task<> runAndQuit(PrintService& print, QStringList arguments) {
  int printed = -1;
  try {
    auto running = run(print, std::move(arguments));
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
  QTimer::singleShot(0, &app, [&print, arguments] { runAndQuit(print, arguments); });
  return app.exec();
}
