// Tickets to printer bytes: an Arabic receipt of 10 long lines at 384 dots (laid out, painted in
// bands and turned into bits) against the same rows laid out and painted into one image, left
// unconverted; a Latin receipt of 50 lines against writing its finished lines into a buffer.
#include <benchmark/benchmark.h>

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextLayout>
#include <cstdio>
#include <memory>
#include <vector>

#include "print/escpos_renderer.h"
#include "ratio_reporter.h"

using namespace corvanta;

namespace {

// Both Arabic benchmarks use this name, so the renderer and its floor shape the same long text.
const QString kLongName = QStringLiteral("تصفيف الشعر بالمجفف مع عناية خاصة بالأطراف وتلميع نهائي");

// Only the language, the number of items and their name vary; the rest of the ticket is a fixed
// skeleton. The total stays at 25.0 and is not summed from the items.
Json receipt(const char* language, int items, const QString& name) {
  Json t = Json::parse(R"({"type":"receipt","logo":null,"mode":null,"header":"","footer":"",
    "arabic_font_size":36,"restaurant":{"name":"Salon A","description":"","address":"",
    "phone":"","currency":"MAD"},"order":{"reference":"CMD-0042","table":"Cabine 1",
    "waiter":"Sara","mode":null,"is_delivery":false,"is_pickup":false,"customer_name":null,
    "phone":null,"address":null,"created_at":"2025-03-05T14:07:00.000","items":[],
    "total":25.0,"paid":true,"payment_method":"cash","note":null},"open_drawer":false})");
  t["language"] = language;
  // Quantities cycle through 1, 2 and 3 while line totals climb by one: i = 4 gives quantity 2 and
  // total 14.0.
  for (int i = 0; i < items; ++i) {
    t["order"]["items"].push_back({{"name", utf8(name)},
                                   {"quantity", 1 + i % 3},
                                   {"line_total", 10.0 + i},
                                   {"options", Json::array()}});
  }
  return t;
}

// Returns the same UTC instant on each call, so what the renderer makes of the time cannot differ
// between runs.
const Clock kClock = [] { return QDateTime(QDate(2025, 3, 5), QTime(13, 7), Qt::UTC); };

void BM_ArabicReceipt(benchmark::State& state) {
  const Json ticket = receipt("ar", 10, kLongName);
  // Built outside the loop, so only render() is timed.
  const EscPosRenderer renderer(384, kClock);
  benchmark::DoNotOptimize(renderer.render(ticket));  // warm-up: fonts and shaping caches
  for (auto _ : state) benchmark::DoNotOptimize(renderer.render(ticket));
}

