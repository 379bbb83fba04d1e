#include <gtest/gtest.h>

#include <algorithm>

#include <QNetworkProxy>
#include <QTcpServer>
#include <QTimer>
#include <QUdpSocket>

#include "core/errors.h"
#include "data/p2p/p2p_discovery.h"
#include "data/p2p/p2p_node.h"
#include "p2p_test_support.h"
#include "test_fixtures.h"

namespace corvanta {
namespace {

using test::httpRequest;
using test::rawExchange;
using test::RawReply;
using test::runTask;

const QByteArray kSecret = "9b7c0d7e-3f1a-4c55-8e0a-1d2f3a4b5c6d";
// The clear header of the previous version of the protocol.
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
  // A push sealed as a till seals it; the answer shown opened when it was sealed for it.
  RawReply push(const QByteArray& body, const QByteArray& extraHeaders = {}) {
    const test::SealedPush p = sealed(body, extraHeaders);
    return test::opened(rawExchange(port, p.request), seal, hubUuid, p);
  }
  test::SealedPush sealed(const QByteArray& body, const QByteArray& extraHeaders = {}) {
    return test::sealedPush(seal, hubUuid, body, now(), extraHeaders);
  }
  QByteArray freshSeal() { return test::sealHeaders(seal, hubUuid, now()); }
  qint64 now() const { return time.now.toSecsSinceEpoch(); }
  std::vector<OutboxData> stored() {
    return runTask(
        db.get(select(db.outbox).orderBy({db.outbox.createdAt.asc(), byRowid(db.outbox)})));
  }

  PosDatabase db;
  test::TestClock time;
  OutboxRepository outbox{db, time.clock()};
  P2PNode node{outbox, QStringLiteral("HUB-1"), QStringLiteral("Caisse"), QStringLiteral("hub"),
               test::loopbackHubOptions(time.clock(), time.steady())};
  quint16 port = 0;
  P2PSeal seal{QString::fromLatin1(kSecret)};
  QString hubUuid = QStringLiteral("HUB-1");  // the hub the pushes are sealed for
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
                          QByteArray::number(port) + R"(,"time":1717236000})");
    EXPECT_TRUE(r.closedByServer);
  }
}

// A challenge is answered with the HMAC of the salon secret over it, the hub's uuid, the address
// and port the till dialled and the hub's time; the secret itself never leaves.
TEST_F(NodeTest, PingProvesTheSecretToAChallenge) {
  startNode();
  const QByteArray challenge = crypto::randomBytes(P2PSeal::kChallengeBytes);
  const QByteArray asked = "X-P2P-Challenge: " + P2PSeal::encode(challenge) + "\r\n";
  RawReply r = rawExchange(port, httpRequest("GET", "/p2p/ping", asked));
  ASSERT_EQ(r.status, 200);
  const Json answer = Json::parse(r.body.toStdString());
  const auto proof = P2PSeal::decode(QByteArray::fromStdString(answer["proof"]), 32);
  ASSERT_TRUE(proof);
  const P2PSeal::Dialled dialled{QStringLiteral("127.0.0.1"), port};
  EXPECT_EQ(answer["time"], now());
  EXPECT_TRUE(seal.isProof(*proof, challenge, QStringLiteral("HUB-1"), dialled, now()));
  EXPECT_FALSE(seal.isProof(*proof, challenge, QStringLiteral("HUB-2"), dialled, now()));
  EXPECT_FALSE(P2PSeal(QStringLiteral("other"))
                   .isProof(*proof, challenge, QStringLiteral("HUB-1"), dialled, now()));

  // Asked through a host that passes the request on, the proof names the hub's own address and
  // port, not the ones the till dialled.
  test::Tap neighbour(port, QHostAddress(QStringLiteral("127.0.0.2")));
  const RawReply passed = rawExchange(neighbour.port(), httpRequest("GET", "/p2p/ping", asked),
                                      QHostAddress(QStringLiteral("127.0.0.2")));
  const auto passedProof = P2PSeal::decode(
      QByteArray::fromStdString(Json::parse(passed.body.toStdString())["proof"]), 32);
  ASSERT_TRUE(passedProof);
  EXPECT_FALSE(seal.isProof(*passedProof, challenge, QStringLiteral("HUB-1"),
                            {QStringLiteral("127.0.0.2"), neighbour.port()}, now()));
  EXPECT_TRUE(seal.isProof(*passedProof, challenge, QStringLiteral("HUB-1"), dialled, now()));
  EXPECT_FALSE(r.body.contains(kSecret));

  // A challenge that is not one gets the plain ping; two are refused from the head.
  r = rawExchange(port, httpRequest("GET", "/p2p/ping", "X-P2P-Challenge: short\r\n"));
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(r.body.contains("proof"));
  EXPECT_EQ(rawExchange(port, httpRequest("GET", "/p2p/ping", asked + asked)).status, 401);
}

