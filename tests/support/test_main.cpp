#include <gtest/gtest.h>

#include "core/app_config.h"
#include "temp_data_dir.h"
#include "test_fixtures.h"

#ifdef CORVANTA_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#elif defined(CORVANTA_TEST_GUI)
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#if defined(CORVANTA_TEST_WIDGETS) && defined(__SANITIZE_ADDRESS__)
// A screen closed while one of its tasks awaits a dialog's or a reply's signal leaves that
// coroutine suspended for good (QCoro does not resume it when the sender goes), so its frame is
// never freed. Memory errors still fail the widget suites; their leaks are not counted.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif

#ifdef __SANITIZE_ADDRESS__
// OpenSSL keeps an error queue and other state per thread, freed only when a thread ends
// through OpenSSL's own hook; the HTTP and pool threads Qt ends at exit leave theirs behind.
// This would also hide an OpenSSL object we leaked; ours are held with their free functions.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:CRYPTO_zalloc\nleak:CRYPTO_malloc\nleak:CRYPTO_strdup\nleak:CRYPTO_strndup\n"
         "leak:ERR_vset_error\nleak:OPENSSL_sk_deep_copy\n";
}
#endif

#ifdef CORVANTA_TEST_WIDGETS
// The offscreen platform says this on every top-level resize; thousands of the same line would
// bury a failing test's own message in CI's log.
QtMessageHandler previousHandler = nullptr;
void dropPlatformChatter(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (text == QLatin1String("This plugin does not support propagateSizeHints()")) return;
  if (previousHandler) previousHandler(type, context, text);
}
#endif

// Compiled into each suite: widget suites get a QApplication, GUI suites (fonts, painting) a
// QGuiApplication, the others a core one.
int main(int argc, char** argv) {
  using corvanta::AppConfig;
  // A suite may give the offscreen platform its own screens (offscreen:configfile=...).
  if (!qEnvironmentVariable("QT_QPA_PLATFORM").startsWith(QStringLiteral("offscreen")))
    qputenv("QT_QPA_PLATFORM", "offscreen");
#ifndef CORVANTA_TEST_WITH_SPOOLER
  // The machine's printers are none of the tests' business.
  qputenv("CORVANTA_NO_SPOOLER", "true");
#endif
  // A till made without a server of its own talks to a closed port of this machine, never to
  // the built-in server or to one named by the developer's shell.
  qunsetenv("CORVANTA_BASE_URL");
  AppConfig::setProcessDefaultBaseUrl(corvanta::test::kUnreachableServer);
  TestApplication app(argc, argv);
#ifdef CORVANTA_TEST_WIDGETS
  previousHandler = qInstallMessageHandler(dropPlatformChatter);
#endif
  ::testing::InitGoogleTest(&argc, argv);
  corvanta::test::installDataDirListener();
  return RUN_ALL_TESTS();
}
