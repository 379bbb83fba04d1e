#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "data/local/offline_credentials.h"
#include "data/local/pos_database.h"
#include "data/sqlite/serial_queue.h"
#include "platform/secure_store.h"

namespace corvanta {

// The terminal's own settings: text values under snake_case keys in `sync_state_entries`.
// Booleans are "1"/"0" and each reader tests only the one text that departs from its default;
// structured values are the compact JSON text of an object, replaced whole. No state of its own:
// every call reads or writes the table, and none opens a transaction. The terminal token lives
// in the secure store instead; the offline sign-in credentials in one row of the table.
class SettingsRepository {
 public:
  using Map = nlohmann::ordered_json;

  // Both are borrowed and must outlive the repository. `credentialOptions` sets the cost of
  // new offline credentials.
  SettingsRepository(PosDatabase& db, SecureStore& secureStore,
                     OfflineCredentialOptions credentialOptions = {});

  // The row operations as plain steps on the worker's connection, for other repositories'
  // transactions.
  static std::optional<QString> readEntry(Connection& c, const SyncStateEntriesTable& table,
                                          const QString& key);
  static void writeEntry(Connection& c, const SyncStateEntriesTable& table, const QString& key,
                         const QString& value);
  static void deleteEntry(Connection& c, const SyncStateEntriesTable& table, const QString& key);
  // The terminal configuration, and the server's numbering mode (taken unless a choice made
  // here still waits), as steps of another repository's transaction.
  static void saveTerminalConfigIn(Connection& c, const SyncStateEntriesTable& table,
                                   const Map& config);
  static void adoptServerTicketNumberModeIn(Connection& c, const SyncStateEntriesTable& table,
                                            const QString& mode);

  // The "settings" member of a configuration map: missing or null is empty, else an object;
  // anything else throws InvalidDataException.
  static Map configSettings(const Map& config);
  // "local" or "server" from a terminal configuration map. Throws InvalidDataException when
  // its "settings" member is present and not an object.
  static QString ticketNumberModeFromConfig(const Map& config);

  // The terminal token, or nothing. A token that an earlier version kept as a plain settings row
  // is moved into the secure store at its first read, and the row deleted.
  QCoro::Task<std::optional<QString>> token();
  // `issuer` is the address of the server that handed the token out; kept with it.
  QCoro::Task<> setToken(QString token, std::optional<QString> issuer = std::nullopt);
  // Forgets the pairing: the stored token, a plain row, and every token file start-up would read.
  QCoro::Task<> clearToken();

  // The token when it may go to `server` (Corvanta's `tokenGoesTo` against the server that
  // issued it), else nothing: for this server the till is unpaired, and the stored token stays
  // for its own. A token stored without its issuer is taken as `server`'s, and so recorded.
  QCoro::Task<std::optional<QString>> tokenFor(QString server);
  // `clearToken`, only when the stored token is `server`'s: another server's refusal never
  // unpairs the till from the one that issued it.
  QCoro::Task<> clearTokenFor(QString server);

  // Remembers a successful online sign-in, replacing an earlier member of the same credential.
  QCoro::Task<> rememberOfflineCredential(QString identifier, QString method, Map staff,
                                          std::optional<QString> secret = std::nullopt);
  // The staff map of a remembered sign-in, or nothing. A member left unsalted by an earlier
  // version is stored salted once it has been used.
  QCoro::Task<std::optional<Map>> findOfflineStaff(QString identifier, QString method,
                                                   std::optional<QString> secret = std::nullopt);

  QCoro::Task<std::optional<QString>> baseUrl();
  QCoro::Task<> setBaseUrl(QString url);

  QCoro::Task<std::optional<QString>> networkProxy();
  QCoro::Task<> setNetworkProxy(QString proxy);

  QCoro::Task<std::optional<QString>> locale();
  QCoro::Task<> setLocale(QString code);

  // The signed-in staff map, or nothing.
  QCoro::Task<std::optional<Map>> staff();
  QCoro::Task<> setStaff(Map staff);
  QCoro::Task<> clearStaff();
  // Deletes the stored session only while it is that staff member's (another may have signed
  // in meanwhile); true when it was deleted.
  QCoro::Task<bool> clearStaffIf(int64_t staffId);
  // Writes `fields` over the stored session only while it is that staff member's (a sign-out
  // or another sign-in may have come meanwhile); gives the session as stored, else nothing.
  QCoro::Task<std::optional<Map>> updateStaffIf(int64_t staffId, Map fields);

  QCoro::Task<bool> offlineMode();
  QCoro::Task<> setOfflineMode(bool on);

  QCoro::Task<Map> terminalConfig();
  QCoro::Task<> saveTerminalConfig(Map config);

  QCoro::Task<QString> ticketNumberMode();
  QCoro::Task<> setTicketNumberMode(QString mode);
  // The server's numbering mode, taken unless a choice made here still waits for the server.
  QCoro::Task<> adoptServerTicketNumberMode(QString mode);

