#include <gtest/gtest.h>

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

class ArabicTicket : public ::testing::Test {};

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
