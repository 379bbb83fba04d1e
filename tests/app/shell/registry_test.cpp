/*
 * Checks how the registry ties together stored settings, the staff session, the network client,
 * the sync worker, the text table and the terminal configuration. The fixture runs them over a
 * database and a fake HTTP server, and session tests compare the controller's state with the
 * stored session, because both have to agree at the end. Some tests start a second operation while
 * a first is still suspended, to fix which of them wins. The last two tests need no registry: they
 * cover errors of detached tasks and an entry whose factory throws.
 */
#include <gtest/gtest.h>
#include "app/shell/service_entry.h"

#include <QTcpServer>
#include <QTimer>

#include "app/orders/orders_screen_model.h"
#include "app/shell/detach.h"
#include "app/shell/service_registry.h"
#include "app/shell/sign_in.h"
#include "app/shell/staff_controller.h"
#include "app/shell/terminal_config_controller.h"
#include "core/errors.h"
#include "data/local/outbox_repository.h"
#include "data/local/pos_database.h"
#include "data/local/settings_repository.h"
#include "data/local/settings_rows.h"
#include "data/p2p/p2p_sync_service.h"
#include "data/sync/sync_worker.h"
#include "fake_server.h"
#include "net/pos_api.h"
#include "platform/secure_store_file.h"
#include "run_task.h"
#include "temp_data_dir.h"

namespace corvanta {
namespace {

using test::FakeResponse;
using test::runTask;

// A port on which nothing listens.
quint16 closedPort() {
  // Port 0 lets the system choose a free port. The listener closes when it goes out of scope on
  // return, which leaves the number without a listener.
  QTcpServer server;
  server.listen(QHostAddress::LocalHost, 0);
  return server.serverPort();
}

class RegistryTest : public ::testing::Test {
 protected:
  // The registry gets a plain pointer to db, so the database has to outlive it. The URL is a
  // parameter so that a test can point a new registry at another server.
  std::unique_ptr<ServiceRegistry> makeRegistry(const QString& baseUrl) {
    RegistryStart start;
    start.database = &db;
    start.secureStore = std::make_shared<FileSecureStore>(test::testDataDir());
    start.terminalUuid = QStringLiteral("term-1");
    start.config = AppConfig(baseUrl);
    return std::make_unique<ServiceRegistry>(std::move(start));
  }
  void SetUp() override {
    server.on("POST", QStringLiteral("/api/v1/pos/logout"), FakeResponse::json({{"ok", true}}));
    registry = makeRegistry(server.url());
  }
  SettingsRepository& settings() { return registry->settingsProvider.get(); }
  // For tests that need the stored session already loaded. Calling staffProvider() directly can
  // return a controller whose first load is still running.
  StaffController& staff() {
    StaffController& controller = registry->staffProvider();
    runTask(settings().staff());  // the load queued before this read is done by now
    return controller;
  }

