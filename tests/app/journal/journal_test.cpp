/*
 * Tests the session journal: its formats and rights, the totals it shows, the purge of old empty
 * history, and the printing, closing and merging of sessions. A test writes rows straight into the
 * fixture's database, signs a member in, then calls journal(), which builds a model and loads it
 * at once; rows therefore have to be there before that call, and a later write needs another load.
 * Services and view are lambdas that record what the model asks and answer from the fixture's
 * fields. Where totals are grouped or stored by SQL, the tests compare them with sums worked out
 * from the orders themselves.
 */
#include <gtest/gtest.h>

#include <QTimer>

#include <QCoro/QCoroTimer>
#include <chrono>
#include <map>
#include <set>

#include "app/journal/journal_rules.h"
#include "app/journal/session_journal_model.h"
#include "app/orders/closing_reports.h"
#include "data/local/data_directory.h"
#include "data/local/shift_ledger.h"
#include "ledger_reads.h"
#include "net/api_request_exception.h"
#include "orders_fixture.h"

namespace corvanta {
namespace {

using journal::DayEntry;
using journal::SessionEntry;
using test::runTask;

// Counts the previews the journal asks for.
class JournalPrintService : public test::RecordingPrintService {
 public:
  using RecordingPrintService::RecordingPrintService;
  // Counts the call and returns fixed HTML. Whether the member then goes on to print is decided by
  // the view's preview answer, not here.
  QCoro::Task<QString> previewSessionReport(Json, const AppStrings&) override {
    ++sessionPreviews;
    co_return QStringLiteral("<p>session</p>");
  }
  QCoro::Task<QString> previewDayReport(Json, const AppStrings&) override {
    ++dayPreviews;
    co_return QStringLiteral("<p>day</p>");
  }
  int sessionPreviews = 0;
  int dayPreviews = 0;
};

// No flag and no permission list is set on these two, so whatever they may do follows from the
// role alone.
Json cashier(int64_t id) { return Json{{"id", id}, {"name", "Sara"}, {"role", "cashier"}}; }
Json manager(int64_t id) { return Json{{"id", id}, {"name", "Mona"}, {"role", "manager"}}; }

// Holds the answers the view and services will give next to the record of what they were asked.
// The lambdas read these fields through this at the time of the call, so a test can change an
// answer between two actions. For the same reason the fixture has to outlive the models it builds.
class JournalTest : public test::OrdersFixture {
 protected:
  // Shares the fixture's database and settings; journalServices puts it in place of core.print, so
  // a print asked for by the model lands here.
  std::shared_ptr<JournalPrintService> printer =
      std::make_shared<JournalPrintService>(*db, *settings);
  const AppStrings fr = AppStrings::of(QStringLiteral("fr"));
  bool confirmAnswer = true;
  // The value reaches the merge request as keepOpen; the merge test finds the default false there.
  std::optional<bool> mergeAnswer = false;
  bool previewAnswer = false;
  int confirmations = 0;
  QString confirmText;
  // Runs once the confirmation is answered, as the next event.
  std::function<void()> onConfirm;
  int leaves = 0;
  int logins = 0;
  int queues = 0;
  std::vector<std::chrono::milliseconds> waits;
  struct MergeCall {
    int64_t staffId;
    QList<qint64> ids;
    bool keepOpen;
  };
  std::vector<MergeCall> merges;
  // A function rather than a fixed value, so that a test can make the request throw as well as
  // answer.
  std::function<Json()> mergeReply = [] { return Json{{"session", {{"reference", "S-0020"}}}}; };

  QDateTime daysAgo(int days) const { return now.addDays(-days); }

  // Columns not given stay unset, which lets a test tell "no figure stored" from a stored zero.
  // When sales is given, the whole amount is booked as cash and online as 0, while card and unpaid
  // are left alone.
  void addSessionRow(int64_t id, std::optional<int64_t> waiter, const QString& status,
                     std::optional<QDateTime> openedAt = {}, std::optional<int64_t> count = {},
                     std::optional<int64_t> sales = {}, std::optional<int64_t> number = {}) {
    SessionsCompanion s;
    s.id = id;
    // The UUID follows from the id, so session 10 is s-10. Tests rely on this to name a session
    // from an order that has no session id.
    s.clientUuid = std::optional<QString>(QStringLiteral("s-%1").arg(id));
    s.waiterId = waiter;
    s.number = number;
    s.openedAt = openedAt;
    s.status = status;
    s.ordersCount = count;
    s.salesTotalCents = sales;
    if (sales) {
      s.cashTotalCents = std::optional<int64_t>(*sales);
      s.onlineTotalCents = std::optional<int64_t>(0);
    }
    runTask(db->insert(db->sessions, s));
  }
  // The date goes in as raw text, so a test can store one that is no ISO date, such as 2025-13-45,
  // 14/03/2025 or an empty string.
  void addDay(int64_t id, std::optional<QString> uuid, const QString& date, const QString& status) {
    BusinessDaysCompanion d;
    d.id = id;
    d.clientUuid = uuid;
    d.date = date;
    d.status = status;
    runTask(db->insert(db->businessDays, d));
  }
  void addStaffRow(int64_t id, const QString& name, std::optional<QString> role) {
    StaffCompanion s;
    s.id = id;
    s.name = name;
    s.role = role;
    runTask(db->insert(db->staff, s));
  }
  // For a sale paid elsewhere this helper does not serve as it is. A test then builds the
  // companion itself, as for o-3 on Caisse 2, or rewrites the paid columns by SQL afterwards, as
  // the purge test does.
  Order addSessionOrder(const QString& uuid, int64_t session, int64_t total, const QString& paid,
                        const QString& method = QStringLiteral("cash"),
                        std::optional<QString> day = {}) {
    OrdersCompanion o;
    o.clientUuid = uuid;
    o.staffSessionId = std::optional<int64_t>(session);
    o.totalCents = total;
    o.paymentStatus = paid;
    o.paymentMethod = std::optional<QString>(method);
    o.businessDayUuid = day;
    // A sale of this till's: paid, it was paid here, in its session and day.
    if (paid == QStringLiteral("paid")) {
      o.paidSessionId = std::optional<int64_t>(session);
      o.paidBusinessDayUuid = day;
    }
    return addOrder(o);
  }

  JournalServices journalServices() {
    JournalServices s;
    s.core = services();
    s.core.print = printer;
    // The arguments are recorded before the reply runs, so a merge that is refused is recorded as
    // well.
    s.mergeSessions = [this](int64_t staff, QList<qint64> ids, bool keep) -> QCoro::Task<Json> {
      merges.push_back({staff, ids, keep});
      return _reply(mergeReply);
    };
    // The pause is slept as well as recorded: a test that waits 150 ms really takes that long.
    s.wait = [this](std::chrono::milliseconds ms) -> QCoro::Task<> {
      waits.push_back(ms);
      return _pause(ms);
    };
    return s;
  }
  JournalView journalView() {
    JournalView v;
    v.showMessage = [this](const QString& m) { messages.push_back(m); };
    v.confirm = [this](QString, QString text, QString) -> QCoro::Task<bool> {
      ++confirmations;
      confirmText = text;
      // Taking the function out of the field makes it run for this confirmation alone; a later one
      // finds the field empty and starts no timer.
      if (onConfirm) QTimer::singleShot(0, std::exchange(onConfirm, {}));
      return _answer(confirmAnswer);
    };
    v.confirmMerge = [this](int) -> QCoro::Task<std::optional<bool>> { return _keep(mergeAnswer); };
    v.preview = [this](QString) -> QCoro::Task<bool> { return _answer(previewAnswer); };
    v.leave = [this] { ++leaves; };
    v.toLogin = [this] { ++logins; };
    v.openPrintQueue = [this] { ++queues; };
    return v;
  }
  // Each call builds a fresh model and loads it to the end, so calling it again amounts to opening
  // the screen anew. The purge and stored totals tests depend on that.
  std::unique_ptr<SessionJournalModel> journal() {
    auto m = std::make_unique<SessionJournalModel>(journalServices(), journalView());
    runTask(m->load());
    return m;
  }
  static std::vector<QString> references(const std::vector<SessionEntry>& entries) {
    std::vector<QString> out;
    for (const auto& e : entries) out.push_back(journal::reference(e.session));
    return out;
  }
  std::vector<OutboxData> closedEvents() { return events(QStringLiteral("session.closed")); }

