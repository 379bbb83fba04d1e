/*
 * Checks the day and session reports, the test page with its server layout, and the maps that
 * reports are built from. Small builders give a complete ticket; each test changes some fields,
 * renders it and compares either raw bytes or the lines decoded by readEscPos. Most pages are
 * rendered at 384 dots, which is 32 columns, and row32 builds the expected rows for that width.
 * The last test links both ends: it turns totals in cents into a report map, compares its JSON
 * text and then prints that same map.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "print/report_maps.h"
#include "print_fixture.h"

namespace corvanta {
namespace {

using test::bytesOf;
using test::hexOf;
using test::printTicket;
using test::renderTicket;

// "label" then spaces then "value", 32 wide.
std::string row32(const std::string& label, const std::string& value) {
  // Label and value must fit in 32 together. The subtraction is unsigned, so a longer pair would
  // wrap to a huge count and make std::string throw. Example: "Journee" (7) and "2025-03-05" (10)
  // get 15 blanks. Sizes are in bytes, so pass text already folded to ASCII.
  return label + std::string(32 - label.size() - value.size(), ' ') + value;
}

// The items are uneven on purpose: one complete, one with only a name, one with only a total, and
// one that is not a map. The empty address and phone must leave no line on the report.
Json dayReport() {
  return Json::parse(R"({"type":"day_report",
    "restaurant":{"name":"Salon A","address":"","phone":"","currency":"MAD"},
    "report":{"date":"2025-03-05","opened_at":"05/03/2025 08:00","closed_at":"05/03/2025 20:00",
      "closed_by":"Sara","orders_count":12,"total":1234.5,"cash":1000.0,"card":234.5,"unpaid":0.0,
      "items":[{"name":"Shampooing","quantity":4,"total":100.0},{"name":"Soin"},{"total":5},"x"]},
    "open_drawer":false})");
}

// Here closed_at is empty and online is zero, because the tests tell an empty text, which drops
// its line, from a zero amount, which prints.
Json sessionReport() {
  return Json::parse(R"({"type":"session_report",
    "restaurant":{"name":"Salon A","currency":"MAD"},
    "report":{"session":"S-0003","waiter":"Sara","opened_at":"08:00","closed_at":"",
      "orders_count":3,"total":75.0,"cash":50.0,"card":25.0,"online":0,"unpaid":0.0},
    "open_drawer":false})");
}

// The salon's differences: the count and the amount each on a labelled line; on 58 mm paper a
// large amount keeps its digit groups and currency whole and the label gives way. A job queued
// with the older one-line text still wraps at the paper's width.
TEST(Reports, TheDifferencesKeepTheCountAndTheAmountApart) {
  for (const char* type : {"session_report", "day_report"}) {
    Json ticket = std::string(type) == "day_report" ? dayReport() : sessionReport();
    ticket["report"]["differences"] = Json::parse(R"({"label":"Écarts avec le salon",
      "count":12,"amount_label":"Montant en écart","amount":1234567.5})");
    const test::Printout p = test::readEscPos(renderTicket(ticket, 384));
    const std::vector<std::string> lines = p.texts();
    const auto count = std::find(lines.begin(), lines.end(), row32("Ecarts avec le salon", "12"));
    // This must stop the test on a miss, because the lines after count are read next.
    ASSERT_NE(count, lines.end()) << type;
    // The amount takes 16 columns and a blank one more, which leaves 15 for the label, so the
    // final t of "ecart" is cut.
    EXPECT_EQ(*(count + 1), "Montant en ecar 1 234 567,50 MAD") << type;
    EXPECT_EQ(*(count + 2), std::string(32, '-')) << type;
    EXPECT_TRUE(p.lineStarting("Ecarts")->bold);

    ticket["report"]["differences"] = "Écarts avec le salon : 1 · 1\u00a0160,00\u00a0MAD";
    const std::vector<std::string> wrapped = test::readEscPos(renderTicket(ticket, 384)).texts();
    // The non-breaking spaces hold the amount together: it moves to the next line whole instead of
    // being split between its digit groups or before the currency.
    EXPECT_NE(std::find(wrapped.begin(), wrapped.end(), "1 160,00 MAD"), wrapped.end()) << type;
    for (const std::string& l : wrapped) EXPECT_LE(l.size(), 32u) << type << ": " << l;
  }
}

TEST(Reports, TheDayReportPrintsItsFrameAndFigures) {
  const QByteArray bytes = renderTicket(dayReport(), 384);
  // Name and report title are both centred, so the return to the left comes only after the second
  // line.
  EXPECT_TRUE(bytes.startsWith(bytesOf("1B 40 1B 61 01 1D 21 11 1B 45 01") + "Salon A" +
                               bytesOf("0A 1D 21 00 1B 45 00") + "Rapport de journee" +
                               bytesOf("0A 1B 61 00")));
  // The report title is printed again as the footer. With open_drawer false, the cut is the last
  // command.
  EXPECT_TRUE(bytes.endsWith(bytesOf("1B 61 01") + "Rapport de journee" +
                             bytesOf("0A 0A 0A 0A 1D 56 42 00")))
      << hexOf(bytes.right(30));
  const test::Printout p = test::readEscPos(bytes);
  // Missing parts of an item get defaults: quantity 1, a dash for the name, blanks for the total.
  // The entry that is not a map prints nothing. Amounts use a comma and a blank between thousands,
  // so 1234.5 becomes 1 234,50.
  EXPECT_EQ(p.texts(), (std::vector<std::string>{
                           "Salon A",
                           "Rapport de journee",
                           std::string(32, '-'),
                           row32("Journee", "2025-03-05"),
                           row32("Ouverture", "05/03/2025 08:00"),
                           row32("Cloture", "05/03/2025 20:00"),
                           row32("Par", "Sara"),
                           row32("Commandes", "12"),
                           std::string(32, '-'),
                           row32("TOTAL", "1 234,50 MAD"),
                           row32("Especes", "1 000,00 MAD"),
                           row32("Carte", "234,50 MAD"),
                           row32("Impaye", "0,00 MAD"),
                           std::string(32, '-'),
                           "Produits vendus",
                           row32("4x Shampooing", "100,00 MAD"),
                           row32("1x Soin", ""),
                           row32("1x -", "5,00 MAD"),
                           std::string(32, '-'),
                           "Rapport de journee",
                           "",
                           "",
                           "",
                       }));
  EXPECT_TRUE(p.lineStarting("TOTAL")->bold);
  EXPECT_TRUE(p.lineStarting("Produits vendus")->bold);
  EXPECT_EQ(p.kicks, 0);

  // A report of this till's sales alone says so under who closed it.
  Json own = dayReport();
  own["report"]["scope"] = "terminal";
  const auto texts = printTicket(own, 384).texts();
  const auto by = std::find(texts.begin(), texts.end(), row32("Par", "Sara"));
  ASSERT_NE(by, texts.end());
  // The scope line must come directly under the closing name, so the line after it is compared and
  // not just searched for.
  EXPECT_EQ(*(by + 1), "Ventes de cette caisse");
}

TEST(Reports, EmptyValuesAndItemsLeaveTheirLinesOut) {
  for (const Json& items : {Json(nullptr), Json::array()}) {
    Json t = dayReport();
    t["report"]["items"] = items;
    t["report"]["closed_at"] = "";
    t["report"].erase("orders_count");
    t["report"].erase("unpaid");
    const test::Printout p = printTicket(t, 384);
    EXPECT_FALSE(p.hasLineStarting("Produits vendus"));
    EXPECT_FALSE(p.hasLineStarting("Cloture"));
    // A missing order count prints as 0, but a missing amount keeps its label with an empty value,
    // so that it is not mistaken for a real zero.
    EXPECT_TRUE(p.hasLineStarting(row32("Commandes", "0")));
    EXPECT_TRUE(p.hasLineStarting(row32("Impaye", "")));
    int separators = 0;
    for (const auto& l : p.texts()) separators += l == std::string(32, '-');
    // The full report has four rules. The one that closes the list of products goes away together
    // with the list.
    EXPECT_EQ(separators, 3);
  }
}

TEST(Reports, TheSessionReportShowsOnlineOnlyWhenGiven) {
  const test::Printout p = printTicket(sessionReport(), 384);
  EXPECT_TRUE(p.hasLineStarting("Rapport de session"));
  EXPECT_TRUE(p.hasLineStarting(row32("Session", "S-0003")));
  EXPECT_TRUE(p.hasLineStarting(row32("Serveur", "Sara")));
  EXPECT_FALSE(p.hasLineStarting("Cloture"));
  // The session map has no closed_by, so the closing name is left out as well.
  EXPECT_FALSE(p.hasLineStarting("Par"));
  const auto texts = p.texts();
  const auto card = std::find(texts.begin(), texts.end(), row32("Carte", "25,00 MAD"));
  ASSERT_NE(card, texts.end());
  // A zero that was given still prints, between the card and unpaid rows. Null and a missing key,
  // tested below, both drop the row.
  EXPECT_EQ(*(card + 1), row32("En ligne", "0,00 MAD"));
  EXPECT_EQ(*(card + 2), row32("Impaye", "0,00 MAD"));

  Json nullOnline = sessionReport();
  nullOnline["report"]["online"] = nullptr;
  EXPECT_FALSE(printTicket(nullOnline).hasLineStarting("En ligne"));
  Json noOnline = sessionReport();
  noOnline["report"].erase("online");
  EXPECT_FALSE(printTicket(noOnline).hasLineStarting("En ligne"));
}

// Builds a test page ticket around the given elements. Extra layout keys such as margins come in
// through layoutExtra; elements is assigned afterwards, so it replaces a key of that name in the
// extras. No logo is set, and tests that need one add it.
Json layoutTicket(Json elements, Json layoutExtra = Json::object()) {
  Json t = Json::parse(R"({"type":"test","language":"fr","arabic_font_size":36,
    "restaurant":{"name":"Salon A","description":"Beaute","address":"","phone":"0522"},
    "header":"","footer":"","message":"Test d’impression","open_drawer":false})");
  Json layout = std::move(layoutExtra);
  layout["elements"] = std::move(elements);
  t["layout"] = std::move(layout);
  return t;
}

TEST(TestPage, MarginsBecomeLineFeeds) {
  struct Case {
    Json margin;
    int feeds;
  };
  // One feed stands for up to four units, rounded up: 5 gives 2 and 26 gives 7. Negative margins
  // give none. A fraction is dropped first, so 4.9 counts as 4 and gives 1, not 2.
  const Case cases[] = {{0, 0}, {1, 1}, {4, 1}, {5, 2}, {26, 7}, {-8, 0}, {4.9, 1}};
  const Json elements = Json::parse(R"([{"key":"addition"}])");
  for (const Case& c : cases) {
    const QByteArray bytes = renderTicket(
        layoutTicket(elements, {{"top_margin", c.margin}, {"bottom_margin", c.margin}}));
    const QByteArray feeds(c.feeds, '\n');
    // The alignment command right after the feeds pins their exact number; one feed too many would
    // break the match.
    EXPECT_TRUE(bytes.startsWith(bytesOf("1B 40") + feeds + bytesOf("1B 61 00") + "Addition\n"))
        << c.margin.dump() << ": " << hexOf(bytes);
    // The bottom margin comes on top of the three closing feeds before the cut.
    EXPECT_TRUE(bytes.endsWith("Addition\n" + feeds + bytesOf("0A 0A 0A 1D 56 42 00")))
        << c.margin.dump();
  }
  const QByteArray defaults = renderTicket(layoutTicket(elements));
  // Without a margin the page starts with at least seven feeds, as many as a margin of 26 gives.
  EXPECT_TRUE(defaults.startsWith(bytesOf("1B 40") + QByteArray(7, '\n')));
  // A margin of a billion dots is still only a bounded run of feeds.
  const QByteArray huge = renderTicket(layoutTicket(elements, {{"top_margin", 4e9}}));
  EXPECT_LT(huge.size(), 300);
}

TEST(TestPage, ElementsPrintTheirSamples) {
  // Each element tries one rule. Size 15 prints big and 14 does not; an unknown alignment falls
  // back to left; only a boolean false hides an element, so the phone prints once; an unknown key
  // prints its own name; a logo without a picture prints nothing; an entry that is not a map is
  // skipped.
  const Json elements = Json::parse(R"([
    {"key":"restaurant_name","align":"center","font_size":15},
    {"key":"description","font_size":14,"align":"right"},
    {"key":"address","align":"middle"},
    {"key":"phone","visible":false},
    {"key":"phone","visible":"false"},
    {"key":"separator","spacing":3},
    {"key":"items","align":"right","font_size":20},
    {"key":"logo"},
    {"key":"cut","spacing":0},
    {"key":"instagram"},
    {"key":"name"},
    {"key":"total","spacing":2.7},
    "skipped",
    {"key":"datetime"}])");
  const QByteArray bytes = renderTicket(layoutTicket(elements, {{"top_margin", 0}}));
  const test::Printout p = test::readEscPos(bytes);
  // Spacing counts line feeds, and the first one ends the element's own line. So 3 leaves two
  // empty lines after the rule, and 2.7 is cut to 2 and leaves one after the total. At the end
  // come seven feeds of default bottom margin and the three before the cut.
  EXPECT_EQ(p.texts(), (std::vector<std::string>{
                           "Salon A",
                           "Beaute",
                           "Adresse : ",
                           "Telephone : 0522",
                           std::string(48, '-'),
                           "",
                           "",
                           "1x Tajine                       12.00",
                           "2x The                        8.00",
                           "",
                           "instagram",
                           "Salon A",
                           "TOTAL   0.00",
                           "",
                           "05/03/2025 14:07",
                           "",
                           "",
                           "",
                           "",
                           "",
                           "",
                           "",  // the bottom margin
                           "",
                           "",
                           "",
                       }));
  EXPECT_TRUE(p.lines[0].big && p.lines[0].bold);
  EXPECT_EQ(p.lines[0].align, 1);
  EXPECT_FALSE(p.lines[1].big);
  EXPECT_EQ(p.lines[1].align, 2);
  EXPECT_EQ(p.lines[2].align, 0);
  // Size and alignment of the items element apply to every sample row, not just to the first.
  EXPECT_TRUE(p.lines[7].big && p.lines[8].big);
  EXPECT_EQ(p.lines[8].align, 2);
  EXPECT_FALSE(p.lineStarting("instagram")->big);
  EXPECT_TRUE(bytes.contains(bytesOf("1B 61 01 1D 21 11 1B 45 01") + "Salon A" +
                             bytesOf("0A 1D 21 00 1B 45 00")));
  // The cut element feeds one line before its cut, and the page has its own cut at the end.
  EXPECT_TRUE(bytes.contains(bytesOf("1B 45 00 0A 1D 56 42 00 1B 61 00") + "instagram"));
  // One cut comes from the cut element in the middle, the other ends the page.
  EXPECT_EQ(p.cuts, 2);
}

TEST(TestPage, LogoElementsPrintTheTicketsLogo) {
  Json t = layoutTicket(Json::parse(R"([{"key":"logo","align":"center","spacing":0},
    {"key":"mode_logo","spacing":2}])"),
                        {{"top_margin", 0}, {"bottom_margin", 0}});
  t["logo"] = "AQID";
  // Both keys print the same picture. Spacing 0 still gives one line feed after it and spacing 2
  // gives two; the last three feeds belong to the end of the page.
  EXPECT_EQ(renderTicket(t), bytesOf("1B 40 1B 61 01 01 02 03 0A 1B 61 00 01 02 03 0A 0A "
                                     "0A 0A 0A 1D 56 42 00"));
}

TEST(TestPage, AServerLayoutCannotMultiplyTheLogo) {
  Json elements = Json::array();
  for (int i = 0; i < 8000; ++i) elements.push_back(Json{{"key", "logo"}, {"spacing", 0}});
  Json t = layoutTicket(elements, {{"top_margin", 0}, {"bottom_margin", 0}});
  // A small logo: only the elements within the cap are read.
  t["logo"] = "AQID";
  const QByteArray bytes = renderTicket(t);
  // Elements past the cap are ignored without an error, so 8000 small logos still give a ticket,
  // with exactly the cap's number of pictures.
  EXPECT_EQ(bytes.count(bytesOf("01 02 03")), qsizetype(EscPosRenderer::kMaxLayoutElements));
  // A large one repeated within the cap: refused once the ticket passes its size, with the
  // reason, never built whole.
  t["logo"] = QByteArray(64 * 1024, '\x01').toBase64().toStdString();
  // A try block is used instead of EXPECT_THROW because the message is checked too: the failure
  // must be about size and not about some other refusal.
  try {
    (void)renderTicket(t);
    ADD_FAILURE() << "a ticket of " << EscPosRenderer::kMaxLayoutElements << " logos was built";
  } catch (const TicketRenderException& e) {
    EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("too large"))) << e.what();
  }
}

TEST(TestPage, WithoutUsableElementsTheFixedPagePrints) {
  // Four layouts without a single usable element: null, a list holding no maps, an empty list and
  // plain text. All of them must lead to the same fixed page.
  for (const Json& layout : {Json(nullptr), Json::parse(R"({"elements":["a",1,null]})"),
                             Json::parse(R"({"elements":[]})"), Json("text")}) {
    Json t = layoutTicket(Json::array());
    t["layout"] = layout;
    t["header"] = "Bienvenue";
    t["footer"] = "A bientot\nMerci";
    const QByteArray bytes = renderTicket(t, 384);
    const test::Printout p = test::readEscPos(bytes);
    // The order is name, header, message, time, footer. The curly apostrophe in the message is
    // folded to a straight one, and no margin is added, so only the three closing feeds follow.
    EXPECT_EQ(p.texts(),
              (std::vector<std::string>{"Salon A", "Bienvenue", "Test d'impression",
                                        "05/03/2025 14:07", "A bientot", "Merci", "", "", ""}))
        << layout.dump();
    EXPECT_TRUE(bytes.endsWith(bytesOf("0A 0A 0A 1D 56 42 00")));
    EXPECT_EQ(p.lines[1].align, 1);
  }
  Json noMessage = layoutTicket(Json::array());
  noMessage.erase("message");
  noMessage["logo"] = "AQID";
  const QByteArray bytes = renderTicket(noMessage);
  // Unlike the receipt, the fixed page keeps the big title below the logo.
  EXPECT_TRUE(bytes.startsWith(bytesOf("1B 40 1B 61 01 01 02 03 0A 1B 61 01 1D 21 11")));
  // Without a message in the ticket a default text is printed.
  EXPECT_TRUE(bytes.contains("Test imprimante OK\n"));
}

TEST(ReportMaps, KeysFollowTheTicketOrderAndPrint) {
  // Amounts are held in cents and leave the map as decimal numbers: 7550 becomes 75.5 and 5000
  // becomes 50.0.
  const orders::OrderTotals totals{.cardCents = 2500,
                                   .cashCents = 5000,
                                   .count = 3,
                                   .onlineCents = 0,
                                   .totalCents = 7550,
                                   .unpaidCents = 50};
  SessionReportFields session{.session = QStringLiteral("S-0012"),
                              .waiter = QStringLiteral("Sara"),
                              .openedAt = QStringLiteral("05/03/2025 08:00"),
                              .closedAt = QStringLiteral("—"),
                              .totals = totals};
  // The text comparison also fixes the order of the keys, which is not alphabetical. Online and
  // items are absent here, because withOnline is not set and no items were given.
  EXPECT_EQ(jsonText(sessionReportMap(session)),
            QStringLiteral(R"({"session":"S-0012","waiter":"Sara","opened_at":"05/03/2025 08:00",)"
                           R"("closed_at":"—","orders_count":3,"total":75.5,"cash":50.0,)"
                           R"("card":25.0,"unpaid":0.5})"));
  // With the flag set, online is written even though it is zero, and it goes between card and
  // unpaid. The item's 3000 cents are the total for both pieces and are not multiplied by the
  // quantity.
  session.withOnline = true;
  session.items = std::vector<orders::SoldItem>{{QStringLiteral("Soin"), 2, 3000}};
  const Json journal = sessionReportMap(session);
  EXPECT_EQ(jsonText(journal),
            QStringLiteral(R"({"session":"S-0012","waiter":"Sara","opened_at":"05/03/2025 08:00",)"
                           R"("closed_at":"—","orders_count":3,"total":75.5,"cash":50.0,)"
                           R"("card":25.0,"online":0.0,"unpaid":0.5,)"
                           R"("items":[{"name":"Soin","quantity":2,"total":30.0}]})"));
  const test::Printout p = printTicket(
      {{"type", "session_report"}, {"restaurant", {{"currency", "MAD"}}}, {"report", journal}},
      384);
  // The long dash stays as it is in the map and is folded to a plain one only when printed.
  EXPECT_TRUE(p.hasLineStarting(row32("Cloture", "-")));
  EXPECT_TRUE(p.hasLineStarting(row32("En ligne", "0,00 MAD")));
  EXPECT_TRUE(p.hasLineStarting(row32("2x Soin", "30,00 MAD")));

  const Json day = dayReportMap({.date = QStringLiteral("2025-03-05"),
                                 .openedAt = QStringLiteral("2025-03-05"),
                                 .totals = totals,
                                 .items = std::vector<orders::SoldItem>{}});
  // Fields left unset are written as empty texts rather than dropped, and an empty list of items
  // stays an empty list. Leaving out their lines is up to the printing side.
  EXPECT_EQ(jsonText(day),
            QStringLiteral(R"({"date":"2025-03-05","opened_at":"2025-03-05","closed_at":"",)"
                           R"("closed_by":"","orders_count":3,"total":75.5,"cash":50.0,)"
                           R"("card":25.0,"unpaid":0.5,"items":[]})"));
}

}  // namespace
}  // namespace corvanta
