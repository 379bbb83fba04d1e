/*
 * Turns the header's fixed colours into one look for the application, through two channels: a
 * QPalette for what the style paints itself, and a style sheet for controls picked by class,
 * object name and property. apply() colours one window, then brings the application's palette,
 * sheet and touch guard up to date; it can be called again for further windows, because each
 * application-wide step is skipped when already done. setState() serves later changes, as a
 * changed property takes effect in the sheet only once the widget is polished again.
 */
#include "ui/shell/theme.h"

#include <QApplication>
#include <QStyle>
#include <QWidget>

#include "ui/shell/touch_input.h"
#include "ui/widgets/keyboard_key.h"

namespace corvanta::theme {

// setColor() without a group sets the active, inactive and disabled colours alike: a disabled
// control gets its paler look from the sheet's `:disabled` rules, not from here.
QPalette palette() {
  QPalette p;
  p.setColor(QPalette::Window, kSurface);
  p.setColor(QPalette::WindowText, kInk);
  p.setColor(QPalette::Base, Qt::white);
  p.setColor(QPalette::AlternateBase, kSurface);
  p.setColor(QPalette::Text, kInk);
  // The style sheet paints the buttons; what the style draws itself (a drop-down, a tab) is white
  // with ink, like a field.
  p.setColor(QPalette::Button, Qt::white);
  p.setColor(QPalette::ButtonText, kInk);
  // Selected text in a field shows white on the primary colour. List, menu and drop-down rows look
  // different, ink on the chip colour, since the sheet has its own selection rules for them.
  p.setColor(QPalette::Highlight, kPrimary);
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::ToolTipBase, Qt::white);
  p.setColor(QPalette::ToolTipText, kInk);
  p.setColor(QPalette::PlaceholderText, kOutlineText);
  return p;
}

