// Two tills play a salon's day against the demo salon: random sales, settlings, splits, merges
// and closings on either till, through link faults and restarts; then both sync and the money is
// judged from the databases and from what the salon holds. CI plays a fixed list of seeds, one
// test each; CORVANTA_SALON_SEED replays one seed (CORVANTA_SALON_SEEDS: that many from it),
// CORVANTA_SALON_STEPS sets the steps of a day.
#include <gtest/gtest.h>

#include <QDir>
#include <QUrlQuery>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>

#include "app/journal/session_journal_model.h"
#include "app/orders/closings_elsewhere.h"
#include "app/orders/orders_screen_model.h"
#include "app/till/payment_calculator.h"
#include "app/till/sale_recorder.h"
#include "data/local/sale_state.h"
#include "data/local/shift_ledger.h"
#include "data/sync/pull_sync.h"
#include "demo_requests.h"
#include "demo_salon.h"
#include "fake_server.h"
#include "net/pos_api.h"
#include "orders_fixture.h"

namespace corvanta::test {
namespace {

const QString kApi = QStringLiteral("/api/v1/pos");

// The salon's items the tills sell (id, price in cents).
const std::vector<std::pair<int64_t, int64_t>> kItems = {{101, 12000}, {102, 15000}, {103, 8000},
                                                         {111, 30000}, {113, 20000}, {114, 5000}};

// The salon's appointments the tills cash: id, then each treatment's item and price in cents.
const std::pair<int64_t, std::vector<std::pair<int64_t, int64_t>>> kAppointments[] = {
    {501, {{112, 35000}}},
    {502, {{102, 15000}, {104, 25000}}},
    {503, {{121, 12000}, {122, 20000}}},
    {504, {{131, 15000}, {132, 10000}}}};

// The staff's PINs, by staff id less one.
const char* const kPins[] = {"1234", "2222", "3333"};

// What the link between the tills and the salon does for a while.
enum class Link { up, down, failing, pullFailing, losingAnswers };

// The demo salon behind a loopback server, with the link's faults in front of it.
class SalonLink {
 public:
  // A lenient salon keeps a second payment of a sale beside the first; the demo salon refuses it.
  SalonLink(Clock clock, bool lenient)
      : salon(std::move(clock), demo::Salon::Options{.lenient = lenient, .statePath = {}}) {
    server.setFallback([this](const RecordedRequest& r) { return _answer(r); });
  }

  demo::SalonReply call(const QByteArray& method, const QString& path, const QString& token,
                        const Json& body = Json(), const QString& query = {}) {
    demo::SalonRequest r;
    r.method = method;
    r.path = path;
    r.query = QUrlQuery(query);
    r.headers.append({"Authorization", "Bearer " + token.toUtf8()});
    if (!body.is_null()) r.body = QByteArray::fromStdString(body.dump());
    return salon.handle(r);
  }

  // A new terminal's token, paired as a till pairs.
  QString pair() {
    const Json started = call("POST", kApi + QStringLiteral("/pair"), {}).body;
    const QString uuid = fromUtf8(started.at("uuid").get<std::string>());
    for (int i = 0; i < 2; ++i) call("GET", kApi + QStringLiteral("/pair/") + uuid, {});
    const Json claimed = call("POST", kApi + QStringLiteral("/pair/%1/claim").arg(uuid), {}).body;
    return fromUtf8(claimed.at("token").get<std::string>());
  }

  demo::Salon salon;
  FakeServer server;
  Link link = Link::up;
  // Decides, for each split, merge or payment pushed, whether the salon refuses it outright (for
  // a reason of its own that changes nothing there); none: the salon's own rules only.
  std::function<bool(const QString& type)> refuses;

 private:
  FakeResponse _answer(const RecordedRequest& r) {
    const bool pull = r.path.endsWith(QStringLiteral("/sync/pull"));
    if (link == Link::down) return FakeResponse::closing();
    if (link == Link::failing || (link == Link::pullFailing && pull)) {
      return FakeResponse::json({{"message", "Service indisponible"}}, 503);
    }
    demo::SalonRequest request = salonRequestOf(r);
    Json refused = Json::array();
    if (refuses && r.path.endsWith(QStringLiteral("/sync/push"))) {
      Json body = Json::parse(r.body.toStdString());
      Json kept = Json::array();
      for (const Json& op : body.at("operations")) {
        const QString type = fromUtf8(op.value("type", ""));
        const bool reshape = type == QStringLiteral("order.split") ||
                             type == QStringLiteral("order.merged") ||
                             type == QStringLiteral("order.paid");
        if (reshape && refuses(type)) {
          refused.push_back(
              {{"uuid", op["uuid"]}, {"status", "failed"}, {"error", "Refusé par le salon."}});
        } else {
          kept.push_back(op);
        }
      }
      body["operations"] = kept;
      request.body = QByteArray::fromStdString(body.dump());
    }
    demo::SalonReply reply = salon.handle(request);
    if (!refused.empty() && reply.body.is_object() && reply.body.contains("results")) {
      for (const Json& result : refused) reply.body["results"].push_back(result);
    }
    // Applied by the salon, the answer lost on the way back.
    if (link == Link::losingAnswers && r.method == "POST") return FakeResponse::closing();
    return fakeResponseOf(reply);
  }
};

// What one closing counted and printed.
struct Closing {
  int till = 0;
  ClosingKind kind = ClosingKind::session;
  std::map<QString, int64_t> counted;  // the paid orders the confirmation summed, as summed
  int64_t countedCents = 0;
  int64_t shownCents = 0;  // cash and card as the confirmation showed them
  std::optional<QString> dayUuid;
  orders::SessionRef session;
  std::optional<Json> report;
  std::vector<Json> queued;  // the closing events it queued
  // What the lines of the counted sales in conflict come to beyond what is counted for them.
  int64_t conflictGapCents = 0;
};

// An appointment's ticket: the appointment and its treatments (item, price in cents).
struct Ticket {
  int64_t appointment = 0;
  std::vector<std::pair<int64_t, int64_t>> lines;
};

// One till: its database and secure store in their own folder, its repositories, sync worker
// and pull, and the orders screen's model; made again over the same files at a restart.
class Till {
 public:
  Till(int number, uint32_t seed, SalonLink& link, Clock clock, std::mt19937& random)
      : number(number), _link(link), _clock(std::move(clock)), _random(random) {
    _folder = testDataDir() + QStringLiteral("/%1/till-%2").arg(seed).arg(number);
    token = link.pair();
    switchOn();
  }
  ~Till() { switchOff(); }

  void switchOn() {
    const QString path = _folder + QStringLiteral("/till.sqlite");
    QDir().mkpath(_folder);
    db = std::make_shared<PosDatabase>(LazyConnection{[path] { return path; }});
    _store = std::make_unique<FileSecureStore>(_folder + QStringLiteral("/secure"));
    settings = std::make_shared<SettingsRepository>(*db, *_store);
    appState = std::make_shared<AppStateRepository>(*db);
    outbox = std::make_unique<OutboxRepository>(*db, _clock);
    orders =
        std::make_shared<OrdersRepository>(*db, *outbox, QStringLiteral("till-%1").arg(number));
    print = std::make_shared<RecordingPrintService>(*db, *settings);
    PosApiOptions options;
    options.connectTimeout = std::chrono::milliseconds(1500);
    options.receiveTimeout = std::chrono::milliseconds(1500);
    options.versionReader = [] { return QStringLiteral("1.0.0"); };
    const QString t = token;
    _api = std::make_unique<PosApi>(
        AppConfig(_link.server.url()),
        [t]() -> QCoro::Task<std::optional<QString>> { co_return t; }, options);
    _pull = std::make_unique<PullSync>(*_api, *db, PullSyncOptions{_clock});
    _worker = std::make_shared<SyncWorker>(*_api, *db, *outbox, *settings, *orders, _clock);
    PullSync* pulling = _pull.get();
    // The till's files are held only while a pass runs: a restart opens them again.
    _worker->setPullStep([pulling, this] {
      return closing::pullAndKeepReports([pulling] { return pulling->pull(); }, db, orders);
    });
    // The salon says the member signed in on another till: the window signs her out here.
    _worker->onStaffRevoked = [this](const Json&, int64_t member) {
      if (staffIdFrom(staffState) == member) staffState.reset();
      ++revocations;
    };
    model = std::make_unique<OrdersScreenModel>(_services(), _view());
    runTask(settings->setReceiptPrintMode(QStringLiteral("direct")));
    if (staffState) runTask(settings->setStaff(*staffState));
  }

  // Waits for every pass and background step, then drops every object.
  void switchOff() {
    if (!db) return;
    waitIdle();
    model.reset();
    _worker.reset();
    _pull.reset();
    _api.reset();
    print.reset();
    orders.reset();
    outbox.reset();
    appState.reset();
    settings.reset();
    _store.reset();
    db.reset();
  }

  void signIn(const Json& staff) {
    runTask(settings->setStaff(staff));
    staffState = staff;
  }
  bool signedIn() const { return staffState.has_value(); }

  // No pass nor background step of the screen under way: a step that starts from here meets
  // no pass the machine's speed would place before or after it.
  void waitIdle() {
    EXPECT_TRUE(
        waitUntil([this] { return _passes == 0 && OrdersScreenModel::backgroundWork() == 0; },
                  std::chrono::seconds(20)))
        << "till " << number << " still busy";
  }

  SyncOutcome pass() { return runTask(_pass(this), std::chrono::seconds(30)); }

  // A sale from the orders screen's "new order": the shift opens, the till screen sells.
  // Answers a paid sale's order.
  // `opened` runs once the till screen shows the cart, before it is paid or held.
  std::optional<QString> sell(bool paid, std::function<void()> opened = {}) {
    _selling = paid ? Selling::paid : Selling::held;
    _sold.reset();
    _opened = std::move(opened);
    runTask(model->newOrder(), std::chrono::seconds(30));
    _opened = {};
    _selling = Selling::none;
    return _sold;
  }

  // A paid sale from the cabins board (on `table`) or from an appointment's ticket (`ticket`):
  // the till screen opens there, not through the orders screen.
  std::optional<QString> sellAt(std::optional<int64_t> table, std::optional<Ticket> ticket) {
    _selling = Selling::paid;
    _sold.reset();
    _table = table;
    _ticket = std::move(ticket);
    runTask(_sellOn(this), std::chrono::seconds(30));
    _table.reset();
    _ticket.reset();
    _selling = Selling::none;
    return _sold;
  }

  Order order(const QString& uuid) {
    return runTask(db->getSingle(select(db->orders).where(db->orders.clientUuid == uuid)));
  }

  std::vector<Order> openOrders() {
    return runTask(db->get(select(db->orders)
                               .where(orders::openForPaymentFilter(db->orders))
                               .orderBy({db->orders.createdAt.asc()})));
  }

  // `shown` runs while the payment dialog is open, before the tender is handed over.
  void settle(const Order& order, std::function<void()> shown = {}) {
    _paying = std::move(shown);
    runTask(model->settle(order), std::chrono::seconds(30));
    _paying = {};
  }
  void split(const Order& order) { runTask(model->split(order), std::chrono::seconds(30)); }
  void merge(const Order& a, const Order& b) {
    model->clearFilters();
    model->toggleSelected(a.clientUuid);
    model->toggleSelected(b.clientUuid);
    runTask(model->merge(), std::chrono::seconds(30));
  }

  // A closing from the orders screen, confirmed with the items listed; `during` runs while the
  // confirmation is shown.
  std::optional<Closing> closeFromScreen(ClosingKind kind, std::function<void()> during = {}) {
    _during = std::move(during);
    _closing.reset();
    std::set<QString> before;
    for (const OutboxData& row : outboxRows()) before.insert(row.operationUuid);
    const size_t printed =
        kind == ClosingKind::day ? print->dayReports.size() : print->sessionReports.size();
    runTask(kind == ClosingKind::day ? model->closeDay() : model->closeSession(),
            std::chrono::seconds(30));
    _during = {};
    if (!_closing) return std::nullopt;
    // Read as queued: a later pull may give a pending closing the salon's name for its day.
    const QString type =
        kind == ClosingKind::day ? QStringLiteral("day.closed") : QStringLiteral("session.closed");
    for (const OutboxData& row : outboxRows()) {
      if (row.type == type && !before.contains(row.operationUuid)) {
        _closing->queued.push_back(Json::parse(row.payloadJson.toStdString()));
      }
    }
    // The report goes to the printer once the screen has given way.
    waitIdle();
    const std::vector<Json>& reports =
        kind == ClosingKind::day ? print->dayReports : print->sessionReports;
    if (reports.size() > printed) _closing->report = reports.back();
    return _closing;
  }

