/*
 * Declares a page that shows tables as a grid of cards, together with the list model and the
 * delegate behind that grid. The page keeps a TablesBoard and pointers to three live queries, for
 * tables, orders and joined rows. TableCardsModel owns the vector of BoardCard values, while the
 * delegate holds a bare pointer to that model and a card size set from outside. The coroutine
 * members share the page's state with its event handlers, so that state can change between the
 * point where one suspends and the point where it resumes.
 */
#pragma once

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QListView>
#include <QStyledItemDelegate>
#include <optional>
#include <vector>

#include "app/tables/tables_board.h"
#include "app/till/till_sync.h"
#include "data/sqlite/live_query.h"
#include "ui/shell/page.h"

class QComboBox;
class QLabel;
class QStackedWidget;
class QToolButton;

namespace corvanta {

class AppBar;

// The cards of the board.
class TableCardsModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { TableIdRole = Qt::UserRole + 1 };
  using QAbstractListModel::QAbstractListModel;

  void setCards(std::vector<BoardCard> cards);
  // Returns a reference into the model, not a copy, so it must not outlive the model.
  const std::vector<BoardCard>& cards() const { return _cards; }
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<BoardCard> _cards;
};

// A white card: the name and status icon, the open sales, their sum at the bottom end.
class TableCardDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Takes no ownership: the model has to live for as long as the delegate uses it.
  void setModel(const TableCardsModel* model) { _model = model; }
  // Stores the size and emits no sizeHintChanged, so a view that has already laid out its items
  // does not learn of the change from this call.
  void setCardSize(QSize size) { _size = size; }
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  // One card drawn at option.rect.
  void _paintCard(QPainter* painter, const QStyleOptionViewItem& option,
                  const BoardCard& card) const;

  const TableCardsModel* _model = nullptr;
  QSize _size{120, 140};
};

// Paints a status icon (filled circle, clock, check in a circle) in `rect`.
void paintTableIcon(QPainter* painter, const QRectF& rect, TableIcon icon, const QColor& colour);

// The board of the salon's tables by room; a tap opens the till for that table.
class TablesScreen : public Page {
  Q_OBJECT

 public:
  // A default Options leaves the function empty, and calling an empty std::function throws, so it
  // has to be tested first.
  struct Options {
    // Replaces the registry's services (tests).
    std::function<TillServices(ServiceRegistry&)> services;
  };

  explicit TablesScreen(QWidget* parent = nullptr);
  explicit TablesScreen(Options options, QWidget* parent = nullptr);

  bool isOnline() const { return _online; }
  bool isRefreshing() const { return _refreshing; }
  const TablesBoard& board() const { return _board; }
  int columns() const { return _columns; }

 protected:
  void joined(ServiceRegistry& registry) override;
  void retranslate(const AppStrings& strings) override;
  void disposed() override;
  void resizeEvent(QResizeEvent* event) override;
  // Returning true keeps the event from reaching the watched object.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _build();
  // The answer can change while a coroutine is suspended, so one taken before a co_await does not
  // hold after it.
  bool _open() const { return !_gone && registry(); }
  void _refreshTables();
  void _refreshCards();
  void _refreshRooms();
  void _refreshBadge();
  void _relayout();
  QCoro::Task<> _refresh();
  QCoro::Task<> _openTable(int64_t tableId);
  QCoro::Task<> _logout();
  QCoro::Task<> _openSettings();
  // A QCoro task can be moved but not copied: pass the call's result directly or move it in.
  void _act(QCoro::Task<> task, const QString& what);

  Options _options;
  TillServices _services;
  TablesBoard _board;
  bool _refreshing = false;
  // Starts true, so isOnline() answers true until this is first changed.
  bool _online = true;
  bool _gone = false;
  int _columns = 8;
  int64_t _pendingCount = 0;

  LiveQuery<std::vector<PosTable>>* _tablesQuery = nullptr;
  LiveQuery<std::vector<Order>>* _salesQuery = nullptr;
  LiveQuery<std::vector<JoinedRow>>* _pendingQuery = nullptr;

  AppBar* _bar = nullptr;
  QComboBox* _roomFilter = nullptr;
  QToolButton* _badge = nullptr;
  QToolButton* _ordersButton = nullptr;
  QToolButton* _refreshButton = nullptr;
  QToolButton* _languageButton = nullptr;
  QToolButton* _logoutButton = nullptr;
  QToolButton* _menuButton = nullptr;
  QAction* _printQueueAction = nullptr;
  QAction* _settingsAction = nullptr;
  QStackedWidget* _stack = nullptr;
  QLabel* _noTables = nullptr;
  QList<QLabel*> _legend;
  QListView* _grid = nullptr;
  TableCardsModel* _model = nullptr;
  TableCardDelegate* _delegate = nullptr;
};

}  // namespace corvanta
