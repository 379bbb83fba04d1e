#include <QApplication>
#include <QPointer>
#include <cstdio>
#include <memory>

#include "app/startup.h"
#include "core/build_version.h"
#include "data/local/pos_database.h"
#include "ui/corvanta_app.h"
#include "ui/startup_error_screen.h"
#include "ui/ui_error_log.h"

using namespace corvanta;

int main(int argc, char** argv) {
#ifdef Q_OS_LINUX
  // Without a display Qt aborts with a core dump: say what is missing instead.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    std::fputs("No display: start it in a desktop session\n", stderr);
    return 1;
  }
#endif
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("corvanta"));
  setApplicationVersion(QString::fromLatin1(kBuildVersion));
  installUiErrorLog();

  // Opened at the first query, during the build; kept until the process ends.
  PosDatabase database;

  std::unique_ptr<ServiceRegistry> registry;
  std::unique_ptr<QWidget> window;
  startApplication(
      database, StartupOptions{},
      [&](StartupResult result) {
        registry = std::move(result.registry);
        window = std::make_unique<CorvantaApp>(*registry, result.root);
        window->show();
      },
      [&](QString failure) {
        window = std::make_unique<StartupErrorScreen>(failure);
        window->resize(900, 600);
        window->show();
      });
  const int code = QApplication::exec();
  window.reset();
  return code;
}
