/*
 * Drives an UpdateGateController through whole update rounds against a fake server and a real
 * download folder, with the installer's start and the app's exit replaced by recording hooks. A
 * test first sets the server's answers, then calls gate(), which returns a controller that is
 * already started, and then polls its state with waitUntil while events run. That something does
 * not happen is checked by running events for a short time and then looking at the request log,
 * the folder or the hook records.
 */
#include "app/update/update_gate_controller.h"

#include <QFileInfo>

#include "data/local/pos_database.h"
#include "database_bytes.h"
#include "update/update_fixture.h"

namespace corvanta::test {
namespace {

using namespace std::chrono_literals;

// The gate's decisions against a fake feed and file server; installed version 1.2.0 build 5.
class UpdateGate : public UpdateFixture {
 protected:
  void SetUp() override {
    // The hooks belong to the installer class and not to an object, and they capture this fixture.
    // A false return stands for a process that could not be started.
    UpdateInstaller::setHooks({[this](const QString& program, const QStringList& arguments) {
                                 started.append(program);
                                 startedArguments = arguments;
                                 return startSucceeds;
                               },
                               [this](int code) { exitCodes.append(code); }});
  }
  // Drops the lambdas that hold this fixture, which would dangle once the test object is
  // destroyed.
  void TearDown() override { UpdateInstaller::setHooks({}); }

  // The controller comes back started, so feed answers and `limits` must be in place before the
  // call. Settings and clock are arguments because they decide whether an update is allowed.
  std::unique_ptr<UpdateGateController> gate(Json settings = Json::object(),
                                             Clock clock = systemClock()) {
    UpdateGateOptions options;
    options.environment = environment();
    options.environment.limits = limits;
    options.clock = std::move(clock);
    // An hour keeps the periodic check out of a test's run, so counted feed requests come from the
    // start, a resume or a changed input. The short tick lets a countdown of 10 run out in a
    // moment.
    options.checkInterval = 1h;
    options.tickInterval = 10ms;
    auto controller = std::make_unique<UpdateGateController>(options);
    // Address and settings go in before start(), so the first check already uses them.
    controller->setServerUrl(server.url());
    controller->setSettings(std::move(settings));
    controller->start();
    return controller;
  }
  // The feed offers `release`, whose file is served.
  void publish(const AppRelease& release, const QByteArray& bytes) {
    server.on("GET", kFeedPath, FakeResponse::json(release.toJson()));
    serveFile(bytes);
  }
  // Tells only that nothing is running now, not that a check has taken place. Callers therefore
  // wait for a feed request or a file first.
  bool settled(UpdateGateController& controller) {
    return waitUntil([&] { return !controller.checking() && !controller.downloading(); });
  }
  int feedRequests() const { return int(server.requestsTo(kFeedPath).size()); }

