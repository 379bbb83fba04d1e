#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

#include "data/sync/sync_worker.h"

namespace corvanta {

class ServiceRegistry;

// What the till's background work uses, all of it outliving the till screen: a pass, a reload or
// a relay that ends after the screen has closed still runs to its end.
struct TillServices {
  std::function<QCoro::Task<SyncOutcome>()> syncOnce;
  // The REST client's token reader.
  std::function<QCoro::Task<std::optional<QString>>()> readToken;
  std::function<QCoro::Task<>()> clearToken;
  std::function<QCoro::Task<>()> refreshCatalog;
  std::function<QCoro::Task<>()> reloadTerminalConfig;
  // Started, never awaited.
  std::function<void()> flushPrintQueue;
  // Copies the pending events to the hubs heard lately; started, never awaited; may be missing.
  std::function<QCoro::Task<int>()> relayToHub;
  std::function<QCoro::Task<bool>()> scaleEnabled;
  // The display settings read when the till opens.
  std::function<QCoro::Task<bool>()> receiptPrintingEnabled;
  std::function<QCoro::Task<bool>()> showProductsWithoutImage;
  std::function<QCoro::Task<bool>()> showProductImages;
  std::function<QCoro::Task<QString>()> scaleMode;
  std::function<QCoro::Task<QString>()> scaleBridgeUrl;
  // The local-network peers; either may be missing.
  std::function<QCoro::Task<>()> startPeers;
  std::function<void()> stopPeers;
  std::function<QCoro::Task<bool>()> openCashDrawer;
};

// The registry's services of the moment; each call finds the current worker and client. After
// the registry has gone, the calls do nothing (a pass then answers as skipped).
TillServices tillServicesOf(ServiceRegistry& registry);

// The display settings, read one after the other when the till opens.
struct TillDisplay {
  bool printReceipts = true;
  bool showProductsWithoutImage = true;
  bool showProductImages = true;
  bool scaleEnabled = false;
  QString scaleMode;
  QString scaleBridgeUrl;

  // The bridge address to poll: only for an enabled scale in bridge mode with an address.
  std::optional<QString> bridgeToPoll() const;
};

// What one pass asks of the screen, applied only while it is open.
struct TillSyncResult {
  // The server refused the token: it has been cleared; pairing becomes the only screen.
  bool pairing = false;
  // The connection chip's new state; none when the pass changes nothing.
  std::optional<bool> online;
  // The scale setting read again after the pass.
  std::optional<bool> scaleEnabled;
};

// The message of a manual sync.
enum class ManualSyncMessage { catalogSynced, noToken, syncFailed };

struct ManualSyncResult {
  TillSyncResult sync;
  ManualSyncMessage message = ManualSyncMessage::syncFailed;
};

// The till's sync decisions, without widgets.
class TillSync {
 public:
  TillSync() = delete;

  // One pass: 401 clears the token; a pass that ran flushes the print queue and reloads the
  // configuration; a failed one (or offline mode) starts the relay to the hubs, not awaited.
  // A pass that did not run changes nothing. An error of the reload reaches the caller, one of
  // the relay the diagnostic log.
  static QCoro::Task<TillSyncResult> sync(TillServices services);
  // A stored token that is not blank; a failed read counts as none.
  static QCoro::Task<bool> hasToken(TillServices services);
  // The sync button: catalogue and configuration first when paired, then one pass. Never
  // throws: a failure is the message, and the till is then offline.
  static QCoro::Task<ManualSyncResult> manualSync(TillServices services);
  // The display settings one after the other; stops (StateError) at the next read once
  // `stillOpen` says no, so a till closed meanwhile reads nothing more.
  static QCoro::Task<TillDisplay> readDisplay(TillServices services,
                                              std::function<bool()> stillOpen = {});
};

}  // namespace corvanta
