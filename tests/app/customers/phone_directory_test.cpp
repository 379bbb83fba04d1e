/*
 * Runs a phone directory pager against scripted answers and checks the texts built for its tiles
 * and rows. A test lists the answers in the order the fetches will start, gives the pager the
 * fetch made from them, calls load or loadMore, and waits with waitUntil until the flags or
 * entries settle. The offsets recorded on the way show what was asked for, so a surplus request or
 * a wrong offset fails even when the entries look right. The tile tests need no pager: they pass
 * JSON and a fixed clock straight to the text functions.
 */
#include "app/customers/phone_directory_pager.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <QSignalSpy>
#include <QTest>

#include "run_task.h"

namespace corvanta {
namespace {

using test::waitUntil;
using namespace std::chrono_literals;

Json parse(const char* text) { return Json::parse(text); }

// Pages answered from a script, each after its own delay.
struct ScriptedPages {
  // A JSON string as the first of a pair marks a fetch that throws; anything else is returned as
  // the page.
  std::vector<std::pair<Json, std::chrono::milliseconds>> answers;
  std::vector<int> offsets;
  size_t next = 0;

  // Static, with its arguments by value: the coroutine may resume after the calling lambda has
  // returned, so its frame has to own the answer.
  static QCoro::Task<Json> answer(Json value, std::chrono::milliseconds wait, bool fail) {
    if (wait.count() > 0) {
      QTimer timer;
      timer.setSingleShot(true);
      timer.start(wait);
      co_await timer;
    }
    if (fail) throw std::runtime_error("500");
    co_return value;
  }
  // The lambda holds this, so the script must outlive the pager; the tests declare it first for
  // that reason.
  PhoneDirectoryPager::Fetch fetch() {
    return [this](int offset) {
      offsets.push_back(offset);
      // The index moves on before the answer is awaited, so overlapping fetches take answers in
      // the order they start, not the order they finish.
      const size_t i = next++;
      if (i >= answers.size()) return answer(Json::object(), 0ms, true);
      const bool fail = answers[i].first.is_string();
      return answer(answers[i].first, answers[i].second, fail);
    };
  }
};

// page(5, 2, false) holds the numbers 21260000005 and 21260000006. Leaving more or nextOffset
// empty omits the key altogether, which is not the same as sending false.
Json page(int first, int count, std::optional<bool> more, std::optional<int> nextOffset = {}) {
  Json numbers = Json::array();
  for (int i = 0; i < count; ++i) {
    numbers.push_back({{"number", "2126000000" + std::to_string(first + i)}});
  }
  Json answer = {{"numbers", numbers}};
  if (more) answer["has_more"] = *more;
  if (nextOffset) answer["next_offset"] = *nextOffset;
  return answer;
}

TEST(PhoneDirectoryPager, PagesAndOffsets) {
  ScriptedPages pages;
  pages.answers = {{page(0, 3, false), 0ms}};
  PhoneDirectoryPager pager(pages.fetch());
  // True before load is called: a pager not yet loaded reads as loading, not as an empty
  // directory.
  EXPECT_TRUE(pager.isLoading());
  pager.load(true);
  ASSERT_TRUE(waitUntil([&] { return !pager.isLoading(); }));
  EXPECT_EQ(pager.entries().size(), 3u);
  EXPECT_FALSE(pager.hasMore());
  pager.loadMore();
  EXPECT_EQ(pages.offsets, std::vector<int>{0});

  // Without next_offset the next page starts after the entries held; "has_more" must be true.
  ScriptedPages more;
  more.answers = {{page(0, 5, true), 0ms}, {page(5, 5, true), 0ms}, {page(10, 1, false), 0ms}};
  PhoneDirectoryPager paged(more.fetch());
  paged.load(true);
  ASSERT_TRUE(waitUntil([&] { return !paged.isLoading(); }));
  paged.loadMore();
  paged.loadMore();  // one page at a time
  ASSERT_TRUE(waitUntil([&] { return !paged.isLoadingMore(); }));
  paged.loadMore();
  ASSERT_TRUE(waitUntil([&] { return paged.entries().size() == 11; }));
  // Four calls make three fetches: 5 entries held give offset 5, 10 held give 10, and the second
  // of the paired loadMore calls adds none.
  EXPECT_EQ(more.offsets, (std::vector<int>{0, 5, 10}));

  ScriptedPages odd;
  // Of the three elements the object alone becomes an entry. A text has_more is not true, so
  // paging ends, while next_offset is still taken.
  odd.answers = {{parse(R"({"numbers": [1, {"number": "2126"}, "x"], "has_more": "yes",
                             "next_offset": 40})"),
                  0ms}};
  PhoneDirectoryPager lenient(odd.fetch());
  lenient.load(true);
  ASSERT_TRUE(waitUntil([&] { return !lenient.isLoading(); }));
  EXPECT_EQ(lenient.entries().size(), 1u);
  EXPECT_FALSE(lenient.hasMore());
  EXPECT_EQ(lenient.nextOffset(), 40);
}

TEST(PhoneDirectoryPager, FailuresKeepWhatIsHeld) {
  ScriptedPages pages;
  // Each page fails once before it is given, so the offsets 0, 0, 5, 5 show that a retry asks for
  // the same place again.
  pages.answers = {
      {Json("fail"), 0ms}, {page(0, 5, true), 0ms}, {Json("fail"), 0ms}, {page(5, 2, false), 0ms}};
  PhoneDirectoryPager pager(pages.fetch());
  pager.load(true);
  ASSERT_TRUE(waitUntil([&] { return !pager.isLoading(); }));
  EXPECT_EQ(pager.errorText(), QStringLiteral("Impossible de charger les numéros."));
  pager.load(true);  // "Réessayer"
  EXPECT_FALSE(pager.errorText());
  ASSERT_TRUE(waitUntil([&] { return !pager.isLoading(); }));
  pager.loadMore();
  ASSERT_TRUE(waitUntil([&] { return !pager.isLoadingMore(); }));
  EXPECT_EQ(pager.entries().size(), 5u);
  EXPECT_TRUE(pager.hasMore());  // so the end of the list retries
  pager.loadMore();
  ASSERT_TRUE(waitUntil([&] { return pager.entries().size() == 7; }));
  EXPECT_EQ(pages.offsets, (std::vector<int>{0, 0, 5, 5}));

  ScriptedPages bad;
  // An object where the list belongs is a failed load, not an empty page.
  bad.answers = {{parse(R"({"numbers": {"a": 1}})"), 0ms}};
  PhoneDirectoryPager broken(bad.fetch());
  broken.load(true);
  ASSERT_TRUE(waitUntil([&] { return !broken.isLoading(); }));
  EXPECT_TRUE(broken.errorText());
}

TEST(PhoneDirectoryPager, ARefreshDuringALoadListsEachPageOnce) {
  ScriptedPages pages;
  // Each slow answer is overtaken by a quick one: 200 ms by 0 ms on the first page, then 300 ms by
  // 0 ms. The late ones must add nothing.
  pages.answers = {{page(0, 5, true), 200ms},
                   {page(0, 5, true), 0ms},
                   {page(5, 5, false), 300ms},
                   {page(0, 5, false), 0ms}};
  PhoneDirectoryPager pager(pages.fetch());
  pager.load(true);
  pager.load(true);
  ASSERT_TRUE(waitUntil([&] { return !pager.isLoading(); }));
  pager.loadMore();
  pager.load(true);  // while the second page is fetched
  // Longer than the slowest answer, 300 ms: a late page appended by mistake would show as 10
  // entries.
  QTest::qWait(500);
  EXPECT_EQ(pager.entries().size(), 5u);
  EXPECT_FALSE(pager.hasMore());
  EXPECT_FALSE(pager.isLoadingMore());
}

TEST(PhoneDirectoryTiles, Texts) {
  const QDateTime now(QDate(2026, 3, 5), QTime(12, 0), Qt::LocalTime);
  // Built in local time and written as UTC, so that 09:05 is expected in whatever zone the test
  // runs.
  const QString today =
      QDateTime(QDate(2026, 3, 5), QTime(9, 5), Qt::LocalTime).toUTC().toString(Qt::ISODate);
  EXPECT_EQ(directoryDate(Json(today.toStdString()), now), QStringLiteral("Aujourd'hui 09:05"));
  EXPECT_EQ(directoryDate(Json("2026-03-03T18:40:00"), now), QStringLiteral("03/03 18:40"));
  EXPECT_EQ(directoryDate(Json("junk"), now), QString());
  EXPECT_EQ(directoryDate(Json(), now), QString());

  // With the number alone, the title falls back to it, the count to 1 and the type to incoming.
  // The highlight shows that 06 12 34 56 78 matches 212612345678 although the texts differ.
  const DirectoryTile bare =
      directoryTile(parse(R"({"number": "212612345678"})"), QStringLiteral("06 12 34 56 78"), now);
  EXPECT_EQ(bare.title, QStringLiteral("212612345678"));
  EXPECT_EQ(bare.line, QStringLiteral("1 appel(s)"));
  EXPECT_TRUE(bare.highlighted);
  EXPECT_EQ(bare.type, CallType::incoming);

  // The name is trimmed, 3.0 reads as 3 and the empty address is skipped. Two addresses and two
  // orders are shown, so Rue 4 and R3 drop out; an order without a reference shows its id, and a
  // total that is no number shows 0.00.
  const DirectoryTile full = directoryTile(parse(R"({
      "number": "212612345678", "number_raw": "06 12 34 56 78", "type": "missed",
      "call_count": 3.0, "last_call_at": "2026-03-03T18:40:00",
      "customer": {"name": "  Nadia "},
      "addresses": [{"address": "Rue 1"}, {"address": ""}, {"address": "Rue 3"}, {"address": "Rue 4"}],
      "orders": [{"reference": "R1", "total": 120, "currency": "MAD"}, {"id": 7, "total": "abc"},
                 {"reference": "R3"}]})"),
                                           QStringLiteral("0611"), now);
  EXPECT_EQ(full.title, QStringLiteral("Nadia"));
  EXPECT_EQ(full.line, QStringLiteral("06 12 34 56 78 · 3 appel(s) · 03/03 18:40"));
  EXPECT_EQ(full.addressRow, QStringLiteral("Rue 1 · Rue 3"));
  EXPECT_EQ(full.orderRow, QStringLiteral("#R1 120.00 MAD · #7 0.00"));
  EXPECT_EQ(full.type, CallType::missed);
  EXPECT_FALSE(full.highlighted);

