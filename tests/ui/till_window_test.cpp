// Runs on an offscreen screen of 1920 x 1080 (tests/ui/till_window/screen_1920x1080.json).
#include <gtest/gtest.h>

#include <qpa/qplatformnativeinterface.h>
#include <QCoro/QCoroTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "app/app_fixture.h"
#include "test_fixtures.h"
#include "ui/root/corvanta_app.h"
#include "ui/shell/navigator.h"
#include "ui/shell/page.h"
#include "ui/shell/startup_error_screen.h"
#include "ui/shell/till_window.h"
#include "ui_fixture.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;

// Checks the window that holds the till: its size and flags in each mode, how content is swapped,
// how it follows screen changes and how closing it ends the program. The tests put content in with
// present(), change the offscreen platform's screen list where needed, let events run, then read
// the window's state. The screen list belongs to the whole process, so tests that change it share
// a fixture that puts it back. Tests that show a real till clear the window first and then run
// events, so that work still pending ends before its services go.
QJsonObject screenConfig(const QString& name, QRect geometry) {
  return QJsonObject{{"name", name},
                     {"x", geometry.x()},
                     {"y", geometry.y()},
                     {"width", geometry.width()},
                     {"height", geometry.height()},
                     {"logicalDpi", 96},
                     {"logicalBaseDpi", 96},
                     {"dpr", 1.0}};
}

// Changes the offscreen platform's screens, as a monitor plugged, unplugged or resized would.
void setScreens(const QJsonArray& screens) {
  QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
  using Setter = void (*)(const QJsonObject&, QPlatformNativeInterface*);
  // The plugin hands the function out as an untyped pointer, so the compiler cannot check Setter:
  // its signature has to match the platform plugin's own function exactly.
  auto setter = reinterpret_cast<Setter>(native->nativeResourceForIntegration("setConfiguration"));
  // A fatal failure returns from this helper alone; the calling test goes on with its screens
  // unchanged.
  ASSERT_NE(setter, nullptr);
  // The list is the complete set of screens: one that is left out is removed, and one whose name
  // is already known is changed in place.
  setter(QJsonObject{{"screens", screens}}, native);
  // Lets the window's reactions to the new screens run before the caller checks its geometry.
  QApplication::processEvents();
}

const QRect kFullHd(0, 0, 1920, 1080);

// Records the content's size when the window is first shown.
class ShowWatch : public QObject {
 public:
  // Has to be constructed before present(), or the first show is missed. The window is held by
  // reference and must outlive the watch.
  explicit ShowWatch(TillWindow& window) : _window(window) { window.installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    // A filter sees the event before the window does, so the size read is the one laid out ahead
    // of showing. Later shows leave the first value alone.
    if (event->type() == QEvent::Show && !shownContentSize) {
      shownContentSize = _window.content() ? _window.content()->size() : QSize();
    }
    // Passes the event on; returning true would keep the window from handling its own events.
    return false;
  }
  // Empty until the first show, so comparing it with a size also fails when the window was not
  // shown at all. A show without content stores an invalid QSize instead.
  std::optional<QSize> shownContentSize;

 private:
  TillWindow& _window;
};

class TillWindowTest : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so the next test still starts at 1920 x 1080. The test's
  // local windows are gone by then and do not react to the change.
  void TearDown() override { setScreens({screenConfig(QStringLiteral("main"), kFullHd)}); }
};

TEST_F(TillWindowTest, ABorderlessTopmostWindowOverTheWholeScreen) {
  ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), kFullHd);
  TillWindow window(TillWindow::Mode::FullScreen);
  window.resize(800, 600);  // whatever was asked
  ShowWatch watch(window);
  EXPECT_FALSE(window.isVisible());

  window.present(std::make_unique<QWidget>());
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Corvanta"));
  EXPECT_EQ(window.geometry(), kFullHd);
  // Laid out at that size before it was shown.
  EXPECT_EQ(watch.shownContentSize, kFullHd.size());
}

// The ordinary window of development keeps to the screen it opens on: 1280 x 800 where it fits,
// the free part of a smaller screen otherwise.
TEST_F(TillWindowTest, TheOrdinaryWindowFitsItsScreen) {
  {
    TillWindow window(TillWindow::Mode::Windowed);
    window.present(std::make_unique<QWidget>());
    EXPECT_EQ(window.size(), QSize(1280, 800));
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
  }
  // Smaller than 1280 x 800 in both directions, so width and height must both be reduced. The
  // first window is already destroyed and plays no part.
  setScreens({screenConfig(QStringLiteral("small"), QRect(0, 0, 1024, 600))});
  TillWindow window(TillWindow::Mode::Windowed);
  window.present(std::make_unique<QWidget>());
  test::processEventsFor(20ms);
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  // The frame geometry counts the title bar and borders, which size() leaves out; the whole window
  // has to fit, not just its inside.
  EXPECT_LE(window.frameGeometry().width(), available.width());
  EXPECT_LE(window.frameGeometry().height(), available.height());
  EXPECT_TRUE(available.contains(window.frameGeometry()));
  EXPECT_EQ(window.content()->size(), window.size());
}

