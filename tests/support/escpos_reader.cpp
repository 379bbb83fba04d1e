/*
 * Parses ESC/POS bytes into printed lines, raster images and a list of events, and stacks the
 * images into one picture that can be saved. The reader walks the bytes once and keeps alignment,
 * size and weight as state that later lines take over, until the bytes change it or reset it. It
 * throws at the first byte or command it does not know instead of skipping it.
 */
#include "escpos_reader.h"

#include <QDir>
#include <QPainter>
#include <algorithm>

namespace corvanta::test {

bool PrintedImage::black(int x, int y) const {
  // Outside the image counts as white. Inside, the leftmost dot is the highest bit: x = 10 is byte
  // 1 of its row, mask 0x20.
  if (x < 0 || y < 0 || x >= bytesPerRow * 8 || y >= height) return false;
  const auto byte = static_cast<uchar>(bits.at(static_cast<qsizetype>(y) * bytesPerRow + x / 8));
  return byte & (0x80 >> (x % 8));
}

std::vector<std::string> Printout::texts() const {
  std::vector<std::string> out;
  for (const PrintedLine& l : lines) out.push_back(l.text);
  return out;
}

// The pointer leads into `lines` and holds until that vector changes. An empty prefix matches the
// first line.
const PrintedLine* Printout::lineStarting(const std::string& prefix) const {
  for (const PrintedLine& l : lines) {
    if (l.text.rfind(prefix, 0) == 0) return &l;
  }
  return nullptr;
}

QImage Printout::picture() const {
  int width = 1, height = 0;
  for (const PrintedImage& i : images) {
    width = std::max(width, i.bytesPerRow * 8);
    height += i.height;
  }
  // At least 1 by 1, so a printout without images still gives a valid picture.
  QImage out(width, std::max(height, 1), QImage::Format_RGB32);
  out.fill(Qt::white);
  int top = 0;
  for (const PrintedImage& i : images) {
    for (int y = 0; y < i.height; ++y) {
      auto* row = reinterpret_cast<QRgb*>(out.scanLine(top + y));
      for (int x = 0; x < i.bytesPerRow * 8; ++x) {
        if (i.black(x, y)) row[x] = qRgb(0, 0, 0);
      }
    }
    top += i.height;
  }
  return out;
}

Printout readEscPos(const QByteArray& bytes) {
  Printout p;
  PrintedLine current;
  int align = 0;
  bool big = false, bold = false;
  qsizetype i = 0;
  const qsizetype n = bytes.size();
  // Past the end this gives -1, which matches no command byte, so a command cut short ends in
  // fail().
  const auto at = [&](qsizetype k) { return k < n ? static_cast<uchar>(bytes[k]) : -1; };
  // `i` moves on once a whole command is read, so the offset is that of the command's first byte.
  const auto fail = [&](const char* what) {
    throw EscPosError(std::string(what) + " at offset " + std::to_string(i) + ": " +
                      hexOf(bytes.mid(i, 8)));
  };
  while (i < n) {
    const int b = at(i);
    if (b == 0x1b) {
      const int c = at(i + 1);
      if (c == '@') {
        ++p.inits;
        p.events.push_back("init");
        align = 0;
        big = bold = false;
        i += 2;
      } else if (c == 'a' && at(i + 2) >= 0 && at(i + 2) <= 2) {
        align = at(i + 2);
        i += 3;
      } else if (c == 'E' && (at(i + 2) == 0 || at(i + 2) == 1)) {
        bold = at(i + 2) == 1;
        i += 3;
      } else if (c == 'p' && at(i + 2) == 0 && at(i + 3) == 25 && at(i + 4) == 250) {
        ++p.kicks;
        p.events.push_back("kick");
        i += 5;
      } else {
        fail("unknown ESC command");
      }
    } else if (b == 0x1d) {
      const int c = at(i + 1);
      if (c == '!' && (at(i + 2) == 0 || at(i + 2) == 0x11)) {
        big = at(i + 2) == 0x11;
        i += 3;
      } else if (c == 'V' && at(i + 2) == 66 && at(i + 3) == 0) {
        ++p.cuts;
        p.events.push_back("cut");
        i += 4;
      } else if (c == 'v' && at(i + 2) == 0x30 && at(i + 3) == 0 && i + 8 <= n) {
        PrintedImage image;
        // Both sizes come low byte first: 44 and 1 make 44 + 256 = 300 rows, and at 48 bytes a row
        // 14400 bytes follow.
        image.bytesPerRow = at(i + 4) + 256 * at(i + 5);
        image.height = at(i + 6) + 256 * at(i + 7);
        image.align = align;
        const qsizetype size = static_cast<qsizetype>(image.bytesPerRow) * image.height;
        // black() indexes `bits` by these sizes, so all the data must be there.
        if (size == 0 || i + 8 + size > n) fail("truncated or empty raster image");
        image.bits = bytes.mid(i + 8, size);
        p.images.push_back(std::move(image));
        p.events.push_back("image");
        i += 8 + size;
      } else {
        fail("unknown GS command");
      }
    } else if (b == 0x0a) {
      // A line takes the style in force at its line feed, even if that changed after its text.
      current.align = align;
      current.big = big;
      current.bold = bold;
      p.lines.push_back(std::move(current));
      p.events.push_back("line");
      current = PrintedLine{};
      ++i;
    } else if (b >= 0x20 && b <= 0x7e) {
      current.text.push_back(static_cast<char>(b));
      ++i;
    } else {
      fail("control or non-ASCII byte");
    }
  }
  if (!current.text.empty()) fail("text not ended by a line feed");
  return p;
}

std::string hexOf(const QByteArray& bytes) { return bytes.toHex(' ').toUpper().toStdString(); }

QByteArray bytesOf(const char* hex) { return QByteArray::fromHex(QByteArray(hex)); }

QString savePrintout(const Printout& printout, const QString& name) {
  QDir().mkpath(QStringLiteral(CORVANTA_SCREENS_DIR));
  const QString path = QStringLiteral(CORVANTA_SCREENS_DIR "/") + name + QStringLiteral(".png");
  printout.picture().save(path);
  return path;
}

}  // namespace corvanta::test
