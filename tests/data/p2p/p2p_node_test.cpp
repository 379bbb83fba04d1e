#include <gtest/gtest.h>

#include <QNetworkProxy>
#include <QTcpServer>
#include <QUdpSocket>

#include "core/errors.h"
#include "data/p2p/p2p_discovery.h"
#include "data/p2p/p2p_node.h"
#include "p2p_test_support.h"

namespace corvanta {
namespace {

using test::httpRequest;
using test::rawExchange;
using test::RawReply;
using test::runTask;

const QByteArray kSecret = "9b7c0d7e-3f1a-4c55-8e0a-1d2f3a4b5c6d";
const QByteArray kWithSecret = "X-P2P-Secret: " + kSecret + "\r\n";

QList<QString>* g_messages = nullptr;
void captureMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
  if (g_messages) g_messages->push_back(text);
}

class NodeTest : public ::testing::Test {
 protected:
  void startNode(const QString& secret = QString::fromLatin1(kSecret)) {
    port = runTask(node.start(secret));
  }
  RawReply push(const QByteArray& body, const QByteArray& headers = kWithSecret) {
    return rawExchange(port, httpRequest("POST", "/p2p/push", headers, body));
  }
  std::vector<OutboxData> stored() {
    return runTask(
        db.get(select(db.outbox).orderBy({db.outbox.createdAt.asc(), byRowid(db.outbox)})));
  }

