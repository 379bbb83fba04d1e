/*
 * Checks the stores that keep secrets in a file or in the Secret Service, and the factory that
 * picks between them. expectRoundTrip holds the contract both kinds must meet, and runTask turns
 * each store call into its result or exception. The file tests look at permissions, a planted link
 * and damaged content on disk. The keychain tests run only with a private keyring, and also check
 * that a token moves from the file into the service and that a removal clears both places.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "platform/secure_store.h"
#include "platform/secure_store_file.h"
#include "run_task.h"
#include "temp_data_dir.h"
#include "test_fixtures.h"

#ifndef Q_OS_WIN
#include "platform/secure_store_keychain.h"
#endif

namespace corvanta {
namespace {

using test::runTask;

const QString kEntry = QStringLiteral("pos_terminal_token");

// Write, overwrite, read back, delete: the contract every back-end keeps.
void expectRoundTrip(SecureStore& store) {
  const QString other = QStringLiteral("p2p_secret");
  // The entry must be absent at the start, so a leftover from an earlier run fails here.
  EXPECT_EQ(runTask(store.read(kEntry)), std::nullopt);
  runTask(store.remove(kEntry));  // missing entry: no error

  runTask(store.write(kEntry, QStringLiteral("first")));
  // A second entry stands between the two writes of the first, so a store that loses its
  // neighbours on overwrite or removal is noticed.
  runTask(store.write(other, QStringLiteral("kept")));
  // The line break and the Arabic letter, which Latin-1 cannot hold, show up a store that cuts at
  // a line end or narrows the text.
  const QString value = QStringLiteral("tok\u00e9n\nline two \u0627");
  runTask(store.write(kEntry, value));
  EXPECT_EQ(runTask(store.read(kEntry)), value);

  runTask(store.remove(kEntry));
  EXPECT_EQ(runTask(store.read(kEntry)), std::nullopt);
  EXPECT_EQ(runTask(store.read(other)), QStringLiteral("kept"));
  // A keyring outlives the store object, so the entry is removed to let the round trip run again.
  runTask(store.remove(other));
}

class FileSecureStoreTest : public ::testing::Test {
 protected:
  QString folder = test::testDataDir() + QStringLiteral("/app/secure");
};

TEST_F(FileSecureStoreTest, KeepsEntriesAcrossInstances) {
  FileSecureStore store(folder);
  expectRoundTrip(store);

  runTask(store.write(kEntry, QStringLiteral("abc")));
  // A second object must find the entry, so the value cannot live only in the members of the
  // first.
  FileSecureStore reopened(folder);
  EXPECT_EQ(runTask(reopened.read(kEntry)), QStringLiteral("abc"));
}

#ifndef Q_OS_WIN
TEST_F(FileSecureStoreTest, OnlyTheUserCanReadTheFileAndFolder) {
  FileSecureStore store(folder);
  runTask(store.write(kEntry, QStringLiteral("abc")));

  const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
  const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                      QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
  const auto filePermissions = QFile::permissions(store.filePath());
  // The mask drops the extra bits Qt reports for the current user, which would break a direct
  // comparison. What remains must be 0600 for the file and 0700 for the folder, which needs the
  // execute bit to be entered.
  EXPECT_EQ(filePermissions & (owner | QFileDevice::ExeOwner | others), owner);
  EXPECT_EQ(QFile::permissions(folder) & (owner | QFileDevice::ExeOwner | others),
            owner | QFileDevice::ExeOwner);
  EXPECT_FALSE(QFileInfo::exists(store.filePath() + QStringLiteral(".tmp")));

  // A folder that exists with looser rights is tightened at the next write.
  QFile::setPermissions(
      folder, QFile::permissions(folder) | QFileDevice::ReadOther | QFileDevice::ExeOther);
  runTask(store.write(kEntry, QStringLiteral("def")));
  // The folder stood at 0705 before the write; no group or other bit may be left.
  EXPECT_EQ(QFile::permissions(folder) & others, QFileDevice::Permissions());
}

TEST_F(FileSecureStoreTest, NeverWritesThroughAPlantedTemporaryFile) {
  FileSecureStore store(folder);
  // This first write creates the folder, without which the link below could not be made.
  runTask(store.write(kEntry, QStringLiteral("abc")));
  const QString victim = test::testDataDir() + QStringLiteral("/victim");
  {
    QFile f(victim);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("untouched");
  }
  // On Unix this is a symbolic link at the temporary name. A store that simply opened that name
  // for writing would follow it and overwrite the victim.
  ASSERT_TRUE(QFile::link(victim, store.filePath() + QStringLiteral(".tmp")));

  runTask(store.write(kEntry, QStringLiteral("secret value")));

  QFile f(victim);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("untouched"));
  // Refusing to write would not be enough: the new value must also have been stored.
  EXPECT_EQ(runTask(store.read(kEntry)), QStringLiteral("secret value"));
}
#endif

TEST_F(FileSecureStoreTest, ADamagedFileReadsAsEmptyAndTheNextWriteHealsIt) {
  FileSecureStore store(folder);
  runTask(store.write(kEntry, QStringLiteral("abc")));
  {
    // The inner scope closes the file, so the broken text is on disk before the store reads it.
    QFile f(store.filePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("{not json");
  }
  EXPECT_EQ(runTask(store.read(kEntry)), std::nullopt);
  runTask(store.write(kEntry, QStringLiteral("again")));
  EXPECT_EQ(runTask(store.read(kEntry)), QStringLiteral("again"));
}

TEST_F(FileSecureStoreTest, AFolderThatCannotBeMadeIsAnErrorWithoutTheValue) {
  FileSecureStore store(test::fileInTheWay() + QStringLiteral("/secure"));
  try {
    runTask(store.write(kEntry, QStringLiteral("do-not-show-me")));
    FAIL() << "expected a failure";
  } catch (const SecureStoreException& e) {
    // Error texts can end up in logs, so the message must not carry the value that was being
    // written.
    EXPECT_EQ(std::string(e.what()).find("do-not-show-me"), std::string::npos);
  }
}

#ifndef Q_OS_WIN
TEST(SecureStoreFactory, FallsBackToTheFileWithoutASessionBus) {
  const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  // No socket exists at this path, so the factory cannot reach a session bus. The former address
  // is put back at the end for later tests.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
  const QString folder = test::testDataDir() + QStringLiteral("/secure");
  const std::unique_ptr<SecureStore> store = runTask(createSecureStore(folder));
  // The cast also accepts a class derived from FileSecureStore.
  auto* file = dynamic_cast<FileSecureStore*>(store.get());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(QFileInfo(file->filePath()).absolutePath(), QFileInfo(folder).absoluteFilePath());
  qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
}

// These run in their own CTest entry, under a private bus with a throw-away keyring, and
// never against the keyring of the desktop the tests happen to run in.
class KeychainSecureStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // This check comes first, so that without the private keyring the service is not even
    // contacted.
    if (qEnvironmentVariable("CORVANTA_PRIVATE_KEYRING") != QLatin1String("1")) {
      GTEST_SKIP() << "runs under with_private_keyring.sh only";
    }
    // The fixture has the same name as the class under test, so the class needs its namespace in
    // front here.
    if (!runTask(corvanta::KeychainSecureStore::isAvailable(service))) {
      GTEST_SKIP() << "no Secret Service reachable";
    }
  }
  const QString service = QStringLiteral("corvanta-test");
};

TEST_F(KeychainSecureStore, KeepsEntriesInTheSecretService) {
  corvanta::KeychainSecureStore store(service);
  expectRoundTrip(store);

  runTask(store.write(kEntry, QStringLiteral("abc")));
  corvanta::KeychainSecureStore reopened(service);
  EXPECT_EQ(runTask(reopened.read(kEntry)), QStringLiteral("abc"));
  // Leaves the keyring without the entry, as expectRoundTrip demands at its start.
  runTask(reopened.remove(kEntry));
}

TEST_F(KeychainSecureStore, IsTheFactorysChoiceAndAdoptsWhatTheFileKept) {
  // A start without the Secret Service paired the till into the file.
  const QString folder = test::testDataDir() + QStringLiteral("/secure");
  FileSecureStore file(folder);
  runTask(file.write(kEntry, QStringLiteral("tok-from-file")));

  const std::unique_ptr<SecureStore> store = runTask(createSecureStore(folder));
  EXPECT_NE(dynamic_cast<corvanta::KeychainSecureStore*>(store.get()), nullptr);
  // The token is moved and not copied: the file no longer has it once the factory has returned.
  EXPECT_EQ(runTask(file.read(kEntry)), std::nullopt);
  // This local store hides the fixture's `service` name and opens "corvanta", the name under which
  // the factory's store is expected to keep its entries.
  corvanta::KeychainSecureStore service(QStringLiteral("corvanta"));
  EXPECT_EQ(runTask(service.read(kEntry)), QStringLiteral("tok-from-file"));
  EXPECT_EQ(runTask(store->read(kEntry)), QStringLiteral("tok-from-file"));
  runTask(store->remove(kEntry));
  EXPECT_EQ(runTask(service.read(kEntry)), std::nullopt);
}

// The back-end can change between starts: whichever holds the token, a removal clears both.
TEST_F(KeychainSecureStore, ARemovalReachesTheOtherBackEndToo) {
  const QString folder = test::testDataDir() + QStringLiteral("/secure");
  FileSecureStore file(folder);
  corvanta::KeychainSecureStore service(this->service);

  corvanta::KeychainSecureStore withFile(this->service, folder);
  runTask(withFile.write(kEntry, QStringLiteral("tok-service")));
  // The file is written after the service, because a write through withFile clears the file's
  // copy. Only in this order do both places hold a token when the removal runs.
  runTask(file.write(kEntry, QStringLiteral("tok-file")));
  runTask(withFile.remove(kEntry));
  EXPECT_EQ(runTask(service.read(kEntry)), std::nullopt);
  EXPECT_EQ(runTask(file.read(kEntry)), std::nullopt);

  // A write into the service leaves no older copy in the file.
  runTask(file.write(kEntry, QStringLiteral("tok-old")));
  runTask(withFile.write(kEntry, QStringLiteral("tok-new")));
  EXPECT_EQ(runTask(file.read(kEntry)), std::nullopt);

  // The file store of a start without a usable service still clears the service's entry.
  FallbackFileSecureStore fallback(folder, this->service);
  // The service still holds "tok-new" from the step above when the fallback is created, so the
  // last check has a real entry to see removed.
  runTask(fallback.write(kEntry, QStringLiteral("tok-file")));
  runTask(fallback.remove(kEntry));
  EXPECT_EQ(runTask(fallback.read(kEntry)), std::nullopt);
  EXPECT_EQ(runTask(service.read(kEntry)), std::nullopt);
}
#endif

}  // namespace
}  // namespace corvanta
