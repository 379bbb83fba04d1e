#include <gtest/gtest.h>

#include "temp_data_dir.h"

#ifdef CORVANTA_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

// Compiled into each suite: widget suites get a QApplication, the others a core one.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  TestApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  corvanta::test::installDataDirListener();
  return RUN_ALL_TESTS();
}
