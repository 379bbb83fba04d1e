#pragma once

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <optional>

#include "core/clock.h"
#include "core/json_text.h"
#include "data/local/customer_repository.h"
#include "data/local/pos_database.h"
#include "data/local/settings_repository.h"
#include "data/sqlite/serial_queue.h"
#include "data/sync/image_prefetch.h"
#include "net/pos_api.h"

namespace corvanta {

struct CatalogSyncOptions {
  Clock clock = systemClock();
  // Picture downloads at one time.
  int maxImageDownloads = 4;
  // The prefetch's client; the installed client factory when empty.
  ImagePrefetch::ClientMaker makeImageClient;
};

// The till's copy of the server's catalogue (menus, categories, items, options, tables, staff,
// printers, appointments, products) and of the terminal configuration, brought up to date by a
// full load or by the changes since the last answer. Answers are read and turned into rows on
// the database worker, never on the event loop.
class CatalogSync {
 public:
  // All borrowed; they must outlive every call.
  CatalogSync(PosApi& api, PosDatabase& db, SettingsRepository& settings,
              CatalogSyncOptions options = {});
  ~CatalogSync();
  CatalogSync(const CatalogSync&) = delete;
  CatalogSync& operator=(const CatalogSync&) = delete;

  // The full load from "/bootstrap": catalogue tables replaced, customers, terminal
  // configuration and cursors, all in one transaction. A failure is appended to "catalog_error.log"
  // in the data folder and rethrown; a payload that breaks a rule leaves every catalogue table as
  // it was.
  QCoro::Task<> refreshCatalog();

  // The sync pass's step: "/catalog/changes" since the last cursor; the configuration merged,
  // printers replaced when listed, catalogue rows written only for a new revision. The whole
  // answer is checked first: an answer that breaks a rule changes nothing and throws.
  QCoro::Task<> refreshCatalogIfChanged();

  // The picture downloads still queued or running.
  const ImagePrefetch& imagePrefetch() const { return _images; }

  // The server's stored configuration keys, in order.
  static const std::array<const char*, 9>& configKeys();

 private:
  struct Changes;

  QCoro::Task<> _refreshCatalogNow();
  QCoro::Task<> _refreshChangesNow();
  // The load on the worker, in one transaction; gives the image URLs to fetch.
  QCoro::Task<QStringList> _loadCatalog(Json answer);
  QCoro::Task<Changes> _prepareChanges(Json answer, std::optional<QString> storedRevision);
  QCoro::Task<> _applyChanges(Changes changes);
  QCoro::Task<> _mergeServerConfig(Json answer);

  // The new configuration of a bootstrap answer: the nine keys, each the answer's or its default.
  static Json _bootstrapConfig(const Json& answer);
  // The image URLs of a payload, in order, each once. Static: they run on the database worker.
  static QStringList _catalogImageUrls(const Json& payload, const QString& apiBaseUrl);
  static void _collectImageUrls(const Json& value, const QString& apiBaseUrl, QStringList& urls,
                                QSet<QString>& seen);
  // An absolute http(s) URL as it is, a path beginning with "/" on the server, else nothing.
  static std::optional<QString> _absoluteImageUrl(const std::optional<QString>& text,
                                                  const QString& apiBaseUrl);
  void _logFailure(const QString& error, const QString& step) const;

  PosApi& _api;
  PosDatabase& _db;
  SettingsRepository& _settings;
  CatalogSyncOptions _options;
  QString _apiBaseUrl;
  ImagePrefetch _images;
  // The full load and the changes both write the catalogue and its revision: one at a time, or
  // older rows could end under the newer revision.
  SerialQueue _queue;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace corvanta