  std::vector<OutboxData> outboxRows() {
    return runTask(db->get(select(db->outbox).orderBy({byRowid(db->outbox)})));
  }

  const int number;
  QString token;
  std::optional<Json> staffState;
  std::shared_ptr<PosDatabase> db;
  std::shared_ptr<SettingsRepository> settings;
  std::shared_ptr<AppStateRepository> appState;
  std::unique_ptr<OutboxRepository> outbox;
  std::shared_ptr<OrdersRepository> orders;
  std::shared_ptr<RecordingPrintService> print;
  std::unique_ptr<OrdersScreenModel> model;
  std::vector<QString> messages;
  int revocations = 0;

 private:
  enum class Selling { none, paid, held };

  static QCoro::Task<SyncOutcome> _pass(Till* till) {
    ++till->_passes;
    std::shared_ptr<SyncWorker> worker = till->_worker;
    SyncOutcome outcome;
    try {
      auto passing = worker->syncOnce();
      outcome = co_await passing;
    } catch (...) {
      --till->_passes;
      throw;
    }
    --till->_passes;
    co_return outcome;
  }

  // A tender for `total`: cash, card, or both.
  PaymentOutcome _tender(int64_t total) {
    switch (std::uniform_int_distribution<int>(0, 2)(_random)) {
      case 0:
        return {PaymentMethod::cash, total, 0, {}, {}, {}};
      case 1:
        return {PaymentMethod::card, 0, total, {}, {}, {}};
      default: {
        const int64_t cash =
            std::uniform_int_distribution<int64_t>(1, std::max<int64_t>(1, total - 1))(_random);
        return {PaymentMethod::mixed, cash, total - cash, {}, {}, {}};
      }
    }
  }

  std::shared_ptr<CartState> _cart() {
    auto cart = std::make_shared<CartState>();
    const int lines = std::uniform_int_distribution<int>(1, 3)(_random);
    for (int i = 0; i < lines; ++i) {
      const auto& [id, price] =
          kItems[std::uniform_int_distribution<size_t>(0, kItems.size() - 1)(_random)];
      CartLineModel line;
      line.itemId = id;
      line.name = QStringLiteral("Prestation %1").arg(id);
      // Now and then an open price: one item at two prices in one sale.
      line.unitPriceCents =
          std::uniform_int_distribution<int>(0, 4)(_random) == 0
              ? price / 2 + 500 * std::uniform_int_distribution<int>(0, 3)(_random)
              : price;
      line.quantity = std::uniform_int_distribution<int>(1, 3)(_random);
      line.unit = QStringLiteral("piece");
      cart->lines.append(line);
    }
    return cart;
  }

  static QCoro::Task<> _sellOn(Till* till) {
    if (till->_selling == Selling::none) co_return;
    SaleServices s;
    OrdersRepository* repository = till->orders.get();
    s.record = [repository](NewOrder sale, std::optional<int64_t> appointment) {
      return repository->createOrder(std::move(sale), appointment);
    };
    std::shared_ptr<SettingsRepository> settings = till->settings;
    s.receiptPrintMode = [settings] { return settings->receiptPrintMode(); };
    s.storedStaff = [settings] { return settings->staff(); };
    s.staffState = [till] { return till->staffState; };
    s.clearCart = [] {};
    s.printService = till->print;
    const std::shared_ptr<CartState> cart = till->_cart();
    cart->tableId = till->_table;
    if (till->_ticket) {
      cart->lines.clear();
      for (const auto& [id, price] : till->_ticket->lines) {
        CartLineModel line;
        line.itemId = id;
        line.name = QStringLiteral("Prestation %1").arg(id);
        line.unitPriceCents = price;
        line.quantity = 1;
        line.unit = QStringLiteral("piece");
        cart->lines.append(line);
      }
      cart->reservationId = till->_ticket->appointment;
    }
    if (till->_opened) till->_opened();
    const SaleScreen screen{[] { return true; }, [](bool) {}};
    if (till->_selling == Selling::held) {
      auto holding = SaleRecorder::hold(s, cart, screen);
      co_await holding;
      co_return;
    }
    const PaymentOutcome tender = till->_tender(cart->totalCents());
    PaymentStep pay = [tender](int64_t) -> QCoro::Task<std::optional<PaymentOutcome>> {
      co_return tender;
    };
    auto paying = SaleRecorder::checkout(s, cart, false, pay, screen);
    till->_sold = co_await paying;
  }

  static QCoro::Task<std::optional<PaymentDetails>> _payOn(Till* till, SettleRequest request) {
    const PaymentOutcome o = till->_tender(request.order.totalCents);
    if (till->_paying) till->_paying();
    PaymentDetails d;
    d.paymentMethod = paymentMethodName(o.method);
    d.cashCents = o.cashCents;
    d.cardCents = o.cardCents;
    co_return d;
  }

  // Some of one of the order's lines, as the split dialog hands them over.
  static QCoro::Task<std::optional<SplitRequest>> _splitOn(Till* till, Order order) {
    const OrderItemsTable& l = till->db->orderItems;
    auto reading =
        till->db->get(select(l).where(l.orderUuid == order.clientUuid).orderBy({l.id.asc()}));
    const std::vector<OrderItem> lines = co_await reading;
    if (lines.empty()) co_return std::nullopt;
    const OrderItem& chosen =
        lines[std::uniform_int_distribution<size_t>(0, lines.size() - 1)(till->_random)];
    CartLine line;
    line.itemId = chosen.itemId;
    line.name = chosen.name;
    line.quantity = std::uniform_int_distribution<int64_t>(1, chosen.quantity)(till->_random);
    line.unitPriceCents = chosen.unitPriceCents;
    line.optionIds = orders::optionIds(chosen);
    line.comment = chosen.comment;
    co_return SplitRequest{{line}, std::nullopt};
  }

  // What the confirmation shows is read again here, the sales it counts with it; then what
  // happens while the dialog is open happens.
  static QCoro::Task<std::optional<bool>> _confirmOn(Till* till, ClosingKind kind,
                                                     closing::ClosingTotals shown) {
    Closing c;
    c.till = till->number;
    c.kind = kind;
    PosDatabase* db = till->db.get();
    OrdersRepository* repository = till->orders.get();
    const int64_t member = staffIdFrom(till->staffState).value_or(0);
    auto reading = db->run([db, repository, kind, member, &c](Connection& conn) {
      std::vector<Order> counted;
      if (kind == ClosingKind::day) {
        c.dayUuid = repository->openDayClientUuidIn(conn);
        counted = ShiftLedger(*db).dayOrdersIn(conn, c.dayUuid);
      } else {
        c.session = repository->currentSessionIn(conn, member);
        counted = ShiftLedger(*db).sessionOrdersIn(conn, c.session);
      }
      for (const Order& o : counted) {
        if (!orders::isPaid(o)) continue;
        // Summed as the confirmation sums: the parts taken, else the whole total.
        const int64_t cents =
            o.cashCents > 0 || o.cardCents > 0 ? o.cashCents + o.cardCents : o.totalCents;
        c.counted[o.clientUuid] = cents;
        c.countedCents += cents;
        if (o.serverConflict) {
          for (const OrderItem& line :
               conn.get(select(db->orderItems).where(db->orderItems.orderUuid == o.clientUuid))) {
            c.conflictGapCents += orders::lineTotal(line);
          }
          c.conflictGapCents -= cents;
        }
      }
    });
    co_await reading;
    c.shownCents = shown.cashCents + shown.cardCents;
    till->_closing = c;
    if (till->_during) till->_during();
    co_return true;
  }

  OrdersServices _services() {
    OrdersServices s{.database = db,
                     .settings = settings,
                     .appState = appState,
                     .orders = orders,
                     .print = print};
    s.syncOnce = [this] { return _pass(this); };
    s.terminalConfig = [] { return Json{{"currency", "MAD"}}; };
    s.staffState = [this] { return staffState; };
    s.signOut = [this]() -> QCoro::Task<> {
      auto clearing = settings->clearStaff();
      co_await clearing;
      staffState.reset();
    };
    s.strings = [] { return AppStrings::of(QStringLiteral("fr")); };
    s.clock = _clock;
    return s;
  }

  OrdersScreenView _view() {
    OrdersScreenView v;
    v.showMessage = [this](const QString& m, std::chrono::milliseconds) { messages.push_back(m); };
    v.pay = [this](SettleRequest r) { return _payOn(this, std::move(r)); };
    v.askSplit = [this](Order o) { return _splitOn(this, std::move(o)); };
    v.pickTable = []() -> QCoro::Task<std::optional<int64_t>> { co_return int64_t{0}; };
    v.confirmClosing = [this](ClosingKind k, closing::ClosingTotals t, bool) {
      return _confirmOn(this, k, t);
    };
    v.openSales = [this] { return _sellOn(this); };
    return v;
  }

  SalonLink& _link;
  Clock _clock;
  std::mt19937& _random;
  QString _folder;
  std::unique_ptr<FileSecureStore> _store;
  std::unique_ptr<PosApi> _api;
  std::unique_ptr<PullSync> _pull;
  std::shared_ptr<SyncWorker> _worker;
  int _passes = 0;
  Selling _selling = Selling::none;
  std::function<void()> _during;
  std::function<void()> _opened;
  std::function<void()> _paying;
  std::optional<int64_t> _table;
  std::optional<Ticket> _ticket;
  std::optional<Closing> _closing;
  std::optional<QString> _sold;
};

int64_t centsOf(const Json& map, const char* key) {
  const auto it = map.find(key);
  if (it == map.end() || !it->is_number()) return 0;
  return std::llround(it->get<double>() * 100);
}

bool isLiveStatus(const std::string& status) { return status != "cancelled" && status != "merged"; }

// The day the salon files a sale in, as a salon sends it (a sale has no day of its own): its
// first payment's, else its session's; null when neither names one.
Json salonDayOf(const Json& held, const Json& order) {
  for (const Json& payment : order.value("payments", Json::array())) {
    if (!payment.value("business_day_id", Json()).is_null()) return payment["business_day_id"];
  }
  const Json session = order.value("staff_session_id", Json());
  for (const Json& s : held.at("sessions")) {
    if (s.value("id", Json()) == session && !session.is_null())
      return s.value("business_day_id", Json());
  }
  return Json();
}

// What a till took for a sale, as its payment event says.
struct Taken {
  int64_t cash = 0;
  int64_t card = 0;
};

// The payments a till's own events recorded, by sale.
std::map<QString, Taken> takenOn(Till& till) {
  std::map<QString, Taken> taken;
  for (const OutboxData& row : till.outboxRows()) {
    const Json p = Json::parse(row.payloadJson.toStdString());
    if (row.type != "order.paid" &&
        (row.type != "order.created" || p.value("payment_status", "") != "paid")) {
      continue;
    }
    Taken& t = taken[fromUtf8(p.value("client_uuid", ""))];
    for (const Json& part : p.value("payments", Json::array())) {
      (part.value("method", "") == "card" ? t.card : t.cash) += centsOf(part, "amount");
    }
  }
  return taken;
}

// One seed's day: the steps, the final sync, then every judgement; returns the broken ones.
class DayOfWork {
 public:
  // A racing day adds what two tills do to one sale before they hear of each other, the sales
  // from the cabins board and appointments, sign-ins elsewhere and the night's closings, and
  // judges the reports and the double collections.
  DayOfWork(uint32_t seed, bool racing, bool lenient)
      : _seed(seed), _racing(racing), _lenient(lenient), _random(seed) {}

