/*
 * Runs the catalogue sync against a fake HTTP server and checks what it leaves in the local
 * database, the stored configuration, the two cursors and the error log. Most tests first load one
 * shared bootstrap body, then answer a second request differently and compare the state before and
 * after. A full load is all or nothing, while a changes pass merges into what is stored and can
 * skip single bad elements. Pictures are fetched in the background after a load has returned, so a
 * test waits for them before it ends.
 */
#include <QRegularExpression>

#include "catalog_fixture.h"
#include "core/errors.h"
#include "data/local/local_image_cache.h"

namespace corvanta {
namespace {

using test::FakeResponse;
using test::kApi;
using test::runTask;

// Must stay equal to the "server_time" in bootstrap(): the tests expect it back as the stored
// "catalog_since" and as the "since" of the next changes request.
const char* kServerTime = "2024-05-01T09:59:00Z";

// Adds the shared bootstrap body, a text snapshot of the catalogue tables and a reader for the
// error log to the fixture. The tests change copies of the body, so a new value in it can shift
// the counts and prices several of them expect.
class CatalogSyncTest : public test::CatalogFixture {
 protected:
  // A salon's bootstrap; "$" stands for the fake server's URL.
  Json bootstrap() {
    // Many values are edge cases on purpose: a price with half a cent, a null price, blanks around
    // a path, a fractional capacity, a date that is no date, an unknown key. Item 100 and the logo
    // name the same picture, which the download test relies on.
    QString text = QStringLiteral(R"({
      "revision": "r1", "server_time": "2024-05-01T09:59:00Z", "currency": "EUR",
      "settings": {"manual_price": false, "ticket_number_mode": "local", "idle_timeout_minutes": 5},
      "delivery_methods": [{"id": 1, "key": "pickup"}], "not_a_config_key": 1,
      "menus": [{"id": 1, "name": "Soins", "names": {"ar": "علاج"},
        "categories": [{"id": 10, "name": "Cheveux", "image_url": "  /img/c.png  "}],
        "items": [
          {"id": 100, "menu_category_id": 10, "name": "Coupe", "price": 12.345, "image_url": "$/img/a.png"},
          {"id": 101, "name": "Brushing", "price": null, "is_active": false, "unit": "min",
           "image_url": "img/relative.png"}],
        "options": [{"id": 5, "name": "Long"}]}],
      "tables": [{"id": 7, "code": "C7", "name": "Cabine 7", "capacity": 4.9, "reservation": {"at": "12:00"}}],
      "staff": [{"id": 3, "name": "Nadia", "can_accept_payment": true}],
      "printers": [{"id": 1, "is_preparation": true}, {"id": 2}],
      "appointments": [{"id": 9, "reserved_at": "soon", "practitioner": null}],
      "products": [{"id": 4, "name": "Shampoing", "price": 8.5}],
      "customers": [{"id": 12, "phone": "0612345678", "name": "Salma"}],
      "images": {"logo": "$/img/a.png", "modes": {"cash": ["/img/b.png", "ftp://127.0.0.1/y.png"]}},
      "client": {"name": "Salon", "logo": "HTTP://127.0.0.1:1/z.png"}
    })");
    // Each "$" in the text is replaced, so no other value in the body may contain one.
    return Json::parse(text.replace(QStringLiteral("$"), server.url()).toStdString());
  }

  // An exception of the refresh passes through to the caller. On return the rows are stored, but
  // picture downloads may still be running.
  void load(const Json& body) {
    answer(QStringLiteral("/bootstrap"), body);
    runTask(catalog.refreshCatalog());
  }

  // Every row of every catalogue table, as text.
  QStringList catalogue() {
    // Customers are not in this snapshot, so two equal snapshots say nothing about them. The
    // tables are added in a fixed order, which lets two lists be compared directly.
    QStringList out;
    const auto add = [&out](const auto& rows) {
      for (const auto& row : rows) out << toString(row);
    };
    add(rows(db.menus));
    add(rows(db.categories));
    add(rows(db.items));
    add(rows(db.itemOptions));
    add(rows(db.posTables));
    add(rows(db.staff));
    add(rows(db.printers));
    add(rows(db.appointments));
    add(rows(db.products));
    return out;
  }

