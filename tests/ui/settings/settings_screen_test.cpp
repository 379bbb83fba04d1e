/*
 * Drives the settings screen through the fixture's window, navigator, registry and database, with
 * clicks and keys as a user would give them. The screen loads asynchronously, so the tests wait
 * for it to be loaded before they look at an entry. Permissions are tested twice, as a plain rule
 * over staff data and then as what the open screen shows. The offline switch is followed from the
 * click, through its confirmation, to the stored setting. The remaining tests leave the screen by
 * different routes, once with its confirmation still open.
 */
#include <QToolButton>
#include "ui/shell/placeholder_page.h"
#include "ui/shell/theme.h"
#include "ui/widgets/switch_row.h"

#include "app/shell/staff_controller.h"
#include "app/shell/staff_permissions.h"
#include "data/local/settings_rows.h"
#include "screen_fixture.h"
#include "ui/settings/settings_screen.h"
#include "ui/shell/overlay_dialog.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using test::runTask;

class SettingsScreenTest : public test::ScreenFixture {
 protected:
  // The wait is an EXPECT, so a screen that does not load in time fails the test but is still
  // returned to the caller.
  SettingsScreen* openSettings() {
    auto* screen = open(new SettingsScreen);
    EXPECT_TRUE(test::waitUntil([&] { return screen->isLoaded(); }));
    return screen;
  }
  // Waits for the controller to finish taking the new staff data, so an assertion right after this
  // call sees the new permissions.
  void signIn(const Json& staff) { runTask(registry->staffProvider().set(staff)); }
  bool journalShown() const { return find("sessionJournalEntry")->isVisible(); }
  // Reads the database row and not the switch, which keeps what was saved apart from what is
  // shown. "none" means that no row exists, which differs from the "0" saved after going back
  // online.
  QString stored() {
    return test::storedSetting(db, QStringLiteral("pos_offline_mode")).value_or("none");
  }
};