  // The broken invariants, each with what broke it; empty when all held.
  std::map<std::string, std::vector<std::string>> play(int steps) {
    SalonLink link([this] { return _now; }, _lenient);
    _link = &link;
    const QString manager = link.pair();
    for (int i = 0; i < 3; ++i) {
      _staff[i] =
          link.call("GET", kApi + QStringLiteral("/staff/%1").arg(i + 1), manager).body.at("staff");
    }
    std::vector<std::unique_ptr<Till>> tills;
    for (int i = 0; i < 2; ++i) {
      tills.push_back(std::make_unique<Till>(
          i + 1, _seed, link, [this] { return _now; }, _random));
      tills.back()->pass();
      tills.back()->signIn(_staff[_memberOf[i]]);
    }
    int faultLeft = 0;
    std::vector<QDateTime> lastPass(tills.size(), _now);
    for (int step = 0; step < steps; ++step) {
      for (auto& t : tills) t->waitIdle();
      _now = _now.addSecs(std::uniform_int_distribution<int>(5, 90)(_random));
      if (faultLeft > 0 && --faultLeft == 0) link.link = Link::up;
      // The orders screen's pass every 20 s.
      for (size_t i = 0; i < tills.size(); ++i) {
        if (lastPass[i].secsTo(_now) < OrdersScreenModel::kSyncEvery.count()) continue;
        tills[i]->pass();
        lastPass[i] = _now;
      }
      const int who = std::uniform_int_distribution<int>(0, 1)(_random);
      Till& till = *tills[who];
      Till& other = *tills[1 - who];
      if (!till.signedIn()) till.signIn(_staff[_memberOf[who]]);
      if (_racing && !other.signedIn()) other.signIn(_staff[_memberOf[1 - who]]);
      const int roll = std::uniform_int_distribution<int>(0, _racing ? 119 : 99)(_random);
      if (roll < 30) {
        if (const auto sold = till.sell(true)) _collected.insert(*sold);
        ++_done["paid"];
      } else if (roll < 42) {
        till.sell(false);
        ++_done["held"];
      } else if (roll < 54) {
        if (auto o = _anyOpen(till)) {
          till.settle(*o);
          if (orders::isPaid(till.order(o->clientUuid))) _collected.insert(o->clientUuid);
          ++_done["settle"];
        }
      } else if (roll < 62) {
        if (auto o = _anyOpen(till)) {
          till.split(*o);
          ++_done["split"];
        }
      } else if (roll < 69) {
        const std::vector<Order> open = _reallyOpen(till);
        if (open.size() >= 2) {
          std::vector<Order> two;
          std::sample(open.begin(), open.end(), std::back_inserter(two), 2, _random);
          till.merge(two[0], two[1]);
          ++_done["merge"];
        }
      } else if (roll < 75) {
        _record(till.closeFromScreen(ClosingKind::session));
      } else if (roll < 78) {
        // Now and then the other till closes the day and starts the next one meanwhile.
        std::function<void()> during;
        if (std::uniform_int_distribution<int>(0, 2)(_random) == 0) {
          during = [this, &other, &till, who] { _otherClosesTheDay(till, other, 1 - who); };
        }
        // At night each member closes her session, then the day is closed.
        if (other.signedIn()) _record(other.closeFromScreen(ClosingKind::session));
        _record(till.closeFromScreen(ClosingKind::day, during));
      } else if (roll < 88) {
        till.pass();
      } else if (roll < 95) {
        if (link.link == Link::up) {
          link.link = static_cast<Link>(std::uniform_int_distribution<int>(1, 4)(_random));
          faultLeft = std::uniform_int_distribution<int>(3, 15)(_random);
          ++_done["fault"];
        }
      } else if (roll < 100) {
        // The till is switched off and on again.
        till.switchOff();
        till.switchOn();
        ++_done["restart"];
        till.pass();
      } else {
        _race(roll - 100, till, other, who);
      }
    }

    // At night every member closes her session on each till, then both tills close the day
    // before either hears of the other's closing.
    for (size_t i = 0; i < tills.size() && _racing; ++i) {
      for (int member = 0; member < 3; ++member) {
        tills[i]->signIn(_staff[member]);
        _record(tills[i]->closeFromScreen(ClosingKind::session));
      }
    }
    for (size_t i = 0; i < tills.size() && _racing; ++i) {
      // Each session's closing signed its member out: the manager closes the day.
      tills[i]->signIn(_staff[0]);
      _record(tills[i]->closeFromScreen(ClosingKind::day));
    }

    link.link = Link::up;
    for (int round = 0; round < 8; ++round) {
      _now = _now.addSecs(3600);
      bool empty = true;
      for (auto& t : tills) {
        t->pass();
        for (const OutboxData& row : t->outboxRows()) empty = empty && row.status != "pending";
      }
      if (empty && round >= 1) break;
    }
    for (auto& t : tills) t->pass();  // the last pull after the other's last push
    const Json held = link.call("GET", kApi + QStringLiteral("/sync/pull"), manager).body;
    _done["salon-orders"] = int(held.at("orders").size());
    _done["salon-days"] = int(held.at("days").size());
    _done["salon-sessions"] = int(held.at("sessions").size());
    for (auto& t : tills) _judgeTill(*t, held);
    _judgeServer(tills, held);
    _judgeClosings();
    if (_racing) _judgeReports(tills);
    for (auto& t : tills) t->switchOff();
    _link = nullptr;
    std::string census;
    for (const auto& [what, count] : _done) census += " " + what + "=" + std::to_string(count);
    std::printf("  seed %u:%s\n", _seed, census.c_str());
    return _broken;
  }

 private:
  // What the till shows open, less the bills already paid at either till: a client pays once,
  // whatever a till that has not heard of it yet shows.
  std::vector<Order> _reallyOpen(Till& till) {
    std::vector<Order> open = till.openOrders();
    std::erase_if(open, [this](const Order& o) { return _collected.contains(o.clientUuid); });
    return open;
  }

  // A sale both tills show open and nobody has paid yet.
  std::optional<Order> _openOnBoth(Till& till, Till& other) {
    std::set<QString> there;
    for (const Order& o : _reallyOpen(other)) there.insert(o.clientUuid);
    std::vector<Order> both = _reallyOpen(till);
    std::erase_if(both, [&there](const Order& o) { return !there.contains(o.clientUuid); });
    if (both.empty()) return std::nullopt;
    return both[std::uniform_int_distribution<size_t>(0, both.size() - 1)(_random)];
  }

  std::set<QString> _openUuids(Till& till) {
    std::set<QString> uuids;
    for (const Order& o : till.openOrders()) uuids.insert(o.clientUuid);
    return uuids;
  }

  // The other till closes the day and sells in the next one; this till pulls all that.
  void _otherClosesTheDay(Till& till, Till& other, int otherIndex) {
    if (!other.signedIn()) other.signIn(_staff[_memberOf[otherIndex]]);
    _record(other.closeFromScreen(ClosingKind::day));
    other.signIn(_staff[_memberOf[otherIndex]]);
    if (const auto sold = other.sell(true)) _collected.insert(*sold);
    till.pass();
  }

  // What two tills do to one sale before they hear of each other, and the sales that open the
  // member's day and session from elsewhere than the orders screen.
  void _race(int kind, Till& till, Till& other, int who) {
    const auto settleBoth = [this](Till& t, const QString& uuid) {
      t.settle(t.order(uuid));
      if (orders::isPaid(t.order(uuid))) _collected.insert(uuid);
    };
    if (kind < 4) {
      // The client pays at both tills before either syncs.
      if (const auto o = _openOnBoth(till, other)) {
        settleBoth(till, o->clientUuid);
        settleBoth(other, o->clientUuid);
        ++_done["race-collect"];
      }
    } else if (kind < 7) {
      // The other till's payment reaches this till while its payment dialog is open.
      if (const auto o = _openOnBoth(till, other)) {
        settleBoth(other, o->clientUuid);
        other.pass();
        till.settle(till.order(o->clientUuid), [&till] { till.pass(); });
        if (orders::isPaid(till.order(o->clientUuid))) _collected.insert(o->clientUuid);
        ++_done["race-pull"];
      }
    } else if (kind < 10) {
      // This till, not knowing the other collected a sale, splits it or merges it, then
      // collects what it made.
      if (const auto o = _openOnBoth(till, other)) {
        settleBoth(other, o->clientUuid);
        if (std::uniform_int_distribution<int>(0, 1)(_random) == 0) other.pass();
        const std::set<QString> before = _openUuids(till);
        std::vector<Order> mine = till.openOrders();
        std::erase_if(mine, [&o](const Order& m) { return m.clientUuid == o->clientUuid; });
        if (mine.empty() || std::uniform_int_distribution<int>(0, 1)(_random) == 0) {
          till.split(*o);
          ++_done["race-split"];
        } else {
          till.merge(mine[std::uniform_int_distribution<size_t>(0, mine.size() - 1)(_random)], *o);
          ++_done["race-merge"];
        }
        for (const QString& uuid : _openUuids(till)) {
          if (!before.contains(uuid) || uuid == o->clientUuid) settleBoth(till, uuid);
        }
      }
    } else if (kind < 12) {
      // The till screen was opened before the other till closed the day.
      if (const auto sold = till.sell(true, [&] { _otherClosesTheDay(till, other, 1 - who); })) {
        _collected.insert(*sold);
      }
      ++_done["stale-screen"];
    } else if (kind < 14) {
      const int64_t table = std::uniform_int_distribution<int64_t>(1, 4)(_random);
      if (const auto sold = till.sellAt(table, std::nullopt)) _collected.insert(*sold);
      ++_done["board"];
    } else if (kind < 16) {
      const auto& [id, lines] = kAppointments[std::uniform_int_distribution<size_t>(
          0, std::size(kAppointments) - 1)(_random)];
      if (const auto sold = till.sellAt(std::nullopt, Ticket{id, lines})) _collected.insert(*sold);
      ++_done["appointment"];
    } else if (kind < 18) {
      // Held today, settled once the day is closed.
      const std::set<QString> before = _openUuids(till);
      till.sell(false);
      std::optional<QString> held;
      for (const QString& uuid : _openUuids(till)) {
        if (!before.contains(uuid)) held = uuid;
      }
      if (!held) return;
      _record(till.closeFromScreen(ClosingKind::session));
      _record(till.closeFromScreen(ClosingKind::day));
      till.pass();
      till.signIn(_staff[_memberOf[who]]);
      settleBoth(till, *held);
      ++_done["late-settle"];
    } else {
      _signInElsewhere(till, other, who);
    }
  }

  // The till's member signs in on the other till while this one is off; this one, back, hears
  // of it and signs her out, and takes the other till's member.
  void _signInElsewhere(Till& till, Till& other, int who) {
    _link->link = Link::up;
    till.switchOff();
    _now = _now.addSecs(150);
    const int moving = _memberOf[who];
    const int staying = _memberOf[1 - who];
    const auto staffCall = [this](Till& t, const char* what, const Json& body) {
      return _link->call("POST", kApi + QStringLiteral("/") + QLatin1String(what), t.token, body)
          .status;
    };
    staffCall(other, "logout", {{"staff_id", staying + 1}});
    if (staffCall(other, "login", {{"pin", kPins[moving]}}) != 200) {
      till.switchOn();
      return;
    }
    other.signIn(_staff[moving]);
    till.switchOn();
    std::set<QString> before;
    for (const OutboxData& row : till.outboxRows()) before.insert(row.operationUuid);
    const int revoked = till.revocations;
    till.pass();
    if (till.revocations == revoked || till.signedIn()) {
      _fail("a sign-in elsewhere signs the member out here",
            "till " + std::to_string(till.number) + " member " + std::to_string(moving + 1));
    }
    for (const OutboxData& row : till.outboxRows()) {
      if (!before.contains(row.operationUuid) && row.type == "session.closed") {
        _fail("a sign-in elsewhere closes nothing here",
              "till " + std::to_string(till.number) + " " + row.payloadJson.toStdString());
      }
    }
    std::swap(_memberOf[0], _memberOf[1]);
    till.signIn(_staff[_memberOf[who]]);
    ++_done["signed-in-elsewhere"];
  }

  std::optional<Order> _anyOpen(Till& till) {
    const std::vector<Order> open = _reallyOpen(till);
    if (open.empty()) return std::nullopt;
    return open[std::uniform_int_distribution<size_t>(0, open.size() - 1)(_random)];
  }