  // Members are destroyed in reverse order, so the registry goes first, while the database and the
  // server it uses still exist.
  PosDatabase db;
  test::FakeServer server;
  std::unique_ptr<ServiceRegistry> registry;
};

TEST_F(RegistryTest, SignOutClearsTheSessionThenFreesTheAccount) {
  // Stored before staff() makes the controller, so that its first load finds id 7.
  runTask(settings().setStaff(Json{{"id", 7}, {"name", "Nadia"}}));
  StaffController& controller = staff();
  ASSERT_EQ(controller.staffId(), 7);
  runTask(controller.signOut());
  EXPECT_EQ(controller.state(), std::nullopt);
  EXPECT_EQ(runTask(settings().staff()), std::nullopt);
  // The logout request is not necessarily at the server when signOut() ends, hence the wait.
  ASSERT_TRUE(test::waitUntil([&] { return !server.requests().isEmpty(); }));
  EXPECT_EQ(server.last().path, QStringLiteral("/api/v1/pos/logout"));
  EXPECT_EQ(server.last().json(), (Json{{"staff_id", 7}}));
}

TEST_F(RegistryTest, SignOutWithoutAnIntegerIdSendsNothing) {
  // An id given as text, no id, and a fraction: none is converted to an integer for the server,
  // yet the local session is cleared in all three cases.
  for (const Json& session : {Json{{"id", "7"}}, Json{{"name", "x"}}, Json{{"id", 7.5}}}) {
    SCOPED_TRACE(session.dump());
    runTask(registry->staffProvider().set(session));
    runTask(registry->staffProvider().signOut());
    EXPECT_EQ(registry->staffProvider().state(), std::nullopt);
    EXPECT_EQ(runTask(settings().staff()), std::nullopt);
  }
  // A request that must not come cannot be waited for, so events run for 100 ms to let a stray one
  // show up.
  test::processEventsFor(std::chrono::milliseconds(100));
  EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(RegistryTest, SignOutUsesTheStoredSessionWhenTheStateIsEmpty) {
  StaffController& controller = staff();  // loaded: nothing stored yet
  ASSERT_EQ(controller.state(), std::nullopt);
  // Written behind the controller's back, as an earlier run would have left it.
  runTask(settings().setStaff(Json{{"id", 12}}));
  // The controller holds no session here, so the id 12 sent to the server can only come from the
  // settings.
  runTask(controller.signOut());
  EXPECT_EQ(runTask(settings().staff()), std::nullopt);
  ASSERT_TRUE(test::waitUntil([&] { return !server.requests().isEmpty(); }));
  EXPECT_EQ(server.last().json(), (Json{{"staff_id", 12}}));
}

TEST_F(RegistryTest, SignOutWorksWithTheServerDown) {
  // Replaced before the first use of staff(), so the controller below belongs to the registry
  // whose server cannot be reached.
  registry = makeRegistry(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
  runTask(settings().setStaff(Json{{"id", 3}}));
  StaffController& controller = staff();
  runTask(controller.signOut());
  EXPECT_EQ(controller.state(), std::nullopt);
  EXPECT_EQ(runTask(settings().staff()), std::nullopt);
}

TEST_F(RegistryTest, ALoadThatEndsAfterASignInDoesNotUndoIt) {
  runTask(settings().setStaff(Json{{"id", 1}}));
  StaffController& controller = registry->staffProvider();  // load under way
  // The load may already have read id 1 when id 2 is set. The 50 ms that follow let it finish, and
  // its late result must be dropped.
  runTask(controller.set(Json{{"id", 2}}));
  test::processEventsFor(std::chrono::milliseconds(50));
  EXPECT_EQ(controller.staffId(), 2);
}

TEST_F(RegistryTest, ServicesAreMadeOnceAndAgainAfterGoingStale) {
  // Keeping the shared pointer also keeps the old client's address in use, so the later inequality
  // really means a new object.
  std::shared_ptr<PosApi> api = registry->apiProvider.shared();
  EXPECT_EQ(registry->apiProvider.shared(), api);
  EXPECT_EQ(&registry->settingsProvider.get(), &registry->settingsProvider.get());
  EXPECT_EQ(&registry->databaseProvider.get(), &db);

  std::shared_ptr<SyncWorker> worker = registry->syncWorkerProvider.shared();
  EXPECT_EQ(&worker->api(), api.get());
  EXPECT_EQ(registry->syncWorkerProvider.shared(), worker);

  P2PSyncService& peers = registry->p2pSyncServiceProvider.get();
  EXPECT_EQ(peers.role(), QStringLiteral("client"));
  EXPECT_EQ(&registry->p2pSyncServiceProvider.get(), &peers);

  registry->apiProvider.markStale();  // a new proxy was installed
  std::shared_ptr<PosApi> fresh = registry->apiProvider.shared();
  EXPECT_NE(fresh, api);
  // Only the client was marked stale. The worker is made again too because it was built on that
  // client, and it must point at the fresh one.
  std::shared_ptr<SyncWorker> freshWorker = registry->syncWorkerProvider.shared();
  EXPECT_NE(freshWorker, worker);
  EXPECT_EQ(&freshWorker->api(), fresh.get());
  // Holders of the old client keep a working one.
  EXPECT_EQ(api->baseUrl(), server.url() + QStringLiteral("/api/v1/pos"));
}

TEST_F(RegistryTest, AWorkerMadeAgainMidPassLetsThatPassEndCleanly) {
  // A token and one queued row give the pass something to push.
  runTask(settings().setToken(QStringLiteral("tok")));
  const QString uuid = runTask(registry->outboxProvider.get().enqueue(
      QStringLiteral("order.paid"), Json{{"client_uuid", "c-1"}}));
  server.on("POST", QStringLiteral("/api/v1/pos/heartbeat"),
            FakeResponse::json(Json::object()).after(std::chrono::milliseconds(150)));
  // The answer has to name the queued row's own uuid as applied; that is what empties the pending
  // list checked at the end.
  server.on("POST", QStringLiteral("/api/v1/pos/sync/push"),
            FakeResponse::json({{"results", {{{"uuid", utf8(uuid)}, {"status", "applied"}}}}}));
  auto pass = registry->syncWorkerProvider.get().syncOnce();
  // A proxy change while the heartbeat waits: the registry lets go of the running worker.
  QTimer::singleShot(20, registry.get(), [this] {
    registry->apiProvider.markStale();
    registry->syncWorkerProvider.get();
  });
  const SyncOutcome outcome = runTask(std::move(pass));
  EXPECT_TRUE(outcome.ok) << outcome.message.value_or(QString()).toStdString();
  EXPECT_EQ(server.requestsTo(QStringLiteral("/api/v1/pos/sync/push")).size(), 1);
  const std::vector<OutboxData> rows = runTask(registry->outboxProvider.get().pending());
  EXPECT_TRUE(rows.empty());
  // Lets events left over from the replaced worker run while the fixture still exists.
  test::processEventsFor(std::chrono::milliseconds(20));
}

TEST_F(RegistryTest, TheTextTableFollowsTheLanguage) {
  std::shared_ptr<const AppStrings> french = registry->stringsProvider.shared();
  EXPECT_EQ(french->confirm(), QStringLiteral("Valider"));
  registry->localeProvider.set(QStringLiteral("fr"));
  // Setting French again keeps the same table object, so French is also the language at the start,
  // and a table is replaced only on a real change.
  EXPECT_EQ(registry->stringsProvider.shared(), french);
  registry->localeProvider.set(QStringLiteral("ar"));
  EXPECT_TRUE(registry->stringsProvider.get().isRtl());
  EXPECT_EQ(registry->stringsProvider.get().confirm(), QStringLiteral("تأكيد"));
}

TEST_F(RegistryTest, TheBusyCountStaysBetweenZeroAnd999) {
  // The count is clamped at each step: 0 - 1 gives 0, then 0 + 2 gives 2, then 2 + 5000 gives 999.
  // The refused -1 is not carried over, or the second step would give 1.
  registry->adjustActivity(-1);
  EXPECT_EQ(registry->appActivityProvider.value(), 0);
  registry->adjustActivity(2);
  EXPECT_EQ(registry->appActivityProvider.value(), 2);
  registry->adjustActivity(5000);
  EXPECT_EQ(registry->appActivityProvider.value(), 999);
}

TEST_F(RegistryTest, ARevokedSessionIsClearedAndLeftForTheRoot) {
  runTask(settings().setStaff(Json{{"id", 4}}));
  StaffController& controller = staff();
  ASSERT_EQ(controller.staffId(), 4);
  // As the sync pass reports it, once it has cleared the stored session.
  runTask(settings().clearStaff());
  // Calls the worker's callback by hand, with the payload and the id of the revoked member. It
  // empties the controller and publishes the payload for the root to show.
  registry->syncWorkerProvider.get().onStaffRevoked(Json{{"name", "Caisse 2"}}, 4);
  EXPECT_EQ(registry->staffRevokedProvider.value(), (Json{{"name", "Caisse 2"}}));
  EXPECT_FALSE(controller.state().has_value());
  EXPECT_EQ(runTask(settings().staff()), std::nullopt);
  // Her next sign-in here goes to the server, until one goes through.
  const SignInServices s = signInServicesOf(*registry);
  // The mark is kept per staff id: 4 is held elsewhere and 6 is not. A sign-in confirmed by the
  // server removes it.
  EXPECT_TRUE(s.heldElsewhere(4));
  EXPECT_FALSE(s.heldElsewhere(6));
  s.signedInWithServer(4);
  EXPECT_FALSE(s.heldElsewhere(4));
}

TEST_F(RegistryTest, ARevocationForgetsOnlyTheStaffMemberItNames) {
  // Staff 4's session was revoked while staff 6 signed in during the pass.
  runTask(staff().set(Json{{"id", 6}}));
  // The stored id is 6, so a conditional clear for 4 changes nothing and returns false.
  EXPECT_FALSE(runTask(settings().clearStaffIf(4)));
  // The same id check guards the callback: the session of 6 stays and no revocation is published.
  registry->syncWorkerProvider.get().onStaffRevoked(Json{{"name", "Caisse 2"}}, 4);
  EXPECT_EQ(staff().staffId(), 6);
  EXPECT_EQ(runTask(settings().staff()), (Json{{"id", 6}}));
  EXPECT_EQ(registry->staffRevokedProvider.value(), std::nullopt);
  EXPECT_TRUE(runTask(settings().clearStaffIf(6)));
  EXPECT_EQ(runTask(settings().staff()), std::nullopt);
}

// What the orders screen stores after a profile fetch lands only on the same member's session.
TEST_F(RegistryTest, AFetchedProfileIsStoredOnlyOverTheSameMembersSession) {
  StaffController& controller = staff();
  runTask(controller.set(Json{{"id", 4}, {"name", "Sara"}}));
  const OrdersServices s = ordersServicesOf(*registry);
  // The new fields are merged into the session: role is added while id and name stay, both in the
  // controller and in the settings.
  EXPECT_TRUE(runTask(s.updateStaffIf(4, Json{{"role", "manager"}})));
  const Json updated{{"id", 4}, {"name", "Sara"}, {"role", "manager"}};
  EXPECT_EQ(controller.state(), updated);
  EXPECT_EQ(runTask(settings().staff()), updated);
  // Id 5 does not match the session of 4, so the result is false and the role is not written.
  EXPECT_FALSE(runTask(s.updateStaffIf(5, Json{{"role", "waiter"}})));
  EXPECT_EQ(controller.state(), updated);

  // A sign-out begun while the profile is written: signed out at the end, and for good.
  auto storing = s.updateStaffIf(4, Json{{"role", "cashier"}});
  // Both tasks are started before either is awaited, so the sign-out overlaps the profile write.
  // Whatever their steps interleave to, the write must not bring the session back.
  auto leaving = controller.signOut();
  runTask(std::move(storing));
  runTask(std::move(leaving));
  // With no session left there is nothing to match, so even the right id cannot create one.
  EXPECT_FALSE(runTask(s.updateStaffIf(4, Json{{"role", "cashier"}})));
  EXPECT_FALSE(controller.state().has_value());
  EXPECT_EQ(runTask(settings().staff()), std::nullopt);
}

TEST_F(RegistryTest, TheTerminalConfigurationAlwaysCarriesItsNumberingMode) {
  TerminalConfigController& config = registry->terminalConfigProvider();
  // The state is an empty object until the first load. Loading with nothing stored then fills in
  // the mode "server".
  EXPECT_EQ(config.state(), Json::object());
  runTask(config.load());
  EXPECT_EQ(config.state(), (Json{{"settings", {{"ticket_number_mode", "server"}}}}));

  runTask(settings().saveTerminalConfig(
      Json{{"currency", "MAD"},
           {"settings", {{"ticket_number_mode", "local"}, {"idle_timeout_minutes", 5}}}}));
  runTask(config.load());
  EXPECT_EQ(config.settings()["ticket_number_mode"], "local");
  EXPECT_EQ(config.settings()["idle_timeout_minutes"], 5);
  EXPECT_EQ(config.state()["currency"], "MAD");

  // The terminal's own choice wins over the configuration's.
  runTask(settings().setTicketNumberMode(QStringLiteral("server")));
  runTask(config.load());
  EXPECT_EQ(config.settings()["ticket_number_mode"], "server");

  const Json before = config.state();
  // Puts raw text under the key, with an array where settings should be an object. The load throws
  // and leaves the previous state as it was.
  test::storeSetting(db, QStringLiteral("terminal_config"), QStringLiteral(R"({"settings":[1]})"));
  EXPECT_THROW(runTask(config.load()), InvalidDataException);
  EXPECT_EQ(config.state(), before);
}

TEST(Detach, AnUnawaitedFailureReachesTheSink) {
  QStringList seen;
  setDetachedErrorSink(
      [&](const QString& what, const QString& error) { seen << what + ": " + error; });
  auto failing = []() -> QCoro::Task<> {
    // The co_return below is never reached, but it makes the lambda a coroutine, so the error is
    // held by the task instead of leaving the call itself.
    throw StateError(QStringLiteral("boom"));
    co_return;
  };
  detach(failing(), QStringLiteral("essai"));
  // The sink captures seen by reference, so it has to be removed before the test returns. No event
  // loop ran: the task fails without suspending, and the sink has been called by the time detach()
  // returns.
  setDetachedErrorSink({});
  ASSERT_EQ(seen.size(), 1);
  EXPECT_EQ(seen[0], QStringLiteral("essai: boom"));
}

TEST(ServiceEntry, AFactoryThatThrowsLeavesTheEntryStale) {
  int made = 0;
  bool fail = false;
  // The value tells which instance this is. The throw comes before ++made, so the two failed
  // attempts use up no number and the next success gives 2.
  ServiceEntry<int> entry([&]() -> std::shared_ptr<int> {
    if (fail) throw std::runtime_error("cannot make it now");
    return std::make_shared<int>(++made);
  });
  EXPECT_EQ(entry.get(), 1);
  entry.markStale();
  fail = true;
  EXPECT_THROW(entry.get(), std::runtime_error);
  // Not the old instance: the next use makes a new one.
  EXPECT_TRUE(entry.isStale());
  // Failing a second time shows that the factory is tried again on each use while the entry is
  // stale.
  EXPECT_THROW(entry.get(), std::runtime_error);
  fail = false;
  EXPECT_EQ(entry.get(), 2);
  EXPECT_FALSE(entry.isStale());
}

}  // namespace
}  // namespace corvanta
