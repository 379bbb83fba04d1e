/*
 * Makes the shared services at their first use and decides which of them go stale together. Each
 * factory in the constructor fetches what it needs from the other entries, so asking for one
 * service makes the whole chain below it. The dependsOn calls in the constructor's body mirror
 * those reads and have to change with them: a read without its dependsOn would leave a service
 * working on an old instance. The staff, terminal and cart controllers follow another rule: they
 * are made once, never go stale and are deleted by the destructor.
 */
#include "app/shell/service_registry.h"

#include <QPointer>
#include <QUuid>

#include "app/orders/closings_elsewhere.h"
#include "app/shell/staff_controller.h"
#include "app/shell/terminal_config_controller.h"
#include "app/till/cart_controller.h"
#include "app/till/sale_recorder.h"
#include "data/local/app_state_repository.h"
#include "data/local/customer_repository.h"
#include "data/local/orders_repository.h"
#include "data/local/outbox_repository.h"
#include "data/local/pos_database.h"
#include "data/local/settings_repository.h"
#include "data/p2p/p2p_sync_service.h"
#include "data/sync/catalog_sync.h"
#include "data/sync/pull_sync.h"
#include "data/sync/sync_worker.h"
#include "net/pos_api.h"
#include "platform/secure_store.h"
#include "platform/secure_store_file.h"
#include "print/print_service.h"

