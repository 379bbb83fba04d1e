#pragma once

#include <QColor>
#include <QPalette>
#include <QString>
#include <QVariant>
#include <QWidget>

class QWidget;

namespace corvanta::theme {

// The one accent colour the other screens call the primary colour.
inline const QColor kPrimary{0xC9, 0x7B, 0x84};
inline const QColor kSecondary{0xC9, 0xA2, 0x27};
inline const QColor kSurface{0xFB, 0xF7, 0xF4};
inline const QColor kInk{0x3E, 0x2A, 0x33};
inline const QColor kOutlineText{0xA8, 0x5F, 0x69};
inline const QColor kBorder{0xEA, 0xD9, 0xD2};
inline const QColor kChip{0xF3, 0xE3, 0xD8};

// Touch targets: no control is lower than this.
inline constexpr int kControlHeight = 48;
inline constexpr int kCardRadius = 18;
inline constexpr int kDialogRadius = 20;

QPalette palette();
// The one style sheet of the application. Widgets pick their look by object name and by
// properties: buttons are filled unless their "variant" is "outlined", "text", "chip" or
// "icon" ("danger" and "dangerOutlined" for what deletes); checkable ones are filled while checked;
// labels take a "role" ("small", "caption", "muted", "error", "strong", "chip"...); states are a
// "state" property.
QString styleSheet();
// The application's style sheet (set once), the palette and the background of `window`; also
// installs the application's input guard (touch::install).
void apply(QWidget* window);

// Changes a property the style sheet reads and draws the widget again; nothing when it holds
// that value already. States change this way, never by a sheet of the widget's own.
void setState(QWidget* widget, const char* name, const QVariant& value);

}  // namespace corvanta::theme

namespace corvanta {

// Where reading starts in the widget's direction, also for Latin text (versions, notes,
// addresses) shown in Arabic.
inline Qt::Alignment readingStart(const QWidget& widget) {
  return (widget.isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute;
}

}  // namespace corvanta
