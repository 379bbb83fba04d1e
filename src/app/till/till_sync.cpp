/*
 * Connects the till's background work to the application's services and decides what a sync pass
 * means for the screen. tillServicesOf wraps each service in a function that looks it up in the
 * registry when called, through a pointer that turns null once the registry is destroyed. TillSync
 * works only through those functions: it runs a pass, then clears the token, reloads the
 * configuration or starts the relay according to the outcome, and hands back a result for the
 * screen to apply. Most wrappers hold a shared pointer to their service across the wait, so a
 * service replaced meanwhile lives until its call ends.
 */
#include "app/till/till_sync.h"

#include <QPointer>

#include "app/shell/detach.h"
#include "app/shell/hub_relay.h"
#include "app/shell/service_registry.h"
#include "app/shell/terminal_config_controller.h"
#include "core/errors.h"
#include "data/local/settings_repository.h"
#include "data/p2p/p2p_sync_service.h"
#include "net/pos_api.h"
#include "print/print_service.h"

namespace corvanta {

namespace {

using Registry = QPointer<ServiceRegistry>;

// For calls with no neutral answer once the registry is gone. Those that have one, such as "no
// token" or 0 relayed, return it instead.
[[noreturn]] void _closing() { throw StateError(QStringLiteral("the application is closing")); }

QCoro::Task<SyncOutcome> _syncOnce(Registry r) {
  SyncOutcome skipped;
  skipped.ok = true;
  skipped.skipped = true;
  // Reported as skipped so that TillSync::sync leaves the connection state, the print queue and
  // the configuration alone.
  if (!r) co_return skipped;
  // Held for the whole pass, even when the registry makes a new worker meanwhile.
  std::shared_ptr<SyncWorker> worker = r->syncWorkerProvider.shared();
  auto syncing = worker->syncOnce();
  const SyncOutcome outcome = co_await syncing;
  co_return outcome;
}

QCoro::Task<std::optional<QString>> _readToken(Registry r) {
  if (!r) co_return std::nullopt;
  std::shared_ptr<PosApi> api = r->apiProvider.shared();
  auto reading = api->readToken();
  const std::optional<QString> token = co_await reading;
  co_return token;
}

QCoro::Task<> _clearToken(Registry r) {
  if (!r) _closing();
  std::shared_ptr<SettingsRepository> settings = r->settingsProvider.shared();
  auto clearing = settings->clearToken();
  co_await clearing;
}

QCoro::Task<> _refreshCatalog(Registry r) {
  if (!r) _closing();
  std::shared_ptr<SyncWorker> worker = r->syncWorkerProvider.shared();
  auto refreshing = worker->refreshCatalog();
  co_await refreshing;
}

QCoro::Task<> _reloadTerminalConfig(Registry r) {
  if (!r) _closing();
  auto loading = r->terminalConfigProvider().load();
  co_await loading;
}

QCoro::Task<int> _relayToHub(Registry r) {
  if (!r) co_return 0;
  std::shared_ptr<P2PSyncService> peers = r->p2pSyncServiceProvider.shared();
  auto relaying = peers->relayToHub();
  const int relayed = co_await relaying;
  co_return relayed;
}

QCoro::Task<> _startPeers(Registry r) {
  if (!r) co_return;
  std::shared_ptr<P2PSyncService> peers = r->p2pSyncServiceProvider.shared();
  // The hub role is read at this moment; a later change of it does not reach a start already made.
  auto starting = peers->start(r->isHubProvider.value());
  co_await starting;
}

// Takes the service itself, not the registry, so the stop can finish after the registry has gone.
// _flush does the same.
QCoro::Task<> _stopPeers(std::shared_ptr<P2PSyncService> peers) {
  auto stopping = peers->stop();
  co_await stopping;
}

QCoro::Task<int> _flush(std::shared_ptr<PrintService> print) {
  auto flushing = print->flush(false);
  const int printed = co_await flushing;
  co_return printed;
}

QCoro::Task<bool> _openCashDrawer(Registry r) {
  if (!r) co_return false;
  std::shared_ptr<PrintService> print = r->printServiceProvider.shared();
  auto opening = print->openCashDrawer();
  const bool opened = co_await opening;
  co_return opened;
}

// A settings reader of the registry's repository of the moment.
template <class T>
std::function<QCoro::Task<T>()> _setting(Registry r, QCoro::Task<T> (SettingsRepository::*read)()) {
  return [r, read]() -> QCoro::Task<T> {
    // The captures belong to the function object, not to the coroutine, so both are used before
    // the first suspension. After it only locals are touched, and the function object may be gone
    // by then.
    if (!r) _closing();
    std::shared_ptr<SettingsRepository> settings = r->settingsProvider.shared();
    auto reading = ((*settings).*read)();
    T value = co_await reading;
    co_return value;
  };
}

bool _blank(const std::optional<QString>& token) { return !token || token->trimmed().isEmpty(); }

}  // namespace

TillServices tillServicesOf(ServiceRegistry& registry) {
  Registry r(&registry);
  TillServices s;
  s.syncOnce = [r] { return _syncOnce(r); };
  s.readToken = [r] { return _readToken(r); };
  s.clearToken = [r] { return _clearToken(r); };
  s.refreshCatalog = [r] { return _refreshCatalog(r); };
  s.reloadTerminalConfig = [r] { return _reloadTerminalConfig(r); };
  s.flushPrintQueue = [r] {
    // Checked here because the service is fetched before the coroutine starts.
    if (!r) return;
    detach(_flush(r->printServiceProvider.shared()), QStringLiteral("file d'impression"));
  };
  s.relayToHub = [r] { return _relayToHub(r); };
  s.scaleEnabled = _setting(r, &SettingsRepository::scaleEnabled);
  s.receiptPrintingEnabled = _setting(r, &SettingsRepository::receiptPrintingEnabled);
  s.showProductsWithoutImage = _setting(r, &SettingsRepository::showProductsWithoutImage);
  s.showProductImages = _setting(r, &SettingsRepository::showProductImages);
  s.scaleMode = _setting(r, &SettingsRepository::scaleMode);
  s.scaleBridgeUrl = _setting(r, &SettingsRepository::scaleBridgeUrl);
  s.startPeers = [r] { return _startPeers(r); };
  s.stopPeers = [r] {
    // A peer service that was never made has nothing to stop, and asking for it here is avoided.
    if (!r || !r->p2pSyncServiceProvider.isMade()) return;
    detach(_stopPeers(r->p2pSyncServiceProvider.shared()), QStringLiteral("arrêt des pairs"));
  };
  s.openCashDrawer = [r] { return _openCashDrawer(r); };
  return s;
}

std::optional<QString> TillDisplay::bridgeToPoll() const {
  const QString url = scaleBridgeUrl.trimmed();
  // The mode must be exactly "bridge", in lower case. An address of blanks counts as empty, and
  // the one returned is trimmed.
  if (!scaleEnabled || scaleMode != QLatin1String("bridge") || url.isEmpty()) return std::nullopt;
  return url;
}

QCoro::Task<TillSyncResult> TillSync::sync(TillServices services) {
  auto syncing = services.syncOnce();
  const SyncOutcome outcome = co_await syncing;
  TillSyncResult result;
  // The refusal is tested before anything else. `online` stays unset, and if clearing the token
  // throws, the caller gets the error and no pairing request.
  if (outcome.unauthorized) {
    auto clearing = services.clearToken();
    co_await clearing;
    result.pairing = true;
    co_return result;
  }
  // Another pass was running: this one learnt nothing about the server.
  if (outcome.skipped) co_return result;
  if (outcome.ok) {
    // The flush is started before the reload is awaited, so a reload that fails does not hold back
    // queued prints.
    if (services.flushPrintQueue) services.flushPrintQueue();
    auto reloading = services.reloadTerminalConfig();
    co_await reloading;
  } else {
    startRelayToHub(services.relayToHub);
  }
  // Reached after a good or a failed pass alike, so the scale setting is read again even offline.
  // An error in the reload above skips this, leaving the caller to decide on the connection state.
  result.online = outcome.ok;
  auto reading = services.scaleEnabled();
  result.scaleEnabled = co_await reading;
  co_return result;
}

QCoro::Task<bool> TillSync::hasToken(TillServices services) {
  std::optional<QString> token;
  try {
    auto reading = services.readToken();
    token = co_await reading;
  } catch (...) {
    co_return false;
  }
  // A token made only of blanks counts as none.
  co_return !_blank(token);
}

QCoro::Task<ManualSyncResult> TillSync::manualSync(TillServices services) {
  ManualSyncResult result;
  try {
    auto checking = hasToken(services);
    const bool paired = co_await checking;
    // An unpaired till skips both loads but still runs the pass below. When paired, an error in
    // either load jumps to the handler and the pass is not run.
    if (paired) {
      auto refreshing = services.refreshCatalog();
      co_await refreshing;
      auto reloading = services.reloadTerminalConfig();
      co_await reloading;
    }
    auto syncing = sync(services);
    result.sync = co_await syncing;
    // The message depends on pairing alone; how the pass itself went is in `result.sync`.
    result.message = paired ? ManualSyncMessage::catalogSynced : ManualSyncMessage::noToken;
  } catch (...) {
    // The catalogue or the pass did not reach the server: the chip says so at once, not at the
    // next periodic pass.
    result.message = ManualSyncMessage::syncFailed;
    // `result.sync` is assigned only when a pass completes, so after an exception its other fields
    // still hold their defaults.
    result.sync.online = false;
  }
  co_return result;
}

QCoro::Task<TillDisplay> TillSync::readDisplay(TillServices services,
                                               std::function<bool()> stillOpen) {
  // Called between reads, not before the first or after the last: a till closed during the final
  // read still gets its result. Without a `stillOpen` function nothing stops the reads.
  const auto next = [&stillOpen] {
    if (stillOpen && !stillOpen()) throw StateError(QStringLiteral("the till has closed"));
  };
  TillDisplay display;
  auto receipts = services.receiptPrintingEnabled();
  display.printReceipts = co_await receipts;
  next();
  auto withoutImage = services.showProductsWithoutImage();
  display.showProductsWithoutImage = co_await withoutImage;
  next();
  auto images = services.showProductImages();
  display.showProductImages = co_await images;
  next();
  auto scale = services.scaleEnabled();
  display.scaleEnabled = co_await scale;
  next();
  auto mode = services.scaleMode();
  display.scaleMode = co_await mode;
  next();
  auto url = services.scaleBridgeUrl();
  display.scaleBridgeUrl = co_await url;
  co_return display;
}

}  // namespace corvanta