 private:
  // These coroutines are static and take copies, so their frames own what they need once the
  // calling lambda has returned. An exception from reply() is kept in the task and comes out where
  // the task is awaited.
  static QCoro::Task<Json> _reply(std::function<Json()> reply) { co_return reply(); }
  static QCoro::Task<bool> _answer(bool a) { co_return a; }
  static QCoro::Task<std::optional<bool>> _keep(std::optional<bool> a) { co_return a; }
  static QCoro::Task<> _pause(std::chrono::milliseconds ms) {
    auto sleeping = QCoro::sleepFor(ms);
    co_await sleeping;
  }
};

// Value-initialised, so the fields not set here start empty; a test that needs an owner or an open
// status sets it on the result.
Session sessionOf(int64_t id, std::optional<int64_t> number) {
  Session s{};
  s.id = id;
  s.number = number;
  s.status = journal::kClosed;
  return s;
}

TEST(JournalFormatTest, ReferencesDatesAndRoles) {
  // The number is padded to four digits but never cut: 7 gives S-0007 and 12345 stays whole.
  // Without a number the row id is used, unpadded.
  EXPECT_EQ(journal::reference(sessionOf(1, 7)), "S-0007");
  EXPECT_EQ(journal::reference(sessionOf(1, 12345)), "S-12345");
  EXPECT_EQ(journal::reference(sessionOf(3, std::nullopt)), "S-3");

  // The two timed texts are one instant, 23:30 UTC on the 14th, and must give the same day: the
  // offset is applied before the date is taken. Text that is no valid ISO date comes back
  // unchanged, so a bad column is still shown.
  const struct {
    const char* text;
    const char* shown;
  } days[] = {{"2025-03-14", "14/03/2025"},
              {"2025-03-15T01:30:00+02:00", "14/03/2025"},
              {"2025-03-14T23:30:00Z", "14/03/2025"},
              {"demain", "demain"},
              {"", ""},
              {"2025-13-45", "2025-13-45"},
              {"14/03/2025", "14/03/2025"}};
  for (const auto& d : days) EXPECT_EQ(journal::formatDay(d.text), d.shown) << d.text;

  EXPECT_EQ(journal::formatDateTime(std::nullopt), "—");
  // Built as local time and passed as UTC, so 09:07 is expected whatever the zone of the machine.
  const QDateTime local(QDate(2025, 5, 3), QTime(9, 7), Qt::LocalTime);
  EXPECT_EQ(journal::formatDateTime(local.toUTC()), "03/05/2025 09:07");

  EXPECT_EQ(journal::roleLabel("cleaner"), "Femme de ménage");
  EXPECT_EQ(journal::roleLabel("preparer"), "Préparateur");
  // A role without a label of its own is shown as it is stored.
  EXPECT_EQ(journal::roleLabel("coiffeur"), "coiffeur");
}

TEST(JournalRightsTest, EachTestReadsItsFlagListAndRole) {
  // Each map singles out one way a right is granted or refused: the role, a flag, a flag of the
  // wrong type, an entry in the permission list, or permissions that are no list at all.
  const Json bare = Json{{"id", 7}, {"role", "cashier"}};
  const Json mgr = manager(7);
  const Json noPrint = Json{{"id", 7}, {"role", "cashier"}, {"can_print_sessions", false}};
  // The flag is the text "true" and the role is waiter, so nothing else could grant printing: the
  // refusal shows that a text is not read as a boolean.
  const Json textFlag = Json{{"id", 7}, {"role", "waiter"}, {"can_print_sessions", "true"}};
  // Flag and list disagree here. The entry in the list is enough to grant the right, even against
  // a flag set to false.
  const Json listClose = Json{{"id", 7},
                              {"role", "waiter"},
                              {"can_close_session", false},
                              {"permissions", {"close_session"}}};
  const Json mapPerms = Json{{"id", "7"}, {"role", "cashier"}, {"permissions", {{"a", 1}}}};
  const Json dayList = Json{{"id", 7}, {"role", "waiter"}, {"permissions", {"close_day"}}};
  const Json waiter = Json{{"id", 7}, {"role", "waiter"}};

  EXPECT_TRUE(journal::canViewJournal(bare));
  EXPECT_TRUE(journal::canPrintSessions(bare));
  EXPECT_TRUE(journal::canSelectSessions(bare));
  EXPECT_TRUE(journal::canCloseSession(bare));
  EXPECT_FALSE(journal::canCloseOtherSessions(bare));
  EXPECT_FALSE(journal::canCloseDay(bare));

  EXPECT_TRUE(journal::canCloseOtherSessions(mgr));
  EXPECT_TRUE(journal::canManageSessions(mgr));
  EXPECT_FALSE(journal::canCloseDay(mgr));  // no role grants the day

  EXPECT_FALSE(journal::canPrintSessions(noPrint));
  EXPECT_FALSE(journal::canPrintSessions(textFlag));
  EXPECT_TRUE(journal::canCloseSession(listClose));
  EXPECT_TRUE(journal::canViewJournal(mapPerms));  // not a list: the role decides
  EXPECT_TRUE(journal::canCloseDay(dayList));
  EXPECT_FALSE(journal::canViewJournal(waiter));
  EXPECT_FALSE(journal::canSelectSessions(waiter));
  EXPECT_FALSE(journal::canViewJournal(std::nullopt));

  // Both sessions are open, one of member 7 and one of member 9, so the checks differ by owner and
  // by right. The last check closes the first one: then not even a manager may close it.
  Session own = sessionOf(1, 1);
  own.status = journal::kOpen;
  own.waiterId = 7;
  Session other = own;
  other.waiterId = 9;
  EXPECT_TRUE(journal::canCloseEntry(bare, own));
  EXPECT_FALSE(journal::canCloseEntry(bare, other));
  EXPECT_TRUE(journal::canCloseEntry(mgr, other));
  EXPECT_FALSE(journal::canCloseEntry(mapPerms, own));  // a text id is no id
  own.status = journal::kClosed;
  EXPECT_FALSE(journal::canCloseEntry(mgr, own));
}

// Most rows differ from a purgeable one in a single respect, so a row that is kept or lost points
// to the condition behind it. What goes is old, closed or merged, has no stored count above zero
// and is named by no order.
TEST_F(JournalTest, PurgeDeletesOnlyEmptyOldHistory) {
  addSessionRow(1, 7, "closed", daysAgo(8), 0, 0);  // empty: gone
  addSessionRow(2, 7, "closed", daysAgo(8), 0, 0);  // one cancelled order: kept
  addSessionOrder("o-2", 2, 500, "unpaid");
  // The helper sets no status, so the order is cancelled afterwards. It adds nothing to a total,
  // yet the session has to stay because an order still points to it.
  runTask(db->run([](Connection& c) {
    c.execute("UPDATE orders SET status = 'cancelled' WHERE client_uuid = 'o-2'");
  }));
  addSessionRow(3, 7, "open", daysAgo(8));                     // open: kept
  addSessionRow(4, 7, "merged", daysAgo(8));                   // merged, empty: gone
  addSessionRow(5, 7, "closed", std::nullopt);                 // no opening time: kept
  addSessionRow(6, 7, "closed", daysAgo(8), 2, std::nullopt);  // stored count: kept
  // The date is the local calendar day eight days before the fixture's clock. d-1 and d-2 differ
  // in status alone, and the closed one goes.
  addDay(1, QStringLiteral("d-1"), now.addDays(-8).toLocalTime().date().toString(Qt::ISODate),
         "closed");
  addDay(2, QStringLiteral("d-2"), now.addDays(-8).toLocalTime().date().toString(Qt::ISODate),
         "open");
  // Old, closed and without orders, but it has no UUID by which an order could name it, so it
  // stays.
  addDay(3, std::nullopt, QStringLiteral("2020-01-01"), "closed");
  // Session 8 and day d-4 only took the payment of an order made in session 2: kept.
  addSessionRow(8, 7, "closed", daysAgo(8), 0, 0);
  addDay(4, QStringLiteral("d-4"), now.addDays(-9).toLocalTime().date().toString(Qt::ISODate),
         "closed");
  // The helper stamps this payment on session 2. The update below moves it to session 8 and day
  // d-4, which then hold money but no sale made in them.
  addSessionOrder("o-8", 2, 700, "paid");
  runTask(db->run([](Connection& c) {
    c.execute(
        "UPDATE orders SET paid_session_id = 8, paid_business_day_uuid = 'd-4' WHERE "
        "client_uuid = 'o-8'");
  }));
  // Sessions 10 and 11 are named by their UUID only (a sale held in one, a payment taken in the
  // other, before the salon's id reached the till): kept.
  addSessionRow(10, 7, "closed", daysAgo(8), 0, 0);
  addSessionRow(11, 7, "closed", daysAgo(8), 0, 0);
  addSessionOrder("o-10", 2, 5000, "unpaid");
  addSessionOrder("o-11", 2, 300, "paid");
  // o-10 loses its session id and keeps the UUID alone; o-11 still carries ids that name session 2
  // and gains s-11 as the session it was paid in. A purge that looked at ids alone would delete
  // sessions 10 and 11.
  runTask(db->run([](Connection& c) {
    c.execute(
        "UPDATE orders SET staff_session_id = NULL, staff_session_uuid = 's-10' WHERE "
        "client_uuid = 'o-10'");
    c.execute("UPDATE orders SET paid_session_uuid = 's-11' WHERE client_uuid = 'o-11'");
  }));
  signIn(manager(7));
  auto m = journal();

  std::vector<int64_t> left;
  for (const Session& s : runTask(db->get(select(db->sessions).orderBy({db->sessions.id.asc()})))) {
    left.push_back(s.id);
  }
  EXPECT_EQ(left, (std::vector<int64_t>{2, 3, 5, 6, 8, 10, 11}));
  std::vector<int64_t> days;
  for (const DayEntry& d : m->days()) days.push_back(d.day.id);
  // The expected order is by falling id, not by date: day 3, of 2020, stands between two days of
  // the fixture's last fortnight.
  EXPECT_EQ(days, (std::vector<int64_t>{4, 3, 2}));
  // The 700 is o-8, a sale made in session 2 whose payment is booked on d-4.
  EXPECT_EQ(m->days().front().totals.totalCents, 700);
  EXPECT_EQ(m->days().at(1).totals, orders::OrderTotals{});
  for (const auto& e : m->closedEntries()) EXPECT_NE(e.session.status, "merged");

  // The next look is an hour after this one: an empty old session that comes meanwhile stays
  // until then.
  addSessionRow(9, 7, "closed", daysAgo(8), 0, 0);
  const auto sessionNine = [this] {
    return runTask(db->run([this](Connection& c) {
      return c.getSingleOrNull(select(db->sessions).where(db->sessions.id == int64_t(9)));
    }));
  };
  // One second short of the interval the row has to survive, and one second later it has to go.
  // Each journal() call makes a new model, so the time of the last purge must be kept outside the
  // model for this to hold.
  now = now.addSecs(journal::kPurgeEverySeconds - 1);
  journal();
  EXPECT_TRUE(sessionNine());
  now = now.addSecs(1);
  journal();
  EXPECT_FALSE(sessionNine());
}

TEST_F(JournalTest, TotalsComeFromStoredColumnsOrLocalOrders) {
  addSessionRow(1, 7, "closed", daysAgo(1), 3, 4500);
  addSessionOrder("o-1", 1, 100, "paid");  // disagrees with the stored totals: ignored
  // A count of 0 with no sales total does not pass for stored figures. The totals come from o-2
  // and o-3 instead: 2 orders, 1000 paid and 700 owed.
  addSessionRow(2, 7, "closed", daysAgo(1), 0, std::nullopt);
  addSessionOrder("o-2", 2, 1000, "paid", "card");
  addSessionOrder("o-3", 2, 700, "unpaid");
  addSessionRow(3, std::nullopt, "open", std::nullopt);
  addSessionOrder("o-4", 3, 300, "paid", "online");
  addDay(1, QStringLiteral("d-1"), "2025-03-04", "open");
  addSessionOrder("o-5", 3, 200, "unpaid", "cash", QStringLiteral("d-1"));
  addSessionOrder("o-6", 3, 900, "paid", "online", QStringLiteral("d-1"));
  signIn(manager(7));
  auto m = journal();

  // Both were opened at the same moment and the higher id comes first, so index 1 is session 1 and
  // index 0 is session 2.
  ASSERT_EQ(m->closedEntries().size(), 2u);
  const auto& stored = m->closedEntries()[1].totals;
  EXPECT_EQ(stored.count, 3);
  EXPECT_EQ(stored.totalCents, 4500);
  const auto& local = m->closedEntries()[0].totals;
  EXPECT_EQ(local.count, 2);
  EXPECT_EQ(local.totalCents, 1000);  // paid only
  EXPECT_EQ(local.cardCents, 1000);
  EXPECT_EQ(local.unpaidCents, 700);
  ASSERT_EQ(m->openEntries().size(), 1u);
  EXPECT_EQ(m->openEntries()[0].waiterName, "");
  // 300 from o-4 and 900 from o-6: being tagged with a day does not take a sale out of its
  // session. The unpaid o-5 adds nothing.
  EXPECT_EQ(m->openEntries()[0].totals.onlineCents, 1200);

  // o-4 names no day, so the day holds o-5 and o-6 alone.
  const auto& day = m->days().at(0).totals;
  EXPECT_EQ(day.count, 2);
  EXPECT_EQ(day.totalCents, 900);  // paid only, as for a session
  EXPECT_EQ(day.cashCents, 900);   // online counts as cash
  EXPECT_EQ(day.unpaidCents, 200);
  EXPECT_EQ(day.onlineCents, 0);
}

// A colleague's session open on another till reads as the salon has it (this till's ledger
// holds only the money this till took), labelled as that till's; a session this till opened,
// took money in, or whose member is signed in here stays this till's own.
TEST_F(JournalTest, AnotherTillsOpenSessionShowsTheSalonsFiguresAsThatTills) {
  // Adds an open session and, when sales is given, the salon's split of it: 44000 becomes 36000 in
  // cash and 8000 by card, with nothing owed. Without sales the stored columns stay unset, as for
  // a session whose figures have not come yet.
  const auto open = [this](int64_t id, int64_t waiter, std::optional<int64_t> sales) {
    addSessionRow(id, waiter, "open", daysAgo(0), sales ? std::optional<int64_t>(3) : std::nullopt,
                  sales);
    if (!sales) return;
    SessionsCompanion split;
    split.cashTotalCents = std::optional<int64_t>(*sales - 8000);
    split.cardTotalCents = std::optional<int64_t>(8000);
    split.unpaidTotalCents = std::optional<int64_t>(0);
    runTask(db->update(db->sessions, db->sessions.id == id, split));
  };
  open(1, 7, 44000);  // the member signed in here
  addSessionOrder("o-1", 1, 1000, "paid");
  open(2, 9, 44000);  // a colleague on Caisse 2: a sale owed, one collected there
  addSessionOrder("o-2", 2, 40000, "unpaid");
  // Built by hand because addSessionOrder would stamp it as paid in a session of this till. With
  // no paid session or day it is money taken elsewhere.
  OrdersCompanion there;
  there.clientUuid = QStringLiteral("o-3");
  there.staffSessionId = std::optional<int64_t>(2);
  there.totalCents = 4000;
  there.paymentStatus = QStringLiteral("paid");
  addOrder(there);
  // The till's name for the label comes from this entry, keyed by the order's UUID. Session 5 has
  // no such entry and gets the general wording.
  runTask(db->run([this](Connection& c) {
    SettingsRepository::writeEntry(c, db->syncStateEntries, QStringLiteral("order_paid_on:o-3"),
                                   QStringLiteral("Caisse 2"));
  }));
  open(3, 11, 44000);  // opened here, queued as it was
  // The queued opening carries the UUID of the row itself, which is what ties session 3 to this
  // till.
  runTask(outbox.enqueue(QStringLiteral("session.opened"),
                         Json{{"client_uuid", "s-3"}, {"waiter_id", 11}}));
  open(4, 12, 44000);  // opened here while the salon had one open: it kept its own row
  // The queued UUID matches no session row here; subject_id is the sole link to session 4.
  runTask(outbox.enqueue(QStringLiteral("session.opened"),
                         Json{{"client_uuid", "mine"}, {"waiter_id", 12}, {"subject_id", 4}}));
  open(5, 13, std::nullopt);  // elsewhere, no figures from the salon yet: what is here
  addSessionOrder("o-5", 5, 500, "unpaid");
  open(6, 14, 44000);  // elsewhere, but this till took money in it
  addSessionOrder("o-6", 6, 2500, "paid");
  signIn(manager(7));
  auto m = journal();

  std::map<int64_t, SessionEntry> byId;
  for (const SessionEntry& e : m->openEntries()) byId.emplace(e.session.id, e);
  ASSERT_EQ(byId.size(), 6u);
  const orders::OrderTotals& salon = byId.at(2).totals;
  EXPECT_EQ(salon.totalCents, 44000);
  EXPECT_EQ(salon.cashCents, 36000);
  EXPECT_EQ(salon.cardCents, 8000);
  EXPECT_EQ(salon.unpaidCents, 0);
  EXPECT_TRUE(byId.at(2).otherTill);
  EXPECT_EQ(journal::tillLabel(byId.at(2), fr), QStringLiteral("Sur Caisse 2"));
  // The label wraps the till's name in U+2068 and U+2069, the Unicode isolates, so that its Latin
  // letters and digit keep their order inside right-to-left text.
  const AppStrings ar = AppStrings::of(QStringLiteral("ar"));
  EXPECT_EQ(journal::tillLabel(byId.at(2), ar),
            ar.sessionOnTill() + QStringLiteral(" \u2068Caisse 2\u2069"));
  EXPECT_TRUE(byId.at(5).otherTill);
  EXPECT_EQ(byId.at(5).totals.unpaidCents, 500);
  EXPECT_EQ(journal::tillLabel(byId.at(5), fr), QStringLiteral("Sur une autre caisse"));
  // Sessions of this till show the local ledger and not the stored 44000: 1000 and 2500 are the
  // orders paid here, while 3 and 4 have no orders and show 0.
  for (const auto& [id, cents] : {std::pair{1, 1000}, {3, 0}, {4, 0}, {6, 2500}}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(byId.at(id).otherTill);
    EXPECT_EQ(journal::tillLabel(byId.at(id), fr), QString());
    EXPECT_EQ(byId.at(id).totals.totalCents, cents);
  }
}

// The grouped reads give what the rules give order by order, for every kind of order: paid or
// not, split between cash and card or not, each method or none, counted or cancelled, paid here
// (in a session by its id or its UUID, in a day other than its own) or not; and the reads of a
// session's and a day's orders hold the orders the ledger's rule names.
TEST_F(JournalTest, GroupedTotalsFollowTheRulesOfEachOrder) {
  std::vector<OrdersCompanion> rows;
  std::vector<OrderItemsCompanion> lines;
  int n = 0;
  // The loops give 3 payment states, 5 methods, 4 splits, 2 statuses and 3 places of payment, 360
  // orders in all. n numbers them from 0, and its remainders choose the remaining columns.
  for (const char* paid : {"paid", "unpaid", "partial"}) {
    for (const std::optional<QString>& method :
         {std::optional<QString>(QStringLiteral("cash")), std::optional<QString>("card"),
          std::optional<QString>("online"), std::optional<QString>("mixed"),
          std::optional<QString>()}) {
      for (const auto& [cash, card] : {std::pair{0, 0}, {700, 0}, {0, 300}, {250, 150}}) {
        for (const char* status : {"served", "cancelled"}) {
          for (const int paidHere : {0, 1, 2}) {
            OrdersCompanion o;
            o.clientUuid = QStringLiteral("g-%1").arg(n);
            // Every fifth taken while session 2 had no row: stamped with its client UUID.
            if (n % 5 == 4) {
              o.staffSessionUuid = std::optional<QString>(QStringLiteral("s-2"));
            } else {
              o.staffSessionId = std::optional<int64_t>(1 + n % 2);
            }
            o.businessDayUuid = std::optional<QString>(n % 3 ? QStringLiteral("d-a") : "d-b");
            // Paid here in a session by its id, in a day that may not be its own; or in
            // session 2 before it had a row, in no day.
            if (paidHere == 1) {
              // Derived from n differently than the session the sale was made in, so that the two
              // can differ: n = 1 is made in session 2 and paid in session 1, n = 10 the other way
              // round.
              o.paidSessionId = std::optional<int64_t>(1 + n / 3 % 2);
              o.paidBusinessDayUuid = std::optional<QString>(n % 4 ? QStringLiteral("d-c") : "d-a");
            } else if (paidHere == 2) {
              o.paidSessionUuid = std::optional<QString>(QStringLiteral("s-2"));
            }
            // Each order has a total of its own, so a sum that took one order in place of another
            // would come out different.
            o.totalCents = int64_t(1000 + n);
            o.paymentStatus = QString::fromLatin1(paid);
            o.paymentMethod = method;
            o.cashCents = int64_t(cash);
            o.cardCents = int64_t(card);
            o.status = QString::fromLatin1(status);
            // Every third made on another till (a member who moved): never owed in this
            // till's session.
            o.madeHere = n % 3 != 2;
            o.createdAt = now;
            if (n % 7 == 3) o.serverConflict = std::optional<QString>(R"({"kind":"merged"})");
            rows.push_back(o);
            // One line each, of an item by its id or, without one, by its name in any case.
            OrderItemsCompanion line;
            line.orderUuid = o.clientUuid;
            if (n % 4) line.itemId = std::optional<int64_t>(n % 3);
            line.name = n % 2 ? QStringLiteral("Coupe") : QStringLiteral(" coupe ");
            line.quantity = int64_t(1 + n % 2);
            line.unitPriceCents = std::optional<int64_t>(500);
            // One line in five has no total, which leaves its quantity and unit price as the
            // source of its amount.
            if (n % 5) line.lineTotalCents = std::optional<int64_t>(400 + n);
            lines.push_back(line);
            ++n;
          }
        }
      }
    }
  }
  runTask(db->transaction([&](Connection& c) {
    c.insertAll(db->orders, rows);
    c.insertAll(db->orderItems, lines);
  }));
  // The refs are written by hand, as no session row is inserted. Of the three, the second alone
  // has a UUID, so it alone can collect orders stamped s-2. The third matches no order and must be
  // missing from the result rather than listed with zeros.
  const std::vector<orders::SessionRef> refs{
      {1, std::nullopt}, {2, QStringLiteral("s-2")}, {3, std::nullopt}};
  const std::vector<QString> dayUuids{"d-a", "d-b", "d-c"};
  // A closing's report reads its figures and sold items without the orders: the same as the
  // orders read give.
  struct Report {
    LedgerFigures figures, fromOrders;
    Json items, itemsFromOrders;
  };
  std::vector<Report> reports;
  // The run fills reports by reference, the three sessions first and then the three days, so
  // reports[0] belongs to session 1 and reports[3] to d-a.
  const auto [sessions, days, all, own,
              ownDays] = runTask(db->run([this, refs, dayUuids, &reports](Connection& c) {
    const ShiftLedger ledger(*db);
    std::vector<std::vector<Order>> each, eachDay;
    for (const orders::SessionRef& ref : refs) {
      each.push_back(ledger.sessionOrdersIn(c, ref));
      reports.push_back({ledger.sessionFiguresIn(c, ref), ShiftLedger::figuresOf(each.back()),
                         ledger.sessionSoldItemsIn(c, ref),
                         test::soldItemsOf(c, *db, each.back())});
    }
    for (const QString& day : dayUuids) {
      eachDay.push_back(ledger.dayOrdersIn(c, day));
      reports.push_back({ledger.dayFiguresIn(c, day), ShiftLedger::figuresOf(eachDay.back()),
                         ledger.daySoldItemsIn(c, day), test::soldItemsOf(c, *db, eachDay.back())});
    }
    // Adds a UUID that no order carries and an empty one. The size of 3 checked further down shows
    // that neither gets an entry.
    std::vector<QString> asked = dayUuids;
    asked.insert(asked.end(), {"d-x", ""});
    return std::tuple{ledger.sessionTotalsIn(c, refs), ledger.dayTotalsIn(c, asked),
                      c.get(select(db->orders)), each, eachDay};
  }));
  // The check on insert fails if a read returns the same order twice, as it could for one made and
  // paid in the same session and matched on both sides.
  const auto uuidsOf = [](const std::vector<Order>& orders) {
    std::set<QString> uuids;
    for (const Order& o : orders) EXPECT_TRUE(uuids.insert(o.clientUuid).second);
    return uuids;
  };
  // A session holds what this till took in it and the unpaid sales it made there; a day every
  // sale once.
  const auto counted = [&](const auto& madeIn, const auto& paidIn, bool owedOnly) {
    std::set<QString> uuids;
    for (const Order& o : all) {
      // A day counts the money booked on a sale merged or cancelled since.
      const bool live =
          o.status != "cancelled" && o.status != "merged" || (!owedOnly && orders::isPaid(o));
      // This restricts sessions only: there an order not paid here counts if it is unpaid and was
      // made on this till. For a day owedOnly is false, so the test passes for every order.
      const bool owed = !owedOnly || (!orders::isPaid(o) && o.madeHere);
      if (ShiftLedger::paidHere(o) ? paidIn(o) : live && owed && madeIn(o))
        uuids.insert(o.clientUuid);
    }
    return uuids;
  };
  for (size_t i = 0; i < refs.size(); ++i) {
    SCOPED_TRACE(i);
    // The id decides whenever there is one, and the UUID is looked at for orders without an id. An
    // order made in session 1 by its id can thus never slip into s-2.
    const auto in = [&](const std::optional<int64_t>& id, const std::optional<QString>& uuid) {
      return id ? id == refs[i].id : uuid && uuid == refs[i].clientUuid;
    };
    EXPECT_EQ(
        uuidsOf(own[i]),
        counted([&](const Order& o) { return in(o.staffSessionId, o.staffSessionUuid); },
                [&](const Order& o) { return in(o.paidSessionId, o.paidSessionUuid); }, true));
    // value() on a missing key would give empty totals and hide the difference, so the absence of
    // the key is checked separately.
    if (own[i].empty()) {
      EXPECT_FALSE(sessions.contains(*refs[i].id));
    } else {
      EXPECT_EQ(sessions.value(*refs[i].id), ShiftLedger::totalsOf(own[i]));
    }
  }
  EXPECT_FALSE(sessions.contains(3));
  for (size_t i = 0; i < dayUuids.size(); ++i) {
    const QString& day = dayUuids[i];
    SCOPED_TRACE(day.toStdString());
    EXPECT_EQ(uuidsOf(ownDays[i]),
              counted([&](const Order& o) { return o.businessDayUuid == day; },
                      [&](const Order& o) { return o.paidBusinessDayUuid == day; }, false));
    ASSERT_FALSE(ownDays[i].empty());
    // The orders are summed in the session's form first, and asDayTotals turns that into the day's
    // form, in which online money is part of the cash.
    EXPECT_EQ(days.value(day), ShiftLedger::asDayTotals(ShiftLedger::totalsOf(ownDays[i])));
  }
  EXPECT_EQ(days.size(), 3);
  for (size_t i = 0; i < reports.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reports[i].figures, reports[i].fromOrders);
    EXPECT_EQ(reports[i].items, reports[i].itemsFromOrders);
  }
  // Conflicts and items are there to be counted.
  EXPECT_GT(reports[0].figures.conflictCount, 0);
  EXPECT_FALSE(reports[0].items.empty());
}

// The stored sums of the listed days and sessions are what their orders give after any write
// of them, whoever writes (raw SQL here: the triggers, not the callers, keep them), and after a
// write of the session row whose UUID picks orders without a session id.
TEST_F(JournalTest, StoredTotalsFollowEveryWriteOfTheirOrders) {
  addDay(1, QStringLiteral("d-1"), "2025-03-03", "closed");
  addDay(2, QStringLiteral("d-2"), "2025-03-04", "closed");
  addDay(3, QStringLiteral("d-3"), "2025-03-05", "open");
  addSessionRow(1, 7, "closed", daysAgo(1), 0, 0);
  addSessionRow(2, 7, "open", daysAgo(0));
  addSessionOrder("o-1", 1, 1000, "paid", "cash", QStringLiteral("d-1"));
  addSessionOrder("o-2", 1, 400, "unpaid", "cash", QStringLiteral("d-1"));
  addSessionOrder("o-3", 1, 700, "paid", "card", QStringLiteral("d-2"));
  addSessionOrder("o-4", 2, 300, "paid", "cash", QStringLiteral("d-3"));
  signIn(manager(7));
  const std::vector<QString> uuids{"d-1", "d-2", "d-3"};
  // Loads the journal, then holds both what it shows and what lies stored afterwards against sums
  // taken live from the orders. The load has to come before the stored read, which is meant to see
  // the state the next load will find. Returns the live sums for a caller that checks a figure.
  const auto check = [&](const char* step) {
    SCOPED_TRACE(step);
    auto m = journal();
    const auto [live, liveSessions, refs] = runTask(db->run([&](Connection& c) {
      std::vector<orders::SessionRef> refs;
      // Read afresh at every check, because some of the writes rename a session's UUID or replace
      // its row.
      for (const Session& row : c.get(select(db->sessions))) {
        refs.push_back(orders::sessionRefOf(row));
      }
      const ShiftLedger ledger(*db);
      return std::tuple{ledger.dayTotalsIn(c, uuids), ledger.sessionTotalsIn(c, refs), refs};
    }));
    EXPECT_EQ(m->days().size(), 3u);
    for (const DayEntry& d : m->days())
      EXPECT_EQ(d.totals, live.value(*d.day.clientUuid)) << d.day.clientUuid->toStdString();
    EXPECT_EQ(m->closedEntries().size() + m->openEntries().size(), 2u);
    for (const auto* entries : {&m->closedEntries(), &m->openEntries()}) {
      for (const SessionEntry& e : *entries)
        EXPECT_EQ(e.totals, liveSessions.value(e.session.id)) << e.session.id;
    }
    // What the next load reads is what was shown.
    const auto [stored, storedSessions] = runTask(db->run([&](Connection& c) {
      const ShiftLedger ledger(*db);
      return std::pair{ledger.storedDayTotalsIn(c, uuids), ledger.storedSessionTotalsIn(c, refs)};
    }));
    for (const QString& uuid : uuids)
      EXPECT_EQ(stored.value(uuid), live.value(uuid)) << uuid.toStdString();
    // Whole maps are compared here, so a surplus or missing session fails as well. The days above
    // go through value(), which gives empty totals for a day without an entry.
    EXPECT_EQ(storedSessions, liveSessions);
    return std::pair{live, liveSessions};
  };
  // Counts the rows of both stored tables together: three days and two sessions make 5.
  const auto storedRows = [this] {
    return runTask(db->run([](Connection& c) {
      return c.query("SELECT day_uuid FROM day_totals").size() +
             c.query("SELECT session_id FROM session_totals").size();
    }));
  };
  // o-1 is the one paid order on d-1; the 400 of o-2 is still owed and does not enter the total.
  EXPECT_EQ(check("first load").first.value("d-1").totalCents, 1000);
  EXPECT_EQ(storedRows(), 5u);
  // The writes build on one another, so moving one changes what the later ones test: o-5 is
  // inserted, replaced, ignored, upserted and replaced again before the session rows that name it
  // change. The replacing inserts need their own cases because SQLite fires no delete trigger for
  // a row removed that way unless recursive triggers are on, so the old day and session could keep
  // its money.
  const struct {
    const char* name;
    const char* sql;
  } writes[] = {
      {"settled", "UPDATE orders SET payment_status = 'paid' WHERE client_uuid = 'o-2'"},
      {"new total", "UPDATE orders SET total_cents = 1200 WHERE client_uuid = 'o-1'"},
      {"split", "UPDATE orders SET cash_cents = 500, card_cents = 700 WHERE client_uuid = 'o-1'"},
      {"method", "UPDATE orders SET payment_method = 'online' WHERE client_uuid = 'o-3'"},
      {"cancelled", "UPDATE orders SET status = 'cancelled' WHERE client_uuid = 'o-2'"},
      {"moved to another day",
       "UPDATE orders SET business_day_uuid = 'd-2', paid_business_day_uuid = 'd-2' WHERE "
       "client_uuid = 'o-1'"},
      {"moved to another session",
       "UPDATE orders SET staff_session_id = 2 WHERE client_uuid = 'o-3'"},
      {"paid here in the other session",
       "UPDATE orders SET paid_session_id = 1, paid_business_day_uuid = 'd-3' WHERE client_uuid = "
       "'o-4'"},
      {"inserted",
       "INSERT INTO orders (client_uuid, total_cents, payment_status, business_day_uuid, "
       "staff_session_uuid, created_at) VALUES ('o-5', 900, 'paid', 'd-1', 's-2', 0)"},
      {"replaced on another day",
       "INSERT OR REPLACE INTO orders (client_uuid, total_cents, "
       "payment_status, business_day_uuid, staff_session_uuid, created_at) VALUES ('o-5', "
       "900, 'paid', 'd-2', 's-1', 0)"},
      {"inserted unless present, and present",
       "INSERT OR IGNORE INTO orders (client_uuid, total_cents, payment_status, "
       "business_day_uuid, staff_session_uuid, created_at) VALUES ('o-5', 100, 'unpaid', 'd-3', "
       "'s-2', 0)"},
      {"upserted to another session and day",
       "INSERT INTO orders (client_uuid, total_cents, payment_status, business_day_uuid, "
       "staff_session_id, created_at) VALUES ('o-5', 800, 'paid', 'd-3', 2, 0) ON "
       "CONFLICT (client_uuid) DO UPDATE SET business_day_uuid = excluded.business_day_uuid, "
       "staff_session_id = excluded.staff_session_id, total_cents = excluded.total_cents"},
      {"replaced back",
       "INSERT OR REPLACE INTO orders (client_uuid, total_cents, payment_status, "
       "business_day_uuid, staff_session_uuid, created_at) VALUES ('o-5', 900, 'paid', 'd-2', "
       "'s-1', 0)"},
      {"the session row that named it renamed",
       "UPDATE sessions SET client_uuid = 's-9' WHERE id = 1"},
      {"a session row that names it inserted",
       "INSERT OR REPLACE INTO sessions (id, client_uuid, status) VALUES (2, 's-1', 'open')"},
      {"deleted", "DELETE FROM orders WHERE client_uuid = 'o-3'"},
  };
  // Checked after each single write, so that a stale sum is reported under the name of the write
  // that left it, before a later one can cover it.
  for (const auto& w : writes) {
    runTask(db->run([&w](Connection& c) { c.execute(w.sql); }));
    check(w.name);
  }
  // d-2 ends with o-1 at its new total of 1200 and o-5 at 900. o-3 has been deleted by then, and
  // o-4 is booked on d-3.
  EXPECT_EQ(check("last").first.value("d-2").totalCents, 2100);
  // A write that changes nothing summed keeps the stored rows.
  runTask(db->run([](Connection& c) { c.execute("UPDATE orders SET synced = 1, note = 'x'"); }));
  // No load has run since the update, so rows it dropped would be missing here instead of being
  // filled in again.
  EXPECT_EQ(storedRows(), 5u);
}

// A day without its row starts at its first counted order: one paid here in it, or one made in
// it, never a cancelled one.
TEST_F(JournalTest, ADayWithoutItsRowStartsAtItsFirstCountedOrder) {
  // The cancelled order is the oldest, at 300 minutes. Taking simply the earliest order of the day
  // would therefore give a wrong opening time; the right one is o-2 at 200 minutes.
  const struct {
    const char* uuid;
    int minutesAgo;
    const char* status;
    bool paidHere;
  } rows[] = {{"o-1", 300, "cancelled", false},
              {"o-2", 200, "served", true},
              {"o-3", 100, "served", false}};
  for (const auto& r : rows) {
    OrdersCompanion o;
    o.clientUuid = QString::fromLatin1(r.uuid);
    o.totalCents = int64_t(500);
    // The cancelled one was never paid: no money of it counts.
    o.paymentStatus = r.status[0] == 'c' ? QStringLiteral("unpaid") : QStringLiteral("paid");
    o.status = QString::fromLatin1(r.status);
    o.createdAt = now.addSecs(-60 * r.minutesAgo);
    if (r.paidHere) {
      o.paidBusinessDayUuid = std::optional<QString>(QStringLiteral("d-9"));
    } else {
      o.businessDayUuid = std::optional<QString>(QStringLiteral("d-9"));
    }
    addOrder(o);
  }
  // No row was inserted for d-9, so its opening time can come from the orders alone.
  const closing::ClosingTotals t = runTask(db->run([this](Connection& c) {
    return closing::dayTotalsIn(c, *db, QStringLiteral("d-9"), std::nullopt);
  }));
  // o-2 counts through the day it was paid in, o-3 through the day it was made in.
  EXPECT_EQ(t.count, 2);
  EXPECT_EQ(t.openedAt, closing::localDateTimeText(now.addSecs(-60 * 200)));
}

// A file whose triggers went missing or differ (an older or foreign writer) loses its stored
// rows at the next open, with the triggers back: what was kept meanwhile may be stale.
TEST_F(JournalTest, StoredTotalsWithoutTheirTriggersAreDroppedAtOpen) {
  const struct {
    const char* table;
    const char* trigger;
    const char* stale;
    const char* other;  // made in its place, when not only dropped
  } kept[] = {
      {"day_totals", "day_totals_update", "('d-1', 1, 999, 999, 0, 0)", nullptr},
      {"session_totals", "session_totals_session_update", "(1, 's-1', 1, 999, 0, 0, 0)", nullptr},
      {"day_totals", "day_totals_insert", "('d-1', 1, 999, 999, 0, 0)",
       "CREATE TRIGGER day_totals_insert BEFORE INSERT ON orders BEGIN DELETE FROM day_totals "
       "WHERE day_uuid = new.business_day_uuid; END"},
      {"session_totals", "session_totals_uuid", "(1, 's-1', 1, 999, 0, 0, 0)", nullptr}};
  // Each round removes one trigger or index, plants a row with a false sum of 999 and opens the
  // database again. The row must be gone, which shows that the table was emptied, and the removed
  // name must be back in sqlite_master.
  for (const auto& k : kept) {
    SCOPED_TRACE(k.trigger);
    runTask(db->run([&k](Connection& c) {
      // One of the four is an index, told by the end of its name; SQLite drops it with a statement
      // of its own.
      const bool index = std::string_view(k.trigger).ends_with("_uuid");
      c.execute(std::string(index ? "DROP INDEX " : "DROP TRIGGER ") + k.trigger);
      // Puts back a trigger of the same name with another body. A check that went by name alone
      // would take it for the right one and keep the stale row.
      if (k.other) c.execute(k.other);
      c.execute(std::string("INSERT INTO ") + k.table + " VALUES " + k.stale);
    }));
    // A second object on the file plays the next start of the program: the stored rows are dropped
    // and the triggers remade as it opens, before the counts below are read.
    PosDatabase reopened(
        LazyConnection{[] { return dataDirectory() + QStringLiteral("/lumivo.sqlite"); }});
    const auto [rows, triggers] = runTask(reopened.run([&k](Connection& c) {
      return std::pair{
          c.query(std::string("SELECT * FROM ") + k.table).size(),
          c.query("SELECT 1 FROM sqlite_master WHERE name = ?", {QString::fromLatin1(k.trigger)})
              .size()};
    }));
    EXPECT_EQ(rows, 0u);
    EXPECT_EQ(triggers, 1u);
    EXPECT_TRUE(reopened.hasDayTotals());
    EXPECT_TRUE(reopened.hasSessionTotals());
  }
}

TEST_F(JournalTest, MemberWithoutViewAllSeesOwnSessionsAndEveryDay) {
  addStaffRow(9, "Other", "waiter");
  addSessionRow(1, 7, "closed", daysAgo(1), 1, 100);
  addSessionRow(2, 9, "closed", daysAgo(1), 1, 100);
  addSessionRow(3, 9, "open", daysAgo(1));
  addDay(1, QStringLiteral("d-1"), "2025-03-04", "open");
  // The flag lets a waiter into the journal without the right to see everyone: the sessions of
  // member 9, open or closed, stay hidden. Days have no owner and are listed in full.
  signIn(Json{{"id", 7}, {"name", "Me"}, {"role", "waiter"}, {"can_view_session_journal", true}});
  auto m = journal();
  ASSERT_EQ(m->closedEntries().size(), 1u);
  EXPECT_EQ(m->closedEntries()[0].session.id, 1);
  EXPECT_EQ(m->closedEntries()[0].waiterName, "Me");  // not in the staff table: the stored name
  EXPECT_TRUE(m->openEntries().empty());
  EXPECT_EQ(m->days().size(), 1u);
}

TEST_F(JournalTest, BadStaffMapsAndNullColumnsStillLoad) {
  // Member, number, opening time and sums are all left null, and both the list and the report map
  // have to cope with that.
  SessionsCompanion bare;
  bare.id = 1;
  bare.status = QStringLiteral("closed");
  runTask(db->insert(db->sessions, bare));
  addDay(1, QStringLiteral("d-1"), "", "open");
  addDay(2, QStringLiteral("d-2"), "2025-13-45", "open");
  addDay(3, QStringLiteral("d-3"), "14/03/2025", "open");
  // The id is a text, so staffId stays empty. The role still opens the journal, because
  // permissions is an object here and not a list.
  signIn(Json{{"id", "7"},
              {"role", "cashier"},
              {"permissions", {{"x", 1}}},
              {"can_print_sessions", "true"}});
  auto m = journal();
  EXPECT_FALSE(m->loading());
  ASSERT_EQ(m->closedEntries().size(), 1u);
  const SessionEntry& e = m->closedEntries()[0];
  EXPECT_EQ(journal::reference(e.session), "S-1");
  const Json map = journal::sessionReportMap(e, Json::array(), false);
  EXPECT_EQ(map["opened_at"], "—");
  EXPECT_EQ(map["closed_at"], "—");
  EXPECT_EQ(m->days().size(), 3u);
  EXPECT_FALSE(journal::canPrintSessions(m->staff()));
  EXPECT_FALSE(m->staffId());
  m->setSearchText(QString(10240, u'x'));
  EXPECT_TRUE(m->allEntries().empty());
}

TEST_F(JournalTest, FiltersAndSearch) {
  addStaffRow(7, "Sara", "cashier");
  addStaffRow(8, "Zed", "coiffeur");
  addSessionRow(1, 7, "closed", daysAgo(1), 1, 100, 12);
  addSessionRow(2, 8, "closed", daysAgo(1), 1, 100, 5);
  addSessionRow(3, 7, "open", daysAgo(1), std::nullopt, std::nullopt, 13);
  addDay(1, QStringLiteral("d-1"), "2025-03-14", "closed");
  addDay(2, QStringLiteral("d-2"), "2025-03-15", "open");
  signIn(manager(7));
  auto m = journal();

  // Session 1 also matches the search that follows, so the selection is emptied by the change of
  // filter itself and not because the row went out of sight.
  m->toggle(1);
  m->setSearchText(QStringLiteral("0012"));
  EXPECT_TRUE(m->selectedIds().empty());  // a filter change empties the selection
  EXPECT_EQ(references(m->allEntries()), (std::vector<QString>{"S-0012"}));
  // Blanks around the text are ignored.
  m->setSearchText(QStringLiteral(" 12 "));
  EXPECT_EQ(references(m->allEntries()), (std::vector<QString>{"S-0012"}));
  // Days are searched in the form they are shown in, 14/03/2025, and not in the stored 2025-03-14.
  m->setSearchText(QStringLiteral("14/03"));
  ASSERT_EQ(m->visibleDays().size(), 1u);
  EXPECT_EQ(m->visibleDays()[0].day.date, "2025-03-14");
  // The member's name is searched too, without regard to case.
  m->setSearchText(QStringLiteral("zed"));
  EXPECT_EQ(references(m->allEntries()), (std::vector<QString>{"S-0005"}));
  m->setSearchText(QString());

  // A day belongs to no member, so a filter by employee or by role hides the days altogether. The
  // status filter further down applies to sessions and days alike.
  m->setEmployeeFilter(7);
  EXPECT_EQ(references(m->allEntries()), (std::vector<QString>{"S-0013", "S-0012"}));
  EXPECT_TRUE(m->visibleDays().empty());
  m->setEmployeeFilter(std::nullopt);
  m->setRoleFilter(QStringLiteral("coiffeur"));
  EXPECT_EQ(references(m->allEntries()), (std::vector<QString>{"S-0005"}));
  EXPECT_TRUE(m->visibleDays().empty());
  m->setRoleFilter(std::nullopt);
  EXPECT_EQ(m->roleOptions(), (QStringList{"cashier", "coiffeur"}));

  m->setStatusFilter(QStringLiteral("open"));
  EXPECT_EQ(references(m->allEntries()), (std::vector<QString>{"S-0013"}));
  ASSERT_EQ(m->visibleDays().size(), 1u);
  EXPECT_EQ(m->visibleDays()[0].day.status, "open");
  m->setStatusFilter(QStringLiteral("closed"));
  EXPECT_EQ(references(m->allEntries()), (std::vector<QString>{"S-0005", "S-0012"}));
}

TEST_F(JournalTest, SelectionRulesForCloseAndMerge) {
  addSessionRow(1, 7, "closed", daysAgo(1), 1, 100);
  addSessionRow(2, 7, "closed", daysAgo(1), 1, 100);
  addSessionRow(3, 7, "open", daysAgo(1));
  signIn(manager(7));
  auto m = journal();
  // This takes the open session in with the two closed ones. A merge wants closed sessions and a
  // close wants open ones, so the mix allows neither; with 3 taken out, the remaining pair can be
  // merged.
  m->toggleAll();
  EXPECT_EQ(m->selectedIds().size(), 3u);
  EXPECT_FALSE(m->canMergeSelection());
  EXPECT_FALSE(m->canCloseSelection());
  m->toggle(3);
  EXPECT_TRUE(m->canMergeSelection());
  // The first call fills the selection up to all three again; the second finds everything chosen
  // and empties it.
  m->toggleAll();
  m->toggleAll();
  EXPECT_TRUE(m->selectedIds().empty());
}

TEST_F(JournalTest, ReportMapsInTheJournalsForms) {
  addSessionRow(1, 7, "open", daysAgo(1), std::nullopt, std::nullopt, 4);
  addDay(1, QStringLiteral("d-1"), "2025-03-04", "open");
  signIn(manager(7));
  auto m = journal();
  const Json items = Json::array({Json{{"name", "Brushing"}, {"quantity", 2}, {"total", 30.0}}});
  const Json without = journal::sessionReportMap(m->openEntries()[0], items, false);
  // The order of the keys is checked along with their names, so Json has to keep them as inserted.
  // Sorted by name, card would come first.
  std::vector<std::string> keys;
  for (auto it = without.begin(); it != without.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"session", "waiter", "opened_at", "closed_at", "orders_count",
                                      "total", "cash", "card", "online", "unpaid"}));
  EXPECT_EQ(without["closed_at"], "—");
  EXPECT_EQ(without["online"], 0.0);
  // With the last argument true the items go into the map unchanged; with false, as above, the key
  // is left out altogether.
  EXPECT_EQ(journal::sessionReportMap(m->openEntries()[0], items, true)["items"], items);

  const Json day = journal::dayReportMap(m->days()[0], items, false);
  keys.clear();
  for (auto it = day.begin(); it != day.end(); ++it) keys.push_back(it.key());
  // No pull has named the day of an order: the report holds this till's sales.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"date", "opened_at", "closed_at", "closed_by", "orders_count",
                                      "total", "cash", "card", "unpaid", "scope"}));
  EXPECT_EQ(day["scope"], "terminal");
  // No opening time is stored for the day, so its date is given instead. A missing closing time is
  // an empty text here, whereas a session's report shows a dash.
  EXPECT_EQ(day["opened_at"], "2025-03-04");
  EXPECT_EQ(day["closed_at"], "");

  // With this entry set, the report no longer limits itself to the till and drops scope. A new
  // model is built because the one at hand was loaded before the entry existed.
  runTask(db->run([this](Connection& c) {
    SettingsRepository::writeEntry(c, db->syncStateEntries, QStringLiteral("orders_name_their_day"),
                                   QStringLiteral("1"));
  }));
  auto reloaded = journal();
  EXPECT_FALSE(journal::dayReportMap(reloaded->days()[0], items, false).contains("scope"));
}

