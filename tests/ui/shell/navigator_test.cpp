/*
 * Tests the page stack and what depends on it: results of pages, going back, dialogs over a page,
 * and services that a page uses while it is on the stack. The stack and its route names change at
 * once, while the first-shown call and the deletion of a removed page come later through the event
 * loop, so some checks wait for it. The first tests use a bare navigator, the back tests put one
 * in a window to send real clicks and keys, and the last one gives it a registry.
 */
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <QTest>
#include <QToolButton>

#include "app/shell/service_registry.h"
#include "ui/shell/app_bar.h"
#include "ui/shell/navigator.h"
#include "ui/shell/overlay_dialog.h"
#include "ui/shell/page.h"
#include "ui/shell/theme.h"
#include "ui_fixture.h"

namespace corvanta {
namespace {

using test::runTask;

// The object name doubles as the route name the navigator reports. The counters record how often
// the navigator called the two hooks.
class NamedPage : public Page {
 public:
  explicit NamedPage(const char* name) { setObjectName(QLatin1String(name)); }
  int firstShownCount = 0;
  int disposedCount = 0;

 protected:
  void firstShown() override { ++firstShownCount; }
  void disposed() override { ++disposedCount; }
};

TEST(Navigator, PushPopReplaceAndReset) {
  Navigator nav;
  nav.resize(400, 300);
  nav.show();
  auto* a = new NamedPage("A");
  nav.push(a);
  EXPECT_FALSE(nav.pop());  // the last page stays
  auto* b = new NamedPage("B");
  nav.push(b);
  EXPECT_EQ(nav.routeNames(), QStringList({"A", "B"}));
  // The hook runs from the event loop and not inside push, so the count has to be waited for.
  EXPECT_TRUE(test::waitUntil([&] { return b->firstShownCount == 1; }));
  EXPECT_TRUE(nav.pop());
  EXPECT_EQ(nav.routeNames(), QStringList({"A"}));
  EXPECT_EQ(nav.currentWidget(), a);
  // The disposed hook has already run when pop returns. The page is read here before the event
  // loop gets a chance to delete it.
  EXPECT_EQ(b->disposedCount, 1);

  // With one argument, replace swaps the top page; it works on the last page too, since the stack
  // is not empty afterwards.
  nav.replace(new NamedPage("R"));
  EXPECT_EQ(nav.routeNames(), QStringList({"R"}));
  // The only page can be neither removed nor finished: the window never goes empty.
  EXPECT_FALSE(nav.remove(nav.top()));
  EXPECT_FALSE(nav.top()->finish(1));
  EXPECT_EQ(nav.routeNames(), QStringList({"R"}));

  // A page replaces another where it stands, not the top one.
  auto* middle = new NamedPage("M");
  nav.push(middle);
  nav.push(new NamedPage("T"));
  // A page under the top one can be swapped without being shown: T stays the current page. Once M
  // is off the stack, asking to replace it again is refused.
  EXPECT_TRUE(nav.replace(middle, new NamedPage("M2")));
  EXPECT_EQ(nav.routeNames(), QStringList({"R", "M2", "T"}));
  EXPECT_EQ(nav.currentWidget(), nav.top());
  EXPECT_FALSE(nav.replace(middle, new NamedPage("gone")));
  nav.resetTo(new NamedPage("R"));

  nav.push(new NamedPage("S"));
  QPointer<Page> old = nav.top();
  // The timer is a child of the page, so it shows that the page's children go too and cannot fire
  // for a screen that is gone.
  QPointer<QTimer> timer = new QTimer(old);
  timer->start(10);
  nav.reset(new NamedPage("C"));
  EXPECT_EQ(nav.routeNames(), QStringList({"C"}));
  test::processEventsFor(std::chrono::milliseconds(20));
  EXPECT_TRUE(old.isNull());
  EXPECT_TRUE(timer.isNull());
}

TEST(Navigator, PushForResult) {
  Navigator nav;
  nav.push(new NamedPage("Home"));

  auto* asked = new NamedPage("Ask");
  // The page is pushed by the call itself, before anyone waits on the task, so the stack can be
  // checked straight away.
  auto waiting = nav.pushForResult(asked);
  EXPECT_EQ(nav.routeNames(), QStringList({"Home", "Ask"}));
  asked->finish(42);
  const std::optional<QVariant> answer = runTask(std::move(waiting));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->toInt(), 42);

  // A page that leaves without finish gives its waiter an empty result. The waiter must be
  // released in each case, or the code after it would never run.
  auto popped = nav.pushForResult(new NamedPage("Ask2"));
  nav.pop();
  EXPECT_EQ(runTask(std::move(popped)), std::nullopt);