  PosDatabase db;
  test::TestClock time;
  OutboxRepository outbox{db, time.clock()};
  P2PNode node{outbox, QStringLiteral("HUB-1"), QStringLiteral("Caisse"), QStringLiteral("hub"),
               [this] {
                 P2POptions o;
                 o.bindAddress = QHostAddress::LocalHost;
                 o.hubPort = 0;
                 return o;
               }()};
  quint16 port = 0;
};

TEST_F(NodeTest, PingAnswersWithoutTheSecret) {
  EXPECT_EQ(node.port(), 8765);  // nothing bound yet
  startNode();
  ASSERT_NE(port, 0);
  EXPECT_EQ(node.port(), port);
  for (const QByteArray& method : {QByteArray("GET"), QByteArray("POST")}) {
    const RawReply r = rawExchange(port, httpRequest(method, "/p2p/ping?from=till"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
    EXPECT_EQ(r.body, QByteArray(R"({"uuid":"HUB-1","name":"Caisse","role":"hub","port":)") +
                          QByteArray::number(port) + "}");
    EXPECT_TRUE(r.closedByServer);
  }
}

TEST_F(NodeTest, RoutesAndTheSecret) {
  startNode();
  struct Case {
    QByteArray method, target, headers;
    int status;
    QByteArray body;
  };
  const QByteArray refused = R"({"message":"Secret P2P invalide."})";
  const QByteArray unknown = R"({"message":"Route inconnue."})";
  const QList<Case> cases = {
      {"POST", "/p2p/push", "", 401, refused},
      {"POST", "/p2p/push", "X-P2P-Secret: wrong\r\n", 401, refused},
      {"POST", "/p2p/push", "X-P2P-Secret: " + kSecret.left(kSecret.size() - 1) + "\r\n", 401,
       refused},
      {"GET", "/p2p/push", "", 401, refused},
      {"GET", "/p2p/push", kWithSecret, 404, unknown},
      {"PUT", "/p2p/push", kWithSecret, 404, unknown},
      {"GET", "/p2p/ping/", "", 401, refused},
      {"GET", "/p2p/other", kWithSecret, 404, unknown},
      {"POST", "/p2p/push/", kWithSecret, 404, unknown},
      {"POST", "/p2p/push?batch=1", "x-p2p-secret:  " + kSecret + " \r\n", 200,
       R"({"accepted":0})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.method + " " + c.target + " " + c.headers).toStdString());
    const QByteArray body = c.method == "POST" ? QByteArray(R"({"operations":[]})") : QByteArray();
    const RawReply r = rawExchange(port, httpRequest(c.method, c.target, c.headers, body));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
  }
  EXPECT_TRUE(stored().empty());
}

TEST_F(NodeTest, AHubWithoutASecretRefusesEveryPush) {
  startNode(QString());
  for (const QByteArray& headers : {QByteArray(), QByteArray("X-P2P-Secret: \r\n")}) {
    const RawReply r = push(R"({"operations":[{"uuid":"a","type":"order.created"}]})", headers);
    EXPECT_EQ(r.status, 401);
  }
  EXPECT_TRUE(stored().empty());
}

TEST_F(NodeTest, PushedOperationsAreStoredOnceWithTheirTimes) {
  startNode();
  const QByteArray first =
      R"({"operations":[{"uuid":"op-1","type":"order.created","payload":{"client_uuid":"c","total":5.0}},)"
      R"({"uuid":"op-2","type":"order.paid","payload":{"client_uuid":"c"},"occurred_at":"2024-06-01T10:00:00Z"},)"
      R"({"uuid":"op-3","type":"order.paid","payload":{"client_uuid":"c"},"occurred_at":"2024-06-01T12:30:00+02:00"},)"
      R"({"uuid":"op-4","type":"order.paid","payload":{"client_uuid":"c"},"occurred_at":"yesterday"}]})";
  RawReply r = push(first);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, QByteArray(R"({"accepted":4})"));

  // The same operation again, with another payload: counted, and the first copy stays.
  r = push(
      R"({"operations":[{"uuid":"op-1","type":"order.created","payload":{"client_uuid":"c","total":9}}]})");
  EXPECT_EQ(r.body, QByteArray(R"({"accepted":1})"));

  std::map<QString, OutboxData> rows;
  for (const OutboxData& row : stored()) rows[row.operationUuid] = row;
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows["op-1"].payloadJson, QStringLiteral(R"({"client_uuid":"c","total":5.0})"));
  EXPECT_EQ(rows["op-1"].createdAt, time.now);
  EXPECT_EQ(rows["op-1"].status, QStringLiteral("pending"));
  EXPECT_EQ(rows["op-2"].payloadJson, QStringLiteral(R"({"client_uuid":"c"})"));
  EXPECT_EQ(rows["op-2"].createdAt.toSecsSinceEpoch(), 1717236000);
  EXPECT_EQ(rows["op-3"].createdAt.toSecsSinceEpoch(), 1717237800);
  EXPECT_EQ(rows["op-4"].createdAt, time.now);  // unreadable time: the time of receipt
  EXPECT_EQ(rows["op-2"].type, QStringLiteral("order.paid"));
}

TEST_F(NodeTest, ABadPushStoresNothingAndTheServerServesOn) {
  QList<QString> messages;
  g_messages = &messages;
  const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
  startNode();
  struct Case {
    QByteArray body;
    int status;
    QStringList kept;
  };
  const QList<Case> cases = {
      {"not json", 500, {}},
      {"[1,2]", 500, {}},
      {"", 500, {}},
      {R"({"operations":{"uuid":"a"}})", 500, {}},
      {R"({"operations":"all"})", 500, {}},
      {R"({"operations":null})", 200, {}},
      {"{}", 200, {}},
      // A push is stored whole or not at all.
      {R"({"operations":[{"uuid":"b1","type":"order.paid","payload":{"client_uuid":"x"}},)"
       R"({"uuid":"b2"}]})",
       500,
       {}},
      {R"({"operations":[{"uuid":"c1","type":"order.paid","payload":{"client_uuid":"x"}},7]})",
       500,
       {}},
      // Only what a till sends, with the fields its type needs.
      {R"({"operations":[{"uuid":"t1","type":"staff.deleted","payload":{"client_uuid":"x"}}]})",
       500,
       {}},
      {R"({"operations":[{"uuid":"t2","type":"order.paid"}]})", 500, {}},
      {R"({"operations":[{"uuid":"t3","type":"order.paid","payload":{"client_uuid":7}}]})",
       500,
       {}},
      {R"({"operations":[{"uuid":"t4","type":"order.merged","payload":{"target_client_uuid":"x"}}]})",
       500,
       {}},
      {R"({"operations":[{"uuid":"t5","type":"session.closed","payload":{"waiter_id":3}}]})",
       500,
       {}},
      {R"({"operations":[{"uuid":"ok","type":"session.closed","payload":{"waiter_id":3,"session_id":9}}]})",
       200,
       {"ok"}},
      {R"({"operations":[{"uuid":5,"type":"t"}]})", 500, {}},
      {R"({"operations":[{"uuid":"d1","type":"t","payload":[1]}]})", 500, {}},
      {R"({"operations":[{"uuid":"e1","type":"t","payload":"x"}]})", 500, {}},
      {R"({"operations":[{"uuid":"f1","type":"t","occurred_at":1717236000}]})", 500, {}},
      {"{\"operations\":[{\"uuid\":\"g\xff\",\"type\":\"t\"}]}", 500, {}},
      // Nested this deep, the payload would overflow the hub's stack when copied or written.
      {"{\"operations\":[{\"uuid\":\"h1\",\"type\":\"t\",\"payload\":{\"a\":" +
           QByteArray(200000, '[') + QByteArray(200000, ']') + "}}]}",
       500,
       {}},
  };
  QStringList expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.left(80).toStdString());
    const RawReply r = push(c.body);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 500) {
      // A generic text: the parser's or the database's words stay inside the hub.
      EXPECT_EQ(r.body, QByteArray(R"({"message":"Erreur interne du hub."})"));
    }
    expected += c.kept;
  }
  // Several secret values are refused as an error too.
  EXPECT_EQ(push(R"({"operations":[]})", kWithSecret + kWithSecret).status, 500);

  QStringList kept;
  for (const OutboxData& row : stored()) kept.push_back(row.operationUuid);
  EXPECT_EQ(kept, expected);
  EXPECT_EQ(rawExchange(port, httpRequest("GET", "/p2p/ping")).status, 200);

  qInstallMessageHandler(previous);
  g_messages = nullptr;
  for (const QString& m : messages)
    EXPECT_FALSE(m.contains(QString::fromLatin1(kSecret))) << m.toStdString();
}

