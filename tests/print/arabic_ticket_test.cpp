#include <gtest/gtest.h>

#include <QPainter>
#include <algorithm>

#include "print/arabic_raster.h"
#include "print_fixture.h"

namespace corvanta {
namespace {

using arabic_raster::Row;
using test::bytesOf;
using test::hexOf;
using test::readEscPos;
using test::renderTicket;

Json arabicO() {
  Json t = test::orderOTicket();
  t["language"] = "ar";
  t["restaurant"]["name"] = "صالون أمل";
  t["restaurant"]["address"] = "12 شارع الزيتون، مراكش";
  t["order"]["table"] = "المقصورة 1";
  t["order"]["waiter"] = "سارة";
  t["order"]["items"] = Json::parse(R"([
    {"name":"غسل الشعر","quantity":2,"line_total":25.0,"options":["طويل"]},
    {"name":"تصفيف الشعر بالمجفف مع عناية خاصة بالأطراف وتلميع","quantity":1,"line_total":150.0,"options":[]}])");
  t["order"]["total"] = 175.0;
  return t;
}

// The columns of `image` rows [top, bottom) that hold ink.
std::vector<bool> inkColumns(const test::PrintedImage& image, int top, int bottom) {
  std::vector<bool> ink(image.bytesPerRow * 8, false);
  for (int y = top; y < std::min(bottom, image.height); ++y) {
    for (int x = 0; x < image.bytesPerRow * 8; ++x) ink[x] = ink[x] || image.black(x, y);
  }
  return ink;
}

int rightmostInk(const std::vector<bool>& ink) {
  for (int x = static_cast<int>(ink.size()) - 1; x >= 0; --x) {
    if (ink[x]) return x;
  }
  return -1;
}

int leftmostInk(const std::vector<bool>& ink) {
  for (int x = 0; x < static_cast<int>(ink.size()); ++x) {
    if (ink[x]) return x;
  }
  return -1;
}

// Reads a value back from a printed raster: `text` laid out on its own, left to right, in the
// ticket's fonts and size, must stand in one line of the picture as the same words, one after
// the other, each with its width and its ink column by column. A value printed in another order
// has its words elsewhere and does not read.
class RasterReader {
 public:
  explicit RasterReader(const QImage& picture) {
    // A line is a run of rows with ink; a word a run of inked columns of a line.
    int top = -1;
    for (int y = 0; y <= picture.height(); ++y) {
      bool ink = false;
      for (int x = 0; y < picture.height() && x < picture.width() && !ink; ++x) {
        ink = _black(picture, x, y);
      }
      if (ink && top < 0) top = y;
      if (!ink && top >= 0) {
        _lines.push_back(_words(_columns(picture, top, y)));
        top = -1;
      }
    }
  }

  bool reads(const QString& text, double size = 36) const {
    const std::vector<Word> wanted = _words(_referenceColumns(text, size));
    for (const std::vector<Word>& line : _lines) {
      for (size_t i = 0; i + wanted.size() <= line.size(); ++i) {
        bool same = true;
        for (size_t k = 0; k < wanted.size() && same; ++k) same = _alike(line[i + k], wanted[k]);
        if (same) return true;
      }
    }
    return false;
  }

 private:
  using Word = std::vector<int>;  // ink per column

