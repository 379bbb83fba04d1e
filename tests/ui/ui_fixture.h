#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QWidget>
#include <memory>

#include "app/service_registry.h"
#include "core/clock.h"
#include "data/local/pos_database.h"
#include "platform/secure_store_file.h"
#include "run_task.h"
#include "temp_data_dir.h"

namespace corvanta::test {

// A clock the test moves by hand.
class ManualClock {
 public:
  ManualClock()
      : _now(std::make_shared<QDateTime>(QDateTime(QDate(2026, 5, 1), QTime(9, 0), Qt::UTC))) {}
  Clock clock() const {
    return [now = _now] { return *now; };
  }
  void advance(qint64 seconds) { *_now = _now->addSecs(seconds); }
  void advanceMs(qint64 ms) { *_now = _now->addMSecs(ms); }
  QDateTime now() const { return *_now; }

 private:
  std::shared_ptr<QDateTime> _now;
};

// Saves what `widget` shows as build/screens/<name>.png, for a look.
inline void saveScreen(QWidget* widget, const QString& name) {
  QDir().mkpath(QStringLiteral(CORVANTA_SCREENS_DIR));
  QApplication::processEvents();
  widget->grab().save(QStringLiteral(CORVANTA_SCREENS_DIR "/") + name + QStringLiteral(".png"));
}

// Peers that stay on the loopback: beacons heard on a free port, sent to 127.255.255.255.
inline P2POptions loopbackPeers() {
  P2POptions o;
  o.bindAddress = QHostAddress::LocalHost;
  o.beaconPort = 0;
  o.beaconTarget = QHostAddress(QStringLiteral("127.255.255.255"));
  o.hubPort = 0;
  o.connectTimeout = std::chrono::milliseconds(1000);
  o.requestTimeout = std::chrono::milliseconds(1000);
  return o;
}

// A registry over the test's own database and a file secure store.
class RegistryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    RegistryStart start;
    start.database = &db;
    start.secureStore =
        std::make_shared<FileSecureStore>(testDataDir() + QStringLiteral("/secure"));
    start.config = AppConfig(QStringLiteral("http://127.0.0.1:9"));
    start.p2p = loopbackPeers();
    registry = std::make_unique<ServiceRegistry>(std::move(start));
  }

  PosDatabase db;
  std::unique_ptr<ServiceRegistry> registry;
};

}  // namespace corvanta::test