TEST_F(NodeTest, AnOversizedBodyIsRefusedBeforeItArrives) {
  startNode();
  // Only the head is sent: the answer must come without waiting for the 1 MiB + 1 bytes.
  RawReply r = rawExchange(port, "POST /p2p/push HTTP/1.1\r\nHost: h\r\n" + kWithSecret +
                                     "Content-Length: 1048577\r\n\r\n{");
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.header("Content-Type"), QByteArray("application/json; charset=utf-8"));

  r = rawExchange(port, "POST /p2p/push HTTP/1.1\r\nHost: h\r\n" + kWithSecret +
                            "Content-Length: 99999999999999999999999\r\n\r\n");
  EXPECT_EQ(r.status, 413);

  // Chunked: refused at the first chunk size that passes the limit.
  r = rawExchange(port,
                  "POST /p2p/push HTTP/1.1\r\nHost: h\r\n" + kWithSecret +
                      "Transfer-Encoding: chunked\r\n\r\n10\r\n{\"operations\":[]\r\n100001\r\n");
  EXPECT_EQ(r.status, 413);
  EXPECT_TRUE(stored().empty());
}

TEST_F(NodeTest, ChunkedAndExactSizePushesAreRead) {
  startNode();
  const QByteArray op =
      R"({"operations":[{"uuid":"k1","type":"order.paid","payload":{"client_uuid":"c"}}]})";
  const QByteArray chunked = "POST /p2p/push HTTP/1.1\r\nHost: h\r\n" + kWithSecret +
                             "Transfer-Encoding: chunked\r\n\r\n" + QByteArray::number(10, 16) +
                             "\r\n" + op.left(10) + "\r\n" +
                             QByteArray::number(op.size() - 10, 16) + ";ext=1\r\n" + op.mid(10) +
                             "\r\n0\r\nX-Trailer: 1\r\n\r\n";
  RawReply r = rawExchange(port, chunked);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, QByteArray(R"({"accepted":1})"));

  // A body of exactly the limit is still read.
  QByteArray full(P2PNode::kMaxPushBytes, ' ');
  full.replace(0, 2, "{}");
  r = push(full);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, QByteArray(R"({"accepted":0})"));

  // Malformed HTTP gets a plain refusal.
  EXPECT_EQ(rawExchange(port, "NONSENSE\r\n\r\n").status, 400);
  EXPECT_EQ(
      rawExchange(
          port,
          "POST /p2p/push HTTP/1.1\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n{}")
          .status,
      400);
  EXPECT_EQ(stored().size(), 1u);
}

TEST_F(NodeTest, StopCutsConnectionsAndFreesThePort) {
  startNode();
  QTcpSocket idle;
  bool cut = false;
  QObject::connect(&idle, &QTcpSocket::disconnected, [&] { cut = true; });
  idle.connectToHost(QHostAddress::LocalHost, port);
  ASSERT_TRUE(test::waitUntil([&] { return idle.state() == QAbstractSocket::ConnectedState; }));
  idle.write("POST /p2p/push HTTP/1.1\r\n");  // a request that never ends
  test::processEventsFor(std::chrono::milliseconds(50));
  runTask(node.stop());
  EXPECT_FALSE(node.isRunning());
  EXPECT_EQ(node.port(), 8765);
  EXPECT_TRUE(test::waitUntil([&] { return cut; }));
  runTask(node.stop());  // nothing more

  QTcpServer again;
  EXPECT_TRUE(again.listen(QHostAddress::LocalHost, port));
}

