/*
 * Tests the till's logic by feeding scripted answers to one function or object at a time and
 * comparing the result with exact expected values. The sync tests hand a table of recording
 * callbacks to the code, so the order of the service calls is checked along with the outcome. The
 * scale tests poll a local fake HTTP server, and the destination tests run against a registry and
 * a database from their fixture. Coroutines are driven to their end by runTask, while work that
 * outlives its caller is awaited by turning the event loop. Many tests loop over a table of cases,
 * where SCOPED_TRACE names the failing row.
 */
#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QTimer>

#include "app/shell/detach.h"
#include "app/shell/service_registry.h"
#include "app/till/cart_controller.h"
#include "app/till/destination.h"
#include "app/till/scale_bridge.h"
#include "app/till/till_layout.h"
#include "app/till/till_sync.h"
#include "app_fixture.h"
#include "core/errors.h"
#include "data/local/pos_database.h"
#include "fake_server.h"
#include "i18n/bidi.h"
#include "platform/secure_store_file.h"
#include "run_task.h"
#include "temp_data_dir.h"
#include "test_fixtures.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using test::FakeResponse;
using test::runTask;

// The relay outlives the pass that started it: its frame holds only its own values.
QCoro::Task<int> scriptedRelay(std::chrono::milliseconds wait, bool fails) {
  // With a zero wait the coroutine never suspends, so it is already finished, or has already
  // failed, when the caller receives the task.
  if (wait > 0ms) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(wait);
    co_await timer;
  }
  // Thrown after the wait, so a relay with both a delay and a failure fails once the pass that
  // started it is over.
  if (fails) throw Error(QStringLiteral("relay"));
  co_return 1;
}

// Services that record what the till asked for, answering as scripted.
struct ScriptedTill {
  // Left as constructed, an outcome counts as a failed pass; a test has to set a flag to get
  // another branch.
  SyncOutcome outcome;
  std::optional<QString> token = QStringLiteral("tok");
  bool refreshFails = false;
  bool relayFails = false;
  std::chrono::milliseconds relayWait{0};
  bool scale = true;
  // Compared as a whole list, so a missing, extra or reordered call fails the test. Reading the
  // token is not recorded and does not show up in the expected lists.
  QStringList calls;

  // The callbacks capture this, so the ScriptedTill must stay at its address and outlive the run
  // that uses them.
  TillServices services() {
    TillServices s;
    s.syncOnce = [this]() -> QCoro::Task<SyncOutcome> {
      calls << "sync";
      co_return outcome;
    };
    s.readToken = [this]() -> QCoro::Task<std::optional<QString>> { co_return token; };
    s.clearToken = [this]() -> QCoro::Task<> {
      calls << "clearToken";
      co_return;
    };
    s.refreshCatalog = [this]() -> QCoro::Task<> {
      calls << "refresh";
      if (refreshFails) throw ApiException(QStringLiteral("500"), 500);
      co_return;
    };
    s.reloadTerminalConfig = [this]() -> QCoro::Task<> {
      calls << "reload";
      co_return;
    };
    s.flushPrintQueue = [this] { calls << "flush"; };
    // A plain lambda rather than a coroutine: it records the call at once and passes both settings
    // by value into the relay's own frame. As a coroutine it would reach back through the closure
    // for this after its wait, when the services may already be destroyed.
    s.relayToHub = [this] {
      calls << "relay";
      return scriptedRelay(relayWait, relayFails);
    };
    s.scaleEnabled = [this]() -> QCoro::Task<bool> {
      calls << "scale";
      co_return scale;
    };
    return s;
  }
};

SyncOutcome passed() {
  SyncOutcome o;
  o.ok = true;
  return o;
}