  // Only a closing that queued its event or printed its report closed anything: a confirmation
  // the till then refused (the day or session closed meanwhile) counted nothing.
  void _record(std::optional<Closing> c) {
    if (!c || (c->queued.empty() && !c->report)) return;
    ++_done[c->kind == ClosingKind::day ? "day-closing" : "session-closing"];
    _closings.push_back(std::move(*c));
  }

  void _fail(const std::string& invariant, const std::string& detail) {
    _broken[invariant].push_back(detail);
  }

  // The outbox drained; the journal counts each paid line in one session and one day, and
  // agrees with the salon where it shows no conflict.
  void _judgeTill(Till& till, const Json& held) {
    const std::string name = "till " + std::to_string(till.number);
    for (const OutboxData& row : till.outboxRows()) {
      if (row.status == "failed") {
        ++_done["failed " + row.type.toStdString()];
        // The till printed the closing's report: the salon must hold the same closing.
        if (row.type == "day.closed" || row.type == "session.closed") {
          _fail("the salon accepts every closing",
                name + " " + row.type.toStdString() + " " + row.payloadJson.toStdString() + ": " +
                    row.lastError.value_or(QString()).toStdString());
        }
      }
      if (row.status == "pending") {
        _fail("no outbox row pending forever", name + " " + row.type.toStdString() + " " +
                                                   row.lastError.value_or(QString()).toStdString());
      }
    }
    // The journal as the manager sees it.
    till.signIn(_staff[0]);
    JournalServices services;
    services.core = till.model->services();
    SessionJournalModel journal(services, JournalView{});
    runTask(journal.load());
    PosDatabase& db = *till.db;
    const OrdersTable& t = db.orders;
    const std::vector<Order> paid = runTask(db.get(
        select(t).where(orders::liveFilter(t) && t.paymentStatus == QStringLiteral("paid"))));
    std::set<QString> own;  // the sales this till made
    for (const OutboxData& row : till.outboxRows()) {
      const Json p = Json::parse(row.payloadJson.toStdString());
      if (row.type == "order.created") own.insert(fromUtf8(p.value("client_uuid", "")));
      if (row.type == "order.split") own.insert(fromUtf8(p.value("target_client_uuid", "")));
    }
    const auto where = [&own](const Order& o) {
      return std::string(own.contains(o.clientUuid) ? " made here" : " pulled") + ", session " +
             (o.staffSessionId ? std::to_string(*o.staffSessionId) : "-") + "/" +
             o.staffSessionUuid.value_or(QStringLiteral("-")).left(8).toStdString() + ", day " +
             o.businessDayUuid.value_or(QStringLiteral("-")).left(8).toStdString();
    };
    // Where the salon filed each sale: a sale the salon filed in no session or day can only be
    // counted in one by the till that made it.
    std::map<QString, const Json*> filed;
    for (const Json& o : held.at("orders")) filed[fromUtf8(o.value("client_uuid", ""))] = &o;
    const auto filedIn = [&filed, &held](const QString& uuid, const char* key) {
      const auto it = filed.find(uuid);
      if (it == filed.end()) return false;
      if (std::string(key) == "business_day_id") return !salonDayOf(held, *it->second).is_null();
      return !it->second->value(key, Json()).is_null();
    };
    std::map<QString, std::vector<int64_t>> inSessions;
    std::map<QString, int> inDays;
    std::vector<journal::SessionEntry> sessions = journal.openEntries();
    for (const auto& e : journal.closedEntries()) sessions.push_back(e);
    for (const auto& e : sessions) {
      const orders::SessionRef ref = orders::sessionRefOf(e.session);
      for (const Order& o : runTask(db.get(select(t).where(ShiftLedger(db).sessionFilter(ref))))) {
        inSessions[o.clientUuid].push_back(e.session.id);
      }
    }
    int64_t dayTotal = 0;
    int64_t dayUnpaid = 0;
    // The days as their orders stand: a closed day's line is what its report printed, and a
    // payment the salon files in it since shows as a difference on that line.
    std::vector<QString> listedDays;
    for (const auto& d : journal.days()) {
      if (d.day.clientUuid) listedDays.push_back(*d.day.clientUuid);
    }
    const QHash<QString, orders::OrderTotals> liveDays = runTask(db.run(
        [&db, listedDays](Connection& c) { return ShiftLedger(db).dayTotalsIn(c, listedDays); }));
    for (const auto& d : journal.days()) {
      const orders::OrderTotals live =
          d.day.clientUuid ? liveDays.value(*d.day.clientUuid) : d.totals;
      dayTotal += live.totalCents;
      dayUnpaid += live.unpaidCents;
      if (!d.day.clientUuid) continue;
      for (const Order& o : runTask(db.get(
               select(t).where(t.businessDayUuid == *d.day.clientUuid && orders::liveFilter(t))))) {
        ++inDays[o.clientUuid];
      }
    }
    // Per session of the salon, the sales the till counts there that the salon filed in none.
    std::map<int64_t, int64_t> unfiledIn;
    int64_t unfiledInDays = 0;
    for (const Order& o : paid) {
      const bool mine = own.contains(o.clientUuid);
      const size_t sessionsOf = inSessions[o.clientUuid].size();
      const bool inSession = filedIn(o.clientUuid, "staff_session_id");
      // A sale another till collected is in that till's session, not in one of this till's.
      const bool takenHere = ShiftLedger::paidHere(o);
      if (sessionsOf > 1 || (sessionsOf == 0 && inSession && takenHere) ||
          (sessionsOf > 0 && !takenHere)) {
        _fail("journal: a paid sale in exactly one session",
              name + " " + o.clientUuid.left(8).toStdString() + " in " +
                  std::to_string(sessionsOf) + where(o));
      }
      if (!inSession && sessionsOf == 1)
        unfiledIn[inSessions[o.clientUuid].front()] += o.totalCents;
      const bool inDay = filedIn(o.clientUuid, "business_day_id");
      const int daysOf = inDays[o.clientUuid];
      if (!inDay && daysOf == 1) unfiledInDays += o.totalCents;
      if (daysOf > 1 || (daysOf == 0 && inDay)) {
        _fail(mine ? "journal: a paid sale in exactly one day"
                   : "journal: a pulled paid sale in exactly one day",
              name + " " + o.clientUuid.left(8).toStdString() + " in " + std::to_string(daysOf) +
                  where(o));
      }
    }
    // The salon's totals, session by session and for every day together, with what the till
    // counts that the salon filed nowhere.
    std::map<int64_t, Json> salonSessions;
    for (const Json& s : held.at("sessions")) salonSessions[s.at("id").get<int64_t>()] = s;
    // Summed from the till's own orders, closed sessions too: the journal shows a closed
    // session's totals as the salon stored them, which would compare the salon with itself.
    std::vector<orders::SessionRef> refs;
    for (const auto& e : sessions) refs.push_back(orders::sessionRefOf(e.session));
    const QHash<int64_t, orders::OrderTotals> summed = runTask(
        db.run([&db, refs](Connection& c) { return ShiftLedger(db).sessionTotalsIn(c, refs); }));
    // Where the till shows a conflict the salon sees the sale otherwise: no agreement is due.
    // So is the session the salon files such a sale in: there the salon counts the other
    // till's payment of a sale this till collected too, and counts in its own session.
    const std::set<int64_t> disputed = runTask(db.run([&db, &t, refs](Connection& c) {
      std::set<int64_t> ids;
      for (const orders::SessionRef& ref : refs) {
        for (const Order& o : ShiftLedger(db).sessionOrdersIn(c, ref)) {
          if (o.serverConflict && ref.id) ids.insert(*ref.id);
        }
      }
      for (const Order& o : c.get(select(t).where(t.serverConflict.isNotNull()))) {
        if (o.staffSessionId) ids.insert(*o.staffSessionId);
      }
      return ids;
    }));
    // And every session the salon booked a payment of such a sale in (a lenient salon books a
    // second payment where its till took it).
    std::set<int64_t> disputedToo = disputed;
    for (const Json& o : held.at("orders")) {
      const QString uuid = fromUtf8(o.value("client_uuid", ""));
      if (runTask(db.get(select(t).where(t.clientUuid == uuid && t.serverConflict.isNotNull())))
              .empty()) {
        continue;
      }
      for (const Json& payment : o.value("payments", Json::array())) {
        const Json session = payment.value("staff_session_id", Json());
        if (session.is_number_integer()) disputedToo.insert(session.get<int64_t>());
      }
    }
    // What the salon booked of this till's payments, session by session: a session of a member
    // who moved between tills holds both tills' money there, and each till's share here.
    // A sale collected on both tills is disputed below, so a sale taken here holds this till's
    // payment only.
    std::set<QString> takenHere;
    for (const Order& o : runTask(db.get(select(t)))) {
      if (ShiftLedger::paidHere(o)) takenHere.insert(o.clientUuid);
    }
    std::map<int64_t, std::pair<int64_t, int64_t>> bookedHere;  // session: cash, card
    for (const Json& o : held.at("orders")) {
      if (o.value("payment_status", "") != "paid" ||
          !takenHere.contains(fromUtf8(o.value("client_uuid", "")))) {
        continue;
      }
      for (const Json& payment : o.value("payments", Json::array())) {
        const Json session = payment.value("staff_session_id", Json());
        if (!session.is_number_integer()) continue;
        auto& [cash, card] = bookedHere[session.get<int64_t>()];
        (payment.value("method", "") == "card" ? card : cash) += centsOf(payment, "amount");
      }
    }
    for (const auto& e : sessions) {
      const auto it = salonSessions.find(e.session.id);
      if (it == salonSessions.end()) continue;
      if (disputedToo.contains(e.session.id)) {
        ++_done["sessions-in-conflict"];
        continue;
      }
      const orders::OrderTotals here = summed.value(e.session.id);
      const int64_t unfiled = unfiledIn[e.session.id];
      const auto [cash, card] = bookedHere[e.session.id];
      if (here.totalCents - unfiled != cash + card ||
          (unfiled == 0 && (here.cashCents + here.onlineCents != cash || here.cardCents != card))) {
        _fail("the till's sessions agree with what the salon booked of its payments",
              name + " session " + std::to_string(e.session.id) + " " +
                  e.session.status.toStdString() + ": " + std::to_string(here.totalCents) +
                  " (cash " + std::to_string(here.cashCents) + ") here, " +
                  std::to_string(cash + card) + " (cash " + std::to_string(cash) +
                  ") on the salon");
      }
    }
    int64_t salonPaid = unfiledInDays;
    for (const Json& o : held.at("orders")) {
      if (isLiveStatus(o.value("status", "")) && o.value("payment_status", "") == "paid" &&
          !salonDayOf(held, o).is_null()) {
        // The money the salon booked on it: a payment taken for lines another till split away
        // meanwhile stays as taken.
        int64_t booked = 0;
        for (const Json& payment : o.value("payments", Json::array()))
          booked += centsOf(payment, "amount");
        salonPaid += booked > 0 ? booked : centsOf(o, "total");
      }
    }
    // A sale paid here stays counted whatever the salon made of it (merged, cancelled): its
    // conflict is in sight though it is no longer live.
    const std::vector<Order> counted = runTask(db.get(select(t).where(
        t.paymentStatus == QStringLiteral("paid") || t.paidBusinessDayUuid.isNotNull())));
    const bool inConflict = std::any_of(counted.begin(), counted.end(), [](const Order& o) {
      return o.serverConflict.has_value();
    });
    if (inConflict) ++_done["days-in-conflict"];
    if (dayTotal != salonPaid && !inConflict) {
      std::string differ;
      for (const Order& o : paid) {
        const auto it = filed.find(o.clientUuid);
        const bool same = it != filed.end() && it->second->value("payment_status", "") == "paid" &&
                          isLiveStatus(it->second->value("status", "")) &&
                          centsOf(*it->second, "total") == o.totalCents;
        if (!same && differ.size() < 400) {
          differ +=
              ", " + o.clientUuid.left(8).toStdString() + " " + std::to_string(o.totalCents) +
              " here" +
              (it == filed.end() ? std::string(", not on the salon")
                                 : " " + it->second->value("payment_status", "") + " " +
                                       it->second->value("status", "") + " " +
                                       std::to_string(centsOf(*it->second, "total")) + " there");
        }
      }
      _fail("journal's days agree with the salon's paid total",
            name + ": " + std::to_string(dayTotal) + " here (unpaid " + std::to_string(dayUnpaid) +
                "), " + std::to_string(salonPaid) + " on the salon" + differ);
    }
  }

