/*
 * Gathers the state of one selling page in plain fields that its coroutines share: while one step
 * waits, another can run and change `_busy`, `_online` or `_layout`. A step that resumes can't
 * rely on what it read before the wait, and `_open()` tells it whether the page can still be used.
 * `canLeave()` turns `_busy` into a refusal to leave. Live queries keep the keys they were made
 * with, so that a refresh can compare old and new.
 */
#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "app/till/item_adder.h"
#include "app/till/sale_recorder.h"
#include "app/till/till_layout.h"
#include "app/till/till_sync.h"
#include "data/local/tables.h"
#include "data/sqlite/live_query.h"
#include "data/sqlite/query.h"
#include "ui/shell/page.h"

class QBoxLayout;
class QFrame;
class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace corvanta {

class AppBar;
class CartLineDelegate;
class CartLinesModel;
class CategoryRailModel;
class ItemGridModel;
class ItemGridView;
class MenuCheckScheduler;
class PictureCache;
class ScaleBridge;

// The till: the catalogue by category, the open sale beside it, the destination and the
// background work (a sync pass every 20 seconds, the scale bridge, the local-network peers).
class SalesScreen : public Page {
  Q_OBJECT

 public:
  // The durations are given in seconds but held in milliseconds: 20 s is stored as 20000. The two
  // functions start empty, and calling an empty std::function throws, so each has to be tested
  // before use.
  struct Options {
    std::chrono::milliseconds syncInterval = std::chrono::seconds(20);
    std::chrono::milliseconds scaleInterval = std::chrono::seconds(1);
    std::chrono::milliseconds scaleLimit = std::chrono::seconds(2);
    // Replaces the registry's services (tests: peers on the loopback, a printer that answers).
    std::function<TillServices(ServiceRegistry&)> services;
    // Replaces the registry's services for recording sales (tests: a printer that records).
    std::function<SaleServices(ServiceRegistry&)> saleServices;
  };

  explicit SalesScreen(QWidget* parent = nullptr);
  // A second constructor, not a default argument on one: the member defaults of a nested struct
  // can't be used in a default argument until the enclosing class is complete.
  explicit SalesScreen(Options options, QWidget* parent = nullptr);
  ~SalesScreen() override;

  bool isOnline() const { return _online; }
  bool isBusy() const { return _busy; }
  // The start after the first frame has run to its end (the periodic pass is on).
  bool isStarted() const { return _started; }
  bool scaleEnabled() const { return _scaleEnabled; }
  // The last weight read, kept when a later read fails.
  double scaleWeight() const;
  QString scaleLabel() const;
  bool pollsScale() const { return _scale != nullptr; }
  TillLayout layoutNow() const { return _layout; }
  // What the controls allow now.
  TillControls controls() const;
  // Not while a sale is being recorded.
  bool canLeave() const override { return !_busy; }
  ItemGridView* itemGrid() const { return _grid; }
  QListView* cartList() const { return _cartList; }
  PictureCache* pictures() const { return _pictures; }

 protected:
  void joined(ServiceRegistry& registry) override;
  void retranslate(const AppStrings& strings) override;
  void firstShown() override;
  void disposed() override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _build();
  void _applyLayout();
  void _refresh();
  void _refreshCart();
  void _refreshConnection();
  void _refreshChips();
  void _refreshQueries();
  void _refreshItems();
  void _refreshCategories();
  void _setBusy(bool busy);
  // False as soon as `_gone` is set, and also while there is no registry. After a wait it belongs
  // before any use of the registry or the widgets, since the page may have closed in the meantime.
  bool _open() const { return !_gone && registry(); }
  void _showMessage(const QString& message);
  void _addItem(const Item& item);
  // Takes the item by value, unlike `_addItem`: a coroutine keeps its parameters in its own frame,
  // so the item stays valid after a wait even if the caller's reference no longer is.
  QCoro::Task<> _addLine(Item item, std::optional<double> weight, bool manualPrice);
  ItemAdderSteps _itemSteps();
  QCoro::Task<> _changeUnitPrice(int row);
  SaleServices _saleServices();
  SaleScreen _saleScreen();
  QCoro::Task<> _checkout();
  QCoro::Task<> _hold();
  QCoro::Task<> _afterHold();

