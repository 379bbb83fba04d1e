#pragma once

#include <QFont>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTextOption>
#include <functional>

#include "app/till/till_layout.h"

class QPainter;

namespace corvanta {

// The glyph of one of the till's icons, from the fonts every terminal has.
QString tillGlyph(TillIcon icon);

// The text broken into at most `maxLines` lines of `width`, the last one cut with an ellipsis.
QStringList wrappedLines(const QString& text, const QFont& font, int width, int maxLines,
                         QTextOption::WrapMode wrap = QTextOption::WordWrap);
// Draws those lines from the top of `rect` (aligned to where reading starts); returns the height
// used. Text is drawn as it stands, never read as markup.
int paintLines(QPainter& painter, const QRect& rect, const QString& text, const QFont& font,
               int maxLines, Qt::LayoutDirection direction);

// Paints a card through a cache of painted cards: `paint` draws it at (0, 0) on a transparent
// image of `rect`'s size the first time `key` is seen, and later frames copy those pixels.
// The key names everything the card shows (texts, state, picture, size, direction); a frame
// that repaints a board or a grid then shapes and fills only the cards that changed.
void paintCachedCard(QPainter& painter, const QRect& rect, const QString& key,
                     const std::function<void(QPainter&)>& paint);

// The grey area with a cup in its middle that stands for a missing picture.
void paintPicturePlaceholder(QPainter& painter, const QRect& rect, int glyphSize);

}  // namespace corvanta
