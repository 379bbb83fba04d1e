/*
 * Checks that printer discovery finds network printers by connecting to the neighbours of the
 * terminal's own addresses, and paired ones by asking the bridge. Small TCP servers on loopback
 * addresses play the printers and count connections and bytes, which shows that a probe comes once
 * and sends nothing. The cases give discovery its interface addresses and its port, so no real
 * network is scanned. They bind several 127.x addresses, which works where that whole range is
 * local, as on Linux.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

#include "print/printer_bridge.h"
#include "print/printer_discovery.h"
#include "run_task.h"

namespace corvanta::test {
namespace {

// A printer on one loopback address: counts the connections and the bytes it receives.
class ListeningPrinter {
 public:
  // Port 0 lets the system choose a free port. A test then reads it with `port()` and opens the
  // other printers on the same number at other addresses.
  ListeningPrinter(const QString& address, quint16 port) {
    _ok = _server.listen(QHostAddress(address), port);
    QObject::connect(&_server, &QTcpServer::newConnection, [this] {
      // One signal can stand for several waiting connections, so the queue is emptied. The counts
      // move only while the event loop runs.
      while (QTcpSocket* s = _server.nextPendingConnection()) {
        ++connections;
        // The server owns its sockets, so this handler ends with the printer whose counter it
        // uses.
        QObject::connect(s, &QTcpSocket::readyRead, [this, s] { bytes += s->readAll().size(); });
      }
    });
  }
  bool ok() const { return _ok; }
  quint16 port() const { return _server.serverPort(); }
  int connections = 0;
  qint64 bytes = 0;

 private:
  QTcpServer _server;
  bool _ok = false;
};

class ListingBridge : public PrinterBridge {
 public:
  // The answer is passed on unchanged, whatever its shape, so a test can feed in malformed lists.
  explicit ListingBridge(Json answer) : _answer(std::move(answer)) {}
  QCoro::Task<Json> listBluetoothPrinters() override { co_return _answer; }
  QCoro::Task<bool> requestBluetoothPermission() override {
    ++permissionRequests;
    co_return true;
  }
  int permissionRequests = 0;

 private:
  Json _answer;
};

PrinterDiscoveryOptions optionsFor(QStringList addresses, quint16 port) {
  PrinterDiscoveryOptions o;
  // Keeps its own copy of the addresses, as discovery asks for them after this function has
  // returned.
  o.interfaceAddresses = [addresses] { return addresses; };
  o.probePort = port;
  return o;
}

// The scans run in a /24 of their own: another test's server on 127.0.0.1 may take the same port.
TEST(PrinterDiscovery, findsPrintersOfTheLocalNetworkInCandidateOrderAndSendsNothing) {
  auto first = std::make_unique<ListeningPrinter>(QStringLiteral("127.0.77.50"), 0);
  ASSERT_TRUE(first->ok());
  const quint16 port = first->port();
  ListeningPrinter second(QStringLiteral("127.0.77.7"), port);
  // The terminal's own address listens as well; otherwise a probe of it would go unnoticed.
  ListeningPrinter self(QStringLiteral("127.0.77.20"), port);
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(self.ok());

  PrinterDiscovery discovery(optionsFor({QStringLiteral("127.0.77.20")}, port));
  QElapsedTimer clock;
  clock.start();
  const std::vector<DiscoveredPrinter> found = runTask(discovery.discover());
  EXPECT_LT(clock.elapsed(), 3500);

  // The results follow the candidates, .7 before .50, although .50 was opened first.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].host, QStringLiteral("127.0.77.7"));
  EXPECT_EQ(found[1].host, QStringLiteral("127.0.77.50"));
  EXPECT_EQ(found[0].name, QStringLiteral("127.0.77.7"));
  EXPECT_EQ(found[0].port, int(port));
  EXPECT_EQ(found[0].source, QStringLiteral("scan"));
  EXPECT_EQ(self.connections, 0);
  // Gives the event loop time to deliver late connections or bytes, so that the exact counts below
  // would show them.
  processEventsFor(std::chrono::milliseconds(50));
  EXPECT_EQ(second.connections, 1);
  EXPECT_EQ(first->connections, 1);
  EXPECT_EQ(second.bytes + first->bytes, 0);
}

// Both addresses lie in one /24. Each pass leaves out its own address, and hosts already listed
// are not added again, so the terminal's two addresses do end up as candidates, once each.
TEST(PrinterDiscovery, twoAddressesOfOneNetworkProbeEachHostOnce) {
  auto a = std::make_unique<ListeningPrinter>(QStringLiteral("127.0.77.5"), 0);
  ASSERT_TRUE(a->ok());
  ListeningPrinter b(QStringLiteral("127.0.77.9"), a->port());
  ASSERT_TRUE(b.ok());

  const QStringList candidates = PrinterDiscovery::candidateHosts(
      {QStringLiteral("127.0.77.5"), QStringLiteral("127.0.77.9")});
  EXPECT_EQ(candidates.size(), 254);
  EXPECT_EQ(QSet<QString>(candidates.begin(), candidates.end()).size(), 254);
  // .5 is skipped in its own pass and comes in the .9 pass, after .254.
  EXPECT_EQ(candidates.indexOf(QStringLiteral("127.0.77.5")), 253);
  // The first pass lists .1 to .4 at 0 to 3 and then, without .5, .6 to .9 at 4 to 7. It holds 253
  // hosts, which is why .5 lands at 253.
  EXPECT_EQ(candidates.indexOf(QStringLiteral("127.0.77.9")), 7);

  PrinterDiscovery discovery(
      optionsFor({QStringLiteral("127.0.77.5"), QStringLiteral("127.0.77.9")}, a->port()));
  const auto found = runTask(discovery.discover());
  ASSERT_EQ(found.size(), 2u);
  // The same order shows in the results: .9 comes from the first pass, .5 from the second.
  EXPECT_EQ(found[0].host, QStringLiteral("127.0.77.9"));
  EXPECT_EQ(found[1].host, QStringLiteral("127.0.77.5"));
  processEventsFor(std::chrono::milliseconds(50));
  EXPECT_EQ(a->connections, 1);
  EXPECT_EQ(b.connections, 1);
}

TEST(PrinterDiscovery, addressesWithoutAnIpv4NetworkGiveNoProbe) {
  const QStringList cases[] = {{QStringLiteral("::1"), QStringLiteral("fe80::1")},
                               {QStringLiteral("169.254.3.4")},
                               {QStringLiteral("127.0.0.1")},
                               {}};
  for (const QStringList& addresses : cases) {
    EXPECT_TRUE(PrinterDiscovery::candidateHosts(addresses).isEmpty())
        << addresses.join(',').toStdString();
    PrinterDiscovery discovery(optionsFor(addresses, 9100));
    EXPECT_TRUE(runTask(discovery.discover()).empty());
  }
  PrinterDiscoveryOptions failing;
  // Failing to read the interfaces must cost the network scan alone: the paired printer is still
  // found.
  failing.interfaceAddresses = []() -> QStringList { throw std::runtime_error("no interfaces"); };
  failing.bridge = std::make_shared<ListingBridge>(
      Json::parse(R"([{"name":"P","address":"AA:BB:CC:DD:EE:FF"}])"));
  PrinterDiscovery discovery(failing);
  const auto found = runTask(discovery.discover());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].type, QStringLiteral("bluetooth"));
}

// Entries are judged one by one. Those that are not objects, or have no address or an empty one,
// are dropped without spoiling the rest; an empty name is replaced by the address.
TEST(PrinterDiscovery, readsTheBridgeListLeniently) {
  auto bridge = std::make_shared<ListingBridge>(Json::parse(
      R"([{"name":"","address":"00:11:22:33:44:55"}, "x", {"name":"P"}, 7, {"address":""}])"));
  PrinterDiscoveryOptions o = optionsFor({}, 9100);
  o.bridge = bridge;
  PrinterDiscovery discovery(o);
  const auto found = runTask(discovery.bluetoothPrinters());
  EXPECT_EQ(bridge->permissionRequests, 1);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, QStringLiteral("00:11:22:33:44:55"));
  EXPECT_EQ(found[0].address, QStringLiteral("00:11:22:33:44:55"));
  // A paired printer has no host or port, and its JSON leaves those members out instead of writing
  // null.
  EXPECT_EQ(
      jsonText(found[0].toJson()),
      QStringLiteral(
          R"({"type":"bluetooth","name":"00:11:22:33:44:55","address":"00:11:22:33:44:55","source":"paired"})"));

  // Anything but a list counts as an empty list, not as an error.
  for (const char* answer : {"null", "{}", "\"list\"", "[]"}) {
    EXPECT_TRUE(PrinterDiscovery::readBridgeList(Json::parse(answer)).empty()) << answer;
  }
  // The built-in channel has no handler: nothing, and no failure.
  PrinterDiscovery desktop(optionsFor({}, 9100));
  EXPECT_TRUE(runTask(desktop.bluetoothPrinters()).empty());
  EXPECT_TRUE(runTask(desktop.discover()).empty());
}

TEST(PrinterDiscovery, jsonOfANetworkPrinter) {
  // The `nullopt` is the Bluetooth address, and the JSON below has no member for it.
  const DiscoveredPrinter printer{QStringLiteral("network"),
                                  QStringLiteral("127.0.0.7"),
                                  QStringLiteral("127.0.0.7"),
                                  9100,
                                  std::nullopt,
                                  QStringLiteral("scan")};
  EXPECT_EQ(
      jsonText(printer.toJson()),
      QStringLiteral(
          R"({"type":"network","name":"127.0.0.7","host":"127.0.0.7","port":9100,"source":"scan"})"));
}

TEST(PrinterDiscovery, probeAnswersTheHostOnlyWhenItConnects) {
  ListeningPrinter printer(QStringLiteral("127.0.0.31"), 0);
  ASSERT_TRUE(printer.ok());
  // No interface addresses are needed: a probe goes straight to the host it is given.
  PrinterDiscovery discovery(optionsFor({}, printer.port()));
  EXPECT_EQ(runTask(discovery._probe(QStringLiteral("127.0.0.31"))), QStringLiteral("127.0.0.31"));
  // The server is bound to .31 alone, so the same port on .32 has no listener. A refused
  // connection and a text that is no address both give an empty answer, not an exception.
  EXPECT_EQ(runTask(discovery._probe(QStringLiteral("127.0.0.32"))), std::nullopt);
  EXPECT_EQ(runTask(discovery._probe(QStringLiteral("not an address"))), std::nullopt);
}

}  // namespace
}  // namespace corvanta::test
