#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

#include "app/till/cart_state.h"

namespace corvanta {

// The lines of the open sale, with their unit prices already formatted.
class CartLinesModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { OptionsRole = Qt::UserRole + 1, CommentRole, UnitPriceRole, QuantityRole };

  using QAbstractListModel::QAbstractListModel;

  void setLines(QList<CartLineModel> lines, QStringList unitPrices, bool manualPrices);
  bool manualPrices() const { return _manualPrices; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  QList<CartLineModel> _lines;
  QStringList _prices;
  bool _manualPrices = false;
};

// A dense tile per line: the name, options, comment and unit price, with the minus, quantity
// and plus controls beside them (under them on a narrow tile).
class CartLineDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  static constexpr int kButton = 48;

  using QStyledItemDelegate::QStyledItemDelegate;

  // Where a line's controls are, inside its row.
  static QRect minusRect(const QRect& row, Qt::LayoutDirection direction);
  static QRect plusRect(const QRect& row, Qt::LayoutDirection direction);
  static QRect priceRect(const QRect& row, Qt::LayoutDirection direction);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 Q_SIGNALS:
  void decrementRequested(int row);
  void incrementRequested(int row);
  void unitPriceRequested(int row);

 protected:
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
};

}  // namespace corvanta