TEST_F(NodeTest, RoutesAndTheirCredentials) {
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
      // The previous version's clear secret is never taken, right or not, sealed or not.
      {"POST", "/p2p/push", kWithSecret, 401, refused},
      {"POST", "/p2p/push", "X-P2P-Secret: wrong\r\n", 401, refused},
      {"POST", "/p2p/push", kWithSecret + freshSeal(), 401, refused},
      {"GET", "/p2p/push", "", 401, refused},
      {"GET", "/p2p/push", freshSeal(), 404, unknown},
      {"PUT", "/p2p/push", freshSeal(), 404, unknown},
      {"GET", "/p2p/ping/", "", 401, refused},
      {"GET", "/p2p/other", freshSeal(), 404, unknown},
      {"POST", "/p2p/push/", freshSeal(), 404, unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.method + " " + c.target + " " + c.headers).toStdString());
    const QByteArray body = c.method == "POST" ? QByteArray(R"({"operations":[]})") : QByteArray();
    const RawReply r = rawExchange(port, httpRequest(c.method, c.target, c.headers, body));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
  }
  // Sealed, on the push route with a query: taken, and the answer is sealed for this push.
  const test::SealedPush p = sealed(R"({"operations":[]})");
  QByteArray request = p.request;
  request.replace("POST /p2p/push ", "POST /p2p/push?batch=1 ");
  const RawReply raw = rawExchange(port, request);
  EXPECT_EQ(raw.status, 200);
  EXPECT_EQ(raw.header("Content-Type"), QByteArray("application/octet-stream"));
  EXPECT_FALSE(raw.body.contains("accepted"));
  const RawReply r = test::opened(raw, seal, QStringLiteral("HUB-1"), p);
  EXPECT_TRUE(r.opened);
  EXPECT_EQ(r.body, QByteArray(R"({"accepted":0})"));
  EXPECT_TRUE(stored().empty());
}

TEST_F(NodeTest, AHubWithoutASecretRefusesEveryPush) {
  startNode(QString());
  const QByteArray body = R"({"operations":[{"uuid":"a","type":"order.created"}]})";
  EXPECT_EQ(push(body).status, 401);
  EXPECT_EQ(rawExchange(port, httpRequest("POST", "/p2p/push", "X-P2P-Secret: \r\n", body)).status,
            401);
  // Nor does it prove anything.
  const QByteArray challenge =
      "X-P2P-Challenge: " + P2PSeal::encode(crypto::randomBytes(P2PSeal::kChallengeBytes)) + "\r\n";
  EXPECT_FALSE(
      rawExchange(port, httpRequest("GET", "/p2p/ping", challenge)).body.contains("proof"));
  EXPECT_TRUE(stored().empty());
}

TEST_F(NodeTest, PushedOperationsAreStoredOnceWithTheirTimes) {
  startNode();
  const QByteArray first =
      R"({"operations":[{"uuid":"op-1","type":"order.created","payload":{"client_uuid":"c","total":5.0}},)"
      R"({"uuid":"op-2","type":"order.paid","payload":{"client_uuid":"c"},"occurred_at":"2024-06-01T10:00:00Z"},)"
      R"({"uuid":"op-3","type":"order.paid","payload":{"client_uuid":"c"},"occurred_at":"2024-06-01T12:30:00+02:00"},)"
      R"({"uuid":"op-4","type":"order.paid","payload":{"client_uuid":"c"},"occurred_at":"yesterday"},)"
      // Twice in the same body, inside its one transaction: counted twice, the first copy kept.
      R"({"uuid":"op-1","type":"order.created","payload":{"client_uuid":"c","total":7.0}},)"
      R"({"uuid":"op-5","type":"session.opened","payload":{"client_uuid":"s","waiter_id":3},"occurred_at":null}]})";
  RawReply r = push(first);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.opened);
  EXPECT_EQ(r.body, QByteArray(R"({"accepted":6})"));

  // The same operation again, with another payload: counted, and the first copy stays.
  r = push(
      R"({"operations":[{"uuid":"op-1","type":"order.created","payload":{"client_uuid":"c","total":9}}]})");
  EXPECT_EQ(r.body, QByteArray(R"({"accepted":1})"));

  std::map<QString, OutboxData> rows;
  for (const OutboxData& row : stored()) rows[row.operationUuid] = row;
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows["op-1"].payloadJson, QStringLiteral(R"({"client_uuid":"c","total":5.0})"));
  EXPECT_EQ(rows["op-1"].createdAt, time.now);
  EXPECT_EQ(rows["op-1"].status, QStringLiteral("pending"));
  EXPECT_EQ(rows["op-2"].payloadJson, QStringLiteral(R"({"client_uuid":"c"})"));
  EXPECT_EQ(rows["op-2"].createdAt.toSecsSinceEpoch(), 1717236000);
  EXPECT_EQ(rows["op-3"].createdAt.toSecsSinceEpoch(), 1717237800);
  EXPECT_EQ(rows["op-4"].createdAt, time.now);  // unreadable time: the time of receipt
  EXPECT_EQ(rows["op-5"].createdAt, time.now);  // a null time too
  EXPECT_EQ(rows["op-2"].type, QStringLiteral("order.paid"));
}