TEST_F(JournalTest, PrintSelectionSkipsThePreviewAndSaysOnce) {
  addSessionRow(1, 7, "closed", daysAgo(1), 1, 100);
  addSessionRow(2, 7, "closed", daysAgo(1), 1, 100);
  // Previews are switched on, so a preview count of 0 shows that printing a selection skips them
  // by itself and not because of the setting.
  runTask(settings->setPrintPreviewEnabled(true));
  signIn(cashier(7));
  auto m = journal();
  m->toggleAll();
  runTask(m->printSelected());
  EXPECT_EQ(printer->sessionReports.size(), 2u);
  EXPECT_EQ(printer->sessionPreviews, 0);
  EXPECT_TRUE(m->selectedIds().empty());
  EXPECT_EQ(messages, (std::vector<QString>{fr.printSent()}));

  // One print with the preview refused prints nothing and says nothing.
  messages.clear();
  // A single print does go through the preview. previewAnswer is false by default, so the view
  // refuses and the number of reports stays at 2.
  runTask(m->print(m->closedEntries()[0]));
  EXPECT_EQ(printer->sessionPreviews, 1);
  EXPECT_EQ(printer->sessionReports.size(), 2u);
  EXPECT_TRUE(messages.empty());
}

TEST_F(JournalTest, RightWithdrawnMeanwhileStopsTheAction) {
  addSessionRow(1, 7, "open", daysAgo(1));
  addDay(1, QStringLiteral("d-1"), "2025-03-04", "open");
  signIn(Json{{"id", 7}, {"role", "manager"}, {"can_close_day", true}});
  auto m = journal();
  const SessionEntry entry = m->openEntries()[0];
  const DayEntry day = m->days()[0];
  // Changed after the load, while the test still holds entries obtained with a manager's rights.
  // Each action has to read the member again when it starts, and zero confirmations show that it
  // stops before it even asks.
  staffState = Json{{"id", 7}, {"role", "waiter"}, {"can_print_sessions", false}};
  EXPECT_FALSE(runTask(m->print(entry)));
  runTask(m->confirmCloseOne(entry));
  runTask(m->confirmCloseDay(day));
  EXPECT_EQ(confirmations, 0);
  EXPECT_TRUE(printer->sessionReports.empty());
  EXPECT_TRUE(closedEvents().empty());
  EXPECT_TRUE(events(QStringLiteral("day.closed")).empty());
}

