#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "data/local/pos_database.h"
#include "data/local/settings_repository.h"
#include "platform/secure_store_file.h"
#include "run_task.h"
#include "temp_data_dir.h"

namespace corvanta::test {

// A till's database and settings: its print queue, and the printer it is set to.
class PrintSettingsTest : public ::testing::Test {
 protected:
  void useNetworkPrinter(quint16 port) {
    runTask(settings.setPrinterConfig(
        Json::object({{"connection", "network"}, {"host", "127.0.0.1"}, {"port", port}})));
  }
  std::vector<PrintOutboxData> rows() {
    return runTask(db.get(select(db.printOutbox).orderBy({db.printOutbox.id.asc()})));
  }

  PosDatabase db;
  FileSecureStore secureStore{testDataDir()};
  SettingsRepository settings{db, secureStore};
};

}  // namespace corvanta::test