// A malformed push is the sender's fault: 400 with the reason (and the operation at fault, so a
// relay can send the others), nothing stored, and the hub serves on.
TEST_F(NodeTest, AMalformedPushIsAnsweredWithItsReasonAndStoresNothing) {
  QList<QString> messages;
  g_messages = &messages;
  const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
  startNode();
  struct Case {
    QByteArray body;
    int status;
    const char* reason;  // the start of the answer's message
    const char* uuid;    // the operation the answer names
    QStringList kept;
  };
  const QByteArray deep = "{\"operations\":[{\"uuid\":\"h1\",\"type\":\"t\",\"payload\":{\"a\":" +
                          QByteArray(200000, '[') + QByteArray(200000, ']') + "}}]}";
  // Large enough to be read off the event loop, of many keys, in the order they were sent.
  QByteArray manyKeys = R"({"operations":[{"uuid":"big","type":"order.paid","payload":{)"
                        R"("client_uuid":"x")";
  for (int i = 0; i < 10000; ++i)
    manyKeys += ",\"k" + QByteArray::number(i) + "\":" + QByteArray::number(i);
  manyKeys += "}}]}";
  const QList<Case> cases = {
      {manyKeys, 200, nullptr, nullptr, {"big"}},
      {manyKeys.chopped(1) + "\xff", 400, "The push body is not JSON in UTF-8", nullptr, {}},
      {"not json", 400, "The push body is not JSON in UTF-8", nullptr, {}},
      {"", 400, "The push body is not JSON in UTF-8", nullptr, {}},
      {"{\"operations\":[{\"uuid\":\"g\xff\",\"type\":\"t\"}]}",
       400,
       "The push body is not JSON in UTF-8",
       nullptr,
       {}},
      {"[1,2]", 400, "The push body is not a JSON object", nullptr, {}},
      {R"({"operations":{"uuid":"a"}})", 400, "\"operations\" is not a list", nullptr, {}},
      {R"({"operations":"all"})", 400, "\"operations\" is not a list", nullptr, {}},
      {R"({"operations":null})", 200, nullptr, nullptr, {}},
      {"{}", 200, nullptr, nullptr, {}},
      // A push is stored whole or not at all.
      {R"({"operations":[{"uuid":"b1","type":"order.paid","payload":{"client_uuid":"x"}},)"
       R"({"uuid":"b2"}]})",
       400,
       "An operation has no text \"type\"",
       "b2",
       {}},
      {R"({"operations":[{"uuid":"c1","type":"order.paid","payload":{"client_uuid":"x"}},7]})",
       400,
       "An operation is not an object",
       nullptr,
       {}},
      // Only what a till sends, with the fields its type needs.
      {R"({"operations":[{"uuid":"t1","type":"staff.deleted","payload":{"client_uuid":"x"}}]})",
       400,
       "An operation's type is not one the till sends",
       "t1",
       {}},
      {R"({"operations":[{"uuid":"t2","type":"order.paid"}]})",
       400,
       "An operation's payload is not an object",
       "t2",
       {}},
      {R"({"operations":[{"uuid":"t3","type":"order.paid","payload":{"client_uuid":7}}]})",
       400,
       "An operation's payload lacks the fields of its type",
       "t3",
       {}},
      {R"({"operations":[{"uuid":"t4","type":"order.merged","payload":{"target_client_uuid":"x"}}]})",
       400,
       "An operation's payload lacks the fields of its type",
       "t4",
       {}},
      {R"({"operations":[{"uuid":"t5","type":"session.closed","payload":{"waiter_id":3}}]})",
       400,
       "An operation's payload lacks the fields of its type",
       "t5",
       {}},
      {R"({"operations":[{"uuid":"ok","type":"session.closed","payload":{"waiter_id":3,"session_id":9}}]})",
       200,
       nullptr,
       nullptr,
       {"ok"}},
      {R"({"operations":[{"uuid":5,"type":"t"}]})",
       400,
       "An operation has no text \"uuid\"",
       nullptr,
       {}},
      {R"({"operations":[{"uuid":"d1","type":"order.paid","payload":[1]}]})",
       400,
       "An operation's payload is not an object",
       "d1",
       {}},
      {R"({"operations":[{"uuid":"f1","type":"order.paid","payload":{"client_uuid":"x"},"occurred_at":1717236000}]})",
       400,
       "An operation's occurred_at is not text",
       "f1",
       {}},
      // Nested this deep, the payload would overflow the hub's stack when copied or written.
      {deep, 400, "The push body is nested too deeply", nullptr, {}},
  };
  QStringList expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.left(80).toStdString());
    const RawReply r = push(c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.opened);
    if (c.reason) {
      const Json answer = Json::parse(r.body.toStdString());
      EXPECT_TRUE(answer["message"].get<std::string>().starts_with(c.reason)) << answer.dump();
      if (c.uuid) {
        EXPECT_EQ(answer["uuid"], c.uuid);
      } else {
        EXPECT_FALSE(answer.contains("uuid"));
      }
    }
    expected += c.kept;
  }

  QStringList kept;
  for (const OutboxData& row : stored()) kept.push_back(row.operationUuid);
  EXPECT_EQ(kept, expected);
  for (const OutboxData& row : stored()) {
    if (row.operationUuid == QLatin1String("big")) {
      EXPECT_TRUE(
          row.payloadJson.startsWith(QStringLiteral(R"({"client_uuid":"x","k0":0,"k1":1,)")));
    }
  }
  EXPECT_EQ(rawExchange(port, httpRequest("GET", "/p2p/ping")).status, 200);

  qInstallMessageHandler(previous);
  g_messages = nullptr;
  for (const QString& m : messages)
    EXPECT_FALSE(m.contains(QString::fromLatin1(kSecret))) << m.toStdString();
}