  // Every sale on the salon once with its payment; none paid below its total.
  void _judgeServer(const std::vector<std::unique_ptr<Till>>& tills, const Json& held) {
    std::map<QString, std::vector<const Json*>> onSalon;
    for (const Json& o : held.at("orders")) {
      onSalon[fromUtf8(o.value("client_uuid", ""))].push_back(&o);
    }
    std::set<QString> inConflict;
    for (const auto& till : tills) {
      const OrdersTable& t = till->db->orders;
      for (const Order& o : runTask(till->db->get(select(t).where(t.serverConflict.isNotNull()))))
        inConflict.insert(o.clientUuid);
    }
    for (const auto& till : tills) {
      const std::string name = "till " + std::to_string(till->number);
      const OrdersTable& t = till->db->orders;
      for (const Order& o : runTask(till->db->get(select(t)))) {
        const auto it = onSalon.find(o.clientUuid);
        // A split the salon refused made its sale here only: cancelled with the refusal in
        // sight, or, collected here, in conflict.
        if (it == onSalon.end() &&
            (o.serverConflict || (!orders::isLive(o) && !ShiftLedger::paidHere(o) && o.refusal)))
          continue;
        if (it == onSalon.end() || it->second.size() != 1) {
          _fail("every sale on the salon exactly once",
                name + " " + o.clientUuid.toStdString() + " there " +
                    std::to_string(it == onSalon.end() ? 0 : it->second.size()) + " times");
          continue;
        }
        const Json& s = *it->second.front();
        // A payment the salon refused stays taken here, in conflict.
        if (orders::isPaid(o) && s.value("payment_status", "") != "paid" && !o.serverConflict) {
          _fail("every sale on the salon with its payment",
                name + " " + o.clientUuid.toStdString() + " paid here, unpaid there");
        }
        // A sale the salon holds paid below its total is in sight as a conflict.
        if (orders::isPaid(o) && o.cashCents + o.cardCents > 0 &&
            o.cashCents + o.cardCents < o.totalCents && !o.serverConflict) {
          _fail("none paid below its total",
                name + " " + o.clientUuid.toStdString() + " took " +
                    std::to_string(o.cashCents + o.cardCents) + " of " +
                    std::to_string(o.totalCents) + ", " + o.status.toStdString() + ", salon " +
                    std::to_string(centsOf(s, "total")) + " " + s.value("status", ""));
        }
      }
    }
    _judgeDoubles(tills, held);
    for (const Json& o : held.at("orders")) {
      if (o.value("payment_status", "") != "paid") continue;
      const std::string uuid = o.value("client_uuid", "");
      if (isLiveStatus(o.value("status", "")) &&
          (o.value("staff_session_id", Json()).is_null() || salonDayOf(held, o).is_null())) {
        _fail("the salon files every paid sale in a session and a day",
              uuid + " session " + o.value("staff_session_id", Json()).dump() + ", day " +
                  salonDayOf(held, o).dump());
      }
      // A lenient salon lets a paid sale be merged or split away: the tills show it instead.
      if (!_lenient && !isLiveStatus(o.value("status", ""))) {
        _fail("a paid sale stays counted", uuid + " paid and " + o.value("status", ""));
      }
      int64_t taken = 0;
      for (const Json& p : o.value("payments", Json::array())) taken += centsOf(p, "amount");
      // A lenient salon takes a payment for what the paying till held, whatever was merged in
      // meanwhile: the tills show it instead. So does a till that collected some of its lines on
      // another sale (a merge the salon refused after the payment), and owes them nowhere else.
      if (!_lenient && !o.value("payments", Json::array()).empty() && taken < centsOf(o, "total") &&
          !inConflict.contains(fromUtf8(o.value("client_uuid", "")))) {
        _fail("none paid below its total", uuid + " took " + std::to_string(taken) + " of " +
                                               std::to_string(centsOf(o, "total")) +
                                               " on the salon");
      }
    }
  }

  // A sale paid on both tills, or paid on one and split or merged and paid on the other: the
  // salon holds at most one view of it, so a till that took one of the payments shows the
  // difference.
  void _judgeDoubles(const std::vector<std::unique_ptr<Till>>& tills, const Json& held) {
    std::vector<std::map<QString, Taken>> taken;
    for (const auto& till : tills) taken.push_back(takenOn(*till));
    const auto conflictOn = [&tills](size_t i, const QString& uuid) {
      const std::vector<Order> rows = runTask(tills[i]->db->get(
          select(tills[i]->db->orders).where(tills[i]->db->orders.clientUuid == uuid)));
      return !rows.empty() && rows.front().serverConflict.has_value();
    };
    for (size_t i = 0; i < tills.size(); ++i) {
      const size_t j = 1 - i;
      const std::string name = "till " + std::to_string(tills[i]->number);
      for (const auto& [uuid, t] : taken[i]) {
        // Without races a client pays once.
        if (!_racing && i == 0 && taken[j].contains(uuid)) {
          _fail("no order paid twice", uuid.toStdString() + " paid on both tills");
        }
        if (_racing && i == 0 && taken[j].contains(uuid) && !conflictOn(i, uuid) &&
            !conflictOn(j, uuid)) {
          _fail("every double collection shows as a conflict",
                uuid.left(8).toStdString() + " paid on both tills, in conflict on neither");
        }
      }
      // The lines of a sale the other till was paid for, moved and paid here: merged in before
      // the payment here (the target holds them), or split off a sale the other till was paid
      // for beyond what the salon's sale holds.
      const auto heldLinesOf = [&](const QString& target, const QString& from) {
        const OrderItemsTable& l = tills[i]->db->orderItems;
        return !runTask(tills[i]->db->get(
                            select(l).where(l.orderUuid == target && l.originUuid == from)))
                    .empty();
      };
      // The salon took the merge: the target's payment there is for the lines merged in.
      const auto mergedThere = [&](const QString& target, const QString& from) {
        for (const Json& o : held.at("orders")) {
          if (fromUtf8(o.value("client_uuid", "")) != target) continue;
          for (const Json& line : o.value("items", Json::array())) {
            if (fromUtf8(line.value("merged_from", "")) == from) return true;
          }
        }
        return false;
      };
      const auto paidBeyond = [&](const QString& source) {
        for (const Json& o : held.at("orders")) {
          if (fromUtf8(o.value("client_uuid", "")) != source) continue;
          int64_t booked = 0;
          for (const Json& payment : o.value("payments", Json::array()))
            booked += centsOf(payment, "amount");
          return booked > centsOf(o, "total");
        }
        return false;
      };
      for (const OutboxData& row : _racing ? tills[i]->outboxRows() : std::vector<OutboxData>()) {
        const Json p = Json::parse(row.payloadJson.toStdString());
        const QString target = fromUtf8(p.value("target_client_uuid", ""));
        std::vector<QString> named;
        if (row.type == "order.split") named.push_back(fromUtf8(p.value("source_client_uuid", "")));
        if (row.type == "order.merged") {
          named.push_back(target);
          for (const Json& u : p.value("source_client_uuids", Json::array())) {
            named.push_back(fromUtf8(u.get<std::string>()));
          }
        }
        if (!taken[i].contains(target)) continue;
        for (const QString& uuid : named) {
          if (!taken[j].contains(uuid) || conflictOn(i, target) || conflictOn(j, uuid)) continue;
          const bool twice = row.type == "order.merged"
                                 ? heldLinesOf(target, uuid) && !mergedThere(target, uuid)
                                 : heldLinesOf(target, uuid) && paidBeyond(uuid);
          if (!twice) continue;
          _fail("every double collection shows as a conflict",
                name + " " + row.type.toStdString() + " of " + uuid.left(8).toStdString() +
                    " (paid on the other till) into " + target.left(8).toStdString() +
                    ", paid here, in conflict on neither");
        }
      }
    }
  }

  // Every sale paid on a till is in one of its session reports and one of its day reports;
  // each report holds what the till took for what it counts; a reprint equals the first print.
  void _judgeReports(const std::vector<std::unique_ptr<Till>>& tills) {
    for (const auto& till : tills) {
      const std::string name = "till " + std::to_string(till->number);
      const std::map<QString, Taken> taken = takenOn(*till);
      std::map<QString, int> inSessions, inDays;
      for (const Closing& c : _closings) {
        if (c.till != till->number) continue;
        int64_t expected = 0;
        for (const auto& [uuid, cents] : c.counted) {
          ++(c.kind == ClosingKind::day ? inDays : inSessions)[uuid];
          const auto it = taken.find(uuid);
          if (it == taken.end() && c.kind == ClosingKind::session) {
            // Its drawer and card slips never saw that money: another till's.
            _fail("a session report holds only what its till took",
                  name + " session " + _named(c) + " counts " + uuid.left(8).toStdString() + " (" +
                      std::to_string(cents) + ") taken elsewhere");
            continue;
          }
          expected += it == taken.end() ? cents : it->second.cash + it->second.card;
        }
        if (!c.report) continue;
        const int64_t printed = centsOf(*c.report, "cash") + centsOf(*c.report, "card");
        if (printed != expected) {
          _fail("a closing's report holds what the till took for what it counts",
                name + " " + (c.kind == ClosingKind::day ? "day " : "session ") + _named(c) +
                    ": printed " + std::to_string(printed) + ", took " + std::to_string(expected));
        }
      }
      // The reports the till kept of sessions and days closed without its closing (on the other
      // till, at the salon, with the day): what it took there is in them.
      PosDatabase& db = *till->db;
      for (const ClosingReport& k : runTask(db.get(select(db.closingReports)))) {
        const bool day = k.kind == QLatin1String(ShiftLedger::kDayKind);
        const std::vector<Order> counted = runTask(db.run([&db, &k, day](Connection& c) {
          return day ? ShiftLedger(db).dayOrdersIn(c, k.dayUuid)
                     : ShiftLedger(db).sessionOrdersIn(c, {k.sessionId, k.sessionUuid});
        }));
        for (const Order& o : counted) {
          if (ShiftLedger::paidHere(o)) ++(day ? inDays : inSessions)[o.clientUuid];
        }
      }
      for (const auto& [uuid, t] : taken) {
        if (!inSessions.contains(uuid)) {
          _fail(
              "every sale paid on a till is in one of its session reports",
              name + " " + uuid.left(8).toStdString() + " took " + std::to_string(t.cash + t.card));
        }
        if (!inDays.contains(uuid)) {
          const Order o = till->order(uuid);
          const QString paidIn = o.paidBusinessDayUuid.value_or(QStringLiteral("-"));
          const auto day =
              runTask(db.get(select(db.businessDays).where(db.businessDays.clientUuid == paidIn)));
          _fail("every sale paid on a till is in one of its day reports",
                name + " " + uuid.left(8).toStdString() + " took " +
                    std::to_string(t.cash + t.card) + ", paid in day " +
                    paidIn.left(8).toStdString() + " " +
                    (day.empty() ? std::string("unknown here") : day.front().status.toStdString()));
        }
      }
      _judgeReprints(*till);
    }
  }

