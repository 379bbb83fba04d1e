/*
 * Opens the shared dialogs, the message bars and the startup error screen on a plain window and
 * operates them with simulated input. Opening a dialog gives back a task: the test keeps it,
 * presses something, then runs the task to its end to read the answer. An empty answer means that
 * the dialog was dismissed, and a value comes from the action pressed. Where timing matters, a
 * manual clock sets the time the code reads, while short runs of the real event loop let timers
 * and layout catch up.
 */
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/shell/staff_controller.h"
#include "data/local/settings_repository.h"
#include "data/local/settings_rows.h"
#include "ui/shell/message_bar.h"
#include "ui/shell/overlay_dialog.h"
#include "ui/shell/shared_dialogs.h"
#include "ui/shell/startup_error_screen.h"
#include "ui/shell/theme.h"
#include "ui/shell/touch_input.h"
#include "ui_fixture.h"

namespace corvanta {
namespace {

using test::runTask;

class DialogsTest : public test::RegistryFixture {
 protected:
  void SetUp() override {
    RegistryFixture::SetUp();
    window.resize(900, 640);
    theme::apply(&window);
    // The window must be visible and sized before a dialog opens, since the dialog takes its size
    // from it and the clicks go to real positions.
    window.show();
  }
  QWidget window;
};

TEST_F(DialogsTest, AScrimClickOrEscGivesNoResultUnlessTheDialogRefusesThem) {
  for (const bool byKey : {false, true}) {
    // The second argument says whether the dialog may be dismissed without an answer; the second
    // half of this test passes false.
    auto* dialog = new OverlayDialog(&window, true);
    dialog->setTitle(QStringLiteral("Titre"));
    dialog->addAction(QStringLiteral("OK"), 1, true);
    // A tap that lands finishes the dialog, which then goes: read it through a guard.
    QPointer<OverlayDialog> alive(dialog);
    auto waiting = dialog->open();
    // The dialog fills the whole window, so the point (5, 5) used below lies on its scrim and not
    // on its card.
    EXPECT_EQ(dialog->geometry(), window.rect());
    if (byKey) {
      QTest::keyClick(dialog, Qt::Key_Escape);
    } else {
      QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
    }
    EXPECT_EQ(runTask(std::move(waiting)), std::nullopt);
  }

  // With dismissal refused, the scrim click and Esc must leave the dialog open and its task
  // waiting. The number given to addAction is the result: pressing OK yields 7.
  auto* fixed = new OverlayDialog(&window, false);
  QPushButton* ok = fixed->addAction(QStringLiteral("OK"), 7, true);
  auto waiting = fixed->open();
  QTest::mouseClick(fixed, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::keyClick(fixed, Qt::Key_Escape);
  // Leaves time for a wrongly accepted dismissal to take effect before the visibility check.
  test::processEventsFor(std::chrono::milliseconds(20));
  EXPECT_TRUE(fixed->isVisible());
  QTest::mouseClick(ok, Qt::LeftButton);
  const auto result = runTask(std::move(waiting));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->toInt(), 7);
}

// What the tap that opened a dialog still does there: a press in its first 300 ms (from when it
// showed, however long it took to come), or the second press of that double tap, does nothing;
// a later press, or one elsewhere, does what it says (here the scrim closes the dialog).
TEST_F(DialogsTest, TheRestOfTheOpeningTapNeverLandsOnTheDialog) {
  test::ManualClock clock;
  // The touch code and the simulated finger share one clock, so the gaps between presses are exact
  // and do not depend on the speed of the machine. This setting is global and has to be replaced
  // before the local clock goes away.
  touch::setClock(clock.steady());
  test::Finger finger(&window, clock.steady());
  const QPoint opener(40, 40);
  const QPoint elsewhere(40, 600);
  struct Case {
    int late;    // ms from the press that opened it to the dialog showing
    int press;   // ms from that press to the next one
    bool there;  // at the place of the opening press
    bool lands;
  };
  // Two limits are at work. With {400, 600} the press comes 200 ms after the dialog showed, inside
  // the 300 ms, and is dropped; with {400, 800} it comes after 400 ms and lands. With {0, 450} at
  // the same place the 300 ms are over, but the press still counts as the second of a double tap,
  // while at 600 it no longer does.
  const Case cases[] = {{0, 150, true, false},  {0, 250, false, false}, {0, 400, false, true},
                        {0, 450, true, false},  {0, 600, true, true},   {400, 600, false, false},
                        {400, 800, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.late << " " << c.press << " " << c.there);
    // Two seconds between cases keep the last tap of one from pairing with the first tap of the
    // next.
    clock.advanceMs(2000);
    finger.press(opener);
    clock.advanceMs(60);
    finger.release(opener);
    // The 60 ms the finger was down already count towards the delay: 400 leaves 340 to wait. For 0
    // the difference would be negative, so the clock stays and the dialog shows at 60 ms.
    clock.advanceMs(std::max(0, c.late - 60));
    auto* dialog = new OverlayDialog(&window, true);
    dialog->addAction(QStringLiteral("OK"), 1, true);
    // A tap that lands finishes the dialog, which then goes: read it through a guard.
    QPointer<OverlayDialog> alive(dialog);
    auto waiting = dialog->open();
    test::processEventsFor(std::chrono::milliseconds(10));  // laid out; the clock stands still
    // Brings the clock to the press time measured from the opening press. For {400, 600} that is
    // 60 + 340 + 200 = 600.
    clock.advanceMs(c.press - std::max(60, c.late));
    finger.tap(c.there ? opener : elsewhere);
    test::processEventsFor(std::chrono::milliseconds(10));
    // A dialog that has finished may already be deleted, so an empty guard counts as a tap that
    // landed.
    EXPECT_EQ(!alive || alive->isFinished(), c.lands);
    // A dialog that rightly ignored the tap is still open; without this its task would never end
    // and the next line would hang. Both ways of closing give an empty result, so one expectation
    // serves all cases.
    if (!c.lands && alive) alive->dismiss();
    EXPECT_EQ(runTask(std::move(waiting)), std::nullopt);
  }
  // Installs a clock that refers to nothing local, so later tests do not read the one that is
  // about to be destroyed.
  touch::setClock([] { return std::chrono::milliseconds(0); });
}

TEST_F(DialogsTest, TheLanguageDialogStoresAndSetsTheChosenLanguage) {
  registry->localeProvider.set(QStringLiteral("ar"));
  window.setLayoutDirection(Qt::RightToLeft);
  // The dialog exists as soon as the call returns, which is why it can be looked up before the
  // task is run.
  auto showing = showLanguageDialog(&window, *registry);
  auto* dialog = window.findChild<OverlayDialog*>(QStringLiteral("languageDialog"));
  ASSERT_NE(dialog, nullptr);
  auto* ar = dialog->findChild<QPushButton*>(QStringLiteral("languageRow_ar"));
  auto* en = dialog->findChild<QPushButton*>(QStringLiteral("languageRow_en"));
  EXPECT_TRUE(ar->text().contains(QStringLiteral("✓")));
  EXPECT_FALSE(en->text().contains(QStringLiteral("✓")));
  EXPECT_GE(en->height(), theme::kControlHeight);
  test::saveScreen(&window, QStringLiteral("language_dialog_ar"));
  // Choosing a row moves the tick; setting and storing the language belong to the save button.
  QTest::mouseClick(en, Qt::LeftButton);
  EXPECT_TRUE(en->text().contains(QStringLiteral("✓")));
  EXPECT_FALSE(ar->text().contains(QStringLiteral("✓")));
  QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("saveButton")), Qt::LeftButton);
  // The stored value is read after the task has ended, when the write is done.
  runTask(std::move(showing));
  EXPECT_EQ(registry->localeProvider.value(), QStringLiteral("en"));
  EXPECT_EQ(test::storedSetting(db, QStringLiteral("terminal_locale")), QStringLiteral("en"));
  EXPECT_FALSE(registry->stringsProvider.get().isRtl());