// The hub's own failure is no fault of the sender: 500 with a generic text, nothing stored.
TEST_F(NodeTest, AFailingHubDatabaseIsAnInternalError) {
  startNode();
  runTask(db.run([](Connection& c) {
    c.execute(
        "CREATE TRIGGER full BEFORE INSERT ON outbox BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  }));
  const RawReply r =
      push(R"({"operations":[{"uuid":"a","type":"order.paid","payload":{"client_uuid":"x"}}]})");
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(r.opened);
  EXPECT_EQ(r.body, QByteArray(R"({"message":"Erreur interne du hub."})"));
  EXPECT_TRUE(stored().empty());
}

TEST_F(NodeTest, AnOversizedBodyIsRefusedBeforeItArrives) {
  startNode();
  // Only the head is sent: the answer must come without waiting for the 1 MiB + 1 bytes.
  RawReply r = rawExchange(port, "POST /p2p/push HTTP/1.1\r\nHost: h\r\n" + freshSeal() +
                                     "Content-Length: 1048577\r\n\r\n{");
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.header("Content-Type"), QByteArray("application/json; charset=utf-8"));

  r = rawExchange(port, "POST /p2p/push HTTP/1.1\r\nHost: h\r\n" + freshSeal() +
                            "Content-Length: 99999999999999999999999\r\n\r\n");
  EXPECT_EQ(r.status, 413);

  // Chunked: refused at the first chunk size that passes the limit.
  r = rawExchange(port,
                  "POST /p2p/push HTTP/1.1\r\nHost: h\r\n" + freshSeal() +
                      "Transfer-Encoding: chunked\r\n\r\n10\r\n{\"operations\":[]\r\n100001\r\n");
  EXPECT_EQ(r.status, 413);
  EXPECT_TRUE(stored().empty());
}

TEST_F(NodeTest, ChunkedAndExactSizePushesAreRead) {
  startNode();
  const test::SealedPush p =
      sealed(R"({"operations":[{"uuid":"k1","type":"order.paid","payload":{"client_uuid":"c"}}]})");
  const QByteArray& op = p.sealed.bytes;
  const QByteArray chunked = "POST /p2p/push HTTP/1.1\r\nHost: h\r\n" +
                             test::sealHeaders(seal, hubUuid, p.sealed.time, p.sealed.nonce) +
                             "Transfer-Encoding: chunked\r\n\r\n" + QByteArray::number(10, 16) +
                             "\r\n" + op.left(10) + "\r\n" +
                             QByteArray::number(op.size() - 10, 16) + ";ext=1\r\n" + op.mid(10) +
                             "\r\n0\r\nX-Trailer: 1\r\n\r\n";
  RawReply r = test::opened(rawExchange(port, chunked), seal, QStringLiteral("HUB-1"), p);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, QByteArray(R"({"accepted":1})"));

  // A sealed body of exactly the limit is still read.
  QByteArray full(P2PNode::kMaxPushBytes - crypto::kTagBytes, ' ');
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
  P2POptions o = test::loopbackHubOptions(time.clock(), time.steady());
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

// Wrong, stale or several credentials are answered from the headers, before a byte of the body.
TEST_F(NodeTest, BadCredentialsAreRefusedBeforeTheBody) {
  startNode();
  // Since the start, so that the whole window lies after it.
  time.now = time.now.addSecs(P2PSeal::kMaxSkewSeconds);
  const QByteArray fresh = freshSeal();
  const QByteArray nonceBytes = crypto::randomBytes(crypto::kNonceBytes);
  const QByteArray nonce = "X-P2P-Nonce: " + P2PSeal::encode(nonceBytes) + "\r\n";
  const QByteArray timeNow = "X-P2P-Time: " + QByteArray::number(now()) + "\r\n";
  const auto macOf = [&](const P2PSeal& by, const QString& hub) {
    return "X-P2P-Mac: " + P2PSeal::encode(by.headMac(hub, now(), nonceBytes)) + "\r\n";
  };
  const QList<std::pair<const char*, QByteArray>> cases = {
      {"the old clear secret", kWithSecret},
      {"two secrets", kWithSecret + kWithSecret},
      {"two nonces", fresh + nonce},
      {"two times", fresh + timeNow},
      {"two MACs", fresh + macOf(seal, hubUuid)},
      {"no nonce", timeNow + macOf(seal, hubUuid)},
      {"no time", nonce + macOf(seal, hubUuid)},
      // What any host can make: a fresh time and an unseen nonce, without the secret.
      {"no MAC", timeNow + nonce},
      {"a made-up MAC",
       timeNow + nonce + "X-P2P-Mac: " + P2PSeal::encode(crypto::randomBytes(16)) + "\r\n"},
      {"a MAC for another hub", timeNow + nonce + macOf(seal, QStringLiteral("HUB-2"))},
      {"a MAC under another secret",
       timeNow + nonce + macOf(P2PSeal(QStringLiteral("x")), hubUuid)},
      {"a time too old", test::sealHeaders(seal, hubUuid, now() - P2PSeal::kMaxSkewSeconds - 1)},
      {"a time too far ahead",
       test::sealHeaders(seal, hubUuid, now() + P2PSeal::kMaxAheadSeconds + 1)},
      {"a time that is not one", "X-P2P-Time: -5\r\n" + nonce},
      {"a nonce of the wrong size", timeNow + "X-P2P-Nonce: AAAA\r\n"},
  };
  for (const auto& [what, headers] : cases) {
    SCOPED_TRACE(what);
    const RawReply r = rawExchange(port, "POST /p2p/push HTTP/1.1\r\nHost: x\r\n" + headers +
                                             "Content-Length: 900000\r\n\r\n");
    EXPECT_EQ(r.status, 401);
    EXPECT_TRUE(r.closedByServer);
  }
  // The window's edges are still in it.
  for (const qint64 t : {now() - P2PSeal::kMaxSkewSeconds, now() + P2PSeal::kMaxAheadSeconds}) {
    const test::SealedPush p = test::sealedPush(seal, QStringLiteral("HUB-1"), "{}", t);
    EXPECT_EQ(rawExchange(port, p.request).status, 200);
  }
}

// A stranger's head is refused as it arrives, before its body, whose bytes trickle in: no
// deadline could answer within the wait (the head's is an hour here, the body's 30 s).
TEST_F(NodeTest, AStrangersTrickledBodyIsRefusedFromTheHead) {
  P2POptions o = test::loopbackHubOptions(time.clock(), time.steady());
  o.hubHeadDeadline = std::chrono::hours(1);
  P2PNode patient(outbox, QStringLiteral("HUB-1"), QStringLiteral("Caisse"), QStringLiteral("hub"),
                  o);
  port = runTask(patient.start(QString::fromLatin1(kSecret)));
  const QByteArray strangerSeal =
      "X-P2P-Time: " + QByteArray::number(now()) +
      "\r\nX-P2P-Nonce: " + P2PSeal::encode(crypto::randomBytes(crypto::kNonceBytes)) + "\r\n";
  struct Case {
    const char* what;
    QByteArray head;
    int status;
  };
  const QList<Case> cases = {
      {"a ping with a body", "POST /p2p/ping HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n", 400},
      {"a ping with chunks", "GET /p2p/ping HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"a push with a fresh time and nonce",
       "POST /p2p/push HTTP/1.1\r\n" + strangerSeal + "Content-Length: 1000000\r\n\r\n", 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTcpSocket socket;
    QByteArray answer;
    qint64 bodySent = 0;
    QTimer trickle;
    QObject::connect(&trickle, &QTimer::timeout, [&] {
      if (socket.state() != QAbstractSocket::ConnectedState) return;
      socket.write(QByteArray(1000, 'x'));
      bodySent += 1000;
    });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::connected, [&] {
      socket.write(c.head);
      trickle.start(500);
    });
    socket.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(
        test::waitUntil([&] { return answer.contains("\r\n\r\n"); }, std::chrono::seconds(2)));
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 " + QByteArray::number(c.status) + ' '))
        << answer.toStdString();
    EXPECT_LE(bodySent, 3000);
    EXPECT_TRUE(test::waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; },
                                std::chrono::seconds(2)));
  }
}

// A push recorded on the link and sent again once the hub has started again, well inside the
// clock window: refused, whether the hub's node restarted or its whole program did, and also
// when it was timed ahead of the hub's clock. One timed further ahead than a till can be is
// refused until its time comes, then taken once, never again. A push made afterwards, by the
// hub's clock, is taken.
TEST_F(NodeTest, ARestartedHubRefusesARecordedPush) {
  const QByteArray body =
      R"({"operations":[{"uuid":"op-1","type":"order.paid","payload":{"client_uuid":"c"}}]})";
  std::optional<P2PNode> restarted;
  const auto restartProgram = [&] {
    if (restarted) runTask(restarted->stop());
    restarted.emplace(outbox, QStringLiteral("HUB-1"), QStringLiteral("Caisse"),
                      QStringLiteral("hub"), test::loopbackHubOptions(time.clock(), time.steady()));
    time.now = time.now.addSecs(1);
    port = runTask(restarted->start(QString::fromLatin1(kSecret)));
  };
  for (const qint64 ahead : {qint64(0), qint64(1), qint64(P2PSeal::kMaxAheadSeconds), qint64(10)}) {
    SCOPED_TRACE(ahead);
    startNode();
    time.now = time.now.addSecs(P2PSeal::kMaxAheadSeconds + 1);  // past the last case's push
    const test::SealedPush recorded = test::sealedPush(seal, hubUuid, body, now() + ahead);
    const bool tillCanBeThatFarAhead = ahead <= P2PSeal::kMaxAheadSeconds;
    EXPECT_EQ(rawExchange(port, recorded.request).status, tillCanBeThatFarAhead ? 200 : 401);
    runTask(db.removeAll(db.outbox));

    runTask(node.stop());
    time.now = time.now.addSecs(1);
    startNode();
    EXPECT_EQ(rawExchange(port, recorded.request).status, 401);
    runTask(node.stop());
    restartProgram();
    EXPECT_EQ(rawExchange(port, recorded.request).status, 401);
    if (!tillCanBeThatFarAhead) {
      time.now =
          QDateTime::fromSecsSinceEpoch(recorded.sealed.time - P2PSeal::kMaxAheadSeconds, Qt::UTC);
      EXPECT_EQ(rawExchange(port, recorded.request).status, 200);
      EXPECT_EQ(stored().size(), 1u);
      runTask(db.removeAll(db.outbox));
      restartProgram();
    }
    for (int waited = 0; waited <= P2PSeal::kMaxAheadSeconds; ++waited) {
      EXPECT_EQ(rawExchange(port, recorded.request).status, 401);
      time.now = time.now.addSecs(1);
    }
    EXPECT_TRUE(stored().empty());
    restartProgram();
    EXPECT_EQ(push(body).status, 200);
    EXPECT_EQ(stored().size(), 1u);
    runTask(db.removeAll(db.outbox));
  }
}

// The hub's clock, read from its ping as a till reads it to time its pushes.
qint64 pingTime(quint16 port) {
  const RawReply r = rawExchange(port, httpRequest("GET", "/p2p/ping"));
  return Json::parse(r.body.toStdString()).value("time", qint64(0));
}

// Restarted with its wall clock set back since a push was stored (20 s, an hour): that push,
// recorded on the link and sent again, is refused at once and still once the wall clock is back
// at its time; a push timed by the hub's clock, as a till times it, is taken at once.
TEST_F(NodeTest, ARestartWithTheClockSetBackTakesTheTillsPushesAndNoRecordedOne) {
  const auto body = [](const char* op) {
    return QByteArray(R"({"operations":[{"uuid":")") + op +
           R"(","type":"order.paid","payload":{"client_uuid":"c"}}]})";
  };
  for (const int back : {20, 3600}) {
    SCOPED_TRACE(back);
    runTask(db.removeAll(db.outbox));
    runTask(db.removeAll(db.syncStateEntries));
    startNode();
    time.advance(std::chrono::seconds(30));
    const test::SealedPush recorded =
        test::sealedPush(seal, hubUuid, body("recorded"), pingTime(port));
    ASSERT_EQ(rawExchange(port, recorded.request).status, 200);
    runTask(node.stop());

    time.now = time.now.addSecs(-back);
    startNode();
    EXPECT_EQ(rawExchange(port, recorded.request).status, 401);
    const test::SealedPush honest = test::sealedPush(seal, hubUuid, body("honest"), pingTime(port));
    EXPECT_EQ(rawExchange(port, honest.request).status, 200);
    time.advance(std::chrono::seconds(back));
    EXPECT_EQ(rawExchange(port, recorded.request).status, 401);
    EXPECT_EQ(
        rawExchange(port, test::sealedPush(seal, hubUuid, body("later"), pingTime(port)).request)
            .status,
        200);
    EXPECT_EQ(stored().size(), 3u);
    runTask(node.stop());
  }
}

