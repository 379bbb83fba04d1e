#pragma once

#include <QByteArray>
#include <QImage>
#include <QVector>
#include <QWidget>
#include <optional>

namespace corvanta {

// The modules of a QR code, row by row; true is a dark module.
struct QrMatrix {
  int size = 0;
  QVector<bool> modules;
  bool dark(int x, int y) const { return modules.at(y * size + x); }
};

// A QR code of a text: black square modules on white with a white border, the version chosen
// for the text, error correction L. Draws nothing for a text that no QR code can hold.
class QrCodeView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kBorderModules = 4;

  // The bytes in byte mode; none when they do not fit in any version.
  static std::optional<QrMatrix> encode(const QByteArray& bytes);
  // The code drawn in a square of `side` pixels, each module a whole number of pixels.
  static QImage render(const QrMatrix& matrix, int side);

  explicit QrCodeView(int side = 220, QWidget* parent = nullptr);

  // The UTF-8 text to show; false when it cannot be encoded (nothing is drawn then).
  bool setText(const QString& text);
  bool hasCode() const { return _matrix.has_value(); }

  QSize sizeHint() const override { return {_side, _side}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int _side;
  std::optional<QrMatrix> _matrix;
};

}  // namespace corvanta