  // A page gone with a reset ends its waiter too.
  auto dropped = nav.pushForResult(new NamedPage("Ask3"));
  nav.reset(new NamedPage("Other"));
  EXPECT_EQ(runTask(std::move(dropped)), std::nullopt);
  EXPECT_EQ(nav.routeNames(), QStringList({"Other"}));
}

// A screen with an app bar and a button, that may refuse to be left.
class BarPage : public Page {
 public:
  // Built from the same frame as real screens, so the back button under test is the app bar's own.
  // The button sits in the frame's column and serves as a starting point for key events.
  explicit BarPage(const char* name) {
    setObjectName(QLatin1String(name));
    const ScreenFrame frame = makeScreenFrame(this, 0);
    bar = frame.bar;
    bar->setTitle(QLatin1String(name));
    button = new QPushButton(QStringLiteral("Encaisser"), frame.columnWidget);
    button->setObjectName(QStringLiteral("pageButton"));
    frame.column->addWidget(button);
  }
  // Asked again at each attempt to leave, so a test can change the answer while the page is open.
  bool canLeave() const override { return leavable; }
  AppBar* bar;
  QPushButton* button;
  bool leavable = true;
};

// The window owns the navigator and, through it, the pages; the pointers here own nothing.
class NavigatorBackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(1024, 600);
    theme::apply(&window);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    nav = new Navigator(nullptr, &window);
    layout->addWidget(nav);
    window.show();
    home = new BarPage("Home");
    nav->push(home);
  }
  // Events are processed so that the page is laid out and visible before a test clicks on it.
  BarPage* pushed(const char* name) {
    auto* page = new BarPage(name);
    nav->push(page);
    QApplication::processEvents();
    return page;
  }
  QWidget window;
  Navigator* nav = nullptr;
  BarPage* home = nullptr;
};

TEST_F(NavigatorBackTest, TheBackButtonEscAndBackLeaveEveryPushedPage) {
  QApplication::processEvents();
  EXPECT_FALSE(home->bar->backButton()->isVisible());  // nothing to go back to
  EXPECT_FALSE(nav->back());

  BarPage* printer = pushed("Printer");
  ASSERT_TRUE(printer->bar->backButton()->isVisible());
  EXPECT_GE(printer->bar->backButton()->height(), theme::kControlHeight);
  EXPECT_GE(printer->bar->backButton()->width(), theme::kControlHeight);
  QTest::mouseClick(printer->bar->backButton(), Qt::LeftButton);
  EXPECT_EQ(nav->routeNames(), QStringList({"Home"}));

  for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Back}) {
    BarPage* page = pushed("Pushed");
    // From a control of the page, the key travels up to the navigator.
    QTest::keyClick(page->button, key);
    EXPECT_EQ(nav->routeNames(), QStringList({"Home"})) << key;
  }

  // A page that must not be left now stays, whatever asks.
  BarPage* busy = pushed("Payment");
  // The button and Esc are both refused while the page says no. Once it allows leaving, the same
  // key works, so the refusal left nothing blocked behind.
  busy->leavable = false;
  QTest::mouseClick(busy->bar->backButton(), Qt::LeftButton);
  QTest::keyClick(busy->button, Qt::Key_Escape);
  EXPECT_EQ(nav->routeNames(), QStringList({"Home", "Payment"}));
  busy->leavable = true;
  QTest::keyClick(busy->button, Qt::Key_Escape);
  EXPECT_EQ(nav->routeNames(), QStringList({"Home"}));
}

TEST_F(NavigatorBackTest, TitlesShowServerTextAsItIs) {
  const QString named = QStringLiteral("Options · <b>Brushing</b><img src=x>");
  home->bar->setTitle(named);
  // Left to its default, a QLabel guesses the format and would render such tags as markup. As
  // plain text they appear as the characters they are, in the app bar and in the dialog title.
  EXPECT_EQ(home->bar->title()->textFormat(), Qt::PlainText);
  auto* dialog = new OverlayDialog(home, true);
  dialog->setTitle(named);
  auto* title = dialog->findChild<QLabel*>(QStringLiteral("dialogTitle"));
  EXPECT_EQ(title->textFormat(), Qt::PlainText);
  EXPECT_EQ(title->text(), named);
  dialog->dismiss();
}

TEST_F(NavigatorBackTest, InArabicTheBackArrowPointsRight) {
  BarPage* page = pushed("Printer");
  EXPECT_EQ(page->bar->backButton()->text(), QStringLiteral("←"));
  window.setLayoutDirection(Qt::RightToLeft);
  // The direction is changed while the page is open, so the arrow has to turn on an existing
  // button and not just on a new one.
  QApplication::processEvents();
  EXPECT_EQ(page->bar->backButton()->text(), QStringLiteral("→"));
  // It stands at the start of the reading, on the right.
  EXPECT_GT(page->bar->backButton()->x(), page->bar->title()->x());
  test::saveScreen(&window, QStringLiteral("back_button_ar"));
}

