/*
 * Shows products as a wrapping grid of painted tiles. The model hands out texts and picture
 * addresses by role, the delegate paints them, and the view works out columns and tile size from
 * its width. That size goes from the view to the delegate, whose sizeHint repeats it, and the
 * delegate alone holds the flag for pictures or texts only. Finished tiles are painted through a
 * cache of cards, while tiles still waiting for a picture are painted directly.
 */
#include "ui/till/item_grid.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollBar>

#include "app/till/till_layout.h"
#include "ui/shell/theme.h"
#include "ui/shell/till_painting.h"
#include "ui/till/picture_cache.h"

namespace corvanta {

// The reset tells views to drop their indexes. Pointers from tileAt die here too, as the vector is
// replaced.
void ItemGridModel::setTiles(std::vector<ItemTile> tiles) {
  beginResetModel();
  _tiles = std::move(tiles);
  endResetModel();
}

// Gives null for a row out of range, including the -1 of an invalid index, which is what data
// relies on. The pointer belongs to the model and holds until the next setTiles.
const ItemTile* ItemGridModel::tileAt(int row) const {
  if (row < 0 || row >= int(_tiles.size())) return nullptr;
  return &_tiles[size_t(row)];
}

void ItemGridModel::pictureReady(const QString& url) {
  for (int row = 0; row < int(_tiles.size()); ++row) {
    // Compared as it stands, because a tile's address is kept trimmed. Every match is announced,
    // since products can share a picture.
    if (_tiles[size_t(row)].url == url) {
      const QModelIndex at = index(row);
      Q_EMIT dataChanged(at, at, {ImageUrlRole});
    }
  }
}

int ItemGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(_tiles.size());
}

QVariant ItemGridModel::data(const QModelIndex& index, int role) const {
  const ItemTile* tile = tileAt(index.row());
  if (!tile || index.column() != 0) return {};
  switch (role) {
    case Qt::DisplayRole:
      return tile->item.name;
    case Qt::AccessibleTextRole:
      return tile->item.name + QLatin1Char(' ') + tile->price;
    case PriceRole:
      return tile->price;
    case ImageUrlRole:
      return tile->url;
    case ItemIdRole:
      return QVariant::fromValue<qlonglong>(tile->item.id);
    default:
      return {};
  }
}

ItemTileDelegate::ItemTileDelegate(PictureCache& pictures, QObject* parent)
    : QStyledItemDelegate(parent), _cache(pictures) {}

// The same for every row, as the view's uniform item sizes require. It is 160 by 195 until the
// view's first _relayout.
QSize ItemTileDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  return _tileSize;
}

void ItemTileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  const QString name = index.data(Qt::DisplayRole).toString();
  const QString price = index.data(ItemGridModel::PriceRole).toString();
  const QString url = index.data(ItemGridModel::ImageUrlRole).toString();
  // With pictures off the cache is not asked at all.
  const std::optional<QImage> picture =
      _pictures ? _cache.picture(url, kPictureWidth) : std::nullopt;
  QStyleOptionViewItem local = option;
  // Because waiting tiles leave here, a "-" in the key below means either a failed picture or the
  // mode without pictures, and the leading 1 or 0 tells those apart.
  if (_pictures && !picture && !_cache.hasFailed(url, kPictureWidth)) {
    // Its picture is on its way: painted as it is now, and kept only once it has it.
    _paintTile(painter, option, name, price, picture);
    return;
  }
  // A scroll shows mostly tiles painted before: they come from the cache of painted cards.
  const QString key = QStringLiteral("tile|%1|%2|%3|%4|%5|")
                          .arg(_pictures ? 1 : 0)
                          .arg(option.state & QStyle::State_MouseOver ? 1 : 0)
                          .arg(int(option.direction))
                          .arg(picture ? QString::number(picture->cacheKey()) : QStringLiteral("-"),
                               option.font.key()) +
                      price + QLatin1Char('|') + name;
  // The card is drawn from its own origin, so its drawing does not depend on where the tile stands
  // in the grid.
  local.rect = QRect(QPoint(0, 0), option.rect.size());
  paintCachedCard(*painter, option.rect, key,
                  [&](QPainter& on) { _paintTile(&on, local, name, price, picture); });
}

