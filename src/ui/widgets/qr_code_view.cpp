/*
 * Encodes a text with libqrencode into a matrix of dark and light modules, and paints that matrix
 * as an image. setText() stores the result and asks for a repaint; paintEvent() draws the stored
 * matrix anew each time.
 */
#include "ui/widgets/qr_code_view.h"

#include <qrencode.h>

#include <QPainter>
#include <memory>

namespace corvanta {

std::optional<QrMatrix> QrCodeView::encode(const QByteArray& bytes) {
  if (bytes.isEmpty()) return std::nullopt;
  // Owns the library's result, so it is freed on each return path.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(bytes.size()),
                        reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_L),
      &QRcode_free);
  if (!code) return std::nullopt;
  QrMatrix matrix;
  matrix.size = code->width;
  matrix.modules.resize(code->width * code->width);
  // Only the lowest bit tells dark from light; the library keeps other information in the rest.
  for (int i = 0; i < code->width * code->width; ++i) matrix.modules[i] = code->data[i] & 1;
  return matrix;
}

QImage QrCodeView::render(const QrMatrix& matrix, int side) {
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(Qt::white);
  const int span = matrix.size + 2 * kBorderModules;
  // Rounded down to whole pixels: 21 modules plus the border span 29, so a side of 220 gives 7
  // pixels each and an offset of (220 - 147) / 2 = 36.
  const int module = std::max(1, side / span);
  const int offset = (side - module * matrix.size) / 2;
  QPainter painter(&image);
  for (int y = 0; y < matrix.size; ++y) {
    for (int x = 0; x < matrix.size; ++x) {
      if (matrix.dark(x, y)) {
        painter.fillRect(offset + x * module, offset + y * module, module, module, Qt::black);
      }
    }
  }
  return image;
}

QrCodeView::QrCodeView(int side, QWidget* parent) : QWidget(parent), _side(side) {
  setObjectName(QStringLiteral("qrCode"));
  setFixedSize(side, side);
}

bool QrCodeView::setText(const QString& text) {
  // A text that fails to encode also drops the code shown before.
  _matrix = encode(text.toUtf8());
  update();
  return _matrix.has_value();
}

void QrCodeView::paintEvent(QPaintEvent*) {
  if (!_matrix) return;
  QPainter painter(this);
  painter.drawImage(0, 0, render(*_matrix, _side));
}

}  // namespace corvanta
