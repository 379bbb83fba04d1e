// One terminal of the local network in a process of its own, driven by the two-process test:
//   p2p_peer_helper hub <uuid> <beacon port>   runs a hub until killed; prints "hub <port>"
//   p2p_peer_helper client <uuid>              prints "listening <port>", waits to hear a hub,
//                                              relays, prints "relayed <n>" and exits
// The data folder comes from CORVANTA_DATA_DIR; the secret from its secure-store folder.
#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QTimer>
#include <cstdio>

#include "data/local/data_directory.h"
#include "data/local/outbox_repository.h"
#include "data/local/pos_database.h"
#include "data/p2p/p2p_sync_service.h"
#include "platform/secure_store_file.h"

using namespace corvanta;

namespace {

void say(const QString& line) {
  std::printf("%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

QCoro::Task<> sleepFor(int ms) {
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(ms);
  co_await timer;
}

QCoro::Task<> runHub(P2PSyncService& service) {
  try {
    auto started = service.start(true);
    co_await started;
    say(QStringLiteral("hub %1").arg(service.node()->port()));
  } catch (const std::exception& e) {
    say(QStringLiteral("failed %1").arg(QString::fromUtf8(e.what())));
    QCoreApplication::exit(1);
  }
}

QCoro::Task<> runClient(P2PSyncService& service) {
  int code = 0;
  try {
    auto started = service.start(false);
    co_await started;
    say(QStringLiteral("listening %1").arg(service.discovery()->boundPort()));
    bool heard = false;
    for (int i = 0; i < 300 && !heard; ++i) {
      auto hubs = service._freshHubs();
      heard = !(co_await hubs).empty();
      if (!heard) {
        auto pause = sleepFor(50);
        co_await pause;
      }
    }
    auto relay = service.relayToHub();
    const int relayed = co_await relay;
    say(QStringLiteral("relayed %1").arg(relayed));
    if (!heard) code = 2;
    auto stopping = service.stop();
    co_await stopping;
  } catch (const std::exception& e) {
    say(QStringLiteral("failed %1").arg(QString::fromUtf8(e.what())));
    code = 1;
  }
  QCoreApplication::exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 3 || (args[1] == QLatin1String("hub") && args.size() < 4)) {
    say(QStringLiteral("usage: p2p_peer_helper hub|client <uuid> [beacon port]"));
    return 64;
  }
  const bool isHub = args[1] == QLatin1String("hub");

  PosDatabase db;
  OutboxRepository outbox(db);
  FileSecureStore store(dataDirectory() + QStringLiteral("/secure"));
  P2POptions options;
  options.beaconPort = 0;
  options.beaconTarget = QHostAddress(QStringLiteral("127.255.255.255"));
  options.hubPort = 0;
  if (isHub) options.beaconTargetPort = static_cast<quint16>(args[3].toUInt());
  P2PSyncService service(db, outbox, store, args[2], QStringLiteral("Caisse"),
                         QStringLiteral("client"), options);

  QTimer::singleShot(0, &app, [&] {
    auto run = isHub ? runHub(service) : runClient(service);
    Q_UNUSED(run);
  });
  return app.exec();
}
