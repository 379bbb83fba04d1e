/*
 * Lists the lines of a cart, paints each as a tile with its price and quantity buttons, and turns
 * taps on a tile into signals. CartLinesModel holds the lines and their price texts, and the
 * delegate reads them through roles. One set of rectangle helpers serves sizing, painting and hit
 * testing, so a change to the geometry there moves the drawn control and its touch area together.
 * The width of the row picks between two layouts, and the layout direction mirrors both. The
 * delegate changes no quantity or price itself: it emits the row number and leaves the change to
 * whoever is connected.
 */
#include "ui/till/cart_lines.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "i18n/bidi.h"
#include "ui/shell/theme.h"
#include "ui/shell/till_painting.h"

namespace corvanta {

namespace {

constexpr int kPad = 8;
constexpr int kNameHeight = 22;
constexpr int kPriceHeight = 20;
constexpr int kQuantity = 28;
// Minus button, quantity and plus button side by side, with no gap between them.
constexpr int kControlsWidth = 2 * CartLineDelegate::kButton + kQuantity;
// A row this wide holds its controls beside its texts: more lines show at once.
constexpr int kBesideFrom = 280;

bool _beside(const QRect& row) { return row.width() >= kBesideFrom; }

QFont _nameFont(const QFont& base) {
  QFont f = base;
  f.setPixelSize(15);
  f.setBold(true);
  return f;
}
QFont _smallFont(const QFont& base, bool italic) {
  QFont f = base;
  f.setPixelSize(12);
  f.setItalic(italic);
  return f;
}
QFont _priceFont(const QFont& base) {
  QFont f = base;
  f.setPixelSize(14);
  f.setWeight(QFont::DemiBold);
  return f;
}

// The controls sit at the end of the tile, in its middle; on a narrow tile, in a row at its
// bottom.
QRect _controls(const QRect& row) {
  // Either strip spans the whole row between the pads. _atEnd cuts the buttons from its end, and
  // on a narrow tile priceRect takes what is left.
  if (_beside(row)) {
    return QRect(row.left() + kPad, row.center().y() - CartLineDelegate::kButton / 2 + 1,
                 row.width() - 2 * kPad, CartLineDelegate::kButton);
  }
  return QRect(row.left() + kPad, row.bottom() - CartLineDelegate::kButton - 2,
               row.width() - 2 * kPad, CartLineDelegate::kButton);
}

// Where the name, options, comment (and beside the controls, the price) are written.
QRect _texts(const QRect& row, Qt::LayoutDirection direction) {
  // Beside the controls, a 300 pixel row leaves 300 - 16 - 8 - kControlsWidth for the texts; a
  // narrow row loses just the two pads.
  const int width = row.width() - 2 * kPad - (_beside(row) ? kControlsWidth + kPad : 0);
  // QRect::right() is left + width - 1, so the + 1 makes the texts end exactly kPad before the
  // row's right edge.
  const int left = direction == Qt::RightToLeft && _beside(row) ? row.right() - kPad - width + 1
                                                                : row.left() + kPad;
  return QRect(left, row.top() + kPad, std::max(0, width), row.height() - 2 * kPad);
}

// Cuts a piece of `width` out of the strip, `fromEnd` pixels from its end: the right in
// left-to-right layouts, the left in right-to-left ones.
QRect _atEnd(const QRect& controls, int fromEnd, int width, Qt::LayoutDirection direction) {
  if (direction == Qt::RightToLeft) {
    return QRect(controls.left() + fromEnd, controls.top(), width, controls.height());
  }
  return QRect(controls.right() - fromEnd - width + 1, controls.top(), width, controls.height());
}

}  // namespace

void CartLinesModel::setLines(QList<CartLineModel> lines, QStringList unitPrices,
                              bool manualPrices) {
  // Lines, prices and the manual flag change inside one reset, so a view never reads new lines
  // with old prices. Price i belongs to line i.
  beginResetModel();
  _lines = std::move(lines);
  _prices = std::move(unitPrices);
  _manualPrices = manualPrices;
  endResetModel();
}

int CartLinesModel::rowCount(const QModelIndex& parent) const {
  // A flat list: rows have no children.
  return parent.isValid() ? 0 : int(_lines.size());
}

QVariant CartLinesModel::data(const QModelIndex& index, int role) const {
  if (index.row() < 0 || index.row() >= int(_lines.size())) return {};
  const CartLineModel& line = _lines[index.row()];
  switch (role) {
    case Qt::DisplayRole:
      return line.name;
    case OptionsRole:
      return line.optionLabels.join(QStringLiteral(" - "));
    case CommentRole:
      return line.comment.value_or(QString()).trimmed();
    case UnitPriceRole:
      // A weighed line shows what was weighed before the price of one unit of it.
      if (line.weight) {
        // The isolate keeps number and unit in order within right-to-left text. With 12
        // significant digits and no trailing zeros, 1.250 shows as "1.25".
        return leftToRightIsolated(QString::number(*line.weight, 'g', 12) + QLatin1Char(' ') +
                                   line.unit.value_or(QString())) +
               QStringLiteral(" × ") + _prices.value(index.row());
      }
      // value() gives an empty string when there are fewer prices than lines, where operator[]
      // would be out of range.
      return _prices.value(index.row());
    case QuantityRole:
      return QVariant::fromValue<qlonglong>(line.quantity);
    default:
      return {};
  }
}

QRect CartLineDelegate::plusRect(const QRect& row, Qt::LayoutDirection direction) {
  return _atEnd(_controls(row), 0, kButton, direction);
}

QRect CartLineDelegate::minusRect(const QRect& row, Qt::LayoutDirection direction) {
  // Skips the plus button and the quantity, which lie nearer the end.
  return _atEnd(_controls(row), kButton + kQuantity, kButton, direction);
}

QRect CartLineDelegate::priceRect(const QRect& row, Qt::LayoutDirection direction) {
  if (_beside(row)) {
    const QRect texts = _texts(row, direction);
    return QRect(texts.left(), row.bottom() - kPad - kPriceHeight + 1, texts.width(), kPriceHeight);
  }
  const QRect controls = _controls(row);
  // The 4 keeps the price clear of the minus button, and the clamp stops a very narrow row from
  // giving a negative width.
  const int width = std::max(0, controls.width() - 2 * kButton - kQuantity - 4);
  if (direction == Qt::RightToLeft) {
    return QRect(controls.right() - width + 1, controls.top(), width, controls.height());
  }
  return QRect(controls.left(), controls.top(), width, controls.height());
}

QSize CartLineDelegate::sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  // The list asks before it has placed the row: the row is as wide as its viewport.
  QRect row = option.rect;
  // Works only when the delegate's parent is the view. Otherwise the width stays as it was and the
  // narrow layout is measured.
  if (row.width() <= 0) {
    if (const auto* view = qobject_cast<const QAbstractItemView*>(parent())) {
      row.setWidth(view->viewport()->width());
    }
  }
  const bool beside = _beside(row);
  // The floor of 80 gives the wrapping a usable width even when the row has none yet.
  const int width = std::max(80, _texts(row, option.direction).width());
  int height = kPad + kNameHeight;
  const QFontMetrics small(_smallFont(option.font, false));
  for (const int role : {int(CartLinesModel::OptionsRole), int(CartLinesModel::CommentRole)}) {
    const QString text = index.data(role).toString();
    // An empty text adds no height, just as paint() skips it; others count for at most two lines,
    // the same limit as in paint().
    if (!text.isEmpty()) {
      height += int(wrappedLines(text, _smallFont(option.font, role == CartLinesModel::CommentRole),
                                 width, 2)
                        .size()) *
                small.height();
    }
  }
  // With neither options nor comment this is 8 + 22 + 20 + 8 = 58, or kButton + 8 if that is
  // larger.
  if (beside) return {row.width(), std::max(height + kPriceHeight + kPad, kButton + 8)};
  // The 4 matches the offset in _controls: with a text height of 30 the row is kButton + 34 high
  // and the strip starts at 31, just under the texts.
  return {row.width(), height + kButton + 4};
}

void CartLineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  const Qt::LayoutDirection direction = option.direction;
  const QRect row = option.rect;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(theme::kInk);
  QRect text = _texts(row, direction);
  // Moving the top down by what paintLines returns keeps the bottom fixed, so each text gets the
  // space left by the one before.
  text.setTop(text.top() + paintLines(*painter, text, index.data().toString(),
                                      _nameFont(option.font), 1, direction));
  const QString options = index.data(CartLinesModel::OptionsRole).toString();
  if (!options.isEmpty()) {
    text.setTop(text.top() +
                paintLines(*painter, text, options, _smallFont(option.font, false), 2, direction));
  }
  const QString comment = index.data(CartLinesModel::CommentRole).toString();
  if (!comment.isEmpty()) {
    paintLines(*painter, text, comment, _smallFont(option.font, true), 2, direction);
  }

  // The cast needs the CartLinesModel itself: behind a proxy model the pencil is not drawn, and
  // editorEvent does not offer the price either.
  const auto* model = qobject_cast<const CartLinesModel*>(index.model());
  const bool editable = model && model->manualPrices();
  const QRect price = priceRect(row, direction);
  painter->setFont(_priceFont(option.font));
  const QString priceText = index.data(CartLinesModel::UnitPriceRole).toString() +
                            (editable ? QStringLiteral(" ✎") : QString());
  const int align = int(direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft);
  painter->drawText(
      price, align | Qt::AlignVCenter,
      QFontMetrics(painter->font()).elidedText(priceText, Qt::ElideRight, price.width()));

  QFont controlFont = option.font;
  controlFont.setPixelSize(20);
  controlFont.setBold(true);
  painter->setFont(controlFont);
  for (const auto& [rect, glyph] : {std::pair{minusRect(row, direction), QStringLiteral("−")},
                                    std::pair{plusRect(row, direction), QStringLiteral("+")}}) {
    // The circle is drawn 6 pixels inside the button, so the touch area reaches beyond what is
    // seen.
    const QRect circle = rect.adjusted(6, 6, -6, -6);
    painter->setPen(QPen(theme::kPrimary, 1.5));
    painter->drawEllipse(circle);
    painter->setPen(theme::kPrimary);
    painter->drawText(circle, Qt::AlignCenter, glyph);
  }
  const QRect minus = minusRect(row, direction);
  const QRect plus = plusRect(row, direction);
  // Fills the gap between the buttons, 28 pixels wide. In right-to-left layouts plus lies left of
  // minus, so the edges swap roles.
  const QRect quantity =
      direction == Qt::RightToLeft
          ? QRect(plus.right() + 1, minus.top(), minus.left() - plus.right() - 1, minus.height())
          : QRect(minus.right() + 1, minus.top(), plus.left() - minus.right() - 1, minus.height());
  QFont quantityFont = option.font;
  quantityFont.setPixelSize(15);
  quantityFont.setBold(true);
  painter->setFont(quantityFont);
  painter->setPen(theme::kInk);
  painter->drawText(quantity, Qt::AlignCenter,
                    QString::number(index.data(CartLinesModel::QuantityRole).toLongLong()));
  painter->setPen(QPen(theme::kBorder, 0.5));
  painter->drawLine(row.bottomLeft(), row.bottomRight());
  painter->restore();
}

bool CartLineDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                   const QStyleOptionViewItem& option, const QModelIndex& index) {
  // Acts on release alone; presses and moves keep the base class's handling.
  if (event->type() != QEvent::MouseButtonRelease) {
    return QStyledItemDelegate::editorEvent(event, model, option, index);
  }
  const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
  const auto* lines = qobject_cast<const CartLinesModel*>(model);
  // Returning true marks the release as handled, so the base class does not see it.
  if (minusRect(option.rect, option.direction).contains(at)) {
    Q_EMIT decrementRequested(index.row());
    return true;
  }
  if (plusRect(option.rect, option.direction).contains(at)) {
    Q_EMIT incrementRequested(index.row());
    return true;
  }
  // Without manual prices a tap on the price falls through to the base class like one anywhere
  // else on the row.
  if (lines && lines->manualPrices() && priceRect(option.rect, option.direction).contains(at)) {
    Q_EMIT unitPriceRequested(index.row());
    return true;
  }
  return QStyledItemDelegate::editorEvent(event, model, option, index);
}

}  // namespace corvanta
