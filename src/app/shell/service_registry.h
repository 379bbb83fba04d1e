#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

#include "app/shell/service_entry.h"
#include "app/shell/value_entry.h"
#include "core/app_config.h"
#include "core/json_text.h"
#include "data/p2p/p2p_options.h"
#include "i18n/app_strings.h"

namespace corvanta {

class PosDatabase;
class SecureStore;
class SettingsRepository;
class AppStateRepository;
class OutboxRepository;
class OrdersRepository;
class CustomerRepository;
class PosApi;
class P2PSyncService;
class SyncWorker;
class StaffController;
class TerminalConfigController;
class CartController;
class PrintService;
class PrinterNotice;

// What start-up hands the registry. Without a database or secure store the registry makes
// its own (tests, tools).
struct RegistryStart {
  PosDatabase* database = nullptr;  // borrowed; never closed by the registry
  std::shared_ptr<SecureStore> secureStore;
  QString terminalUuid = QStringLiteral("local");
  bool isHub = false;
  QString locale = QStringLiteral("fr");
  AppConfig config{AppConfig::defaultBaseUrl()};
  // The stored session start-up read, so the first frame knows who is signed in; unless
  // `staffKnown`, the staff entry reads it itself.
  bool staffKnown = false;
  std::optional<Json> staff;
  // Where the local-network peers listen and send (tests keep them on the loopback).
  P2POptions p2p;
};

// The shared services and state of the application, each made once at its first use. Screens
// borrow what they read here; a service made again after a dependency went stale is a new
// instance, and holders of the old one keep it.
class ServiceRegistry : public QObject {
  Q_OBJECT

 public:
  explicit ServiceRegistry(RegistryStart start = RegistryStart(), QObject* parent = nullptr);
  ~ServiceRegistry() override;

  ServiceEntry<PosDatabase> databaseProvider;
  ServiceEntry<SecureStore> secureStorageProvider;
  ServiceEntry<QString> terminalUuidProvider;
  ServiceEntry<AppConfig> configProvider;
  ServiceEntry<SettingsRepository> settingsProvider;
  ServiceEntry<AppStateRepository> appStateProvider;
  ServiceEntry<OutboxRepository> outboxProvider;
  ServiceEntry<OrdersRepository> ordersProvider;
  ServiceEntry<CustomerRepository> customerRepositoryProvider;
  // Marked stale by a proxy change, so the next use makes a client over the new proxy.
  ServiceEntry<PosApi> apiProvider;
  // The sync pass with its catalogue and pull steps; not running when made. Made again with
  // the API client.
  ServiceEntry<SyncWorker> syncWorkerProvider;
  // The local-network peers as device "Caisse", role "client"; started by the screens.
  ServiceEntry<P2PSyncService> p2pSyncServiceProvider;
  // The one print service, from the database and the settings; its flush not running.
  ServiceEntry<PrintService> printServiceProvider;
  ServiceEntry<const AppStrings> stringsProvider;

  ValueEntry<QString> localeProvider;
  ValueEntry<bool> isHubProvider;
  // The count of the till's busy operations.
  ValueEntry<int> appActivityProvider;
  // The device map of a staff session the server handed to another device, until the root
  // has shown it.
  ValueEntry<std::optional<Json>> staffRevokedProvider;

  // When the printer-issue notice last showed, for every opening of the till.
  std::shared_ptr<PrinterNotice> printerNotice;

  // Made with their first use, which starts their load.
  StaffController& staffProvider();
  TerminalConfigController& terminalConfigProvider();
  // The open sale of the signed-in staff member; follows `staffProvider`.
  CartController& cartProvider();

  // Raises or lowers the busy count, kept between 0 and 999.
  void adjustActivity(int delta);

  // The sync pass found staff `staffId`'s session ended by the server: while they are the one
  // signed in, sign out here and leave the notice for the root. `device` is the map of the
  // device that took it (may be empty).
  void onStaffRevoked(Json device, int64_t staffId);
  // A member whose session the server handed to another device signs in here with the server
  // again, never from the offline cache, until a server sign-in goes through.
  bool heldElsewhere(int64_t staffId) const { return _heldElsewhere.contains(staffId); }
  void signedInWithServer(int64_t staffId) { _heldElsewhere.remove(staffId); }

 private:
  std::unique_ptr<PosDatabase> _ownDatabase;
  StaffController* _staff = nullptr;
  TerminalConfigController* _terminalConfig = nullptr;
  CartController* _cart = nullptr;
  std::shared_ptr<AppStateRepository> _cartStore;
  QSet<int64_t> _heldElsewhere;
  std::optional<std::optional<Json>> _startStaff;
};

}  // namespace corvanta