  // The journal prints each closed session and day again; the figures are the first print's.
  void _judgeReprints(Till& till) {
    const std::string name = "till " + std::to_string(till.number);
    // The manager, with the right to print sessions the demo's accounts leave out.
    Json manager = _staff[0];
    manager["permissions"].push_back("print_sessions");
    till.signIn(manager);
    JournalServices services;
    services.core = till.model->services();
    SessionJournalModel journal(services, JournalView{});
    runTask(journal.load());
    const auto same = [](const Json& a, const Json& b) {
      for (const char* key : {"total", "cash", "card"}) {
        if (centsOf(a, key) != centsOf(b, key)) return false;
      }
      return true;
    };
    const auto figures = [](const Json& r) {
      return std::to_string(centsOf(r, "total")) + " (cash " + std::to_string(centsOf(r, "cash")) +
             ", card " + std::to_string(centsOf(r, "card")) + ")";
    };
    for (const Closing& c : _closings) {
      if (c.till != till.number || !c.report) continue;
      std::optional<Json> again;
      if (c.kind == ClosingKind::day) {
        for (const auto& d : std::vector(journal.days())) {
          if (!c.dayUuid || d.day.clientUuid != c.dayUuid) continue;
          const size_t before = till.print->dayReports.size();
          runTask(journal.printDay(d));
          if (till.print->dayReports.size() > before) again = till.print->dayReports.back();
        }
      } else {
        for (const auto& e : std::vector(journal.closedEntries())) {
          const orders::SessionRef ref = orders::sessionRefOf(e.session);
          if (c.session.isEmpty() ||
              !((c.session.id && ref.id == c.session.id) ||
                (c.session.clientUuid && ref.clientUuid == c.session.clientUuid))) {
            continue;
          }
          const size_t before = till.print->sessionReports.size();
          runTask(journal.print(e, true, std::nullopt, false, false));
          if (till.print->sessionReports.size() > before) {
            again = till.print->sessionReports.back();
          }
        }
      }
      if (!again) {
        // Known to the journal by another name only: a session the salon joined to the
        // member's session on the other till, a day it renamed.
        ++_done["reprint-unmatched"];
      } else if (!same(*c.report, *again)) {
        _fail("a reprint equals the first print",
              name + " " + (c.kind == ClosingKind::day ? "day " : "session ") + _named(c) +
                  ": printed " + figures(*c.report) + ", again " + figures(*again));
      }
    }
  }

  static std::string _named(const Closing& c) {
    if (c.kind == ClosingKind::day) return c.dayUuid.value_or(QStringLiteral("-")).toStdString();
    return (c.session.id ? std::to_string(*c.session.id) : "-") + "/" +
           c.session.clientUuid.value_or(QStringLiteral("-")).toStdString();
  }

  // Each report equals the lines it lists and its own parts; no sale in two closings.
  void _judgeClosings() {
    // Per till and sale, the closings of each kind that counted it paid.
    std::map<std::pair<int, QString>, std::vector<std::string>> inSessions, inDays;
    for (const Closing& c : _closings) {
      const bool day = c.kind == ClosingKind::day;
      const std::string name =
          std::string(day ? "day" : "session") + " closing on till " + std::to_string(c.till);
      for (const auto& [uuid, cents] : c.counted) {
        (day ? inDays : inSessions)[{c.till, uuid}].push_back(_named(c));
      }
      if (c.countedCents != c.shownCents) {
        _fail("a closing's figures stand while it is confirmed",
              name + " shown " + std::to_string(c.shownCents) + ", read " +
                  std::to_string(c.countedCents));
      }
      const bool summed = day ? c.dayUuid.has_value() : !c.session.isEmpty();
      if (c.report && summed && c.queued.empty()) {
        _fail("a closing that prints queues its closing", name + " summed " + _named(c) + " (" +
                                                              std::to_string(c.counted.size()) +
                                                              " sales), queued nothing");
      }
      for (const Json& p : c.queued) {
        const QString uuid = fromUtf8(p.value("client_uuid", ""));
        const bool named =
            day ? c.dayUuid == uuid
                : (c.session.id && p.value("session_id", Json()) == Json(*c.session.id)) ||
                      (c.session.clientUuid && *c.session.clientUuid == uuid);
        if (!named) {
          _fail("a closing closes what it summed",
                name + " summed " + _named(c) + ", closed " + p.dump());
        }
      }
      if (!c.report) continue;
      const Json& r = *c.report;
      int64_t lines = 0;
      for (const Json& item : r.value("items", Json::array())) lines += centsOf(item, "total");
      const int64_t total = centsOf(r, "total");
      const int64_t taken = centsOf(r, "cash") + centsOf(r, "card");
      const std::string figures = name + ": total " + std::to_string(total) + ", lines " +
                                  std::to_string(lines) + ", cash + card " + std::to_string(taken) +
                                  ", unpaid " + std::to_string(centsOf(r, "unpaid"));
      if (total != taken) _fail("a closing's report totals what was taken", figures);
      // Lines the salon holds for a sale it was paid otherwise for are in sight as a conflict.
      if (lines - c.conflictGapCents != taken) {
        _fail("a closing's report equals the lines it lists",
              figures + ", in conflict " + std::to_string(c.conflictGapCents));
      }
    }
    for (const auto* counts : {&inSessions, &inDays}) {
      for (const auto& [key, closings] : *counts) {
        if (closings.size() < 2) continue;
        std::string text = std::string(counts == &inDays ? "days" : "sessions") + " of till " +
                           std::to_string(key.first) + " " + key.second.left(8).toStdString();
        for (const std::string& closing : closings) text += ", " + closing;
        _fail("no sale counted in two closings", text);
      }
    }
  }

  uint32_t _seed;
  bool _racing = false;
  bool _lenient = false;
  std::mt19937 _random;
  QDateTime _now = QDateTime(QDate(2025, 3, 5), QTime(8, 0), Qt::UTC);
  SalonLink* _link = nullptr;
  Json _staff[3];
  int _memberOf[2] = {0, 1};  // which of the staff each till has signed in
  std::vector<Closing> _closings;
  std::set<QString> _collected;
  // Each broken invariant with what broke it.
  std::map<std::string, std::vector<std::string>> _broken;
  std::map<std::string, int> _done;  // what the steps did, for the seed's line
};

// Sales one till makes before and after the other till closed the salon's day, sent once the
// next day is open: the salon files them in the day and the session they were made in, the
// ones this till counts them in.
TEST(SalonDay, SalesSentAfterTheOtherTillClosedTheDayStayInTheirDayAndSession) {
  QDateTime now(QDate(2025, 3, 5), QTime(8, 0), Qt::UTC);
  const Clock clock = [&now] { return now; };
  std::mt19937 random(7);
  SalonLink link(clock, false);
  const QString manager = link.pair();
  const auto staff = [&](int id) {
    return link.call("GET", kApi + QStringLiteral("/staff/%1").arg(id), manager).body.at("staff");
  };
  Till first(1, 0, link, clock, random);
  Till second(2, 0, link, clock, random);
  first.signIn(staff(1));
  second.signIn(staff(2));
  ASSERT_TRUE(first.sell(true));
  first.pass();
  second.pass();
  ASSERT_TRUE(second.sell(true));
  second.pass();

  now = now.addSecs(60);
  const std::optional<QString> before = second.sell(true);
  now = now.addSecs(60);
  ASSERT_TRUE(first.closeFromScreen(ClosingKind::day));
  first.pass();
  now = now.addSecs(60);
  const std::optional<QString> after = second.sell(true);
  ASSERT_TRUE(before && after);
  // The other till starts the next day; this one, not knowing, closes the day it sold in.
  now = now.addSecs(60);
  first.signIn(staff(1));
  ASSERT_TRUE(first.sell(true));
  ASSERT_TRUE(waitUntil([] { return OrdersScreenModel::backgroundWork() == 0; }));
  first.pass();
  ASSERT_TRUE(second.closeFromScreen(ClosingKind::day));
  // Sent before this till pulls the closing.
  ASSERT_TRUE(waitUntil([] { return OrdersScreenModel::backgroundWork() == 0; }));
  second.pass();

  const Json held = link.call("GET", kApi + QStringLiteral("/sync/pull"), manager).body;
  ASSERT_EQ(held.at("days").size(), 2u);
  const Json day = held.at("days")[0];
  std::optional<Json> session;
  for (const Json& s : held.at("sessions")) {
    if (s.value("waiter_id", Json()) == staff(2).at("id")) session = s;
  }
  ASSERT_TRUE(session);
  for (const QString& uuid : {*before, *after}) {
    SCOPED_TRACE(uuid.toStdString());
    EXPECT_EQ(second.order(uuid).businessDayUuid, fromUtf8(day.value("client_uuid", "")));
    const Json* order = nullptr;
    for (const Json& o : held.at("orders")) {
      if (o.value("client_uuid", "") == uuid.toStdString()) order = &o;
    }
    ASSERT_TRUE(order);
    EXPECT_EQ(salonDayOf(held, *order), day.at("id"));
    EXPECT_EQ(order->value("staff_session_id", Json()), session->at("id"));
  }
}

// The other till closes the day (and with it every session); this till, which took money in
// them, keeps its own report of each once it pulls the closing, once, with what it took.
TEST(SalonDay, ADayClosedOnTheOtherTillKeepsThisTillsReportOfWhatItTook) {
  QDateTime now(QDate(2025, 3, 5), QTime(8, 0), Qt::UTC);
  const Clock clock = [&now] { return now; };
  std::mt19937 random(11);
  SalonLink link(clock, false);
  const QString manager = link.pair();
  const auto staff = [&](int id) {
    return link.call("GET", kApi + QStringLiteral("/staff/%1").arg(id), manager).body.at("staff");
  };
  Till closing(1, 1, link, clock, random);
  Till selling(2, 1, link, clock, random);
  closing.signIn(staff(1));
  selling.signIn(staff(2));
  const std::optional<QString> sold = selling.sell(true);
  ASSERT_TRUE(sold);
  ASSERT_TRUE(waitUntil([] { return OrdersScreenModel::backgroundWork() == 0; }));
  selling.pass();
  closing.pass();
  now = now.addSecs(60);
  ASSERT_TRUE(closing.closeFromScreen(ClosingKind::day));
  closing.pass();
  for (int pass = 0; pass < 2; ++pass) selling.pass();

  const Order o = selling.order(*sold);
  ASSERT_TRUE(o.paidBusinessDayUuid);
  PosDatabase& db = *selling.db;
  const std::vector<ClosingReport> kept = runTask(db.get(select(db.closingReports)));
  ASSERT_EQ(kept.size(), 2u);  // the day and the member's session, each once
  const auto day = runTask(db.run([&db, &o](Connection& c) {
    return ShiftLedger(db).keptDayReportIn(c, *o.paidBusinessDayUuid);
  }));
  const auto session = runTask(db.run([&db, &o](Connection& c) {
    return ShiftLedger(db).keptSessionReportIn(c, {o.paidSessionId, o.paidSessionUuid});
  }));
  ASSERT_TRUE(day && session);
  for (const Json* report : {&*day, &*session}) {
    EXPECT_EQ(centsOf(*report, "total"), o.totalCents) << report->dump();
    EXPECT_EQ(centsOf(*report, "cash") + centsOf(*report, "card"), o.cashCents + o.cardCents);
  }
  // Kept, not printed: the journal prints it when asked.
  EXPECT_TRUE(selling.print->dayReports.empty());
}

// The seeds CI plays, the same on every run; scripts/salon-day-seeds plays random ones.
constexpr uint32_t kFixedSeeds[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                    13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};

int _stepsOfADay() {
  const char* steps = std::getenv("CORVANTA_SALON_STEPS");
  return steps && *steps ? std::atoi(steps) : 250;
}

// One day to play: its seed, whether the tills race, and whether the salon is lenient.
struct Day {
  uint32_t seed = 0;
  bool racing = false;
  bool lenient = false;
};

std::string PrintToString(const Day& day) {
  return std::string(day.racing ? "racing_" : "calm_") + (day.lenient ? "lenient_" : "") +
         std::to_string(day.seed);
}

bool _asked(const char* variable) {
  const char* value = std::getenv(variable);
  return value && std::string(value) == "1";
}

// The fixed list's days: calm ones, then racing ones against the refusing demo salon and
// against a lenient one. CORVANTA_SALON_SEED=n plays seed n alone (CORVANTA_SALON_SEEDS=k: n and
// the k-1 after it), racing with CORVANTA_SALON_RACING=1, against a lenient salon with
// CORVANTA_SALON_LENIENT=1.
std::vector<Day> _daysToPlay() {
  std::vector<Day> days;
  if (const char* given = std::getenv("CORVANTA_SALON_SEED"); given && *given) {
    const char* count = std::getenv("CORVANTA_SALON_SEEDS");
    const uint32_t first = static_cast<uint32_t>(std::strtoul(given, nullptr, 10));
    for (int i = 0; i < std::max(1, count && *count ? std::atoi(count) : 1); ++i) {
      days.push_back({first + static_cast<uint32_t>(i), _asked("CORVANTA_SALON_RACING"),
                      _asked("CORVANTA_SALON_LENIENT")});
    }
    return days;
  }
  for (uint32_t seed : kFixedSeeds) days.push_back({seed, false, false});
  for (bool lenient : {false, true}) {
    for (uint32_t seed : kFixedSeeds) days.push_back({seed, true, lenient});
  }
  return days;
}

class TwoTills : public ::testing::TestWithParam<Day> {};

// One day a test, so that CTest plays them side by side; every invariant is asserted.
TEST_P(TwoTills, KeepEverySaleOnceThroughFaultsAndRestarts) {
  const Day day = GetParam();
  const std::string replay = "CORVANTA_SALON_SEED=" + std::to_string(day.seed) +
                             (day.racing ? " CORVANTA_SALON_RACING=1" : "") +
                             (day.lenient ? " CORVANTA_SALON_LENIENT=1" : "");
  std::printf("salon day %s (replay: %s test_salon_day --gtest_filter='SalonDay/TwoTills.*')\n",
              PrintToString(day).c_str(), replay.c_str());
  std::fflush(stdout);
  std::string text;
  for (const auto& [invariant, cases] :
       DayOfWork(day.seed, day.racing, day.lenient).play(_stepsOfADay())) {
    text += "\n  " + invariant + " (" + std::to_string(cases.size()) + "):";
    for (size_t j = 0; j < cases.size() && j < 3; ++j) text += "\n      " + cases[j];
  }
  EXPECT_TRUE(text.empty()) << "seed " << day.seed << " (replay: " << replay << "):" << text;
}

INSTANTIATE_TEST_SUITE_P(SalonDay, TwoTills, ::testing::ValuesIn(_daysToPlay()),
                         [](const ::testing::TestParamInfo<Day>& info) {
                           return PrintToString(info.param);
                         });

// Two tills of the demo salon, paired, each with its member signed in; the clock the test moves.
class BothTills : public ::testing::Test {
 protected:
  explicit BothTills(bool lenient = false)
      : link([this] { return now; }, lenient),
        manager(link.pair()),
        a(
            1, 7, link, [this] { return now; }, random),
        b(
            2, 7, link, [this] { return now; }, random) {
    a.signIn(staff(1));
    b.signIn(staff(2));
  }
  Json staff(int id) {
    return link.call("GET", kApi + QStringLiteral("/staff/%1").arg(id), manager).body.at("staff");
  }
  // A sale recorded on `till` for member `waiter`, of {item, cents} lines, paid in cash or held.
  QString record(Till& till, int64_t waiter, std::vector<std::pair<int64_t, int64_t>> items,
                 bool paid) {
    NewOrder sale{.paymentStatus = paid ? "paid" : "unpaid", .waiterId = waiter};
    int64_t total = 0;
    for (const auto& [item, cents] : items) {
      sale.lines.push_back(
          {.itemId = item, .name = QStringLiteral("Soin %1").arg(item), .unitPriceCents = cents});
      total += cents;
    }
    if (paid) sale.payment = {.paymentMethod = QStringLiteral("cash"), .cashCents = total};
    return runTask(till.orders->createOrder(sale));
  }
  void collect(Till& till, const QString& uuid, int64_t waiter) {
    const Order o = till.order(uuid);
    runTask(till.orders->payOrder(
        {.clientUuid = uuid,
         .payment = {.paymentMethod = QStringLiteral("card"), .cardCents = o.totalCents},
         .receiptPrintMode = QStringLiteral("none"),
         .tenderedTotalCents = o.totalCents,
         .waiterId = waiter}));
  }
  void both() {
    for (int i = 0; i < 2; ++i) {
      a.pass();
      b.pass();
    }
  }
  std::unique_ptr<SessionJournalModel> journalOf(Till& till) {
    till.signIn(staff(1));
    JournalServices services;
    services.core = till.model->services();
    auto journal = std::make_unique<SessionJournalModel>(services, JournalView{});
    runTask(journal->load());
    return journal;
  }