TEST_F(JournalTest, ClosingAnotherMembersSessionQueuesTheClosersId) {
  addSessionRow(1, 9, "open", daysAgo(1));
  // A sale of the session that the salon saw otherwise.
  OrdersCompanion differing;
  differing.clientUuid = QStringLiteral("o-1");
  differing.staffSessionId = std::optional<int64_t>(1);
  differing.totalCents = int64_t(116000);
  differing.paymentStatus = QStringLiteral("paid");
  differing.paymentMethod = std::optional<QString>(QStringLiteral("cash"));
  // Marks the sale as one the salon holds differently, which is what brings the line on
  // differences into the question.
  differing.serverConflict = std::optional<QString>(R"({"kind":"merged"})");
  differing.paidSessionId = std::optional<int64_t>(1);  // taken here
  addOrder(differing);
  signIn(manager(7));
  auto m = journal();
  runTask(m->confirmCloseOne(m->openEntries()[0]));
  // The question shows what the close takes in and the differences it closes, as the orders
  // screen's own closing does.
  EXPECT_TRUE(confirmText.contains(fr.sessionTotal() + QStringLiteral(" : ") +
                                   Money::format(116000, QStringLiteral("MAD"))))
      << confirmText.toStdString();
  EXPECT_TRUE(confirmText.contains(fr.salonDifferences())) << confirmText.toStdString();
  const auto queued = closedEvents();
  ASSERT_EQ(queued.size(), 1u);
  const Json payload = Json::parse(queued[0].payloadJson.toStdString());
  EXPECT_EQ(payload["session_id"], 1);
  // Member 9 owns the session and manager 7 closes it: the payload names the one who closes.
  EXPECT_EQ(payload["waiter_id"], 7);
  EXPECT_EQ(payload["print_report"], false);
  EXPECT_EQ(passes, 1);
  EXPECT_EQ(messages, (std::vector<QString>{fr.sessionClosedDone()}));

  // Cancelled: nothing queued.
  confirmAnswer = false;
  // Relies on the session still being listed as open. The first closing has been queued, but its
  // entry remains in the list; without it this index would be out of range.
  runTask(m->confirmCloseOne(m->openEntries()[0]));
  EXPECT_EQ(closedEvents().size(), 1u);
}

