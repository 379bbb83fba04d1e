#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/orders/closing_reports.h"
#include "app/orders/order_list.h"
#include "core/clock.h"
#include "core/json_text.h"
#include "data/local/cart_line.h"
#include "data/local/orders_repository.h"
#include "i18n/app_strings.h"

namespace corvanta {

class AppStateRepository;
class P2PSyncService;
class PosDatabase;
class PrintService;
class ServiceRegistry;
class SettingsRepository;
struct SyncOutcome;

// What the orders screen works with, all of it outliving the screen: an action that ends after
// the screen has gone still finishes its writes.
struct OrdersServices {
  std::shared_ptr<PosDatabase> database;
  std::shared_ptr<SettingsRepository> settings;
  std::shared_ptr<AppStateRepository> appState;
  std::shared_ptr<OrdersRepository> orders;
  std::shared_ptr<PrintService> print;
  // The shared peer service: started while the screen is open; relays when the server is away.
  std::function<QCoro::Task<>()> startPeers;
  std::function<QCoro::Task<>()> stopPeers;
  // Started after a pass that did not reach the server, never awaited; may be missing.
  std::function<QCoro::Task<int>()> relayToHub;
  std::function<QCoro::Task<SyncOutcome>()> syncOnce;
  std::function<QCoro::Task<>()> refreshCatalog;
  // The server's "staff" map of a member.
  std::function<QCoro::Task<Json>(int64_t)> staffInfo;
  std::function<QCoro::Task<>()> reloadTerminalConfig;
  std::function<Json()> terminalConfig;
  // The signed-in member as the application holds it now.
  std::function<std::optional<Json>()> staffState;
  // Writes the fetched profile over the member's session while that member is still signed in;
  // true when stored.
  std::function<QCoro::Task<bool>(int64_t, Json)> updateStaffIf;
  std::function<QCoro::Task<>()> signOut;
  std::function<AppStrings()> strings;
  Clock clock = systemClock();
};

// The registry's services of the moment; the registry must outlive what uses them.
OrdersServices ordersServicesOf(ServiceRegistry& registry);

// What the payment step is asked for when an unpaid order is settled.
struct SettleRequest {
  Order order;
  QString currency;
  Json currencies;  // list of {code, rate, decimals}
  QStringList paymentCurrencies;
};

// The quantities of an order's lines to move to a new order, and its table (none: take-away).
struct SplitRequest {
  std::vector<CartLine> lines;
  std::optional<int64_t> tableId;
};

enum class ClosingKind { session, day };

// An order's lines with the names of their options, read once for the details dialog.
struct OrderDetails {
  std::vector<OrderItem> lines;
  QHash<int64_t, QString> optionNames;
};

// What the screen does for the model: bars, dialogs and navigation. Every member may be
// missing; a missing dialog answers "cancelled", a missing preview lets the print go on.
struct OrdersScreenView {
  std::function<void(const QString& message, std::chrono::milliseconds duration)> showMessage;
  // The whole stack becomes the pairing screen.
  std::function<void()> toPairing;
  // Signed out: the sign-in screen alone, nothing of the member below it.
  std::function<void()> toLogin;
  // The whole stack becomes the sign-in screen.
  std::function<void()> resetToLogin;
  std::function<QCoro::Task<std::optional<PaymentDetails>>(SettleRequest)> pay;
  // True when the person asks to print what the preview shows.
  std::function<QCoro::Task<bool>(QString html)> preview;
  // The switch value when confirmed, none when cancelled.
  std::function<QCoro::Task<std::optional<bool>>(ClosingKind, closing::ClosingTotals, bool)>
      confirmClosing;
  std::function<QCoro::Task<std::optional<SplitRequest>>(Order)> askSplit;
  // A table id, 0 for take-away, none when cancelled.
  std::function<QCoro::Task<std::optional<int64_t>>()> pickTable;
  // Completes when the till screen has closed.
  std::function<QCoro::Task<>()> openSales;
};

// A process-wide slot holding a live orders screen's closing operation, and which screen put it
// there: a screen only ever empties its own.
class ClosingHook {
 public:
  using Operation = std::function<QCoro::Task<>()>;
  void fill(const QObject* owner, Operation operation);
  void clear(const QObject* owner);
  bool isFilled() const { return _owner && _operation; }
  // Empty when nothing is filled.
  Operation operation() const { return isFilled() ? _operation : Operation(); }

