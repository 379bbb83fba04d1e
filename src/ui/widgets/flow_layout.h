#pragma once

#include <QLayout>
#include <QList>

namespace corvanta {

// Places its widgets in a row and goes on to a new line when the width is used up, so a bar of
// chips wraps instead of being cut. Follows the layout direction.
class FlowLayout : public QLayout {
 public:
  explicit FlowLayout(QWidget* parent = nullptr, int spacing = 6);
  ~FlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return int(_items.size()); }
  QLayoutItem* itemAt(int index) const override { return _items.value(index); }
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return _place(QRect(0, 0, width, 0), false); }
  QSize sizeHint() const override { return minimumSize(); }
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

 private:
  int _place(const QRect& rect, bool apply) const;

  QList<QLayoutItem*> _items;
  int _spacing;
};

}  // namespace corvanta
