#pragma once

#include <optional>

#include "data/local/pos_database.h"
#include "data/local/settings_repository.h"
#include "run_task.h"

namespace corvanta::test {

// A settings row written or read as it stands in the table, beside the repository.
inline void storeSetting(PosDatabase& db, const QString& key, const QString& value) {
  runTask(db.run([&db, key, value](Connection& c) {
    SettingsRepository::writeEntry(c, db.syncStateEntries, key, value);
  }));
}

inline std::optional<QString> storedSetting(PosDatabase& db, const QString& key) {
  return runTask(db.run([&db, key](Connection& c) {
    return SettingsRepository::readEntry(c, db.syncStateEntries, key);
  }));
}

}  // namespace corvanta::test
