#include <gtest/gtest.h>

#include "temp_data_dir.h"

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

// Compiled into each suite: widget suites get a QApplication, GUI suites (fonts, painting) a
// QGuiApplication, the others a core one.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  TestApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  corvanta::test::installDataDirListener();
  return RUN_ALL_TESTS();
}