namespace corvanta {

namespace {

QString _newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// A service that borrows others by reference keeps them alive for as long as it lives itself.
template <class T, class... Kept, class... Args>
std::shared_ptr<T> _keeping(std::tuple<std::shared_ptr<Kept>...> kept, Args&&... args) {
  // The deleter owns the kept pointers. It deletes the service first and drops them only when it
  // is destroyed itself, so the borrowed objects are still there while the service's destructor
  // runs. Whatever is passed by reference in `args` therefore belongs in `kept` too.
  return std::shared_ptr<T>(new T(std::forward<Args>(args)...),
                            [kept = std::move(kept)](T* service) { delete service; });
}

template <class T>
std::shared_ptr<T> _borrowed(T* value) {
  // The empty deleter makes this a plain view: holding it does not extend the life of the value,
  // whose owner has to outlast every holder.
  return std::shared_ptr<T>(value, [](T*) {});
}

}  // namespace

ServiceRegistry::ServiceRegistry(RegistryStart start, QObject* parent)
    : QObject(parent),
      databaseProvider([this, db = start.database] {
        // A database handed in at the start stays the property of whoever passed it, and has to
        // outlive the services made on it.
        if (db) return _borrowed(db);
        // Made once and kept by the registry: when this entry goes stale, the next use hands out
        // the same database again.
        if (!_ownDatabase) _ownDatabase = std::make_unique<PosDatabase>();
        return _borrowed(_ownDatabase.get());
      }),
      secureStorageProvider([store = start.secureStore] {
        if (store) return store;
        return std::shared_ptr<SecureStore>(
            std::make_shared<FileSecureStore>(defaultSecureStoreFolder()));
      }),
      terminalUuidProvider([uuid = start.terminalUuid] { return std::make_shared<QString>(uuid); }),
      configProvider([config = start.config] { return std::make_shared<AppConfig>(config); }),
      settingsProvider([this] {
        auto db = databaseProvider.shared();
        auto store = secureStorageProvider.shared();
        return _keeping<SettingsRepository>(std::tuple{db, store}, *db, *store);
      }),
      appStateProvider([this] {
        auto db = databaseProvider.shared();
        return _keeping<AppStateRepository>(std::tuple{db}, *db);
      }),
      outboxProvider([this] {
        auto db = databaseProvider.shared();
        return _keeping<OutboxRepository>(std::tuple{db}, *db, systemClock(), &_newUuid);
      }),
      ordersProvider([this] {
        auto db = databaseProvider.shared();
        // Taken from its entry rather than made here, so orders and the sync worker share one
        // outbox.
        auto outbox = outboxProvider.shared();
        return _keeping<OrdersRepository>(std::tuple{db, outbox}, *db, *outbox,
                                          terminalUuidProvider.get(), &_newUuid);
      }),
      customerRepositoryProvider([this] {
        auto db = databaseProvider.shared();
        return _keeping<CustomerRepository>(std::tuple{db}, *db);
      }),
      apiProvider([this] {
        std::shared_ptr<SettingsRepository> settings = settingsProvider.shared();
        // The address is captured with the token reader below. A changed configuration makes this
        // entry stale, and the next client gets a reader for the new address.
        const AppConfig config = configProvider.get();
        // Only a token this server issued: another's is never sent (nor cleared by its 401).
        PosApi::TokenReader token = [settings, server = config.baseUrl()] {
          return settings->tokenFor(server);
        };
        return std::make_shared<PosApi>(config, std::move(token));
      }),
      syncWorkerProvider([this] {
        auto api = apiProvider.shared();
        auto db = databaseProvider.shared();
        auto outbox = outboxProvider.shared();
        auto settings = settingsProvider.shared();
        auto orders = ordersProvider.shared();
        // Catalog and pull have no entry of their own: the steps set on the worker hold them, so
        // they live as long as the worker does.
        auto catalog = _keeping<CatalogSync>(std::tuple{api, db, settings}, *api, *db, *settings);
        auto pull = _keeping<PullSync>(std::tuple{api, db}, *api, *db);
        auto worker = _keeping<SyncWorker>(std::tuple{api, db, outbox, settings, orders}, *api, *db,
                                           *outbox, *settings, *orders);
        worker->setCatalogChangesStep([catalog] { return catalog->refreshCatalogIfChanged(); });
        // The inner lambda copies `pull` as well, so the callable passed on holds its service
        // without relying on this step's captures.
        worker->setPullStep([pull, db, orders] {
          return closing::pullAndKeepReports([pull] { return pull->pull(); }, db, orders);
        });
        worker->setRefreshCatalogStep([catalog] { return catalog->refreshCatalog(); });
        // Holders may keep the worker after the registry has gone; the guarded pointer then turns
        // the callback into nothing.
        QPointer<ServiceRegistry> self(this);
        worker->onStaffRevoked = [self](const Json& device, int64_t staffId) {
          if (self) self->onStaffRevoked(device, staffId);
        };
        return worker;
      }),
      p2pSyncServiceProvider([this, options = start.p2p] {
        auto db = databaseProvider.shared();
        auto outbox = outboxProvider.shared();
        auto store = secureStorageProvider.shared();
        return _keeping<P2PSyncService>(std::tuple{db, outbox, store}, *db, *outbox, *store,
                                        terminalUuidProvider.get(), QStringLiteral("Caisse"),
                                        QStringLiteral("client"), options);
      }),
      printServiceProvider([this] {
        auto db = databaseProvider.shared();
        auto settings = settingsProvider.shared();
        return _keeping<PrintService>(std::tuple{db, settings}, *db, *settings);
      }),
      stringsProvider([this] {
        return std::make_shared<const AppStrings>(AppStrings::of(localeProvider.value()));
      }),
      localeProvider(start.locale),
      isHubProvider(start.isHub),
      appActivityProvider(0),
      staffRevokedProvider(std::nullopt),
      printerNotice(std::make_shared<PrinterNotice>()) {
  // Staleness travels along these connections: a stale configuration marks the API client, which
  // marks the sync worker. A stale settings entry reaches the worker twice, directly and through
  // the API client; markStale() ignores the second call. An entry that was never used is stale
  // from the beginning and passes nothing on.
  settingsProvider.dependsOn(databaseProvider);
  settingsProvider.dependsOn(secureStorageProvider);
  appStateProvider.dependsOn(databaseProvider);
  outboxProvider.dependsOn(databaseProvider);
  ordersProvider.dependsOn(databaseProvider);
  ordersProvider.dependsOn(outboxProvider);
  ordersProvider.dependsOn(terminalUuidProvider);
  customerRepositoryProvider.dependsOn(databaseProvider);
  apiProvider.dependsOn(configProvider);
  apiProvider.dependsOn(settingsProvider);
  syncWorkerProvider.dependsOn(apiProvider);
  syncWorkerProvider.dependsOn(databaseProvider);
  syncWorkerProvider.dependsOn(outboxProvider);
  syncWorkerProvider.dependsOn(settingsProvider);
  syncWorkerProvider.dependsOn(ordersProvider);
  p2pSyncServiceProvider.dependsOn(databaseProvider);
  p2pSyncServiceProvider.dependsOn(outboxProvider);
  p2pSyncServiceProvider.dependsOn(secureStorageProvider);
  p2pSyncServiceProvider.dependsOn(terminalUuidProvider);
  printServiceProvider.dependsOn(databaseProvider);
  printServiceProvider.dependsOn(settingsProvider);
  stringsProvider.dependsOn(localeProvider);
  // Left empty when the start does not know the staff; staffProvider() then takes its build()
  // path.
  if (start.staffKnown) _startStaff = std::move(start.staff);
}

ServiceRegistry::~ServiceRegistry() {
  // The controllers' loads check for them after each await; they go before the services.
  delete _cart;
  // After the cart, whose connection to the staff controller ends with the cart itself.
  delete _staff;
  delete _terminalConfig;
}

StaffController& ServiceRegistry::staffProvider() {
  if (!_staff) {
    // Assigned before it is built, so a call back into staffProvider() during the build finds this
    // controller instead of making a second one.
    _staff = new StaffController(*this);
    if (_startStaff) {
      // The staff known at the start serves the first build only, then is dropped.
      _staff->buildWith(std::move(*_startStaff));
      _startStaff.reset();
    } else {
      _staff->build();
    }
  }
  return *_staff;
}

TerminalConfigController& ServiceRegistry::terminalConfigProvider() {
  if (!_terminalConfig) {
    _terminalConfig = new TerminalConfigController(*this);
    _terminalConfig->build();
  }
  return *_terminalConfig;
}

CartController& ServiceRegistry::cartProvider() {
  if (!_cart) {
    // The controller receives a bare reference; this member keeps that instance alive even when
    // appStateProvider goes stale and makes another.
    _cartStore = appStateProvider.shared();
    _cart = new CartController(*_cartStore);
    // Asking for the cart also makes the staff controller, since the cart is built for whoever is
    // signed in.
    StaffController& staff = staffProvider();
    _cart->build(staff.staffId());
    // The cart is the context object, so Qt drops the connection when the cart is deleted and the
    // lambda cannot reach a deleted cart.
    connect(&staff, &StaffController::changed, _cart,
            [this, &staff] { _cart->followStaff(staff.staffId()); });
  }
  return *_cart;
}

void ServiceRegistry::adjustActivity(int delta) {
  // Held between 0 and 999: a delta of -1 at 0 leaves 0, and +5 at 997 gives 999, so later
  // decrements count down from the limit.
  appActivityProvider.set(std::clamp(appActivityProvider.value() + delta, 0, 999));
}

void ServiceRegistry::onStaffRevoked(Json device, int64_t staffId) {
  // Recorded before the comparison below, so it also holds staff members who are not the one
  // signed in here.
  _heldElsewhere.insert(staffId);
  // Only the revoked staff member is signed out: whoever signed in during the pass stays.
  if (staffProvider().staffId() != staffId) return;
  // The pass has already cleared the stored session.
  staffProvider().forget();
  // Set after forget(), so whoever reacts to the notice finds the staff member already signed out.
  // An answer that is not an object becomes an empty one, which still differs from the initial "no
  // revocation".
  staffRevokedProvider.set(device.is_object() ? std::move(device) : Json::object());
}

}  // namespace corvanta
