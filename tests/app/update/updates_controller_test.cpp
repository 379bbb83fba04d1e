/*
 * Runs the load, install and delete tasks of UpdatesController to their end against a fake server
 * and a real download folder, then checks its lists, its message and what the installer hooks
 * recorded. runTask returns when the task is done, so there is no polling here. screen() loads
 * once before it returns, so feed answers and files on disk must be in place before it is called.
 */
#include "app/update/updates_controller.h"

#include <QFileInfo>

#include "update/update_fixture.h"
#include "update/update_installer.h"

namespace corvanta::test {
namespace {

// The updates screen's decisions; installed version 1.2.0 build 5.
class UpdatesScreenDecisions : public UpdateFixture {
 protected:
  void SetUp() override {
    UpdateInstaller::setHooks({[this](const QString& program, const QStringList&) {
                                 started.append(program);
                                 return true;
                               },
                               [this](int code) { exitCodes.append(code); }});
  }
  void TearDown() override { UpdateInstaller::setHooks({}); }

  std::unique_ptr<UpdatesController> screen(Json settings = Json::object()) {
    auto controller = std::make_unique<UpdatesController>(server.url(), UpdateLabels::french(),
                                                          std::move(settings), environment());
    // Connected before the load so that its messages are caught too. The raw pointer is enough,
    // since the connection ends with the controller that sends the signal.
    QObject::connect(controller.get(), &UpdatesController::changed, [this, c = controller.get()] {
      if (c->message()) messages.append(*c->message());
    });
    runTask(controller->_load());
    return controller;
  }
  // Does not check that the bytes fit the release, so a test can also plant an altered download.
  void onDisk(const AppRelease& release, const QByteArray& bytes) {
    UpdateService store = service();
    writeFile(store.artifactFile(release), bytes);
    store._writeSidecar(store.artifactFile(release), release);
  }

