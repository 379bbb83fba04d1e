/*
 * Declares the orders page as a set of widgets around an OrdersScreenModel. The overridden page
 * hooks are its entry points, while private helpers refresh and arrange the widgets and set up the
 * live queries. The steps that may wait for an answer are coroutines, so control can return to the
 * event loop while one is suspended, and member state may have changed by the time it resumes.
 */
#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

#include "app/orders/orders_screen_model.h"
#include "ui/shell/page.h"

// Forward declarations are enough because this header only holds pointers to these types; calling
// into them needs the full headers.
class QLabel;
class QLineEdit;
class QGridLayout;
class QListView;
class QPushButton;
class QToolButton;
class QWidget;
class QHBoxLayout;

namespace corvanta {

class AppBar;
class FieldKeyboard;
class LiveQueryBase;
class OrdersListModel;

// The home screen after sign-in: who is signed in, the connection, the current session and the
// live, grouped orders list with its search and filters. Its decisions are the model's.
class OrdersScreen : public Page {
  Q_OBJECT

 public:
  explicit OrdersScreen(QWidget* parent = nullptr);
  ~OrdersScreen() override;

  // Null until the member is assigned. The caller gets a plain pointer with no share in the
  // model's lifetime.
  OrdersScreenModel* model() const { return _model; }
  OrdersListModel* listModel() const { return _list; }

 protected:
  void joined(ServiceRegistry& registry) override;
  void retranslate(const AppStrings& strings) override;
  void firstShown() override;
  void disposed() override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  OrdersScreenView _view();
  void _refresh();
  void _placeNewOrder();
  void _placeFilters();
  void _watchList();
  void _rebuildList();
  void _watchIdentity();
  void _watchCurrentSession();
  void _watchCounts();
  QCoro::Task<> _openFilters();
  QCoro::Task<> _openMenu();
  QCoro::Task<> _openSettings();
  // The order is taken by value so that the coroutine frame keeps its own copy; a reference could
  // dangle once the caller returns during a suspension.
  QCoro::Task<> _showDetails(Order order);
  // An empty result means there is no split request, so test it before reading the value.
  QCoro::Task<std::optional<SplitRequest>> _askSplit(Order order);
  QCoro::Task<std::optional<int64_t>> _pickTable();
  QCoro::Task<> _openSales();
  void _run(QCoro::Task<> task, const char* what);

  OrdersScreenModel* _model = nullptr;
  OrdersListModel* _list = nullptr;
  AppBar* _bar = nullptr;
  QToolButton* _badge = nullptr;
  QToolButton* _syncButton = nullptr;
  QToolButton* _appointments = nullptr;
  QToolButton* _cabins = nullptr;
  QToolButton* _language = nullptr;
  QToolButton* _logout = nullptr;
  QToolButton* _menu = nullptr;
  QLabel* _memberChip = nullptr;
  QLabel* _sessionChip = nullptr;
  QLabel* _dayChip = nullptr;
  QWidget* _offline = nullptr;
  QLabel* _offlineText = nullptr;
  QPushButton* _offlineSync = nullptr;
  QLineEdit* _search = nullptr;
  FieldKeyboard* _searchKeys = nullptr;
  QToolButton* _filters = nullptr;
  QLabel* _filterBadge = nullptr;
  QPushButton* _mine = nullptr;
  QPushButton* _all = nullptr;
  QPushButton* _unpaid = nullptr;
  QPushButton* _paid = nullptr;
  QPushButton* _clear = nullptr;
  QWidget* _hint = nullptr;
  QLabel* _hintText = nullptr;
  QLabel* _sessionCount = nullptr;
  QLabel* _sessionTotal = nullptr;
  QListView* _listView = nullptr;
  QGridLayout* _filterRow = nullptr;
  QWidget* _chipRow = nullptr;
  bool _chipsInRow = false;
  QLabel* _empty = nullptr;
  QPushButton* _newOrder = nullptr;
  QWidget* _mergeBar = nullptr;
  QPushButton* _merge = nullptr;

  // A QPointer turns null by itself when its query object is destroyed, so check each one before
  // use. It does not own the query or delete it.
  QPointer<LiveQueryBase> _orders;
  QPointer<LiveQueryBase> _tables;
  QPointer<LiveQueryBase> _staff;
  QPointer<LiveQueryBase> _counts;
  QPointer<LiveQueryBase> _pending;
  QPointer<LiveQueryBase> _sessions;
  QPointer<LiveQueryBase> _days;
  QPointer<LiveQueryBase> _current;
  // Empty means no member is recorded, which stays distinct from an id of 0.
  std::optional<int64_t> _watchedMember;
  orders::SessionRef _watchedSession;
  std::vector<QString> _countedOrders;
  bool _identityWatched = false;
};

}  // namespace corvanta
