/*
 * Runs the start-up of the till on temporary data folders, from reading the environment, files and
 * settings to a registry of services and the values of the first screen. Most tests prepare those
 * sources, call build, and compare the registry, the stored settings or the exception. Others go
 * through startApplication, which reports by callback, keeps a time limit and writes the log.
 * Environment variables, the proxy and the application version belong to the whole process, so
 * tests that loop or build twice reset them between runs. A database must outlive the start-up
 * result built on it.
 */
#include <QCoro/QCoroTimer>
#include <QRegularExpression>
#include <QTimer>
#include <QUuid>

#include "app/shell/staff_controller.h"
#include "app/shell/startup.h"
#include "app/shell/startup_log.h"
#include "app_fixture.h"
#include "core/build_version.h"
#include "core/errors.h"
#include "data/local/app_state_repository.h"
#include "data/local/data_directory.h"
#include "data/local/settings_repository.h"
#include "data/local/settings_rows.h"
#include "fake_server.h"
#include "i18n/fixed_texts.h"
#include "net/http_client_factory.h"
#include "net/pos_api.h"
#include "platform/secure_store_scoped.h"

namespace corvanta {
namespace {

using test::runTask;
using test::testDataDir;

// Adds readers for what a start-up left behind. The inherited build runs a whole start-up on the
// given database and either returns its result or throws, so failures can be checked with plain
// exception tests.
class StartupTest : public test::StartupEnvironment {
 protected:
  // Databases of the tills a test starts; they go after the registries built on them.
  std::vector<std::unique_ptr<PosDatabase>> databases;
  // Asks the settings repository that the start-up itself made, so the token is looked up under
  // the same secure store entries the application would use.
  std::optional<QString> storedToken(ServiceRegistry& registry) {
    return runTask(registry.settingsProvider.get().token());
  }
  std::optional<QString> storedBaseUrl(ServiceRegistry& registry) {
    return runTask(registry.settingsProvider.get().baseUrl());
  }
  // Gives an empty text when the file cannot be opened, so a missing log fails the check for its
  // contents. It reads the test's own data folder, not one that a test has set through the
  // environment.
  static QString readLog() {
    QFile file(testDataDir() + QStringLiteral("/startup.log"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
  }
};

TEST_F(StartupTest, AFreshStartMakesOneTerminalUuidAndOpensPairing) {
  // Kept outside the block, as the first database and registry must be gone before the second
  // start reads the same folder.
  QString first;
  {
    // Declared before the result, so it is destroyed after the registry that uses it. The other
    // tests keep this order too.
    PosDatabase db;
    StartupResult result = build(db);
    EXPECT_FALSE(result.root.hasToken);
    EXPECT_FALSE(result.root.hasStaff);
    first = result.registry->terminalUuidProvider.get();
    const QUuid uuid(first);
    EXPECT_FALSE(uuid.isNull());
    // QUuid::Random is version 4, so the value is a generated UUID and not just text that parses.
    EXPECT_EQ(uuid.version(), QUuid::Random);
    EXPECT_EQ(test::storedSetting(db, QStringLiteral("terminal_uuid")), first);
    EXPECT_EQ(result.registry->configProvider.get().baseUrl(), AppConfig::defaultBaseUrl());
    EXPECT_EQ(result.registry->localeProvider.value(), QStringLiteral("fr"));
  }
  PosDatabase again;
  StartupResult second = build(again);
  // The second start finds the stored value and makes no new one; the terminal keeps its identity.
  EXPECT_EQ(second.registry->terminalUuidProvider.get(), first);
}

TEST_F(StartupTest, TokenProvisioning) {
  struct Case {
    const char* name;
    // Unset and blank are different inputs: nullopt removes the variable, while blanks leave it
    // set with nothing usable in it.
    std::optional<QByteArray> env;
    std::optional<QByteArray> dataFile;
    std::optional<QByteArray> homeFile;
    std::optional<QString> expected;
  };
  // The sources are tried in the order environment, token.txt in the data folder, token.txt under
  // lumivo in the home folder. The first with text left after trimming wins, so "abc" beats
  // "file", and a data file of blanks gives way to "t2". A byte order mark at the start of a file
  // is dropped along with the blanks.
  const std::vector<Case> cases{
      {"environment trimmed", QByteArray("  abc  "), QByteArray("file"), std::nullopt,
       QStringLiteral("abc")},
      {"blank environment stores nothing", QByteArray("   "), std::nullopt, std::nullopt,
       std::nullopt},
      {"data file with BOM and blanks", std::nullopt, QByteArray("\xEF\xBB\xBF  t1 \n"),
       std::nullopt, QStringLiteral("t1")},
      {"blank data file, then HOME/lumivo", std::nullopt, QByteArray(" \n\t"), QByteArray("t2"),
       QStringLiteral("t2")},
      {"blank environment lets a file in", QByteArray(" "), QByteArray("t3"), std::nullopt,
       QStringLiteral("t3")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder named after it, so no token stored by an earlier case is
    // found. A slash in a case name just gives one more folder level.
    const QString folder =
        testDataDir() + QStringLiteral("/") + QString::fromLatin1(c.name).replace(' ', '_');
    qputenv("CORVANTA_DATA_DIR", folder.toUtf8());
    // The home folder is shared by the cases, so a file left from the case before would be read as
    // a source of this one.
    QFile::remove(homePath() + QStringLiteral("/lumivo/token.txt"));
    if (c.env) {
      qputenv("CORVANTA_TOKEN", *c.env);
    } else {
      qunsetenv("CORVANTA_TOKEN");
    }
    if (c.dataFile) writeFile(folder + QStringLiteral("/token.txt"), *c.dataFile);
    if (c.homeFile) writeFile(homePath() + QStringLiteral("/lumivo/token.txt"), *c.homeFile);
    StartupOptions o = options();
    // The secure store moves into the case's folder as well, since a token found there would keep
    // the files from being read.
    const QString secure = folder + QStringLiteral("/secure");
    o.secureStore = [secure]() -> QCoro::Task<std::shared_ptr<SecureStore>> {
      co_return std::make_shared<FileSecureStore>(secure);
    };
    PosDatabase db;
    StartupResult result = build(db, o);
    EXPECT_EQ(storedToken(*result.registry), c.expected);
    EXPECT_EQ(result.root.hasToken, c.expected.has_value());
  }
}

TEST_F(StartupTest, AStoredTokenKeepsTheFileUnreadAndTheEnvironmentWins) {
  {
    PosDatabase db;
    // The first start takes the token from the variable and stores it, which makes it the stored
    // token of the second start.
    qputenv("CORVANTA_TOKEN", "stored");
    build(db);
  }
  qunsetenv("CORVANTA_TOKEN");
  // Not even decoded: a stored token means the file is never opened.
  writeFile(testDataDir() + QStringLiteral("/token.txt"), QByteArray("\xC3\x28"));
  {
    PosDatabase db;
    StartupResult result = build(db);
    EXPECT_EQ(storedToken(*result.registry), QStringLiteral("stored"));
  }
  // A variable set later replaces the stored token, so a till can be given a new one without
  // clearing the old.
  qputenv("CORVANTA_TOKEN", "newer");
  PosDatabase db;
  StartupResult result = build(db);
  EXPECT_EQ(storedToken(*result.registry), QStringLiteral("newer"));
}

TEST_F(StartupTest, TheBaseUrlFromTheEnvironmentIsStoredTrimmed) {
  qputenv("CORVANTA_BASE_URL", "  http://127.0.0.1:9/  ");
  PosDatabase db;
  StartupResult result = build(db);
  // Just the blanks go; the slash at the end is kept, both in the setting and in the
  // configuration.
  EXPECT_EQ(storedBaseUrl(*result.registry), QStringLiteral("http://127.0.0.1:9/"));
  EXPECT_EQ(result.registry->configProvider.get().baseUrl(), QStringLiteral("http://127.0.0.1:9/"));
}

TEST_F(StartupTest, ABlankStoredBaseUrlGivesTheDefaultServerAndStaysAsItIs) {
  PosDatabase db;
  // Written straight into the settings row, so the blanks reach the start-up exactly as given.
  test::storeSetting(db, QStringLiteral("api_base_url"), QStringLiteral("   "));
  StartupResult result = build(db);
  EXPECT_EQ(result.registry->configProvider.get().baseUrl(), AppConfig::defaultBaseUrl());
  EXPECT_EQ(test::storedSetting(db, QStringLiteral("api_base_url")), QStringLiteral("   "));
}

TEST_F(StartupTest, TheLanguageComesFromTheSettingThenThePlatform) {
  struct Case {
    std::optional<QString> stored;
    QString platform;
    QString expected;
  };
  // A stored language counts only if it is one the application has: "en" wins over the platform,
  // "de" does not. The platform name is then cut to its language part without regard to case, so
  // "ar_MA" gives "ar" and "EN_us" gives "en". If that is no use either, as with "de_DE" or "C",
  // the result is "fr".
  const std::vector<Case> cases{
      {QStringLiteral("en"), QStringLiteral("ar_MA"), QStringLiteral("en")},
      {QStringLiteral("de"), QStringLiteral("ar_MA"), QStringLiteral("ar")},
      {std::nullopt, QStringLiteral("EN_us"), QStringLiteral("en")},
      {QStringLiteral("de"), QStringLiteral("de_DE"), QStringLiteral("fr")},
      {std::nullopt, QStringLiteral("C"), QStringLiteral("fr")},
  };
  PosDatabase db;
  FileSecureStore store(testDataDir());
  SettingsRepository settings(db, store);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platform.toStdString());
    if (c.stored) {
      runTask(settings.setLocale(*c.stored));
    } else {
      // The cases share one database, so the language stored by the case before has to be
      // replaced.
      test::storeSetting(db, QStringLiteral("terminal_locale"), QStringLiteral(""));
    }
    EXPECT_EQ(runTask(resolveLocale(settings, c.platform)), c.expected);
  }
  // The whole build hands the resolved language to the registry.
  runTask(settings.setLocale(QStringLiteral("de")));
  StartupOptions o = options();
  o.platformLocaleName = [] { return QStringLiteral("ar_MA"); };
  StartupResult result = build(db, o);
  EXPECT_EQ(result.registry->localeProvider.value(), QStringLiteral("ar"));
  EXPECT_TRUE(result.registry->stringsProvider.get().isRtl());
}

TEST_F(StartupTest, StartValuesOfTheRoot) {
  PosDatabase db;
  // The entries of this data folder, as start-up names them in the user's store.
  const std::shared_ptr<SecureStore> store = scopedSecureStore(
      std::make_shared<FileSecureStore>(testDataDir() + QStringLiteral("/secure")),
      dataDirectoryStoreScope());
  // Uses the test's own repository on the same database and the same store entries, so the values
  // are in place before the start-up runs.
  SettingsRepository settings(db, *store);
  // A token of blanks counts as present for the first screen.
  runTask(settings.setToken(QStringLiteral("  ")));
  runTask(settings.setStaff(Json{{"id", 1}, {"work_mode", "table"}}));
  runTask(AppStateRepository(db).put(QStringLiteral("resume_screen"), QStringLiteral("sales")));
  test::storeSetting(db, QStringLiteral("p2p_is_hub"), QStringLiteral("1"));
  StartupResult result = build(db);
  EXPECT_TRUE(result.root.hasToken);
  EXPECT_TRUE(result.root.hasStaff);
  EXPECT_TRUE(result.root.tableMode);
  EXPECT_EQ(result.root.resumeScreen, QStringLiteral("sales"));
  EXPECT_TRUE(result.registry->isHubProvider.value());

  runTask(settings.setStaff(Json{{"id", 1}, {"work_mode", "counter"}}));
  // Only "1" makes the till a hub: the word "true" in the same row does not.
  test::storeSetting(db, QStringLiteral("p2p_is_hub"), QStringLiteral("true"));
  // A second start on the same database picks up both changes, so these values are read anew by
  // each build.
  StartupResult other = build(db);
  EXPECT_FALSE(other.root.tableMode);
  EXPECT_FALSE(other.registry->isHubProvider.value());
}

TEST_F(StartupTest, TwoDataFoldersWithTwoServersEachKeepTheirOwnToken) {
  test::FakeServer serverA;
  test::FakeServer serverB;
  // Both servers accept heartbeats whatever the token, so the test can look at what was sent
  // without a request failing.
  for (test::FakeServer* s : {&serverA, &serverB}) {
    s->on("POST", QStringLiteral("/api/v1/pos/heartbeat"),
          test::FakeResponse::json(Json::object()));
  }
  // One store for the user, as on a real till; two data folders.
  StartupOptions o = options();
  // Both tills share this store on purpose. Their tokens can then be kept apart only by the names
  // of the entries, which depend on the data folder.
  const QString userStore = testDataDir() + QStringLiteral("/user-store");
  o.secureStore = [userStore]() -> QCoro::Task<std::shared_ptr<SecureStore>> {
    co_return std::make_shared<FileSecureStore>(userStore);
  };
  // Starts one till in its folder with its server and sends a heartbeat, so the fake server has a
  // request whose header shows which token that till uses. An empty token removes the variable;
  // the till then has only what is stored.
  const auto startIn = [&](const QString& folder, const QString& server,
                           const QByteArray& token) -> StartupResult {
    qputenv("CORVANTA_DATA_DIR", (testDataDir() + folder).toUtf8());
    qputenv("CORVANTA_BASE_URL", server.toUtf8());
    if (token.isEmpty()) {
      qunsetenv("CORVANTA_TOKEN");
    } else {
      qputenv("CORVANTA_TOKEN", token);
    }
    // Held by pointer, so the database keeps its address when it moves into the fixture's list;
    // the registry goes on using it after this function returns.
    auto db = std::make_unique<PosDatabase>();
    StartupResult result = build(*db, o);
    runTask(result.registry->apiProvider.get().heartbeat());
    databases.push_back(std::move(db));
    return result;
  };
  StartupResult a = startIn(QStringLiteral("/till-a"), serverA.url(), "tok-A");
  EXPECT_TRUE(a.root.hasToken);
  EXPECT_EQ(serverA.last().header("Authorization"), "Bearer tok-A");
  StartupResult b = startIn(QStringLiteral("/till-b"), serverB.url(), {});
  EXPECT_FALSE(b.root.hasToken);  // a fresh folder is unpaired
  EXPECT_FALSE(serverB.last().hasHeader("Authorization"));
  // Pairs the second till by hand, with the address of its server beside the token. The next
  // heartbeat sends the new token without another start.
  runTask(b.registry->settingsProvider.get().setToken(QStringLiteral("tok-B"), serverB.url()));
  runTask(b.registry->apiProvider.get().heartbeat());
  EXPECT_EQ(serverB.last().header("Authorization"), "Bearer tok-B");
  // No token is given this time, so tok-A has to come from the shared store, although tok-B was
  // written there in between.
  StartupResult again = startIn(QStringLiteral("/till-a"), serverA.url(), {});
  EXPECT_TRUE(again.root.hasToken);
  EXPECT_EQ(serverA.last().header("Authorization"), "Bearer tok-A");
  // Goes through the recorded requests and not just the last one, so a token sent to the wrong
  // server at an earlier moment would be found too.
  for (const test::FakeServer* s : {&serverA, &serverB}) {
    const QByteArray other = s == &serverA ? "tok-B" : "tok-A";
    for (const auto& request : s->requests()) {
      EXPECT_FALSE(request.header("Authorization").contains(other));
    }
  }
  qunsetenv("CORVANTA_BASE_URL");
  qunsetenv("CORVANTA_TOKEN");
}

TEST_F(StartupTest, AStoredProxyIsReadAsTheProxyDialogWritesIt) {
  PosDatabase db;
  test::storeSetting(db, QStringLiteral("network_proxy"),
                     QStringLiteral(" http://127.0.0.1:3128/ "));
  build(db);
  // The stored text loses its blanks, the scheme and the slash at the end; host and port are what
  // remain.
  EXPECT_EQ(httpClientFactory().proxy(), QStringLiteral("127.0.0.1:3128"));

  test::storeSetting(db, QStringLiteral("network_proxy"), QStringLiteral(""));
  qputenv("CORVANTA_PROXY", "127.0.0.2:8080");
  build(db);
  EXPECT_EQ(httpClientFactory().proxy(), QStringLiteral("127.0.0.2:8080"));
  // The factory is shared by the whole process, so the proxy has to be taken out again or later
  // tests would send their requests through it.
  installHttpOverrides(std::nullopt);
}

TEST_F(StartupTest, BadInputFailsTheBuildWithAClearError) {
  struct Case {
    const char* name;
    // Prepares the one bad input of a case. It runs after the folder exists and before the build,
    // and gets the folder because the token cases put something into it.
    std::function<void(const QString& folder)> arrange;
    const char* expected;
  };
  // The first case uses C3 28: C3 opens a two-byte character, but 28 cannot continue one, so the
  // text is not UTF-8. The second puts a folder where the token file should be, so the path exists
  // but cannot be read as a file.
  const std::vector<Case> cases{
      {"token file not UTF-8",
       [](const QString& f) {
         writeFile(f + QStringLiteral("/token.txt"), QByteArray("\xC3\x28"));
       },
       "is not UTF-8 text"},
      {"unreadable token file",
       [](const QString& f) { QDir().mkpath(f + QStringLiteral("/token.txt")); },
       "Cannot read the token file"},
      {"junk base URL", [](const QString&) { qputenv("CORVANTA_BASE_URL", "::junk::"); },
       "is not an http or https address"},
      {"base URL without a host", [](const QString&) { qputenv("CORVANTA_BASE_URL", "http://"); },
       "is not an http or https address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString folder =
        testDataDir() + QStringLiteral("/") + QString::fromLatin1(c.name).replace(' ', '_');
    qputenv("CORVANTA_DATA_DIR", folder.toUtf8());
    // Has to come before the case is arranged: two cases set this variable, and the value of one
    // must not reach the next.
    qunsetenv("CORVANTA_BASE_URL");
    QDir().mkpath(folder);
    c.arrange(folder);
    PosDatabase db;
    try {
      build(db);
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "the build succeeded";
    } catch (const std::exception& e) {
      EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QLatin1String(c.expected))) << e.what();
    }
  }
}

TEST_F(StartupTest, AnUnusableStoredAddressFallsBackToTheDefaultAndABadVariableIsNotStored) {
  {
    PosDatabase db;
    test::storeSetting(db, QStringLiteral("api_base_url"), QStringLiteral("ftp://x"));
    StartupResult result = build(db);
    // A bad address that is already stored does not stop the start: the default server is used and
    // the log names the address that was passed over.
    EXPECT_EQ(result.registry->configProvider.get().baseUrl(), AppConfig::defaultBaseUrl());
    EXPECT_TRUE(readLog().contains(QLatin1String("ftp://x"))) << readLog().toStdString();
  }
  PosDatabase db;
  test::storeSetting(db, QStringLiteral("api_base_url"), QStringLiteral("https://127.0.0.4"));
  qputenv("CORVANTA_BASE_URL", "ftp://x");
  // A bad address in the variable does stop the start, and the check comes before the write, so
  // the good stored address is still there afterwards.
  EXPECT_THROW(build(db), InvalidDataException);
  qunsetenv("CORVANTA_BASE_URL");
  EXPECT_EQ(test::storedSetting(db, QStringLiteral("api_base_url")),
            QStringLiteral("https://127.0.0.4"));
}

TEST_F(StartupTest, ADataFolderThatCannotBeMadeFailsAndTheLogIsQuiet) {
  // A plain file stands where a parent folder is needed, so the data folder below it cannot be
  // created whatever the user's rights are.
  const QString blocker = testDataDir() + QStringLiteral("/a-file");
  writeFile(blocker, "x");
  qputenv("CORVANTA_DATA_DIR", (blocker + QStringLiteral("/data")).toUtf8());
  PosDatabase db;
  EXPECT_THROW(build(db), FileSystemException);
  logDiagnostic(QStringLiteral("lost"));  // no folder: nothing written, nothing thrown
}

TEST_F(StartupTest, ADamagedDatabaseFailsAndIsNotWrittenOver) {
  // This much text without the header of an SQLite file cannot be opened as a database, and is
  // easy to compare byte for byte afterwards.
  const QByteArray junk(8192, 'J');
  writeFile(testDataDir() + QStringLiteral("/lumivo.sqlite"), junk);
  {
    // The block closes the database before the file is read again, so a write made on closing
    // would be noticed as well.
    PosDatabase db;
    EXPECT_ANY_THROW(build(db));
  }
  QFile file(testDataDir() + QStringLiteral("/lumivo.sqlite"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), junk);
}

TEST_F(StartupTest, AFailedStartIsLoggedWithoutTheTokenAndShownOnce) {
  qputenv("CORVANTA_TOKEN", "tok-SECRET-1");
  writeFile(testDataDir() + QStringLiteral("/token.txt"), "unused");
  // An address without a host makes the build fail while the token is set, which is what gives the
  // token a chance to slip into the log.
  qputenv("CORVANTA_BASE_URL", "http://");
  PosDatabase db;
  int ready = 0;
  QStringList failures;
  // The result arrives by callback, so the test has to keep the event loop running until one of
  // the two has been called.
  startApplication(
      db, options(), [&](StartupResult) { ++ready; }, [&](QString f) { failures << f; });
  ASSERT_TRUE(test::waitUntil([&] { return !failures.isEmpty(); }));
  // The first failure has arrived by now; this time lets a second report, or a late success, show
  // up before the counts are checked.
  test::processEventsFor(std::chrono::milliseconds(50));
  EXPECT_EQ(ready, 0);
  ASSERT_EQ(failures.size(), 1);
  // A sentence a salon can act on; the technical text is in the log.
  EXPECT_EQ(failures[0], FixedTexts::startupAddressUnusable());
  const QString log = readLog();
  // The pattern is tied to the start of the text, so the failure has to be the first entry in the
  // log, with date, time and fraction of a second before the sentence.
  static const QRegularExpression entry(
      QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+ Démarrage impossible : )"));
  EXPECT_TRUE(entry.match(log).hasMatch()) << log.toStdString();
  EXPECT_TRUE(log.contains(QLatin1String("server address of CORVANTA_BASE_URL")));
  EXPECT_FALSE(log.contains(QLatin1String("tok-SECRET-1")));
}

TEST_F(StartupTest, EachFailureIsShownAsASentenceASalonCanActOn) {
  // Wraps the error with its own type, in the form in which a caught start-up failure is handed
  // over.
  const auto sentenceOf = [](auto error) {
    return startupFailureSentence(std::make_exception_ptr(error));
  };
  // Codes 8 and 14 are SQLite's results for a read-only database and for a file that cannot be
  // opened. Both lead to the same sentence as a data folder that cannot be created.
  EXPECT_EQ(
      sentenceOf(DatabaseException(8, QStringLiteral("attempt to write a readonly database"))),
      FixedTexts::startupFolderNotWritable());
  EXPECT_EQ(sentenceOf(DatabaseException(14, QStringLiteral("unable to open database file"))),
            FixedTexts::startupFolderNotWritable());
  EXPECT_EQ(sentenceOf(FileSystemException(QStringLiteral("Cannot create the data folder \"/x\""))),
            FixedTexts::startupFolderNotWritable());
  // The same exception type as above but a different sentence, so the type alone does not decide:
  // the message counts too.
  EXPECT_EQ(sentenceOf(FileSystemException(QStringLiteral("Cannot read the token file \"/t\""))),
            FixedTexts::startupTokenFileUnreadable());
  EXPECT_EQ(sentenceOf(std::runtime_error("boom")), FixedTexts::startupUnexpected());

  // A real damaged database file, and a real unusable address.
  writeFile(testDataDir() + QStringLiteral("/lumivo.sqlite"), QByteArray(8192, 'J'));
  // Holds the exception beyond the catch block and the life of the database, so it can be turned
  // into a sentence later.
  std::exception_ptr damaged;
  {
    PosDatabase db;
    try {
      build(db);
    } catch (...) {
      damaged = std::current_exception();
    }
  }
  ASSERT_TRUE(damaged);
  EXPECT_EQ(startupFailureSentence(damaged), FixedTexts::startupDatabaseUnreadable());
  EXPECT_FALSE(startupFailureSentence(damaged).contains(QLatin1String("PRAGMA")));
  // The damaged file has to go first, or the next build could fail on it again and not on the
  // address.
  QFile::remove(testDataDir() + QStringLiteral("/lumivo.sqlite"));
  qputenv("CORVANTA_BASE_URL", "ftp://x");
  std::exception_ptr address;
  {
    PosDatabase db;
    try {
      build(db);
    } catch (...) {
      address = std::current_exception();
    }
  }
  qunsetenv("CORVANTA_BASE_URL");
  ASSERT_TRUE(address);
  EXPECT_EQ(startupFailureSentence(address), FixedTexts::startupAddressUnusable());
}

TEST_F(StartupTest, ALateBuildNeverReplacesTheErrorScreen) {
  // The build goes on after the limit has passed and still writes here, so the database must live
  // until the waits at the end are over.
  PosDatabase db;
  StartupOptions o = options();
  // The limit passes after 100 ms while the store needs 300 ms, so the failure is reported with
  // the build still about 200 ms from having its store.
  o.limit = std::chrono::milliseconds(100);
  const QString folder = testDataDir() + QStringLiteral("/secure");
  // The secure store takes 300 ms to come: the whole build is late.
  o.secureStore = [folder]() -> QCoro::Task<std::shared_ptr<SecureStore>> {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(300);
    co_await timer;
    co_return std::make_shared<FileSecureStore>(folder);
  };
  qputenv("CORVANTA_TOKEN", "late-token");
  int ready = 0;
  QStringList failures;
  startApplication(
      db, o, [&](StartupResult) { ++ready; }, [&](QString f) { failures << f; });
  ASSERT_TRUE(test::waitUntil([&] { return !failures.isEmpty(); }));
  EXPECT_EQ(failures[0], FixedTexts::startupTooSlow());
  EXPECT_TRUE(readLog().contains(QLatin1String("within 100 ms")));
  // The build goes on to its end; what it stores stays, its result is dropped.
  ASSERT_TRUE(test::waitUntil(
      [&] { return test::storedSetting(db, QStringLiteral("terminal_uuid")).has_value(); }));
  // The stored uuid shows that the late build got past the slow store; this time lets it finish,
  // so a result wrongly passed on would be counted.
  test::processEventsFor(std::chrono::milliseconds(100));
  EXPECT_EQ(ready, 0);
  EXPECT_EQ(failures.size(), 1);
}

// A file store whose reads take a while, as a Secret Service may.
class SlowSecureStore : public SecureStore {
 public:
  explicit SlowSecureStore(QString folder) : _inner(std::move(folder)) {}
  // The name is taken by value, so the coroutine owns its copy during the wait, when the caller's
  // text may be gone.
  QCoro::Task<std::optional<QString>> read(QString name) override {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(100);
    co_await timer;
    // The inner task is kept in a variable, so it lives in this coroutine until the value has
    // arrived.
    auto reading = _inner.read(name);
    const std::optional<QString> value = co_await reading;
    co_return value;
  }
  QCoro::Task<> write(QString name, QString value) override { return _inner.write(name, value); }
  QCoro::Task<> remove(QString name) override { return _inner.remove(name); }