  // Fields of the wrong type count as absent: a call_count of "x" gives 1, and a name of 5 leaves
  // the number as title.
  const DirectoryTile odd =
      directoryTile(parse(R"({"number": "2126", "call_count": "x", "customer": {"name": 5},
                "last_call_at": 7, "addresses": "x", "type": "outgoing"})"),
                    QString(), now);
  EXPECT_EQ(odd.title, QStringLiteral("2126"));
  EXPECT_EQ(odd.line, QStringLiteral("1 appel(s)"));
  EXPECT_EQ(odd.addressRow, QString());
  EXPECT_EQ(odd.type, CallType::outgoing);
  EXPECT_EQ(directoryMoney(Json(120), Json()), QStringLiteral("120.00"));

  // Addresses are counted as array elements, so two empty objects give 2; an empty number_raw
  // falls back to number.
  const RecentNumberRow row = recentNumberRow(parse(R"({"number": "2126", "number_raw": "",
      "customer": {"name": "Nadia"}, "addresses": [{}, {}], "orders": []})"));
  EXPECT_EQ(row.title, QStringLiteral("Nadia"));
  EXPECT_EQ(row.subtitle, QStringLiteral("2126 · 1 appel(s) · 2 adresse(s)"));
  EXPECT_EQ(recentNumberRow(parse(R"({"number": "2126"})")).subtitle, QStringLiteral("1 appel(s)"));
}

}  // namespace
}  // namespace corvanta
