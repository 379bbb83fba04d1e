/*
 * Points CORVANTA_DATA_DIR at different places and checks which folder dataDirectory() returns and
 * that it exists afterwards.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/errors.h"
#include "data/local/data_directory.h"
#include "temp_data_dir.h"
#include "test_fixtures.h"

namespace corvanta {
namespace {

TEST(DataDirectory, UsesTheVariableAndCreatesMissingParents) {
  const QString nested = test::testDataDir() + QStringLiteral("/a/b/c");
  qputenv("CORVANTA_DATA_DIR", nested.toUtf8());
  EXPECT_EQ(dataDirectory(), nested);
  EXPECT_TRUE(QFileInfo(nested).isDir());
}

TEST(DataDirectory, EmptyVariableMeansDataBesideTheProgram) {
  // Set but empty counts as not given.
  qputenv("CORVANTA_DATA_DIR", "");
  const QString expected = QCoreApplication::applicationDirPath() + QStringLiteral("/data");
  EXPECT_EQ(dataDirectory(), expected);
  EXPECT_TRUE(QFileInfo(expected).isDir());
}

TEST(DataDirectory, AFileInTheWayIsAClearError) {
  // No folder can be made below a regular file, so the call must throw instead of returning a path
  // that cannot be used.
  qputenv("CORVANTA_DATA_DIR", (test::fileInTheWay() + QStringLiteral("/sub")).toUtf8());
  EXPECT_THROW(dataDirectory(), FileSystemException);
}

}  // namespace
}  // namespace corvanta
