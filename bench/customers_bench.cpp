// The customer look-up's local steps at 20,000 customers (the exact match with the profile and
// its addresses, and the search of a name), each against raw SQLite running the same
// statements on the same file; and one page appended to the phone directory at 200 entries
// held, list laid out and painted.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QListView>
#include <QTemporaryDir>
#include <cstdio>

#include "app/customers/customer_lookup.h"
#include "app/customers/phone_directory_pager.h"
#include "bench_support.h"
#include "data/local/customer_repository.h"
#include "data/local/pos_database.h"
#include "run_task.h"
#include "ui/customers/phone_directory_dialog.h"

using namespace corvanta;
using bench::RawDb;

namespace {

// Sets how many customers the file holds, and also picks the one that both exact-match benchmarks
// look for, at index kCustomers / 2 = 10000.
constexpr int kCustomers = 20000;

struct Directory {
  bench::ScratchDir dir;
  QString path;
  std::unique_ptr<PosDatabase> db;
  std::shared_ptr<CustomerRepository> repository;
};

// Gives every index its own ten-digit number: 0 becomes 0610000000 and 19999 becomes 0610019999.
// The base of 10000000 keeps the last eight digits at a constant length.
std::string phoneOf(int i) { return "06" + std::to_string(10000000 + i); }

// The first call builds and fills the database and later calls return the same one, so the
// benchmarks share one file whichever of them runs first. The Directory is never deleted, so the
// returned reference stays valid until exit.
Directory& directory() {
  static Directory* d = [] {
    auto* d = new Directory;
    d->path = d->dir.path() + QStringLiteral("/customers.sqlite");
    const QString path = d->path;
    d->db = std::make_unique<PosDatabase>(LazyConnection{[path] { return path; }});
    d->repository = std::make_shared<CustomerRepository>(*d->db);
    Json list = Json::array();
    for (int i = 0; i < kCustomers; ++i) {
      // Address ids run on without overlap, since customer i takes 2i+1 and 2i+2: the first has 1
      // and 2, the second 3 and 4. The second address is the default one.
      list.push_back(
          {{"id", i + 1},
           {"phone", phoneOf(i)},
           {"name", "Cliente " + std::to_string(i)},
           {"orders_count", i % 17},
           {"orders_total", i * 1.5},
           {"last_order_at", "2026-03-03T18:40:00Z"},
           {"favorite_items", Json::array({{{"name", "Brushing"}, {"quantity", 2}}})},
           {"addresses",
            Json::array({{{"id", 2 * i + 1}, {"address", "Rue 1"}},
                         {{"id", 2 * i + 2}, {"address", "Rue 2"}, {"is_default", true}}})}});
    }
    test::runTask(d->repository->applyCustomers(std::move(list)), std::chrono::minutes(5));
    return d;
  }();
  return *d;
}

// The local directory only: the server answers nothing at once and nothing is stored.
CustomerLookupServices localOnly() {
  CustomerLookupServices s = customerLookupServicesOf(directory().repository, nullptr);
  s.searchServer = [](QString) -> QCoro::Task<Json> { co_return Json::array(); };
  s.store = [](Json) -> QCoro::Task<> { co_return; };
  return s;
}

void BM_Lookup_ExactMatch(benchmark::State& state) {
  // localOnly() fills the directory on first use, so it has to stay outside the timed loop.
  const CustomerLookupServices services = localOnly();
  const QString phone = QString::fromStdString(phoneOf(kCustomers / 2));
  for (auto _ : state) {
    CustomerLookupResult r = test::runTask(CustomerLookup::find(services, phone));
    if (!r.profile) state.SkipWithError("not found");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Lookup_ExactMatch)->Unit(benchmark::kMillisecond);

void BM_Lookup_ExactMatchRaw(benchmark::State& state) {
  // Fills the file before the raw connection opens it, which matters when a filter runs this
  // benchmark alone.
  directory();
  RawDb r(directory().path);
  // Same customer as the layer's benchmark, in international form: phoneOf(10000) is 0610010000,
  // bound here as 212610010000.
  const std::string phone = "2126" + std::to_string(10000000 + kCustomers / 2);
  for (auto _ : state) {
    sqlite3_stmt* c = r.prep("SELECT * FROM \"customers\" WHERE \"phone\" = ?");
    RawDb::text(c, 1, phone);
    int64_t id = 0;
    while (sqlite3_step(c) == SQLITE_ROW) id = sqlite3_column_int64(c, 0);
    // A stepped statement refuses new bindings until it is reset, and the reset also ends its
    // read.
    sqlite3_reset(c);
    sqlite3_stmt* a = r.prep(
        "SELECT * FROM \"customer_addresses\" WHERE \"customer_id\" = ? ORDER BY \"is_default\" "
        "DESC, \"last_used_at\" DESC");
    sqlite3_bind_int64(a, 1, id);
    RawDb::done(a);
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(BM_Lookup_ExactMatchRaw)->Unit(benchmark::kMillisecond);

void BM_Lookup_Search(benchmark::State& state) {
  const CustomerLookupServices services = localOnly();
  for (auto _ : state) {
    // Eleven names contain this text: Cliente 1999 itself and Cliente 19990 to 19999.
    CustomerLookupResult r = test::runTask(CustomerLookup::find(services, "Cliente 1999"));
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Lookup_Search)->Unit(benchmark::kMillisecond);

void BM_Lookup_SearchRaw(benchmark::State& state) {
  directory();
  RawDb r(directory().path);
  for (auto _ : state) {
    // Exact match first, as the look-up does, then the search.
    sqlite3_stmt* c = r.prep("SELECT * FROM \"customers\" WHERE \"phone\" = ?");
    RawDb::text(c, 1, "1999");
    RawDb::done(c);
    // The phone is matched on the digits alone, the other columns on the full typed text. A
    // pattern that starts with % can't seek in an ordinary index, so this cost grows with the
    // number of customers.
    sqlite3_stmt* s = r.prep(
        "SELECT * FROM \"customers\" WHERE \"phone\" LIKE ? OR \"name\" LIKE ? OR \"phone_raw\" "
        "LIKE ? ORDER BY \"last_order_at\" DESC LIMIT 5");
    RawDb::text(s, 1, "%1999%");
    RawDb::text(s, 2, "%Cliente 1999%");
    RawDb::text(s, 3, "%Cliente 1999%");
    RawDb::done(s);
  }
}
BENCHMARK(BM_Lookup_SearchRaw)->Unit(benchmark::kMillisecond);

// One page of five appended to a directory holding 200 entries, laid out and painted.
void BM_Directory_AppendPage(benchmark::State& state) {
  // The fetch callback reads this by reference, so the loop can switch between a first page of 200
  // and a next page of 5. It is declared before the pager and so outlives it.
  int pageSize = 200;
  PhoneDirectoryPager pager([&pageSize](int offset) -> QCoro::Task<Json> {
    Json numbers = Json::array();
    for (int i = 0; i < pageSize; ++i) {
      // Numbers continue from the offset, so pages don't repeat each other: offset 0 gives 21260
      // to 2126199, and offset 200 starts at 2126200.
      numbers.push_back({{"number", "2126" + std::to_string(offset + i)},
                         {"call_count", 2},
                         {"last_call_at", "2026-03-03T18:40:00"},
                         {"customer", {{"name", "Cliente"}}},
                         {"addresses", Json::array({{{"address", "Rue 1"}}})},
                         {"orders", Json::array({{{"reference", "R1"}, {"total", 120}}})}});
    }
    co_return Json{{"numbers", numbers}, {"has_more", true}};
  });
  // Declared after the pager so that the list is destroyed first, while the pager its model points
  // to still exists.
  QListView list;
  list.resize(640, 460);
  list.setModel(new PhoneDirectoryModel(&pager, QString(), &list));
  list.setItemDelegate(new PhoneDirectoryTileDelegate(&list));
  list.show();
  for (auto _ : state) {
    // Untimed: reloads the first page, so each pass appends to 200 entries and not to what the
    // last pass left, and paints it so that this work doesn't fall into the timed part.
    state.PauseTiming();
    pageSize = 200;
    pager.load(true);
    test::waitUntil([&] { return !pager.isLoading(); });
    QApplication::processEvents();
    list.viewport()->repaint();
    pageSize = 5;
    state.ResumeTiming();
    pager.loadMore();
    test::waitUntil([&] { return !pager.isLoadingMore(); }, std::chrono::seconds(5));
    QApplication::processEvents();
    // Brings the appended rows into the viewport, so that the repaint has to draw them. repaint()
    // paints at once, where update() would only schedule it after the timing.
    list.scrollToBottom();
    list.viewport()->repaint();
  }
  // 200 from the reload plus one page of 5.
  if (pager.entries().size() != 205) state.SkipWithError("page not appended");
}
BENCHMARK(BM_Directory_AppendPage)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Has to be set before the QApplication is built, which is when Qt picks its platform plugin;
  // offscreen needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  return bench::runBenchmarks<QApplication>(argc, argv, [](const bench::RatioReporter& r) {
    // Results are found by benchmark name, so renaming a function above means renaming it here
    // too.
    r.printTime("BM_Lookup_ExactMatch", "ms per look-up", 20);
    // Two hops to the database thread and back weigh most at a few microseconds.
    r.printRatio("BM_Lookup_ExactMatch", "BM_Lookup_ExactMatchRaw", 10.0);
    r.printTime("BM_Lookup_Search", "ms per look-up", 20);
    r.printRatio("BM_Lookup_Search", "BM_Lookup_SearchRaw", 3.0);
    r.printTime("BM_Directory_AppendPage", "ms per page", 16);
  });
}