TEST_F(NodeTest, StartFailsWhenThePortIsTaken) {
  QTcpServer holder;
  ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
  P2POptions o;
  o.bindAddress = QHostAddress::LocalHost;
  o.hubPort = holder.serverPort();
  P2PNode second(outbox, QStringLiteral("HUB-2"), QStringLiteral("Caisse"), QStringLiteral("hub"),
                 o);
  EXPECT_THROW(runTask(second.start(QStringLiteral("s"))), Error);
  EXPECT_FALSE(second.isRunning());
}

// The process-wide proxy would tunnel raw sockets too: the hub and the beacons stay direct.
// Bound to every address, as in the salon: Qt skips the proxy for loopback binds on its own.
TEST_F(NodeTest, HubServerAndBeaconsIgnoreAnApplicationProxy) {
  QNetworkProxy::setApplicationProxy(
      QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 9));
  P2POptions o;
  o.hubPort = 0;
  o.beaconPort = 0;
  o.beaconTarget = QHostAddress(QStringLiteral("127.255.255.255"));
  o.beaconTargetPort = 9;
  P2PNode hub(outbox, QStringLiteral("HUB-1"), QStringLiteral("Caisse"), QStringLiteral("hub"), o);
  P2PDiscovery discovery(db, QStringLiteral("U"), QStringLiteral("Caisse"), QStringLiteral("hub"),
                         8765, o);
  EXPECT_NO_THROW(runTask(hub.start(QStringLiteral("s"))));
  EXPECT_NO_THROW(runTask(discovery.start()));
  // Sockets left to their defaults do go through it, and fail.
  QTcpServer plainServer;
  EXPECT_FALSE(plainServer.listen(QHostAddress::AnyIPv4, 0));
  QUdpSocket plainSocket;
  EXPECT_FALSE(plainSocket.bind(QHostAddress::AnyIPv4, 0));
  QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
  EXPECT_TRUE(hub.isRunning());
  EXPECT_TRUE(discovery.isRunning());
}

// A wrong secret is answered from the headers, before a byte of the body.
TEST_F(NodeTest, AWrongSecretIsRefusedBeforeTheBody) {
  startNode();
  const QByteArray head =
      "POST /p2p/push HTTP/1.1\r\nHost: x\r\nX-P2P-Secret: wrong\r\nContent-Length: 900000\r\n\r\n";
  const RawReply r = rawExchange(port, head);
  EXPECT_EQ(r.status, 401);
  EXPECT_TRUE(r.closedByServer);
}

// Each open connection holds buffers: past the cap, new ones are closed at once.
TEST_F(NodeTest, OpenConnectionsAreCapped) {
  startNode();
  std::vector<std::unique_ptr<QTcpSocket>> idle;
  for (int i = 0; i < P2PNode::kMaxConnections + 10; ++i) {
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, port);
    idle.push_back(std::move(socket));
  }
  ASSERT_TRUE(test::waitUntil([&] { return node.openConnections() == P2PNode::kMaxConnections; }));
  test::waitUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(node.openConnections(), P2PNode::kMaxConnections);
  int closed = 0;
  for (const auto& socket : idle) closed += socket->state() == QAbstractSocket::UnconnectedState;
  EXPECT_EQ(closed, 10);
  idle.clear();
  ASSERT_TRUE(test::waitUntil([&] { return node.openConnections() == 0; }));
  EXPECT_EQ(rawExchange(port, httpRequest("GET", "/p2p/ping")).status, 200);
}

// A large push is stored whole, in one transaction, and answered.
TEST_F(NodeTest, ALargePushIsStoredWholeAndAnswered) {
  startNode();
  Json ops = Json::array();
  for (int i = 0; i < 10000; ++i) {
    ops.push_back(Json{{"uuid", "op-" + std::to_string(i)},
                       {"type", "order.paid"},
                       {"payload", {{"client_uuid", "c" + std::to_string(i)}}}});
  }
  const QByteArray body = QByteArray::fromStdString(Json{{"operations", ops}}.dump());
  ASSERT_LT(body.size(), P2PNode::kMaxPushBytes);
  const RawReply r = push(body);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, QByteArray(R"({"accepted":10000})"));
  EXPECT_EQ(runTask(db.count(db.outbox)), 10000);
}

}  // namespace
}  // namespace corvanta
