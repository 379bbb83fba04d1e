/*
 * Tests the gate that calls back once when a signed-in staff member has given no input for the
 * configured number of minutes. Staff and timeout go into the registry's controllers, and the gate
 * takes them from there and works out a deadline. Key and mouse presses move that deadline; a
 * repeated check, or the application's return to the foreground, notices that it has passed. A
 * manual clock decides what time it is, while the event loop runs in real milliseconds to let the
 * check happen.
 */
#include <QGuiApplication>
#include <QLineEdit>
#include <QTest>

#include "app/shell/staff_controller.h"
#include "app/shell/terminal_config_controller.h"
#include "data/local/settings_repository.h"
#include "ui/shell/idle_logout_gate.h"
#include "ui_fixture.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using test::runTask;

class IdleGateTest : public test::RegistryFixture {
 protected:
  // Staff and configuration as stored, loaded into their controllers.
  void arrange(std::optional<Json> staff, std::optional<Json> minutes) {
    // Values are stored before the controllers load them, and a test calls this before it builds
    // its gate. An absent timeout leaves the key out altogether instead of writing null.
    SettingsRepository& settings = registry->settingsProvider.get();
    if (staff) runTask(settings.setStaff(*staff));
    Json inner = Json::object();
    if (minutes) inner["idle_timeout_minutes"] = *minutes;
    runTask(settings.saveTerminalConfig(Json{{"settings", inner}}));
    registry->staffProvider();
    runTask(registry->terminalConfigProvider().load());
  }
  // The 5 ms is the real interval between checks, not idle time. The short wait lets the gate take
  // up staff and configuration before a test looks at its deadline.
  void makeGate() {
    gate = std::make_unique<IdleLogoutGate>(
        *registry, [this] { ++fired; }, clock.steady(), nullptr, 5ms);
    test::processEventsFor(20ms);
  }
  // Lets the 5 ms check run a few times.
  void settle() { test::processEventsFor(30ms); }

  // Declared before the gate, so it is destroyed after it: the gate reads its time from this
  // clock.
  test::ManualClock clock;
  std::unique_ptr<IdleLogoutGate> gate;
  // A count and not a flag, so that a second call would be noticed.
  int fired = 0;
};

TEST_F(IdleGateTest, FiresOnceAfterTheTimeoutWithoutInput) {
  arrange(Json{{"id", 5}}, 5);
  makeGate();
  ASSERT_TRUE(gate->isArmed());
  const std::chrono::milliseconds start = clock.steadyNow();
  // Five minutes make 300 seconds from the moment the gate armed.
  EXPECT_EQ(gate->deadline(), start + std::chrono::seconds(300));
  clock.advance(299);
  settle();
  EXPECT_EQ(fired, 0);
  // The 300th second itself is enough: the gate fires when the deadline is reached, not after it.
  clock.advance(1);
  settle();
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(gate->isArmed());
  // Having fired, the gate is disarmed, so neither more time nor a return to the foreground may
  // fire it again.
  clock.advance(600);
  Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
  settle();
  EXPECT_EQ(fired, 1);
}

TEST_F(IdleGateTest, PressesMoveTheDeadlineAndHoversDoNot) {
  arrange(Json{{"id", 5}}, 5);
  QWidget window;
  auto* field = new QLineEdit(&window);
  window.show();
  field->setFocus();
  makeGate();
  const std::chrono::milliseconds start = clock.steadyNow();
  clock.advance(240);
  QTest::mouseMove(&window, QPoint(10, 10));
  QTest::mouseMove(&window, QPoint(20, 20));
  EXPECT_EQ(gate->deadline(), start + std::chrono::seconds(300));
  QTest::keyClick(field, Qt::Key_A);
  // The key comes at 240 seconds and starts a full period: 240 + 300 = 540. The click at 300 then
  // moves the deadline to 600.
  EXPECT_EQ(gate->deadline(), start + std::chrono::seconds(540));
  EXPECT_EQ(field->text(), QStringLiteral("a"));  // the key went through
  clock.advance(60);
  QTest::mouseClick(field, Qt::LeftButton);
  EXPECT_EQ(gate->deadline(), start + std::chrono::seconds(600));
  clock.advance(299);
  settle();
  EXPECT_EQ(fired, 0);
  clock.advance(1);
  settle();
  EXPECT_EQ(fired, 1);
}

