#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <vector>

#include "app/orders/order_list.h"
#include "i18n/app_strings.h"

namespace corvanta {

// The grouped orders list: a header row per group, then one card row per order.
class OrdersListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { kindRole = Qt::UserRole + 1, clientUuidRole, openRole, selectedRole };
  enum class RowKind { header, order, footer };
  struct Row {
    RowKind kind;
    int group;
    Order order;
  };

  struct Inputs {
    std::vector<Order> orders;
    orderlist::NamesById tableNames;
    orderlist::NamesById staffNames;
    QHash<QString, int64_t> itemCounts;
    QStringList selected;
    QString currency;
    QString ticketMode;
    bool busy = false;
  };

  explicit OrdersListModel(QObject* parent = nullptr);

  void setInputs(Inputs inputs, const AppStrings& strings);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  const Row* rowAt(int row) const;
  const orderlist::OrderGroup& group(int index) const { return _groups[size_t(index)]; }
  const Inputs& inputs() const { return _in; }
  const AppStrings& strings() const { return _strings; }
  int orderCount() const { return int(_in.orders.size()); }

 private:
  Inputs _in;
  AppStrings _strings = AppStrings::of(QStringLiteral("fr"));
  std::vector<orderlist::OrderGroup> _groups;
  std::vector<Row> _rows;
};

// The list of orders: its end keeps room for the button that floats over it.
class OrdersListView : public QListView {
 public:
  using QListView::QListView;
  void setEndMargin(int pixels) {
    if (viewportMargins().bottom() != pixels) setViewportMargins(0, 0, 0, pixels);
  }
};

// What a tap on a card asks for.
enum class OrderRowAction { toggle, details, print, split, settle };

// Paints the headers and cards, and turns taps on a card's controls into actions.
class OrdersListDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit OrdersListDelegate(OrdersListModel* model, QObject* parent = nullptr);
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

 Q_SIGNALS:
  void action(OrderRowAction action, const Order& order);

 private:
  struct Hits {
    QRect check;
    std::vector<std::pair<OrderRowAction, QRect>> buttons;
  };
  Hits _hits(const QRect& card, const Order& order, bool rtl) const;

  OrdersListModel* _model;
};

}  // namespace corvanta