TEST_F(TillWindowTest, TheErrorScreenFillsTheSameWindowAndContentIsReplaced) {
  TillWindow window(TillWindow::Mode::FullScreen);
  window.present(std::make_unique<StartupErrorScreen>(QStringLiteral("disque plein")));
  ASSERT_NE(window.content(), nullptr);
  EXPECT_EQ(window.content()->objectName(), QStringLiteral("StartupErrorScreen"));
  // Content geometry is relative to the window, hence the origin (0, 0) whatever the screen's
  // position.
  EXPECT_EQ(window.content()->geometry(), QRect(QPoint(0, 0), kFullHd.size()));
  EXPECT_EQ(window.geometry(), kFullHd);
  test::saveScreen(&window, QStringLiteral("till_window_error_1920x1080"));

  // Its close button closes the till's window, which ends the program.
  window.findChild<QPushButton*>(QStringLiteral("closeButton"))->click();
  EXPECT_FALSE(window.isVisible());

  // A QPointer turns null when its widget is deleted. No events run between present() and the
  // check, so the old content has to be deleted within the call itself.
  QPointer<QWidget> old = window.content();
  window.present(std::make_unique<QWidget>());
  EXPECT_TRUE(old.isNull());
  window.clear();
  EXPECT_EQ(window.content(), nullptr);
}

// Dialogs and message bars are children of the window, not of the till inside it.
TEST_F(TillWindowTest, TheWindowTakesItsContentsLookAndDirection) {
  TillWindow window(TillWindow::Mode::FullScreen);
  auto content = std::make_unique<QWidget>();
  content->setStyleSheet(QStringLiteral("QFrame { background: white; }"));
  content->setLayoutDirection(Qt::RightToLeft);
  // Taken before the move, as ownership passes to the window; the pointer is good until clear().
  QWidget* shown = content.get();
  window.present(std::move(content));
  EXPECT_EQ(window.styleSheet(), shown->styleSheet());
  EXPECT_EQ(window.layoutDirection(), Qt::RightToLeft);
  // A change of language turns the till, and the window follows.
  shown->setLayoutDirection(Qt::LeftToRight);
  // No events are run in between, so the window has to follow during the setter call.
  EXPECT_EQ(window.layoutDirection(), Qt::LeftToRight);
  window.clear();
}

TEST_F(TillWindowTest, FollowsItsScreenAndFallsBackToThePrimaryOne) {
  TillWindow window(TillWindow::Mode::FullScreen);
  window.present(std::make_unique<QWidget>());
  ASSERT_EQ(window.geometry(), kFullHd);

  // The name stays "main", so this is a resize of the window's own screen and not a swap for
  // another.
  setScreens({screenConfig(QStringLiteral("main"), QRect(0, 0, 1280, 720))});
  EXPECT_EQ(window.geometry(), QRect(0, 0, 1280, 720));
  EXPECT_EQ(window.content()->size(), QSize(1280, 720));

  // A second screen beside it changes nothing; the screen at (0, 0) removed: the other one.
  const QRect side(1280, 0, 1024, 768);
  setScreens({screenConfig(QStringLiteral("main"), QRect(0, 0, 1280, 720)),
              screenConfig(QStringLiteral("side"), side)});
  EXPECT_EQ(window.geometry(), QRect(0, 0, 1280, 720));
  // With "main" gone no screen covers (0, 0): "side" starts at x = 1280 and becomes the primary
  // one, so the window moves there and takes 1024 x 768.
  setScreens({screenConfig(QStringLiteral("side"), side)});
  test::processEventsFor(20ms);
  EXPECT_EQ(window.targetScreen(), QGuiApplication::primaryScreen());
  EXPECT_EQ(window.geometry(), side);

  // A screen at (0, 0) again: it is taken.
  setScreens(
      {screenConfig(QStringLiteral("side"), side), screenConfig(QStringLiteral("main"), kFullHd)});
  test::processEventsFor(20ms);
  EXPECT_EQ(window.geometry(), kFullHd);
}

TEST_F(TillWindowTest, AnOrdinaryWindowForDevelopment) {
  test::SavedVariable windowed("CORVANTA_WINDOWED");
  // Of these values just "1" asks for the ordinary window; "0" and a variable that is set but
  // empty both mean full screen.
  const std::vector<std::pair<const char*, TillWindow::Mode>> cases{
      {"1", TillWindow::Mode::Windowed},
      {"0", TillWindow::Mode::FullScreen},
      {"", TillWindow::Mode::FullScreen}};
  for (const auto& [value, mode] : cases) {
    qputenv("CORVANTA_WINDOWED", value);
    EXPECT_EQ(TillWindow::modeFromEnvironment(), mode) << value;
  }
  // The loop left the variable empty. The window below is built without a mode, so it takes it
  // from the environment.
  qputenv("CORVANTA_WINDOWED", "1");
  TillWindow window;
  window.present(std::make_unique<QWidget>());
  EXPECT_FALSE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Corvanta"));
  EXPECT_EQ(window.size(), QSize(1280, 800));
  // The screen is now 720 high and the window 800, yet it keeps its size: an ordinary window does
  // not follow its screen as the full-screen one does.
  setScreens({screenConfig(QStringLiteral("main"), QRect(0, 0, 1280, 720))});
  EXPECT_EQ(window.size(), QSize(1280, 800));
}

