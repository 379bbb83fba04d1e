#include "print/arabic_raster.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <memory>

#include "print/escpos_renderer.h"

namespace corvanta::arabic_raster {

namespace {

// 72 dots per inch: a point is a dot, so font sizes keep their fractions (48.6 stays 48.6).
constexpr int kDotsPerMeter72 = 2835;

QPaintDevice* layoutDevice() {
  static QImage* device = [] {
    auto* image = new QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
    image->setDotsPerMeterX(kDotsPerMeter72);
    image->setDotsPerMeterY(kDotsPerMeter72);
    return image;
  }();
  return device;
}

QFont fontFor(double size, bool bold) {
  QFont font;
  font.setFamilies({QStringLiteral("Noto Naskh Arabic"), QStringLiteral("Noto Sans Arabic"),
                    QStringLiteral("DejaVu Sans"), QStringLiteral("Arial")});
  font.setPointSizeF(size);
  font.setWeight(bold ? QFont::Bold : QFont::Normal);
  return font;
}

// One font per size and weight for the whole ticket.
class Fonts {
 public:
  QFont of(double size, bool bold) {
    for (const auto& [key, font] : _fonts) {
      if (key.first == size && key.second == bold) return font;
    }
    _fonts.emplace_back(std::pair{size, bold}, fontFor(size, bold));
    return _fonts.back().second;
  }

