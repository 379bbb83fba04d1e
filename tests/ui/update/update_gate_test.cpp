/*
 * Drives the update banner through its real widgets against a fake feed and checks what it and its
 * details dialog show with no release, an urgent one, a download under way, a file ready to
 * install or a failure. Server responses are registered first, then open() builds the window and
 * the gate asks the feed by itself; the tests wait for the widgets to reach a state. Programs the
 * installer would start are recorded through hooks. A separate check at the end measures cursor
 * positions to see that a version number stays readable in Arabic text.
 */
#include "ui/update/update_gate.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "ui/shell/overlay_dialog.h"
#include "ui/shell/theme.h"
#include "ui_fixture.h"
#include "update/update_fixture.h"

namespace corvanta::test {
namespace {

using namespace std::chrono_literals;

// The banner over a plain screen, against a fake feed; installed version 1.2.0 build 5.
class UpdateBannerTest : public UpdateFixture {
 protected:
  void SetUp() override {
    // The first hook records the program and reports success, so a launch can be checked without
    // running an installer.
    UpdateInstaller::setHooks({[this](const QString& program, const QStringList&) {
                                 started.append(program);
                                 return true;
                               },
                               [](int) {}});
  }
  void TearDown() override {
    // The gate is destroyed before the hooks are cleared. The hooks belong to the class and hold
    // this, so they must not outlive the fixture.
    window.reset();
    UpdateInstaller::setHooks({});
  }

  UpdateGate* open(const QString& language = QStringLiteral("fr")) {
    // Assigning here destroys the window of an earlier call with its gate and screen, so pointers
    // taken from that call are dead afterwards.
    window = std::make_unique<QWidget>();
    window->resize(1024, 600);
    theme::apply(window.get());
    window->setLayoutDirection(language == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    screen = new QLabel(QStringLiteral("Écran"), window.get());
    screen->setAlignment(Qt::AlignCenter);
    UpdateGateOptions options;
    options.environment = environment();
    options.tickInterval = 1h;  // the countdown stays where it starts
    // The gate takes the screen in and lays it out under the banner; the tests rely on that when
    // they map the screen's position to the gate.
    auto* gate = new UpdateGate(screen, window.get(), options);
    gate->setLabels(UpdateLabels::forLanguage(language));
    gate->setServerUrl(server.url());
    layout->addWidget(gate);
    window->show();
    return gate;
  }
  // The banner's text, its line break read as a blank.
  QString message(UpdateGate* gate) const {
    return gate->banner()->message->text().replace(QLatin1Char('\n'), QLatin1Char(' '));
  }
  // The result of the wait is dropped, so a dialog that does not open in time comes back as null
  // and callers must check for it. The extra 20 ms let it settle before its labels are read or it
  // is saved as an image.
  OverlayDialog* openDetails(UpdateGate* gate) {
    QTest::mouseClick(gate->banner(), Qt::LeftButton, {}, QPoint(20, 20));
    waitUntil([&] { return gate->details() != nullptr; });
    processEventsFor(20ms);
    return gate->details();
  }

  // Declared before release, which is built from it: members are initialised in the order of their
  // declaration.
  QByteArray bytes = QByteArray(1000, 'b');
  AppRelease release = releaseOf("1.4.2", 37, bytes);
  std::unique_ptr<QWidget> window;
  // Borrowed: the window's widget tree deletes it, so it dangles after window.reset().
  QLabel* screen = nullptr;
  QList<QString> started;
};

TEST_F(UpdateBannerTest, ShowsNothingWithoutAReleaseAndChecksOnReturning) {
  UpdateGate* gate = open();
  ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 1; }));
  // An absence cannot be waited for, so the banner gets 50 ms in which it could wrongly appear.
  processEventsFor(50ms);
  EXPECT_FALSE(gate->banner()->isVisible());
  // The signal is emitted by hand, so the test needs no real window switch. Leaving must keep the
  // count at 1; coming back raises it to 2.
  Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
  processEventsFor(50ms);
  EXPECT_EQ(server.requests().size(), 1);
  Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
  ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 2; }));
}