  QByteArray bytes = QByteArray(2500, 'z');
  AppRelease latest = releaseOf("1.4.2", 37, bytes);
  QList<QString> started;
  QList<int> exitCodes;
  // Each message as it appeared, because a later step can replace or clear the current one.
  QStringList messages;
};

TEST_F(UpdatesScreenDecisions, AFeedThatIsDownStillShowsWhatIsKnown) {
  // Makes both the feed and the release history fail, which leaves only the installed version and
  // the files on disk.
  server.setFallback(FakeResponse::empty(500));
  onDisk(releaseOf("1.3.0", 0, "abc"), "abc");
  auto controller = screen();
  EXPECT_FALSE(controller->loading());
  EXPECT_EQ(controller->installed()->version, "1.2.0");
  EXPECT_FALSE(controller->latest());
  EXPECT_EQ(controller->message(), "Impossible de vérifier les mises à jour.");
  EXPECT_TRUE(controller->history().isEmpty());
  EXPECT_EQ(controller->artifacts().size(), 1);
  // With no latest release known, no update is offered, even though 1.3.0 on disk is newer than
  // 1.2.0.
  EXPECT_FALSE(controller->_hasUpdate());
}

TEST_F(UpdatesScreenDecisions, GivesDownloadsKnownByNameTheFeedsRelease) {
  Json history = {{"releases", Json::array({latest.toJson()})}};
  server.on("GET", kReleasesPath, FakeResponse::json(history));
  QDir().mkpath(folder);
  // No sidecar is written, so the version can come only from the file name. The digest is then
  // taken from the release of that version in the history.
  writeFile(folder + "/lumivo-1.4.2.exe", bytes);
  auto controller = screen();
  EXPECT_FALSE(controller->message());
  ASSERT_EQ(controller->artifacts().size(), 1);
  EXPECT_EQ(controller->artifacts()[0].release.sha256, latest.sha256);
  EXPECT_TRUE(controller->_artifactFor("1.4.2"));
  // Versions must match in full; a leading part is not enough.
  EXPECT_FALSE(controller->_artifactFor("1.4"));
}

TEST_F(UpdatesScreenDecisions, DownloadsThenInstallsAnyRelease) {
  // Older than the installed 1.2.0: a release picked by hand is not held to being newer.
  const AppRelease older = releaseOf("1.0.0", 0, bytes);
  serveFile(bytes);
  auto controller = screen();
  QList<double> progress;
  QObject::connect(controller.get(), &UpdatesController::changed,
                   [&] { progress.append(controller->progress()); });
  runTask(controller->_install(older));
  EXPECT_EQ(fileRequests().size(), 1);
  const QString file = service().artifactFile(older);
  EXPECT_EQ(started, QList<QString>{file});
  EXPECT_EQ(exitCodes, QList<int>{0});
  EXPECT_EQ(controller->artifacts().size(), 1);
  EXPECT_FALSE(controller->busy());
  EXPECT_FALSE(controller->downloadingVersion());
  EXPECT_EQ(progress.last(), 1.0);

  // On disk and verified: installed without a request.
  server.clear();
  runTask(controller->_install(older));
  EXPECT_TRUE(server.requests().isEmpty());
  EXPECT_EQ(started.size(), 2);
}

TEST_F(UpdatesScreenDecisions, AFailedDownloadShowsItsText) {
  AppRelease blank = latest;
  // Nothing is served for this file, yet the error is about the digest: a release without one is
  // refused.
  blank.sha256.clear();
  auto controller = screen();
  runTask(controller->_install(blank));
  EXPECT_EQ(controller->message(), "SHA-256 mismatch");
  EXPECT_FALSE(controller->busy());
  EXPECT_TRUE(started.isEmpty());
}

TEST_F(UpdatesScreenDecisions, AnAlteredDownloadIsDeletedShownAndFetchedAgain) {
  // Has the right length of 2500 but the wrong content, so only the digest can tell.
  onDisk(latest, QByteArray(2500, 'Q'));
  serveFile(bytes);
  auto controller = screen();
  // The load lists the file all the same; its content is checked when it is to be installed.
  ASSERT_EQ(controller->artifacts().size(), 1);
  runTask(controller->_installArtifact(controller->artifacts()[0]));
  // Looked up in the collected messages, since the new download that follows may replace the text.
  EXPECT_TRUE(messages.contains(UpdateLabels::french().corruptDownload));
  EXPECT_EQ(fileRequests().size(), 1);
  EXPECT_EQ(readFile(service().artifactFile(latest)), bytes);
  // One start only, so the altered file was never run.
  EXPECT_EQ(started.size(), 1);
}

TEST_F(UpdatesScreenDecisions, AnInstallerThatCannotStartSaysSo) {
  // Takes the place of the hooks from SetUp(), so that the start fails; an exit would still be
  // recorded.
  UpdateInstaller::setHooks({[](const QString&, const QStringList&) { return false; },
                             [this](int code) { exitCodes.append(code); }});
  onDisk(latest, bytes);
  auto controller = screen();
  runTask(controller->_installArtifact(controller->artifacts()[0]));
  EXPECT_EQ(controller->message(), "Installation automatique non disponible sur cet appareil.");
  EXPECT_TRUE(exitCodes.isEmpty());
}

TEST_F(UpdatesScreenDecisions, AnUnreadablePolicyShowsNoWindow) {
  // One value of the wrong type makes the whole policy unreadable, not just that setting.
  EXPECT_FALSE(screen({{"auto_update_enabled", "x"}})->_policy());
  const auto policy = screen({{"update_window_start", "8:00"}, {"window_end", "12:00"}})->_policy();
  ASSERT_TRUE(policy);
  // A one-digit hour is accepted and padded, so 8:00 is shown as 08:00.
  EXPECT_EQ(policy->windowStart(), "08:00");
}

TEST_F(UpdatesScreenDecisions, DeletingReloads) {
  onDisk(latest, bytes);
  auto controller = screen();
  ASSERT_EQ(controller->artifacts().size(), 1);
  runTask(controller->_deleteArtifact(controller->artifacts()[0]));
  EXPECT_TRUE(controller->artifacts().isEmpty());
  // The sidecar must be gone as well, not only the installer.
  EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
}

}  // namespace
}  // namespace corvanta::test
