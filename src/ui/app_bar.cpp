/*
 * Builds the top bar of a screen and the scrolling page under it. AppBar keeps the back button,
 * title and actions in one row; a click on back just emits backRequested, so the receiver decides
 * what happens. makeScreenFrame puts a bar above a scroll area and returns the bar, the list
 * layout to fill and the column that holds it.
 */
#include "ui/app_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvanta {

AppBar::AppBar(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("appBar"));
  _row = new QHBoxLayout(this);
  _row->setContentsMargins(16, 8, 8, 8);
  setMinimumHeight(64);
  _back = new QToolButton(this);
  _back->setObjectName(QStringLiteral("backButton"));
  _back->setProperty("variant", QStringLiteral("icon"));
  _back->setMinimumSize(48, 48);
  _back->setStyleSheet(QStringLiteral("font-size: 22px;"));
  _back->hide();
  connect(_back, &QToolButton::clicked, this, &AppBar::backRequested);
  _row->addWidget(_back);
  _pointBack();
  _title = new QLabel(this);
  _title->setTextFormat(Qt::PlainText);
  _title->setObjectName(QStringLiteral("pageTitle"));
  _title->setProperty("role", QStringLiteral("appBarTitle"));
  // The stretch gives the title the spare width and pushes buttons added later to the row's far
  // end.
  _row->addWidget(_title, 1);
}

void AppBar::setTitle(const QString& title) { _title->setText(title); }

void AppBar::setBackVisible(bool shown) { _back->setVisible(shown); }

void AppBar::changeEvent(QEvent* event) {
  // The arrow is text, which Qt does not mirror, so it has to be set again when the direction
  // changes.
  if (event->type() == QEvent::LayoutDirectionChange) _pointBack();
  QFrame::changeEvent(event);
}

void AppBar::_pointBack() {
  // The button sits where reading starts; its arrow points that way.
  _back->setText(isRightToLeft() ? QStringLiteral("→") : QStringLiteral("←"));
}

QToolButton* AppBar::addAction(const QString& objectName, const QString& glyph) {
  auto* button = new QToolButton(this);
  button->setObjectName(objectName);
  button->setProperty("variant", QStringLiteral("icon"));
  button->setText(glyph);
  button->setMinimumSize(48, 48);
  button->setStyleSheet(QStringLiteral("font-size: 22px;"));
  _row->addWidget(button);
  return button;
}

ScreenFrame makeScreenFrame(QWidget* screen, int maxWidth) {
  auto* outer = new QVBoxLayout(screen);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* bar = new AppBar(screen);
  outer->addWidget(bar);
  auto* scroll = new QScrollArea(screen);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* canvas = new QWidget(scroll);
  auto* centre = new QHBoxLayout(canvas);
  auto* column = new QWidget(canvas);
  // Zero or less leaves the column uncapped.
  if (maxWidth > 0) column->setMaximumWidth(maxWidth);
  centre->addWidget(column);
  auto* list = new QVBoxLayout(column);
  list->setSpacing(12);
  // Set after the canvas has its layout, as QScrollArea requires.
  scroll->setWidget(canvas);
  outer->addWidget(scroll, 1);
  return {bar, list, column};
}

}  // namespace corvanta