TEST_F(UpdateBannerTest, CountsDownAnUrgentRelease) {
  for (const char* language : {"fr", "ar"}) {
    AppRelease urgent = release;
    urgent.urgent = true;
    urgent.urgentCountdownSeconds = 30;
    server.on("GET", kFeedPath, FakeResponse::json(urgent.toJson()));
    UpdateGate* gate = open(QString::fromLatin1(language));
    ASSERT_TRUE(waitUntil([&] { return gate->banner()->isVisible(); }));
    EXPECT_EQ(gate->banner()->countdown->text(), "30 s");
    EXPECT_TRUE(gate->banner()->countdown->isVisible());
    // A row of its own above the screen, in both directions: nothing of the screen under it.
    const QRect banner(gate->banner()->mapTo(gate, QPoint(0, 0)), gate->banner()->size());
    // The banner is inset by 8 pixels on both sides, hence the gate's width less 16: 1008 in a
    // gate 1024 wide.
    EXPECT_EQ(banner.topLeft(), QPoint(8, 4));
    EXPECT_EQ(banner.width(), gate->width() - 16);
    // QRect::bottom() is the last row inside the rectangle, so the first free row is one further:
    // a banner at y 4 and 48 high has bottom() 51, and the screen may start at 52.
    EXPECT_GE(screen->mapTo(gate, QPoint(0, 0)).y(), banner.bottom() + 1);
    EXPECT_EQ(screen->mapTo(gate, QPoint(0, 0)).y() + screen->height(), gate->height());
    // At most two lines of the message, cut with an ellipsis.
    EXPECT_EQ(gate->controller()->_bannerMessage(),
              UpdateLabels::forLanguage(QString::fromLatin1(language)).urgentBody(30));
    // Whether the text fits depends on the font, so both the whole message and one ending in an
    // ellipsis are accepted.
    EXPECT_TRUE(message(gate).endsWith(QChar(0x2026)) ||
                message(gate) == gate->controller()->_bannerMessage());
    EXPECT_LE(gate->banner()->message->height(),
              2 * gate->banner()->message->fontMetrics().lineSpacing() + 4);
    saveScreen(window.get(), QStringLiteral("update_banner_countdown_") + language);
    OverlayDialog* dialog = openDetails(gate);
    ASSERT_NE(dialog, nullptr);
    // The dialog has room for the whole message, even where the banner cuts it.
    EXPECT_EQ(dialog->findChild<QLabel*>("updateDetailsMessage")->text(),
              gate->controller()->_bannerMessage());
    saveScreen(window.get(), QStringLiteral("update_details_countdown_") + language);
    dialog->dismiss();
  }
}

TEST_F(UpdateBannerTest, ShowsTheDownloadWithItsProgress) {
  server.on("GET", kFeedPath, FakeResponse::json(release.toJson()));
  // 567 of the 1000 bytes arrive and the connection then hangs, so the download neither ends nor
  // fails while it is examined. Progress stays at 0.567, which the dialog rounds to 57 %.
  FakeResponse partial = FakeResponse::cutMidway(bytes, 567);
  partial.cut = FakeResponse::Cut::hang;
  server.on("GET", "/files/setup.exe", partial);
  for (const char* language : {"fr", "ar"}) {
    UpdateGate* gate = open(QString::fromLatin1(language));
    ASSERT_TRUE(waitUntil([&] { return gate->controller()->progress() > 0.5; }));
    processEventsFor(20ms);
    EXPECT_TRUE(gate->banner()->progress->isVisible());
    EXPECT_EQ(gate->banner()->progress->width(), 72);
    EXPECT_FALSE(gate->banner()->install->isVisible());
    saveScreen(window.get(), QStringLiteral("update_banner_downloading_") + language);
    OverlayDialog* dialog = openDetails(gate);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("updateDetailsPercent")->text(), "57 %");
    saveScreen(window.get(), QStringLiteral("update_details_downloading_") + language);
    dialog->dismiss();
    window.reset();
  }
}

TEST_F(UpdateBannerTest, ReadyInstallsFromTheBannerOnlyWhenNotBusy) {
  server.on("GET", kFeedPath, FakeResponse::json(release.toJson()));
  serveFile(bytes);
  for (const char* language : {"ar", "fr"}) {
    UpdateGate* gate = open(QString::fromLatin1(language));
    ASSERT_TRUE(waitUntil([&] { return gate->banner()->install->isVisible(); }));
    saveScreen(window.get(), QStringLiteral("update_banner_ready_") + language);
    window.reset();
  }
  UpdateGate* gate = open();
  ASSERT_TRUE(waitUntil([&] { return gate->banner()->install->isVisible(); }));
  EXPECT_EQ(message(gate), QStringLiteral("Version 1.4.2+37 — Installer maintenant"));
  EXPECT_GE(gate->banner()->install->height(), 48);
  // Being busy disables the button in the banner but not the one in the details dialog, which
  // still starts the installer.
  gate->setBusy(true);
  EXPECT_FALSE(gate->banner()->install->isEnabled());
  OverlayDialog* dialog = openDetails(gate);
  ASSERT_NE(dialog, nullptr);
  auto* install = dialog->findChild<QPushButton*>("updateDetailsInstall");
  ASSERT_NE(install, nullptr);
  EXPECT_TRUE(install->isEnabled());
  saveScreen(window.get(), "update_details_ready_fr");
  QTest::mouseClick(install, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !started.isEmpty(); }));
  gate->setBusy(false);
  QTest::mouseClick(gate->banner()->install, Qt::LeftButton);
  // One launch came from the dialog and the second from the banner once it was no longer busy.
  ASSERT_TRUE(waitUntil([&] { return started.size() == 2; }));
}

