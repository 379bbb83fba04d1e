/*
 * Draws a checkable button as a full settings row, with icon, texts and switch as child widgets
 * that let mouse events through to the button. The checked state lives in the button alone; the
 * switch reads it when painting and is repainted on each toggle. Colours and shapes are painted
 * here by hand.
 */
#include "ui/widgets/switch_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace corvanta {

namespace {

const QColor kOn(0xC9, 0x7B, 0x84);
const QColor kOff(0xD8, 0xCB, 0xC6);
const QColor kInk(0x3E, 0x2A, 0x33);

// The row's icon: the wifi arcs (crossed out when off), a photo or a picture.
class WifiIcon : public QWidget {
 public:
  explicit WifiIcon(QWidget* parent) : QWidget(parent) {
    setFixedSize(32, 32);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  SwitchRow::Icon icon = SwitchRow::Icon::wifi;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(kInk, 2.6, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    // Both picture icons share the frame and return before the wifi drawing. Icon::none has no
    // branch here, because setIcon() hides the widget for it.
    if (icon == SwitchRow::Icon::photo || icon == SwitchRow::Icon::image) {
      p.drawRoundedRect(QRectF(4, 7, 24, 19), 3, 3);
      if (icon == SwitchRow::Icon::photo) {
        p.drawEllipse(QPointF(16, 16.5), 5, 5);
      } else {
        const QPointF hills[] = {{6, 24}, {13, 15}, {18, 20}, {21, 17}, {26, 23}};
        p.drawPolyline(hills, 5);
        p.drawEllipse(QPointF(21, 12), 1.6, 1.6);
      }
      return;
    }
    const QPointF base(16, 25);
    for (const int r : {6, 12, 18}) {
      // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock, so each arc
      // runs from 45 to 135 degrees, the top quarter of its circle.
      p.drawArc(QRectF(base.x() - r, base.y() - r, 2 * r, 2 * r), 45 * 16, 90 * 16);
    }
    // Set after the arcs, for the filled dot at their centre.
    p.setBrush(kInk);
    p.drawEllipse(base, 2.2, 2.2);
    if (icon == SwitchRow::Icon::wifiOff) p.drawLine(QPointF(5, 5), QPointF(27, 27));
  }
};

// The switch itself: a track and its knob, at the end where the knob stands when on.
class Knob : public QWidget {
 public:
  // Keeps the row to ask for its state; the row is also the parent, so it outlives this widget.
  explicit Knob(SwitchRow* row) : QWidget(row), _row(row) {
    setFixedSize(52, 32);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool on = _row->isChecked();
    p.setPen(Qt::NoPen);
    p.setBrush(on ? kOn : kOff);
    p.drawRoundedRect(QRectF(0, 0, width(), height()), 16, 16);
    // On: the knob at the end of the reading; mirrored in right-to-left layouts.
    const bool atRight = on != isRightToLeft();
    // The knob is 24 wide with a margin of 4: at the right it starts at 52 - 28 = 24 and ends at
    // 48. In a right-to-left layout "on" gives x = 4.
    const qreal x = atRight ? width() - 28 : 4;
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, 4, 24, 24));
  }

 private:
  SwitchRow* _row;
};

}  // namespace

SwitchRow::SwitchRow(QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setMinimumHeight(72);
  // With a fixed vertical policy the height comes from sizeHint(), which is why that keeps the
  // same minimum of 72.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFocusPolicy(Qt::StrongFocus);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 8, 16, 8);
  row->setSpacing(16);
  _icon = new WifiIcon(this);
  row->addWidget(_icon);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  _title = new QLabel(this);
  _title->setObjectName(QStringLiteral("switchTitle"));
  _subtitle = new QLabel(this);
  _subtitle->setObjectName(QStringLiteral("switchSubtitle"));
  for (QLabel* label : {_title, _subtitle}) {
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(label);
  }
  row->addLayout(texts, 1);
  _knob = new Knob(this);
  row->addWidget(_knob);
  // The knob has no state of its own, so without this it could go on showing the old position
  // after a toggle.
  connect(this, &QAbstractButton::toggled, _knob, qOverload<>(&QWidget::update));
}

void SwitchRow::setTexts(const QString& title, const QString& subtitle) {
  _title->setText(title);
  _subtitle->setText(subtitle);
  // The button's own text stays empty, so assistive tools get the title from here.
  setAccessibleName(title);
}

void SwitchRow::setIcon(Icon icon) {
  // The cast holds because the constructor always makes _icon a WifiIcon.
  static_cast<WifiIcon*>(_icon)->icon = icon;
  // A hidden widget takes no room in the layout, so the texts move to the row's edge.
  _icon->setVisible(icon != Icon::none);
  _icon->update();
}

QSize SwitchRow::sizeHint() const { return layout()->sizeHint().expandedTo({0, 72}); }

void SwitchRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QColor(0xEA, 0xD9, 0xD2));
  p.setBrush(isDown() ? QColor(0xF3, 0xE3, 0xD8) : QColor(Qt::white));
  // Moved in by half a pixel so that the one-pixel outline falls on whole pixels.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

}  // namespace corvanta
