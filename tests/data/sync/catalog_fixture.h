/*
 * Wires a fake server, a local database, settings, the API client and both sync classes into one
 * ready setup for sync tests. A test scripts the server with answer(), runs catalog or pulls, then
 * inspects the database through rows(), count() and entry(). Time comes from the member now, not
 * from the system clock.
 */
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <memory>

#include "core/app_config.h"
#include "data/local/pos_database.h"
#include "data/local/settings_repository.h"
#include "data/sync/catalog_sync.h"
#include "data/sync/pull_sync.h"
#include "fake_server.h"
#include "net/pos_api.h"
#include "platform/secure_store_file.h"
#include "run_task.h"
#include "temp_data_dir.h"

namespace corvanta::test {

inline const QString kApi = QStringLiteral("/api/v1/pos");
inline const QString kToken = QStringLiteral("tok-7f3a-secret");

// A terminal paired with a fake server, its clock standing at 2024-05-01 10:00 UTC.
class CatalogFixture : public ::testing::Test {
 protected:
  // The coroutine captures nothing and reads a global, so it holds no state that could be gone
  // when it resumes.
  static PosApi::TokenReader tokenReader() {
    return []() -> QCoro::Task<std::optional<QString>> { co_return kToken; };
  }
  CatalogSyncOptions catalogOptions() {
    CatalogSyncOptions options;
    // The clock reads now at each call, so a test moves time on by assigning to that member.
    options.clock = [this] { return now; };
    return options;
  }
  PullSyncOptions pullOptions() {
    PullSyncOptions options;
    options.clock = [this] { return now; };
    options.ordersPerUnit = 2;  // several units even in small tests
    return options;
  }

  void answer(const QString& path, const Json& body) {
    server.on("GET", kApi + path, FakeResponse::json(body));
  }
  std::optional<QString> entry(const QString& key) {
    return runTask(db.run([this, key](Connection& c) {
      return SettingsRepository::readEntry(c, db.syncStateEntries, key);
    }));
  }
  void setEntry(const QString& key, const QString& value) {
    runTask(db.run([this, key, value](Connection& c) {
      SettingsRepository::writeEntry(c, db.syncStateEntries, key, value);
    }));
  }
  template <class T>
  std::vector<typename T::Row> rows(const T& table) {
    return runTask(db.get(select(table)));
  }
  int64_t count(const TableBase& table) { return runTask(db.count(table)); }
  // A missing entry reads as an empty string here; entry() itself keeps the two apart.
  QString storedConfigText() { return entry(QStringLiteral("terminal_config")).value_or(""); }

  // The declaration order is needed: api takes the URL of the server, settings needs db and
  // secureStore, and the syncs need api and db. Destruction runs in reverse, so the syncs go
  // before what they refer to.
  QDateTime now{QDate(2024, 5, 1), QTime(10, 0), Qt::UTC};
  FakeServer server;
  PosDatabase db;
  FileSecureStore secureStore{testDataDir()};
  SettingsRepository settings{db, secureStore};
  PosApi api{AppConfig(server.url()), tokenReader()};
  CatalogSync catalog{api, db, settings, catalogOptions()};
  PullSync pulls{api, db, pullOptions()};
};

}  // namespace corvanta::test