// Its text is cut to the room it has: a window made smaller keeps its size, and "Installer"
// stays inside it, in both directions.
TEST_F(UpdateBannerTest, TheBannerNeverWidensAWindowMadeSmaller) {
  server.on("GET", kFeedPath, FakeResponse::json(release.toJson()));
  serveFile(bytes);
  for (const char* language : {"fr", "ar"}) {
    UpdateGate* gate = open(QString::fromLatin1(language));
    ASSERT_TRUE(waitUntil([&] { return gate->banner()->install->isVisible(); }));
    // The sizes go from large to small. If the message imposed a minimum width, Qt would keep the
    // window wider than asked and the size check would fail.
    for (const QSize size : {QSize(1920, 1080), QSize(1280, 800), QSize(1024, 600)}) {
      window->resize(size);
      processEventsFor(30ms);
      EXPECT_EQ(window->size(), size) << language;
      QPushButton* install = gate->banner()->install;
      // The button's rectangle is moved into window coordinates first, since its own geometry is
      // relative to its parent.
      EXPECT_TRUE(window->rect().contains(
          QRect(install->mapTo(window.get(), QPoint(0, 0)), install->size())))
          << language << " " << size.width();
    }
    saveScreen(window.get(), QStringLiteral("update_banner_narrowed_") + language);
    window.reset();
  }
}

TEST_F(UpdateBannerTest, AFailureOffersRetry) {
  server.on("GET", kFeedPath, FakeResponse::json(release.toJson()));
  // The feed itself still answers, so it is the download that fails and not the check for a
  // release.
  server.on("GET", "/files/setup.exe", FakeResponse::empty(500));
  for (const char* language : {"fr", "ar"}) {
    UpdateGate* gate = open(QString::fromLatin1(language));
    ASSERT_TRUE(waitUntil([&] { return gate->banner()->retry->isVisible(); }));
    // The error is an optional value: it must be set by the time the retry button shows, or this
    // dereference is invalid.
    EXPECT_EQ(message(gate), *gate->controller()->error());
    saveScreen(window.get(), QStringLiteral("update_banner_failed_") + language);
    OverlayDialog* dialog = openDetails(gate);
    ASSERT_NE(dialog, nullptr);
    EXPECT_NE(dialog->findChild<QPushButton*>("updateDetailsRetry"), nullptr);
    EXPECT_NE(dialog->findChild<QLabel*>("updateDetailsError"), nullptr);
    saveScreen(window.get(), QStringLiteral("update_details_failed_") + language);
    dialog->dismiss();
    window.reset();
  }
  UpdateGate* gate = open();
  ASSERT_TRUE(waitUntil([&] { return gate->banner()->retry->isVisible(); }));
  // The good file replaces the 500 response before the click, because retrying fetches it again.
  // The same gate must then reach the ready state without being rebuilt.
  serveFile(bytes);
  QTest::mouseClick(gate->banner()->retry, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return gate->banner()->install->isVisible(); }));
}

}  // namespace
}  // namespace corvanta::test

#include <QTextLayout>

namespace corvanta::test {
namespace {

// Whether the version's characters go left to right inside an Arabic line.
bool readsLeftToRight(const QString& text, const QString& version) {
  QTextLayout layout(text, QApplication::font());
  QTextOption option;
  option.setTextDirection(Qt::RightToLeft);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  // Wide enough for the short test strings to stay on one line; a single line is created, so
  // wrapped text would not be measured.
  line.setLineWidth(2000);
  layout.endLayout();
  // The cursor before the first character sits on the run's Arabic side: start after it.
  const int first = int(text.indexOf(version));
  // A cursor further right than the one before means left to right; an equal or smaller x ends the
  // search. For the 8 characters of 1.4.2+37 this compares offsets 2 to 7 with their predecessors.
  for (int i = first + 2; i < first + int(version.size()); ++i) {
    if (line.cursorToX(i) <= line.cursorToX(i - 1)) return false;
  }
  return true;
}

// The plain text is checked first to prove that the helper can detect a wrong order; without that,
// the passing check on embedded() would say little.
TEST(UpdateBannerText, VersionsReadLeftToRightInArabic) {
  const UpdateLabels& arabic = UpdateLabels::arabic();
  const QString version = QStringLiteral("1.4.2+37");
  // Without the isolation the line shows 37+1.4.2.
  EXPECT_FALSE(readsLeftToRight(arabic.version + QLatin1Char(' ') + version, version));
  EXPECT_TRUE(
      readsLeftToRight(arabic.version + QLatin1Char(' ') + arabic.embedded(version), version));
}

}  // namespace
}  // namespace corvanta::test