  // Cancel: nothing stored, nothing changed.
  auto cancelled = showLanguageDialog(&window, *registry);
  dialog = window.findChild<OverlayDialog*>(QStringLiteral("languageDialog"));
  // A row other than the current one is chosen first, so that a cancel which kept the choice would
  // show up as "fr" instead of "en".
  QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("languageRow_fr")),
                    Qt::LeftButton);
  test::saveScreen(&window, QStringLiteral("language_dialog_en"));
  QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("cancelButton")),
                    Qt::LeftButton);
  runTask(std::move(cancelled));
  EXPECT_EQ(registry->localeProvider.value(), QStringLiteral("en"));
  EXPECT_EQ(test::storedSetting(db, QStringLiteral("terminal_locale")), QStringLiteral("en"));
}

// The answer is a plain yes or no: the confirm button gives true, while a tap on the scrim and the
// cancel button both give false. Callers therefore need no separate case for a dismissal.
TEST_F(DialogsTest, OfflineModeIsConfirmedOnlyByItsButton) {
  for (const QString& language : {QStringLiteral("fr"), QStringLiteral("ar")}) {
    window.setLayoutDirection(language == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight);
    const AppStrings strings = AppStrings::of(language);
    auto asking = confirmOfflineMode(&window, strings);
    auto* dialog = window.findChild<OverlayDialog*>(QStringLiteral("offlineModeDialog"));
    ASSERT_NE(dialog, nullptr);
    test::saveScreen(&window, QStringLiteral("offline_mode_") + language);
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("confirmButton")),
                      Qt::LeftButton);
    EXPECT_TRUE(runTask(std::move(asking)));
  }
  const AppStrings strings = AppStrings::of(QStringLiteral("fr"));
  auto dismissed = confirmOfflineMode(&window, strings);
  auto* dialog = window.findChild<OverlayDialog*>(QStringLiteral("offlineModeDialog"));
  QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_FALSE(runTask(std::move(dismissed)));
  auto cancelled = confirmOfflineMode(&window, strings);
  dialog = window.findChild<OverlayDialog*>(QStringLiteral("offlineModeDialog"));
  QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("cancelButton")),
                    Qt::LeftButton);
  EXPECT_FALSE(runTask(std::move(cancelled)));
}