  QDateTime now = QDateTime(QDate(2025, 3, 5), QTime(8, 0), Qt::UTC);
  std::mt19937 random{3};
  SalonLink link;
  QString manager;
  Till a;
  Till b;
};

// Held on A, which closes the day; collected on B the next day, at a salon that names each
// payment's day and no sale's: the payment counts in the next day on both tills, and A's closed
// day is what its report printed, with no difference.
TEST_F(BothTills, AHeldSaleCollectedElsewhereTheNextDayCountsThere) {
  const QString held = record(a, 1, {{101, 5000}}, false);
  record(a, 1, {{102, 12000}}, true);
  both();
  const std::optional<Closing> closing = a.closeFromScreen(ClosingKind::day);
  ASSERT_TRUE(closing && closing->report);
  const QString firstDay = *closing->dayUuid;
  both();
  now = now.addSecs(3600);
  record(b, 2, {{103, 800}}, true);  // the next day opens
  both();
  collect(b, held, 2);
  both();

  for (Till* till : {&a, &b}) {
    SCOPED_TRACE(till->number);
    const Order o = till->order(held);
    ASSERT_EQ(o.paymentStatus, QStringLiteral("paid"));
    ASSERT_TRUE(o.businessDayUuid || o.paidBusinessDayUuid);
    const QString day = till == &b ? *o.paidBusinessDayUuid : *o.businessDayUuid;
    EXPECT_NE(day, firstDay);
    const auto totals = runTask(till->db->run(
        [till, day](Connection& c) { return ShiftLedger(*till->db).dayTotalsIn(c, {day}); }));
    EXPECT_EQ(totals.value(day).cardCents, 5000);
  }
  auto journal = journalOf(a);
  bool listed = false;
  for (const journal::DayEntry& d : journal->days()) {
    if (d.day.clientUuid != firstDay) continue;
    listed = true;
    EXPECT_EQ(d.totals.totalCents, centsOf(*closing->report, "total"));
    EXPECT_EQ(d.totals.unpaidCents, centsOf(*closing->report, "unpaid"));
    EXPECT_FALSE(d.differences);
  }
  EXPECT_TRUE(listed);
}

// A member works on A, then on B in the same session, and holds a sale on B: it is B's to
// collect, and A's report of the session owes nothing of it.
TEST_F(BothTills, AMembersHeldSaleOnTheOtherTillIsOwedThereOnly) {
  record(a, 1, {{101, 3000}}, true);
  both();
  b.signIn(staff(1));
  const QString held = record(b, 1, {{102, 2000}}, false);
  both();
  ASSERT_EQ(a.order(held).staffSessionId, b.order(held).staffSessionId);
  const auto row = runTask(a.db->getSingleOrNull(
      select(a.db->sessions).where(a.db->sessions.id == *a.order(held).staffSessionId)));
  ASSERT_TRUE(row);
  const orders::SessionRef session = orders::sessionRefOf(*row);
  const auto owed = [&session](Till& till) {
    return runTask(till.db->run([&till, &session](Connection& c) {
             return ShiftLedger(*till.db).sessionFiguresIn(c, session);
           }))
        .totals;
  };
  EXPECT_EQ(owed(a).unpaidCents, 0);
  EXPECT_EQ(owed(a).totalCents, 3000);
  EXPECT_EQ(owed(b).unpaidCents, 2000);
  a.signIn(staff(1));
  const std::optional<Closing> closing = a.closeFromScreen(ClosingKind::session);
  ASSERT_TRUE(closing && closing->report);
  EXPECT_EQ(centsOf(*closing->report, "unpaid"), 0);
  EXPECT_EQ(centsOf(*closing->report, "total"), 3000);
}

// B splits a line off A's sale and collects it; A, which heard of the split, collects the rest:
// the salon agrees with both, and neither shows a difference. The same member's session, shared
// by the two tills, shows none on either journal once it is closed.
TEST_F(BothTills, APartCollectedElsewhereOfASaleCollectedHereIsNoDifference) {
  b.signIn(staff(1));
  const QString sale = record(a, 1, {{101, 4000}, {102, 25000}}, false);
  both();
  const QString part = runTask(b.orders->splitOrder(
      {{.itemId = 102, .name = QStringLiteral("Soin 102"), .unitPriceCents = 25000}}, sale,
      std::nullopt));
  collect(b, part, 1);
  both();
  ASSERT_EQ(a.order(sale).totalCents, 4000);
  collect(a, sale, 1);
  both();
  for (Till* till : {&a, &b}) {
    for (const Order& o : runTask(till->db->get(select(till->db->orders)))) {
      EXPECT_FALSE(o.serverConflict) << "till " << till->number << " " << o.clientUuid.toStdString()
                                     << " " << o.serverConflict->toStdString();
    }
  }
  ASSERT_TRUE(a.closeFromScreen(ClosingKind::session));
  both();
  b.signIn(staff(1));
  b.closeFromScreen(ClosingKind::session);
  both();
  for (Till* till : {&a, &b}) {
    SCOPED_TRACE(till->number);
    auto journal = journalOf(*till);
    ASSERT_FALSE(journal->closedEntries().empty());
    for (const journal::SessionEntry& e : journal->closedEntries()) EXPECT_FALSE(e.differences);
  }
}

// A salon that keeps a payment of a sale merged away since: the till that did not take it counts
// that money in the day the salon files it, and shows the salon disagreeing with itself.
class LenientBothTills : public BothTills {
 protected:
  LenientBothTills() : BothTills(true) {}
};
TEST_F(LenientBothTills, APaymentKeptOnAMergedSaleCountsInTheOtherTillsDay) {
  const QString y = record(a, 1, {{101, 2500}}, false);
  const QString x = record(a, 1, {{102, 1000}}, false);
  both();
  collect(b, y, 2);  // B collects Y; A, not knowing, merges it into X
  runTask(a.orders->mergeOrders({y}, std::nullopt, x));
  a.pass();
  b.pass();
  both();
  const Order seen = a.order(y);
  ASSERT_EQ(seen.status, QStringLiteral("merged"));
  ASSERT_TRUE(seen.businessDayUuid);
  const QString day = *seen.businessDayUuid;
  const auto totals = runTask(
      a.db->run([this, day](Connection& c) { return ShiftLedger(*a.db).dayFiguresIn(c, day); }));
  EXPECT_GE(totals.totals.cardCents, 2500);
  EXPECT_GE(totals.conflictCount, 1);
}

// A model of this till's books: two tills sell, settle, split and merge at random against the
// demo salon, which now and then refuses a split, a merge or a payment outright, through a link
// that fails, drops answers and comes back; tills restart over their files. After every step,
// each till's books are checked from its database alone: a live sale's total is its lines plus
// its fee, no total is negative, no live sale is paid for no line and none is collectable with
// no line, no line is owed on two sales nor owed where it was paid here, and no sale the salon
// holds owed is missing from the till's view.
class BooksModel {
 public:
  BooksModel(uint32_t seed, bool lenient) : _seed(seed), _lenient(lenient), _random(seed) {}

  // The broken invariants, each with the step that broke it; empty when all held.
  std::vector<std::string> play(int steps) {
    SalonLink link([this] { return _now; }, _lenient);
    link.refuses = [this](const QString&) {
      return _refusing && std::uniform_int_distribution<int>(0, 2)(_random) == 0;
    };
    const QString manager = link.pair();
    std::vector<std::unique_ptr<Till>> tills;
    for (int i = 0; i < 2; ++i) {
      tills.push_back(std::make_unique<Till>(
          i + 1, 900 + _seed, link, [this] { return _now; }, _random));
      tills.back()->signIn(link.call("GET", kApi + QStringLiteral("/staff/%1").arg(i + 1), manager)
                               .body.at("staff"));
      tills.back()->pass();
    }
    int faultLeft = 0;
    for (int step = 0; step < steps; ++step) {
      for (auto& t : tills) t->waitIdle();
      _now = _now.addSecs(std::uniform_int_distribution<int>(5, 60)(_random));
      if (faultLeft > 0 && --faultLeft == 0) link.link = Link::up;
      const int who = std::uniform_int_distribution<int>(0, 1)(_random);
      Till& till = *tills[who];
      Till& other = *tills[1 - who];
      const int roll = std::uniform_int_distribution<int>(0, 99)(_random);
      std::string what;
      if (roll < 18) {
        what = _sell(till, roll < 6);
      } else if (roll < 32) {
        what = _settle(till);
      } else if (roll < 46) {
        what = _split(till);
      } else if (roll < 60) {
        what = _merge(till);
      } else if (roll < 80) {
        till.pass();
        what = "pass";
      } else if (roll < 86) {
        if (link.link == Link::up) {
          link.link = static_cast<Link>(std::uniform_int_distribution<int>(1, 4)(_random));
          faultLeft = std::uniform_int_distribution<int>(2, 8)(_random);
        }
        what = "link fault";
      } else if (roll < 91) {
        _refusing = !_refusing;
        what = _refusing ? "salon refusing" : "salon taking";
      } else if (roll < 95) {
        // The same sale collected on both tills before either hears of the other.
        what = "race " + _settleSame(till, other);
      } else {
        till.switchOff();
        till.switchOn();
        till.pass();
        what = "restart";
      }
      for (auto& t : tills) {
        t->waitIdle();
        _check(*t, "step " + std::to_string(step) + " (" + what + " on till " +
                       std::to_string(till.number) + ")");
      }
    }
    link.link = Link::up;
    _refusing = false;
    for (int round = 0; round < 6; ++round) {
      _now = _now.addSecs(3600);
      for (auto& t : tills) t->pass();
    }
    for (auto& t : tills) _check(*t, "end of the day");
    for (auto& t : tills) t->switchOff();
    return _broken;
  }