// Every refusal says why in the hub's log, once in a while for each reason: a flood of refused
// pushes writes one line a reason, and the next line of that reason tells how many more came.
TEST_F(NodeTest, ARefusedPushIsLoggedWithItsReasonOnceInAWhile) {
  startNode();
  const QByteArray body =
      R"({"operations":[{"uuid":"op-1","type":"order.paid","payload":{"client_uuid":"c"}}]})";
  const test::SealedPush taken = sealed(body);
  ASSERT_EQ(rawExchange(port, taken.request).status, 200);
  QList<QString> messages;
  g_messages = &messages;
  const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
  const auto refusals = [&messages] {
    QStringList lines;
    for (const QString& m : messages) {
      if (m.startsWith(QStringLiteral("Hub refused a request from 127.0.0.1: "))) lines << m;
    }
    messages.clear();
    return lines;
  };
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(rawExchange(port, test::sealedPush(seal, hubUuid, body, now() + 60).request).status,
              401);
    EXPECT_EQ(rawExchange(port, taken.request).status, 401);
  }
  const QStringList first = refusals();
  ASSERT_EQ(first.size(), 2) << first.join(u'\n').toStdString();
  EXPECT_TRUE(first[0].contains(QStringLiteral("60 s ahead of the hub's clock")));
  EXPECT_TRUE(first[1].contains(QStringLiteral("nonce was taken before")));
  time.advance(std::chrono::milliseconds(P2PNode::kRefusalLogEveryMs));
  EXPECT_EQ(rawExchange(port, test::sealedPush(seal, hubUuid, body, now() + 60).request).status,
            401);
  const QStringList later = refusals();
  qInstallMessageHandler(previous);
  g_messages = nullptr;
  ASSERT_EQ(later.size(), 1);
  EXPECT_TRUE(later[0].contains(QStringLiteral("19 more refused"))) << later[0].toStdString();
}

