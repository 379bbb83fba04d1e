/*
 * Turns the colour constants of the theme into a palette and a style sheet, and puts both on a
 * window. The palette serves what Qt paints from colour roles; the sheet adds sizes, radii and the
 * looks chosen by dynamic properties such as "variant" and "card". Both read the same constants,
 * so changing one there reaches both, except for the few colours written directly in the sheet.
 */
#include "ui/theme.h"

#include <QWidget>

namespace corvanta::theme {

// setColor without a colour group sets the active, inactive and disabled groups alike, so disabled
// text gets no paler colour from here.
QPalette palette() {
  QPalette p;
  p.setColor(QPalette::Window, kSurface);
  p.setColor(QPalette::WindowText, kInk);
  p.setColor(QPalette::Base, Qt::white);
  p.setColor(QPalette::AlternateBase, kSurface);
  p.setColor(QPalette::Text, kInk);
  p.setColor(QPalette::Button, kPrimary);
  p.setColor(QPalette::ButtonText, Qt::white);
  p.setColor(QPalette::Highlight, kPrimary);
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::ToolTipBase, Qt::white);
  p.setColor(QPalette::ToolTipText, kInk);
  p.setColor(QPalette::PlaceholderText, kOutlineText);
  return p;
}

QString styleSheet() {
  // name() gives the "#rrggbb" form that style sheets read: kPrimary becomes "#c97b84".
  const QString primary = kPrimary.name();
  const QString border = kBorder.name();
  const QString ink = kInk.name();
  // The markers are %1 primary, %2 border, %3 ink, %4 surface, %5 outline text and %6 chip, in the
  // order of the arguments below. The lengths 48, 18 and 20 are typed in, so they have to be kept
  // equal to kControlHeight, kCardRadius and kDialogRadius by hand.
  return QStringLiteral(R"(
QWidget { color: %3; font-size: 15px; }
QWidget#pageBackground, QStackedWidget { background: %4; }
QLabel[role="appBarTitle"] { font-size: 20px; font-weight: 600; color: %3; }
QFrame[card="true"] { background: white; border: 1px solid %2; border-radius: 18px; }
QFrame[dialog="true"] { background: white; border: none; border-radius: 20px; }
QPushButton, QToolButton { min-height: 48px; border-radius: 16px; padding: 0 20px;
  background: %1; color: white; border: none; font-weight: 600; }
QPushButton:pressed { background: #b56a73; }
QPushButton:disabled { background: %2; color: #8a7b80; }
QPushButton[variant="outlined"] { background: transparent; color: %5; border: 1px solid %5; }
QPushButton[variant="text"] { background: transparent; color: %5; border: none; }
QPushButton[variant="chip"] { background: %6; color: %3; border-radius: 12px; }
QToolButton[variant="icon"] { background: transparent; color: %3; padding: 0; border-radius: 16px; }
QLineEdit, QPlainTextEdit, QTextEdit { background: white; border: 1px solid %2; border-radius: 14px;
  min-height: 48px; padding: 0 12px; }
QListWidget { background: white; border: none; }
QListWidget::item { min-height: 48px; border-radius: 14px; padding: 0 12px; }
QListWidget::item:selected { background: %6; color: %3; }
QMenu { background: white; border: 1px solid %2; border-radius: 16px; padding: 4px 0; }
QMenu::item { min-height: 48px; padding: 0 24px; color: %3; }
QMenu::item:selected { background: %6; }
QRadioButton { min-height: 48px; }
QRadioButton::indicator { width: 22px; height: 22px; }
QFrame[messageBar="true"] { background: %3; border-radius: 12px; }
QFrame[messageBar="true"] QLabel { color: white; }
QFrame[messageBar="true"] QPushButton[variant="text"] { color: #f1c9ce; }
)")
      .arg(primary, border, ink, kSurface.name(), kOutlineText.name(), kChip.name());
}

// The window must not be null. The font size comes from the sheet's QWidget rule, as no font is
// set here.
void apply(QWidget* window) {
  window->setPalette(palette());
  // Makes the widget fill itself with the palette's Window colour before it paints.
  window->setAutoFillBackground(true);
  window->setStyleSheet(styleSheet());
}

}  // namespace corvanta::theme
