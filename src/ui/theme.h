#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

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
// One style sheet for the whole window. Buttons are filled unless their "variant" property is
// "outlined" or "text"; frames with the "card" property are cards.
QString styleSheet();
// Palette, style sheet and font on `window` and everything inside it.
void apply(QWidget* window);

}  // namespace corvanta::theme
