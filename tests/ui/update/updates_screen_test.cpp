/*
 * Opens the updates screen against a fake server and a download folder on disk, and checks which
 * cards, rows and buttons result from the feed, the history and the files already there. A test
 * first sets the scene with publish() and onDisk(), then show() opens the screen and waits for its
 * controller to finish loading. Widgets are then looked up by object name. Programs the installer
 * would start are collected in started through hooks. The last tests cover closing the screen
 * while it loads and reaching it from the settings.
 */
#include "ui/update/updates_screen.h"

#include <time.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "screen_fixture.h"
#include "ui/shell/overlay_dialog.h"
#include "update/update_fixture.h"
#include "update/update_installer.h"

namespace corvanta::test {
namespace {

using namespace std::chrono_literals;

// The updates screen against a fake feed; installed version 1.2.0 build 5.
class UpdatesScreenTest : public ScreenFixture {
 protected:
  void SetUp() override {
    ScreenFixture::SetUp();
    // The hook reports success without running anything; it holds this, so TearDown must clear it
    // before the fixture goes.
    UpdateInstaller::setHooks({[this](const QString& program, const QStringList&) {
                                 started.append(program);
                                 return true;
                               },
                               [](int) {}});
  }
  void TearDown() override {
    UpdateInstaller::setHooks({});
    ScreenFixture::TearDown();
  }

  // Shared by the screen and by onDisk(): both work in the same folder, so a file written by the
  // test is one the screen finds.
  UpdateEnvironment environment() const {
    return UpdateEnvironment{QStringLiteral("1.2.0+5"), {}, folder, std::nullopt};
  }
  // The language is set before the screen is built. Settings left out are a null Json, which is
  // turned into an empty object so that the screen receives an object in either case.
  UpdatesScreen* show(const QString& language = QStringLiteral("fr"), Json settings = {}) {
    useLanguage(language);
    auto* screen =
        open(new UpdatesScreen(server->url(), UpdateLabels::forLanguage(language),
                               settings.is_null() ? Json::object() : settings, environment()));
    waitUntil([&] { return !screen->controller()->loading(); });
    processEventsFor(20ms);
    return screen;
  }
  // The hash and size are taken from the bytes, so serving the same bytes under this address gives
  // a download that matches its release. The path comes from the version: 1.4.2 is served at
  // /files/1.4.2.exe.
  AppRelease releaseOf(const QString& version, int64_t build, const QByteArray& bytes) {
    AppRelease release;
    release.version = version;
    release.buildNumber = build;
    release.url = server->url() + "/files/" + version + ".exe";
    release.sha256 = sha256Of(bytes);
    release.size = bytes.size();
    release.publishedAt = "2025-03-05T10:00:00Z";
    release.notes = "Corrections et nouveautés.";
    return release;
  }
  void publish(const AppRelease& latest, QList<AppRelease> history) {
    server->on("GET", kFeedPath, FakeResponse::json(latest.toJson()));
    // Starts as an array and not as null, so an empty history is sent as an empty list.
    Json list = Json::array();
    for (const AppRelease& release : history) list.push_back(release.toJson());
    server->on("GET", kReleasesPath, FakeResponse::json({{"releases", list}}));
  }
  void onDisk(const AppRelease& release, const QByteArray& bytes) {
    // A temporary service with the same address and folder supplies the file's path and writes its
    // sidecar, so the test does not repeat the naming rules.
    UpdateService store(server->url(), environment());
    writeFile(store.artifactFile(release), bytes);
    store._writeSidecar(store.artifactFile(release), release);
  }
  // A missing label gives a marker text, so a comparison fails with a readable message instead of
  // crashing on null.
  QString text(const char* name) const {
    auto* label = find<QLabel>(name);
    return label ? label->text() : QStringLiteral("<none>");
  }
  QString value(const char* row) const {
    auto* widget = find<QWidget>(row);
    return widget ? widget->findChild<QLabel*>("value")->text() : QStringLiteral("<none>");
  }

