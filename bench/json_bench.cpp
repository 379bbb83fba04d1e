// Reading a body from outside of many distinct keys (16, 64 and 256 KB, one object): the reader
// every outside body goes through, against the floor of the library's own tokenizer walking the
// same text without building anything. The goal is a time linear in the size: the same ratio to
// the floor at every size.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <cstdio>
#include <string>
#include <utility>

#include "core/json_text.h"
#include "ratio_reporter.h"

using namespace corvanta;

namespace {

// {"k000000":0,"k000001":1,...} of about `kilobytes` KB.
QByteArray manyKeys(int kilobytes) {
  std::string text = "{";
  for (int i = 0; text.size() < static_cast<size_t>(kilobytes) * 1024; ++i) {
    char member[32];
    std::snprintf(member, sizeof member, "\"k%06d\":%d,", i, i % 100);
    text += member;
  }
  text.back() = '}';
  return QByteArray::fromStdString(text);
}

void BM_ParseManyKeys(benchmark::State& state) {
  const QByteArray body = manyKeys(static_cast<int>(state.range(0)));
  size_t members = 0;
  for (auto _ : state) {
    const std::optional<Json> parsed = parseBoundedJson(body);
    if (!parsed) {
      state.SkipWithError("the body was refused");
      return;
    }
    members = parsed->size();
    benchmark::DoNotOptimize(members);
  }
  state.counters["keys"] = static_cast<double>(members);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * body.size());
}
BENCHMARK(BM_ParseManyKeys)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

// Takes every token and keeps nothing.
struct Walker {
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
  bool string(Json::string_t&) { return true; }
  bool binary(Json::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(Json::string_t&) {
    ++keys;
    return true;
  }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }
  size_t keys = 0;
};

// The floor: the text tokenized once, as any reader of it must, with nothing built.
void BM_TokenizeManyKeys(benchmark::State& state) {
  const QByteArray body = manyKeys(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Walker walker;
    if (!Json::sax_parse(body.constBegin(), body.constEnd(), &walker)) {
      state.SkipWithError("the body was refused");
      return;
    }
    benchmark::DoNotOptimize(walker.keys);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * body.size());
}
BENCHMARK(BM_TokenizeManyKeys)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::runBenchmarks(argc, argv, [](const bench::RatioReporter& r) {
    for (const char* size : {"16", "64", "256"}) {
      r.printRatio(std::string("BM_ParseManyKeys/") + size,
                   std::string("BM_TokenizeManyKeys/") + size, 3.0);
    }
    // Linear: four times the text, about four times the time.
    for (const auto& [larger, smaller] : {std::pair{"256", "64"}, std::pair{"64", "16"}}) {
      const auto a = r.timeOf(std::string("BM_ParseManyKeys/") + larger);
      const auto b = r.timeOf(std::string("BM_ParseManyKeys/") + smaller);
      if (!a || !b || *b <= 0) continue;
      std::printf(
          "BM_ParseManyKeys %s KB against %s KB: %.2fx the time for 4x the text (goal <= 5.0x)\n",
          larger, smaller, *a / *b);
    }
  });
}
