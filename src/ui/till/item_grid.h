#pragma once

#include <QAbstractListModel>
#include <QImage>
#include <QListView>
#include <QStyledItemDelegate>
#include <optional>
#include <vector>

#include "data/local/tables.h"

namespace corvanta {

class PictureCache;

// One product tile: the item row and what the tile shows of it.
struct ItemTile {
  Item item;
  QString price;  // already formatted
  QString url;    // the picture's address, trimmed
};

// The tiles of the item grid, from the items query.
class ItemGridModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { PriceRole = Qt::UserRole + 1, ImageUrlRole, ItemIdRole };

  using QAbstractListModel::QAbstractListModel;

  void setTiles(std::vector<ItemTile> tiles);
  const std::vector<ItemTile>& tiles() const { return _tiles; }
  const ItemTile* tileAt(int row) const;
  // Repaints the tiles showing that picture.
  void pictureReady(const QString& url);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<ItemTile> _tiles;
};

// Paints a tile: the picture above the name and price, or only the texts.
class ItemTileDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  ItemTileDelegate(PictureCache& pictures, QObject* parent = nullptr);

  // Pictures are decoded this wide.
  static constexpr int kPictureWidth = 240;

  void setPictures(bool on) { _pictures = on; }
  bool pictures() const { return _pictures; }
  void setTileSize(QSize size) { _tileSize = size; }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  // One tile drawn at option.rect.
  void _paintTile(QPainter* painter, const QStyleOptionViewItem& option, const QString& name,
                  const QString& price, const std::optional<QImage>& picture) const;

  PictureCache& _cache;
  bool _pictures = true;
  QSize _tileSize{160, 195};
};

// The scrolling grid of tiles: 4 columns from 560 pixels, else 3, 6 pixels between tiles.
class ItemGridView : public QListView {
  Q_OBJECT

 public:
  ItemGridView(ItemTileDelegate* delegate, QWidget* parent = nullptr);

  void setPictures(bool on);
  int columns() const { return _columns; }
  QSize tileSize() const { return _tileSize; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // Every tap adds: the second press of a quick pair is a press like any other.
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void _relayout();

  ItemTileDelegate* _delegate;
  int _columns = 4;
  QSize _tileSize;
};

}  // namespace corvanta