  QCoro::Task<std::optional<QString>> pendingTicketNumberMode();
  QCoro::Task<> setPendingTicketNumberMode(QString mode);
  // A choice made here: the mode and its pending mark, in one transaction.
  QCoro::Task<> chooseTicketNumberMode(QString mode);
  QCoro::Task<> clearPendingTicketNumberMode();
  // The server's answer to the pending choice `sent`: stored, and the choice cleared, in one
  // transaction, only while the pending choice is still `sent`; false when it changed meanwhile.
  QCoro::Task<bool> settleTicketNumberMode(QString sent, QString settled);

  QCoro::Task<Map> printerConfig();
  QCoro::Task<> setPrinterConfig(Map config);
  // What the printer settings page saves, in one transaction: all of it or, on a failure,
  // none. `printerConfig` must be an object.
  QCoro::Task<> savePrinterSettings(Map printerConfig, QString receiptPrintMode,
                                    bool receiptPrinting, bool preview, bool serverLayout);

  // What the printer settings page shows of what is stored, read in one query, each value by
  // the same rule as its own reader below.
  struct PrinterSettings {
    Map printerConfig = Map::object();
    QString receiptPrintMode;
    bool receiptPrinting = true;
    bool preview = false;
    bool serverLayout = false;
  };
  QCoro::Task<PrinterSettings> printerSettings();

  QCoro::Task<QString> receiptPrintMode();
  QCoro::Task<> setReceiptPrintMode(QString mode);

  QCoro::Task<bool> receiptPrintingEnabled();
  QCoro::Task<> setReceiptPrintingEnabled(bool on);

  QCoro::Task<bool> printPreviewEnabled();
  QCoro::Task<> setPrintPreviewEnabled(bool on);

  QCoro::Task<bool> printPaused();
  QCoro::Task<> setPrintPaused(bool on);

  QCoro::Task<bool> useServerLayout();
  QCoro::Task<> setUseServerLayout(bool on);

  QCoro::Task<bool> showProductImages();
  QCoro::Task<> setShowProductImages(bool on);

  QCoro::Task<bool> showProductsWithoutImage();
  QCoro::Task<> setShowProductsWithoutImage(bool on);

  QCoro::Task<bool> sessionReportShowItems();
  QCoro::Task<> setSessionReportShowItems(bool on);

  // The scanner's settings, read in one query, each by the rule of its own reader below.
  struct ScannerSettings {
    bool enabled = false;
    QString mode;
    QString port;
    QString bridgeUrl;
    QString brand;
  };
  QCoro::Task<ScannerSettings> scannerSettings();

  QCoro::Task<bool> scannerEnabled();
  QCoro::Task<> setScannerEnabled(bool on);

  QCoro::Task<QString> scannerMode();
  QCoro::Task<> setScannerMode(QString mode);

  QCoro::Task<QString> scannerPort();
  QCoro::Task<> setScannerPort(QString port);

  QCoro::Task<QString> scannerBridgeUrl();
  QCoro::Task<> setScannerBridgeUrl(QString url);

  QCoro::Task<QString> scannerBrand();
  QCoro::Task<> setScannerBrand(QString brand);

  // The scale has readers only: without a row it is off, on "usb", with no bridge address.
  QCoro::Task<bool> scaleEnabled();
  QCoro::Task<QString> scaleMode();
  QCoro::Task<QString> scaleBridgeUrl();

 private:
  QCoro::Task<std::optional<QString>> _read(QString key);
  // The stored values of `keys` (those that have a row), in one query.
  QCoro::Task<std::map<QString, QString>> _readAll(std::vector<QString> keys);
  QCoro::Task<> _write(QString key, QString value);
  QCoro::Task<> _writeAll(std::vector<std::pair<QString, QString>> entries);
  QCoro::Task<> _delete(QString key);

  QCoro::Task<bool> _readFlag(QString key, bool byDefault);
  QCoro::Task<> _writeFlag(QString key, bool on);
  QCoro::Task<std::optional<Map>> _readObject(QString key);
  QCoro::Task<> _writeObject(QString key, Map value);
  QCoro::Task<bool> _flagOrConfig(QString key, const char* configMember);

  QCoro::Task<std::optional<QString>> _tokenNow();
  QCoro::Task<> _setTokenNow(QString token, std::optional<QString> issuer);
  QCoro::Task<std::optional<QString>> _tokenForNow(QString server);
  QCoro::Task<> _clearTokenForNow(QString server);
  QCoro::Task<> _clearTokenNow();
  QCoro::Task<> _deletePlainToken();
  QCoro::Task<Map> _offlineCredentials();
  QCoro::Task<> _rememberNow(QString identifier, QString method, Map staff,
                             std::optional<QString> secret);
  QCoro::Task<std::optional<Map>> _findNow(QString identifier, QString method,
                                           std::optional<QString> secret);

  PosDatabase& _db;
  SecureStore& _secureStore;
  OfflineCredentialOptions _credentialOptions;
  // The token move and the credential map are read, changed and written back: each of the two
  // runs its operations one at a time so that overlapping calls cannot undo each other.
  SerialQueue _tokenQueue;
  SerialQueue _credentialQueue;
};

}  // namespace corvanta