TEST_F(JournalTest, AClosingOutlivesTheJournal) {
  addSessionRow(1, 7, "open", daysAgo(1));
  signIn(manager(7));
  auto m = journal();
  // Has to be a copy: the list it comes from goes with the model while the closing is still under
  // way.
  const SessionEntry entry = m->openEntries()[0];
  // Confirmed; the journal goes while the request is being queued.
  onConfirm = [&m] { m.reset(); };
  // The model is destroyed between the answer and the end of this call, so the rest of the closing
  // must not touch it. The event is still queued and the pass still runs; the message is dropped,
  // as the journal that would show it is gone.
  runTask(m->confirmCloseOne(entry));
  EXPECT_EQ(closedEvents().size(), 1u);
  EXPECT_EQ(passes, 1);
  EXPECT_TRUE(messages.empty());
}

TEST_F(JournalTest, MergeSendsTheClosedIdsAndTellsTheReference) {
  addSessionRow(3, 7, "closed", daysAgo(1), 1, 100);
  addSessionRow(4, 7, "closed", daysAgo(1), 1, 100);
  signIn(manager(7));
  auto m = journal();
  m->toggle(3);
  m->toggle(4);
  runTask(m->mergeSelected());
  ASSERT_EQ(merges.size(), 1u);
  EXPECT_EQ(merges[0].staffId, 7);
  // In the list's order, newest first.
  EXPECT_EQ(merges[0].ids, (QList<qint64>{4, 3}));
  EXPECT_FALSE(merges[0].keepOpen);
  EXPECT_EQ(messages.back(), "Sessions fusionnées dans S-0020");
  EXPECT_TRUE(m->selectedIds().empty());

  // A reply of an unexpected shape still means that the merge took place. The sentence then ends
  // without a reference, instead of turning into a failure or throwing on the wrong type.
  const struct {
    std::function<Json()> reply;
    QString said;
  } answers[] = {
      {[] { return Json::object(); }, "Sessions fusionnées dans"},
      {[] {
         return Json{{"session", "S-9"}};
       },
       "Sessions fusionnées dans"},
      {[] {
         return Json{{"session", {{"reference", 20}}}};
       },
       "Sessions fusionnées dans"},
  };
  for (const auto& a : answers) {
    mergeReply = a.reply;
    // Chosen again in each round, because a merge that succeeds empties the selection.
    m->toggle(3);
    m->toggle(4);
    runTask(m->mergeSelected());
    EXPECT_EQ(messages.back(), a.said);
  }
}