TEST_F(NavigatorBackTest, AGonePageDismissesItsDialogsAndReleasesItsBusyOperations) {
  BarPage* page = pushed("Payment");
  // The dialog is created over a button, yet its owner is the page that contains it; this is how
  // it comes to leave with the page.
  auto* dialog = new OverlayDialog(page->button, true);
  EXPECT_EQ(dialog->owner(), page);
  auto waiting = dialog->open();
  QPointer<OverlayDialog> shown(dialog);
  nav->pop();
  // Popping the page ends the wait with no answer. The home page must then be enabled, not left
  // blocked by a dialog that is gone.
  EXPECT_EQ(runTask(std::move(waiting)), std::nullopt);
  test::processEventsFor(std::chrono::milliseconds(10));
  EXPECT_TRUE(shown.isNull());
  EXPECT_TRUE(home->isEnabled());

  // A dialog of the window itself stays when a page goes.
  auto* own = new OverlayDialog(&window, false);
  // A dialog created over the window has no page as its owner, so pushing and popping pages leaves
  // it open and able to give its result.
  EXPECT_EQ(own->owner(), nullptr);
  auto ownWaiting = own->open();
  BarPage* other = pushed("Other");
  nav->pop();
  QApplication::processEvents();
  EXPECT_TRUE(own->isVisible());
  own->finish(3);
  EXPECT_EQ(runTask(std::move(ownWaiting))->toInt(), 3);
  Q_UNUSED(other)
}

TEST_F(NavigatorBackTest, TheKeyboardNeverReachesThePageUnderADialog) {
  int pressed = 0;
  QObject::connect(home->button, &QPushButton::clicked, [&] { ++pressed; });
  home->button->setFocus();
  auto* dialog = new OverlayDialog(home, false);
  QPushButton* ok = dialog->addAction(QStringLiteral("OK"), 1, true);
  auto waiting = dialog->open();
  QApplication::processEvents();
  // While the dialog is open the controls beneath it are disabled, which also stops keys that are
  // sent to them directly.
  EXPECT_FALSE(home->button->isEnabled());
  // Tab goes round the card only; Space presses what has the focus there.
  for (int i = 0; i < 6; ++i) {
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_TRUE(focused == dialog || dialog->isAncestorOf(focused)) << i;
    QTest::keyClick(focused, Qt::Key_Tab);
  }
  QTest::keyClick(home->button, Qt::Key_Space);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);  // not dismissible
  EXPECT_EQ(pressed, 0);
  EXPECT_FALSE(dialog->isFinished());
  QTest::mouseClick(ok, Qt::LeftButton);
  EXPECT_EQ(runTask(std::move(waiting))->toInt(), 1);
  EXPECT_TRUE(home->button->isEnabled());
  // Asks the window and not the application, because the window remembers its focused child even
  // when it is not the active one.
  EXPECT_EQ(window.focusWidget(), home->button);  // the keys go back where they were
  // An explicitly disabled control stays disabled after a dialog.
  home->bar->setEnabled(false);
  auto* second = new OverlayDialog(home, true);
  auto again = second->open();
  second->dismiss();
  runTask(std::move(again));
  EXPECT_FALSE(home->bar->isEnabled());
  EXPECT_TRUE(home->button->isEnabled());
}

// Keeps a list of the languages it was given, so a repeated or a missing call shows up as well as
// a wrong one.
class LanguagePage : public Page {
 public:
  int joinedCount = 0;
  QStringList languages;

 protected:
  void joined(ServiceRegistry&) override { ++joinedCount; }
  void retranslate(const AppStrings& strings) override { languages << strings.languageCode(); }
};

class PageRegistryTest : public test::RegistryFixture {};

TEST_F(PageRegistryTest, APageJoinsOnceFollowsTheLanguageAndReleasesItsBusyCount) {
  Navigator nav(registry.get());
  // A first page lies underneath so that the page under test can be popped later, as the last page
  // cannot be.
  nav.push(new LanguagePage);
  auto* page = new LanguagePage;
  nav.push(page);
  EXPECT_EQ(page->joinedCount, 1);
  EXPECT_EQ(page->languages, QStringList({"fr"}));  // at once, before its first frame
  registry->localeProvider.set(QStringLiteral("ar"));
  EXPECT_EQ(page->languages, QStringList({"fr", "ar"}));

  page->beginActivity();
  page->beginActivity();
  page->endActivity();
  page->beginActivity();
  // Three begins and one end leave two operations raised, and the registry's counter shows the
  // same two.
  EXPECT_EQ(registry->appActivityProvider.value(), 2);
  // Gone with operations still raised (a task that never resumed): the count comes back down.
  nav.pop();
  // Leaving the stack takes back both open operations; otherwise the application would count as
  // busy with nobody left to lower the number.
  EXPECT_EQ(registry->appActivityProvider.value(), 0);
  registry->localeProvider.set(QStringLiteral("en"));
  // The popped page is still readable here because the event loop has not run since. Its list has
  // no "en", so it stopped following the language when it left the stack.
  EXPECT_EQ(page->languages, QStringList({"fr", "ar"}));
}

}  // namespace
}  // namespace corvanta
