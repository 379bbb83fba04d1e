/*
 * Brings the stored catalogue in step with the server, by a full load that replaces it or by
 * fetching what changed since a stored cursor. Both ways fetch an answer, have it read and turned
 * into rows on the database worker, write it, and only then start the image downloads. A full load
 * commits rows, configuration and cursors together; a change load merges the configuration first
 * and moves its cursors after the rows. The refresh coroutines hold a shared alive flag and stop
 * after a wait if the object is gone.
 */
#include "data/sync/catalog_sync.h"

#include <QFile>
#include <QUrl>

#include "core/errors.h"
#include "core/json_read.h"
#include "data/local/data_directory.h"
#include "data/local/sync_state_keys.h"
#include "data/sync/catalog_rows.h"

namespace corvanta {

namespace {

using syncState::kCatalogRevision;
using syncState::kCatalogSince;
const QString kErrorLog = QStringLiteral("/catalog_error.log");

// The members that catalogue changes replace when present and not null, in order.
constexpr std::array<const char*, 5> kReplacedMembers = {"currency", "currencies",
                                                         "payment_currencies", "client", "images"};

// An empty value never replaces a stored cursor.
void _remember(Connection& c, const PosDatabase& db, const QString& key,
               const std::optional<QString>& value) {
  if (value && !value->isEmpty())
    SettingsRepository::writeEntry(c, db.syncStateEntries, key, *value);
}

// Accepts a whole answer or a configuration, as both keep the mode under settings. A missing or
// non-text mode gives nothing, and the callers then leave the stored mode alone.
std::optional<QString> _ticketNumberMode(const Json& config) {
  const Json& settings = memberOrNull(config, "settings");
  if (!settings.is_object()) return std::nullopt;
  const Json& mode = memberOrNull(settings, "ticket_number_mode");
  if (!mode.is_string()) return std::nullopt;
  return QString::fromStdString(mode.get<std::string>());
}

// Where a step ended, for the log: which call and what it was doing.
QString _where(const std::exception& e, const QString& step) {
  // The callers catch std::exception, so the concrete kind is recovered here. The first cast that
  // matches names it.
  const char* kind = dynamic_cast<const ApiException*>(&e)           ? "ApiException"
                     : dynamic_cast<const InvalidDataException*>(&e) ? "InvalidDataException"
                     : dynamic_cast<const DatabaseException*>(&e)    ? "DatabaseException"
                                                                     : "std::exception";
  return QStringLiteral("%1 at CatalogSync::refreshCatalog (%2)").arg(QLatin1String(kind), step);
}

}  // namespace

// What one change answer leads to, passed from preparing through merging to applying. No printers
// means the stored ones stay, and no catalog means the revision did not call for new rows;
// imageUrls is filled only together with catalog.
struct CatalogSync::Changes {
  std::optional<QString> revision;
  std::optional<QString> since;
  Json config;  // the answer's mergeable members
  std::optional<std::vector<PrintersCompanion>> printers;
  std::optional<CatalogRows> catalog;  // only for a new revision
  QStringList imageUrls;
};

// The same nine keys that _bootstrapConfig fills. A change load touches only seven of them:
// data_owner and target_url come from a full load alone.
const std::array<const char*, 9>& CatalogSync::configKeys() {
  static const std::array<const char*, 9> keys = {
      "currency", "currencies",       "payment_currencies", "client",    "images",
      "settings", "delivery_methods", "data_owner",         "target_url"};
  return keys;
}

// The images member reads _options, not the parameter that was moved from, so _options must be
// declared before it in the class. The base address is kept as a copy, which the worker's tasks
// copy again instead of reaching for the api object.
CatalogSync::CatalogSync(PosApi& api, PosDatabase& db, SettingsRepository& settings,
                         CatalogSyncOptions options)
    : _api(api),
      _db(db),
      _settings(settings),
      _options(std::move(options)),
      _apiBaseUrl(api.baseUrl()),
      _images(_options.maxImageDownloads, _options.makeImageClient) {}

// Tells suspended refreshes, which share the flag, that the members are gone.
CatalogSync::~CatalogSync() { *_alive = false; }

QCoro::Task<> CatalogSync::refreshCatalog() {
  auto queued = _queue.run([this] { return _refreshCatalogNow(); });
  co_await queued;
}

QCoro::Task<> CatalogSync::refreshCatalogIfChanged() {
  auto queued = _queue.run([this] { return _refreshChangesNow(); });
  co_await queued;
}

QCoro::Task<> CatalogSync::_refreshCatalogNow() {
  // A copy of the pointer held by the coroutine: after a wait the object may be destroyed, and
  // then even reading the _alive member would be invalid.
  const std::shared_ptr<bool> alive = _alive;
  // Moved forward as the work proceeds, so the log can tell a failed fetch from a failed load.
  QString step = QStringLiteral("bootstrap");
  try {
    auto fetch = _api.bootstrap();
    Json answer = co_await fetch;
    if (!*alive) co_return;

    step = QStringLiteral("catalogue");
    auto load = _loadCatalog(std::move(answer));
    const QStringList imageUrls = co_await load;
    if (!*alive) co_return;
    // Reached only after the commit, so a load that fails starts no downloads.
    if (!imageUrls.isEmpty()) _images.start(imageUrls);
  } catch (const std::exception& e) {
    // Logging needs the clock in _options, so it is skipped once the object is gone. The error is
    // rethrown either way.
    if (*alive) _logFailure(QString::fromUtf8(e.what()), _where(e, step));
    throw;
  }
}

// Returns the image addresses to download. An empty list also stands for an answer with nothing to
// store, in which case nothing was written.
QCoro::Task<QStringList> CatalogSync::_loadCatalog(Json answer) {
  const PosDatabase& db = _db;
  // Taken once before the work is queued, so appointments without a readable time all get the same
  // one.
  const QDateTime now = _options.clock();
  // Everything from the first check to the commit runs on the worker, so the answer is read,
  // turned into rows and freed there. It travels in a shared pointer: the database handle copies
  // the work it is given on this thread, and a copy of a whole catalogue would stall the screen.
  auto shared = std::make_shared<Json>(std::move(answer));
  auto work = _db.run([&db, now, base = _apiBaseUrl, shared](Connection& c) -> QStringList {
    // Empties the shared copy, so this work can run only once.
    Json payload = std::move(*shared);
    const JsonFields top(payload, "bootstrap");
    // Every member's shape is checked before anything is written.
    const Json* menus = top.list("menus");
    const Json* tables = top.list("tables");
    const std::optional<QString> revision = top.text("revision");
    const std::optional<QString> since = top.text("server_time");
    if (top.find("settings") && !top.find("settings")->is_object()) top.fail("settings", "a map");
    // Called for its check alone: customers of the wrong shape must fail here, before the tables
    // are emptied.
    top.list("customers");
    // Without menus and without tables the load stops before the removal below, so the stored
    // catalogue and cursors survive an empty answer. One table is enough to go on, even with no
    // menus.
    if ((!menus || menus->empty()) && (!tables || tables->empty())) return {};
    const ImageUrlResolver image = [&base](const std::optional<QString>& text) {
      return _absoluteImageUrl(text, base);
    };
    // No skip counter: in a full load one broken value throws before the transaction begins, and
    // the old catalogue stays.
    const CatalogRows rows = catalogRows(payload, image, now);
    const auto printers = printerRows(memberOrNull(payload, "printers"));
    QStringList imageUrls = _catalogImageUrls(payload, base);
    const Json config = _bootstrapConfig(payload);
    const std::optional<QString> mode = _ticketNumberMode(config);

    // The catalogue, customers, configuration and cursors in one commit: all of the load or
    // none of it, and one flush to disk instead of one for each.
    c.transaction([&](Connection& tx) {
      // Needed because writeCatalogRows only replaces by id; an item dropped by the server would
      // otherwise remain. Appointments and products are not listed, since writeCatalogRows empties
      // them itself when the payload carries them.
      for (const TableBase* t : std::initializer_list<const TableBase*>{
               &db.items, &db.categories, &db.itemOptions, &db.menus, &db.posTables, &db.staff,
               &db.printers}) {
        tx.removeAll(*t);
      }
      if (printers) writePrinters(tx, db, *printers);
      writeCatalogRows(tx, db, rows);
      CustomerRepository::applyCustomersIn(tx, db, memberOrNull(payload, "customers"), false);
      SettingsRepository::saveTerminalConfigIn(tx, db.syncStateEntries, config);
      if (mode) SettingsRepository::adoptServerTicketNumberModeIn(tx, db.syncStateEntries, *mode);
      // Committed with the rows they describe, so a stored revision cannot run ahead of the stored
      // catalogue.
      _remember(tx, db, kCatalogRevision, revision);
      _remember(tx, db, kCatalogSince, since);
    });
    // Freeing the answer is no part of the load.
    releaseInBackground(std::move(payload));
    return imageUrls;
  });
  QStringList imageUrls = co_await work;
  co_return imageUrls;
}

Json CatalogSync::_bootstrapConfig(const Json& answer) {
  // A member that is null is treated like a missing one and gets the fallback.
  const auto valueOr = [&answer](const char* key, Json otherwise) {
    const Json& v = memberOrNull(answer, key);
    return v.is_null() ? otherwise : v;
  };
  const Json& settings = memberOrNull(answer, "settings");
  // The currency is looked for at the top level, then inside settings, then set to MAD. A null
  // currency beside settings with EUR gives EUR; with neither, MAD.
  Json currency = valueOr("currency", nullptr);
  if (currency.is_null() && settings.is_object()) currency = memberOrNull(settings, "currency");
  if (currency.is_null()) currency = "MAD";

  Json config = Json::object();
  config["currency"] = std::move(currency);
  config["currencies"] = valueOr("currencies", Json::array());
  config["payment_currencies"] = valueOr("payment_currencies", Json::array());
  config["client"] = valueOr("client", Json::object());
  config["images"] = valueOr("images", Json::object());
  config["settings"] = valueOr("settings", Json::object());
  config["delivery_methods"] = valueOr("delivery_methods", Json::array());
  config["data_owner"] = valueOr("data_owner", "cloud");
  config["target_url"] = valueOr("target_url", "");
  return config;
}

// The cursors are written in the last step, so a failure at any earlier point makes the next run
// ask for the same changes again. Errors go to the caller without an entry in the log file.
QCoro::Task<> CatalogSync::_refreshChangesNow() {
  const std::shared_ptr<bool> alive = _alive;
  const PosDatabase& db = _db;
  auto read = _db.run([&db](Connection& c) {
    return std::pair(SettingsRepository::readEntry(c, db.syncStateEntries, kCatalogSince),
                     SettingsRepository::readEntry(c, db.syncStateEntries, kCatalogRevision));
  });
  const auto [since, storedRevision] = co_await read;
  if (!*alive) co_return;

  auto fetch = _api.catalogChanges(since);
  Json answer = co_await fetch;
  if (!*alive) co_return;

  auto prepare = _prepareChanges(std::move(answer), storedRevision);
  Changes changes = co_await prepare;
  if (!*alive) co_return;

  // Moves out the configuration alone; the other members of changes are still needed below.
  auto merge = _mergeServerConfig(std::move(changes.config));
  co_await merge;
  if (!*alive) co_return;

  // Copied before changes is moved into the next step, because the downloads start only after that
  // step succeeds.
  const QStringList urls = changes.imageUrls;
  auto apply = _applyChanges(std::move(changes));
  co_await apply;
  if (!*alive) co_return;
  if (!urls.isEmpty()) _images.start(urls);
}

// Writes nothing and ignores the connection; the database's worker is used only to keep the
// reading of the answer off the calling thread.
QCoro::Task<CatalogSync::Changes> CatalogSync::_prepareChanges(
    Json answer, std::optional<QString> storedRevision) {
  const QDateTime now = _options.clock();
  auto shared = std::make_shared<Json>(std::move(answer));
  auto work = _db.run([now, base = _apiBaseUrl, storedRevision, shared](Connection&) -> Changes {
    const Json payload = std::move(*shared);
    const JsonFields top(payload, "catalogue changes");
    Changes out;
    out.revision = top.text("revision");
    out.since = top.text("server_time");
    out.config = Json::object();
    // Members the server did not send become null, which _mergeServerConfig reads as keep the
    // stored value.
    for (const char* key : kReplacedMembers) out.config[key] = memberOrNull(payload, key);
    out.config["settings"] = memberOrNull(payload, "settings");
    out.config["delivery_methods"] = memberOrNull(payload, "delivery_methods");
    // A bad element is left out, so that one value cannot hold every later change back.
    int skipped = 0;
    out.printers = printerRows(memberOrNull(payload, "printers"), &skipped);
    // Rows are built only for a revision that is given and differs from the stored one. Stored 41
    // and answered 41 builds none, nor does an answer without a revision; with nothing stored, any
    // revision counts as new.
    if (out.revision && out.revision != storedRevision) {
      const ImageUrlResolver image = [&base](const std::optional<QString>& text) {
        return _absoluteImageUrl(text, base);
      };
      out.catalog = catalogRows(payload, image, now, &skipped);
      out.imageUrls = _catalogImageUrls(payload, base);
    }
    if (skipped > 0) qWarning("Catalogue changes: %d elements skipped", skipped);
    return out;
  });
  Changes changes = co_await work;
  co_return changes;
}

// Lays the sent members over the stored configuration and saves the result, so members the server
// left out keep their stored values.
QCoro::Task<> CatalogSync::_mergeServerConfig(Json answer) {
  auto read = _settings.terminalConfig();
  Json config = co_await read;
  if (!config.is_object()) config = Json::object();
  for (const char* key : kReplacedMembers) {
    const Json& v = memberOrNull(answer, key);
    if (!v.is_null()) config[key] = v;
  }
  const Json& settings = memberOrNull(answer, "settings");
  if (settings.is_object()) {
    const Json& stored = memberOrNull(config, "settings");
    // Merged one level deep into a copy: stored a=1, b=2 with b=3 sent gives a=1, b=3. A nested
    // map is replaced whole, and unlike at the top level a null sent for a key does overwrite the
    // stored value.
    Json merged = stored.is_object() ? stored : Json::object();
    for (const auto& [key, value] : settings.items()) merged[key] = value;
    config["settings"] = std::move(merged);
  }
  const Json& deliveryMethods = memberOrNull(answer, "delivery_methods");
  // An empty list is still a list and clears the stored methods; any other type is ignored.
  if (deliveryMethods.is_array()) config["delivery_methods"] = deliveryMethods;

  auto save = _settings.saveTerminalConfig(std::move(config));
  co_await save;
  // The reference is still good after the waits, because answer is a parameter kept in the
  // coroutine's frame. The mode is taken from the answer, not the merged configuration, so a mode
  // that was merely stored is not adopted again.
  if (settings.is_object()) {
    const std::optional<QString> mode = _ticketNumberMode(answer);
    if (mode) {
      auto adopt = _settings.adoptServerTicketNumberMode(*mode);
      co_await adopt;
    }
  }
}

// Rows are written before their cursors: if a write throws, the remaining lines are skipped and
// the old cursors stay.
QCoro::Task<> CatalogSync::_applyChanges(Changes changes) {
  const PosDatabase& db = _db;
  auto shared = std::make_shared<Changes>(std::move(changes));
  auto work = _db.run([&db, shared](Connection& c) {
    const Changes owned = std::move(*shared);  // freed here, on the worker
    if (owned.printers) writePrinters(c, db, *owned.printers);
    if (owned.catalog) {
      writeCatalogRows(c, db, *owned.catalog);
      // Only stored together with the rows of that revision. The time cursor below moves on even
      // when there was no new catalogue.
      _remember(c, db, kCatalogRevision, owned.revision);
    }
    _remember(c, db, kCatalogSince, owned.since);
  });
  co_await work;
}

// Collects each address once, in the order first met, so the list keeps the order and the set
// answers whether it was seen. Values of the wrong shape are passed over, not reported.
QStringList CatalogSync::_catalogImageUrls(const Json& payload, const QString& apiBaseUrl) {
  QStringList urls;
  QSet<QString> seen;
  const auto add = [&](const Json& object) {
    if (!object.is_object()) return;
    const Json& v = memberOrNull(object, "image_url");
    if (!v.is_string()) return;
    const std::optional<QString> url =
        _absoluteImageUrl(QString::fromStdString(v.get<std::string>()), apiBaseUrl);
    // Compared after resolving, so a path and the full address it leads to count as one image.
    if (url && !seen.contains(*url)) {
      seen.insert(*url);
      urls.push_back(*url);
    }
  };
  const Json& menus = memberOrNull(payload, "menus");
  if (menus.is_array()) {
    for (const Json& menu : menus) {
      if (!menu.is_object()) continue;
      // Only categories and items are searched for pictures; options are not.
      for (const char* list : {"categories", "items"}) {
        const Json& entries = memberOrNull(menu, list);
        if (!entries.is_array()) continue;
        for (const Json& entry : entries) add(entry);
      }
    }
  }
  _collectImageUrls(memberOrNull(payload, "images"), apiBaseUrl, urls, seen);
  _collectImageUrls(memberOrNull(payload, "client"), apiBaseUrl, urls, seen);
  return urls;
}

// Walks maps and lists to any depth and tries every string in them. Text that is neither a full
// address nor a path starting with a slash drops out in _absoluteImageUrl; numbers, booleans and
// nulls are ignored.
void CatalogSync::_collectImageUrls(const Json& value, const QString& apiBaseUrl, QStringList& urls,
                                    QSet<QString>& seen) {
  if (value.is_string()) {
    const std::optional<QString> url =
        _absoluteImageUrl(QString::fromStdString(value.get<std::string>()), apiBaseUrl);
    if (url && !seen.contains(*url)) {
      seen.insert(*url);
      urls.push_back(*url);
    }
  } else if (value.is_object() || value.is_array()) {
    for (const Json& member : value) _collectImageUrls(member, apiBaseUrl, urls, seen);
  }
}

// Blank text gives nothing, and so does a relative path without a leading slash. The prefixes are
// matched in lower case only.
std::optional<QString> CatalogSync::_absoluteImageUrl(const std::optional<QString>& text,
                                                      const QString& apiBaseUrl) {
  if (!text) return std::nullopt;
  const QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  if (trimmed.startsWith(QLatin1String("http://")) ||
      trimmed.startsWith(QLatin1String("https://"))) {
    return trimmed;
  }
  if (!trimmed.startsWith(u'/')) return std::nullopt;
  // A leading slash replaces the whole path of the base: with a base path of /api/v1, /img/a.png
  // becomes /img/a.png on the same host, without /api/v1.
  return QUrl(apiBaseUrl).resolved(QUrl(trimmed)).toString();
}

void CatalogSync::_logFailure(const QString& error, const QString& step) const {
  // The error texts carry method, path and status, or the member that broke its rule: never a
  // header, token or query value.
  try {
    QFile log(dataDirectory() + kErrorLog);
    // Appending keeps earlier failures. An entry takes two lines: local time and error text, then
    // the step.
    if (!log.open(QIODevice::Append | QIODevice::WriteOnly)) return;
    const QString when =
        _options.clock().toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    log.write(
        (when + QLatin1Char(' ') + error + QLatin1Char('\n') + step + QLatin1Char('\n')).toUtf8());
    log.flush();
  } catch (...) {
    // A log that cannot be written must not hide the failure itself.
  }
}

}  // namespace corvanta