void ItemTileDelegate::_paintTile(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QString& name, const QString& price,
                                  const std::optional<QImage>& picture) const {
  // One pixel is given up at the right and bottom so that the border drawn along this outline
  // stays inside the tile.
  const QRect card = option.rect.adjusted(0, 0, -1, -1);
  const Qt::LayoutDirection direction = option.direction;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath shape;
  shape.addRoundedRect(card, 14, 14);
  painter->fillPath(shape, option.state & QStyle::State_MouseOver ? theme::kSurface : Qt::white);
  // The rounded clip cuts the picture's upper corners to the card's shape.
  painter->setClipPath(shape);

  QFont nameFont = option.font;
  QFont priceFont = option.font;
  priceFont.setWeight(QFont::DemiBold);
  painter->setPen(theme::kInk);
  if (_pictures) {
    nameFont.setPixelSize(14);
    nameFont.setWeight(QFont::Medium);
    priceFont.setPixelSize(14);
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics priceMetrics(priceFont);
    const int textWidth = card.width() - 16;
    // Room for two lines of name under every picture, so pictures line up; a longer name takes
    // from its own picture, up to four lines.
    const int nameLines = std::max(2, int(wrappedLines(name, nameFont, textWidth, 4).size()));
    const int textHeight = 8 + nameLines * nameMetrics.height() + 2 + priceMetrics.height() + 8;
    // With 17-pixel text lines, two lines of name need 8 + 34 + 2 + 17 + 8 = 69 pixels, so a card
    // 194 high gives its picture 125. Four lines need 103 and leave 91. The picture never gets
    // less than a third, here 64.
    const int pictureHeight = std::max(card.height() / 3, card.height() - textHeight);
    const QRect pictureRect(card.left(), card.top(), card.width(), pictureHeight);
    if (picture) {
      // Filled, cut to the area, never stretched.
      const QSize scaled =
          picture->size().scaled(pictureRect.size(), Qt::KeepAspectRatioByExpanding);
      const QRect target(pictureRect.center() - QPoint(scaled.width() / 2, scaled.height() / 2),
                         scaled);
      painter->save();
      // Intersecting keeps the card's rounded clip in force; replacing it would let the picture
      // paint over the corners.
      painter->setClipRect(pictureRect, Qt::IntersectClip);
      painter->drawImage(target, *picture);
      painter->restore();
    } else {
      paintPicturePlaceholder(*painter, pictureRect, 32);
    }
    QRect text(card.left() + 8, pictureRect.bottom() + 8, textWidth,
               card.bottom() - pictureRect.bottom());
    const int used = paintLines(*painter, text, name, nameFont, 4, direction);
    // The price follows the lines really drawn, not the two reserved: under a one-line name it
    // moves up and the spare line stays empty below.
    text.setTop(text.top() + used + 2);
    paintLines(*painter, text, price, priceFont, 1, direction);
  } else {
    nameFont.setPixelSize(13);
    priceFont.setPixelSize(13);
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics priceMetrics(priceFont);
    const int textWidth = card.width() - 16;
    const int nameLines = int(wrappedLines(name, nameFont, textWidth, 2).size());
    const int height = nameLines * nameMetrics.height() + 2 + priceMetrics.height();
    // The name and price are centred as one block. When they are taller than the card the offset
    // stops at 0, so the text starts at the top edge and the name stays visible.
    QRect text(card.left() + 8, card.top() + std::max(0, (card.height() - height) / 2), textWidth,
               height);
    const int used = paintLines(*painter, text, name, nameFont, 2, direction);
    text.setTop(text.top() + used + 2);
    paintLines(*painter, text, price, priceFont, 1, direction);
  }
  // The border comes last and without the clip, which would cut off the outer half of its line; it
  // also covers the picture's edge.
  painter->setClipping(false);
  painter->setPen(QPen(theme::kBorder, 1));
  painter->drawPath(shape);
  painter->restore();
}

ItemGridView::ItemGridView(ItemTileDelegate* delegate, QWidget* parent)
    : QListView(parent), _delegate(delegate) {
  setObjectName(QStringLiteral("itemGrid"));
  setViewMode(QListView::IconMode);
  // Icon mode lets items be dragged about by default; static movement keeps the tiles in their
  // cells.
  setMovement(QListView::Static);
  setResizeMode(QListView::Adjust);
  setFlow(QListView::LeftToRight);
  setWrapping(true);
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::NoSelection);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // An always visible bar keeps the viewport's width the same for few or many products, so columns
  // and tile size do not jump when the list is filtered.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setFrameShape(QFrame::NoFrame);
  setMouseTracking(true);
  setItemDelegate(delegate);
  setProperty("transparent", true);
  verticalScrollBar()->setSingleStep(24);
}

void ItemGridView::setPictures(bool on) {
  if (_delegate->pictures() == on) return;
  _delegate->setPictures(on);
  // The tile ratio depends on this flag, so the heights must be worked out again after the
  // delegate has it.
  _relayout();
}

void ItemGridView::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  _relayout();
}

// Qt delivers the second press of a quick pair as a double click instead of a press. It is rebuilt
// as a press with the same positions, buttons and time, and the outcome is copied back to the
// original event. The base handler is not called, so the view emits no doubleClicked.
void ItemGridView::mouseDoubleClickEvent(QMouseEvent* event) {
  QMouseEvent press(QEvent::MouseButtonPress, event->position(), event->scenePosition(),
                    event->globalPosition(), event->button(), event->buttons(), event->modifiers(),
                    event->pointingDevice());
  press.setTimestamp(event->timestamp());
  mousePressEvent(&press);
  event->setAccepted(press.isAccepted());
}

void ItemGridView::_relayout() {
  const int width = viewport()->width();
  // A view that has no width yet keeps its earlier sizes; a later resize brings it back here.
  if (width <= 0) return;
  _columns = TillLayout::gridColumns(width);
  // Each cell carries half a gap on each side: tiles stand a whole gap apart. The view wraps
  // a cell that reaches its last pixel column.
  const int cell = std::max(1, (width - 1) / _columns);
  // At a width of 601 with 4 columns and a gap of 6, a cell is 600 / 4 = 150 and the tile 144. The
  // lower bound of 1 keeps sizes positive in a very narrow view.
  const int tileWidth = std::max(1, cell - TillLayout::kGap);
  const int tileHeight =
      std::max(1, int(std::lround(tileWidth / TillLayout::tileRatio(_delegate->pictures()))));
  const QSize tile(tileWidth, tileHeight);
  // Most small changes of height, and width changes lost in the rounding, end here without a new
  // layout.
  if (tile == _tileSize) return;
  _tileSize = tile;
  // The delegate must have the size before doItemsLayout, which asks it for size hints.
  _delegate->setTileSize(tile);
  setGridSize(QSize(cell, tileHeight + TillLayout::kGap));
  doItemsLayout();
}

}  // namespace corvanta
