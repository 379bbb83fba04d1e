/*
 * Encodes texts as QR codes through QrCodeView, draws them and has the external zbarimg program
 * read the picture back, so the encoder is judged by an independent decoder. Texts that are empty
 * or too long must be refused without harming later use of the same view.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "ui/widgets/qr_code_view.h"

namespace corvanta {
namespace {

// What zbarimg reads in the image, or an empty text.
QString readBack(const QImage& image) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("qr.png"));
  image.save(path);
  QProcess zbar;
  // If zbarimg cannot start, no output arrives and the caller's comparison fails.
  zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
  zbar.waitForFinished(20000);
  return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

TEST(QrCodeView, EncodesTheTextAtLevelLAndReadsBack) {
  if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty()) {
    GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
  }
  const QString url = QStringLiteral("http://[::1]/p?code=ABCD&n=123");
  const std::optional<QrMatrix> matrix = QrCodeView::encode(url.toUtf8());
  ASSERT_TRUE(matrix);
  // 30 bytes fit version 2 (25 modules) at level L, which holds 32; at M it holds 26.
  EXPECT_EQ(matrix->size, 25);
  const QImage image = QrCodeView::render(*matrix, 220);
  EXPECT_EQ(image.size(), QSize(220, 220));
  // A white border all round.
  for (int i = 0; i < 220; ++i) {
    EXPECT_EQ(image.pixel(i, 0), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(0, i), qRgb(255, 255, 255));
  }
  EXPECT_EQ(readBack(image), url);
}

TEST(QrCodeView, TooLongForAnyVersionDrawsNothing) {
  // The largest QR version holds 2953 bytes at level L, so 4096 fit none.
  EXPECT_FALSE(QrCodeView::encode(QByteArray(4096, 'a')));
  EXPECT_FALSE(QrCodeView::encode(QByteArray()));
  QrCodeView view;
  EXPECT_FALSE(view.setText(QString(4096, QLatin1Char('a'))));
  EXPECT_FALSE(view.hasCode());
  // A refusal is not final: the same view takes the next text that fits.
  EXPECT_TRUE(view.setText(QStringLiteral("https://127.0.0.1/p")));
}

}  // namespace
}  // namespace corvanta