TEST_F(JournalTest, RefusedMergeKeepsTheSelection) {
  addSessionRow(3, 7, "closed", daysAgo(1), 1, 100);
  addSessionRow(4, 7, "closed", daysAgo(1), 1, 100);
  signIn(manager(7));
  auto m = journal();
  // The server's own text, "X" here, is shown as it stands. A refusal without one, or a failed
  // connection, gives the general sentence.
  const struct {
    std::function<Json()> reply;
    QString said;
  } failures[] = {
      {[]() -> Json {
         throw ApiRequestException(ApiRequestException::Failure::status, "422", 422, "POST",
                                   "/sessions/merge", QStringLiteral("X"));
       },
       "X"},
      {[]() -> Json {
         throw ApiRequestException(ApiRequestException::Failure::status, "422", 422, "POST",
                                   "/sessions/merge");
       },
       "Fusion impossible. Vérifiez la connexion et la sélection."},
      {[]() -> Json {
         throw ApiRequestException(ApiRequestException::Failure::connection, "down", 0, "POST",
                                   "/sessions/merge");
       },
       "Fusion impossible. Vérifiez la connexion et la sélection."},
  };
  // Chosen once, before the loop: each failed round has to leave both sessions selected, or the
  // next would have nothing to merge.
  m->toggle(3);
  m->toggle(4);
  for (const auto& f : failures) {
    mergeReply = f.reply;
    runTask(m->mergeSelected());
    EXPECT_EQ(messages.back(), f.said);
    EXPECT_EQ(m->selectedIds().size(), 2u);
  }
  EXPECT_EQ(passes, 0);  // no sync, no reload
}