 private:
  int64_t _price() { return 100 * std::uniform_int_distribution<int64_t>(1, 300)(_random); }

  // Each line of its own item: a line is told apart on every till by its item alone.
  std::string _sell(Till& till, bool paid) {
    NewOrder sale{.paymentStatus = paid ? "paid" : "unpaid", .waiterId = till.number};
    int64_t total = 0;
    const int lines = std::uniform_int_distribution<int>(1, 3)(_random);
    for (int i = 0; i < lines; ++i) {
      const int64_t item = _nextItem++;
      const int64_t quantity = std::uniform_int_distribution<int64_t>(1, 3)(_random);
      const int64_t price = _price();
      sale.lines.push_back({.itemId = item,
                            .name = QStringLiteral("Soin %1").arg(item),
                            .quantity = quantity,
                            .unitPriceCents = price});
      _sold[item] = quantity;
      total += price * quantity;
    }
    if (paid) sale.payment = {.paymentMethod = QStringLiteral("cash"), .cashCents = total};
    runTask(till.orders->createOrder(sale));
    return paid ? "sale" : "held sale";
  }

  std::optional<Order> _anyOpen(Till& till) {
    std::vector<Order> open = till.openOrders();
    std::erase_if(open, [&till](const Order& o) { return _linesOf(till, o.clientUuid).empty(); });
    if (open.empty()) return std::nullopt;
    return open[std::uniform_int_distribution<size_t>(0, open.size() - 1)(_random)];
  }

  // As the orders screen settles: refused when the till knows it taken elsewhere, else the
  // money taken for the total and lines shown, recorded whatever came meanwhile.
  bool _collect(Till& till, const Order& o) {
    try {
      const std::vector<OrderItem> lines = _linesOf(till, o.clientUuid);
      runTask(till.db->run([&till, &o](Connection& c) {
        const auto row = c.getSingleOrNull(
            select(till.db->orders).where(till.db->orders.clientUuid == o.clientUuid));
        if (row) orders::refuseTakenElsewhereIn(c, *till.db, *row);
      }));
      OrderPayment pay{o.clientUuid,
                       {.paymentMethod = QStringLiteral("card"), .cardCents = o.totalCents},
                       QStringLiteral("none"),
                       o.totalCents};
      pay.keepIfTakenElsewhere = true;
      pay.tenderedLines = lines;
      pay.waiterId = till.number;
      runTask(till.orders->payOrder(pay));
      return true;
    } catch (const StateError&) {
      return false;
    }
  }
  std::string _settle(Till& till) {
    const std::optional<Order> o = _anyOpen(till);
    if (!o) return "nothing to settle";
    return _collect(till, *o) ? "settle" : "settle refused";
  }
  std::string _settleSame(Till& till, Till& other) {
    const std::optional<Order> o = _anyOpen(till);
    if (!o) return "nothing to settle";
    const std::vector<Order> there = other.openOrders();
    const auto same = std::find_if(there.begin(), there.end(),
                                   [&o](const Order& t) { return t.clientUuid == o->clientUuid; });
    _collect(till, *o);
    if (same != there.end()) _collect(other, *same);
    return "settle twice";
  }
  std::string _split(Till& till) {
    const std::optional<Order> o = _anyOpen(till);
    if (!o) return "nothing to split";
    const std::vector<OrderItem> lines = _linesOf(till, o->clientUuid);
    const OrderItem& chosen =
        lines[std::uniform_int_distribution<size_t>(0, lines.size() - 1)(_random)];
    CartLine line{.itemId = chosen.itemId,
                  .name = chosen.name,
                  .quantity = std::uniform_int_distribution<int64_t>(1, chosen.quantity)(_random),
                  .unitPriceCents = chosen.unitPriceCents};
    try {
      runTask(till.orders->splitOrder({line}, o->clientUuid, std::nullopt));
      return "split";
    } catch (const StateError&) {
      return "split refused";
    }
  }
  std::string _merge(Till& till) {
    std::vector<Order> open = till.openOrders();
    if (open.size() < 2) return "nothing to merge";
    std::vector<Order> two;
    std::sample(open.begin(), open.end(), std::back_inserter(two), 2, _random);
    try {
      runTask(till.orders->mergeOrders({two[0].clientUuid}, std::nullopt, two[1].clientUuid));
      return "merge";
    } catch (const StateError&) {
      return "merge refused";
    }
  }

  static std::vector<OrderItem> _linesOf(Till& till, const QString& uuid) {
    const OrderItemsTable& l = till.db->orderItems;
    return runTask(till.db->get(select(l).where(l.orderUuid == uuid).orderBy({l.id.asc()})));
  }

  // The first break of each invariant: what follows from it says nothing more.
  void _fail(const std::string& invariant, const std::string& detail) {
    if (_seen.insert(invariant).second) _broken.push_back(invariant + ": " + detail);
  }

  void _check(Till& till, const std::string& when) {
    PosDatabase& db = *till.db;
    const std::string name = " on till " + std::to_string(till.number) + ", " + when;
    std::map<QString, std::vector<OrderItem>> linesOf;
    for (OrderItem& line : runTask(db.get(select(db.orderItems)))) {
      const QString order = line.orderUuid;
      linesOf[order].push_back(std::move(line));
    }
    std::map<int64_t, int64_t> owed;  // by item: owed on the live sales
    std::set<QString> shown;
    for (const Order& o : runTask(db.get(select(db.orders)))) {
      const std::string sale = o.clientUuid.left(8).toStdString();
      const std::vector<OrderItem>& lines = linesOf[o.clientUuid];
      int64_t sum = o.deliveryFeeCents;
      for (const OrderItem& line : lines) sum += orders::lineTotal(line);
      if (o.totalCents < 0)
        _fail("no total is negative", sale + " " + std::to_string(o.totalCents) + name);
      const bool live = orders::isLive(o);
      const bool paidHere = ShiftLedger::paidHere(o);
      if (live && o.totalCents != sum) {
        _fail("a live sale's total is its lines plus its fee",
              sale + " " + std::to_string(o.totalCents) + " for lines of " + std::to_string(sum) +
                  name);
      }
      if (live && orders::isPaid(o) && lines.empty())
        _fail("no live sale is paid for no line", sale + name);
      if (orders::isOpenForPayment(o) && lines.empty() && o.totalCents != 0)
        _fail("none is collectable with no line", sale + name);
      if (live) shown.insert(o.clientUuid);
      if (orders::isOpenForPayment(o)) {
        for (const OrderItem& line : lines) {
          if (line.itemId) owed[*line.itemId] += line.quantity;
        }
      }
    }
    for (const auto& [item, quantity] : owed) {
      const auto sold = _sold.find(item);
      if (sold != _sold.end() && quantity > sold->second) {
        _fail("no line is owed twice", "item " + std::to_string(item) + " " +
                                           std::to_string(quantity) + " of " +
                                           std::to_string(sold->second) + name);
      }
    }
    // The salon's state this till holds: a sale it holds owed is in the view, unless one of
    // this till's splits or merges, unanswered, takes it.
    std::set<QString> reshaping;
    for (const OutboxData& row : till.outboxRows()) {
      if (row.status != "pending" || row.attempts > 0) continue;
      if (row.type != "order.split" && row.type != "order.merged") continue;
      for (const QString& uuid : OutboxRepository::namedOrders(*parseJson(row.payloadJson)))
        reshaping.insert(uuid);
    }
    for (const SalonOrderRow& row : runTask(db.get(select(db.salonOrders)))) {
      const std::optional<orders::SalonSale> sale = orders::parseSalonSale(row.stateJson);
      if (!sale || !sale->confirmed || sale->status == "cancelled" || sale->status == "merged" ||
          sale->paymentStatus != "unpaid" || reshaping.contains(row.clientUuid)) {
        continue;
      }
      if (!shown.contains(row.clientUuid)) {
        _fail("no sale the salon holds owed is dropped",
              row.clientUuid.left(8).toStdString() + name);
      }
    }
  }

  uint32_t _seed;
  bool _lenient;
  std::mt19937 _random;
  QDateTime _now = QDateTime(QDate(2025, 3, 5), QTime(8, 0), Qt::UTC);
  bool _refusing = false;
  int64_t _nextItem = 1001;
  std::map<int64_t, int64_t> _sold;
  std::vector<std::string> _broken;
  std::set<std::string> _seen;
};

struct Model {
  uint32_t seed = 0;
  bool lenient = false;
};
std::string PrintToString(const Model& m) {
  return (m.lenient ? "lenient_" : "strict_") + std::to_string(m.seed);
}
// CI plays these; CORVANTA_BOOKS_SEED=n plays seed n alone (CORVANTA_BOOKS_SEEDS=k: n and the
// k-1 after it), against a lenient salon with CORVANTA_BOOKS_LENIENT=1; CORVANTA_BOOKS_STEPS sets
// the steps (120). `scripts/books-model-seeds N` plays N random ones.
std::vector<Model> _modelsToPlay() {
  std::vector<Model> out;
  if (const char* given = std::getenv("CORVANTA_BOOKS_SEED"); given && *given) {
    const char* count = std::getenv("CORVANTA_BOOKS_SEEDS");
    const uint32_t first = static_cast<uint32_t>(std::strtoul(given, nullptr, 10));
    for (int i = 0; i < std::max(1, count && *count ? std::atoi(count) : 1); ++i)
      out.push_back({first + static_cast<uint32_t>(i), _asked("CORVANTA_BOOKS_LENIENT")});
    return out;
  }
  for (const bool lenient : {false, true}) {
    for (const uint32_t seed : {11u, 23u, 37u, 41u, 53u, 67u, 79u, 83u})
      out.push_back({seed, lenient});
  }
  return out;
}

class Books : public ::testing::TestWithParam<Model> {};

TEST_P(Books, HoldTogetherAfterEveryStep) {
  const Model m = GetParam();
  const std::string replay = "CORVANTA_BOOKS_SEED=" + std::to_string(m.seed) +
                             (m.lenient ? " CORVANTA_BOOKS_LENIENT=1" : "");
  std::printf("books %s (replay: %s test_salon_day --gtest_filter='BooksModel/Books.*')\n",
              PrintToString(m).c_str(), replay.c_str());
  std::fflush(stdout);
  const char* steps = std::getenv("CORVANTA_BOOKS_STEPS");
  std::string text;
  for (const std::string& broken :
       BooksModel(m.seed, m.lenient).play(steps && *steps ? std::atoi(steps) : 120)) {
    text += "\n  " + broken;
  }
  EXPECT_TRUE(text.empty()) << "seed " << m.seed << " (replay: " << replay << "):" << text;
}

INSTANTIATE_TEST_SUITE_P(BooksModel, Books, ::testing::ValuesIn(_modelsToPlay()),
                         [](const ::testing::TestParamInfo<Model>& info) {
                           return PrintToString(info.param);
                         });

}  // namespace
}  // namespace corvanta::test
