/*
 * Supplies and paints a one-column list of categories headed by an "all" row. The model holds the
 * rows and the selected id, and signals which rows changed; the delegate reads them back through
 * the roles and draws the highlight, picture and name. Pictures come from a shared PictureCache,
 * and pictureReady repaints the rows that use a given address. An empty optional stands for "all"
 * throughout, both as a row's id and as the selection.
 */
#include "ui/till/category_rail.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/shell/theme.h"
#include "ui/shell/till_painting.h"
#include "ui/till/picture_cache.h"

namespace corvanta {

void CategoryRailModel::setRows(const QString& allLabel, const std::vector<Category>& categories) {
  beginResetModel();
  _rows.clear();
  _rows.reserve(categories.size() + 1);
  // "All" takes row 0, so the category at position 2 of the query is at row 3. The selection is
  // kept across a reset.
  _rows.push_back({std::nullopt, allLabel, QString()});
  for (const Category& c : categories)
    _rows.push_back({c.id, c.name, c.imageUrl.value_or(QString())});
  endResetModel();
}

void CategoryRailModel::setSelected(std::optional<int64_t> categoryId) {
  if (_selected == categoryId) return;
  _selected = categoryId;
  // The old and new rows are not looked up; the whole range is announced for this one role.
  // Without rows there is no valid index to announce.
  if (!_rows.empty()) Q_EMIT dataChanged(index(0), index(int(_rows.size()) - 1), {SelectedRole});
}

// Row 0 and a row out of range both give an empty optional, so a caller that must tell them apart
// has to check the row itself.
std::optional<int64_t> CategoryRailModel::categoryAt(int row) const {
  if (row < 0 || row >= int(_rows.size())) return std::nullopt;
  return _rows[size_t(row)].id;
}

void CategoryRailModel::pictureReady(const QString& url) {
  for (int row = 0; row < int(_rows.size()); ++row) {
    // The stored address is untrimmed, so it is trimmed for the comparison. Several categories may
    // share a picture, hence no stop at the first match.
    if (_rows[size_t(row)].imageUrl.trimmed() == url) Q_EMIT dataChanged(index(row), index(row));
  }
}

int CategoryRailModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(_rows.size());
}

QVariant CategoryRailModel::data(const QModelIndex& index, int role) const {
  if (index.row() < 0 || index.row() >= int(_rows.size())) return {};
  const Row& row = _rows[size_t(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return row.name;
    case CategoryIdRole:
      return row.id ? QVariant::fromValue<qlonglong>(*row.id) : QVariant();
    case ImageUrlRole:
      return row.imageUrl;
    case SelectedRole:
      // Two empty optionals are equal, so "all" is the highlighted row while nothing is selected.
      return row.id == _selected;
    default:
      return {};
  }
}

CategoryRailDelegate::CategoryRailDelegate(PictureCache& pictures, QObject* parent)
    : QStyledItemDelegate(parent), _cache(pictures) {}

QSize CategoryRailDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return {option.rect.width(), kRowHeight};
}

void CategoryRailDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  const bool rtl = option.direction == Qt::RightToLeft;
  const QRect row = option.rect.adjusted(4, 2, -4, -2);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  if (index.data(CategoryRailModel::SelectedRole).toBool()) {
    QPainterPath shape;
    shape.addRoundedRect(row, 12, 12);
    painter->fillPath(shape, theme::kChip);
  }
  // Right to left, the picture moves to the right edge and the name takes the space on its left.
  const int thumbX = rtl ? row.right() - 8 - kThumb : row.left() + 8;
  const QRect thumb(thumbX, row.center().y() - kThumb / 2, kThumb, kThumb);
  const QString url = index.data(CategoryRailModel::ImageUrlRole).toString();
  QFont glyph = option.font;
  glyph.setPixelSize(25);
  if (!PictureCache::usableUrl(url)) {
    painter->setFont(glyph);
    painter->setPen(theme::kOutlineText);
    painter->drawText(thumb, Qt::AlignCenter, QStringLiteral("🏷"));
  } else if (const std::optional<QImage> picture = _cache.picture(url, kThumb * 2)) {
    // The picture covers the square and the clip cuts the excess: 72 by 48 scales to 54 by 36,
    // losing 9 pixels on each side.
    const QSize scaled = picture->size().scaled(thumb.size(), Qt::KeepAspectRatioByExpanding);
    painter->save();
    QPainterPath clip;
    clip.addRoundedRect(thumb, 6, 6);
    painter->setClipPath(clip);
    painter->drawImage(
        QRect(thumb.center() - QPoint(scaled.width() / 2, scaled.height() / 2), scaled), *picture);
    painter->restore();
  } else if (_cache.hasFailed(url, kThumb * 2)) {
    painter->setFont(glyph);
    painter->setPen(theme::kOutlineText);
    painter->drawText(thumb, Qt::AlignCenter, QStringLiteral("🏷"));
  } else {
    // Still loading: a small ring.
    painter->setPen(QPen(theme::kPrimary, 2));
    // Angles are in sixteenths of a degree, counter-clockwise from three o'clock, so the arc
    // starts at the top and leaves the upper right quarter open.
    painter->drawArc(thumb.adjusted(10, 10, -10, -10), 90 * 16, 270 * 16);
  }
  QFont name = option.font;
  name.setPixelSize(15);
  name.setBold(true);
  const int textLeft = rtl ? row.left() + 8 : thumb.right() + 10;
  // The 26 pixels cover the gaps around the picture and at the far edge: a row 200 wide leaves 138
  // for the name.
  const int textWidth = row.width() - kThumb - 26;
  const QFontMetrics metrics(name);
  // Lines are counted with the same font, width and limit as the drawing below, so the block can
  // be centred on the row before it is painted.
  const int lines = int(wrappedLines(index.data().toString(), name, textWidth, 2).size());
  const int height = lines * metrics.height();
  painter->setPen(theme::kInk);
  paintLines(*painter, QRect(textLeft, row.center().y() - height / 2, textWidth, height),
             index.data().toString(), name, 2, option.direction);
  painter->restore();
}

}  // namespace corvanta