TEST_F(JournalTest, MenuReachesTheOrdersScreensClosingAfterLeaving) {
  signIn(manager(7));
  auto m = journal();
  EXPECT_EQ(m->menuEntries(), (QStringList{"print_queue"}));

  QObject screen;
  int closings = 0;
  closeSessionHook().fill(&screen, [&closings]() -> QCoro::Task<> {
    ++closings;
    co_return;
  });
  // This hook is filled as well, yet the menu gains no entry for closing the day, since a
  // manager's role does not grant that right.
  closeDayHook().fill(&screen, []() -> QCoro::Task<> { co_return; });
  EXPECT_EQ(m->menuEntries(), (QStringList{"print_queue", "close_session"}));
  runTask(m->chooseMenu(QStringLiteral("print_queue")));
  EXPECT_EQ(queues, 1);
  runTask(m->chooseMenu(QStringLiteral("close_session")));
  EXPECT_EQ(leaves, 1);
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(150)}));
  EXPECT_EQ(closings, 1);
  // The hooks are reached through free functions and do not belong to the test, while their
  // lambdas were set up with its local screen and counter. They have to be cleared before those go
  // out of scope.
  closeSessionHook().clear(&screen);
  closeDayHook().clear(&screen);
}

TEST_F(JournalTest, SheetPrintStoresTheSwitch) {
  addSessionRow(1, 7, "closed", daysAgo(1), 1, 3000);
  addSessionOrder("o-1", 1, 3000, "paid");
  addLine("o-1", 5, 2, 1500);
  signIn(cashier(7));
  auto m = journal();
  const SessionEntry e = m->closedEntries()[0];
  const Json items = runTask(m->itemsFor(e));
  ASSERT_EQ(items.size(), 1u);

  // The switch passed along does two things: it decides whether this report carries items, and it
  // is stored for the next time. Both values are tried, so a setting that merely kept its default
  // would fail one of them.
  EXPECT_TRUE(runTask(m->printFromSheet(e, items, true)));
  EXPECT_EQ(printer->sessionReports.back()["items"], items);
  EXPECT_EQ(runTask(settings->sessionReportShowItems()), true);
  EXPECT_TRUE(runTask(m->printFromSheet(e, items, false)));
  EXPECT_FALSE(printer->sessionReports.back().contains("items"));
  EXPECT_EQ(runTask(settings->sessionReportShowItems()), false);
  EXPECT_EQ(messages.back(), fr.printSent());
}

