/*
 * Hands every test a temporary folder through one global: the listener makes it before the test's
 * body, exports its path in CORVANTA_DATA_DIR, and deletes it afterwards, so testDataDir() is an
 * empty string outside a running test.
 */
#include "temp_data_dir.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>

namespace corvanta::test {
namespace {

std::unique_ptr<QTemporaryDir> g_dataDir;

// Every test starts with an empty data folder of its own.
class DataDirListener : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    g_dataDir = std::make_unique<QTemporaryDir>();
    qputenv("CORVANTA_DATA_DIR", g_dataDir->path().toUtf8());
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    qunsetenv("CORVANTA_DATA_DIR");
    g_dataDir.reset();
  }
};

}  // namespace

QString testDataDir() { return g_dataDir ? g_dataDir->path() : QString(); }

// GoogleTest owns the appended listener and deletes it, hence the bare `new`.
void installDataDirListener() {
  ::testing::UnitTest::GetInstance()->listeners().Append(new DataDirListener);
}

}  // namespace corvanta::test
