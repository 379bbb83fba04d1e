/*
 * Checks how the program names itself and where it keeps its data. AppVersion splits a version
 * resource into version, build and names; those names form the levels of the support folder, and
 * the secure store's file is moved into that folder from its earlier place. A move returns the
 * folder to use from then on, so callers go on with whatever path they get back. The folder tests
 * work in temporary directories and change environment variables of the whole process.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "platform/app_support_folder.h"
#include "platform/app_version.h"
#include "platform/secure_store.h"
#include "platform/secure_store_file.h"
#include "run_task.h"
#include "temp_data_dir.h"
#include "test_fixtures.h"

namespace corvanta {
namespace {

using test::runTask;

// The text is cut at "+": the first part, trimmed, is the version and the second is the build
// number. A build that cannot be used becomes 0 and does not spoil the version before it.
TEST(AppVersion, SplitsTheProductVersionAndNamesTheFolder) {
  struct Case {
    std::optional<std::string> productVersion;
    std::optional<std::string> productName;
    std::string version;
    int build;
    std::string folderName;
  };
  // Rows worth knowing: "1.2+-3" gives build 0, not -3; "1.2+99999999999" does not fit an int and
  // gives 0 as well; "1.2+4+5" takes the 4 and ignores the rest. An empty product name counts as
  // missing, so the folder is then named after the program.
  const std::vector<Case> cases{
      {"0.1.9+10", "lumivo", "0.1.9", 10, "lumivo"},
      // No version resource, or no product version: no version, the program's own name.
      {std::nullopt, std::nullopt, "", 0, "program"},
      {std::nullopt, "lumivo", "", 0, "lumivo"},
      {"0.1.9+10", "", "0.1.9", 10, "program"},
      {"abc", "lumivo", "abc", 0, "lumivo"},
      {"1.2.3", "lumivo", "1.2.3", 0, "lumivo"},
      {" 1.2.3 + 7 ", "lumivo", "1.2.3", 7, "lumivo"},
      {"1.2+rc1", "lumivo", "1.2", 0, "lumivo"},
      {"1.2+-3", "lumivo", "1.2", 0, "lumivo"},
      {"1.2+", "lumivo", "1.2", 0, "lumivo"},
      {"1.2+99999999999", "lumivo", "1.2", 0, "lumivo"},
      {"1.2+4+5", "lumivo", "1.2", 4, "lumivo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.productVersion.value_or("(none)"));
    const AppVersion v =
        AppVersion::fromResource(c.productVersion, "com.halvern", c.productName, "program");
    EXPECT_EQ(v.version, c.version);
    EXPECT_EQ(v.build, c.build);
    EXPECT_EQ(v.productName, c.folderName);
  }
}

#ifndef Q_OS_WIN
TEST(AppVersion, OutsideWindowsIsTheBuildsVersion) {
  const AppVersion v = AppVersion::current();
  EXPECT_EQ(v.version, "0.1.9");
  EXPECT_EQ(v.build, 10);
  EXPECT_EQ(v.companyName, "com.halvern");
  EXPECT_EQ(v.productName, "lumivo");
}

// The tests set and unset HOME and XDG_DATA_HOME, which belong to the whole process, so a guard
// for each is held while a test runs.
class AppSupportFolderTest : public ::testing::Test {
 protected:
  test::SavedHome home;
  test::SavedVariable dataHome{"XDG_DATA_HOME"};
  QString base = test::testDataDir();
};

TEST_F(AppSupportFolderTest, IsMadeInTheUsersDataFolder) {
  qputenv("XDG_DATA_HOME", (base + QStringLiteral("/xdg")).toUtf8());
  qputenv("HOME", (base + QStringLiteral("/home")).toUtf8());
  const QString expected = base + QStringLiteral("/xdg/com.halvern/lumivo");
  // Asking for the path also makes the folder, levels included; nothing here creates it
  // beforehand.
  EXPECT_EQ(appSupportFolderPath(), expected);
  EXPECT_TRUE(QFileInfo(expected).isDir());

  // Without it, or with a relative one (not a base folder), under HOME.
  const QString underHome = base + QStringLiteral("/home/.local/share/com.halvern/lumivo");
  for (const char* value : {"", "relative/share"}) {
    SCOPED_TRACE(value);
    qputenv("XDG_DATA_HOME", value);
    EXPECT_EQ(appSupportFolderPath(), underHome);
    EXPECT_TRUE(QFileInfo(underHome).isDir());
  }
  qunsetenv("HOME");
  qunsetenv("XDG_DATA_HOME");
  // With neither variable there is no base, and the result is empty instead of a path relative to
  // the working directory.
  EXPECT_EQ(appSupportFolderPath(), QString());
}

TEST_F(AppSupportFolderTest, AMissingNameAddsNoLevel) {
  const std::filesystem::path root(base.toStdString());
  const AppVersion noResource = AppVersion::fromResource({}, {}, {}, "lumivo");
  // The company is missing here, so its level is skipped and the product folder sits directly
  // under the root.
  EXPECT_EQ(appSupportFolderIn(root, noResource), root / "lumivo");
  EXPECT_TRUE(std::filesystem::is_directory(root / "lumivo"));
  // An empty root gives an empty path, not a relative "lumivo" folder.
  EXPECT_EQ(appSupportFolderIn({}, noResource), std::filesystem::path());
}
#endif

const QString kToken = QStringLiteral("pos_terminal_token");

// Each helper opens a store of its own, so a token that reads back has come from the file and not
// from the memory of the store that wrote it.
class SecureStoreFileMove : public ::testing::Test {
 protected:
  void storeToken(const QString& folder, const QString& value) {
    FileSecureStore store(folder);
    runTask(store.write(kToken, value));
  }
  std::optional<QString> tokenIn(const QString& folder) {
    FileSecureStore store(folder);
    return runTask(store.read(kToken));
  }
  bool hasFile(const QString& folder) {
    return QFileInfo::exists(FileSecureStore(folder).filePath());
  }

  QString earlier = test::testDataDir() + QStringLiteral("/local/corvanta");
  QString folder = test::testDataDir() + QStringLiteral("/share/com.halvern/lumivo");
};

TEST_F(SecureStoreFileMove, MovesTheTokenOnceAndItStillReads) {
  // The accented letter shows that text outside ASCII survives both the storing and the move.
  storeToken(earlier, QStringLiteral("tok\u00e9n"));
  EXPECT_EQ(FileSecureStore::moveFileInto(earlier, folder), folder);
  EXPECT_EQ(tokenIn(folder), QStringLiteral("tok\u00e9n"));
  EXPECT_FALSE(hasFile(earlier));

  // An older version writing the earlier place again leaves the moved file as it is.
  storeToken(earlier, QStringLiteral("older"));
  // The file already in the new folder wins: the second move changes nothing there, so the token
  // stays "tokén" and not "older".
  EXPECT_EQ(FileSecureStore::moveFileInto(earlier, folder), folder);
  EXPECT_EQ(tokenIn(folder), QStringLiteral("tok\u00e9n"));
}

TEST_F(SecureStoreFileMove, NothingToMoveUsesTheNewFolder) {
  EXPECT_EQ(FileSecureStore::moveFileInto(earlier, folder), folder);
  // Choosing the new folder must not leave an empty store file behind.
  EXPECT_FALSE(hasFile(folder));
  // Source and target may be the same folder, which is then simply returned.
  EXPECT_EQ(FileSecureStore::moveFileInto(folder, folder), folder);
}

TEST_F(SecureStoreFileMove, AFailedMoveKeepsTheEarlierFileInUse) {
  storeToken(earlier, QStringLiteral("abc"));
  // Nothing can be made below a file.
  const QString blocked = test::fileInTheWay() + QStringLiteral("/lumivo");
  // The earlier folder comes back, so the caller goes on reading a token that is still there, and
  // the terminal stays paired.
  EXPECT_EQ(FileSecureStore::moveFileInto(earlier, blocked), earlier);
  EXPECT_EQ(tokenIn(earlier), QStringLiteral("abc"));
  EXPECT_FALSE(QFileInfo::exists(blocked));
}

#ifndef Q_OS_WIN
TEST_F(SecureStoreFileMove, TheDefaultFolderTakesTheFileOfTheEarlierPlace) {
  test::SavedVariable dataHome("XDG_DATA_HOME");
  const QString share = test::testDataDir() + QStringLiteral("/xdg");
  qputenv("XDG_DATA_HOME", share.toUtf8());
  // Asked for after XDG_DATA_HOME is set, because Qt derives the location from it.
  const QString qtFolder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
  // Stops the test before it writes a token if Qt were to point outside the temporary directory.
  ASSERT_TRUE(qtFolder.startsWith(share));
  storeToken(qtFolder, QStringLiteral("paired"));

  const QString moved = defaultSecureStoreFolder();
  EXPECT_EQ(moved, share + QStringLiteral("/com.halvern/lumivo"));
  EXPECT_EQ(tokenIn(moved), QStringLiteral("paired"));
  EXPECT_FALSE(hasFile(qtFolder));
  // A second call finds nothing left to move and must still name the same folder, as happens at
  // each later start.
  EXPECT_EQ(defaultSecureStoreFolder(), moved);
}
#endif

}  // namespace
}  // namespace corvanta