TEST_F(DialogsTest, MessageBarsComeOneAtATimeAndOnlyThoseWithoutActionGo) {
  test::ManualClock clock;
  MessageBarHost host(&window, clock.steady());
  showDismissibleSnackBar(&host, QStringLiteral("Fermer"), QStringLiteral("premier"));
  // The second message takes the place of the first at once; it does not queue behind it.
  showDismissibleSnackBar(&host, QStringLiteral("Fermer"), QStringLiteral("second"));
  ASSERT_NE(host.current(), nullptr);
  QApplication::processEvents();
  int shown = 0;
  // Counts visible bars and not all bars found, because a replaced one may still be a child of the
  // host while hidden.
  for (QFrame* bar : host.findChildren<QFrame*>(QStringLiteral("messageBar")))
    shown += bar->isVisible();
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(host.current()->findChild<QLabel*>(QStringLiteral("messageText"))->text(),
            QStringLiteral("second"));
  auto* close = host.current()->findChild<QToolButton*>(QStringLiteral("messageClose"));
  EXPECT_EQ(close->toolTip(), QStringLiteral("Fermer"));
  EXPECT_GE(close->width(), theme::kControlHeight);
  EXPECT_GE(close->height(), theme::kControlHeight);
  test::saveScreen(&window, QStringLiteral("message_bar"));
  // The two steps put the default lifetime between 5.9 and 6.1 seconds. The 300 ms of real time
  // let the host check its clock, so the bar is still there because its time is not up.
  clock.advanceMs(5900);
  test::processEventsFor(std::chrono::milliseconds(300));
  EXPECT_NE(host.current(), nullptr);
  clock.advanceMs(200);
  EXPECT_TRUE(test::waitUntil([&] { return host.current() == nullptr; }));

  // Seven seconds is past the default lifetime, yet a bar with an action waits for the user.
  // Pressing the action runs its callback once and closes the bar.
  int used = 0;
  showDismissibleSnackBar(&host, QStringLiteral("Fermer"), QStringLiteral("avec action"),
                          MessageBarAction{QStringLiteral("Réessayer"), [&] { ++used; }});
  clock.advance(7);
  test::processEventsFor(std::chrono::milliseconds(300));
  ASSERT_NE(host.current(), nullptr);
  QTest::mouseClick(host.current()->findChild<QPushButton*>(QStringLiteral("messageAction")),
                    Qt::LeftButton);
  EXPECT_EQ(used, 1);
  EXPECT_EQ(host.current(), nullptr);

  // A duration passed in replaces the default: this bar is gone at 4.1 seconds, when the first one
  // was still standing at 5.9.
  showDismissibleSnackBar(&host, QStringLiteral("Fermer"), QStringLiteral("court"), std::nullopt,
                          std::chrono::seconds(4));
  clock.advanceMs(4100);
  EXPECT_TRUE(test::waitUntil([&] { return host.current() == nullptr; }));
}

TEST(StartupErrorScreen, ShowsTheFailureAndWhereTheDetailIs) {
  StartupErrorScreen screen(QStringLiteral("the token file \"/d/token.txt\" is not UTF-8 text"));
  screen.resize(900, 600);
  screen.show();
  const auto labels = screen.findChildren<QLabel*>();
  QStringList texts;
  // The texts are gathered from all labels, so the checks do not depend on which label holds which
  // sentence.
  for (const QLabel* label : labels) texts << label->text();
  EXPECT_TRUE(texts.contains(QStringLiteral("La caisse n'a pas pu démarrer.")));
  // The log's real place, not a path that is somewhere else.
  EXPECT_TRUE(texts.contains(QStringLiteral("Détail enregistré dans ") + test::testDataDir() +
                             QStringLiteral("/startup.log.")))
      << texts.join('|').toStdString();
  auto* message = screen.findChild<QLabel*>(QStringLiteral("errorMessage"));
  EXPECT_EQ(message->text(), screen.message());
  // The message must be selectable so that it can be copied from the screen.
  EXPECT_TRUE(message->textInteractionFlags() & Qt::TextSelectableByMouse);
  test::saveScreen(&screen, QStringLiteral("startup_error"));
  // A full-screen window over everything can still be left.
  auto* close = screen.findChild<QPushButton*>(QStringLiteral("closeButton"));
  ASSERT_NE(close, nullptr);
  EXPECT_GE(close->height(), 48);
  QTest::mouseClick(close, Qt::LeftButton);
  EXPECT_FALSE(screen.isVisible());
}

}  // namespace
}  // namespace corvanta