// The flag decides whenever it is present and not null: the boolean true grants, anything else
// refuses. The permission list counts when the flag is null or absent. With the string "true" and
// a list that grants, the answer is therefore still no.
TEST_F(SettingsScreenTest, TheJournalEntryFollowsThePermissions) {
  struct Case {
    const char* what;
    std::optional<Json> staff;
    bool journal;
  };
  const std::vector<Case> cases{
      {"the flag decides over the list",
       Json{{"can_view_session_journal", false}, {"permissions", {"view_session_journal"}}}, false},
      {"only the boolean true counts",
       Json{{"can_view_session_journal", "true"}, {"permissions", {"view_session_journal"}}},
       false},
      {"the number 1 does not count", Json{{"can_view_session_journal", 1}}, false},
      {"a null flag leaves the list",
       Json{{"can_view_session_journal", nullptr}, {"permissions", {"view_session_journal"}}},
       true},
      {"the list only", Json{{"permissions", {"view_session_journal"}}}, true},
      {"the flag true", Json{{"can_view_session_journal", true}}, true},
      {"nobody signed in", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(hasStaffPermission(c.staff, QStringLiteral("view_session_journal")), c.journal);
  }
  // From here the same rule is read off the widget. The screen stays open across the next two
  // sign-ins, so its text and visibility have to follow the staff data without being reopened.
  signIn(Json{{"permissions", {"view_session_journal"}}});
  openSettings();
  EXPECT_TRUE(journalShown());
  EXPECT_TRUE(
      find("sessionJournalEntry")->text().contains(QStringLiteral("Impression non autorisée")));
  signIn(Json{{"permissions", {"view_session_journal", "print_sessions"}}});
  EXPECT_TRUE(find("sessionJournalEntry")->text().contains(QStringLiteral("Impression activée")));
  // Same staff data as the second case of the table: the string flag overrules the list, so the
  // entry hides although the list still names the permission.
  signIn(Json{{"can_view_session_journal", "true"}, {"permissions", {"view_session_journal"}}});
  EXPECT_FALSE(journalShown());

  // The French titles, and every other entry shown.
  for (const auto& [name, title] : std::vector<std::pair<const char*, QString>>{
           {"printerEntry", QStringLiteral("Imprimante")},
           {"ticketNumberingEntry", QStringLiteral("Numérotation des tickets")},
           {"scannerEntry", QStringLiteral("Scanner code barre")},
           {"catalogEntry", QStringLiteral("Catalogue")},
           {"updatesEntry", QStringLiteral("Mises à jour")}}) {
    EXPECT_TRUE(find(name)->isVisible()) << name;
    EXPECT_TRUE(find(name)->text().contains(title))
        << name << " " << find(name)->text().toStdString();
  }
  test::saveScreen(window.get(), QStringLiteral("settings_fr"));
  click("printerEntry");
  EXPECT_EQ(routes(), QStringList({"SettingsScreen", "PrinterSettingsScreen"}));
  navigator->pop();
  EXPECT_EQ(routes(), QStringList{"SettingsScreen"});
}

TEST_F(SettingsScreenTest, GoingOfflineIsConfirmedGoingOnlineIsNot) {
  useLanguage(QStringLiteral("ar"));
  SettingsScreen* screen = openSettings();
  auto* offline = find<SwitchRow>("offlineSwitch");
  EXPECT_FALSE(offline->isChecked());
  test::saveScreen(window.get(), QStringLiteral("settings_ar"));

  // This click must only ask. The switch stays off and nothing is stored until the dialog is
  // answered.
  click("offlineSwitch");
  ASSERT_TRUE(test::waitUntil([&] { return find<OverlayDialog>("offlineModeDialog"); }));
  test::saveScreen(window.get(), QStringLiteral("settings_offline_confirm_ar"));
  click("cancelButton");
  // Gives a wrong toggle or write time to happen; checked at once, the two expectations below
  // could pass too early.
  test::processEventsFor(30ms);
  EXPECT_FALSE(offline->isChecked());
  EXPECT_EQ(stored(), "none");

  click("offlineSwitch");
  ASSERT_TRUE(test::waitUntil([&] { return find<OverlayDialog>("offlineModeDialog"); }));
  click("confirmButton");
  // The change is carried out after the dialog's answer, so the switch and the row are read once
  // the screen reports itself offline.
  ASSERT_TRUE(test::waitUntil([&] { return screen->isOffline(); }));
  EXPECT_TRUE(offline->isChecked());
  EXPECT_EQ(stored(), "1");

  click("offlineSwitch");
  ASSERT_TRUE(test::waitUntil([&] { return !screen->isOffline(); }));
  // Looked for after the switch has taken effect, so a missing dialog means that no question was
  // asked. The row is kept and rewritten as "0", not removed.
  EXPECT_EQ(find<OverlayDialog>("offlineModeDialog"), nullptr);
  EXPECT_EQ(stored(), "0");
}

TEST_F(SettingsScreenTest, EveryEntryLeadsBackAndEveryControlIsTouchSized) {
  window->resize(1024, 600);
  for (const QString& language : {QStringLiteral("fr"), QStringLiteral("ar")}) {
    SCOPED_TRACE(language.toStdString());
    useLanguage(language);
    // Pushed over a home screen, as the till and the orders screen open it.
    open(new PlaceholderPage("OrdersScreen", "settings"));
    auto* screen = new SettingsScreen;
    navigator->push(screen);
    ASSERT_TRUE(test::waitUntil([&] { return screen->isLoaded(); }));
    // Searched from this screen and not from the window, because the printer page has a button of
    // the same name.
    auto* back = screen->findChild<QToolButton*>(QStringLiteral("backButton"));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->isVisible());
    EXPECT_EQ(back->text(),
              language == QLatin1String("ar") ? QStringLiteral("→") : QStringLiteral("←"));
    auto* offline = find<SwitchRow>("offlineSwitch");
    EXPECT_GE(offline->height(), theme::kControlHeight);
    EXPECT_GE(offline->width(), 600);  // the whole row is the target
    test::saveScreen(window.get(), QStringLiteral("settings_pushed_") + language);

    // The printer entry, then back by the button, by Esc and by the Back key.
    for (int way = 0; way < 3; ++way) {
      click("printerEntry");
      ASSERT_EQ(routes(), QStringList({"OrdersScreen", "SettingsScreen", "PrinterSettingsScreen"}));
      Page* printer = navigator->top();
      // Lets the printer page be laid out and shown before it gets a click or a key.
      QApplication::processEvents();
      // Way 0 is the app bar button, way 1 is Esc and way 2 is the Back key; each must remove just
      // the printer page.
      if (way == 0) {
        QTest::mouseClick(printer->findChild<QToolButton*>(QStringLiteral("backButton")),
                          Qt::LeftButton);
      } else {
        QTest::keyClick(printer, way == 1 ? Qt::Key_Escape : Qt::Key_Back);
      }
      EXPECT_EQ(routes(), QStringList({"OrdersScreen", "SettingsScreen"})) << way;
    }
    // The pointer is still good after three round trips, since the settings screen stayed on the
    // stack beneath the printer page.
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_EQ(routes(), QStringList({"OrdersScreen"}));
  }
}

// Whoever waits for the confirmation must get an end to the wait even though the screen that asked
// is gone. The dialog has to go with the screen, nothing may be stored, and the navigator must be
// left usable.
TEST_F(SettingsScreenTest, TheScreenMayGoWhileItsConfirmationIsOpen) {
  openSettings();
  click("offlineSwitch");
  ASSERT_TRUE(test::waitUntil([&] { return find<OverlayDialog>("offlineModeDialog"); }));
  navigator->resetTo(new PlaceholderPage("OrdersScreen", "settings"));
  test::processEventsFor(50ms);
  EXPECT_EQ(find<OverlayDialog>("offlineModeDialog"), nullptr);
  EXPECT_EQ(stored(), "none");  // a dismissal is a no
  EXPECT_TRUE(navigator->isEnabled());
}

}  // namespace
}  // namespace corvanta
