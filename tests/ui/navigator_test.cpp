/*
 * Drives a Navigator through its page stack and checks which pages remain, which hooks ran and
 * what a caller waiting on a page receives. Pages are made with new and handed over; none is
 * deleted here. One test follows push, pop, replace and reset, the other the ways a page asked for
 * an answer can end: finished, popped or reset away.
 */
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/navigator.h"
#include "ui/page.h"
#include "ui_fixture.h"

namespace corvanta {
namespace {

using test::runTask;

// Counts its hook calls; routeNames() reports its object name.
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
  // The first showing is waited for, whereas the disposal below is already counted when pop()
  // returns.
  EXPECT_TRUE(test::waitUntil([&] { return b->firstShownCount == 1; }));
  EXPECT_TRUE(nav.pop());
  EXPECT_EQ(nav.routeNames(), QStringList({"A"}));
  EXPECT_EQ(nav.currentWidget(), a);
  EXPECT_EQ(b->disposedCount, 1);

  nav.replace(new NamedPage("R"));
  EXPECT_EQ(nav.routeNames(), QStringList({"R"}));

  nav.push(new NamedPage("S"));
  QPointer<Page> old = nav.top();
  // The running timer is the page's child, so both guards turn null once the page itself is
  // deleted.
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
  auto waiting = nav.pushForResult(asked);
  EXPECT_EQ(nav.routeNames(), QStringList({"Home", "Ask"}));
  // The answer comes before anything awaits it, so the task has to keep it.
  asked->finish(42);
  const std::optional<QVariant> answer = runTask(std::move(waiting));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->toInt(), 42);

  auto popped = nav.pushForResult(new NamedPage("Ask2"));
  nav.pop();
  EXPECT_EQ(runTask(std::move(popped)), std::nullopt);

  // A page gone with a reset ends its waiter too.
  auto dropped = nav.pushForResult(new NamedPage("Ask3"));
  nav.reset(new NamedPage("Other"));
  EXPECT_EQ(runTask(std::move(dropped)), std::nullopt);
  EXPECT_EQ(nav.routeNames(), QStringList({"Other"}));
}

}  // namespace
}  // namespace corvanta
