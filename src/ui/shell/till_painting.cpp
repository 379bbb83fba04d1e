/*
 * Text and drawing helpers for code that paints with a QPainter instead of building widgets.
 * paintLines() draws what wrappedLines() breaks up, so both agree on the lines for the same font,
 * width and limit. paintCachedCard() puts a cache of pixmaps, shared by all its callers, in front
 * of a caller's paint function. The painting helpers put back the painter state they change.
 */
#include "ui/shell/till_painting.h"

#include <QCache>
#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>
#include <QTextLayout>

#include "ui/shell/theme.h"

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

QStringList wrappedLines(const QString& text, const QFont& font, int width, int maxLines,
                         QTextOption::WrapMode wrap) {
  QStringList lines;
  if (text.isEmpty() || width <= 0 || maxLines <= 0) return lines;
  const QFontMetrics metrics(font);
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(wrap);
  layout.setTextOption(option);
  layout.beginLayout();
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // The width must be set before the text length is read below: it decides how much text the
    // line takes.
    line.setLineWidth(width);
    // With a limit of 2, the first line is kept as it wraps and the second takes all remaining
    // text, elided only if too wide. A limit of 1 puts the whole text through the eliding at once.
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
  return y - rect.top();
}

void paintCachedCard(QPainter& painter, const QRect& rect, const QString& key,
                     const std::function<void(QPainter&)>& paint) {
  // Painted on the event loop only; about 40 MiB of cards, the least recently drawn go first.
  static QCache<QString, QPixmap> cards(40 * 1024);
  const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const QString fullKey =
      key + QStringLiteral("|%1x%2@%3").arg(rect.width()).arg(rect.height()).arg(ratio);
  const QPixmap* card = cards.object(fullKey);
  if (!card) {
    auto* made = new QPixmap((QSizeF(rect.size()) * ratio).toSize());
    made->setDevicePixelRatio(ratio);
    made->fill(Qt::transparent);
    {
      // This painter starts with default state, so font and direction are handed over. It must be
      // gone before insert(), which may delete the pixmap.
      QPainter on(made);
      on.setFont(painter.font());
      on.setLayoutDirection(painter.layoutDirection());
      paint(on);
    }
    const int cost = std::max(1, int(qint64(made->width()) * made->height() * 4 / 1024));
    card = made;
    if (!cards.insert(fullKey, made, cost)) {
      // Larger than the whole cache (and already freed by it): painted in place.
      painter.save();
      painter.translate(rect.topLeft());
      paint(painter);
      painter.restore();
      return;
    }
  }
  // Copied pixel for pixel: with smooth transforms on, the raster engine blends through its
  // generic span path (handed to its threads) even for an unscaled copy.
  const bool smooth = painter.testRenderHint(QPainter::SmoothPixmapTransform);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawPixmap(rect.topLeft(), *card);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
}

// `glyphSize` is in pixels and must be above zero; the glyph does not scale with `rect`.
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
