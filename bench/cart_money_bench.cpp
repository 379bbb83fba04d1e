// Cart changes on a 200-line cart, each stored without waiting, against a hand-written floor
// (copy the lines, change one, write the JSON text by hand, queue it); and cached money texts
// against writing the same digits into a text.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <charconv>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "app/till/cart_controller.h"
#include "core/money.h"
#include "ratio_reporter.h"
#include "run_task.h"

using namespace corvanta;

namespace {

constexpr int kLines = 200;
constexpr int kCartOperations = 10'000;
constexpr int kMoneyTexts = 100'000;

CartLineModel line(int i) {
  CartLineModel l;
  l.itemId = i + 1;
  l.name = QStringLiteral("Prestation %1").arg(i + 1);
  l.unitPriceCents = 1500 + i;
  l.menuId = 1;
  l.optionIds = {i % 7, i % 5};
  l.optionLabels = {QStringLiteral("Long"), QStringLiteral("Soin")};
  return l;
}

void BM_CartChange(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/bench.sqlite";
  PosDatabase db(LazyConnection{[path] { return path; }});
  AppStateRepository appState(db);
  CartController cart(appState);
  cart.build(std::nullopt);
  for (int i = 0; i < kLines; ++i) cart.addItem(line(i));
  test::runTask(appState.get(QStringLiteral("active_cart")));  // the set-up writes are done

  int i = 0;
  for (auto _ : state) {
    const int index = i % kLines;
    switch (i / kLines % 4) {  // one kind of change per pass over the lines
      case 0:
        cart.increment(index);
        break;
      case 1:
        cart.decrement(index);
        break;
      case 2:
        cart.updateUnitPrice(index, 1500 + index);
        break;
      default:
        cart.addItem(line(index));
        break;  // merges into its line
    }
    ++i;
  }
  // After the timed loop: every queued write lands before the database goes.
  test::runTask(appState.get(QStringLiteral("active_cart")));
  if (cart.state()->lines.size() != kLines) state.SkipWithError("the cart lost lines");
}
BENCHMARK(BM_CartChange)->Iterations(kCartOperations)->Unit(benchmark::kMicrosecond);

// The cart's text alone, for the share of the change that is writing JSON.
void BM_CartText(benchmark::State& state) {
  CartState s;
  for (int i = 0; i < kLines; ++i) s.lines.append(line(i));
  for (auto _ : state) benchmark::DoNotOptimize(s.toJsonText());
}
BENCHMARK(BM_CartText)->Iterations(kCartOperations)->Unit(benchmark::kMicrosecond);

// The least a change can do: a new copy of the lines, one line changed, the cart's JSON text
// written by hand and handed to a queue.
struct RawLine {
  int64_t itemId, price, menuId, quantity;
  std::vector<int64_t> optionIds;
  std::vector<std::string> optionLabels;
  std::string name;
};

void appendInt(std::string& out, int64_t v) {
  char buffer[24];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  out.append(buffer, end);
}

std::string rawJson(const std::vector<RawLine>& lines) {
  std::string out = "{\"lines\":[";
  for (size_t i = 0; i < lines.size(); ++i) {
    const RawLine& l = lines[i];
    if (i) out += ',';
    out += "{\"item_id\":";
    appendInt(out, l.itemId);
    out += ",\"name\":\"" + l.name + "\",\"unit_price_cents\":";
    appendInt(out, l.price);
    out += ",\"menu_id\":";
    appendInt(out, l.menuId);
    out += ",\"quantity\":";
    appendInt(out, l.quantity);
    out += ",\"option_ids\":[";
    for (size_t k = 0; k < l.optionIds.size(); ++k) {
      if (k) out += ',';
      appendInt(out, l.optionIds[k]);
    }
    out += "],\"option_labels\":[";
    for (size_t k = 0; k < l.optionLabels.size(); ++k) {
      if (k) out += ',';
      out += '"' + l.optionLabels[k] + '"';
    }
    out += "]}";
  }
  out +=
      "],\"table_id\":null,\"category_id\":null,\"menu_id\":null,\"reservation_id\":null,"
      "\"practitioner_id\":null,\"delivery\":{\"method_id\":null,\"method_key\":null,"
      "\"method_name\":null,\"customer_name\":null,\"phone\":null,\"address\":null},"
      "\"customer\":{\"id\":null,\"phone\":null,\"name\":null,\"marketing_consent\":false}}";
  return out;
}

void BM_CartChange_RawFloor(benchmark::State& state) {
  std::vector<RawLine> lines;
  for (int i = 0; i < kLines; ++i) {
    lines.push_back({i + 1,
                     1500 + i,
                     1,
                     1,
                     {i % 7, i % 5},
                     {"Long", "Soin"},
                     "Prestation " + std::to_string(i + 1)});
  }
  std::mutex mutex;
  std::deque<std::string> queue;
  int i = 0;
  for (auto _ : state) {
    std::vector<RawLine> next = lines;
    next[i % kLines].quantity += (i % 2 == 0) ? 1 : -1;
    std::string text = rawJson(next);
    {
      std::lock_guard lock(mutex);
      queue.push_back(std::move(text));
      if (queue.size() > 64) queue.pop_front();
    }
    lines = std::move(next);
    ++i;
  }
}
BENCHMARK(BM_CartChange_RawFloor)->Iterations(kCartOperations)->Unit(benchmark::kMicrosecond);

void BM_MoneyFormat(benchmark::State& state) {
  const QString currency = QStringLiteral("MAD");
  const QString locale = state.range(0) ? QStringLiteral("ar_MA") : QStringLiteral("fr_MA");
  int64_t cents = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Money::format(cents, currency, 2, locale));
    cents = (cents + 7919) % 1'000'000'000;
  }
}
BENCHMARK(BM_MoneyFormat)->Arg(0)->Arg(1)->Iterations(kMoneyTexts)->Unit(benchmark::kNanosecond);

// The same digits and separators written into a text, without any locale or cache.
void BM_MoneyFormat_RawFloor(benchmark::State& state) {
  int64_t cents = 0;
  for (auto _ : state) {
    char buffer[40];
    char* end = std::to_chars(buffer, buffer + 20, cents / 100).ptr;
    *end++ = ',';
    *end++ = static_cast<char>('0' + cents % 100 / 10);
    *end++ = static_cast<char>('0' + cents % 10);
    for (const char c : {' ', 'M', 'A', 'D', ' '}) *end++ = c;
    benchmark::DoNotOptimize(QString::fromLatin1(buffer, end - buffer));
    cents = (cents + 7919) % 1'000'000'000;
  }
}
BENCHMARK(BM_MoneyFormat_RawFloor)->Iterations(kMoneyTexts)->Unit(benchmark::kNanosecond);

}  // namespace

int main(int argc, char** argv) {
  return corvanta::bench::runBenchmarks(argc, argv, [](const corvanta::bench::RatioReporter& r) {
    r.printRatio("BM_CartChange/iterations:10000", "BM_CartChange_RawFloor/iterations:10000", 5.0);
    r.printTime("BM_CartChange/iterations:10000", "us per change and its queued save", 1000);
    r.printTime("BM_MoneyFormat/0/iterations:100000", "ns per cached money text", 1000);
    r.printRatio("BM_MoneyFormat/0/iterations:100000", "BM_MoneyFormat_RawFloor/iterations:100000",
                 4.0);
    r.printRatio("BM_MoneyFormat/1/iterations:100000", "BM_MoneyFormat_RawFloor/iterations:100000",
                 4.0);
  });
}
