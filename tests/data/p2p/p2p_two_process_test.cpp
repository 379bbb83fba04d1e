/*
 * Runs a client terminal and a hub as two helper processes, each on its own data folder, and
 * checks that a sale queued on the client ends up in the hub's outbox. The test process prepares
 * both folders with the same secret and records the sale itself. The client starts first, because
 * the port it prints is an argument of the hub. Once both helpers have ended, the hub's database
 * is opened here and compared with the events noted before they started.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include "data/local/orders_repository.h"
#include "data/local/outbox_repository.h"
#include "data/local/pos_database.h"
#include "p2p_test_support.h"
#include "platform/secure_store_file.h"

namespace corvanta {
namespace {

using test::runTask;
using test::waitUntil;

LazyConnection fileIn(const QString& dir) {
  return {[dir] { return dir + QStringLiteral("/lumivo.sqlite"); }};
}

void provision(const QString& dir, const QString& secret) {
  FileSecureStore store(dir + QStringLiteral("/secure"));
  runTask(store.write(QStringLiteral("p2p_secret"), secret));
}

// A helper process for one terminal, in its own data folder.
struct Terminal {
  QProcess process;
  QByteArray output;

  void start(const QString& dataDir, const QStringList& arguments) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CORVANTA_DATA_DIR"), dataDir);
    process.setProcessEnvironment(env);
    // Errors go straight to the test's own stderr, so `output` holds stdout alone, which value()
    // parses.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&process, &QProcess::readyReadStandardOutput,
                     [this] { output += process.readAllStandardOutput(); });
    process.start(QStringLiteral(CORVANTA_P2P_PEER_HELPER), arguments);
  }
  // The number after `word` on a printed line, once it is there.
  std::optional<int> value(const QByteArray& word) {
    // Output is only ever appended to, so a word printed before this call is still found.
    if (!waitUntil([&] { return output.contains(word + ' ') && output.contains('\n'); })) {
      return std::nullopt;
    }
    // With "relayed 2\n" and the word "relayed", `at` is 0 + 7 + 1 = 8 and the text up to the
    // newline is "2".
    const qsizetype at = output.indexOf(word + ' ') + word.size() + 1;
    return output.mid(at, output.indexOf('\n', at) - at).toInt();
  }
  // A failed ASSERT leaves the test early; the helper still running is then ended here, before the
  // temporary folders, declared earlier, are removed.
  ~Terminal() {
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      waitUntil([&] { return process.state() == QProcess::NotRunning; });
    }
  }
};

TEST(TwoProcesses, AClientsPendingSaleReachesTheHubThroughARealRelay) {
  QTemporaryDir hubDir, clientDir;
  const QString secret = QStringLiteral("4f1c2a3b-salon-secret");
  provision(hubDir.path(), secret);
  provision(clientDir.path(), secret);

  // The sale's events: it opens the day it falls in, then is created.
  std::vector<OutboxData> queued;
  {
    // The inner scope closes this database before the client helper starts on the same folder;
    // `queued` outlives it for the comparison.
    PosDatabase clientDb(fileIn(clientDir.path()));
    OutboxRepository outbox(clientDb);
    OrdersRepository orders(clientDb, outbox, QStringLiteral("CLIENT-1"));
    NewOrder sale;
    sale.paymentStatus = QStringLiteral("unpaid");
    CartLine line;
    line.name = QStringLiteral("Brushing");
    line.unitPriceCents = 15000;
    sale.lines.push_back(line);
    runTask(orders.createOrder(sale));
    queued = runTask(outbox.pending());
    ASSERT_FALSE(queued.empty());
    EXPECT_EQ(queued.back().type, QStringLiteral("order.created"));
  }

  Terminal client;
  client.start(clientDir.path(), {QStringLiteral("client"), QStringLiteral("CLIENT-1")});
  const std::optional<int> beaconPort = client.value("listening");
  ASSERT_TRUE(beaconPort) << client.output.toStdString();

  Terminal hub;
  hub.start(hubDir.path(),
            {QStringLiteral("hub"), QStringLiteral("HUB-1"), QString::number(*beaconPort)});
  ASSERT_TRUE(hub.value("hub")) << hub.output.toStdString();

  const std::optional<int> relayed = client.value("relayed");
  ASSERT_TRUE(relayed) << client.output.toStdString();
  EXPECT_EQ(*relayed, static_cast<int>(queued.size()));
  ASSERT_TRUE(waitUntil([&] { return client.process.state() == QProcess::NotRunning; }));
  EXPECT_EQ(client.process.exitCode(), 0);
  // A killed process gets no orderly shutdown, so the rows read below are those the hub had
  // already stored.
  hub.process.kill();
  ASSERT_TRUE(waitUntil([&] { return hub.process.state() == QProcess::NotRunning; }));

  PosDatabase hubDb(fileIn(hubDir.path()));
  const auto received = runTask(hubDb.get(select(hubDb.outbox).orderBy({byRowid(hubDb.outbox)})));
  // Equal sizes must hold before the loop indexes both lists; the rowid order lines up the events
  // one by one.
  ASSERT_EQ(received.size(), queued.size());
  for (size_t i = 0; i < queued.size(); ++i) {
    EXPECT_EQ(received[i].operationUuid, queued[i].operationUuid);
    EXPECT_EQ(received[i].type, queued[i].type);
    EXPECT_EQ(received[i].status, QStringLiteral("pending"));
  }
}

}  // namespace
}  // namespace corvanta
