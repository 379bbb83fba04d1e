#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "data/local/offline_credentials.h"
#include "data/local/settings_repository.h"
#include "database_bytes.h"
#include "platform/secure_store_file.h"
#include "run_task.h"
#include "settings_rows.h"
#include "temp_data_dir.h"
#include "test_fixtures.h"

namespace corvanta {
namespace {

using test::runTask;
using Map = SettingsRepository::Map;

const QString kTokenKey = QStringLiteral("pos_terminal_token");
const QString kCredentialsKey = QStringLiteral("pos_offline_credentials");

// HOME is the process's own and the program's folder is shared: both are put back afterwards.
class SettingsTokenTest : public ::testing::Test {
 protected:
  void TearDown() override { QFile::remove(programTokenFile()); }

  void store(const QString& key, const QString& value) { test::storeSetting(db, key, value); }
  std::optional<QString> stored(const QString& key) { return test::storedSetting(db, key); }
  Map storedCredentials() { return Map::parse(stored(kCredentialsKey).value().toStdString()); }

  static QString programTokenFile() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/token.txt");
  }
  static void touch(const QString& path) { test::writeFile(path, "provisioned"); }

  test::SavedHome savedHome;
  PosDatabase db;
  FileSecureStore secureStore{test::testDataDir()};
  // Cheap derivations keep the suite fast; the stored count shows that they were used.
  SettingsRepository settings{db, secureStore, OfflineCredentialOptions{3}};
};

TEST_F(SettingsTokenTest, TheTokenNeverReachesTheDatabaseFile) {
  EXPECT_EQ(runTask(settings.token()), std::nullopt);

  // A plain setting is visible in the raw bytes, so the check below can see one.
  runTask(settings.setBaseUrl(QStringLiteral("https://127.0.0.7")));
  runTask(settings.setToken(QStringLiteral("tok-XYZ")));
  const QByteArray bytes = test::databaseBytes();
  EXPECT_TRUE(bytes.contains("https://127.0.0.7"));
  EXPECT_FALSE(bytes.contains("tok-XYZ"));

  EXPECT_EQ(runTask(settings.token()), QStringLiteral("tok-XYZ"));
  EXPECT_EQ(runTask(secureStore.read(kTokenKey)), QStringLiteral("tok-XYZ"));
  EXPECT_EQ(stored(kTokenKey), std::nullopt);
}

TEST_F(SettingsTokenTest, APlainTokenRowIsMovedIntoTheSecureStoreAndWiped) {
  store(kTokenKey, QStringLiteral("tok-legacy-777"));
  ASSERT_TRUE(test::databaseBytes().contains("tok-legacy-777"));

  EXPECT_EQ(runTask(settings.token()), QStringLiteral("tok-legacy-777"));
  EXPECT_EQ(stored(kTokenKey), std::nullopt);
  EXPECT_EQ(runTask(secureStore.read(kTokenKey)), QStringLiteral("tok-legacy-777"));
  EXPECT_EQ(runTask(settings.token()), QStringLiteral("tok-legacy-777"));
  // Neither the freed space of the file nor the log keeps the old row.
  EXPECT_FALSE(test::databaseBytes().contains("tok-legacy-777"));

  // setToken over a plain row leaves only the secure store's entry.
  store(kTokenKey, QStringLiteral("tok-legacy-888"));
  runTask(settings.setToken(QStringLiteral("tok-new")));
  EXPECT_EQ(stored(kTokenKey), std::nullopt);
  EXPECT_EQ(runTask(settings.token()), QStringLiteral("tok-new"));
  EXPECT_FALSE(test::databaseBytes().contains("tok-legacy-888"));
}

TEST_F(SettingsTokenTest, AMoveUnderWayDoesNotUndoANewerToken) {
  store(kTokenKey, QStringLiteral("tok-old"));
  // Started together: the move of the old row must not land after the new token.
  QCoro::Task<std::optional<QString>> reading = settings.token();
  QCoro::Task<> pairing = settings.setToken(QStringLiteral("tok-new"));
  EXPECT_EQ(runTask(std::move(reading)), QStringLiteral("tok-old"));
  runTask(std::move(pairing));

  EXPECT_EQ(runTask(settings.token()), QStringLiteral("tok-new"));
  EXPECT_EQ(stored(kTokenKey), std::nullopt);
}

TEST_F(SettingsTokenTest, ATokenGoesOnlyToTheServerThatIssuedIt) {
  const QString a = QStringLiteral("https://localhost");
  runTask(settings.setToken(QStringLiteral("tok-A"), a));
  EXPECT_EQ(runTask(settings.tokenFor(a)), QStringLiteral("tok-A"));
  EXPECT_EQ(runTask(settings.tokenFor(QStringLiteral("https://LocalHost:443/"))),
            QStringLiteral("tok-A"));
  // Another server: unpaired for it, and its refusal leaves the token where it is.
  for (const char* other : {"https://127.0.0.2", "http://localhost", "https://localhost:8443"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(runTask(settings.tokenFor(QString::fromLatin1(other))), std::nullopt);
    runTask(settings.clearTokenFor(QString::fromLatin1(other)));
    EXPECT_EQ(runTask(settings.token()), QStringLiteral("tok-A"));
  }
  runTask(settings.clearTokenFor(a));
  EXPECT_EQ(runTask(settings.token()), std::nullopt);

  // Issued over http, it still goes to the same host over https.
  runTask(settings.setToken(QStringLiteral("tok-H"), QStringLiteral("http://localhost:8080")));
  EXPECT_EQ(runTask(settings.tokenFor(a)), QStringLiteral("tok-H"));
  EXPECT_EQ(runTask(settings.tokenFor(QStringLiteral("http://localhost"))), std::nullopt);

  // Stored before issuers were kept: the first server it is used with owns it from then on.
  runTask(settings.setToken(QStringLiteral("tok-old")));
  EXPECT_EQ(runTask(settings.tokenFor(a)), QStringLiteral("tok-old"));
  EXPECT_EQ(runTask(settings.tokenFor(QStringLiteral("https://127.0.0.2"))), std::nullopt);
}

TEST_F(SettingsTokenTest, ClearingForgetsTheTokenAndEveryTokenFile) {
  const QString home = test::testDataDir() + QStringLiteral("/home");
  const QString homeFile = home + QStringLiteral("/lumivo/token.txt");
  const QString dataFile = test::testDataDir() + QStringLiteral("/token.txt");
  qputenv("HOME", home.toUtf8());
  runTask(settings.clearToken());  // nothing stored, no file: no error

  runTask(settings.setToken(QStringLiteral("tok-XYZ")));
  store(kTokenKey, QStringLiteral("tok-plain"));
  for (const QString& path : {dataFile, programTokenFile(), homeFile}) touch(path);
  runTask(settings.clearToken());
  EXPECT_EQ(runTask(secureStore.read(kTokenKey)), std::nullopt);
  EXPECT_EQ(stored(kTokenKey), std::nullopt);
  EXPECT_EQ(runTask(settings.token()), std::nullopt);
  for (const QString& path : {dataFile, programTokenFile(), homeFile}) {
    EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
  }

  // Without HOME only the first two places are looked at.
  for (const QString& path : {dataFile, programTokenFile(), homeFile}) touch(path);
  qunsetenv("HOME");
  runTask(settings.clearToken());
  EXPECT_FALSE(QFileInfo::exists(dataFile));
  EXPECT_FALSE(QFileInfo::exists(programTokenFile()));
  EXPECT_TRUE(QFileInfo::exists(homeFile));
}

TEST_F(SettingsTokenTest, OverlappingSignInsKeepEachOthersChanges) {
  const Map anna = {{"id", 7}, {"name", "Anna"}};
  const Map badr = {{"id", 8}, {"name", "Badr"}};
  const Map chadia = {{"id", 9}, {"name", "Chadia"}};

  // Two remembered sign-ins started together both end up in the map.
  QCoro::Task<> first =
      settings.rememberOfflineCredential(QStringLiteral("1234"), QStringLiteral("pin"), anna);
  QCoro::Task<> second = settings.rememberOfflineCredential(QStringLiteral("badr@salon.ma"),
                                                            QStringLiteral("password"), badr,
                                                            QStringLiteral("Zz-Secret!"));
  runTask(std::move(first));
  runTask(std::move(second));
  Map credentials = storedCredentials();
  EXPECT_EQ(credentials.size(), 2u);
  EXPECT_EQ(runTask(settings.findOfflineStaff(QStringLiteral(" 1234 "), QStringLiteral("PIN"))),
            anna);
  EXPECT_EQ(
      runTask(settings.findOfflineStaff(QStringLiteral("BADR@salon.ma"), QStringLiteral("password"),
                                        QStringLiteral(" Zz-Secret! "))),
      badr);
  EXPECT_EQ(runTask(settings.findOfflineStaff(QStringLiteral("1234"), QStringLiteral("password"))),
            std::nullopt);
  EXPECT_FALSE(stored(kCredentialsKey)->contains(QStringLiteral("Zz-Secret!")));

  // A member an earlier version left unsalted is salted when it is found, while a sign-in
  // remembered at the same moment is kept too.
  const QString legacyName = OfflineCredentials::credentialHash(
      QStringLiteral("pin"), QStringLiteral("5555"), std::nullopt);
  credentials[legacyName.toStdString()] = {{"staff", chadia},
                                           {"saved_at", "2023-03-01T08:00:00.000Z"}};
  store(kCredentialsKey, OfflineCredentials::encode(credentials));
  QCoro::Task<std::optional<Map>> finding =
      settings.findOfflineStaff(QStringLiteral("5555"), QStringLiteral("pin"));
  QCoro::Task<> remembering =
      settings.rememberOfflineCredential(QStringLiteral("4321"), QStringLiteral("pin"), badr);
  EXPECT_EQ(runTask(std::move(finding)), chadia);
  runTask(std::move(remembering));

  credentials = storedCredentials();
  EXPECT_EQ(credentials.size(), 4u);
  EXPECT_FALSE(credentials.contains(legacyName.toStdString()));
  int salted = 0;
  for (const auto& [name, member] : credentials.items()) {
    if (member["staff"] != chadia) continue;
    ++salted;
    EXPECT_EQ(member["saved_at"], "2023-03-01T08:00:00.000Z");
    EXPECT_EQ(member["method"], "pin");
    EXPECT_EQ(member["iterations"], 3);
  }
  EXPECT_EQ(salted, 1);
  EXPECT_EQ(runTask(settings.findOfflineStaff(QStringLiteral("5555"), QStringLiteral("pin"))),
            chadia);
  EXPECT_EQ(runTask(settings.findOfflineStaff(QStringLiteral("4321"), QStringLiteral("pin"))),
            badr);
}

}  // namespace
}  // namespace corvanta