  static bool _black(const QImage& image, int x, int y) {
    return qGray(image.pixel(x, y)) < 128;  // as the renderer: luminance below 128
  }
  static std::vector<int> _columns(const QImage& image, int top, int bottom) {
    std::vector<int> columns(image.width(), 0);
    for (int y = top; y < bottom; ++y) {
      for (int x = 0; x < image.width(); ++x) columns[x] += _black(image, x, y) ? 1 : 0;
    }
    return columns;
  }
  // Runs of inked columns, a blank of 8 columns or more between two words (a space at 36 dots
  // is wider, the room between two letters narrower).
  static std::vector<Word> _words(const std::vector<int>& columns) {
    std::vector<Word> words;
    Word word;
    int blank = 0;
    for (const int n : columns) {
      if (n > 0) {
        if (!word.empty() && blank >= 8) {
          words.push_back(word);
          word.clear();
        } else if (!word.empty()) {
          word.insert(word.end(), blank, 0);
        }
        word.push_back(n);
        blank = 0;
      } else {
        ++blank;
      }
    }
    if (!word.empty()) words.push_back(word);
    return words;
  }
  // The same word: widths within 3 columns, and, at the best shift of up to 2 columns, ink
  // that differs by less than a quarter.
  static bool _alike(const Word& printed, const Word& wanted) {
    if (std::abs(static_cast<int>(printed.size()) - static_cast<int>(wanted.size())) > 3) {
      return false;
    }
    double total = 0;
    for (const int n : wanted) total += n;
    for (int shift = -2; shift <= 2; ++shift) {
      double off = 0;
      for (int x = 0; x < static_cast<int>(wanted.size()); ++x) {
        const int at = x + shift;
        const int ink = at >= 0 && at < static_cast<int>(printed.size()) ? printed[at] : 0;
        off += std::abs(ink - wanted[x]);
      }
      if (off / total < 0.25) return true;
    }
    return false;
  }
  static std::vector<int> _referenceColumns(const QString& text, double size) {
    QFont font;
    font.setFamilies({QStringLiteral("Noto Naskh Arabic"), QStringLiteral("Noto Sans Arabic"),
                      QStringLiteral("DejaVu Sans"), QStringLiteral("Arial")});
    font.setPointSizeF(size);
    QImage image(static_cast<int>(size * text.size()) + 20, static_cast<int>(3 * size),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDotsPerMeterX(2835);  // 72 dpi: a point is a dot, as on the ticket
    image.setDotsPerMeterY(2835);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.setLayoutDirection(Qt::LeftToRight);
    painter.drawText(QPointF(10, 2 * size), text);
    painter.end();
    return _columns(image, 0, image.height());
  }

  std::vector<std::vector<Word>> _lines;
};

class ArabicTicket : public ::testing::Test {};

TEST_F(ArabicTicket, LeftToRightValuesKeepTheirOrderInRightToLeftRows) {
  Json t = arabicO();
  t["restaurant"]["phone"] = "0522 11 22 33";
  t["restaurant"]["address"] = "12 rue des Écoles";
  t["order"]["items"] = Json::parse(R"([{"name":"Coffret soin","quantity":1,"line_total":80.0}])");
  const test::Printout p = readEscPos(renderTicket(t, 576));
  test::savePrintout(p, QStringLiteral("ticket_receipt_ar_latin_values"));
  const RasterReader reader(p.picture());
  const std::pair<const char*, const char*> values[] = {
      {"0522 11 22 33", "33 22 11 0522"},
      {"12 rue des Écoles", "rue des Écoles 12"},
      {"1 x Coffret soin", "x Coffret soin 1"},
      {"05/03/2025 14:07", "14:07 05/03/2025"},
      {"CMD-0042", "0042-CMD"},
  };
  for (const auto& [value, turned] : values) {
    SCOPED_TRACE(value);
    EXPECT_TRUE(reader.reads(QString::fromUtf8(value)));
    EXPECT_FALSE(reader.reads(QString::fromUtf8(turned)));
  }
}

// On 58 mm paper a value too long for the rest of its line moves whole to the next one: the
// salon's phone, the date and time, each group of an address, read left to right on one line.
TEST_F(ArabicTicket, AValueThatFitsALineIsNeverBrokenInside) {
  Json t = arabicO();
  t["restaurant"]["phone"] = "+212 522 11 22 33";
  t["restaurant"]["address"] = "12 rue des Orangers, quartier Gauthier, Casablanca";
  t["order"]["is_delivery"] = true;
  t["order"]["customer_name"] = "Marie Dupont";
  t["order"]["phone"] = "06 12 34 56 78";
  const test::Printout p = readEscPos(renderTicket(t, 384));
  test::savePrintout(p, QStringLiteral("ticket_receipt_ar_384_values"));
  const RasterReader reader(p.picture());
  for (const char* value : {"+212 522 11 22 33", "05/03/2025 14:07", "12 rue des Orangers,",
                            "quartier Gauthier,", "06 12 34 56 78", "Marie Dupont"}) {
    EXPECT_TRUE(reader.reads(QString::fromUtf8(value))) << value;
  }
  EXPECT_FALSE(reader.reads(QStringLiteral("33 22 11 522 +212")));
}

// A delivery address longer than a line of 58 mm paper wraps group by group onto the next
// lines.
TEST_F(ArabicTicket, ALongDeliveryAddressWrapsWhole) {
  Json t = arabicO();
  t["order"]["is_delivery"] = true;
  t["order"]["address"] =
      "Résidence Al Manar, immeuble B, appartement 4, A 12 rue Ibn Batouta, Casablanca";
  const test::Printout p = readEscPos(renderTicket(t, 384));
  test::savePrintout(p, QStringLiteral("ticket_receipt_ar_384_long_address"));
  const RasterReader reader(p.picture());
  for (const char* group : {"Résidence Al Manar,", "immeuble B,", "appartement 4,",
                            "A 12 rue Ibn Batouta,", "Casablanca"}) {
    EXPECT_TRUE(reader.reads(QString::fromUtf8(group))) << group;
  }
}

TEST_F(ArabicTicket, TheReceiptIsOneFramedRasterImage) {
  const QByteArray bytes = renderTicket(arabicO(), 384);
  EXPECT_TRUE(bytes.startsWith(bytesOf("1B 40 1B 61 01 1B 61 02 1D 76 30 00 30 00")))
      << hexOf(bytes.left(16));
  EXPECT_TRUE(bytes.endsWith(bytesOf("0A 0A 1D 56 42 00 1B 70 00 19 FA")));
  const test::Printout p = readEscPos(bytes);  // each header is followed by its whole image
  ASSERT_EQ(p.images.size(), 1u);
  EXPECT_EQ(p.images[0].bytesPerRow, 48);
  EXPECT_EQ(p.images[0].align, 2);
  EXPECT_EQ(p.events, (std::vector<std::string>{"init", "image", "line", "line", "cut", "kick"}));
  test::savePrintout(p, QStringLiteral("ticket_receipt_ar_384"));

  Json card = arabicO();
  card["open_drawer"] = false;
  const QByteArray wide = renderTicket(card, 576);
  EXPECT_TRUE(wide.startsWith(bytesOf("1B 40 1B 61 01 1B 61 02 1D 76 30 00 48 00")));
  EXPECT_TRUE(wide.endsWith(bytesOf("0A 0A 1D 56 42 00")));
  const test::Printout p576 = readEscPos(wide);
  EXPECT_EQ(p576.images[0].bytesPerRow, 72);
  test::savePrintout(p576, QStringLiteral("ticket_receipt_ar_576"));
}

TEST_F(ArabicTicket, ALogoGoesCentredBeforeTheImage) {
  Json t = arabicO();
  t["logo"] = "AQID";
  t["mode"] = "BAU=";
  const QByteArray bytes = renderTicket(t, 384);
  EXPECT_TRUE(bytes.startsWith(bytesOf("1B 40 1B 61 01 01 02 03 0A 1B 61 02 1D 76 30 00")));
  EXPECT_FALSE(bytes.contains(bytesOf("04 05 0A")));
}

TEST_F(ArabicTicket, TheTitleAndAmountsStandAtTheRightEdge) {
  const test::Printout p = readEscPos(renderTicket(arabicO(), 384));
  const test::PrintedImage& image = p.images[0];
  // The title, 1.35 × 36 dots with a 1.3 pitch, fills the first 64 rows.
  const auto title = inkColumns(image, 0, 64);
  EXPECT_GE(rightmostInk(title), 384 - 8);
  EXPECT_GT(leftmostInk(title), 100);  // right-aligned, not spread over the line
}

TEST_F(ArabicTicket, AnAmountKeepsTheRightEdgeAndTheNameWrapsToItsLeft) {
  const double size = 24;
  const std::vector<Row> rows = {Row{QStringLiteral("تصفيف الشعر بالمجفف مع عناية خاصة بالأطراف"),
                                     false, std::nullopt, false, QStringLiteral("150,00 MAD")}};
  const test::Printout p = readEscPos(arabic_raster::rasterOf(rows, size, 384));
  ASSERT_EQ(p.images.size(), 1u);
  const test::PrintedImage& image = p.images[0];
  const int pitch = 32;  // 1.3 × 24 = 31.2
  EXPECT_GE(image.height, 2 * 31) << "the name wraps";
  const auto firstLine = inkColumns(image, 0, pitch);
  EXPECT_GE(rightmostInk(firstLine), 384 - 4);
  // A white strip of at least the gap (0.75 × size) separates the name from the amount, over
  // the whole row.
  const auto all = inkColumns(image, 0, image.height);
  int widest = 0, run = 0;
  for (int x = 150; x < 384; ++x) {
    run = all[x] ? 0 : run + 1;
    widest = std::max(widest, run);
  }
  EXPECT_GE(widest, 16);
  // Below the first line only the name has ink, and it ends left of the amount's column.
  const auto below = inkColumns(image, pitch + 2, image.height);
  EXPECT_LT(rightmostInk(below), 384 - 100);
  EXPECT_GE(leftmostInk(below), 0);
}

TEST_F(ArabicTicket, BaseSizesAreKeptToEightToSeventyTwo) {
  const auto with = [](Json size) {
    Json t = arabicO();
    t["arabic_font_size"] = size;
    return renderTicket(t, 384);
  };
  EXPECT_EQ(with(4), with(8));
  EXPECT_EQ(with(100), with(72));
  EXPECT_EQ(with(1e9), with(72));
  EXPECT_EQ(with(nullptr), with(36));
  EXPECT_EQ(with(40.9), with(40));
  EXPECT_NE(with(36), with(40));
  Json absent = arabicO();
  absent.erase("arabic_font_size");
  EXPECT_EQ(renderTicket(absent, 384), with(36));
  EXPECT_THROW(with("big"), TicketRenderException);
}

TEST_F(ArabicTicket, DefaultsPrintLikeTheirTexts) {
  Json blankFooter = arabicO();
  blankFooter["footer"] = " \n  \r\n ";
  Json thanks = arabicO();
  thanks["footer"] = "شكرا لزيارتكم";
  EXPECT_EQ(renderTicket(blankFooter, 384), renderTicket(thanks, 384));

  Json test = Json::parse(R"({"type":"test","language":"ar","arabic_font_size":30,
    "restaurant":{"name":"صالون أمل"},"header":"مرحبا","footer":"","open_drawer":false})");
  const QByteArray noMessage = renderTicket(test, 384);
  test["message"] = "  ";
  EXPECT_EQ(renderTicket(test, 384), noMessage);
  test["message"] = "اختبار الطباعة";
  EXPECT_EQ(renderTicket(test, 384), noMessage);
  test["footer"] = " \n ";
  EXPECT_EQ(renderTicket(test, 384), noMessage);
  const test::Printout p = readEscPos(noMessage);
  ASSERT_EQ(p.images.size(), 1u);
  EXPECT_EQ(p.kicks, 0);
  test::savePrintout(p, QStringLiteral("ticket_test_ar_384"));
}

TEST_F(ArabicTicket, ReportsInArabicStayLatin) {
  const Json report = Json::parse(R"({"type":"day_report","language":"ar",
    "restaurant":{"name":"صالون","currency":"MAD"},"report":{"total":5}})");
  const QByteArray bytes = renderTicket(report, 384);
  EXPECT_FALSE(bytes.contains(bytesOf("1D 76 30")));
  EXPECT_TRUE(readEscPos(bytes).hasLineStarting("Rapport de journee"));
}