// The rows the Arabic receipt draws, laid out the same way and painted into one image.
void BM_ArabicRawFloor(benchmark::State& state) {
  QStringList rows = {QStringLiteral("صالون"), QStringLiteral("المرجع : CMD-0042"),
                      QStringLiteral("الطاولة : Cabine 1"), QStringLiteral("النادل : Sara"),
                      QStringLiteral("التاريخ : 05/03/2025 14:07")};
  for (int i = 0; i < 10; ++i) rows << QStringLiteral("1 x ") + kLongName;
  rows << QStringLiteral("المجموع") << QStringLiteral("مدفوعة (cash)")
       << QStringLiteral("شكرا لزيارتكم");
  // This one-pixel image is never painted on; the layouts take their font metrics from its
  // resolution.
  QImage device(1, 1, QImage::Format_ARGB32_Premultiplied);
  // 2835 dots per metre is about 72 dots per inch (2835 x 0.0254), so a 36 point font comes out
  // about 36 pixels in size. The painted image below needs the same value, or its glyphs would not
  // fit the measured lines.
  device.setDotsPerMeterX(2835);
  device.setDotsPerMeterY(2835);
  QFont font;
  font.setFamilies({QStringLiteral("Noto Naskh Arabic"), QStringLiteral("DejaVu Sans")});
  font.setPointSizeF(36);
  const auto paint = [&] {
    // The layouts are kept until every row is placed, because the image height is known only then.
    // They are held by pointer since a QTextLayout cannot be copied.
    std::vector<std::unique_ptr<QTextLayout>> layouts;
    double y = 0;
    for (const QString& text : rows) {
      auto layout = std::make_unique<QTextLayout>(text, font, &device);
      // In right-to-left text Qt mirrors AlignRight to the left edge; AlignAbsolute keeps it on
      // the right.
      QTextOption option(Qt::AlignRight | Qt::AlignAbsolute);
      option.setTextDirection(Qt::RightToLeft);
      layout->setTextOption(option);
      layout->beginLayout();
      // A row may wrap, so lines are taken until createLine() returns an invalid one. The width
      // must be set before the next call, as it decides where the following line starts.
      for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(384);
        line.setPosition(QPointF(0, y));
        // y runs on across rows, so line positions are already absolute and each layout is drawn
        // at the origin.
        y += 46.8;
      }
      layout->endLayout();
      layouts.push_back(std::move(layout));
    }
    // The extra dot covers the fraction lost in the cast: 18 rows of one line each give y = 842.4
    // and a height of 843.
    QImage image(384, static_cast<int>(y) + 1, QImage::Format_ARGB32_Premultiplied);
    image.setDotsPerMeterX(2835);
    image.setDotsPerMeterY(2835);
    // A new QImage holds uninitialised pixels, so the background has to be filled first.
    image.fill(Qt::white);
    QPainter painter(&image);
    for (const auto& layout : layouts) layout->draw(&painter, QPointF(0, 0));
    // The painter must let go of the image before it is returned.
    painter.end();
    return image;
  };
  benchmark::DoNotOptimize(paint());
  for (auto _ : state) benchmark::DoNotOptimize(paint());
}

void BM_LatinReceipt(benchmark::State& state) {
  const Json ticket = receipt("fr", 50, QStringLiteral("Shampooing et brushing épaule"));
  const EscPosRenderer renderer(576, kClock);
  for (auto _ : state) benchmark::DoNotOptimize(renderer.render(ticket));
}

// The finished lines of the same receipt, written into one buffer.
void BM_LatinRawFloor(benchmark::State& state) {
  // Rendered once before the loop, so the floor times only the copying of finished bytes.
  const QByteArray bytes =
      EscPosRenderer(576, kClock)
          .render(receipt("fr", 50, QStringLiteral("Shampooing et brushing épaule")));
  // split() drops the newlines, which is why the loop appends one after each piece.
  const QList<QByteArray> lines = bytes.split('\n');
  for (auto _ : state) {
    QByteArray out;
    out.reserve(bytes.size());
    for (const QByteArray& line : lines) out.append(line).append('\n');
    benchmark::DoNotOptimize(out);
  }
}

}  // namespace

// main() looks results up by these function names as strings, so renaming a benchmark means
// changing it there too.
BENCHMARK(BM_ArabicReceipt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArabicRawFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LatinReceipt)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LatinRawFloor)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  // Qt picks its platform plugin when the application object is built, so this must come first;
  // offscreen needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  return bench::runBenchmarks<QGuiApplication>(argc, argv, [](const bench::RatioReporter& r) {
    // The goals are times; the ratios say how far each path stands from its floor.
    for (const auto& [layer, raw] : {std::pair{"BM_ArabicReceipt", "BM_ArabicRawFloor"},
                                     std::pair{"BM_LatinReceipt", "BM_LatinRawFloor"}}) {
      const auto a = r.timeOf(layer), b = r.timeOf(raw);
      // A pair prints nothing if either time is absent or the floor is zero, which would be a
      // division by zero. Times of 6 and 2 print as 3.00x.
      if (a && b && *b > 0) std::printf("%-40s %.2fx the raw floor\n", layer, *a / *b);
    }
    r.printTime("BM_ArabicReceipt", "ms per receipt", 10);
    r.printTime("BM_LatinReceipt", "us per receipt", 200);
  });
}
