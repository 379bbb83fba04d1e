/*
 * Runs the demo server as a child process and drives it over HTTP with the till's own client, so a
 * change on either side that breaks their agreement shows here. DemoServer learns its address from
 * the line the program prints; a Till then gets a token by pairing, pushes batches of operations
 * and pulls the salon's state back for comparison. Calls go through runTask, which waits in an
 * event loop and rethrows the client's exceptions. Within a test the steps build on what the same
 * server already holds, so their order matters.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUuid>
#include <memory>

#include "app/till/payment_calculator.h"
#include "core/app_config.h"
#include "net/api_request_exception.h"
#include "net/pos_api.h"
#include "run_task.h"
#include "temp_data_dir.h"

namespace corvanta {
namespace {

using test::runTask;
using test::waitUntil;
using Json = PosApi::Json;
using namespace std::chrono_literals;

// The demo server as scripts/run starts it, on a port of its own choosing.
class DemoServer {
 public:
  // Returns once the program has printed a line, has ended, or waitUntil has run out of time. A
  // failed start is not reported here: url() stays empty and port() stays 0, which is why tests
  // check the url first.
  explicit DemoServer(QStringList extra = {}) {
    _process.setProgram(QStringLiteral(CORVANTA_DEMO_SERVER));
    _process.setArguments(QStringList{QStringLiteral("--port"), QStringLiteral("0")} + extra);
    _process.start();
    // Output may arrive in pieces, so it is gathered until a newline shows that the address line
    // is whole.
    waitUntil([this] {
      _stdout += _process.readAllStandardOutput();
      return _stdout.contains('\n') || _process.state() == QProcess::NotRunning;
    });
    const auto match =
        QRegularExpression(QStringLiteral("^listening on (http://127\\.0\\.0\\.1:(\\d+))\\n$"))
            .match(QString::fromUtf8(_stdout));
    if (match.hasMatch()) {
      _url = match.captured(1);
      _port = match.captured(2).toUShort();
    }
  }
  ~DemoServer() {
    // The program is killed, not asked to stop, so whatever a later server finds in a state or
    // port file was written while this one ran. Waiting for the end matters as well: the restart
    // tests need the port free before they go on.
    _process.kill();
    _process.waitForFinished();
  }

  QString url() const { return _url; }
  quint16 port() const { return _port; }
  QByteArray stdoutText() const { return _stdout; }
  // Reading drains the pipe: a second call returns only what was written since the first.
  QString stderrText() { return QString::fromUtf8(_process.readAllStandardError()); }

 private:
  QProcess _process;
  QByteArray _stdout;
  QString _url;
  quint16 _port = 0;
};

// One till: the real REST client with a token store of its own.
struct Till {
  // The token provider captures `this` and reads the token each time it is called, so a test can
  // pair, or swap in another token, after the client is made. A Till must therefore stay where it
  // was built.
  explicit Till(const QString& url)
      : api(AppConfig(url),
            [this]() -> QCoro::Task<std::optional<QString>> {  // A copy: QCoro 0.8 moves from a
                                                               // returned member.
              co_return std::optional<QString>(token);
            }) {}

  // Pairs the way the pairing screen does: start, poll the status, claim once "paired".
  void pair() {
    const Json started = runTask(api.pairStart());
    const QString uuid = QString::fromStdString(started.at("uuid").get<std::string>());
    // The demo server confirms a pairing on a later poll, with nobody typing the code, so a
    // handful of polls without a pause is enough. The loop stops as soon as a claim has brought a
    // token.
    for (int poll = 0; poll < 5 && !token; ++poll) {
      const Json status = runTask(api.pairStatus(uuid));
      if (status.value("status", "") == "paired") token = runTask(api.pairClaim(uuid));
    }
    // On failure this leaves only pair(); the calling test goes on without a token.
    ASSERT_TRUE(token && !token->isEmpty());
  }

  // Declared before `api`, so it exists before the client that reads it and is destroyed after it.
  std::optional<QString> token;
  PosApi api;
};

// The 200 stands for "nothing was thrown", not for a status read from the answer. Exceptions of
// other types pass through and fail the test.
int statusOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const ApiRequestException& error) {
    return error.status();
  }
  return 200;
}

// Each call draws a new uuid, and the server knows a repeated operation by it. A test that sends
// something again must therefore reuse the same Json object; a second call with an equal payload
// is a new operation.
Json operation(const char* type, Json payload) {
  return {{"uuid", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()},
          {"type", type},
          {"payload", std::move(payload)}};
}

TEST(DemoServerTest, AnnouncesItsAddressAndListensOnTheLoopbackOnly) {
  DemoServer server;
  ASSERT_FALSE(server.url().isEmpty()) << server.stdoutText().constData();
  EXPECT_NE(server.port(), 0);
  EXPECT_TRUE(server.stderrText().contains(QStringLiteral("PIN 1234")));

  // A wildcard bind would also answer on another loopback address.
  QTcpSocket other;
  other.connectToHost(QStringLiteral("127.0.0.2"), server.port());
  EXPECT_FALSE(other.waitForConnected(2000));
}

TEST(DemoServerTest, RefusesBadArguments) {
  for (const QStringList& args : {QStringList{"--port", "x"}, QStringList{"--bind", "nowhere"}}) {
    QProcess process;
    process.start(QStringLiteral(CORVANTA_DEMO_SERVER), args);
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 2);
    // Standard output carries the address line, so a refused start must leave it empty: a script
    // reading it would otherwise take the message for an address.
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
  }
}

// One server and one till go through a whole working day here, from pairing to closing. Each block
// uses ids, cursors and results from those above it, so a block cannot be moved or dropped by
// itself.
TEST(DemoServerTest, TheTillPairsSignsInLoadsTheSalonAndSellsAgainstIt) {
  DemoServer server;
  ASSERT_FALSE(server.url().isEmpty());
  Till till(server.url());
  // No token has been set yet, so the server must turn the call away.
  EXPECT_EQ(statusOf([&] { runTask(till.api.heartbeat()); }), 401);

  // Pairing confirms itself after a poll; the claim before that is "not ready", after it spent.
  const Json started = runTask(till.api.pairStart());
  const QString uuid = QString::fromStdString(started.at("uuid").get<std::string>());
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{6}$"))
                  .match(QString::fromStdString(started.at("code").get<std::string>()))
                  .hasMatch());
  EXPECT_TRUE(QString::fromStdString(started.at("pair_url").get<std::string>())
                  .startsWith(server.url() + QStringLiteral("/")));
  // The first status poll answers "pending" and the second "paired". The claim between them must
  // give nothing and must not use the pairing up, since the claim after the second poll has to
  // succeed.
  EXPECT_EQ(runTask(till.api.pairStatus(uuid)).at("status"), "pending");
  EXPECT_EQ(runTask(till.api.pairClaim(uuid)), std::nullopt);
  EXPECT_EQ(runTask(till.api.pairStatus(uuid)).at("status"), "paired");
  till.token = runTask(till.api.pairClaim(uuid));
  ASSERT_TRUE(till.token && till.token->size() >= 32);
  EXPECT_EQ(statusOf([&] { runTask(till.api.pairClaim(uuid)); }), 404);
  // The token is a credential, so the server's log must not show it. This is the first read of
  // stderr in this test and covers all output so far.
  EXPECT_FALSE(server.stderrText().contains(*till.token));

  const Json beat = runTask(till.api.heartbeat());
  EXPECT_TRUE(beat.at("orders_reset_at").is_string());
  EXPECT_TRUE(beat.at("staff_session").is_null());

  // Sign-in by PIN and by e-mail; wrong or missing credentials are "no answer".
  const auto byPin = runTask(till.api.login({QStringLiteral("1234"), {}, {}}));
  ASSERT_TRUE(byPin);
  EXPECT_EQ(byPin->at("staff").at("id"), 1);
  EXPECT_TRUE(byPin->at("staff").at("work_mode").is_string());
  // The blanks around the address and its capital letter are deliberate: the server has to ignore
  // both.
  const auto byMail = runTask(till.api.login(
      {{}, QStringLiteral(" Nadia@salon-yasmine.test "), QStringLiteral("demo2222")}));
  ASSERT_TRUE(byMail);
  EXPECT_EQ(byMail->at("staff").at("work_mode"), "table");
  EXPECT_EQ(runTask(till.api.login({QStringLiteral("0000"), {}, {}})), std::nullopt);
  EXPECT_EQ(runTask(till.api.login(
                {{}, QStringLiteral("nadia@salon-yasmine.test"), QStringLiteral("wrong")})),
            std::nullopt);
  EXPECT_EQ(runTask(till.api.login({})), std::nullopt);
  // "1" is the id of the account signed in by PIN above, so this heartbeat has a session to
  // report, where the one before sign-in had null.
  EXPECT_EQ(runTask(till.api.heartbeat(QStringLiteral("1"))).at("staff_session").at("status"),
            "active");

  const Json catalog = runTask(till.api.bootstrap());
  const Json& menu = catalog.at("menus").at(0);
  EXPECT_GE(menu.at("items").size(), 20u);
  EXPECT_EQ(menu.at("categories").at(0).at("name"), "Coiffure");
  EXPECT_EQ(catalog.at("tables").size(), 4u);
  EXPECT_EQ(catalog.at("staff").size(), 3u);
  EXPECT_EQ(catalog.at("currency"), "MAD");
  EXPECT_TRUE(catalog.at("revision").is_string());
  EXPECT_FALSE(catalog.at("appointments").empty());
  // Nothing has been pushed since the catalog was read, so its revision must be the same. After
  // the sale below it must differ.
  EXPECT_EQ(runTask(till.api.catalogChanges(
                        QString::fromStdString(catalog.at("server_time").get<std::string>())))
                .at("revision"),
            catalog.at("revision"));

  // A shift and one held sale on cabin 2, as the orders repository queues them.
  Json sale = {
      {"client_uuid", "order-1"},
      {"menu_id", 1},
      {"table_id", 2},
      {"local_reference", "TABCD-1"},
      {"waiter_id", 1},
      {"note", nullptr},
      {"payment_status", "unpaid"},
      {"payment_method", nullptr},
      {"occurred_at", "2026-12-19T09:00:00.000Z"},
      {"items",
       Json::array(
           {{{"menu_item_id", 102}, {"quantity", 2}, {"unit_price", 175.0}, {"options", {202}}},
            {{"menu_item_id", 144},
             {"quantity", 1},
             {"weight", 0.35},
             {"unit", "kg"},
             {"unit_price", 120.0},
             {"options", Json::array()}}})}};
  // The order matters: the session follows its day and the sale follows its session. The last
  // operation has a type the server does not know, to show that one failure leaves the others in
  // the batch applied.
  const Json operations =
      Json::array({operation("day.opened", {{"client_uuid", "day-1"},
                                            {"occurred_at", "2026-12-19T08:00:00.000Z"}}),
                   operation("session.opened", {{"client_uuid", "session-1"},
                                                {"waiter_id", 1},
                                                {"occurred_at", "2026-12-19T08:00:00.000Z"}}),
                   operation("order.created", sale), operation("order.exploded", Json::object())});
  const Json results = runTask(till.api.push(operations));
  ASSERT_EQ(results.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    // Results come back in the order of the operations, each with the uuid it answers.
    EXPECT_EQ(results[i].at("uuid"), operations[i].at("uuid"));
    EXPECT_EQ(results[i].at("status"), "applied");
    EXPECT_TRUE(results[i].at("subject_id").is_number_integer());
  }
  EXPECT_TRUE(results[2].at("number").is_number_integer());
  EXPECT_EQ(results[3].at("status"), "failed");
  EXPECT_TRUE(results[3].at("error").is_string());

  // Sent again (the answer was lost): the same subject, reported as a duplicate.
  const Json again = runTask(till.api.push(Json::array({operations[2]})));
  EXPECT_EQ(again.at(0).at("status"), "duplicate");
  EXPECT_EQ(again.at(0).at("subject_id"), results[2].at("subject_id"));
  EXPECT_EQ(again.at(0).at("number"), results[2].at("number"));

  const Json pulled = runTask(till.api.pull(std::nullopt));
  ASSERT_EQ(pulled.at("orders").size(), 1u);
  const Json& order = pulled.at("orders").at(0);
  EXPECT_EQ(order.at("client_uuid"), "order-1");
  EXPECT_EQ(order.at("id"), results[2].at("subject_id"));
  // The pushed sale names no session: the server attached it to the one opened earlier in the same
  // batch.
  EXPECT_EQ(order.at("staff_session_id"), results[1].at("subject_id"));
  // A sale has no day of its own: its session names it.
  EXPECT_FALSE(order.contains("business_day_id"));
  EXPECT_EQ(pulled.at("sessions").at(0).at("business_day_id"), results[0].at("subject_id"));
  // 350 for the first line and 42 for the weighed one. The option on the first line adds nothing
  // on top of the unit price sent.
  EXPECT_DOUBLE_EQ(order.at("total").get<double>(), 392.0);  // 2 x 175 + 0.35 kg x 120
  EXPECT_EQ(pulled.at("sessions").at(0).at("status"), "open");
  EXPECT_EQ(pulled.at("days").at(0).at("client_uuid"), "day-1");
  const Json later = runTask(till.api.bootstrap());
  // Index 1 is the second table, taken by the unpaid sale with table_id 2.
  EXPECT_EQ(later.at("tables").at(1).at("status"), "occupied");
  EXPECT_NE(later.at("revision"), catalog.at("revision"));

  // Paid later, the order changes its session's totals: the session comes again with them.
  const auto serverTime = [&] { return runTask(till.api.heartbeat()).at("server_time"); };
  Json cursor;
  // Waits for the server's clock to move past the time of the last pull. A cursor equal to that
  // time could still take in the changes pushed before it.
  ASSERT_TRUE(waitUntil([&] { return (cursor = serverTime()) != pulled.at("server_time"); }));
  const QString since = QString::fromStdString(cursor.get<std::string>());
  // Empty before the payment, so the session in the next pull can only be there because of the
  // payment.
  EXPECT_TRUE(runTask(till.api.pull(since)).at("sessions").empty());
  runTask(till.api.push(Json::array(
      {operation("order.paid", {{"client_uuid", "order-1"}, {"payment_method", "cash"}})})));
  const Json paid = runTask(till.api.pull(since));
  ASSERT_EQ(paid.at("sessions").size(), 1u);
  // The push named just the order, yet the session comes back with 392 as its sales total.
  EXPECT_DOUBLE_EQ(paid.at("sessions").at(0).at("sales_total").get<double>(), 392.0);

  // Closing the day closes its sessions with it.
  const Json closed = runTask(till.api.push(Json::array({operation(
      "day.closed", {{"client_uuid", "day-1"}, {"occurred_at", "2026-12-19T20:00:00.000Z"}})})));
  EXPECT_EQ(closed.at(0).at("status"), "applied");
  // Without a cursor the pull brings everything, so the first entry is still day-1 and its
  // session.
  const Json afterClosing = runTask(till.api.pull(std::nullopt));
  EXPECT_EQ(afterClosing.at("days").at(0).at("status"), "closed");
  EXPECT_EQ(afterClosing.at("sessions").at(0).at("status"), "closed");
  // Another till's closing of that day, come late, leaves the next day's sessions open.
  runTask(till.api.push(Json::array(
      {operation("day.opened",
                 {{"client_uuid", "day-2"}, {"occurred_at", "2026-12-20T08:00:00.000Z"}}),
       operation("session.opened", {{"client_uuid", "session-2"},
                                    {"waiter_id", 1},
                                    {"occurred_at", "2026-12-20T08:00:00.000Z"}}),
       operation("day.closed",
                 {{"client_uuid", "day-1"}, {"occurred_at", "2026-12-20T09:00:00.000Z"}})})));
  const Json late = runTask(till.api.pull(std::nullopt));
  // Two sessions exist by now: session-1, closed with day-1, and session-2, opened under day-2. A
  // late closing that shut every open session would make this count 0.
  int open = 0;
  for (const Json& s : late.at("sessions")) open += s.at("status") == "open" ? 1 : 0;
  EXPECT_EQ(open, 1);

  till.token = QStringLiteral("not-the-token");
  // A wrong token gets the same answer as none at all.
  EXPECT_EQ(statusOf([&] { runTask(till.api.heartbeat()); }), 401);
}

// A split is priced by the lines it moves: the row the till names by its unit price, and no more
// than that row holds.
TEST(DemoServerTest, ASplitMovesTheNamedRowAtItsOwnPrice) {
  DemoServer server;
  Till till(server.url());
  till.pair();
  // Both rows sell the same item, so the unit price alone tells them apart.
  const auto line = [](int64_t quantity, double price) {
    return Json{{"menu_item_id", 102},
                {"quantity", quantity},
                {"unit_price", price},
                {"options", Json::array()}};
  };
  const Json sale = {{"client_uuid", "held"},
                     {"waiter_id", 1},
                     {"payment_status", "unpaid"},
                     {"items", Json::array({line(1, 100.0), line(1, 50.0)})}};
  const auto split = [](const char* target, Json lines) {
    return operation("order.split", {{"source_client_uuid", "held"},
                                     {"target_client_uuid", target},
                                     {"lines", std::move(lines)}});
  };
  // The held sale starts with rows of 100 and 50. "cheap" takes the 50 row. "rest" asks for three
  // at 100 but the row holds one, so one moves; its second line then finds nothing left. The
  // totals end as 50 for "cheap", 100 for "rest" and 0 for "held".
  const Json results = runTask(till.api.push(
      Json::array({operation("order.created", sale), split("cheap", Json::array({line(1, 50.0)})),
                   // More than the row holds, and then a line no row has: only what is there moves.
                   split("rest", Json::array({line(3, 100.0), line(1, 100.0)}))})));
  // Asking for more than there is counts as applied, not as failed.
  for (const Json& r : results) EXPECT_EQ(r.at("status"), "applied");
  // Keyed by client_uuid, so the check does not depend on the order of the sales in the pull.
  QHash<QString, double> totals;
  const Json pulled = runTask(till.api.pull(std::nullopt));
  for (const Json& o : pulled.at("orders")) {
    totals.insert(QString::fromStdString(o.at("client_uuid").get<std::string>()),
                  o.at("total").get<double>());
  }
  EXPECT_DOUBLE_EQ(totals.value(QStringLiteral("cheap")), 50.0);
  EXPECT_DOUBLE_EQ(totals.value(QStringLiteral("rest")), 100.0);
  EXPECT_DOUBLE_EQ(totals.value(QStringLiteral("held")), 0.0);
}

// A sale collected on two tills: the salon keeps the first payment with the till that took it
// and refuses the second with its reason, the same each time it is sent.
TEST(DemoServerTest, ASecondPaymentIsRefusedAndTheFirstNamesItsTill) {
  DemoServer server;
  Till first(server.url());
  Till second(server.url());
  // The pairing order matters: the first till to pair becomes "Caisse 1", the name expected in the
  // refusal below.
  first.pair();
  second.pair();
  const Json sale =
      operation("order.created", {{"client_uuid", "x"},
                                  {"waiter_id", 1},
                                  {"payment_status", "unpaid"},
                                  {"items", Json::array({{{"menu_item_id", 102},
                                                          {"quantity", 1},
                                                          {"unit_price", 150.0},
                                                          {"options", Json::array()}}})}});
  const auto pay = [](const char* method) {
    return operation("order.paid",
                     {{"client_uuid", "x"},
                      {"payment_method", method},
                      {"payments", Json::array({{{"method", method}, {"amount", 150.0}}})}});
  };
  // Sale and payment travel in one batch; index 1 is the payment's result.
  ASSERT_EQ(runTask(first.api.push(Json::array({sale, pay("cash")}))).at(1).at("status"),
            "applied");
  // Made once and sent twice, so both attempts carry one uuid. The repeat must be "failed" with
  // the same reason, not "duplicate", which a till would read as already booked.
  const Json again = pay("card");
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Json refused = runTask(second.api.push(Json::array({again}))).at(0);
    EXPECT_EQ(refused.at("status"), "failed");
    EXPECT_EQ(refused.at("error"), "Cette vente a déjà été encaissée sur Caisse 1.");
  }
  // Pulled by the second till, which sees the other till's cash payment and no trace of its own
  // card attempt.
  const Json payments = runTask(second.api.pull(std::nullopt)).at("orders").at(0).at("payments");
  ASSERT_EQ(payments.size(), 1u);
  EXPECT_EQ(payments[0].at("method"), "cash");
  EXPECT_EQ(payments[0].at("terminal_name"), "Caisse 1");
  EXPECT_TRUE(payments[0].at("terminal_uuid").is_string());
}

// The salon's data as the till reads it: a rate is what one unit is worth in the base
// currency, favourites carry their quantity, and a sale's delivery comes back with the pull.
TEST(DemoServerTest, TheSalonsDataReadsTheWayTheTillReadsIt) {
  DemoServer server;
  Till till(server.url());
  till.pair();
  const Json catalog = runTask(till.api.bootstrap());
  PaymentSetup setup;
  // In cents: 955.15 in the base currency.
  setup.totalCents = 95515;
  setup.currency = QString::fromStdString(catalog.at("currency").get<std::string>());
  setup.currencies = catalog.at("currencies");
  setup.paymentCurrencies = {QStringLiteral("MAD"), QStringLiteral("EUR")};
  PaymentCalculator pay(setup);
  ASSERT_TRUE(pay.selectCurrency(QStringLiteral("EUR")));
  // A euro is worth ten to twelve dirhams: 955,15 MAD is between 79,60 and 95,52 EUR.
  EXPECT_GT(pay.totalInSelected(), 955.15 / 12);
  EXPECT_LT(pay.totalInSelected(), 955.15 / 10);

  int favourites = 0;
  for (const Json& customer : catalog.at("customers")) {
    for (const char* list : {"favorite_items", "favorite_options"}) {
      for (const Json& favourite : customer.at(list)) {
        ++favourites;
        // A favourite without the key reads as 0 and fails, just as a zero quantity does.
        EXPECT_GT(favourite.value("quantity", 0), 0) << favourite.dump();
        EXPECT_FALSE(favourite.contains("count")) << favourite.dump();
      }
    }
  }
  // Guards the loops above, which would pass without checking anything if no customer had
  // favourites.
  EXPECT_GE(favourites, 3);

  const Json delivery = {
      {"method_id", 3},          {"method_key", "home"},  {"method_name", "Livraison à domicile"},
      {"customer_name", "Nora"}, {"phone", "0612345678"}, {"address", "12 rue Ibn Batouta"}};
  // A sale without items is enough here, since only its delivery is compared.
  const Json sale = operation("order.created", {{"client_uuid", "delivered-1"},
                                                {"payment_status", "unpaid"},
                                                {"delivery", delivery},
                                                {"items", Json::array()}});
  ASSERT_EQ(runTask(till.api.push(Json::array({sale}))).at(0).at("status"), "applied");
  const Json pulled = runTask(till.api.pull(std::nullopt));
  ASSERT_EQ(pulled.at("orders").size(), 1u);
  // The whole object is compared, so a field that is lost, added or altered on the way fails the
  // test.
  EXPECT_EQ(pulled.at("orders").at(0).at("delivery"), delivery);
}

TEST(DemoServerTest, AnAccountOpenOnOneTillIsRefusedOnAnother) {
  DemoServer server;
  Till first(server.url());
  Till second(server.url());
  first.pair();
  second.pair();
  // The sign-in has to succeed on the first till, or the second would have nothing to collide
  // with.
  ASSERT_TRUE(runTask(first.api.login({QStringLiteral("3333"), {}, {}})));
  try {
    // An account in use elsewhere is an error with status 409, unlike wrong credentials, which
    // give an empty answer without throwing.
    runTask(second.api.login({QStringLiteral("3333"), {}, {}}));
    FAIL() << "the second sign-in went through";
  } catch (const ApiRequestException& error) {
    EXPECT_EQ(error.status(), 409);
    EXPECT_EQ(error.serverMessage(), QStringLiteral("Ce compte est déjà ouvert sur Caisse 1."));
  }
  // Signing staff 3 out frees the account, and the same PIN then works on the second till.
  runTask(first.api.logout(3));
  EXPECT_TRUE(runTask(second.api.login({QStringLiteral("3333"), {}, {}})));
}

TEST(DemoServerTest, TheStateFileKeepsTerminalsAndSalesAcrossRestarts) {
  const QString state = test::testDataDir() + QStringLiteral("/demo_state.json");
  // Built once, outside both runs, so that the restarted server receives the same operation uuid.
  const Json sale =
      operation("order.created", {{"client_uuid", "order-kept"}, {"items", Json::array()}});
  std::optional<QString> token;
  Json first;
  {
    // The inner scope ends this server before the file is read and before the next one opens it.
    DemoServer server({QStringLiteral("--state"), state});
    Till till(server.url());
    till.pair();
    token = till.token;
    first = runTask(till.api.push(Json::array({sale}))).at(0);
    ASSERT_EQ(first.at("status"), "applied");
  }
  QFile file(state);
  // The file holds salon data and terminal credentials, so neither the group nor other users may
  // read it.
  EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_FALSE(file.readAll().contains(token->toUtf8()));  // only its hash is kept

  DemoServer restarted({QStringLiteral("--state"), state});
  Till till(restarted.url());
  // The old token is set by hand instead of pairing again: the restarted server has to recognise
  // the terminal from the file alone.
  till.token = token;
  EXPECT_NO_THROW(runTask(till.api.heartbeat()));
  const Json again = runTask(till.api.push(Json::array({sale}))).at(0);
  // "duplicate" with the first number shows that the file keeps the handled operations as well as
  // the sale.
  EXPECT_EQ(again.at("status"), "duplicate");
  EXPECT_EQ(again.at("number"), first.at("number"));
}

// What scripts/run relies on: the port of the last run serves again, so the till's token, which
// belongs to that exact address, still does; a port another program holds gives way to a free
// one, written back for the next run.
TEST(DemoServerTest, ThePortFileKeepsTheAddressAcrossRestarts) {
  const QString portFile = test::testDataDir() + QStringLiteral("/server.port");
  const QStringList args{QStringLiteral("--port-file"), portFile};
  QString firstUrl;
  quint16 firstPort = 0;
  {
    DemoServer server(args);
    // Leaving the test here if no address came keeps the comparisons below from matching two empty
    // urls.
    ASSERT_FALSE(server.url().isEmpty());
    firstUrl = server.url();
    firstPort = server.port();
  }
  QFile kept(portFile);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll().trimmed(), QByteArray::number(firstPort));
  // Closed so that the same object can be opened again below and read the rewritten file from its
  // start.
  kept.close();
  {
    // The first server has ended, so its port is free and must be taken again from the file.
    DemoServer again(args);
    EXPECT_EQ(again.url(), firstUrl);
  }

  QTcpServer holder;
  // Taken by the test itself once the second server is gone, so the port in the file is now in
  // use.
  ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, firstPort));
  DemoServer moved(args);
  ASSERT_FALSE(moved.url().isEmpty());
  EXPECT_NE(moved.port(), firstPort);
  // The log has to name the port that was given up, so the change of address does not go
  // unnoticed.
  EXPECT_TRUE(moved.stderrText().contains(QString::number(firstPort)));
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll().trimmed(), QByteArray::number(moved.port()));
}

}  // namespace
}  // namespace corvanta