// What a stranger on the link can do with a captured push: replay it, change it, reseal it
// without the secret, or send the old clear form. Each is refused and stores nothing.
TEST_F(NodeTest, ReplayedTamperedAndUnsealedPushesStoreNothing) {
  startNode();
  const QByteArray body =
      R"({"operations":[{"uuid":"op-1","type":"order.paid","payload":{"client_uuid":"Salma"}}]})";
  const test::SealedPush captured = sealed(body);
  ASSERT_FALSE(captured.request.contains("Salma"));
  ASSERT_FALSE(captured.request.contains(kSecret));
  const RawReply first = rawExchange(port, captured.request);
  ASSERT_EQ(first.status, 200);
  EXPECT_FALSE(first.body.contains("accepted"));
  runTask(db.removeAll(db.outbox));

  const auto changed = [&](qsizetype at) {
    QByteArray r = sealed(body).request;
    const qsizetype index = r.size() - at;
    r[index] = char(r[index] ^ 0x20);
    return r;
  };
  QByteArray otherTime = sealed(body).request;
  otherTime.replace("X-P2P-Time: " + QByteArray::number(now()),
                    "X-P2P-Time: " + QByteArray::number(now() - 1));
  const QList<std::pair<const char*, QByteArray>> cases = {
      {"the captured push again", captured.request},
      {"a byte of the sealed body", changed(20)},
      {"a byte of the tag", changed(1)},
      {"another time in the head", otherTime},
      {"sealed for another hub",
       test::sealedPush(seal, QStringLiteral("HUB-2"), body, now()).request},
      {"sealed under another secret",
       test::sealedPush(P2PSeal(QStringLiteral("guess")), QStringLiteral("HUB-1"), body, now())
           .request},
      {"the clear body with fresh seal headers",
       httpRequest("POST", "/p2p/push", freshSeal(), body)},
      {"the clear body with the secret", httpRequest("POST", "/p2p/push", kWithSecret, body)},
  };
  for (const auto& [what, request] : cases) {
    SCOPED_TRACE(what);
    const RawReply r = rawExchange(port, request);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, QByteArray(R"({"message":"Secret P2P invalide."})"));
  }
  EXPECT_TRUE(stored().empty());
}