TEST_F(ArabicTicket, TallTicketsGoInBandsCutBetweenRows) {
  Json t = arabicO();
  Json items = Json::array();
  for (int i = 0; i < 60; ++i) {
    items.push_back({{"name", "خدمة رقم " + std::to_string(i + 1)},
                     {"quantity", 1},
                     {"line_total", 10.0 + i},
                     {"options", {"طويل"}}});
  }
  t["order"]["items"] = items;
  const test::Printout p = readEscPos(renderTicket(t, 384));
  ASSERT_GE(p.images.size(), 2u);
  for (size_t i = 0; i < p.images.size(); ++i) {
    const test::PrintedImage& band = p.images[i];
    EXPECT_LE(band.height, arabic_raster::kMaxBandRows);
    if (i + 1 < p.images.size()) {
      EXPECT_GE(band.height, arabic_raster::kBandRows);
    }
  }
  // A band ends where a line ends: its last row carries no ink.
  const auto last = inkColumns(p.images[0], p.images[0].height - 1, p.images[0].height);
  EXPECT_EQ(rightmostInk(last), -1);
  test::savePrintout(p, QStringLiteral("ticket_receipt_ar_60_items"));
}

TEST_F(ArabicTicket, BandsStretchToTheEndOfTheLineTheyWouldCut) {
  // 100 one-line rows of ceil(1.3 × 36) = 47 rows each: 4700 rows. 2048 falls inside the row
  // at 2021..2068, 2068 + 2048 inside the one at 4089..4136.
  const std::vector<Row> rows(100, Row{QStringLiteral("سطر")});
  const test::Printout p = readEscPos(arabic_raster::rasterOf(rows, 36, 384));
  std::vector<int> heights;
  for (const test::PrintedImage& band : p.images) heights.push_back(band.height);
  EXPECT_EQ(heights, (std::vector<int>{2068, 2068, 564}));
}