 private:
  std::vector<std::pair<std::pair<double, bool>, QFont>> _fonts;
};

struct Paragraph {
  std::unique_ptr<QTextLayout> layout;
  double height = 0;
  double maxLineWidth = 0;
};

bool opensIsolate(QChar c) { return c.unicode() >= 0x2066 && c.unicode() <= 0x2068; }
bool closesIsolate(QChar c) { return c.unicode() == 0x2069; }
bool endsGroup(QChar c) { return c == u',' || c == u';' || c.unicode() == 0x060C; }

// A value set in a line (an isolate: a phone, a date and time, an address) moves whole to the
// next line when it does not fit the rest of this one: its spaces do not break while each of its
// groups (up to a comma) fits a line of its own. A longer group wraps as any text.
QString keepValuesWhole(const QString& text, const QFont& font, double width) {
  const QFontMetricsF metrics(font, layoutDevice());
  QString out = text;
  int depth = 0;
  qsizetype groupStart = -1;
  const auto closeGroup = [&](qsizetype end) {
    if (groupStart < 0) return;
    const QString group = text.mid(groupStart, end - groupStart);
    if (group.contains(u' ') && metrics.horizontalAdvance(group.trimmed()) <= width) {
      for (qsizetype i = groupStart; i < end; ++i) {
        // Spaces around the group stay places to break.
        if (out[i] == u' ' && i > groupStart && i + 1 < end && text[i - 1] != u' ' &&
            !endsGroup(text[i - 1])) {
          out[i] = QChar(0x00A0);
        }
      }
    }
    groupStart = -1;
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (opensIsolate(c)) {
      if (depth++ == 0) groupStart = i + 1;
    } else if (closesIsolate(c) && depth > 0) {
      if (--depth == 0) closeGroup(i);
    } else if (depth > 0 && endsGroup(c)) {
      closeGroup(i + 1);
      groupStart = i + 1;
    }
  }
  closeGroup(text.size());
  return out;
}

// Lines pitched at 1.3 × size, the extra space shared above and below in the proportions of
// the font's ascent and descent.
Paragraph layoutParagraph(const QString& text, const QFont& font, double size, double width,
                          Qt::LayoutDirection direction, Qt::Alignment alignment) {
  Paragraph p;
  p.layout = std::make_unique<QTextLayout>(text, font, layoutDevice());
  QTextOption option(alignment | Qt::AlignAbsolute);
  option.setTextDirection(direction);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  p.layout->setTextOption(option);
  p.layout->setCacheEnabled(true);
  const double pitch = 1.3 * size;
  int lines = 0;
  p.layout->beginLayout();
  for (QTextLine line = p.layout->createLine(); line.isValid(); line = p.layout->createLine()) {
    line.setLineWidth(width);
    const double glyphs = line.ascent() + line.descent();
    const double ascent = glyphs > 0 ? line.ascent() * pitch / glyphs : 0;
    line.setPosition(QPointF(0, lines * pitch + ascent - line.ascent()));
    p.maxLineWidth = std::max(p.maxLineWidth, line.naturalTextWidth());
    ++lines;
  }
  p.layout->endLayout();
  p.height = lines * pitch;
  return p;
}

struct LaidOutRow {
  bool separator = false;
  Paragraph text;
  Paragraph amount;
  int amountWidth = 0;
  int top = 0;
  int height = 0;
};

std::vector<LaidOutRow> layoutRows(const std::vector<Row>& rows, double baseSize, int width) {
  std::vector<LaidOutRow> out;
  out.reserve(rows.size());
  Fonts fonts;
  int64_t y = 0;
  for (const Row& row : rows) {
    LaidOutRow r;
    r.top = static_cast<int>(y);
    if (row.separator) {
      r.separator = true;
      r.height = 4;
    } else {
      if (row.text.size() > kMaxRowChars || row.amount.size() > kMaxRowChars) {
        throw TicketRenderException(QStringLiteral("A line of the ticket is too long to print"));
      }
      const double size = row.fontSize.value_or(baseSize);
      const QFont font = fonts.of(size, row.bold);
      const Qt::Alignment right = Qt::AlignRight;
      double height = 0;
      if (row.amount.isEmpty()) {
        // A line of its own: its values (not an item's name beside its amount) stay whole.
        r.text = layoutParagraph(keepValuesWhole(row.text, font, width), font, size, width,
                                 Qt::RightToLeft, right);
        height = r.text.height;
      } else {
        // Beside an amount the text is laid out once, at the width the amount leaves it.
        r.amount = layoutParagraph(row.amount, font, size, width, Qt::LeftToRight, Qt::AlignLeft);
        r.amountWidth = static_cast<int>(std::ceil(r.amount.maxLineWidth));
        const int gap = static_cast<int>(std::ceil(0.75 * size));
        // On paper narrower than two characters the text keeps the whole width.
        const int least = std::min(static_cast<int>(std::ceil(2 * size)), width);
        const int textWidth = std::clamp(width - r.amountWidth - gap, least, width);
        r.text = layoutParagraph(row.text, font, size, textWidth, Qt::RightToLeft, right);
        height = std::max(r.text.height, r.amount.height);
      }
      r.height = static_cast<int>(std::ceil(height));
    }
    y += r.height;
    if (y > kMaxTicketRows) {
      throw TicketRenderException(QStringLiteral("The ticket is too long to print"));
    }
    out.push_back(std::move(r));
  }
  return out;
}

void drawRow(QPainter& painter, const LaidOutRow& row, int width, int offset) {
  if (row.separator) {
    painter.fillRect(QRect(0, offset + 1, width, 2), Qt::black);
    return;
  }
  row.text.layout->draw(&painter, QPointF(0, offset));
  if (row.amount.layout) {
    row.amount.layout->draw(&painter, QPointF(width - row.amountWidth, offset));
  }
}

void appendHeader(QByteArray& out, int bytesPerRow, int height) {
  const char header[] = {0x1d,
                         0x76,
                         0x30,
                         0x00,
                         static_cast<char>(bytesPerRow % 256),
                         static_cast<char>(bytesPerRow / 256 % 256),
                         static_cast<char>(height % 256),
                         static_cast<char>(height / 256 % 256)};
  out.append(header, sizeof header);
}

// Appends the image's rows as bits to `out`; false when it has no pixels to read.
bool appendBits(QByteArray& out, const QImage& source) {
  if (source.isNull()) return false;
  const bool readable = source.format() == QImage::Format_ARGB32 ||
                        source.format() == QImage::Format_ARGB32_Premultiplied ||
                        source.format() == QImage::Format_RGB32;
  const QImage image = readable ? source : source.convertToFormat(QImage::Format_ARGB32);
  if (image.isNull()) return false;
  const bool premultiplied = image.format() == QImage::Format_ARGB32_Premultiplied;
  const int width = image.width();
  const int bytesPerRow = (width + 7) / 8;
  const qsizetype start = out.size();
  out.append(static_cast<qsizetype>(bytesPerRow) * image.height(), '\0');
  auto* bits = reinterpret_cast<uchar*>(out.data() + start);
  for (int y = 0; y < image.height(); ++y) {
    const auto* pixels = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    uchar* row = bits + static_cast<qsizetype>(y) * bytesPerRow;
    for (int bx = 0; bx < bytesPerRow; ++bx) {
      const int x0 = bx * 8;
      const int count = std::min(8, width - x0);
      // Most of a ticket is paper: eight white pixels make a zero byte at once.
      if (count == 8) {
        QRgb all = 0xffffffff;
        for (int k = 0; k < 8; ++k) all &= pixels[x0 + k];
        if (all == 0xffffffff) continue;
      }
      unsigned byte = 0;
      for (int k = 0; k < count; ++k) {
        QRgb pixel = pixels[x0 + k];
        const unsigned alpha = qAlpha(pixel);
        if (premultiplied && alpha > 128 && alpha < 255) pixel = qUnpremultiply(pixel);
        // 0.299 R + 0.587 G + 0.114 B < 128, in integers so 128 exactly stays white.
        const unsigned luminance = 299u * qRed(pixel) + 587u * qGreen(pixel) + 114u * qBlue(pixel);
        byte |= static_cast<unsigned>(alpha > 128 && luminance < 128'000u) << (7 - k);
      }
      row[bx] = static_cast<uchar>(byte);
    }
  }
  return true;
}

}  // namespace

QByteArray bitmapToRaster(const QImage& image) {
  QByteArray out;
  if (image.isNull()) return out;
  appendHeader(out, (image.width() + 7) / 8, image.height());
  if (!appendBits(out, image)) return {};
  return out;
}

QByteArray rasterOf(const std::vector<Row>& rows, double baseSize, int width) {
  QByteArray out;
  if (rows.empty() || width < 1) return out;
  const std::vector<LaidOutRow> laidOut = layoutRows(rows, baseSize, width);
  const int total = laidOut.back().top + laidOut.back().height;
  const int bytesPerRow = (width + 7) / 8;
  size_t first = 0;  // the first row not wholly above the band
  for (int j = 0; j < total;) {
    int c = std::min(j + kBandRows, total);
    for (size_t i = first; i < laidOut.size(); ++i) {
      const LaidOutRow& row = laidOut[i];
      if (row.top >= c) break;
      if (row.top < c && c < row.top + row.height) {
        c = row.top + row.height;
        break;
      }
    }
    const int band = std::clamp(c - j, 1, kMaxBandRows);
    QByteArray bytes;
    bytes.reserve(8 + static_cast<qsizetype>(bytesPerRow) * band);
    appendHeader(bytes, bytesPerRow, band);
    bool readable = true;
    // Painted in slices of at most one band's rows, so a stretched band never needs one huge
    // image.
    for (int s = 0; s < band && readable; s += kBandRows) {
      const int sliceTop = j + s;
      const int sliceRows = std::min(kBandRows, band - s);
      QImage image(width, sliceRows, QImage::Format_ARGB32_Premultiplied);
      if (image.isNull()) {
        readable = false;
        break;
      }
      image.setDotsPerMeterX(kDotsPerMeter72);
      image.setDotsPerMeterY(kDotsPerMeter72);
      image.fill(Qt::white);
      {
        QPainter painter(&image);
        for (size_t i = first; i < laidOut.size(); ++i) {
          const LaidOutRow& row = laidOut[i];
          if (row.top >= sliceTop + sliceRows) break;
          if (row.top + row.height > sliceTop) drawRow(painter, row, width, row.top - sliceTop);
        }
      }
      readable = appendBits(bytes, image);
    }
    if (readable) out.append(bytes);
    j = c;
    while (first < laidOut.size() && laidOut[first].top + laidOut[first].height <= j) ++first;
  }
  return out;
}

}  // namespace corvanta::arabic_raster