 private:
  FileSecureStore _inner;
};

TEST_F(StartupTest, AFailedStepLeavesNoReadRunningOnTheFreedSettings) {
  PosDatabase db;
  // The terminal uuid cannot be stored: the build fails there, before the token is read.
  runTask(db.run([](Connection& c) {
    // Refuses the uuid row alone, so the other settings can still be read and written and the
    // place of the failure is known.
    c.execute(
        "CREATE TRIGGER no_uuid BEFORE INSERT ON sync_state_entries "
        "WHEN NEW.key = 'terminal_uuid' BEGIN SELECT RAISE(ABORT, 'no uuid here'); END");
  }));
  StartupOptions o = options();
  const QString folder = testDataDir() + QStringLiteral("/secure");
  o.secureStore = [folder]() -> QCoro::Task<std::shared_ptr<SecureStore>> {
    co_return std::make_shared<SlowSecureStore>(folder);
  };
  try {
    build(db, o);
    ADD_FAILURE() << "the build succeeded";
  } catch (const std::exception& e) {
    EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QLatin1String("no uuid here"))) << e.what();
  }
  // Time for a read left running to come back (under ASan it would touch freed memory).
  test::processEventsFor(std::chrono::milliseconds(300));
}

TEST(StartupLog, EntriesAreAppendedInTheirFormat) {
  // 89 milliseconds are written as .089: the fraction is padded to three digits, so it cannot be
  // misread as .89.
  const QDateTime at(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
  EXPECT_EQ(diagnosticLine(at, QStringLiteral("x")), QStringLiteral("2026-03-04T05:06:07.089 x"));
  // The accented letter shows that the log is written as UTF-8, since it is read back that way
  // below.
  logDiagnostic(QStringLiteral("première"));
  logDiagnostic(QStringLiteral("seconde"));
  QFile file(testDataDir() + QStringLiteral("/startup.log"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
  // Exactly two lines means that the second call added to the file and did not replace it, and
  // that each entry ends its own line.
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" première")));
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" seconde")));
}