TEST_F(ArabicTicket, ALineTallerThanABandIsCutAtTheLimit) {
  const QString longText = QStringLiteral("كلمة ").repeated(800);
  const std::vector<Row> rows = {Row{longText, false, 72.0, false, QString()},
                                 Row{QStringLiteral("نهاية")}};
  const test::Printout p = readEscPos(arabic_raster::rasterOf(rows, 36, 384));
  ASSERT_EQ(p.images.size(), 2u);
  EXPECT_EQ(p.images[0].height, arabic_raster::kMaxBandRows);
  EXPECT_EQ(p.images[1].height, 47);  // ceil(1.3 × 36): the next line alone
  EXPECT_TRUE(arabic_raster::rasterOf({}, 36, 384).isEmpty());
  EXPECT_TRUE(arabic_raster::rasterOf(rows, 36, 0).isEmpty());
}

TEST(ArabicBitmap, PixelsTurnBlackOnlyWhenDarkAndOpaque) {
  QImage image(10, 3, QImage::Format_ARGB32);
  image.fill(qRgba(255, 255, 255, 255));
  image.setPixel(0, 0, qRgba(0, 0, 0, 255));
  image.setPixel(9, 0, qRgba(0, 0, 0, 255));
  image.setPixel(1, 1, qRgba(0, 0, 0, 128));  // alpha 128: white
  image.setPixel(2, 1, qRgba(0, 0, 0, 129));
  image.setPixel(3, 1, qRgba(128, 128, 128, 255));  // luminance exactly 128: white
  image.setPixel(4, 1, qRgba(127, 127, 127, 255));
  image.setPixel(5, 2, qRgba(255, 0, 0, 255));  // 76.2
  image.setPixel(6, 2, qRgba(0, 255, 0, 255));  // 149.7
  image.setPixel(7, 2, qRgba(0, 0, 0, 0));
  const QByteArray raster = arabic_raster::bitmapToRaster(image);
  EXPECT_EQ(raster, bytesOf("1D 76 30 00 02 00 03 00  80 40  28 00  04 00")) << hexOf(raster);
  QImage premultiplied = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  EXPECT_EQ(arabic_raster::bitmapToRaster(premultiplied), raster);
  EXPECT_EQ(arabic_raster::bitmapToRaster(image.convertToFormat(QImage::Format_RGBA8888)), raster);
  EXPECT_TRUE(arabic_raster::bitmapToRaster(QImage()).isEmpty());
}

}  // namespace
}  // namespace corvanta