TEST_F(IdleGateTest, TimeoutValues) {
  struct Case {
    std::optional<Json> staff;
    std::optional<Json> minutes;
    std::optional<int> armedSeconds;
  };
  // Fractions of a minute are dropped, so 2.9 gives 2 minutes, or 120 seconds, and not 174. Zero,
  // a negative number, an absent value and the string "5" leave the gate unarmed, as does a valid
  // timeout with nobody signed in.
  const std::vector<Case> cases{
      {Json{{"id", 5}}, 2.9, 120},          {Json{{"id", 5}}, 0, std::nullopt},
      {Json{{"id", 5}}, -1, std::nullopt},  {Json{{"id", 5}}, std::nullopt, std::nullopt},
      {Json{{"id", 5}}, "5", std::nullopt}, {std::nullopt, 5, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.staff ? c.staff->dump() : "no staff") + " " +
                 (c.minutes ? c.minutes->dump() : "absent"));
    SettingsRepository& settings = registry->settingsProvider.get();
    // Clears the staff left by the case before, which the last case, with none of its own, depends
    // on.
    runTask(registry->staffProvider().clear());
    if (c.staff) runTask(registry->staffProvider().set(*c.staff));
    Json inner = Json::object();
    if (c.minutes) inner["idle_timeout_minutes"] = *c.minutes;
    runTask(settings.saveTerminalConfig(Json{{"settings", inner}}));
    runTask(registry->terminalConfigProvider().load());
    makeGate();
    EXPECT_EQ(gate->isArmed(), c.armedSeconds.has_value());
    if (c.armedSeconds) {
      EXPECT_EQ(gate->deadline(), clock.steadyNow() + std::chrono::seconds(*c.armedSeconds));
    }
  }
}

TEST_F(IdleGateTest, WithNobodySignedInInputAndResumingNeverFire) {
  arrange(std::nullopt, 5);
  QWidget window;
  window.show();
  makeGate();
  QTest::mouseClick(&window, Qt::LeftButton);
  QTest::keyClick(&window, Qt::Key_B);
  // Input must not create a deadline where there was none; the hour and the resume below would
  // otherwise fire it.
  EXPECT_EQ(gate->deadline(), std::nullopt);
  clock.advance(3600);
  Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
  settle();
  EXPECT_EQ(fired, 0);
}

TEST_F(IdleGateTest, ComingBackAfterTheDeadlineFiresAtOnce) {
  arrange(Json{{"id", 5}}, 5);
  // A check far apart: only the return to the foreground can notice in time.
  gate = std::make_unique<IdleLogoutGate>(
      *registry, [this] { ++fired; }, clock.steady(), nullptr, 1h);
  test::processEventsFor(20ms);
  ASSERT_TRUE(gate->isArmed());
  // One second past the 300. Going inactive does not fire; becoming active does so within the
  // signal itself, which is why no wait comes before the checks.
  clock.advance(301);
  Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
  EXPECT_EQ(fired, 0);
  Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_EQ(fired, 1);
}

TEST_F(IdleGateTest, ANewTimeoutOrStaffMemberArmsAfresh) {
  arrange(Json{{"id", 5}}, 5);
  makeGate();
  clock.advance(120);
  // The same values again keep the running deadline.
  runTask(registry->terminalConfigProvider().load());
  settle();
  // Reloading equal values is no change: 120 of the 300 seconds are used up and 180 remain.
  EXPECT_EQ(gate->deadline(), clock.steadyNow() + std::chrono::seconds(180));
  runTask(registry->settingsProvider.get().saveTerminalConfig(
      Json{{"settings", {{"idle_timeout_minutes", 10}}}}));
  runTask(registry->terminalConfigProvider().load());
  settle();
  // A changed timeout counts from now, giving the full 600 seconds and not 600 less the 120
  // already passed.
  EXPECT_EQ(gate->deadline(), clock.steadyNow() + std::chrono::seconds(600));

  clock.advance(600);
  settle();
  ASSERT_EQ(fired, 1);
  // A gate that has fired arms again for the next person: after the sign-out, staff member 6 gets
  // a whole period of 600 seconds.
  runTask(registry->staffProvider().signOut());
  settle();
  EXPECT_FALSE(gate->isArmed());
  runTask(registry->staffProvider().set(Json{{"id", 6}}));
  settle();
  EXPECT_TRUE(gate->isArmed());
  EXPECT_EQ(gate->deadline(), clock.steadyNow() + std::chrono::seconds(600));
}

}  // namespace
}  // namespace corvanta