// One arg() call fills the template, so `%1` becomes `#c97b84`. Arguments go to the marker numbers
// in ascending order, so all six must stay in use: without any `%4`, the surface colour would land
// in `%5`. Rule order matters too: an attribute and a pseudo-state weigh the same, so a disabled
// outlined button stays transparent only because its variant rule follows `QPushButton:disabled`.
// Literal colours do not follow the constants: `rgba(201, 123, 132, 46)` is the primary colour at
// 46/255, about 18 %. The keyboard's rules are appended after the substitution, which therefore
// leaves them untouched.
QString styleSheet() {
  // %1 primary, %2 border, %3 ink, %4 surface, %5 outline text, %6 chip.
  return QStringLiteral(R"(
QWidget { color: %3; font-size: 15px; }
QWidget#pageBackground, QStackedWidget { background: %4; }
QLabel[role="appBarTitle"] { font-size: 20px; font-weight: 600; color: %3; }
QFrame[card="true"] { background: white; border: 1px solid %2; border-radius: 18px; }
QFrame[dialog="true"] { background: white; border: none; border-radius: 20px; }
QScrollArea#dialogScroll, QWidget#dialogContent { background: transparent; }
QScrollArea[transparent="true"], QAbstractItemView[transparent="true"] { background: transparent; }
QWidget[transparent="true"] { background: transparent; }
QFrame[role="divider"] { color: %2; }

QPushButton, QToolButton { min-height: 48px; border-radius: 16px; padding: 0 20px;
  background: %1; color: white; border: none; font-weight: 600; }
QPushButton:pressed { background: #b56a73; }
QPushButton:disabled, QToolButton:disabled { background: %2; color: #8a7b80; }
QPushButton[variant="outlined"] { background: transparent; color: %5; border: 1px solid %5; }
QPushButton[variant="outlined"]:disabled { color: #b9aaae; border-color: %2; }
QPushButton[variant="text"] { background: transparent; color: %5; border: none; }
QPushButton[variant="chip"] { background: %6; color: %3; border-radius: 12px; }
QPushButton[variant="outlined"]:checked, QPushButton[variant="chip"]:checked {
  background: %1; color: white; border: 1px solid %1; }
QPushButton[variant="outlined"]:checked:disabled { background: #d9aab0; border-color: #d9aab0; }
QPushButton[variant="danger"] { background: #b3261e; color: white; }
QPushButton[variant="dangerOutlined"] { background: transparent; color: #b3261e;
  border: 1px solid #b3261e; }
QPushButton[variant="entry"] { background: transparent; color: %5; border: 1px solid %5;
  text-align: left; padding: 8px 16px; min-height: 56px; }
QPushButton[variant="entry"]:disabled { color: #b9aaae; border-color: %2; }
QPushButton[variant="entry"][rtl="true"] { text-align: right; }
QPushButton[compact="true"] { padding: 0 6px; }
QToolButton[variant="icon"] { background: transparent; color: %3; padding: 0; border-radius: 16px;
  font-size: 22px; min-width: 48px; }
QToolButton[variant="icon"]:disabled { color: #b9aaae; }
QToolButton[variant="icon"]::menu-indicator { image: none; width: 0px; }
QToolButton[variant="label"] { background: transparent; color: %3; border-radius: 16px;
  font-size: 15px; padding: 0 10px; }
QToolButton[variant="label"]:disabled { color: #b9aaae; }
QToolButton[variant="keyboardMode"] { background: transparent; color: %5; font-size: 12pt;
  padding: 0 10px; border-radius: 16px; }
QToolButton[variant="connection"] { font-size: 14px; padding: 0 12px; border-radius: 16px;
  background: %6; color: #1e7d32; font-weight: 600; }
QToolButton[variant="connection"][state="offline"] { color: #b45309; }
QToolButton[variant="connection"][state="warning"] { background: #fde7c4; color: #8a4b00;
  border: 1px solid #e0a040; }

QScrollBar:vertical { background: transparent; width: 14px; margin: 0; }
QScrollBar:horizontal { background: transparent; height: 14px; margin: 0; }
QScrollBar::handle { background: #d9c8c2; border-radius: 5px; margin: 2px; }
QScrollBar::handle:vertical { min-height: 40px; }
QScrollBar::handle:horizontal { min-width: 40px; }
QScrollBar::handle:pressed { background: %5; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
QScrollBar[scrollable="false"]::handle { background: transparent; }
QLineEdit, QPlainTextEdit, QTextEdit { background: white; border: 1px solid %2; border-radius: 14px;
  min-height: 48px; padding: 0 12px; }
QLineEdit[hiddenText="true"] { lineedit-password-character: 8226; }
QLineEdit[role="amount"] { font-size: 22px; }
QLineEdit[role="price"] { font-size: 26px; }
QLineEdit[activeField="true"] { background: rgba(201, 123, 132, 46); }
QComboBox { min-height: 48px; combobox-popup: 0; }
QComboBox[role="compact"] { font-size: 13px; }
QComboBox QAbstractItemView { background: white; border: 1px solid %2; outline: none;
  selection-background-color: %6; selection-color: %3; }
QComboBox QAbstractItemView::item { min-height: 48px; padding: 0 12px; }
QTabBar::tab { min-height: 48px; min-width: 96px; padding: 0 16px; }
QListWidget { background: white; border: none; }
QListWidget[role="outlined"] { border: 1px solid %2; border-radius: 8px; }
QListWidget::item { min-height: 48px; border-radius: 14px; padding: 0 12px; }
QListWidget::item:selected { background: %6; color: %3; }
QMenu { background: white; border: 1px solid %2; border-radius: 16px; padding: 4px 0; }
QMenu::item { min-height: 48px; padding: 0 24px; color: %3; }
QMenu::item:selected { background: %6; }
QRadioButton, QCheckBox { min-height: 48px; }
QRadioButton::indicator, QCheckBox::indicator { width: 22px; height: 22px; }

QLabel[role="small"] { font-size: 12px; }
QLabel[role="caption"] { font-size: 12px; color: #6b5b61; }
QLabel[role="muted"] { color: #8a7b80; }
QLabel[role="footer"] { color: #8a7b80; font-size: 12px; }
QLabel[role="mutedSmall"] { color: #8a7b80; font-size: 13px; }
QLabel[role="note"] { font-size: 13px; }
QLabel[role="comment"] { font-style: italic; font-size: 13px; }
QLabel[role="error"] { color: #b3261e; }
QLabel[role="strong"] { font-weight: bold; }
QLabel[role="semibold"] { font-weight: 600; }
QLabel[role="title"] { font-size: 16px; font-weight: 600; }
QLabel[role="value"] { font-size: 16px; font-weight: 600; }
QLabel[role="heading"] { font-size: 18px; font-weight: 600; }
QLabel[role="headline"] { font-size: 22px; font-weight: bold; }
QLabel[role="amount"] { font-size: 28px; font-weight: 700; }
QLabel[role="amount"][compact="true"] { font-size: 22px; }
QLabel[role="total"] { font-size: 20px; font-weight: 700; }
QLabel[role="change"] { font-size: 18px; font-weight: 600; }
QLabel[role="code"] { font-size: 44px; font-weight: 700; }
QLabel[role="hero"] { font-size: 56px; color: %1; }
QLabel[role="glyph"] { font-size: 16px; }
QLabel[role="glyphLarge"] { font-size: 40px; color: #9e9e9e; }
QLabel[role="report"] { font-size: 13px; font-family: monospace; }
QLabel[role="success"] { color: #2e7d32; font-size: 20px; padding: 0 4px; }
QLabel[role="chip"] { background: %6; border-radius: 12px; padding: 4px 10px; font-size: 13px; }
QLabel[role="identity"] { background: %6; border-radius: 14px; padding: 4px 12px; }
QLabel[role="weight"] { font-weight: bold; padding: 2px 4px; }
QLabel[role="countBadge"] { background: %1; color: white; border-radius: 9px; padding: 0 5px;
  font-size: 11px; }
QLabel[role="alertBadge"] { background: #b3261e; color: white; border-radius: 12px;
  padding: 2px 8px; }
QLabel[role="okBadge"] { background: #2e7d32; color: white; border-radius: 8px; padding: 1px 6px;
  font-size: 11px; }
QLabel[role="version"] { font-weight: bold; }
QLabel[role="version"][highlighted="true"] { color: #388e3c; }
QLabel[role="installed"] { color: #388e3c; }
QLabel[role="sectionHeading"] { font-size: 17px; font-weight: bold; }
QLabel[role="pill"] { background: %6; border-radius: 10px; padding: 2px 10px; }
QFrame[card="true"][tint="chip"] { background: %6; }
QFrame[tone="error"] { background: rgba(179, 38, 30, 20); border-radius: 8px; }
QFrame[tone="error"] QLabel { color: #b3261e; }
QFrame[tone="success"] { background: rgba(56, 142, 60, 20); border-radius: 8px; }
QFrame[tone="success"] QLabel { color: #388e3c; }
QPushButton[fit="15"] { font-size: 15px; }
QPushButton[fit="14"] { font-size: 14px; }
QPushButton[fit="13"] { font-size: 13px; }
QPushButton[fit="12"] { font-size: 12px; }
QPushButton[fit="11"] { font-size: 11px; }

QFrame[role="tinted"] { background: %6; border-radius: 12px; }
QWidget#offlineBanner { background: #f59e0b; border-radius: 8px; }
QWidget#myOrdersHint { background: #fbeee6; border-radius: 8px; }
QWidget#journalSelectionBar { background: %6; }
QFrame#updateBanner { background: %3; border-radius: 4px; }
QFrame#updateBanner QLabel { color: white; background: transparent; }
QFrame#updateBanner QLabel#updateBannerIcon { font-size: 18px; }
QFrame#updateBanner QLabel#updateBannerMessage { font-size: 12pt; font-weight: 600; }
QFrame#updateBanner QLabel#updateBannerCountdown { font-weight: bold; }
QFrame#updateBanner QPushButton { background: transparent; color: white; border: none;
  font-weight: bold; min-height: 48px; padding: 0 8px; }
QFrame#updateBanner QPushButton:disabled { color: #9c8b92; }
QLabel#switchTitle { font-size: 16px; font-weight: 600; }
QLabel#switchSubtitle { color: #8a7b80; font-size: 13px; }
QFrame[messageBar="true"] { background: %3; border-radius: 12px; }
QFrame[messageBar="true"] QLabel { color: white; }
QFrame[messageBar="true"] QPushButton[variant="text"] { color: #f1c9ce; }
QFrame[messageBar="true"] QToolButton#messageClose { min-height: 48px; min-width: 48px; padding: 0;
  color: white; font-size: 18px; }
)")
             .arg(kPrimary.name(), kBorder.name(), kInk.name(), kSurface.name(),
                  kOutlineText.name(), kChip.name()) +
         keyboardStyleRules();
}

// `window` must exist, as it is used before any check. The first call belongs before the window is
// shown: the guard installed at the end sets up drag scrolling and wheel focus when it sees a
// widget's polish event, so widgets polished earlier would be missed.
void apply(QWidget* window) {
  window->setPalette(palette());
  // Has Qt fill the window with the palette's Window colour before it paints, so areas that no
  // rule covers show the surface tone.
  window->setAutoFillBackground(true);
  // The cast gives null both without an application and with one that is not a QApplication; the
  // sheet and the guard need a QApplication, so the rest is left out then.
  auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!application) return;
  // The style sheet resolves its colours against the application's palette.
  if (application->palette() != palette()) application->setPalette(palette());
  // Setting it again would polish every widget of the application anew.
  static const QString sheet = styleSheet();
  // The static copy is built once per run, on the first call that gets this far. As long as
  // nothing else changes the application's sheet, later calls cost only a comparison.
  if (application->styleSheet() != sheet) application->setStyleSheet(sheet);
  touch::install(*application);
}

// Example: touch_input.cpp passes false for `scrollable` when a scroll bar's range is 0 to 0,
// which matches `[scrollable="false"]` and hides the handle. A range of 0 to 120 passes true and
// the handle is back; going on to 0 to 300 is true again, so nothing is done.
void setState(QWidget* widget, const char* name, const QVariant& value) {
  // A property that was never set reads as an invalid QVariant, which differs from false, so a
  // first false still goes through.
  if (!widget || widget->property(name) == value) return;
  widget->setProperty(name, value);
  // Setting a property does not make the sheet match its selectors again: unpolish() drops what
  // the style kept for the widget, then polish() works its rules out with the new value. Only
  // `widget` itself is treated, not its children.
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
  // Asks for a repaint from the event loop rather than painting now, so several changes in a row
  // can share one repaint.
  widget->update();
}

}  // namespace corvanta::theme
