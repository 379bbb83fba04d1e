#pragma once

#include <QAbstractButton>

class QLabel;

namespace corvanta {

// A settings row that is one switch: an icon, a title over a subtitle, and the switch at the
// row's far end. The whole row is the touch target; a tap toggles it.
class SwitchRow : public QAbstractButton {
  Q_OBJECT

 public:
  // The icons the row can show, drawn (no icon font is needed).
  enum class Icon { wifi, wifiOff, photo, image, none };

  explicit SwitchRow(QWidget* parent = nullptr);

  void setTexts(const QString& title, const QString& subtitle);
  void setIcon(Icon icon);
  QLabel* titleLabel() const { return _title; }
  QLabel* subtitleLabel() const { return _subtitle; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* _icon;
  QLabel* _title;
  QLabel* _subtitle;
  QWidget* _knob;
};

}  // namespace corvanta
