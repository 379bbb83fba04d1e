#include <QApplication>
#include <cstdio>
#include <memory>

#include "app/shell/startup.h"
#include "core/build_version.h"
#include "data/local/pos_database.h"
#include "platform/host.h"
#include "ui/root/corvanta_app.h"
#include "ui/shell/startup_error_screen.h"
#include "ui/shell/till_window.h"
#include "ui/shell/ui_error_log.h"

using namespace corvanta;

int main(int argc, char** argv) {
  // Before anything is written or made: the console, then COM for the whole run.
  host::attachConsole();
  const host::ComApartment com;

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
  // Hidden until the first screen, the till's or the error's, is laid out in it.
  TillWindow window;
  startApplication(
      database, StartupOptions{},
      [&](StartupResult result) {
        registry = std::move(result.registry);
        window.present(std::make_unique<CorvantaApp>(*registry, result.root));
      },
      [&](QString failure) { window.present(std::make_unique<StartupErrorScreen>(failure)); });
  const int code = QApplication::exec();
  window.clear();
  return code;
}