 private:
  QPointer<const QObject> _owner;
  Operation _operation;
};
ClosingHook& closeSessionHook();
ClosingHook& closeDayHook();

// The orders screen's state and decisions, without widgets: background sync and reminder, the
// member's rights and session, the filters, and every action on orders.
class OrdersScreenModel : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::seconds kSyncEvery{20};
  static constexpr qint64 kReminderGapMs = 300'000;
  // Start-up steps, passes and profile fetches of every orders screen that have not ended,
  // also those of screens already gone (they wait for the server): tests let them end.
  static int backgroundWork();

  OrdersScreenModel(OrdersServices services, OrdersScreenView view, QObject* parent = nullptr);
  ~OrdersScreenModel() override;

  // Fills the hooks, stores the resume screen. Once per screen.
  void start();
  // After the first frame: the timer, the start steps, the shift, the session, the first pass.
  QCoro::Task<> firstFrame();
  // Empties this screen's hooks, stops the timer and the peers.
  void dispose();
  void tick();

  QCoro::Task<> sync();
  QCoro::Task<> refreshStaffProfile(bool force = false);
  QCoro::Task<> refreshSessionScope();
  QCoro::Task<> ensureShiftOpen();
  QCoro::Task<> logout();

  QCoro::Task<OrderDetails> details(Order order);
  QCoro::Task<> printOrder(Order order);
  QCoro::Task<> settle(Order order);
  QCoro::Task<> split(Order order);
  QCoro::Task<> merge();
  QCoro::Task<> newOrder();
  QCoro::Task<> closeSession();
  QCoro::Task<> closeDay();

  // The filters and the merge selection.
  const orderlist::FilterState& filters() const { return _filters; }
  void setSearch(const QString& text);
  void setMineOnly(bool on);
  void chooseStatus(const QString& status);
  void clearFilters();
  void applyFilters(const orderlist::OrderFilters& filters);
  const QStringList& selected() const { return _selected; }
  void toggleSelected(const QString& clientUuid);

  // The list query of the staff map the screen shows.
  Select<OrdersTable> listQuery(const std::optional<Json>& staff) const;
  // The current session's counted orders.
  Select<OrdersTable> currentSessionOrdersQuery() const;

  bool isOnline() const { return _online; }
  bool isBusy() const { return _busy; }
  // The member's open session: a row, or a pending opening; empty without one.
  const orders::SessionRef& currentSession() const { return _currentSession; }
  bool profileRefreshed() const { return _profileRefreshed; }
  QString currency() const;
  QString ticketNumberMode() const;
  QTimer* timer() const { return _timer; }
  const OrdersServices& services() const { return _services; }
  OrdersScreenView& view() { return _view; }

 Q_SIGNALS:
  // Any of the state above changed.
  void changed();
  // The filters changed: the list query is a new one.
  void filtersChanged();

 private:
  class BusyScope;
  QCoro::Task<> _sync(OrdersServices s);
  QCoro::Task<> _syncQuietly();
  QCoro::Task<> _runClosing(ClosingKind kind);
  static QCoro::Task<> _signOutAfterClosing(OrdersServices s);
  static void _leaveAfterClosing(std::function<void()> toLogin, OrdersServices s, bool queued,
                                 std::optional<Json> alone, ClosingKind kind);
  static QCoro::Task<> _passThenScope(QPointer<OrdersScreenModel> model,
                                      std::function<QCoro::Task<SyncOutcome>()> syncOnce);
  QCoro::Task<std::optional<int64_t>> _memberId(OrdersServices s);
  QCoro::Task<std::optional<Order>> _openOrder(OrdersServices s, QString clientUuid);
  // Throws orders::TakenElsewhereError when the stored order was settled, merged or cancelled
  // elsewhere.
  QCoro::Task<> _refuseTakenElsewhere(OrdersServices s, QString clientUuid);
  void _message(const QString& text,
                std::chrono::milliseconds duration = std::chrono::seconds(6)) const;
  void _failed() const;
  // An order taken elsewhere is said as such; any other failure as `_failed`.
  void _failedWith(std::exception_ptr error) const;
  void _setBusy(bool busy);

  OrdersServices _services;
  OrdersScreenView _view;
  orderlist::FilterState _filters;
  QStringList _selected;
  bool _online = true;
  bool _busy = false;
  int _passesRunning = 0;
  QTimer* _timer = nullptr;
  orders::SessionRef _currentSession;
  std::optional<QDateTime> _lastReminderAt;
  bool _profileRefreshed = false;
  bool _started = false;
  bool _peersStarted = false;
  bool _disposed = false;
};

}  // namespace corvanta