TEST(StartupLog, FailureTextsLoseWhatMayBeSecret) {
  // Name and password before the host are cut, and so is the whole query, not just the token in
  // it.
  EXPECT_EQ(scrubSecrets(QStringLiteral("GET https://u:pw@127.0.0.1/a?token=abc failed"), {}),
            QStringLiteral("GET https://127.0.0.1/a failed"));
  // A secret that is handed in is replaced wherever it stands, even outside an address.
  EXPECT_EQ(scrubSecrets(QStringLiteral("bad tok-1 here"), {QStringLiteral("tok-1")}),
            QStringLiteral("bad *** here"));
  // A blank secret has to be skipped: replacing it would turn the text into "plain***text" and
  // spoil the spaces in each log entry.
  EXPECT_EQ(scrubSecrets(QStringLiteral("plain text"), {QStringLiteral(" ")}),
            QStringLiteral("plain text"));
}

TEST(ReleaseVersion, TheBuildConstantBeforeItsBuildNumberIsTheApplicationsAndTheServersToo) {
  // The version ends before the plus sign; a text without one is kept whole.
  EXPECT_EQ(releaseVersion(QStringLiteral("0.1.9+10")), QStringLiteral("0.1.9"));
  EXPECT_EQ(releaseVersion(QStringLiteral("2.0.0")), QStringLiteral("2.0.0"));
  // The version belongs to the whole application, so it is remembered here and put back at the end
  // for the tests that follow.
  const QString before = QCoreApplication::applicationVersion();
  setApplicationVersion(QString::fromLatin1(kBuildVersion));
  const QString version = QCoreApplication::applicationVersion();
  EXPECT_FALSE(version.isEmpty());
  // Holds for a build constant with a build number and for one without, so the test need not
  // change with the version.
  EXPECT_TRUE(QString::fromLatin1(kBuildVersion).startsWith(version + QLatin1Char('+')) ||
              version == QString::fromLatin1(kBuildVersion));
  // Every request carries it.
  test::FakeServer server;
  server.on("POST", QStringLiteral("/api/v1/pos/heartbeat"),
            test::FakeResponse::json(Json::object()));
  // Made after the version was set, and with a token callback that gives none: the version header
  // is sent even by an unpaired till.
  PosApi api(AppConfig(server.url()),
             []() -> QCoro::Task<std::optional<QString>> { co_return {}; });
  runTask(api.heartbeat());
  EXPECT_EQ(server.last().header("X-App-Version"), version.toUtf8());
  QCoreApplication::setApplicationVersion(before);
}

}  // namespace
}  // namespace corvanta