  QString folder = testDataDir() + "/updates";
  // 2,102,152 bytes, a little over 2 × 1,048,576, which the history shows as 2.0 Mo.
  QByteArray bytes = QByteArray(2 * 1024 * 1024 + 5000, 'w');
  QList<QString> started;
};

TEST_F(UpdatesScreenTest, FormatsSizesAndDates) {
  // Zero and negative sizes count as unknown. Bytes and Ko are shown whole, 2048 / 1024 giving 2,
  // while Mo has one decimal.
  EXPECT_EQ(UpdatesScreen::_formatSize(0), "—");
  EXPECT_EQ(UpdatesScreen::_formatSize(-1), "—");
  EXPECT_EQ(UpdatesScreen::_formatSize(1023), "1023 o");
  EXPECT_EQ(UpdatesScreen::_formatSize(2048), "2 Ko");
  EXPECT_EQ(UpdatesScreen::_formatSize(1048576), "1.0 Mo");

  const QByteArray zone = qgetenv("TZ");
  // The date is shown in local time, so the zone is fixed. Dubai is four hours ahead of UTC: 10:00
  // becomes 14:00 on the same day, 22:00 becomes 02:00 on the next.
  qputenv("TZ", "Asia/Dubai");
  // Makes the C library read the changed TZ; the same is needed after the old value is put back.
  tzset();
  AppRelease release;
  release.publishedAt = "2025-03-05T10:00:00Z";
  EXPECT_EQ(UpdatesScreen::_subtitle(release), "05/03/2025");
  release.publishedAt = "2025-03-05T22:00:00Z";  // already the next day in Dubai
  release.size = 2048;
  EXPECT_EQ(UpdatesScreen::_subtitle(release), "06/03/2025 · 2 Ko");
  // A date that cannot be parsed is left out together with its separator, and the size remains.
  release.publishedAt = "hier";
  EXPECT_EQ(UpdatesScreen::_subtitle(release), "2 Ko");
  if (zone.isEmpty()) {
    qunsetenv("TZ");
  } else {
    qputenv("TZ", zone);
  }
  tzset();
}

TEST_F(UpdatesScreenTest, AFeedThatIsDownShowsWhatIsKnown) {
  // The fallback answers both the feed and the history, since neither path is registered here.
  server->setFallback(FakeResponse::empty(500));
  onDisk(releaseOf("1.3.0", 0, "abc"), "abc");
  show();
  // The build number is left out of this row: the environment says 1.2.0+5.
  EXPECT_EQ(value("installedRow"), "1.2.0");
  EXPECT_EQ(value("latestRow"), "—");
  EXPECT_EQ(find<QWidget>("messageBox")->findChild<QLabel*>("messageText")->text(),
            "Impossible de vérifier les mises à jour.");
  EXPECT_EQ(text("noPublishedVersion"), "Aucune version publiée.");
  EXPECT_EQ(find<QWidget>("availableCard"), nullptr);
  EXPECT_EQ(window->findChildren<QFrame*>("artifactCard").size(), 1);
  saveScreen(window.get(), "updates_feed_down_fr");
}

TEST_F(UpdatesScreenTest, ANewerReleaseOnDiskIsPendingAndInstalls) {
  const AppRelease latest = releaseOf("1.4.2", 37, bytes);
  publish(latest, {latest, releaseOf("1.2.0", 4, "x"), releaseOf("1.0.0", 0, "old")});
  onDisk(latest, bytes);
  // French comes last because the checks after the loop read the French screen.
  for (const char* language : {"ar", "fr"}) {
    show(QString::fromLatin1(language),
         {{"update_window_start", "22:00"}, {"update_window_end", "6:00"}});
    ASSERT_NE(find<QWidget>("pendingCard"), nullptr);
    saveScreen(window.get(), QStringLiteral("updates_pending_") + language);
  }
  // The release is already on disk, so it is pending and not offered for download as well.
  EXPECT_EQ(find<QWidget>("availableCard"), nullptr);
  EXPECT_EQ(find("pendingButton")->text(), QStringLiteral("⤓  Installer maintenant"));
  // The hour is padded to two digits: 6:00 in the settings is shown as 06:00.
  EXPECT_EQ(value("windowRow"), "22:00 — 06:00");
  EXPECT_EQ(value("latestRow"), "1.4.2+37");
  // The installed version in the history has its chip and no button, whatever its build.
  const QList<QFrame*> releases = window->findChildren<QFrame*>("releaseCard");
  ASSERT_EQ(releases.size(), 3);
  EXPECT_EQ(releases[1]->findChild<QLabel*>("installedChip")->text(), "Installée");
  EXPECT_EQ(releases[1]->findChild<QPushButton*>("releaseInstall"), nullptr);
  EXPECT_NE(releases[2]->findChild<QPushButton*>("releaseInstall"), nullptr);
  EXPECT_TRUE(releases[0]->findChild<QLabel*>("releaseSubtitle")->text().endsWith("2.0 Mo"));
  click("pendingButton");
  ASSERT_TRUE(waitUntil([&] { return !started.isEmpty(); }));
}

TEST_F(UpdatesScreenTest, ANewerReleaseIsOfferedDownloadedAndInstalled) {
  const AppRelease latest = releaseOf("1.4.2", 37, bytes);
  publish(latest, {latest});
  FakeResponse file;
  file.body = bytes;
  // The delay keeps the download running long enough for the disabled buttons to be seen.
  server->on("GET", "/files/1.4.2.exe", std::move(file).after(200ms));
  show();
  ASSERT_NE(find<QWidget>("availableCard"), nullptr);
  EXPECT_EQ(find("availableButton")->text(), QStringLiteral("⤓  Télécharger et installer"));
  EXPECT_EQ(text("availableNotes"), "Corrections et nouveautés.");
  saveScreen(window.get(), "updates_available_fr");
  click("availableButton");
  // The button is looked up anew on each pass and tested for null, so the wait holds up even if
  // the screen replaces its widgets meanwhile.
  ASSERT_TRUE(
      waitUntil([&] { return find("availableButton") && !find("availableButton")->isEnabled(); }));
  EXPECT_FALSE(find<QToolButton>("refreshButton")->isEnabled());
  ASSERT_TRUE(waitUntil([&] { return !started.isEmpty(); }));
}

TEST_F(UpdatesScreenTest, TheInstalledReleaseIsUpToDate) {
  const AppRelease same = releaseOf("1.2.0", 5, "x");
  publish(same, {same});
  show();
  EXPECT_EQ(find<QWidget>("upToDateBox")->findChild<QLabel*>("messageText")->text(),
            "Votre application est à jour.");
  EXPECT_EQ(text("noDownloadedFile"), "Aucun APK téléchargé pour le moment.");
  EXPECT_EQ(find<QWidget>("windowRow"), nullptr);
  show("ar");
  window->resize(1024, 600);
  saveScreen(window.get(), "updates_up_to_date_ar_1024x600");
}

TEST_F(UpdatesScreenTest, AnUnreadableSwitchShowsNoWindowRow) {
  publish(releaseOf("1.2.0", 5, "x"), {});
  // The times are valid, but "oui" is not a boolean, and that alone hides the row. The card around
  // it must still be there.
  show("fr", {{"auto_update_enabled", "oui"},
              {"update_window_start", "8:00"},
              {"update_window_end", "9:00"}});
  EXPECT_EQ(find<QWidget>("windowRow"), nullptr);
  EXPECT_NE(find<QWidget>("infoCard"), nullptr);
}

TEST_F(UpdatesScreenTest, DeletesADownloadAfterConfirmation) {
  publish(releaseOf("1.2.0", 5, "x"), {});
  onDisk(releaseOf("1.3.0", 0, "abc"), "abc");
  show();
  auto* remove = find<QToolButton>("artifactDelete");
  ASSERT_NE(remove, nullptr);
  QTest::mouseClick(remove, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return find<OverlayDialog>("deleteDownloadDialog") != nullptr; }));
  saveScreen(window.get(), "updates_delete_dialog_fr");
  click("cancelButton");
  // Gives a deletion that should not happen time to show before the card is counted.
  processEventsFor(50ms);
  EXPECT_EQ(window->findChildren<QFrame*>("artifactCard").size(), 1);
  // Looked up again instead of using remove, which may be gone if the list was rebuilt.
  QTest::mouseClick(find<QToolButton>("artifactDelete"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return find<OverlayDialog>("deleteDownloadDialog") != nullptr; }));
  click("deleteButton");
  ASSERT_TRUE(waitUntil([&] { return find<QLabel>("noDownloadedFile") != nullptr; }));
}

