#pragma once

// What the screen benchmarks share: a paired till over a fresh data folder whose server does not
// answer (its peers on the loopback), and a window with a page to push screens over.
#include <QVBoxLayout>
#include <QWidget>
#include <memory>

#include "app/shell/service_registry.h"
#include "data/local/pos_database.h"
#include "net/trust_store.h"
#include "platform/secure_store_file.h"
#include "ratio_reporter.h"
#include "run_task.h"
#include "ui/shell/navigator.h"
#include "ui/shell/page.h"

namespace corvanta::bench {

struct BenchTill {
  ScratchDir dir;
  std::unique_ptr<PosDatabase> db;
  std::unique_ptr<ServiceRegistry> registry;
};

// As the till's start-up does, the trust store is built off the event loop.
inline BenchTill* makeBenchTill() {
  warmServerSecurityContext();
  auto* till = new BenchTill;
  qputenv("CORVANTA_DATA_DIR", till->dir.path().toUtf8());
  till->db = std::make_unique<PosDatabase>();
  RegistryStart start;
  start.database = till->db.get();
  start.secureStore =
      std::make_shared<FileSecureStore>(till->dir.path() + QStringLiteral("/secure"));
  start.config = AppConfig(QStringLiteral("http://127.0.0.1:9"));
  start.p2p.bindAddress = QHostAddress::LocalHost;
  start.p2p.beaconPort = 0;
  start.p2p.beaconTarget = QHostAddress(QStringLiteral("127.255.255.255"));
  start.p2p.hubPort = 0;
  till->registry = std::make_unique<ServiceRegistry>(std::move(start));
  return till;
}

struct BenchWindow {
  QWidget widget;
  Navigator* navigator;
  explicit BenchWindow(BenchTill& t, QSize size = QSize(1280, 800)) {
    widget.resize(size);
    auto* layout = new QVBoxLayout(&widget);
    layout->setContentsMargins(0, 0, 0, 0);
    navigator = new Navigator(t.registry.get(), &widget);
    layout->addWidget(navigator);
    auto* home = new Page;
    home->setObjectName(QStringLiteral("home"));
    navigator->push(home);
    widget.show();
    test::processEventsFor(std::chrono::milliseconds(20));
  }
};

}  // namespace corvanta::bench
