/*
 * Checks where token files are looked for and that deleting them covers the data folder and the
 * one under HOME. The tests change the process's HOME, which decides the third place, and the
 * deletion test works on real files below the test data folder.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "data/local/token_files.h"
#include "temp_data_dir.h"
#include "test_fixtures.h"

namespace corvanta {
namespace {

// HOME is the process's own: each test puts it back.
class TokenFiles : public ::testing::Test {
 protected:
  static void touch(const QString& path) { test::writeFile(path, "token-value"); }

 private:
  test::SavedHome _home;
};

TEST_F(TokenFiles, AreLookedForInTheDataFolderBesideTheProgramAndUnderHome) {
  const QString data = test::testDataDir();
  const QString program = QCoreApplication::applicationDirPath();

  qputenv("HOME", "/home/till");
  EXPECT_EQ(tokenFileCandidates(), (QStringList{data + "/token.txt", program + "/token.txt",
                                                QStringLiteral("/home/till/lumivo/token.txt")}));

  // An empty HOME still counts as set and gives a path from the root; only an unset one, below,
  // drops the third place. value(2) gives an empty string if the list is shorter, so a missing
  // entry fails the comparison without reading past the end.
  qputenv("HOME", "");
  EXPECT_EQ(tokenFileCandidates().value(2), QStringLiteral("/lumivo/token.txt"));

  qunsetenv("HOME");
  EXPECT_EQ(tokenFileCandidates(), (QStringList{data + "/token.txt", program + "/token.txt"}));
}

TEST_F(TokenFiles, DeletingGoesOnPastAFileThatStays) {
  const QString home = test::testDataDir() + QStringLiteral("/home");
  qputenv("HOME", home.toUtf8());
  deleteTokenFiles();  // none there: no error

  // A folder in the first place cannot be removed as a file; the last place is still cleared.
  QDir().mkpath(test::testDataDir() + QStringLiteral("/token.txt"));
  touch(home + QStringLiteral("/lumivo/token.txt"));
  deleteTokenFiles();
  EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/lumivo/token.txt")));
  EXPECT_TRUE(QFileInfo(test::testDataDir() + QStringLiteral("/token.txt")).isDir());

  // The folder has to go first, since a file cannot take a name that a folder holds.
  QDir(test::testDataDir() + QStringLiteral("/token.txt")).removeRecursively();
  touch(test::testDataDir() + QStringLiteral("/token.txt"));
  deleteTokenFiles();
  EXPECT_FALSE(QFileInfo::exists(test::testDataDir() + QStringLiteral("/token.txt")));
}

}  // namespace
}  // namespace corvanta
