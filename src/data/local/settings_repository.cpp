/*
 * Keeps the terminal's settings as text rows under fixed keys in one database table, and the
 * terminal token in a secure store. Reads turn a missing or unusable row into a default, while
 * writes bring modes and flags to a fixed spelling first, so the two sides share the small helpers
 * at the top. Single reads and writes are one database job; changes that must hold together, or
 * that depend on what is stored, run in one transaction. Token and offline credential calls go
 * through a queue of their own, because their steps span several awaits. The static functions that
 * take a connection let a caller join its own unit of work.
 */
#include "data/local/settings_repository.h"

#include <QUrl>
#include <array>
#include <span>
#include <string>
#include <variant>

#include "core/app_config.h"
#include "core/errors.h"
#include "core/json_read.h"
#include "data/local/token_files.h"

namespace corvanta {

namespace {

// The same name is used in two places: as the entry in the secure store and as the key of the
// older plain row that _tokenNow moves there.
const QString kToken = QString::fromLatin1(kTerminalTokenEntry);
// The origin of the server that issued the token, beside it in the same store.
const QString kTokenIssuer = QString::fromLatin1(kTerminalTokenEntry) + QStringLiteral("_issuer");
// One row holds the whole credential document, so a change to one member rewrites the rest as
// well.
const QString kOfflineCredentials = QStringLiteral("pos_offline_credentials");
const QString kBaseUrl = QStringLiteral("api_base_url");
const QString kNetworkProxy = QStringLiteral("network_proxy");
const QString kLocale = QStringLiteral("terminal_locale");
const QString kStaffSession = QStringLiteral("staff_session");
const QString kOfflineMode = QStringLiteral("pos_offline_mode");
const QString kTerminalConfig = QStringLiteral("terminal_config");
const QString kTicketNumberMode = QStringLiteral("ticket_number_mode");
const QString kTicketNumberModePending = QStringLiteral("ticket_number_mode_pending");
const QString kPrinterConfig = QStringLiteral("printer_config");
const QString kReceiptPrintMode = QStringLiteral("receipt_print_mode");
const QString kReceiptPrintingEnabled = QStringLiteral("receipt_printing_enabled");
const QString kPrintPreviewEnabled = QStringLiteral("print_preview_enabled");
const QString kPrintQueuePaused = QStringLiteral("print_queue_paused");
const QString kUseServerLayout = QStringLiteral("pos_use_server_layout");
const QString kShowProductImages = QStringLiteral("pos_show_product_images");
const QString kShowProductsWithoutImage = QStringLiteral("pos_show_products_without_image");
const QString kSessionReportShowItems = QStringLiteral("pos_session_report_show_items");
const QString kScannerEnabled = QStringLiteral("pos_scanner_enabled");
const QString kScannerMode = QStringLiteral("pos_scanner_mode");
const QString kScannerPort = QStringLiteral("pos_scanner_port");
const QString kScannerBridgeUrl = QStringLiteral("pos_scanner_bridge_url");
const QString kScannerBrand = QStringLiteral("pos_scanner_brand");
const QString kScaleEnabled = QStringLiteral("pos_scale_enabled");
const QString kScaleMode = QStringLiteral("pos_scale_mode");
const QString kScaleBridgeUrl = QStringLiteral("pos_scale_bridge_url");

// The setters store one of these two spellings for the ticket number mode, and the readers compare
// exactly, so changing a literal would make rows already on disk unreadable.
const QString kLocal = QStringLiteral("local");
const QString kServer = QStringLiteral("server");
const QString kAgent = QStringLiteral("agent");
const QString kDirect = QStringLiteral("direct");
const QString kUsb = QStringLiteral("usb");
const QString kDefaultScannerBrand = QStringLiteral("hid_generic");

// The values pick accepts for the receipt mode. A member added here must also be let through by
// receiptModeText, which writes anything but "agent" as "direct".
const std::array<QString, 2> kReceiptPrintModes = {kAgent, kDirect};
// The connection kinds of the scanner and the scale.
const std::array<QString, 3> kDeviceModes = {kUsb, QStringLiteral("bluetooth"),
                                             QStringLiteral("bridge")};

// Exact comparison, case and blanks included.
QString pick(const std::optional<QString>& text, std::span<const QString> members,
             const QString& otherwise) {
  // Absent and unknown text end the same way. With kDeviceModes and "usb" as fallback, "bridge"
  // gives "bridge", while "Bridge", an empty text and no row all give "usb".
  if (text) {
    for (const QString& m : members) {
      if (*text == m) return m;
    }
  }
  return otherwise;
}

// Only the one text that departs from the default counts.
bool flagOf(const std::optional<QString>& text, bool byDefault) {
  // An unexpected text such as "yes" therefore reads as the default: with byDefault true it
  // differs from "0" and gives true, with byDefault false it is not "1" and gives false.
  if (!text) return byDefault;
  return byDefault ? *text != QLatin1String("0") : *text == QLatin1String("1");
}

// Absent text, text that does not parse and JSON of another kind all become nullopt, so a caller
// needs one test before it falls back to its default.
std::optional<nlohmann::ordered_json> objectOf(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  // The server's configuration, of any number of keys: read in linear time.
  std::optional<Json> value = parseJson(*text);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

// No row and a row of blanks both come out as an empty string, so callers cannot tell them apart.
QString trimmedOf(const std::optional<QString>& text) { return text.value_or(QString()).trimmed(); }

QString flagText(bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); }

// The writing side of pick for receipt modes: an unknown mode is stored as "direct", the value the
// readers also fall back to.
QString receiptModeText(const QString& mode) { return mode == kAgent ? kAgent : kDirect; }

// A blank brand counts as not set. Other names are passed on trimmed but unchecked, since there is
// no list of permitted brands here.
QString brandOf(const std::optional<QString>& text) {
  const QString brand = trimmedOf(text);
  return brand.isEmpty() ? kDefaultScannerBrand : brand;
}

// A non-object would read back as empty: refuse it rather than lose it silently.
QString objectText(const QString& key, const nlohmann::ordered_json& value) {
  if (!value.is_object()) {
    throw InvalidDataException(QStringLiteral("The setting %1 takes a JSON object").arg(key));
  }
  return QString::fromStdString(value.dump());
}

// Gives a key missing from a batch read the same nullopt that a single read gives, so flagOf, pick
// and the others serve both paths with the same defaults.
std::optional<QString> valueIn(const std::map<QString, QString>& values, const QString& key) {
  const auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// The database and the secure store are kept by reference and must outlive this object and the
// tasks it has started.
SettingsRepository::SettingsRepository(PosDatabase& db, SecureStore& secureStore,
                                       OfflineCredentialOptions credentialOptions)
    : _db(db), _secureStore(secureStore), _credentialOptions(std::move(credentialOptions)) {}

// Uses the connection it is handed and opens no unit of its own, so a caller can put it in a
// transaction with writes that depend on the result.
std::optional<QString> SettingsRepository::readEntry(Connection& c,
                                                     const SyncStateEntriesTable& table,
                                                     const QString& key) {
  const auto row = c.getSingleOrNull(select(table).where(table.key == key));
  if (!row) return std::nullopt;
  return row->value;
}

// Insert-or-replace lets the first write and later ones take the same path; the caller need not
// know whether the row exists.
void SettingsRepository::writeEntry(Connection& c, const SyncStateEntriesTable& table,
                                    const QString& key, const QString& value) {
  SyncStateEntriesCompanion row;
  row.key = key;
  row.value = value;
  c.insert(table, row, InsertMode::insertOrReplace);
}

// A key without a row matches nothing, so deleting twice does no harm.
void SettingsRepository::deleteEntry(Connection& c, const SyncStateEntriesTable& table,
                                     const QString& key) {
  c.remove(table, table.key == key);
}

// A missing or null "settings" is normal and gives an empty object, so callers can search the
// result without further checks.
SettingsRepository::Map SettingsRepository::configSettings(const Map& config) {
  if (!config.is_object()) return Map::object();
  const auto it = config.find("settings");
  if (it == config.end() || it->is_null()) return Map::object();
  if (!it->is_object()) {
    // A present member of the wrong kind is reported rather than taken for empty, which would
    // quietly turn the server's choices into defaults. Callers such as _flagOrConfig let this
    // exception through.
    throw InvalidDataException(
        QStringLiteral("The terminal configuration's \"settings\" is not an object"));
  }
  return *it;
}

// Only the exact string "local" selects local numbering.
// {"settings":{"ticket_number_mode":"local"}} gives "local"; "LOCAL", a number or a missing member
// gives "server".
QString SettingsRepository::ticketNumberModeFromConfig(const Map& config) {
  const Map settings = configSettings(config);
  const auto it = settings.find("ticket_number_mode");
  if (it != settings.end() && it->is_string() && it->get<std::string>() == "local") return kLocal;
  return kServer;
}

// Plain functions, not coroutines: g++ 12 destroys a capturing lambda made inside a co_await
// twice.
QCoro::Task<std::optional<QString>> SettingsRepository::_read(QString key) {
  // The table belongs to _db and is captured by reference, but the key is captured by value: this
  // function returns the task at once, and its parameter may be gone when the job runs.
  const SyncStateEntriesTable& table = _db.syncStateEntries;
  return _db.run([&table, key](Connection& c) { return readEntry(c, table, key); });
}

// One query fetches the whole group, so the values belong together instead of coming from separate
// reads. Keys without a row are simply missing from the map.
QCoro::Task<std::map<QString, QString>> SettingsRepository::_readAll(std::vector<QString> keys) {
  const SyncStateEntriesTable& table = _db.syncStateEntries;
  return _db.run([&table, keys](Connection& c) {
    std::map<QString, QString> values;
    for (const auto& row : c.get(select(table).where(table.key.isIn(keys)))) {
      values[row.key] = row.value;
    }
    return values;
  });
}

QCoro::Task<> SettingsRepository::_write(QString key, QString value) {
  const SyncStateEntriesTable& table = _db.syncStateEntries;
  return _db.run([&table, key, value](Connection& c) { writeEntry(c, table, key, value); });
}

// A failure on one entry undoes the earlier ones, so settings saved together are not left half
// changed. Entries go in order, so for a repeated key the last value stays.
QCoro::Task<> SettingsRepository::_writeAll(std::vector<std::pair<QString, QString>> entries) {
  const SyncStateEntriesTable& table = _db.syncStateEntries;
  return _db.transaction([&table, entries](Connection& c) {
    for (const auto& [key, value] : entries) writeEntry(c, table, key, value);
  });
}

QCoro::Task<> SettingsRepository::_delete(QString key) {
  const SyncStateEntriesTable& table = _db.syncStateEntries;
  return _db.run([&table, key](Connection& c) { deleteEntry(c, table, key); });
}

// The default decides both what an absent row means and which stored text counts, so readers of
// one key must pass the same default.
QCoro::Task<bool> SettingsRepository::_readFlag(QString key, bool byDefault) {
  auto reading = _read(key);
  const std::optional<QString> text = co_await reading;
  co_return flagOf(text, byDefault);
}

QCoro::Task<> SettingsRepository::_writeFlag(QString key, bool on) {
  auto writing = _write(key, flagText(on));
  co_await writing;
}

// A damaged row reads as nullopt just like an absent one, so it does not stop the caller; the next
// _writeObject replaces it.
QCoro::Task<std::optional<SettingsRepository::Map>> SettingsRepository::_readObject(QString key) {
  auto reading = _read(key);
  const std::optional<QString> text = co_await reading;
  std::optional<Map> value = objectOf(text);
  co_return value;
}

QCoro::Task<> SettingsRepository::_writeObject(QString key, Map value) {
  // The text is made before the write is started, so a value that is not an object throws while
  // the stored row is still intact.
  const QString text = objectText(key, value);
  auto writing = _write(key, text);
  co_await writing;
}

// Looks in two places, in order: the flag stored on this terminal, then the server configuration.
// The configuration is read only when no flag is stored.
QCoro::Task<bool> SettingsRepository::_flagOrConfig(QString key, const char* configMember) {
  auto reading = _read(key);
  const std::optional<QString> text = co_await reading;
  // A stored row decides even if its text is odd: anything except "0" means on, as in flagOf with
  // a true default.
  if (text) co_return *text != QLatin1String("0");
  auto readingConfig = terminalConfig();
  const Map config = co_await readingConfig;
  const Map settings = configSettings(config);
  const auto it = settings.find(configMember);
  // Only a real JSON false turns the setting off. A missing member, null, the string "false" or
  // the number 0 all leave it on.
  co_return !(it != settings.end() && it->is_boolean() && !it->get<bool>());
}

// Every awaited call below is a named task first (the g++ 12 co_await temporaries fault). The
// token never goes into an exception text: the stores' own errors name only the entry.

QCoro::Task<std::optional<QString>> SettingsRepository::token() {
  // Token operations take turns in one queue, as each spans several awaits over two stores. Inside
  // it, the bodies call each other in their "Now" form, which does not queue again; keep it that
  // way when adding a step.
  return _tokenQueue.run([this] { return _tokenNow(); });
}
QCoro::Task<> SettingsRepository::setToken(QString token, std::optional<QString> issuer) {
  // The arguments move into the job because it may start after this function has returned. Leaving
  // out the issuer is not neutral: it removes the recorded one.
  return _tokenQueue.run([this, token = std::move(token), issuer = std::move(issuer)] {
    return _setTokenNow(token, issuer);
  });
}
QCoro::Task<std::optional<QString>> SettingsRepository::tokenFor(QString server) {
  return _tokenQueue.run([this, server = std::move(server)] { return _tokenForNow(server); });
}
QCoro::Task<> SettingsRepository::clearTokenFor(QString server) {
  return _tokenQueue.run([this, server = std::move(server)] { return _clearTokenForNow(server); });
}
QCoro::Task<> SettingsRepository::clearToken() {
  return _tokenQueue.run([this] { return _clearTokenNow(); });
}

// Looks in the secure store first and in the plain row second. A token found in the row is moved,
// so later reads end at the first step.
QCoro::Task<std::optional<QString>> SettingsRepository::_tokenNow() {
  auto readingStore = _secureStore.read(kToken);
  std::optional<QString> secured = co_await readingStore;
  // An empty entry counts as no token and lets the search go on to the plain row.
  if (secured && !secured->isEmpty()) co_return secured;

  auto readingRow = _read(kToken);
  std::optional<QString> plain = co_await readingRow;
  if (!plain) co_return std::nullopt;
  // Stored first, deleted second: a failure in between leaves the row to be moved next time.
  auto moving = _secureStore.write(kToken, *plain);
  co_await moving;
  auto deleting = _deletePlainToken();
  co_await deleting;
  co_return plain;
}

// Replaces token, issuer and plain row in that order; the new token is in the secure store before
// anything older is removed.
QCoro::Task<> SettingsRepository::_setTokenNow(QString token, std::optional<QString> issuer) {
  auto writing = _secureStore.write(kToken, token);
  co_await writing;
  // The issuer after the token: a failure in between leaves the new token under the old
  // issuer, so it goes to no other server (the till shows pairing), never the reverse.
  if (issuer) {
    auto recording = _secureStore.write(kTokenIssuer, serverOrigin(*issuer));
    co_await recording;
  } else {
    // Without an issuer the old one must go, or the new token would stay tied to the previous
    // server. The next _tokenForNow then records the server it is asked about.
    auto forgetting = _secureStore.remove(kTokenIssuer);
    co_await forgetting;
  }
  // An old plain row left behind would be a second token, and _tokenNow would take it up again as
  // soon as the secure entry was gone.
  auto deleting = _deletePlainToken();
  co_await deleting;
}

// Gives out the token only for the server it belongs to. Going through _tokenNow means a token
// still in the plain row is moved before its issuer is examined.
QCoro::Task<std::optional<QString>> SettingsRepository::_tokenForNow(QString server) {
  auto reading = _tokenNow();
  const std::optional<QString> token = co_await reading;
  // With no token there is nothing to bind, so this returns before an issuer could be recorded for
  // a server that issued none.
  if (!token || token->isEmpty()) co_return token;
  auto readingIssuer = _secureStore.read(kTokenIssuer);
  const std::optional<QString> issuer = co_await readingIssuer;
  if (!issuer || issuer->isEmpty()) {
    // Stored before issuers were kept (or provisioned): the server it is used with owns it.
    auto recording = _secureStore.write(kTokenIssuer, serverOrigin(server));
    co_await recording;
    co_return token;
  }
  // A refusal leaves token and issuer where they are, so switching back to the issuing server
  // finds the token again without a new pairing.
  if (!tokenGoesTo(QUrl(server), QUrl(*issuer))) co_return std::nullopt;
  co_return token;
}

QCoro::Task<> SettingsRepository::_clearTokenForNow(QString server) {
  auto readingIssuer = _secureStore.read(kTokenIssuer);
  const std::optional<QString> issuer = co_await readingIssuer;
  // A request about another server leaves the token alone. With no issuer recorded nothing speaks
  // against the request, and the token is cleared.
  if (issuer && !issuer->isEmpty() && !tokenGoesTo(QUrl(server), QUrl(*issuer))) co_return;
  auto clearing = _clearTokenNow();
  co_await clearing;
}

// A token can lie in the secure entry, the plain row or the token files, so each is emptied.
// Skipping the row would let the next _tokenNow bring the token back; a leftover issuer would be
// matched against a later token.
QCoro::Task<> SettingsRepository::_clearTokenNow() {
  auto removing = _secureStore.remove(kToken);
  co_await removing;
  auto forgetting = _secureStore.remove(kTokenIssuer);
  co_await forgetting;
  auto deleting = _deletePlainToken();
  co_await deleting;
  deleteTokenFiles();
}

// A plain token row is wiped rather than only unlinked: its bytes would otherwise stay in the
// file's free space and in the write-ahead log.
QCoro::Task<> SettingsRepository::_deletePlainToken() {
  const SyncStateEntriesTable& table = _db.syncStateEntries;
  return _db.run([&table](Connection& c) {
    if (!readEntry(c, table, kToken)) return;
    // secure_delete is a setting of the connection, which other jobs go on using, so the present
    // value is read before it is changed.
    const auto mode = c.query("PRAGMA secure_delete;");
    const int64_t* current = mode.empty() ? nullptr : std::get_if<int64_t>(&mode.front().at(0));
    const int64_t previous = current ? *current : 0;
    const std::string restore = "PRAGMA secure_delete=" + std::to_string(previous);
    c.execute("PRAGMA secure_delete=ON");
    // The setting is put back on both ways out; a failed delete still reaches the caller as its
    // own exception.
    try {
      deleteEntry(c, table, kToken);
    } catch (...) {
      c.execute(restore);
      throw;
    }
    c.execute(restore);
    // Comes after the delete so that the wiped pages are copied into the database file and the log
    // is cut to zero length. A checkpoint cannot do this inside an open write transaction, so this
    // job must not be moved into one.
    c.query("PRAGMA wal_checkpoint(TRUNCATE);");
  });
}

// Both credential operations read, change and write back the one row: they share one queue.
QCoro::Task<> SettingsRepository::rememberOfflineCredential(QString identifier, QString method,
                                                            Map staff,
                                                            std::optional<QString> secret) {
  // Without the queue two sign-ins could both read the old document, and the later write would
  // drop the member that the earlier one had added.
  return _credentialQueue.run([this, identifier = std::move(identifier), method = std::move(method),
                               staff = std::move(staff), secret = std::move(secret)] {
    return _rememberNow(identifier, method, staff, secret);
  });
}

QCoro::Task<std::optional<SettingsRepository::Map>> SettingsRepository::findOfflineStaff(
    QString identifier, QString method, std::optional<QString> secret) {
  // A lookup queues as well because it may write: _findNow stores the document again when the
  // search hands back a changed one.
  return _credentialQueue.run(
      [this, identifier = std::move(identifier), method = std::move(method),
       secret = std::move(secret)] { return _findNow(identifier, method, secret); });
}

// The decoder is also given the case of no row, so the callers start from a document either way.
// Call this only from within a credential job if the result is to be written back.
QCoro::Task<SettingsRepository::Map> SettingsRepository::_offlineCredentials() {
  auto reading = _read(kOfflineCredentials);
  const std::optional<QString> stored = co_await reading;
  co_return OfflineCredentials::decode(stored);
}

QCoro::Task<> SettingsRepository::_rememberNow(QString identifier, QString method, Map staff,
                                               std::optional<QString> secret) {
  // Read, change and write are separate awaits, so the queue, not a transaction, keeps them
  // together.
  auto reading = _offlineCredentials();
  Map credentials = co_await reading;
  auto remembering = OfflineCredentials::remember(std::move(credentials), identifier, method,
                                                  std::move(staff), secret, _credentialOptions);
  const Map updated = co_await remembering;
  // The row is written only after the new document is complete; an exception before this leaves
  // the stored credentials as they were.
  const QString text = OfflineCredentials::encode(updated);
  auto writing = _write(kOfflineCredentials, text);
  co_await writing;
}

QCoro::Task<std::optional<SettingsRepository::Map>> SettingsRepository::_findNow(
    QString identifier, QString method, std::optional<QString> secret) {
  auto reading = _offlineCredentials();
  Map credentials = co_await reading;
  auto finding = OfflineCredentials::find(std::move(credentials), identifier, method, secret,
                                          _credentialOptions);
  OfflineCredentials::Found found = co_await finding;
  // A legacy member that was used is stored again, salted.
  if (found.updated) {
    // The whole document is encoded, not just the one member, because the row is replaced
    // entirely. A search that changes nothing skips the write.
    const QString text = OfflineCredentials::encode(*found.updated);
    auto writing = _write(kOfflineCredentials, text);
    co_await writing;
  }
  co_return std::move(found.staff);
}

// The address is stored and returned exactly as given, and nullopt means that none was ever set;
// choosing a default is left to the caller.
QCoro::Task<std::optional<QString>> SettingsRepository::baseUrl() { return _read(kBaseUrl); }
QCoro::Task<> SettingsRepository::setBaseUrl(QString url) {
  return _write(kBaseUrl, std::move(url));
}

QCoro::Task<std::optional<QString>> SettingsRepository::networkProxy() {
  return _read(kNetworkProxy);
}
// Trimmed on the way in only. A blank text is stored as an empty row, so networkProxy then returns
// an empty string, not nullopt.
QCoro::Task<> SettingsRepository::setNetworkProxy(QString proxy) {
  return _write(kNetworkProxy, proxy.trimmed());
}

QCoro::Task<std::optional<QString>> SettingsRepository::locale() { return _read(kLocale); }
QCoro::Task<> SettingsRepository::setLocale(QString code) {
  return _write(kLocale, std::move(code));
}

// A session row that does not hold a JSON object looks the same as nobody being signed in.
QCoro::Task<std::optional<SettingsRepository::Map>> SettingsRepository::staff() {
  return _readObject(kStaffSession);
}
QCoro::Task<> SettingsRepository::setStaff(Map staff) {
  return _writeObject(kStaffSession, std::move(staff));
}
// Deletes whichever session is stored. Where another member may have signed in meanwhile,
// clearStaffIf makes the check first.
QCoro::Task<> SettingsRepository::clearStaff() { return _delete(kStaffSession); }

namespace {

// The stored session while it is that member's.
std::optional<SettingsRepository::Map> _staffSessionOf(Connection& c,
                                                       const SyncStateEntriesTable& table,
                                                       int64_t staffId) {
  // Works on the caller's connection, so the check on the member and the change that follows see
  // the same row within one transaction.
  std::optional<SettingsRepository::Map> staff =
      objectOf(SettingsRepository::readEntry(c, table, kStaffSession));
  if (!staff || staffIdOf(*staff) != staffId) return std::nullopt;
  return staff;
}

}  // namespace

QCoro::Task<bool> SettingsRepository::clearStaffIf(int64_t staffId) {
  const SyncStateEntriesTable& table = _db.syncStateEntries;
  // Read and delete in one unit: a sign-in cannot slip in between.
  return _db.transaction([&table, staffId](Connection& c) {
    // False means that nothing was deleted: there was no readable session, or it was another
    // member's.
    if (!_staffSessionOf(c, table, staffId)) return false;
    deleteEntry(c, table, kStaffSession);
    return true;
  });
}

QCoro::Task<std::optional<SettingsRepository::Map>> SettingsRepository::updateStaffIf(
    int64_t staffId, Map fields) {
  const SyncStateEntriesTable& table = _db.syncStateEntries;
  // Read and write in one unit: a sign-out cannot be undone by a write that follows it.
  return _db.transaction(
      [&table, staffId, fields = std::move(fields)](Connection& c) -> std::optional<Map> {
        // With no session, or one of a different member, nothing is written, so a late update
        // cannot create a session or alter someone else's.
        std::optional<Map> staff = _staffSessionOf(c, table, staffId);
        if (!staff) return std::nullopt;
        // Fields of another JSON kind add nothing; the session is then written back as it was and
        // returned.
        if (fields.is_object()) {
          // Merges at the top level only. {"name":"A","tags":{"x":1}} with fields {"tags":{"y":2}}
          // becomes {"name":"A","tags":{"y":2}}; a null is stored as null and does not remove the
          // member.
          for (auto it = fields.begin(); it != fields.end(); ++it) (*staff)[it.key()] = it.value();
        }
        writeEntry(c, table, kStaffSession, QString::fromStdString(staff->dump()));
        return staff;
      });
}

QCoro::Task<bool> SettingsRepository::offlineMode() { return _readFlag(kOfflineMode, false); }
QCoro::Task<> SettingsRepository::setOfflineMode(bool on) { return _writeFlag(kOfflineMode, on); }

// An empty object stands for a configuration that is absent or unreadable, so callers can search
// it directly and then get the defaults.
QCoro::Task<SettingsRepository::Map> SettingsRepository::terminalConfig() {
  auto reading = _readObject(kTerminalConfig);
  std::optional<Map> stored = co_await reading;
  co_return stored ? std::move(*stored) : Map::object();
}
QCoro::Task<> SettingsRepository::saveTerminalConfig(Map config) {
  return _writeObject(kTerminalConfig, std::move(config));
}

// The row on this terminal comes first, then the configuration, then "server". A value taken from
// the configuration is not written back, so it follows later configurations until a row is stored.
QCoro::Task<QString> SettingsRepository::ticketNumberMode() {
  auto reading = _read(kTicketNumberMode);
  const std::optional<QString> stored = co_await reading;
  if (stored && (*stored == kLocal || *stored == kServer)) co_return *stored;
  auto readingConfig = terminalConfig();
  const Map config = co_await readingConfig;
  co_return ticketNumberModeFromConfig(config);
}
// Anything but "local" is stored as "server", so the row has a valid mode whatever the caller
// passes.
QCoro::Task<> SettingsRepository::setTicketNumberMode(QString mode) {
  return _write(kTicketNumberMode, mode == kLocal ? kLocal : kServer);
}

QCoro::Task<> SettingsRepository::adoptServerTicketNumberMode(QString mode) {
  // A choice made on this terminal wins until the server has confirmed it.
  auto readingPending = pendingTicketNumberMode();
  const std::optional<QString> pending = co_await readingPending;
  if (pending) co_return;
  auto writing = setTicketNumberMode(mode);
  co_await writing;
}

// A pending row with any other text counts as none, so a damaged row does not block the server's
// mode for good.
QCoro::Task<std::optional<QString>> SettingsRepository::pendingTicketNumberMode() {
  auto reading = _read(kTicketNumberModePending);
  const std::optional<QString> stored = co_await reading;
  if (stored && (*stored == kLocal || *stored == kServer)) co_return *stored;
  co_return std::nullopt;
}
QCoro::Task<> SettingsRepository::setPendingTicketNumberMode(QString mode) {
  return _write(kTicketNumberModePending, mode == kLocal ? kLocal : kServer);
}
// Both rows change in one transaction. The mode takes effect here at once, and the pending row
// keeps adoptServerTicketNumberMode from overwriting it until settleTicketNumberMode or a clear
// removes it.
QCoro::Task<> SettingsRepository::chooseTicketNumberMode(QString mode) {
  const QString chosen = mode == kLocal ? kLocal : kServer;
  return _writeAll({{kTicketNumberMode, chosen}, {kTicketNumberModePending, chosen}});
}
QCoro::Task<> SettingsRepository::clearPendingTicketNumberMode() {
  return _delete(kTicketNumberModePending);
}
// The form of saveTerminalConfig for a caller that already holds a connection, so the
// configuration can be stored in the same unit as other changes.
void SettingsRepository::saveTerminalConfigIn(Connection& c, const SyncStateEntriesTable& table,
                                              const Map& config) {
  // Checked before the write, so a refused value leaves the old configuration in place; the
  // exception is the caller's cue to roll back.
  if (!config.is_object()) {
    throw InvalidDataException(
        QStringLiteral("The setting %1 takes a JSON object").arg(kTerminalConfig));
  }
  writeEntry(c, table, kTerminalConfig, QString::fromStdString(config.dump()));
}

// Applies the same rule as adoptServerTicketNumberMode, but check and write share the caller's
// connection. With "local" pending, a server mode of "server" changes nothing; with no pending row
// it is stored.
void SettingsRepository::adoptServerTicketNumberModeIn(Connection& c,
                                                       const SyncStateEntriesTable& table,
                                                       const QString& mode) {
  const std::optional<QString> pending = readEntry(c, table, kTicketNumberModePending);
  if (pending && (*pending == kLocal || *pending == kServer)) return;
  writeEntry(c, table, kTicketNumberMode, mode == kLocal ? kLocal : kServer);
}

QCoro::Task<bool> SettingsRepository::settleTicketNumberMode(QString sent, QString settled) {
  const SyncStateEntriesTable& table = _db.syncStateEntries;
  // Pending modes are stored in this form, so the sent mode must be brought to it too, or the
  // comparison below could fail on spelling alone.
  const QString normalSent = sent == kLocal ? kLocal : kServer;
  const QString mode = settled == kLocal ? kLocal : kServer;
  // Suppose "local" was sent and the answer is "server". If "local" is still pending, the mode
  // becomes "server", the pending row goes and the result is true. If "server" is pending by then,
  // or nothing is, both rows stay and the result is false.
  return _db.transaction([&table, normalSent, mode](Connection& c) {
    // A choice made while the answer was on its way is newer than the answer.
    if (readEntry(c, table, kTicketNumberModePending) != normalSent) return false;
    // Both changes belong to one transaction: a mode stored with its pending row left behind would
    // go on shutting out the server's values.
    writeEntry(c, table, kTicketNumberMode, mode);
    deleteEntry(c, table, kTicketNumberModePending);
    return true;
  });
}

// As with terminalConfig, no usable row gives an empty object, which callers can search but cannot
// tell from a stored empty one.
QCoro::Task<SettingsRepository::Map> SettingsRepository::printerConfig() {
  auto reading = _readObject(kPrinterConfig);
  std::optional<Map> stored = co_await reading;
  co_return stored ? std::move(*stored) : Map::object();
}
QCoro::Task<> SettingsRepository::setPrinterConfig(Map config) {
  return _writeObject(kPrinterConfig, std::move(config));
}

QCoro::Task<> SettingsRepository::savePrinterSettings(Map printerConfig, QString receiptPrintMode,
                                                      bool receiptPrinting, bool preview,
                                                      bool serverLayout) {
  // The texts are made before the transaction starts, so a printer configuration that is not an
  // object throws with none of the five rows changed.
  auto writing = _writeAll({{kPrinterConfig, objectText(kPrinterConfig, printerConfig)},
                            {kReceiptPrintMode, receiptModeText(receiptPrintMode)},
                            {kReceiptPrintingEnabled, flagText(receiptPrinting)},
                            {kPrintPreviewEnabled, flagText(preview)},
                            {kUseServerLayout, flagText(serverLayout)}});
  co_await writing;
}

// Counterpart of savePrinterSettings: reading the rows in one query avoids mixing values from
// before and after a save. The defaults here must match those of the single getters below.
QCoro::Task<SettingsRepository::PrinterSettings> SettingsRepository::printerSettings() {
  auto reading = _readAll({kPrinterConfig, kReceiptPrintMode, kReceiptPrintingEnabled,
                           kPrintPreviewEnabled, kUseServerLayout});
  const std::map<QString, QString> values = co_await reading;
  PrinterSettings settings;
  // A damaged configuration falls back to an empty object by itself; the other four settings are
  // still read from their rows.
  settings.printerConfig = objectOf(valueIn(values, kPrinterConfig)).value_or(Map::object());
  settings.receiptPrintMode = pick(valueIn(values, kReceiptPrintMode), kReceiptPrintModes, kDirect);
  settings.receiptPrinting = flagOf(valueIn(values, kReceiptPrintingEnabled), true);
  settings.preview = flagOf(valueIn(values, kPrintPreviewEnabled), false);
  settings.serverLayout = flagOf(valueIn(values, kUseServerLayout), false);
  co_return settings;
}

QCoro::Task<QString> SettingsRepository::receiptPrintMode() {
  auto reading = _read(kReceiptPrintMode);
  const std::optional<QString> stored = co_await reading;
  co_return pick(stored, kReceiptPrintModes, kDirect);
}
QCoro::Task<> SettingsRepository::setReceiptPrintMode(QString mode) {
  return _write(kReceiptPrintMode, receiptModeText(mode));
}

// On until "0" is stored, so a new terminal prints receipts without being set up for it.
QCoro::Task<bool> SettingsRepository::receiptPrintingEnabled() {
  return _readFlag(kReceiptPrintingEnabled, true);
}
QCoro::Task<> SettingsRepository::setReceiptPrintingEnabled(bool on) {
  return _writeFlag(kReceiptPrintingEnabled, on);
}

// Off until "1" is stored, the opposite default to receipt printing.
QCoro::Task<bool> SettingsRepository::printPreviewEnabled() {
  return _readFlag(kPrintPreviewEnabled, false);
}
QCoro::Task<> SettingsRepository::setPrintPreviewEnabled(bool on) {
  return _writeFlag(kPrintPreviewEnabled, on);
}

// The pause is a stored row, so it outlasts a restart and holds until it is switched off.
QCoro::Task<bool> SettingsRepository::printPaused() { return _readFlag(kPrintQueuePaused, false); }
QCoro::Task<> SettingsRepository::setPrintPaused(bool on) {
  return _writeFlag(kPrintQueuePaused, on);
}

QCoro::Task<bool> SettingsRepository::useServerLayout() {
  return _readFlag(kUseServerLayout, false);
}
QCoro::Task<> SettingsRepository::setUseServerLayout(bool on) {
  return _writeFlag(kUseServerLayout, on);
}

// With no choice stored here the server's configuration decides, and with neither the images are
// shown. A "settings" member of the wrong kind makes this throw.
QCoro::Task<bool> SettingsRepository::showProductImages() {
  return _flagOrConfig(kShowProductImages, "show_product_images");
}
// Once written, the flag outranks the configuration, even when both say the same; later changes on
// the server no longer show here.
QCoro::Task<> SettingsRepository::setShowProductImages(bool on) {
  return _writeFlag(kShowProductImages, on);
}

// Unlike showProductImages this does not consult the configuration: without a row it is simply on.
QCoro::Task<bool> SettingsRepository::showProductsWithoutImage() {
  return _readFlag(kShowProductsWithoutImage, true);
}
QCoro::Task<> SettingsRepository::setShowProductsWithoutImage(bool on) {
  return _writeFlag(kShowProductsWithoutImage, on);
}

// Follows the same order as showProductImages: the stored flag, then the configuration, then on.
QCoro::Task<bool> SettingsRepository::sessionReportShowItems() {
  return _flagOrConfig(kSessionReportShowItems, "session_report_show_items");
}
QCoro::Task<> SettingsRepository::setSessionReportShowItems(bool on) {
  return _writeFlag(kSessionReportShowItems, on);
}

// Fetches the scanner's rows in one query, so mode, port and address fit together. Uses the same
// helpers and defaults as the single getters, which must be changed along with it.
QCoro::Task<SettingsRepository::ScannerSettings> SettingsRepository::scannerSettings() {
  auto reading =
      _readAll({kScannerEnabled, kScannerMode, kScannerPort, kScannerBridgeUrl, kScannerBrand});
  const std::map<QString, QString> values = co_await reading;
  ScannerSettings settings;
  settings.enabled = flagOf(valueIn(values, kScannerEnabled), false);
  settings.mode = pick(valueIn(values, kScannerMode), kDeviceModes, kUsb);
  settings.port = trimmedOf(valueIn(values, kScannerPort));
  settings.bridgeUrl = trimmedOf(valueIn(values, kScannerBridgeUrl));
  // The brand is never empty here, whereas port and address may be, which means not set.
  settings.brand = brandOf(valueIn(values, kScannerBrand));
  co_return settings;
}

QCoro::Task<bool> SettingsRepository::scannerEnabled() { return _readFlag(kScannerEnabled, false); }
QCoro::Task<> SettingsRepository::setScannerEnabled(bool on) {
  return _writeFlag(kScannerEnabled, on);
}

QCoro::Task<QString> SettingsRepository::scannerMode() {
  auto reading = _read(kScannerMode);
  const std::optional<QString> stored = co_await reading;
  co_return pick(stored, kDeviceModes, kUsb);
}
// An unknown mode is replaced before it is stored: "serial" is written as "usb", and the earlier
// choice is lost.
QCoro::Task<> SettingsRepository::setScannerMode(QString mode) {
  return _write(kScannerMode, pick(mode, kDeviceModes, kUsb));
}

// Trimmed again on reading although the setter trims too, so a row written by another path reads
// the same.
QCoro::Task<QString> SettingsRepository::scannerPort() {
  auto reading = _read(kScannerPort);
  const std::optional<QString> stored = co_await reading;
  co_return trimmedOf(stored);
}
QCoro::Task<> SettingsRepository::setScannerPort(QString port) {
  return _write(kScannerPort, port.trimmed());
}

QCoro::Task<QString> SettingsRepository::scannerBridgeUrl() {
  auto reading = _read(kScannerBridgeUrl);
  const std::optional<QString> stored = co_await reading;
  co_return trimmedOf(stored);
}
QCoro::Task<> SettingsRepository::setScannerBridgeUrl(QString url) {
  return _write(kScannerBridgeUrl, url.trimmed());
}

QCoro::Task<QString> SettingsRepository::scannerBrand() {
  auto reading = _read(kScannerBrand);
  const std::optional<QString> stored = co_await reading;
  co_return brandOf(stored);
}
// A blank brand is stored as an empty text; reading turns it into the default, so clearing the
// field goes back to "hid_generic".
QCoro::Task<> SettingsRepository::setScannerBrand(QString brand) {
  return _write(kScannerBrand, brand.trimmed());
}

QCoro::Task<bool> SettingsRepository::scaleEnabled() { return _readFlag(kScaleEnabled, false); }
// Shares the list of connection kinds with the scanner, so a kind added there is accepted for both
// devices.
QCoro::Task<QString> SettingsRepository::scaleMode() {
  auto reading = _read(kScaleMode);
  const std::optional<QString> stored = co_await reading;
  co_return pick(stored, kDeviceModes, kUsb);
}
// Empty when no address is stored, whatever the scale's mode is; the two rows are not checked
// against each other.
QCoro::Task<QString> SettingsRepository::scaleBridgeUrl() {
  auto reading = _read(kScaleBridgeUrl);
  const std::optional<QString> stored = co_await reading;
  co_return trimmedOf(stored);
}

}  // namespace corvanta