  QByteArray bytes = QByteArray(3000, 'u');
  // Must stay below `bytes`: members are initialised in declaration order, and the release is
  // built from those bytes.
  AppRelease release = releaseOf("1.4.2", 37, bytes);
  QList<QString> started;
  QStringList startedArguments;
  QList<int> exitCodes;
  // Read by the start hook when it runs, so a test may change it after gate().
  bool startSucceeds = true;
  // Copied into the options by gate(), so a later change does not reach a controller already
  // built.
  UpdateLimits limits;
};

TEST_F(UpdateGate, DownloadsANewerReleaseAndOffersItsInstall) {
  publish(release, bytes);
  auto controller = gate();
  ASSERT_TRUE(waitUntil([&] { return controller->file().has_value(); }));
  // A release that is not urgent has no countdown and is fetched at once.
  EXPECT_EQ(controller->countdown(), 0);
  EXPECT_FALSE(controller->error());
  EXPECT_EQ(controller->_bannerMessage(),
            QStringLiteral("Version 1.4.2+37 — Installer maintenant"));
  EXPECT_EQ(controller->progress(), 1.0);

  controller->install();
  // The exit follows the start, so once its code is recorded the program and its arguments are
  // known too.
  ASSERT_TRUE(waitUntil([&] { return !exitCodes.isEmpty(); }));
  EXPECT_EQ(started, QList<QString>{*controller->file()});
  EXPECT_EQ(startedArguments,
            (QStringList{"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/CLOSEAPPLICATIONS"}));
  EXPECT_EQ(exitCodes, QList<int>{0});
}

TEST_F(UpdateGate, AnInstallerThatCannotStartLeavesReadyWithItsText) {
  publish(release, bytes);
  auto controller = gate();
  ASSERT_TRUE(waitUntil([&] { return controller->file().has_value(); }));
  // Changed only after the download is ready, so the start is the one step that fails.
  startSucceeds = false;
  controller->install();
  ASSERT_TRUE(waitUntil([&] { return controller->error().has_value(); }));
  EXPECT_EQ(*controller->error(),
            QStringLiteral("Installation automatique non disponible sur cet appareil."));
  // The installer is kept and the app does not exit, so the user can try again without another
  // download.
  EXPECT_TRUE(controller->file());
  EXPECT_FALSE(controller->installing());
  EXPECT_TRUE(exitCodes.isEmpty());
}

TEST_F(UpdateGate, AnInstallerChangedAfterItsCheckIsDeletedAndFetchedAgainOnRetry) {
  publish(release, bytes);
  auto controller = gate();
  ASSERT_TRUE(waitUntil([&] { return controller->file().has_value(); }));
  const QString file = *controller->file();
  // The same 3000 bytes in length, so the size cannot give the change away and only the digest
  // can.
  writeFile(file, QByteArray(3000, 'X'));
  controller->install();
  ASSERT_TRUE(waitUntil([&] { return controller->error().has_value(); }));
  EXPECT_EQ(*controller->error(), UpdateLabels::french().corruptDownload);
  EXPECT_FALSE(controller->file());
  EXPECT_FALSE(QFileInfo::exists(file));
  // The sidecar with the release's details goes together with the installer it describes.
  EXPECT_FALSE(QFileInfo::exists(file + ".json"));
  EXPECT_TRUE(started.isEmpty());
  // The served file is unchanged, so the second download verifies and lands at the same path with
  // the right bytes.
  controller->retry();
  ASSERT_TRUE(waitUntil([&] { return controller->file().has_value(); }));
  EXPECT_EQ(readFile(file), bytes);
}

TEST_F(UpdateGate, UrgentCountdownsStayWithinTenAndSixHundredSeconds) {
  struct Case {
    Json countdown;
    int64_t expected;
  };
  // Values below 10 rise to 10, as 5 and -5 do, and values above 600 fall to 600, as 1000 does.
  // 1e9 is a floating-point JSON number, so that type is covered as well.
  for (const Case& c : {Case{5, 10}, Case{1000, 600}, Case{-5, 10}, Case{1e9, 600}}) {
    AppRelease urgent = release;
    urgent.urgent = true;
    Json json = urgent.toJson();
    // Written into the JSON and not into the release's field, so the raw value reaches the
    // controller as a feed would send it.
    json["urgent_countdown_seconds"] = c.countdown;
    server.on("GET", kFeedPath, FakeResponse::json(json));
    auto controller = gate();
    controller->setBusy(true);  // holds the countdown where it starts
    ASSERT_TRUE(waitUntil([&] { return controller->release().has_value(); }));
    EXPECT_EQ(controller->countdown(), c.expected) << c.countdown.dump();
    // Busy holds the number but does not stop the ticker.
    EXPECT_TRUE(controller->tickerRunning());
    EXPECT_EQ(controller->_bannerMessage(), UpdateLabels::french().urgentBody(c.expected));
  }
}

TEST_F(UpdateGate, TheCountdownWaitsWhileBusyThenFetches) {
  AppRelease urgent = release;
  urgent.urgent = true;
  urgent.urgentCountdownSeconds = 10;
  publish(urgent, bytes);
  auto controller = gate();
  // Where the countdown starts is checked above, while busy; here it may already have ticked.
  ASSERT_TRUE(waitUntil([&] { return controller->release().has_value(); }));
  EXPECT_LE(controller->countdown(), 10);
  // Shows that the countdown moves when nothing holds it, and still leaves some of it to be held.
  ASSERT_TRUE(waitUntil([&] { return controller->countdown() <= 7; }));
  controller->setBusy(true);
  const int64_t held = controller->countdown();
  // Ten tick intervals of 10 ms, more than the 7 or fewer steps left, so a countdown that went on
  // would show.
  processEventsFor(100ms);
  EXPECT_EQ(controller->countdown(), held);
  // The file is fetched only once the countdown is over, not when the release is found.
  EXPECT_TRUE(fileRequests().isEmpty());
  controller->setBusy(false);
  ASSERT_TRUE(waitUntil([&] { return controller->file().has_value(); }));
  EXPECT_EQ(controller->countdown(), 0);
  EXPECT_FALSE(controller->tickerRunning());
}

TEST_F(UpdateGate, WithoutAutomaticUpdatesOnlyUrgentReleasesAreFetched) {
  publish(release, bytes);
  const Clock noon = [] { return QDateTime(QDate(2026, 5, 1), QTime(12, 0)); };
  // Three ways to say no: updates turned off, noon outside a window from 22:00 to 06:00, and a
  // value of the wrong type, which does not count as permission.
  for (const Json& settings :
       {Json{{"auto_update_enabled", false}},
        Json{{"update_window_start", "22:00"}, {"update_window_end", "06:00"}},
        Json{{"auto_update_enabled", "yes"}}}) {
    auto controller = gate(settings, noon);
    ASSERT_TRUE(waitUntil([&] { return feedRequests() > 0; }));
    ASSERT_TRUE(settled(*controller));
    // Gives an unwanted download time to show up in the request log.
    processEventsFor(50ms);
    EXPECT_FALSE(controller->release()) << settings.dump();
    EXPECT_TRUE(fileRequests().isEmpty());
    // Empties the request log, or the next round's wait would be met by this round's feed request.
    server.clear();
  }
  AppRelease urgent = release;
  urgent.urgent = true;
  urgent.urgentCountdownSeconds = 10;
  publish(urgent, bytes);
  // The same setting that held back the normal release lets the urgent one through after its
  // countdown.
  auto controller = gate({{"auto_update_enabled", false}}, noon);
  ASSERT_TRUE(waitUntil([&] { return controller->file().has_value(); }));

  // Inside the window the non-urgent one comes.
  const Clock night = [] { return QDateTime(QDate(2026, 5, 1), QTime(23, 0)); };
  publish(releaseOf("1.5.0", 0, bytes, "b.exe"), bytes);
  // This release's file has a name of its own, which publish() does not serve.
  serveFile(bytes, "b.exe");
  auto inside = gate({{"update_window_start", "22:00"}, {"update_window_end", "06:00"}}, night);
  // The urgent one downloaded above may be restored first; the feed's newer one follows.
  ASSERT_TRUE(waitUntil([&] {
    return inside->file().has_value() && inside->release() &&
           inside->release()->version == QStringLiteral("1.5.0");
  }));
}

TEST_F(UpdateGate, RestoresAVerifiedDownloadWhenTheFeedIsGone) {
  UpdateService store = service();
  // An installer with a matching sidecar is what an earlier run's finished download leaves behind.
  writeFile(store.artifactFile(release), bytes);
  store._writeSidecar(store.artifactFile(release), release);
  auto controller = gate();  // the feed answers 404
  ASSERT_TRUE(waitUntil([&] { return controller->file().has_value(); }));
  ASSERT_TRUE(settled(*controller));
  EXPECT_EQ(controller->_bannerMessage(),
            QStringLiteral("Version 1.4.2+37 — Installer maintenant"));
  controller->applicationResumed();
  // The second check fails like the first, and a failed check must not drop the restored file.
  ASSERT_TRUE(waitUntil([&] { return feedRequests() == 2; }));
  ASSERT_TRUE(settled(*controller));
  EXPECT_TRUE(controller->file());
}

TEST_F(UpdateGate, DeletesWhatIsNotNewerOrDoesNotVerify) {
  UpdateService store = service();
  // Same version and build as the installed one, so it is intact but not newer.
  const AppRelease running = releaseOf("1.2.0", 5, bytes);
  writeFile(store.artifactFile(running), bytes);
  store._writeSidecar(store.artifactFile(running), running);
  const AppRelease altered = releaseOf("1.9.0", 0, bytes);
  // Newer by version, but these bytes do not match the digest in its sidecar.
  writeFile(store.artifactFile(altered), "other bytes");
  store._writeSidecar(store.artifactFile(altered), altered);
  // Has no sidecar, so there is no digest to check it against.
  writeFile(folder + "/lumivo-3.0.0.exe", "no digest");
  auto controller = gate();
  ASSERT_TRUE(waitUntil([&] { return feedRequests() > 0; }));
  ASSERT_TRUE(settled(*controller));
  EXPECT_FALSE(controller->release());
  EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
}

TEST_F(UpdateGate, AFailedDownloadIsTriedAgainAtTheNextCheck) {
  server.on("GET", kFeedPath, FakeResponse::json(release.toJson()));
  // Answers the first request only; later ones get the file from serveFile().
  server.once("GET", "/files/setup.exe", FakeResponse::empty(500));
  serveFile(bytes);
  auto controller = gate();
  ASSERT_TRUE(waitUntil([&] { return controller->error().has_value(); }));
  EXPECT_EQ(controller->_bannerMessage(), *controller->error());
  EXPECT_FALSE(controller->file());
  // The resume brings the next check, which starts the download again and clears the error.
  controller->applicationResumed();
  ASSERT_TRUE(waitUntil([&] { return controller->file().has_value(); }));
  EXPECT_FALSE(controller->error());
}

// Whatever the release server does, the download ends with its failure on the banner, no file
// left behind and nothing started; the sales database is not touched.
TEST_F(UpdateGate, ABoundlessOrCrampedDownloadFailsOnTheBannerAndStartsNothing) {
  PosDatabase db;
  SyncStateEntriesCompanion sale;
  sale.key = QStringLiteral("last_sale");
  sale.value = QStringLiteral("T1-42");
  runTask(db.insert(db.syncStateEntries, sale));
  // Taken after the insert, so any later write to the database would show as a difference.
  const QByteArray stored = databaseBytes();
  // The header gives no length, so the body would end only with the connection, and this server
  // never ends it.
  EndlessAnswer endless("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
  AppRelease unsized = release;
  // Without a stated size, only the cap for unsized downloads can stop the transfer.
  unsized.size = 0;
  unsized.url = QStringLiteral("http://127.0.0.1:%1/setup.exe").arg(endless.port());
  struct Case {
    const char* what;
    AppRelease release;
    std::function<qint64(const QString&)> freeSpace;
    QString error;
  };
  const QList<Case> cases = {
      {"no size, endless body", unsized, {}, "Download larger than 1 MiB"},
      {"a disk below the floor", release,
       [](const QString&) { return UpdateLimits::kFreeSpaceFloor - 1; },
       "Not enough free disk space"},
  };
  limits.unsizedDownloadCap = 1024 * 1024;
  serveFile(bytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    limits.freeSpace = c.freeSpace;
    server.on("GET", kFeedPath, FakeResponse::json(c.release.toJson()));
    auto controller = gate();
    // Longer than the usual wait, since the first case has to take in a whole mebibyte before it
    // fails.
    ASSERT_TRUE(waitUntil([&] { return controller->error().has_value(); }, 20s));
    EXPECT_EQ(controller->_bannerMessage(), c.error);
    EXPECT_FALSE(controller->file());
    // With no file held, an install request must do nothing.
    controller->install();
    processEventsFor(50ms);
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
  }
  EXPECT_TRUE(started.isEmpty());
  EXPECT_TRUE(exitCodes.isEmpty());
  EXPECT_EQ(databaseBytes(), stored);
}

TEST_F(UpdateGate, ACheckDuringADownloadChangesNothing) {
  server.on("GET", kFeedPath, FakeResponse::json(release.toJson()));
  FakeResponse slow;
  slow.body = bytes;
  // The delay keeps the download open while the resume and the new settings arrive.
  server.on("GET", "/files/setup.exe", std::move(slow).after(300ms));
  auto controller = gate();
  ASSERT_TRUE(waitUntil([&] { return controller->downloading(); }));
  EXPECT_EQ(controller->_bannerMessage(), QStringLiteral("Téléchargement de la mise à jour…"));
  controller->applicationResumed();
  controller->setSettings({{"changed", true}});
  processEventsFor(50ms);
  // Still the one request from the start: neither event may begin a check during a download.
  EXPECT_EQ(feedRequests(), 1);
  ASSERT_TRUE(waitUntil([&] { return controller->file().has_value(); }));
  EXPECT_EQ(fileRequests().size(), 1);
}

TEST_F(UpdateGate, ChecksAgainWhenItsInputsChangeByValue) {
  auto controller = gate({{"a", 1}, {"b", 2}});
  ASSERT_TRUE(waitUntil([&] { return feedRequests() == 1; }));
  ASSERT_TRUE(settled(*controller));
  // The same pairs in another order are equal as JSON, and the address is the same too, so no
  // check follows.
  controller->setSettings({{"b", 2}, {"a", 1}});
  controller->setServerUrl(server.url());
  processEventsFor(50ms);
  EXPECT_EQ(feedRequests(), 1);
  controller->setSettings({{"a", 1}, {"b", 3}});
  ASSERT_TRUE(waitUntil([&] { return feedRequests() == 2; }));
  ASSERT_TRUE(settled(*controller));
  // The address is compared as text, so a trailing slash counts as a change, yet the request still
  // reaches the same feed path.
  controller->setServerUrl(server.url() + "/");
  ASSERT_TRUE(waitUntil([&] { return feedRequests() == 3; }));
}

TEST_F(UpdateGate, NothingNewerClearsTheBanner) {
  AppRelease urgent = release;
  urgent.urgent = true;
  server.once("GET", kFeedPath, FakeResponse::json(urgent.toJson()));
  auto controller = gate();
  // Holds the countdown, so the release stays announced without being fetched.
  controller->setBusy(true);
  ASSERT_TRUE(waitUntil([&] { return controller->release().has_value(); }));
  // Equal to the installed version and build, so the feed now has nothing newer.
  server.on("GET", kFeedPath, FakeResponse::json(releaseOf("1.2.0", 5, bytes).toJson()));
  controller->applicationResumed();
  ASSERT_TRUE(waitUntil([&] { return !controller->release().has_value(); }));
  EXPECT_FALSE(controller->tickerRunning());
  EXPECT_EQ(controller->_bannerMessage(), "");
}

TEST_F(UpdateGate, ANewerFeedReleaseReplacesAHeldDownload) {
  publish(release, bytes);
  auto controller = gate();
  ASSERT_TRUE(waitUntil([&] { return controller->file().has_value(); }));
  const QString old = *controller->file();
  const QByteArray newer(2000, 'n');
  publish(releaseOf("1.5.0", 0, newer, "n.exe"), newer);
  serveFile(newer, "n.exe");
  controller->applicationResumed();
  // The old file satisfies the first condition from the start, so the version must be checked as
  // well.
  ASSERT_TRUE(waitUntil([&] {
    return controller->file() && controller->release()->version == QStringLiteral("1.5.0");
  }));
  EXPECT_FALSE(QFileInfo::exists(old));
}

TEST_F(UpdateGate, ChecksAgainAtEveryInterval) {
  UpdateGateOptions options;
  // Built by hand because gate() sets the interval to an hour.
  options.environment = environment();
  options.checkInterval = 60ms;
  UpdateGateController controller(options);
  controller.setServerUrl(server.url());
  controller.start();
  // One request comes from the start, so three prove that the timer fires more than once.
  ASSERT_TRUE(waitUntil([&] { return feedRequests() >= 3; }));
}

TEST_F(UpdateGate, DroppedWhileWorkingHasNoEffect) {
  server.on("GET", kFeedPath, FakeResponse::json(release.toJson()).after(100ms));
  // The file is available, so a download that went on after the controller's end would show as a
  // request.
  serveFile(bytes);
  auto controller = gate();
  ASSERT_TRUE(waitUntil([&] { return controller->checking(); }));
  controller.reset();
  // Runs well past the 100 ms answer, which now arrives with no controller to receive it.
  processEventsFor(300ms);
  EXPECT_TRUE(fileRequests().isEmpty());
}

}  // namespace
}  // namespace corvanta::test
