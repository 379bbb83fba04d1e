/*
 * Wraps items into lines with one routine, _place, which either moves them or just measures.
 * setGeometry runs it with apply on, heightForWidth with it off, so the height announced and the
 * lines drawn agree. The layout owns its items until takeAt hands one over.
 */
#include "ui/widgets/flow_layout.h"

#include <QWidget>

namespace corvanta {

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent), _spacing(spacing) {}

FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { _items.append(item); }

QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= _items.size()) return nullptr;
  return _items.takeAt(index);
}

QSize FlowLayout::minimumSize() const {
  QSize size;
  for (const QLayoutItem* item : _items) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  _place(rect, true);
}

int FlowLayout::_place(const QRect& rect, bool apply) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  const bool rtl = parentWidget() && parentWidget()->isRightToLeft();
  int x = 0;
  int y = area.y();
  int lineHeight = 0;
  for (QLayoutItem* item : _items) {
    if (item->widget() && item->widget()->isHidden()) continue;
    const QSize hint = item->sizeHint().boundedTo(QSize(area.width(), QWIDGETSIZE_MAX));
    // With a width of 100 and a spacing of 6, three items of 40 start at 0, 46 and 92; the third
    // would end at 132, so it wraps.
    if (x > 0 && x + hint.width() > area.width()) {
      x = 0;
      y += lineHeight + _spacing;
      lineHeight = 0;
    }
    if (apply) {
      // right() is the last column inside the area, hence the + 1.
      const int left = rtl ? area.right() - x - hint.width() + 1 : area.left() + x;
      item->setGeometry(QRect(QPoint(left, y), hint));
    }
    x += hint.width() + _spacing;
    lineHeight = std::max(lineHeight, hint.height());
  }
  const QMargins m = contentsMargins();
  return y + lineHeight - rect.y() + m.bottom();
}

}  // namespace corvanta