  // A log that cannot be opened, such as one not yet written, reads as empty, so logEntries() is
  // then 0.
  QString log() {
    QFile file(test::testDataDir() + QStringLiteral("/catalog_error.log"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
  }
  // An entry is two lines, the request with its status and then a detail line, so 16 line ends
  // make 8 entries. A detail spread over more lines would break the count.
  int logEntries() { return static_cast<int>(log().count(u'\n')) / 2; }

  // ASSERT_TRUE leaves only this helper when the wait runs out; the test is marked failed but goes
  // on after the call.
  void waitForImages() {
    ASSERT_TRUE(test::waitUntil([&] { return catalog.imagePrefetch().outstanding() == 0; }));
  }
};

TEST_F(CatalogSyncTest, FullLoadStoresTheCatalogueTheConfigurationAndTheCursors) {
  load(bootstrap());

  const auto items = rows(db.items);
  ASSERT_EQ(items.size(), 2u);
  // 12.345 is 1234.5 cents, and the half is rounded up to 1235.
  EXPECT_EQ(items[0].priceCents, 1235);
  EXPECT_EQ(items[0].unit, QStringLiteral("piece"));
  EXPECT_TRUE(items[0].isActive);
  EXPECT_EQ(items[0].imageUrl, server.url() + QStringLiteral("/img/a.png"));
  // A null price stays unset and is not turned into 0, which would be a free item.
  EXPECT_EQ(items[1].priceCents, std::nullopt);
  EXPECT_EQ(items[1].imageUrl, std::nullopt);  // a path without "/" names no image
  // The body gives "  /img/c.png  ": the blanks are trimmed and the server's URL is put in front.
  EXPECT_EQ(rows(db.categories)[0].imageUrl, server.url() + QStringLiteral("/img/c.png"));
  EXPECT_EQ(rows(db.menus)[0].namesJson, QStringLiteral(R"({"ar":"علاج"})"));
  // The option has no price in the body, which counts as no surcharge.
  EXPECT_EQ(rows(db.itemOptions)[0].priceDeltaCents, 0);
  const PosTable table = rows(db.posTables)[0];
  // 4.9 is cut to 4, not rounded to 5.
  EXPECT_EQ(table.capacity, 4);
  EXPECT_EQ(table.status, QStringLiteral("free"));
  EXPECT_EQ(table.reservationJson, QStringLiteral(R"({"at":"12:00"})"));
  EXPECT_TRUE(rows(db.staff)[0].canAcceptPayment);
  const auto printers = rows(db.printers);
  // The body has two printers; the one with "is_preparation" true is not stored, which leaves
  // printer 2 with default values for its missing fields.
  ASSERT_EQ(printers.size(), 1u);
  EXPECT_EQ(printers[0].id, 2);
  EXPECT_EQ(printers[0].categoryIds, QStringLiteral("[]"));
  EXPECT_EQ(printers[0].sortOrder, 0);
  // "soon" cannot be read as a time, so the appointment gets the fixture's current time and the
  // load still succeeds.
  EXPECT_EQ(rows(db.appointments)[0].reservedAt, now);
  EXPECT_EQ(rows(db.products)[0].priceCents, 850);
  // The leading 0 of the local number gives way to the country code 212.
  EXPECT_EQ(rows(db.customers)[0].phone, QStringLiteral("212612345678"));

  EXPECT_EQ(entry(QStringLiteral("catalog_revision")), QStringLiteral("r1"));
  EXPECT_EQ(entry(QStringLiteral("catalog_since")), QString::fromLatin1(kServerTime));
  const Json config = Json::parse(storedConfigText().toStdString());
  std::vector<std::string> keys;
  for (const auto& [key, value] : config.items()) keys.push_back(key);
  // The comparison covers order as well as content: "not_a_config_key" must be dropped, and each
  // configuration key the body lacks must still be stored.
  EXPECT_EQ(keys, std::vector<std::string>(CatalogSync::configKeys().begin(),
                                           CatalogSync::configKeys().end()));
  EXPECT_EQ(config["currency"], "EUR");
  // This key and the next two are absent from the body and show their defaults.
  EXPECT_EQ(config["currencies"], Json::array());
  EXPECT_EQ(config["data_owner"], "cloud");
  EXPECT_EQ(config["target_url"], "");
  EXPECT_EQ(config["settings"]["idle_timeout_minutes"], 5);
  EXPECT_EQ(runTask(settings.ticketNumberMode()), QStringLiteral("local"));

  // The next pass asks for the changes since the bootstrap's server time.
  answer(QStringLiteral("/catalog/changes"), Json{{"revision", "r1"}});
  runTask(catalog.refreshCatalogIfChanged());
  // The pictures' prefetch may still be asking for its images meanwhile.
  const test::RecordedRequest* changes = nullptr;
  // The loop keeps the last match, so the check is on the newest changes request whatever picture
  // requests lie around it.
  for (const test::RecordedRequest& r : server.requests()) {
    if (r.path == kApi + QStringLiteral("/catalog/changes")) changes = &r;
  }
  ASSERT_NE(changes, nullptr);
  EXPECT_EQ(changes->queryValue(QStringLiteral("since")), QString::fromLatin1(kServerTime));
  waitForImages();
}

TEST_F(CatalogSyncTest, TheCurrencyFallsBackToTheSettingsThenMad) {
  Json body = bootstrap();
  body.erase("currency");
  load(body);
  // With neither a top-level currency nor one in the settings, the default applies. The second
  // load adds only the settings' currency, which then wins over it.
  EXPECT_EQ(runTask(settings.terminalConfig())["currency"], "MAD");
  body["settings"]["currency"] = "USD";
  load(body);
  EXPECT_EQ(runTask(settings.terminalConfig())["currency"], "USD");
  waitForImages();
}

TEST_F(CatalogSyncTest, EmptyMenusAndTablesChangeNothing) {
  load(bootstrap());
  const QStringList before = catalogue();
  const QString config = storedConfigText();

  Json empty = bootstrap();
  // A body with an empty menu list and no tables is taken as no catalogue at all. The load does
  // not throw, yet the new revision and currency are ignored too; otherwise the till would hold
  // "r2" with the rows of "r1".
  empty["menus"] = Json::array();
  empty.erase("tables");
  empty["revision"] = "r2";
  empty["currency"] = "USD";
  load(empty);

  EXPECT_EQ(catalogue(), before);
  EXPECT_EQ(storedConfigText(), config);
  EXPECT_EQ(entry(QStringLiteral("catalog_revision")), QStringLiteral("r1"));
  waitForImages();
}

TEST_F(CatalogSyncTest, ChangesWithTheSameRevisionMergeOnlyTheConfiguration) {
  load(bootstrap());
  const QStringList before = catalogue();

  answer(QStringLiteral("/catalog/changes"), Json::parse(R"({
    "revision": "r1", "server_time": "2024-05-01T10:05:00Z", "settings": {"manual_price": true},
    "delivery_methods": "not a list", "data_owner": "local",
    "menus": [{"id": 1, "items": [{"id": 555, "name": "Nouveau"}]}]})"));
  runTask(catalog.refreshCatalogIfChanged());

  // The revision is still "r1", so the menus in the answer are not read and item 555 does not
  // appear.
  EXPECT_EQ(catalogue(), before);
  const Json config = runTask(settings.terminalConfig());
  // Settings merge key by key: "manual_price" changes, while the two keys the answer leaves out
  // keep their values.
  EXPECT_EQ(config["settings"], Json::parse(R"({"manual_price": true, "ticket_number_mode": "local",
                                               "idle_timeout_minutes": 5})"));
  EXPECT_EQ(config["currency"], "EUR");
  // The answer's value is a string where a list belongs, so the stored list stays.
  EXPECT_EQ(config["delivery_methods"], Json::parse(R"([{"id": 1, "key": "pickup"}])"));
  // A changes answer cannot set the data owner: its "local" is ignored.
  EXPECT_EQ(config["data_owner"], "cloud");
  EXPECT_EQ(entry(QStringLiteral("catalog_since")), QStringLiteral("2024-05-01T10:05:00Z"));

  // A new revision writes the rows it names and keeps the others; printers follow the list.
  answer(QStringLiteral("/catalog/changes"), Json::parse(R"({
    "revision": "r2", "printers": [{"id": 8, "name": "Caisse"}], "appointments": [],
    "menus": [{"id": 1, "items": [{"id": 555, "name": "Nouveau", "price": 10}]}]})"));
  runTask(catalog.refreshCatalogIfChanged());
  // Items 100 and 101 remain and 555 is added, which makes 3.
  EXPECT_EQ(rows(db.items).size(), 3u);
  EXPECT_EQ(runTask(db.getSingle(select(db.items).where(db.items.id == 555))).priceCents, 1000);
  EXPECT_EQ(rows(db.printers)[0].id, 8);
  // A printer list replaces the stored one, so printer 2 is gone. The empty appointment list
  // likewise clears that table, whereas products, not named in the answer, are kept.
  EXPECT_EQ(count(db.printers), 1);
  EXPECT_EQ(count(db.appointments), 0);
  EXPECT_EQ(count(db.products), 1);
  EXPECT_EQ(entry(QStringLiteral("catalog_revision")), QStringLiteral("r2"));
  // This answer had no "server_time", so the cursor keeps its last value while the revision moves
  // on.
  EXPECT_EQ(entry(QStringLiteral("catalog_since")), QStringLiteral("2024-05-01T10:05:00Z"));
  waitForImages();
}

TEST_F(CatalogSyncTest, ABrokenChangesAnswerChangesNothing) {
  load(bootstrap());
  const QStringList before = catalogue();
  const QString config = storedConfigText();
  // Each body has one value of the wrong type beside valid ones: a numeric revision, a numeric
  // time, a menu object in place of a list. The valid parts must not be applied either.
  const char* broken[] = {
      R"({"revision": 2, "settings": {"manual_price": true}})",
      R"({"revision": "r2", "server_time": 5, "printers": []})",
      R"({"revision": "r2", "menus": {"id": 1}, "settings": {"manual_price": true}})",
  };
  for (const char* body : broken) {
    answer(QStringLiteral("/catalog/changes"), Json::parse(body));
    EXPECT_THROW(runTask(catalog.refreshCatalogIfChanged()), InvalidDataException) << body;
    EXPECT_EQ(catalogue(), before) << body;
    EXPECT_EQ(storedConfigText(), config) << body;
    EXPECT_EQ(entry(QStringLiteral("catalog_revision")), QStringLiteral("r1"));
    // With both cursors unmoved, the next pass asks again from the same point and no change is
    // lost.
    EXPECT_EQ(entry(QStringLiteral("catalog_since")), QString::fromLatin1(kServerTime));
  }
  EXPECT_EQ(logEntries(), 0);  // the pass's step logs nothing
  waitForImages();
}

// A full load and a changes step started together run one after the other: the newer revision's
// rows are never overwritten by the older load, nor written under its revision.
TEST_F(CatalogSyncTest, AFullLoadAndTheChangesRunOneAtATime) {
  // The delay keeps the load under way while the changes step is started, so steps that overlapped
  // would show in the order of the requests.
  server.on("GET", kApi + QStringLiteral("/bootstrap"),
            FakeResponse::json(bootstrap()).after(std::chrono::milliseconds(150)));
  answer(QStringLiteral("/catalog/changes"), Json::parse(R"({
      "revision": "r2", "server_time": "2024-05-01T10:05:00Z",
      "menus": [{"id": 1, "items": [{"id": 100, "name": "Coupe", "price": 20}]}]})"));
  auto full = catalog.refreshCatalog();
  auto changes = catalog.refreshCatalogIfChanged();
  runTask(std::move(full));
  runTask(std::move(changes));
  QStringList paths;
  QString since;
  for (const test::RecordedRequest& r : server.requests()) {
    if (!r.path.startsWith(kApi)) continue;  // the pictures
    paths << r.path;
    if (r.path.endsWith(QStringLiteral("/changes"))) since = r.queryValue(QStringLiteral("since"));
  }
  EXPECT_EQ(paths, QStringList({kApi + QStringLiteral("/bootstrap"),
                                kApi + QStringLiteral("/catalog/changes")}));
  // Asked only once the load had stored its cursor.
  EXPECT_EQ(since, QString::fromLatin1(kServerTime));
  // 2000 is the price from the changes; the load's own price of 1235 written last would show here.
  EXPECT_EQ(runTask(db.getSingle(select(db.items).where(db.items.id == 100))).priceCents, 2000);
  EXPECT_EQ(entry(QStringLiteral("catalog_revision")), QStringLiteral("r2"));
  waitForImages();
}

// One bad value must not hold every later change back: it is left out, the rest applied.
TEST_F(CatalogSyncTest, ABadElementOfTheChangesIsSkipped) {
  load(bootstrap());
  answer(QStringLiteral("/catalog/changes"), Json::parse(R"({
      "revision": "r2", "server_time": "2024-05-01T10:05:00Z",
      "printers": [{"id": 9}, {"id": 9}, {"id": 10, "port": "x"}],
      "menus": [{"id": 1, "items": [{"id": 1, "price": "abc"}, {"id": 777, "price": 4}]},
                {"id": "bad", "items": [{"id": 778}]}]})"));
  runTask(catalog.refreshCatalogIfChanged());
  // Item 1 with the price "abc" is skipped, but its neighbour 777 in the same menu is stored at
  // 400 cents.
  EXPECT_EQ(runTask(db.getSingle(select(db.items).where(db.items.id == 777))).priceCents, 400);
  // A menu without a usable id is skipped together with its items.
  EXPECT_EQ(runTask(db.count(db.items, db.items.id == 778)), 0);
  // The repeated printer 9 is stored once and printer 10 is dropped for its port. In a full load a
  // repeated printer refuses the whole body instead.
  ASSERT_EQ(count(db.printers), 1);
  EXPECT_EQ(rows(db.printers)[0].id, 9);
  EXPECT_EQ(entry(QStringLiteral("catalog_revision")), QStringLiteral("r2"));
  EXPECT_EQ(entry(QStringLiteral("catalog_since")), QStringLiteral("2024-05-01T10:05:00Z"));
  waitForImages();
}

TEST_F(CatalogSyncTest, EachImageIsDownloadedOnceFromTheServerOnly) {
  server.on(
      "GET", QStringLiteral("/img/a.png"),
      FakeResponse{200, {{"Content-Type", "image/png"}}, QByteArray("\x89PNG\r\n\x1a\na", 9)});
  server.on("GET", QStringLiteral("/img/b.png"), FakeResponse{200, {}, "png-b"});
  load(bootstrap());
  waitForImages();
  // Two places in the body name this picture, yet it is requested once.
  EXPECT_EQ(server.requestsTo(QStringLiteral("/img/a.png")).size(), 1);
  EXPECT_EQ(server.requestsTo(QStringLiteral("/img/b.png")).size(), 1);
  EXPECT_EQ(server.requestsTo(QStringLiteral("/img/c.png")).size(), 1);
  for (const auto& request : server.requests()) {
    EXPECT_TRUE(request.path.startsWith(kApi) || request.path.startsWith(QStringLiteral("/img/")))
        << request.path.toStdString();
    // A path without a leading "/" is not completed with the server's URL, so it is never
    // requested.
    EXPECT_NE(request.path, QStringLiteral("/img/relative.png"));
  }
  EXPECT_TRUE(LocalImageCache::localPath(server.url() + QStringLiteral("/img/a.png")).has_value());
}

TEST_F(CatalogSyncTest, DownloadsRunAFewAtATime) {
  for (int i = 0; i < 6; ++i) {
    // Each answer is held for 500 ms, long enough for the test to look while the first downloads
    // are still open.
    server.on("GET", QStringLiteral("/img/%1.png").arg(i),
              FakeResponse{200, {}, "png"}.after(std::chrono::milliseconds(500)));
  }
  CatalogSyncOptions options = catalogOptions();
  options.maxImageDownloads = 2;
  // This sync has its own prefetch, so the test must wait on its outstanding count; the fixture's
  // waitForImages() looks only at the fixture's sync.
  CatalogSync twoAtATime(api, db, settings, options);
  Json body = bootstrap();
  body["images"] = Json::array();
  for (int i = 0; i < 6; ++i) body["images"].push_back("/img/" + std::to_string(i) + ".png");
  // The seventh entry repeats the first, so six requests are expected in the end, not seven.
  body["images"].push_back("/img/0.png");
  answer(QStringLiteral("/bootstrap"), body);
  runTask(twoAtATime.refreshCatalog());  // returns before the pictures are in

  // The body still names other pictures in its items and categories; only the numbered ones are
  // counted.
  const QRegularExpression slow(QStringLiteral("^/img/[0-5]\\.png$"));
  const auto pictureRequests = [&] {
    int n = 0;
    for (const auto& r : server.requests()) n += slow.match(r.path).hasMatch() ? 1 : 0;
    return n;
  };
  // While two answers are held back, no third download starts.
  ASSERT_TRUE(test::waitUntil([&] { return pictureRequests() >= 2; }));
  // 100 ms is well below the 500 ms delay, so a third download would have to start beside the
  // first two and not in place of a finished one.
  test::processEventsFor(std::chrono::milliseconds(100));
  EXPECT_EQ(pictureRequests(), 2);
  ASSERT_TRUE(test::waitUntil([&] { return twoAtATime.imagePrefetch().outstanding() == 0; }));
  EXPECT_EQ(pictureRequests(), 6);
  EXPECT_EQ(server.requestsTo(QStringLiteral("/img/0.png")).size(), 1);
  waitForImages();
}

TEST_F(CatalogSyncTest, AServerNumberingModeWaitsForALocalChoiceToBeSent) {
  runTask(settings.setTicketNumberMode(QStringLiteral("server")));
  // The pending entry is what shields the local choice. Without it the bootstrap's mode is taken
  // over, as the first test shows.
  runTask(settings.setPendingTicketNumberMode(QStringLiteral("server")));
  load(bootstrap());  // its settings say "local"
  EXPECT_EQ(runTask(settings.ticketNumberMode()), QStringLiteral("server"));
  waitForImages();
}

TEST_F(CatalogSyncTest, AFailedLoadIsLoggedOnceWithoutSecretsAndKeepsTheOldCatalogue) {
  load(bootstrap());
  const QStringList before = catalogue();
  // Guards the later comparisons, which would prove nothing if the catalogue were empty.
  ASSERT_FALSE(before.isEmpty());
  const QString config = storedConfigText();

  server.on("GET", kApi + QStringLiteral("/bootstrap"),
            FakeResponse::json({{"message", "boom"}}, 500));
  EXPECT_THROW(runTask(catalog.refreshCatalog()), ApiException);
  // The pattern is anchored at both ends and allows one header line and one detail line, so a
  // second entry for the same failure would not match.
  const QRegularExpression format(QStringLiteral(
      R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} GET /api/v1/pos/bootstrap: HTTP 500\n[^\n]+\n$)"));
  EXPECT_TRUE(format.match(log()).hasMatch()) << log().toStdString();
  EXPECT_FALSE(log().contains(test::kToken));
  EXPECT_EQ(catalogue(), before);

  // Bodies that break a rule, or are no JSON at all: one entry each, nothing else changes.
  Json badPrice = bootstrap();
  // In a full load one bad price refuses the whole body, unlike in a changes pass, where only that
  // item is skipped.
  badPrice["menus"][0]["items"][1]["price"] = "abc";
  Json menusNotAList = bootstrap();
  menusNotAList["menus"] = Json::object();
  Json revisionNumber = bootstrap();
  revisionNumber["revision"] = 5;
  Json settingsList = bootstrap();
  settingsList["settings"] = Json::array();
  Json customersMap = bootstrap();
  customersMap["customers"] = Json::object();
  Json printerTwice = bootstrap();
  printerTwice["printers"] = Json::parse(R"([{"id": 2}, {"id": 2}])");
  const QByteArray text = QByteArray::fromStdString(bootstrap().dump());
  const QList<QByteArray> bodies = {
      QByteArray::fromStdString(badPrice.dump()),
      QByteArray::fromStdString(menusNotAList.dump()),
      QByteArray::fromStdString(revisionNumber.dump()),
      QByteArray::fromStdString(settingsList.dump()),
      QByteArray::fromStdString(printerTwice.dump()),
      text.left(text.size() / 2),
      QByteArray(50 * 1024 * 1024, '#'),
  };
  // Starts at 1, the entry of the HTTP 500 above. Each of the seven bodies must add exactly one,
  // which ends at 8.
  int entries = logEntries();
  for (const QByteArray& body : bodies) {
    server.on("GET", kApi + QStringLiteral("/bootstrap"),
              FakeResponse{200, {{"Content-Type", "application/json"}}, body});
    // Only the first 80 bytes go into a failure message, since the last body is 50 MiB long.
    EXPECT_THROW(runTask(catalog.refreshCatalog()), InvalidDataException) << body.left(80).data();
    EXPECT_EQ(catalogue(), before) << body.left(80).data();
    EXPECT_EQ(storedConfigText(), config);
    EXPECT_EQ(logEntries(), ++entries);
  }
  EXPECT_EQ(entry(QStringLiteral("catalog_revision")), QStringLiteral("r1"));
  waitForImages();
}

}  // namespace
}  // namespace corvanta