// Run by the test below in a process of its own: once the loop was told to end, every later
// event loop of the process ends at once.
TEST(TillWindowProcess, DISABLED_ClosedWindowChild) {
  TillWindow window(TillWindow::Mode::FullScreen);
  window.present(std::make_unique<QWidget>());
  // A zero timer fires once exec() is running, so the close finds a loop to end.
  QTimer::singleShot(0, &window, [&] { window.close(); });
  // Not closed in time: a code that fails the parent test.
  QTimer::singleShot(5s, [] { QCoreApplication::exit(7); });
  const int code = QApplication::exec();
  std::printf("window closed, loop ended with %d\n", code);
  // _Exit does not flush stdio buffers; without this the parent, reading through a pipe, could
  // miss the line.
  std::fflush(stdout);
  // The program's exit code is the loop's, as in main.
  std::_Exit(code);
}

TEST(TillWindowProcess, ClosingTheWindowEndsTheProgramWithZero) {
  QProcess child;
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=TillWindowProcess.DISABLED_ClosedWindowChild"),
               QStringLiteral("--gtest_also_run_disabled_tests")});
  // Well above the child's own limit of 5 s, so a loop that does not end reports its code 7 before
  // this wait gives up.
  ASSERT_TRUE(test::waitUntil([&] { return child.state() == QProcess::NotRunning; }, 20s));
  const QString output = QString::fromUtf8(child.readAllStandardOutput());
  // Proves that the child test ran: a filter that matches no test would also exit with 0.
  EXPECT_TRUE(output.contains(QStringLiteral("loop ended with 0"))) << output.toStdString();
  // An exit code means something only after a normal exit, so a crash is ruled out separately.
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 0);
}

// Start-up as main runs it, with the build held for 300 ms.
class TillWindowStartup : public test::StartupEnvironment {};

TEST_F(TillWindowStartup, ShownOnlyOnceTheFirstScreenIsReady) {
  PosDatabase db;
  StartupOptions options = this->options();
  // A copy of the original factory, so that the replacement can call it without calling itself.
  auto store = options.secureStore;
  // The capture lives in the lambda object, not in the coroutine's frame, and is used after the
  // 300 ms pause: the stored callable must stay alive until the coroutine ends.
  options.secureStore = [store]() -> QCoro::Task<std::shared_ptr<SecureStore>> {
    auto holding = QCoro::sleepFor(300ms);
    co_await holding;
    auto making = store();
    std::shared_ptr<SecureStore> made = co_await making;
    co_return made;
  };
  // Declared before the window and so destroyed after it, even when an assertion leaves the test
  // early; the till inside the window is built on this registry.
  std::unique_ptr<ServiceRegistry> registry;
  TillWindow window(TillWindow::Mode::FullScreen);
  ShowWatch watch(window);
  startApplication(
      db, options,
      [&](StartupResult result) {
        // Moved out first, because the next line dereferences the registry.
        registry = std::move(result.registry);
        window.present(std::make_unique<CorvantaApp>(*registry, result.root));
      },
      [&](QString failure) { ADD_FAILURE() << failure.toStdString(); });
  // Half of the 300 ms hold, so start-up cannot have finished yet.
  test::processEventsFor(150ms);
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(window.content(), nullptr);

  // A timeout is caught below: the content would still be null, the cast gives null and the
  // assertion stops the test.
  test::waitUntil([&] { return window.isVisible(); }, 5s);
  auto* root = qobject_cast<CorvantaApp*>(window.content());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->navigator()->routeNames(), QStringList{QStringLiteral("PairingScreen")});
  EXPECT_TRUE(root->navigator()->top()->isVisible());
  EXPECT_EQ(window.geometry(), kFullHd);
  EXPECT_EQ(watch.shownContentSize, kFullHd.size());
  window.clear();
  // The reads the till started end while their database and services still exist.
  test::processEventsFor(200ms);
}

class TillWindowScreens : public test::RegistryFixture {};

TEST_F(TillWindowScreens, ThePairingScreenAtFullHd) {
  for (const QString& language : {QStringLiteral("fr"), QStringLiteral("ar")}) {
    // Set before the till is built, so it starts in this language; Arabic must turn it right to
    // left.
    registry->localeProvider.set(language);
    TillWindow window(TillWindow::Mode::FullScreen);
    window.present(std::make_unique<CorvantaApp>(*registry, RootStart{}));
    test::processEventsFor(50ms);
    ASSERT_EQ(window.geometry(), kFullHd);
    EXPECT_EQ(window.content()->layoutDirection(),
              language == QStringLiteral("ar") ? Qt::RightToLeft : Qt::LeftToRight);
    test::saveScreen(&window, QStringLiteral("till_window_pairing_1920x1080_") + language);
    window.clear();
  }
  test::processEventsFor(200ms);
}

}  // namespace
}  // namespace corvanta