  QCoro::Task<> _start();
  QCoro::Task<> _sync();
  QCoro::Task<> _syncQuietly();
  void _apply(const TillSyncResult& result);
  QCoro::Task<> _manualSync();
  QCoro::Task<> _logout();
  QCoro::Task<> _openDrawer();
  QCoro::Task<> _openDestination();
  QCoro::Task<> _openCustomer();
  QCoro::Task<> _openDelivery();
  QCoro::Task<> _openSettings();
  QCoro::Task<> _changeLanguage();
  // Runs an action a person started; its failure shows in the bar.
  void _act(QCoro::Task<> task, const QString& what);

  Options _options;
  TillServices _services;

  // The screen's state.
  bool _online = true;
  // While set, `canLeave()` answers false, so a path that sets it has to clear it on failure too,
  // or the page could not be left.
  bool _busy = false;
  bool _printReceipts = true;
  bool _showProductsWithoutImage = true;
  bool _showProductImages = true;
  bool _scaleEnabled = false;
  bool _started = false;
  bool _gone = false;
  bool _peersStarted = false;
  bool _resumeWritten = false;
  std::optional<int64_t> _pendingCount;
  TillLayout _layout;

  QTimer* _syncTimer = nullptr;
  ScaleBridge* _scale = nullptr;
  MenuCheckScheduler* _menuCheck = nullptr;
  PictureCache* _pictures = nullptr;

  // The live queries and the parameters each was made with.
  LiveQuery<std::vector<JoinedRow>>* _pendingQuery = nullptr;
  LiveQuery<std::vector<PosTable>>* _tableQuery = nullptr;
  std::optional<int64_t> _tableQueryId;
  LiveQuery<std::vector<Session>>* _sessionQuery = nullptr;
  std::optional<int64_t> _sessionQueryStaff;
  LiveQuery<std::vector<BusinessDay>>* _dayQuery = nullptr;
  LiveQuery<std::vector<Category>>* _categoriesQuery = nullptr;
  // Two levels, because no menu is itself a possible key. Outer empty: no key is recorded. Outer
  // set, inner empty: the query was made without a menu id. Both set, such as 7: it was made for
  // menu 7. A plain optional would confuse the first two.
  std::optional<std::optional<int64_t>> _categoriesQueryMenu;
  LiveQuery<std::vector<JoinedRow>>* _itemsQuery = nullptr;
  // The same distinction for a pair of ids. Both halves have the same type, so swapping them still
  // compiles; the order has to match where the key is built and where it is compared.
  std::optional<std::pair<std::optional<int64_t>, std::optional<int64_t>>> _itemsQueryKey;

  AppBar* _bar = nullptr;
  QToolButton* _chip = nullptr;
  QToolButton* _syncButton = nullptr;
  QToolButton* _drawerButton = nullptr;
  QToolButton* _customerButton = nullptr;
  QToolButton* _destinationButton = nullptr;
  QToolButton* _languageButton = nullptr;
  QToolButton* _logoutButton = nullptr;
  QToolButton* _menuButton = nullptr;
  QAction* _printQueueAction = nullptr;
  QAction* _settingsAction = nullptr;

  QWidget* _contextBar = nullptr;
  QList<QLabel*> _chipLabels;
  QLabel* _weightBar = nullptr;
  QWidget* _main = nullptr;
  QBoxLayout* _mainLayout = nullptr;
  QWidget* _upper = nullptr;
  QFrame* _upperDivider = nullptr;
  QFrame* _sideDivider = nullptr;
  QFrame* _stackDivider = nullptr;
  QListView* _rail = nullptr;
  CategoryRailModel* _railModel = nullptr;
  QStackedWidget* _gridStack = nullptr;
  ItemGridView* _grid = nullptr;
  ItemGridModel* _gridModel = nullptr;
  QLabel* _catalogEmpty = nullptr;

  QFrame* _cartPanel = nullptr;
  QBoxLayout* _cartBody = nullptr;
  QWidget* _cartSummary = nullptr;
  QLabel* _cartHeading = nullptr;
  QLabel* _cartMethod = nullptr;
  QStackedWidget* _linesStack = nullptr;
  QLabel* _noItems = nullptr;
  QListView* _cartList = nullptr;
  CartLinesModel* _cartModel = nullptr;
  CartLineDelegate* _cartDelegate = nullptr;
  QWidget* _fulfilment = nullptr;
  QLabel* _fulfilmentIcon = nullptr;
  QLabel* _fulfilmentText = nullptr;
  QLabel* _totalLabel = nullptr;
  QLabel* _totalValue = nullptr;
  QPushButton* _holdButton = nullptr;
  QPushButton* _clearButton = nullptr;
  QPushButton* _checkoutButton = nullptr;
};

}  // namespace corvanta