// The result's online flag has three states: true after a good pass, false after a failed one, and
// empty when the pass says nothing about the connection, as with a 401 or a skipped pass.
TEST(TillSync, EachOutcomeDoesItsOwnWork) {
  struct Case {
    const char* what;
    SyncOutcome outcome;
    QStringList calls;
    bool pairing;
    std::optional<bool> online;
  };
  SyncOutcome unauthorized;
  unauthorized.unauthorized = true;
  // Built on a passed outcome, so ok is true as well. The expected list of just "sync" shows that
  // skipped takes precedence over ok; otherwise flush, reload and scale would follow.
  SyncOutcome skipped = passed();
  skipped.skipped = true;
  SyncOutcome failed;
  failed.message = QStringLiteral("offline");
  const std::vector<Case> cases{
      {"401: the token goes, nothing else", unauthorized, {"sync", "clearToken"}, true, {}},
      {"a pass that did not run changes nothing", skipped, {"sync"}, false, {}},
      {"ok: flush, reload, scale", passed(), {"sync", "flush", "reload", "scale"}, false, true},
      {"failed: relay, scale", failed, {"sync", "relay", "scale"}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedTill till;
    till.outcome = c.outcome;
    const TillSyncResult result = runTask(TillSync::sync(till.services()));
    EXPECT_EQ(till.calls, c.calls);
    EXPECT_EQ(result.pairing, c.pairing);
    EXPECT_EQ(result.online, c.online);
    // The scale setting is read just in the two cases that report a connection state, so both
    // optionals are filled or empty together.
    EXPECT_EQ(result.scaleEnabled.has_value(), c.online.has_value());
  }

  // The relay runs after the pass has reported, so a slow one holds neither the pass nor the
  // till's busy state; its error goes to the diagnostic log.
  QStringList logged;
  // The sink is shared by the process and holds a reference to the local list. It has to be set
  // before the sync starts the relay, and reset at the end of the test before the list goes away.
  setDetachedErrorSink([&](const QString& what, const QString&) { logged << what; });
  ScriptedTill till;
  till.outcome = failed;
  till.relayFails = true;
  till.relayWait = 200ms;
  const TillSyncResult result = runTask(TillSync::sync(till.services()));
  EXPECT_EQ(result.online, false);
  EXPECT_EQ(till.calls, (QStringList{"sync", "relay", "scale"}));
  // The sync has returned while the relay still sits in its 200 ms wait, so its error cannot have
  // been logged yet. An entry here would mean the pass had waited for the relay.
  EXPECT_TRUE(logged.isEmpty());
  EXPECT_TRUE(test::waitUntil([&] { return !logged.isEmpty(); }));
  EXPECT_EQ(logged, QStringList{QStringLiteral("relais vers un hub")});
  setDetachedErrorSink({});
}

// The message and the connection state are independent results: the message follows from the token
// and the catalog refresh, the online flag from the pass that comes after, or from the refresh
// itself when that fails.
TEST(TillSync, ManualSyncMessages) {
  struct Case {
    const char* what;
    std::optional<QString> token;
    bool refreshFails;
    SyncOutcome outcome;
    ManualSyncMessage message;
    QStringList calls;
    // What the connection chip shows afterwards.
    std::optional<bool> online;
  };
  SyncOutcome failed;
  // With a token the catalog refresh and a reload come before the pass, so "reload" appears twice
  // when the pass succeeds: once after the refresh, once as part of the pass. Without a token the
  // pass still runs and can report online. A failed refresh ends the work there: no reload, no
  // pass, and online is false although the scripted outcome would have passed.
  const std::vector<Case> cases{
      {"paired",
       QStringLiteral("tok"),
       false,
       passed(),
       ManualSyncMessage::catalogSynced,
       {"refresh", "reload", "sync", "flush", "reload", "scale"},
       true},
      {"a failed pass does not change the message",
       QStringLiteral("tok"),
       false,
       failed,
       ManualSyncMessage::catalogSynced,
       {"refresh", "reload", "sync", "relay", "scale"},
       false},
      {"no token",
       std::nullopt,
       false,
       passed(),
       ManualSyncMessage::noToken,
       {"sync", "flush", "reload", "scale"},
       true},
      {"a blank token counts as none",
       QStringLiteral("  "),
       false,
       passed(),
       ManualSyncMessage::noToken,
       {"sync", "flush", "reload", "scale"},
       true},
      {"a failed refresh: offline at once",
       QStringLiteral("tok"),
       true,
       passed(),
       ManualSyncMessage::syncFailed,
       {"refresh"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedTill till;
    till.token = c.token;
    till.refreshFails = c.refreshFails;
    till.outcome = c.outcome;
    const ManualSyncResult result = runTask(TillSync::manualSync(till.services()));
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(till.calls, c.calls);
    EXPECT_EQ(result.sync.online, c.online);
  }
  // A token reader that fails counts as no token.
  ScriptedTill till;
  TillServices s = till.services();
  // The co_return after the throw is never reached, but it makes the lambda a coroutine. The error
  // is then stored in the task and surfaces when it is awaited, as with a real reader, instead of
  // escaping from the call itself.
  s.readToken = []() -> QCoro::Task<std::optional<QString>> {
    throw Error(QStringLiteral("store"));
    co_return std::nullopt;
  };
  EXPECT_FALSE(runTask(TillSync::hasToken(s)));
}

// Reading the display settings takes six separate reads, and the optional predicate is consulted
// between them so that a till closed halfway stops early with StateError.
TEST(TillSync, AClosedTillReadsNoMoreSettings) {
  int reads = 0;
  TillServices s;
  const auto flag = [&reads]() -> QCoro::Task<bool> {
    ++reads;
    co_return true;
  };
  const auto text = [&reads]() -> QCoro::Task<QString> {
    ++reads;
    co_return QStringLiteral("bridge");
  };
  // The same counting callback stands behind several settings, so reads gives the total and not
  // which setting was read.
  s.receiptPrintingEnabled = s.showProductsWithoutImage = s.showProductImages = s.scaleEnabled =
      flag;
  s.scaleMode = s.scaleBridgeUrl = text;
  EXPECT_EQ(runTask(TillSync::readDisplay(s)).scaleMode, QStringLiteral("bridge"));
  EXPECT_EQ(reads, 6);
  reads = 0;
  bool open = true;
  // Closes the till from inside a read. The count of 2 below is one setting read before this one
  // plus this one; the four others are not touched. Moving this setting in the reading order would
  // change that number.
  s.showProductsWithoutImage = [&]() -> QCoro::Task<bool> {
    ++reads;
    open = false;
    co_return true;
  };
  EXPECT_THROW(runTask(TillSync::readDisplay(s, [&open] { return open; })), StateError);
  EXPECT_EQ(reads, 2);
}

// Three conditions must hold together: scale enabled, mode "bridge" and an address that is not
// blank. Each step below breaks one of them after restoring the one broken before, so each refusal
// has a single cause.
TEST(TillSync, OnlyABridgeInBridgeModeWithAnAddressIsPolled) {
  TillDisplay d;
  d.scaleEnabled = true;
  d.scaleMode = QStringLiteral("bridge");
  // The surrounding spaces are there to show that the address is trimmed before it is handed out.
  d.scaleBridgeUrl = QStringLiteral(" http://127.0.0.1:1 ");
  EXPECT_EQ(d.bridgeToPoll(), QStringLiteral("http://127.0.0.1:1"));
  d.scaleMode = QStringLiteral("usb");
  EXPECT_EQ(d.bridgeToPoll(), std::nullopt);
  d.scaleMode = QStringLiteral("bridge");
  d.scaleBridgeUrl = QStringLiteral("  ");
  EXPECT_EQ(d.bridgeToPoll(), std::nullopt);
  d.scaleBridgeUrl = QStringLiteral("http://127.0.0.1:1");
  d.scaleEnabled = false;
  EXPECT_EQ(d.bridgeToPoll(), std::nullopt);
}

TEST(ScaleReply, ReadsWeightUnitAndStatus) {
  struct Case {
    const char* body;
    std::optional<double> weight;  // none: not a reading
    const char* label;
  };
  // The label is the weight with three decimals, a space, the unit, a space and the status in
  // brackets, so an empty unit leaves two spaces, as in "0.000  ()". Weights that are not finite
  // numbers become 0: "1e400" is too large for a double and ends like "inf" and "nan". Text is
  // trimmed before it is read, so " -0.25 " gives -0.25. Markup in the unit stays as literal text.
  // A reply that is not an object is no reading at all, which differs from an empty object, a
  // reading of 0.
  const std::vector<Case> cases{
      {R"({"weight":"1.5","unit":"kg","status":"ok"})", 1.5, "1.500 kg (ok)"},
      {R"({})", 0, "0.000  ()"},
      {R"({"weight":2,"unit":3,"status":null})", 2, "2.000 3 ()"},
      {R"({"weight":"abc"})", 0, "0.000  ()"},
      {R"({"weight":"nan"})", 0, "0.000  ()"},
      {R"({"weight":"inf"})", 0, "0.000  ()"},
      {R"({"weight":"1e400"})", 0, "0.000  ()"},
      {R"({"weight":true})", 0, "0.000  ()"},
      {R"({"weight":" -0.25 "})", -0.25, "-0.250  ()"},
      {R"({"unit":"<b>kg</b>"})", 0, "0.000 <b>kg</b> ()"},
      {R"([1,2])", std::nullopt, ""},
      {R"("1.5")", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::optional<ScaleReading> reading = parseScaleReply(Json::parse(c.body));
    ASSERT_EQ(reading.has_value(), c.weight.has_value());
    if (!reading) continue;
    EXPECT_DOUBLE_EQ(reading->weight, *c.weight);
    EXPECT_EQ(reading->label, QString::fromUtf8(c.label));
  }
}

// Local bridges made in a test are destroyed before the fixture's server member, so a bridge does
// not outlive the server it polls.
class ScaleBridgeTest : public ::testing::Test {
 protected:
  std::unique_ptr<ScaleBridge> bridge(const QString& url) {
    // 50 ms between ticks and 300 ms as the limit for one request, short enough for the tests to
    // see both in real time.
    return std::make_unique<ScaleBridge>(url, 50ms, 300ms);
  }
  test::FakeServer server;
};

TEST_F(ScaleBridgeTest, AFailedPollKeepsTheWeightButNeverOffersIt) {
  server.on("GET", QStringLiteral("/weight"),
            FakeResponse::json({{"weight", "1.5"}, {"unit", "kg"}, {"status", "ok"}}));
  auto scale = bridge(server.url());
  // The dash stands until the first poll has answered, so it can be told apart from a measured
  // zero.
  EXPECT_EQ(scale->label(), QStringLiteral("—"));
  runTask(scale->poll());
  EXPECT_EQ(scale->label(), QStringLiteral("1.500 kg (ok)"));
  EXPECT_EQ(scale->usableWeight(), 1.5);

  // A list changes nothing; a server error or junk is unavailable, the weight kept.
  server.on("GET", QStringLiteral("/weight"), FakeResponse::json(Json::array({1})));
  runTask(scale->poll());
  EXPECT_EQ(scale->label(), QStringLiteral("1.500 kg (ok)"));
  // The first answer carries a valid weight of 2 under status 500: the status decides, so the 2
  // must not replace the kept 1.5. The other two have status 200 and fail because of their bodies,
  // one unreadable and one of 5 MiB.
  for (FakeResponse answer :
       {FakeResponse::json({{"weight", 2}}, 500), FakeResponse{200, {}, QByteArray("junk{")},
        FakeResponse{200, {}, QByteArray(5 * 1024 * 1024, '1')}}) {
    // The loop variable is a copy, since the elements of a braced list are const; that is why it
    // can be moved from here.
    server.on("GET", QStringLiteral("/weight"), std::move(answer));
    runTask(scale->poll());
    EXPECT_EQ(scale->label(), QStringLiteral("indisponible"));
    EXPECT_DOUBLE_EQ(scale->weight(), 1.5);
    EXPECT_FALSE(scale->lastPollSucceeded());
    // weight() still gives 1.5 while usableWeight() gives nothing. Code that puts a weight on a
    // sale has to ask the latter, or it would take a stale value.
    EXPECT_EQ(scale->usableWeight(), std::nullopt);
  }

  // A body without end is cut as it arrives, never taken in.
  test::EndlessAnswer endless("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
  auto flooded = bridge(QStringLiteral("http://127.0.0.1:%1").arg(endless.port()));
  // Measured just before the poll so that the difference covers the poll alone. It is the memory
  // of the whole process, hence a loose bound of 32 MiB rather than the exact size at which a body
  // is cut.
  const qint64 before = test::residentBytes();
  runTask(flooded->poll());
  EXPECT_EQ(flooded->label(), QStringLiteral("indisponible"));
  EXPECT_LT(test::residentBytes() - before, 32LL * 1024 * 1024);

  // One good answer ends the unavailable state. An empty object reads as 0, and that zero is
  // offered as usable: an empty optional means a failed poll, not an empty scale.
  server.on("GET", QStringLiteral("/weight"), FakeResponse::json(Json::object()));
  runTask(scale->poll());
  EXPECT_EQ(scale->label(), QStringLiteral("0.000  ()"));
  EXPECT_EQ(scale->usableWeight(), 0.0);

  // A refused connection and an address that is not HTTP end in the same label as a bad answer,
  // without an exception leaving poll().
  auto closed = bridge(QStringLiteral("http://127.0.0.1:%1").arg(test::closedPort()));
  runTask(closed->poll());
  EXPECT_EQ(closed->label(), QStringLiteral("indisponible"));
  auto notHttp = bridge(QStringLiteral("file:///etc"));
  runTask(notHttp->poll());
  EXPECT_EQ(notHttp->label(), QStringLiteral("indisponible"));
}

TEST_F(ScaleBridgeTest, AHangingBridgeHoldsOneRequestForTheLimitAtMost) {
  server.on("GET", QStringLiteral("/weight"), FakeResponse::hanging());
  auto scale = bridge(server.url());
  // Polling by timer, unlike the direct poll() calls above, is needed here: the ticks are what
  // could pile up requests.
  scale->start();
  ASSERT_TRUE(test::waitUntil([&] { return scale->isPolling(); }));
  // Ticks every 50 ms while the request waits: still one request.
  test::processEventsFor(200ms);
  // 200 ms hold about four ticks but stay under the 300 ms limit, so the first request is still
  // open and the ticks in between must have been skipped.
  EXPECT_EQ(server.requestsTo(QStringLiteral("/weight")).size(), 1);
  ASSERT_TRUE(test::waitUntil([&] { return scale->label() == QLatin1String("indisponible"); }, 2s));
  scale->stop();
  // Closed while a request waits: nothing touches it afterwards.
  auto closing = bridge(server.url());
  // The task is kept while its bridge is destroyed. The 400 ms of events that follow go past the
  // 300 ms limit, so a late timeout or reply would get its chance to touch the dead object; the
  // check is that the test gets through this without crashing.
  auto polling = closing->poll();
  closing.reset();
  test::processEventsFor(400ms);
}

TEST(TillLayout, WidthsAndTiles) {
  // Widths are tested in pairs on both sides of each limit: 899 and 900 for the third column, 1279
  // and 1280 for the wider rail, 559 and 560 for the fourth grid column.
  EXPECT_FALSE(TillLayout::forWidth(899).wide);
  EXPECT_EQ(TillLayout::forWidth(899).railWidth, 180);
  // Three columns from 900; below 1280 the cart takes room from the rail.
  EXPECT_TRUE(TillLayout::forWidth(900).wide);
  EXPECT_EQ(TillLayout::forWidth(900).railWidth, 180);
  EXPECT_EQ(TillLayout::forWidth(900).cartWidth, 340);
  EXPECT_EQ(TillLayout::forWidth(1279).cartWidth, 340);
  EXPECT_EQ(TillLayout::forWidth(1280).railWidth, 260);
  EXPECT_EQ(TillLayout::forWidth(1280).cartWidth, 260);
  EXPECT_EQ(TillLayout::gridColumns(559), 3);
  EXPECT_EQ(TillLayout::gridColumns(560), 4);
  // The ratio is width over height: 0.82 gives a tile taller than wide, 2.0 one twice as wide as
  // high.
  EXPECT_DOUBLE_EQ(TillLayout::tileRatio(true), 0.82);
  EXPECT_DOUBLE_EQ(TillLayout::tileRatio(false), 2.0);
  // 600 is past the limit of 560, so there are four columns. With 18 taken off for spacing, 582 /
  // 4 is 145 in whole numbers.
  EXPECT_EQ(TillLayout::tileWidth(600), (600 - 18) / 4);
  // At ratio 2.0 a tile 145 wide comes to 72.5, so the expected 73 shows that the height is
  // rounded and not cut off.
  EXPECT_EQ(TillLayout::tileHeight(600, false), 73);
}

TEST(TillLayout, MoneyInTheBaseCurrency) {
  struct Case {
    const char* config;
    int decimals;
  };
  // Without a "currency" key the base is MAD, so an entry for EUR is ignored and the default of 2
  // decimals holds; naming EUR as the currency makes its entry count. A fraction is cut, 3.7 to 3.
  // Values such as 9, -1 or text fall back to 2, as does a list that is really an object, and an
  // element that is not an object is passed over.
  const std::vector<Case> cases{
      {R"({})", 2},
      {R"({"currencies":[{"code":"MAD","decimals":0}]})", 0},
      {R"({"currencies":[{"code":"EUR","decimals":0}]})", 2},
      {R"({"currencies":[{"code":"MAD","decimals":3.7}]})", 3},
      {R"({"currencies":{"code":"MAD","decimals":0}})", 2},
      {R"({"currencies":[{"code":"MAD","decimals":"x"}]})", 2},
      {R"({"currencies":[{"code":"MAD","decimals":9}]})", 2},
      {R"({"currencies":[{"code":"MAD","decimals":-1}]})", 2},
      {R"({"currencies":[3, {"code":"MAD"}]})", 2},
      {R"({"currency":"EUR","currencies":[{"code":"EUR","decimals":1}]})", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    EXPECT_EQ(baseDecimals(Json::parse(c.config)), c.decimals);
  }
  const Json noDecimals = Json::parse(R"({"currencies":[{"code":"MAD","decimals":0}]})");
  // Amounts are in hundredths whatever the currency shows: 1200 is 12 with no decimals and 12,00
  // with two. The space before the code is non-breaking, and the trailing space belongs to the
  // expected text.
  EXPECT_EQ(tillMoney(1200, noDecimals, QStringLiteral("fr")), QStringLiteral("12\u00A0MAD "));
  EXPECT_EQ(tillMoney(1200, Json::object(), QStringLiteral("fr")),
            QStringLiteral("12,00\u00A0MAD "));
  // U+200F is the right-to-left mark, which gives the amount its direction in Arabic text.
  EXPECT_TRUE(tillMoney(1200, Json::object(), QStringLiteral("ar")).startsWith(QChar(0x200F)));
  // One cent above the limit shows a dash instead of an amount.
  EXPECT_EQ(tillMoney(kMaxCents + 1, Json::object(), QStringLiteral("fr")), QStringLiteral("—"));
  EXPECT_EQ(baseCurrency(Json::parse(R"({"currency":7})")), QStringLiteral("MAD"));
}

CartLineModel line(int64_t cents, int64_t quantity = 1) {
  CartLineModel l;
  l.itemId = 1;
  l.name = QStringLiteral("Soin");
  l.unitPriceCents = cents;
  l.quantity = quantity;
  return l;
}

// The chips have a fixed order that the indexes below rely on: place, staff, session, day. A
// delivery adds the customer at index 2, which makes five.
TEST(TillLayout, ContextChips) {
  const AppStrings fr = AppStrings::of(QStringLiteral("fr"));
  const auto texts = [&](const CartState& cart, const std::optional<Json>& staff,
                         const ContextFacts& facts) {
    QStringList out;
    for (const ContextChip& chip : contextChips(cart, staff, facts, fr)) out << chip.text();
    return out;
  };
  CartState cart;
  EXPECT_EQ(texts(cart, Json{{"name", "Lina"}, {"id", 7}}, {std::nullopt, 12, "2026-05-01"}),
            QStringList({"Cabine : Vente directe", "Praticienne : Lina #7", "Session : 12",
                         "Journée : 2026-05-01"}));
  EXPECT_EQ(texts(cart, Json{{"name", "Lina"}}, {std::nullopt, 12, std::nullopt})[1],
            QStringLiteral("Praticienne : Lina"));
  // No staff id: the session is not known even when a row came.
  EXPECT_EQ(texts(cart, Json{{"name", "Lina"}}, {std::nullopt, 12, std::nullopt})[2],
            QStringLiteral("Session : —"));
  EXPECT_EQ(texts(cart, std::nullopt, {})[1], QStringLiteral("Praticienne : —"));
  EXPECT_EQ(texts(cart, std::nullopt, {})[3], QStringLiteral("Journée : ") + fr.noDay());

  // With an id but no name, the label is built from the number, "Cabine 5"; a name in the facts
  // takes its place. This cart keeps its table for the destination label further down.
  cart.tableId = 5;
  EXPECT_EQ(texts(cart, std::nullopt, {})[0], QStringLiteral("Cabine : Cabine 5"));
  EXPECT_EQ(texts(cart, std::nullopt, {QStringLiteral("Jasmin"), {}, {}})[0],
            QStringLiteral("Cabine : Jasmin"));

  CartState delivery;
  delivery.deliveryMethodId = 2;
  // Neither the method nor the customer has a name, so the first chip shows a dash and the
  // customer chip falls back to the phone number.
  delivery.deliveryPhone = QStringLiteral("0612");
  const QStringList chips = texts(delivery, std::nullopt, {});
  ASSERT_EQ(chips.size(), 5);
  EXPECT_EQ(chips[0], QStringLiteral("Livraison : —"));
  EXPECT_EQ(chips[2], QStringLiteral("Nom du client : 0612"));
  EXPECT_EQ(destinationLabel(delivery, fr), QStringLiteral("Livraison"));
  EXPECT_EQ(destinationIcon(delivery), TillIcon::delivery);
  EXPECT_EQ(destinationLabel(cart, fr), QStringLiteral("Cabine"));
  EXPECT_EQ(destinationLabel(CartState(), fr), QStringLiteral("Vente directe"));

  // In Arabic the day's date reads as written, as on the orders screen.
  const AppStrings ar = AppStrings::of(QStringLiteral("ar"));
  const QList<ContextChip> arabic =
      contextChips(CartState(), std::nullopt, {std::nullopt, 12, "2026-05-01"}, ar);
  EXPECT_EQ(arabic.back().text(),
            ar.day() + QStringLiteral(" : ") + leftToRightIsolated(QStringLiteral("2026-05-01")));
}

TEST(TillLayout, FulfilmentLines) {
  const AppStrings fr = AppStrings::of(QStringLiteral("fr"));
  // The 7 is not an object and must be passed over without hiding the two methods after it. Method
  // 3 is flagged as a delivery, method 4 is not.
  const Json config = Json::parse(
      R"({"delivery_methods":[7, {"id":3,"is_delivery":true}, {"id":4,"is_delivery":false}]})");
  struct Case {
    const char* what;
    CartState cart;
    QStringList lines;
    TillIcon icon;
  };
  CartState takeAway;
  takeAway.customerName = QStringLiteral("Sara");
  takeAway.customerPhone = QStringLiteral("212612345678");
  CartState tableOnly;
  tableOnly.tableId = 2;
  CartState tableCustomer = tableOnly;
  tableCustomer.customerPhone = QStringLiteral("212600000000");
  // Method 4 is not flagged, yet the address alone makes this cart a delivery. The pickup cart
  // below uses the same method without an address and stays with the shop icon.
  CartState addressed;
  addressed.deliveryMethodId = 4;
  addressed.deliveryMethodName = QStringLiteral("Coursier");
  addressed.deliveryAddress = QStringLiteral("Rue 1");
  // No method name is set, so the generic "Livraison" heads its lines.
  CartState flagged;
  flagged.deliveryMethodId = 3;
  flagged.deliveryCustomerName = QStringLiteral("Nora");
  CartState pickup;
  pickup.deliveryMethodId = 4;
  pickup.deliveryMethodName = QStringLiteral("Retrait");
  const std::vector<Case> cases{
      {"take-away with a customer",
       takeAway,
       {"Service sur place", "Sara", "212612345678"},
       TillIcon::shop},
      {"a table without customer", tableOnly, {}, TillIcon::person},
      {"a table with a customer", tableCustomer, {"212600000000"}, TillIcon::person},
      {"a method with an address", addressed, {"Coursier", "Rue 1"}, TillIcon::delivery},
      {"a flagged method", flagged, {"Livraison", "Nora"}, TillIcon::delivery},
      {"a method that is no delivery", pickup, {"Service sur place", "Retrait"}, TillIcon::shop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fulfilmentLines(c.cart, config, fr), c.lines);
    EXPECT_EQ(fulfilmentIcon(c.cart, config), c.icon);
  }
  EXPECT_EQ(fulfilmentLines(takeAway, Json::object(), fr).join(QStringLiteral(" · ")),
            QStringLiteral("Service sur place · Sara · 212612345678"));
  // The same cart is a delivery under the well-formed config. With a list that cannot be read the
  // flag is not found, and there is no address to decide it otherwise.
  EXPECT_FALSE(cartIsRealDelivery(flagged, Json::parse(R"({"delivery_methods":"x"})")));
}

TEST(TillLayout, Controls) {
  CartState empty;
  // An empty cart turns off what needs lines: hold, clear and checkout. Having no staff row does
  // not take the drawer away; an explicit refusal does, as checked below.
  TillControls c = TillControls::of(empty, false, std::nullopt);
  EXPECT_FALSE(c.hold);
  EXPECT_FALSE(c.clear);
  EXPECT_FALSE(c.checkout);
  EXPECT_TRUE(c.sync && c.drawer && c.destination);
  CartState full;
  full.lines = {line(1250, 2)};
  // The second argument blocks the controls even though the cart has lines; clear is the one that
  // stays on.
  c = TillControls::of(full, true, std::nullopt);
  EXPECT_TRUE(c.clear);
  EXPECT_FALSE(c.hold || c.checkout || c.sync || c.drawer || c.destination || c.customer);
  // A refusal of payments takes away checkout and the drawer, while the cart can still be held or
  // cleared.
  c = TillControls::of(full, false, Json{{"can_accept_payment", false}});
  EXPECT_TRUE(c.hold && c.clear);
  EXPECT_FALSE(c.checkout || c.drawer);
  c = TillControls::of(full, false, Json{{"can_accept_payment", true}});
  EXPECT_TRUE(c.checkout && c.drawer);
  const AppStrings fr = AppStrings::of(QStringLiteral("fr"));
  // The heading counts quantities and not lines: one line of 2 gives 2. The total is 1250 * 2 =
  // 2500 cents, shown as 25,00.
  EXPECT_EQ(fr.cartHeading(full.itemCount()), QStringLiteral("Panier (2)"));
  EXPECT_EQ(fr.checkoutButton(tillMoney(full.totalCents(), Json::object(), QStringLiteral("fr"))),
            QStringLiteral("Encaisser • 25,00\u00A0MAD "));
}

// Runs the destination code on the services of a real registry, so changes are observed in the
// cart controller and tables and menus come from rows in the test database.
class DestinationTest : public test::AppRegistryFixture {
 protected:
  CartController& cart() { return registry->cartProvider(); }
  void addTable(int64_t id, std::optional<int64_t> menu) {
    PosTablesCompanion t;
    t.id = id;
    t.code = QStringLiteral("C%1").arg(id);
    t.name = QStringLiteral("Cabine %1").arg(id);
    t.menuId = menu;
    runTask(db.insert(db.posTables, t));
  }
  void addMenu(int64_t id) {
    MenusCompanion m;
    m.id = id;
    m.name = QStringLiteral("Menu %1").arg(id);
    runTask(db.insert(db.menus, m));
  }
  // Table ids, direct sale and delivery share one integer type; an empty optional means that no
  // answer was given.
  DestinationStep apply(std::optional<int64_t> answer) {
    return runTask(Destination::apply(destinationServicesOf(*registry), answer));
  }
  void check() {
    runTask(Destination::checkMenu(destinationServicesOf(*registry), [] { return true; }));
  }
};

TEST_F(DestinationTest, AnswersChangeTheCart) {
  addTable(1, 2);
  addTable(2, std::nullopt);
  cart().selectMenu(1);
  cart().selectCategory(9);

  EXPECT_EQ(apply(std::nullopt), DestinationStep::none);
  EXPECT_EQ(cart().state()->tableId, std::nullopt);
  // Table 1 carries menu 2, so the cart leaves menu 1 and drops category 9, which was chosen under
  // the old menu.
  EXPECT_EQ(apply(1), DestinationStep::table);
  EXPECT_EQ(cart().state()->tableId, 1);
  EXPECT_EQ(cart().state()->menuId, 2);
  EXPECT_EQ(cart().state()->categoryId, std::nullopt);

  cart().selectCategory(4);
  // Table 2 has no menu of its own, so both the current menu and the category picked under it are
  // kept.
  EXPECT_EQ(apply(2), DestinationStep::table);
  EXPECT_EQ(cart().state()->tableId, 2);
  EXPECT_EQ(cart().state()->menuId, 2);
  EXPECT_EQ(cart().state()->categoryId, 4);

  // Fills every delivery field, so that the direct sale after it has something to clear in each of
  // them.
  cart().selectDelivery(QStringLiteral("Rue 1"), QStringLiteral("Nora"), 3, QStringLiteral("k"),
                        QStringLiteral("Coursier"), QStringLiteral("0612"));
  EXPECT_EQ(apply(kDirectSale), DestinationStep::direct);
  const CartState& direct = *cart().state();
  EXPECT_FALSE(direct.tableId || direct.deliveryMethodId || direct.deliveryMethodKey ||
               direct.deliveryMethodName || direct.deliveryCustomerName || direct.deliveryPhone ||
               direct.deliveryAddress);
  EXPECT_EQ(apply(kDeliveryAnswer), DestinationStep::delivery);
  // A table that is gone: chosen, the menu left.
  EXPECT_EQ(apply(44), DestinationStep::table);
  EXPECT_EQ(cart().state()->tableId, 44);
  EXPECT_EQ(cart().state()->menuId, 2);
}

TEST_F(DestinationTest, TheMenuCheckKeepsTheCartOnAMenuThatExists) {
  addMenu(5);
  addMenu(3);
  // No menu has id 99, so the check must choose one. It takes 3 although 5 was inserted first; a
  // menu that exists, as 5 below, is left alone.
  cart().selectMenu(99);
  check();
  EXPECT_EQ(cart().state()->menuId, 3);
  cart().selectMenu(5);
  check();
  EXPECT_EQ(cart().state()->menuId, 5);
  // With no menu left to fall back on, the cart's menu becomes empty rather than keeping an id
  // without a row.
  runTask(db.removeAll(db.menus));
  check();
  EXPECT_EQ(cart().state()->menuId, std::nullopt);

  // Closed before the check: nothing changes.
  addMenu(3);
  // Menu 3 exists again and would be chosen, so the menu staying empty is due to the predicate
  // alone.
  runTask(Destination::checkMenu(destinationServicesOf(*registry), [] { return false; }));
  EXPECT_EQ(cart().state()->menuId, std::nullopt);
}

// Requests are only noted and the check runs later from the event loop, which is why runs is still
// 0 after five of them.
TEST(MenuCheckScheduler, ABurstRunsOneCheck) {
  int runs = 0;
  MenuCheckScheduler scheduler([&runs]() -> QCoro::Task<> {
    ++runs;
    co_return;
  });
  for (int i = 0; i < 5; ++i) scheduler.request();
  EXPECT_TRUE(scheduler.isScheduled());
  EXPECT_EQ(runs, 0);
  ASSERT_TRUE(test::waitUntil([&] { return runs == 1; }));
  // Leaves time for surplus checks to run; without it the count of 1 could be read before a second
  // one had its turn.
  test::processEventsFor(20ms);
  EXPECT_EQ(runs, 1);
  // A request after the check has run must schedule a new one; a scheduler that stayed marked as
  // scheduled would swallow it and the wait would time out.
  scheduler.request();
  ASSERT_TRUE(test::waitUntil([&] { return runs == 2; }));
}

}  // namespace
}  // namespace corvanta
