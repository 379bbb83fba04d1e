/*
 * Drives the orders screen: it settles, splits and merges orders, prints receipts, closes the
 * session or day, and keeps the till in step with the server. ordersServicesOf gathers the
 * application's services as callbacks, and the model reaches dialogs and navigation only through
 * the view's callbacks. The work runs in coroutines that copy the services and hold the model by
 * QPointer, because the screen may be destroyed at an await. start fills the closing hooks,
 * firstFrame starts the timer and the first pass, and dispose undoes both. An action that changes
 * orders writes to the local database first and then runs a sync pass, whose failure does not undo
 * it. The busy flag, the ticked orders, the filters and the current session are the state these
 * methods share.
 */
#include "app/orders/orders_screen_model.h"

#include <algorithm>
#include <exception>

#include "app/shell/detach.h"
#include "app/shell/hub_relay.h"
#include "app/shell/service_registry.h"
#include "app/shell/sign_in.h"
#include "app/shell/staff_controller.h"
#include "app/shell/terminal_config_controller.h"
#include "core/errors.h"
#include "core/json_read.h"
#include "core/ticket_reference.h"
#include "data/local/app_state_repository.h"
#include "data/local/order_rules.h"
#include "data/local/settings_repository.h"
#include "data/local/shift_ledger.h"
#include "data/local/sync_state_keys.h"
#include "data/p2p/p2p_sync_service.h"
#include "data/sync/sync_worker.h"
#include "i18n/fixed_texts.h"
#include "net/pos_api.h"
#include "print/print_service.h"