// Anyone on the network may open connections and say nothing, or half a head: the oldest of
// them make room, so a till's push still gets through, and the hub stays small.
TEST_F(NodeTest, AFloodOfSilentConnectionsDoesNotKeepATillOut) {
  // No flood connection reaches its head deadline here: only making room lets the push in.
  P2POptions o = test::loopbackHubOptions(time.clock(), time.steady());
  o.hubHeadDeadline = std::chrono::hours(1);
  P2PNode patient(outbox, QStringLiteral("HUB-2"), QStringLiteral("Caisse"), QStringLiteral("hub"),
                  o);
  port = runTask(patient.start(QString::fromLatin1(kSecret)));
  hubUuid = QStringLiteral("HUB-2");
  const qint64 before = test::residentBytes();
  constexpr int kFlood = 500;
  std::vector<std::unique_ptr<QTcpSocket>> flood;
  // A few at a time, so the listen queue never overflows and delays them by seconds.
  for (int i = 0; i < kFlood; i += 25) {
    for (int j = i; j < i + 25; ++j) {
      auto socket = std::make_unique<QTcpSocket>();
      QTcpSocket* s = socket.get();
      if (j % 2 == 1) {
        QObject::connect(s, &QTcpSocket::connected, [s] {
          s->write("POST /p2p/push HTTP/1.1\r\nX-Pad: " + QByteArray(16 * 1024, 'p'));
        });
      }
      s->connectToHost(QHostAddress::LocalHost, port);
      flood.push_back(std::move(socket));
    }
    ASSERT_TRUE(test::waitUntil([&] {
      return std::all_of(flood.begin(), flood.end(), [](const auto& s) {
        return s->state() != QAbstractSocket::ConnectingState &&
               s->state() != QAbstractSocket::HostLookupState;
      });
    }));
  }
  ASSERT_TRUE(test::waitUntil([&] {
    const auto closed = std::count_if(flood.begin(), flood.end(), [](const auto& s) {
      return s->state() == QAbstractSocket::UnconnectedState;
    });
    return closed == kFlood - P2PNode::kMaxConnections;
  }));
  EXPECT_EQ(patient.openConnections(), P2PNode::kMaxConnections);

  const RawReply r =
      push(R"({"operations":[{"uuid":"op-1","type":"order.paid","payload":{"client_uuid":"c"}}]})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, QByteArray(R"({"accepted":1})"));
  EXPECT_EQ(stored().size(), 1u);
  EXPECT_LE(patient.openConnections(), P2PNode::kMaxConnections);
#ifndef __SANITIZE_ADDRESS__
  // AddressSanitizer keeps freed memory in quarantine, so the bound holds only without it.
  EXPECT_LT(test::residentBytes() - before, 64LL * 1024 * 1024);
#else
  (void)before;
#endif
  flood.clear();
  ASSERT_TRUE(test::waitUntil([&] { return patient.openConnections() == 0; }));
}

// A connection has a few seconds for its request's head; once the head is in, the body may
// take longer.
TEST_F(NodeTest, AConnectionWithoutItsHeadInTimeIsClosed) {
  P2POptions o = test::loopbackHubOptions(time.clock(), time.steady());
  o.hubHeadDeadline = std::chrono::milliseconds(300);
  P2PNode quick(outbox, QStringLiteral("HUB-2"), QStringLiteral("Caisse"), QStringLiteral("hub"),
                o);
  const quint16 quickPort = runTask(quick.start(QString::fromLatin1(kSecret)));
  hubUuid = QStringLiteral("HUB-2");
  const test::SealedPush p = sealed(
      R"({"operations":[{"uuid":"slow","type":"order.paid","payload":{"client_uuid":"c"}}]})");
  const QByteArray& body = p.sealed.bytes;
  const QByteArray& request = p.request;
  struct Client {
    QByteArray sent;
    QTcpSocket socket;
  };
  std::vector<std::unique_ptr<Client>> clients;
  for (const QByteArray& sent : {QByteArray(), QByteArray("POST /p2p/push HTTP/1.1\r\n"),
                                 request.chopped(body.size() - 10)}) {
    auto client = std::make_unique<Client>();
    client->sent = sent;
    Client* c = client.get();
    QObject::connect(&c->socket, &QTcpSocket::connected, [c] { c->socket.write(c->sent); });
    c->socket.connectToHost(QHostAddress::LocalHost, quickPort);
    clients.push_back(std::move(client));
  }
  ASSERT_TRUE(test::waitUntil([&] {
    return clients[0]->socket.state() == QAbstractSocket::UnconnectedState &&
           clients[1]->socket.state() == QAbstractSocket::UnconnectedState;
  }));
  // Past its own deadline too, the connection with its head in stays open.
  test::processEventsFor(std::chrono::milliseconds(300));
  ASSERT_EQ(clients[2]->socket.state(), QAbstractSocket::ConnectedState);
  QByteArray answer;
  QTcpSocket& late = clients[2]->socket;
  QObject::connect(&late, &QTcpSocket::readyRead, [&] { answer += late.readAll(); });
  late.write(body.right(body.size() - 10));
  ASSERT_TRUE(test::waitUntil([&] { return late.state() == QAbstractSocket::UnconnectedState; }));
  EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 "));
  EXPECT_EQ(stored().size(), 1u);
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