TEST_F(UpdatesScreenTest, ClosedWhileLoadingHasNoEffect) {
  // The answer comes after 200 ms, when the first screen has already been replaced. Waiting 400 ms
  // lets the late answers arrive, so a callback into the closed screen would show up here.
  server->on("GET", kFeedPath, FakeResponse::json({{"version", "9.0"}}).after(200ms));
  useLanguage("fr");
  open(new UpdatesScreen(server->url(), UpdateLabels::french(), Json::object(), environment()));
  navigator->reset(
      new UpdatesScreen(server->url(), UpdateLabels::french(), Json::object(), environment()));
  processEventsFor(400ms);
  EXPECT_EQ(routes(), QStringList{"UpdatesScreen"});
}

}  // namespace
}  // namespace corvanta::test

#include "ui/settings/settings_screen.h"

namespace corvanta::test {
namespace {

TEST_F(UpdatesScreenTest, TheSettingsEntryOpensItWithTheTerminalsInputs) {
  useLanguage("ar");
  open(new SettingsScreen);
  click("updatesEntry");
  ASSERT_EQ(routes(), (QStringList{"SettingsScreen", "UpdatesScreen"}));
  auto* screen = qobject_cast<UpdatesScreen*>(navigator->top());
  // The controller may not exist yet when the screen has just been opened, so it is tested before
  // use.
  ASSERT_TRUE(waitUntil([&] { return screen->controller() && !screen->controller()->loading(); }));
  EXPECT_EQ(screen->controller()->labels().languageCode, "ar");
  // Opening the screen through the settings must ask the feed exactly once.
  EXPECT_EQ(server->requestsTo(kFeedPath).size(), 1);
}

}  // namespace
}  // namespace corvanta::test