namespace corvanta {

namespace {

const QString kResumeScreen = QStringLiteral("resume_screen");
const QString kOrders = QStringLiteral("orders");

// A plain int with no lock, so counted work has to begin and end on one thread.
// OrdersScreenModel::backgroundWork returns it, and zero means no counted coroutine is still
// alive.
int& _backgroundCount() {
  static int count = 0;
  return count;
}

// Counts one piece of background work for its whole life, whichever way it ends.
struct BackgroundWork {
  // Declared as a local of a coroutine, the object lives in the coroutine's frame, so the count
  // stays raised across each suspension and drops when the frame is destroyed.
  BackgroundWork() { ++_backgroundCount(); }
  ~BackgroundWork() { --_backgroundCount(); }
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;
};

// The write outlives the screen; counted so whoever closes the database waits for it too.
QCoro::Task<> _rememberResumeScreen(std::shared_ptr<AppStateRepository> appState) {
  const BackgroundWork counted;
  co_await appState->put(kResumeScreen, kOrders);
}

// A start step whose failure is of no consequence to the steps after it.
QCoro::Task<> _quietly(QCoro::Task<> step) {
  const BackgroundWork counted;
  try {
    co_await step;
  } catch (...) {
  }
}

// An already finished task, so that an absent callback can be awaited like a present one.
QCoro::Task<> _noStep() { co_return; }

QCoro::Task<SyncOutcome> _noPass() { co_return SyncOutcome{}; }

// One pass nobody waits for; its outcome is of no use to the caller.
QCoro::Task<> _passOnce(std::function<QCoro::Task<SyncOutcome>()> syncOnce) {
  const BackgroundWork counted;
  // The task is held in a named local of the coroutine frame until the await completes. syncOnce
  // is a by-value parameter for the same reason: the caller's copy may be gone before the pass
  // ends.
  auto passing = syncOnce();
  co_await passing;
}

// Not a coroutine itself: it calls the step at once and hands back its task, so the reference to
// the function is not used after a suspension.
QCoro::Task<> _call(const std::function<QCoro::Task<>()>& step) {
  if (!step) return _noStep();
  return step();
}

std::optional<QString> _storedName(const std::optional<Json>& stored) {
  if (!stored || !stored->is_object()) return std::nullopt;
  const auto it = stored->find("name");
  if (it == stored->end() || !it->is_string()) return std::nullopt;
  return fromUtf8(it->get<std::string>());
}

// Returns a copy, and an empty object when the configuration is not an object or its "settings" is
// missing or of another type. Callers can therefore call find on the result without checking it
// first.
Json _settingsOf(const Json& config) {
  if (!config.is_object()) return Json::object();
  const auto it = config.find("settings");
  return it != config.end() && it->is_object() ? *it : Json::object();
}

QCoro::Task<> _signOut(QPointer<ServiceRegistry> registry) {
  if (!registry) co_return;
  auto leaving = registry->staffProvider().signOut();
  co_await leaving;
}

// The shared pointer is a by-value parameter, so the coroutine frame keeps this worker alive until
// its pass ends, even when the registry replaces its own worker meanwhile. _staffInfoWith holds
// the API client in the same way.
QCoro::Task<SyncOutcome> _syncWith(std::shared_ptr<SyncWorker> worker) {
  auto passing = worker->syncOnce();
  SyncOutcome outcome = co_await passing;
  co_return outcome;
}

QCoro::Task<Json> _staffInfoWith(std::shared_ptr<PosApi> api, int64_t id) {
  auto asking = api->staffInfo(id);
  Json info = co_await asking;
  co_return info;
}

// The sales split off here (only this till's splits name their source) still open for payment.
std::vector<QString> _openSplitOffsIn(Connection& c, const PosDatabase& db) {
  const OrdersTable& o = db.orders;
  std::vector<QString> out;
  for (const Order& row :
       c.get(select(o).where(orders::openForPaymentFilter(o) && o.splitFromUuid.isNotNull())))
    out.push_back(row.clientUuid);
  return out;
}

// Of those, the ones the salon has cancelled since (a payment taken elsewhere for the whole sale
// took their lines back), each said with the sale it came from and the till that collected it.
QStringList _cancelledSplitOffsIn(Connection& c, const PosDatabase& db,
                                  const std::vector<QString>& uuids, const AppStrings& strings,
                                  const QString& ticketMode) {
  // Built from the uuids read before the pass: a split-off that was open then and is cancelled now
  // was cancelled in between. With uuids A and B, of which only B is now cancelled, the list holds
  // one sentence, about B.
  QStringList out;
  if (uuids.empty()) return out;
  const OrdersTable& o = db.orders;
  for (const Order& split :
       c.get(select(o).where(o.clientUuid.isIn(uuids) && o.status == orders::kCancelled))) {
    if (!split.splitFromUuid) continue;
    // The source may be absent from the local database; the sentence is then built with an empty
    // reference instead of being dropped.
    const std::optional<Order> source =
        c.getSingleOrNull(select(o).where(o.clientUuid == *split.splitFromUuid));
    // The key is made from the source's uuid, not the split-off's, since the payment that
    // cancelled the split-off was taken on the source sale. Without an entry the till stays empty
    // and the text is built without it.
    const std::optional<QString> till = SettingsRepository::readEntry(
        c, db.syncStateEntries, syncState::kOrderPaidOnPrefix + *split.splitFromUuid);
    out << strings.splitOffCancelled(
        shownReference(split.localNumber, ticketMode, split.serverNumber),
        source ? shownReference(source->localNumber, ticketMode, source->serverNumber) : QString(),
        till);
  }
  return out;
}

}  // namespace

// The shared pointers copied here keep the database and repositories alive for work that outlasts
// the screen. The callbacks further down hold the registry only weakly, and each one has its own
// answer for when it is gone.
OrdersServices ordersServicesOf(ServiceRegistry& registry) {
  OrdersServices s;
  s.database = registry.databaseProvider.shared();
  s.settings = registry.settingsProvider.shared();
  s.appState = registry.appStateProvider.shared();
  s.orders = registry.ordersProvider.shared();
  s.print = registry.printServiceProvider.shared();
  std::shared_ptr<P2PSyncService> p2p = registry.p2pSyncServiceProvider.shared();
  // Read once, when the services are gathered: startPeers keeps this value even if the provider's
  // changes later.
  const bool isHub = registry.isHubProvider.value();
  s.startPeers = [p2p, isHub] { return p2p->start(isHub); };
  s.stopPeers = [p2p] { return p2p->stop(); };
  s.relayToHub = [p2p] { return p2p->relayToHub(); };
  // The callbacks are plain lambdas that pass what they need by value to named coroutines. A
  // lambda that was itself a coroutine would read its captures from the closure, which may be
  // destroyed while it is suspended.
  QPointer<ServiceRegistry> r(&registry);
  // The worker and client of the moment, taken at each call: a proxy change makes new ones.
  s.syncOnce = [r]() -> QCoro::Task<SyncOutcome> {
    if (!r) return _noPass();
    return _syncWith(r->syncWorkerProvider.shared());
  };
  const SignInServices shared = signInServicesOf(registry);
  s.refreshCatalog = shared.refreshCatalog;
  s.reloadTerminalConfig = shared.reloadTerminalConfig;
  s.updateStaffIf = [r](int64_t id, Json fields) -> QCoro::Task<bool> {
    // Thrown by the call itself, before there is a task to await. A caller must therefore put the
    // call, and not only the co_await, inside its try block, as refreshStaffProfile does.
    if (!r) throw StateError(QStringLiteral("the application is closing"));
    return r->staffProvider().updateIf(id, std::move(fields));
  };
  s.staffInfo = [r](int64_t id) -> QCoro::Task<Json> {
    if (!r) throw StateError(QStringLiteral("the application is closing"));
    return _staffInfoWith(r->apiProvider.shared(), id);
  };
  s.terminalConfig = [r] { return r ? r->terminalConfigProvider().state() : Json::object(); };
  s.staffState = [r]() -> std::optional<Json> {
    return r ? r->staffProvider().state() : std::nullopt;
  };
  s.signOut = [r] { return _signOut(r); };
  s.strings = [r] { return r ? *r->stringsProvider.shared() : AppStrings::of(QString()); };
  return s;
}

// The last screen to fill the hook owns it; an earlier owner is replaced without being told.
void ClosingHook::fill(const QObject* owner, Operation operation) {
  _owner = owner;
  _operation = std::move(operation);
}

void ClosingHook::clear(const QObject* owner) {
  // A screen may be disposed after its successor has started. If A fills the hook, then B fills
  // it, A's clear finds B as owner and leaves B's operation in place.
  if (_owner && _owner != owner) return;
  _owner = nullptr;
  _operation = {};
}

ClosingHook& closeSessionHook() {
  // One hook for the whole process, created on first use, so code elsewhere can ask for a closing
  // without knowing the screen.
  static ClosingHook hook;
  return hook;
}

ClosingHook& closeDayHook() {
  static ClosingHook hook;
  return hook;
}

// Sets the busy flag for one action and clears it on every way out, while the model exists.
class OrdersScreenModel::BusyScope {
 public:
  explicit BusyScope(OrdersScreenModel* model) : _model(model) { model->_setBusy(true); }
  ~BusyScope() {
    if (_model) _model->_setBusy(false);
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  QPointer<OrdersScreenModel> _model;
};

OrdersScreenModel::OrdersScreenModel(OrdersServices services, OrdersScreenView view,
                                     QObject* parent)
    : QObject(parent), _services(std::move(services)), _view(std::move(view)) {
  // The methods below call clock and strings without a null check, so both are given a default
  // here. Several other callbacks may stay empty and are tested where they are used.
  if (!_services.clock) _services.clock = systemClock();
  if (!_services.strings) _services.strings = [] { return AppStrings::of(QString()); };
}

// dispose returns at once on a second call, so the owner may call it early and the destructor may
// repeat it.
OrdersScreenModel::~OrdersScreenModel() { dispose(); }

void OrdersScreenModel::start() {
  if (_started) return;
  _started = true;
  QPointer self(this);
  // The hook can be invoked after the model is destroyed, so the operation tests the QPointer and
  // answers with a finished task instead of touching a dead object.
  closeSessionHook().fill(this, [self]() -> QCoro::Task<> {
    if (!self) return _noStep();
    return self->closeSession();
  });
  closeDayHook().fill(this, [self]() -> QCoro::Task<> {
    if (!self) return _noStep();
    return self->closeDay();
  });
  if (_services.appState) {
    detach(_rememberResumeScreen(_services.appState), QStringLiteral("écran de reprise"));
  }
}

int OrdersScreenModel::backgroundWork() { return _backgroundCount(); }

QCoro::Task<> OrdersScreenModel::firstFrame() {
  if (_disposed) co_return;
  // Counted for the whole start sequence, including the waits between its steps.
  const BackgroundWork counted;
  QPointer self(this);
  OrdersServices s = _services;
  // Created once: a second call reuses the timer, so ticks do not come twice as often.
  if (!_timer) {
    _timer = new QTimer(this);
    _timer->setInterval(kSyncEvery);
    connect(_timer, &QTimer::timeout, this, &OrdersScreenModel::tick);
    _timer->start();
  }
  // The four start steps run side by side; each one's failure is its own.
  // Counted by the service: the stop at disposal pairs with this start.
  _peersStarted = true;
  // A QCoro task begins running when its coroutine is called, so all four steps are under way
  // before the first co_await. The awaits below only wait for the results, and their order does
  // not matter.
  auto peers = _quietly(_call(s.startPeers));
  auto profile = _quietly(refreshStaffProfile());
  auto catalog = _quietly(_call(s.refreshCatalog));
  auto config = _quietly(_call(s.reloadTerminalConfig));
  co_await peers;
  co_await profile;
  co_await catalog;
  co_await config;
  if (!self) co_return;
  // The order from here on matters: the shift is opened before the scope is read, so that
  // refreshSessionScope can find the session just opened. Each step goes through _quietly, so a
  // failure does not stop the next one.
  auto shift = _quietly(ensureShiftOpen());
  co_await shift;
  if (!self) co_return;
  auto scope = _quietly(refreshSessionScope());
  co_await scope;
  if (!self) co_return;
  auto pass = _quietly(sync());
  co_await pass;
}

void OrdersScreenModel::dispose() {
  if (_disposed) return;
  // Set before the clean-up, so that a repeated dispose does nothing and a firstFrame called
  // afterwards neither starts the timer nor the peers.
  _disposed = true;
  closeSessionHook().clear(this);
  closeDayHook().clear(this);
  if (_timer) _timer->stop();
  // The peer service counts its starts, so a stop without a start of this screen's own would take
  // away somebody else's. A model whose firstFrame never ran therefore sends none.
  if (_peersStarted && _services.stopPeers) {
    detach(_services.stopPeers(), QStringLiteral("pairs locaux"));
  }
}

void OrdersScreenModel::tick() {
  // A pass of this screen still running: the next tick will try again.
  if (_passesRunning == 0) detach(sync(), QStringLiteral("synchronisation"));
  // Forced, because without it the call returns at once after the first success. It runs even when
  // the pass above is skipped.
  detach(refreshStaffProfile(true), QStringLiteral("profil"));
}

QCoro::Task<> OrdersScreenModel::sync() {
  OrdersServices s = _services;
  auto pass = _sync(std::move(s));
  co_await pass;
}

// One full pass: remember the open split-offs, exchange with the server, report split-offs
// cancelled meanwhile, refresh configuration, profile and session, then remind about unpaid
// orders. The services are a by-value copy, so the parts that do not need the model still finish
// after it is destroyed.
QCoro::Task<> OrdersScreenModel::_sync(OrdersServices s) {
  const BackgroundWork counted;
  QPointer self(this);
  ++_passesRunning;
  // A destructor lowers the counter on every way out, including exceptions and early returns.
  // Without it one failed pass would leave the counter above zero and tick would start no further
  // pass.
  struct Running {
    QPointer<OrdersScreenModel> model;
    ~Running() {
      if (model) --model->_passesRunning;
    }
  } running{self};

  // This till's split-offs still open: the pass may bring one back cancelled by the salon.
  std::vector<QString> splitOffs;
  // This has to be read before the pass: afterwards a cancelled split-off is no longer open and
  // could not be told from one cancelled long ago. A failed read is reported and the pass goes on
  // with an empty list.
  if (s.database) {
    try {
      const PosDatabase& db = *s.database;
      auto reading = s.database->run([&db](Connection& c) { return _openSplitOffsIn(c, db); });
      splitOffs = co_await reading;
    } catch (...) {
      reportDetachedError(QStringLiteral("ventes séparées"), std::current_exception());
    }
  }
  auto passing = s.syncOnce();
  const SyncOutcome outcome = co_await passing;
  if (outcome.ok && !splitOffs.empty() && self) {
    try {
      const PosDatabase& db = *s.database;
      // Strings and number mode are taken here and copied into the lambda, so that the database
      // work does not reach back into the model. ticketNumberMode reads the model, hence the test
      // of self above.
      const AppStrings strings = s.strings();
      const QString mode = ticketNumberMode();
      auto reading = s.database->run([&db, splitOffs, strings, mode](Connection& c) {
        return _cancelledSplitOffsIn(c, db, splitOffs, strings, mode);
      });
      const QStringList cancelled = co_await reading;
      if (self && !cancelled.isEmpty()) _message(cancelled.join(QLatin1Char(' ')));
    } catch (...) {
      reportDetachedError(QStringLiteral("ventes séparées"), std::current_exception());
    }
  }
  // The token is cleared even when the screen is gone; only the move to pairing needs the model.
  // Nothing after this point runs, so neither the connection state nor the reminder changes.
  if (outcome.unauthorized) {
    auto clearing = s.settings->clearToken();
    co_await clearing;
    if (self && self->_view.toPairing) self->_view.toPairing();
    co_return;
  }
  if (outcome.ok) {
    if (s.print) detach(s.print->flush(), QStringLiteral("file d’impression"));
    auto reloading = _call(s.reloadTerminalConfig);
    co_await reloading;
    if (!self) co_return;
    // Not forced: once a profile has been stored, this returns without asking the server.
    auto profile = refreshStaffProfile();
    co_await profile;
  } else {
    // Not awaited: the pass reports, and frees the screen, whatever the hubs do.
    startRelayToHub(s.relayToHub);
  }
  if (!self) co_return;
  auto scope = refreshSessionScope();
  co_await scope;
  if (!self) co_return;
  // A pass that did not reach the server says nothing about the connection.
  if (!outcome.skipped) _online = outcome.ok;
  Q_EMIT changed();

  auto counting =
      s.database->count(s.database->orders, orders::openForPaymentFilter(s.database->orders));
  const int64_t unpaid = co_await counting;
  if (!self || unpaid <= 0) co_return;
  const QDateTime now = s.clock();
  // The first reminder comes at once, as no earlier time is set. After that one is shown only when
  // strictly more than the gap has passed; a difference equal to the gap is still too soon.
  if (_lastReminderAt && _lastReminderAt->msecsTo(now) <= kReminderGapMs) co_return;
  _lastReminderAt = now;
  _message(FixedTexts::unpaidReminder(unpaid));
}

// For use after an action already committed locally: a failing pass is reported in the background,
// so it is not mistaken for a failure of the payment, split or merge before it.
QCoro::Task<> OrdersScreenModel::_syncQuietly() {
  try {
    auto pass = sync();
    co_await pass;
  } catch (...) {
    reportDetachedError(QStringLiteral("synchronisation"), std::current_exception());
  }
}

QCoro::Task<std::optional<int64_t>> OrdersScreenModel::_memberId(OrdersServices s) {
  auto reading = s.settings->staff();
  const std::optional<Json> stored = co_await reading;
  const std::optional<Json> state = s.staffState ? s.staffState() : std::nullopt;
  co_return orderlist::memberId(stored, state);
}

QCoro::Task<> OrdersScreenModel::refreshStaffProfile(bool force) {
  // The flag is raised only when updateStaffIf says the profile was kept. An error, a missing id
  // or a changed member leaves it down, and the next unforced call asks again.
  if (_profileRefreshed && !force) co_return;
  const BackgroundWork counted;
  QPointer self(this);
  OrdersServices s = _services;
  try {
    auto reading = s.settings->staff();
    const std::optional<Json> stored = co_await reading;
    const std::optional<Json> state = s.staffState ? s.staffState() : std::nullopt;
    const std::optional<int64_t> id = orderlist::memberId(stored, state);
    if (!id || !s.staffInfo) co_return;
    auto asking = s.staffInfo(*id);
    Json info = co_await asking;
    // A sign-out while the server answered stands: the profile is stored only over the same
    // member's session, and not at all once the screen is gone.
    if (!self || !s.updateStaffIf) co_return;
    auto storing = s.updateStaffIf(*id, std::move(info));
    const bool kept = co_await storing;
    if (self && kept) _profileRefreshed = true;
  } catch (...) {
    // The next call tries again.
  }
}

QCoro::Task<> OrdersScreenModel::refreshSessionScope() {
  QPointer self(this);
  OrdersServices s = _services;
  auto member = _memberId(s);
  const std::optional<int64_t> id = co_await member;
  // Starts empty, and without a member id stays so: the assignment below then replaces the earlier
  // session, and currentSessionOrdersQuery no longer filters on the previous member's session.
  orders::SessionRef current;
  if (id) {
    auto reading = s.orders->currentSession(*id);
    current = co_await reading;
  }
  if (!self) co_return;
  _currentSession = current;
  Q_EMIT changed();
}

QCoro::Task<> OrdersScreenModel::ensureShiftOpen() {
  OrdersServices s = _services;
  auto member = _memberId(s);
  const std::optional<int64_t> id = co_await member;
  if (!id) co_return;
  auto opening = s.orders->ensureShiftOpen(*id);
  co_await opening;
}

// The view moves to the login only when both the sign-out and the write of the resume screen
// succeed. An exception from either keeps the user here with a message.
QCoro::Task<> OrdersScreenModel::logout() {
  QPointer self(this);
  OrdersServices s = _services;
  try {
    auto leaving = s.signOut();
    co_await leaving;
    auto storing = s.appState->put(kResumeScreen, kOrders);
    co_await storing;
  } catch (...) {
    if (self) _failed();
    co_return;
  }
  if (self && _view.toLogin) _view.toLogin();
}

QCoro::Task<OrderDetails> OrdersScreenModel::details(Order order) {
  OrdersServices s = _services;
  PosDatabase* db = s.database.get();
  // Only the uuid goes into the lambda, and lines and option names are read inside one run call,
  // so the names belong to the lines just read.
  const QString uuid = order.clientUuid;
  auto reading = s.database->run([db, uuid](Connection& c) {
    OrderDetails d;
    const OrderItemsTable& l = db->orderItems;
    d.lines = c.get(select(l).where(l.orderUuid == uuid).orderBy({l.id.asc()}));
    std::vector<int64_t> ids;
    for (const OrderItem& line : d.lines) {
      for (int64_t id : orders::optionIds(line)) {
        // Collects each option id once, in order of first appearance: lines with options 3, 5 and
        // 5, 7 give 3, 5, 7. The search is linear, which suits the few options of one order.
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
      }
    }
    if (!ids.empty()) {
      const ItemOptionsTable& o = db->itemOptions;
      // An id without a row gets no entry in optionNames, so the reader of OrderDetails has to
      // allow for a missing name.
      for (const ItemOption& option : c.get(select(o).where(o.id.isIn(ids)))) {
        d.optionNames.insert(option.id, option.name);
      }
    }
    return d;
  });
  OrderDetails d = co_await reading;
  co_return d;
}

QCoro::Task<> OrdersScreenModel::printOrder(Order order) {
  QPointer self(this);
  OrdersServices s = _services;
  const AppStrings strings = s.strings();
  auto previewing = s.settings->printPreviewEnabled();
  const bool withPreview = co_await previewing;
  if (withPreview) {
    auto rendering = s.print->previewOrderReceipt(order.clientUuid, strings);
    const std::optional<QString> html = co_await rendering;
    // Only an explicit refusal in the preview stops the printing. When no preview could be
    // rendered, or the view cannot show one, the receipt is printed without asking.
    if (html && self && _view.preview) {
      auto asking = _view.preview(*html);
      const bool go = co_await asking;
      if (!go) co_return;
    }
  }
  auto printing = s.print->printOrderReceipt(order.clientUuid, true);
  const bool printed = co_await printing;
  if (self) _message(printed ? strings.printSent() : strings.printFailed());
}

QCoro::Task<std::optional<Order>> OrdersScreenModel::_openOrder(OrdersServices s,
                                                                QString clientUuid) {
  const OrdersTable& t = s.database->orders;
  auto reading = s.database->getSingleOrNull(select(t).where(t.clientUuid == clientUuid));
  std::optional<Order> row = co_await reading;
  // A missing order and one no longer open for payment give the same empty result, so the caller
  // has one case to test.
  if (row && !orders::isOpenForPayment(*row)) row.reset();
  co_return row;
}

QCoro::Task<> OrdersScreenModel::_refuseTakenElsewhere(OrdersServices s, QString clientUuid) {
  std::shared_ptr<PosDatabase> db = s.database;
  // The lambda copies the shared pointer and the uuid, so both outlive any wait for the database.
  // An unknown uuid passes without complaint; a refusal arrives as an exception at the co_await.
  auto checking = db->run([db, clientUuid](Connection& c) {
    const auto row =
        c.getSingleOrNull(select(db->orders).where(db->orders.clientUuid == clientUuid));
    if (row) orders::refuseTakenElsewhereIn(c, *db, *row);
  });
  co_await checking;
}

// Collects one order: refuse what was taken elsewhere, read the lines, ask for the payment, record
// it, print, then sync and say what the server made of it. Before the payment is recorded an exit
// leaves the order as it was; after that, a failing print preview choice or pass no longer affects
// the record.
QCoro::Task<> OrdersScreenModel::settle(Order order) {
  QPointer self(this);
  OrdersServices s = _services;
  if (_busy) co_return;
  if (!_view.pay) {
    _message(FixedTexts::paymentUnavailable());
    co_return;
  }
  // What the last pull shows settled, merged or cancelled elsewhere is not collected again.
  try {
    auto checking = _refuseTakenElsewhere(s, order.clientUuid);
    co_await checking;
  } catch (...) {
    if (self) _failedWith(std::current_exception());
    co_return;
  }
  if (!self) co_return;
  const Json config = s.terminalConfig ? s.terminalConfig() : Json::object();
  SettleRequest request;
  request.currency = currency();
  request.currencies = Json::array();
  if (config.contains("currencies") && config.at("currencies").is_array()) {
    for (const Json& entry : config.at("currencies")) {
      // Entries of the wrong type are skipped one by one, so a single bad entry does not cost the
      // rest. In the list below, "EUR", 5, "USD" would give EUR and USD.
      if (entry.is_object()) request.currencies.push_back(entry);
    }
  }
  if (config.contains("payment_currencies") && config.at("payment_currencies").is_array()) {
    for (const Json& code : config.at("payment_currencies")) {
      if (code.is_string()) request.paymentCurrencies << fromUtf8(code.get<std::string>());
    }
  }
  const AppStrings strings = s.strings();
  bool enabled = false;
  bool withPreview = false;
  // Optional so that the flag can be raised partway through, after the dialog has answered, and
  // still be lowered at whichever co_return ends the coroutine.
  std::optional<BusyScope> busy;
  // The lines the tender is for, as they stand now: a pull while the dialog is open may
  // replace them.
  request.order = order;
  std::optional<std::vector<OrderItem>> lines;
  try {
    const OrderItemsTable& l = s.database->orderItems;
    auto readingLines =
        s.database->get(select(l).where(l.orderUuid == order.clientUuid).orderBy({l.id.asc()}));
    lines = co_await readingLines;
  } catch (...) {
    if (self) _failed();
    co_return;
  }
  if (!self) co_return;
  // A sale left without lines (they were collected here on another sale) has nothing to collect.
  if (lines->empty() && order.totalCents == 0) {
    _message(strings.saleHasNothingToCollect());
    co_return;
  }
  auto paying = _view.pay(request);
  const std::optional<PaymentDetails> payment = co_await paying;
  if (!payment || !self) co_return;

  busy.emplace(this);
  bool inConflict = false;
  try {
    auto reading = s.settings->printerSettings();
    const SettingsRepository::PrinterSettings printing = co_await reading;
    const QString& mode = printing.receiptPrintMode;
    enabled = printing.receiptPrinting;
    withPreview = printing.preview;
    // The money is taken: a pull that meanwhile showed the sale settled, merged, split or
    // changed elsewhere puts it in conflict, never loses it nor asks for it twice.
    OrderPayment pay{order.clientUuid, *payment, enabled ? mode : QStringLiteral("none"),
                     order.totalCents};
    pay.keepIfTakenElsewhere = true;
    // The lines read before the dialog go along with the total from the same moment, so the
    // repository can compare what was tendered with what the order holds now. lines is moved from
    // and must not be read after this.
    pay.tenderedLines = std::move(lines);
    auto member = _memberId(s);
    pay.waiterId = co_await member;
    auto recording = s.orders->payOrder(std::move(pay));
    co_await recording;
    // Read back after the recording, since the conflict mark is set on the stored row and the
    // order passed in is an older copy.
    const OrdersTable& t = s.database->orders;
    auto rereading = s.database->getSingleOrNull(select(t).where(t.clientUuid == order.clientUuid));
    const std::optional<Order> recorded = co_await rereading;
    inConflict = recorded && recorded->serverConflict;
  } catch (...) {
    if (self) _failed();
    co_return;
  }
  if (inConflict && self) _message(strings.paymentKeptInConflict());
  if (enabled) {
    // The payment is recorded by now, so a refusal in the preview skips only the paper; the pass
    // and the messages below still follow.
    bool go = true;
    if (withPreview) {
      auto rendering = s.print->previewOrderReceipt(order.clientUuid, strings);
      const std::optional<QString> html = co_await rendering;
      if (html && self && _view.preview) {
        auto asking = _view.preview(*html);
        go = co_await asking;
      }
    }
    if (go) {
      auto printing = s.print->printOrderReceipt(order.clientUuid);
      co_await printing;
    }
  }
  if (!self) co_return;
  auto pass = _syncQuietly();
  co_await pass;
  // What the salon answered, said as it is now: agreeing since, or in disagreement since.
  try {
    const OrdersTable& t = s.database->orders;
    auto rereading = s.database->getSingleOrNull(select(t).where(t.clientUuid == order.clientUuid));
    const std::optional<Order> answered = co_await rereading;
    const bool stillInConflict = answered && answered->serverConflict;
    // The message depends on the change, not on the state alone. In conflict before and clear
    // after gives the confirmation; clear before and in conflict after gives the warning; the same
    // state twice says nothing, as the first warning was already shown.
    if (self && answered && inConflict && !stillInConflict) {
      _message(strings.paymentConfirmedBySalon());
    } else if (self && !inConflict && stillInConflict) {
      _message(strings.paymentKeptInConflict());
    }
  } catch (...) {
    reportDetachedError(QStringLiteral("encaissement"), std::current_exception());
  }
  // Asked for again instead of reusing the configuration read at the start, because the pass just
  // run may have reloaded it.
  const Json settings = _settingsOf(s.terminalConfig ? s.terminalConfig() : Json::object());
  const auto logoutAfter = settings.find("logout_after_payment");
  if (logoutAfter != settings.end() && logoutAfter->is_boolean() && logoutAfter->get<bool>()) {
    auto leaving = s.signOut();
    co_await leaving;
    if (self && _view.resetToLogin) _view.resetToLogin();
    co_return;
  }
  if (!self) co_return;
  // A paid order must not stay ticked, or a later merge would find it and refuse.
  _selected.removeAll(order.clientUuid);
  Q_EMIT changed();
}

QCoro::Task<> OrdersScreenModel::split(Order order) {
  QPointer self(this);
  OrdersServices s = _services;
  // No dialog opens while another action runs or when the view offers none. The busy flag itself
  // goes up only once the dialog has returned lines to split.
  if (_busy || !_view.askSplit) co_return;
  auto asking = _view.askSplit(order);
  const std::optional<SplitRequest> request = co_await asking;
  if (!request || request->lines.empty() || !self) co_return;
  BusyScope busy(this);
  try {
    // Asked before the general test of openness, so that its more telling exception reaches
    // _failedWith first. The StateError below covers the remaining cases and ends as the general
    // failure message.
    auto refusing = _refuseTakenElsewhere(s, order.clientUuid);
    co_await refusing;
    // The order may have changed while the dialog was open, so it is looked up afresh instead of
    // relying on the copy passed in.
    auto checking = _openOrder(s, order.clientUuid);
    const std::optional<Order> still = co_await checking;
    if (!still) throw StateError(QStringLiteral("The order is no longer open"));
    auto splitting = s.orders->splitOrder(request->lines, order.clientUuid, request->tableId);
    co_await splitting;
  } catch (...) {
    if (self) _failedWith(std::current_exception());
    co_return;
  }
  if (!self) co_return;
  auto pass = _syncQuietly();
  co_await pass;
  if (self) _message(s.strings().splitCreated());
}

QCoro::Task<> OrdersScreenModel::merge() {
  QPointer self(this);
  OrdersServices s = _services;
  if (_busy) co_return;
  // A copy taken before the table dialog: ticks changed while it is open do not alter this merge.
  const QStringList ticked = _selected;
  const AppStrings strings = s.strings();
  if (ticked.size() < 2) {
    _message(strings.mergeNeedTwo());
    co_return;
  }
  if (!_view.pickTable) co_return;
  auto picking = _view.pickTable();
  const std::optional<int64_t> table = co_await picking;
  if (!table || !self) co_return;
  BusyScope busy(this);
  try {
    // Only those still open, in the order they were ticked.
    const OrdersTable& t = s.database->orders;
    const std::vector<QString> uuids(ticked.begin(), ticked.end());
    auto reading = s.database->get(select(t).where(t.clientUuid.isIn(uuids)));
    const std::vector<Order> rows = co_await reading;
    std::vector<QString> open;
    for (const QString& uuid : ticked) {
      // The query returns rows in no promised order, so the ticked list is walked and each row
      // looked up in it. The first ticked order still open becomes the target: with A, B and C
      // ticked and B no longer in the database, C is merged into A.
      const auto it = std::find_if(rows.begin(), rows.end(),
                                   [&uuid](const Order& o) { return o.clientUuid == uuid; });
      if (it == rows.end()) continue;
      if (orders::isOpenForPayment(*it)) {
        open.push_back(uuid);
      } else {
        // Ticked, then settled or merged elsewhere by the last pull: said, not dropped quietly.
        auto refusing = _refuseTakenElsewhere(s, uuid);
        co_await refusing;
      }
    }
    // Counted again after the filtering, because two ticked orders can shrink to one, and a merge
    // needs a target and at least one source.
    if (open.size() < 2) {
      if (self) _message(strings.mergeNeedTwo());
      co_return;
    }
    const QString target = open.front();
    std::vector<QString> sources(open.begin() + 1, open.end());
    std::optional<int64_t> tableId;
    // The picker's 0 means no table, as opposed to an empty answer, which cancelled the merge
    // above. 0 leaves tableId empty and 7 passes table 7.
    if (*table != 0) tableId = *table;
    auto merging = s.orders->mergeOrders(std::move(sources), tableId, target);
    co_await merging;
  } catch (...) {
    if (self) _failedWith(std::current_exception());
    co_return;
  }
  if (!self) co_return;
  auto pass = _syncQuietly();
  co_await pass;
  if (!self) co_return;
  // Cleared only after the merge succeeded; on the error paths above the ticks stay, so the user
  // can try again.
  _selected.clear();
  Q_EMIT changed();
}

QCoro::Task<> OrdersScreenModel::_passThenScope(
    QPointer<OrdersScreenModel> model, std::function<QCoro::Task<SyncOutcome>()> syncOnce) {
  const BackgroundWork counted;
  auto passing = syncOnce();
  co_await passing;
  // The pass is worth finishing without the screen, but the session scope belongs to the model, so
  // only that step depends on it still being there.
  if (!model) co_return;
  auto scope = model->refreshSessionScope();
  co_await scope;
}

QCoro::Task<> OrdersScreenModel::newOrder() {
  QPointer self(this);
  OrdersServices s = _services;
  if (_busy) co_return;
  std::optional<int64_t> id;
  {
    // The inner block lowers the busy flag before the sales screen opens; otherwise the model
    // would stay busy for as long as that screen is in use.
    BusyScope busy(this);
    try {
      auto opening = ensureShiftOpen();
      co_await opening;
    } catch (...) {
      // Said, yet the till opens all the same; the session is asked for again later.
      if (self) _failed();
    }
    try {
      auto member = _memberId(s);
      // Unlike a failed shift opening, a failed read of the member ends the action, as there would
      // be nobody to sell under. An id that is merely absent gets its own message below.
      id = co_await member;
    } catch (...) {
      if (self) _failed();
      co_return;
    }
  }
  if (!self) co_return;
  if (!id) {
    _message(FixedTexts::newOrderNeedsStaff(), std::chrono::seconds(4));
    co_return;
  }
  // The session the server opens meanwhile becomes the current one.
  detach(_quietly(_passThenScope(self, s.syncOnce)), QStringLiteral("synchronisation"));
  if (!_view.openSales) co_return;
  auto selling = _view.openSales();
  co_await selling;
  // Written before the test of self, so the orders screen is stored as the one to resume even when
  // this model was destroyed while sales were open.
  auto storing = s.appState->put(kResumeScreen, kOrders);
  co_await storing;
  if (!self) co_return;
  auto pass = _syncQuietly();
  co_await pass;
}

QCoro::Task<> OrdersScreenModel::closeSession() { return _runClosing(ClosingKind::session); }

QCoro::Task<> OrdersScreenModel::closeDay() { return _runClosing(ClosingKind::day); }

// Closes a session or a day in three stages: sum up and list, have the person confirm, then write
// the closing with the report they saw. The uuid or session from the first stage is what the last
// one closes. Sign-out and leaving happen only after a closing that was not refused.
QCoro::Task<> OrdersScreenModel::_runClosing(ClosingKind kind) {
  QPointer self(this);
  OrdersServices s = _services;
  const bool day = kind == ClosingKind::day;
  orders::SessionRef session;
  // The raw pointers used in the reading are kept valid by s, whose shared pointers live in this
  // coroutine's frame until it ends.
  PosDatabase* db = s.database.get();
  std::optional<Json> stored;
  std::optional<int64_t> id;
  std::optional<QString> dayUuid;
  closing::ClosingTotals totals;
  Json listed = Json::array();
  bool showItems = true;
  try {
    auto reading = s.settings->staff();
    stored = co_await reading;
    id = orderlist::memberId(stored, s.staffState ? s.staffState() : std::nullopt);
    if (!id || !self) co_return;
    auto readingShow = s.settings->sessionReportShowItems();
    showItems = co_await readingShow;
    if (!self) co_return;
    OrdersRepository* repository = s.orders.get();
    const std::optional<QString> name = _storedName(stored);
    const std::optional<int64_t> member = id;
    // The lines are read with the sums, so that the report lists what the person confirmed:
    // a pull while the dialog is open may change the orders.
    auto summing = s.database->run([db, repository, name, member, day](Connection& c) {
      if (!day) {
        // Read again with the sums: a closing or an opening since the last scope counts.
        const orders::SessionRef current = repository->currentSessionIn(c, *member);
        return std::tuple{std::optional<QString>(), current,
                          closing::sessionTotalsIn(c, *db, current, name),
                          closing::sessionItemsIn(c, *db, current)};
      }
      // May be empty when no day is open. The sums are still taken and shown, and the later steps
      // then only print and sign out.
      const std::optional<QString> open = repository->openDayClientUuidIn(c);
      return std::tuple{open, orders::SessionRef{}, closing::dayTotalsIn(c, *db, open, name),
                        closing::dayItemsIn(c, *db, open)};
    });
    const auto [open, current, sums, lines] = co_await summing;
    dayUuid = open;
    session = current;
    totals = sums;
    listed = lines;
  } catch (...) {
    if (self) _failed();
    co_return;
  }
  if (!self || !_view.confirmClosing) co_return;
  auto asking = _view.confirmClosing(kind, totals, showItems);
  const std::optional<bool> answer = co_await asking;
  // An empty answer cancels the closing. True or false both confirm it, and say whether the report
  // lists the items; that choice is stored as the default for next time.
  if (!answer || !self) co_return;
  bool printing = false;
  // Nothing to close (no day or session known here): the report prints on its own.
  std::optional<Json> alone;
  try {
    auto saving = s.settings->setSessionReportShowItems(*answer);
    co_await saving;
    auto readingMode = s.settings->receiptPrintMode();
    const bool direct = (co_await readingMode) == QLatin1String("direct");
    // The report as confirmed is kept with the closing: a reprint prints it. It is the
    // terminal's own to print only when it prints directly (else the server prints), and then
    // its print job is written with the closing, so that a crash right after still prints it.
    std::optional<Json> items;
    if (*answer) items = listed;
    const QString name = _storedName(stored).value_or(QString());
    KeptReport kept{day ? closing::dayReportMap(totals, name, s.clock(), items)
                        : closing::sessionReportMap(totals, name, s.clock(), items)};
    // With direct printing there are two cases: something to close puts the ticket into the
    // closing, and nothing to close leaves the report in alone, printed after leaving. Without
    // direct printing neither is set here, and the closing gets true for !direct.
    const bool closes = day ? dayUuid.has_value() : !session.isEmpty();
    // The report is copied before kept is moved into the closing call below.
    if (direct && !closes) alone = kept.report;
    if (direct && closes && s.print) {
      auto building = s.print->reportTicket(day, kept.report);
      kept.printTicket = co_await building;
      kept.printType = day ? QStringLiteral("day_report") : QStringLiteral("session_report");
      printing = true;
    }
    // Exactly the day or session summed and shown: the pass kept pulling while the dialog was
    // open, and another till may have closed it and opened the next one meanwhile.
    bool closed = true;
    if (day && dayUuid) {
      auto closingDay = s.orders->closeDayByUuid(*dayUuid, !direct, std::move(kept));
      closed = co_await closingDay;
    } else if (!day && !session.isEmpty()) {
      auto closingSession = s.orders->closeSession(session, *id, !direct, std::move(kept));
      closed = co_await closingSession;
    }
    if (!closed) {
      if (!self) co_return;
      _message(day ? s.strings().dayClosedMeanwhile() : s.strings().sessionClosedMeanwhile());
      co_return;
    }
    auto leaving = _signOutAfterClosing(s);
    co_await leaving;
  } catch (...) {
    if (self) _failed();
    co_return;
  }
  if (!self) co_return;
  _leaveAfterClosing(_view.toLogin, s, printing, alone, kind);
}

QCoro::Task<> OrdersScreenModel::_signOutAfterClosing(OrdersServices s) {
  auto leaving = s.signOut();
  co_await leaving;
  auto storing = s.appState->put(kResumeScreen, kOrders);
  co_await storing;
}

// The screen gives way first; the report and the pass run on without it.
void OrdersScreenModel::_leaveAfterClosing(std::function<void()> toLogin, OrdersServices s,
                                           bool queued, std::optional<Json> alone,
                                           ClosingKind kind) {
  // toLogin may destroy the model, which is why it, the services and the report come by value and
  // nothing after this line reads a member.
  if (toLogin) toLogin();
  // The report waits in the print queue since the closing's commit.
  if (queued && s.print) detach(s.print->flush(), QStringLiteral("rapport"));
  if (alone && s.print) {
    detach(kind == ClosingKind::day ? s.print->printDayReport(*alone)
                                    : s.print->printSessionReport(*alone),
           QStringLiteral("rapport"));
  }
  detach(_quietly(_passOnce(s.syncOnce)), QStringLiteral("synchronisation"));
}

void OrdersScreenModel::setSearch(const QString& text) {
  // The same text again is ignored, so no signal goes out. Ticked orders survive a search or the
  // my-sales chip, unlike the status and dialog filters below, which clear them.
  if (_filters.search == text) return;
  _filters.search = text;
  Q_EMIT filtersChanged();
  Q_EMIT changed();
}

void OrdersScreenModel::setMineOnly(bool on) {
  _filters.mineOnly = on;
  Q_EMIT filtersChanged();
  Q_EMIT changed();
}

void OrdersScreenModel::chooseStatus(const QString& status) {
  _filters.status = status;
  // A ticked order could drop out of the list under the new status, and merge would still act on
  // it unseen; the ticks are therefore dropped along with the old filter.
  _selected.clear();
  Q_EMIT filtersChanged();
  Q_EMIT changed();
}

void OrdersScreenModel::clearFilters() {
  _filters.clear();
  _selected.clear();
  Q_EMIT filtersChanged();
  Q_EMIT changed();
}

void OrdersScreenModel::applyFilters(const orderlist::OrderFilters& filters) {
  _filters.apply(filters);
  _selected.clear();
  Q_EMIT filtersChanged();
  Q_EMIT changed();
}

void OrdersScreenModel::toggleSelected(const QString& clientUuid) {
  if (_busy) return;
  // removeOne answers false when the uuid was not ticked, and only then is it appended. Appending
  // keeps the order of ticking, which merge relies on for its target: unticking and ticking again
  // moves an order to the end.
  if (!_selected.removeOne(clientUuid)) _selected.append(clientUuid);
  Q_EMIT changed();
}

Select<OrdersTable> OrdersScreenModel::listQuery(const std::optional<Json>& staff) const {
  // The clock is read on each call, so the "today" filter moves on after midnight only when the
  // query is built again.
  return orderlist::listQuery(*_services.database, _filters, orderlist::viewerOf(staff),
                              _services.clock());
}

Select<OrdersTable> OrdersScreenModel::currentSessionOrdersQuery() const {
  const OrdersTable& t = _services.database->orders;
  Select<OrdersTable> q = select(t);
  // Uses the session last stored by refreshSessionScope. A query built earlier keeps its old
  // filter, so it has to be rebuilt after the changed signal.
  q.where(ShiftLedger(*_services.database).sessionFilter(_currentSession));
  return q;
}

QString OrdersScreenModel::currency() const {
  const Json config = _services.terminalConfig ? _services.terminalConfig() : Json::object();
  // The type is tested before the search and again before the comparison, so a configuration that
  // is not an object, or a code that is not a string, falls through to the default.
  const auto it = config.is_object() ? config.find("currency") : config.end();
  if (config.is_object() && it != config.end() && it->is_string()) {
    return fromUtf8(it->get<std::string>());
  }
  return QStringLiteral("MAD");
}

QString OrdersScreenModel::ticketNumberMode() const {
  const Json settings =
      _settingsOf(_services.terminalConfig ? _services.terminalConfig() : Json::object());
  const auto it = settings.find("ticket_number_mode");
  // Only the exact text "local" selects local numbers; a missing value, another type or any other
  // text counts as "server".
  return it != settings.end() && it->is_string() && it->get<std::string>() == "local"
             ? QStringLiteral("local")
             : QStringLiteral("server");
}

void OrdersScreenModel::_message(const QString& text, std::chrono::milliseconds duration) const {
  // A view without showMessage makes messages silent, so callers need no test of their own.
  if (_view.showMessage) _view.showMessage(text, duration);
}

void OrdersScreenModel::_failed() const { _message(_services.strings().actionFailed()); }

void OrdersScreenModel::_failedWith(std::exception_ptr error) const {
  try {
    // Rethrown so that the catch clauses can sort the stored exception by type. The pointer must
    // not be null, so this is called from inside a catch block with the current exception.
    std::rethrow_exception(error);
  } catch (const orders::TakenElsewhereError& elsewhere) {
    // Said as it is: the salon already settled, merged or cancelled it on another till.
    _message(_services.strings().takenElsewhere(elsewhere.kind, elsewhere.terminalName));
  } catch (const orders::MergePastLimitError&) {
    _message(_services.strings().mergePastLimit());
  } catch (...) {
    _failed();
  }
}

void OrdersScreenModel::_setBusy(bool busy) {
  // Signals only a real change, so lowering a flag that is already down causes no redraw.
  if (_busy == busy) return;
  _busy = busy;
  Q_EMIT changed();
}

}  // namespace corvanta
