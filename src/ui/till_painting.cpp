/*
 * Wraps short texts and draws them with a painter. `paintLines` gets its lines from `wrappedLines`
 * and draws them one under another, while the glyph lookup and the picture placeholder stand
 * alone. Both painting functions save and restore the painter, so the caller's font and pen
 * survive.
 */
#include "ui/till_painting.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

#include "ui/theme.h"

namespace corvanta {

QString tillGlyph(TillIcon icon) {
  switch (icon) {
    case TillIcon::table:
      return QStringLiteral("⊞");
    case TillIcon::delivery:
      return QStringLiteral("⛟");
    case TillIcon::person:
      return QStringLiteral("☺");
    case TillIcon::contact:
      return QStringLiteral("☎");
    case TillIcon::badge:
      return QStringLiteral("▣");
    case TillIcon::calendar:
      return QStringLiteral("🗓");
    case TillIcon::shop:
      return QStringLiteral("⌂");
    case TillIcon::takeOut:
      return QStringLiteral("🛍");
  }
  return {};
}

QStringList wrappedLines(const QString& text, const QFont& font, int width, int maxLines) {
  QStringList lines;
  // Nothing to lay out, or no room for it. With `maxLines` at 0 the test for the last line below
  // would never match, and the text would wrap without limit.
  if (text.isEmpty() || width <= 0 || maxLines <= 0) return lines;
  const QFontMetrics metrics(font);
  QTextLayout layout(text, font);
  layout.beginLayout();
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    if (lines.size() == maxLines - 1) {
      // The rest goes on the last line, cut.
      const QString rest = text.mid(line.textStart()).simplified();
      lines.append(metrics.elidedText(rest, Qt::ElideRight, width));
      break;
    }
    lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
  }
  layout.endLayout();
  return lines;
}

int paintLines(QPainter& painter, const QRect& rect, const QString& text, const QFont& font,
               int maxLines, Qt::LayoutDirection direction) {
  const QStringList lines = wrappedLines(text, font, rect.width(), maxLines);
  const QFontMetrics metrics(font);
  painter.save();
  painter.setFont(font);
  int y = rect.top();
  const int flags = int(direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft) |
                    Qt::AlignTop | Qt::TextSingleLine;
  for (const QString& line : lines) {
    painter.drawText(QRect(rect.left(), y, rect.width(), metrics.height()), flags, line);
    y += metrics.height();
  }
  painter.restore();
  // The height used, not the height of `rect`: three lines at 18 pixels give 54, even in a lower
  // rectangle, and an empty text gives 0.
  return y - rect.top();
}

void paintPicturePlaceholder(QPainter& painter, const QRect& rect, int glyphSize) {
  painter.save();
  painter.fillRect(rect, theme::kChip);
  QFont font = painter.font();
  font.setPixelSize(glyphSize);
  painter.setFont(font);
  painter.setPen(theme::kOutlineText);
  // A flower: a neutral sign for a salon's services and products alike.
  painter.drawText(rect, Qt::AlignCenter, QStringLiteral("✿"));
  painter.restore();
}

}  // namespace corvanta