TEST_F(JournalTest, FailedLoadStopsLoadingAndKeepsTheLists) {
  addSessionRow(1, 7, "closed", daysAgo(1), 1, 100);
  signIn(manager(7));
  auto m = journal();
  ASSERT_EQ(m->closedEntries().size(), 1u);
  // Without the table the next load fails in its query. The entries of the first load have to
  // survive that, and loading has to end, or the screen would stay busy for good.
  runTask(db->run([](Connection& c) { c.execute("DROP TABLE sessions"); }));
  runTask(m->load());
  EXPECT_FALSE(m->loading());
  EXPECT_EQ(m->closedEntries().size(), 1u);
  EXPECT_EQ(messages, (std::vector<QString>{fr.actionFailed()}));
}

TEST_F(JournalTest, AnOvertakenLoadSetsNothing) {
  addSessionRow(1, 7, "closed", daysAgo(1), 1, 100);
  signIn(manager(7));
  // Built directly, because journal() would run a load to its end before the counter below is
  // connected.
  SessionJournalModel m(journalServices(), journalView());
  // Each time the lists are set the model stops loading; an overtaken load sets nothing.
  int setsOfLists = 0;
  QObject::connect(&m, &SessionJournalModel::changed, [&] {
    if (!m.loading()) ++setsOfLists;
  });
  // Both loads are started before either is awaited, so the second overtakes the first. Both are
  // then run to their end, so that an overtaken load has had its chance to set the lists before
  // the count is read.
  auto first = m.load();
  auto second = m.load();
  runTask(std::move(first));
  runTask(std::move(second));
  // A count of 2 would mean that the older load had set its lists too.
  EXPECT_EQ(setsOfLists, 1);
  EXPECT_FALSE(m.loading());
  EXPECT_EQ(m.closedEntries().size(), 1u);
}

}  // namespace
}  // namespace corvanta
