#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <optional>
#include <vector>

// Arabic tickets as pictures: each line laid out right to left with Qt's text engine (HarfBuzz
// shaping, font fallback), painted into images as wide as the paper and sent as GS v 0 raster
// commands in bands. Needs a QGuiApplication.
namespace corvanta::arabic_raster {

// One line before layout.
struct Row {
  QString text;
  bool separator = false;
  std::optional<double> fontSize;  // in dots; none is the ticket's base size
  bool bold = false;
  QString amount;  // left to right, at the right edge; empty for none
};

inline const Row kSeparator{QString(), true};

// Bands are this tall, stretched to finish a line, never beyond kMaxBandRows.
inline constexpr int kBandRows = 2048;
inline constexpr int kMaxBandRows = 8192;
// A longer line, or a taller ticket, is refused rather than drawn.
inline constexpr qsizetype kMaxRowChars = 4096;
inline constexpr int kMaxTicketRows = 200'000;

// The raster commands of all rows, `width` dots wide; none without rows or width.
QByteArray rasterOf(const std::vector<Row>& rows, double baseSize, int width);

// One GS v 0 command of the image: a pixel is black when its alpha is above 128 and its
// luminance (0.299 R + 0.587 G + 0.114 B) below 128; the left pixel is the high bit.
QByteArray bitmapToRaster(const QImage& image);

}  // namespace corvanta::arabic_raster
